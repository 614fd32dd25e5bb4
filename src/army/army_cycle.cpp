/*
 * Drives the army side of the bot loop: it decides whether the army is ready for an attack, queues
 * training and switches compositions between attacks. CHECK_ARMY first tries training, then opens
 * the army screen, reads the counters into a verdict and moves to ATTACK or WAIT_ARMY, while
 * WAIT_ARMY leads back to HOME for another round. Rotation runs on its own path, just before an
 * attack, and replaces the active composition together with the deploy settings in deploy_. The
 * OCR streak, the last spell count and the rotation counter live in the object between calls, so
 * one instance must serve the whole run. Training and rotation problems are mostly logged and
 * passed over, so that the bot can go on with the army it has.
 */
#include "army/army_cycle.h"
#include "app/bot_log.h"
#include "app/settings.h"

#include "core/bot_faults.h"

#include "app/text_format.h"
#include "army/army_messages.h"
#include "army/comp_files.h"
#include "device/adb_client.h"
#include "vision/regions.h"
#include "vision/vision.h"

namespace sarvik::army {

namespace {


// Screens are visited in this order: village button, train tab, confirm button. _maybe_train_army
// needs a loadable template for all three before it makes its first tap.
inline const std::vector<std::string> TRAIN_NAV_TEMPLATES = {"army_button", "army_train_tab", "army_train_confirm"};

std::string cycle_join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

// True as soon as one variant of the name loads. This says only that there is an image to search
// for, not that it is on the screen.
bool template_exists(vision::Vision& v, const std::string& name) {
  for (const auto& n : v.variant_names(name))
    if (v.load_template(n)) return true;
  return false;
}

std::string region_text(const std::optional<vision::Region>& r) { return r ? vision::to_string(*r) : "yo'q"; }

// The fallback covers a missing or non-list value only. A list is taken as given without its
// non-string items, so ["troop", 5, "hero"] gives troop and hero, and an empty list stays empty.
std::vector<std::string> cycle_string_list(const Value* v, const std::vector<std::string>& fallback) {
  if (!v || !v->is_list()) return fallback;
  std::vector<std::string> out;
  for (const Value& item : v->as_list())
    if (item.is_string()) out.push_back(item.as_string());
  return out;
}

}  // namespace

ArmyCycle::ArmyCycle(const Value& config, const StartupArmy& startup)
    : comp_settings_(ArmyCompSettings::from_config(config)),
      gate_(ArmyGateSettings::from_config(config)),
      army_comp_(startup.comp) {
  // The name is the composition's key, then its label, and without a composition the configured
  // name. Rotation compares against this name, so the key is preferred.
  if (army_comp_) army_comp_name_ = army_comp_->key.empty() ? army_comp_->label : army_comp_->key;
  else army_comp_name_ = comp_settings_.name;
  // "auto" (the default) leaves the spell cards to the bar reading; a composition gives a number.
  if (const Value* v = config.find_path("deploy.spell_count"); v && v->is_number())
    deploy_.spell_count = read_int_setting(config, "deploy.spell_count", 0, 0);
  deploy_.siege_count = read_int_setting(config, "deploy.siege_count", 0, 0);
  deploy_.hero_count = read_int_setting(config, "deploy.hero_count", 0, 0);
  deploy_.troop_waves = read_int_setting(config, "deploy.troop_waves", 3, 1);
  deploy_.deploy_order = cycle_string_list(config.find_path("deploy.deploy_order"), DEFAULT_DEPLOY_ORDER);
  deploy_.bar_order = cycle_string_list(config.find_path("deploy.bar_order"), DEFAULT_BAR_ORDER);
  _init_comp_rotation(config, startup.snapshot_th);
}

// Sets up rotation from the settings and the town-hall level. A failure to load the table turns
// rotation off instead of stopping construction. An empty candidate list leaves it enabled, and
// _maybe_rotate_army_comp then warns when a step reports no candidates.
void ArmyCycle::_init_comp_rotation(const Value& config, std::optional<int64_t> snapshot_th) {
  const RotationSettings r = RotationSettings::from_config(config);
  comp_rotation_enabled_ = r.enabled;
  comp_rotation_every_ = r.every;
  comp_rotation_mode_ = r.mode;
  comp_rotation_rng_ = RotationRng(r.seed);
  const ThLevel th = resolve_army_th_level(r.th_level, snapshot_th);
  comp_rotation_th_ = th.level;
  comp_rotation_th_source_ = th.source;
  comp_rotation_scale_ = r.scale;
  attacks_since_comp_rotation_ = 0;
  if (!comp_rotation_enabled_) return;
  if (th.level) bot_log.info(army_text::ROTATION_TH, *th.level, th.source);
  try {
    // The table stays in the object because later rotations resolve their names against it, so
    // candidates and compositions come from the same load.
    comp_table_ = load_comps();
    comp_rotation_candidates_ = rotation_candidates(r.names, th.level, &comp_table_);
  } catch (const std::exception& e) {
    bot_log.warning(army_text::ROTATION_LOAD_FAILED, e.what());
    comp_rotation_enabled_ = false;
    return;
  }
  if (!comp_rotation_candidates_.empty())
    bot_log.info(army_text::ROTATION_ON, comp_rotation_candidates_.size(), cycle_join(comp_rotation_candidates_, ", "),
                 comp_rotation_mode_, comp_rotation_every_);
}

// Makes `comp` the active composition and copies its deploy values. Card counts are always
// replaced, with 0 for a missing or negative one, since counts of the former army would
// misdescribe the new bar. Wave count and orders keep their former values when the overlay has no
// usable ones.
void ArmyCycle::_apply_army_comp_runtime(const Composition& comp) {
  const Value overlay = comp_deploy_overlay(&comp);
  const Value* deploy = overlay.find("deploy");
  army_comp_ = comp;
  army_comp_name_ = comp.key.empty() ? comp.label : comp.key;
  if (!deploy) return;
  deploy_.spell_count = std::max<int64_t>(0, deploy->get_int("spell_count", 0));
  deploy_.siege_count = std::max<int64_t>(0, deploy->get_int("siege_count", 0));
  deploy_.hero_count = std::max<int64_t>(0, deploy->get_int("hero_count", 0));
  if (const int64_t waves = deploy->get_int("troop_waves", 0); waves > 0) deploy_.troop_waves = waves;
  if (auto order = cycle_string_list(deploy->find("deploy_order"), {}); !order.empty()) deploy_.deploy_order = order;
  if (auto order = cycle_string_list(deploy->find("bar_order"), {}); !order.empty()) deploy_.bar_order = order;
}

// Advances the attack counter and, when a switch is due, resolves, scales and applies the next
// composition. Exceptions end here as a warning, so a rotation failure does not stop the attack
// about to start.
void ArmyCycle::_maybe_rotate_army_comp(BotContext& /*bot*/) {
  if (!comp_rotation_enabled_) return;
  try {
    const RotationStep step = rotation_step(attacks_since_comp_rotation_, comp_rotation_every_,
                                            comp_rotation_candidates_, army_comp_name_, comp_rotation_mode_,
                                            &comp_rotation_rng_);
    // Stored before the early returns, so attacks that bring no switch still count towards the
    // next one.
    attacks_since_comp_rotation_ = step.attacks;
    if (!step.due) return;
    if (step.no_candidates) {
      // The flag is never cleared, so the warning appears once per object although this branch may
      // be reached before many attacks.
      if (!comp_rotation_warned_) {
        comp_rotation_warned_ = true;
        bot_log.warning(army_text::ROTATION_NO_CANDIDATES);
      }
      return;
    }
    if (!step.next) return;
    std::optional<Composition> comp = resolve_comp(*step.next, &comp_table_);
    if (!comp) {
      bot_log.warning(army_text::ROTATION_UNRESOLVED, *step.next);
      return;
    }
    // Scaling needs a known town-hall level, because the camp capacity is looked up from it.
    // Without one the preset is used at its own size.
    if (comp_rotation_th_ && comp_rotation_scale_) {
      // The key is carried over the scaling because it becomes army_comp_name_, which the next
      // rotation_step receives as the current name beside the candidate keys.
      const std::string key = comp->key;
      comp = scale_comp_to_capacity(*comp, camp_capacity(comp_rotation_th_));
      comp->key = key;
    }
    // Must be read before _apply_army_comp_runtime overwrites the name, or the log would show the
    // new composition on both sides.
    const std::string previous = army_comp_name_.empty() ? "—" : army_comp_name_;
    _apply_army_comp_runtime(*comp);
    // Reset only after a successful switch. When the name could not be resolved, the counter keeps
    // the value from rotation_step.
    attacks_since_comp_rotation_ = 0;
    const SlotCounts slots = comp_slot_counts(*comp);
    bot_log.info(army_text::ROTATION_SWITCHED, previous, comp->label.empty() ? comp->key : comp->label, slots.troop,
                 slots.siege, slots.hero, slots.spell);
  } catch (const std::exception& e) {
    bot_log.warning(army_text::ROTATION_ERROR, e.what());
  }
}

// Reads up to three regions of one frame and hands the results to army_gate_step together with the
// streak. A region that is not configured is skipped and its value stays absent.
ArmyVerdict ArmyCycle::_read_army_verdict(BotContext& bot, const cv::Mat& screen) {
  const vision::ScreenRegions& regions = bot.regions();
  const auto& army_roi = regions.army_count_roi();
  const auto& spell_roi = regions.spell_count_roi();
  const auto& training_roi = regions.army_training_roi();
  const bool have_frame = !screen.empty();
  std::optional<ArmyCount> troops, spells;
  bool training = false;
  if (have_frame) {
    vision::Vision& v = bot.vision();
    if (army_roi) {
      if (auto c = v.ocr_army_count(screen, *army_roi)) troops = ArmyCount{c->current, c->capacity};
    }
    if (spell_roi) {
      if (auto c = v.ocr_army_count(screen, *spell_roi)) spells = ArmyCount{c->current, c->capacity};
    }
    if (training_roi) {
      // The training text is only an extra hint, so an error while reading it counts as "no
      // training seen" and the counters still decide.
      try {
        const std::optional<std::string> text = v.ocr_raw_text(vision::Vision::crop_roi(screen, *training_roi));
        training = training_text_indicates_active(text ? std::optional<std::string_view>(*text) : std::nullopt);
      } catch (const std::exception& e) {
        bot_log.debug(army_text::TRAINING_TEXT_ERROR, e.what());
        training = false;
      }
    }
  }
  // Separates "tried and failed" from "nothing to read". The training region does not count as an
  // attempt, since it holds no counter.
  const bool ocr_attempted = have_frame && (army_roi || spell_roi);
  // A failed read clears the old spell count, so the deploy does not use a number from an earlier
  // army. Without a frame or a spell region the former value stays.
  if (have_frame && spell_roi) last_spell_units_ = spells ? spells->current : std::nullopt;
  const ArmyGateStep step =
      army_gate_step(troops, spells, training, ocr_attempted, gate_, army_ocr_unknown_streak_);
  army_ocr_unknown_streak_ = step.streak;
  if (step.streak_warning)
    bot_log.warning(army_text::OCR_STREAK_WARNING, army_ocr_unknown_streak_, region_text(army_roi), region_text(spell_roi));
  return step.verdict;
}

// Clears the stored value before reading, so a failed OCR leaves it absent. An empty screen or a
// missing region returns earlier and keeps the previous value.
void ArmyCycle::_note_army_counters(BotContext& bot, const cv::Mat& screen) {
  const auto& spell_roi = bot.regions().spell_count_roi();
  if (screen.empty() || !spell_roi) return;
  last_spell_units_.reset();
  if (auto c = bot.vision().ocr_army_count(screen, *spell_roi)) last_spell_units_ = c->current;
}

// Training comes first and its result is not used: the gate judges the army either way. Where a
// stop or a broken sleep ends the method early, no new state is set.
void ArmyCycle::_handle_check_army(BotContext& bot) {
  try {
    _maybe_train_army(bot);
  } catch (const std::exception& e) {
    // Bot faults must reach the main loop, so only other exceptions are reduced to a warning.
    if (is_bot_fault(e)) throw;
    bot_log.warning(army_text::TRAINING_ERROR, e.what());
  }
  if (bot.stop_requested()) return;
  if (gate_.skip_army_check) {
    bot_log.info(army_text::GATE_OFF);
    bot.set_state(State::ATTACK);
    return;
  }
  const vision::ScreenRegions& regions = bot.regions();
  cv::Mat screen;
  bool opened = false;
  if (regions.army_count_roi() || regions.spell_count_roi() || regions.army_training_roi()) {
    // The game shows the counters on its army screens, not on the village: open the army
    // screen, read there, come back.
    vision::Vision& v = bot.vision();
    // Without a button match nothing has been tapped, so the method can go straight to ATTACK with
    // no screen to close.
    std::optional<vision::Match> army;
    if (template_exists(v, "army_button")) army = v.template_match(bot.screenshot(), "army_button");
    if (!army) {
      bot_log.info(army_text::COUNTERS_ON_REVIEW);
      bot.set_state(State::ATTACK);
      return;
    }
    bot_log.info(army_text::OPEN_ARMY_SCREEN);
    bot.adb().tap(army->x, army->y);
    if (!bot._interruptible_sleep(bot._fixed(1.2))) return;
    screen = bot.screenshot();
    opened = true;
  }
  const ArmyVerdict v = _read_army_verdict(bot, screen);
  // The frame is already captured, so the screen can be closed before the verdict is acted on.
  // This happens for both outcomes, and only if this method opened it.
  if (opened) bot._go_home_safe();
  if (bot.stop_requested()) return;
  const int interval = static_cast<int>(gate_.army_check_interval);
  if (!v.ready) {
    bot_log.info(army_text::NOT_READY, v.reason, interval);
    bot.set_state(State::WAIT_ARMY);
    return;
  }
  bot_log.info(army_text::READY, v.reason, ratio_percent_text(v.troop_ratio), ratio_percent_text(v.spell_ratio));
  bot.set_state(State::ATTACK);
}

// Goes to HOME after the wait, not directly back to CHECK_ARMY. An interrupted sleep returns
// without changing the state.
void ArmyCycle::_handle_wait_army(BotContext& bot) {
  bot_log.info(army_text::WAITING, static_cast<int>(gate_.army_check_interval));
  if (!bot._watchful_sleep(gate_.army_check_interval)) return;
  bot._go_home_safe();
  if (!bot._interruptible_sleep(bot._fixed(1.0))) return;
  bot.set_state(State::HOME);
}

// Returns true only if at least one unit was queued. False covers training being off, missing
// templates, an empty plan and failed navigation alike.
bool ArmyCycle::_maybe_train_army(BotContext& bot) {
  if (!army_comp_ || !comp_settings_.train_before_attack) return false;
  vision::Vision& v = bot.vision();
  std::vector<std::string> missing;
  for (const auto& name : TRAIN_NAV_TEMPLATES)
    if (!template_exists(v, name)) missing.push_back(name);
  // The first miss is a warning and later ones are debug lines, because this runs on every army
  // check.
  if (!missing.empty()) {
    if (!train_warned_) {
      train_warned_ = true;
      bot_log.warning(army_text::TRAIN_NOT_CALIBRATED, cycle_join(missing, ", "));
    } else {
      bot_log.debug(army_text::TRAIN_NOT_CALIBRATED_DEBUG, cycle_join(missing, ", "));
    }
    return false;
  }
  const std::vector<TrainingEntry> plan = plan_training(*army_comp_, _known_troop_counts());
  if (plan.empty()) {
    bot_log.info(army_text::TRAIN_NOTHING);
    return false;
  }
  bot_log.info(army_text::TRAIN_PLAN, army_comp_->label.empty() ? army_comp_name_ : army_comp_->label,
               format_training_plan(plan));
  device::AdbClient& adb = bot.adb();
  auto army = v.template_match(bot.screenshot(), "army_button");
  if (!army) {
    bot_log.debug(army_text::TRAIN_NO_ARMY_BUTTON);
    return false;
  }
  adb.tap(army->x, army->y);
  if (!bot._interruptible_sleep(bot._fixed(1.2))) return false;
  auto tab = v.template_match(bot.screenshot(), "army_train_tab");
  // The army screen is open by now, so this exit has to go home, unlike the exit above where the
  // button was not found.
  if (!tab) {
    bot_log.debug(army_text::TRAIN_NO_TAB);
    bot._go_home_safe();
    return false;
  }
  adb.tap(tab->x, tab->y);
  if (!bot._interruptible_sleep(bot._fixed(1.0))) return false;
  int64_t queued = 0;
  for (const TrainingEntry& entry : plan) {
    if (bot.stop_requested()) break;
    // The card template is derived from the unit name: "barbarian" looks for
    // "troop_barbarian_card". A missing card skips that unit only, and the rest of the plan goes
    // on.
    const std::string card = "troop_" + entry.name + "_card";
    if (!template_exists(v, card)) {
      bot_log.info(army_text::TRAIN_CARD_MISSING, card, entry.name);
      continue;
    }
    auto m = v.template_match(bot.screenshot(), card);
    if (!m) {
      bot_log.debug(army_text::TRAIN_CARD_NOT_ON_SCREEN, card);
      continue;
    }
    // One tap per unit at the same spot: a need of 50 gives 50 equal points. The need must not be
    // negative, since the cast to size_t would turn it into a huge length. The callback lets a
    // stop request reach into the batch.
    const std::vector<cv::Point2d> taps(static_cast<size_t>(entry.need), cv::Point2d(m->x, m->y));
    adb.tap_batch(taps, 3, 25, [&bot] { return bot.stop_requested(); });
    queued += entry.need;
    if (!bot._interruptible_sleep(bot._fixed(0.3))) break;
  }
  // After a stop neither the confirm button nor the way home is tapped.
  if (bot.stop_requested()) return queued > 0;
  if (auto confirm = v.template_match(bot.screenshot(), "army_train_confirm")) {
    adb.tap(confirm->x, confirm->y);
    bot._interruptible_sleep(bot._fixed(0.8));
  }
  bot._go_home_safe();
  bot_log.info(army_text::TRAIN_QUEUED, queued);
  return queued > 0;
}

}  // namespace sarvik::army
