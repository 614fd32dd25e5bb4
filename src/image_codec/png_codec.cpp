// PNG through libpng. libpng reports errors by longjmp: every function below that calls into it
// sets its own jump point and holds nothing that needs a destructor, so a jump leaks nothing;
// the structures are freed by the caller's guard.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include "image_codec/codec_formats.h"

namespace sarvik::image_codec {

namespace {

struct PngCodecSource {
  const unsigned char* data;
  size_t size;
  size_t at;
};

struct PngCodecSink {
  std::string bytes;
  bool failed = false;
};

struct PngCodecHeader {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0, num_trans = 0;
};

[[noreturn]] void png_codec_on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_codec_on_warning(png_structp, png_const_charp) {}

void png_codec_read_bytes(png_structp png, png_bytep out, size_t n) {
  auto* src = static_cast<PngCodecSource*>(png_get_io_ptr(png));
  if (n > src->size - src->at) png_error(png, "truncated");
  std::memcpy(out, src->data + src->at, n);
  src->at += n;
}

void png_codec_write_bytes(png_structp png, png_bytep data, size_t n) {
  auto* sink = static_cast<PngCodecSink*>(png_get_io_ptr(png));
  if (sink->failed) return;
  try {
    sink->bytes.append(reinterpret_cast<const char*>(data), n);
  } catch (const std::bad_alloc&) {
    sink->failed = true;  // no jump out of a handler: noticed after the write
  }
}
void png_codec_flush(png_structp) {}

struct PngCodecReadGuard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngCodecReadGuard() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct PngCodecWriteGuard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngCodecWriteGuard() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

bool png_codec_read_header(png_structp png, png_infop info, PngCodecSource* src, PngCodecHeader* h) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, src, png_codec_read_bytes);
  png_set_user_limits(png, MAX_IMAGE_SIDE, MAX_IMAGE_SIDE);
  png_read_info(png, info);
  png_get_IHDR(png, info, &h->width, &h->height, &h->bit_depth, &h->colour_type, nullptr, nullptr, nullptr);
  png_bytep trans = nullptr;
  png_color_16p trans_values = nullptr;
  png_get_tRNS(png, info, &trans, &h->num_trans, &trans_values);
  return true;
}

// The type the picture keeps when read unchanged: colour with a transparent entry gets alpha.
int png_codec_stored_type(const PngCodecHeader& h) {
  int channels = 1;
  switch (h.colour_type) {
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_PALETTE: channels = h.num_trans > 0 ? 4 : 3; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default: break;
  }
  return CV_MAKETYPE(h.bit_depth == 16 ? CV_16U : CV_8U, channels);
}

bool png_codec_read_pixels(png_structp png, png_infop info, const PngCodecHeader& h, cv::Mat* out, png_bytep* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  const bool colour_out = out->channels() > 1;
  if (out->depth() == CV_8U && h.bit_depth == 16) {
    png_set_strip_16(png);
  } else if (h.bit_depth == 16) {
    png_set_swap(png);  // PNG is big-endian
  }
  if (out->channels() < 4) {
    png_set_strip_alpha(png);
  } else {
    png_set_tRNS_to_alpha(png);
  }
  if (h.colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((h.colour_type & PNG_COLOR_MASK_COLOR) == 0 && h.bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if ((h.colour_type & PNG_COLOR_MASK_COLOR) && colour_out) {
    png_set_bgr(png);
  } else if (colour_out) {
    png_set_gray_to_rgb(png);
  } else {
    png_set_rgb_to_gray(png, 1, 0.299, 0.587);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The transformations must land on exactly the rows allocated for them.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(out->cols) * out->elemSize()) png_error(png, "row size");
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

bool png_codec_write(png_structp png, png_infop info, PngCodecSink* sink, const cv::Mat& image, int level, png_bytep* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, sink, png_codec_write_bytes, png_codec_flush);
  if (level >= 0) {
    png_set_compression_level(png, std::clamp(level, 0, 9));
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  } else {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_compression_strategy(png, Z_RLE);
  }
  const int channels = image.channels();
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.cols), static_cast<png_uint_32>(image.rows),
               image.depth() == CV_16U ? 16 : 8,
               channels == 1   ? PNG_COLOR_TYPE_GRAY
               : channels == 3 ? PNG_COLOR_TYPE_RGB
                               : PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  if (image.depth() == CV_16U) png_set_swap(png);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

}  // namespace

bool is_png(std::string_view bytes) { return bytes.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) == 0; }

cv::Mat decode_png(std::string_view bytes, ReadMode mode) {
  PngCodecReadGuard g;
  g.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_codec_on_error, png_codec_on_warning);
  if (!g.png) return {};
  g.info = png_create_info_struct(g.png);
  if (!g.info) return {};
  PngCodecSource src{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  PngCodecHeader h;
  if (!png_codec_read_header(g.png, g.info, &src, &h) || !image_size_allowed(h.width, h.height)) return {};
  const int type = mode == ReadMode::colour ? CV_8UC3 : mode == ReadMode::grey ? CV_8UC1 : png_codec_stored_type(h);
  cv::Mat out;
  std::vector<png_bytep> rows;
  try {
    out.create(static_cast<int>(h.height), static_cast<int>(h.width), type);
    rows.resize(h.height);
  } catch (const std::exception&) {
    return {};
  }
  for (int y = 0; y < out.rows; ++y) rows[static_cast<size_t>(y)] = out.ptr(y);
  if (!png_codec_read_pixels(g.png, g.info, h, &out, rows.data())) return {};
  return out;
}

std::string encode_png(const cv::Mat& image, int level) {
  const int channels = image.channels();
  if (image.empty() || (image.depth() != CV_8U && image.depth() != CV_16U) || (channels != 1 && channels != 3 && channels != 4) ||
      !image_size_allowed(static_cast<unsigned>(image.cols), static_cast<unsigned>(image.rows)))
    return {};
  PngCodecWriteGuard g;
  g.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_codec_on_error, png_codec_on_warning);
  if (!g.png) return {};
  g.info = png_create_info_struct(g.png);
  if (!g.info) return {};
  PngCodecSink sink;
  std::vector<png_bytep> rows(static_cast<size_t>(image.rows));
  for (int y = 0; y < image.rows; ++y) rows[static_cast<size_t>(y)] = const_cast<png_bytep>(image.ptr(y));
  if (!png_codec_write(g.png, g.info, &sink, image, level, rows.data()) || sink.failed) return {};
  return std::move(sink.bytes);
}

}  // namespace sarvik::image_codec
