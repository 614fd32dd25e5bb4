// Screen size after each connect, and the calibrated regions scaled to it.
#include "core/bot.h"

#include "app/bot_log.h"

namespace sarvik {

Value VellBot::_load_roi_config() {
  try {
    return sarvik::vision::load_roi_config(sarvik::vision::ROI_CONFIG_FILE);
  } catch (const std::exception& e) {
    // A broken region file disables the region features only.
    bot_log.warning("roi_config.yaml o'qib bo'lmadi — ROI'siz davom etiladi: %s", e.what());
    return Value(ValueMap{});
  }
}

std::optional<sarvik::vision::Region> VellBot::_roi_from(const std::string& name, const Value* fallback_list) const {
  return regions_->roi_from(name, fallback_list);
}

bool VellBot::_detect_and_apply_resolution(bool log_connect) {
  int w = 0, h = 0;
  if (auto fixed = regions_->fixed_resolution()) {
    w = fixed->first;
    h = fixed->second;
  } else {
    auto size = adb_->wm_size();
    w = size.first;
    h = size.second;
  }
  bool changed = regions_->detect_and_apply_resolution(w, h, log_connect, adb_->emulator_name(), vision_.get());
  screen_w_ = w;
  screen_h_ = h;
  recent_screens_.clear();
  return changed;
}

}  // namespace sarvik
