// A fast PNG writer for screenshots: 8-bit RGB, one filter for every row, zlib at a low
// level. OpenCV's writer tries every filter on every row, which costs several times more on a
// 1600x900 frame.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace vdevice {

// `bgr` is 8-bit, 3 channels. `level` is the zlib level 0..9. Throws std::runtime_error when
// zlib fails.
std::string encode_png_fast(const cv::Mat& bgr, int level);

// The same writer for a stream of frames that mostly repeat their predecessor (a tap lights a
// button, a clock ticks). The image data is compressed in bands of rows, each on its own and
// flushed to a byte boundary, so a band whose rows equal those of the previous frame keeps its
// compressed bytes; only the bands that changed are filtered and compressed again. The
// pixels decoded are those of the frame, whatever came before.
class PngStreamEncoder {
 public:
  static constexpr int BAND_ROWS = 16;
  explicit PngStreamEncoder(int level) : level_(level) {}
  std::string encode(const cv::Mat& bgr);
  // Bands compressed by the last encode() (for tests and benchmarks).
  int bands_compressed() const { return compressed_; }

 private:
  struct Band {
    std::string deflated;  // raw deflate blocks, ending byte-aligned (the last one final)
    unsigned long adler = 1;
    size_t raw_size = 0;
  };
  int level_;
  cv::Mat previous_;  // a copy of the frame the bands were made from
  std::vector<Band> bands_;
  std::vector<unsigned char> raw_;             // filtered rows of one band
  std::vector<unsigned char> deflate_buffer_;  // its compressed bytes, before they are kept
  int compressed_ = 0;
};

}  // namespace vdevice
