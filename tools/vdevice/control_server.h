// The test-facing control channel: one text command per line over loopback TCP, answered
// with one line, "ok" or "error ...".
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <thread>

#include "device.h"

namespace vdevice {

class ControlServer {
 public:
  explicit ControlServer(Device& device);
  ~ControlServer();
  void start(int port);
  int port() const { return port_; }
  void stop();

 private:
  void accept_loop();
  void serve(int fd);

  Device& device_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accept_thread_;
  struct Client {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Client> clients_;  // accept thread only, until stop()
};

}  // namespace vdevice
