// The HTTP transport as a browser or another local program meets it.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "gui/api.h"
#include "gui/http_bridge.h"
#include "support/temp_dir.h"

namespace sarvik::gui {
namespace {
using sarvik::testing::TempDir;

ApiServices quiet_services() {
  ApiServices s;
  s.find_adb = [](const Value&) { return std::optional<std::string>(); };
  s.decide_start_gate = [](const GateInputs&) { return Json{{"can_start", false}, {"code", "no_adb"}}; };
  s.log_path = [] { return std::string("/tmp/x.log"); };
  return s;
}

class HttpBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("config.yaml", "config_version: \"1.7.0\"\n");
    ::mkdir(dir_.file("webui").c_str(), 0755);
    dir_.write("webui/index.html", "<!doctype html><title>t</title>");
    dir_.write("webui/app.js", "1;");
    dir_.write("secret.txt", "do not serve");
    api_ = std::make_unique<Api>(dir_.path(), quiet_services(), "1.7.0");
    http_ = std::make_unique<HttpBridge>(*api_, dir_.file("webui"));
    http_->start_background();
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", http_->port());
    c.set_read_timeout(5);
    return c;
  }
  TempDir dir_;
  std::unique_ptr<Api> api_;
  std::unique_ptr<HttpBridge> http_;
};

TEST_F(HttpBridgeTest, ThePageAndItsCallsNeedTheToken) {
  auto c = client();
  const std::string t = http_->token();
  EXPECT_EQ(t.size(), 64u);
  EXPECT_NE(t, random_token());
  EXPECT_EQ(http_->page_url(), "http://127.0.0.1:" + std::to_string(http_->port()) + "/?token=" + t);

  // Without the token nothing is served, the page itself included.
  EXPECT_EQ(c.Get("/")->status, 403);
  EXPECT_EQ(c.Get("/app.js")->status, 403);
  EXPECT_EQ(c.Get("/?token=wrong")->status, 403);
  EXPECT_EQ(c.Post("/api/poll_events", "[]", "application/json")->status, 403);
  EXPECT_EQ(c.Post("/api/poll_events", {{TOKEN_HEADER, "x" + t.substr(1)}}, "[]", "application/json")->status, 403);
  // A call must carry the token in its header: the address's token or the page's cookie alone
  // (which a form of another local page would send along) does not do.
  EXPECT_EQ(c.Post(("/api/poll_events?token=" + t).c_str(), "[]", "application/json")->status, 403);
  EXPECT_EQ(c.Post("/api/poll_events", {{"Cookie", "sarvik_token=" + t}}, "[]", "application/json")->status, 403);

  // With it: the page, then its files through the cookie it set.
  auto page = c.Get(("/?token=" + t).c_str());
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->get_header_value("Set-Cookie").find("HttpOnly"), std::string::npos);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
  EXPECT_EQ(c.Get("/app.js", {{"Cookie", "sarvik_token=" + t}})->status, 200);
  auto poll = c.Post("/api/poll_events", {{TOKEN_HEADER, t}}, "[]", "application/json");
  ASSERT_EQ(poll->status, 200);
  Json body = Json::parse(poll->body);
  EXPECT_EQ(body["status"], "Ulanmagan");
}

TEST_F(HttpBridgeTest, RefusesForeignHostsOriginsPathsAndBadBodies) {
  auto c = client();
  const std::string t = http_->token();
  const httplib::Headers auth = {{TOKEN_HEADER, t}};
  // A page of another site whose name points here (DNS rebinding) sends its own Host.
  EXPECT_EQ(c.Get(("/?token=" + t).c_str(), {{"Host", "evil.example:" + std::to_string(http_->port())}})->status, 403);
  httplib::Headers foreign = auth;
  foreign.emplace("Origin", "http://127.0.0.1:1");
  EXPECT_EQ(c.Post("/api/poll_events", foreign, "[]", "application/json")->status, 403);
  // Outside the page folder, hidden and unknown files are not served.
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/secret.txt", "/.hidden.js", "/x/app.js", "/app.exe"})
    EXPECT_EQ(c.Get((std::string(path) + "?token=" + t).c_str())->status, 404) << path;
  EXPECT_EQ(c.Get("/api/poll_events", auth)->status, 405);
  EXPECT_EQ(c.Delete("/index.html", auth)->status, 405);
  // Broken JSON, unknown methods and over-long bodies get an answer, never a crash.
  auto broken = c.Post("/api/save_config", auth, "{not json", "application/json");
  EXPECT_EQ(broken->status, 400);
  auto unknown = c.Post("/api/rm_rf", auth, "[]", "application/json");
  ASSERT_EQ(unknown->status, 200);
  EXPECT_FALSE(Json::parse(unknown->body)["ok"].get<bool>());
  auto huge = c.Post("/api/save_config", auth, std::string(2 * 1024 * 1024, '['), "application/json");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);
  auto wrong = c.Post("/api/list_devices", auth, "[{\"a\": 1}]", "application/json");
  ASSERT_EQ(wrong->status, 200);
  EXPECT_FALSE(Json::parse(wrong->body)["ok"].get<bool>());
  // Still serving afterwards.
  EXPECT_EQ(c.Post("/api/get_log_path", auth, "", "application/json")->status, 200);
}

}  // namespace
}  // namespace sarvik::gui
