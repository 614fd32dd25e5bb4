/*
 * Exercises the decisions behind collecting resources without a device or a screen: which
 * templates to look for, which matches to tap, whether to drag the view around for more, and what
 * to log. Matches are grouped by type, cut by confidence and reduced to one tap per type, and the
 * types already tapped then decide whether the tour is still needed. Settings are read both from
 * bare configurations and from the built-in defaults, since the two take different routes. The
 * functions under test are called with plain values and keep no state between the cases.
 */
#include "village/collect_plan.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/yaml_io.h"

namespace sarvik::village {
namespace {

// Gold, elixir and dark have fixed places; other types follow by name, so "amber" comes before
// "zinc" despite its lower confidence. Coordinates lose their fraction, 300.7 becoming 300, and
// matches with a missing or NaN confidence lose to the 0.9 one.
TEST(CollectTaps, OneBestBubblePerTypeInTapOrder) {
  const BubblesByType bubbles = {
      {"zinc", {{10, 10, 0.9}}},
      {"dark", {{300.7, 400.2, 0.8}}},
      {"elixir", {{200, 210, 0.71}, {220, 230, 0.95}, {240, 250, 0.95}}},  // equal best: first stays
      {"gold", {{100, 110, 0.9}, {120, 130, std::nullopt}, {140, 150, std::nan("")}}},
      {"amber", {{20, 20, 0.75}}},
  };
  const auto taps = plan_collect_taps(bubbles, 0.7);
  const std::vector<PlannedTap> expected = {{"gold", 100, 110, 0.9},   {"elixir", 220, 230, 0.95},
                                            {"dark", 300, 400, 0.8},   {"amber", 20, 20, 0.75},
                                            {"zinc", 10, 10, 0.9}};
  EXPECT_EQ(taps, expected);
}

TEST(CollectTaps, ConfidenceAndEmptyInput) {
  EXPECT_TRUE(plan_collect_taps({}).empty());
  EXPECT_TRUE(plan_collect_taps({{"gold", {}}}).empty());
  // The threshold is inclusive: 0.7 passes at 0.7 and 0.69 does not.
  const BubblesByType low = {{"gold", {{100, 110, 0.69}}}, {"elixir", {{1, 2, 0.7}}}};
  EXPECT_EQ(plan_collect_taps(low, 0.7), (std::vector<PlannedTap>{{"elixir", 1, 2, 0.7}}));
  EXPECT_EQ(plan_collect_taps(low).size(), 2u);  // no threshold by default
}

// Equal confidences keep their input order, so the match at 2 stays ahead of the one at 5.9, which
// is cut to 5. A match without a confidence is dropped.
TEST(ReadyBubbles, ConfidentBestFirst) {
  const std::vector<BubbleMatch> m = {{1, 1, 0.76}, {2, 2, 0.9}, {3, 3, 0.74}, {4, 4, std::nullopt}, {5.9, 5, 0.9}};
  const auto r = filter_ready_bubbles(m);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].x, 2);
  EXPECT_EQ(r[1].x, 5);
  EXPECT_EQ(r[2].x, 1);
}

TEST(CollectScan, TemplateChoicePerType) {
  const std::set<std::string> all = {"collector_gold_bubble", "gold_collector", "elixir_collector",
                                     "collector_dark_bubble"};
  auto targets = collect_scan_targets(all, true, {});
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0].templ, "collector_gold_bubble");  // the first present template only
  EXPECT_EQ(targets[1].templ, "elixir_collector");
  EXPECT_EQ(targets[2].type, "dark");
  // The second argument switches dark off and the set removes gold, leaving elixir.
  targets = collect_scan_targets(all, false, {"gold"});
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].type, "elixir");
  EXPECT_EQ(collect_scan_targets({"gold_collector"}, true, {})[0].templ, "gold_collector");
  EXPECT_TRUE(any_collect_template_present({"dark_elixir_drill"}));
  EXPECT_FALSE(any_collect_template_present({"attack_button"}));
  EXPECT_FALSE(any_collect_template_present({}));
}

// The second argument says whether dark counts as an enabled type. Gold and elixir complete the
// set without it, but not with it.
TEST(CollectTour, SkippedWhenEveryEnabledTypeWasTapped) {
  EXPECT_FALSE(collect_tour_needed(true, false, {"gold", "elixir"}));
  EXPECT_TRUE(collect_tour_needed(true, true, {"gold", "elixir"}));
  EXPECT_FALSE(collect_tour_needed(true, true, {"gold", "elixir", "dark"}));
  EXPECT_FALSE(collect_tour_needed(false, true, {}));
  EXPECT_TRUE(collect_tour_needed(true, true, {}));
  // Each drag starts at the screen centre and covers 22% of that axis: 0.22 x 1600 = 352 and 0.22
  // x 900 = 198. The four offsets add up to zero.
  const std::vector<Drag> drags = {{800, 450, 1152, 450, 1000}, {800, 450, 800, 648, 1000},
                                   {800, 450, 448, 450, 1000},  {800, 450, 800, 252, 1000}};
  EXPECT_EQ(collect_tour_drags(1600, 900), drags);
}

TEST(CollectSettings, FallbacksAndPassLimit) {
  auto s = CollectSettings::from_config(Value::map());
  EXPECT_EQ(s.pass_limit(), 4);
  EXPECT_DOUBLE_EQ(s.confidence, 0.7);
  EXPECT_DOUBLE_EQ(s.farming_collect_interval, 60.0);
  // A zero confidence falls back to 0.7 and a zero iteration count is raised to 1. Without
  // `collect_interval` the farming pause takes `army_check_interval`; when both are set,
  // `collect_interval` wins.
  s = CollectSettings::from_config(yaml::parse(
      "bot:\n  army_check_interval: 90\n  collect: {per_type_one_tap: false, max_iterations: 0, confidence: 0}\n"));
  EXPECT_EQ(s.pass_limit(), 1);
  EXPECT_EQ(s.max_iterations, 1);
  EXPECT_DOUBLE_EQ(s.confidence, 0.7);
  EXPECT_DOUBLE_EQ(s.farming_collect_interval, 90.0);
  s = CollectSettings::from_config(yaml::parse("village: {collect_interval: 300}\nbot: {army_check_interval: 90}\n"));
  EXPECT_DOUBLE_EQ(s.farming_collect_interval, 300.0);
}

TEST(CollectLogLines, Texts) {
  // Pass numbers are counted from 0 in code and from 1 in the log.
  EXPECT_EQ(collect_pass_log_line(0, {{"gold", 1, 1, 0.9}, {"dark", 2, 2, 0.8}}),
            "Iteratsiya 1: gold, dark turidan bittadan bosiladi");
  EXPECT_EQ(collect_not_found_log_line({{"collector_gold_bubble", 0.423}, {"elixir_collector", 0.0}}, 0.7),
            "Kollektor pufakchasi topilmadi (eng yaxshi mosliklar: collector_gold_bubble=0.42, elixir_collector=0.00; "
            "chegara=0.70)");
}

}  // namespace
}  // namespace sarvik::village

#include "app/config.h"

namespace sarvik::village {
namespace {

// Merges an empty configuration with the built-in defaults first, so a changed shipped value fails
// here even if the fallbacks in the parser still agree.
TEST(CollectSettings, ShippedDefaults) {
  const auto s = CollectSettings::from_config(config_with_defaults(Value::map()));
  EXPECT_TRUE(s.collect_after_attack);
  EXPECT_TRUE(s.per_type_one_tap);
  EXPECT_EQ(s.max_iterations, 4);
  EXPECT_DOUBLE_EQ(s.confidence, 0.7);
  EXPECT_TRUE(s.tour_enabled);
  EXPECT_TRUE(s.zoom_before);
  EXPECT_TRUE(s.dark_elixir_enabled);
  EXPECT_TRUE(s.collect_on_startup);
  EXPECT_DOUBLE_EQ(s.farming_collect_interval, 60.0);
}

TEST(BubbleColour, TheNearestTemplateColourTellsTheType) {
  // Mean colours of the simulated game's bubble templates and of patches the dark template
  // matched by shape alone (0.79 on an elixir bubble).
  const std::map<std::string, MeanColour> templates = {
      {"gold", {132.5, 214.1, 218.0}}, {"elixir", {208.7, 189.2, 215.4}}, {"dark", {170.3, 165.5, 179.7}}};
  EXPECT_EQ(bubble_colour_type({212.7, 180.0, 225.6}, templates), "elixir");
  EXPECT_EQ(bubble_colour_type({170.3, 165.5, 179.7}, templates), "dark");
  EXPECT_EQ(bubble_colour_type({135.2, 202.6, 226.7}, templates), "gold");
  // The nearest colour is dark, but its largest channel difference is 74.4 (170.3 - 95.9), too far
  // to count. The elixir patch above is only 10.2 from its template.
  EXPECT_EQ(bubble_colour_type({95.9, 122.5, 134.9}, templates), "");  // grass and wood: no bubble at all
  EXPECT_EQ(bubble_colour_type({200, 190, 210}, {}), "");
  // The distance is the largest single channel difference: 3, 2 and 0 give 3.
  EXPECT_DOUBLE_EQ(colour_distance({1, 2, 3}, {4, 0, 3}), 3.0);
}

TEST(CollectLogLines, OnlyTypesSeenToGoAreClaimed) {
  EXPECT_EQ(collect_done_log_line(3, {"gold", "elixir"}), "Kollektor-yig'ish tugadi: 3 tap, yig'ildi: gold, elixir");
  // A tap alone proves nothing: one tap with no bubble seen to go is logged as "hech biri", none.
  EXPECT_EQ(collect_done_log_line(1, {}), "Kollektor-yig'ish tugadi: 1 tap, yig'ildi: hech biri");
  EXPECT_NE(bubble_stayed_log_line("dark").find("'dark'"), std::string::npos);
}

}  // namespace
}  // namespace sarvik::village
