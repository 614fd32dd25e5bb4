/*
 * Slows a bot down in two independent ways: a short pause and a longer scheduled break. Each has
 * its own flag, read from the configuration at construction and cleared for good when its part
 * throws. Both sleep through the bot's interruptible sleep and are skipped once a stop is
 * requested.
 */
#include "app/compose/bot_pacing.h"

#include <cmath>
#include <set>

#include "app/bot_log.h"
#include "app/text_format.h"
#include "app/text_util.h"

namespace sarvik {

namespace {


// Converted to names once, because the break check compares text and not State values.
const std::set<std::string>& safe_state_names() {
  static const std::set<std::string> names = [] {
    std::set<std::string> n;
    for (State s : SAFE_STOP_STATES) n.insert(std::string(state_name(s)));
    return n;
  }();
  return names;
}

}  // namespace

// The sleep callback captures the bot by reference, so the bot must outlive this object.
BotPacing::BotPacing(BotContext& bot, Clocks clocks)
    : bot_(bot),
      humanizer_(bot.config(), [&bot](double s) { bot._interruptible_sleep(s); }, clocks.rng),
      scheduler_(bot.config(), std::move(clocks.monotonic), std::move(clocks.wall_clock), clocks.rng) {
  humanize_on_ = humanizer_.enabled();
  schedule_on_ = scheduler_.enabled();
  if (humanize_on_ || schedule_on_)
    bot_log.info("Inson-simon xatti-harakat YOQILGAN (jitter=%s, reja=%s)", humanize_on_ ? "True" : "False",
                 schedule_on_ ? "True" : "False");
}

void BotPacing::pace() {
  if (!humanize_on_ || bot_.stop_requested()) return;
  try {
    humanizer_.pace();
  } catch (const std::exception& e) {
    humanize_on_ = false;
    bot_log.warning("Inson-simon jitter yiqildi — O'CHIRILDI, farm sikli davom etadi: %s", e.what());
  }
}

bool BotPacing::take_break_if_due() {
  if (!schedule_on_ || bot_.stop_requested()) return false;
  const std::string state(state_name(bot_.state()));
  if (!pacing::break_is_safe_now(state, safe_state_names())) return false;
  pacing::BreakVerdict verdict;
  try {
    verdict = scheduler_.should_break();
  } catch (const std::exception& e) {
    schedule_on_ = false;
    bot_log.warning("Tanaffus rejasi yiqildi — O'CHIRILDI, farm sikli davom etadi: %s", e.what());
    return false;
  }
  // The negated comparison also refuses a NaN duration, along with zero and negative ones.
  if (!verdict.needed || !(verdict.duration_s > 0)) return false;
  const double minutes = verdict.duration_s / 60.0;
  bot_log.info("Inson-simon tanaffus: %s — %.0f daqiqa dam (holat: %s)", verdict.reason, minutes, state);
  bot_._set_status("Tanaffus");
  bot_._notify(format("⏸ Bot tanaffusga chiqdi (%s): ~%d daqiqa.", verdict.reason,
                      static_cast<int>(round_half_even(minutes))),
               "schedule");
  bot_._interruptible_sleep(verdict.duration_s);
  bot_._mark_progress();
  // A stop can cut the sleep short; the running status is then not restored, but the break still
  // counts as taken.
  if (!bot_.stop_requested()) {
    bot_._set_status("Ishlamoqda");
    bot_log.info("Tanaffus tugadi — ish davom etadi.");
  }
  return true;
}

// When both flags are off, the object built here is freed on return.
std::shared_ptr<BotPacing> make_bot_pacing(BotContext& bot, BotPacing::Clocks clocks) {
  auto pacing = std::make_shared<BotPacing>(bot, std::move(clocks));
  return pacing->enabled() ? pacing : nullptr;
}

}  // namespace sarvik
