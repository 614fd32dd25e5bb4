/*
 * Plays a small part of the Telegram Bot API on a loopback port: sendMessage and getUpdates, with
 * answers a test can queue. Handlers run on pool threads and share queues, updates and records
 * with the test under mutex_; cv_ wakes long polls, stalled requests and waiting tests. Drop mode
 * replaces the HTTP server with a plain socket on the same port that resets connections, and
 * leaving it brings the server back. Shutdown raises closing_ first, so that blocked handlers
 * return and the threads can be joined.
 */
#include "support/fake_telegram_api.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <httplib.h>

namespace sarvik::testing {

namespace {
using nlohmann::json;

// A chat id may come as a number or a string; 42 and "42" both become "42", so tests compare one
// form.
std::string chat_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return v.dump();
}
}  // namespace

FakeTelegramApi::FakeTelegramApi(std::string token) : token_(std::move(token)) { start_http(); }

FakeTelegramApi::~FakeTelegramApi() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that no waiter can check the flag, miss the change and then sleep
    // through the notification.
    closing_ = true;
  }
  cv_.notify_all();
  // Either server may be the one in use; the stop call for the other returns at once.
  stop_dropper();
  stop_http();
}

std::string FakeTelegramApi::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

double FakeTelegramApi::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

// True means the request may go on. A stalled request gets false even when the mode changes during
// its wait, so it still ends with a 504 and is not served late.
bool FakeTelegramApi::stall_wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (mode_ != Mode::stall) return !closing_;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(stall_seconds_);
  cv_.wait_until(lock, until, [this] { return closing_ || mode_ != Mode::stall; });
  return false;
}

void FakeTelegramApi::delay(double seconds) {
  if (seconds <= 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Only shutdown cuts a delay short; a mode change does not. The caller must not hold mutex_,
  // which this method locks itself.
  cv_.wait_until(lock, until, [this] { return closing_; });
}

void FakeTelegramApi::start_http() {
  server_ = std::make_unique<httplib::Server>();
  // A long poll or a stalled request holds its thread until it ends, so other requests need spare
  // threads. The server takes ownership of the pool.
  server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  // Idle connections hold a pool thread too; one second frees it soon and keeps stop_http() short.
  server_->set_keep_alive_timeout(1);
  // 64 shifted left by 20 bits is 67108864 bytes, or 64 MiB.
  server_->set_payload_max_length(64u << 20);
  server_->set_socket_options([](int sock) {
    int one = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // no delayed-ACK stalls
  });

  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    // Counted before any check, so stalled and unauthorized requests are included.
    ++requests_;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      paths_.push_back(req.path);
    }
    if (!stall_wait()) {
      res.status = 504;
      res.set_content("<html><body>Gateway Timeout</body></html>", "text/html");
      return;
    }
    // The groups come from the route pattern: /botT/sendMessage gives "T" and "sendMessage".
    const std::string token = req.matches[1];
    const std::string method = req.matches[2];
    if (token != token_) {
      res.status = 401;
      res.set_content(R"({"ok":false,"error_code":401,"description":"Unauthorized"})", "application/json");
      return;
    }
    if (method == "sendMessage") {
      Canned canned;
      bool have_canned = false;
      {
        // Each request takes one queued answer, oldest first. It is copied out so the lock is free
        // during the delay below.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!send_answers_.empty()) {
          canned = send_answers_.front();
          send_answers_.pop_front();
          have_canned = true;
        }
      }
      Sent s;
      s.method = method;
      s.content_type = req.get_header_value("Content-Type");
      s.at = elapsed();
      if (s.content_type.find("json") != std::string::npos) {
        // With exceptions off, a malformed body gives a value that is not an object, and the
        // message is recorded with its fields empty.
        json body = json::parse(req.body, nullptr, false);
        if (body.is_object()) {
          if (body.contains("chat_id")) s.chat_id = chat_text(body["chat_id"]);
          if (body.contains("text") && body["text"].is_string()) s.text = body["text"];
          s.no_preview = body.value("disable_web_page_preview", false);
        }
      } else {
        // A request that is not JSON is read as form or query parameters; a missing one gives an
        // empty string.
        s.chat_id = req.get_param_value("chat_id");
        s.text = req.get_param_value("text");
        s.no_preview = req.get_param_value("disable_web_page_preview") == "true";
      }
      if (have_canned) {
        delay(canned.delay_s);
        res.status = canned.status;
        res.set_content(canned.body, canned.content_type.c_str());
        // A refused message is not recorded. If a 429 is queued and the client tries again with
        // success, sent_ holds one entry, not two.
        if (canned.status < 200 || canned.status >= 300) return;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The response leaves only after the handler returns, so wait_sent() can succeed shortly
        // before the client has its answer.
        sent_.push_back(s);
      }
      cv_.notify_all();
      if (!have_canned) res.set_content(R"({"ok":true,"result":{"message_id":1}})", "application/json");
      return;
    }
    if (method == "getUpdates") {
      ++polls_;
      std::unique_lock<std::mutex> lock(mutex_);
      size_t q = req.target.find('?');
      // Keeps the query as it came, not decoded, so tests can check exactly what the client asked.
      poll_queries_.push_back(q == std::string::npos ? "" : req.target.substr(q + 1));
      if (!updates_answers_.empty()) {
        Canned canned = updates_answers_.front();
        updates_answers_.pop_front();
        // delay() locks mutex_ itself, so holding it here would deadlock.
        lock.unlock();
        delay(canned.delay_s);
        res.status = canned.status;
        res.set_content(canned.body, canned.content_type.c_str());
        return;
      }
      const int64_t offset = req.has_param("offset") ? std::stoll(req.get_param_value("offset")) : 0;
      // Waits as long as the client asked, up to 60 seconds; without the parameter the poll
      // answers at once.
      const double timeout = req.has_param("timeout") ? std::min(60.0, std::stod(req.get_param_value("timeout"))) : 0;
      // Reads updates_, so the lock must be held; the wait below holds it whenever it runs its
      // condition. Updates without an integer id count as pending for any offset.
      auto pending = [&] {
        std::vector<json> out;
        for (const auto& u : updates_)
          if (!u.contains("update_id") || !u["update_id"].is_number_integer() || u["update_id"].get<int64_t>() >= offset)
            out.push_back(u);
        return out;
      };
      // Telegram forgets what an offset confirms.
      std::vector<json> keep;
      // Offset 8 drops update 7 and keeps 8 and later ones.
      for (const auto& u : updates_)
        if (!u.contains("update_id") || !u["update_id"].is_number_integer() || u["update_id"].get<int64_t>() >= offset)
          keep.push_back(u);
      updates_.swap(keep);
      const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
      // Ends early on shutdown, a mode change, a new update or a newly queued answer. If the time
      // runs out, the result is an empty list.
      cv_.wait_until(lock, until, [&] {
        return closing_ || mode_ != Mode::normal || !pending().empty() || !updates_answers_.empty();
      });
      // Updates with an id stay stored after this, so a poll that repeats the same offset gets
      // them again.
      json answer = {{"ok", true}, {"result", pending()}};
      // Updates without an id cannot be confirmed: they are given once.
      std::vector<json> rest;
      for (const auto& u : updates_)
        if (u.contains("update_id") && u["update_id"].is_number_integer()) rest.push_back(u);
      updates_.swap(rest);
      lock.unlock();
      res.set_content(answer.dump(), "application/json");
      return;
    }
    // Reached with a valid token and a method other than the two above.
    res.status = 404;
    res.set_content(R"({"ok":false,"error_code":404,"description":"Not Found"})", "application/json");
  };
  server_->Post(R"(/bot([^/]*)/(\w+))", handler);
  server_->Get(R"(/bot([^/]*)/(\w+))", handler);

  if (port_ == 0) {
    // Only the first start picks a port. Later starts bind the same number, so the address from
    // base() stays valid across mode changes.
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (!server_->bind_to_port("127.0.0.1", port_)) {
    throw std::runtime_error("fake Telegram API: port " + std::to_string(port_) + " busy");
  }
  if (port_ <= 0) throw std::runtime_error("fake Telegram API: no free port");
  server_thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the accept loop runs would be lost.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeTelegramApi::stop_http() {
  if (!server_) return;
  server_->stop();
  // The thread runs inside *server_, so it must be joined before the server is destroyed.
  if (server_thread_.joinable()) server_thread_.join();
  server_.reset();
}

void FakeTelegramApi::start_dropper() {
  drop_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // The same reuse options as the HTTP server's socket, so the port can change hands while
  // connections it closed still linger.
  int one = 1;
  ::setsockopt(drop_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(drop_fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int bound = -1;
  // Up to 200 tries 10 ms apart give the port about two seconds to become free.
  for (int attempt = 0; attempt < 200 && bound != 0; ++attempt) {
    bound = ::bind(drop_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (bound != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (bound != 0 || ::listen(drop_fd_, 64) != 0) {
    // Saved first, because close() may overwrite errno.
    const int e = errno;
    ::close(drop_fd_);
    drop_fd_ = -1;
    throw std::runtime_error("fake Telegram API: cannot listen to drop connections: " + std::string(std::strerror(e)));
  }
  drop_running_ = true;
  drop_thread_ = std::thread([this] {
    while (drop_running_) {
      pollfd p{drop_fd_, POLLIN, 0};
      // The 50 ms limit lets the loop notice that drop_running_ was cleared even when nobody
      // connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(drop_fd_, nullptr, nullptr);
      if (c < 0) continue;
      // A dropped connection counts as a request, but nothing is read from it, so paths_ gets no
      // entry.
      ++requests_;
      linger l{1, 0};  // reset, not a polite close
      ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      ::close(c);
    }
  });
}

void FakeTelegramApi::stop_dropper() {
  if (!drop_running_) return;
  drop_running_ = false;
  // Joined before the descriptor is closed, since the thread still polls and accepts on it.
  if (drop_thread_.joinable()) drop_thread_.join();
  ::close(drop_fd_);
  drop_fd_ = -1;
}

void FakeTelegramApi::set_mode(Mode mode) {
  Mode old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = mode_;
    mode_ = mode;
  }
  // Wakes long polls and stalled requests before stop_http() joins their threads. The lock is
  // already released, because those handlers need it to finish.
  cv_.notify_all();
  if (old == mode) return;
  if (mode == Mode::drop) {
    stop_http();
    start_dropper();
  } else if (old == Mode::drop) {
    stop_dropper();
    start_http();
  }
}

void FakeTelegramApi::set_stall_seconds(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Applies to requests that start stalling later; one already waiting keeps its deadline.
  stall_seconds_ = seconds;
}

void FakeTelegramApi::queue_send_answer(Canned answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  send_answers_.push_back(std::move(answer));
}

void FakeTelegramApi::queue_updates_answer(Canned answer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    updates_answers_.push_back(std::move(answer));
  }
  cv_.notify_all();  // a poll waiting now ends, so the next one gets this answer
}

// With keep_as_is the update is stored untouched, which allows one without an id. The result is
// the integer id, or -1 when there is none. An id supplied by the caller does not move the
// counter.
int64_t FakeTelegramApi::push_update(json update, bool keep_as_is) {
  int64_t id = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!keep_as_is && !update.contains("update_id")) update["update_id"] = next_update_id_++;
    if (update.contains("update_id") && update["update_id"].is_number_integer()) id = update["update_id"];
    updates_.push_back(std::move(update));
  }
  cv_.notify_all();
  return id;
}

int64_t FakeTelegramApi::push_text(const json& chat, const std::string& text) {
  return push_update({{"message", {{"message_id", 1}, {"chat", {{"id", chat}, {"type", "private"}}}, {"text", text}}}});
}

std::vector<FakeTelegramApi::Sent> FakeTelegramApi::sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

std::vector<FakeTelegramApi::Sent> FakeTelegramApi::sent_to(const std::string& chat) const {
  std::vector<Sent> out;
  // sent() returns a copy made under the lock, so the filtering needs none.
  for (const auto& s : sent())
    if (s.chat_id == chat) out.push_back(s);
  return out;
}

// Messages recorded before the call count too, and each wake-up checks the whole list again.
// `pred` runs with mutex_ held, so it must not call methods that lock it, such as sent().
bool FakeTelegramApi::wait_sent(const std::function<bool(const Sent&)>& pred, double timeout_s) const {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  return cv_.wait_until(lock, until, [&] {
    for (const auto& s : sent_)
      if (pred(s)) return true;
    return false;
  });
}

bool FakeTelegramApi::wait_text(const std::string& chat, const std::string& fragment, double timeout_s) const {
  return wait_sent([&](const Sent& s) { return s.chat_id == chat && s.text.find(fragment) != std::string::npos; },
                   timeout_s);
}

std::vector<std::string> FakeTelegramApi::poll_queries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return poll_queries_;
}

std::vector<std::string> FakeTelegramApi::paths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paths_;
}

}  // namespace sarvik::testing
