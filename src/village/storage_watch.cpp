/*
 * Turns the own amounts read off a frame into one of two answers: do not attack, or switch
 * accounts now. The attack check feeds the readings and the running no-gain state into a verdict,
 * and a full verdict goes to the follow-up, which either raises the pending flag or ends the run.
 * The home check passes that flag to its gate before reading anything, so a switch decided while
 * scouting can be carried out on the home screen. The flag stays up until
 * clear_storage_full_pending() is called.
 */
#include "village/storage_watch.h"

#include "app/bot_log.h"
#include "app/number_text.h"
#include "app/text_format.h"
#include "reporting/stats.h"
#include "vision/regions.h"
#include "vision/vision.h"
#include "village/storage_messages.h"

namespace sarvik::village {

namespace {


std::string capacity_text(const Amount& capacity) { return capacity ? std::to_string(*capacity) : "yo'q"; }

}  // namespace

StorageWatch::StorageWatch(const Value& config) : settings_(OwnResourceSettings::from_config(config)) {}

OwnResources StorageWatch::_read_own_resources(BotContext& bot, const cv::Mat& screen) {
  const vision::ScreenRegions& regions = bot.regions();
  // A missing region, an unreadable number and a reading the sanitizer rejects all come back as
  // nullopt, so later rules see one kind of unknown. The warning is kept for the last case, where
  // a number was read but then dropped.
  auto read = [&](const char* key, const std::optional<vision::Region>& roi, const Amount& capacity) -> Amount {
    if (!roi) return std::nullopt;
    const Amount raw = bot.vision().ocr_number_white(screen, *roi);
    const Amount value = sanitize_own_resource(raw, capacity);
    if (raw && !value)
      bot_log.warning(storage_text::OWN_READING_REJECTED, key, format_thousands(*raw), capacity_text(capacity));
    return value;
  };
  OwnResources r;
  r.gold = read("gold", regions.own_gold_roi(), settings_.gold_capacity);
  r.elixir = read("elixir", regions.own_elixir_roi(), settings_.elixir_capacity);
  r.dark = read("dark", regions.own_dark_roi(), std::nullopt);
  return r;
}

bool StorageWatch::_check_storage_full(BotContext& bot, const cv::Mat& screen) {
  // A fault since the last check (a crash, a lost connection, a restart of the screen) means the
  // last battle may have brought nothing home: the no-gain count starts over.
  if (bot.fault_epoch() != fault_epoch_seen_) {
    // Storing the epoch makes one fault reset the count once. Otherwise each later check would
    // reset it again and the no-gain rule could not build up.
    fault_epoch_seen_ = bot.fault_epoch();
    reset_no_gain();
  }
  const OwnResources r = _read_own_resources(bot, screen);
  const AttackStorageVerdict v =
      evaluate_attack_storage(r, settings_.gold_capacity, settings_.elixir_capacity, settings_.storage_full_ratio,
                              settings_.full_epsilon, no_gain_);
  // The numeric rule returns before the new no-gain state is stored, so that count stays as it
  // was.
  if (v.full && v.numeric) {
    bot_log.warning(storage_text::FULL_BY_NUMBER, v.full_key, v.full_value, v.full_capacity,
                    settings_.storage_full_ratio * 100.0);
    _on_storage_full_detected(bot, true);
    return true;
  }
  if (!v.no_gain_checked) return false;
  no_gain_ = v.state;
  bot_log.info(storage_text::OWN_RESOURCES_LINE, format_amount_or_unknown(r.gold), format_amount_or_unknown(r.elixir),
               no_gain_.count);
  if (v.full) {
    bot_log.warning(storage_text::FULL_BY_NO_GAIN);
    _on_storage_full_detected(bot, false);
    return true;
  }
  return false;
}

void StorageWatch::_on_storage_full_detected(BotContext& bot, bool numeric) {
  bot.update_stats([](BotStats& s) { s.record_storage_full(); });
  const StorageFullFollowUp f = storage_full_follow_up(numeric, settings_.rotation_on_full());
  bot._set_status(f.status);
  bot._notify(with_summary(f.message, format_summary(bot.stats_snapshot())), "storage_full", true);
  if (f.switch_pending) {
    storage_full_pending_ = true;
    // Returning here keeps the run alive for the account switch; give_up below would end it.
    return;
  }
  if (f.stop) bot.give_up(RunEnd::StorageFull);
}

bool StorageWatch::_maybe_storage_rotation(BotContext& bot, const cv::Mat& screen) {
  switch (home_rotation_gate(storage_full_pending_, settings_.account_switch_enabled, settings_.switch_on_full,
                             settings_.has_capacity())) {
    // The flag is not lowered here, so the switcher has to clear it after acting on it.
    case HomeRotationGate::SWITCH_NOW: return true;
    case HomeRotationGate::NO: return false;
    case HomeRotationGate::NO_CAPACITY:
      // The missing capacity is reported once per StorageWatch, not on each home visit.
      if (!storage_rot_warned_) {
        storage_rot_warned_ = true;
        bot_log.warning(storage_text::NO_CAPACITY_WARNING);
      }
      return false;
    case HomeRotationGate::CHECK: break;
  }
  const OwnResources r = _read_own_resources(bot, screen);
  const StorageRotationDecision d = decide_storage_rotation(r.gold, r.elixir, settings_.gold_capacity,
                                                            settings_.elixir_capacity, settings_.rotation_full_ratio,
                                                            settings_.require_both);
  bot_log.debug(storage_text::ROTATION_CHECK_DEBUG, d.reason);
  if (!d.full) return false;
  bot_log.info(storage_text::ROTATION_FULL_INFO, d.reason);
  bot.update_stats([](BotStats& s) { s.record_storage_full(); });
  storage_full_pending_ = true;
  bot._set_status(std::string(storage_text::STATUS_SWITCHING));
  bot._notify(with_summary(format(storage_text::NOTIFY_ROTATION_FULL, d.reason), format_summary(bot.stats_snapshot())),
              "storage_full", true);
  return true;
}

}  // namespace sarvik::village
