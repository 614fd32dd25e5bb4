/*
 * Runs the dashboard's HTTP server on the loopback address and talks to it over plain sockets.
 * ServedFolder lays out a page folder, a statistics folder and some files that must not be served,
 * then starts a server on them in the background. The tests send requests through get or
 * raw_request and compare the parsed Answer. Because requests are written as raw text, odd paths
 * and broken requests reach the server unchanged.
 */
#include "reporting/dashboard_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "app/file_util.h"
#include "reporting/stats.h"
#include "support/temp_dir.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
using namespace sarvik::dashboard;
namespace fs = std::filesystem;

// A status of 0 means that no complete answer head arrived: the connection failed, or the data
// ended before the blank line.
struct Answer {
  int status = 0;
  std::string head;
  std::string body;
  std::string header(const std::string& name) const {
    std::string lower_head;
    for (char c : head) lower_head += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The key starts with a line break, so a name is found only at the start of a header line and
    // not inside a value. The status line comes first, which gives the first header a break before
    // it too.
    std::string key = "\r\n";
    for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    key += ": ";
    size_t at = lower_head.find(key);
    if (at == std::string::npos) return "";
    size_t start = at + key.size();
    // Lowercasing keeps the length, so the offset fits the original head and the value keeps its
    // case. For the last header no line break follows, and the huge length that results is cut by
    // substr to the end of the head.
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

// Sends the request text exactly as given (no client tidies the path) and reads the answer.
Answer raw_request(int port, const std::string& text) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Answer a;
  // Five seconds without data end the read loop, so a silent server fails a test instead of
  // hanging it.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return a;
  }
  size_t sent = 0;
  while (sent < text.size()) {
    // send may take only part of the text, hence the loop. The server may also close early, for
    // example on an overlong path, and without MSG_NOSIGNAL the resulting signal would end the
    // whole test process.
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string data;
  char buf[65536];
  for (;;) {
    // Content-Length is not used: reading goes on until the server closes. Requests therefore ask
    // for Connection: close, as an open connection would cost the full timeout.
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t split = data.find("\r\n\r\n");
  if (split == std::string::npos) return a;
  a.head = data.substr(0, split);
  a.body = data.substr(split + 4);
  // After "HTTP/1.1 ", nine characters, come the three digits of the status.
  if (a.head.size() > 12) a.status = std::atoi(a.head.substr(9, 3).c_str());
  return a;
}

Answer get(int port, const std::string& target) {
  return raw_request(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

struct ServedFolder {
  TempDir dir;
  std::string logs;
  std::string page;
  // Declared last and so destroyed first: the server is gone before dir and its files are.
  std::unique_ptr<DashboardServer> server;
  ServedFolder() {
    logs = dir.file("logs");
    page = dir.file("web");
    fs::create_directories(logs);
    fs::create_directories(page);
    dir.write("web/index.html", "<!DOCTYPE html><title>panel</title>");
    dir.write("web/app.css", "body{}");
    dir.write("web/app.js", "console.log(1)");
    // Lies in the page folder itself, yet a request for it has to end in 404.
    dir.write("web/notes.txt", "secret-ish");
    dir.write("config.yaml", "telegram: {bot_token: x}");
    // The link has a servable extension and sits in the page folder, but its target lies outside,
    // so checking the name alone would give away the configuration.
    fs::create_symlink(dir.file("config.yaml"), page + "/linked.js");
    BotStats s(1000.0);
    s.record_attack_loot(250000, 1000, 0);
    s.save_json(logs + "/stats.json");
    ServerSettings settings;
    settings.logs_dir = logs;
    // Port 0 lets the system choose a free port, so tests do not collide. The real number comes
    // from server->port().
    settings.port = 0;
    settings.static_dir = page;
    server = std::make_unique<DashboardServer>(settings);
    server->start_background();
  }
  int port() const { return server->port(); }
};

TEST(DashboardServer, ApiStatsAnswersTheSnapshot) {
  ServedFolder f;
  // The query string must not keep the path from matching.
  Answer a = get(f.port(), "/api/stats?x=1");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(a.header("Cache-Control"), "no-store");
  EXPECT_EQ(a.header("Server"), "SarvikDashboard/1.0");
  // The length is in bytes, which is what size() counts, so it also holds for non-ASCII text.
  EXPECT_EQ(a.header("Content-Length"), std::to_string(a.body.size()));
  Json snap = Json::parse(a.body);
  EXPECT_EQ(snap["instance_count"], 1);
  EXPECT_EQ(snap["instances"][0]["name"], "default");
  EXPECT_EQ(snap["totals"]["gold_seen_total"], 250000);
  EXPECT_EQ(snap["message"], nullptr);
  // Non-ASCII text is written as it is.
  fs::remove_all(f.logs);
  Answer empty = get(f.port(), "/api/stats");
  EXPECT_NE(empty.body.find("Ma'lumot yo'q — '"), std::string::npos);
}

TEST(DashboardServer, PageFilesWithTheirTypes) {
  ServedFolder f;
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/", "text/html; charset=utf-8", "<!DOCTYPE html><title>panel</title>"},
      {"/index.html", "text/html; charset=utf-8", "<!DOCTYPE html><title>panel</title>"},
      {"/app.css", "text/css; charset=utf-8", "body{}"},
      {"/app.js?v=3", "application/javascript; charset=utf-8", "console.log(1)"},
  };
  for (const auto& [target, type, body] : cases) {
    Answer a = get(f.port(), target);
    EXPECT_EQ(a.status, 200) << target;
    EXPECT_EQ(a.header("Content-Type"), type) << target;
    EXPECT_EQ(a.body, body) << target;
    EXPECT_EQ(a.header("Server"), "SarvikDashboard/1.0") << target;
  }
}

// Nothing outside the page's own files is reachable, whatever the path looks like.
TEST(DashboardServer, EveryOtherPathIsNotFound) {
  ServedFolder f;
  // The targets mix parent steps, encoded slashes and dots, a backslash, a zero byte, doubled and
  // trailing slashes, the symbolic link and a real file that is not part of the page.
  const std::vector<std::string> targets = {
      "/../config.yaml",        "/notes.txt",           "/..%2Fconfig.yaml",     "/%2e%2e/%2e%2e/etc/passwd",
      "/web%2Fapp.js",          "/linked.js",           "/.hidden.js",           "/app.js%00.html",
      "/api/stats/",            "/api",                 "/x/app.js",             "//app.js",
      "/%2e%2e%2fconfig.yaml",  "/app.js/..",           "/index.html/",          "/favicon.ico",
      "/%2Fetc%2Fpasswd",       "/..\\config.yaml",     "/api/stats%2F..%2F..%2Fconfig.yaml",
  };
  for (const auto& target : targets) {
    Answer a = get(f.port(), target);
    EXPECT_EQ(a.status, 404) << target;
    // One fixed body for them all, so the answer does not tell an existing file from a missing
    // one.
    EXPECT_EQ(a.body, "Topilmadi") << target;
    EXPECT_EQ(a.body.find("bot_token"), std::string::npos) << target;
  }
}

TEST(DashboardServer, OddRequestsGetAClearAnswer) {
  ServedFolder f;
  Answer post = raw_request(f.port(), "POST /api/stats HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  EXPECT_EQ(post.status, 405);
  // A 405 answer has to name the methods that are allowed.
  EXPECT_EQ(post.header("Allow"), "GET, HEAD");
  Answer del = raw_request(f.port(), "DELETE /app.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(del.status, 405);
  // A megabyte of path: refused, and the server goes on answering.
  Answer long_path = get(f.port(), "/" + std::string(1024 * 1024, 'a'));
  // Any 4xx will do, but a dropped connection will not, since that gives status 0.
  EXPECT_GE(long_path.status, 400);
  EXPECT_LT(long_path.status, 500);
  Answer junk = raw_request(f.port(), "\x16\x03\x01 hello\r\n\r\n");
  // Here status 0 is accepted as well: the server may just close on bytes that are no HTTP.
  EXPECT_NE(junk.status, 200);
  EXPECT_EQ(get(f.port(), "/api/stats").status, 200);
  // The refused DELETE must have left the file in place.
  EXPECT_TRUE(fs::exists(f.dir.file("web/app.js")));
}

TEST(DashboardServer, ManyRequestsAtOnceAreAllAnswered) {
  ServedFolder f;
  for (int i = 0; i < 8; ++i) {
    BotStats s(1000.0 + i);
    s.save_json(f.logs + "/stats_bot" + std::to_string(i) + ".json");
  }
  // Kept to show at the end that serving the statistics does not change their files.
  const std::string before = *read_file(f.logs + "/stats_bot3.json");
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 200; ++i) {
    // i is captured by value because the loop moves on while the thread runs. The rest is captured
    // by reference and outlives the threads, which are joined below.
    clients.emplace_back([&, i] {
      // A quarter of the 200 clients fetch a page file and the others the snapshot, so both paths
      // run side by side.
      Answer a = get(f.port(), i % 4 == 0 ? "/app.js" : "/api/stats");
      if (a.status == 200 && !a.body.empty()) ++ok;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 200);
  EXPECT_EQ(*read_file(f.logs + "/stats_bot3.json"), before);
}

// The folder is looked at anew for each request: its loss gives an empty snapshot with status 200,
// and files written after it returns show up without a restart.
TEST(DashboardServer, FolderThatDisappearsWhileServing) {
  ServedFolder f;
  ASSERT_EQ(Json::parse(get(f.port(), "/api/stats").body)["has_any_data"], true);
  fs::remove_all(f.logs);
  Answer a = get(f.port(), "/api/stats");
  ASSERT_EQ(a.status, 200);
  Json snap = Json::parse(a.body);
  EXPECT_EQ(snap["has_any_data"], false);
  EXPECT_EQ(snap["instance_count"], 0);
  fs::create_directories(f.logs);
  BotStats().save_json(f.logs + "/stats_back.json");
  EXPECT_EQ(Json::parse(get(f.port(), "/api/stats").body)["instances"][0]["name"], "back");
}

TEST(DashboardServer, BusyPortFailsWhenBuilt) {
  ServedFolder f;
  ServerSettings again;
  again.port = f.port();
  again.static_dir = f.page;
  // The port is taken in the constructor, so the error appears before any start call. The server
  // already running there must not be disturbed.
  EXPECT_THROW(DashboardServer{again}, std::runtime_error);
  EXPECT_EQ(get(f.port(), "/api/stats").status, 200);
}

TEST(DashboardServer, BackgroundServerStopsOnShutdown) {
  TempDir dir;
  auto server = run_in_background(dir.path(), "127.0.0.1", 0);
  // The number is kept in a variable so that the port can be tried again after the shutdown.
  int port = server->port();
  EXPECT_EQ(get(port, "/api/stats").status, 200);
  EXPECT_EQ(server->url(), "http://127.0.0.1:" + std::to_string(port) + "/");
  server->shutdown();
  EXPECT_EQ(get(port, "/api/stats").status, 0);  // nothing listens any more
}

}  // namespace
}  // namespace sarvik
