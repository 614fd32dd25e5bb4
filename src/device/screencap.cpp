/*
 * Turns the bytes of an Android screen capture into a BGR image that owns its pixels. A format
 * name picks the PNG or the raw route, and each route's decode hands over to a free function that
 * can also be called directly. Input that fails the checks here ends in ScreencapDecodeError with
 * one shared message.
 */
#include "device/screencap.h"

#include <cstdint>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "app/log.h"
#include "app/text_format.h"
#include "device/adb_parsers.h"
#include "image_codec/image_codec.h"

namespace sarvik::device {

namespace {
const char* const kDecodeFailed = "Ekran tasvirini decode qilib bo'lmadi";

// Reads from the highest byte down: 40 06 00 00 gives 0x0640 = 1600. The caller must have checked
// that four bytes exist at `at`. The unsigned cast keeps bytes from 0x80 up from being
// sign-extended.
uint32_t read_le32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}
}  // namespace

// Input shorter than 8 bytes just compares unequal, because substr cuts to what is there.
bool has_png_signature(std::string_view bytes) { return bytes.substr(0, 8) == PNG_SIGNATURE; }

cv::Mat decode_png_screenshot(std::string_view bytes) {
  if (!has_png_signature(bytes)) throw ScreencapDecodeError(kDecodeFailed);
  const cv::Mat img = image_codec::decode(bytes);
  if (img.empty() || img.type() != CV_8UC3) throw ScreencapDecodeError(kDecodeFailed);
  return img;
}

cv::Mat decode_raw_screenshot(std::string_view bytes) {
  if (bytes.size() < 12) throw ScreencapDecodeError(kDecodeFailed);
  const uint64_t w = read_le32(bytes, 0), h = read_le32(bytes, 4), format = read_le32(bytes, 8);
  const int bpp = format == 3 ? 3 : 4;
  // The limit keeps the size sum below small: 16384 x 16384 x 4 is 2^30 bytes, and both sides fit
  // the int that cv::Mat takes.
  if (w == 0 || h == 0 || w > 16384 || h > 16384 || !(format == 1 || format == 2 || format == 3 || format == 5))
    throw ScreencapDecodeError(kDecodeFailed);
  const uint64_t pixels = w * h * static_cast<uint64_t>(bpp);
  // Android 8+ adds a colour-space word; the size tells which header this is.
  size_t header = 0;
  // The longer header is tested first, since its data would also pass the shorter test. A 2 x 1
  // RGBA frame has 8 pixel bytes: 24 bytes in all mean a 16-byte header, 20 mean 12.
  if (bytes.size() >= 16 + pixels) {
    header = 16;
  } else if (bytes.size() >= 12 + pixels) {
    header = 12;
  } else {
    throw ScreencapDecodeError(kDecodeFailed);
  }
  // `src` only borrows the caller's bytes; cvtColor reads them and writes into `out`, so the
  // returned image does not depend on `bytes`.
  cv::Mat src(static_cast<int>(h), static_cast<int>(w), bpp == 4 ? CV_8UC4 : CV_8UC3,
              const_cast<char*>(bytes.data() + header));
  cv::Mat out;
  switch (format) {
    case 1:
    case 2: cv::cvtColor(src, out, cv::COLOR_RGBA2BGR); break;
    case 3: cv::cvtColor(src, out, cv::COLOR_RGB2BGR); break;
    default: cv::cvtColor(src, out, cv::COLOR_BGRA2BGR); break;
  }
  return out;
}

cv::Mat PngScreencap::decode(std::string_view bytes) const {
  // Checked here as well as in decode_png_screenshot so that the first bytes, often a readable
  // error text, reach the log.
  if (!has_png_signature(bytes)) {
    static const sarvik::logging::Logger log("adb_client");
    log.error("screencap PNG sarlavhasi noto'g'ri (birinchi baytlar: %s)", bytes_repr(bytes.substr(0, 8)));
    throw ScreencapDecodeError(kDecodeFailed);
  }
  return decode_png_screenshot(bytes);
}
cv::Mat RawScreencap::decode(std::string_view bytes) const { return decode_raw_screenshot(bytes); }

std::unique_ptr<ScreencapMethod> make_screencap_method(std::string_view format) {
  if (to_lower(trim(format)) == "raw") return std::make_unique<RawScreencap>();
  return std::make_unique<PngScreencap>();
}

}  // namespace sarvik::device
