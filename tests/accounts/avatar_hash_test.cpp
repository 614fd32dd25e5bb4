/*
 * Checks the 64-bit average hash that tells avatars apart: which image cell sets which bit, and
 * that noise keeps two hashes close while another picture moves them apart.
 */
#include "accounts/avatar_hash.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace sarvik::accounts {
namespace {

TEST(AvatarHash, AverageHashBitsRowByRow) {
  EXPECT_EQ(avatar_hash(cv::Mat()), 0u);
  // Left half bright, right half dark: each row reads 11110000.
  cv::Mat half(80, 80, CV_8UC3, cv::Scalar(20, 20, 20));
  half(cv::Rect(0, 0, 40, 80)).setTo(cv::Scalar(230, 230, 230));
  // Four bright cells, then four dark ones, give 1111 0000 per row, or F0 eight times.
  EXPECT_EQ(avatar_hash(half), 0xF0F0F0F0F0F0F0F0ull);
  // Only the top-left cell bright: the most significant bit.
  cv::Mat corner(64, 64, CV_8UC1, cv::Scalar(10));
  corner(cv::Rect(0, 0, 8, 8)).setTo(cv::Scalar(250));
  EXPECT_EQ(avatar_hash(corner), 1ull << 63);
}

TEST(AvatarHash, SameAvatarUnderNoiseOtherAvatarApart) {
  cv::Mat a(84, 90, CV_8UC3, cv::Scalar(40, 90, 160));
  cv::circle(a, {45, 42}, 25, cv::Scalar(240, 220, 200), cv::FILLED);
  cv::Mat noisy = a.clone();
  cv::Mat noise(a.size(), a.type());
  // The noise matrix is unsigned, so negative draws are cut to 0 and the noise only brightens.
  cv::randn(noise, 0, 12);
  noisy += noise;
  cv::Mat b(84, 90, CV_8UC3, cv::Scalar(40, 90, 160));
  cv::rectangle(b, {0, 0, 45, 42}, cv::Scalar(240, 220, 200), cv::FILLED);
  EXPECT_TRUE(is_same_avatar(avatar_hash(a), avatar_hash(noisy)));
  EXPECT_FALSE(is_same_avatar(avatar_hash(a), avatar_hash(b)));
  // Every bit differs, which is the largest distance possible.
  EXPECT_EQ(hash_distance(0, ~0ull), 64);
}

}  // namespace
}  // namespace sarvik::accounts
