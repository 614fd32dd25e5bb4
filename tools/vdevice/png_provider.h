// Optional side interface of a screen source that can hand out the exact PNG bytes of its
// current frame (a frame loaded from a PNG file is served byte for byte, not re-encoded).
#pragma once

#include <memory>
#include <string>

namespace vdevice {

class PngBytesProvider {
 public:
  virtual ~PngBytesProvider() = default;
  // The PNG of the frame last returned by frame(); nullptr when the device must encode it.
  virtual std::shared_ptr<const std::string> current_png_bytes() = 0;
};

}  // namespace vdevice
