// The virtual device as Debian's adb sees it: connect, device list, shell and exec streams,
// screenshots, input and the device shell's texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vdevice_fixture.h"

namespace sarvik::testing {
namespace {

using VdeviceAdbTest = VdeviceTest;

// Two frames: "home" (blue with a button region) and "shop" (red); key 4 goes back home.
const char* TWO_FRAME_SCENARIO = R"(
source: scripted
size: 320x200
device:
  product: sarvik_test
  model: Test Model X
  name: vtest
  override_size: 160x100
  realtime_input: false
  properties:
    ro.product.manufacturer: BlueStacks
    ro.build.host: build-7
scripted:
  package: com.example.game
  frames:
    home:
      background: "#0000ff"
      rects:
        - {x: 10, y: 10, w: 60, h: 40, color: "#00ff00", text: "Shop"}
      regions:
        - {name: shop_button, x: 10, y: 10, w: 60, h: 40, goto: shop}
    shop:
      background: "#ff0000"
      keys: {4: home}
)";

// The banner replaces the spaces of the model name with underscores, because adb prints the fields
// separated by spaces.
TEST_F(VdeviceAdbTest, DevicesListShowsTheBannerFromTheScenario) {
  start(TWO_FRAME_SCENARIO);
  AdbResult r = adb_.run({"devices", "-l"});
  // The trailing space stops a serial ending in port 4000 from matching one that ends in 40001.
  EXPECT_NE(r.out.find(device_->serial() + " "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" device product:sarvik_test model:Test_Model_X device:vtest transport_id:"),
            std::string::npos)
      << r.out;
  // start has already connected adb, so a second connect reports the existing connection instead
  // of opening one.
  AdbResult again = adb_.connect(device_->port());
  EXPECT_EQ(again.out, "already connected to " + device_->serial() + "\n");
}

TEST_F(VdeviceAdbTest, ScreencapPngIsTheFramesFileByteForByte) {
  // Noise compresses badly, so the PNG holds many CR LF pairs, which a text route would mangle.
  cv::Mat noise(200, 320, CV_8UC3);
  // The 192,000 random bytes give about three CR LF pairs by chance, one per 65,536 positions, so
  // at least two can be expected.
  cv::randu(noise, 0, 256);
  const std::string png = sarvik::image_codec::encode_png(noise);
  size_t crlf = 0;
  // The count starts after the 8-byte PNG signature, which holds a CR LF pair of its own and would
  // be counted in any PNG.
  for (size_t i = 8; i + 1 < png.size(); ++i) crlf += (png[i] == '\r' && png[i + 1] == '\n');
  ASSERT_GE(crlf, 2u);
  start(R"(
size: 320x200
scripted:
  frames:
    noise: {png: noise.png}
)",
        {{"noise.png", png}});
  AdbResult r = exec_out({"screencap", "-p"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.size(), png.size());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary strings into the log.
  EXPECT_TRUE(r.out == png);
}

TEST_F(VdeviceAdbTest, ScreencapOfADrawnFrameDecodesToItsColours) {
  start(TWO_FRAME_SCENARIO);
  AdbResult r = exec_out({"screencap", "-p"});
  ASSERT_EQ(r.exit_code, 0);
  cv::Mat img = decode_png(r.out);
  // Screenshots keep the physical 320x200 size; the scenario's override of 160x100 shows only in
  // the text of wm size.
  ASSERT_EQ(img.cols, 320);
  ASSERT_EQ(img.rows, 200);
  // at takes the row first, so this is x = 300, y = 150, far outside the button that spans x 10 to
  // 69 and y 10 to 49.
  EXPECT_EQ(img.at<cv::Vec3b>(150, 300), cv::Vec3b(255, 0, 0));  // BGR blue background
  EXPECT_EQ(img.at<cv::Vec3b>(12, 12), cv::Vec3b(0, 255, 0));    // the button's corner
}

TEST_F(VdeviceAdbTest, RawScreencapHasTheHeaderAndRgbaPixels) {
  start(TWO_FRAME_SCENARIO);
  AdbResult r = exec_out({"screencap"});
  ASSERT_EQ(r.exit_code, 0);
  // A header of four 32-bit words, then four bytes per pixel: 16 + 256,000 = 256,016 bytes.
  ASSERT_EQ(r.out.size(), 16u + 320u * 200u * 4u);
  uint32_t words[4];
  std::memcpy(words, r.out.data(), 16);
  EXPECT_EQ(words[0], 320u);
  EXPECT_EQ(words[1], 200u);
  EXPECT_EQ(words[2], 1u);
  EXPECT_EQ(words[3], 1u);
  // The last pixel has index 199 * 320 + 319 = 63,999, so it starts at byte 256,012 and ends with
  // the output. Reading it shows that no row is missing or padded.
  size_t last = 16 + (199u * 320u + 319u) * 4u;
  // char may be signed, in which case a byte of 255 would compare as -1 without the cast.
  EXPECT_EQ(static_cast<unsigned char>(r.out[last]), 0u);        // R
  EXPECT_EQ(static_cast<unsigned char>(r.out[last + 2]), 255u);  // B
  EXPECT_EQ(static_cast<unsigned char>(r.out[last + 3]), 255u);  // A
}

// The commands run in order on one device, so their records add up; only one of them contains a
// tap that should arrive. In the chains, && skips the rest up to the semicolon after a failure,
// while || runs its right side because of it.
TEST_F(VdeviceAdbTest, ShellTextsOfTheCommandsTheBotSends) {
  start(TWO_FRAME_SCENARIO);
  struct Case {
    std::string command;
    std::string expected;
  } cases[] = {
      {"wm size", "Physical size: 320x200\nOverride size: 160x100\n"},
      {"getprop ro.product.manufacturer", "BlueStacks\n"},
      {"getprop ro.build.host", "build-7\n"},
      {"getprop ro.no.such.key", "\n"},
      {"frobnicate --now", "/system/bin/sh: frobnicate: not found\n"},
      {"am force-stop com.other.app", ""},
      {"input tap 1 1 && nosuch && input tap 2 2; getprop ro.build.host", "/system/bin/sh: nosuch: not found\nbuild-7\n"},
      {"nosuch || getprop ro.build.host", "/system/bin/sh: nosuch: not found\nbuild-7\n"},
  };
  for (const auto& c : cases) {
    AdbResult r = shell(c.command);
    // The exit code is 0 even for a missing command, so such a failure can be recognised only by
    // its text.
    EXPECT_EQ(r.exit_code, 0) << c.command;
    EXPECT_EQ(r.out, c.expected) << c.command;
  }
  // The && chain stopped at the missing command: the second tap never arrived.
  auto taps = records("tap");
  ASSERT_EQ(taps.size(), 1u);
  EXPECT_EQ(taps[0]["x"], 1);
  EXPECT_EQ(taps[0]["command"], "input tap 1 1");
}

TEST_F(VdeviceAdbTest, ForceStopAndMonkeyMoveTheForegroundPackage) {
  start(TWO_FRAME_SCENARIO);
  // Cuts the focus line out of the dump, from its indent up to the line break. If the line is
  // absent the result is empty, which fails the comparisons instead of throwing from substr.
  auto focus = [&] {
    AdbResult r = shell("dumpsys window windows");
    size_t at = r.out.find("  mCurrentFocus=");
    return at == std::string::npos ? std::string() : r.out.substr(at, r.out.find('\n', at) - at);
  };
  EXPECT_EQ(focus(), "  mCurrentFocus=Window{1a2b3c u0 com.example.game/com.example.game.MainActivity}");
  EXPECT_EQ(shell("am force-stop com.example.game").out, "");
  // Stopping the foreground game leaves the launcher in front; starting the game with monkey
  // brings it back.
  EXPECT_EQ(focus(),
            "  mCurrentFocus=Window{1a2b3c u0 com.android.launcher3/"
            "com.android.launcher3.uioverrides.QuickstepLauncher}");
  AdbResult m = shell("monkey -p com.example.game -c android.intent.category.LAUNCHER 1");
  EXPECT_NE(m.out.find("Events injected: 1\n"), std::string::npos) << m.out;
  EXPECT_EQ(focus(), "  mCurrentFocus=Window{1a2b3c u0 com.example.game/com.example.game.MainActivity}");
}

TEST_F(VdeviceAdbTest, TapInARegionAndKeyEventSwitchFrames) {
  start(TWO_FRAME_SCENARIO);
  // Samples x = 160, y = 100, which is plain background in both frames. A screenshot that can't be
  // decoded gives black, which matches neither frame.
  auto centre_colour = [&] {
    cv::Mat img = decode_png(exec_out({"screencap", "-p"}).out);
    return img.empty() ? cv::Vec3b() : img.at<cv::Vec3b>(100, 160);
  };
  EXPECT_EQ(centre_colour(), cv::Vec3b(255, 0, 0));
  shell("input tap 200 150");  // outside the button
  EXPECT_EQ(centre_colour(), cv::Vec3b(255, 0, 0));
  shell("input tap 30 30");
  EXPECT_EQ(centre_colour(), cv::Vec3b(0, 0, 255));
  shell("input keyevent 4");
  EXPECT_EQ(centre_colour(), cv::Vec3b(255, 0, 0));
  auto frames = records("world");
  // The tap outside the button switches nothing and leaves no world record, so just the button and
  // the key account for the two entries.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0]["event"]["to"], "shop");
  EXPECT_EQ(frames[0]["event"]["cause"], "region:shop_button");
  EXPECT_EQ(frames[1]["event"]["to"], "home");
}

TEST_F(VdeviceAdbTest, SwipesBecomeHoldsAndDrags) {
  start(TWO_FRAME_SCENARIO);
  // Equal end points make a hold; a move of a single pixel, as in the last swipe, is already a
  // drag. The && chain runs the swipes one after another, so the records keep this order.
  shell("input swipe 50 60 50 60 700 && input swipe 10 20 110 120 250 && input swipe 5 5 6 6");
  auto holds = records("hold");
  auto drags = records("drag");
  ASSERT_EQ(holds.size(), 1u);
  EXPECT_EQ(holds[0]["duration_ms"], 700);
  EXPECT_EQ(holds[0]["x"], 50);
  EXPECT_EQ(holds[0]["y"], 60);
  ASSERT_EQ(drags.size(), 2u);
  EXPECT_EQ(drags[0]["x2"], 110);
  EXPECT_EQ(drags[0]["y2"], 120);
  EXPECT_EQ(drags[0]["duration_ms"], 250);
  EXPECT_EQ(drags[1]["duration_ms"], 300);  // input's default swipe time
}

}  // namespace
}  // namespace sarvik::testing
