/*
 * Checks how touch events written as shell sendevent lines become gestures, and how a device
 * description is printed as a getevent listing. The gesture tests build a decoder from a device
 * spec and a screen size, pass run_script a list of lines and compare the gestures that come back.
 * run_script parses each sendevent line and feeds it with a simulated time, so durations can be
 * checked without waiting. The decoder keeps finger state between events, so each script gets a
 * fresh one. Scripts write raw axis units, while the expected positions are screen pixels.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pinch_script.h"
#include "vdevice/touch_input.h"

namespace vdevice {
namespace {

// With slots the device follows multitouch protocol B, where a slot and a tracking id identify a
// finger; without them it follows protocol A. The axis ranges keep their defaults, 0 to 32767 for
// both positions.
InputDeviceSpec touch_device(bool slots) {
  InputDeviceSpec d;
  d.path = "/dev/input/event2";
  d.slots = slots;
  return d;
}

// Feeds shell lines ("sendevent DEV T C V", "sleep S") with a clock that the sleeps advance.
std::vector<Gesture> run_script(TouchDecoder& decoder, const std::vector<std::string>& lines, double t0 = 0.0) {
  std::vector<Gesture> out;
  double t = t0;
  for (const auto& line : lines) {
    std::istringstream in(line);
    std::string cmd, dev, type, code, value;
    in >> cmd;
    if (cmd == "sleep") {
      double s;
      in >> s;
      // Only the simulated clock moves, so a hold of 0.8 s costs the test no time.
      t += s;
      continue;
    }
    in >> dev >> type >> code >> value;
    // The device path in dev is read just to reach the words after it. The decoder never sees it,
    // so the path in a script has no influence on the gestures.
    auto e = parse_sendevent_words(type, code, value);
    EXPECT_TRUE(e.has_value()) << line;
    // An event that completes no gesture yields an empty optional, so out holds the finished
    // gestures in the order they ended.
    if (auto g = decoder.feed(*e, t)) out.push_back(*g);
  }
  return out;
}

TEST(SendeventWords, ParseDecimalHexAndWrapTo32Bits) {
  // 4294967295 is 2^32 - 1, which as a signed 32-bit value is -1, the tracking id that lifts a
  // finger. Scripts may write either form, so the plain "-1" is checked below too.
  auto e = parse_sendevent_words("3", "57", "4294967295");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type, 3);
  EXPECT_EQ(e->code, 57);
  EXPECT_EQ(e->value, -1);
  auto hex = parse_sendevent_words("0x3", "0x35", "100");
  ASSERT_TRUE(hex);
  EXPECT_EQ(hex->code, 53);
  EXPECT_EQ(parse_sendevent_words("3", "57", "-1")->value, -1);
  // The whole word has to be a number: "12x" is refused although it starts with digits.
  EXPECT_FALSE(parse_sendevent_words("3", "abc", "1"));
  EXPECT_FALSE(parse_sendevent_words("3", "53", "12x"));
}

TEST(TouchDecoder, ProtocolBPinchOnASlotDeviceIsOnePinchWithItsScale) {
  TouchDecoder decoder(touch_device(true), cv::Size(1600, 900));
  auto lines = sarvik::testing::pinch_script("/dev/input/event2", 1600, 900, 432, 132, 8, true);
  ASSERT_EQ(lines.size(), 96u);
  auto gestures = run_script(decoder, lines);
  ASSERT_EQ(gestures.size(), 1u);
  const Gesture& g = gestures[0];
  EXPECT_EQ(g.kind, Gesture::Kind::Pinch);
  ASSERT_EQ(g.start.size(), 2u);
  // The fingers sit left and right of the centre at x = 800: they start 432 pixels out, at 368 and
  // 1232, and end 132 out, at 668 and 932.
  EXPECT_EQ(g.start[0].x, 368);
  EXPECT_EQ(g.start[1].x, 1232);
  EXPECT_EQ(g.start[0].y, 450);
  EXPECT_EQ(g.end[0].x, 668);
  EXPECT_EQ(g.end[1].x, 932);
  // The scale is the end distance over the start distance, 264 / 864 or about 0.306. The tolerance
  // absorbs the rounding between pixels and raw units.
  EXPECT_NEAR(g.scale, 264.0 / 864.0, 0.002);
  EXPECT_NEAR(g.duration_ms, 50 + 8 * 20 + 50, 1);
}

TEST(TouchDecoder, SpreadingFingersGiveAScaleAboveOne) {
  TouchDecoder decoder(touch_device(true), cv::Size(1600, 900));
  auto gestures = run_script(decoder, sarvik::testing::pinch_script("/dev/input/event2", 1600, 900, 100, 400, 4, true));
  ASSERT_EQ(gestures.size(), 1u);
  EXPECT_EQ(gestures[0].kind, Gesture::Kind::Pinch);
  // The distance grows from 2 * 100 to 2 * 400 pixels, so the scale is 800 / 200 = 4.
  EXPECT_NEAR(gestures[0].scale, 4.0, 0.02);
}

// A device without slots ignores which finger a position belongs to, so both fingers of the script
// overwrite one contact. The result is a single drag from the first finger's start to the second
// finger's end, not a pinch.
TEST(TouchDecoder, ProtocolBScriptOnADeviceWithoutSlotsIsAOneFingerDrag) {
  TouchDecoder decoder(touch_device(false), cv::Size(1600, 900));
  auto gestures = run_script(decoder, sarvik::testing::pinch_script("/dev/input/event2", 1600, 900, 432, 132, 8, true));
  ASSERT_EQ(gestures.size(), 1u);
  const Gesture& g = gestures[0];
  EXPECT_EQ(g.kind, Gesture::Kind::Drag);
  ASSERT_EQ(g.start.size(), 1u);
  EXPECT_EQ(g.start[0].x, 368);  // the first finger's touch-down
  EXPECT_EQ(g.end[0].x, 932);    // the last position written: the second finger's
  EXPECT_EQ(g.end[0].y, 450);
}

TEST(TouchDecoder, ProtocolAPinchOnADeviceWithoutSlotsIsAPinch) {
  TouchDecoder decoder(touch_device(false), cv::Size(1600, 900));
  auto gestures = run_script(decoder, sarvik::testing::pinch_script("/dev/input/event2", 1600, 900, 432, 132, 8, false));
  ASSERT_EQ(gestures.size(), 1u);
  EXPECT_EQ(gestures[0].kind, Gesture::Kind::Pinch);
  EXPECT_NEAR(gestures[0].scale, 264.0 / 864.0, 0.002);
}

TEST(TouchDecoder, ProtocolAOnASlotDeviceTouchesNothing) {
  // Without tracking ids no slot is in use, as on the real kernel.
  TouchDecoder decoder(touch_device(true), cv::Size(1600, 900));
  auto gestures = run_script(decoder, sarvik::testing::pinch_script("/dev/input/event2", 1600, 900, 432, 132, 8, false));
  EXPECT_TRUE(gestures.empty());
}

// The three cases differ only in hold time and final x. 16394 * 1599 / 32767 is about 800 and
// 16402 * 899 / 32767 about 450, the screen centre. The drag case adds 409 raw units, about 20
// pixels; the other two write the same x again, so time alone separates a tap from a hold.
TEST(TouchDecoder, OneFingerTapHoldAndDrag) {
  struct Case {
    double hold_s;
    int to_x;
    Gesture::Kind kind;
  } cases[] = {
      {0.05, 16394, Gesture::Kind::Tap},
      {0.8, 16394, Gesture::Kind::Hold},
      {0.05, 16394 + 20 * 32767 / 1599, Gesture::Kind::Drag},
  };
  for (const auto& c : cases) {
    TouchDecoder decoder(touch_device(true), cv::Size(1600, 900));
    const std::string d = "sendevent /dev/input/event2 ";
    std::vector<std::string> lines = {
        d + "3 47 0", d + "3 57 7", d + "3 53 16394", d + "3 54 16402", d + "0 0 0",
        "sleep " + std::to_string(c.hold_s),
        d + "3 53 " + std::to_string(c.to_x), d + "0 0 0",
        d + "3 57 4294967295", d + "0 0 0",
    };
    auto gestures = run_script(decoder, lines);
    ASSERT_EQ(gestures.size(), 1u);
    EXPECT_EQ(gestures[0].kind, c.kind) << c.hold_s << " " << c.to_x;
    EXPECT_EQ(gestures[0].start[0].x, 800);
    EXPECT_EQ(gestures[0].start[0].y, 450);
  }
}

TEST(TouchDecoder, TwoFingersMovingTogetherArePan) {
  TouchDecoder decoder(touch_device(true), cv::Size(1000, 1000));
  const std::string d = "sendevent /dev/input/event2 ";
  // The division truncates, so a pixel may come back slightly low: 100 becomes 3279 raw, which
  // maps to 99.97. That is why the end position below is compared with a tolerance of 1.
  auto x = [](int px) { return std::to_string(px * 32767 / 999); };
  std::vector<std::string> lines = {
      d + "3 47 0", d + "3 57 1", d + "3 53 " + x(100), d + "3 54 " + x(500),
      d + "3 47 1", d + "3 57 2", d + "3 53 " + x(300), d + "3 54 " + x(500), d + "0 0 0",
      d + "3 47 0", d + "3 53 " + x(400), d + "3 47 1", d + "3 53 " + x(600), d + "0 0 0",
      d + "3 47 0", d + "3 57 -1", d + "3 47 1", d + "3 57 -1", d + "0 0 0",
  };
  auto gestures = run_script(decoder, lines);
  ASSERT_EQ(gestures.size(), 1u);
  // Both fingers move 300 pixels right and stay 200 apart, so the scale stays near 1 and the
  // gesture is a pan rather than a pinch.
  EXPECT_EQ(gestures[0].kind, Gesture::Kind::Pan);
  EXPECT_NEAR(gestures[0].scale, 1.0, 0.01);
  EXPECT_NEAR(gestures[0].end[0].x, 400, 1);
}

TEST(TouchDecoder, AxisRangeMapsToScreenPixels) {
  InputDeviceSpec spec = touch_device(true);
  spec.min_x = 100;
  spec.max_x = 1100;
  spec.max_y = 4095;
  TouchDecoder decoder(spec, cv::Size(201, 101));
  const std::string d = "sendevent /dev/input/event2 ";
  // No slot event is sent, so the finger lands in the slot that is current at the start. Raw x 600
  // lies halfway between 100 and 1100 and maps to pixel 100 of 0..200; raw y 4095 is the axis
  // maximum and maps to the last row, 100.
  auto gestures = run_script(decoder, {d + "3 57 1", d + "3 53 600", d + "3 54 4095", d + "0 0 0", d + "3 57 -1",
                                       d + "0 0 0"});
  ASSERT_EQ(gestures.size(), 1u);
  EXPECT_EQ(gestures[0].start[0].x, 100);
  EXPECT_EQ(gestures[0].start[0].y, 100);
}

TEST(TouchDecoder, KeyboardDevicesProduceNoGestures) {
  InputDeviceSpec kb;
  kb.kind = InputDeviceSpec::Kind::Keyboard;
  // The same script gives a pinch on a slotted touch device, so the empty result comes from the
  // device kind.
  TouchDecoder decoder(kb, cv::Size(1600, 900));
  auto gestures = run_script(decoder, sarvik::testing::pinch_script("/dev/input/event0", 1600, 900, 432, 132, 8, true));
  EXPECT_TRUE(gestures.empty());
}

TEST(GeteventListing, ListsDevicesInTheFormatOfARealDevice) {
  InputDeviceSpec kb;
  kb.path = "/dev/input/event0";
  kb.kind = InputDeviceSpec::Kind::Keyboard;
  kb.name = "qwerty2";
  // Devices are numbered from 1 by their place in the list, not by the number in their path:
  // event2 is device 2 here because it comes second.
  std::string text = getevent_listing({kb, touch_device(true)});
  const std::string touch_block =
      "add device 2: /dev/input/event2\n"
      "  name:     \"virtual_touch\"\n"
      "  events:\n"
      "    KEY (0001): BTN_TOUCH            \n"
      "    ABS (0003): ABS_MT_SLOT           : value 0, min 0, max 9, fuzz 0, flat 0, resolution 0\n"
      "                ABS_MT_TOUCH_MAJOR    : value 0, min 0, max 255, fuzz 0, flat 0, resolution 0\n"
      "                ABS_MT_POSITION_X     : value 0, min 0, max 32767, fuzz 0, flat 0, resolution 0\n"
      "                ABS_MT_POSITION_Y     : value 0, min 0, max 32767, fuzz 0, flat 0, resolution 0\n"
      "                ABS_MT_TRACKING_ID    : value 0, min 0, max 65535, fuzz 0, flat 0, resolution 0\n"
      "                ABS_MT_PRESSURE       : value 0, min 0, max 255, fuzz 0, flat 0, resolution 0\n"
      "  input props:\n"
      "    INPUT_PROP_DIRECT\n";
  // rfind with position 0 matches only at the start of the text, so nothing may precede the first
  // device.
  EXPECT_EQ(text.rfind("add device 1: /dev/input/event0\n  name:     \"qwerty2\"\n", 0), 0u) << text;
  EXPECT_NE(text.find(touch_block), std::string::npos) << text;

  std::string single = getevent_listing({touch_device(false)});
  EXPECT_EQ(single.find("ABS_MT_SLOT"), std::string::npos);
  EXPECT_EQ(single.find("ABS_MT_TRACKING_ID"), std::string::npos);
  EXPECT_NE(single.find("ABS_MT_POSITION_X     : value 0, min 0, max 32767"), std::string::npos);
}

}  // namespace
}  // namespace vdevice
