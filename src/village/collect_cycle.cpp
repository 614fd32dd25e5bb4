#include "village/collect_cycle.h"

#include <chrono>
#include <exception>

#include "app/log.h"
#include "device/adb_client.h"
#include "vision/vision.h"

namespace sarvik::village {
namespace {
const logging::Logger log("bot");
}  // namespace

CollectCycle::CollectCycle(const Value& config) : collect_(CollectSettings::from_config(config)) {}

std::set<std::string> CollectCycle::present_templates(BotContext& bot) {
  std::set<std::string> present;
  for (const CollectType& t : COLLECT_TYPE_TEMPLATES)
    for (const std::string& name : t.templates) {
      try {
        if (bot.vision().load_template(name)) present.insert(name);
      } catch (const std::exception&) {
      }
    }
  return present;
}

BubblesByType CollectCycle::_scan_collect_bubbles(BotContext& bot, const cv::Mat& screen, bool diag,
                                                  const std::set<std::string>& skip_types) {
  BubblesByType found;
  std::vector<std::pair<std::string, double>> notes;
  vision::Vision& v = bot.vision();
  for (const ScanTarget& target :
       collect_scan_targets(present_templates(bot), collect_.dark_elixir_enabled, skip_types)) {
    auto hits = v.find_all(screen, target.templ, collect_.confidence);
    if (!hits.empty()) {
      auto& list = found[target.type];
      for (const auto& m : hits) list.push_back({double(m.x), double(m.y), m.score});
      continue;
    }
    if (diag) {
      double best = 0.0;
      try {
        best = v.best_match_score(screen, target.templ);
      } catch (const std::exception&) {
        best = 0.0;
      }
      notes.emplace_back(target.templ, best);
    }
  }
  if (!notes.empty() && found.empty()) log.info(collect_not_found_log_line(notes, collect_.confidence));
  return found;
}

void CollectCycle::_handle_collect(BotContext& bot) {
  if (bot.stop_requested()) return;
  if (!any_collect_template_present(present_templates(bot))) {
    log.info("Kollektor templatelari kalibrlanmagan — yig'ish o'tkazib yuboriladi");
    bot.set_state(State::HOME);
    return;
  }
  // The collector estimate covers the time since the previous collection: before the new stamp.
  if (before_collect) before_collect(bot);
  log.info("Kollektorlardan yig'ish (iterativ, tur-bo'yicha)...");
  _last_collect_ts = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  bot._go_home_safe();
  bot._interruptible_sleep(bot._fixed(2.0));
  if (bot.stop_requested()) return;
  if (collect_.zoom_before && bot._zoom_out("collect")) bot._interruptible_sleep(bot._fixed(0.8));

  std::set<std::string> tapped;
  int count = 0;
  for (int p = 0; p < collect_.pass_limit(); ++p) {
    if (bot.stop_requested()) return;
    const cv::Mat screen = bot.screenshot();
    const BubblesByType bubbles = _scan_collect_bubbles(bot, screen, p == 0, tapped);
    const std::vector<PlannedTap> taps = plan_collect_taps(bubbles, collect_.confidence);
    if (taps.empty()) {
      if (p == 0) log.info("Tayyor kollektor topilmadi");
      break;
    }
    log.info(collect_pass_log_line(p, taps));
    for (const PlannedTap& t : taps) {
      if (bot.stop_requested()) return;
      bot.adb().tap_random_offset(t.x, t.y, COLLECT_TAP_RADIUS);
      tapped.insert(t.type);
      ++count;
      bot._interruptible_sleep(bot._fixed(0.5));
    }
  }
  log.info("Kollektor-yig'ish tugadi: %d tap", count);
  _swipe_collect_tour(bot, tapped);
  if (bot.stop_requested()) return;
  if (bot.strategy() == "farming_only") {
    log.info("Farming-only: keyingi yig'ishgacha %.0f soniya kutiladi", collect_.farming_collect_interval);
    if (!bot._watchful_sleep(collect_.farming_collect_interval)) return;
  }
  bot.set_state(State::HOME);
}

void CollectCycle::_swipe_collect_tour(BotContext& bot, const std::set<std::string>& skip_types) {
  if (!collect_tour_needed(collect_.tour_enabled, collect_.dark_elixir_enabled, skip_types)) {
    if (collect_.tour_enabled) log.debug("Xarita-tur o'tkazib yuborildi — barcha tur allaqachon yig'ilgan");
    return;
  }
  int extra = 0;
  for (const Drag& d : collect_tour_drags(bot.screen_w(), bot.screen_h())) {
    if (bot.stop_requested()) return;
    bot.adb().swipe(d.x1, d.y1, d.x2, d.y2, d.duration_ms);
    bot._interruptible_sleep(bot._fixed(0.8));
    const cv::Mat screen = bot.screenshot();
    for (const PlannedTap& t : plan_collect_taps(_scan_collect_bubbles(bot, screen, false, skip_types), collect_.confidence)) {
      if (bot.stop_requested()) return;
      bot.adb().tap_random_offset(t.x, t.y, COLLECT_TAP_RADIUS);
      ++extra;
      bot._interruptible_sleep(bot._fixed(0.4));
    }
  }
  if (extra > 0) log.info("Xarita-tur: qo'shimcha %d kollektor yig'ildi", extra);
}

}  // namespace sarvik::village
