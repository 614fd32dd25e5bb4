/*
 * Serves shell and exec commands of a virtual device over the ADB protocol, with faults that can
 * be switched on. AdbServer runs an accept thread and gives each connection a reader thread; the
 * reader parses messages and starts one thread per opened stream, which runs the command and sends
 * its output. The threads meet in the Stream objects, where the reader records acknowledgements
 * and closes and the command thread waits for them. Shutdown goes downwards: mark the connection
 * dead, shut the socket, wake the waiters, then join.
 */
#include "adb_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <map>
#include <random>
#include <vector>

#include "adb_message.h"
#include "tcp_util.h"

namespace vdevice {

namespace {

// State of one command, shared by the reader thread and the command's own thread. The mutex guards
// acked and the two closed flags; hung_up is atomic because the running command polls it without
// the lock.
struct Stream {
  uint32_t local_id = 0;   // ours
  uint32_t remote_id = 0;  // the adb server's
  std::mutex mutex;
  std::condition_variable cv;
  // True while a piece of data may be sent, so the first one needs no wait.
  bool acked = true;
  bool closed_by_peer = false;
  bool closed_by_us = false;
  std::atomic<bool> hung_up{false};  // the peer closed or the connection died: stop the command
};

}  // namespace

// Held by shared pointers in the server's worker list, the reader thread and each command thread,
// so the socket stays open until the last of them lets go.
class AdbConnection : public std::enable_shared_from_this<AdbConnection> {
 public:
  AdbConnection(Device& device, int fd) : device_(device), fd_(fd) {
    // Remembers the drop counter as it was at connect time; read_exact ends the connection once
    // the counter has moved on.
    generation_ = device_.faults().drop_generation;
  }
  ~AdbConnection() {
    if (fd_ >= 0) ::close(fd_);
  }

  void run();
  void kill() {
    // Set before the waiters are woken, since their wait condition reads it. The descriptor is
    // shut down but not closed, because other threads may still be using its number.
    dead_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    wake_streams();
  }
  bool finished() const { return finished_.load(); }

 private:
  bool read_exact(unsigned char* buf, size_t size);
  bool send(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view payload);
  void on_message(const adb::Header& h, const std::string& payload);
  void open_stream(uint32_t remote_id, std::string service);
  void serve(std::shared_ptr<Stream> stream, std::string service);
  // Sends `data` in maxdata pieces, each after the previous one was acknowledged.
  bool send_data(Stream& stream, std::string_view data);
  void close_stream(Stream& stream);
  void wake_streams();
  void send_auth_token();

  Device& device_;
  int fd_;
  std::atomic<bool> dead_{false};
  std::atomic<bool> finished_{false};
  uint64_t generation_ = 0;
  bool online_ = false;
  bool authorising_ = false;
  uint32_t version_ = adb::A_VERSION;
  uint32_t max_data_ = adb::MAX_PAYLOAD;

  // Keeps a header and its payload together, as the reader and the command threads all send.
  std::mutex write_mutex_;
  // Guards streams_ and next_id_. Where both are held, it is taken before a stream's own mutex;
  // the reverse order could deadlock.
  std::mutex streams_mutex_;
  std::map<uint32_t, std::shared_ptr<Stream>> streams_;
  // Starts at 1, as 0 stands for no stream when an open is refused.
  uint32_t next_id_ = 1;
  struct Service {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Service> services_;  // reader thread only
};

// Fills the whole buffer or fails. It waits in short slices so that a kill, a device stop or a
// requested drop is noticed on a silent line too.
bool AdbConnection::read_exact(unsigned char* buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    if (dead_ || device_.stopping()) return false;
    if (device_.faults().drop_generation != generation_) return false;
    if (!tcp::wait_readable(fd_, 100)) continue;
    ssize_t n = ::recv(fd_, buf + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool AdbConnection::send(uint32_t command, uint32_t arg0, uint32_t arg1, std::string_view payload) {
  adb::Header h = adb::make_header(command, arg0, arg1, payload);
  auto head = adb::encode_header(h);
  std::lock_guard lock(write_mutex_);
  if (dead_) return false;
  if (!tcp::write_all(fd_, head.data(), head.size()) ||
      (!payload.empty() && !tcp::write_all(fd_, payload.data(), payload.size()))) {
    // After a partial write the peer can no longer find the next header, so the connection is
    // given up.
    dead_ = true;
    return false;
  }
  return true;
}

void AdbConnection::wake_streams() {
  std::lock_guard lock(streams_mutex_);
  for (auto& [id, s] : streams_) {
    s->hung_up = true;
    // Taking the mutex before notifying closes the gap between a waiter's check of its condition
    // and its sleep; otherwise the wake-up could be lost.
    std::lock_guard sl(s->mutex);
    s->cv.notify_all();
  }
}

void AdbConnection::run() {
  // A silent device reads and never answers: the adb server keeps it offline.
  std::vector<unsigned char> head(adb::HEADER_SIZE);
  std::string payload;
  while (!dead_) {
    if (!read_exact(head.data(), head.size())) break;
    adb::Header h = adb::decode_header(head.data());
    // Checked before the payload buffer is sized, so a header cannot ask for more than MAX_PAYLOAD
    // bytes.
    std::string problem = adb::header_problem(h, std::max<uint32_t>(max_data_, adb::MAX_PAYLOAD));
    if (!problem.empty()) {
      std::fprintf(stderr, "vdevice: closing a connection: %s\n", problem.c_str());
      break;
    }
    payload.assign(h.data_length, '\0');
    if (h.data_length > 0 && !read_exact(reinterpret_cast<unsigned char*>(payload.data()), payload.size())) break;
    // Older protocol versions must send a correct sum. Before the handshake the peer's version is
    // unknown, so a sum of 0 is accepted as left out while a non-zero one has to match.
    if (h.data_length > 0 && h.data_check != adb::checksum(payload) &&
        (adb::checksum_required(version_) || (!online_ && h.data_check != 0))) {
      std::fprintf(stderr, "vdevice: closing a connection: bad checksum on %s\n", adb::command_name(h.command).c_str());
      break;
    }
    if (device_.faults().silent) continue;
    on_message(h, payload);
  }
  dead_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  // Command threads may be waiting for an acknowledgement that will not come; they have to be
  // woken before the joins below.
  wake_streams();
  for (auto& s : services_) s.thread.join();
  services_.clear();
  // Last, because the server joins and drops the connection once it sees this.
  finished_ = true;
}

void AdbConnection::send_auth_token() {
  std::string token(20, '\0');
  std::random_device rd;
  for (auto& c : token) c = static_cast<char>(rd() & 0xFF);
  send(adb::A_AUTH, adb::AUTH_TOKEN, 0, token);
}

void AdbConnection::on_message(const adb::Header& h, const std::string& payload) {
  switch (h.command) {
    case adb::A_CNXN: {
      // Both sides use the lower version and the smaller payload limit; a limit of 0 from the peer
      // is taken as MAX_PAYLOAD.
      version_ = std::min(h.arg0, adb::A_VERSION);
      max_data_ = std::min(h.arg1 == 0 ? adb::MAX_PAYLOAD : h.arg1, adb::MAX_PAYLOAD);
      if (device_.faults().auth_never) {
        // online_ stays false on this path, so later A_OPEN messages are ignored.
        authorising_ = true;
        send_auth_token();
        return;
      }
      online_ = true;
      send(adb::A_CNXN, adb::A_VERSION, max_data_, device_.banner());
      return;
    }
    case adb::A_AUTH:
      // Signatures are never accepted; a public key would wait for a user who never comes.
      if (authorising_ && h.arg0 == adb::AUTH_SIGNATURE) send_auth_token();
      return;
    case adb::A_OPEN: {
      if (!online_) return;
      std::string service = payload;
      while (!service.empty() && service.back() == '\0') service.pop_back();
      open_stream(h.arg0, service);
      return;
    }
    case adb::A_OKAY: {
      std::lock_guard lock(streams_mutex_);
      // In a message from the peer arg1 is our stream id and arg0 the peer's. An unknown id
      // belongs to a stream already closed and is ignored.
      auto it = streams_.find(h.arg1);
      if (it == streams_.end()) return;
      std::lock_guard sl(it->second->mutex);
      it->second->acked = true;
      it->second->cv.notify_all();
      return;
    }
    case adb::A_WRTE: {
      // Input to a running command (stdin) is not used; it is acknowledged and dropped.
      bool known;
      {
        // The lock ends before the reply is sent, so a slow socket does not block the other
        // streams.
        std::lock_guard lock(streams_mutex_);
        known = streams_.count(h.arg1) > 0;
      }
      if (known) send(adb::A_OKAY, h.arg1, h.arg0, {});
      return;
    }
    case adb::A_CLSE: {
      std::shared_ptr<Stream> s;
      {
        std::lock_guard lock(streams_mutex_);
        auto it = streams_.find(h.arg1);
        if (it == streams_.end()) return;
        // This copy keeps the stream alive after it leaves the map.
        s = it->second;
        streams_.erase(it);
      }
      bool answer;
      {
        std::lock_guard sl(s->mutex);
        s->closed_by_peer = true;
        s->hung_up = true;
        // A close is answered once: if ours was already sent, the peer's is the reply to it.
        answer = !s->closed_by_us;
        s->closed_by_us = true;
        s->cv.notify_all();
      }
      if (answer) send(adb::A_CLSE, s->local_id, s->remote_id, {});
      return;
    }
    default:
      return;  // SYNC and friends: nothing to do
  }
}

void AdbConnection::open_stream(uint32_t remote_id, std::string service) {
  // Both "shell:ls" and "shell,v2,raw:ls" run ls: the command is whatever follows the first colon.
  bool shell = service.rfind("shell:", 0) == 0 || service.rfind("shell,", 0) == 0;
  bool exec = service.rfind("exec:", 0) == 0;
  if ((!shell && !exec) || device_.stopping()) {
    send(adb::A_CLSE, 0, remote_id, {});
    return;
  }
  auto stream = std::make_shared<Stream>();
  stream->remote_id = remote_id;
  {
    std::lock_guard lock(streams_mutex_);
    stream->local_id = next_id_++;
    streams_[stream->local_id] = stream;
  }
  send(adb::A_OKAY, stream->local_id, remote_id, {});
  std::string command = service.substr(service.find(':') + 1);
  // One connection carries every command of a long session: finished threads are joined here.
  for (auto it = services_.begin(); it != services_.end();) {
    // Only threads that have finished serving are joined, so a long command does not hold up the
    // reader.
    if (it->done->load()) {
      it->thread.join();
      it = services_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([self = shared_from_this(), stream, command, done] {
    self->serve(stream, command);
    *done = true;
  });
  services_.push_back({std::move(t), done});
}

bool AdbConnection::send_data(Stream& stream, std::string_view data) {
  while (!data.empty()) {
    {
      std::unique_lock lock(stream.mutex);
      stream.cv.wait(lock, [&] { return stream.acked || stream.closed_by_peer || dead_ || device_.stopping(); });
      if (stream.closed_by_peer || dead_ || device_.stopping()) return false;
      // Cleared before the send; clearing it afterwards could erase an acknowledgement that had
      // already arrived.
      stream.acked = false;
    }
    size_t n = std::min<size_t>(data.size(), max_data_);
    if (!send(adb::A_WRTE, stream.local_id, stream.remote_id, data.substr(0, n))) return false;
    data.remove_prefix(n);
  }
  // The last piece is acknowledged before the stream is closed.
  std::unique_lock lock(stream.mutex);
  stream.cv.wait(lock, [&] { return stream.acked || stream.closed_by_peer || dead_ || device_.stopping(); });
  return stream.acked;
}

// Sends A_CLSE unless one has gone out, then forgets the stream. The entry may already be gone if
// the peer closed first, and erasing it again does nothing.
void AdbConnection::close_stream(Stream& stream) {
  bool send_close;
  {
    std::lock_guard lock(stream.mutex);
    send_close = !stream.closed_by_us;
    stream.closed_by_us = true;
  }
  if (send_close) send(adb::A_CLSE, stream.local_id, stream.remote_id, {});
  std::lock_guard lock(streams_mutex_);
  streams_.erase(stream.local_id);
}

void AdbConnection::serve(std::shared_ptr<Stream> stream, std::string command) {
  double stall = device_.take_stall();
  // The stall is slept in slices of at most 0.05 so that a hang-up cuts it short: 0.12 becomes
  // 0.05, 0.05 and 0.02.
  for (double waited = 0; waited < stall && !stream->hung_up; waited += 0.05) {
    if (!device_.sleep_for(std::min(0.05, stall - waited))) return;
  }
  std::string output;
  if (!command.empty()) output = device_.run_shell(command, &stream->hung_up);
  if (stream->hung_up) {
    close_stream(*stream);
    return;
  }
  // The size is tested first, so a short output does not use up the pending drop.
  if (output.size() >= DROP_MIN_BYTES && device_.take_drop_mid_transfer()) {
    send_data(*stream, std::string_view(output).substr(0, output.size() / 2));
    // The peer has half the output and then loses the connection without an A_CLSE. kill does not
    // join, so it can be called from this thread, which the reader joins later.
    kill();
    return;
  }
  send_data(*stream, output);
  close_stream(*stream);
}

// ---------------------------------------------------------------- AdbServer

AdbServer::AdbServer(Device& device) : device_(device) {}

AdbServer::~AdbServer() { stop(); }

void AdbServer::start(int port) {
  listen_fd_ = tcp::listen_loopback(port);
  // The port is read back from the socket, and accept_loop reopens the same one after a period of
  // refusal.
  port_ = tcp::local_port(listen_fd_);
  if (device_.faults().refuse) {  // refusing from the start: the port is known, nobody gets in
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  accept_thread_ = std::thread([this] { accept_loop(); });
}

void AdbServer::accept_loop() {
  while (!stop_ && !device_.stopping()) {
    bool refuse = device_.faults().refuse;
    // Closing the listener makes the system itself refuse connections. If reopening fails, port_
    // is kept and the next round tries again.
    if (refuse && listen_fd_ >= 0) {
      ::close(listen_fd_);
      listen_fd_ = -1;
    } else if (!refuse && listen_fd_ < 0) {
      try {
        listen_fd_ = tcp::listen_loopback(port_);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "vdevice: %s\n", e.what());
      }
    }
    reap(false);
    if (listen_fd_ < 0) {
      device_.sleep_for(0.05);
      continue;
    }
    if (!tcp::wait_readable(listen_fd_, 50)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Small replies (OKAY, short shell output) must not wait for Nagle's delayed ACK.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto connection = std::make_shared<AdbConnection>(device_, fd);
    std::lock_guard lock(workers_mutex_);
    workers_.push_back({connection, std::thread([connection] { connection->run(); })});
  }
}

// Joins finished connections, or with `all` kills each one first; otherwise the join would last
// until the peer hung up.
void AdbServer::reap(bool all) {
  std::lock_guard lock(workers_mutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (all) it->connection->kill();
    if (all || it->connection->finished()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

// The accept thread is joined first, so no new worker can appear and listen_fd_ has no other user.
// A second call finds nothing left to do, which lets the destructor repeat it.
void AdbServer::stop() {
  stop_ = true;
  if (accept_thread_.joinable()) accept_thread_.join();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  reap(true);
}

}  // namespace vdevice
