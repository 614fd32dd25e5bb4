/*
 * Decides whether a zoom-out may run for a call site and remembers which camera views have already
 * had one. zoom_gate_decision gathers the settings and the stored state into a ZoomGateInput and
 * lets should_zoom_now judge it. Nothing is remembered until record_zoom_done is called, so a zoom
 * that is not recorded will be allowed again. Memory is kept per view, not per context: a zoom
 * recorded for "start" also marks the view that "home", "collect" and "manual" use.
 */
#include "device/zoom_gate.h"
#include "app/settings.h"

#include <algorithm>
#include <cctype>

#include "app/text_format.h"

namespace sarvik::zoom {
namespace {

std::string zoom_gate_lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string zoom_view_for_context(const std::string& context) {
  const auto it = ZOOM_VIEW_BY_CONTEXT.find(zoom_gate_lower(context));
  return it == ZOOM_VIEW_BY_CONTEXT.end() ? std::string() : it->second;
}

bool should_zoom_now(const ZoomGateInput& in) {
  if (!in.enabled) return false;
  const std::string ctx = zoom_gate_lower(in.context);
  if (zoom_view_for_context(ctx).empty()) return false;
  if (ctx == "start" && !in.on_start) return false;
  if (ctx == "deploy" && (!in.before_deploy || in.already_done)) return false;
  bool periodic = false;
  // With home_every 10, visit 1 goes on to the view_done test, visits 2 to 9 are refused, and
  // visit 10 is let through even though the view is done. A home_every of zero or less refuses
  // each visit after the first, and testing it first keeps the modulo from dividing by zero.
  if (ctx == "home" && in.home_visits > 1) {
    if (in.home_every > 0 && in.home_visits % in.home_every == 0) {
      periodic = true;
    } else {
      return false;
    }
  }
  if (in.view_done && ctx != "switch" && !periodic) return false;
  // The interval also holds back "switch" and the periodic home zoom, which the view_done test
  // lets pass. It needs both times; if either is absent the test is skipped.
  if (in.min_interval_s > 0 && in.last_zoom_ts && in.now && *in.now - *in.last_zoom_ts < in.min_interval_s) {
    return false;
  }
  return true;
}

ZoomSettings ZoomSettings::from_config(const Value& c) {
  ZoomSettings s;
  s.enabled = c.get_bool("zoom.enabled", true);
  const int pinches = static_cast<int>(read_int_setting(c, "zoom.pinches", 0, kIntMin, kIntMax));
  // Zero stands for unset and gives 3, while a negative count is raised to 1: 0 becomes 3, -4
  // becomes 1, 5 stays 5.
  s.pinches = pinches == 0 ? 3 : std::max(1, pinches);
  s.on_start = c.get_bool("zoom.on_start", true);
  s.before_deploy = c.get_bool("zoom.before_deploy", true);
  s.home_every = static_cast<int>(read_int_setting(c, "zoom.home_every", 10, kIntMin, kIntMax));
  s.min_interval_s = read_number_setting(c, "zoom.min_interval_s", 0.0, 0.0);
  s.device = c.get_string("zoom.device", "");
  s.verify = c.get_bool("zoom.verify", true);
  s.min_change_ratio = read_number_setting(c, "zoom.min_change_ratio", 0.02, 0.0, 1.0);
  const int steps = static_cast<int>(read_int_setting(c, "zoom.steps", 0, kIntMin, kIntMax));
  s.steps = steps == 0 ? 8 : std::max(2, steps);
  s.stop_when_no_change = c.get_bool("zoom.stop_when_no_change", false);
  // Lowered because world_scale() compares the exact word, so "World_Scale" in the file still
  // selects that method.
  s.verify_method = zoom_gate_lower(c.get_string("zoom.verify_method", "world_scale"));
  s.min_scale_shrink = read_number_setting(c, "zoom.min_scale_shrink", 0.03, 0.0, 1.0);
  s.pan_detect_px = read_number_setting(c, "zoom.pan_detect_px", 40.0, 0.0);
  s.disable_on_pan = c.get_bool("zoom.disable_on_pan", true);
  s.protocol = zoom_gate_lower(c.get_string("zoom.protocol", "auto"));
  return s;
}

ZoomGateDecision zoom_gate_decision(const ZoomSettings& s, const ZoomGateState& state, const std::string& context,
                                    int home_visits, double now) {
  ZoomGateDecision d;
  d.context = context.empty() ? "manual" : context;
  d.view = zoom_view_for_context(d.context);
  if (!s.enabled) return d;
  const std::string ctx = zoom_gate_lower(d.context);
  // A repeated start is refused here, before the gate, so it leaves skip_log_line empty.
  if (ctx == "start" && state.start_done) return d;
  ZoomGateInput in;
  in.context = ctx;
  in.enabled = s.enabled;
  in.on_start = s.on_start;
  in.before_deploy = s.before_deploy;
  in.home_every = s.home_every;
  in.home_visits = home_visits;
  in.already_done = ctx == "deploy" ? state.battle_done : false;
  // A view with no entry keeps view_done false and last_zoom_ts empty, so its first zoom passes
  // both tests.
  if (const auto it = state.view_done.find(d.view); it != state.view_done.end()) in.view_done = it->second;
  if (const auto it = state.view_ts.find(d.view); it != state.view_ts.end()) in.last_zoom_ts = it->second;
  in.now = now;
  in.min_interval_s = s.min_interval_s;
  d.allowed = should_zoom_now(in);
  if (!d.allowed) {
    d.skip_log_line = sarvik::format(
        "zoom: '%s' o'tkazildi (ko'rinish '%s' allaqachon uzoqlashtirilgan yoki kontekst darvozasi yopiq)", d.context,
        d.view.empty() ? std::string("?") : d.view);
  }
  return d;
}

void record_zoom_done(ZoomGateState& state, const std::string& context, double now) {
  const std::string ctx = zoom_gate_lower(context.empty() ? "manual" : context);
  const std::string view = zoom_view_for_context(ctx);
  if (!view.empty()) {
    state.view_done[view] = true;
    state.view_ts[view] = now;
  }
  if (ctx == "start") state.start_done = true;
  if (ctx == "deploy") state.battle_done = true;
}

void reset_battle_zoom(ZoomGateState& state) {
  state.battle_done = false;
  state.view_done.erase("battle");
  // The stamp goes together with the flag; if it stayed, min_interval_s could refuse the first
  // zoom of the next battle.
  state.view_ts.erase("battle");
}

// A requested count overrides the setting, but zero or less still gives one pinch.
int pinch_count(std::optional<int> requested, const ZoomSettings& s) { return std::max(1, requested.value_or(s.pinches)); }

bool zoom_needs_before_shot(const ZoomSettings& s, bool working_device_known) {
  return s.verify && (s.stop_when_no_change || !working_device_known);
}

bool zoom_probe_mode(const ZoomSettings& s, bool working_device_known, bool have_before_shot) {
  return s.verify && s.world_scale() && !working_device_known && have_before_shot && !s.stop_when_no_change;
}

}  // namespace sarvik::zoom
