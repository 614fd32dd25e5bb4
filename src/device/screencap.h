// Screenshot routes: which adb arguments fetch the screen and how the bytes become an image.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

namespace sarvik::device {

// The screenshot could not be turned into an image (not a PNG, truncated, bad raw header).
class ScreencapDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ScreencapMethod {
 public:
  virtual ~ScreencapMethod() = default;
  virtual std::string name() const = 0;
  // Arguments after `adb -s <serial>`; exec-out so no byte is translated on the way.
  virtual std::vector<std::string> adb_arguments() const = 0;
  // 8-bit, 3-channel BGR image; throws ScreencapDecodeError.
  virtual cv::Mat decode(std::string_view bytes) const = 0;
};

// `exec-out screencap -p`: a PNG, the default.
class PngScreencap : public ScreencapMethod {
 public:
  std::string name() const override { return "png"; }
  std::vector<std::string> adb_arguments() const override { return {"exec-out", "screencap", "-p"}; }
  cv::Mat decode(std::string_view bytes) const override;
};

// `exec-out screencap`: the raw frame (no compression on the device, four times the bytes).
class RawScreencap : public ScreencapMethod {
 public:
  std::string name() const override { return "raw"; }
  std::vector<std::string> adb_arguments() const override { return {"exec-out", "screencap"}; }
  cv::Mat decode(std::string_view bytes) const override;
};

// "png" or "raw" (any case); anything else gives the PNG route.
std::unique_ptr<ScreencapMethod> make_screencap_method(std::string_view format);

inline constexpr std::string_view PNG_SIGNATURE{"\x89PNG\r\n\x1a\n", 8};
bool has_png_signature(std::string_view bytes);

// PNG bytes -> BGR image (alpha dropped, 16-bit reduced to 8-bit).
cv::Mat decode_png_screenshot(std::string_view bytes);
// Raw screencap bytes: little-endian width, height, pixel format and (Android 8+) a colour
// space word, then the pixels. Formats 1/2 (RGBA/RGBX_8888), 3 (RGB_888), 5 (BGRA_8888).
cv::Mat decode_raw_screenshot(std::string_view bytes);

}  // namespace sarvik::device
