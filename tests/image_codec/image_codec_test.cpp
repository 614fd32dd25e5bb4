/*
 * Checks the image codec in both directions: pictures it encodes are decoded and compared, and
 * PNGs written directly by libpng test the reader without relying on the codec's own writer. The
 * fixture path runs from a StoredPng description through codec_stored_png to a byte string, which
 * decode then reads in each mode. Damaged bytes, oversized headers and unwritable paths must end
 * in an empty result or false, since an exception would fail the test. Noise comes from fixed
 * seeds, so a failing picture is the same on each run.
 */
#include "image_codec/image_codec.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "support/temp_dir.h"

namespace sarvik::image_codec {
namespace {

using testing::TempDir;

// Size and type are compared first because cv::norm throws on matrices that do not match. An
// infinity norm of 0 means that the largest difference in a channel is 0, so the match is exact.
bool codec_same_pixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The same seed gives the same picture. The upper bound of a uniform fill is exclusive, so 256 and
// 65536 let the noise reach 255 and 65535. A depth other than CV_16U gets the 8-bit range.
cv::Mat codec_noise(int rows, int cols, int type, uint64_t seed) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, m.depth() == CV_16U ? 65536 : 256);
  return m;
}

// A PNG of any stored kind, written by libpng itself from rows of packed samples.
struct StoredPng {
  int width = 0, height = 0, bit_depth = 8, colour_type = PNG_COLOR_TYPE_RGB;
  // One vector per image row, holding bytes as the file stores them before filtering: two samples
  // to a byte at 4 bits, high byte first at 16 bits.
  std::vector<std::vector<unsigned char>> rows;
  std::vector<png_color> palette;
  // May be shorter than the palette: PNG treats the entries past its end as opaque.
  std::vector<unsigned char> palette_alpha;
  bool interlaced = false;
};

// The braces in the return fill StoredPng by position, so reordering its fields means reordering
// this list too.
StoredPng codec_stored(int width, int height, int bit_depth, int colour_type, std::vector<std::vector<unsigned char>> rows,
                        std::vector<png_color> palette = {}, std::vector<unsigned char> palette_alpha = {}, bool interlaced = false) {
  return {width, height, bit_depth, colour_type, std::move(rows), std::move(palette), std::move(palette_alpha), interlaced};
}

// libpng hands over the output piece by piece; the io pointer is the string that
// codec_fixture_encode registered, so the pieces are appended to it in order.
void codec_fixture_write(png_structp png, png_bytep data, size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
// A string has nothing to flush, but libpng is given a callback because a null one selects its
// default, which treats the io pointer as a FILE.
void codec_fixture_flush(png_structp) {}

// libpng reports an error by longjmp to the setjmp here, which turns it into false. The string and
// the row vector belong to the caller, so the jump skips no C++ destructor; keep such objects out
// of this function.
bool codec_fixture_encode(png_structp png, png_infop info, const StoredPng& s, std::string* out, png_bytep* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, codec_fixture_write, codec_fixture_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height), s.bit_depth, s.colour_type,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The palette has to be set before its transparency, and both before png_write_info, which
  // writes these chunks ahead of the pixel data.
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  if (!s.palette_alpha.empty()) png_set_tRNS(png, info, s.palette_alpha.data(), static_cast<int>(s.palette_alpha.size()), nullptr);
  png_write_info(png, info);
  // The returned number of passes is not needed: png_write_image goes through all the passes
  // itself, seven for Adam7.
  png_set_interlace_handling(png);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

// Returns an empty string when libpng fails, which the tests assert against. The libpng structs
// are freed on both paths, after the encoder has returned.
std::string codec_stored_png(const StoredPng& s) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  // libpng takes non-const row pointers even for writing, hence the cast. The pointers refer into
  // s.rows, which outlives the call.
  for (const auto& r : s.rows) rows.push_back(const_cast<png_bytep>(r.data()));
  std::string out;
  const bool ok = codec_fixture_encode(png, info, s, &out, rows.data());
  png_destroy_write_struct(&png, &info);
  return ok ? out : std::string();
}

TEST(ImageCodec, PngRoundTripKeepsEveryPixel) {
  // Named because the "not continuous" case is a view into it: its rows lie 47 pixels apart though
  // only 20 wide, so an encoder that ignored the row step would mix in neighbouring pixels.
  const cv::Mat bgr = codec_noise(33, 47, CV_8UC3, 1);
  const struct {
    const char* what;
    cv::Mat image;
  } cases[] = {
      {"grey", codec_noise(33, 47, CV_8UC1, 2)},
      {"bgr", bgr},
      {"bgra", codec_noise(33, 47, CV_8UC4, 3)},
      {"bgr 16-bit", codec_noise(21, 17, CV_16UC3, 4)},
      {"grey 16-bit", codec_noise(21, 17, CV_16UC1, 5)},
      {"not continuous", bgr(cv::Rect(3, 4, 20, 9))},
      {"one pixel", cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3))},
  };
  for (const auto& c : cases) {
    // Level -1 is zlib's own default. PNG is lossless, so the level may change the size but never
    // a pixel.
    for (int level : {-1, 0, 6, 9}) {
      const std::string png = encode_png(c.image, level);
      ASSERT_FALSE(png.empty()) << c.what;
      EXPECT_TRUE(codec_same_pixels(decode(png, ReadMode::unchanged), c.image)) << c.what << " level " << level;
    }
  }
  // Level 0 stores, level 9 packs: the level reaches zlib.
  const cv::Mat flat(90, 160, CV_8UC3, cv::Scalar(10, 200, 30));
  // The raw picture is 90 * 160 * 3 = 43200 bytes, which level 0 cannot go below, while a single
  // flat colour shrinks to a small fraction at level 9.
  EXPECT_GT(encode_png(flat, 0).size(), 4 * encode_png(flat, 9).size());
}

TEST(ImageCodec, StoredPngKindsReadAsAsked) {
  // Palette of three colours (RGB in the file), the second half transparent in one case.
  const std::vector<png_color> palette = {{200, 10, 20}, {0, 128, 255}, {7, 8, 9}};
  const std::vector<std::vector<unsigned char>> indexes = {{0, 1, 2}, {2, 1, 0}};
  const std::vector<std::vector<unsigned char>> grey4 = {{0x0F, 0x80}, {0x3C, 0x10}};  // samples 0,15,8,0 / 3,12,1,0
  // One pixel at (y, x) is checked in all three read modes. Scalars are filled with zeros up to
  // four channels, so {50} also demands that the other three be 0.
  struct Case {
    const char* what;
    StoredPng png;
    int y, x;
    cv::Scalar colour;  // BGR
    int grey;
    int unchanged_type;
    cv::Scalar unchanged;
  };
  // Worked values: the 4-bit sample 12 scales to 12 * 17 = 204; 16-bit 0xABCD keeps its high byte
  // 0xAB when read as 8 bits. In the palette with alpha, index 1 is RGB (0, 128, 255) with alpha
  // 60, so unchanged gives BGRA (255, 128, 0, 60), and grey is 0.587 * 128 + 0.114 * 255 = 104.2,
  // stored as 104. Colour and grey reads drop alpha without blending.
  const Case cases[] = {
      {"grey 8-bit", codec_stored(3, 2, 8, PNG_COLOR_TYPE_GRAY, {{10, 20, 30}, {40, 50, 60}}), 1, 1, {50, 50, 50}, 50, CV_8UC1, {50}},
      {"grey 4-bit", codec_stored(4, 2, 4, PNG_COLOR_TYPE_GRAY, grey4), 1, 1, {204, 204, 204}, 204, CV_8UC1, {204}},
      {"grey 16-bit", codec_stored(2, 1, 16, PNG_COLOR_TYPE_GRAY, {{0x12, 0x34, 0xAB, 0xCD}}), 0, 1, {0xAB, 0xAB, 0xAB}, 0xAB, CV_16UC1, {0xABCD}},
      {"grey and alpha", codec_stored(2, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {{90, 255, 33, 0}}), 0, 1, {33, 33, 33}, 33, CV_8UC4, {33, 33, 33, 0}},
      {"rgb 16-bit", codec_stored(1, 1, 16, PNG_COLOR_TYPE_RGB, {{0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00}}), 0, 0, {0xFF, 0xAB, 0x12}, 135, CV_16UC3,
       {0xFF00, 0xABCD, 0x1234}},
      {"rgba", codec_stored(2, 1, 8, PNG_COLOR_TYPE_RGBA, {{1, 2, 3, 4, 250, 128, 3, 77}}), 0, 1, {3, 128, 250}, 150, CV_8UC4, {3, 128, 250, 77}},
      {"palette", codec_stored(3, 2, 8, PNG_COLOR_TYPE_PALETTE, indexes, palette), 1, 0, {9, 8, 7}, 7, CV_8UC3, {9, 8, 7}},
      {"palette with alpha", codec_stored(3, 2, 8, PNG_COLOR_TYPE_PALETTE, indexes, palette, {255, 60}), 0, 1, {255, 128, 0}, 104, CV_8UC4,
       {255, 128, 0, 60}},
      {"interlaced rgb", codec_stored(9, 9, 8, PNG_COLOR_TYPE_RGB, std::vector<std::vector<unsigned char>>(9, std::vector<unsigned char>(27, 77)), {}, {}, true),
       8, 8, {77, 77, 77}, 77, CV_8UC3, {77, 77, 77}},
  };
  for (const Case& c : cases) {
    const std::string bytes = codec_stored_png(c.png);
    ASSERT_FALSE(bytes.empty()) << c.what;
    const cv::Mat colour = decode(bytes, ReadMode::colour), grey = decode(bytes, ReadMode::grey),
                  unchanged = decode(bytes, ReadMode::unchanged);
    ASSERT_EQ(colour.type(), CV_8UC3) << c.what;
    ASSERT_EQ(colour.size(), cv::Size(c.png.width, c.png.height)) << c.what;
    EXPECT_EQ(cv::Scalar(colour.at<cv::Vec3b>(c.y, c.x)), c.colour) << c.what;
    ASSERT_EQ(grey.type(), CV_8UC1) << c.what;
    EXPECT_EQ(grey.at<uchar>(c.y, c.x), c.grey) << c.what;
    ASSERT_EQ(unchanged.type(), c.unchanged_type) << c.what;
    // The mean of a 1 x 1 region is the pixel itself as a Scalar, which works for 8 and 16 bits
    // and any channel count without choosing a type for at<>.
    cv::Scalar got = cv::mean(unchanged(cv::Rect(c.x, c.y, 1, 1)));
    EXPECT_EQ(got, c.unchanged) << c.what;
  }
}

// The expected values fit weights of 0.299 R, 0.587 G and 0.114 B with the fraction cut off: pure
// green gives 149.7, stored as 149. For 16-bit input the weighted sum is divided by 256, so the
// same green gives 0.587 * 65535 / 256 = 150.3, stored as 150.
TEST(ImageCodec, ColourPngReadAsGreyWeighsAsBefore) {
  // Values the reader gave before it was our own, for 8- and 16-bit colour.
  const unsigned char rgb[8][3] = {{255, 0, 0}, {0, 255, 0},     {0, 0, 255}, {255, 255, 255},
                                   {12, 200, 77}, {250, 128, 3}, {1, 2, 3},   {100, 50, 200}};
  cv::Mat bgr(2, 4, CV_8UC3);
  for (int i = 0; i < 8; ++i) bgr.at<cv::Vec3b>(i / 4, i % 4) = cv::Vec3b(rgb[i][2], rgb[i][1], rgb[i][0]);
  cv::Mat wide;
  // A factor of 257 spreads 8 bits over 16 exactly: 255 * 257 = 65535.
  bgr.convertTo(wide, CV_16UC3, 257.0);
  // Replaces red by a pixel whose high and low bytes differ: (0.299 * 0xFF00 + 0.587 * 0xABCD +
  // 0.114 * 0x1234) / 256 is 179.2, hence 179.
  wide.at<cv::Vec3w>(0, 0) = cv::Vec3w(0x1234, 0xABCD, 0xFF00);
  const struct {
    const cv::Mat* image;
    std::vector<int> grey;
  } cases[] = {
      {&bgr, {76, 149, 29, 255, 129, 150, 1, 82}},
      {&wide, {179, 150, 29, 255, 130, 150, 1, 82}},
  };
  for (const auto& c : cases) {
    const cv::Mat grey = decode(encode_png(*c.image), ReadMode::grey);
    ASSERT_EQ(grey.type(), CV_8UC1);
    ASSERT_EQ(grey.total(), 8u);
    EXPECT_EQ(std::vector<int>(grey.begin<uchar>(), grey.end<uchar>()), c.grey) << c.image->depth();
  }
}

// XOR with a non-zero constant changes the byte whatever it held. The string is taken by value, so
// the caller's bytes stay whole.
std::string codec_flip_byte(std::string s, size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x5A);
  return s;
}

// A PNG whose header asks for `w` x `h` pixels (with a valid checksum), followed by a little data.
std::string codec_png_claiming(uint32_t w, uint32_t h) {
  // Starts from a real 1 x 1 PNG. After the 8-byte signature come the header chunk's length and
  // type, so width sits at 16, height at 20 and the checksum at 29.
  std::string s = encode_png(cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(0)));
  auto put_be32 = [&s](size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put_be32(16, w);
  put_be32(20, h);
  // Must come after both sizes are in place: the checksum covers the 4 type bytes and 13 data
  // bytes from offset 12. With a stale one the file would be rejected for its checksum and the
  // claimed size would go untested.
  put_be32(29, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data() + 12), 17)));
  return s;
}

TEST(ImageCodec, BrokenOrAbsurdInputGivesAnEmptyImage) {
  const std::string png = encode_png(codec_noise(30, 40, CV_8UC3, 7));
  const std::string jpeg = encode_jpeg(codec_noise(30, 40, CV_8UC3, 8));
  ASSERT_FALSE(decode(codec_png_claiming(40, 30)).empty() && decode(png).empty());
  // The end chunk has no data and takes 12 bytes (length, type, checksum), so cutting 12 removes
  // just that chunk. At three bytes a pixel, 16384 x 16384 would need about 805 MB.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"nothing", ""},
      {"text", "not a picture"},
      {"PNG signature only", png.substr(0, 8)},
      {"PNG cut in half", png.substr(0, png.size() / 2)},
      {"PNG without its end chunk", png.substr(0, png.size() - 12)},
      {"PNG with a damaged byte in its data", codec_flip_byte(png, png.size() / 2)},
      {"PNG header of 100000 x 100000", codec_png_claiming(100000, 100000)},
      {"PNG header of 16384 x 16384", codec_png_claiming(16384, 16384)},
      {"JPEG start only", jpeg.substr(0, 3)},
      {"JPEG cut in half", jpeg.substr(0, jpeg.size() / 2)},
      {"JPEG start then garbage", jpeg.substr(0, 3) + std::string(200, 'x')},
  };
  for (const auto& c : cases) {
    for (ReadMode mode : {ReadMode::colour, ReadMode::grey, ReadMode::unchanged}) {
      EXPECT_TRUE(decode(c.bytes, mode).empty()) << c.what << " mode " << static_cast<int>(mode);
    }
  }
  TempDir dir;
  dir.write("junk.png", "not a picture");
  dir.write("empty.png", "");
  std::filesystem::create_directories(dir.file("folder.png"));
  // A path that is missing, holds text, has no bytes or is a folder gives the same empty image, so
  // callers need only one check.
  for (const char* name : {"missing.png", "junk.png", "empty.png", "folder.png"}) EXPECT_TRUE(read_file(dir.file(name)).empty()) << name;
}

TEST(ImageCodec, JpegQualityTradesSizeForFidelity) {
  // A smooth picture with a little grain, like a game screen.
  cv::Mat picture(120, 160, CV_8UC3);
  for (int y = 0; y < picture.rows; ++y)
    for (int x = 0; x < picture.cols; ++x) picture.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x), uchar(y * 2), uchar((x + y) / 2));
  // Noise divided by 32 adds at most 8 to a channel; the gradients peak at 238, so nothing
  // saturates.
  picture += codec_noise(120, 160, CV_8UC3, 9) / 32;
  // Start values that the first quality beats for certain; after that each step up must give a
  // larger file and a smaller error than the one before.
  size_t last_size = 0;
  double last_error = 1e9;
  for (int quality : {10, 40, 70, 95}) {
    const std::string jpeg = encode_jpeg(picture, quality);
    ASSERT_FALSE(jpeg.empty()) << quality;
    const cv::Mat back = decode(jpeg);
    ASSERT_EQ(back.type(), CV_8UC3) << quality;
    ASSERT_EQ(back.size(), picture.size()) << quality;
    // The sum of absolute differences over pixels times three channels, which is the mean error
    // per sample. The limit of 3.0 after the loop applies to quality 95, the last one run.
    const double error = cv::norm(back, picture, cv::NORM_L1) / static_cast<double>(picture.total() * 3);
    EXPECT_GT(jpeg.size(), last_size) << quality;
    EXPECT_LT(error, last_error) << quality;
    last_size = jpeg.size();
    last_error = error;
  }
  EXPECT_LT(last_error, 3.0);
  // Grey in, grey stored: read as colour it has three equal channels; colour read as grey has one.
  const cv::Mat grey_back = decode(encode_jpeg(codec_noise(16, 16, CV_8UC1, 10) / 4 + 100), ReadMode::colour);
  ASSERT_EQ(grey_back.type(), CV_8UC3);
  std::vector<cv::Mat> planes;
  cv::split(grey_back, planes);
  EXPECT_EQ(cv::norm(planes[0], planes[1], cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(planes[0], planes[2], cv::NORM_INF), 0.0);
  EXPECT_EQ(decode(encode_jpeg(picture), ReadMode::grey).type(), CV_8UC1);
  EXPECT_EQ(decode(encode_jpeg(codec_noise(16, 16, CV_8UC1, 11)), ReadMode::unchanged).type(), CV_8UC1);
  // 16-bit input is refused with an empty string, not quietly reduced to 8 bits.
  EXPECT_TRUE(encode_jpeg(codec_noise(8, 8, CV_16UC3, 12)).empty());
}

TEST(ImageCodec, WritesTheFormatOfTheExtensionOrSaysItCouldNot) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("folder.png"));
  const cv::Mat image = codec_noise(12, 18, CV_8UC3, 13);
  // The upper-case name shows that the extension is matched without regard to case, and "png" that
  // a bare name without a dot is not an extension. A null magic goes with a refused write and is
  // never read, because the loop moves on first.
  const struct {
    const char* name;
    const cv::Mat* image;
    bool written;
    const char* magic;
  } cases[] = {
      {"a.png", &image, true, "\x89PNG"},
      {"b.JPG", &image, true, "\xFF\xD8\xFF"},
      {"c.jpeg", &image, true, "\xFF\xD8\xFF"},
      {"d.bmp", &image, false, nullptr},
      {"png", &image, false, nullptr},
      {"no_such_folder/e.png", &image, false, nullptr},
      {"folder.png", &image, false, nullptr},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    EXPECT_EQ(write_file(path, *c.image), c.written) << c.name;
    if (!c.written) continue;
    const std::string bytes = dir.read(c.name);
    EXPECT_EQ(bytes.compare(0, std::string(c.magic).size(), c.magic), 0) << c.name;
    const cv::Mat back = read_file(path);
    ASSERT_EQ(back.size(), image.size()) << c.name;
    // Only the PNG cases are compared pixel by pixel; JPEG is lossy, so its size and opening bytes
    // have to do.
    if (c.magic[0] == '\x89') {
      EXPECT_TRUE(codec_same_pixels(back, image)) << c.name;
    }
  }
  EXPECT_FALSE(write_file(dir.file("empty.png"), cv::Mat()));
  // A refused write must leave no file behind, neither for an empty image nor for an unsupported
  // extension.
  EXPECT_FALSE(std::filesystem::exists(dir.file("empty.png")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("d.bmp")));
}

}  // namespace
}  // namespace sarvik::image_codec
