// JPEG through libjpeg-turbo, which converts to and from BGR itself. Errors come back by
// longjmp from the error handler: as for PNG, each function that sets a jump point holds nothing
// with a destructor, and the caller's guard frees the library's state.
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>

#include "image_codec/codec_formats.h"

namespace sarvik::image_codec {

namespace {

struct JpegCodecError {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  bool truncated;
};

[[noreturn]] void jpeg_codec_on_error(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegCodecError*>(c->err)->jump, 1); }
// Warnings are not printed; the one that matters is the data ending before the picture does.
void jpeg_codec_on_message(j_common_ptr c, int level) {
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<JpegCodecError*>(c->err)->truncated = true;
}
void jpeg_codec_on_output(j_common_ptr) {}

void jpeg_codec_errors(JpegCodecError& e) {
  jpeg_std_error(&e.base);
  e.base.error_exit = jpeg_codec_on_error;
  e.base.emit_message = jpeg_codec_on_message;
  e.base.output_message = jpeg_codec_on_output;
  e.truncated = false;
}

struct JpegCodecDecompress {
  jpeg_decompress_struct info{};
  JpegCodecError err{};
  bool created = false;
  ~JpegCodecDecompress() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

struct JpegCodecCompress {
  jpeg_compress_struct info{};
  JpegCodecError err{};
  bool created = false;
  unsigned char* bytes = nullptr;  // malloc'ed by the library's memory destination
  unsigned long size = 0;
  ~JpegCodecCompress() {
    if (created) jpeg_destroy_compress(&info);
    std::free(bytes);
  }
};

bool jpeg_codec_read_header(JpegCodecDecompress* d, std::string_view bytes) {
  if (setjmp(d->err.jump)) return false;
  jpeg_create_decompress(&d->info);
  d->created = true;
  jpeg_mem_src(&d->info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d->info, TRUE);
  return true;
}

bool jpeg_codec_read_pixels(JpegCodecDecompress* d, cv::Mat* out) {
  if (setjmp(d->err.jump)) return false;
  d->info.out_color_space = out->channels() == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
  jpeg_start_decompress(&d->info);
  if (d->info.output_width != static_cast<JDIMENSION>(out->cols) || d->info.output_height != static_cast<JDIMENSION>(out->rows) ||
      d->info.output_components != out->channels())
    return false;
  while (d->info.output_scanline < d->info.output_height) {
    JSAMPROW row = out->ptr(static_cast<int>(d->info.output_scanline));
    jpeg_read_scanlines(&d->info, &row, 1);
    if (d->err.truncated) return false;
  }
  jpeg_finish_decompress(&d->info);
  return !d->err.truncated;
}

bool jpeg_codec_write(JpegCodecCompress* c, const cv::Mat& image, int quality) {
  if (setjmp(c->err.jump)) return false;
  jpeg_create_compress(&c->info);
  c->created = true;
  jpeg_mem_dest(&c->info, &c->bytes, &c->size);
  const int channels = image.channels();
  c->info.image_width = static_cast<JDIMENSION>(image.cols);
  c->info.image_height = static_cast<JDIMENSION>(image.rows);
  c->info.input_components = channels;
  c->info.in_color_space = channels == 3 ? JCS_EXT_BGR : channels == 4 ? JCS_EXT_BGRX : JCS_GRAYSCALE;
  jpeg_set_defaults(&c->info);
  jpeg_set_quality(&c->info, std::clamp(quality, 0, 100), TRUE);
  jpeg_start_compress(&c->info, TRUE);
  while (c->info.next_scanline < c->info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.ptr(static_cast<int>(c->info.next_scanline)));
    jpeg_write_scanlines(&c->info, &row, 1);
  }
  jpeg_finish_compress(&c->info);
  return true;
}

}  // namespace

bool is_jpeg(std::string_view bytes) { return bytes.size() >= 3 && bytes.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3); }

cv::Mat decode_jpeg(std::string_view bytes, ReadMode mode) {
  JpegCodecDecompress d;
  d.info.err = &d.err.base;
  jpeg_codec_errors(d.err);
  if (!jpeg_codec_read_header(&d, bytes) || d.err.truncated || !image_size_allowed(d.info.image_width, d.info.image_height)) return {};
  // CMYK and other four-component pictures are not taken: no screen or template is one.
  if (d.info.num_components != 1 && d.info.num_components != 3) return {};
  const bool grey = mode == ReadMode::grey || (mode == ReadMode::unchanged && d.info.num_components == 1);
  cv::Mat out;
  try {
    out.create(static_cast<int>(d.info.image_height), static_cast<int>(d.info.image_width), grey ? CV_8UC1 : CV_8UC3);
  } catch (const std::exception&) {
    return {};
  }
  if (!jpeg_codec_read_pixels(&d, &out)) return {};
  return out;
}

std::string encode_jpeg(const cv::Mat& image, int quality) {
  const int channels = image.channels();
  if (image.empty() || image.depth() != CV_8U || (channels != 1 && channels != 3 && channels != 4) ||
      !image_size_allowed(static_cast<unsigned>(image.cols), static_cast<unsigned>(image.rows)))
    return {};
  JpegCodecCompress c;
  c.info.err = &c.err.base;
  jpeg_codec_errors(c.err);
  if (!jpeg_codec_write(&c, image, quality) || !c.bytes) return {};
  return std::string(reinterpret_cast<const char*>(c.bytes), c.size);
}

}  // namespace sarvik::image_codec
