/*
 * Taps an army onto the battlefield over ADB, then polls the screen until the battle ends.
 * _handle_deploy runs either the phases of a full army or a simpler spread or target mode, and
 * passes control to _handle_finish through the FINISH state. The phases share battle_, whose done
 * flags and spent slots stop a second call from repeating work, while bar_ and battle_parts_ keep
 * the bar as it was first read. _reset_battle_state has to run before a new battle, or those
 * leftovers would suppress its phases. Ring, siege and hero cards go through check_card before
 * they are tapped.
 */
#include "attack/deploy_cycle.h"
#include "app/bot_log.h"
#include "app/settings.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "app/text_format.h"
#include "army/army_cycle.h"
#include "attack/dead_base_rules.h"
#include "core/bot_clock.h"
#include "core/bot_faults.h"
#include "device/adb_client.h"
#include "device/zoom_verify.h"
#include "reporting/stats.h"
#include "vision/vision.h"

namespace sarvik::attack {
namespace {

vision::Region to_region(const cv::Rect& r) { return {r.x, r.y, r.width, r.height}; }

std::vector<cv::Point2d> to_points2d(const std::vector<Point>& pts) {
  std::vector<cv::Point2d> out;
  out.reserve(pts.size());
  for (const Point& p : pts) out.emplace_back(p.x, p.y);
  return out;
}
}  // namespace

// army may be null, in which case the settings from config stand alone; otherwise the pointer is
// kept and read again at later battles, so the object must outlive this one. Members are
// initialised in their declaration order, so randomize_ has to be declared before deploy_rng_,
// which is built from it.
DeployCycle::DeployCycle(const Value& config, const army::ArmyCycle* army)
    : army_(army),
      deploy_(DeploySettings::from_config(config)),
      hold_(HoldSettings::from_config(config)),
      finish_(FinishSettings::from_config(config)),
      randomize_(DeployRandomizeSettings::from_config(config)),
      deploy_rng_(randomize_.make_rng()),
      hold_rng_(DeployRng::from_entropy()) {
  apply_comp_settings();
}

// A composition rotation changes the bar split and waves for the following battles.
void DeployCycle::apply_comp_settings() {
  if (!army_ || !army_->army_comp()) return;
  const army::DeployFromComp& d = army_->deploy_from_comp();
  // The int64 values are clamped before they are narrowed: a count of -2 becomes 0, and 0 waves
  // becomes 1, so the wave planning always gets at least one wave.
  deploy_.spell_count = int(std::max<int64_t>(0, d.spell_count));
  deploy_.siege_count = int(std::max<int64_t>(0, d.siege_count));
  deploy_.hero_count = int(std::max<int64_t>(0, d.hero_count));
  deploy_.troop_waves = int(std::max<int64_t>(1, d.troop_waves));
  if (!d.deploy_order.empty()) {
    deploy_.deploy_order.clear();
    for (std::string w : d.deploy_order) {
      // The cast to unsigned char matters, since tolower is undefined for negative char values.
      // Lower case is the form the phase names take in the default order of _deploy_full_army.
      std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      deploy_.deploy_order.push_back(w);
    }
  }
  if (!d.bar_order.empty()) {
    ValueList words;
    for (const auto& w : d.bar_order) words.push_back(Value(w));
    deploy_.bar_order = normalize_bar_order(Value(words));
  }
}

// ---- small helpers ----

bool DeployCycle::template_present(BotContext& bot, const std::string& name) {
  try {
    return bot.vision().load_template(name).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<cv::Point> DeployCycle::match(BotContext& bot, const cv::Mat& screen, const std::string& name,
                                            std::optional<double> confidence) {
  auto m = bot.vision().template_match(screen, name, confidence);
  if (!m) return std::nullopt;
  return cv::Point(m->x, m->y);
}

void DeployCycle::tap_points(BotContext& bot, const std::vector<Point>& points, int radius) {
  // The round's first call follows a fresh battle-over test; later calls each get their own.
  bool first = true;
  // The callback answers true when tapping should stop: on a stop request or once the battle is
  // over. Its first call skips the screen test because the caller has just done one, which saves a
  // capture per round.
  bot.adb().tap_batch(to_points2d(points), radius, 25, [&] {
    if (bot.stop_requested()) return true;
    if (first) {
      first = false;
      return false;
    }
    const cv::Mat frame = _fresh_frame(bot, "Tap-deploy");
    return _battle_over(bot, frame);
  });
}

// Hands the frame that ended one card to the check of the next one. The Mat shares its pixels
// rather than copying them, so the frame must not be drawn on afterwards.
void DeployCycle::keep_recent_frame(const cv::Mat& frame) {
  recent_frame_ = frame;
  recent_frame_t_ = monotonic_now();
}

// A kept frame is given out at most once and only within half a second: one aged 0.4 s is
// returned, one aged 0.6 s gives an empty Mat. It is released in both cases, so an old screen
// cannot vouch for a later card.
cv::Mat DeployCycle::take_recent_frame() {
  constexpr double FRESH_S = 0.5;
  cv::Mat f;
  if (!recent_frame_.empty() && monotonic_now() - recent_frame_t_ <= FRESH_S) f = recent_frame_;
  recent_frame_.release();
  return f;
}

// The battle-over test comes first, because a bar that has vanished says nothing about a card. If
// no frame could be taken, the used-up test answers false and the card counts as Ready unless the
// battle is over. UsedUp is possible only with early_exit_check on.
DeployCycle::CardCheck DeployCycle::check_card(BotContext& bot, int sx, int slot_y) {
  cv::Mat frame = take_recent_frame();
  if (frame.empty()) frame = _fresh_frame(bot, "Karta tekshiruvi");
  if (_battle_over(bot, frame)) return CardCheck::BattleOver;
  if (deploy_.early_exit_check && _card_used_up(bot, frame, sx, slot_y)) return CardCheck::UsedUp;
  return CardCheck::Ready;
}

// ---- battle over ----

bool DeployCycle::_battle_over_uncached(BotContext& bot, const cv::Mat& given) {
  try {
    cv::Mat screen = given.empty() ? bot.screenshot() : given;
    bot._watch(screen);
    // Template searches are limited to this region, computed from the size of the frame itself and
    // not from the configured screen.
    const vision::Region roi = to_region(battle_over_roi(screen.cols, screen.rows));
    vision::Vision& v = bot.vision();
    bool running = false;
    for (const auto& name : BATTLE_RUNNING_TEMPLATES) {
      if (!template_present(bot, name)) continue;
      if (v.template_match(screen, name, std::nullopt, cv::TM_CCOEFF_NORMED, roi)) {
        running = true;
        break;
      }
    }
    std::optional<std::string> end;
    if (!running) {
      for (const auto& name : BATTLE_END_TEMPLATES) {
        if (!template_present(bot, name)) continue;
        if (v.template_match(screen, name, std::nullopt, cv::TM_CCOEFF_NORMED, roi)) {
          end = name;
          break;
        }
      }
    }
    // The home check runs only if neither kind of template matched; short-circuiting spares its
    // cost during a normal battle.
    const bool home = !running && !end && bot._is_on_home(screen);
    BattleOverVerdict verdict = decide_battle_over(running, end, home);
    if (verdict.reason == BattleOverReason::EndTemplate)
      bot_log.debug("Deploy oralab: jang tugagani aniqlandi (%s)", verdict.end_template);
    else if (verdict.reason == BattleOverReason::HomeVillage)
      bot_log.info(
          "Deploy oralab: UY ekrani aniqlandi — jang tugagan, deploy DARHOL to'xtatiladi (uyга bekor tap "
          "qilinmaydi)");
    return verdict.over;
  } catch (const std::exception& e) {
    if (is_bot_fault(e)) throw;  // no verdict from a screen nobody saw
    bot_log.debug("Battle-over tekshiruv xatosi (e'tiborsiz): %s", e.what());
    return false;
  }
}

// Uses a cached verdict when cached_battle_over offers one, so the many calls between taps need
// not each search the screen. It is told whether the caller brought a frame. With an empty frame
// and no cached verdict, the uncached test takes its own screenshot.
bool DeployCycle::_battle_over(BotContext& bot, const cv::Mat& screen) {
  if (auto cached = cached_battle_over(battle_.battle_over_cache, !screen.empty(), finish_.battle_over_min_interval,
                                       monotonic_now()))
    return *cached;
  const bool v = _battle_over_uncached(bot, screen);
  // The clock is read again, so the verdict's age counts from the end of the search and not from
  // its start.
  store_battle_over(battle_.battle_over_cache, v, monotonic_now());
  return v;
}

// ---- per-battle reset ----

void DeployCycle::_reset_battle_state(BotContext& bot) {
  reset_battle_state(battle_);
  bar_.reset();
  battle_parts_.reset();
  recent_frame_.release();
  hold_rate_.reset();
  bot._reset_battle_zoom();
  apply_comp_settings();
  battle_.deploy_variation = _pick_deploy_variation();
  bot_log.debug("Jang holati tiklandi (hero/siege/faza bayroqlari=False)");
}

// ---- points ----

std::optional<DeployVariation> DeployCycle::_pick_deploy_variation() {
  if (!randomize_.enabled) return std::nullopt;
  try {
    DeployVariation v = choose_deploy_variation(deploy_rng_, randomize_.patterns);
    bot_log.info(variation_log_line(v));
    return v;
  } catch (const std::exception& e) {
    bot_log.warning("Deploy naqshi tanlanmadi (eski tartib): %s", e.what());
    return std::nullopt;
  }
}

std::vector<Point> DeployCycle::_vary_deploy_points(BotContext& bot, const std::vector<Point>& points) {
  try {
    VariedPoints r = vary_deploy_points(points, battle_.deploy_variation, randomize_.arc, bot.screen_w(), bot.screen_h());
    if (r.applied) bot_log.info(r.log_line);
    return r.points;
  } catch (const std::exception& e) {
    bot_log.warning("Deploy naqshi qo'llanmadi (eski tartib): %s", e.what());
    return points;
  }
}

// Filters the points against the screen and then applies the battle's variation. If the filter
// throws, the plain ring for this screen size takes its place, and the variation is still applied
// to it.
std::vector<Point> DeployCycle::_deploy_points(BotContext& bot, const cv::Mat& screen) {
  std::vector<Point> points;
  try {
    DeployPointsResult r = filter_deploy_points(screen, bot.screen_w(), bot.screen_h(), randomize_.filter_points);
    if (!r.log_line.empty()) {
      if (r.filtered) bot_log.info(r.log_line);
      else bot_log.warning(r.log_line);
    }
    points = r.points;
  } catch (const std::exception& e) {
    bot_log.debug("Deploy nuqta filtri xatosi (e'tiborsiz): %s", e.what());
    points = green_ring(bot.screen_w(), bot.screen_h());
  }
  return _vary_deploy_points(bot, points);
}

// ---- DEPLOY ----

void DeployCycle::_handle_deploy(BotContext& bot) {
  if (bot.stop_requested()) return;
  cv::Mat screen = bot.screenshot();
  if (_battle_over(bot, screen)) {
    bot_log.info("Deploy: jang allaqachon tugagan — FINISH'ga o'tildi");
    bot.set_state(State::FINISH);
    return;
  }
  if (bot._zoom_out("deploy")) {
    bot._interruptible_sleep(bot._fixed(0.8));
    // Zooming moves everything on the map, so points and targets must be found on a new frame; the
    // pause lets the view settle first.
    screen = bot.screenshot();
  }
  if (deploy_.use_full_army) {
    bot_log.info("Troop joylash boshlanadi (rejim: to'liq armiya)");
    _deploy_full_army(bot, screen);
  } else {
    bot_log.info("Troop joylash boshlanadi (rejim: %s)", deploy_.deploy_mode);
    if (deploy_.deploy_mode == "spread4") {
      _deploy_spread4(bot, screen);
    } else if (deploy_.deploy_mode == "target") {
      _deploy_target(bot, screen);
    } else if (deploy_.deploy_mode == "auto") {
      // _deploy_target returns false before it has tapped anything, so the spread starts with the
      // army untouched.
      if (!_deploy_target(bot, screen)) {
        bot_log.info("Target topilmadi — spread4 ga o'tildi");
        _deploy_spread4(bot, screen);
      }
    }
    if (deploy_.heroes_enabled() && !_battle_over(bot)) _deploy_heroes(bot, screen);
  }

  // The attack was counted when the loot was judged (attack/attack_start.h).
  bot._interruptible_sleep(bot._fixed(5.0));
  bot.set_state(State::FINISH);
}

void DeployCycle::_deploy_full_army(BotContext& bot, const cv::Mat& screen) {
  const int slot_y = card_row_y(bot.screen_h());
  const std::vector<Point> ring = _deploy_points(bot, screen);
  // Must be taken before _read_deploy_bar, which fills bar_ and would make this false every time.
  const bool first_read = !bar_;
  const BarLayout& layout = _read_deploy_bar(bot, screen, slot_y);
  // A second call in the same battle sees used-up cards as empty: the first split stands.
  if (first_read || !battle_parts_) battle_parts_ = _classify_deploy_bar(bot, screen, layout).first;
  const BarParts parts = *battle_parts_;

  std::vector<std::string> order = deploy_.deploy_order;
  if (order.empty()) order = {"troop", "siege", "hero", "spell"};
  for (const std::string& name : order) {
    if (bot.stop_requested()) return;
    if (_battle_over(bot)) {
      bot_log.info("Deploy: jang tugadi — qolgan fazalar (%s) bekor", name);
      return;
    }
    std::optional<CardKind> kind = deploy_phase(name);
    // A word in the configured order that names no phase is skipped, and the remaining phases
    // still run.
    if (!kind) continue;
    switch (*kind) {
      case CardKind::Troop: _deploy_troops_in_waves(bot, parts.troop, slot_y, ring); break;
      case CardKind::Siege:
        // Cards classified as siege are sent even when send_siege is off; with it on and no cards,
        // the phase is merely marked done.
        if (deploy_.send_siege || !parts.siege.empty()) _deploy_siege(bot, parts.siege, slot_y, ring);
        break;
      case CardKind::Hero:
        if (deploy_.heroes_enabled()) _deploy_heroes(bot, screen, parts.hero, slot_y, ring);
        break;
      case CardKind::Spell:
        _deploy_spells(bot, parts.spell, slot_y, spell_base_points(bot.screen_w(), bot.screen_h()));
        break;
    }
  }
}

void DeployCycle::_deploy_troops_in_waves(BotContext& bot, const std::vector<int>& troop_slots, int slot_y,
                                          const std::vector<Point>& ring) {
  if (battle_.deploy_phase_done["troop"]) {
    bot_log.debug("Voin fazasi allaqachon bajarilgan — o'tkazildi");
    return;
  }
  // Set before the first tap, so a phase cut short by a stop or the battle's end is not started
  // over by a second call in the same battle.
  battle_.deploy_phase_done["troop"] = true;
  const int rpw = rounds_per_wave(deploy_.troop_rounds, deploy_.troop_waves);
  const std::vector<WaveEntry> schedule = plan_wave_schedule(troop_slots, deploy_.troop_waves, rpw);
  if (schedule.empty()) return;
  bot_log.info("Voinlar: %d karta × %d to'lqin (har to'lqinда %d aylanish)", int(troop_slots.size()), deploy_.troop_waves,
               rpw);
  // Each entry is one card in one wave with its share of the rounds. A card that runs out early is
  // recorded in spent_slots, and its later entries cost no ADB traffic.
  for (const WaveEntry& e : schedule) {
    if (bot.stop_requested()) return;
    if (_battle_over(bot)) {
      bot_log.info("Deploy (voin): jang tugadi — deploy to'xtatildi");
      return;
    }
    _deploy_ring_slot(bot, e.slot_x, slot_y, ring, e.rounds, TROOP_TAP_RADIUS);
  }
  sweep_troop_cards(bot, troop_slots, slot_y, ring);
}

void DeployCycle::sweep_troop_cards(BotContext& bot, const std::vector<int>& troop_slots, int slot_y,
                                    const std::vector<Point>& ring) {
  // The waves' rounds are a budget, not the army: a card with more units than the waves'
  // taps reach still holds some. Each pass checks every card left; two passes at most.
  for (int pass = 0; pass < 2; ++pass) {
    // Rebuilt for each pass from the cards not yet marked spent: slots 100, 200 and 300 with 200
    // spent leave 100 and 300. With early_exit_check off the tap rounds mark no card, so both
    // passes may go over cards that are already empty.
    std::vector<int> left;
    for (int sx : troop_slots)
      if (!battle_.spent_slots.count(sx)) left.push_back(sx);
    if (left.empty()) return;
    bot_log.info("Voinlar: %d kartada qo'shin qoldi — qo'shimcha aylanish %d", int(left.size()), pass + 1);
    for (int sx : left) {
      if (bot.stop_requested()) return;
      if (_battle_over(bot)) {
        bot_log.info("Deploy (voin): jang tugadi — deploy to'xtatildi");
        return;
      }
      _deploy_ring_slot(bot, sx, slot_y, ring, std::max(1, deploy_.troop_rounds), TROOP_TAP_RADIUS);
    }
  }
}

// Selects one card and places its units around the points, by holding if that is enabled and
// otherwise in up to max_rounds rounds of taps. Troops and spells share it; they differ in points,
// rounds and radius. It returns nothing, so callers learn that a card is empty only through
// spent_slots.
void DeployCycle::_deploy_ring_slot(BotContext& bot, int sx, int slot_y, const std::vector<Point>& points,
                                    int max_rounds, int radius) {
  if (battle_.spent_slots.count(sx)) {
    bot_log.debug("Slot (%d) shu jangda allaqachon bo'shagan — ADB'siz o'tkazildi", sx);
    return;
  }
  // The card is tapped only on a fresh frame of a running battle: a card tap on the result
  // screen could hit the return-home button.
  switch (check_card(bot, sx, slot_y)) {
    case CardCheck::UsedUp:
      bot_log.debug("Slot (%d) OLDINDAN bo'sh — tashlab o'tildi (qayta-bosish oldi olindi)", sx);
      _mark_slot_spent(sx);
      return;
    case CardCheck::BattleOver:
      bot_log.info("Slot (%d) tanlanmadi — jang tugagan (tap bekor qilindi)", sx);
      return;
    case CardCheck::Ready: break;
  }
  const cv::Rect card = _card_rect(bot, sx, slot_y);
  // Taps the middle of the card: a box at x=100 with width 90 is tapped at x=145. The short pause
  // afterwards gives the game time to select the card before the map is touched.
  bot.adb().tap(card.x + card.width / 2, card.y + card.height / 2);
  bot._interruptible_sleep(bot._fixed(0.2));
  // A true result means the hold dealt with this card; false falls through to the tap rounds, with
  // the card already selected.
  if (_hold_deploy_enabled() && _deploy_slot_by_hold(bot, sx, slot_y, points, radius)) return;
  for (int r = 0; r < max_rounds; ++r) {
    if (bot.stop_requested()) return;
    tap_points(bot, points, radius);
    if (!deploy_.early_exit_check) {
      if (_battle_over(bot)) return;
      continue;
    }
    // One fresh frame after each round: the battle-over test before the next round, and the
    // used-up test that ends this card.
    const cv::Mat frame = _fresh_frame(bot, "Tap-deploy");
    if (_battle_over(bot, frame)) return;
    // If the capture failed, frame is empty and this is false, so the card gets another round
    // instead of being written off. The round bound still ends the loop.
    if (_card_used_up(bot, frame, sx, slot_y)) {
      bot_log.info("Slot (%d) bo'shadi — %d/%d aylanishда to'xtatildi", sx, r + 1, max_rounds);
      _mark_slot_spent(sx);
      // The next card's check_card can reuse this frame if it comes soon enough, which saves one
      // capture per finished card.
      keep_recent_frame(frame);
      return;
    }
  }
}

void DeployCycle::_deploy_siege(BotContext& bot, const std::vector<int>& siege_slots, int slot_y,
                                const std::vector<Point>& ring) {
  if (battle_.siege_deployed || battle_.deploy_phase_done["siege"]) {
    bot_log.debug("Qamal quroli allaqachon shu jangda yuborilgan — o'tkazildi");
    return;
  }
  battle_.deploy_phase_done["siege"] = true;
  if (siege_slots.empty()) return;
  // Set once there are cards to send but before any is tapped, so an interrupted send is not
  // repeated in this battle.
  battle_.siege_deployed = true;
  const Point drop = single_drop_point(ring, bot.screen_w(), bot.screen_h());
  int sent = 0;
  for (int sx : siege_slots) {
    if (bot.stop_requested()) return;
    const CardCheck c = check_card(bot, sx, slot_y);
    if (c == CardCheck::BattleOver) return;
    if (c == CardCheck::UsedUp) {
      bot_log.debug("Qamal sloti (%d) allaqachon bo'sh — o'tkazildi", sx);
      continue;
    }
    const cv::Rect card = _card_rect(bot, sx, slot_y);
    bot.adb().tap(card.x + card.width / 2, card.y + card.height / 2);
    bot._interruptible_sleep(bot._fixed(0.25));
    // One tap per card is enough here, so there are no rounds; the units all land around the same
    // drop point.
    bot.adb().tap_random_offset(drop.x, drop.y, TROOP_TAP_RADIUS);
    bot._interruptible_sleep(bot._fixed(0.4));
    ++sent;
  }
  bot_log.info("Masterskaya (qamal quroli) yuborildi: %d dona (bir martalik)", sent);
}

// Gives the points to tap for the hero cards. Known slots are used as they are, with y taken from
// the middle of the card; without a slot list the configured heroes are searched for on the
// screen. A hero whose template does not match is left out, so the result may be empty.
std::vector<Point> DeployCycle::_hero_card_points(BotContext& bot, const cv::Mat& screen,
                                                  const std::optional<std::vector<int>>& hero_slots,
                                                  std::optional<int> slot_y) {
  std::vector<Point> out;
  if (hero_slots) {
    const int y = slot_y ? *slot_y : card_row_y(bot.screen_h());
    for (int x : *hero_slots) {
      const cv::Rect card = _card_rect(bot, x, y);
      out.push_back({x, card.y + card.height / 2});
    }
    return out;
  }
  for (const std::string& name : deploy_.heroes) {
    std::optional<std::string> templ = hero_template_for(name);
    if (!templ) continue;
    if (auto m = match(bot, screen, *templ, deploy_.hero_confidence)) out.push_back({m->x, m->y});
    else bot_log.debug("Hero topilmadi yoki tayyor emas: %s", name);
  }
  return out;
}

void DeployCycle::_deploy_heroes(BotContext& bot, const cv::Mat& screen, const std::optional<std::vector<int>>& hero_slots,
                                 std::optional<int> slot_y, const std::vector<Point>& ring) {
  if (battle_.hero_deployed || battle_.deploy_phase_done["hero"]) {
    bot_log.debug("Geroylar allaqachon shu jangda yuborilgan — o'tkazildi");
    return;
  }
  // Both flags are set before the cards are looked up, so even a search that finds none settles
  // the hero phase for this battle.
  battle_.hero_deployed = true;
  battle_.deploy_phase_done["hero"] = true;
  const std::vector<Point> cards = _hero_card_points(bot, screen, hero_slots, slot_y);
  if (cards.empty()) {
    bot_log.info("Geroy kartasi topilmadi — geroysiz davom etiladi");
    return;
  }
  // The spread and target modes pass no ring, so the drop falls at half the width and four fifths
  // of the height: (500, 400) on a 1000 by 500 screen.
  const Point drop = ring.empty() ? Point{int(0.5 * bot.screen_w()), int(0.8 * bot.screen_h())}
                                  : single_drop_point(ring, bot.screen_w(), bot.screen_h());
  std::vector<Point> dropped;
  // Counts heroes actually dropped, not cards visited. If the first of three cards is used up, the
  // second one still gets index 0, so skipped cards leave no gap between the drop points.
  int k = 0;
  for (const Point& card : cards) {
    if (bot.stop_requested()) break;
    const CardCheck c = check_card(bot, card.x, card.y);
    if (c == CardCheck::BattleOver) break;
    if (c == CardCheck::UsedUp) {
      bot_log.debug("Geroy sloti (%d) bo'sh — o'tkazildi", card.x);
      continue;
    }
    bot.adb().tap(card.x, card.y);
    bot._interruptible_sleep(bot._fixed(0.15));
    if (deploy_.heroes_together) {
      bot.adb().tap_random_offset(drop.x, drop.y, HERO_TOGETHER_RADIUS);
    } else {
      const Point p = hero_apart_drop_point(drop, k, bot.screen_w());
      bot.adb().tap_random_offset(p.x, p.y, HERO_APART_RADIUS);
    }
    bot._interruptible_sleep(bot._fixed(0.15));
    // Only cards that were really sent are remembered, because the ability step below taps exactly
    // these again.
    dropped.push_back(card);
    ++k;
  }
  if (dropped.empty()) {
    bot_log.info("Geroylar yuborilmadi (kartalar bo'sh/topilmadi)");
    return;
  }
  if (deploy_.hero_ability) {
    bot._interruptible_sleep(bot._fixed(0.5));
    const cv::Mat frame = _fresh_frame(bot, "Geroy qobiliyati");
    // Tested on a new frame because these taps land on the bar, where the result screen may have
    // appeared meanwhile. Inside the loop the test passes no frame and can be answered from the
    // cache.
    const bool over = _battle_over(bot, frame);
    for (size_t i = 0; i < dropped.size() && !over; ++i) {
      if (bot.stop_requested() || _battle_over(bot)) break;
      // Waits between the taps only, not before the first one.
      if (i > 0) bot._interruptible_sleep(bot._fixed(0.12));
      bot.adb().tap(dropped[i].x, dropped[i].y);
    }
  }
  bot_log.info("Geroylar BARAVAR yuborildi: %d ta (ability=%s, bir martalik)", int(dropped.size()),
               deploy_.hero_ability ? "ha" : "yo'q");
}

void DeployCycle::_deploy_spells(BotContext& bot, const std::vector<int>& spell_slots, int slot_y,
                                 const std::vector<Point>& base_pts) {
  if (battle_.deploy_phase_done["spell"]) {
    bot_log.debug("Spell fazasi allaqachon bajarilgan — o'tkazildi");
    return;
  }
  // Marked even when there are no spell cards, so the phase counts as settled for this battle.
  battle_.deploy_phase_done["spell"] = true;
  if (spell_slots.empty()) return;
  bot_log.info("Spelllar: %d karta, har biri %d aylanish", int(spell_slots.size()), deploy_.spell_rounds);
  for (int sx : spell_slots) {
    if (bot.stop_requested()) return;
    if (_battle_over(bot)) {
      bot_log.info("Deploy (spell): jang tugadi — deploy to'xtatildi");
      return;
    }
    _deploy_ring_slot(bot, sx, slot_y, base_pts, deploy_.spell_rounds, SPELL_TAP_RADIUS);
  }
}

// Returns where the card was tapped, so that it can be checked later. On nullopt nothing was
// tapped, and whatever the game has selected stays selected.
std::optional<Point> DeployCycle::_select_troop_card(BotContext& bot, const cv::Mat& screen) {
  const std::string templ = troop_card_template(deploy_.primary);
  if (auto m = match(bot, screen, templ)) {
    bot.adb().tap(m->x, m->y);
    bot_log.debug("Troop kartasi tanlandi: %s", templ);
    return Point{m->x, m->y};
  }
  bot_log.warning("Troop kartasi topilmadi: %s", templ);
  return std::nullopt;
}

// Taps the whole ring once per round with a single troop card. If the card was not found the
// rounds still run, but without the used-up check, since there is no position to look at.
void DeployCycle::_deploy_spread4(BotContext& bot, const cv::Mat& screen) {
  const std::optional<Point> card = _select_troop_card(bot, screen);
  bot._interruptible_sleep(bot._fixed(0.4));
  if (bot.stop_requested()) return;
  const std::vector<Point> ring = _deploy_points(bot, screen);
  const int rounds = deploy_.spread_rounds;
  bot_log.info("Spread deploy: %d nuqta x %d aylanish", int(ring.size()), rounds);
  for (int r = 0; r < rounds; ++r) {
    if (bot.stop_requested()) return;
    if (_battle_over(bot)) {
      bot_log.info("Spread deploy: jang tugadi — %d/%d aylanishда to'xtatildi", r, rounds);
      return;
    }
    tap_points(bot, ring, TROOP_TAP_RADIUS);
    // Skipped after the last round, when no further taps depend on it: with 4 rounds it runs after
    // the first three. Any answer but Ready ends the spread, including a finished battle.
    if (deploy_.early_exit_check && card && r < rounds - 1 && check_card(bot, card->x, card->y) != CardCheck::Ready) {
      bot_log.debug("Spread deploy: karta bo'shadi — %d/%d aylanishда to'xtatildi", r + 1, rounds);
      return;
    }
  }
}

// Returns false only when too few targets were found, and then before any tap. A stop request in
// the middle of the taps still returns true, so the caller does not add a spread on top.
bool DeployCycle::_deploy_target(BotContext& bot, const cv::Mat& screen) {
  std::vector<TargetHit> hits;
  for (const std::string& name : target_templates(deploy_.dark_elixir_enabled)) {
    if (!template_present(bot, name)) continue;
    for (const auto& m : bot.vision().find_all(screen, name, deploy_.target_confidence))
      hits.push_back({m.x, m.y, m.score});
  }
  TargetPlan plan = plan_target_taps(hits, deploy_.min_targets);
  if (!plan.enough) {
    bot_log.info("Target rejimi: %d nishon (kerak %d) — spread4 afzal", int(hits.size()), deploy_.min_targets);
    return false;
  }
  bot_log.info("Target rejimi: %d ta maqsad topildi", int(hits.size()));
  _select_troop_card(bot, screen);
  bot._interruptible_sleep(bot._fixed(0.5));
  for (const TargetHit& t : plan.taps) {
    if (bot.stop_requested()) break;
    bot.adb().tap_random_offset(t.x, t.y, TARGET_TAP_RADIUS);
    bot_log.debug("Target tap: (%d, %d) score=%.2f", t.x, t.y, t.score);
    bot._interruptible_sleep(bot._fixed(0.4));
  }
  return true;
}

// ---- FINISH ----

void DeployCycle::_sample_battle_loot(BotContext& bot, const cv::Mat& screen, double elapsed) {
  try {
    std::vector<std::optional<int64_t>> readings;
    for (const LootRoi& roi : BATTLE_LOOT_ROIS) {
      // A region supplied by the bot takes precedence over the built-in rectangle for that kind of
      // loot.
      std::optional<vision::Region> region = bot._roi_from(std::string("battle_loot_") + roi.kind);
      if (!region) region = to_region(roi.rect);
      readings.push_back(bot.vision().ocr_number(screen, *region));
    }
    append_loot_sample(battle_.loot_samples, elapsed, loot_total(readings));
  } catch (const std::exception& e) {
    if (is_bot_fault(e)) throw;
    bot_log.debug("o'lja-platosi: o'qish xatosi (e'tiborsiz): %s", e.what());
    append_loot_sample(battle_.loot_samples, elapsed, std::nullopt);
  }
}

// Taps the button, waits, and looks for the confirmation on a new screenshot, as the old one
// predates the dialog. A stop request during the wait leaves the dialog unanswered.
void DeployCycle::surrender(BotContext& bot, cv::Point button) {
  bot.adb().tap(button.x, button.y);
  bot._interruptible_sleep(bot._fixed(FINISH_AFTER_SURRENDER_S));
  if (bot.stop_requested()) return;
  cv::Mat fresh = bot.screenshot();
  if (auto ok = match(bot, fresh, "ok_button")) bot.adb().tap(ok->x, ok->y);
}

// Polls until a result button, the home screen, the timeout or a stop request ends the loop, and
// returns early only to redeploy an attack that never started. Each poll tests for the end first,
// then for an unstarted battle, then for popups, and only then considers surrendering. Apart from
// the stop and redeploy exits, it makes sure of the way home, reports the stats and chooses the
// next state.
void DeployCycle::_handle_finish(BotContext& bot) {
  bot_log.info("Hujumni tugatish (jang yakuni kutilmoqda)...");
  // The deployment's last card frame is of no use any more (and would stay until the next battle).
  recent_frame_.release();
  const double start = monotonic_now();
  const double deadline = start + FINISH_TIMEOUT_S;
  std::optional<cv::Point> result_button;
  bool surrendered = false;
  // A reference, so clearing it here disarms the bot's own flag.
  bool& dump_armed = bot.trophy_dump_armed();
  int unstarted_polls = 0;

  while (monotonic_now() < deadline && !bot.stop_requested()) {
    const cv::Mat screen = bot.screenshot();
    bot._watch(screen);
    for (const auto& name : RESULT_BUTTON_TEMPLATES) {
      if ((result_button = match(bot, screen, name))) break;
    }
    if (result_button) break;
    if (bot._is_on_home(screen)) {
      bot_log.info("Jang tugadi — uy ekrani aniqlandi (natija o'tkazildi)");
      break;
    }
    // The base is still on offer: not one unit landed (the input went nowhere). The army is
    // whole, so it is deployed once more; a second time the battle is ended without loss.
    if (match(bot, screen, "next_button")) {
      // Two polls in a row must show the button. One sighting followed by a poll without it goes
      // back to 0, so a single stray match does not trigger a redeployment.
      if (++unstarted_polls >= 2) {
        if (!battle_.redeployed) {
          bot_log.warning("Jang boshlanmadi (birorta qo'shin tushmadi) — qayta joylanadi");
          // Saved across the reset so the second try keeps the battle's pattern. bar_ and
          // battle_parts_ are left alone, so it also reuses the first reading of the bar.
          // redeployed is set after the reset, which could otherwise wipe it and allow endless
          // retries.
          const std::optional<DeployVariation> variation = battle_.deploy_variation;
          reset_battle_state(battle_);
          battle_.deploy_variation = variation;
          battle_.redeployed = true;
          bot.set_state(State::DEPLOY);
          // Leaves without reporting stats or disarming the dump, because the same battle is still
          // going on.
          return;
        }
        if (auto end = match(bot, screen, "end_battle_button")) {
          bot_log.warning("Jang yana boshlanmadi — «Завершить бой» bilan yakunlanadi");
          bot.adb().tap(end->x, end->y);
          bot._interruptible_sleep(bot._fixed(FINISH_AFTER_SURRENDER_S));
          // The loop goes on after this tap and leaves through the result button, the home screen
          // or the timeout, like any other ending.
          continue;
        }
      }
    } else {
      unstarted_polls = 0;
    }
    if (bot._dismiss_blocking_popup(screen)) {
      bot._interruptible_sleep(bot._fixed(FINISH_AFTER_POPUP_S));
      continue;
    }
    const double elapsed = monotonic_now() - start;

    if (should_surrender_for_dump(dump_armed && !surrendered, true, false)) {
      try {
        if (auto button = match(bot, screen, "surrender_button")) {
          bot_log.info("Kubok DUMP: ataylab taslim bo'linmoqda (Сдаться) — kubok chegarasi %d", finish_.trophy_target_high);
          // Both flags change before the taps, so an error inside surrender cannot lead to a
          // second attempt on the next poll.
          surrendered = true;
          dump_armed = false;
          surrender(bot, *button);
          continue;
        }
        // Warns once and not at every poll. The dump stays armed, so the button is looked for
        // again while the battle lasts.
        if (!dump_missing_warned_) {
          dump_missing_warned_ = true;
          bot_log.warning(
              "Kubok DUMP so'ralgan, lekin ekranда «Сдаться» topilmadi — jang odatdagi yo'l bilan yakunlanadi");
        }
      } catch (const std::exception& e) {
        if (is_bot_fault(e)) throw;
        bot_log.warning("Kubok DUMP xatosi (jang odatdagicha yakunlanadi): %s", e.what());
        dump_armed = false;
      }
    }

    bool plateau = false;
    // Samples are taken only when the settings call for them; otherwise plateau stays false and
    // cannot be the reason for an early end.
    if (should_sample_battle_loot(finish_)) {
      _sample_battle_loot(bot, screen, elapsed);
      plateau = loot_has_plateaued(battle_.loot_samples, finish_.loot_plateau_seconds);
    }
    const EarlyEndDecision d = decide_early_end(finish_, surrendered, elapsed, plateau);
    if (d.look_for_surrender) {
      // If the button is not visible, nothing is marked and the next poll decides afresh.
      if (auto button = match(bot, screen, "surrender_button")) {
        // nullopt if there are no samples or if the latest one could not be read.
        std::optional<int64_t> newest = battle_.loot_samples.empty() ? std::nullopt : battle_.loot_samples.back().total;
        bot_log.info(early_end_log_line(finish_, elapsed, d.by_plateau, newest));
        surrendered = true;
        surrender(bot, *button);
        // Goes straight to the next poll, since surrender has already waited.
        continue;
      }
    }
    bot._interruptible_sleep(bot._fixed(FINISH_POLL_S));
  }

  // A stopped run taps nothing more, reports no stats and leaves the state as it is.
  if (bot.stop_requested()) return;
  if (result_button) {
    bot_log.info("Natija ekrani — Домой bosildi");
    bot.adb().tap(result_button->x, result_button->y);
  } else {
    // Reached both from the home screen and after a timeout, so a new screenshot tells them apart;
    // the fallback route runs only if the bot is not home yet.
    const cv::Mat screen = bot.screenshot();
    if (!bot._is_on_home(screen)) {
      bot_log.warning("Natija tugmasi topilmadi (timeout) — xavfsiz HOME");
      bot._log_screen_not_found("FINISH timeout", FINISH_TIMEOUT_TEMPLATES);
      bot._go_home_safe();
    }
  }
  bot._interruptible_sleep(bot._fixed(FINISH_AFTER_RETURN_S));
  bot._emit_stats();
  // Cleared even if no surrender took place, so a dump request lasts for one finished battle and
  // does not carry over to the next.
  dump_armed = false;
  bot.set_state(state_after_finish(bot.strategy(), finish_.collect_after_attack) == AfterFinish::Collect ? State::COLLECT
                                                                                                      : State::HOME);
}

}  // namespace sarvik::attack
