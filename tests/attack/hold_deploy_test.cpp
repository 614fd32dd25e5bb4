/*
 * Checks the pure arithmetic and text behind deploying units by long presses, with no device or
 * screen. A unit count and a release rate become a list of timed holds, which is then cut into
 * pieces and shifted by a small random offset. Each piece's screen change is judged, and the
 * verdict updates a state that can switch the method off. A rate measured from counts before and
 * after one hold can replace the configured one when the remaining units are planned.
 */
#include "attack/hold_deploy.h"

#include <gtest/gtest.h>

#include "app/yaml_io.h"

namespace sarvik::attack {
namespace {

// Only x differs between the points, so the x of an expected step tells which point was chosen.
const std::vector<Point> FOUR = {{100, 100}, {200, 100}, {300, 100}, {400, 100}};

TEST(HoldPlan, EightyUnitsFillFifteenHolds) {
  // 80 units at 1.7 a second need 47058.8 ms, rounded to 47059. Fourteen holds of 3200 ms cover
  // 44800 and the fifteenth takes the remaining 2259. Points are reused in turn, so index 14 lands
  // on 14 % 4 = 2, x = 300. The 3000 ms setting plays no part once a count is known.
  const auto plan = plan_hold_deploy(FOUR, 80, 1.7, 3000, 400, 3200, 4);
  ASSERT_EQ(plan.size(), 15u);
  for (size_t i = 0; i < 14; ++i) {
    EXPECT_EQ(plan[i], (HoldStep{FOUR[i % 4].x, 100, 3200})) << i;
  }
  EXPECT_EQ(plan[14], (HoldStep{300, 100, 2259}));
  EXPECT_EQ(plan_total_ms(plan), 47059);
}

// A positive count sets the total time: 1 / 1.7 s gives 588 ms. A zero, negative or absent count
// is treated as unknown, and each point then gets one hold of hold_ms clamped to 400..3200, so
// 5000 becomes 3200 and 100 becomes 400.
TEST(HoldPlan, CountCases) {
  struct Case {
    std::optional<int> count;
    double rate;
    int hold_ms;
    std::vector<HoldStep> expected;
  } cases[] = {
      {1, 1.7, 3000, {{100, 100, 588}}},
      {0, 1.7, 3000, {{100, 100, 3000}, {200, 100, 3000}, {300, 100, 3000}, {400, 100, 3000}}},
      {std::nullopt, 1.7, 5000, {{100, 100, 3200}, {200, 100, 3200}, {300, 100, 3200}, {400, 100, 3200}}},
      {-5, 1.7, 100, {{100, 100, 400}, {200, 100, 400}, {300, 100, 400}, {400, 100, 400}}},
      {3, 0.0, 3000, {{100, 100, 3000}}},   // rate <= 0 counts as 1 unit per second
      {3, -2.0, 3000, {{100, 100, 3000}}},
      {4, 1.0, 3000, {{100, 100, 3200}, {200, 100, 800}}},
      {1, 10.0, 3000, {{100, 100, 400}}},  // 100 ms needed: never shorter than 400
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_hold_deploy(FOUR, c.count, c.rate, c.hold_ms), c.expected) << c.count.value_or(-99);
  }
}

TEST(HoldPlan, PointLimitsAndBounds) {
  std::vector<Point> six = FOUR;
  six.push_back({500, 100});
  six.push_back({600, 100});
  // A point limit of 0 means no limit, so six points stay six; a limit of 4 cuts the plan to four.
  EXPECT_EQ(plan_hold_deploy(six, std::nullopt, 1.7, 3000, 400, 3200, 0).size(), 6u);
  EXPECT_EQ(plan_hold_deploy(six, std::nullopt, 1.7, 3000, 400, 3200, 4).size(), 4u);
  EXPECT_TRUE(plan_hold_deploy({}, 80).empty());
  // Degenerate bounds still end: every hold lasts at least 1 ms.
  EXPECT_EQ(plan_hold_deploy(FOUR, 1, 500.0, 3000, 0, 0, 1), (std::vector<HoldStep>{{100, 100, 1}, {100, 100, 1}}));
  // max below min is raised to min.
  EXPECT_EQ(plan_hold_deploy(FOUR, 1, 1.7, 3000, 900, 500, 1), (std::vector<HoldStep>{{100, 100, 900}}));
}

// Four holds in chunks of 3 give pieces of 3 and 1, the last one being short. A chunk size of 0
// acts as 1, which gives four pieces of one hold each.
TEST(HoldPlan, PiecesOfChunk) {
  const auto plan = plan_hold_deploy(FOUR, std::nullopt, 1.7, 3000);
  const auto pieces = split_hold_plan(plan, 3);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), 3u);
  EXPECT_EQ(pieces[1], (std::vector<HoldStep>{{400, 100, 3000}}));
  EXPECT_EQ(split_hold_plan(plan, 0).size(), 4u);
}

// The first argument, a positive hold_ms, the hold_deploy switch and the session's ok flag must
// all agree. Settings are reset between steps so that one condition fails at a time.
TEST(HoldEnabled, AllConditions) {
  HoldSettings s;
  HoldDeployState st;
  EXPECT_TRUE(hold_deploy_enabled(true, s, st));
  EXPECT_FALSE(hold_deploy_enabled(false, s, st));
  s.hold_ms = 0;
  EXPECT_FALSE(hold_deploy_enabled(true, s, st));
  s = HoldSettings{};
  s.hold_deploy = false;
  EXPECT_FALSE(hold_deploy_enabled(true, s, st));
  st.ok = false;
  EXPECT_FALSE(hold_deploy_enabled(true, HoldSettings{}, st));
}

TEST(HoldVerdict, ChangeJudgement) {
  // The limit is inclusive: a change of exactly 0.001 counts as an effect. Below it, the
  // empty-card flag separates a used-up card from a hold that did nothing.
  EXPECT_EQ(judge_hold_piece(0.001, false), HoldPieceVerdict::Worked);
  EXPECT_EQ(judge_hold_piece(0.0009, true), HoldPieceVerdict::CardEmpty);
  EXPECT_EQ(judge_hold_piece(0.0, false), HoldPieceVerdict::Ineffective);
}

// Failures count only when consecutive: the first leaves ok true, a Worked verdict returns the
// counter to 0, and two more then reach 2 and clear ok for the session.
TEST(HoldVerdict, TwoIneffectiveHoldsInARowSwitchItOff) {
  HoldDeployState st;
  auto u = apply_hold_verdict(st, HoldPieceVerdict::Ineffective, 0.0);
  EXPECT_EQ(st.fails, 1);
  EXPECT_TRUE(st.ok);
  EXPECT_FALSE(u.disabled_now);
  EXPECT_EQ(u.warning,
            "Hold-deploy TA'SIR QILMADI (tasma o'zgarishi 0.0000 < 0.0010, ketma-ket 1-marta) — eski TAP yo'liga "
            "qaytilmoqda");
  // A change on the next card resets the counter.
  apply_hold_verdict(st, HoldPieceVerdict::Worked, 0.02);
  EXPECT_EQ(st.fails, 0);
  apply_hold_verdict(st, HoldPieceVerdict::Ineffective, 0.0002);
  u = apply_hold_verdict(st, HoldPieceVerdict::Ineffective, 0.0002);
  EXPECT_EQ(st.fails, 2);
  EXPECT_FALSE(st.ok);
  EXPECT_TRUE(u.disabled_now);
  EXPECT_EQ(u.disabled_warning, "Hold-deploy shu sessiyada BUTUNLAY o'chirildi (2 marta ta'sir qilmadi)");
  // An empty card does not count as a failure.
  HoldDeployState other{true, 1};
  // The counter starts at 1 here, which shows that an empty card neither adds to it nor resets it.
  apply_hold_verdict(other, HoldPieceVerdict::CardEmpty, 0.0);
  EXPECT_EQ(other.fails, 1);
}

TEST(HoldSettings, FallbacksForZeroAndNull) {
  auto s = HoldSettings::from_config(Value::map());
  EXPECT_EQ(s.hold_ms, 3000);
  EXPECT_EQ(s.hold_rounds, 3);  // absent means 3
  EXPECT_EQ(s.hold_chunk, 4);
  EXPECT_EQ(s.hold_max_points, 4);
  EXPECT_DOUBLE_EQ(s.hold_rate_per_sec, 1.7);
  // An explicit null differs from an absent key: hold_ms becomes 0, which turns the method off,
  // and hold_max_points becomes 0, which lifts the point limit. Zero rounds or a zero rate fall
  // back to 3 and 1.7, while a negative chunk is raised to 1.
  s = HoldSettings::from_config(yaml::parse(
      "deploy: {hold_ms: ~, hold_rounds: 0, hold_chunk: -3, hold_max_points: ~, hold_rate_per_sec: 0,"
      " early_exit_check: false}"));
  EXPECT_EQ(s.hold_ms, 0);
  EXPECT_EQ(s.hold_rounds, 3);
  EXPECT_EQ(s.hold_chunk, 1);
  EXPECT_EQ(s.hold_max_points, 0);
  EXPECT_DOUBLE_EQ(s.hold_rate_per_sec, 1.7);
  EXPECT_FALSE(s.early_exit_check);
  s = HoldSettings::from_config(yaml::parse("deploy: {hold_ms: 2500, hold_rounds: 2, hold_chunk: 2, hold_rate_per_sec: 2.5}"));
  EXPECT_EQ(s.hold_ms, 2500);
  EXPECT_EQ(s.hold_rounds, 2);
  EXPECT_EQ(s.hold_chunk, 2);
  EXPECT_DOUBLE_EQ(s.hold_rate_per_sec, 2.5);
}

// The radius bounds x and y separately, and the duration must stay untouched because it determines
// how many units are released. The moved flag catches a jitter that merely returns its input, and
// the fixed seed keeps the 200 draws repeatable.
TEST(HoldPieces, JitterStaysWithinTheRadius) {
  const std::vector<HoldStep> piece = {{100, 100, 3200}, {200, 300, 1000}};
  DeployRng rng(3);
  bool moved = false;
  for (int i = 0; i < 200; ++i) {
    const auto j = jitter_hold_piece(piece, 12, rng);
    ASSERT_EQ(j.size(), 2u);
    for (size_t k = 0; k < j.size(); ++k) {
      EXPECT_LE(std::abs(j[k].x - piece[k].x), 12);
      EXPECT_LE(std::abs(j[k].y - piece[k].y), 12);
      EXPECT_EQ(j[k].ms, piece[k].ms);
      moved = moved || j[k].x != piece[k].x;
    }
  }
  EXPECT_TRUE(moved);
  EXPECT_EQ(jitter_hold_piece(piece, 0, rng), piece);
}

// Seconds are rounded to one decimal (11.96 becomes 12.0) and changes to four. A missing count or
// change is printed as None.
TEST(HoldLogLines, Texts) {
  EXPECT_EQ(hold_card_empty_log_line(0.0004, 309, 5, 12.34, 0, 80, 47059, 11.96),
            "Hold-deploy: karta bo'shadi (o'zgarish 0.0004) — slot 309 yakunlandi: 5 bosish, 12.3s (aylanish 0: "
            "qo'shin=80 reja=47059ms haqiqiy=12.0s)");
  EXPECT_EQ(hold_round_log_line(1, 309, std::nullopt, 12000, 12.5, 4, 0.0125),
            "Hold-deploy aylanish 1: slot=309 qo'shin=None reja=12000ms haqiqiy=12.5s bosish=4 oxirgi-ozgarish=0.0125");
  EXPECT_EQ(hold_round_log_line(0, 188, 3, 1765, 2.0, 1, std::nullopt),
            "Hold-deploy aylanish 0: slot=188 qo'shin=3 reja=1765ms haqiqiy=2.0s bosish=1 oxirgi-ozgarish=None");
  EXPECT_EQ(hold_summary_log_line(188, 8, 25.04, 2, std::nullopt),
            "Hold-deploy: slot 188 — 8 bosish, 25.0s (2 aylanish, qo'shin-soni OCR=None)");
}

}  // namespace
}  // namespace sarvik::attack

namespace sarvik::attack {
namespace {

// The rate is the drop in count divided by the hold in seconds: (36 - 15) / 3.2 = 6.5625. An empty
// result means the counts cannot be relied on, so the caller has no number to plan with.
TEST(MeasureHoldRate, CountsBeforeAndAfterOneHold) {
  struct Case {
    std::optional<int> before, after;
    int ms;
    std::optional<double> rate;
  };
  const std::vector<Case> cases = {
      {36, 15, 3200, 21 / 3.2},   // the simulated game: 1 + 3200 / 155 units
      {20, 10, 2000, 5.0},
      {36, 0, 3200, std::nullopt},    // ran out during the hold: only a lower bound
      {36, 36, 3200, std::nullopt},   // nothing left the card
      {36, 40, 3200, std::nullopt},   // a misread count
      {std::nullopt, 10, 3200, std::nullopt},
      {36, std::nullopt, 3200, std::nullopt},
      {36, 35, 3200, std::nullopt},   // 0.3 a second: below the sane range
      {300, 100, 3200, std::nullopt}, // 62 a second: above it
      {36, 15, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = measure_hold_rate(c.before, c.after, c.ms);
    ASSERT_EQ(r.has_value(), c.rate.has_value()) << c.before.value_or(-1) << " " << c.after.value_or(-1);
    if (r) {
      EXPECT_NEAR(*r, *c.rate, 1e-9);
    }
  }
  EXPECT_EQ(hold_rate_log_line(6.5625, 36, 15, 3200, 1.7),
            "Hold-deploy: tezlik o'lchandi — 6.6 dona/s (36 → 15, 3200 ms), sozlama 1.7 edi");
}

TEST(MeasureHoldRate, TheProbeLeavesUnitsOnTheCard) {
  // Sized for 10 a second: 12 units -> 1200 ms (7 released in the game, 5 left to measure by).
  EXPECT_EQ(hold_probe_ms(12), 1200);
  EXPECT_EQ(hold_probe_ms(40), 3200);  // the longest hold
  EXPECT_EQ(hold_probe_ms(2), 400);    // the shortest
  EXPECT_EQ(hold_probe_ms(0), 400);
}

TEST(MeasureHoldRate, MeasuredRatePlansTheRestShort) {
  // 15 units left at the measured 6.56 a second: one hold of 2286 ms instead of the setting's
  // 1.7 a second (8824 ms over three holds).
  const std::vector<Point> pts = {{100, 100}, {200, 100}, {300, 100}, {400, 100}};
  EXPECT_EQ(plan_hold_deploy(pts, 15, 21 / 3.2), (std::vector<HoldStep>{{100, 100, 2286}}));
  // The 8824 ms are split into 3200, 3200 and 2424.
  EXPECT_EQ(plan_hold_deploy(pts, 15, 1.7).size(), 3u);
}

}  // namespace
}  // namespace sarvik::attack
