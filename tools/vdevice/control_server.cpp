/*
 * Answers text commands over loopback TCP by passing each line to Device::control() and sending
 * its answer back. One thread accepts, and each connection gets its own thread running serve().
 * Waits are short polls between looks at the stop flags, so stop() can join the threads without
 * closing a socket under them.
 */
#include "control_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tcp_util.h"

namespace vdevice {

ControlServer::ControlServer(Device& device) : device_(device) {}

ControlServer::~ControlServer() { stop(); }

void ControlServer::start(int port) {
  listen_fd_ = tcp::listen_loopback(port);
  port_ = tcp::local_port(listen_fd_);
  accept_thread_ = std::thread([this] { accept_loop(); });
}

void ControlServer::accept_loop() {
  while (!stop_ && !device_.stopping()) {
    if (!tcp::wait_readable(listen_fd_, 50)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Finished client threads are joined when the next connection arrives; erasing a std::thread
    // that is still joinable would terminate the process.
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    clients_.push_back({std::thread([this, fd, done] {
                          serve(fd);
                          *done = true;
                        }),
                        done});
  }
}

void ControlServer::serve(int fd) {
  std::string buffer;
  char chunk[512];
  while (!stop_ && !device_.stopping()) {
    if (!tcp::wait_readable(fd, 100)) continue;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t nl;
    // One recv can hold several lines or part of one: after "ping", a newline and "qu", ping is
    // answered and "qu" waits for more bytes.
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      std::string answer = device_.control(line) + "\n";
      if (!tcp::write_all(fd, answer.data(), answer.size())) break;
    }
    if (buffer.size() > 65536) break;
  }
  ::close(fd);
}

void ControlServer::stop() {
  stop_ = true;
  // The accept thread is joined first because it changes clients_ until it ends.
  if (accept_thread_.joinable()) accept_thread_.join();
  for (auto& c : clients_) c.thread.join();
  clients_.clear();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
}

}  // namespace vdevice
