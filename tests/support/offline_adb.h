// Options for an AdbClient that never looks for the adb program: the base of fake devices
// in unit tests, which answer screenshots and input themselves.
#pragma once

#include "device/adb_client.h"

namespace sarvik::testing {

inline device::AdbClientOptions offline_adb_options(device::AdbClientOptions o = {}) {
  o.locate_adb = false;
  return o;
}

}  // namespace sarvik::testing
