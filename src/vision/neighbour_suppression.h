// Keeps the strongest of nearby candidate matches.
#pragma once

#include <cstddef>
#include <vector>

namespace sarvik::vision {

struct Candidate {
  int x = 0;  // centre
  int y = 0;
  double score = 0.0;
  size_t source = 0;  // which (variant, scale) produced it
};

// Highest score first (stable among equal scores); a candidate survives only if it lies at
// least `min_distance` pixels from every survivor before it.
std::vector<Candidate> suppress_neighbours(std::vector<Candidate> candidates, double min_distance);

}  // namespace sarvik::vision
