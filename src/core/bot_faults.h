// Faults that end a handler's step and go to the loop: a screen that could not be read and a
// game that left the screen during a wait. Handlers that turn their own errors into harmless
// answers let these through, so no verdict (card empty, battle over, home) is ever made from a
// picture nobody saw.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "core/bot_state.h"
#include "device/adb_client.h"
#include "device/process.h"
#include "device/screencap.h"

namespace sarvik {

// The device answered, but with no usable picture (broken data, a frame of another size).
class ScreenUnreadable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A long wait saw the game leave (another app in front, the connection-lost window): the
// handler stops at once and the loop goes to `next` without counting an error.
class ScreenHandOver : public std::runtime_error {
 public:
  ScreenHandOver(State next, const std::string& why) : std::runtime_error(why), next_(next) {}
  State next() const { return next_; }

 private:
  State next_;
};

// True for the errors a handler must not swallow: the device or its screen failed, the bot
// is stopping, or a wait handed over.
inline bool is_bot_fault(const std::exception& e) {
  return dynamic_cast<const ScreenUnreadable*>(&e) || dynamic_cast<const ScreenHandOver*>(&e) ||
         dynamic_cast<const device::AdbError*>(&e) || dynamic_cast<const device::ScreencapDecodeError*>(&e) ||
         dynamic_cast<const device::ProcessError*>(&e);
}

}  // namespace sarvik
