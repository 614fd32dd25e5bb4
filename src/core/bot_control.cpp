/*
 * Turns remote commands into calls on a bot, through function hooks wrapped in an adapter. An
 * account switch is not carried out here: the request only raises an atomic flag, which
 * take_account_switch_request reads and clears later. Each hook holds the bot by reference and
 * asks it anew at each call.
 */
#include "core/bot_control.h"

#include "app/bot_log.h"

namespace sarvik {

std::pair<bool, std::string> VellBot::request_account_switch() {
  if (!config_.get_bool("account_switch.enabled", false))
    return {false, "Akkaunt-rotatsiya o'chirilgan (config: account_switch.enabled: false)."};
  // Requests repeated before the flag is consumed collapse into one.
  switch_requested_.store(true);
  bot_log.info("Masofaviy so'rov: keyingi akkauntga o'tish (HOME'da bajariladi)");
  return {true, "Qabul qilindi — bot xavfsiz nuqtaga (uy ekrani) yetgach keyingi akkauntga o'tadi."};
}

std::shared_ptr<BotManagerProtocol> make_bot_control(VellBot& bot) {
  BotControlHooks hooks;
  hooks.running = [&bot] { return bot.running(); };
  hooks.stop = [&bot] { bot.stop(); };
  hooks.state_name = [&bot] { return std::string(state_name(bot.state())); };
  hooks.attack_count = [&bot] { return bot.attack_count(); };
  hooks.error_count = [&bot] { return bot.error_count(); };
  hooks.instance_name = [&bot] { return bot.instance_name(); };
  hooks.stats = [&bot] { return std::optional<BotStats>(bot.stats_snapshot()); };
  hooks.request_account_switch = [&bot] { return bot.request_account_switch(); };
  return std::make_shared<BotControlAdapter>(std::move(hooks));
}

}  // namespace sarvik
