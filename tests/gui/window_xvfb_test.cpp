// The real window under a private X display: `sarvik gui` opens it, the page is drawn and
// reaches the program through the window's script bridge, a second `sarvik gui` raises the
// first and exits, and closing the window ends the process with code 0 after every worker
// thread has ended. A screenshot of the window is kept.
#include <filesystem>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "app/file_util.h"
#include "image_codec/image_codec.h"
#include "support/background_process.h"
#include "support/free_port.h"
#include "support/page_tools.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/xvfb_display.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
namespace fs = std::filesystem;

// The page is drawn when the window shows the page's dark background (#0E1116) over most of
// its area and light text on it; a window the web view never painted is GTK's plain grey.
bool page_drawn(const cv::Mat& bgr) {
  if (bgr.empty()) return false;
  cv::Mat near_bg, light;
  cv::inRange(bgr, cv::Scalar(0x16 - 12, 0x11 - 12, 0x0E - 12), cv::Scalar(0x16 + 40, 0x11 + 40, 0x0E + 40), near_bg);
  cv::inRange(bgr, cv::Scalar(170, 170, 170), cv::Scalar(255, 255, 255), light);
  const double total = static_cast<double>(bgr.total());
  return cv::countNonZero(near_bg) / total > 0.3 && cv::countNonZero(light) / total > 0.002;
}

TEST(GuiWindow, OpensDrawsTheOnlyCopyAndClosesCleanly) {
  XvfbDisplay x(1400, 900);
  if (!x.available()) GTEST_SKIP() << x.reason();

  TempDir work;
  fs::copy_file(std::string(SARVIK_SOURCE_DIR) + "/config.yaml", work.file("config.yaml"));
  TempDir runtime;
  fs::permissions(runtime.path(), fs::perms::owner_all);
  BackgroundProcess::Options run;
  run.program = std::string(SARVIK_BIN_DIR) + "/sarvik";
  run.args = {"gui"};
  run.cwd = work.path();
  run.env = {{"DISPLAY", x.name()},
             {"XDG_RUNTIME_DIR", runtime.path()},
             {"XDG_DATA_HOME", work.file("user-data")},
             {"SARVIK_GUI_LOCK_PORT", std::to_string(free_loopback_port())},
             {"LIBGL_ALWAYS_SOFTWARE", "1"}};
  BackgroundProcess first(run);
  const std::string title = "Sarvik v1.7.0";
  const std::string window = x.wait_window(title, 40);
  if (window.empty() && first.output().find("oynasiz yig'ilgan") != std::string::npos)
    GTEST_SKIP() << "bu build'da oyna yo'q (WebKitGTK 4.1 topilmagan) — oyna testi o'tkazilmadi";
  ASSERT_FALSE(window.empty()) << first.output() << first.errors();

  // The page is drawn: the window holds far more than its background colour.
  cv::Mat shot;
  const bool drawn = wait_until(
      [&] {
        cv::Rect r = x.window_rect(window);
        shot = r.area() > 0 ? x.screenshot(r) : x.screenshot();
        return page_drawn(shot);
      },
      40, 250);
  const std::string artefact = test_artefacts_dir() + "/gui_window.png";
  if (!shot.empty()) sarvik::image_codec::write_file(artefact, shot);
  ASSERT_TRUE(drawn) << "the window stayed blank; kept as " << artefact << "\n" << first.output();
  EXPECT_GE(shot.cols, 1000);
  EXPECT_GE(shot.rows, 680);
  // The page reached the program through the window's bridge (first calls are noted in the
  // DEBUG log file).
  auto log_file = [&] {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(work.file("user-data/sarvik/logs"), ec))
      if (auto t = read_file(e.path().string())) all += *t;
    return all;
  };
  ASSERT_TRUE(wait_until([&] { return log_file().find("Sahifa chaqiruvi (birinchi): poll_events") != std::string::npos; }, 20))
      << log_file();
  EXPECT_NE(log_file().find("Sahifa chaqiruvi (birinchi): get_bootstrap"), std::string::npos);
  EXPECT_NE(log_file().find("Sahifa chaqiruvi (birinchi): list_devices"), std::string::npos);

  // A second copy brings the first to the front and exits; the first stays. The first window
  // is hidden beforehand (unmapped, as iconifying leaves it without a window manager), so only
  // the raise can show it again.
  ASSERT_TRUE(x.xdotool({"windowunmap", "--sync", window}));
  ASSERT_TRUE(wait_until([&] { return x.wait_window(title, 0.2).empty(); }, 5));
  BackgroundProcess second(run);
  EXPECT_EQ(second.wait_exit(20), 0) << second.output() << second.errors();
  EXPECT_NE(second.output().find("Ilova allaqachon ochiq — mavjud oyna oldinga chiqarildi."), std::string::npos)
      << second.output();
  EXPECT_TRUE(first.running());
  EXPECT_FALSE(x.wait_window(title, 10).empty()) << "the first window was not brought back to the front";

  // Closing the window as a window manager asks ends the process with 0, every worker joined.
  ASSERT_TRUE(x.request_close(window));
  EXPECT_EQ(first.wait_exit(30), 0) << first.output() << first.errors();
  EXPECT_NE(first.output().find("GUI yopildi: barcha ishchi oqimlar tugadi (kod 0)"), std::string::npos) << first.output();
}

}  // namespace
}  // namespace sarvik
