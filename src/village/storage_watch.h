// Own gold, elixir and dark elixir read from the screen, and what the bot does when the
// storages are full: stop attacking (and stop the bot), or hand over to account rotation.
#pragma once

#include <opencv2/core.hpp>

#include "core/bot_context.h"
#include "village/own_resources.h"

namespace sarvik::village {

class StorageWatch {
 public:
  explicit StorageWatch(const Value& config);

  const OwnResourceSettings& settings() const { return settings_; }

  OwnResources _read_own_resources(BotContext& bot, const cv::Mat& screen);
  // On the scout frame of a base judged worth attacking: true means do not attack (the bot
  // is stopping, or an account switch is pending).
  bool _check_storage_full(BotContext& bot, const cv::Mat& screen);
  void _on_storage_full_detected(BotContext& bot, bool numeric);
  // On a confirmed home screen: true means switch accounts now.
  bool _maybe_storage_rotation(BotContext& bot, const cv::Mat& screen);

  bool storage_full_pending() const { return storage_full_pending_; }
  // The account switcher: after a switch (or when no other account is left).
  void clear_storage_full_pending() { storage_full_pending_ = false; }
  void reset_no_gain() { no_gain_ = {}; }
  const NoGainState& no_gain() const { return no_gain_; }

 private:
  OwnResourceSettings settings_;
  NoGainState no_gain_;
  int fault_epoch_seen_ = 0;
  bool storage_full_pending_ = false;
  bool storage_rot_warned_ = false;
};

}  // namespace sarvik::village
