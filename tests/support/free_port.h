// Loopback ports for the services a test starts (adb servers, control channels, fake APIs).
#pragma once

namespace sarvik::testing {

// A port on 127.0.0.1 that was free a moment ago. It is drawn below the kernel's range for
// outgoing connections, so the many short connections of a parallel test run cannot take it
// between this call and the moment the service binds it; a service that still finds it taken
// should be started again on a new one.
int free_loopback_port();

}  // namespace sarvik::testing
