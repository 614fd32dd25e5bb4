/*
 * Pins down how troop and spell counts turn into a ready or not-ready verdict with its reason
 * text. The plausibility check and the fill ratio come first, because the verdict treats an
 * implausible pair as unread and compares ratios. A verdict then feeds the failure streak: the
 * next streak is computed from it and then applied to it. The training-text check stands apart and
 * shares no state with the rest.
 */
#include "army/army_ready.h"

#include <gtest/gtest.h>

namespace sarvik::army {
namespace {

const std::optional<int64_t> none = std::nullopt;

TEST(CountsAreSane, Table) {
  struct Case {
    std::optional<int64_t> current, total;
    bool sane;
  };
  // Overfill is tolerated up to a quarter: 250/200 is exactly 1.25 and passes, 251/200 fails. The
  // total must be positive and, by default, at most 10000. A pair with either half missing fails
  // as well.
  const Case cases[] = {
      {200, 200, true},   {0, 200, true},     {250, 200, true},   {251, 200, false}, {2001200, 200, false},
      {10, 0, false},     {10, -5, false},    {-1, 200, false},   {none, 200, false}, {200, none, false},
      {10000, 10000, true}, {5, 10001, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(counts_are_sane(c.current, c.total), c.sane) << c.current.value_or(-99) << "/" << c.total.value_or(-99);
  }
  // The optional third argument lowers the ceiling on the total: 300 is over 200, so the pair
  // fails although 5 is well below 300.
  EXPECT_FALSE(counts_are_sane(5, 300, 200));
}

TEST(FillRatio, CapsAtOne) {
  EXPECT_DOUBLE_EQ(*fill_ratio(180, 200), 0.9);
  EXPECT_DOUBLE_EQ(*fill_ratio(240, 200), 1.0);
  EXPECT_EQ(fill_ratio(1, 0), std::nullopt);
  EXPECT_EQ(fill_ratio(none, 10), std::nullopt);
}

TEST(DecideArmyReady, Table) {
  struct Case {
    const char* what;
    std::optional<ArmyCount> troops, spells;
    std::optional<double> ratio, spell_ratio;
    bool require_spells, training, unknown_is_ready;
    bool ready;
    const char* reason;
  };
  const std::optional<ArmyCount> unread = std::nullopt;
  // Readiness compares the unrounded ratio, while the reason prints a rounded percentage. So
  // 179/200 = 0.895 misses a 0.9 threshold yet reads as 90%, and 199/200 = 99.5% reads as 100%.
  // Spells at 5/11 = 45.45% print as 45%. A null spell ratio borrows the troop ratio, so 9/10
  // passes at 0.9.
  const Case cases[] = {
      {"90% of 200 at ratio 0.9", ArmyCount{180, 200}, unread, 0.9, std::nullopt, false, false, true, true, "tayyor"},
      {"89.5% prints as 90", ArmyCount{179, 200}, unread, 0.9, std::nullopt, false, false, true, false,
       "qo'shin 90% (kerak 90%)"},
      {"insane pair is unknown", ArmyCount{2001200, 200}, unread, 1.0, std::nullopt, false, false, true, true,
       "o'qib bo'lmadi — tayyor deb hisoblandi"},
      {"nothing read, unknown not ready", unread, unread, 1.0, std::nullopt, false, false, false, false,
       "o'qib bo'lmadi"},
      {"training wins", ArmyCount{200, 200}, unread, 1.0, std::nullopt, false, true, true, false,
       "treyning davom etmoqda"},
      {"full army", ArmyCount{200, 200}, ArmyCount{0, 11}, std::nullopt, std::nullopt, false, false, true, true,
       "tayyor"},
      {"spells required, unread", ArmyCount{200, 200}, unread, 1.0, std::nullopt, true, false, true, true,
       "spell sanog'i o'qilmadi"},
      {"spells required, short", ArmyCount{200, 200}, ArmyCount{5, 11}, 1.0, 0.5, true, false, true, false,
       "spell 45% (kerak 50%)"},
      {"spell ratio null uses r", ArmyCount{200, 200}, ArmyCount{9, 10}, 0.9, std::nullopt, true, false, true, true,
       "tayyor"},
      {"spells only read and not required", unread, ArmyCount{1, 10}, 1.0, std::nullopt, false, false, true, true,
       "tayyor"},
      {"ratio null means 1.0", ArmyCount{199, 200}, unread, std::nullopt, std::nullopt, false, false, true, false,
       "qo'shin 100% (kerak 100%)"},
      {"current part unread", ArmyCount{none, 200}, unread, 1.0, std::nullopt, false, false, true, true,
       "o'qib bo'lmadi — tayyor deb hisoblandi"},
  };
  for (const auto& c : cases) {
    const ArmyVerdict v =
        decide_army_ready(c.troops, c.spells, c.ratio, c.spell_ratio, c.require_spells, c.training, c.unknown_is_ready);
    EXPECT_EQ(v.ready, c.ready) << c.what;
    EXPECT_EQ(v.reason, c.reason) << c.what;
  }
}

TEST(DecideArmyReady, ReportsRatios) {
  const ArmyVerdict v = decide_army_ready(ArmyCount{150, 200}, ArmyCount{11, 11});
  EXPECT_DOUBLE_EQ(*v.troop_ratio, 0.75);
  EXPECT_DOUBLE_EQ(*v.spell_ratio, 1.0);
  EXPECT_EQ(ratio_percent_text(v.troop_ratio), "75%");
  EXPECT_EQ(ratio_percent_text(std::nullopt), "?");
}

TEST(OcrFailureStreak, ThirdUnreadableVerdictIsNotReady) {
  const ArmyVerdict unknown = decide_army_ready();
  ASSERT_EQ(unknown.reason, ARMY_OCR_UNKNOWN_REASON);
  int64_t streak = 0;
  std::vector<bool> ready;
  for (int i = 0; i < 3; ++i) {
    // The streak has to advance before it is applied: it runs 1, 2, 3, and with a limit of 3 the
    // third pass turns the verdict to not ready.
    streak = next_ocr_unknown_streak(unknown, streak);
    ready.push_back(apply_ocr_failure_streak(unknown, streak, 3).ready);
  }
  EXPECT_EQ(ready, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(apply_ocr_failure_streak(unknown, 3, 3).reason,
            "OCR 3 marta ketma-ket o'qiy olmadi (buzuqlik shubhasi) — tayyor deb HISOBLANMAYDI");
  // A readable verdict resets the streak and is never touched.
  const ArmyVerdict read = decide_army_ready(ArmyCount{100, 200});
  EXPECT_EQ(next_ocr_unknown_streak(read, 7), 0);
  EXPECT_EQ(apply_ocr_failure_streak(read, 99, 1).reason, read.reason);
  // warn_after below 1 acts as 1.
  EXPECT_FALSE(apply_ocr_failure_streak(unknown, 1, 0).ready);
}

TEST(TrainingText, Markers) {
  // Matching ignores case for Cyrillic as well as Latin letters, so lowercasing ASCII alone would
  // break the upper-case Russian rows. Missing and empty text count as no training.
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {"Тренировка 2m 10s", true}, {"ТРЕНИРОВКА", true},  {"Army TRAINING", true}, {"ОБУЧЕНИЕ войск", true},
      {"Tayyorlanmoqda", true},   {"200/200", false},     {"", false},             {std::nullopt, false},
  };
  for (const auto& [text, active] : cases) EXPECT_EQ(training_text_indicates_active(text), active) << text.value_or("null");
}

}  // namespace
}  // namespace sarvik::army
