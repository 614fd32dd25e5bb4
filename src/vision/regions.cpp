/*
 * Turns configured and calibrated rectangles into regions that fit the connected screen. The free
 * functions validate entries, work out the ratios between two screen sizes and scale single boxes
 * or the whole mapping. ScreenRegions owns the mapping and keeps regions derived from it, which
 * have to be derived again whenever the mapping is replaced. On a connect,
 * detect_and_apply_resolution stores the size, retunes the vision, scales the mapping or else
 * checks it, and then hands the search regions on. A scaled mapping records its new size, so the
 * next scaling starts from there.
 */
#include "vision/regions.h"

#include <algorithm>

#include <cmath>
#include <filesystem>

#include "app/file_util.h"
#include "app/yaml_io.h"
#include "vision/scale_steps.h"
#include "vision/vision.h"
#include "vision/vision_log.h"

namespace sarvik::vision {

namespace {


// The command line that runs the manual calibration.
const char* const CALIBRATE_COMMAND = "sarvik calibrate";

// Infinities and NaN count as no number, so the ratios and casts built on the result start from
// finite values.
std::optional<double> number_of(const Value& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.as_double();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Halves to even; a value beyond what a screen coordinate can be is held at the int range
// (converting it unchecked would be undefined).
int64_t round_half_even(double v) {
  constexpr double kLimit = 2147483647.0;
  // In the default rounding mode nearbyint takes ties to the even neighbour: 2.5 gives 2 and 3.5
  // gives 4.
  return static_cast<int64_t>(std::nearbyint(std::clamp(v, -kLimit, kLimit)));
}

// A region needs four numbers that fit a screen coordinate; anything else is no region.
std::optional<Region> region_of_numbers(double x, double y, double w, double h) {
  // The negated test also rejects NaN, and the casts below then stay in int range. They truncate
  // towards zero, so 10.9 becomes 10. Zero or negative sizes are not rejected.
  for (double v : {x, y, w, h})
    if (!(v >= -2147483648.0 && v < 2147483648.0)) return std::nullopt;
  return Region{static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace

ScaleRatios resolution_scale_ratios(double ref_w, double ref_h, double cur_w, double cur_h, double tol,
                                    double max_aspect_diff) {
  for (double v : {ref_w, ref_h, cur_w, cur_h}) {
    // A size that is zero, negative or not finite gives the default result, ratios of 1 and no
    // scaling, which also keeps the divisions below from meeting a zero.
    if (!std::isfinite(v) || v <= 0) return {};
  }
  const double rw = cur_w / ref_w, rh = cur_h / ref_h;
  // Both axes must be within tol. The true ratios are still returned: 1600 to 1610 gives 1.00625
  // with the flag off.
  if (std::fabs(rw - 1.0) <= tol && std::fabs(rh - 1.0) <= tol) return {rw, rh, false};
  const double ref_aspect = ref_w / ref_h;
  // The limit is relative to the reference shape. From 1600x900 (1.778) the allowed difference is
  // 0.267 by default, so 1280x720 is scaled by 0.8, while 1024x768 (1.333) differs by 0.444 and is
  // not scaled.
  if (std::fabs(cur_w / cur_h - ref_aspect) > max_aspect_diff * ref_aspect) return {};
  return {rw, rh, true};
}

ScaleRatios resolution_scale_ratios(const Value& ref_w, const Value& ref_h, const Value& cur_w, const Value& cur_h,
                                    double tol, double max_aspect_diff) {
  const auto a = number_of(ref_w), b = number_of(ref_h), c = number_of(cur_w), d = number_of(cur_h);
  if (!a || !b || !c || !d) return {};
  return resolution_scale_ratios(*a, *b, *c, *d, tol, max_aspect_diff);
}

bool is_roi_entry(const Value& v) {
  if (!v.is_map()) return false;
  for (const char* k : {"x", "y", "w", "h"}) {
    const Value* item = v.find(k);
    if (item == nullptr || !number_of(*item)) return false;
  }
  return true;
}

std::optional<Region> region_from_entry(const Value& v) {
  // This check proves that all four keys exist and are numeric, which the unchecked dereferences
  // below rely on.
  if (!is_roi_entry(v)) return std::nullopt;
  return region_of_numbers(v.find("x")->as_double(), v.find("y")->as_double(), v.find("w")->as_double(),
                           v.find("h")->as_double());
}

std::optional<Region> region_from_list(const Value& v) {
  if (!v.is_list() || v.as_list().size() != 4) return std::nullopt;
  double n[4];
  for (size_t i = 0; i < 4; ++i) {
    const auto d = number_of(v.as_list()[i]);
    if (!d) return std::nullopt;
    n[i] = *d;
  }
  return region_of_numbers(n[0], n[1], n[2], n[3]);
}

Value scale_roi_box(const Value& box, double ratio_w, double ratio_h) {
  // Same order as x, y, w, h: horizontal values take the width ratio, vertical ones the height
  // ratio.
  const double ratios[4] = {ratio_w, ratio_h, ratio_w, ratio_h};
  if (box.is_map()) {
    if (!is_roi_entry(box)) return box;
    // Starting from a copy keeps any further keys of the entry; only the four coordinates are
    // overwritten, with whole numbers.
    Value out = box;
    const char* keys[4] = {"x", "y", "w", "h"};
    for (int i = 0; i < 4; ++i) out.as_map().set(keys[i], Value(round_half_even(box.find(keys[i])->as_double() * ratios[i])));
    return out;
  }
  if (box.is_list()) {
    const auto& items = box.as_list();
    if (items.size() != 4) return box;
    ValueList out;
    for (size_t i = 0; i < 4; ++i) {
      const auto d = number_of(items[i]);
      // One bad item returns the original list, so a box is never scaled in part.
      if (!d) return box;
      out.emplace_back(round_half_even(*d * ratios[i]));
    }
    return Value(std::move(out));
  }
  return box;
}

Region scale_roi_box(const Region& box, double ratio_w, double ratio_h) {
  // round_half_even holds its result within the int range, so these casts cannot overflow. At 0.8
  // an x of 1348 gives 1078.4 and so 1078.
  return Region{static_cast<int>(round_half_even(box.x * ratio_w)), static_cast<int>(round_half_even(box.y * ratio_h)),
                static_cast<int>(round_half_even(box.w * ratio_w)), static_cast<int>(round_half_even(box.h * ratio_h))};
}

std::pair<Value, bool> scale_roi_config(const Value& roi_config, double cur_w, double cur_h, double tol,
                                        double max_aspect_diff) {
  if (!roi_config.is_map()) return {roi_config, false};
  const Value* res = roi_config.find("screen_resolution");
  if (res == nullptr || !res->is_map()) return {roi_config, false};
  const Value* rw = res->find("width");
  const Value* rh = res->find("height");
  if (rw == nullptr || rh == nullptr) return {roi_config, false};
  const ScaleRatios r = resolution_scale_ratios(*rw, *rh, Value(cur_w), Value(cur_h), tol, max_aspect_diff);
  if (!r.needs_scaling) return {roi_config, false};
  ValueMap out;
  for (const auto& [key, value] : roi_config.as_map()) {
    if (key == "screen_resolution") {
      // The new size must replace the old one along with the boxes. With the old reference left in
      // place, a second call would apply the same ratios to values already scaled.
      out.set(key, Value::map({{"width", Value(round_half_even(cur_w))}, {"height", Value(round_half_even(cur_h))}}));
    } else if (is_roi_entry(value)) {
      out.set(key, scale_roi_box(value, r.ratio_w, r.ratio_h));
    } else {
      // Whatever is not an x, y, w, h mapping, a plain list included, is copied as it stands.
      out.set(key, value);
    }
  }
  return {Value(std::move(out)), true};
}

Value load_roi_config(const std::string& path) {
  std::error_code ec;
  // With the error code overload a failed lookup does not throw; it is treated like a missing
  // file.
  if (!std::filesystem::is_regular_file(path, ec)) {
    vision_log.warning(std::string("roi_config.yaml topilmadi — avval kalibratsiya o'tkazing: ") + CALIBRATE_COMMAND);
    return Value(ValueMap{});
  }
  Value v = yaml::load_file(path);
  if (v.is_null()) v = Value(ValueMap{});
  vision_log.debug("ROI konfiguratsiyasi yuklandi: %d ta element", v.is_map() ? v.as_map().size() : 0);
  return v;
}

void save_roi_config(const Value& roi_config, const std::string& path) {
  // The mapping is dumped to text before the write is called, so a dump that throws leaves the
  // file untouched.
  write_file_atomic(path, yaml::dump(roi_config));
  vision_log.info("ROI konfiguratsiyasi saqlandi: %s", path);
}

// --- ScreenRegions ---

ScreenRegions::ScreenRegions(const Value& config, std::string roi_path) : ScreenRegions(config, load_roi_config(roi_path)) {}

ScreenRegions::ScreenRegions(const Value& config, Value roi_config) : roi_config_(std::move(roi_config)) {
  // The other methods look keys up in this value as a mapping, so any other kind of root is
  // replaced by an empty one.
  if (!roi_config_.is_map()) roi_config_ = Value(ValueMap{});
  const Value* scale = config.find_path("vision.scale_rois");
  scale_rois_ = scale == nullptr ? true : truthy(*scale);
  if (const Value* r = config.find_path("resolution")) resolution_setting_ = *r;
  auto copy = [&](const char* path, Value& into) {
    if (const Value* v = config.find_path(path)) into = *v;
  };
  copy("ocr_regions.army_count", army_fallback_);
  copy("ocr_regions.spell_count", spell_fallback_);
  copy("ocr_regions.army_training", training_fallback_);
  // The own-resource pills sit at fixed places of the reference screen unless configured.
  auto own = [&](const char* path, Region fallback) -> std::optional<Region> {
    // The built-in place is used only when the key is absent. A key that is present but is not
    // four numbers gives no region at all.
    const Value* v = config.find_path(path);
    return v ? region_from_list(*v) : fallback;
  };
  own_gold_roi_ = own("attack_control.own_gold_roi", {1348, 26, 185, 36});
  own_elixir_roi_ = own("attack_control.own_elixir_roi", {1348, 80, 185, 36});
  own_dark_roi_ = own("attack_control.own_dark_roi", {1372, 132, 160, 36});
  // Comes last because it reads both the mapping and the fall-back lists filled in above.
  derive_regions();
}

// The calibrated entry wins. An entry that is missing or malformed falls through to the list, and
// without a usable list there is no region.
std::optional<Region> ScreenRegions::roi_from(const std::string& name, const Value* fallback_list) const {
  if (const Value* entry = roi_config_.find(name)) {
    if (auto r = region_from_entry(*entry)) return r;
  }
  if (fallback_list != nullptr) return region_from_list(*fallback_list);
  return std::nullopt;
}

void ScreenRegions::derive_regions() {
  army_count_roi_ = roi_from("army_count_roi", &army_fallback_);
  spell_count_roi_ = roi_from("spell_count_roi", &spell_fallback_);
  army_training_roi_ = roi_from("army_training_roi", &training_fallback_);
}

std::optional<std::pair<int, int>> ScreenRegions::fixed_resolution() const {
  if (resolution_setting_.is_null()) return std::nullopt;
  const std::string text = resolution_setting_.is_string() ? resolution_setting_.as_string() : resolution_setting_.to_display();
  if (text == "auto") return std::nullopt;
  const size_t cut = text.find_first_of("xX");
  // stoi throws when there are no digits or the number is too large; the empty handler lets those
  // cases reach the same warning as the other bad forms.
  try {
    if (cut != std::string::npos) {
      size_t a = 0, b = 0;
      const int w = std::stoi(text.substr(0, cut), &a);
      const int h = std::stoi(text.substr(cut + 1), &b);
      // The positions prove that both numbers used up their whole part. In "1280x720" cut and a
      // are 4, and b is 3, the length of the rest; "1280x720p" fails because b stays 3 where 4 is
      // needed.
      if (a == cut && b == text.size() - cut - 1 && w > 0 && h > 0) return std::make_pair(w, h);
    }
  } catch (const std::exception&) {
  }
  vision_log.warning("resolution sozlamasi noto'g'ri: %s — 'auto' (qurilmadan so'rash) ishlatiladi", text);
  return std::nullopt;
}

bool ScreenRegions::detect_and_apply_resolution(int width, int height, bool log_connect,
                                                const std::string& emulator_label, Vision* vision) {
  // The previous size is read before it is overwritten. It starts as 0x0, so the first real size
  // counts as changed but does not trigger the warning about a changed screen.
  const int prev_w = screen_w_, prev_h = screen_h_;
  const bool changed = width != prev_w || height != prev_h;
  screen_w_ = width;
  screen_h_ = height;
  if (log_connect) {
    vision_log.info("«%s» ulandi. Ekran: %dx%d", emulator_label, width, height);
  } else if (changed && prev_w > 0 && prev_h > 0) {
    vision_log.warning(
        "Qayta ulanishда ekran o'lchami O'ZGARDI: %sx%s → %dx%d (emulyator boshqa o'lchamда qayta ochildi?) — "
        "masshtab qayta hisoblanmoqda.",
        prev_w, prev_h, width, height);
  }
  if (vision != nullptr) {
    // A failure to retune the scale steps is only logged, so the regions are still scaled or
    // checked below.
    try {
      const auto steps = vision->set_screen_width(width);
      if (log_connect) vision_log.info("Ko'p-masshtab qadamlari (rezolyutsiyaga moslangan): %s", format_scale_steps(steps));
    } catch (const std::exception& e) {
      vision_log.debug("Masshtab qadamlarini moslash xatosi (e'tiborsiz): %s", e.what());
    }
  }
  // The check runs only when nothing was scaled: scaling is switched off, the sizes already agree,
  // the shapes differ too much or the reference size is unusable.
  if (!apply_resolution_scaling(width, height)) check_resolution_match(width, height);
  // Has to follow the scaling, so that the vision receives regions in the current screen's pixels.
  if (vision != nullptr) vision->set_search_regions(template_search_regions());
  return changed;
}

std::map<std::string, Region> ScreenRegions::template_search_regions() const {
  std::map<std::string, Region> out;
  if (!roi_config_.is_map()) return out;
  for (const auto& [key, value] : roi_config_.as_map()) {
    // The length test demands a non-empty name before the suffix and keeps the subtraction from
    // wrapping around. A key "abc_search_roi" yields the name "abc".
    if (key.size() <= SEARCH_ROI_SUFFIX.size() ||
        key.compare(key.size() - SEARCH_ROI_SUFFIX.size(), SEARCH_ROI_SUFFIX.size(), SEARCH_ROI_SUFFIX) != 0)
      continue;
    if (auto r = region_from_entry(value)) out[key.substr(0, key.size() - SEARCH_ROI_SUFFIX.size())] = *r;
  }
  return out;
}

bool ScreenRegions::apply_resolution_scaling(int width, int height) {
  if (!scale_rois_) return false;
  const Value* res = roi_config_.find("screen_resolution");
  if (res == nullptr || !res->is_map()) return false;
  const Value ref_w = res->find("width") ? *res->find("width") : Value();
  const Value ref_h = res->find("height") ? *res->find("height") : Value();
  // Worked out here as well as in scale_roi_config because the own-resource regions and the log
  // line need the ratios.
  const ScaleRatios r = resolution_scale_ratios(ref_w, ref_h, Value(width), Value(height));
  if (!r.needs_scaling) return false;
  auto [scaled, applied] = scale_roi_config(roi_config_, width, height);
  if (!applied) return false;
  int count = 0;
  for (const auto& entry : roi_config_.as_map()) count += entry.first != "screen_resolution" && is_roi_entry(entry.second);
  roi_config_ = std::move(scaled);
  // The derived regions are copies of the old mapping's values and would keep the old scale
  // without this.
  derive_regions();
  // These regions are not part of the mapping, so they are scaled here by the same ratios to stay
  // in step with it. A repeat call at the same size returns earlier and does not scale them twice.
  for (auto* own : {&own_gold_roi_, &own_elixir_roi_, &own_dark_roi_}) {
    if (*own) *own = scale_roi_box(**own, r.ratio_w, r.ratio_h);
  }
  vision_log.info(
      "OCR ROI avto-masshtablandi: reference %dx%d → joriy %dx%d (nisbat %.4f x %.4f, %d ROI). Qayta kalibratsiya "
      "SHART EMAS.",
      static_cast<int64_t>(ref_w.as_double()), static_cast<int64_t>(ref_h.as_double()), width, height, r.ratio_w,
      r.ratio_h, count);
  return true;
}

// Only compares and logs; no region is changed. An unknown reference size counts as a mismatch.
bool ScreenRegions::check_resolution_match(int width, int height) {
  const Value* res = roi_config_.find("screen_resolution");
  std::optional<double> ref_w, ref_h;
  if (res != nullptr && res->is_map()) {
    if (const Value* v = res->find("width")) ref_w = number_of(*v);
    if (const Value* v = res->find("height")) ref_h = number_of(*v);
  }
  if (!ref_w || !ref_h) {
    vision_log.warning(
        "Kalibratsiya o'lchami noma'lum (roi_config'da screen_resolution yo'q). Qurilma %dx%d — mos kelmasa qayta "
        "kalibrlang.",
        width, height);
    return false;
  }
  const int64_t cw = static_cast<int64_t>(*ref_w), ch = static_cast<int64_t>(*ref_h);
  // The margin is 2% rounded down, but at least 4 pixels: 1600 allows 32, 720 allows 14, and 150
  // would give 3 and is raised to 4. Exceeding it on either axis is a mismatch.
  const int64_t tol_w = std::max<int64_t>(4, static_cast<int64_t>(std::floor(*ref_w * 0.02)));
  const int64_t tol_h = std::max<int64_t>(4, static_cast<int64_t>(std::floor(*ref_h * 0.02)));
  if (std::llabs(width - cw) > tol_w || std::llabs(height - ch) > tol_h) {
    vision_log.warning(
        "OGOHLANTIRISH: Template'lar %dx%d o'lchamда kalibrlangan, hozirgi qurilma %dx%d. Qo'shin/spell/OCR "
        "noto'g'ri ishlashi mumkin — GUI'да «Qayta kalibratsiya» bosing yoki qurilma o'lchamini %dx%d ga moslang.",
        cw, ch, width, height, cw, ch);
    return false;
  }
  vision_log.info("Kalibratsiya o'lchami mos: %dx%d", width, height);
  return true;
}

}  // namespace sarvik::vision
