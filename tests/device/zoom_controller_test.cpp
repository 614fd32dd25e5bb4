// The zoom controller against a scripted device: which input device it tries, what the
// world transform of its probe pinch makes it do, and what it remembers afterwards.
#include "support/offline_adb.h"
#include "device/zoom_controller.h"

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "device/adb_client.h"
#include "support/log_capture.h"

namespace sarvik::zoom {
namespace {
using sarvik::testing::LogCapture;

// `getevent -pl` of an emulator with a keyboard and two multi-touch screens; event3 has the
// wider range and is tried first.
const char* LISTING =
    "add device 1: /dev/input/event0\n"
    "  name:     \"qwerty2\"\n"
    "  events:\n"
    "    KEY (0001): KEY_ESC KEY_1\n"
    "add device 2: /dev/input/event2\n"
    "  name:     \"virtio_input_multi_touch_1\"\n"
    "  events:\n"
    "    ABS (0003): ABS_MT_SLOT           : value 0, min 0, max 9, fuzz 0, flat 0, resolution 0\n"
    "                ABS_MT_POSITION_X     : value 0, min 0, max 32767, fuzz 0, flat 0, resolution 0\n"
    "                ABS_MT_POSITION_Y     : value 0, min 0, max 32767, fuzz 0, flat 0, resolution 0\n"
    "                ABS_MT_TRACKING_ID    : value 0, min 0, max 65535, fuzz 0, flat 0, resolution 0\n"
    "add device 3: /dev/input/event3\n"
    "  name:     \"ghost_touch\"\n"
    "  events:\n"
    "    ABS (0003): ABS_MT_POSITION_X     : value 0, min 0, max 65535, fuzz 0, flat 0, resolution 0\n"
    "                ABS_MT_POSITION_Y     : value 0, min 0, max 65535, fuzz 0, flat 0, resolution 0\n";

cv::Mat textured(int w = 960, int h = 540) {
  cv::Mat img(h, w, CV_8UC3, cv::Scalar(70, 140, 60));
  cv::RNG rng(4242);
  for (int i = 0; i < 900; ++i) {
    const cv::Scalar c(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    const cv::Point p(rng.uniform(-20, w), rng.uniform(-20, h));
    if (i % 3 == 0) cv::circle(img, p, rng.uniform(3, 14), c, cv::FILLED);
    else cv::rectangle(img, p, p + cv::Point(rng.uniform(4, 30), rng.uniform(4, 30)), c, cv::FILLED);
  }
  return img;
}

cv::Mat warped(const cv::Mat& src, double scale, double dx) {
  cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(src.cols / 2.0f, src.rows / 2.0f), 0.0, scale);
  m.at<double>(0, 2) += dx;
  cv::Mat out;
  cv::warpAffine(src, out, m, src.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(70, 140, 60));
  return out;
}

// A device whose pinches move the world as the test says, per input device path.
class ScriptedTouchAdb : public device::AdbClient {
 public:
  ScriptedTouchAdb() : device::AdbClient(Value::map(), sarvik::testing::offline_adb_options()) {}

  std::string listing = LISTING;
  std::map<std::string, std::string> errors;   // device path -> shell output of a failed sendevent
  std::map<std::string, double> pinch_scale;   // device path -> world scale per pinch (1.0: none)
  std::map<std::string, double> pinch_shift;   // device path -> world shift per pinch in pixels
  std::vector<std::string> pinches;            // device path of every pinch that reached the device
  int screencaps = 0;
  int getevents = 0;

  std::pair<int, int> wm_size() override { return {960, 540}; }
  cv::Mat screencap() override {
    ++screencaps;
    return warped(base_, scale_, shift_);
  }
  std::string shell_out(const std::string& command, double) override {
    if (command == "getevent -pl") {
      ++getevents;
      return listing;
    }
    for (const auto& [path, out] : errors)
      if (command.find("sendevent " + path + " ") != std::string::npos) return out;
    // The first chunk of a pinch puts finger 0 down with tracking id 100.
    for (const std::string path : {"/dev/input/event2", "/dev/input/event3"}) {
      if (command.find("sendevent " + path + " 3 57 100") == std::string::npos) continue;
      pinches.push_back(path);
      scale_ *= pinch_scale.count(path) ? pinch_scale[path] : 1.0;
      shift_ += pinch_shift.count(path) ? pinch_shift[path] : 0.0;
    }
    return "";
  }

 private:
  cv::Mat base_ = textured();
  double scale_ = 1.0;
  double shift_ = 0.0;
};

ZoomController controller(ScriptedTouchAdb& adb, ZoomSettings s = {}) {
  return ZoomController(adb, s, [] { return false; }, [](double) {});
}

TEST(ZoomController, ShellErrorMovesOnAndAVerifiedDeviceIsUsedAloneWithoutScreenshots) {
  ScriptedTouchAdb adb;
  adb.errors["/dev/input/event3"] = "could not open /dev/input/event3, Permission denied\n";
  adb.pinch_scale["/dev/input/event2"] = 0.8;
  LogCapture logs;
  ZoomController z = controller(adb);
  ASSERT_TRUE(z.zoom_out(3, "start"));
  EXPECT_EQ(z.working_device(), "/dev/input/event2");
  // Probe: one pinch judged by the world transform, then the other two.
  EXPECT_EQ(adb.pinches, std::vector<std::string>(3, "/dev/input/event2"));
  EXPECT_TRUE(logs.has(logging::Level::WARNING, "zoom: sendevent XATO qaytardi (/dev/input/event3): could not open "
                                                "/dev/input/event3, Permission denied"));
  const int shots = adb.screencaps;
  EXPECT_EQ(shots, 3);  // a before-shot per device tried, and the after-shot of the probe
  ASSERT_TRUE(z.zoom_out(3, "home"));
  EXPECT_EQ(adb.pinches.size(), 6u);
  EXPECT_EQ(adb.screencaps, shots);  // a known device is trusted
  EXPECT_EQ(adb.getevents, 1);       // the device list is read once
  EXPECT_TRUE(logs.has(logging::Level::INFO, "Zoom-out bajarildi (/dev/input/event2, 3/3 pinch, kontekst=home)"));
}

TEST(ZoomController, PanOnTheLastCandidateDisablesZoomForTheRun) {
  ScriptedTouchAdb adb;
  adb.pinch_shift["/dev/input/event3"] = 120;  // a one-finger drag
  adb.pinch_shift["/dev/input/event2"] = 120;
  LogCapture logs;
  ZoomController z = controller(adb);
  EXPECT_FALSE(z.zoom_out(3, "start"));
  EXPECT_FALSE(z.enabled());
  EXPECT_EQ(z.broken_devices(), (std::set<std::string>{"/dev/input/event2", "/dev/input/event3"}));
  EXPECT_EQ(adb.pinches.size(), 2u);  // one probe per device
  EXPECT_TRUE(logs.has(logging::Level::WARNING,
                       "Zoom shu sessiyada O'CHIRILDI — har chaqiruvda kamerani bekorga surib yuborish deploy'ga zarar "
                       "qiladi. Farm sikli DAVOM ETADI (zoomsiz)."));
  EXPECT_FALSE(z.zoom_out(3, "deploy"));
  EXPECT_EQ(adb.pinches.size(), 2u);
}

TEST(ZoomController, CameraAtItsLimitAcceptsTheDeviceAfterOnePinch) {
  ScriptedTouchAdb adb;  // pinches change nothing: the view is already at its widest
  LogCapture logs;
  ZoomController z = controller(adb);
  EXPECT_TRUE(z.zoom_out(3, "start"));
  EXPECT_EQ(adb.pinches, std::vector<std::string>{"/dev/input/event3"});
  EXPECT_EQ(z.working_device(), "/dev/input/event3");
  EXPECT_TRUE(logs.has(logging::Level::INFO,
                       "Zoom-out yuborildi (/dev/input/event3) — dunyo masshtabi o'zgarmadi (no_effect; ehtimol "
                       "allaqachon maksimal uzoqlik)"));
}

TEST(ZoomController, NoMultiTouchDeviceWarnsOnce) {
  ScriptedTouchAdb adb;
  adb.listing = "add device 1: /dev/input/event0\n  name:     \"qwerty2\"\n";
  LogCapture logs;
  ZoomController z = controller(adb);
  EXPECT_FALSE(z.zoom_out(3, "start"));
  EXPECT_FALSE(z.zoom_out(3, "home"));
  int warnings = 0;
  for (const auto& r : logs.records())
    if (r.message.rfind("ZOOM-OUT ISHLAMADI: multitouch input qurilma topilmadi", 0) == 0) ++warnings;
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(adb.pinches.empty());
}

}  // namespace
}  // namespace sarvik::zoom
