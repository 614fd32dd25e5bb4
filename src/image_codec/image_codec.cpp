#include "image_codec/image_codec.h"

#include <cctype>
#include <cstdio>
#include <memory>

#include "image_codec/codec_formats.h"

namespace sarvik::image_codec {

namespace {

// Larger than any PNG or JPEG of an allowed size could reasonably be.
constexpr long MAX_IMAGE_FILE_BYTES = 1L << 30;

struct ImageCodecFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string image_codec_lower_extension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

cv::Mat decode(std::string_view bytes, ReadMode mode) {
  if (is_png(bytes)) return decode_png(bytes, mode);
  if (is_jpeg(bytes)) return decode_jpeg(bytes, mode);
  return {};
}

cv::Mat read_file(const std::string& path, ReadMode mode) {
  std::unique_ptr<std::FILE, ImageCodecFileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f || std::fseek(f.get(), 0, SEEK_END) != 0) return {};
  const long size = std::ftell(f.get());
  if (size <= 0 || size > MAX_IMAGE_FILE_BYTES || std::fseek(f.get(), 0, SEEK_SET) != 0) return {};
  std::string bytes(static_cast<size_t>(size), '\0');
  if (std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) return {};
  return decode(bytes, mode);
}

bool write_file(const std::string& path, const cv::Mat& image) {
  const std::string ext = image_codec_lower_extension(path);
  std::string bytes;
  if (ext == ".png") {
    bytes = encode_png(image);
  } else if (ext == ".jpg" || ext == ".jpeg") {
    bytes = encode_jpeg(image);
  }
  if (bytes.empty()) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace sarvik::image_codec
