// The base scanner against the simulated game in this process: what it reads against the
// world's truth, and how it leaves the editor whatever happens.
#include <gtest/gtest.h>

#include "scan_fixture.h"

namespace sarvik::inventory {
namespace {

using testing::WorldDevice;
using vdevice::world::LayoutEditor;
using vdevice::world::Screen;
using vdevice::world::TrayGroup;

// The match counts are measured against slots, which holds the size of the world's tray and not
// the number of records the scan returned.
struct Accuracy {
  int slots = 0, type_ok = 0, level_ok = 0, count_ok = 0;
};

// Slot k of the scan against slot k of the tray the world showed.
Accuracy compare(const std::vector<SlotRecord>& slots, const std::vector<TrayGroup>& truth) {
  Accuracy a;
  // Taking the target from the truth means that a slot the scanner missed leaves the three match
  // counts short of slots.
  a.slots = int(truth.size());
  for (const SlotRecord& s : slots) {
    // A record whose index lies outside the tray scores nothing. It leaves no other trace here, so
    // the caller also compares the number of records.
    if (s.abs_index < 0 || s.abs_index >= int(truth.size())) continue;
    const TrayGroup& t = truth[size_t(s.abs_index)];
    a.type_ok += s.type == t.type;
    a.level_ok += s.level == t.level;
    a.count_ok += s.count == t.count;
  }
  return a;
}

// Walls stand at four levels, 2 + 9 + 14 + 6 = 31 pieces. The first test expects back both that
// sum and its split by level, so a change to the wall lines here must be matched there.
const char* const VILLAGE_60 = R"(source: game
game:
  village:
    town_hall: 10
    levels: {cannon: 10, archer_tower: 10, army_camp: [7, 8], mortar: 7, laboratory: 8, gold_storage: 10}
    extra:
      - {kind: cannon, level: 9, count: 1}
      - {kind: archer_tower, level: 9, count: 2}
      - {kind: wall, level: 3, count: 2}
      - {kind: wall, level: 7, count: 9}
      - {kind: wall, level: 9, count: 14}
      - {kind: wall, level: 10, count: 6}
      - {kind: bomb, level: 6, count: 2}
      - {kind: bomb, level: 4, count: 1}
      - {kind: spring_trap, level: 4, count: 3}
      - {kind: giant_bomb, level: 3, count: 1}
      - {kind: air_bomb, level: 5, count: 2}
)";

// A fresh world and scanner are built for each size from the same calibration set, so the two
// sizes other than 1600x900 also exercise the scaling of the geometry.
TEST(BaseScanWorld, ReadsEveryTypeLevelAndCountAtThreeScreenSizes) {
  const auto& set = testing::scan_set();  // measured at 1600x900, scaled to the others
  for (cv::Size size : {cv::Size(1600, 900), cv::Size(1280, 720), cv::Size(1920, 1080)}) {
    WorldDevice dev(VILLAGE_60, size);
    BaseScanner scanner = testing::make_scanner(dev, set.geometry, testing::readers_of(set));
    const ScanResult r = scanner.run_scan();
    ASSERT_TRUE(r.ok) << size << " " << r.reason;
    const auto truth = dev.world().layout_editor().groups();
    const Accuracy a = compare(r.slots, truth);
    // Compares the number of records with the number of groups, because a surplus record with an
    // index past the tray would not disturb the three match counts below.
    EXPECT_EQ(int(r.slots.size()), a.slots) << size;
    EXPECT_EQ(a.type_ok, a.slots) << size;
    EXPECT_EQ(a.level_ok, a.slots) << size;
    EXPECT_EQ(a.count_ok, a.slots) << size;
    // A tray group can stand for several pieces, so the expected total is the sum of the group
    // counts and not the number of groups.
    int buildings = 0;
    for (const TrayGroup& g : truth) buildings += g.count;
    EXPECT_EQ(r.inventory.total_buildings, buildings) << size;
    // The floor is on the world's own sum. It keeps the equality above from being met by a village
    // that holds few or no buildings.
    EXPECT_GE(buildings, 55) << size;
    EXPECT_EQ(r.inventory.unknown_type_slots, 0);
    EXPECT_EQ(r.tray_end, TrayEnd::TrayEnd);
    // Left through cancel, nothing saved, back on the village.
    EXPECT_TRUE(r.editor_left);
    EXPECT_EQ(dev.world().screen(), Screen::Home) << size;
    EXPECT_EQ(dev.count("layout_saved"), 0);
    EXPECT_EQ(dev.count("layout_applied"), 0);
    EXPECT_EQ(dev.count("layout_edit_cancelled"), 1);
    const InventoryItem* walls = find_item(r.inventory.items, "devor");
    // The assertion ends the test when no wall item is found, before the pointer is dereferenced.
    ASSERT_NE(walls, nullptr);
    EXPECT_EQ(walls->count, 31);
    EXPECT_EQ(walls->level_counts, (std::map<int, int>{{3, 2}, {7, 9}, {9, 14}, {10, 6}}));
  }
}

// Three geometries the scanner has to refuse before any input. Every block builds its own device,
// so its counters start at zero.
TEST(BaseScanWorld, UncalibratedOrForeignGeometryTouchesNothing) {
  const auto& set = testing::scan_set();
  {
    ScanGeometry g = set.geometry;
    g.buttons.layout_editor_entry.reset();
    WorldDevice dev;
    const ScanResult r = testing::make_scanner(dev, g, testing::readers_of(set)).run_scan();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "layout_editor_ochilmadi");
    // The device counts screenshots as commands too, so zero here is stricter than in the two
    // blocks below, which add up only taps, swipes and keys.
    EXPECT_EQ(dev.commands, 0);
    EXPECT_TRUE(r.inventory.items.empty());
  }
  {
    // Measured on a landscape screen, the device is portrait: no way to scale it.
    WorldDevice dev("source: game\n", {900, 1600});
    const ScanResult r = testing::make_scanner(dev, set.geometry, testing::readers_of(set)).run_scan();
    EXPECT_EQ(r.reason, "geometriya_mos_emas");
    EXPECT_EQ(dev.taps + dev.swipes + dev.keys, 0);
  }
  {
    // No reference size and buttons beyond this screen.
    ScanGeometry g = set.geometry;
    g.reference_width = g.reference_height = 0;
    WorldDevice dev("source: game\n", {1280, 720});
    const ScanResult r = testing::make_scanner(dev, g, testing::readers_of(set)).run_scan();
    EXPECT_EQ(r.reason, "geometriya_mos_emas");
    EXPECT_EQ(dev.taps + dev.swipes + dev.keys, 0);
  }
}

TEST(BaseScanWorld, DeviceDroppingOffMidScanStillLeavesTheEditor) {
  const auto& set = testing::scan_set();
  WorldDevice dev(VILLAGE_60);
  // The hook runs before the device counts the swipe, so swipes == 3 means that three are done and
  // the fourth is about to be lost. offline_until stays set after the device returns, which keeps
  // the fault from striking a second time while the counter still reads 3.
  dev.before_command = [&](const std::string& what) {
    if (what == "swipe" && dev.swipes == 3 && !dev.offline && dev.offline_until < 0) {
      dev.offline = true;
      // While the device is offline its commands do not move the virtual clock, so the eight
      // seconds pass only through the scanner's own pauses.
      dev.offline_until = dev.now() + 8;  // back after eight seconds
    }
  };
  const ScanResult r = testing::make_scanner(dev, set.geometry, testing::readers_of(set)).run_scan();
  EXPECT_FALSE(r.ok);
  // The lost swipe itself raises no error. It is the screenshot that throws while the device is
  // away, hence this way of ending.
  EXPECT_EQ(r.tray_end, TrayEnd::NoScreenshot);
  // rfind with position 0 can match only at the start, so this is a prefix test. The text after
  // the prefix is left open.
  EXPECT_EQ(r.reason.rfind("xato:", 0), 0u) << r.reason;
  EXPECT_TRUE(r.editor_left);
  EXPECT_EQ(dev.world().screen(), Screen::Home);
  EXPECT_EQ(dev.count("layout_saved"), 0);
  EXPECT_GE(dev.connects, 1);
}

// Interrupts the scan by an exception, by a stop in the middle of the tray and by a stop right
// after the first tap. In each case the world must be back on its home screen.
TEST(BaseScanWorld, ErrorsAndStopsEndInCancelling) {
  const auto& set = testing::scan_set();
  {
    WorldDevice dev;
    // Counts attempts, which dev.swipes cannot do here: the exception leaves the hook before the
    // device increments its own counter. The count moves on past 2, so the error is thrown once
    // and later commands go through.
    int swipes = 0;
    dev.before_command = [&](const std::string& what) {
      if (what == "swipe" && ++swipes == 2) throw device::AdbError("adb: device offline");
    };
    const ScanResult r = testing::make_scanner(dev, set.geometry, testing::readers_of(set)).run_scan();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "xato:adb: device offline");
    EXPECT_EQ(dev.world().screen(), Screen::Home);
    EXPECT_EQ(dev.count("layout_edit_cancelled"), 1);
  }
  {
    WorldDevice dev;
    const ScanResult r =
        testing::make_scanner(dev, set.geometry, testing::readers_of(set), [&] { return dev.swipes >= 2; }).run_scan();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "to'xtatildi");
    EXPECT_EQ(r.tray_end, TrayEnd::Stopped);
    EXPECT_FALSE(r.slots.empty());  // what was read is still reported
    EXPECT_EQ(dev.world().screen(), Screen::Home);
    EXPECT_EQ(dev.count("layout_saved"), 0);
  }
  {
    // A stop during the pause after the entry tap: the editor is open and gets closed.
    WorldDevice dev;
    const ScanResult r =
        testing::make_scanner(dev, set.geometry, testing::readers_of(set), [&] { return dev.taps >= 1; }).run_scan();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(dev.world().screen(), Screen::Home);
  }
}

// Removes the coordinates that the exit could tap, which leaves only the back key. The three
// presses must still add up to a single cancel event and a closed editor.
TEST(BaseScanWorld, WithoutCancelButtonTheExitPressesBackThreeTimes) {
  const auto& set = testing::scan_set();
  ScanGeometry g = set.geometry;
  g.buttons.cancel_edit.reset();
  g.buttons.wrench.reset();
  g.buttons.exit_x.reset();
  WorldDevice dev;
  const ScanResult r = testing::make_scanner(dev, g, testing::readers_of(set)).run_scan();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(dev.keys, 3);
  EXPECT_EQ(dev.count("layout_edit_cancelled"), 1);
  EXPECT_FALSE(dev.world().layout_editor().is_open());
  EXPECT_EQ(dev.count("layout_saved"), 0);
}

TEST(BaseScanWorld, EditingTheWrongLayoutIsNoEmptyInventory) {
  // The spare layout's coordinate points at the active layout: its tray is empty, and that
  // must not pass for a village without buildings.
  const auto& set = testing::scan_set();
  ScanGeometry g = set.geometry;
  // The device has the size the set was measured at, 1600x900, so this point is used without
  // scaling.
  g.buttons.empty_layout_slot = cv::Point2d(350, 380);
  WorldDevice dev;
  const ScanResult r = testing::make_scanner(dev, g, testing::readers_of(set)).run_scan();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reason, "tahrirlash_rejimi_ochilmadi");
  EXPECT_EQ(dev.world().screen(), Screen::Home);
}

}  // namespace
}  // namespace sarvik::inventory
