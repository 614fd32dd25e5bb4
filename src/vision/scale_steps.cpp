/*
 * Builds the ascending list of scales for template matching in two passes. The first merges
 * cleaned base steps with screen-width ratios and thins out near-duplicates; the second fills wide
 * gaps geometrically. Both passes trim an overlong list with the same helper, so scales far from
 * 1.0 go first.
 */
#include "vision/scale_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sarvik::vision {

namespace {

double round4(double v) { return std::round(v * 10000.0) / 10000.0; }

// The `limit` values closest to 1.0, returned in ascending order.
std::vector<double> keep_closest_to_one(std::vector<double> values, size_t limit) {
  if (values.size() <= limit) return values;
  std::stable_sort(values.begin(), values.end(),
                   [](double a, double b) { return std::fabs(a - 1.0) < std::fabs(b - 1.0); });
  // The values nearest 1.0 form an unbroken run of the sorted list, so this cut shortens the ends
  // and opens no gap inside.
  values.resize(limit);
  std::sort(values.begin(), values.end());
  return values;
}

void sort_unique(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

std::vector<double> resolution_scale_steps(const std::vector<double>& base_steps, std::optional<int> screen_width,
                                           const std::vector<int>& auto_scale_widths) {
  std::vector<double> values;
  for (double s : base_steps) {
    if (std::isfinite(s) && s > 0) values.push_back(s);
  }
  if (values.empty()) values = DEFAULT_SCALE_STEPS;
  if (screen_width && *screen_width > 0) {
    for (int w : auto_scale_widths) {
      if (w <= 0) continue;
      const double ratio = static_cast<double>(*screen_width) / w;
      // A 1920 screen against a 1280 width gives 1.5; a ratio outside 0.3 to 3.0 adds nothing.
      if (ratio >= 0.3 && ratio <= 3.0) values.push_back(round4(ratio));
    }
  }
  std::sort(values.begin(), values.end());
  std::vector<double> kept;
  for (double v : values) {
    bool near = false;
    for (double k : kept) {
      // Values arrive ascending, so the smaller of two neighbours survives: after 1.0, 1.01 is
      // dropped and 1.03 stays.
      if (std::fabs(v - k) <= 0.02 * k) {
        near = true;
        break;
      }
    }
    if (!near) kept.push_back(v);
  }
  return keep_closest_to_one(std::move(kept), 12);
}

std::vector<double> refine_scale_steps(const std::vector<double>& steps, double max_gap) {
  std::vector<double> values;
  for (double s : steps) {
    if (std::isfinite(s) && s > 0) values.push_back(s);
  }
  sort_unique(values);
  // Written as a negation so that a NaN gap also returns the values without fill-ins.
  if (!(max_gap > 0) || values.size() < 2) return values;
  const double growth = 1.0 + max_gap;
  std::vector<double> out = values;
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    const double prev = values[i], next = values[i + 1];
    // Finds the fewest equal-ratio parts that respect the gap. From 0.8 to 0.9 at 0.05, 0.84 and
    // 0.882 fall short and 0.926 reaches, so n is 3 and about 0.832 and 0.865 are inserted.
    int n = 1;
    while (prev * std::pow(growth, n) < next - 1e-9) ++n;
    for (int k = 1; k < n; ++k) out.push_back(round4(prev * std::pow(next / prev, static_cast<double>(k) / n)));
  }
  sort_unique(out);
  return keep_closest_to_one(std::move(out), 14);
}

std::vector<double> working_scale_steps(const std::vector<double>& base_steps, std::optional<int> screen_width,
                                        const std::vector<int>& auto_scale_widths, double max_gap) {
  return refine_scale_steps(resolution_scale_steps(base_steps, screen_width, auto_scale_widths), max_gap);
}

std::string format_scale_steps(const std::vector<double>& steps) {
  std::string out;
  char buf[32];
  for (size_t i = 0; i < steps.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%.3f", steps[i]);
    if (i) out += ", ";
    out += buf;
  }
  return out;
}

}  // namespace sarvik::vision
