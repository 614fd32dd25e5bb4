/*
 * Tests the rules that decide whether a zoom may happen now, with the clock passed in as a number.
 * A context maps to a view; should_zoom_now answers from the facts in one ZoomGateInput, while
 * zoom_gate_decision takes them from the settings and a ZoomGateState, which record_zoom_done and
 * reset_battle_zoom update. The remaining tests cover how ZoomSettings reads its config and how
 * pinch count, before-shot and probing follow from it.
 */
#include "device/zoom_gate.h"

#include <gtest/gtest.h>

#include "app/yaml_io.h"

namespace sarvik::zoom {
namespace {

TEST(ZoomView, ContextsAndViews) {
  // Contexts are matched without case. An unknown one gives the empty view, and the gate stays
  // shut for it.
  for (const char* c : {"start", "home", "collect", "switch", "manual", "HOME"}) EXPECT_EQ(zoom_view_for_context(c), "home");
  EXPECT_EQ(zoom_view_for_context("Deploy"), "battle");
  EXPECT_EQ(zoom_view_for_context("attack"), "");
}

// Fields not set here keep their defaults, which leave the zoom enabled and allowed on start and
// before a deploy; the tests then switch single fields.
ZoomGateInput gate(const char* context, int visits, bool view_done) {
  ZoomGateInput in;
  in.context = context;
  in.home_visits = visits;
  in.view_done = view_done;
  return in;
}

// Visit 1 zooms if the view is not done yet. After that only multiples of home_every zoom, even
// with the view done: 10 and 20 for 10, or 6 for 3. Zero or a negative value turns the repeat off
// but keeps the first visit.
TEST(ZoomGate, HomeVisitRules) {
  struct Case {
    int visit;
    bool view_done;
    int home_every;
    bool zoom;
  } cases[] = {
      {1, false, 10, true},  {1, true, 10, false}, {2, false, 10, false}, {9, false, 10, false},
      {10, true, 10, true},  {20, true, 10, true}, {11, true, 10, false}, {1, false, 0, true},
      {10, false, 0, false}, {2, false, -1, false}, {6, true, 3, true},
  };
  for (const auto& c : cases) {
    auto in = gate("home", c.visit, c.view_done);
    in.home_every = c.home_every;
    EXPECT_EQ(should_zoom_now(in), c.zoom) << c.visit << " done=" << c.view_done << " every=" << c.home_every;
  }
}

TEST(ZoomGate, ContextRules) {
  auto in = gate("switch", 5, true);
  EXPECT_TRUE(should_zoom_now(in));  // a new account is another village
  in = gate("deploy", 5, false);
  EXPECT_TRUE(should_zoom_now(in));
  in.already_done = true;
  EXPECT_FALSE(should_zoom_now(in));
  in = gate("deploy", 5, false);
  in.before_deploy = false;
  EXPECT_FALSE(should_zoom_now(in));
  in = gate("start", 0, false);
  EXPECT_TRUE(should_zoom_now(in));
  in.on_start = false;
  EXPECT_FALSE(should_zoom_now(in));
  // For collect the home view's state decides, and being on visit 3 does not stop it.
  EXPECT_FALSE(should_zoom_now(gate("collect", 3, true)));
  EXPECT_TRUE(should_zoom_now(gate("collect", 3, false)));
  EXPECT_FALSE(should_zoom_now(gate("attack", 1, false)));
  in = gate("home", 1, false);
  in.enabled = false;
  EXPECT_FALSE(should_zoom_now(in));
}

TEST(ZoomGate, MinimumInterval) {
  // switch zooms even when the view is done, so only the interval can close the gate here.
  auto in = gate("switch", 3, true);
  in.min_interval_s = 30;
  in.last_zoom_ts = 1000.0;
  // 29 s after the last zoom is too soon; exactly 30 s is enough.
  in.now = 1029.0;
  EXPECT_FALSE(should_zoom_now(in));
  in.now = 1030.0;
  EXPECT_TRUE(should_zoom_now(in));
  // Without a current time the interval cannot be judged and does not block.
  in.now.reset();
  EXPECT_TRUE(should_zoom_now(in));
  in.now = 1001.0;
  in.min_interval_s = 0;
  EXPECT_TRUE(should_zoom_now(in));
}

TEST(ZoomGateState, BotGateRemembersViewsAndBattles) {
  ZoomSettings s;
  ZoomGateState st;
  auto d = zoom_gate_decision(s, st, "start", 0, 100.0);
  EXPECT_TRUE(d.allowed);
  record_zoom_done(st, "start", 100.0);
  EXPECT_TRUE(st.start_done);
  EXPECT_FALSE(zoom_gate_decision(s, st, "start", 0, 200.0).allowed);
  // The home view is done by the start zoom: visit 1 does not zoom again.
  d = zoom_gate_decision(s, st, "home", 1, 110.0);
  EXPECT_FALSE(d.allowed);
  EXPECT_EQ(d.skip_log_line,
            "zoom: 'home' o'tkazildi (ko'rinish 'home' allaqachon uzoqlashtirilgan yoki kontekst darvozasi yopiq)");
  // The tenth visit zooms although the home view is already done.
  EXPECT_TRUE(zoom_gate_decision(s, st, "home", 10, 120.0).allowed);
  // One zoom per battle.
  EXPECT_TRUE(zoom_gate_decision(s, st, "deploy", 3, 130.0).allowed);
  record_zoom_done(st, "deploy", 130.0);
  EXPECT_TRUE(st.battle_done);
  EXPECT_FALSE(zoom_gate_decision(s, st, "deploy", 3, 140.0).allowed);
  // Clears the battle only: its view entry is removed, and the home view stays done.
  reset_battle_zoom(st);
  EXPECT_FALSE(st.view_done.count("battle"));
  EXPECT_TRUE(st.view_done.at("home"));
  EXPECT_TRUE(zoom_gate_decision(s, st, "deploy", 3, 150.0).allowed);
  // Unknown and empty contexts.
  d = zoom_gate_decision(s, st, "attack", 3, 150.0);
  EXPECT_FALSE(d.allowed);
  EXPECT_EQ(d.skip_log_line,
            "zoom: 'attack' o'tkazildi (ko'rinish '?' allaqachon uzoqlashtirilgan yoki kontekst darvozasi yopiq)");
  EXPECT_EQ(zoom_gate_decision(s, st, "", 3, 150.0).context, "manual");
  s.enabled = false;
  d = zoom_gate_decision(s, ZoomGateState{}, "home", 1, 1.0);
  EXPECT_FALSE(d.allowed);
  // A disabled zoom is refused without a log line, unlike the other refusals.
  EXPECT_TRUE(d.skip_log_line.empty());
}

TEST(ZoomSettings, FallbacksAndControllerChoices) {
  // Zero counts as unset and takes the default, 3 pinches or 8 steps. Other low values are raised
  // to the minimum: -4 pinches become 1, and 1 step becomes 2.
  auto s = ZoomSettings::from_config(yaml::parse("zoom: {pinches: 0, steps: 1, verify_method: Pixel, protocol: A}"));
  EXPECT_EQ(s.pinches, 3);
  EXPECT_EQ(s.steps, 2);
  EXPECT_FALSE(s.world_scale());
  EXPECT_EQ(s.protocol, "a");
  s = ZoomSettings::from_config(yaml::parse("zoom: {pinches: -4, steps: 0}"));
  EXPECT_EQ(s.pinches, 1);
  EXPECT_EQ(s.steps, 8);
  s = ZoomSettings::from_config(Value::map());
  EXPECT_EQ(s.home_every, 10);
  EXPECT_TRUE(s.world_scale());
  EXPECT_EQ(pinch_count(std::nullopt, s), 3);
  // An explicit 0 is raised to 1 here, whereas 0 in the config means the default.
  EXPECT_EQ(pinch_count(0, s), 1);
  EXPECT_EQ(pinch_count(5, s), 5);
  // Unknown device: a before-shot, and probing with one pinch.
  EXPECT_TRUE(zoom_needs_before_shot(s, false));
  EXPECT_FALSE(zoom_needs_before_shot(s, true));
  EXPECT_TRUE(zoom_probe_mode(s, false, true));
  // Without a before-shot there is nothing to compare a probe with.
  EXPECT_FALSE(zoom_probe_mode(s, false, false));
  EXPECT_FALSE(zoom_probe_mode(s, true, true));
  s.stop_when_no_change = true;
  // stop_when_no_change needs a before-shot even for a known device, and it turns the one-pinch
  // probe off.
  EXPECT_TRUE(zoom_needs_before_shot(s, true));
  EXPECT_FALSE(zoom_probe_mode(s, false, true));
  s.verify = false;
  EXPECT_FALSE(zoom_needs_before_shot(s, false));
}

}  // namespace
}  // namespace sarvik::zoom

#include "app/config.h"

namespace sarvik::zoom {
namespace {

// Goes through config_with_defaults instead of a bare empty map, so it pins the defaults of the
// application's config; changing one there means changing it here.
TEST(ZoomSettings, ShippedDefaults) {
  const auto s = ZoomSettings::from_config(config_with_defaults(Value::map()));
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.pinches, 3);
  EXPECT_TRUE(s.on_start);
  EXPECT_TRUE(s.before_deploy);
  EXPECT_EQ(s.home_every, 10);
  EXPECT_DOUBLE_EQ(s.min_interval_s, 0.0);
  EXPECT_EQ(s.device, "");
  EXPECT_TRUE(s.verify);
  EXPECT_DOUBLE_EQ(s.min_change_ratio, 0.02);
  EXPECT_EQ(s.steps, 8);
  EXPECT_FALSE(s.stop_when_no_change);
  EXPECT_TRUE(s.world_scale());
  EXPECT_DOUBLE_EQ(s.min_scale_shrink, 0.03);
  EXPECT_DOUBLE_EQ(s.pan_detect_px, 40.0);
  EXPECT_TRUE(s.disable_on_pan);
  EXPECT_EQ(s.protocol, "auto");
}

}  // namespace
}  // namespace sarvik::zoom
