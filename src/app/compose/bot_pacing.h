// The bot's human-like pacing: the pause after every tick and the work/break schedule, taken
// only in a state where stopping is safe. Either part that fails switches itself off for the
// rest of the run; the farming goes on.
#pragma once

#include <memory>

#include "core/bot_context.h"
#include "core/bot_plugins.h"
#include "pacing/humanize.h"

namespace sarvik {

// The schedule's time sources and the random source (tests inject their own).
struct PacingClocks {
  pacing::BreakScheduler::MonotonicFn monotonic;  // empty: the steady clock
  pacing::BreakScheduler::WallClockFn wall_clock;  // empty: the local time
  pacing::Rng* rng = nullptr;                      // null: the process-wide source
};

class BotPacing : public PacingPort {
 public:
  using Clocks = PacingClocks;
  explicit BotPacing(BotContext& bot, PacingClocks clocks = {});

  bool enabled() const override { return humanize_on_ || schedule_on_; }
  void pace() override;
  bool take_break_if_due() override;

 private:
  BotContext& bot_;
  pacing::Humanizer humanizer_;
  pacing::BreakScheduler scheduler_;
  bool humanize_on_ = false;
  bool schedule_on_ = false;
};

// A pacing for the bot, or null when both parts are off in its configuration.
std::shared_ptr<BotPacing> make_bot_pacing(BotContext& bot, PacingClocks clocks = {});

}  // namespace sarvik
