// The bot's zoom gate: decides per call site whether a zoom-out is due, remembers per camera
// view that it was done, and drives the ZoomController, created on first use so that the
// device scan runs only when a zoom-out is wanted.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/bot_context.h"
#include "core/bot_plugins.h"
#include "device/zoom_controller.h"
#include "device/zoom_gate.h"

namespace sarvik {

class BotZoom : public ZoomPort {
 public:
  explicit BotZoom(BotContext& bot);

  bool zoom_out(const std::string& context) override { return _ensure_zoom_out(context); }
  void reset_battle_view() override;

  // True when a zoom-out was carried out now.
  bool _ensure_zoom_out(const std::string& context = "manual", std::optional<int> pinches = std::nullopt);
  zoom::ZoomController& _get_zoom();

  const zoom::ZoomGateState& gate() const { return gate_; }
  const zoom::ZoomSettings& settings() const { return settings_; }

 private:
  BotContext& bot_;
  zoom::ZoomSettings settings_;
  zoom::ZoomGateState gate_;
  std::unique_ptr<zoom::ZoomController> zoom_;
};

}  // namespace sarvik
