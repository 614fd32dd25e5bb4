/*
 * Takes the bot from the attack button to a chosen base, with one state handler per step: press
 * attack, press find match and pass the review screen, then judge the base on screen. The handlers
 * pass control on by setting the next state on BotContext; a return without doing so leaves the
 * state as it was. The loot verdict comes from OCR readings, may be corrected by the dead-base
 * check, and leads to a deploy, a tap on Next or a return home. attack_counted_ links the steps:
 * the attack handler clears it and the loot handler sets it.
 */
#include "attack/search_cycle.h"
#include "app/bot_log.h"
#include "app/settings.h"

#include "app/number_text.h"
#include "app/text_format.h"
#include "army/army_cycle.h"
#include "attack/attack_start.h"
#include "core/bot_faults.h"
#include "attack/search_messages.h"
#include "device/adb_client.h"
#include "vision/regions.h"
#include "vision/vision.h"
#include "village/storage_watch.h"

namespace sarvik::attack {

namespace {


// Tries the variants in turn and stops at the first that loads. Callers use this to tell a
// template that cannot be loaded from one that is merely absent from the screen.
bool template_exists(vision::Vision& v, const std::string& name) {
  for (const auto& n : v.variant_names(name))
    if (v.load_template(n)) return true;
  return false;
}

// Screenshots of the search's waits, each one also watched for the game leaving.
std::function<cv::Mat()> watched_shot(BotContext& bot) {
  return [&bot] {
    cv::Mat screen = bot.screenshot();
    bot._watch(screen);
    return screen;
  };
}

std::string cap_text(std::optional<int64_t> cap) { return cap ? std::to_string(*cap) : "yo'q"; }
std::string reading_text(std::optional<int64_t> v) { return v ? std::to_string(*v) : "?"; }

}  // namespace

// The two pointers are stored as given and not owned, so what they point to must outlive this
// object. The milestone step is clamped to at least 1: a configured 0 or -5 becomes 1, while 25
// stays 25.
SearchCycle::SearchCycle(const Value& config, army::ArmyCycle* army, village::StorageWatch* storage)
    : loot_(LootSettings::from_config(config)),
      dead_base_(DeadBaseSettings::from_config(config)),
      trophy_(TrophySettings::from_config(config)),
      shield_(ShieldSettings::from_config(config)),
      skip_army_check_(config.get_bool("attack_control.skip_army_check", true)),
      army_check_interval_(read_number_setting(config, "bot.army_check_interval", 60, 0.0)),
      milestone_every_(int(std::max<int64_t>(1, read_int_setting(config, "telegram.milestone_every", 10, kIntMin, kIntMax)))),
      army_(army),
      storage_(storage) {}

// ---------------------------------------------------------------------------------------------
// ATTACK and FIND_MATCH

void SearchCycle::_handle_attack(BotContext& bot) {
  vision::Vision& v = bot.vision();
  auto button = v.wait_for_template(watched_shot(bot), "attack_button", bot._fixed(6.0),
                                    bot._fixed(1.5), std::nullopt, [&bot] { return bot.stop_requested(); });
  // The stop test comes before the button test because a wait cut short by a stop may also return
  // no button, and that must not be logged as a missing button or send the bot home.
  if (bot.stop_requested()) return;
  if (!button) {
    bot_log.warning(search_text::ATTACK_NOT_FOUND);
    bot._go_home_safe();
    bot.set_state(State::HOME);
    return;
  }
  bot_log.info(search_text::ATTACK_PRESSED);
  // Opens a new count: the next base accepted by _handle_check_loot is recorded through
  // begin_attack. The reset and the army rotation below come before the tap, while the attack
  // screen is not yet open.
  attack_counted_ = false;
  if (reset_battle_state) reset_battle_state(bot);
  if (army_) army_->_maybe_rotate_army_comp(bot);
  bot.adb().tap(button->x, button->y);
  if (!bot._interruptible_sleep(bot._fixed(1.5))) return;
  bot.set_state(State::FIND_MATCH);
}

void SearchCycle::_handle_find_match(BotContext& bot) {
  vision::Vision& v = bot.vision();
  auto stopping = [&bot] { return bot.stop_requested(); };
  auto shot = watched_shot(bot);
  auto button = v.wait_for_template(shot, "find_match_button", bot._fixed(15.0), bot._fixed(1.5), std::nullopt, stopping);
  if (bot.stop_requested()) return;
  if (!button) {
    bot_log.warning(search_text::FIND_MATCH_NOT_FOUND);
    bot._go_home_safe();
    bot.set_state(State::HOME);
    return;
  }
  bot_log.info(search_text::FIND_MATCH_PRESSED);
  bot.adb().tap(button->x, button->y);
  if (!bot._interruptible_sleep(bot._fixed(2.0))) return;
  // The shield screen can take the place of the review screen after the tap. A true result means
  // the state has already been set to HOME, and going on would overwrite it with CHECK_LOOT.
  if (_handle_shield_block(bot)) return;
  if (bot.stop_requested()) return;
  auto confirm = v.wait_for_template(shot, "confirm_attack_button", bot._fixed(6.0), bot._fixed(1.5), std::nullopt,
                                     stopping);
  if (bot.stop_requested()) return;
  // The review screen is optional: when no confirm button appears within the wait, the search is
  // taken as already running and the handler goes on to CHECK_LOOT.
  if (confirm) {
    const bool counters = bot.regions().army_count_roi() || bot.regions().spell_count_roi();
    // The verdict needs the check switched on, an ArmyCycle and at least one counter region.
    // skip_army_check defaults to true, so by default the army is not judged here. An unready army
    // leaves before the confirm tap, so no search is started with it.
    if (!skip_army_check_ && counters && army_) {
      const army::ArmyVerdict verdict = army_->_read_army_verdict(bot, bot.screenshot());
      if (!verdict.ready) {
        bot_log.info(search_text::REVIEW_NOT_READY, verdict.reason, static_cast<int>(army_check_interval_));
        bot._go_home_safe();
        bot.set_state(State::WAIT_ARMY);
        return;
      }
      bot_log.info(search_text::REVIEW_READY, verdict.reason);
    } else if (army_ && !army_->army_comp() && bot.regions().spell_count_roi()) {
      // Without a composition the deploy tells spell cards from troops by this counter.
      army_->_note_army_counters(bot, bot.screenshot());
    }
    bot_log.info(search_text::REVIEW_CONFIRM);
    bot.adb().tap(confirm->x, confirm->y);
  }
  if (!bot._interruptible_sleep(bot._fixed(4.0))) return;
  bot.set_state(State::CHECK_LOOT);
}

// ---------------------------------------------------------------------------------------------
// CHECK_LOOT

cv::Mat SearchCycle::_screen_after_transition(BotContext& bot, int retries) {
  const int n = retries < 0 ? loot_.scout_wait_retries : retries;
  cv::Mat screen = bot.screenshot();
  bot._watch(screen);
  int attempts = 0;
  while (true) {
    // Each WAIT takes a fresh frame and raises attempts, which decide_scout_frame weighs against n
    // to end the loop. The frame returned may still be a transition frame, after a warning or an
    // interrupted sleep, so the caller has to test stop_requested before judging it.
    switch (decide_scout_frame(bot._frame_is_transition(screen), attempts, n)) {
      case ScoutFrameStep::USE: return screen;
      case ScoutFrameStep::USE_UNRELIABLE:
        bot_log.warning(search_text::TRANSITION_STILL, n);
        return screen;
      case ScoutFrameStep::WAIT:
        bot_log.info(search_text::TRANSITION_WAIT, SCOUT_WAIT_DELAY_S, attempts + 1, n);
        if (!bot._interruptible_sleep(bot._fixed(SCOUT_WAIT_DELAY_S))) return screen;
        screen = bot.screenshot();
        bot._watch(screen);
        ++attempts;
        break;
    }
  }
}

LootReading SearchCycle::raw_loot_value(BotContext& bot, const cv::Mat& screen, const std::string& roi_name) {
  const std::optional<vision::Region> roi = bot._roi_from(roi_name);
  if (!roi) {
    bot_log.debug(search_text::ROI_MISSING, roi_name);
    return std::nullopt;
  }
  return bot.vision().ocr_number(screen, *roi);
}

LootReading SearchCycle::_read_loot_value(BotContext& bot, const cv::Mat& screen, const std::string& roi_name,
                                          std::optional<int64_t> max_reasonable) {
  const LootReading raw = raw_loot_value(bot, screen, roi_name);
  const LootReading value = sanitize_loot_reading(raw, max_reasonable);
  if (raw && !value)
    bot_log.warning(search_text::LOOT_IMPOSSIBLE, roi_name, format_thousands(*raw), cap_text(max_reasonable));
  return value;
}

LootDecision SearchCycle::_evaluate_loot(BotContext& bot, const cv::Mat& screen, int relooks) {
  // The readings stay raw through the second looks, so a number that was read but is implausible
  // is not read again; the caps are applied once, in evaluate_scouted_loot.
  LootReading raw_gold = raw_loot_value(bot, screen, "loot_gold_roi");
  LootReading raw_elixir = raw_loot_value(bot, screen, "loot_elixir_roi");
  LootReading raw_dark = loot_.dark_elixir_enabled ? raw_loot_value(bot, screen, "loot_dark_roi") : LootReading();
  // Only a calibrated region is worth a second look.
  const auto unread = [&bot](const LootReading& value, const char* roi_name) {
    return !value && bot._roi_from(roi_name).has_value();
  };
  for (int look = 1; look <= relooks && !bot.stop_requested(); ++look) {
    const bool gold = unread(raw_gold, "loot_gold_roi"), elixir = unread(raw_elixir, "loot_elixir_roi");
    const bool dark = loot_.dark_elixir_enabled && unread(raw_dark, "loot_dark_roi");
    if (!gold && !elixir && !dark) break;
    bot_log.debug(search_text::LOOT_RELOOK, look, relooks);
    if (!bot._interruptible_sleep(bot._fixed(SCOUT_RELOOK_DELAY_S))) break;
    const cv::Mat again = bot.screenshot();
    // Just the values missing when this look began are read again; the others keep their earlier
    // reading. If gold gave 300000 and elixir nothing, the new frame is used for elixir and gold
    // stays 300000.
    if (gold) raw_gold = raw_loot_value(bot, again, "loot_gold_roi");
    if (elixir) raw_elixir = raw_loot_value(bot, again, "loot_elixir_roi");
    if (dark) raw_dark = raw_loot_value(bot, again, "loot_dark_roi");
  }
  const LootEvaluation e = evaluate_scouted_loot(raw_gold, raw_elixir, raw_dark, loot_);
  if (e.gold_rejected)
    bot_log.warning(search_text::LOOT_IMPOSSIBLE, "loot_gold_roi", format_thousands(*raw_gold),
                    cap_text(loot_.max_reasonable_gold));
  if (e.elixir_rejected)
    bot_log.warning(search_text::LOOT_IMPOSSIBLE, "loot_elixir_roi", format_thousands(*raw_elixir),
                    cap_text(loot_.max_reasonable_elixir));
  bot_log.info(search_text::LOOT_LINE, format_amount_or_unknown(e.gold), format_amount_or_unknown(e.elixir));
  if (loot_.dark_elixir_enabled) {
    if (e.dark_rejected)
      bot_log.warning(search_text::LOOT_IMPOSSIBLE, "loot_dark_roi", format_thousands(*raw_dark),
                      cap_text(loot_.max_reasonable_dark));
    bot_log.info(search_text::LOOT_DARK_LINE, format_amount_or_unknown(e.dark));
  }
  LastLoot& last = bot.last_loot();
  last.gold = e.gold;
  last.elixir = e.elixir;
  last.dark = e.dark;
  if (e.unread_fallback) bot_log.warning(search_text::LOOT_UNREAD_FALLBACK);
  bot_log.info(search_text::LOOT_VERDICT, loot_.loot_match, loot_decision_value(e.decision));
  return e.decision;
}

bool SearchCycle::_battle_in_progress(BotContext& bot, const cv::Mat& given, std::optional<bool> next_visible) {
  try {
    vision::Vision& v = bot.vision();
    const cv::Mat screen = given.empty() ? bot.screenshot() : given;
    const bool next = next_visible ? *next_visible : v.template_match(screen, "next_button").has_value();
    // A visible Next button means the base is still being scouted, so it outranks the surrender
    // button, which alone would count as a running battle.
    if (next) return false;
    return template_exists(v, "surrender_button") && v.template_match(screen, "surrender_button").has_value();
  } catch (const std::exception& e) {
    // Bot faults must reach the caller; other errors, such as a failed match, count as no battle.
    if (is_bot_fault(e)) throw;
    bot_log.debug(search_text::BATTLE_CHECK_ERROR, e.what());
    return false;
  }
}

LootDecision SearchCycle::_apply_dead_base_decision(BotContext& bot, const cv::Mat& screen, LootDecision decision) {
  // Each early return hands back the loot verdict untouched: check disabled, region not
  // calibrated, or the badge test throwing. A badge that cannot be judged thus leaves the loot
  // rules in charge.
  if (!dead_base_.enabled) return decision;
  const std::optional<vision::Region> roi = bot._roi_from("dead_base_shield_roi");
  if (!roi) {
    if (!dead_base_warned_) {
      dead_base_warned_ = true;
      bot_log.warning(search_text::DEAD_BASE_NO_ROI);
    }
    return decision;
  }
  bool grey = false;
  try {
    grey = shield_is_grey(vision::Vision::crop_roi(screen, *roi), dead_base_.sat_diff, dead_base_.max_saturated_ratio);
  } catch (const std::exception& e) {
    bot_log.debug(search_text::DEAD_BASE_ERROR, e.what());
    return decision;
  }
  const LootDecision corrected = decide_dead_base_action(grey, decision, dead_base_.prefer, dead_base_.skip_live);
  if (corrected != decision)
    bot_log.info(search_text::DEAD_BASE_CORRECTION, badge_word(grey), loot_decision_value(decision),
                 loot_decision_value(corrected));
  return corrected;
}

void SearchCycle::_handle_check_loot(BotContext& bot) {
  if (bot.stop_requested()) return;
  const cv::Mat screen = _screen_after_transition(bot);
  if (bot.stop_requested()) return;
  LootDecision decision = _evaluate_loot(bot, screen);
  decision = _apply_dead_base_decision(bot, screen, decision);

  if (decision == LootDecision::ATTACK) {
    // A true result means the storage check has taken over and no attack starts. HOME is set here
    // just when storage_full_pending is true; otherwise the state is whatever _check_storage_full
    // left.
    if (storage_ && storage_->settings().stop_when_full && storage_->_check_storage_full(bot, screen)) {
      if (storage_->storage_full_pending()) {
        bot_log.info(search_text::FULL_TO_HOME);
        bot.set_state(State::HOME);
      }
      return;
    }
    bot_log.info(search_text::LOOT_ENOUGH);
    // Back on the same base after an interruption (HOME found it on screen): it was counted.
    if (!attack_counted_) begin_attack(bot, milestone_every_);
    // Stays set until _handle_attack clears it, so coming back to this base after an interruption
    // goes to DEPLOY without running begin_attack twice.
    attack_counted_ = true;
    bot.set_state(State::DEPLOY);
    return;
  }

  vision::Vision& v = bot.vision();
  std::optional<vision::Match> next = v.template_match(screen, "next_button");
  // false tells _battle_in_progress that Next was just looked for on this frame, which saves a
  // second match. If a battle is found, waiting for Next is pointless and the second looks are
  // skipped.
  const bool relook_next = !next && !_battle_in_progress(bot, screen, false);
  for (int look = 1; relook_next && look <= SCOUT_RELOOKS && !next && !bot.stop_requested(); ++look) {
    bot_log.debug(search_text::NEXT_RELOOK, look, SCOUT_RELOOKS);
    if (!bot._interruptible_sleep(bot._fixed(SCOUT_RELOOK_DELAY_S))) return;
    next = v.template_match(bot.screenshot(), "next_button");
  }
  if (bot.stop_requested()) return;
  // `screen` is still the first frame, but once a second look has found Next, true is passed and
  // the battle test returns false at once. The NEXT case dereferences `next`, so it relies on
  // decide_next_or_finish choosing it only when the button was found.
  switch (decide_next_or_finish(next.has_value(), _battle_in_progress(bot, screen, next.has_value()))) {
    case NextStep::FINISH:
      bot_log.info(search_text::ALREADY_IN_BATTLE);
      bot.set_state(State::FINISH);
      return;
    case NextStep::HOME:
      bot_log.warning(search_text::NEITHER_BUTTON);
      bot._go_home_safe();
      bot.set_state(State::HOME);
      return;
    case NextStep::NEXT:
      bot_log.info(search_text::LOOT_NOT_ENOUGH);
      bot.update_stats([](BotStats& s) { s.record_skip(); });
      bot._telemetry_event("record_cycle", ValueList{Value(1)});
      bot.adb().tap(next->x, next->y);
      // The state is not changed, so the next base is judged by this same handler after the delay.
      bot._interruptible_sleep(loot_.next_delay);
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// Trophies and the shield screen

std::optional<int64_t> SearchCycle::read_trophies(BotContext& bot, const cv::Mat& screen) {
  const std::optional<vision::Region> roi = bot._roi_from("trophy_roi");
  if (!roi) return std::nullopt;
  // A trophy count is a plain whole number, far below ten thousand.
  static const vision::NumberShape TROPHY_SHAPE{0, 9999, false};
  try {
    return bot.vision().ocr_number(screen, *roi, TROPHY_SHAPE);
  } catch (const std::exception& e) {
    bot_log.debug(search_text::TROPHY_OCR_ERROR, e.what());
    return std::nullopt;
  }
}

std::optional<TrophyAdvice> SearchCycle::trophy_action(BotContext& bot, const cv::Mat& screen) {
  if (!trophy_.enabled) return std::nullopt;
  const std::optional<vision::Region> roi = bot._roi_from("trophy_roi");
  if (!roi) {
    if (!trophy_warned_) {
      trophy_warned_ = true;
      bot_log.warning(search_text::TROPHY_NO_ROI);
    }
    return std::nullopt;
  }
  const std::optional<int64_t> count = read_trophies(bot, screen);
  const std::optional<TrophyAdvice> advice = decide_trophy_action(count, trophy_.target_low, trophy_.target_high);
  // A reference into the bot, so the assignment below changes the bot's own flag.
  // update_trophy_dump gets the old value, which lets became_armed and released mark a change
  // rather than a standing state.
  bool& armed = bot.trophy_dump_armed();
  const TrophyDumpUpdate u = update_trophy_dump(armed, advice, trophy_.dump_by_surrender);
  armed = u.armed;
  if (u.became_armed) bot_log.info(search_text::TROPHY_DUMP_ARMED, reading_text(count), trophy_.target_high);
  if (u.released) bot_log.info(search_text::TROPHY_DUMP_RELEASED, reading_text(count));
  if (advice)
    bot_log.info(search_text::TROPHY_ADVICE, reading_text(count), trophy_advice_word(*advice), trophy_.target_low,
                 trophy_.target_high);
  return advice;
}

bool SearchCycle::_handle_shield_block(BotContext& bot) {
  vision::Vision& v = bot.vision();
  if (!template_exists(v, "magic_shield_screen")) return false;
  std::optional<ShieldAction> action;
  try {
    const cv::Mat screen = bot.screenshot();
    action = decide_shield_block_action(v.template_match(screen, "magic_shield_screen").has_value(),
                                        shield_.remove_shield_for_attack);
  } catch (const std::exception& e) {
    if (is_bot_fault(e)) throw;
    bot_log.debug(search_text::SHIELD_CHECK_ERROR, e.what());
    return false;
  }
  if (!action) return false;
  const int w = bot.screen_w(), h = bot.screen_h();
  device::AdbClient& adb = bot.adb();
  if (*action == ShieldAction::REMOVE) {
    bot_log.warning(search_text::SHIELD_REMOVING);
    const ScreenPoint remove = shield_remove_point(w, h);
    adb.tap(remove.x, remove.y);
    bot._interruptible_sleep(bot._fixed(1.2));
    // The confirm button is looked for on a new frame, since the first tap changes the screen. If
    // it is not recognised, a point worked out from the screen size is tapped instead.
    if (auto ok = v.template_match(bot.screenshot(), "ok_button")) {
      adb.tap(ok->x, ok->y);
    } else {
      const ScreenPoint fallback = shield_confirm_fallback_point(w, h);
      adb.tap(fallback.x, fallback.y);
    }
    bot._interruptible_sleep(bot._fixed(2.0));
  } else {
    const ScreenPoint close = shield_close_point(w, h);
    adb.tap(close.x, close.y);
    bot._interruptible_sleep(bot._fixed(1.5));
    if (!shield_block_warned_) {
      shield_block_warned_ = true;
      bot_log.warning(search_text::SHIELD_BLOCKED_WARNING);
    }
    bot._notify(std::string(search_text::SHIELD_BLOCKED_NOTIFY), "error");
  }
  // Both branches end at HOME, even after a removal, so the search starts over from the village.
  // The result of the pause is not needed, because the handler returns true either way.
  bot._go_home_safe();
  bot.set_state(State::HOME);
  bot._interruptible_sleep(shield_block_pause_s(army_check_interval_));
  return true;
}

}  // namespace sarvik::attack
