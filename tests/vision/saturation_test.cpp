/*
 * Checks saturated_ratio, the share of pixels whose largest difference between two colour channels
 * exceeds a threshold, on tiny images whose result can be counted by hand.
 */
#include "vision/saturation.h"

#include <gtest/gtest.h>

namespace sarvik::vision {
namespace {

TEST(SaturatedRatio, CountsPixelsAboveTheSpread) {
  cv::Mat m(2, 2, CV_8UC3, cv::Scalar(0, 0, 0));
  m.at<cv::Vec3b>(0, 0) = cv::Vec3b(200, 200, 200);  // white: spread 0
  m.at<cv::Vec3b>(0, 1) = cv::Vec3b(0, 0, 26);       // red: |R-G| 26
  m.at<cv::Vec3b>(1, 0) = cv::Vec3b(25, 0, 0);       // blue: |G-B| 25, not above
  m.at<cv::Vec3b>(1, 1) = cv::Vec3b(10, 250, 10);    // green
  // The default threshold is 25: red (26) and green (240) count, 2 of 4. At 24 blue joins them,
  // and at 250 even green falls out.
  EXPECT_DOUBLE_EQ(*saturated_ratio(m), 0.5);
  EXPECT_DOUBLE_EQ(*saturated_ratio(m, 24), 0.75);
  EXPECT_DOUBLE_EQ(*saturated_ratio(m, 250), 0.0);
}

TEST(SaturatedRatio, WorksOnRegionViews) {
  cv::Mat m(4, 4, CV_8UC3, cv::Scalar(0, 0, 255));
  m(cv::Rect(0, 0, 2, 2)).setTo(cv::Scalar(90, 90, 90));
  EXPECT_DOUBLE_EQ(*saturated_ratio(m(cv::Rect(0, 0, 2, 2))), 0.0);
  // This view overlaps the grey block in one pixel, so 3 of 4 count.
  EXPECT_DOUBLE_EQ(*saturated_ratio(m(cv::Rect(1, 1, 2, 2))), 0.75);
}

TEST(SaturatedRatio, AbsentForUnusableImages) {
  EXPECT_EQ(saturated_ratio(cv::Mat()), std::nullopt);
  EXPECT_EQ(saturated_ratio(cv::Mat(3, 3, CV_8UC1, cv::Scalar(9))), std::nullopt);
  EXPECT_EQ(saturated_ratio(cv::Mat(3, 3, CV_32FC3, cv::Scalar(0, 0, 1))), std::nullopt);
}

}  // namespace
}  // namespace sarvik::vision
