// The dashboard page as a person sees it: `sarvik dashboard` over a folder with two statistics
// files that keep being rewritten, a stale one and a broken one, opened in headless Chromium
// (Debian's chromium, driven by playwright-core). A screenshot is kept as a test artefact.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "reporting/stats.h"
#include "support/background_process.h"
#include "support/page_tools.h"
#include "support/temp_dir.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
namespace fs = std::filesystem;
using nlohmann::json;

// Gives a running dashboard four statistics files in different conditions, has a Node script open
// the page in Chromium, and judges the JSON that the script prints. Two LiveWriter threads keep
// changing their files until the test ends, while the other two files are written once. The
// dashboard picks its own port, so dashboard_port must read it from the output before the page can
// be opened. Without the browser tools the test is skipped before any process starts.
void set_age(const std::string& path, double seconds_ago) {
  fs::last_write_time(path, fs::file_time_type::clock::now() -
                                std::chrono::duration_cast<fs::file_time_type::duration>(
                                    std::chrono::duration<double>(seconds_ago)));
}

// Rewrites a statistics file the way a bot does (atomically) while a run goes on.
class LiveWriter {
 public:
  // The thread starts inside the initializer list and uses path_ and stop_ at once, so both must
  // stay declared above thread_: members are initialized in declaration order.
  LiveWriter(std::string path, double period_s, int64_t loot_step)
      : path_(std::move(path)), thread_([this, period_s, loot_step] {
          BotStats stats(unix_now() - 600);
          while (!stop_) {
            stats.record_attack_loot(loot_step, loot_step / 2, loot_step / 100);
            stats.record_skip();
            stats.save_json(path_);
            // The pause is cut into ten slices that each check stop_, so the destructor waits
            // about 0.04 s for a period of 0.4 s, not the whole period.
            for (int i = 0; i < 10 && !stop_; ++i)
              std::this_thread::sleep_for(std::chrono::duration<double>(period_s / 10));
          }
        }) {}
  // The flag is set before the join, or the loop would never end; destroying a thread that is
  // still joinable would terminate the program.
  ~LiveWriter() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Returns 0 when the address does not appear within the wait or does not match, which the caller
// can tell from a real port.
int dashboard_port(BackgroundProcess& dashboard) {
  if (dashboard.wait_for_output("/\n", 10) == std::string::npos) return 0;
  std::smatch m;
  // The match results point into the searched string, so the output is kept in a local that
  // outlives them.
  std::string out = dashboard.output();
  if (!std::regex_search(out, m, std::regex(R"(Telemetriya paneli: http://127\.0\.0\.1:(\d+)/)"))) return 0;
  return std::stoi(m[1]);
}

TEST(DashboardPage, ShowsFourInstancesAndChartsThem) {
  const PageTools tools = find_page_tools();
  if (!tools.missing.empty()) GTEST_SKIP() << tools.missing;
  const std::string& chromium = tools.chromium;
  const std::string& node = tools.node;
  const std::string& playwright = tools.playwright;

  TempDir dir;
  dir.write("config.yaml", "telemetry: {enabled: true}\n");
  const std::string logs = dir.file("logs");
  fs::create_directories(logs);
  // Declared after dir, the writers are destroyed first, so no thread is still saving when the
  // directory object goes.
  LiveWriter bs1(logs + "/stats_bs1.json", 0.4, 120000);
  LiveWriter bs2(logs + "/stats_bs2.json", 0.7, 40000);
  BotStats old(unix_now() - 4000);
  old.record_attack_loot(500000, 400000, 3000);
  old.save_json(logs + "/stats_old.json");
  // Saving stamps the file with the current time, so the age has to be set afterwards.
  set_age(logs + "/stats_old.json", 100);
  // The text breaks off inside a key, so it cannot parse as JSON; the page is still expected to
  // show a card for it, offline and without data.
  dir.write("logs/stats_broken.json", "{\"start_time\": 17000, \"attacks\": 4, \"gold_se");

  BackgroundProcess dashboard(
      {std::string(SARVIK_BIN_DIR) + "/sarvik", {"dashboard", "--logs-dir", logs, "--port", "0"}, dir.path(), {}});
  const int port = dashboard_port(dashboard);
  ASSERT_GT(port, 0) << dashboard.output() << dashboard.errors();

  const std::string screenshot = test_artefacts_dir() + "/dashboard_page.png";
  std::error_code ec;
  // An image left by an earlier run would satisfy the existence check at the end even if this run
  // took none.
  fs::remove(screenshot, ec);
  // The counts passed here agree with the checks below: 4 cards but 3 chart series, since the
  // broken file has nothing to draw.
  BackgroundProcess page({node,
                          {std::string(SARVIK_SOURCE_DIR) + "/tests/web/dashboard_page.cjs", "--url",
                           "http://127.0.0.1:" + std::to_string(port) + "/?refresh=1", "--chromium", chromium,
                           "--screenshot", screenshot, "--instances", "4", "--series", "3", "--points", "9",
                           "--timeout", "45000"},
                          dir.path(),
                          {{"PLAYWRIGHT_CORE_PATH", playwright}}});
  const int rc = page.wait_exit(90);
  ASSERT_EQ(rc, 0) << page.output() << page.errors();
  // With exceptions turned off, malformed output gives a discarded value, and the assertion can
  // then print the raw text.
  json seen = json::parse(page.output(), nullptr, false);
  ASSERT_FALSE(seen.is_discarded()) << page.output();

  EXPECT_EQ(seen["title"], "Sarvik — statistika paneli");
  EXPECT_EQ(seen["connection"], "Ulangan");
  EXPECT_TRUE(seen["problems"].empty()) << seen["problems"].dump();
  EXPECT_TRUE(seen["message"].is_null());
  EXPECT_EQ(seen["totals"]["instances"], "4");
  // Keying by name makes the order of cards irrelevant, and two cards sharing a name would
  // collapse into one and fail the size check.
  std::map<std::string, json> cards;
  for (const auto& c : seen["cards"]) cards[c["name"]] = c;
  ASSERT_EQ(cards.size(), 4u) << seen["cards"].dump();
  EXPECT_EQ(cards["bs1"]["freshness"], "fresh");
  EXPECT_EQ(cards["bs2"]["freshness"], "fresh");
  EXPECT_EQ(cards["old"]["freshness"], "stale");
  EXPECT_EQ(cards["broken"]["freshness"], "offline");
  EXPECT_TRUE(cards["broken"]["noData"].get<bool>());
  EXPECT_FALSE(cards["bs1"]["noData"].get<bool>());
  EXPECT_NE(cards["bs1"]["text"].get<std::string>().find("/ soat"), std::string::npos);  // per-hour figures
  EXPECT_NE(cards["old"]["text"].get<std::string>().find("500 000"), std::string::npos);
  EXPECT_NE(cards["bs1"]["badge"].get<std::string>().find("taxminiy"), std::string::npos);
  // The chart: one line per instance with data, several snapshots each, really drawn.
  EXPECT_EQ(seen["legend"], (json{"bs1", "bs2", "old"}));
  EXPECT_EQ(seen["chart"]["lootSeries"], 3);
  EXPECT_EQ(seen["chart"]["attackSeries"], 3);
  EXPECT_GE(seen["chart"]["lootPoints"].get<int>(), 9);
  EXPECT_GT(seen["chart"]["lootInk"].get<int>(), 200);
  EXPECT_GT(seen["chart"]["attackInk"].get<int>(), 200);
  ASSERT_TRUE(fs::exists(screenshot));
  EXPECT_GT(fs::file_size(screenshot), 20000u);

  ::kill(dashboard.pid(), SIGINT);
  // Exit code 0 shows that the dashboard handled the interrupt and ended by itself, while both
  // writers were still running.
  EXPECT_EQ(dashboard.wait_exit(10), 0);
  EXPECT_NE(dashboard.output().find("To'xtatilmoqda..."), std::string::npos);
}

}  // namespace
}  // namespace sarvik
