// A fake Telegram Bot API on a free loopback port for tests: sendMessage is recorded,
// getUpdates long-polls a queue of updates the test pushes, and the whole API can be made to
// stall, to drop every connection, or to give canned (broken) answers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace sarvik::testing {

class FakeTelegramApi {
 public:
  enum class Mode {
    normal,
    stall,  // every request waits `stall_seconds` (or until the mode changes), then gets 504
            // and is not acted on
    drop,   // every connection is accepted and closed at once, nothing answered
  };

  struct Sent {
    std::string method;
    std::string content_type;
    std::string chat_id;
    std::string text;
    bool no_preview = false;
    double at = 0;  // seconds since the server started
  };

  struct Canned {
    int status = 200;
    std::string body = R"({"ok":true,"result":{"message_id":1}})";
    std::string content_type = "application/json";
    double delay_s = 0;  // the answer comes this much later (a message is then recorded as sent)
  };

  explicit FakeTelegramApi(std::string token);
  ~FakeTelegramApi();
  FakeTelegramApi(const FakeTelegramApi&) = delete;
  FakeTelegramApi& operator=(const FakeTelegramApi&) = delete;

  // "http://127.0.0.1:<port>", the value for telegram.api_base.
  std::string base() const;
  int port() const { return port_; }

  void set_mode(Mode mode);
  void set_stall_seconds(double seconds);
  // The next sendMessage answers, in order, instead of the normal one.
  void queue_send_answer(Canned answer);
  // The next getUpdates answers, in order, instead of the normal one.
  void queue_updates_answer(Canned answer);

  // A message update from `chat` (a JSON number or text); returns its update id.
  int64_t push_text(const nlohmann::json& chat, const std::string& text);
  // Any update object (an update_id is added when missing, unless `keep_as_is`).
  int64_t push_update(nlohmann::json update, bool keep_as_is = false);

  std::vector<Sent> sent() const;
  // Messages sent to one chat.
  std::vector<Sent> sent_to(const std::string& chat) const;
  // Waits until some sent message satisfies `pred` (true) or the time runs out (false).
  bool wait_sent(const std::function<bool(const Sent&)>& pred, double timeout_s) const;
  bool wait_text(const std::string& chat, const std::string& fragment, double timeout_s) const;

  int requests() const { return requests_.load(); }
  int polls() const { return polls_.load(); }
  // The query strings of every getUpdates call, in order.
  std::vector<std::string> poll_queries() const;
  // Every request path seen (the token travels in it).
  std::vector<std::string> paths() const;

 private:
  void start_http();
  void stop_http();
  void start_dropper();
  void stop_dropper();
  double elapsed() const;
  // Waits while stalled; false when the request was stalled or the server is closing.
  bool stall_wait();
  void delay(double seconds);

  std::string token_;
  int port_ = 0;
  std::unique_ptr<httplib::Server> server_;
  std::thread server_thread_;
  int drop_fd_ = -1;
  std::thread drop_thread_;
  std::atomic<bool> drop_running_{false};

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  Mode mode_ = Mode::normal;
  double stall_seconds_ = 30.0;
  bool closing_ = false;
  std::deque<Canned> send_answers_;
  std::deque<Canned> updates_answers_;
  std::vector<nlohmann::json> updates_;
  int64_t next_update_id_ = 100;
  std::vector<Sent> sent_;
  std::vector<std::string> poll_queries_;
  std::vector<std::string> paths_;
  std::atomic<int> requests_{0};
  std::atomic<int> polls_{0};
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace sarvik::testing
