// The GUI as a person sees it in a browser: `sarvik gui --browser` in a folder with the shipped
// configuration and calibration, the simulated game on the virtual device, and headless
// Chromium clicking through the page: the device is listed, an invalid setting is refused,
// a changed one is saved into config.yaml with its comments kept, the bot farms while the
// log and statistics update, and stops through its clean-up; the log's level filter and the
// connection check work on what is left. Screenshots are kept.
#include <signal.h>

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/file_util.h"
#include "app/migrations.h"
#include "app/yaml_io.h"
#include "farm_world.h"
#include "support/background_process.h"
#include "support/page_tools.h"
#include "support/temp_dir.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
namespace fs = std::filesystem;
using nlohmann::json;

size_t count_comments(const std::string& text) {
  size_t n = 0;
  for (size_t p = text.find('#'); p != std::string::npos; p = text.find('#', p + 1)) ++n;
  return n;
}

// The shipped configuration pointed at the device with shorter pauses, changed in place so
// that its comments stay (the page's save must keep them too).
std::string demo_config_text(AdbFixture& fx) {
  std::string text = *read_file(std::string(SARVIK_SOURCE_DIR) + "/config.yaml");
  const std::vector<std::pair<std::string, std::string>> edits = {
      {"adb.serial", "\"" + fx.device_address() + "\""},
      {"adb.binary_path", "\"" + fx.server().adb_path() + "\""},
      {"deploy.spell_count", "2"},
      {"deploy.hold_deploy", "false"},
      {"humanize.enabled", "false"},
      {"village.collect_on_startup", "false"},
      {"bot.tap_delay_min", "0.0"},
      {"bot.tap_delay_max", "0.0"},
      {"bot.next_delay", "0.5"},
      {"telemetry.enabled", "false"},
  };
  for (const auto& [key, value] : edits) {
    auto [edited, count] = set_config_scalar_text(text, key, value);
    EXPECT_EQ(count, 1) << key;
    text = edited;
  }
  return text;
}

TEST(GuiPage, ListsSavesStartsFarmsAndStopsInABrowser) {
  const PageTools tools = find_page_tools();
  if (!tools.missing.empty()) GTEST_SKIP() << tools.missing;

  TempDir work;
  copy_shipped_calibration(work.path());
  VdeviceProcess::Options device;
  device.scenario_yaml = SMALL_ARMY_WORLD;
  device.extra_args = {"--size", "1600x900"};
  AdbFixture fx(device);
  work.write("config.yaml", demo_config_text(fx));

  auto env = fx.server().env();
  env["XDG_DATA_HOME"] = work.file("user-data");
  BackgroundProcess gui({std::string(SARVIK_BIN_DIR) + "/sarvik", {"gui", "--browser"}, work.path(), env});
  ASSERT_NE(gui.wait_for_output("GUI: http://127.0.0.1:", 20), std::string::npos) << gui.output() << gui.errors();
  std::smatch m;
  const std::string out = gui.output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(GUI: (http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{64})\n)"))) << out;
  const std::string url = m[1];

  const std::string before_save = work.read("config.yaml");
  const std::string start_shot = test_artefacts_dir() + "/gui_page_start.png";
  const std::string farming_shot = test_artefacts_dir() + "/gui_page_farming.png";
  BackgroundProcess page({tools.node,
                          {std::string(SARVIK_SOURCE_DIR) + "/tests/web/gui_page.cjs", "--url", url, "--chromium",
                           tools.chromium, "--serial", fx.device_address(), "--config", work.file("config.yaml"),
                           "--gold", "123456", "--shot-start", start_shot, "--shot-farming", farming_shot,
                           "--timeout", "150000"},
                          work.path(),
                          {{"PLAYWRIGHT_CORE_PATH", tools.playwright}}});
  const int rc = page.wait_exit(240);
  ASSERT_EQ(rc, 0) << page.output() << page.errors();
  json seen = json::parse(page.output(), nullptr, false);
  ASSERT_FALSE(seen.is_discarded()) << page.output();
  ASSERT_FALSE(seen.contains("error")) << seen.dump(2) << "\n" << gui.output().substr(0, 20000);
  EXPECT_TRUE(seen["problems"].empty()) << seen["problems"].dump();

  // Listed and selected, the gate open.
  EXPECT_EQ(seen["selected"], fx.device_address());
  EXPECT_EQ(seen["gateTitle"], "Tayyor");
  EXPECT_TRUE(seen["startEnabled"].get<bool>());
  // The invalid value: the reason shown, the file untouched.
  EXPECT_FALSE(seen["invalidReason"].get<std::string>().empty());
  EXPECT_NE(seen["invalidResult"].get<std::string>().find("Saqlanmadi"), std::string::npos);
  EXPECT_TRUE(seen["fileUnchangedAfterInvalid"].get<bool>());
  // The saved value is in the file, in place, and nothing else of it changed meaning.
  const std::string after = work.read("config.yaml");
  Value saved = yaml::parse(after, "config.yaml");
  EXPECT_EQ(saved.find_path("loot_threshold.gold")->as_int(), 123456);
  EXPECT_EQ(saved.find_path("adb.serial")->as_string(), fx.device_address());
  EXPECT_EQ(count_comments(after), count_comments(before_save));
  EXPECT_EQ(seen["goldShown"], "123456");

  // While farming: status, statistics, chart; then stopped through the clean-up.
  EXPECT_NE(seen["statusWhileFarming"], "To'xtadi");
  EXPECT_GE(seen["chartPoints"].get<int>(), 2);
  EXPECT_TRUE(seen["stopEnabled"].get<bool>());
  std::string log_text;
  for (const auto& l : seen["log"]) log_text += l.get<std::string>() + "\n";
  EXPECT_NE(log_text.find("Bot thread'да ishga tushdi."), std::string::npos) << log_text.substr(0, 4000);
  EXPECT_NE(log_text.find("Hujum #1 boshlandi"), std::string::npos) << log_text.substr(0, 4000);
  EXPECT_NE(log_text.find("To'xtatish signali yuborildi"), std::string::npos);
  EXPECT_NE(log_text.find("Bot tugatildi."), std::string::npos);
  EXPECT_TRUE(seen["startEnabledAfterStop"].get<bool>()) << seen["gateAfterStop"];
  EXPECT_TRUE(seen["logAtBottom"].get<bool>());
  // Filtered to errors, no INFO or GUI line is drawn; back at INFO all of them are again.
  for (const auto& level : seen["levelsAtErrorFilter"])
    EXPECT_TRUE(level == "ERROR" || level == "CRITICAL") << seen["levelsAtErrorFilter"];
  EXPECT_LT(seen["logLinesAtErrorFilter"].get<int>(), seen["logLines"].get<int>());
  EXPECT_EQ(seen["logLinesAfterFilter"], seen["logLines"]);
  // The connection check took a screenshot of the device at its size.
  EXPECT_NE(seen["checkLine"].get<std::string>().find("Ulandi! Ekran: 1600x900 | Qurilma: " + fx.device_address()),
            std::string::npos) << seen["checkLine"];
  EXPECT_EQ(seen["statusAfterCheck"], "Ulandi");
  // The bot's statistics file was saved by the clean-up, and the world saw the attack.
  auto stats = read_file(work.file("logs/stats.json"));
  ASSERT_TRUE(stats);
  EXPECT_GE(json::parse(*stats)["attacks"].get<int>(), 1);
  auto record = read_record(fx.device());
  EXPECT_FALSE(world_events(record, "unit_dropped").empty());
  EXPECT_TRUE(fs::exists(start_shot));
  EXPECT_TRUE(fs::exists(farming_shot));

  // Ctrl+C ends the browser form through its clean-up with code 0.
  ::kill(gui.pid(), SIGINT);
  EXPECT_EQ(gui.wait_exit(30), 0) << gui.output();
}

}  // namespace
}  // namespace sarvik
