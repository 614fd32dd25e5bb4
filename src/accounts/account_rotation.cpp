/*
 * Connects the bot's state machine to account switching. On a home screen visit, home_check adds
 * new attacks to the saved state, compares the name in front with it once per run, and moves the
 * bot to SWITCH_ACCOUNT when a trigger is due. _handle_switch_account then fills the account list
 * if it is empty, picks the next account, lets the switcher do the taps, and sends the bot to HOME
 * or ERROR_RECOVERY. Both paths share state_, which is saved after changes to the account, the
 * list or the switch time, and full_accounts_, which lives only in memory.
 */
#include "accounts/account_rotation.h"

#include <chrono>

#include "accounts/account_messages.h"
#include "accounts/account_switch_log.h"
#include "accounts/account_switch_rules.h"
#include "app/text_format.h"

namespace sarvik::accounts {

namespace {


// Wall-clock time rather than a steady clock, because last_switch_ts belongs to the state that is
// saved and loaded again, and a steady clock has no common zero between runs.
double unix_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

RotationSettings rotation_settings(const Value& config) {
  RotationSettings s;
  s.enabled = config.get_bool("account_switch.enabled", false);
  // A missing or non-map value leaves the empty map, with which should_switch_account returns
  // false.
  if (const Value* after = config.find_path("account_switch.switch_after"); after && after->is_map()) s.switch_after = *after;
  if (const Value* skip = config.find_path("account_switch.skip"); skip && skip->is_list())
    for (const Value& v : skip->as_list())
      if (v.is_string()) s.skip.push_back(v.as_string());
  // At least one pinch: 0 or -2 in the settings becomes 1.
  s.zoom_reset_pinches = std::max<int>(1, int(config.get_int("account_switch.zoom_reset_pinches", 3)));
  s.state_file = config.get_string("logging.rotation_state_file", "logs/rotation_state.json");
  s.zoom_enabled = config.get_bool("zoom.enabled", true);
  return s;
}

AccountRotation::AccountRotation(const Value& config, StorageLink storage, SwitcherOptions switcher_options)
    : settings_(rotation_settings(config)), storage_(std::move(storage)), switcher_options_(std::move(switcher_options)) {
  // With rotation disabled the file is not read; home_check then returns before it touches state_.
  if (settings_.enabled) state_ = load_rotation_state(settings_.state_file);
}

void AccountRotation::save() { save_rotation_state(settings_.state_file, state_); }

// Built on first use because it needs the bot's device and vision objects. The callbacks hold the
// bot by reference, so that bot must outlive the switcher, which is kept for all later calls.
AccountSwitcher& AccountRotation::_get_account_switcher(BotContext& bot) {
  if (!switcher_) {
    SwitcherOptions o = switcher_options_;
    // Options given to the constructor win; the bot's own functions only fill the gaps.
    if (!o.should_stop) o.should_stop = [&bot] { return bot.stop_requested(); };
    if (!o.sleep) o.sleep = [&bot](double s) { return bot._interruptible_sleep(s, 0.25); };
    if (!o.zoom_fn && settings_.zoom_enabled)
      o.zoom_fn = [&bot](int, const std::string& context) { return bot._zoom_out(context); };
    if (!o.screen_size && bot.screen_w() > 0 && bot.screen_h() > 0) o.screen_size = std::make_pair(bot.screen_w(), bot.screen_h());
    o.zoom_reset_pinches = settings_.zoom_reset_pinches;
    switcher_ = std::make_unique<AccountSwitcher>(bot.adb(), bot.vision(), std::move(o));
  }
  // Done on each call, since the switcher is built once while the list in state_ can be refilled
  // or emptied later.
  switcher_->set_known_accounts(state_.known_accounts);
  return *switcher_;
}

// The first look only sets the baseline, as attacks_seen_ starts at -1. Looks at 5, 5 and 8 add 0,
// 0 and 3; a count that falls adds nothing and becomes the new baseline.
void AccountRotation::count_new_attacks(BotContext& bot) {
  const int now = bot.attack_count();
  if (attacks_seen_ >= 0 && now > attacks_seen_) _record_attack_for_rotation(now - attacks_seen_);
  attacks_seen_ = now;
}

void AccountRotation::_record_attack_for_rotation(int attacks) {
  if (settings_.enabled && attacks > 0) state_.attacks_since_switch += attacks;
}

void AccountRotation::_maybe_seed_current_account(BotContext& bot, const cv::Mat& screen) {
  // Once per run: the game may have been left on another account than the file says.
  if (seeded_this_run_) return;
  // Set before the reading, so a name that can't be read costs one attempt and not one on every
  // home visit.
  seeded_this_run_ = true;
  std::optional<std::string> name;
  try {
    const auto roi = bot._roi_from("account_name_roi", &ACCOUNT_NAME_ROI);
    if (roi) name = _get_account_switcher(bot)._ocr_name(screen, cv::Rect(roi->x, roi->y, roi->w, roi->h));
  } catch (const std::exception& e) {
    account_switch_log.debug(text::SEED_READ_FAILED, e.what());
  }
  if (!name) return;
  if (state_.current_account && *state_.current_account == *name) return;
  // An OCR slip keeps the stored spelling and the counters: "FARMER0I" read for a stored
  // "FARMER01" is one edit away and passes, unless another known name fits as well.
  if (state_.current_account && card_is_target(*name, *state_.current_account, state_.known_names())) return;
  account_switch_log.info(text::SEEDED, *name);
  state_.current_account = *name;
  // The attacks and minutes counted so far belong to the other account, so both start afresh.
  state_.attacks_since_switch = 0;
  state_.last_switch_ts = unix_now();
  save();
}

bool AccountRotation::_should_switch_account_now(BotContext& bot) {
  if (bot.take_account_switch_request()) {
    account_switch_log.info(text::REMOTE_REQUEST_TAKEN);
    return true;
  }
  // Without a recorded switch the elapsed time is 0, so the minutes trigger can't fire from a zero
  // timestamp. The max covers a system clock that was set back.
  const double since = state_.last_switch_ts > 0 ? std::max(0.0, unix_now() - state_.last_switch_ts) : 0.0;
  const bool storage_pending = storage_.pending && storage_.pending();
  return should_switch_account(state_.attacks_since_switch, since, settings_.switch_after, storage_pending);
}

bool AccountRotation::home_check(BotContext& bot, const cv::Mat& screen) {
  if (!settings_.enabled) return false;
  // Counted before the seeding, so that finding another account also clears the attacks added
  // here.
  count_new_attacks(bot);
  _maybe_seed_current_account(bot, screen);
  const bool storage_pending = storage_.pending && storage_.pending();
  // A pending storage switch is due whatever switch_after says. It also skips the second check, so
  // a remote request is not taken on this visit.
  if (!storage_pending && !_should_switch_account_now(bot)) return false;
  bot.set_state(State::SWITCH_ACCOUNT);
  return true;
}

void AccountRotation::_handle_switch_account(BotContext& bot) {
  AccountSwitcher& switcher = _get_account_switcher(bot);
  count_new_attacks(bot);
  // If the screenshot itself throws, seeded_this_run_ stays false and the next home check can
  // still read the name.
  if (!seeded_this_run_) {
    // A storage switch can come before the home check has read the account in front.
    try {
      _maybe_seed_current_account(bot, bot.screenshot());
    } catch (const std::exception& e) {
      account_switch_log.debug(text::SEED_READ_FAILED, e.what());
    }
  }
  if (state_.known_accounts.empty()) {
    try {
      if (switcher.open_account_panel()) {
        const auto cards = switcher.discover_accounts();
        if (!cards.empty()) {
          state_.known_accounts.clear();
          for (const CardReading& c : cards)
            if (c.name) state_.known_accounts.push_back({*c.name, c.avatar_hash});
          save();
          account_switch_log.info(text::LISTED, int(state_.known_accounts.size()));
        }
      }
    } catch (const std::exception& e) {
      account_switch_log.warning(text::LISTING_ERROR, e.what());
    }
    if (bot.stop_requested()) return;
    // Listing leaves the game in the account panel, while switch_to starts from the settings
    // button, so the bot has to be back home first.
    bot._go_home_safe();
    // The switcher was given the empty list at the top of this method and needs the new one to
    // tell the cards apart.
    switcher.set_known_accounts(state_.known_accounts);
  }
  const bool storage_pending = storage_.pending && storage_.pending();
  // Recorded before the choice, so later rotations in this run pass over the account being left as
  // well.
  if (storage_pending && state_.current_account) full_accounts_.push_back(*state_.current_account);
  const auto order = build_rotation_order(state_.known_names(), settings_.skip);
  // Accounts whose storages were full are passed over: with all of them full the bot stops.
  const auto [next, index] = select_next_account_excluding(order, state_.current_account, full_accounts_);
  const std::string current = state_.current_account.value_or("?");
  if (!next) {
    account_switch_log.debug(text::NO_NEXT_ACCOUNT, int(order.size()));
    // Restarting the counters keeps the same attack or minute trigger from firing again at the
    // very next home visit.
    state_.attacks_since_switch = 0;
    state_.last_switch_ts = unix_now();
    save();
    if (storage_pending) {
      if (storage_.clear) storage_.clear();
      account_switch_log.warning(text::STORAGE_FULL_NO_OTHER);
      bot._notify(std::string(text::NOTIFY_STORAGE_FULL_NO_OTHER), "storage_full", true);
      bot.give_up(RunEnd::StorageFull);
      return;
    }
    bot.set_state(State::HOME);
    return;
  }
  account_switch_log.info(text::SWITCHING, current, *next);
  bool ok = false;
  try {
    ok = switcher.switch_to(*next);
  } catch (const std::exception& e) {
    account_switch_log.error(text::SWITCH_UNEXPECTED, e.what());
    ok = false;
  }
  // A stop leaves the saved state as it was; the seeding of the next run reads the account in
  // front again.
  if (bot.stop_requested()) return;
  if (ok) {
    state_.current_account = *next;
    state_.rotation_index = index;
    state_.attacks_since_switch = 0;
    state_.last_switch_ts = unix_now();
    save();
    if (storage_.clear) storage_.clear();
    bot._notify(format(text::NOTIFY_SWITCHED, current, *next), "general");
    bot.set_state(State::HOME);
    return;
  }
  account_switch_log.warning(text::SWITCH_FAILED, *next);
  // Only a missing card says something about the list. After a load timeout or an unopened panel
  // it is kept.
  if (switcher.last_failure() == SwitchFailure::CardNotFound) {
    // The panel no longer lists that account: the list is made again at the next switch.
    account_switch_log.warning(text::LIST_STALE, *next);
    state_.known_accounts.clear();
    save();
  }
  // A failure leaves the attack count, switch time and pending storage switch alone, so those
  // triggers are still due at the next home check.
  bot.add_error_count(1);
  bot._notify(format(text::NOTIFY_SWITCH_FAILED, current, *next), "error");
  bot.set_state(State::ERROR_RECOVERY);
}

}  // namespace sarvik::accounts
