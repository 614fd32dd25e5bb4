// The fingerprint of an account card's avatar: it recognises a card again after the list has
// scrolled, whatever OCR made of its name.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace sarvik::accounts {

inline constexpr int AVATAR_HASH_SIZE = 8;       // 8 x 8 cells, 64 bits
inline constexpr int SAME_AVATAR_DISTANCE = 8;   // bits two pictures of one avatar may differ in
// A card seen a few pixels off its row (the end of a list stops short of a whole row) moves
// its avatar within the crop: with a matching name, this much still counts as the same card.
inline constexpr int LOOSE_AVATAR_DISTANCE = 24;

// Average hash: grey, shrunk to hash_size x hash_size by area averaging, one bit per cell
// brighter than the mean, row by row with the first cell as the most significant bit. An
// empty image gives 0; hash_size is limited to 8 (64 bits).
uint64_t avatar_hash(const cv::Mat& image, int hash_size = AVATAR_HASH_SIZE);
int hash_distance(uint64_t a, uint64_t b);
bool is_same_avatar(uint64_t a, uint64_t b, int max_distance = SAME_AVATAR_DISTANCE);

}  // namespace sarvik::accounts
