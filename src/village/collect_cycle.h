// The COLLECT state: one tap on a ready bubble per resource type (it collects that type from
// every producer), rescans for the types still showing, then a short tour of the village.
#pragma once

#include <functional>
#include <optional>
#include <map>
#include <set>
#include <vector>
#include <string>

#include <opencv2/core.hpp>

#include "core/bot_context.h"
#include "village/collect_plan.h"

namespace sarvik::village {

class CollectCycle {
 public:
  explicit CollectCycle(const Value& config);

  void _handle_collect(BotContext& bot);
  BubblesByType _scan_collect_bubbles(BotContext& bot, const cv::Mat& screen, bool diag = true,
                                      const std::set<std::string>& skip_types = {});
  void _swipe_collect_tour(BotContext& bot, const std::set<std::string>& skip_types = {});
  // Whether the bubble of `type` tapped at (x, y) is gone on `screen`.
  bool _bubble_gone(BotContext& bot, const cv::Mat& screen, const std::string& type, int x, int y);

  const std::optional<double>& last_collect_ts() const { return _last_collect_ts; }
  // Runs before each collection stamps its time (the collector estimate's advisory line).
  std::function<void(BotContext&)> before_collect;
  const CollectSettings& settings() const { return collect_; }

 private:
  std::set<std::string> present_templates(BotContext& bot);
  // The mean colour of each type's bubble template (the first present one per type).
  std::map<std::string, MeanColour> template_colours(BotContext& bot, const std::set<std::string>& present);
  // Taps the planned bubbles, then checks on one fresh frame which of them went; returns
  // that frame (the next scan's) and adds the types seen to go to `collected`.
  cv::Mat tap_and_verify(BotContext& bot, const std::vector<PlannedTap>& taps, double pause_s,
                         std::vector<std::string>& collected);

  CollectSettings collect_;
  std::optional<double> _last_collect_ts;
};

}  // namespace sarvik::village
