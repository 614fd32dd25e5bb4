// The village tasks on the simulated game, checked against the world's record: builders kept
// busy at the element data's prices, nothing bought on a poor world, gems only when allowed,
// the laboratory and the clan request on their cadence, a confirmation that never opens, a
// shop that turns past its last page, walls that go up without a confirmation.
#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "app/yaml_io.h"
#include "inventory/base_inventory.h"
#include "game_bot.h"
#include "village/elements.h"

namespace sarvik::testing {
namespace {

using nlohmann::json;

// Farming only, with collectors that never show a bubble: the bot goes home after home
// quickly, and the resources change only by what the village spends.
const std::string QUIET_VILLAGE = "collectors: {bubble_min: 100000000}\n";
const std::string EVERY_VISIT =
    "strategy: farming_only\n"
    "village: {auto_upgrade: true, upgrade_check_every: 1, collect_interval: 0.2, screen_timeout_s: 3}\n"
    "build: {enabled: true, check_every: 1}\n"
    "bot: {collect: {tour_enabled: false, zoom_before: false}}\n"
    "zoom: {enabled: false}\n";

// The shared settings with a test's own laid over them, key by key.
std::string with(const std::string& extra) {
  Value merged = yaml::parse(EVERY_VISIT);
  std::function<void(const std::string&, const Value&)> lay = [&](const std::string& prefix, const Value& v) {
    if (v.is_map() && !v.as_map().empty()) {
      for (const auto& [k, child] : v.as_map()) lay(prefix.empty() ? k : prefix + "." + k, child);
    } else {
      merged.set_path(prefix, v);
    }
  };
  lay("", yaml::parse(extra));
  return yaml::dump(merged);
}

std::function<bool(VellBot&)> visits(int n) {
  return [n](VellBot& bot) { return bot.home_visits() >= n && bot.state() == State::COLLECT; };
}

// What the element data asks for `element` at `level`.
std::pair<std::string, double> element_price(const village::ElementsDB& db, const std::string& element, int level) {
  const village::Cost* cost = nullptr;
  auto found = db.cost(element, level);
  if (found) cost = &*found;
  if (!cost || cost->empty()) return {"", -1};
  for (const auto& [resource, amount] : *cost)
    if (amount > 0) return {resource, amount};
  return {"", 0};
}

int64_t upgrades_counted(VellBot& bot) { return bot.stats_snapshot().buildings_upgraded; }

// Two free builders and rich storages: one upgrade and one new building, then the builders are
// busy and nothing more is bought; every price is the element data's, the resources fall by
// exactly the prices; the laboratory on its third visit, the clan request once in its cool-down.
TEST(VillageEconomy, RichVillageKeepsBothBuildersBusyAtTheElementDataPrices) {
  std::string defense = "shop:\n  defense:\n";
  for (int i = 0; i < 6; ++i)  // only the sixth card, on the second page, can be built
    defense += "    - {name: mortar, price: " + std::to_string(i == 5 ? 250 : 9000000) + ", currency: gold}\n";
  GameBot game("player: {resources: {gold: 1500000, elixir: 1500000}, storage: {gold: 2000000, elixir: 2000000}, "
               "builders: 3, free_builders: 2}\n" + QUIET_VILLAGE + defense,
               with("build: {categories: [defense, troops]}\n"
                   "lab_research: {enabled: true, check_every: 3}\n"
                    "donation: {enabled: true, check_every: 2, request_cooldown_min: 10}\n"));
  // A hang guard only, the visits are the budget: seven visits take 45 s alone and over three
  // minutes with four tests to a core.
  ASSERT_TRUE(game.run(480.0, visits(7)));

  const village::ElementsDB db = village::load_elements(std::string(SARVIK_SOURCE_DIR) + "/data/vell-elements.json");
  ASSERT_TRUE(bool(db));
  const auto upgrades = game.world_events("upgrade_started");
  const auto placed = game.world_events("building_placed");
  ASSERT_EQ(upgrades.size(), 1u);
  ASSERT_EQ(placed.size(), 1u);
  const json& up = upgrades[0];
  EXPECT_EQ(element_price(db, up["element"], up["to_level"]),
            (std::pair<std::string, double>{up["currency"], up["cost"].get<double>()}));
  EXPECT_EQ(placed[0]["building"], "mortar");  // found on the second page of the defense cards
  EXPECT_EQ(placed[0]["cost"], 250);
  EXPECT_GE(game.world_events("shop_scrolled").size(), 1u);

  // The resources fell by exactly what was spent (the upgrade, the cannon, the research).
  std::map<std::string, long long> spent;
  json last;
  for (const auto& e : game.world_events()) {
    const std::string ev = e.value("event", "");
    if (ev != "upgrade_started" && ev != "building_placed" && ev != "research_started") continue;
    spent[e["currency"]] += e["cost"].get<long long>();
    last = e;
  }
  ASSERT_FALSE(last.is_null());
  EXPECT_EQ(last["resources_after"]["gold"], 1500000 - spent["gold"]);
  EXPECT_EQ(last["resources_after"]["elixir"], 1500000 - spent["elixir"]);

  EXPECT_EQ(upgrades_counted(game.bot()), int64_t(upgrades.size() + placed.size()));
  EXPECT_EQ(game.world_events("research_started").size(), 1u);   // visit 3; on visit 6 the lab is busy
  EXPECT_EQ(game.world_events("donation_requested").size(), 1u);  // visit 2; later ones wait for the cool-down
  EXPECT_TRUE(game.logs().has("INFO Lab-research: laboratoriya band yoki tadqiqot uchun resurs yetmaydi"));
  EXPECT_EQ(game.logs().count("INFO Bino ko'tarish boshlandi (#1)"), 1);
  EXPECT_EQ(game.logs().count("INFO Yangi bino qurish boshlandi: defense (slot 3)"), 1);
  EXPECT_TRUE(game.logs().has("Bo'sh usta topilmadi"));  // later visits: both builders busy
  EXPECT_EQ(game.bot().error_count(), 0);
}

// A poor village with gems: nothing is bought with gold or elixir; the gem-priced builder's
// hut only when gems are allowed, and then paid in gems.
class GemsAllowed : public ::testing::TestWithParam<bool> {};
TEST_P(GemsAllowed, PoorVillageBuysNothingButGemsWhenAllowed) {
  const bool allow = GetParam();
  GameBot game("player: {resources: {gold: 50, elixir: 50}, free_builders: 2}\neconomy: {gems: 900}\n" +
                   QUIET_VILLAGE,
               with(std::string("build: {allow_gems: ") + (allow ? "true" : "false") + "}\n"));
  ASSERT_TRUE(game.run(120.0, visits(3)));
  EXPECT_TRUE(game.world_events("upgrade_started").empty());
  const auto placed = game.world_events("building_placed");
  if (allow) {
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0]["building"], "builder_hut");
    EXPECT_EQ(placed[0]["currency"], "gems");
  } else {
    EXPECT_TRUE(placed.empty());
    EXPECT_TRUE(game.logs().has("quriladigan bino topilmadi"));
  }
  EXPECT_EQ(upgrades_counted(game.bot()), int64_t(placed.size()));
}
INSTANTIATE_TEST_SUITE_P(Village, GemsAllowed, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Allowed" : "Forbidden"; });

// The confirmation never opens and the shop's only category has nothing to build on any page:
// each attempt times out and goes home, nothing is counted, and the attempts thin out.
TEST(VillageEconomy, ConfirmationThatNeverOpensAndAShopWithoutBuildableCards) {
  // Six different defences, none affordable: two pages, then the end.
  std::string defense = "shop:\n  defense:\n";
  for (const char* name : {"cannon", "archer_tower", "mortar", "bomb", "air_bomb", "giant_bomb"})
    defense += std::string("    - {name: ") + name + ", price: 9000000, currency: gold}\n";
  GameBot game("player: {resources: {gold: 0, elixir: 500000}, free_builders: 1}\neconomy: {upgrade_confirm: false}\n" +
                   QUIET_VILLAGE + defense,
               with("build: {categories: [defense], shop_max_pages: 3}\nvillage: {screen_timeout_s: 1}\n"));
  ASSERT_TRUE(game.run(180.0, visits(4)));
  EXPECT_TRUE(game.world_events("upgrade_started").empty());
  EXPECT_TRUE(game.world_events("building_placed").empty());
  EXPECT_EQ(upgrades_counted(game.bot()), 0);
  int panels = 0;
  for (const auto& e : game.world_events("screen_changed")) panels += e.value("screen", "") == "building_panel";
  EXPECT_EQ(panels, 3);  // visits 1, 2 and 4: after the second failure one visit is left out
  EXPECT_EQ(game.logs().count("WARNING Avto-ko'tarish: 3 marta ketma-ket natijasiz"), 1);
  // The shop's pages end after the second one: the third drag moves nothing and ends the look.
  const auto scrolls = game.world_events("shop_scrolled");
  ASSERT_FALSE(scrolls.empty());
  int ends = 0;
  for (const auto& s : scrolls) ends += s.value("at_end", false);
  EXPECT_GE(ends, 1);
  EXPECT_LE(scrolls.size(), size_t(2 * 4));
  EXPECT_EQ(game.bot().error_count(), 0);
}

// Walls go up without a confirmation: the spent gold on the panel tells the bot, which counts
// each segment the world raised. The advisories read the base inventory's stored snapshot: the
// cheapest wall step and what two gold mines made since the scan two hours ago.
TEST(VillageEconomy, WallsWithoutConfirmationAreCountedFromTheSpentGold) {
  TempDir user_data;
  const char* old_data_home = std::getenv("XDG_DATA_HOME");
  const std::string restore = old_data_home ? old_data_home : "";
  ::setenv("XDG_DATA_HOME", user_data.path().c_str(), 1);
  inventory::Snapshot snap;
  snap.scanned_at = inventory::unix_now() - 2 * 3600;
  inventory::InventoryItem walls;
  walls.count = 4;
  walls.levels = {5, 5, 5, 5};
  inventory::InventoryItem mines;
  mines.count = 2;
  mines.level_counts = {{3, 2}};  // 600 gold an hour each
  snap.items = {{"devor", walls}, {"oltin_koni", mines}};
  ASSERT_TRUE(inventory::save_inventory("default", snap));

  GameBot game("player: {resources: {gold: 10000, elixir: 0}, free_builders: 1}\neconomy: {walls: {count: 4, level: 5}}\n" +
                   QUIET_VILLAGE,
               with("build: {enabled: false, wall_price_aware: true}\ncollector_estimate: {enabled: true}\n"));
  const bool in_time = game.run(120.0, visits(4));
  if (old_data_home) ::setenv("XDG_DATA_HOME", restore.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(in_time);
  EXPECT_TRUE(game.logs().has("INFO Devor-narx maslahati: L5->L6 "));
  EXPECT_TRUE(game.logs().has("INFO Kollektor-baholash (taxminiy): oltin≈24"));
  const auto upgrades = game.world_events("upgrade_started");
  ASSERT_EQ(upgrades.size(), 3u);  // 3 x 3 200 gold of 10 000
  for (const auto& u : upgrades) EXPECT_EQ(u["building"], "wall");
  EXPECT_EQ(upgrades_counted(game.bot()), 3);
  EXPECT_EQ(game.logs().count("tasdiqsiz (resurs sarflandi)"), 3);
}

}  // namespace
}  // namespace sarvik::testing
