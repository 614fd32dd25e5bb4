// Optional collaborators of the bot. Each is absent until its subsystem is built and plugged
// in; the bot guards every call, so a failing one never breaks the loop.
#pragma once

#include <optional>
#include <string>

#include "app/value.h"

namespace sarvik {

// The lasting telemetry record (start_session, end_session, record_cycle, record_attack, record_error).
class TelemetryPort {
 public:
  virtual ~TelemetryPort() = default;
  virtual bool enabled() const = 0;
  virtual std::string db_path() const = 0;
  // Runs the named operation; its result (a map for end_session) or null.
  virtual Value call(const std::string& method, const ValueList& arguments) = 0;
};

class NotifierPort {
 public:
  virtual ~NotifierPort() = default;
  // Hands the message over; never waits on the network.
  virtual void send(const std::string& text, const std::string& event, bool force) = 0;
  // End of a run: gives the forced messages still waiting (the stop message) a bounded time
  // to be delivered. True when nothing forced is left.
  virtual bool flush() { return true; }
};

// Remote control (Telegram commands): runs its own thread between start and stop.
class ControlServerPort {
 public:
  virtual ~ControlServerPort() = default;
  virtual bool start() = 0;
  virtual void stop() = 0;
};

// Human-like pauses after a tick, and the work/break schedule.
class PacingPort {
 public:
  virtual ~PacingPort() = default;
  virtual bool enabled() const = 0;
  virtual void pace() = 0;
  // Takes a due break (waiting through it) and returns true; false when none is due.
  virtual bool take_break_if_due() = 0;
};

class ZoomPort {
 public:
  virtual ~ZoomPort() = default;
  // Zooms out if due in this context ("start", "home", ...); true when it acted.
  virtual bool zoom_out(const std::string& context) = 0;
  // A new battle began: its camera view is zoomed out again before the deploy.
  virtual void reset_battle_view() {}
};

}  // namespace sarvik
