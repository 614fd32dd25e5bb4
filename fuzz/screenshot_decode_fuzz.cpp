// The PNG and raw screenshot decoders on any bytes: an image or ScreencapDecodeError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device/screencap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (int which = 0; which < 2; ++which) {
    try {
      cv::Mat m = which == 0 ? sarvik::device::decode_png_screenshot(bytes) : sarvik::device::decode_raw_screenshot(bytes);
      if (!m.empty() && m.type() != CV_8UC3) __builtin_trap();
    } catch (const sarvik::device::ScreencapDecodeError&) {
    }
  }
  return 0;
}
