#include "app/compose/bot_services.h"

#include <memory>

#include "core/bot_zoom.h"

namespace sarvik {

namespace {

// The pinch zoom-out with its per-view gate.
void plug_zoom(VellBot& bot) { bot.set_zoom(std::make_shared<BotZoom>(bot)); }

// The lasting telemetry record: not part of this build yet (set_telemetry plugs one in).
void plug_telemetry(VellBot&) {}

// Telegram notifications: not part of this build yet (set_notifier plugs one in).
void plug_notifier(VellBot&) {}

// Telegram remote control: not part of this build yet (set_control_server plugs one in).
void plug_control_server(VellBot&) {}

// Human-like pauses and the break schedule: not part of this build yet (set_pacing plugs one in).
void plug_pacing(VellBot&) {}

}  // namespace

void plug_bot_services(VellBot& bot) {
  plug_zoom(bot);
  plug_telemetry(bot);
  plug_notifier(bot);
  plug_control_server(bot);
  plug_pacing(bot);
}

}  // namespace sarvik
