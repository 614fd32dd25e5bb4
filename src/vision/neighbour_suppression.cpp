/*
 * Thins out candidate matches greedily: they are visited from the best score down, and each is
 * dropped if a survivor already lies too near. A grid of survivor indices keeps each check local
 * instead of comparing with the whole list.
 */
#include "vision/neighbour_suppression.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace sarvik::vision {

std::vector<Candidate> suppress_neighbours(std::vector<Candidate> candidates, double min_distance) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  // A distance of zero, below zero or NaN turns suppression off; the list still comes back sorted.
  if (!(min_distance > 0)) return candidates;
  // Survivors are binned in cells of the suppression distance, so only the 3 x 3 cells
  // around a candidate can hold a survivor that is too close.
  const double cell = std::max(1.0, min_distance);
  const double limit2 = min_distance * min_distance;
  auto key = [](int64_t cx, int64_t cy) { return (cx << 32) ^ (cy & 0xffffffff); };
  std::unordered_map<int64_t, std::vector<size_t>> grid;
  std::vector<Candidate> kept;
  for (const auto& c : candidates) {
    const int64_t cx = static_cast<int64_t>(std::floor(c.x / cell));
    const int64_t cy = static_cast<int64_t>(std::floor(c.y / cell));
    bool too_close = false;
    for (int64_t dx = -1; dx <= 1 && !too_close; ++dx) {
      for (int64_t dy = -1; dy <= 1 && !too_close; ++dy) {
        auto it = grid.find(key(cx + dx, cy + dy));
        if (it == grid.end()) continue;
        for (size_t idx : it->second) {
          const double ddx = static_cast<double>(kept[idx].x) - c.x;
          const double ddy = static_cast<double>(kept[idx].y) - c.y;
          // The comparison is strict: with a distance of 5, an offset of (3, 4) gives 25 < 25, so
          // both survive.
          if (ddx * ddx + ddy * ddy < limit2) {
            too_close = true;
            break;
          }
        }
      }
    }
    if (too_close) continue;
    // The index is taken before the push, so it names the slot c is about to fill. Dropped
    // candidates are never entered and cannot suppress others.
    grid[key(cx, cy)].push_back(kept.size());
    kept.push_back(c);
  }
  return kept;
}

}  // namespace sarvik::vision
