// The ADB transport end of the device: accepts connections from the adb server on the
// loopback port and runs `shell:` and `exec:` streams on the device.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "device.h"

namespace vdevice {

class AdbConnection;

class AdbServer {
 public:
  explicit AdbServer(Device& device);
  ~AdbServer();
  AdbServer(const AdbServer&) = delete;
  AdbServer& operator=(const AdbServer&) = delete;

  // Binds 127.0.0.1:port (0: any free port) and starts accepting; throws on failure.
  void start(int port);
  int port() const { return port_; }
  // Closes the listener and every connection, and waits for their threads.
  void stop();

 private:
  void accept_loop();
  void reap(bool all);

  struct Worker {
    std::shared_ptr<AdbConnection> connection;
    std::thread thread;
  };

  Device& device_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accept_thread_;
  std::mutex workers_mutex_;
  std::list<Worker> workers_;
};

}  // namespace vdevice
