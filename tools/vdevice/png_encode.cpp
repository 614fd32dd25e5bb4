/*
 * Turns BGR frames into PNG files, recompressing only the bands of rows that differ from the frame
 * before. Each changed band is filtered, deflated on its own and given its own checksum; the kept
 * and new pieces are then joined into one zlib stream inside a single IDAT chunk. The encoder
 * carries the previous frame and its bands from call to call without a lock, so calls on one
 * encoder must not overlap.
 */
#include "png_encode.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace vdevice {

namespace {

// PNG lengths, sizes and CRCs, and the Adler-32 that closes a zlib stream, are stored most
// significant byte first, whatever the machine's own order.
void put_be32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// The length field counts the data alone, while the CRC covers the type and the data. The start of
// the type is kept as an offset because the appends may move the string's buffer.
void put_chunk(std::string& out, const char* type, const unsigned char* data, size_t size) {
  put_be32(out, static_cast<uint32_t>(size));
  size_t type_at = out.size();
  out.append(type, 4);
  out.append(reinterpret_cast<const char*>(data), size);
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + type_at), static_cast<uInt>(4 + size));
  put_be32(out, static_cast<uint32_t>(crc));
}

// Filter type 1 (Sub) on RGB rows: cheap, and it turns flat areas and gradients into runs.
void sub_filter_rows(const cv::Mat& bgr, int y0, int y1, std::vector<unsigned char>& raw) {
  const int w = bgr.cols;
  const size_t stride = static_cast<size_t>(w) * 3;
  // Each row takes one filter byte plus three bytes a pixel: a 1600 wide frame gives 4801 bytes a
  // row, 76816 for a band of 16 rows.
  raw.resize((stride + 1) * static_cast<size_t>(y1 - y0));
  for (int y = y0; y < y1; ++y) {
    const unsigned char* src = bgr.ptr<unsigned char>(y);
    unsigned char* dst = raw.data() + static_cast<size_t>(y - y0) * (stride + 1);
    dst[0] = 1;
    unsigned char* row = dst + 1;
    // The left neighbour of the first pixel counts as zero, so every row starts afresh.
    // Differences wrap modulo 256: 10 after 250 is stored as 16, and the decoder gets 250 + 16 =
    // 266, which is 10 again. The channels change from BGR to RGB on the way.
    unsigned char pr = 0, pg = 0, pb = 0;
    for (int x = 0; x < w; ++x) {
      unsigned char b = src[3 * x], g = src[3 * x + 1], r = src[3 * x + 2];
      row[3 * x] = static_cast<unsigned char>(r - pr);
      row[3 * x + 1] = static_cast<unsigned char>(g - pg);
      row[3 * x + 2] = static_cast<unsigned char>(b - pb);
      pr = r, pg = g, pb = b;
    }
  }
}

// Raw deflate of one band, on its own (no history from the band before). Every band but the
// last ends with a sync flush (byte-aligned, not final); the last one finishes the stream.
void deflate_band(const std::vector<unsigned char>& raw, int level, bool last, std::vector<unsigned char>& buffer,
                  std::string& out) {
  z_stream zs{};
  // Negative window bits ask for raw deflate with no zlib header or trailer; encode() writes one
  // of each around all the bands.
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib deflateInit failed");
  // There is a single deflate call and no loop to drain output, so the buffer must hold the whole
  // result. The extra bytes leave room for the marker of a sync flush.
  buffer.resize(deflateBound(&zs, static_cast<uLong>(raw.size())) + 16);
  zs.next_in = const_cast<Bytef*>(raw.data());
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = buffer.data();
  zs.avail_out = static_cast<uInt>(buffer.size());
  int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
  const size_t size = zs.total_out;
  const bool done = last ? rc == Z_STREAM_END : rc == Z_OK && zs.avail_in == 0;
  deflateEnd(&zs);
  if (!done) throw std::runtime_error("zlib deflate failed");
  out.assign(reinterpret_cast<const char*>(buffer.data()), size);
}

// Compares row by row because a Mat may have padding between its rows. Both frames must have the
// same size and type, which the caller has checked.
bool same_rows(const cv::Mat& a, const cv::Mat& b, int y0, int y1) {
  const size_t bytes = static_cast<size_t>(a.cols) * a.elemSize();
  for (int y = y0; y < y1; ++y)
    if (std::memcmp(a.ptr(y), b.ptr(y), bytes) != 0) return false;
  return true;
}

}  // namespace

std::string PngStreamEncoder::encode(const cv::Mat& bgr) {
  CV_Assert(bgr.type() == CV_8UC3);
  const int w = bgr.cols, h = bgr.rows;
  // Rounds up, so the last band may be short: 900 rows make 57 bands, the last with 4 rows.
  const int count = (h + BAND_ROWS - 1) / BAND_ROWS;
  // With the size unchanged, each band keeps its place and the last stays last, so a reused band
  // still has the right ending, flushed or final. The first frame or a new size discards them all.
  const bool comparable = !previous_.empty() && previous_.size() == bgr.size() && int(bands_.size()) == count;
  if (!comparable) bands_.assign(count, Band{});
  compressed_ = 0;
  for (int i = 0; i < count; ++i) {
    const int y0 = i * BAND_ROWS, y1 = std::min(h, y0 + BAND_ROWS);
    if (comparable && same_rows(previous_, bgr, y0, y1)) continue;
    sub_filter_rows(bgr, y0, y1, raw_);
    Band& band = bands_[i];
    deflate_band(raw_, level_, i == count - 1, deflate_buffer_, band.deflated);
    // Taken over the filtered bytes before compression, as the zlib trailer requires, and kept so
    // that an unchanged band needs no second pass over its rows.
    band.adler = adler32(1L, raw_.data(), static_cast<uInt>(raw_.size()));
    band.raw_size = raw_.size();
    ++compressed_;
  }
  // A copy: the caller may draw into its frame afterwards.
  if (compressed_ > 0) bgr.copyTo(previous_);

  // zlib stream: header (deflate, 32 KiB window, no dictionary), the bands, the Adler-32 of
  // all the filtered rows.
  size_t data_size = 2 + 4;
  // 1 is the Adler-32 of no data. Combining needs each band's uncompressed length, and the bands
  // must be taken in stream order.
  uLong adler = 1;
  for (const Band& b : bands_) {
    data_size += b.deflated.size();
    adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.raw_size));
  }
  std::string idat;
  idat.reserve(data_size);
  idat.push_back(static_cast<char>(0x78));
  idat.push_back(static_cast<char>(0x01));
  for (const Band& b : bands_) idat += b.deflated;
  put_be32(idat, static_cast<uint32_t>(adler));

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
  // 25 is the IHDR chunk, 13 data bytes plus 12 for length, type and CRC; the two 12s are the same
  // overhead for IDAT and for the empty IEND.
  out.reserve(out.size() + 25 + idat.size() + 12 + 12);
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);
  put_chunk(out, "IDAT", reinterpret_cast<const unsigned char*>(idat.data()), idat.size());
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

// The encoder is fresh, with no previous frame, so every band is compressed.
std::string encode_png_fast(const cv::Mat& bgr, int level) { return PngStreamEncoder(level).encode(bgr); }

}  // namespace vdevice
