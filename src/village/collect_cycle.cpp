/*
 * Carries out one collection round on the device: it searches screenshots for bubble templates,
 * rejects hits of the wrong colour, taps one bubble per type and checks a later frame to see which
 * bubbles went. The main handler repeats this in passes, growing a set of tapped types that the
 * next scan leaves out, and then hands that set to the swipe tour. Choices that need no device,
 * such as targets, tap order and log text, come from the collection plan functions. Stop requests
 * are checked between steps, and a stopped round returns without changing the bot's state.
 */
#include "village/collect_cycle.h"

#include <chrono>
#include <exception>

#include "app/bot_log.h"
#include "device/adb_client.h"
#include "vision/vision.h"

namespace sarvik::village {
CollectCycle::CollectCycle(const Value& config) : collect_(CollectSettings::from_config(config)) {}

// A template that fails to load and one that loads as empty both count as absent, so the result
// holds names whose image was available at this call.
std::set<std::string> CollectCycle::present_templates(BotContext& bot) {
  std::set<std::string> present;
  for (const CollectType& t : COLLECT_TYPE_TEMPLATES)
    for (const std::string& name : t.templates) {
      // Caught per name, so one unreadable image does not hide the remaining templates.
      try {
        if (bot.vision().load_template(name)) present.insert(name);
      } catch (const std::exception&) {
      }
    }
  return present;
}

namespace {

MeanColour mean_colour(const cv::Mat& image) {
  const cv::Scalar m = cv::mean(image);
  return {m[0], m[1], m[2]};
}

// The patch a match covers: the template's size at the scale it was last found at.
cv::Rect match_window(vision::Vision& v, const std::string& templ, const cv::Mat& templ_image, int x, int y) {
  // Relies on the last recorded hit for this template, so call it after searching for that same
  // template. With no hit the scale is 1.0. A 40x30 template at scale 0.5 centred on (100, 80)
  // gives a 20x15 window starting at (90, 73). The window can reach past the image edge, so
  // callers clip it before cropping.
  const auto hit = v.last_hit(templ);
  const double scale = hit ? hit->second : 1.0;
  const int w = std::max(1, int(templ_image.cols * scale)), h = std::max(1, int(templ_image.rows * scale));
  return cv::Rect(x - w / 2, y - h / 2, w, h);
}

}  // namespace

std::map<std::string, MeanColour> CollectCycle::template_colours(BotContext& bot, const std::set<std::string>& present) {
  std::map<std::string, MeanColour> out;
  // Dark is included even when its collection is switched off: its colour must stay among the
  // references, or a dark bubble could be taken for the nearest remaining type.
  for (const ScanTarget& t : collect_scan_targets(present, true, {})) {
    try {
      // A type whose image cannot be loaded gets no reference colour, and the colour check can
      // then never name it.
      if (auto image = bot.vision().load_template(t.templ)) out[t.type] = mean_colour(*image);
    } catch (const std::exception&) {
    }
  }
  return out;
}

// Skipped types are not searched for, but their colours still take part in the comparison. The
// result has an entry only for types with at least one accepted hit, so callers can test it with
// empty().
BubblesByType CollectCycle::_scan_collect_bubbles(BotContext& bot, const cv::Mat& screen, bool diag,
                                                  const std::set<std::string>& skip_types) {
  BubblesByType found;
  std::vector<std::pair<std::string, double>> notes;
  vision::Vision& v = bot.vision();
  const std::set<std::string> present = present_templates(bot);
  const std::map<std::string, MeanColour> colours = template_colours(bot, present);
  const cv::Rect frame_rect(0, 0, screen.cols, screen.rows);
  for (const ScanTarget& target : collect_scan_targets(present, collect_.dark_elixir_enabled, skip_types)) {
    auto hits = v.find_all(screen, target.templ, collect_.confidence);
    const auto templ_image = v.load_template(target.templ);
    // The bubbles share their shape: a hit counts for this type only where its colour does.
    std::vector<BubbleMatch> kept;
    for (const auto& m : hits) {
      if (!templ_image) break;
      // Clipping keeps the crop inside the frame, since OpenCV throws on a region outside the
      // matrix.
      const cv::Rect r = match_window(v, target.templ, *templ_image, m.x, m.y) & frame_rect;
      if (r.empty()) continue;
      const std::string by_colour = bubble_colour_type(mean_colour(screen(r)), colours);
      if (by_colour != target.type) {
        bot_log.debug("Pufakcha (%d, %d) %s shakliga mos (%.2f), rangi esa %s — o'tkazildi", m.x, m.y, target.type,
                      m.score, by_colour.empty() ? "noma'lum" : by_colour);
        continue;
      }
      kept.push_back({double(m.x), double(m.y), m.score});
    }
    if (!kept.empty()) {
      found[target.type] = kept;
      continue;
    }
    if (diag) {
      // Reached only when a type had no accepted hit. The best raw score shows how near the
      // template came to the threshold; a failed measurement is logged as 0.
      double best = 0.0;
      try {
        best = v.best_match_score(screen, target.templ);
      } catch (const std::exception&) {
        best = 0.0;
      }
      notes.emplace_back(target.templ, best);
    }
  }
  if (!notes.empty() && found.empty()) bot_log.info(collect_not_found_log_line(notes, collect_.confidence));
  return found;
}

void CollectCycle::_handle_collect(BotContext& bot) {
  if (bot.stop_requested()) return;
  // This exit comes before the hook and the time stamp, so a round without templates does not
  // count as a collection.
  if (!any_collect_template_present(present_templates(bot))) {
    bot_log.info("Kollektor templatelari kalibrlanmagan — yig'ish o'tkazib yuboriladi");
    bot.set_state(State::HOME);
    return;
  }
  // The collector estimate covers the time since the previous collection: before the new stamp.
  if (before_collect) before_collect(bot);
  bot_log.info("Kollektorlardan yig'ish (iterativ, tur-bo'yicha)...");
  // Stamped before anything is tapped, so a round that finds no bubble, or is stopped later, still
  // moves the time forward.
  _last_collect_ts = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  bot._go_home_safe();
  bot._interruptible_sleep(bot._fixed(2.0));
  if (bot.stop_requested()) return;
  if (collect_.zoom_before && bot._zoom_out("collect")) bot._interruptible_sleep(bot._fixed(0.8));

  std::set<std::string> tapped;
  std::vector<std::string> collected;
  int count = 0;
  cv::Mat screen = bot.screenshot();
  // Each pass that taps adds at least one type to `tapped`, so three types need at most three
  // tapping passes. If gold and elixir show first, pass 0 taps both, pass 1 searches for dark
  // alone, and an empty plan ends the loop.
  for (int p = 0; p < collect_.pass_limit(); ++p) {
    if (bot.stop_requested()) return;
    // The frame taken to verify the previous taps doubles as this pass's input; a new one is taken
    // only if that frame came back empty.
    if (p > 0 && screen.empty()) screen = bot.screenshot();
    const BubblesByType bubbles = _scan_collect_bubbles(bot, screen, p == 0, tapped);
    const std::vector<PlannedTap> taps = plan_collect_taps(bubbles, collect_.confidence);
    if (taps.empty()) {
      if (p == 0) bot_log.info("Tayyor kollektor topilmadi");
      break;
    }
    bot_log.info(collect_pass_log_line(p, taps));
    // Marked before the result is known, so a bubble that stays after its tap is not tried again,
    // neither in later passes nor in the tour. `count` likewise counts taps sent, while
    // `collected` holds the confirmed ones.
    for (const PlannedTap& t : taps) tapped.insert(t.type);
    count += int(taps.size());
    screen = tap_and_verify(bot, taps, 0.5, collected);
    if (bot.stop_requested()) return;
  }
  bot_log.info(collect_done_log_line(count, collected));
  // The tour and the wait after it look at new screenshots; this one need not stay in memory.
  screen.release();
  _swipe_collect_tour(bot, tapped);
  if (bot.stop_requested()) return;
  if (bot.strategy() == "farming_only") {
    bot_log.info("Farming-only: keyingi yig'ishgacha %.0f soniya kutiladi", collect_.farming_collect_interval);
    // The wait happens inside this state: HOME is set only once it has run to its end, and a false
    // result leaves the state as it is.
    if (!bot._watchful_sleep(collect_.farming_collect_interval)) return;
  }
  bot.set_state(State::HOME);
}

// Doubt counts as "still there": an empty frame, an unloadable template or a type without a
// template returns false, so the tap is not reported as collected.
bool CollectCycle::_bubble_gone(BotContext& bot, const cv::Mat& screen, const std::string& type, int x, int y) {
  if (screen.empty()) return false;
  vision::Vision& v = bot.vision();
  for (const ScanTarget& t : collect_scan_targets(present_templates(bot), true, {})) {
    if (t.type != type) continue;
    const auto templ = v.load_template(t.templ);
    if (!templ) return false;
    // Around the tapped point, a little more than the bubble and the tap's offset.
    const int rw = templ->cols + 4 * COLLECT_TAP_RADIUS, rh = templ->rows + 4 * COLLECT_TAP_RADIUS;
    const cv::Rect r = cv::Rect(x - rw, y - rh, 2 * rw, 2 * rh) & cv::Rect(0, 0, screen.cols, screen.rows);
    if (r.empty()) return true;
    const auto m = v.template_match(screen, t.templ, collect_.confidence, cv::TM_CCOEFF_NORMED,
                                    vision::Region{r.x, r.y, r.width, r.height});
    if (!m) return true;
    // A bubble of another colour there now is not this one.
    const cv::Rect w = match_window(v, t.templ, *templ, m->x, m->y) & cv::Rect(0, 0, screen.cols, screen.rows);
    return w.empty() || bubble_colour_type(mean_colour(screen(w)), template_colours(bot, present_templates(bot))) != type;
  }
  return false;
}

// Sends the whole batch before looking, so one screenshot serves every check. A stop returns an
// empty frame and leaves the taps already sent unconfirmed.
cv::Mat CollectCycle::tap_and_verify(BotContext& bot, const std::vector<PlannedTap>& taps, double pause_s,
                                     std::vector<std::string>& collected) {
  for (const PlannedTap& t : taps) {
    if (bot.stop_requested()) return {};
    bot.adb().tap_random_offset(t.x, t.y, COLLECT_TAP_RADIUS);
    // The pause also follows the last tap, which gives its bubble time to vanish before the
    // screenshot.
    bot._interruptible_sleep(bot._fixed(pause_s));
  }
  if (bot.stop_requested()) return {};
  cv::Mat screen = bot.screenshot();
  for (const PlannedTap& t : taps) {
    if (_bubble_gone(bot, screen, t.type, t.x, t.y)) collected.push_back(t.type);
    else bot_log.warning(bubble_stayed_log_line(t.type));
  }
  return screen;
}

void CollectCycle::_swipe_collect_tour(BotContext& bot, const std::set<std::string>& skip_types) {
  if (!collect_tour_needed(collect_.tour_enabled, collect_.dark_elixir_enabled, skip_types)) {
    if (collect_.tour_enabled) bot_log.debug("Xarita-tur o'tkazib yuborildi — barcha tur allaqachon yig'ilgan");
    return;
  }
  std::vector<std::string> collected;
  for (const Drag& d : collect_tour_drags(bot.screen_w(), bot.screen_h())) {
    if (bot.stop_requested()) return;
    bot.adb().swipe(d.x1, d.y1, d.x2, d.y2, d.duration_ms);
    bot._interruptible_sleep(bot._fixed(0.8));
    // The drag has moved the view, so earlier coordinates no longer apply and each stop needs its
    // own frame and scan. Diagnostics are off here, so an empty view logs no not-found line.
    const cv::Mat screen = bot.screenshot();
    const std::vector<PlannedTap> taps =
        plan_collect_taps(_scan_collect_bubbles(bot, screen, false, skip_types), collect_.confidence);
    if (taps.empty()) continue;
    tap_and_verify(bot, taps, 0.4, collected);
    if (bot.stop_requested()) return;
  }
  // Counts confirmed taps rather than distinct types: gold confirmed after two different drags
  // adds 2.
  const int extra = int(collected.size());
  if (extra > 0) bot_log.info("Xarita-tur: qo'shimcha %d kollektor yig'ildi", extra);
}

}  // namespace sarvik::village
