/*
 * Queues two functions that each take a configuration and return an adjusted one: the attack
 * strategy goes in ahead of the army composition.
 */
#include "app/compose/bot_presets.h"

#include "app/bot_log.h"
#include "army/strategies.h"
#include "inventory/base_scan_service.h"

namespace sarvik {

void add_config_presets(BotOptions& options, const std::shared_ptr<army::StartupArmy>& army) {
  options.config_layers.push_back([](const Value& config) {
    Value laid = apply_attack_strategy(config);
    if (const Value* meta = laid.find("_attack_strategy_meta"); meta && meta->is_map())
      bot_log.info("Hujum-strategiya preseti: %s (%s)", meta->get_string("name", ""), meta->get_string("notes", ""));
    return laid;
  });
  // Captures the shared record by value, so it is still there when the layer runs after this
  // function has returned.
  options.config_layers.push_back([army](const Value& config) {
    // The level for scaling: the configuration's, else the base-inventory snapshot's.
    if (!config.get_bool("army_comp.enabled", false) && !config.get_bool("army_comp.rotation.enabled", false))
      return config;
    // Reached only when a composition or its rotation is on; otherwise the record stays as it was
    // created.
    const auto th = inventory::startup_th_level(config);
    army->snapshot_th = th ? std::optional<int64_t>(*th) : std::nullopt;
    army::AppliedComp applied = army::apply_army_comp(config, army->snapshot_th);
    army->comp = std::move(applied.comp);
    return std::move(applied.config);
  });
}

}  // namespace sarvik
