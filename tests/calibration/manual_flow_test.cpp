// The manual calibration's flow with a scripted window over the simulated game: what is
// saved, checked, printed and kept when the user skips, redraws, cancels or closes the window,
// or the device goes away.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "app/file_util.h"
#include "app/yaml_io.h"
#include "calibration/calibrate.h"
#include "game_device.h"
#include "image_codec/image_codec.h"
#include "support/temp_dir.h"

namespace sarvik::calibration {
namespace {

namespace fs = std::filesystem;
using testing::GameDevice;

// Answers the pages in order; the element page is answered by a function of the element.
class ScriptedWindow : public CalibrationWindow {
 public:
  using ElementFn = std::function<ElementAnswer(const std::string& name, const ElementPage& page)>;
  // Taken from the front, one answer for each prompt, so the position in the queue decides which
  // prompt gets it.
  std::deque<MessageAnswer> messages;  // exhausted: Continue
  // Must be set before an element page is shown: calling an empty std::function throws.
  ElementFn element;
  // One entry for each element page shown, repeated pages included, so its size tells how often
  // the user was asked to mark something.
  std::vector<std::vector<std::string>> panels;
  int closes = 0;

  MessageAnswer show_message(const std::vector<std::string>&) override {
    if (messages.empty()) return MessageAnswer::Continue;
    const MessageAnswer a = messages.front();
    messages.pop_front();
    return a;
  }
  ElementAnswer select_element(const cv::Mat&, const ElementPage& page) override {
    panels.push_back(page.panel_lines);
    return element(name_of(page), page);
  }
  void close() override { ++closes; }

 private:
  // The element the page asks for, from its "BELGILANG:" line.
  static std::string name_of(const ElementPage& page) {
    // The page carries the friendly name, not the key, so the expected line is rebuilt for each
    // known element and compared whole. The first match wins.
    for (const std::string& line : page.panel_lines)
      if (line.rfind("BELGILANG:  ", 0) == 0)
        for (const CalibElement& e : KNOWN_CALIBRATION_ELEMENTS())
          if (line == "BELGILANG:  " + friendly_element_name(e.name)) return e.name;
    return "";
  }
};

ElementAnswer done(const cv::Rect& r) { return {ElementAnswer::Kind::Done, r}; }
ElementAnswer skip() { return {ElementAnswer::Kind::Skip, {}}; }

// One user session: folder, simulated device, scripted window and captured output. Members are
// initialised in declaration order, so dir has to stay above paths, which is built from it. The
// default screencap captures this, so a Session must not be copied or moved.
struct Session {
  testing::TempDir dir;
  GameDevice device{cv::Size(1280, 720)};
  ScriptedWindow window;
  std::vector<std::string> printed;
  CalibrationPaths paths{dir.file("templates"), dir.file("roi_config.yaml")};
  std::function<cv::Mat()> screencap = [this] { return device.screenshot(); };

  // Builds a new Calibrator on each call, while the files, the printed lines and the recorded
  // panels carry over. A test can therefore run twice over the same folder, but its text checks
  // then see the output of both runs.
  ManualCalibrationResult run(const std::vector<std::string>& items, bool force = false,
                              ManualCalibrationHooks hooks = {}) {
    // Replaces any print hook the caller passed; the other hooks go through unchanged.
    hooks.print = [this](const std::string& l) { printed.push_back(l); };
    // The extra lambda looks up screencap at each shot, so a test's replacement is used.
    Calibrator c([this] { return screencap(); }, Value::map(), window, hooks, paths);
    // Comes before the run, so the resolution is on disk even when the user cancels at the first
    // prompt.
    c.save_resolution(1280, 720);
    return c.run(items, force);
  }
  bool said(const std::string& line) const { return std::find(printed.begin(), printed.end(), line) != printed.end(); }
  int times_said(const std::string& line) const { return int(std::count(printed.begin(), printed.end(), line)); }
  std::string tpl(const std::string& name) const { return paths.templates_dir + "/" + name + ".png"; }
  // Where the world draws an element now.
  cv::Rect at(const std::string& name) { return *device.world().element_rect(name); }
};

// Elements the tests skip before calling at(), which dereferences the world's rectangle without
// checking that there is one.
const std::vector<std::string> NOT_ON_THE_VILLAGE = {"reconnect_button", "loading_screen", "upgrade_confirm_button"};

TEST(ManualCalibration, TheHomeScreenMarkedOnOneScreenshotIsSavedAndChecked) {
  Session s;
  s.window.element = [&](const std::string& name, const ElementPage&) {
    if (std::find(NOT_ON_THE_VILLAGE.begin(), NOT_ON_THE_VILLAGE.end(), name) != NOT_ON_THE_VILLAGE.end()) return skip();
    return done(s.at(name));
  };
  // The three answers go to the intro, the home screen's prompt and the next screen's prompt, so
  // the session ends after exactly one group.
  s.window.messages = {MessageAnswer::Continue, MessageAnswer::Continue, MessageAnswer::Cancel};  // stop at screen 2
  const ManualCalibrationResult r = s.run(default_item_names());
  EXPECT_EQ(r.status, "cancelled");
  EXPECT_EQ(r.completed, 11);
  EXPECT_EQ(r.skipped, 3);
  EXPECT_TRUE(r.failed_checks.empty());
  // 11 marked and 3 skipped make 14 pages, one for each home element. The counter in the panel
  // runs over the whole list of 30, not over the group.
  EXPECT_EQ(s.window.panels.size(), 14u);
  EXPECT_EQ(s.window.panels[0][0], "[1/30]");
  EXPECT_EQ(s.window.closes, 1);
  for (const std::string& name : r.saved) {
    EXPECT_TRUE(fs::exists(s.tpl(name))) << name;
    // Templates are checked by finding them on a live screenshot, the trophy region by reading its
    // number, so its mark differs and is compared separately below.
    if (name != "trophy_roi") {
      EXPECT_EQ(r.marks.at(name), "✓ topildi") << name;
    }
  }
  EXPECT_EQ(r.marks.at("trophy_roi"), "✓ o'qildi: 1234");  // the world's trophies
  EXPECT_TRUE(s.said("[5/30] " + friendly_element_name("trophy_roi")));
  EXPECT_TRUE(s.said("  [OK] attack_button saqlandi — ✓ topildi"));
  EXPECT_TRUE(s.said("  [—] reconnect_button o'tkazildi."));
  EXPECT_TRUE(s.said("KALIBRATSIYA BEKOR QILINDI"));
  EXPECT_TRUE(s.said("  Bajarildi: 11 · O'tkazildi: 3"));
  // The crop is the screenshot's own pixels; regions only for number regions.
  const cv::Mat shot = s.device.screenshot();
  const cv::Mat saved = sarvik::image_codec::read_file(s.tpl("attack_button"));
  // A difference of 0 shows that the crop was neither scaled nor drawn over by the selection
  // rectangle. It also relies on the world drawing the button identically in both frames.
  EXPECT_EQ(cv::norm(saved, shot(s.at("attack_button")), cv::NORM_INF), 0.0);
  const Value roi = yaml::load_file(s.paths.roi_file);
  const cv::Rect t = s.at("trophy_roi");
  EXPECT_EQ(roi.get_int("trophy_roi.x", -1), t.x);
  EXPECT_EQ(roi.get_int("trophy_roi.w", -1), t.width);
  EXPECT_EQ(roi.find("attack_button"), nullptr);
  EXPECT_EQ(roi.get_int("screen_resolution.width", 0), 1280);
}

TEST(ManualCalibration, EnterWithoutAUsableRectangleRemindsAndKeepsWaiting) {
  Session s;
  int calls = 0;
  s.window.element = [&](const std::string& name, const ElementPage& page) {
    ++calls;
    // This first answer causes two reminders: one from the callback, one from the returned
    // rectangle, whose width is 0.
    if (calls == 1) {
      page.no_selection();  // Enter before anything was drawn
      return done({100, 100, 0, 40});  // then a click without a drag
    }
    if (calls == 2) return done({5000, 100, 30, 30});  // wholly outside the picture
    return done(s.at(name));
  };
  const ManualCalibrationResult r = s.run({"attack_button"});
  EXPECT_EQ(r.status, "completed");
  EXPECT_EQ(calls, 3);
  // Two reminders from the first call and one from the second, whose x of 5000 lies beyond the
  // 1280 px picture. The third call is accepted and adds none.
  EXPECT_EQ(s.times_said("  Avval hudud belgilang (sichqoncha bilan suring)!"), 3);
  EXPECT_TRUE(fs::exists(s.tpl("attack_button")));
  EXPECT_TRUE(s.said("KALIBRATSIYA YAKUNLANDI"));
}

TEST(ManualCalibration, AFailedCheckOffersToMarkAgain) {
  Session s;
  // The live screen changes after the picture was taken: a battle opens.
  int shots = 0;
  // The first shot is the picture the user marks, the second the check after saving. Opening the
  // battle just before the second means a correct crop is no longer found.
  s.screencap = [&] {
    if (++shots == 2) s.device.world().debug_open(vdevice::world::Screen::Battle, s.device.now());
    return s.device.screenshot();
  };
  int calls = 0;
  s.window.element = [&](const std::string& name, const ElementPage& page) {
    ++calls;
    if (calls == 1) return done(s.at(name));
    // rfind with position 0 tests for a prefix: the repeated page opens with the result of the
    // failed check.
    EXPECT_EQ(page.panel_lines[0].rfind("QAYTA: ✗ TOPILMADI", 0), 0u);
    return skip();  // keep what was saved
  };
  const ManualCalibrationResult r = s.run({"home_village"});
  EXPECT_EQ(r.status, "completed");
  EXPECT_EQ(calls, 2);
  // Skipping the repeat does not turn the element into a skipped one. It counts as completed, its
  // image stays, and it is still reported among the failed checks.
  EXPECT_EQ(r.completed, 1);
  EXPECT_EQ(r.skipped, 0);
  EXPECT_EQ(r.failed_checks, (std::vector<std::string>{"home_village"}));
  EXPECT_TRUE(fs::exists(s.tpl("home_village")));
  EXPECT_TRUE(s.said("  DIQQAT — topilmadi (qayta belgilang):"));
  EXPECT_TRUE(s.said("    ✗ " + friendly_element_name("home_village")));
}

TEST(ManualCalibration, ClosingTheWindowMidwayKeepsWhatWasSaved) {
  Session s;
  int calls = 0;
  s.window.element = [&](const std::string& name, const ElementPage&) {
    // The third page is trophy_roi, so two elements are already saved and find_match_button is
    // never reached.
    if (++calls == 3) return ElementAnswer{ElementAnswer::Kind::Closed, {}};
    return done(s.at(name));
  };
  const ManualCalibrationResult r = s.run({"home_village", "attack_button", "trophy_roi", "find_match_button"});
  EXPECT_EQ(r.status, "cancelled");
  EXPECT_EQ(r.saved, (std::vector<std::string>{"home_village", "attack_button"}));
  EXPECT_TRUE(s.said("  [BEKOR] Foydalanuvchi bekor qildi."));
  EXPECT_FALSE(fs::exists(s.tpl("trophy_roi")));
  // Any other extension would be a leftover of an interrupted write.
  for (const auto& e : fs::directory_iterator(s.paths.templates_dir)) EXPECT_EQ(e.path().extension(), ".png");
  EXPECT_EQ(yaml::load_file(s.paths.roi_file).find("trophy_roi"), nullptr);
}

TEST(ManualCalibration, CancellingAtTheIntroLeavesTheResolution) {
  Session s;
  // The first prompt is the intro, so closing there ends the run before an element page appears.
  s.window.messages = {MessageAnswer::Closed};
  s.window.element = [](const std::string&, const ElementPage&) { return skip(); };
  const ManualCalibrationResult r = s.run(default_item_names());
  EXPECT_EQ(r.status, "cancelled");
  EXPECT_TRUE(s.said("Kalibratsiya bekor qilindi (kirish)."));
  EXPECT_TRUE(s.window.panels.empty());
  EXPECT_EQ(yaml::load_file(s.paths.roi_file).get_int("screen_resolution.height", 0), 720);
}

TEST(ManualCalibration, ExistingTemplatesAreKeptWithoutAConsoleAndRetakenWhenForced) {
  Session s;
  // These bytes are not a picture, so any retake is bound to change them and comparing the content
  // is enough to detect one.
  s.dir.write("templates/attack_button.png", "old bytes");
  s.window.element = [&](const std::string& name, const ElementPage&) { return done(s.at(name)); };
  // With no ask_overwrite hook there is nobody to ask, so the file is kept. It still counts as
  // completed, though no page was shown.
  ManualCalibrationResult r = s.run({"attack_button"});
  EXPECT_EQ(r.completed, 1);
  EXPECT_TRUE(s.said("  Mavjud template saqlandi (o'tkazildi)."));
  EXPECT_TRUE(s.window.panels.empty());
  EXPECT_EQ(*read_file(s.tpl("attack_button")), "old bytes");
  // A console that answers "no" keeps it too; "yes" and force retake it.
  ManualCalibrationHooks no;
  no.ask_overwrite = [](const std::string& q) {
    EXPECT_EQ(q, "  'attack_button' mavjud. Qayta? (y/N): ");
    return std::optional<bool>(false);
  };
  // force is false here, so the hook's answer decides; the run below passes force and no hook, and
  // retakes the image without a question.
  s.run({"attack_button"}, false, no);
  EXPECT_EQ(*read_file(s.tpl("attack_button")), "old bytes");
  r = s.run({"attack_button"}, true);
  EXPECT_EQ(r.saved, (std::vector<std::string>{"attack_button"}));
  EXPECT_NE(*read_file(s.tpl("attack_button")), "old bytes");
}

TEST(ManualCalibration, ADeviceThatGoesAwayEndsTheSessionKeepingTheFirstScreen) {
  Session s;
  int shots = 0;
  s.screencap = [&] {
    // The first group's picture and its two checks work; the next group's picture fails.
    if (++shots > 3) throw std::runtime_error("screencap bajarilmadi");
    return s.device.screenshot();
  };
  s.window.element = [&](const std::string& name, const ElementPage&) { return done(s.at(name)); };
  const ManualCalibrationResult r = s.run({"home_village", "attack_button", "find_match_button"});
  // The exception from screencap does not leave run(): it becomes this status, and its text is
  // placed in the printed error line checked below.
  EXPECT_EQ(r.status, "device_lost");
  EXPECT_EQ(r.saved.size(), 2u);
  EXPECT_TRUE(fs::exists(s.tpl("attack_button")));
  EXPECT_TRUE(s.said("KALIBRATSIYA TO'XTADI"));
  EXPECT_TRUE(s.said("  XATO: qurilma bilan aloqa uzildi — screencap bajarilmadi. Saqlangan elementlar joyida qoldi."));
}

}  // namespace
}  // namespace sarvik::calibration
