// Screen size after each connect, and the calibrated regions scaled to it.
#include <filesystem>

#include "app/text_format.h"
#include "app/yaml_io.h"
#include "core/bot.h"
#include "core/doctor_report.h"
#include "core/roi_scaling.h"

namespace sarvik {

namespace {
const logging::Logger log("bot");
}

Value VellBot::_load_roi_config() {
  const std::string path = "roi_config.yaml";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    log.warning("roi_config.yaml topilmadi — avval kalibratsiya o'tkazing: %s", calibrate_command_line());
    return Value(ValueMap{});
  }
  try {
    Value v = yaml::load_file(path);
    if (v.is_null()) v = Value(ValueMap{});
    if (!v.is_map()) {
      log.warning("roi_config.yaml noto'g'ri tuzilgan (mapping emas) — ROI'siz davom etiladi");
      return Value(ValueMap{});
    }
    log.debug("ROI konfiguratsiyasi yuklandi: %d ta element", v.as_map().size());
    return v;
  } catch (const std::exception& e) {
    // A broken region file disables the region features only.
    log.warning("roi_config.yaml o'qib bo'lmadi — ROI'siz davom etiladi: %s", e.what());
    return Value(ValueMap{});
  }
}

std::optional<sarvik::vision::Region> VellBot::_roi_from(const std::string& name, const Value* fallback_list) const {
  if (const Value* v = roi_config_.find(name))
    if (auto r = region_of(*v)) return r;
  if (fallback_list && fallback_list->is_list() && fallback_list->as_list().size() == 4) {
    const auto& l = fallback_list->as_list();
    for (const auto& item : l)
      if (!item.is_number()) return std::nullopt;
    return sarvik::vision::Region{static_cast<int>(l[0].as_double()), static_cast<int>(l[1].as_double()),
                                  static_cast<int>(l[2].as_double()), static_cast<int>(l[3].as_double())};
  }
  return std::nullopt;
}

bool VellBot::_detect_and_apply_resolution(bool log_connect) {
  const int prev_w = screen_w_;
  const int prev_h = screen_h_;
  const bool had_previous = screen_known_;
  int w = 0, h = 0;
  const std::string setting = config_.get_string("resolution", "auto");
  bool fixed = false;
  if (setting != "auto") {
    size_t x = setting.find_first_of("xX");
    try {
      if (x != std::string::npos) {
        w = std::stoi(setting.substr(0, x));
        h = std::stoi(setting.substr(x + 1));
        fixed = w > 0 && h > 0;
      }
    } catch (...) {
      fixed = false;
    }
    if (!fixed) _warn_once("resolution", format("Noto'g'ri 'resolution' qiymati: '%s' — 'auto' ishlatiladi", setting));
  }
  if (!fixed) {
    auto size = adb_->wm_size();
    w = size.first;
    h = size.second;
  }
  screen_w_ = w;
  screen_h_ = h;
  screen_known_ = true;
  const bool changed = w != prev_w || h != prev_h;
  if (log_connect) {
    log.info("«%s» ulandi. Ekran: %dx%d", adb_->emulator_name(), w, h);
  } else if (changed && had_previous) {
    log.warning(
        "Qayta ulanishда ekran o'lchami O'ZGARDI: %sx%s → %dx%d (emulyator boshqa o'lchamда qayta ochildi?) — "
        "masshtab qayta hisoblanmoqda.",
        prev_w, prev_h, w, h);
  }
  try {
    auto steps = vision_->set_screen_width(w);
    if (log_connect) {
      std::string text;
      for (double s : steps) text += (text.empty() ? "" : ", ") + format("%.3f", s);
      log.info("Ko'p-masshtab qadamlari (rezolyutsiyaga moslangan): %s", text);
    }
  } catch (const std::exception& e) {
    log.debug("Masshtab qadamlarini moslash xatosi (e'tiborsiz): %s", e.what());
  }
  if (!_apply_resolution_scaling(w, h)) _check_resolution_match(w, h);
  return changed;
}

bool VellBot::_apply_resolution_scaling(int w, int h) {
  if (!scale_rois_) return false;
  auto ref = calibration_size(roi_config_);
  if (!ref) return false;
  ScaleRatios r = roi_scale_ratios(ref->first, ref->second, w, h);
  if (!r.needs_scaling) return false;
  auto [scaled, applied] = scale_regions_to(roi_config_, w, h);
  if (!applied) return false;
  int count = 0;
  for (const auto& [key, value] : roi_config_.as_map())
    if (key != "screen_resolution" && region_of(value)) ++count;
  roi_config_ = std::move(scaled);
  log.info(
      "OCR ROI avto-masshtablandi: reference %dx%d → joriy %dx%d (nisbat %.4f x %.4f, %d ROI). Qayta kalibratsiya "
      "SHART EMAS.",
      ref->first, ref->second, w, h, r.w, r.h, count);
  return true;
}

bool VellBot::_check_resolution_match(int w, int h) {
  auto ref = calibration_size(roi_config_);
  if (!ref) {
    log.warning(
        "Kalibratsiya o'lchami noma'lum (roi_config'da screen_resolution yo'q). Qurilma %dx%d — mos kelmasa qayta "
        "kalibrlang.",
        w, h);
    return false;
  }
  const int tol_w = std::max(4, static_cast<int>(ref->first * 0.02));
  const int tol_h = std::max(4, static_cast<int>(ref->second * 0.02));
  if (std::abs(w - ref->first) > tol_w || std::abs(h - ref->second) > tol_h) {
    log.warning(
        "OGOHLANTIRISH: Template'lar %dx%d o'lchamда kalibrlangan, hozirgi qurilma %dx%d. Qo'shin/spell/OCR noto'g'ri "
        "ishlashi mumkin — GUI'да «Qayta kalibratsiya» bosing yoki qurilma o'lchamini %dx%d ga moslang.",
        ref->first, ref->second, w, h, ref->first, ref->second);
    return false;
  }
  log.info("Kalibratsiya o'lchami mos: %dx%d", ref->first, ref->second);
  return true;
}

}  // namespace sarvik
