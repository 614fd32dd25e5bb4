// The deploy bar read from frames the simulated game draws: every card found where the game
// put it, at three sizes and with armies drawn from a seed (3 to 11 cards of every kind), and
// every count badge read from the box placed on the card found.
#include <gtest/gtest.h>

#include <filesystem>

#include "../../tools/vdevice/world/game_world.h"
#include "app/yaml_io.h"
#include "attack/bar_cards.h"
#include "attack/deploy_bar.h"
#include "attack/card_reads.h"
#include "support/random_army.h"
#include "vision/vision.h"

namespace sarvik::attack {
namespace {

using vdevice::world::GameWorld;
using vdevice::world::Screen;

// The army is turned into scenario YAML and the world jumps straight to the battle screen, so no
// test has to play its way there.
std::unique_ptr<GameWorld> battle_world(const testing::RandomArmy& army, cv::Size size) {
  auto w = vdevice::world::make_game_world(yaml::parse(army.scenario_army()), size);
  w->debug_open(Screen::Battle, 1.0);
  return w;
}

struct Size {
  int w, h;
};
// The three sizes share the 16:9 shape. The pixel tolerances below are not scaled with them, so 2
// px is relatively stricter at 1920x1080 than at 1280x720.
const Size SIZES[] = {{1600, 900}, {1280, 720}, {1920, 1080}};

class BarCardsWorld : public ::testing::TestWithParam<Size> {};

TEST_P(BarCardsWorld, EveryCardFoundWhereTheGameDrewIt) {
  const cv::Size size(GetParam().w, GetParam().h);
  // Fixed seeds make a failure repeatable, and the army's description is printed with it.
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    const testing::RandomArmy army = testing::draw_army(seed);
    auto world = battle_world(army, size);
    const cv::Mat frame = world->frame(1.0);
    const int slot_y = card_row_y(size.height);
    const auto layout = detect_bar_layout(frame, slot_y);
    ASSERT_TRUE(layout) << army.describe();
    EXPECT_EQ(layout->source, BarSource::Cards);
    // The counts must match before the loop, because card i of the layout is compared with
    // reference card i; one missed card would shift the later pairs.
    ASSERT_EQ(layout->cards.size(), world->cards().size()) << army.describe() << "\n" << bar_layout_log_line(*layout);
    for (size_t i = 0; i < layout->cards.size(); ++i) {
      // The expected frame is the reference card scaled to this screen. Left, right, top and
      // bottom are compared separately, so a card of the right size in the wrong place fails as
      // well.
      const cv::Rect truth = world->scaler().rect(vdevice::world::ref::card(int(i)));
      const cv::Rect got = layout->cards[i];
      EXPECT_NEAR(got.x, truth.x, 2) << i << " " << army.describe();
      EXPECT_NEAR(got.x + got.width, truth.x + truth.width, 2) << i;
      EXPECT_NEAR(got.y, truth.y, 2) << i;
      EXPECT_NEAR(got.y + got.height, truth.y + truth.height, 2) << i;
    }
    // A pitch needs two neighbouring cards, so a single card would have nothing to compare.
    if (layout->cards.size() >= 2) {
      EXPECT_NEAR(layout->pitch, world->scaler().len(vdevice::world::ref::CARD_PITCH), 2);
    }
  }
}

TEST_P(BarCardsWorld, EveryCountBadgeReadsRight) {
  const cv::Size size(GetParam().w, GetParam().h);
  vision::Vision vision(std::string(SARVIK_SOURCE_DIR) + "/templates");
  if (!vision.ocr_available()) GTEST_SKIP() << "Tesseract is not installed";
  int read = 0, total = 0;
  std::string misses;
  for (uint64_t seed = 20; seed <= 27; ++seed) {
    testing::ArmyDraw draw;
    // Odd seeds allow troop counts up to 320 and even seeds up to 12, which puts both long and
    // short numbers in front of the reader.
    draw.max_troop_count = seed % 2 ? 320 : 12;
    const testing::RandomArmy army = testing::draw_army(seed, draw);
    auto world = battle_world(army, size);
    const cv::Mat frame = world->frame(1.0);
    const auto layout = detect_bar_layout(frame, card_row_y(size.height));
    ASSERT_TRUE(layout);
    for (size_t i = 0; i < layout->cards.size() && i < world->cards().size(); ++i) {
      const auto& card = world->cards()[i];
      // Heroes are left out of both tallies, since the test is about count badges.
      if (card.unit.kind == "hero") continue;
      ++total;
      // An empty reading is unequal to a number, so an unread badge is a miss and is printed as
      // "?".
      const std::optional<int> got = read_card_count(vision, frame, layout->cards[i]);
      if (got == card.remaining) ++read;
      else misses += " " + card.unit.name + "=" + std::to_string(card.remaining) + "→" + (got ? std::to_string(*got) : "?");
    }
  }
  // Comparing once, after the last seed, lets a single failure list the misread cards together.
  EXPECT_EQ(read, total) << misses;
}

INSTANTIATE_TEST_SUITE_P(Sizes, BarCardsWorld, ::testing::ValuesIn(SIZES),
                         [](const auto& info) { return std::to_string(info.param.w) + "x" + std::to_string(info.param.h); });

}  // namespace
}  // namespace sarvik::attack
