// The simulated game's village economy driven through its screen-source interface: upgrades
// priced by the element data, walls, the shop's tabs, colours and pages, placing, the
// laboratory and the clan castle, each checked against the world's own events and state.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "../../tools/vdevice/world/economy_layout.h"
#include "../../tools/vdevice/world/game_world.h"
#include "app/yaml_io.h"
#include "image_codec/image_codec.h"
#include "vision/saturation.h"

namespace vdevice::world {
namespace {

using Kind = Gesture::Kind;

// Plays the village economy with taps, drags and waits, and checks the reported events against the
// world's state. Economy::start builds a world from YAML and collects its events here; it has to
// run before any gesture. The gesture helpers advance a simulated clock and then render a frame,
// so the world has caught up before a test looks at it. Positions are given in the 1600x900
// reference layout and scaled to the world's size.
struct Events {
  std::vector<nlohmann::json> all;
  // Returns copies in order of arrival, and an empty list when the event never happened.
  std::vector<nlohmann::json> of(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : all)
      if (e["event"] == name) out.push_back(e);
    return out;
  }
};

class Economy : public ::testing::Test {
 protected:
  // May be called again within a test: the world is replaced, but the clock and the collected
  // events carry on.
  void start(const std::string& yaml, cv::Size size = {1600, 900}) {
    world = make_game_world(sarvik::yaml::parse("player: {trophies: 1000}\n" + yaml), size);
    // Connected before the first frame, so events raised by that frame are collected too.
    world->on_world_event = [this](const nlohmann::json& e) { events.all.push_back(e); };
    world->frame(t);
  }
  // Taps a reference point of the 1600x900 layout.
  void tap_ref(cv::Point ref) { tap(world->scaler().pt(ref.x, ref.y)); }
  // Aims at the centre in whole pixels: x 10 with width 5 gives 12.
  void tap_ref(const cv::Rect& r) { tap_ref(cv::Point(r.x + r.width / 2, r.y + r.height / 2)); }
  void tap(cv::Point p) {
    // The clock moves before the touch, so two taps in a row are half a second apart and never
    // share a time.
    t += 0.5;
    world->touch({Kind::Tap, {{p.x, p.y}}, {{p.x, p.y}}, 60, 1.0}, t);
    world->frame(t);
  }
  // Both ends are scaled separately, and the gesture is reported as lasting 600 ms.
  void drag_ref(cv::Point a, cv::Point b) {
    t += 0.5;
    cv::Point sa = world->scaler().pt(a.x, a.y), sb = world->scaler().pt(b.x, b.y);
    world->touch({Kind::Drag, {{sa.x, sa.y}}, {{sb.x, sb.y}}, 600, 1.0}, t);
    world->frame(t);
  }
  // Jumps the simulated clock in one step without sleeping, so hours pass at once; the single
  // frame afterwards must settle everything that fell due.
  void wait(double seconds) {
    t += seconds;
    world->frame(t);
  }
  // Frames for a look by eye: $SARVIK_WORLD_DUMP/<name>.png.
  void dump(const std::string& name) {
    // Does nothing unless the variable is set, so normal runs write no files.
    const char* dir = std::getenv("SARVIK_WORLD_DUMP");
    if (!dir) return;
    std::filesystem::create_directories(dir);
    sarvik::image_codec::write_file(std::string(dir) + "/" + name + ".png", world->frame(t));
  }
  // Finds the first building of a kind, or -1 if the village has none; callers must check before
  // using it as an index.
  int index_of(const std::string& kind) const {
    const auto& v = world->village();
    for (int i = 0; i < int(v.size()); ++i)
      if (v[i].kind == kind) return i;
    return -1;
  }

  std::unique_ptr<GameWorld> world;
  Events events;
  // Simulated seconds, shared by the helpers; they only move it forward.
  double t = 1.0;
};


// A world with rich storages, two free builders, walls and gems.
const char* RICH = "player: {resources: {gold: 1500000, elixir: 1500000}, free_builders: 2}\n"
                   "economy: {walls: {count: 6, level: 5}, gems: 600}\n";

// The rectangle is clipped to the frame first. A missing result counts as 0, the same as a fully
// grey picture.
double saturation(const cv::Mat& frame, const cv::Rect& r) {
  return sarvik::vision::saturated_ratio(frame(r & cv::Rect(0, 0, frame.cols, frame.rows))).value_or(0);
}

TEST_F(Economy, BadgeHammerAndConfirmationStartAnUpgradePricedByTheElementData) {
  start(RICH);
  // Kept from before the upgrade, so the checks below compare differences and need no fixed
  // totals.
  const Resources before = world->resources();
  auto badge = world->upgrade_badge_point();
  ASSERT_TRUE(badge);
  dump("home");
  tap(*badge);
  ASSERT_EQ(world->screen(), Screen::BuildingPanel);
  dump("panel");
  // The same hammer button serves ordinary buildings and walls, despite its name.
  tap_ref(ref::WALL_UPGRADE_BUTTON);
  ASSERT_EQ(world->screen(), Screen::UpgradeConfirm);
  dump("confirm");
  tap_ref(ref::UPGRADE_CONFIRM_BUTTON);
  EXPECT_EQ(world->screen(), Screen::Home);
  const auto started = events.of("upgrade_started");
  ASSERT_EQ(started.size(), 1u);
  const nlohmann::json& up = started[0];
  // The event tells which building was chosen; the later checks follow it by this index.
  const int i = up["index"];
  // The first upgradable building of the default village: a gold mine 8 -> 9 for 21 000 elixir in 2h 50m.
  EXPECT_EQ(up["building"], "gold_collector");
  EXPECT_EQ(up["element"], "gold_mine");
  EXPECT_EQ(up["from_level"], 8);
  EXPECT_EQ(up["to_level"], 9);
  EXPECT_EQ(up["cost"], 21000);
  EXPECT_EQ(up["currency"], "elixir");
  EXPECT_DOUBLE_EQ(up["time_s"].get<double>(), 2 * 3600 + 50 * 60);
  EXPECT_EQ(world->resources().elixir, before.elixir - 21000);
  EXPECT_EQ(world->resources().gold, before.gold);
  EXPECT_EQ(up["resources_after"]["elixir"], before.elixir - 21000);
  EXPECT_TRUE(world->under_construction(i));
  EXPECT_EQ(world->free_builders(), 1);
  // A building under construction must not offer another upgrade.
  EXPECT_FALSE(world->badge_point_of(i));
  // The builder comes back when the upgrade is done.
  wait(2 * 3600 + 50 * 60 + 1);
  // The upgrade takes 10200 s, and waiting one second longer puts the clock safely past its end.
  EXPECT_EQ(events.of("upgrade_finished").size(), 1u);
  EXPECT_EQ(world->village()[size_t(i)].level, 9);
  EXPECT_EQ(world->free_builders(), 2);
}

TEST_F(Economy, NoBadgeWithoutAFreeBuilderOrTheResources) {
  // Each half removes one condition: first there are resources but no builder, then two builders
  // but too few resources.
  start("player: {resources: {gold: 1500000, elixir: 1500000}, free_builders: 0}\n");
  EXPECT_FALSE(world->upgrade_badge_point());
  start("player: {resources: {gold: 100, elixir: 100}, free_builders: 2}\n");
  EXPECT_FALSE(world->upgrade_badge_point());
}

TEST_F(Economy, AWallGoesUpAtOnceWithoutAConfirmation) {
  // Only walls are cheap enough: 3 200 gold per segment from level 5 to 6.
  start("player: {resources: {gold: 5000, elixir: 0}, free_builders: 1}\neconomy: {walls: {count: 3, level: 5}}\n");
  const int wall = index_of("wall");
  ASSERT_GE(wall, 0);
  auto badge = world->badge_point_of(wall);
  ASSERT_TRUE(badge);
  tap(*badge);
  ASSERT_EQ(world->screen(), Screen::BuildingPanel);
  tap_ref(ref::WALL_UPGRADE_BUTTON);
  EXPECT_EQ(world->screen(), Screen::BuildingPanel);  // no confirmation window
  const auto started = events.of("upgrade_started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["building"], "wall");
  EXPECT_EQ(started[0]["cost"], 3200);
  // Leaves 1800 gold, less than the 3200 of another segment, which is why the second tap on the
  // hammer starts nothing.
  EXPECT_EQ(world->resources().gold, 5000 - 3200);
  // The index comes from the event, since index_of reports only the first of the three segments.
  EXPECT_EQ(world->village()[size_t(started[0]["index"].get<int>())].level, 6);
  EXPECT_EQ(world->free_builders(), 1);  // a wall does not keep its builder
  // Not enough gold for the next segment: the hammer does nothing more.
  tap_ref(ref::WALL_UPGRADE_BUTTON);
  EXPECT_EQ(events.of("upgrade_started").size(), 1u);
}

TEST_F(Economy, AConfirmationThatNeverOpensStartsNothing) {
  start(std::string(RICH) + "economy: {upgrade_confirm: false}\n");
  tap(*world->upgrade_badge_point());
  tap_ref(ref::WALL_UPGRADE_BUTTON);
  // With the confirmation switched off, the hammer tap neither leaves the panel nor starts the
  // upgrade.
  EXPECT_EQ(world->screen(), Screen::BuildingPanel);
  EXPECT_TRUE(events.of("upgrade_started").empty());
}

TEST_F(Economy, ShopTabsColoursGemsAndPlacing) {
  start(std::string(RICH) + "economy: {gems: 600}\n");
  tap_ref(ref::SHOP_BUTTON);
  ASSERT_EQ(world->screen(), Screen::Shop);
  EXPECT_EQ(world->economy().shop_tab, 0);  // the treasure tab first
  tap_ref(ref::build_category_button(1));   // no category buttons on the treasure tab
  tap_ref(econ_ref::shop_card_picture(0));
  // Neither tap did anything on this tab: the shop is still open and no card went on to placing.
  EXPECT_EQ(world->screen(), Screen::Shop);
  tap_ref(ref::BUILD_BUILDINGS_TAB);
  EXPECT_EQ(world->economy().shop_tab, 1);
  tap_ref(ref::build_category_button(1));  // resources: gold mine, elixir collector, storage (maxed), builder's hut (gems)
  const cv::Mat frame = world->frame(t);
  dump("shop_resources");
  const Scaler& S = world->scaler();
  // Colour shows whether a card can be bought: over half of the picture is saturated on an
  // available card, almost nothing on a grey one.
  EXPECT_GT(saturation(frame, S.rect(econ_ref::shop_card_picture(0))), 0.5);
  EXPECT_GT(saturation(frame, S.rect(econ_ref::shop_card_picture(1))), 0.5);
  EXPECT_LT(saturation(frame, S.rect(econ_ref::shop_card_picture(2))), 0.01);  // at its maximum count
  EXPECT_GT(saturation(frame, S.rect(econ_ref::shop_card_picture(3))), 0.5);   // gems enough
  // A grey card cannot be bought.
  tap_ref(econ_ref::shop_card_picture(2));
  EXPECT_EQ(world->screen(), Screen::Shop);
  // The builder's hut for 500 gems: placed, and paid in gems.
  tap_ref(econ_ref::shop_card_picture(3));
  ASSERT_EQ(world->screen(), Screen::Placing);
  dump("placing");
  tap_ref(ref::BUILD_PLACE_CONFIRM);
  EXPECT_EQ(world->screen(), Screen::Home);
  const auto placed = events.of("building_placed");
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0]["building"], "builder_hut");
  EXPECT_EQ(placed[0]["currency"], "gems");
  EXPECT_EQ(placed[0]["cost"], 500);
  // 600 gems minus the hut's 500.
  EXPECT_EQ(world->economy().gems, 100);
  EXPECT_EQ(world->village().back().kind, "builder_hut");
  // A gold mine costs what level 1 of the element data asks: 150 elixir, built in a minute.
  const long long elixir = world->resources().elixir;
  tap_ref(ref::SHOP_BUTTON);
  tap_ref(ref::BUILD_BUILDINGS_TAB);
  tap_ref(econ_ref::shop_card_picture(0));
  // Choosing the card only opens placing; the building is placed with this confirmation, as the
  // event read next shows.
  tap_ref(ref::BUILD_PLACE_CONFIRM);
  const auto mine = events.of("building_placed").back();
  EXPECT_EQ(mine["building"], "gold_mine");
  EXPECT_EQ(mine["cost"], 150);
  EXPECT_EQ(world->resources().elixir, elixir - 150);
  EXPECT_TRUE(world->under_construction(mine["index"]));
  // The event names the element, gold_mine, while the village lists the same building under its
  // own kind, gold_collector.
  EXPECT_EQ(world->village().back().kind, "gold_collector");
  EXPECT_EQ(world->free_builders(), 1);
}

TEST_F(Economy, CardsTurnGreyWhenTheyCannotBePaid) {
  start("player: {resources: {gold: 100, elixir: 100}, free_builders: 2}\n");
  tap_ref(ref::SHOP_BUTTON);
  tap_ref(ref::BUILD_BUILDINGS_TAB);
  tap_ref(ref::build_category_button(1));
  const cv::Mat frame = world->frame(t);
  // The fourth card is priced in gems, which this scenario leaves unset, and it has to be grey as
  // well.
  for (int k = 0; k < 4; ++k)
    EXPECT_LT(saturation(frame, world->scaler().rect(econ_ref::shop_card_picture(k))), 0.01) << k;
  tap_ref(econ_ref::shop_card_picture(0));
  EXPECT_EQ(world->screen(), Screen::Shop);
}

TEST_F(Economy, ACategoryTurnsItsPagesAndStopsAtTheLastCard) {
  start(std::string(RICH) +
        "shop:\n  defense:\n" + [] {
          std::string cards;
          // The comparison turns into 1 for the sixth card and 0 for the five before it, so only
          // the last card is on offer.
          for (int i = 0; i < 6; ++i) cards += "    - {name: cannon, price: 1, currency: gold, available: " + std::to_string(i == 5) + "}\n";
          return cards;
        }());
  tap_ref(ref::SHOP_BUTTON);
  tap_ref(ref::BUILD_BUILDINGS_TAB);
  tap_ref(ref::build_category_button(2));
  const cv::Point right(1300, 560), left(300, 560);
  drag_ref(right, left);
  // Six cards with four to a page: the scroll stops at 6 - 4 = 2 instead of moving a full page to
  // 4, which would leave empty slots.
  EXPECT_EQ(world->economy().shop_scroll, 2);  // the last page holds the last four cards
  const cv::Mat last = world->frame(t);
  dump("shop_last_page");
  drag_ref(right, left);
  const auto scrolls = events.of("shop_scrolled");
  // The second drag moves nothing but still reports an event, marked as being at the end.
  ASSERT_EQ(scrolls.size(), 2u);
  EXPECT_FALSE(scrolls[0]["at_end"].get<bool>());
  EXPECT_TRUE(scrolls[1]["at_end"].get<bool>());
  cv::Mat diff;
  cv::absdiff(last, world->frame(t), diff);
  // reshape(1) lays the colour channels out as one, because countNonZero accepts only
  // single-channel images. A result of 0 means that every channel of every pixel is equal.
  EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0);  // past the end nothing moves
  // The one card on offer is the last one, now in the last slot.
  tap_ref(econ_ref::shop_card_picture(3));
  EXPECT_EQ(world->screen(), Screen::Placing);
  drag_ref(left, right);
}

TEST_F(Economy, LaboratoryResearchRunsAndBlocksTheLab) {
  start(RICH);
  tap_ref(ref::LAB_BUTTON);
  ASSERT_EQ(world->screen(), Screen::Lab);
  tap_ref(ref::RESEARCH_CONFIRM_BUTTON);  // nothing chosen yet
  EXPECT_TRUE(events.of("research_started").empty());
  tap_ref(econ_ref::lab_slot(1));
  tap_ref(ref::RESEARCH_CONFIRM_BUTTON);
  const auto started = events.of("research_started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["unit"], world->economy().researches[1].unit);
  // Uses the cost from the event, so the check holds whatever price the data gives.
  EXPECT_EQ(world->resources().elixir, 1500000 - started[0]["cost"].get<long long>());
  const cv::Mat busy = world->frame(t);
  dump("lab_busy");
  // One running research greys out all four slots, not just the chosen one.
  for (int k = 0; k < 4; ++k)
    EXPECT_LT(saturation(busy, world->scaler().rect(econ_ref::lab_slot(k))), 0.01) << k;
  tap_ref(econ_ref::lab_slot(0));
  tap_ref(ref::RESEARCH_CONFIRM_BUTTON);
  // Still one: choosing another unit and confirming is refused while the laboratory is busy.
  EXPECT_EQ(events.of("research_started").size(), 1u);
  // Waits out the time the event announced plus one second; afterwards the slot must show colour
  // again.
  wait(started[0]["time_s"].get<double>() + 1);
  EXPECT_EQ(events.of("research_finished").size(), 1u);
  EXPECT_GT(saturation(world->frame(t), world->scaler().rect(econ_ref::lab_slot(0))), 0.3);
}

TEST_F(Economy, ClanRequestsWaitForTheGamesCooldown) {
  start("economy: {clan: {request_cooldown_s: 600}}\n");
  tap_ref(ref::CLAN_CASTLE_BUTTON);
  ASSERT_EQ(world->screen(), Screen::Clan);
  const cv::Rect button = world->scaler().rect(ref::DONATION_REQUEST_BUTTON);
  EXPECT_GT(saturation(world->frame(t), button), 0.3);
  tap_ref(ref::DONATION_REQUEST_BUTTON);
  tap_ref(ref::DONATION_REQUEST_BUTTON);
  // Two taps half a second apart give one request, since the second falls within the cooldown of
  // 600 s.
  EXPECT_EQ(events.of("donation_requested").size(), 1u);
  EXPECT_LT(saturation(world->frame(t), button), 0.01);
  // Just past the cooldown, so the next tap counts as a new request.
  wait(601);
  tap_ref(ref::DONATION_REQUEST_BUTTON);
  EXPECT_EQ(events.of("donation_requested").size(), 2u);
}

TEST_F(Economy, WithoutElementDataTheScenariosFlatPriceHolds) {
  start("player: {resources: {gold: 500000}, upgrade_cost: 150000, upgrade_time_s: 60}\neconomy: {elements_file: none}\n");
  tap(*world->upgrade_badge_point());
  tap_ref(ref::WALL_UPGRADE_BUTTON);
  tap_ref(ref::UPGRADE_CONFIRM_BUTTON);
  const auto started = events.of("upgrade_started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["cost"], 150000);
  // 500000 minus the flat price of 150000 from the scenario.
  EXPECT_EQ(world->resources().gold, 350000);
}

}  // namespace
}  // namespace vdevice::world
