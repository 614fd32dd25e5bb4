// The start gate: may the bot be started now, and if not, why and what to do. Pure.
#pragma once

#include "gui/api_services.h"

namespace sarvik::gui {

// The most basic obstacle first: bot running, no adb, no ready device, no selection, no
// templates; otherwise "ok".
Json decide_start_gate(const GateInputs& in);

}  // namespace sarvik::gui
