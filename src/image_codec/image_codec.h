// Reading and writing PNG and JPEG images (libpng, libjpeg-turbo) with the pixel conventions of
// the rest of the program: 8-bit BGR unless asked otherwise.
#pragma once

#include <string>
#include <string_view>

#include <opencv2/core.hpp>

namespace sarvik::image_codec {

enum class ReadMode {
  // 8-bit BGR: palette expanded, 16-bit reduced to 8, grey made BGR, alpha dropped.
  colour,
  // 8-bit grey (a colour picture weighted 0.299 R + 0.587 G + 0.114 B).
  grey,
  // As stored: alpha kept (BGRA), grey kept as one channel, 16-bit PNG kept 16-bit.
  unchanged,
};

// PNG or JPEG bytes (told apart by their first bytes) -> image. Anything else, and truncated or
// corrupt data or a picture of an absurd size, gives an empty Mat.
cv::Mat decode(std::string_view bytes, ReadMode mode = ReadMode::colour);
// The file's bytes through decode(); a missing or unreadable file gives an empty Mat.
cv::Mat read_file(const std::string& path, ReadMode mode = ReadMode::colour);

// 8- or 16-bit, 1, 3 (BGR) or 4 (BGRA) channels. `level` is zlib's 0..9; the default (-1) is the
// fast setting (Sub filter, level 1, run-length strategy). Empty on failure.
std::string encode_png(const cv::Mat& image, int level = -1);
// 8-bit, 1, 3 (BGR) or 4 (BGRX) channels; quality 0..100. Empty on failure.
std::string encode_jpeg(const cv::Mat& image, int quality = 95);
// PNG for a ".png" path, JPEG (quality 95) for ".jpg"/".jpeg"; false for any other extension,
// an image that cannot be encoded or a file that cannot be written.
bool write_file(const std::string& path, const cv::Mat& image);

}  // namespace sarvik::image_codec
