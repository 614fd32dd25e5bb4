// The clan's troop request from the home screen: open the clan castle, send the request when
// its button is in colour, and keep to the cool-down between two requests.
#pragma once

#include <functional>
#include <optional>

#include <opencv2/core.hpp>

#include "core/bot_context.h"
#include "village/village_settings.h"
#include "village/screen_steps.h"

namespace sarvik::village {

class DonationRequest {
 public:
  // `clock`: wall-clock seconds (tests give their own).
  explicit DonationRequest(const Value& config, std::function<double()> clock = {});

  // The home task (the home handler runs it on every `donation.check_every`-th visit); never
  // changes the state.
  bool _maybe_request_donation(BotContext& bot, const cv::Mat& screen);

  const std::optional<double>& last_request_ts() const { return _last_donation_request_ts; }
  int requests_sent() const { return sent_; }

 private:
  bool request_flow(BotContext& bot, const cv::Mat& screen);

  VillageSettings settings_;
  std::function<double()> clock_;
  std::optional<double> _last_donation_request_ts;
  bool _donation_warned = false;
  bool _donation_backoff_warned = false;
  TaskBackoff backoff_;
  int sent_ = 0;
};

}  // namespace sarvik::village
