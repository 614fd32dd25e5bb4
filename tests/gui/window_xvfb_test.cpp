// The real window under a private X display: `sarvik gui` opens it, the page is drawn and
// reaches the program through the window's script bridge, a second `sarvik gui` raises the
// first and exits, and closing the window ends the process with code 0 after every worker
// thread has ended. A screenshot of the window is kept.
#include <filesystem>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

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

// Share of pixels that differ clearly from the window's background colour (#0E1116).
double drawn_share(const cv::Mat& bgr) {
  if (bgr.empty()) return 0;
  cv::Mat diff;
  cv::absdiff(bgr, cv::Scalar(0x16, 0x11, 0x0E), diff);
  cv::Mat gray;
  cv::cvtColor(diff, gray, cv::COLOR_BGR2GRAY);
  return static_cast<double>(cv::countNonZero(gray > 40)) / static_cast<double>(gray.total());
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
        return drawn_share(shot) > 0.05;
      },
      40, 250);
  const std::string artefact = test_artefacts_dir() + "/gui_window.png";
  if (!shot.empty()) cv::imwrite(artefact, shot);
  ASSERT_TRUE(drawn) << "the window stayed blank; kept as " << artefact << "\n" << first.output();
  EXPECT_GE(shot.cols, 1000);
  EXPECT_GE(shot.rows, 680);
  // The page reached the program through the window's bridge (first calls are noted).
  ASSERT_TRUE(wait_until([&] { return first.output().find("Sahifa chaqiruvi (birinchi): poll_events") != std::string::npos; }, 20))
      << first.output();
  EXPECT_NE(first.output().find("Sahifa chaqiruvi (birinchi): get_bootstrap"), std::string::npos);
  EXPECT_NE(first.output().find("Sahifa chaqiruvi (birinchi): list_devices"), std::string::npos);

  // A second copy raises the first and exits; the first stays.
  BackgroundProcess second(run);
  EXPECT_EQ(second.wait_exit(20), 0) << second.output() << second.errors();
  EXPECT_NE(second.output().find("Ilova allaqachon ochiq — mavjud oyna oldinga chiqarildi."), std::string::npos)
      << second.output();
  EXPECT_TRUE(first.running());
  EXPECT_FALSE(x.wait_window(title, 1).empty());

  // Closing the window as a window manager asks ends the process with 0, every worker joined.
  ASSERT_TRUE(x.request_close(window));
  EXPECT_EQ(first.wait_exit(30), 0) << first.output() << first.errors();
  EXPECT_NE(first.output().find("GUI yopildi: barcha ishchi oqimlar tugadi (kod 0)"), std::string::npos) << first.output();
}

}  // namespace
}  // namespace sarvik
