// The sockets under the single-instance lock, one file per platform
// (single_instance_posix.cpp, single_instance_win32.cpp).
#pragma once

#include "gui/single_instance.h"

namespace sarvik::gui::lock_socket {

// Binds 127.0.0.1:port (never taking it over from another socket) and listens; -1 when the
// port is taken.
LockSocket listen_on(int port);
// Connects within `timeout_ms` and sends FOCUS; false when nobody answered.
bool send_focus(int port, int timeout_ms);
// Whether a connection waits, within `timeout_ms`.
bool readable(LockSocket fd, int timeout_ms);
enum class Accepted { Handled, Retry, Broken };
// Takes one connection, reads its first bytes (300 ms at most) and closes it.
Accepted accept_one(LockSocket fd);
void close(LockSocket fd);

}  // namespace sarvik::gui::lock_socket
