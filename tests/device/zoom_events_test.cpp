/*
 * Tests the text side of zooming: a getevent listing becomes InputDevice records, these are ranked
 * for use, screen points are scaled to a device's axis range, and a two-finger pinch is written as
 * sendevent lines that are joined into shell commands. The tests follow that path in order and end
 * with recognising a failed shell call by its output. No device is touched: the listings are
 * string constants, and the expected lines are written out by hand.
 */
#include "device/zoom_events.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sarvik::zoom {
namespace {

// A BlueStacks-style listing: keyboard, a virtual multi-touch screen, a mouse-only device.
const char* GETEVENT_NAMED = R"(add device 1: /dev/input/event1
  bus:      0000
  vendor    0000
  product   0000
  version   0000
  name:     "qwerty2"
  location: ""
  id:       ""
  version:  1.0.1
  events:
    KEY (0001): KEY_ESC               KEY_1                 KEY_2                 KEY_3
                KEY_4                 KEY_5                 KEY_6                 KEY_7
  input props:
    <none>
could not get driver version for /dev/input/mice, Not a typewriter
add device 2: /dev/input/event2
  bus:      0000
  vendor    0000
  product   0000
  version   0000
  name:     "bst_multitouch"
  location: ""
  id:       ""
  version:  1.0.1
  events:
    KEY (0001): BTN_TOUCH            
    ABS (0003): ABS_MT_SLOT           : value 0, min 0, max 9, fuzz 0, flat 0, resolution 0
                ABS_MT_TOUCH_MAJOR    : value 0, min 0, max 255, fuzz 0, flat 0, resolution 0
                ABS_MT_POSITION_X     : value 0, min 0, max 32767, fuzz 0, flat 0, resolution 0
                ABS_MT_POSITION_Y     : value 0, min 0, max 32767, fuzz 0, flat 0, resolution 0
                ABS_MT_TRACKING_ID    : value 0, min 0, max 65535, fuzz 0, flat 0, resolution 0
                ABS_MT_PRESSURE       : value 0, min 0, max 255, fuzz 0, flat 0, resolution 0
  input props:
    INPUT_PROP_DIRECT
add device 3: /dev/input/event3
  bus:      0000
  vendor    0000
  product   0000
  version   0000
  name:     "half_touch"
  events:
    ABS (0003): ABS_MT_POSITION_X     : value 0, min 0, max 1599, fuzz 0, flat 0, resolution 0
)";

// A listing with raw hex codes (getevent -p without labels), protocol-A style device.
const char* GETEVENT_HEX = R"(add device 1: /dev/input/event4
  name:     "ld_touch"
  events:
    KEY (0001): 014a
    ABS (0003): 0035  : value 0, min 0, max 1279, fuzz 0, flat 0, resolution 0
                0036  : value 0, min 0, max 719, fuzz 0, flat 0, resolution 0
                003a  : value 0, min 0, max 255, fuzz 0, flat 0, resolution 0
add device 2: /dev/input/event7
  name:     TouchPad Two
  events:
    ABS (0003): ABS_MT_POSITION_X : value 5, min -10, max 1279, fuzz 0, flat 0, resolution 0
                ABS_MT_POSITION_Y : value 0, min 0, max 719, fuzz 0, flat 0, resolution 0
                ABS_MT_TRACKING_ID : value 0, min 0, max 9, fuzz 0, flat 0, resolution 0
)";

TEST(GeteventParse, NamedListing) {
  const auto devs = parse_getevent_devices(GETEVENT_NAMED);
  // Records keep the listing's order, and the stray line about /dev/input/mice between two devices
  // neither adds a record nor breaks one.
  ASSERT_EQ(devs.size(), 3u);
  EXPECT_EQ(devs[0].path, "/dev/input/event1");
  EXPECT_EQ(devs[0].name, "qwerty2");
  EXPECT_FALSE(devs[0].has_mt);
  // Ordinary keys such as KEY_ESC are not kept in codes.
  EXPECT_TRUE(devs[0].codes.empty());
  EXPECT_TRUE(devs[0].supports_protocol_b);  // nothing known

  const auto& mt = devs[1];
  EXPECT_EQ(mt.path, "/dev/input/event2");
  EXPECT_EQ(mt.name, "bst_multitouch");
  EXPECT_EQ(mt.min_x, 0);
  EXPECT_EQ(mt.max_x, 32767);
  EXPECT_EQ(mt.max_y, 32767);
  EXPECT_TRUE(mt.has_mt);
  // The two position axes are missing from codes because they go into the min and max fields
  // instead.
  EXPECT_EQ(mt.codes, (std::set<std::string>{"slot", "tracking_id", "pressure", "touch_major", "btn_touch"}));
  EXPECT_EQ(mt.protocol, "b");
  EXPECT_TRUE(mt.supports_protocol_b);

  EXPECT_EQ(devs[2].max_x, 1599);
  // An axis that is not listed stays nullopt, so it cannot be mistaken for a range that ends at 0.
  EXPECT_EQ(devs[2].max_y, std::nullopt);
  EXPECT_FALSE(devs[2].has_mt);  // only X listed
}

TEST(GeteventParse, HexCodesAndUnquotedNames) {
  const auto devs = parse_getevent_devices(GETEVENT_HEX);
  ASSERT_EQ(devs.size(), 2u);
  EXPECT_EQ(devs[0].name, "ld_touch");
  EXPECT_EQ(devs[0].max_x, 1279);
  EXPECT_EQ(devs[0].max_y, 719);
  EXPECT_TRUE(devs[0].has_mt);
  // Hex codes give the same names as labels do: 014a is btn_touch and 003a is pressure, while 0035
  // and 0036 fill the X and Y ranges.
  EXPECT_EQ(devs[0].codes, (std::set<std::string>{"btn_touch", "pressure"}));
  // Codes are listed, but neither a slot nor a tracking id is among them, which rules protocol B
  // out. A device with no codes at all is given the benefit of the doubt.
  EXPECT_FALSE(devs[0].supports_protocol_b);
  EXPECT_EQ(devs[1].name, "TouchPad Two");
  EXPECT_EQ(devs[1].min_x, -10);
  // A tracking id is enough for this, even with no slot listed.
  EXPECT_TRUE(devs[1].supports_protocol_b);
  EXPECT_EQ(choose_pinch_protocol("auto", devs[0]), "b");  // parsed records always say b
  // An explicit setting wins, after trimming and lowercasing. Without one, the record's protocol
  // field comes first, and supports_protocol_b decides when that field is empty, as in bare below.
  EXPECT_EQ(choose_pinch_protocol(" A ", devs[1]), "a");
  InputDevice bare;
  bare.protocol.clear();
  bare.supports_protocol_b = false;
  EXPECT_EQ(choose_pinch_protocol("", bare), "a");
}

TEST(GeteventParse, EmptyAndBrokenInput) {
  EXPECT_TRUE(parse_getevent_devices("").empty());
  // Name and axis lines before the first "add device" line have no record to belong to and are
  // dropped.
  EXPECT_TRUE(parse_getevent_devices("  name: \"orphan\"\nABS_MT_POSITION_X : value 0, min 0, max 5\n").empty());
  const auto devs = parse_getevent_devices("add device 1: /dev/input/event9\n  ABS_MT_POSITION_X : value x, min 0\n");
  ASSERT_EQ(devs.size(), 1u);
  EXPECT_FALSE(devs[0].has_mt);
}

// Builds a record that counts as multi-touch. Only the path and the X range vary, because the
// ranking test orders by these two.
InputDevice mt_device(const std::string& path, int64_t max_x) {
  InputDevice d;
  d.path = path;
  d.min_x = d.min_y = 0;
  d.max_x = max_x;
  d.max_y = 100;
  d.has_mt = true;
  return d;
}

TEST(TouchDeviceOrder, PreferredThenWidestThenPath) {
  InputDevice keyboard;
  keyboard.path = "/dev/input/event0";
  const std::vector<InputDevice> devs = {keyboard, mt_device("/dev/input/event5", 1279),
                                         mt_device("/dev/input/event3", 32767), mt_device("/dev/input/event2", 1279)};
  auto paths = [](const std::vector<InputDevice>& v) {
    std::vector<std::string> p;
    for (const auto& d : v) p.push_back(d.path);
    return p;
  };
  // event3 leads with the range up to 32767; event2 and event5 tie at 1279, so the path decides,
  // although event5 comes first in the input. The keyboard drops out because it has no
  // multi-touch.
  EXPECT_EQ(paths(touch_device_order(devs)),
            (std::vector<std::string>{"/dev/input/event3", "/dev/input/event2", "/dev/input/event5"}));
  // A preferred path moves to the front and the others keep their order.
  EXPECT_EQ(paths(touch_device_order(devs, std::string("/dev/input/event5"))),
            (std::vector<std::string>{"/dev/input/event5", "/dev/input/event3", "/dev/input/event2"}));
  // A preferred path that is not a multi-touch device is ignored.
  EXPECT_EQ(select_touch_device(devs, std::string("/dev/input/event0"))->path, "/dev/input/event3");
  EXPECT_FALSE(select_touch_device({keyboard}).has_value());
  // Devices in the broken set are left out as long as another candidate remains.
  EXPECT_EQ(paths(zoom_candidates(devs, std::nullopt, {"/dev/input/event3"})),
            (std::vector<std::string>{"/dev/input/event2", "/dev/input/event5"}));
  // When all candidates are broken, the exclusion is dropped and the full order comes back, so
  // there is still something to try.
  EXPECT_EQ(paths(zoom_candidates(devs, std::nullopt, {"/dev/input/event3", "/dev/input/event2", "/dev/input/event5"})),
            (std::vector<std::string>{"/dev/input/event3", "/dev/input/event2", "/dev/input/event5"}));
  // The log line keeps the listing's order, not the ranked one. The keyboard counts among the 4
  // devices but not among the 3.
  EXPECT_EQ(device_list_log_line(devs),
            "zoom: 4 input qurilma, 3 multitouch: /dev/input/event5, /dev/input/event3, /dev/input/event2");
}

// The last pixel, size - 1, maps to hi, so the factor is (hi - lo) / (size - 1): 368 * 32767 /
// 1599 is 7541.1, which rounds to 7541. A size of 1 would make that divisor zero, and there the
// value comes back unscaled.
TEST(ScaleAxis, Cases) {
  struct Case {
    int64_t value, size;
    std::optional<int64_t> lo, hi;
    int64_t expected;
  } cases[] = {
      {368, 1600, 0, 32767, 7541},
      {0, 1600, 0, 32767, 0},
      {1599, 1600, 0, 32767, 32767},
      {2000, 1600, 0, 32767, 32767},   // clamped
      {-5, 1600, 0, 32767, 0},
      {368, 1600, std::nullopt, std::nullopt, 368},  // one to one
      {3, 1600, 10, std::nullopt, 10},               // never below the minimum
      {368, 1, 0, 32767, 368},
      {368, 1600, 50, 50, 50},                        // max <= min
      {800, 1601, 0, 3, 2},                           // 1.5 rounds to even 2
      {533, 1600, 0, 3, 1},                           // 0.99...
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scale_axis(c.value, c.size, c.lo, c.hi), c.expected) << c.value << "/" << c.size;
  }
}

// Shared base for the pinch tests, which change single fields of a copy. Direction and protocol
// keep their PinchParams defaults, and the tests rely on these meaning an outward zoom over
// protocol B. The coordinates expected below depend on the screen size and axis range set here.
PinchParams default_params() {
  PinchParams p;
  p.device = "/dev/input/event2";
  p.screen_w = 1600;
  p.screen_h = 900;
  p.dev_max_x = 32767;
  p.dev_max_y = 32767;
  p.dev_min_x = 0;
  p.dev_min_y = 0;
  p.steps = 8;
  return p;
}

TEST(PinchScript, OffsetsForEightStepsOut) {
  // Each offset is a finger's distance from the screen centre. Eight steps give nine offsets
  // because start and end both count; they fall by 300 / 8 = 37.5 with the fraction cut, so 394.5
  // gives 394 and 319.5 gives 319.
  EXPECT_EQ(pinch_offsets(default_params()), (std::vector<int>{432, 394, 357, 319, 282, 244, 207, 169, 132}));
  auto in = default_params();
  in.direction = "in";
  in.steps = 3;
  EXPECT_EQ(pinch_offsets(in), (std::vector<int>{132, 232, 332, 432}));
}

TEST(PinchScript, ProtocolBHas96LinesForEightSteps) {
  const auto s = build_pinch_script(default_params());
  // 16 lines put both fingers down, each of the 8 steps takes 9, and 8 lift the fingers: 16 + 72 +
  // 8 = 96.
  ASSERT_EQ(s.size(), 96u);
  const std::string d = "sendevent /dev/input/event2 ";
  // These are evdev's type, code and value in decimal: 3 47 selects the slot, 3 57 sets the
  // tracking id, 3 53 and 3 54 are X and Y, and 0 0 0 closes the report. Finger 0 starts at 800 -
  // 432 = 368, scaled to 7541, and finger 1 at 1232, scaled to 25246. Y stays at mid-screen: 450 *
  // 32767 / 899 rounds to 16402.
  const std::vector<std::string> head = {
      d + "3 47 0",    d + "3 57 100",  d + "1 330 1", d + "3 53 7541", d + "3 54 16402", d + "3 48 6",
      d + "3 58 1",    d + "0 0 0",     d + "3 47 1",  d + "3 57 101",  d + "3 53 25246", d + "3 54 16402",
      d + "3 48 6",    d + "3 58 1",    d + "0 0 0",   "sleep 0.05"};
  EXPECT_EQ(std::vector<std::string>(s.begin(), s.begin() + 16), head);
  // First step: offset 394 -> x 406 and 1194.
  const std::vector<std::string> step1 = {d + "3 47 0", d + "3 53 8320",
                                          d + "3 54 16402", d + "0 0 0", d + "3 47 1",
                                          d + "3 53 24468",
                                          d + "3 54 16402", d + "0 0 0", "sleep 0.02"};
  // A move sends no tracking id, since a contact keeps its id until it is lifted. The slot is
  // selected again before each position because X and Y apply to the current slot.
  EXPECT_EQ(std::vector<std::string>(s.begin() + 16, s.begin() + 25), step1);
  // 4294967295 is -1 as an unsigned 32-bit number, the tracking id that ends a contact. The touch
  // key 330 went down once, with the first finger, and is released only after the second has
  // lifted.
  const std::vector<std::string> tail = {"sleep 0.05",          d + "3 47 0", d + "3 57 4294967295", d + "0 0 0",
                                         d + "3 47 1",          d + "3 57 4294967295", d + "1 330 0", d + "0 0 0"};
  EXPECT_EQ(std::vector<std::string>(s.end() - 8, s.end()), tail);
  EXPECT_EQ(s[88 - 1], "sleep 0.02");  // last step's pause right before the tail
}

TEST(PinchScript, ProtocolAFramesWithoutSlots) {
  auto p = default_params();
  p.protocol = "a";
  const auto s = build_pinch_script(p);
  EXPECT_EQ(s, build_pinch_script_proto_a(p));
  // frame(7) + sleep + 8 x (frame + sleep) + sleep + lift(2)
  ASSERT_EQ(s.size(), 7u + 1 + 8 * 8 + 1 + 2);
  const std::string d = "sendevent /dev/input/event2 ";
  // In protocol A, 0 2 0 closes one contact and 0 0 0 the whole frame, so a frame is twice X, Y, 0
  // 2 0 and then 0 0 0: seven lines. The lift at the end is a frame without positions.
  EXPECT_EQ(s[0], d + "3 53 7541");
  EXPECT_EQ(s[2], d + "0 2 0");
  EXPECT_EQ(s[6], d + "0 0 0");
  EXPECT_EQ(s[s.size() - 2], d + "0 2 0");
  EXPECT_EQ(s.back(), d + "0 0 0");
  for (const auto& line : s) {
    EXPECT_EQ(line.find(" 3 47 "), std::string::npos);
    EXPECT_EQ(line.find(" 1 330 "), std::string::npos);
  }
}

TEST(PinchScript, EmptyDeviceFails) {
  auto p = default_params();
  p.device.clear();
  try {
    build_pinch_script(p);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "zoom: sendevent qurilmasi berilmadi");
  }
  p.protocol = "a";
  // Each protocol has its own builder, so the check for an empty device is tested for both.
  EXPECT_THROW(build_pinch_script(p), std::invalid_argument);
}

TEST(ShellChunks, JoinedWithSeparatorNeverCut) {
  // Eight steps (3358 characters joined) travel in one command, fifteen in two.
  EXPECT_EQ(split_shell_chunks(build_pinch_script(default_params())).size(), 1u);
  auto p = default_params();
  p.steps = 15;
  const auto script = build_pinch_script(p);
  const auto chunks = split_shell_chunks(script);
  ASSERT_EQ(chunks.size(), 2u);
  std::string rejoined;
  for (const auto& c : chunks) {
    EXPECT_LE(c.size(), 3500u);
    if (!rejoined.empty()) rejoined += "; ";
    rejoined += c;
  }
  std::string all;
  for (const auto& l : script) {
    if (!all.empty()) all += "; ";
    all += l;
  }
  // Joining the chunks with the same separator must restore the script exactly, which shows that
  // no line was lost, cut or moved.
  EXPECT_EQ(rejoined, all);

  // The separator counts: "aaaa; bbbb" is 10 characters.
  EXPECT_EQ(split_shell_chunks({"aaaa", "bbbb"}, 10), (std::vector<std::string>{"aaaa; bbbb"}));
  // One character less splits the pair, and the separator at the split disappears instead of
  // trailing on the first chunk.
  EXPECT_EQ(split_shell_chunks({"aaaa", "bbbb"}, 9), (std::vector<std::string>{"aaaa", "bbbb"}));
  const std::string long_line(4000, 'x');
  // A line longer than the limit travels alone and whole, since half a command would be useless; a
  // chunk can therefore exceed the limit.
  EXPECT_EQ(split_shell_chunks({"a", long_line, "b"}), (std::vector<std::string>{"a", long_line, "b"}));
  EXPECT_TRUE(split_shell_chunks({}).empty());
}

// Failure is read from the output text alone, with no exit code. Empty output and text without a
// marker count as success.
TEST(ShellErrors, MarkersInAnyCase) {
  struct Case {
    const char* out;
    bool failed;
  } cases[] = {{"", false},
               {"sendevent: /dev/input/event2: Permission Denied", true},
               {"could not open /dev/input/event9, No such file or directory", true},
               {"/system/bin/sh: sendevent: not found", true},
               {"ERROR: device offline", true},
               {"ok", false},
               {"1 2 3", false}};
  for (const auto& c : cases) EXPECT_EQ(shell_command_failed(c.out), c.failed) << c.out;
}

}  // namespace
}  // namespace sarvik::zoom
