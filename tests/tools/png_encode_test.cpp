/*
 * Checks the PNG encoders by decoding their output and comparing pixels. The one-shot encoder is
 * tried on several image shapes and compression levels; the stream encoder gets a sequence of
 * frames in which each step's expected work depends on the frame before it.
 */
#include <gtest/gtest.h>

#include "image_codec/image_codec.h"
#include "vdevice/png_encode.h"

namespace vdevice {
namespace {

// Reading unchanged keeps the stored channel count and depth, so the type check below sees what
// was really encoded.
cv::Mat decode(const std::string& png) { return sarvik::image_codec::decode(png, sarvik::image_codec::ReadMode::unchanged); }

TEST(PngEncode, DecodesBackToTheSamePixels) {
  cv::Mat noise(37, 53, CV_8UC3);
  cv::randu(noise, 0, 256);
  cv::Mat wide(900, 1600, CV_8UC3, cv::Scalar(10, 200, 30));
  // Its rows lie 53 pixels apart in memory but are only 20 long, so an encoder that ran straight
  // on would pick up foreign pixels.
  cv::Mat roi = noise(cv::Rect(3, 4, 20, 9));  // not continuous
  cv::Mat one(1, 1, CV_8UC3, cv::Scalar(1, 2, 3));
  for (const cv::Mat* img : {&noise, &wide, &roi, &one}) {
    for (int level : {0, 1, 9}) {
      std::string png = encode_png_fast(*img, level);
      ASSERT_EQ(png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)), 0);
      cv::Mat back = decode(png);
      ASSERT_EQ(back.type(), CV_8UC3);
      ASSERT_EQ(back.size(), img->size());
      // The largest single channel difference; 0 means that every pixel is equal.
      EXPECT_EQ(cv::norm(back, *img, cv::NORM_INF), 0.0) << img->size() << " level " << level;
    }
  }
}

// A stream of frames: each decodes to its own pixels, and only the bands of rows that differ
// from the frame before are compressed again.
TEST(PngEncode, StreamRecompressesOnlyTheBandsThatChanged) {
  constexpr int B = PngStreamEncoder::BAND_ROWS;
  cv::Mat base(900, 1600, CV_8UC3);
  cv::randu(base, 0, 40);
  // Starts from base each time, so a step also removes the previous box. The bands to compress are
  // those under the old box together with those under the new one.
  auto with_box = [&](const cv::Rect& box) {
    cv::Mat m = base.clone();
    m(box).setTo(cv::Scalar(250, 10, 90));
    return m;
  };
  const cv::Mat small(720, 1280, CV_8UC3, cv::Scalar(7, 8, 9));
  struct Step {
    const char* name;
    cv::Mat frame;
    int bands;  // bands compressed for this frame
  };
  // Rounded up, because a partly filled last band counts too.
  const int all = (900 + B - 1) / B;
  // The box from 5B+3 with 2B rows ends at 7B+2 and touches bands 5, 6 and 7; band 2 loses its old
  // box, hence 3 + 1. The five rows from 895 reach across a band border: 2, plus those 3 to
  // restore.
  const std::vector<Step> steps = {
      {"first frame", base, all},
      {"same again", base.clone(), 0},
      {"a box within one band", with_box({100, 2 * B + 1, 50, B - 2}), 1},
      {"a box over three bands (the one before gone)", with_box({700, 5 * B + 3, 80, 2 * B}), 3 + 1},
      {"the last, short band", with_box({0, 895, 1600, 5}), 2 + 3},
      {"back to the first", base, 2},
      {"another size", small, (720 + B - 1) / B},
      {"the first size again", base, all},
  };
  PngStreamEncoder encoder(1);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // A cv::Mat copy shares its pixels, so without the clone the overwriting below would also
    // spoil the expected frame.
    cv::Mat frame = s.frame.clone();
    const std::string png = encoder.encode(frame);
    EXPECT_EQ(encoder.bands_compressed(), s.bands);
    frame.setTo(cv::Scalar(1, 1, 1));  // the encoder kept its own copy to compare with
    cv::Mat back = decode(png);
    ASSERT_EQ(back.size(), s.frame.size());
    EXPECT_EQ(cv::norm(back, s.frame, cv::NORM_INF), 0.0);
  }
}

}  // namespace
}  // namespace vdevice
