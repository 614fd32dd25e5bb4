// The automatic calibration on the simulated game in this process: the staged flow's sweeps,
// navigation, questions and copies, checked against the world's own geometry; and the bad
// input a user can hand it.
#include <gtest/gtest.h>

#include <filesystem>

#include <opencv2/imgproc.hpp>

#include "app/file_util.h"
#include "app/yaml_io.h"
#include "calibration/auto_calibrate.h"
#include "device/process.h"
#include "game_device.h"
#include "image_codec/image_codec.h"
#include "support/temp_dir.h"
#include "vision/regions.h"
#include "vision/vision.h"

namespace sarvik::calibration {
namespace {

namespace fs = std::filesystem;
using testing::GameDevice;
using vdevice::world::Screen;

// The shipped masters are only read from the source tree. Each test works on copies in its own
// temporary folder, so a test that breaks a master or its metadata leaves the shipped set as it
// was.
const std::string SHIPPED_MASTERS = std::string(SARVIK_SOURCE_DIR) + "/master_templates";

// A few masters of the shipped set (and their regions), so each run stays short.
std::string master_subset(const testing::TempDir& dir, const std::vector<std::string>& names) {
  // The folder is always "masters" inside the caller's temporary folder, so a test can add or
  // replace files afterwards by writing to "masters/...". Call it once per folder for a given
  // name: fs::copy_file throws when the target already exists, and also when a name has no shipped
  // PNG.
  const std::string out = dir.file("masters");
  fs::create_directories(out);
  const Value meta = yaml::load_file(SHIPPED_MASTERS + "/master_meta.yaml");
  ValueMap roi;
  for (const std::string& n : names) {
    fs::copy_file(SHIPPED_MASTERS + "/" + n + ".png", out + "/" + n + ".png");
    // Names without a region in the shipped metadata are passed over, so a list may mix buttons
    // and regions freely.
    if (const Value* r = meta.find_path("roi." + n)) roi.set(n, *r);
  }
  ValueMap m;
  // The resolution is carried over with the regions because their numbers are pixels at that size;
  // without it they could not be scaled to a device.
  m.set("resolution", *meta.find("resolution"));
  m.set("roi", Value(std::move(roi)));
  write_file_atomic(out + "/master_meta.yaml", yaml::dump(Value(std::move(m))));
  return out;
}

// Ten names picked so that one staged run gets elements in every way: home_village and
// attack_button on the opening screen, find_match_button after navigation, four on screens the
// user opens, two as regions, and ok_button, which is not seen and has to be copied.
const std::vector<std::string> SUBSET = {"home_village",      "attack_button", "find_match_button", "confirm_attack_button",
                                         "next_button",       "ok_button",     "valkyrie_card",     "hero_archer_queen",
                                         "loot_gold_roi",     "trophy_roi"};

// Integer halves round down, so a 31 pixel wide rectangle gives its left edge plus 15, which is
// still inside the element and can be tapped.
cv::Point centre(const cv::Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

// What a user does when asked: taps through the game to the screen the question names.
struct PlayingUser {
  // Held by reference, so the user's taps move the same world the calibrator is taking frames
  // from. The device must outlive this object.
  GameDevice& device;
  std::vector<std::string> asked;
  // The answer is true only when the world really stands on the requested screen afterwards. A tap
  // that missed is therefore reported as a refusal and not as an opened screen.
  bool operator()(const std::string& title, const std::string& message) {
    EXPECT_EQ(title, ASK_SCREEN_TITLE);
    auto& w = device.world();
    // The question carries no screen id, so the screen is recognised by its description inside the
    // message text. If screen_request_message stopped quoting screen_desc, the questions would
    // fall through to the last branch and be recorded as "home".
    if (message.find(screen_desc("attack_mode")) != std::string::npos) {
      asked.push_back("attack_mode");
      device.tap(centre(*w.element_rect("find_match_button")).x, centre(*w.element_rect("find_match_button")).y);
      device.screenshot();
      return w.screen() == Screen::ArmyReview;
    }
    if (message.find(screen_desc("battle")) != std::string::npos) {
      asked.push_back("battle");
      // The tap is made only from the army review, where the attack_mode answer leaves the game.
      // From another screen nothing is tapped and the result depends on where the world already
      // is.
      if (w.screen() == Screen::ArmyReview) {
        const cv::Point c = centre(*w.element_rect("confirm_attack_button"));
        device.tap(c.x, c.y);
        device.wait(3.0);  // the search
        device.screenshot();
      }
      return w.screen() == Screen::Battle;
    }
    asked.push_back("home");
    return false;  // already there
  }
};

// Compares whole strings; use warned when only part of a text is known.
bool has(const std::vector<std::string>& v, const std::string& name) {
  return std::find(v.begin(), v.end(), name) != v.end();
}

// Looks for a fragment because the tests give just the fixed beginning of a warning and leave the
// rest of the text open.
bool warned(const AutoCalibrationReport& r, const std::string& fragment) {
  return std::any_of(r.warnings.begin(), r.warnings.end(),
                     [&](const std::string& w) { return w.find(fragment) != std::string::npos; });
}

// Best match of the template near its expected place, not anywhere in the frame, so a crop taken
// from a similar spot elsewhere does not pass. The margin of 4 pixels on each side gives a
// template of the element's own size 9 by 9 positions to try, which absorbs small rounding shifts.
double score_at(const cv::Mat& frame, const cv::Mat& templ, const cv::Rect& where) {
  cv::Rect window(where.x - 4, where.y - 4, where.width + 8, where.height + 8);
  // An element at the edge of the screen would push the window outside the frame, and cutting a
  // Mat with such a rectangle throws.
  window &= cv::Rect(0, 0, frame.cols, frame.rows);
  // matchTemplate needs an image at least as large as the template. The -1 lies below every
  // threshold used here, so a template that is too large fails the check instead of raising an
  // error.
  if (window.width < templ.cols || window.height < templ.rows) return -1;
  cv::Mat r;
  cv::matchTemplate(frame(window), templ, r, cv::TM_CCOEFF_NORMED);
  double best = 0;
  cv::minMaxLoc(r, nullptr, &best);
  return best;
}

TEST(AutoCalibration, StagedFlowNavigatesAsksAndScalesRegions) {
  testing::TempDir dir;
  const std::string masters = master_subset(dir, SUBSET);
  GameDevice device({1280, 720});
  PlayingUser user{device, {}};
  CalibrationPaths paths{dir.file("templates"), dir.file("roi_config.yaml")};
  AutoCalibrator calibrator(masters, paths);
  // std::ref makes the flow call this very object. With a copy, the questions would be recorded in
  // the copy and user.asked would stay empty here.
  const AutoCalibrationReport r = calibrator.calibrate_staged(device.staged(std::ref(user)));
  ASSERT_TRUE(r.ok()) << r.error;

  EXPECT_EQ(r.resolution, std::make_pair(1280, 720));
  EXPECT_EQ(r.via_nav, (std::vector<std::string>{"find_match_button"}));
  // The names come in alphabetical order, not in the order the screens were opened, so the list
  // does not tell which question produced which element.
  EXPECT_EQ(r.via_user, (std::vector<std::string>{"confirm_attack_button", "hero_archer_queen", "next_button",
                                                   "valkyrie_card"}));
  EXPECT_EQ(r.roi, (std::vector<std::string>{"loot_gold_roi", "trophy_roi"}));
  EXPECT_EQ(r.copied, (std::vector<std::string>{"ok_button"}));
  // A copied element is also listed under the screen where a new attempt could find it; for
  // ok_button that is the battle screen.
  ASSERT_EQ(r.needs_screen.size(), 1u);
  EXPECT_EQ(r.needs_screen[0].first, "battle");
  EXPECT_EQ(user.asked, (std::vector<std::string>{"attack_mode", "battle"}));
  // With 26 required elements and 9 of them in the subset, 17 are reported missing. A change to
  // either list moves this number.
  EXPECT_EQ(r.missing.size(), REQUIRED_ELEMENTS().size() - 9);  // the subset holds 9 required names
  EXPECT_EQ(r.sweeps.size(), 4u);  // current, navigation, two opened by the user

  // Every found template is the live screen's own pixels at the element's place.
  GameDevice fresh({1280, 720});
  // The first device has been tapped through to the battle screen, so the home elements are
  // compared with a new device that still shows the home screen.
  const cv::Mat home = fresh.screenshot();
  for (const char* name : {"home_village", "attack_button"}) {
    const cv::Mat t = sarvik::image_codec::read_file(paths.templates_dir + "/" + name + ".png");
    EXPECT_GE(score_at(home, t, *fresh.world().element_rect(name)), 0.97) << name;
  }
  // Regions: scaled from master pixels onto the world's own rectangles, read on the scout screen.
  const Value roi = yaml::load_file(paths.roi_file);
  EXPECT_EQ(roi.get_int("screen_resolution.width", 0), 1280);
  const cv::Rect truth = *device.world().element_rect("loot_gold_roi");
  // Scaling to 1280x720 rounds to whole pixels, so one pixel of difference from the world's own
  // rectangle is allowed.
  EXPECT_NEAR(roi.get_int("loot_gold_roi.x", -1), truth.x, 1);
  EXPECT_NEAR(roi.get_int("loot_gold_roi.y", -1), truth.y, 1);
  EXPECT_NEAR(roi.get_int("loot_gold_roi.w", -1), truth.width, 1);
  vision::Vision vision(paths.templates_dir);
  // An end-to-end check: the region as saved in the file must frame the digits well enough for the
  // reader to get the exact amount the world holds.
  const auto gold = vision.ocr_number(device.screenshot(), *vision::region_from_entry(*roi.find("loot_gold_roi")));
  EXPECT_EQ(gold, device.world().current_base().gold);
  // The loot region's template was cut again once the scout screen was open: it shows a number.
  const cv::Mat loot_t = sarvik::image_codec::read_file(paths.templates_dir + "/loot_gold_roi.png");
  // A crop left over from an earlier screen would hold other pixels at this place and score low.
  EXPECT_GE(score_at(device.screenshot(), loot_t, truth), 0.5);
}

TEST(AutoCalibration, AnAlwaysYesQuestionSweepsEachPendingScreenOnceMore) {
  testing::TempDir dir;
  const std::string masters = master_subset(dir, {"home_village", "next_button", "ok_button", "find_match_button"});
  GameDevice device({1280, 720});
  int asked = 0;
  AutoCalibrator calibrator(masters, {dir.file("templates"), dir.file("roi_config.yaml")});
  // No tap function: the flow cannot navigate and must ask for every screen.
  StagedDevice d = device.staged([&](const std::string&, const std::string&) { return ++asked > 0; });
  d.tap = nullptr;
  const AutoCalibrationReport r = calibrator.calibrate_staged(d);
  EXPECT_EQ(asked, 2);  // attack_mode and battle still had pending elements; home had none
  int user_sweeps = 0;
  for (const SweepTiming& s : r.sweeps) user_sweeps += s.kind == "user";
  EXPECT_EQ(user_sweeps, 2);
  // Of the four masters only home_village is on the screen; the other three end as copies.
  EXPECT_EQ(r.copied.size(), 3u);
  EXPECT_EQ(device.taps(), 0);
}

TEST(AutoCalibration, ALaterRunOnAnotherScreenKeepsTheLiveCrops) {
  testing::TempDir dir;
  const std::string masters = master_subset(dir, {"home_village", "attack_button", "next_button"});
  CalibrationPaths paths{dir.file("templates"), dir.file("roi_config.yaml")};
  GameDevice device({1600, 900});
  AutoCalibrator first(masters, paths);
  StagedDevice d = device.staged();
  // Without taps the flow stays on the home screen, so the first run can match just the two home
  // elements and next_button is left unseen.
  d.tap = nullptr;
  EXPECT_EQ(first.calibrate_staged(d).matched.size(), 2u);
  const std::string home_bytes = *read_file(paths.templates_dir + "/home_village.png");
  // Now the game shows a battle: home elements are not found, the crops from before stay.
  device.world().debug_open(Screen::Battle, device.now());
  // A new calibrator with the same paths, so the first run reaches it through the files it left on
  // disk.
  AutoCalibrator second(masters, paths);
  const AutoCalibrationReport r = second.calibrate_staged(d);
  EXPECT_EQ(r.matched.size(), 1u);
  // Elements that were not found would normally be replaced by master copies. Here that would
  // overwrite crops of the real screen with poorer ones, so they are kept and listed apart from
  // the copies.
  EXPECT_EQ(r.kept, (std::vector<std::string>{"attack_button", "home_village"}));
  EXPECT_TRUE(r.copied.empty());
  EXPECT_EQ(*read_file(paths.templates_dir + "/home_village.png"), home_bytes);
}

TEST(AutoCalibration, SingleShotAtTheMasterSizeCopiesByteForByte) {
  testing::TempDir dir;
  const std::string masters = master_subset(dir, {"home_village", "ok_button", "loot_gold_roi"});
  CalibrationPaths paths{dir.file("templates"), dir.file("roi_config.yaml")};
  GameDevice device({1920, 1080});
  AutoCalibrator calibrator(masters, paths);
  // The single-shot form gets one frame and no device, so it can neither tap nor ask; whatever the
  // frame does not show is copied at once.
  const AutoCalibrationReport r = calibrator.calibrate(device.screenshot());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.staged);
  ASSERT_EQ(r.matched.size(), 1u);
  EXPECT_GE(r.matched[0].second, 0.99);
  EXPECT_EQ(r.copied, (std::vector<std::string>{"ok_button"}));
  // At the master's own size no scaling is needed, so the file must be the same bytes and not a
  // re-encoded image with equal pixels.
  EXPECT_EQ(*read_file(paths.templates_dir + "/ok_button.png"), *read_file(masters + "/ok_button.png"));
  // A region comes from the metadata and need not be seen: the frame shows the home screen, while
  // loot_gold_roi belongs to the battle screen.
  EXPECT_EQ(r.roi, (std::vector<std::string>{"loot_gold_roi"}));
  const Value v = report_to_value(r);
  EXPECT_EQ(v.find("needs_screen"), nullptr);
}

TEST(AutoCalibration, MasterFoldersThatAreMissingEmptyOrBroken) {
  testing::TempDir dir;
  GameDevice device({1280, 720});
  const cv::Mat home = device.screenshot();
  CalibrationPaths paths{dir.file("templates"), dir.file("roi_config.yaml")};
  {
    // The folder was never created. The run must still return a report that counts every required
    // element as missing, not throw.
    AutoCalibrator missing(dir.file("no_masters"), paths);
    const AutoCalibrationReport r = missing.calibrate(home);
    EXPECT_FALSE(r.produced_something());
    EXPECT_EQ(r.missing.size(), REQUIRED_ELEMENTS().size());
    EXPECT_TRUE(warned(r, "Master papkasi topilmadi: "));
    // fs::is_empty throws for a path that does not exist, so this also checks that the templates
    // folder was created although nothing went into it.
    EXPECT_TRUE(fs::is_empty(paths.templates_dir));
  }
  fs::create_directories(dir.file("empty"));
  {
    AutoCalibrator empty(dir.file("empty"), paths);
    const AutoCalibrationReport r = empty.calibrate(home);
    EXPECT_FALSE(r.produced_something());
    EXPECT_TRUE(warned(r, "Master papkasida PNG fayl yo'q: "));
  }
  // Unreadable images, metadata with unknown names and regions off the screen.
  const std::string masters = master_subset(dir, {"home_village", "loot_gold_roi"});
  dir.write("masters/broken_button.png", "\x89PNG but not really");
  // Replaces the metadata that master_subset wrote. At two thirds scale x 5000 becomes about 3333,
  // far beyond the 1280 pixel wide screen, and who_knows has a region but no master image.
  dir.write("masters/master_meta.yaml",
            "resolution: {width: 1920, height: 1080}\n"
            "roi:\n"
            "  loot_gold_roi: {x: 5000, y: 108, w: 283, h: 46}\n"
            "  who_knows: {x: 1, y: 1, w: 5, h: 5}\n");
  AutoCalibrator broken(masters, paths);
  const AutoCalibrationReport r = broken.calibrate(home);
  EXPECT_EQ(r.unreadable, (std::vector<std::string>{"broken_button"}));
  EXPECT_FALSE(fs::exists(paths.templates_dir + "/broken_button.png"));
  EXPECT_FALSE(has(r.copied, "broken_button"));
  EXPECT_EQ(r.matched.size(), 1u);
  EXPECT_TRUE(r.roi.empty());                         // the only region lies off the screen
  EXPECT_EQ(r.copied, (std::vector<std::string>{"loot_gold_roi"}));  // so its master is copied
  EXPECT_EQ(yaml::load_file(paths.roi_file).find("loot_gold_roi"), nullptr);
  // Three things are wrong in this folder (the image, the unknown name, the region) and three
  // warnings are expected, so a new warning in this path shows up here.
  EXPECT_EQ(r.warnings.size(), 3u);
}

TEST(AutoCalibration, ADeviceLostMidwayLeavesWhatWasSavedAndNoCopies) {
  testing::TempDir dir;
  const std::string masters = master_subset(dir, {"home_village", "attack_button", "find_match_button", "next_button"});
  CalibrationPaths paths{dir.file("templates"), dir.file("roi_config.yaml")};
  GameDevice device({1280, 720});
  device.unplug_after(2);  // the first sweep and the navigation look work, then the device is gone
  AutoCalibrator calibrator(masters, paths);
  const AutoCalibrationReport r = calibrator.calibrate_staged(device.staged());
  // The loss comes back as text in the report and not as an exception, so the caller still learns
  // what had been matched before it.
  EXPECT_NE(r.error.find("qurilma bilan aloqa uzildi: device offline"), std::string::npos) << r.error;
  EXPECT_EQ(r.matched.size(), 2u);
  // Copies stand in for elements that were looked for and not found. After a lost device the
  // remaining screens were not looked at, so next_button must have no file.
  EXPECT_TRUE(r.copied.empty());
  EXPECT_TRUE(fs::exists(paths.templates_dir + "/attack_button.png"));
  EXPECT_FALSE(fs::exists(paths.templates_dir + "/next_button.png"));
  // Other extensions would be remains of an interrupted write.
  for (const auto& e : fs::directory_iterator(paths.templates_dir)) EXPECT_EQ(e.path().extension(), ".png");
  EXPECT_EQ(yaml::load_file(paths.roi_file).get_int("screen_resolution.height", 0), 720);
}

TEST(AutoCalibration, StoppingEndsTheRunWithoutCopies) {
  testing::TempDir dir;
  const std::string masters = master_subset(dir, {"home_village", "find_match_button", "next_button"});
  GameDevice device({1280, 720});
  AutoCalibrationHooks hooks;
  // The flag is a shared pointer, so the hooks given to the calibrator and the question below
  // refer to the same Interruptor.
  hooks.stop = std::make_shared<device::Interruptor>();
  std::vector<std::string> lines;
  hooks.log = [&](const std::string& line) { lines.push_back(line); };
  AutoCalibrator calibrator(masters, {dir.file("templates"), dir.file("roi_config.yaml")}, hooks);
  StagedDevice d = device.staged([&](const std::string&, const std::string&) {
    hooks.stop->interrupt();  // the user pressed Stop while the question was open
    // The answer is yes on purpose: the stop has to win over it, or the flow would sweep once more
    // and then make copies.
    return true;
  });
  d.tap = nullptr;
  d.wait = nullptr;  // the stop flag's own sleep
  const AutoCalibrationReport r = calibrator.calibrate_staged(d);
  EXPECT_TRUE(r.stopped);
  EXPECT_TRUE(r.copied.empty());
  // home_village was found in the sweep before the question, and stopping does not take it back.
  EXPECT_EQ(r.matched.size(), 1u);
  EXPECT_TRUE(has(lines, "Avto-kalibratsiya to'xtatildi — saqlanganlar joyida qoldi."));
}

}  // namespace
}  // namespace sarvik::calibration
