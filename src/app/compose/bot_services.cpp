#include "app/compose/bot_services.h"

#include <memory>

#include "app/compose/bot_pacing.h"
#include "app/compose/telemetry_port.h"
#include "core/bot_control.h"
#include "core/bot_zoom.h"
#include "reporting/notifier.h"
#include "reporting/telegram_control.h"

namespace sarvik {

namespace {

// The pinch zoom-out with its per-view gate.
void plug_zoom(VellBot& bot) { bot.set_zoom(std::make_shared<BotZoom>(bot)); }

// The lasting telemetry record of the bot's runs (telemetry.enabled, telemetry.db_path).
void plug_telemetry(VellBot& bot) { bot.set_telemetry(make_telemetry_port(bot.config())); }

// Telegram notifications from the `telegram` settings (off unless enabled with a token and a chat).
void plug_notifier(VellBot& bot) { bot.set_notifier(TelegramNotifier::from_config(bot.config())); }

// Telegram remote control (off unless control_enabled with a token and an allowed chat).
void plug_control_server(VellBot& bot) {
  bot.set_control_server(std::make_shared<ControlServer>(make_bot_control(bot), bot.config()));
}

// Human-like pauses after every tick and the work/break schedule (humanize.*).
void plug_pacing(VellBot& bot) { bot.set_pacing(make_bot_pacing(bot)); }

}  // namespace

void plug_bot_services(VellBot& bot) {
  plug_zoom(bot);
  plug_telemetry(bot);
  plug_notifier(bot);
  plug_control_server(bot);
  plug_pacing(bot);
}

}  // namespace sarvik
