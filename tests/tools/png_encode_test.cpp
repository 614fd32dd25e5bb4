#include <gtest/gtest.h>

#include "image_codec/image_codec.h"
#include "vdevice/png_encode.h"

namespace vdevice {
namespace {

cv::Mat decode(const std::string& png) { return sarvik::image_codec::decode(png, sarvik::image_codec::ReadMode::unchanged); }

TEST(PngEncode, DecodesBackToTheSamePixels) {
  cv::Mat noise(37, 53, CV_8UC3);
  cv::randu(noise, 0, 256);
  cv::Mat wide(900, 1600, CV_8UC3, cv::Scalar(10, 200, 30));
  cv::Mat roi = noise(cv::Rect(3, 4, 20, 9));  // not continuous
  cv::Mat one(1, 1, CV_8UC3, cv::Scalar(1, 2, 3));
  for (const cv::Mat* img : {&noise, &wide, &roi, &one}) {
    for (int level : {0, 1, 9}) {
      std::string png = encode_png_fast(*img, level);
      ASSERT_EQ(png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)), 0);
      cv::Mat back = decode(png);
      ASSERT_EQ(back.type(), CV_8UC3);
      ASSERT_EQ(back.size(), img->size());
      EXPECT_EQ(cv::norm(back, *img, cv::NORM_INF), 0.0) << img->size() << " level " << level;
    }
  }
}

}  // namespace
}  // namespace vdevice
