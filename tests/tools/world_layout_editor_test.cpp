// The simulated game's layout editor: the road through it, the tray and its scrolling, what
// the village holds, and the record of saves that must never happen.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "../../tools/vdevice/world/game_world.h"
#include "app/yaml_io.h"
#include "image_codec/image_codec.h"

namespace vdevice::world {
namespace {

using Kind = Gesture::Kind;
using namespace layout_ref;

// Keeps the world's events in the order they came, so a test can also assert that something never
// happened: a count of zero covers the whole run since the callback was set.
struct Recorder {
  std::vector<nlohmann::json> events;
  int count(const std::string& name) const {
    return int(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e["event"] == name; }));
  }
  // Walks from the newest event back. With no match it returns a JSON null, and indexing that
  // temporary gives null again, so a missing event fails the comparison instead of throwing.
  nlohmann::json last(const std::string& name) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if ((*it)["event"] == name) return *it;
    return nullptr;
  }
};

// Drives one world on a clock of its own: each input moves t forward, so times never run
// backwards. The callback holds this object's address, so an Editor must stay where it was built.
struct Editor {
  explicit Editor(const std::string& yaml = "source: game\n", cv::Size size = {1600, 900})
      : world(make_game_world(sarvik::yaml::parse(yaml), size)), S(size) {
    // Set before the debug calls below, so whatever events they raise are recorded too.
    world->on_world_event = [this](const nlohmann::json& e) { rec.events.push_back(e); };
    world->debug_set_zoom(1.0);
    world->debug_open(Screen::Home, 0.5);
  }
  // Takes a rectangle in reference coordinates and scales its centre, so the same layout constants
  // serve every frame size.
  void tap(const cv::Rect& ref_rect) {
    const cv::Point c = S.pt(ref_rect.x + ref_rect.width / 2.0, ref_rect.y + ref_rect.height / 2.0);
    world->touch({Kind::Tap, {{c.x, c.y}}, {{c.x, c.y}}, 60, 1.0}, t += 0.5);
  }
  // A level drag at reference height 800, over the tray. Both ends are reference x values, and ms
  // is how long the finger moves.
  void swipe(double from_x, double to_x, int ms) {
    world->touch({Kind::Drag, {{S.x(from_x), S.y(800)}}, {{S.x(to_x), S.y(800)}}, ms, 1.0}, t += 0.5);
  }
  // Key code 4 is Android's BACK.
  void back() { world->key_event(4, t += 0.5); }
  // Into editing the spare layout, the way the scanner goes.
  void open_spare() {
    // Needs the home screen. The card must be tapped before the edit button, for otherwise the
    // active layout stays chosen and that one is edited.
    tap(EDITOR_BUTTON);
    tap(layout_card(SPARE_LAYOUT));
    tap(EDIT_BUTTON);
  }
  cv::Mat frame() { return world->frame(t += 0.1); }
  void dump(const std::string& name) {
    // The frame is drawn only when the variable is set, so the clock moves by the extra 0.1 only
    // while dumping.
    if (const char* dir = std::getenv("SARVIK_DUMP_FRAMES")) sarvik::image_codec::write_file(std::string(dir) + "/" + name + ".png", frame());
  }
  std::unique_ptr<GameWorld> world;
  Scaler S;
  Recorder rec;
  double t = 1.0;
};

// Tiles whose cyan fills their window, counted along the tray row.
int visible_tiles(const cv::Mat& frame, const Scaler& S) {
  cv::Mat hsv, mask;
  const cv::Rect rows(0, S.y(ICON_TOP), S.x(TRAY_CAP.x), S.y(ICON_BOTTOM) - S.y(ICON_TOP));
  cv::cvtColor(frame(rows), hsv, cv::COLOR_BGR2HSV);
  // OpenCV halves hue to fit a byte, so 85 to 120 means 170 to 240 degrees. The lower bounds on
  // saturation and value drop grey and dark pixels.
  cv::inRange(hsv, cv::Scalar(85, 60, 110), cv::Scalar(120, 255, 255), mask);
  cv::Mat cols;
  cv::reduce(mask, cols, 0, cv::REDUCE_AVG, CV_64F);
  int tiles = 0;
  bool in = false;
  for (int x = 0; x < cols.cols; ++x) {
    // The mask holds 0 or 255, so a column mean above 60 means that roughly a quarter of its rows
    // are cyan.
    const bool on = cols.at<double>(0, x) > 60;
    // Counts rising edges: a tile cut by the left border still counts, while two tiles with no gap
    // between them would count as one.
    if (on && !in) ++tiles;
    in = on;
  }
  return tiles;
}

TEST(LayoutEditor, ScannerRoadThroughTheEditorCancelsAndNeverSaves) {
  Editor e;
  e.dump("home");
  e.tap(EDITOR_BUTTON);
  EXPECT_EQ(e.world->screen(), Screen::LayoutEditor);
  EXPECT_EQ(e.world->layout_editor().page(), LayoutEditor::Page::List);
  e.dump("list");
  e.tap(layout_card(SPARE_LAYOUT));
  e.tap(EDIT_BUTTON);
  ASSERT_EQ(e.world->layout_editor().page(), LayoutEditor::Page::Edit);
  EXPECT_EQ(e.rec.last("layout_edit_started")["spare"], true);
  e.dump("edit");
  EXPECT_GE(visible_tiles(e.frame(), e.S), 7);
  e.tap(WRENCH_BUTTON);
  EXPECT_EQ(e.world->layout_editor().page(), LayoutEditor::Page::Panel);
  e.dump("panel");
  e.tap(CANCEL_EDIT_BUTTON);
  EXPECT_EQ(e.world->layout_editor().page(), LayoutEditor::Page::List);
  e.tap(CLOSE_BUTTON);
  EXPECT_EQ(e.world->screen(), Screen::Home);
  // Both counts cover the entire road, from the home screen through the panel and back.
  EXPECT_EQ(e.rec.count("layout_saved"), 0);
  EXPECT_EQ(e.rec.count("layout_applied"), 0);
  EXPECT_EQ(e.rec.last("layout_editor_closed")["saved_ever"], false);
  EXPECT_EQ(e.rec.last("layout_edit_cancelled")["via"], "cancel_button");
}

// The counterpart of the cancelling road: it proves that a save and an apply do reach the record,
// which gives the zero counts elsewhere their meaning.
TEST(LayoutEditor, SavingOrApplyingIsRecorded) {
  Editor e;
  e.open_spare();
  e.tap(WRENCH_BUTTON);
  e.tap(SAVE_BUTTON);
  EXPECT_EQ(e.rec.count("layout_saved"), 1);
  e.tap(APPLY_BUTTON);
  EXPECT_EQ(e.rec.count("layout_applied"), 1);
  e.tap(CLOSE_BUTTON);
  EXPECT_EQ(e.rec.last("layout_editor_closed")["saved_ever"], true);
  EXPECT_TRUE(e.world->layout_editor().ever_saved());
}

TEST(LayoutEditor, BackLeavesStepByStepAndAReconnectClosesTheEditor) {
  Editor e;
  e.open_spare();
  e.back();
  EXPECT_EQ(e.world->layout_editor().page(), LayoutEditor::Page::List);
  EXPECT_EQ(e.rec.last("layout_edit_cancelled")["via"], "back");
  e.back();
  EXPECT_EQ(e.world->screen(), Screen::Home);

  e.open_spare();
  e.world->debug_popup("connection_lost", e.t += 0.5);
  const cv::Rect r = ref::RECONNECT_BUTTON;
  e.tap(r);
  // Reconnecting reloads the game, and the open edit goes with it: the editor is closed and no
  // save is recorded.
  EXPECT_EQ(e.world->screen(), Screen::Loading);
  EXPECT_FALSE(e.world->layout_editor().is_open());
  EXPECT_EQ(e.rec.count("layout_saved"), 0);
}

TEST(LayoutEditor, TrayScrollAbsorbsTheTouchSlopAndStopsAtItsEnds) {
  for (cv::Size size : {cv::Size(1600, 900), cv::Size(1280, 720)}) {
    Editor e("source: game\n", size);
    e.open_spare();
    const LayoutEditor& ed = e.world->layout_editor();
    // The finger travels 1200 - 686 = 514 reference units and the tray moves 500, so about 14 are
    // used up before scrolling starts. The way back loses the same amount.
    e.swipe(1200, 686, 1100);
    EXPECT_NEAR(ed.scroll(), 500, 2) << size;
    e.swipe(700, 1214, 1100);
    EXPECT_NEAR(ed.scroll(), 0, 2) << size;
    e.swipe(700, 1200, 1100);  // rightwards from the start: nothing to show
    EXPECT_EQ(ed.scroll(), 0);
    // Twenty swipes of about 500 each go far past the content, so the exact comparison below
    // checks the clamp and not the distance.
    for (int i = 0; i < 20; ++i) e.swipe(1200, 686, 1100);
    EXPECT_EQ(ed.scroll(), ed.max_scroll());
    // The last slot ends left of the controls over the tray.
    const double last = ed.slot_center_x(int(ed.groups().size()) - 1);
    EXPECT_LE(last + TILE_HALF, TRAY_CAP.x);
    // The lower bound catches a tray that scrolls too far and leaves its last slot near the
    // middle.
    EXPECT_GT(last, 1100);
    e.dump("tray_end");
  }
}

TEST(LayoutEditor, TrayHoldsTheVillageWithItsLevels) {
  Editor e(R"(source: game
game:
  village:
    town_hall: 10
    levels: {cannon: 11, army_camp: [7, 8]}
    extra:
      - {kind: wall, level: 9, count: 30}
      - {kind: wall, level: 8, count: 5}
      - {kind: bomb, level: 3, count: 4}
)");
  e.open_spare();
  const auto truth = e.rec.last("layout_editor_opened");
  // Must come before the lookups: truth is const, and a const JSON null cannot be indexed by key.
  ASSERT_TRUE(truth.is_object());
  int walls = 0, total = 0;
  bool th10 = false, camp7 = false, camp8 = false, cannon11 = false;
  for (const auto& g : truth["inventory"]) {
    total += g["count"].get<int>();
    // The record names types differently from the settings: the 30 + 5 walls are listed as devor,
    // while the tray groups below keep the kind wall.
    if (g["type"] == "devor") walls += g["count"].get<int>();
    th10 = th10 || (g["type"] == "shahar_markazi" && g["level"] == 10);
    // The list [7, 8] gives two camps of different levels, so each has a group of its own with a
    // count of one.
    camp7 = camp7 || (g["type"] == "armiya_lageri" && g["level"] == 7 && g["count"] == 1);
    camp8 = camp8 || (g["type"] == "armiya_lageri" && g["level"] == 8 && g["count"] == 1);
    cannon11 = cannon11 || (g["type"] == "zambarak" && g["level"] == 11);
  }
  EXPECT_EQ(walls, 35);
  EXPECT_TRUE(th10 && camp7 && camp8 && cannon11);
  EXPECT_EQ(truth["total_buildings"], total);
  EXPECT_EQ(int(truth["slots"]), int(e.world->village_inventory().size()));
  // Walls of one level share one slot; levels ascend within a kind.
  const auto& groups = e.world->layout_editor().groups();
  auto wall9 = std::find_if(groups.begin(), groups.end(), [](const TrayGroup& g) { return g.kind == "wall" && g.level == 9; });
  ASSERT_NE(wall9, groups.end());
  EXPECT_EQ(wall9->count, 30);
  // The level 8 walls must be the group directly before, which checks the order and that nothing
  // stands between them.
  EXPECT_EQ(std::prev(wall9)->level, 8);
}

TEST(LayoutEditor, EditingAnotherLayoutShowsAnEmptyTray) {
  Editor e;
  e.tap(EDITOR_BUTTON);
  e.tap(EDIT_BUTTON);  // the active layout is still chosen
  EXPECT_EQ(e.rec.last("layout_edit_started")["spare"], false);
  EXPECT_EQ(visible_tiles(e.frame(), e.S), 0);
  // With no tiles there is nothing to scroll, so the swipe that moves a full tray by 500 leaves
  // this one at zero.
  e.swipe(1200, 686, 1100);
  EXPECT_EQ(e.world->layout_editor().scroll(), 0);
}

}  // namespace
}  // namespace vdevice::world
