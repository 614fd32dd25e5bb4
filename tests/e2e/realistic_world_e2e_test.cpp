// The bot on the realistic simulated game at 1648x927 (drawn natively, compressed, noisy, with
// a drifting brightness, sparks and shadows, windows that only dim the village), with the
// calibration set cut from the clean world at 1600x900: a window over the village at start is
// closed rather than taken for home; the loot it reads and logs on every base is the world's
// own; it attacks the base worth it, returns home and collects.
#include <gtest/gtest.h>

#include "app/number_text.h"
#include "core/bot_fakes.h"
#include "farm_world.h"
#include "support/world_calibration.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
using nlohmann::json;

const char* const REALISTIC_WORLD =
    "source: game\n"
    "seed: 21\n"
    "time_scale: 8\n"
    "search_s: 1\n"
    "player: {trophies: 1000}\n"
    "army: {troop_capacity: 20, spell_capacity: 1, train_s_per_space: 0.5,\n"
    "       units: [{name: barbarian, count: 12}, {name: archer, count: 8}, {name: barbarian_king}, {name: rage, count: 1}]}\n"
    // At eight times the game's pace 30 s of scouting are under 4 s: a loaded machine's bot would
    // find the battle begun on a base it had skipped.
    "battle: {unit_life_s: 8, walk_s: 1, scout_s: 240}\n"
    // The numbers the issue saw misread, a base without dark elixir, then one worth attacking.
    "bases:\n"
    "  list:\n"
    "    - {gold: 5007, elixir: 5487, dark: 0}\n"
    "    - {gold: 80102, elixir: 417150, dark: 11}\n"
    "    - {gold: 1234567, elixir: 987654, dark: 4321}\n"
    "  then: generate\n"
    "  generate: {gold: [300000, 400000], elixir: [300000, 400000], dead_ratio: 0}\n"
    // An event window over the village as soon as it shows: it only dims what is behind it.
    "interruptions: [{at: 0, type: popup, kind: continue}]\n"
    "realism:\n"
    "  render: native\n"
    "  jpeg_quality: 70\n"
    "  noise: 3\n"
    "  brightness: {drift: 0.1, period_s: 37}\n"
    "  dialogs: dim\n"
    "  particles: 40\n"
    "  shadows: {count: 2, depth: 0.5, period_s: 11}\n";

const char* const BOT =
    "loot_threshold: {gold: 1000000, elixir: 900000, dark_elixir: 3000}\n"
    "deploy: {spell_count: 1, end_battle_min_wait: 60, hold_deploy: false}\n";

TEST(RealisticWorld, ClosesTheWindowReadsTheWorldsLootFarmsAndReturns) {
  WorkDir dir({});
  install_world_calibration(dir.path());
  VdeviceProcess::Options device;
  device.scenario_yaml = REALISTIC_WORLD;
  device.extra_args = {"--size", "1648x927"};
  AdbFixture fx(device);
  LogCapture logs;

  auto bot = make_farm_bot(fx, farm_config(fx, BOT));
  std::vector<LastLoot> read;
  after_handler(*bot, State::CHECK_LOOT, [&](BotContext& b) { read.push_back(b.last_loot()); });
  after_handler(*bot, State::COLLECT, [](BotContext& b) { b.stop(); });
  bot->run();
  const auto record = read_record(fx.device());
  dump_run(logs, fx, "realistic_world");

  // The window was closed by its own button before the village counted as home.
  const auto opened = world_events(record, "popup_opened");
  const auto closed = world_events(record, "popup_closed");
  ASSERT_FALSE(opened.empty());
  ASSERT_FALSE(closed.empty());
  EXPECT_EQ(closed.front()["event"].value("kind", ""), "continue");
  int homes_before_closing = 0;
  bool closing_seen = false;
  for (const std::string& line : logs.lines()) {
    if (line.find("Ekranni to'sgan oyna topildi — 'event_continue_button'") != std::string::npos) closing_seen = true;
    if (!closing_seen && line == "INFO Asosiy ekran tasdiqlandi") ++homes_before_closing;
  }
  EXPECT_TRUE(closing_seen);
  EXPECT_EQ(homes_before_closing, 0);
  EXPECT_FALSE(logs.has("HOME zaif aniqlandi"));

  // Every base read is the world's: the same numbers, in the same order, and logged as such.
  const auto shown = world_events(record, "base_shown");
  ASSERT_GE(shown.size(), 3u);
  ASSERT_EQ(read.size(), shown.size());
  std::vector<std::string> loot_lines;
  for (const std::string& line : logs.lines())
    if (line.rfind("INFO Loot: Oltin=", 0) == 0) loot_lines.push_back(line.substr(5));
  ASSERT_EQ(loot_lines.size(), shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    const json& base = shown[i]["event"];
    const int64_t gold = base.value("gold", -1), elixir = base.value("elixir", -1), dark = base.value("dark", -1);
    EXPECT_EQ(read[i].gold, std::optional<int64_t>(gold)) << "base " << i;
    EXPECT_EQ(read[i].elixir, std::optional<int64_t>(elixir)) << "base " << i;
    EXPECT_EQ(read[i].dark, std::optional<int64_t>(dark)) << "base " << i;
    EXPECT_EQ(loot_lines[i], "Loot: Oltin=" + format_amount_or_unknown(gold) + ", Eliksir=" +
                                 format_amount_or_unknown(elixir));
  }

  // Skipped the two poor bases, attacked the rich one, returned home with its loot.
  EXPECT_EQ(world_events(record, "base_skipped").size(), 2u);
  ASSERT_EQ(world_events(record, "battle_ended").size(), 1u);
  EXPECT_EQ(world_events(record, "battle_started").front()["event"].value("index", -1), 2);
  EXPECT_EQ(world_events(record, "resources_credited").size(), 1u);
  EXPECT_EQ(bot->attack_count(), 1);
  EXPECT_EQ(bot->error_count(), 0);
}

}  // namespace
}  // namespace sarvik
