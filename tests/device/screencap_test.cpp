/*
 * Checks the two decoders that turn screencap output into an 8-bit BGR image, one for PNG and one
 * for raw pixels, and the choice between them by name. The tests build their input from random
 * frames, encode it as PNG or lay it out byte by byte, and compare the decoded image with the
 * source. Damaged or unknown input must end in ScreencapDecodeError.
 */
#include "device/screencap.h"

#include <cstdint>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image_codec/image_codec.h"
#include "support/log_capture.h"

namespace sarvik::device {
namespace {

cv::Mat sample_frame(int w, int h) {
  cv::Mat m(h, w, CV_8UC3);
  // The upper bound of randu is exclusive, so 256 gives the full range 0 to 255.
  cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
  return m;
}

std::string encode(const cv::Mat& m) {
  std::string png = image_codec::encode_png(m);
  EXPECT_FALSE(png.empty());
  return png;
}

// Size and type come first because cv::norm needs both to match. NORM_INF is the largest single
// difference, so 0 means that all channels agree.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

void put_le32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

TEST(PngScreenshot, DecodesToBgrAndDropsAlpha) {
  cv::Mat bgr = sample_frame(64, 36);
  EXPECT_TRUE(same_pixels(decode_png_screenshot(encode(bgr)), bgr));

  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  // With a low alpha, blending or premultiplying would change the colours; they must come back
  // untouched.
  bgra.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 7; });
  cv::Mat out = decode_png_screenshot(encode(bgra));
  EXPECT_EQ(out.type(), CV_8UC3);
  EXPECT_TRUE(same_pixels(out, bgr));

  cv::Mat wide;
  // The factor 257 repeats the byte (18 becomes 4626, or 0x1212), so going back to 8 bits can be
  // exact.
  bgr.convertTo(wide, CV_16UC3, 257.0);
  out = decode_png_screenshot(encode(wide));
  EXPECT_EQ(out.type(), CV_8UC3);
  EXPECT_TRUE(same_pixels(out, bgr));
}

TEST(PngScreenshot, RejectsWrongSignatureAndTruncatedData) {
  const std::string png = encode(sample_frame(40, 30));
  sarvik::testing::LogCapture logs;
  PngScreencap method;
  try {
    method.decode("<html>not an image</html>");
    FAIL() << "decoded a non-PNG";
  } catch (const ScreencapDecodeError& e) {
    EXPECT_STREQ(e.what(), "Ekran tasvirini decode qilib bo'lmadi");
  }
  // The log line quotes the first eight bytes, the length of a PNG signature.
  EXPECT_TRUE(logs.has(logging::Level::ERROR, "screencap PNG sarlavhasi noto'g'ri (birinchi baytlar: b'<html>no')"))
      << logs.dump();
  // The shell route's damage: every LF turned into CR LF.
  std::string crlf;
  for (char c : png) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_THROW(method.decode(crlf), ScreencapDecodeError);
  EXPECT_THROW(method.decode(png.substr(0, png.size() / 2)), ScreencapDecodeError);
  // Eight bytes are the signature alone, with no image behind it.
  EXPECT_THROW(method.decode(png.substr(0, 8)), ScreencapDecodeError);
  EXPECT_THROW(method.decode(""), ScreencapDecodeError);
}

TEST(RawScreenshot, BothHeaderSizesAndPixelFormats) {
  const int w = 5, h = 3;
  cv::Mat bgr = sample_frame(w, h);
  for (uint32_t format : {1u, 2u, 5u, 3u}) {
    for (bool colour_space_word : {false, true}) {
      std::string bytes;
      put_le32(bytes, w);
      put_le32(bytes, h);
      put_le32(bytes, format);
      // The header is 12 bytes, or 16 with this word; at four bytes a pixel the frame makes 72 or
      // 76 in all. The decoder is not told which it gets.
      if (colour_space_word) put_le32(bytes, 1);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
          if (format == 5) {
            bytes += {static_cast<char>(p[0]), static_cast<char>(p[1]), static_cast<char>(p[2]), '\xFF'};
          } else if (format == 3) {
            bytes += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
          } else {
            bytes += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0]), '\xFF'};
          }
        }
      EXPECT_TRUE(same_pixels(decode_raw_screenshot(bytes), bgr)) << format << " " << colour_space_word;
    }
  }
}

TEST(RawScreenshot, RejectsShortOrUnknownData) {
  std::string header;
  put_le32(header, 4);
  put_le32(header, 4);
  put_le32(header, 1);
  // 4 x 4 pixels of four bytes need 64 bytes, so 63 must fail.
  EXPECT_THROW(decode_raw_screenshot(header + std::string(4 * 4 * 4 - 1, 'x')), ScreencapDecodeError);
  EXPECT_NO_THROW(decode_raw_screenshot(header + std::string(4 * 4 * 4, 'x')));
  std::string unknown;
  put_le32(unknown, 4);
  put_le32(unknown, 4);
  put_le32(unknown, 4);  // RGB_565
  EXPECT_THROW(decode_raw_screenshot(unknown + std::string(64, 'x')), ScreencapDecodeError);
  EXPECT_THROW(decode_raw_screenshot("short"), ScreencapDecodeError);
}

TEST(ScreencapMethodChoice, PngUnlessRawIsAsked) {
  EXPECT_EQ(make_screencap_method("png")->name(), "png");
  // The name is trimmed and compared without case; an unknown one falls back to png.
  EXPECT_EQ(make_screencap_method(" RAW ")->name(), "raw");
  EXPECT_EQ(make_screencap_method("bmp")->name(), "png");
  EXPECT_EQ(make_screencap_method("png")->adb_arguments(), (std::vector<std::string>{"exec-out", "screencap", "-p"}));
  EXPECT_EQ(make_screencap_method("raw")->adb_arguments(), (std::vector<std::string>{"exec-out", "screencap"}));
}

}  // namespace
}  // namespace sarvik::device
