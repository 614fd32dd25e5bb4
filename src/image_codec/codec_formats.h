// The two formats behind image_codec.h, and the size every decoder refuses beyond.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

#include "image_codec/image_codec.h"

namespace sarvik::image_codec {

// Far beyond any screen or template: a header asking for more is corrupt or hostile, and
// honouring it would allocate gigabytes.
inline constexpr unsigned MAX_IMAGE_SIDE = 16384;
inline constexpr unsigned long long MAX_IMAGE_PIXELS = 1ull << 26;

inline bool image_size_allowed(unsigned long long w, unsigned long long h) {
  return w > 0 && h > 0 && w <= MAX_IMAGE_SIDE && h <= MAX_IMAGE_SIDE && w * h <= MAX_IMAGE_PIXELS;
}

bool is_png(std::string_view bytes);
bool is_jpeg(std::string_view bytes);
cv::Mat decode_png(std::string_view bytes, ReadMode mode);
cv::Mat decode_jpeg(std::string_view bytes, ReadMode mode);

}  // namespace sarvik::image_codec
