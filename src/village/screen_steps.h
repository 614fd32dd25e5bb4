// Small screen steps the village navigations share: is a template calibrated, wait until the
// next screen shows one, the crop of the screen under a match.
#pragma once

#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "core/bot_context.h"
#include "vision/vision.h"

namespace sarvik::village {

// A task that keeps failing is left alone for a growing number of its turns (1, 2, 4 ... 16),
// so a screen that never shows what the task needs cannot hold the bot in a loop.
class TaskBackoff {
 public:
  bool skip();          // true: this turn is skipped
  int fail();           // a turn without result; returns the consecutive failures
  void succeed() { failures_ = skip_left_ = 0; }
  int failures() const { return failures_; }

 private:
  int failures_ = 0;
  int skip_left_ = 0;
};

// The template (or one of its variants) is in the template folder.
bool template_present(BotContext& bot, const std::string& name);

// Takes screenshots until `name` shows, the stop flag is set or `timeout_s` (a fixed wait,
// shortened in tests) has passed. The last frame goes to `frame` when given.
std::optional<vision::Match> wait_for_template(BotContext& bot, const std::string& name, double timeout_s,
                                               cv::Mat* frame = nullptr);

// The part of `screen` the template covers at `match` (its own size), clipped; empty when the
// template cannot be loaded.
cv::Mat crop_under_match(BotContext& bot, const cv::Mat& screen, const std::string& name, const vision::Match& match);

// Taps the match and waits `settle_s` (fixed); false when the stop flag ended the wait.
bool tap_and_settle(BotContext& bot, const vision::Match& match, double settle_s);

}  // namespace sarvik::village
