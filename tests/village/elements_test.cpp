// The element database and the upgrade-time texts of its levels.
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "village/builder_strategy.h"
#include "village/elements.h"

namespace sarvik::village {
namespace {

// Fractions are accepted, so "1.5h" is 5400 seconds. Missing text, "N/A" forms and a bare number
// all give no value instead of 0.
TEST(UpgradeTime, Texts) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<int64_t>>> cases = {
      {"1d 6h", 108000}, {"10s", 10}, {"0s", 0}, {"2h 30m", 9000}, {"N/A", std::nullopt}, {"n/a", std::nullopt},
      {"NA", std::nullopt}, {"-", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt},
      {"soon", std::nullopt}, {" 3 h ", 10800}, {"1.5h", 5400}, {"12", std::nullopt}};
  for (const auto& [text, seconds] : cases) EXPECT_EQ(parse_upgrade_time(text), seconds) << text.value_or("<null>");
}

TEST(ElementsDB, QueriesAsTheFileSaysAndEmptyOnBadFiles) {
  const ElementsDB db = ElementsDB::parse(R"({"elements": [
    {"id": "wall", "category": "b", "levels": [{"level": 1, "cost": {"gold": 50}}, {"level": 2, "cost": {"gold": 500000}}]},
    {"id": "gold_storage", "category": "a", "levels": [{"level": 1, "capacity": "lots"}, {"level": 2, "capacity": "5000"},
                                                       {"level": 3, "capacity": 9000}]},
    {"category": "b", "levels": []},
    {"levels": [{"level": 1, "cost": {"gold": -5, "elixir": "x", "dark": 3}}]},
    {"id": "wall", "category": "c", "levels": [{"level": 1, "cost": {"gold": 1}}]}],
    "bot_visual_states": [{"x": 1}]})");
  ASSERT_TRUE(bool(db));
  // Elements without an id and repeated ids still count and stay in the list; only the lookup by
  // id hides the earlier "wall".
  EXPECT_EQ(db.size(), 5u);
  EXPECT_EQ(db.get("wall")->category, "c");  // the later duplicate wins the lookup
  // Categories come out sorted and without repeats, and the element that has none adds nothing.
  EXPECT_EQ(db.categories(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(db.by_category("b").size(), 2u);
  // "lots" is unreadable and gives no capacity, while the text "5000" is accepted as a number.
  EXPECT_EQ(db.capacity("gold_storage", 1), std::nullopt);
  EXPECT_EQ(db.capacity("gold_storage", 2), 5000);
  EXPECT_EQ(db.max_capacity("gold_storage"), 9000);
  EXPECT_EQ(db.cost("nothing"), std::nullopt);
  EXPECT_EQ(db.elements()[3].levels[0].cost, (Cost{{"dark", 3}}));  // negative and text amounts left out
  // An unknown level means the last entry here, whereas `next_upgrade_entry` takes the first one
  // in that case.
  EXPECT_EQ(level_entry(db.get("gold_storage")->levels, std::nullopt)->level, 3);
  EXPECT_EQ(level_entry(db.get("gold_storage")->levels, 99), nullptr);
  EXPECT_TRUE(db.levels("unknown").empty());
  EXPECT_EQ(db.visual_states().size(), 1u);

  EXPECT_FALSE(is_affordable({{"gold", 500000}}, Resources{{"gold", 499999}}));
  EXPECT_TRUE(is_affordable({{"gold", 500000}}, Resources{{"gold", 500000}}));
  // An empty cost is affordable even when the resources are unknown, and a zero price needs no
  // matching balance.
  EXPECT_TRUE(is_affordable({}, std::nullopt));
  EXPECT_TRUE(is_affordable({{"gold", 0}, {"elixir", 10}}, Resources{{"elixir", 10}}));

  testing::TempDir dir;
  // The flag tells whether a warning is expected. Text that cannot be parsed, including an empty
  // file, warns; valid JSON of the wrong shape gives an empty database without that warning.
  for (const auto& [text, warn] : std::vector<std::pair<std::string, bool>>{
           {"[1, 2]", false}, {"{\"elements\": [", true}, {"", true}, {"{\"elements\": 5}", false}}) {
    dir.write("e.json", text);
    testing::LogCapture logs;
    const ElementsDB bad = load_elements(dir.file("e.json"));
    EXPECT_FALSE(bool(bad)) << text;
    EXPECT_EQ(bad.size(), 0u);
    EXPECT_EQ(logs.has(logging::Level::WARNING, "elements: JSON o'qib bo'lmadi (" + dir.file("e.json") + ") — bo'sh baza"),
              warn)
        << text;
  }
  // A missing file is logged at debug level only, and the caller still gets a usable empty
  // database.
  testing::LogCapture logs;
  EXPECT_FALSE(bool(load_elements(dir.file("none.json"))));
  EXPECT_TRUE(logs.has(logging::Level::DEBUG, "elements: fayl topilmadi (" + dir.file("none.json") + ") — bo'sh baza"));
}

// Checks the data file itself, so an edit that drops a required type or leaves a time unreadable
// fails here.
TEST(ElementsDB, ShippedFileCoversTheScannerTypes) {
  const ElementsDB db = load_elements(std::string(SARVIK_SOURCE_DIR) + "/data/vell-elements.json");
  for (const char* id : {"town_hall", "wall", "gold_mine", "elixir_collector", "dark_elixir_drill", "cannon", "bomb"}) {
    ASSERT_NE(db.get(id), nullptr) << id;
    EXPECT_GE(db.levels(id).size(), 4u) << id;
  }
  // Every level needs a number, a readable time and a required town hall level, because a gap
  // would turn into an unknown value later on.
  for (const Element& e : db.elements())
    for (const LevelEntry& l : e.levels) {
      EXPECT_TRUE(l.level.has_value()) << *e.id;
      EXPECT_TRUE(parse_upgrade_time(l.time).has_value()) << *e.id << " " << l.time.value_or("");
      EXPECT_TRUE(l.th_required.has_value()) << *e.id;
    }
  // `value_or(0)` makes a missing rate fail the comparison just like a zero one.
  EXPECT_GT(db.get("gold_mine")->levels.back().production_per_hour.value_or(0), 0);
}

}  // namespace
}  // namespace sarvik::village
