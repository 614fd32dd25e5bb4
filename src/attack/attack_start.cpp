/*
 * Records the start of one attack, updating the counters before the log line, milestone message
 * and save that report them.
 */
#include "attack/attack_start.h"

#include "app/bot_log.h"
#include "attack/deploy_plan.h"
#include "reporting/stats.h"

namespace sarvik::attack {

void begin_attack(BotContext& bot, int milestone_every) {
  // One copy feeds both statistics and telemetry, so they report the same loot.
  const LastLoot loot = bot.last_loot();
  bot.add_attack_count();
  bot.update_stats([&loot](BotStats& s) { s.record_attack_loot(loot.gold, loot.elixir, loot.dark); });
  const int count = bot.attack_count();
  // Loot that was not read goes out as null, distinct from 0.
  auto opt = [](const std::optional<int64_t>& v) { return v ? Value(*v) : Value(); };
  bot._telemetry_event("record_attack", {opt(loot.gold), opt(loot.elixir), opt(loot.dark)});
  bot_log.info("Hujum #%d boshlandi", count);
  if (is_attack_milestone(count, milestone_every))
    bot._notify(attack_milestone_message(count, format_summary(bot.stats_snapshot())), "milestone");
  bot._mark_progress();
  bot._save_stats();
}

}  // namespace sarvik::attack
