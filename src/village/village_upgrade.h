// The home screen's village tasks that spend builders: upgrade one building through its green
// badge, the panel's upgrade button and the confirmation (with the wall price advisory), and
// build one new building from the shop in the ranked category order.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/bot_context.h"
#include "village/builder_strategy.h"
#include "village/elements.h"
#include "village/inventory_source.h"
#include "village/own_resources.h"
#include "village/screen_steps.h"
#include "village/shop_rules.h"
#include "village/village_settings.h"

namespace sarvik::village {

class StorageWatch;


class VillageUpgrade {
 public:
  VillageUpgrade(const Value& config, std::shared_ptr<const ElementsDB> elements, StorageWatch* storage, InventoryLoader inventory = {},
                 CurrentAccount account = {});

  // Home tasks: never change the state; false always (no account switch from here).
  bool _maybe_upgrade_village(BotContext& bot, const cv::Mat& screen);
  bool _maybe_auto_build(BotContext& bot, const cv::Mat& screen);

  void _log_wall_price_advisory(BotContext& bot, const cv::Mat& screen, int badge_count);
  std::vector<std::string> _ranked_build_categories() const;
  std::vector<Candidate> _build_upgrade_candidates(const std::vector<std::string>& categories) const;
  std::vector<CardVerdict> _scan_shop_cards(BotContext& bot, const cv::Mat& screen) const;
  ShopCardGeometry _scaled_shop_card_geometry(BotContext& bot) const;

  const VillageSettings& settings() const { return settings_; }
  const ElementsDB& elements() const { return *elements_; }
  // The inventory snapshot the advisories read: of the rotation's account, else the default.
  std::optional<Value> current_inventory() const;

 private:
  // Polls the screen until `name` shows or the screen timeout passes.
  std::optional<vision::Match> wait_for(BotContext& bot, const std::string& name, cv::Mat* frame = nullptr);
  void record_building(BotContext& bot, const std::string& log_line, const std::string& message);
  // Own resources on a frame; absent amounts where they could not be read.
  OwnResources read_resources(BotContext& bot, const cv::Mat& screen);
  bool upgrade_flow(BotContext& bot, const cv::Mat& screen);
  bool build_flow(BotContext& bot, const cv::Mat& screen);
  // One category: its button, then its pages; true when a card was chosen (and bought or not).
  std::optional<int> choose_card(BotContext& bot, const std::string& category, cv::Mat* frame);

  VillageSettings settings_;
  std::shared_ptr<const ElementsDB> elements_;
  StorageWatch* storage_;
  InventoryLoader inventory_;
  CurrentAccount account_;
  bool _wall_job_active = false;  // nothing sets it: the game shows no busy wall builder
  bool upgraded_this_visit_ = false;  // the shop task then looks at the builders afresh
  bool _upgrade_notcal_warned = false;
  bool _build_notcal_warned = false;
  bool _build_place_notcal_warned = false;
  bool _upgrade_backoff_warned = false;
  bool _build_backoff_warned = false;
  TaskBackoff upgrade_backoff_;
  TaskBackoff build_backoff_;
};

}  // namespace sarvik::village
