// The bot's side of account rotation: the SWITCH_ACCOUNT state's handler, the home screen's
// check whether a switch is due, reading the account in front from the home screen, and the
// rotation state file kept up to date. The switch itself is the AccountSwitcher's.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "accounts/account_switcher.h"
#include "accounts/rotation_state.h"
#include "app/value.h"
#include "core/bot_context.h"

namespace sarvik::accounts {

// The player's name on the home screen (x, y, w, h in screen pixels) when the region file has
// no `account_name_roi`.
inline const Value ACCOUNT_NAME_ROI = Value::list({45, 10, 235, 32});

struct RotationSettings {
  bool enabled = false;
  Value switch_after = Value::map();
  std::vector<std::string> skip;
  int zoom_reset_pinches = 3;
  std::string state_file = "logs/rotation_state.json";
  bool zoom_enabled = true;
};
RotationSettings rotation_settings(const Value& config);

class AccountRotation {
 public:
  // The storage unit's pending "storages full" switch: read and cleared from here.
  struct StorageLink {
    std::function<bool()> pending;
    std::function<void()> clear;  // clears the pending switch and the no-gain memory
  };
  AccountRotation(const Value& config, StorageLink storage = {}, SwitcherOptions switcher_options = {});

  // Home task: reads the account in front once, counts the attacks since the last visit and
  // enters SWITCH_ACCOUNT when a switch is due (true).
  bool home_check(BotContext& bot, const cv::Mat& screen);
  void _maybe_seed_current_account(BotContext& bot, const cv::Mat& screen);
  bool _should_switch_account_now(BotContext& bot);
  void _record_attack_for_rotation(int attacks = 1);
  void _handle_switch_account(BotContext& bot);

  const RotationState& state() const { return state_; }
  AccountSwitcher* switcher() { return switcher_.get(); }

 private:
  AccountSwitcher& _get_account_switcher(BotContext& bot);
  void save();
  void count_new_attacks(BotContext& bot);

  RotationSettings settings_;
  StorageLink storage_;
  SwitcherOptions switcher_options_;
  RotationState state_;
  std::unique_ptr<AccountSwitcher> switcher_;
  std::vector<std::string> full_accounts_;  // storages found full in this run: not switched to
  bool seeded_this_run_ = false;
  int attacks_seen_ = -1;  // the bot's attack count at the last look
};

}  // namespace sarvik::accounts
