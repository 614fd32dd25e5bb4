// The service entries: a live scan of the simulated game ending in a stored snapshot and an
// estimate checked by hand, the estimate of a stored snapshot, and scans that store nothing.
#include <filesystem>

#include <gtest/gtest.h>

#include "app/file_util.h"
#include "inventory/base_scan_service.h"
#include "scan_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace sarvik::inventory {
namespace {

using testing::TempDir;
using testing::WorldDevice;

// The extra buildings come on top of the simulated village's own, which already has the town hall,
// a level 9 cannon and a level 6 mortar used in the hand schedule below.
const char* const SMALL_VILLAGE = R"(source: game
game:
  village:
    extra:
      - {kind: cannon, level: 7, count: 1}
      - {kind: wall, level: 6, count: 3}
)";

// Levels of the four types the estimate counts; the rest of the village is left out.
const char* const ELEMENTS = R"({"elements": [
  {"id": "town_hall", "levels": [
    {"level": 9, "time": "5d", "cost": {"gold": 2000000}, "th_required": 9},
    {"level": 10, "time": "6d", "cost": {"gold": 3000000}, "th_required": 10}]},
  {"id": "cannon", "levels": [
    {"level": 7, "time": "30m", "th_required": 6},
    {"level": 8, "time": "1h", "cost": {"gold": 100}, "th_required": 7},
    {"level": 9, "time": "2h", "cost": {"gold": 200}, "th_required": 8},
    {"level": 10, "time": "4h", "cost": {"gold": 400}, "th_required": 9},
    {"level": 11, "time": "8h", "cost": {"gold": 800}, "th_required": 10}]},
  {"id": "wall", "levels": [
    {"level": 6, "time": "0s", "th_required": 6},
    {"level": 7, "time": "0s", "cost": {"gold": 10000}, "th_required": 8},
    {"level": 8, "time": "0s", "cost": {"gold": 20000}, "th_required": 9},
    {"level": 9, "time": "0s", "cost": {"gold": 40000}, "th_required": 10}]},
  {"id": "mortar", "levels": [
    {"level": 6, "time": "1h", "th_required": 8},
    {"level": 7, "time": "3h", "cost": {"gold": 300}, "th_required": 9},
    {"level": 8, "time": "5h", "cost": {"gold": 600}, "th_required": 10}]}
]})";

// The map leads from the scan's type names, which are also the names of the icon templates, to the
// ids in ELEMENTS. Jobs in the estimate keep the scan's names, as in "zambarak#1".
Value service_config() {
  Value c = Value::map();
  c.set_path("base_scan.builders", 2);
  c.set_path("base_scan.type_map", Value::map({{"shahar_markazi", "town_hall"},
                                               {"zambarak", "cannon"},
                                               {"devor", "wall"},
                                               {"minomyot", "mortar"}}));
  return c;
}

// Owns the folders that paths points into, so it has to outlive every call that uses paths. Each
// scan replaces device but keeps the folders, which lets a second scan meet the snapshot of the
// first.
struct Service {
  TempDir snapshots, data;
  InventoryPaths paths;
  std::shared_ptr<testing::WorldState> device;  // the last scan's device

  explicit Service(bool calibrated = true) {
    const auto& set = testing::scan_set();
    data.write("elements.json", ELEMENTS);
    paths.snapshot_dir = snapshots.path();
    paths.elements_file = data.file("elements.json");
    paths.digit_dir = set.digit_dir;
    paths.type_dir = set.type_dir;
    // The exported geometry with short pauses; an uncalibrated one has no button at all.
    Value m = load_geometry(set.geometry_file);
    // Only these seven pauses are changed; every other value stays as exported, so the taps still
    // land where the simulated game expects them.
    for (const char* k : {"after_editor_entry_ms", "after_slot_select_ms", "after_edit_confirm_ms", "after_swipe_ms",
                          "after_wrench_ms", "after_cancel_ms", "after_exit_ms"})
      m.set_path(std::string("timing.") + k, 100);
    // An empty buttons map leaves each button without a value, so a scan has nothing to tap to
    // open the editor.
    if (!calibrated) m.set_path("buttons", Value::map());
    // Written back to a file so that the run loads its geometry through the same path as any
    // other.
    data.write("geometry.yaml", yaml::dump(m));
    paths.geometry_file = data.file("geometry.yaml");
  }

  LiveScanResult scan(const std::string& scenario, const std::string& account, std::function<bool()> stop = {}) {
    LiveScanRequest r;
    r.account = account;
    r.paths = paths;
    r.should_stop = std::move(stop);
    // A fresh world for each scan, set before the run starts: a stop condition that reads device
    // must see the new scan's counters, not those of the one before.
    device = testing::make_world_state(scenario);
    // The client made here only wraps the shared state. The test can therefore still read taps,
    // swipes and the current screen after the run has dropped its client.
    r.make_device = [this](const Value&) -> std::unique_ptr<device::AdbClient> {
      return std::make_unique<WorldDevice>(device);
    };
    // No real waiting: the pause moves the simulated clock forward, and the game's animations with
    // it.
    r.sleep = [this](double s) { device->t += s; };
    std::vector<std::string> messages;
    // The list is captured by reference, which is fine because the request does not outlive this
    // method. It is copied to last_messages once the run is over.
    r.log_fn = [&messages](const std::string& m) { messages.push_back(m); };
    LiveScanResult out = run_base_scan_live(service_config(), r);
    last_messages = messages;
    return out;
  }
  std::vector<std::string> last_messages;
};

TEST(BaseScanService, LiveScanStoresTheSnapshotAndTheEstimateMatchesAHandSchedule) {
  Service s;
  const LiveScanResult r = s.scan(SMALL_VILLAGE, "Main/Alt");
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(s.last_messages.front(), "Layout Editor orqali baza skanerlanmoqda (SAQLAMASDAN)...");
  // The expected number comes from the world's own tray groups, so a slot missed or read twice
  // changes the message and fails here.
  EXPECT_EQ(s.last_messages.back(), sarvik::format("Skaner yakunlandi: %d slot. Inventar saqlandi.",
                                                   int(s.device->world->layout_editor().groups().size())));
  // The slash cannot stay in a file name and becomes an underscore, while the estimate below still
  // carries the account name as given.
  EXPECT_TRUE(std::filesystem::exists(s.snapshots.file("Main_Alt.json")));
  // The scan works inside the layout editor but must leave the player's layout as it was.
  EXPECT_EQ(s.device->count("layout_saved"), 0);

  // By hand, town hall 9 (from the scan), two builders: cannon 7 -> 10 is 1 + 2 + 4 = 7 h,
  // cannon 9 -> 10 is 4 h, mortar 6 -> 7 is 3 h, three wall segments 6 -> 8 take no time and
  // 30 000 gold each. Longest first: 7 h to builder 1, 4 h to builder 2, 3 h to builder 2.
  ASSERT_TRUE(r.estimate.has_value());
  const AccountEstimate& e = *r.estimate;
  EXPECT_EQ(e.account, "Main/Alt");
  EXPECT_EQ(e.town_hall_level, 9);
  EXPECT_EQ(e.snapshot->town_hall_level, 9);
  const Estimate& m = *e.estimate;
  EXPECT_EQ(m.n_builders, 2);
  EXPECT_EQ(m.makespan_seconds, 7 * 3600);
  EXPECT_EQ(m.makespan_text, "7 soat");
  // 7 + 4 + 3 hours one after another. The lower bound is the larger of 14 / 2 and the longest
  // single job, both 7 h, so this schedule cannot be improved.
  EXPECT_EQ(m.serial_seconds, 14 * 3600);
  EXPECT_EQ(m.lower_bound_seconds, 7 * 3600);
  // Two cannons, one mortar and three wall segments. The one already at its maximum is the town
  // hall, since its level 10 requires town hall 10.
  EXPECT_EQ(m.buildings_pending, 6);
  EXPECT_EQ(m.already_max, 1);
  // Cannons 100 + 200 + 400 and 400, walls 3 * 30 000, mortar 300. A level's cost is that of
  // reaching it, so the current level's own cost is not counted.
  EXPECT_EQ(m.cost_total, (Cost{{"gold", 1100 + 90000 + 300}}));
  ASSERT_EQ(m.by_builder.size(), 2u);
  EXPECT_EQ(m.by_builder[0].jobs, std::vector<std::string>{"zambarak#1"});
  // The walls are in the pending count and the cost but in neither builder's list, as they take no
  // time.
  EXPECT_EQ(m.by_builder[1].jobs, (std::vector<std::string>{"zambarak#2", "minomyot#1"}));
  EXPECT_EQ(m.by_building.front().id, "zambarak#1");
  EXPECT_EQ(m.by_building.front().from_level, 7);
  ASSERT_TRUE(e.next_th.has_value());
  EXPECT_EQ(e.next_th->target_th, 10);
  EXPECT_EQ(e.next_th->text, "6 kun");

  // The stored snapshot gives the same estimate without a device.
  const AccountEstimate again = estimate_for_account("Main/Alt", service_config(), s.paths);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.estimate->makespan_seconds, m.makespan_seconds);
  EXPECT_EQ(again.scanned_age, "hozirgina");
  EXPECT_EQ(snapshot_th_level("Main/Alt", service_config(), s.paths), 9);
}

TEST(BaseScanService, ScansThatDoNotFinishStoreNothing) {
  Service s(false);
  testing::LogCapture logs;
  const LiveScanResult r = s.scan(SMALL_VILLAGE, "a");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reason, "layout_editor_ochilmadi");
  // A failed scan still hands back what it has, so the caller can see where it ended; only the
  // storing is skipped.
  ASSERT_TRUE(r.scan_result.has_value());
  EXPECT_EQ(s.device->taps, 0);
  EXPECT_EQ(s.last_messages.back(), "Skaner tugallanmadi: layout_editor_ochilmadi (geometriya kalibrlanmagan bo'lishi mumkin).");
  EXPECT_TRUE(list_accounts(s.snapshots.path()).empty());

  // A stopped scan leaves the earlier snapshot as it was.
  Service t;
  ASSERT_TRUE(t.scan(SMALL_VILLAGE, "a").ok);
  const std::string before = *read_file(t.snapshots.file("a.json"));
  // Stops after the first swipe, when part of the tray has already been read. The callback looks
  // up device at each call, as scan replaces it before the run.
  const LiveScanResult stopped = t.scan(SMALL_VILLAGE, "a", [&] { return t.device && t.device->swipes >= 1; });
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.reason, "to'xtatildi");
  EXPECT_EQ(*read_file(t.snapshots.file("a.json")), before);
  // Being stopped does not strand the game in the editor: the scan still walks back to the home
  // screen.
  EXPECT_EQ(t.device->world->screen(), vdevice::world::Screen::Home);
}

TEST(BaseScanService, NoDeviceNoSnapshotAndTheDigitReaderMissing) {
  Service s;
  LiveScanRequest r;
  r.paths = s.paths;
  r.make_device = [](const Value&) -> std::unique_ptr<device::AdbClient> {
    auto d = std::make_unique<WorldDevice>();
    // The client exists but cannot connect, which is a different case from make_device returning
    // nothing.
    d->offline = true;
    return d;
  };
  r.sleep = [](double) {};
  std::vector<std::string> messages;
  r.log_fn = [&](const std::string& m) { messages.push_back(m); };
  const LiveScanResult off = run_base_scan_live(service_config(), r);
  EXPECT_FALSE(off.ok);
  EXPECT_EQ(off.reason, "no_connect");
  // Exactly one message: the line announcing the scan must not appear before a connection is made.
  EXPECT_EQ(messages, std::vector<std::string>{"Qurilmaga ulanib bo'lmadi — emulyator/ADB'ni tekshiring."});

  const AccountEstimate none = estimate_for_account("nobody", service_config(), s.paths);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.reason, "snapshot_yoq");
  // The account name is filled in even on failure, so a caller can report which account has no
  // snapshot.
  EXPECT_EQ(none.account, "nobody");
  EXPECT_FALSE(none.estimate.has_value());
  EXPECT_EQ(snapshot_th_level("nobody", service_config(), s.paths), std::nullopt);

  // Without digit templates the levels are left to Tesseract and the run says why, once.
  TempDir empty;
  // The folder is never created, and scan copies paths when it is called, so the change takes
  // effect in the next run.
  s.paths.digit_dir = empty.file("base_digits");
  testing::LogCapture logs;
  const LiveScanResult r2 = s.scan(SMALL_VILLAGE, "b");
  EXPECT_TRUE(logs.has(logging::Level::WARNING, "base_scan_digits: DigitReader NO-OP — bino DARAJA OCR ishlamaydi"));
  EXPECT_TRUE(logs.has(logging::Level::DEBUG,
                       "base_scan_digits: template papka yo'q (" + empty.file("base_digits") + ") — NO-OP"));
  // Only the presence of a result is checked, not success, because the levels now depend on
  // Tesseract.
  EXPECT_EQ(r2.scan_result.has_value(), true);
  EXPECT_EQ(s.device->count("layout_saved"), 0);
}

TEST(BaseScanService, SettingsAndTheirFallBacks) {
  Value c = Value::map();
  // A missing key, 0 and null all give one builder, the least a schedule can work with.
  EXPECT_EQ(base_scan_settings(c).builders, 1);
  c.set_path("base_scan.builders", 0);
  EXPECT_EQ(base_scan_settings(c).builders, 1);
  c.set_path("base_scan.builders", Value());
  EXPECT_EQ(base_scan_settings(c).builders, 1);
  c.set_path("base_scan.builders", 4);
  c.set_path("base_scan.gold_pass_build_discount", 0.2);
  c.set_path("base_scan.event_time_discount", "lots");
  c.set_path("base_scan.town_hall_level", 11);
  const BaseScanSettings s = base_scan_settings(c);
  EXPECT_EQ(s.builders, 4);
  EXPECT_DOUBLE_EQ(s.gold_pass_build_discount, 0.2);
  // Text in place of a number means no discount, and the valid discount beside it is kept.
  EXPECT_DOUBLE_EQ(s.event_time_discount, 0.0);
  EXPECT_EQ(s.town_hall_level, 11);
}

}  // namespace
}  // namespace sarvik::inventory

namespace sarvik::inventory {
namespace {

TEST(BaseScanService, StartupTownHallForTheArmyComposition) {
  TempDir dir;
  InventoryPaths paths;
  paths.snapshot_dir = dir.file("inv");
  // The scanned town hall is level 10, but Alt is stored with an explicit 11. The two numbers
  // differ so that each result below shows where it came from: 11 is Alt's stored level, 10 is
  // derived from the default account's scan.
  const Aggregation scan = aggregate_inventory({{"shahar_markazi", 10, 1, 0, 0, 0}});
  ASSERT_TRUE(save_inventory("Alt", build_snapshot("Alt", scan, 11), paths.snapshot_dir));
  ASSERT_TRUE(save_inventory("default", build_snapshot("default", scan), paths.snapshot_dir));
  dir.write("rotation.json", R"({"current_account": "Alt", "known_accounts": ["Alt", "Main"]})");
  Value c = service_config();
  // Both snapshots exist by now, so the empty answer comes from the setting alone.
  EXPECT_EQ(startup_th_level(c, paths), std::nullopt);  // no composition asks for it
  c.set_path("army_comp.enabled", true);
  EXPECT_EQ(startup_th_level(c, paths), 10);  // no rotation: the default account, derived
  c.set_path("account_switch.enabled", true);
  c.set_path("logging.rotation_state_file", dir.file("rotation.json"));
  EXPECT_EQ(startup_th_level(c, paths), 11);  // the stored level of the current account
  dir.write("rotation.json", R"({"current_account": "Main"})");
  EXPECT_EQ(startup_th_level(c, paths), 10);  // no snapshot for Main: the default one
  dir.write("rotation.json", "{broken");
  // A state file that cannot be parsed names no current account, so the default account's snapshot
  // answers and startup goes on.
  EXPECT_EQ(startup_th_level(c, paths), 10);
}

}  // namespace
}  // namespace sarvik::inventory
