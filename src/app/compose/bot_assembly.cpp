/*
 * Builds a bot in a fixed order. The presets go into the options first, because the constructor
 * takes the options over; capabilities, handlers and services are then attached to the finished
 * bot.
 */
#include "app/compose/bot_assembly.h"

#include "app/compose/bot_presets.h"
#include "app/compose/bot_services.h"
#include "app/compose/feature_handlers.h"

namespace sarvik {

std::unique_ptr<VellBot> build_bot(const Value& config, VellBot::LogCallback log_callback,
                                   VellBot::StatusCallback status_callback, VellBot::StatsCallback stats_callback,
                                   BotOptions options) {
  auto army = std::make_shared<army::StartupArmy>();
  add_config_presets(options, army);
  auto bot = std::make_unique<VellBot>(config, std::move(log_callback), std::move(status_callback),
                                       std::move(stats_callback), std::move(options));
  bot->set_capabilities(build_capabilities());
  // Must follow construction, which is when the composition is recorded in army.
  install_feature_handlers(*bot, *army);
  plug_bot_services(*bot);
  return bot;
}

}  // namespace sarvik
