#include "png_encode.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace vdevice {

namespace {

void put_be32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void put_chunk(std::string& out, const char* type, const unsigned char* data, size_t size) {
  put_be32(out, static_cast<uint32_t>(size));
  size_t type_at = out.size();
  out.append(type, 4);
  out.append(reinterpret_cast<const char*>(data), size);
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + type_at), static_cast<uInt>(4 + size));
  put_be32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::string encode_png_fast(const cv::Mat& bgr, int level) {
  CV_Assert(bgr.type() == CV_8UC3);
  const int w = bgr.cols, h = bgr.rows;
  const size_t stride = static_cast<size_t>(w) * 3;

  // Filter type 1 (Sub) on RGB rows: cheap, and it turns flat areas and gradients into runs.
  std::vector<unsigned char> raw((stride + 1) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    const unsigned char* src = bgr.ptr<unsigned char>(y);
    unsigned char* dst = raw.data() + static_cast<size_t>(y) * (stride + 1);
    dst[0] = 1;
    unsigned char* row = dst + 1;
    unsigned char pr = 0, pg = 0, pb = 0;
    for (int x = 0; x < w; ++x) {
      unsigned char b = src[3 * x], g = src[3 * x + 1], r = src[3 * x + 2];
      row[3 * x] = static_cast<unsigned char>(r - pr);
      row[3 * x + 1] = static_cast<unsigned char>(g - pg);
      row[3 * x + 2] = static_cast<unsigned char>(b - pb);
      pr = r, pg = g, pb = b;
    }
  }

  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib deflateInit failed");
  std::vector<unsigned char> packed(deflateBound(&zs, static_cast<uLong>(raw.size())));
  zs.next_in = raw.data();
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = packed.data();
  zs.avail_out = static_cast<uInt>(packed.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t packed_size = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("zlib deflate failed");

  std::string out("\x89PNG\r\n\x1a\n", 8);
  unsigned char ihdr[13];
  auto be = [](unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
  };
  be(ihdr, static_cast<uint32_t>(w));
  be(ihdr + 4, static_cast<uint32_t>(h));
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 2;   // colour type RGB
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering (per-row filter bytes)
  ihdr[12] = 0;  // no interlace
  out.reserve(out.size() + 25 + packed_size + 12 + 12);
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);
  put_chunk(out, "IDAT", packed.data(), packed_size);
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace vdevice
