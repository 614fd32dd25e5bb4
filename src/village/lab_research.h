// Laboratory research from the home screen: open the laboratory, choose the first research
// on offer (its card in colour), confirm it, and go back to the village.
#pragma once

#include <opencv2/core.hpp>

#include "core/bot_context.h"
#include "village/village_settings.h"
#include "village/screen_steps.h"

namespace sarvik::village {

class LabResearch {
 public:
  explicit LabResearch(const Value& config);

  // The home task (the home handler runs it on every `lab_research.check_every`-th visit);
  // never changes the state.
  bool _maybe_lab_research(BotContext& bot, const cv::Mat& screen);

  int researches_started() const { return started_; }

 private:
  bool research_flow(BotContext& bot, const cv::Mat& screen);

  VillageSettings settings_;
  bool _lab_warned = false;
  bool _lab_backoff_warned = false;
  TaskBackoff backoff_;
  int started_ = 0;
};

}  // namespace sarvik::village
