// The base scanner against the simulated game on the virtual device, through a private adb
// server: `sarvik inventory --scan` ends in a snapshot equal to the world's true inventory,
// no layout is ever saved, and the editor is left even when the device drops off mid-scan.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/file_util.h"
#include "app/yaml_io.h"
#include "farm_world.h"
#include "inventory/base_inventory.h"
#include "inventory/base_scan.h"
#include "inventory/base_scan_digits.h"
#include "inventory/base_scan_types.h"
#include "support/adb_fixture.h"
#include "support/temp_dir.h"
#include "vision/ocr_engine.h"

namespace sarvik {
namespace {

using namespace sarvik::testing;
namespace fs = std::filesystem;

const char* const BASE_SCAN_WORLD = R"(source: game
size: 1600x900
device: {realtime_input: false}
game:
  seed: 11
)";

VdeviceProcess::Options world_device(const std::string& scenario = BASE_SCAN_WORLD) {
  VdeviceProcess::Options o;
  o.scenario_yaml = scenario;
  return o;
}

// The shipped geometry with short pauses: the simulated game answers at once. The swipes stay
// slow (the device does not wait for them): a flick would carry the tray on further.
Value fast_geometry() {
  Value g = yaml::load_file(std::string(SARVIK_SOURCE_DIR) + "/base_scan_geometry.yaml");
  for (const char* k : {"after_editor_entry_ms", "after_slot_select_ms", "after_edit_confirm_ms", "after_swipe_ms",
                        "after_wrench_ms", "after_cancel_ms", "after_exit_ms"})
    g.set_path(std::string("timing.") + k, 150);
  return g;
}

// The world's truth: what the editor's tray showed when it opened.
nlohmann::json opened_inventory(const VdeviceProcess& device) {
  const auto opened = world_events(read_record(device), "layout_editor_opened");
  if (opened.empty()) return nullptr;
  return opened.front()["event"]["inventory"];
}

int count_events(const VdeviceProcess& device, const std::string& name) {
  return int(world_events(read_record(device), name).size());
}

TEST(BaseScanE2E, CommandLineScanStoresTheTrueInventoryAndNeverSaves) {
  AdbFixture fx(world_device());
  TempDir work, data, home;
  // The program's data folder: the shipped glyphs, icons and element data, a fast geometry.
  fs::create_directories(fs::path(data.path()) / "templates");
  fs::create_directories(fs::path(data.path()) / "data");
  for (const char* d : {"base_digits", "base_types"})
    fs::copy(fs::path(SARVIK_SOURCE_DIR) / "templates" / d, fs::path(data.path()) / "templates" / d);
  fs::copy_file(fs::path(SARVIK_SOURCE_DIR) / "data" / "vell-elements.json", fs::path(data.path()) / "data" / "vell-elements.json");
  data.write("base_scan_geometry.yaml", yaml::dump(fast_geometry()));
  Value config = yaml::load_file(std::string(SARVIK_SOURCE_DIR) + "/config.yaml");
  config.set_path("adb.serial", fx.device_address());
  config.set_path("adb.binary_path", fx.server().adb_path());
  config.set_path("bot.tap_delay_min", 0);
  config.set_path("bot.tap_delay_max", 0);
  work.write("config.yaml", yaml::dump(config));
  for (const auto& [k, v] : fx.server().env()) ::setenv(k.c_str(), v.c_str(), 1);
  ::setenv("SARVIK_DATA_DIR", data.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);

  const auto r = run_program(std::string(SARVIK_BIN_DIR) + "/sarvik",
                             {"-c", "config.yaml", "inventory", "--account", "Main", "--scan"}, work.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Baza-inventar: «Main»"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Shahar markazi: 9-daraja"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Maksimumgacha (TH 9, 5 usta): "), std::string::npos) << r.out;

  // The snapshot against the truth, type by type and level by level.
  const auto truth = opened_inventory(fx.device());
  ASSERT_TRUE(truth.is_array());
  std::map<std::string, std::map<int, int>> want;
  int buildings = 0;
  for (const auto& g : truth) {
    want[g["type"]][g["level"].get<int>()] += g["count"].get<int>();
    buildings += g["count"].get<int>();
  }
  EXPECT_GE(buildings, 55);
  const auto text = read_file(home.path() + "/sarvik/base_inventory/Main.json");
  ASSERT_TRUE(text.has_value());
  const auto snap = inventory::snapshot_from_text(*text);
  ASSERT_TRUE(snap.has_value());
  std::map<std::string, std::map<int, int>> got;
  for (const auto& [type, item] : snap->items) got[type] = item.level_counts;
  EXPECT_EQ(got, want);
  EXPECT_EQ(snap->unknown_type_slots, 0);
  EXPECT_EQ(snap->unknown_level_slots, 0);
  EXPECT_EQ(snap->total_slots, int(truth.size()));

  // Left by cancelling; nothing saved or applied; back on the village.
  EXPECT_EQ(count_events(fx.device(), "layout_saved"), 0);
  EXPECT_EQ(count_events(fx.device(), "layout_applied"), 0);
  EXPECT_EQ(count_events(fx.device(), "layout_edit_cancelled"), 1);
  const auto screens = world_events(read_record(fx.device()), "screen_changed");
  ASSERT_FALSE(screens.empty());
  EXPECT_EQ(screens.back()["event"]["screen"], "home");
  for (const char* k : {"SARVIK_DATA_DIR", "XDG_DATA_HOME"}) ::unsetenv(k);
}

TEST(BaseScanE2E, DeviceDroppingOffMidScanStillLeavesTheEditor) {
  AdbFixture fx(world_device());
  auto client = fx.connected_client(Value::map({{"adb", Value::map({{"connect_timeout", 2}})}}));
  ASSERT_TRUE(client);
  const std::string shipped = SARVIK_SOURCE_DIR;
  const inventory::DigitReader digits(shipped + "/templates/base_digits");
  const inventory::TypeIdentifier types(shipped + "/templates/base_types");
  inventory::ScanGeometry g = inventory::geometry_from_map(fast_geometry());
  g.timing.exit_reconnect_ms = 30000;
  inventory::ScanReaders readers{&types, &digits, {}};

  // Once the tray has moved twice, the device refuses connections and drops the open ones
  // for three seconds.
  std::atomic<bool> done{false}, dropped{false};
  std::thread fault([&] {
    while (!done) {
      if (count_events(fx.device(), "layout_tray_scrolled") >= 2) {
        fx.device().control("fault refuse on");
        fx.device().control("fault drop");
        dropped = true;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        fx.device().control("fault refuse off");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  inventory::BaseScanner scanner(*client, g, readers);
  const inventory::ScanResult r = scanner.run_scan();
  done = true;
  fault.join();
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(r.ok) << r.reason;
  EXPECT_TRUE(r.editor_left) << r.reason;
  EXPECT_EQ(count_events(fx.device(), "layout_saved"), 0);
  EXPECT_EQ(count_events(fx.device(), "layout_edit_cancelled"), 1);
  EXPECT_EQ(count_events(fx.device(), "layout_editor_closed"), 1);
  const auto screens = world_events(read_record(fx.device()), "screen_changed");
  ASSERT_FALSE(screens.empty());
  EXPECT_EQ(screens.back()["event"]["screen"], "home");
}

}  // namespace
}  // namespace sarvik
