// When a zoom-out is due: per call site and camera view, so the same view is not re-pinched
// (each pinch at the zoom limit still makes the view jiggle).
#pragma once

#include <map>
#include <optional>
#include <string>

#include "app/value.h"

namespace sarvik::zoom {

// Which camera view each call site zooms.
inline const std::map<std::string, std::string> ZOOM_VIEW_BY_CONTEXT = {
    {"start", "home"}, {"home", "home"}, {"collect", "home"}, {"switch", "home"}, {"manual", "home"},
    {"deploy", "battle"}};
// Case-insensitive lookup in ZOOM_VIEW_BY_CONTEXT; "" for an unknown context.
std::string zoom_view_for_context(const std::string& context);

struct ZoomGateInput {
  std::string context;
  bool enabled = true;
  bool on_start = true;
  bool before_deploy = true;
  int home_every = 10;
  int home_visits = 0;
  bool already_done = false;  // the battle zoom of this battle, for "deploy"
  bool view_done = false;
  std::optional<double> last_zoom_ts;
  std::optional<double> now;
  double min_interval_s = 0;
};
bool should_zoom_now(const ZoomGateInput& in);

// The `zoom` section as the bot and the controller read it.
struct ZoomSettings {
  bool enabled = true;
  int pinches = 3;
  bool on_start = true;
  bool before_deploy = true;
  int home_every = 10;
  double min_interval_s = 0;
  std::string device;
  bool verify = true;
  double min_change_ratio = 0.02;
  int steps = 8;
  bool stop_when_no_change = false;
  std::string verify_method = "world_scale";
  double min_scale_shrink = 0.03;
  double pan_detect_px = 40.0;
  bool disable_on_pan = true;
  std::string protocol = "auto";

  // Reads `zoom.*` of the whole configuration.
  static ZoomSettings from_config(const Value& config);
  bool world_scale() const { return verify_method == "world_scale"; }
};

// The bot's per-view memory.
struct ZoomGateState {
  bool start_done = false;
  bool battle_done = false;
  std::map<std::string, bool> view_done;
  std::map<std::string, double> view_ts;
};

struct ZoomGateDecision {
  bool allowed = false;
  std::string context;  // "" became "manual"
  std::string view;     // "" for an unknown context
  std::string skip_log_line;  // debug line when not allowed by the gate (empty when zoom is off)
};
// The bot-side gate around should_zoom_now.
ZoomGateDecision zoom_gate_decision(const ZoomSettings& s, const ZoomGateState& state, const std::string& context,
                                    int home_visits, double now);
// After a successful zoom-out: the view is done and stamped; start / battle flags set.
void record_zoom_done(ZoomGateState& state, const std::string& context, double now);
// Start of a battle: forget the battle view.
void reset_battle_zoom(ZoomGateState& state);

// Controller choices.
int pinch_count(std::optional<int> requested, const ZoomSettings& s);
// One pinch first while probing an unknown device by world scale.
bool zoom_probe_mode(const ZoomSettings& s, bool working_device_known, bool have_before_shot);
bool zoom_needs_before_shot(const ZoomSettings& s, bool working_device_known);

}  // namespace sarvik::zoom
