// Small loopback socket helpers shared by the ADB listener and the control channel.
#pragma once

#include <string>

namespace vdevice::tcp {

// A listening socket on 127.0.0.1:port (0 picks a free port); throws std::runtime_error.
int listen_loopback(int port);
int local_port(int fd);
// Waits up to `timeout_ms` for `fd` to become readable; true when it is.
bool wait_readable(int fd, int timeout_ms);
// Writes everything; false when the peer is gone.
bool write_all(int fd, const void* data, size_t size);

}  // namespace vdevice::tcp
