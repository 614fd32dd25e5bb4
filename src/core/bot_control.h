// The remote-control manager of a bot: Telegram commands reach the bot only through its
// thread-safe members (stop, counters, the statistics snapshot, the account-switch request).
#pragma once

#include <memory>

#include "core/bot.h"
#include "reporting/telegram_control.h"

namespace sarvik {

// The bot must outlive the manager's use (the control server stops within the bot's run).
std::shared_ptr<BotManagerProtocol> make_bot_control(VellBot& bot);

}  // namespace sarvik
