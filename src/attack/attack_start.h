// The one moment an attack counts: the loot was judged good enough and the deploy begins.
// The log's attack number, the statistics file and the telemetry all count it here, once.
#pragma once

#include "core/bot_context.h"

namespace sarvik::attack {

// attacks + 1 in the bot and in its statistics (with the last loot read), the telemetry's
// record_attack, "Hujum #N boshlandi", the milestone message every `milestone_every` attacks,
// and the watchdog's progress mark (a new battle).
void begin_attack(BotContext& bot, int milestone_every);

}  // namespace sarvik::attack
