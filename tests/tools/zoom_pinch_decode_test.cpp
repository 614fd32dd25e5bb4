// The bot's pinch scripts and device choice against the virtual device's own getevent
// listing and touch decoder: what the emulator would make of them.
#include <gtest/gtest.h>

#include <sstream>

#include "device/zoom_events.h"
#include "touch_input.h"

namespace {

using sarvik::zoom::build_pinch_script;
using sarvik::zoom::parse_getevent_devices;
using sarvik::zoom::pinch_params_for;

// Feeds the script's sendevent lines to the decoder, advancing the clock at sleep lines.
std::vector<vdevice::Gesture> decode_pinch(const std::vector<std::string>& script, const vdevice::InputDeviceSpec& spec) {
  vdevice::TouchDecoder decoder(spec, cv::Size(1600, 900));
  std::vector<vdevice::Gesture> out;
  double now = 0.0;
  for (const auto& line : script) {
    std::istringstream in(line);
    std::string cmd, path, type, code, value;
    in >> cmd;
    if (cmd == "sleep") {
      double s = 0;
      in >> s;
      now += s;
      continue;
    }
    in >> path >> type >> code >> value;
    EXPECT_EQ(path, spec.path);
    const auto ev = vdevice::parse_sendevent_words(type, code, value);
    EXPECT_TRUE(ev.has_value()) << line;
    if (!ev) continue;
    if (auto g = decoder.feed(*ev, now)) out.push_back(*g);
  }
  return out;
}

TEST(ZoomPinchDecode, ListingParsesToTheTouchScreen) {
  vdevice::InputDeviceSpec keyboard;
  keyboard.path = "/dev/input/event1";
  keyboard.name = "virtual_keys";
  keyboard.kind = vdevice::InputDeviceSpec::Kind::Keyboard;
  const vdevice::InputDeviceSpec touch;  // /dev/input/event2, 0..32767
  const auto devs = parse_getevent_devices(vdevice::getevent_listing({keyboard, touch}));
  ASSERT_EQ(devs.size(), 2u);
  EXPECT_FALSE(devs[0].has_mt);
  const auto chosen = sarvik::zoom::select_touch_device(devs);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->path, "/dev/input/event2");
  EXPECT_EQ(chosen->name, "virtual_touch");
  EXPECT_EQ(chosen->max_x, 32767);
  EXPECT_EQ(chosen->max_y, 32767);
}

TEST(ZoomPinchDecode, ProtocolBScriptIsAPinchInOnASlotDevice) {
  const vdevice::InputDeviceSpec spec;
  const auto dev = parse_getevent_devices(vdevice::getevent_listing({spec})).at(0);
  const auto gestures = decode_pinch(build_pinch_script(pinch_params_for(dev, 1600, 900, 8, "b")), spec);
  ASSERT_EQ(gestures.size(), 1u);
  EXPECT_EQ(gestures[0].kind, vdevice::Gesture::Kind::Pinch);
  EXPECT_NEAR(gestures[0].scale, 264.0 / 864.0, 0.01);  // finger gap 2 x 132 after 2 x 432
}

TEST(ZoomPinchDecode, ProtocolAScriptIsAPinchInOnASlotlessDevice) {
  vdevice::InputDeviceSpec spec;
  spec.slots = false;
  const auto dev = parse_getevent_devices(vdevice::getevent_listing({spec})).at(0);
  const auto gestures = decode_pinch(build_pinch_script(pinch_params_for(dev, 1600, 900, 8, "a")), spec);
  ASSERT_EQ(gestures.size(), 1u);
  EXPECT_EQ(gestures[0].kind, vdevice::Gesture::Kind::Pinch);
  EXPECT_LT(gestures[0].scale, 0.5);
}

TEST(ZoomPinchDecode, ProtocolBOnASlotlessDeviceIsNoPinch) {
  // What the world-scale check must catch: the gesture reaches the device but not as two fingers.
  vdevice::InputDeviceSpec spec;
  spec.slots = false;
  const auto dev = parse_getevent_devices(vdevice::getevent_listing({spec})).at(0);
  const auto gestures = decode_pinch(build_pinch_script(pinch_params_for(dev, 1600, 900, 8, "b")), spec);
  for (const auto& g : gestures) EXPECT_NE(g.kind, vdevice::Gesture::Kind::Pinch);
}

}  // namespace
