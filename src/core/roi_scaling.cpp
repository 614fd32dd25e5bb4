/*
 * Rescales a mapping of screen regions from the size it was calibrated on to the size of the
 * device. scale_regions_to reads the old size through calibration_size, lets roi_scale_ratios
 * decide whether scaling is needed and sensible, and then rebuilds the mapping entry by entry.
 * When it declines, the caller gets the input mapping back with false.
 */
#include "core/roi_scaling.h"

#include <cmath>

namespace sarvik {

namespace {
bool is_region(const Value& v) {
  if (!v.is_map()) return false;
  for (const char* k : {"x", "y", "w", "h"}) {
    const Value* item = v.find(k);
    if (!item || !item->is_number()) return false;
  }
  return true;
}

// Halves go to the even neighbour.
int round_half_even(double v) { return static_cast<int>(std::nearbyint(v)); }
}  // namespace

ScaleRatios roi_scale_ratios(int ref_w, int ref_h, int cur_w, int cur_h) {
  if (ref_w <= 0 || ref_h <= 0 || cur_w <= 0 || cur_h <= 0) return {};
  const double rw = static_cast<double>(cur_w) / ref_w;
  const double rh = static_cast<double>(cur_h) / ref_h;
  // Within 2% on both axes the regions are used as they are: 1280 to 1300 is a ratio of about
  // 1.016.
  if (std::abs(rw - 1.0) <= 0.02 && std::abs(rh - 1.0) <= 0.02) return {rw, rh, false};
  const double ref_aspect = static_cast<double>(ref_w) / ref_h;
  const double cur_aspect = static_cast<double>(cur_w) / cur_h;
  // A shape more than 15% off is not stretched. From 1280x720 (1.78) to 1024x768 (1.33) the
  // difference 0.44 exceeds 0.27, so the default ratios of 1 with needs_scaling false come back.
  if (std::abs(cur_aspect - ref_aspect) > 0.15 * ref_aspect) return {};
  return {rw, rh, true};
}

std::optional<std::pair<int, int>> calibration_size(const Value& roi_config) {
  const Value* res = roi_config.find("screen_resolution");
  if (!res || !res->is_map()) return std::nullopt;
  const Value* w = res->find("width");
  const Value* h = res->find("height");
  if (!w || !h || !w->is_number() || !h->is_number()) return std::nullopt;
  return std::make_pair(static_cast<int>(w->as_double()), static_cast<int>(h->as_double()));
}

std::pair<Value, bool> scale_regions_to(const Value& roi_config, int cur_w, int cur_h) {
  auto ref = calibration_size(roi_config);
  if (!roi_config.is_map() || !ref) return {roi_config, false};
  ScaleRatios r = roi_scale_ratios(ref->first, ref->second, cur_w, cur_h);
  if (!r.needs_scaling) return {roi_config, false};
  ValueMap out;
  for (const auto& [key, value] : roi_config.as_map()) {
    if (key == "screen_resolution") {
      // Recording the new size makes a second call for the same device a no-op.
      out.set(key, Value::map({{"width", cur_w}, {"height", cur_h}}));
    } else if (is_region(value)) {
      // Starting from the whole region carries over its keys other than x, y, w and h.
      Value scaled = value;
      scaled.as_map().set("x", round_half_even(value.find("x")->as_double() * r.w));
      scaled.as_map().set("y", round_half_even(value.find("y")->as_double() * r.h));
      scaled.as_map().set("w", round_half_even(value.find("w")->as_double() * r.w));
      scaled.as_map().set("h", round_half_even(value.find("h")->as_double() * r.h));
      out.set(key, std::move(scaled));
    } else {
      out.set(key, value);
    }
  }
  return {Value(std::move(out)), true};
}

std::optional<vision::Region> region_of(const Value& value) {
  if (!is_region(value)) return std::nullopt;
  return vision::Region{static_cast<int>(value.find("x")->as_double()), static_cast<int>(value.find("y")->as_double()),
                        static_cast<int>(value.find("w")->as_double()), static_cast<int>(value.find("h")->as_double())};
}

}  // namespace sarvik
