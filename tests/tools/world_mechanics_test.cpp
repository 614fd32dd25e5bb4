// The simulated game driven through its screen-source interface, as the device drives it.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "../../tools/vdevice/world/game_world.h"
#include "world_measure.h"
#include "app/yaml_io.h"

namespace vdevice::world {
namespace {

using Kind = Gesture::Kind;

// Gathers world events in order of arrival. Tests compare counts before and after an input, or
// take the full list of one kind and index it by occurrence.
struct MechanicsRecorder {
  std::vector<nlohmann::json> events;
  int count(const std::string& name) const {
    return int(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e["event"] == name; }));
  }
  std::vector<nlohmann::json> of(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : events)
      if (e["event"] == name) out.push_back(e);
    return out;
  }
};

// The callback keeps a reference to rec, so the recorder must outlive the world; the tests declare
// it first. Events raised while the world is being built are not recorded, since the callback is
// set afterwards.
std::unique_ptr<GameWorld> make_world(const std::string& yaml, cv::Size size, MechanicsRecorder& rec) {
  auto w = make_game_world(sarvik::yaml::parse(yaml), size);
  w->on_world_event = [&rec](const nlohmann::json& e) { rec.events.push_back(e); };
  return w;
}

// These helpers take screen pixels, not reference coordinates; callers scale first. The last two
// values are the duration in milliseconds and the pinch factor, which stays 1.0 for one finger.
Gesture tap_at(cv::Point p) { return {Kind::Tap, {{p.x, p.y}}, {{p.x, p.y}}, 60, 1.0}; }
Gesture hold_at(cv::Point p, int ms) { return {Kind::Hold, {{p.x, p.y}}, {{p.x, p.y}}, ms, 1.0}; }
Gesture drag(cv::Point a, cv::Point b, int ms) { return {Kind::Drag, {{a.x, a.y}}, {{b.x, b.y}}, ms, 1.0}; }
cv::Point centre(const cv::Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

// Share of pixels whose largest channel spread exceeds `sat_diff`.
double saturated_ratio(const cv::Mat& crop, int sat_diff = 25) {
  int n = 0;
  for (int y = 0; y < crop.rows; ++y)
    for (int x = 0; x < crop.cols; ++x) {
      cv::Vec3b p = crop.at<cv::Vec3b>(y, x);
      // The largest of the three pairwise differences is the maximum channel minus the minimum,
      // which is near zero for grey at any brightness.
      int d = std::max({std::abs(p[2] - p[1]), std::abs(p[1] - p[0]), std::abs(p[2] - p[0])});
      n += d > sat_diff;
    }
  // The lower bound of one makes an empty crop give 0 instead of dividing by zero.
  return double(n) / std::max(1, crop.rows * crop.cols);
}

// The window is 90x80 pixels at every frame size and is clipped at the borders, so a card near an
// edge gives a smaller crop.
cv::Mat slot_crop(const cv::Mat& frame, int sx, int sy) {
  cv::Rect r(sx - 45, sy - 40, 90, 80);
  return frame(r & cv::Rect(0, 0, frame.cols, frame.rows));
}


// The deploy bar's dashed-frame reading as the bot does it: white columns in the card band,
// dashed columns, the voted pitch, card centres leftwards from the first empty frame.
std::vector<int> dashed_card_slots(const cv::Mat& frame) {
  int h = frame.rows, w = frame.cols;
  // At height 900 the band is centred on row 810 and reaches 74 rows each way, from 736 to 884.
  int slot_y = int(0.9 * h), half = std::max(8, int(0.083 * h));
  cv::Mat band = frame(cv::Range(std::max(0, slot_y - half), std::min(h, slot_y + half)), cv::Range::all());
  std::vector<int> counts(band.cols, 0), runs(band.cols, 0);
  for (int x = 0; x < band.cols; ++x) {
    bool above = false;
    for (int y = 0; y < band.rows; ++y) {
      cv::Vec3b p = band.at<cv::Vec3b>(y, x);
      int mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
      // White here means bright and nearly grey: the spread limit keeps out vivid card art that
      // has one strong channel.
      bool white = mx > 150 && mx - mn < 60;
      counts[x] += white;
      // Counts where a white stretch begins, going down the column. A solid line has one such
      // start, a dashed one several.
      runs[x] += white && !above;
      above = white;
    }
  }
  std::vector<int> idx;
  for (int x = 0; x < band.cols; ++x) {
    double fill = double(counts[x]) / band.rows;
    // A dashed line is partly white and broken: a fill of 20 to 60 percent with at least three
    // stretches. Solid borders fail on both, and thin specks fail on the fill.
    if (fill >= 0.2 && fill <= 0.6 && runs[x] >= 3) idx.push_back(x);
  }
  std::vector<int> cols;
  // Joins neighbouring columns into one line at their mean x. Gaps of up to 4 pixels are bridged,
  // so a thick or ragged line is not counted twice.
  for (size_t i = 0; i < idx.size();) {
    size_t j = i;
    long sum = idx[i];
    while (j + 1 < idx.size() && idx[j + 1] - idx[j] <= 4) sum += idx[++j];
    cols.push_back(int(sum / long(j - i + 1)));
    i = j + 1;
  }
  if (cols.size() < 3) return {};
  int limit = std::min(400, cols.back() - cols.front());
  int best_p = -1, best_support = 0;
  long best_err = 0;
  // Each candidate pitch is scored by how many lines have another line that far to the right.
  // Lines at 700, 800 and 900 give pitch 100 a support of 2, and pitch 200 only 1.
  for (int p = 40; p <= std::max(40, limit); ++p) {
    int support = 0;
    long err = 0;
    for (int c : cols) {
      // Starts one above the tolerance of 4, so a line without a partner adds no support and no
      // error.
      int bestd = 5;
      for (int o : cols) bestd = std::min(bestd, std::abs(c + p - o));
      if (bestd <= 4) {
        ++support;
        err += bestd * bestd;
      }
    }
    if (support == 0) continue;
    // Near misses can tie on support: for those same lines pitch 98 also gets 2, but its error is
    // 4 + 4 = 8 against 0 for pitch 100. On a full tie the smaller pitch stays.
    if (support > best_support || (support == best_support && err < best_err)) {
      best_p = p;
      best_support = support;
      best_err = err;
    }
  }
  if (best_p < 0 || best_support < 2) return {};
  std::vector<int> grid;
  // Keeps lines that have a partner one pitch to either side, which drops strays. The order stays
  // ascending, so the front is the left edge of the first empty frame.
  for (int c : cols)
    for (int o : cols)
      if (o != c && (std::abs(c + best_p - o) <= 4 || std::abs(c - best_p - o) <= 4)) {
        grid.push_back(c);
        break;
      }
  if (grid.size() < 2) return {};
  std::vector<int> centres;
  int bar_left = int(0.078 * w);
  // Steps left from half a pitch before that edge while the whole card fits right of the bar's
  // start. At width 1600 the start is 124; an edge at 500 with pitch 120 gives 440, 320 and 200,
  // and 80 is rejected. Inserting in front returns them from left to right.
  for (int cx = grid.front() - best_p / 2; cx - best_p / 2 >= bar_left && centres.size() < 12; cx -= best_p)
    centres.insert(centres.begin(), cx);
  return centres;
}

// Grass share and brightness of a crop, as the deploy-point filter judges open ground.
bool is_open_ground(const cv::Mat& crop) {
  // A crop clipped to almost nothing is never open ground; this also keeps the divisor below above
  // zero.
  if (crop.rows < 4 || crop.cols < 4) return false;
  int grass = 0;
  double bright = 0;
  for (int y = 0; y < crop.rows; ++y)
    for (int x = 0; x < crop.cols; ++x) {
      cv::Vec3b p = crop.at<cv::Vec3b>(y, x);
      int b = p[0], g = p[1], r = p[2], mx = std::max({b, g, r});
      // Grass must be clearly greener than blue, slightly greener than red, and bright. The
      // channels are in OpenCV's blue, green, red order.
      grass += g > r + 8 && g > b + 35 && mx > 130;
      bright += mx;
    }
  double n = crop.rows * crop.cols;
  // Both tests must pass: enough grass pixels, and a mean brightness that rules out darkened
  // ground.
  return grass / n >= 0.35 && bright / n >= 148.0;
}

// Carries no state, only the frame size; each test builds its own world, so tests cannot affect
// each other.
class Battle : public ::testing::TestWithParam<cv::Size> {};

TEST_P(Battle, DashedEmptySlotsGiveTheCardCentres) {
  MechanicsRecorder rec;
  // Three kinds of unit fill three cards and leave dashed frames to their right, which the reading
  // needs.
  auto w = make_world("army: {units: [{name: barbarian, count: 40}, {name: archer, count: 40}, {name: rage, count: 2}]}",
                      GetParam(), rec);
  w->debug_set_zoom(1.0);
  w->debug_open(Screen::Battle, 1.0);
  std::vector<int> centres = dashed_card_slots(w->frame(1.1));
  // Must stop the test here, since the loop below indexes three centres.
  ASSERT_EQ(centres.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(centres[i], w->card_center(i).x, 8) << i;
  // A full bar has no empty frame to read; the bot falls back to its dense grid.
  auto full = make_world("", GetParam(), rec);
  full->debug_open(Screen::Battle, 1.0);
  EXPECT_TRUE(dashed_card_slots(full->frame(1.1)).empty());
}

// Checks one direction only: what the filter accepts must really take troops. Open ground that the
// filter rejects is allowed.
TEST_P(Battle, GroundThatLooksOpenIsOpen) {
  MechanicsRecorder rec;
  auto w = make_world("seed: 5", GetParam(), rec);
  w->debug_set_zoom(1.0);
  w->debug_open(Screen::Battle, 1.0);
  cv::Mat f = w->frame(1.1);
  int W = f.cols, H = f.rows, rad = std::max(8, int(0.024 * std::min(W, H)));
  // The diamond of candidate deploy points around the base.
  double cx = int(0.5 * W), cy = int(0.47 * H), A = 0.42 * W, B = 0.38 * H;
  int open = 0;
  for (int k = 0; k < 16; ++k) {
    // The polar form of the diamond |x|/A + |y|/B = 1. At 1600x900 the first point is 800 + 672 =
    // 1472 on row 423, and k = 12 gives the top vertex at 423 - 342 = 81.
    double t = 2 * CV_PI * k / 16, r = 1.0 / (std::abs(std::cos(t)) / A + std::abs(std::sin(t)) / B);
    cv::Point p(int(cx + r * std::cos(t)), int(cy + r * std::sin(t)));
    cv::Rect probe = cv::Rect(p.x - rad, p.y - rad, 2 * rad, 2 * rad) & cv::Rect(0, 0, W, H);
    if (!is_open_ground(f(probe))) continue;
    ++open;
    EXPECT_EQ(w->ground_at(p), "open") << p;
  }
  // Without this the loop could pass by skipping all sixteen points.
  EXPECT_GE(open, 10);
  // The base and the bar never look open.
  for (cv::Point2d ref : {cv::Point2d(800, 423), cv::Point2d(700, 380), cv::Point2d(800, 820)}) {
    cv::Point p = w->scaler().pt(ref.x, ref.y);
    EXPECT_FALSE(is_open_ground(f(cv::Rect(p.x - rad, p.y - rad, 2 * rad, 2 * rad)))) << ref;
  }
}

TEST_P(Battle, TapDropsOneHoldDropsAboutTwentyMovingPressDropsNone) {
  MechanicsRecorder rec;
  auto w = make_world("seed: 3", GetParam(), rec);
  w->debug_set_zoom(1.0);
  w->debug_open(Screen::Battle, 1.0);
  const Scaler& S = w->scaler();
  cv::Point open_ground = S.pt(150, 423);  // left of the base, inside the map
  // Stops early if the spot is not open, so that a changed map is not mistaken for a fault in
  // dropping.
  ASSERT_EQ(w->ground_at(open_ground), "open");
  // Choosing a card comes first, as it decides which unit the following taps drop.
  w->touch(tap_at(w->card_center(0)), 1.1);
  int before = w->cards()[0].remaining;

  w->touch(tap_at(open_ground), 1.2);
  EXPECT_EQ(rec.count("unit_dropped"), 1);
  EXPECT_EQ(w->cards()[0].remaining, before - 1);
  EXPECT_TRUE(w->battle_started());

  // The time given is the end of the hold: it begins at 1.2, right after the tap, and lasts 3
  // seconds. About 20 drops mean one every 150 ms or so.
  w->touch(hold_at(open_ground, 3000), 4.2);
  int held = rec.count("unit_dropped") - 1;
  EXPECT_GE(held, 18);
  EXPECT_LE(held, 22);

  cv::Mat f0 = w->frame(4.3);
  w->touch(drag(open_ground, open_ground + cv::Point(S.x(200), S.y(60)), 600), 5.0);
  // The count is unchanged: a press that moves pans the camera and drops nothing, although it
  // starts on open ground with a card chosen.
  EXPECT_EQ(rec.count("unit_dropped"), 1 + held);
  EXPECT_EQ(rec.count("camera_panned"), 1);
  // The deploy bar stays put; the world above it moves with the finger.
  cv::Mat f1 = w->frame(5.1);
  // The bar does not move with the camera, so its features are cut off before matching.
  cv::Rect world_part(0, 0, f0.cols, S.y(700));
  auto t = world_transform(f0(world_part).clone(), f1(world_part).clone());
  ASSERT_TRUE(t);
  EXPECT_NEAR(t->scale, 1.0, 0.02);
  EXPECT_NEAR(t->dx, S.x(200), S.x(8));
  cv::Rect bar = S.rect(ref::DEPLOY_BAR);
  bar.y += 3;
  bar.height -= 3;
  // The infinity norm is the largest difference of any channel, so zero means identical pixels.
  EXPECT_EQ(cv::norm(f0(bar), f1(bar), cv::NORM_INF), 0.0);
}

TEST_P(Battle, GroundDecidesWhereTroopsLand) {
  MechanicsRecorder rec;
  auto w = make_world("seed: 3", GetParam(), rec);
  w->debug_set_zoom(1.0);
  w->debug_open(Screen::Battle, 1.0);
  const Scaler& S = w->scaler();
  // A spot in 1600x900 reference coordinates, the ground expected there, and whether a tap on it
  // may drop a unit.
  struct Case {
    cv::Point ref;
    const char* ground;
    bool drops;
  };
  const Case cases[] = {
      {{800, 423}, "forbidden", false},  // the base itself
      {{560, 330}, "forbidden", false},  // inside the base's border
      {{1472, 423}, "open", true},       // right vertex of the deploy diamond
      {{800, 81}, "open", true},         // top vertex
      {{40, 880}, "ui", false},          // the deploy bar
      {{30, 870}, "ui", false},
      {{80, 40}, "ui", false},           // scout panel
      {{1580, 300}, "edge", false},      // forest beyond the map
  };
  // One choice serves all the cases: the card stays chosen after drops and refusals alike.
  w->touch(tap_at(w->card_center(0)), 1.1);
  double t = 1.2;
  for (const Case& c : cases) {
    cv::Point p = S.pt(c.ref.x, c.ref.y);
    EXPECT_EQ(w->ground_at(p), c.ground) << c.ref;
    int dropped = rec.count("unit_dropped");
    w->touch(tap_at(p), t += 0.1);
    // Compares the count around this tap alone, so earlier drops in the table do not matter.
    EXPECT_EQ(rec.count("unit_dropped") - dropped, c.drops ? 1 : 0) << c.ref;
  }
  auto refused = rec.of("drop_refused");
  ASSERT_FALSE(refused.empty());
  // The first case taps the base, so the first refusal must name forbidden ground.
  EXPECT_EQ(refused[0]["ground"], "forbidden");
}

TEST_P(Battle, CardsAreColouredWhileUnitsRemainAndGreyWhenUsedUp) {
  MechanicsRecorder rec;
  // The first card holds two units so that two taps use it up; the second is never touched and
  // serves as the control.
  auto w = make_world("army: {units: [{name: wall_breaker, count: 2}, {name: valkyrie, count: 3}]}", GetParam(), rec);
  w->debug_set_zoom(1.0);
  w->debug_open(Screen::Battle, 1.0);
  int sy = int(0.9 * GetParam().height);
  cv::Mat f = w->frame(1.1);
  EXPECT_GE(saturated_ratio(slot_crop(f, w->card_center(0).x, sy)), 0.12);
  EXPECT_GE(saturated_ratio(slot_crop(f, w->card_center(1).x, sy)), 0.12);
  EXPECT_LT(saturated_ratio(slot_crop(f, w->card_center(2).x, sy)), 0.12);  // empty dashed slot

  w->touch(tap_at(w->card_center(0)), 1.2);
  cv::Point ground = w->scaler().pt(150, 423);
  w->touch(tap_at(ground), 1.3);
  w->touch(tap_at(ground), 1.4);
  cv::Mat g = w->frame(1.5);
  EXPECT_LT(saturated_ratio(slot_crop(g, w->card_center(0).x, sy)), 0.12);
  EXPECT_GE(saturated_ratio(slot_crop(g, w->card_center(1).x, sy)), 0.12);
  // A used-up card stays on its place; the next card does not move left.
  EXPECT_EQ(w->cards().size(), 2u);
}

TEST_P(Battle, LeagueBadgeIsGreyOnDeadBasesAndColouredOnLiveOnes) {
  MechanicsRecorder rec;
  auto w = make_world("bases: [{gold: 100000, dead: true, league: 2}, {gold: 200000, dead: false, league: 3},"
                      " {gold: 300000, dead: true, league: 4}, {gold: 400000, dead: false, league: 0}]",
                      GetParam(), rec);
  w->debug_set_zoom(1.0);
  w->debug_open(Screen::ArmyReview, 0.5);
  // Goes through the attack confirmation instead of opening the battle directly, so the listed
  // bases are met in order by searching.
  w->touch(tap_at(w->element_rect("confirm_attack_button").value().tl() + cv::Point(20, 20)), 1.0);
  const bool dead[] = {true, false, true, false};
  double t = 1.0;
  for (bool d : dead) {
    cv::Mat f = w->frame(t += 3.0);  // past the search flash
    ASSERT_EQ(w->screen(), Screen::Battle);
    cv::Mat crop = f(w->element_rect("dead_base_shield_roi").value());
    // The last base has league 0 and is alive, so its badge must be coloured too.
    if (d) EXPECT_LT(saturated_ratio(crop), 0.1) << "base " << rec.of("base_shown").size();
    else EXPECT_GE(saturated_ratio(crop), 0.1) << "base " << rec.of("base_shown").size();
    w->touch(tap_at(centre(w->element_rect("next_button").value())), t + 0.1);
  }
  auto shown = rec.of("base_shown");
  // No frame is asked for after the last tap on next, and the record holds just the four bases
  // that were looked at.
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[1]["gold"], 200000);
  EXPECT_EQ(shown[1]["dead"], false);
}

TEST_P(Battle, PinchZoomsOutUntilTheLimitAndFramesReallyScale) {
  MechanicsRecorder rec;
  auto w = make_world("camera: {start_zoom: 1.25}", GetParam(), rec);
  cv::Mat before = w->frame(0.5);
  // Both fingers are left at zero, so only the factor of 0.31 describes this pinch.
  Gesture pinch{Kind::Pinch, {{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}, 500, 0.31};
  w->touch(pinch, 1.0);
  cv::Mat after = w->frame(1.5);
  auto t = world_transform(before, after);
  ASSERT_TRUE(t);
  // The camera stops at zoom 1.0, so the picture shrinks by 1.0 / 1.25 = 0.8 and not by the 0.31
  // asked for.
  EXPECT_NEAR(t->scale, 0.8, 0.03);
  EXPECT_DOUBLE_EQ(w->zoom(), 1.0);
  w->touch(pinch, 2.0);
  auto t2 = world_transform(after, w->frame(2.5));
  ASSERT_TRUE(t2);
  EXPECT_NEAR(t2->scale, 1.0, 0.01);  // at the limit nothing changes
  EXPECT_LT(std::max(std::abs(t2->dx), std::abs(t2->dy)), 3.0);
  auto z = rec.of("zoom_changed");
  // The second pinch is recorded although it changes nothing; its at_limit flag is how a listener
  // can tell.
  ASSERT_EQ(z.size(), 2u);
  EXPECT_EQ(z[1]["at_limit"], true);
}

TEST_P(Battle, PanGestureOfADeviceWithoutSlotsMovesTheCamera) {
  MechanicsRecorder rec;
  auto w = make_world("camera: {start_zoom: 1.25}", GetParam(), rec);
  cv::Mat before = w->frame(0.5);
  int cx = GetParam().width / 2, cy = GetParam().height / 2;
  w->touch({Kind::Pan, {{cx - 300, cy}}, {{cx - 100, cy}}, 400, 1.0}, 1.0);
  auto t = world_transform(before, w->frame(1.1));
  ASSERT_TRUE(t);
  EXPECT_NEAR(t->scale, 1.0, 0.02);
  // The finger moves 200 pixels. The check asks for a clear shift of at least 40 in either
  // direction, while the scale and zoom stay as they were.
  EXPECT_GE(std::abs(t->dx), 40.0);
  EXPECT_DOUBLE_EQ(w->zoom(), 1.25);
}

// The width becomes the test name's suffix, so sizes added here need distinct widths.
INSTANTIATE_TEST_SUITE_P(Sizes, Battle, ::testing::Values(cv::Size(1600, 900), cv::Size(1280, 720), cv::Size(1920, 1080)),
                         [](const auto& info) { return std::to_string(info.param.width); });

TEST(GameWorld, SurrenderEndsTheBattleAndLootIsCreditedCappedByStorage) {
  MechanicsRecorder rec;
  // Gold has room for only 2000000 - 1900000 = 100000, while elixir can take all the loot. One
  // battle thus covers both the capped and the uncapped case.
  auto w = make_world(
      "player: {resources: {gold: 1900000, elixir: 100000, dark: 0}, storage: {gold: 2000000, elixir: 2000000, dark: 10000}}\n"
      "bases: [{gold: 500000, elixir: 400000, dark: 2000, hp: 3000, trophies_win: 20, trophies_lose: 10}]\n",
      {1600, 900}, rec);
  w->debug_set_zoom(1.0);
  w->debug_open(Screen::Battle, 1.0);
  w->touch(tap_at(w->card_center(1)), 1.1);  // valkyries
  w->touch(hold_at(w->scaler().pt(150, 423), 1500), 2.6);
  ASSERT_TRUE(w->element_rect("surrender_button"));
  // Loot grows while the troops fight.
  cv::Mat f = w->frame(10.0);
  double d1 = w->destruction();
  // The picture is ignored: asking for a frame is what moves the world on to that time.
  w->frame(20.0);
  EXPECT_GT(w->destruction(), d1);
  EXPECT_GT(d1, 0.0);
  (void)f;
  // The first tap only opens the question; the battle ends with the second.
  w->touch(tap_at(centre(w->scaler().rect(ref::END_BATTLE_BUTTON))), 20.1);
  EXPECT_EQ(w->screen(), Screen::SurrenderConfirm);
  w->touch(tap_at(centre(w->scaler().rect(ref::SURRENDER_OK))), 20.2);
  ASSERT_EQ(w->screen(), Screen::Result);
  auto ended = rec.of("battle_ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["reason"], "surrender");
  long long won_gold = ended[0]["loot"]["gold"];
  long long won_elixir = ended[0]["loot"]["elixir"];
  // More gold than fits must have been won, or the cap below would not be put to the test.
  EXPECT_GT(won_gold, 100000);
  w->touch(tap_at(centre(w->scaler().rect(ref::RESULT_BUTTON))), 20.5);
  EXPECT_EQ(w->screen(), Screen::Home);
  auto credited = rec.of("resources_credited");
  ASSERT_EQ(credited.size(), 1u);
  EXPECT_EQ(credited[0]["gold"], 100000);  // only the room left in the storage
  EXPECT_EQ(credited[0]["lost"]["gold"], won_gold - 100000);
  EXPECT_EQ(w->resources().gold, 2000000);
  EXPECT_EQ(w->resources().elixir, 100000 + won_elixir);
  // The player starts at 1300 trophies. A surrender still counts as a win if a star was earned, so
  // the expected change follows the recorded stars.
  EXPECT_EQ(w->trophies(), 1300 + (ended[0]["stars"] > 0 ? 20 : -10));
  EXPECT_EQ(credited[0]["trophies"], w->trophies());
}

TEST(GameWorld, BattleEndsWhenTheArmyIsSpentAndTheFightIsOver) {
  MechanicsRecorder rec;
  // The rage spells stay on the bar: spells do not keep a battle going.
  auto w = make_world("army: {units: [{name: barbarian, count: 5}, {name: rage, count: 2}]}\n"
                      "battle: {unit_life_s: 10, walk_s: 2}\n"
                      "bases: [{gold: 100000, elixir: 100000, hp: 100000}]",
                      {1600, 900}, rec);
  w->debug_set_zoom(1.0);
  w->debug_open(Screen::Battle, 1.0);
  w->touch(tap_at(w->card_center(0)), 1.1);
  // Two seconds of holding would drop about 13 units, but the card holds 5, and the exact count
  // below shows that the rest of the hold drops nothing.
  w->touch(hold_at(w->scaler().pt(150, 423), 2000), 3.1);
  EXPECT_EQ(rec.count("unit_dropped"), 5);
  w->frame(10.0);
  EXPECT_EQ(w->screen(), Screen::Battle);  // troops still fighting
  // The last drop is at 3.1 at the latest; with 10 seconds of life and 2 of walking all troops are
  // gone by 15.1.
  w->frame(16.0);
  EXPECT_EQ(w->screen(), Screen::Result);
  auto ended = rec.of("battle_ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["reason"], "army_spent");
  EXPECT_EQ(ended[0]["stars"], 0);
  EXPECT_TRUE(w->element_rect("return_home_button"));
}

// With spells_keep_battle the rage left on the bar keeps the battle open until it is cast.
TEST(GameWorld, SpellsKeepTheBattleOpenWhenAskedTo) {
  MechanicsRecorder rec;
  auto w = make_world("army: {units: [{name: barbarian, count: 5}, {name: rage, count: 1}]}\n"
                      "battle: {unit_life_s: 10, walk_s: 2, spells_keep_battle: true}\n"
                      "bases: [{gold: 100000, elixir: 100000, hp: 100000}]",
                      {1600, 900}, rec);
  w->debug_set_zoom(1.0);
  w->debug_open(Screen::Battle, 1.0);
  w->touch(tap_at(w->card_center(0)), 1.1);
  w->touch(hold_at(w->scaler().pt(150, 423), 2000), 3.1);
  w->frame(20.0);
  EXPECT_EQ(w->screen(), Screen::Battle);  // the troops are done, the rage is not
  w->touch(tap_at(w->card_center(1)), 20.1);
  // This spot is the base itself, which is forbidden to troops but accepts a spell.
  w->touch(tap_at(w->scaler().pt(800, 423)), 20.3);
  // Five barbarians and the one rage.
  EXPECT_EQ(rec.count("unit_dropped"), 6);
  w->frame(21.0);
  EXPECT_EQ(w->screen(), Screen::Result);
  EXPECT_EQ(rec.of("battle_ended").at(0)["reason"], "army_spent");
}

TEST(GameWorld, BattleEndsAtTheTimeLimitScaledByTheTimeScale) {
  MechanicsRecorder rec;
  auto w = make_world("time_scale: 10\nbattle: {scout_s: 30, time_limit_s: 180}", {1280, 720}, rec);
  w->debug_open(Screen::Battle, 1.0);
  // Ten game seconds pass per second: 2.9 seconds since opening are 29 game seconds, just short of
  // the 30 for scouting.
  w->frame(3.9);
  EXPECT_FALSE(w->battle_started());
  w->frame(4.1);  // 31 game seconds: the scout time is over
  EXPECT_TRUE(w->battle_started());
  // The 180 game seconds take 18 seconds. Counted from the end of scouting at about 4.0 the limit
  // falls near 22.0, between this frame and the next.
  w->frame(21.9);
  EXPECT_EQ(w->screen(), Screen::Battle);
  w->frame(22.2);
  EXPECT_EQ(w->screen(), Screen::Result);
  EXPECT_EQ(rec.of("battle_ended").at(0)["reason"], "time_limit");
}

TEST(GameWorld, CollectorBubbleTapCollectsEveryProducerOfThatType) {
  MechanicsRecorder rec;
  // Each mine starts at 4000, above the bubble_min of 1000, so all three show a bubble from the
  // beginning.
  auto w = make_world("collectors: {gold: {count: 3, capacity: 10000, start: 4000}, bubble_min: 1000}\n"
                      "player: {resources: {gold: 100000}}",
                      {1600, 900}, rec);
  w->debug_set_zoom(1.0);
  const std::vector<cv::Point> bubbles = w->bubble_points("gold");
  ASSERT_EQ(bubbles.size(), 3u);
  // Whichever mine's bubble is tapped (the first, the last).
  for (size_t which : {size_t{0}, bubbles.size() - 1}) {
    // A new world for each bubble: the first tap empties all the mines and would leave nothing for
    // the second. The points from the first world remain valid because the settings and zoom are
    // the same.
    MechanicsRecorder one;
    auto fresh = make_world("collectors: {gold: {count: 3, capacity: 10000, start: 4000}, bubble_min: 1000}\n"
                            "player: {resources: {gold: 100000}}",
                            {1600, 900}, one);
    fresh->debug_set_zoom(1.0);
    fresh->touch(tap_at(bubbles[which]), 1.0);
    auto c = one.of("collected");
    ASSERT_EQ(c.size(), 1u) << "bubble " << which;
    EXPECT_EQ(c[0]["type"], "gold");
    // 4000 in each of three mines, plus one second of production.
    EXPECT_NEAR(double(c[0]["amount"]), 12000, 5);
    // Credits exactly the recorded amount, so the tolerance above concerns production and not the
    // bookkeeping.
    EXPECT_EQ(fresh->resources().gold, 100000 + (long long)c[0]["amount"]);
    EXPECT_TRUE(fresh->bubble_points("gold").empty());
  }
}

TEST(GameWorld, ForceStopShowsTheLauncherAndLaunchLoadsBackToHome) {
  MechanicsRecorder rec;
  auto w = make_world("package: com.example.village\nload_s: 3", {1600, 900}, rec);
  EXPECT_EQ(w->foreground_package(0.1), "com.example.village");
  // Stopping another package must leave the game in front.
  w->force_stop("com.other.app", 0.2);
  EXPECT_EQ(w->foreground_package(0.3), "com.example.village");
  w->force_stop("com.example.village", 0.4);
  EXPECT_EQ(w->foreground_package(0.5), LAUNCHER_PACKAGE);
  EXPECT_EQ(w->screen(), Screen::Launcher);
  // Loading takes 3 seconds from here and ends at 4.0, which the frames at 3.9 and 4.1 enclose.
  w->launch("com.example.village", 1.0);
  EXPECT_EQ(w->foreground_package(1.1), "com.example.village");
  EXPECT_EQ(w->screen(), Screen::Loading);
  w->frame(3.9);
  EXPECT_EQ(w->screen(), Screen::Loading);
  w->frame(4.1);
  EXPECT_EQ(w->screen(), Screen::Home);
}

TEST(GameWorld, TimedInterruptionsCoverTheGame) {
  MechanicsRecorder rec;
  auto w = make_world("interruptions:\n"
                      "  - {at: 5, type: popup, kind: continue}\n"
                      "  - {at: 10, type: connection_lost}\n"
                      "  - {at: 20, type: crash}\n",
                      {1600, 900}, rec);
  w->frame(4.9);
  EXPECT_EQ(w->modal(), Modal::None);
  w->frame(5.1);
  EXPECT_EQ(w->modal(), Modal::Popup);
  w->key_event(4, 5.2);  // BACK does not close event windows
  EXPECT_EQ(w->modal(), Modal::Popup);
  w->touch(tap_at(centre(w->element_rect("event_continue_button").value())), 5.3);
  EXPECT_EQ(w->modal(), Modal::None);
  w->frame(10.5);
  EXPECT_EQ(w->modal(), Modal::ConnectionLost);
  // Unlike the event window, this one does not return to the village: its button reloads the game.
  w->touch(tap_at(centre(w->element_rect("reconnect_button").value())), 11.0);
  EXPECT_EQ(w->screen(), Screen::Loading);
  w->frame(20.5);
  EXPECT_EQ(w->foreground_package(20.6), LAUNCHER_PACKAGE);
  EXPECT_EQ(rec.count("game_crashed"), 1);
  // Only the tap on continue counts as closing a popup; neither BACK nor the reconnect adds to it.
  EXPECT_EQ(rec.count("popup_closed"), 1);
}

// A crash and a lost connection at a given moment of a battle, scheduled and on demand.
TEST(GameWorld, InterruptionsAtAMomentOfABattle) {
  MechanicsRecorder rec;
  auto w = make_world("interruptions: [{type: crash, in_battle: 2}]", {1600, 900}, rec);
  w->debug_open(Screen::Battle, 1.0);
  w->frame(10.0);  // scouting: the battle clock has not started, nothing fires
  EXPECT_EQ(w->foreground_package(10.0), "com.vellgames.vell");
  w->touch(tap_at(w->card_center(0)), 10.1);
  w->touch(tap_at(w->scaler().pt(150, 423)), 10.2);  // the first drop starts the clock
  // The first drop at 10.2 plus 2 seconds of battle is 12.2, so this frame comes just before the
  // crash and the next just after.
  w->frame(11.9);
  EXPECT_EQ(rec.count("game_crashed"), 0);
  w->frame(12.3);
  EXPECT_EQ(rec.count("game_crashed"), 1);
  EXPECT_EQ(w->screen(), Screen::Launcher);
  // A crash still closes the battle in the record, so each battle that began also has an end.
  ASSERT_EQ(rec.of("battle_ended").size(), 1u);
  EXPECT_EQ(rec.of("battle_ended")[0]["reason"], "game_crashed");

  MechanicsRecorder rec2;
  auto g = make_world("", {1600, 900}, rec2);
  // Armed before any battle exists. It waits for the first drop at 1.2 and falls due at 2.2, so
  // the frame at 2.5 shows it.
  EXPECT_EQ(g->control({"connection_lost_in_battle", "1"}, 0.5), "ok");
  // A refused command answers with an error text and interrupts nothing: the lost connection armed
  // above is what appears later.
  EXPECT_EQ(g->control({"crash_in_battle", "soon"}, 0.5), "error usage: game crash_in_battle SECONDS");
  EXPECT_EQ(g->control({"popup", "nonsense"}, 0.5), "error unknown popup kind 'nonsense'");
  EXPECT_EQ(g->control({"explode"}, 0.5), "error unknown game command 'explode'");
  g->debug_open(Screen::Battle, 1.0);
  g->touch(tap_at(g->card_center(0)), 1.1);
  g->touch(tap_at(g->scaler().pt(150, 423)), 1.2);
  g->frame(2.5);
  EXPECT_EQ(g->modal(), Modal::ConnectionLost);
  // A crash on demand takes effect even while the lost connection window is open.
  EXPECT_EQ(g->control({"crash"}, 3.0), "ok");
  EXPECT_EQ(g->foreground_package(3.1), LAUNCHER_PACKAGE);
}

TEST(GameWorld, CardPackNeedsThreeCuts) {
  MechanicsRecorder rec;
  auto w = make_world("", {1600, 900}, rec);
  w->debug_popup("card_pack", 1.0);
  // A tap does not count as a cut, so the window must still be there.
  w->touch(tap_at({800, 450}), 1.1);
  EXPECT_EQ(w->modal(), Modal::Popup);
  // Each drag crosses the pack diagonally, and the third closes the window.
  for (int i = 0; i < 3; ++i) w->touch(drag({624, 333}, {992, 567}, 120), 1.2 + i * 0.2);
  EXPECT_EQ(w->modal(), Modal::None);
}

TEST(GameWorld, SameSeedSameWorld) {
  MechanicsRecorder ra, rb, rc;
  auto a = make_world("seed: 11", {1280, 720}, ra);
  auto b = make_world("seed: 11", {1280, 720}, rb);
  auto c = make_world("seed: 12", {1280, 720}, rc);
  // All three worlds get the same inputs at the same times, so the seed is the only thing that
  // differs.
  for (auto* w : {a.get(), b.get(), c.get()}) {
    w->debug_open(Screen::Battle, 1.0);
    for (int i = 0; i < 4; ++i) {
      w->touch(tap_at(centre(w->element_rect("next_button").value())), 2.0 + i * 3);
      w->frame(4.0 + i * 3);
    }
  }
  auto sa = ra.of("base_shown"), sb = rb.of("base_shown"), scc = rc.of("base_shown");
  // One base on opening and one for each of the four taps on next.
  ASSERT_EQ(sa.size(), 5u);
  for (size_t i = 0; i < sa.size(); ++i) {
    EXPECT_EQ(sa[i]["gold"], sb[i]["gold"]);
    EXPECT_EQ(sa[i]["dead"], sb[i]["dead"]);
  }
  EXPECT_NE(sa[1]["gold"], scc[1]["gold"]);
  cv::Mat fa = a->frame(20.0), fb = b->frame(20.0);
  // Equal seeds must agree to the last pixel, not only in the recorded numbers.
  EXPECT_EQ(cv::norm(fa, fb, cv::NORM_INF), 0.0);
}

TEST(GameWorld, ArmyRetrainsAfterABattle) {
  MechanicsRecorder rec;
  // Twenty barbarians at one second per space take 20 seconds to train.
  auto w = make_world("army: {troop_capacity: 20, spell_capacity: 0, units: [{name: barbarian, count: 20}], train_s_per_space: 1}",
                      {1600, 900}, rec);
  w->debug_open(Screen::Battle, 1.0);
  w->touch(tap_at(w->card_center(0)), 1.1);
  // 3.2 seconds at about 150 ms a drop is enough to use up all twenty.
  w->touch(hold_at(w->scaler().pt(150, 423), 3200), 4.3);
  w->debug_result(0, 5.0);
  w->touch(tap_at(centre(w->scaler().rect(ref::RESULT_BUTTON))), 5.1);
  w->debug_open(Screen::ArmyReview, 5.2);
  ASSERT_TRUE(w->element_rect("army_count_roi"));
  // Well past the training time, counted from the return home at 5.1, so the whole army is back
  // and is reported as a single event.
  w->frame(30.0);
  EXPECT_EQ(rec.count("trained"), 1);
}

}  // namespace
}  // namespace vdevice::world
