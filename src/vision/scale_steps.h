// The scale steps at which templates are tried: base steps, the ratios of the screen width to
// the widths templates are commonly cut at, and geometric fill-ins so neighbours stay close.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sarvik::vision {

inline const std::vector<int> KNOWN_TEMPLATE_WIDTHS{1920, 1600, 1280};
inline const std::vector<double> DEFAULT_SCALE_STEPS{0.8, 0.9, 1.0, 1.1, 1.2};
inline constexpr double DEFAULT_MAX_SCALE_GAP = 0.05;
inline constexpr double QUICK_REJECT_DOWNSCALE = 0.5;
inline constexpr double QUICK_REJECT_MARGIN = 0.1;

// Base steps plus width ratios, near-duplicates dropped, at most 12 (closest to 1.0).
std::vector<double> resolution_scale_steps(const std::vector<double>& base_steps, std::optional<int> screen_width,
                                           const std::vector<int>& auto_scale_widths);

// Geometric fill-ins so that neighbouring steps differ by at most `max_gap`; at most 14.
std::vector<double> refine_scale_steps(const std::vector<double>& steps, double max_gap);

std::vector<double> working_scale_steps(const std::vector<double>& base_steps, std::optional<int> screen_width,
                                        const std::vector<int>& auto_scale_widths,
                                        double max_gap = DEFAULT_MAX_SCALE_GAP);

// "0.800, 0.833, ..." for the start-up log line.
std::string format_scale_steps(const std::vector<double>& steps);

}  // namespace sarvik::vision
