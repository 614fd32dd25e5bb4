/*
 * Feeds fixed adb, dumpsys and wm texts to the parsers and compares the results, so no adb process
 * or device is needed. Listings go through parse_devices_output, and its entries can go on to
 * remove_duplicate_emulators, which keeps one serial per emulator. A foreground package or screen
 * size that cannot be read comes back as nullopt, while a missing model is an empty string. The
 * last groups check the texts built from such values and the helpers that make raw bytes
 * printable. The tests share only a constant listing, so they can run in any order.
 */
#include "device/adb_parsers.h"

#include <gtest/gtest.h>

namespace sarvik::device {
namespace {

// --- emulator_label ---

struct LabelCase {
  std::string serial;
  // Device properties by name; an empty map leaves the serial alone to decide the label.
  std::map<std::string, std::string> props;
  std::string label;
};

TEST(EmulatorLabel, PropertiesThenConsoleSerialThenPort) {
  // Port matches are exact: 5556 and 5559 give LDPlayer, but 5558 between them gives the general
  // label. In the last row "Pixel 4" and "google" match no keyword, so the choice falls back to
  // port 5565 and gives BlueStacks.
  const std::vector<LabelCase> cases = {
      {"127.0.0.1:5555", {}, "emulyator"},
      {"127.0.0.1:5556", {}, "LDPlayer"},
      {"127.0.0.1:5559", {}, "LDPlayer"},
      {"127.0.0.1:5565", {}, "BlueStacks"},
      {"127.0.0.1:62001", {}, "Nox"},
      {"127.0.0.1:21503", {}, "MEmu"},
      {"localhost:7555", {}, "MuMu"},
      {"127.0.0.1:5558", {}, "emulyator"},
      {"127.0.0.1:abc", {}, "emulyator"},
      {"R58M123ABC", {}, "emulyator"},
      {"emulator-5554", {}, "Android Emulyator (AVD)"},
      // Properties win over the port and the console serial.
      {"127.0.0.1:5556", {{"ro.product.brand", "BlueStacks"}}, "BlueStacks"},
      {"emulator-5554", {{"ro.product.manufacturer", "Genymotion"}}, "Genymotion"},
      {"127.0.0.1:5555", {{"ro.build.host", "ldplayer-build-01"}}, "LDPlayer"},
      {"127.0.0.1:5555", {{"ro.product.manufacturer", "Netease"}, {"ro.product.model", "MuMu"}}, "MuMu"},
      {"127.0.0.1:5555", {{"ro.product.board", "Microvirt"}}, "MEmu"},
      // Keyword order decides: "leidian" (LDPlayer) comes before "nox".
      {"127.0.0.1:5555", {{"ro.product.model", "nox"}, {"ro.product.manufacturer", "leidian"}}, "LDPlayer"},
      {"127.0.0.1:5565", {{"ro.product.model", "Pixel 4"}, {"ro.product.brand", "google"}}, "BlueStacks"},
  };
  for (const auto& c : cases) EXPECT_EQ(emulator_label(c.serial, c.props), c.label) << c.serial;
}

// --- parse_foreground_package ---

TEST(ParseForegroundPackage, StatusBarFocusThenGameFocusGivesTheGame) {
  // Two mCurrentFocus lines appear here. The first names StatusBar, the second the game, and the
  // package is the part before the slash of the second one.
  const std::string dumpsys =
      "WINDOW MANAGER WINDOWS (dumpsys window windows)\n"
      "  Window #0 Window{5b3c1d2 u0 StatusBar}:\n"
      "    mDisplayId=0 rootTaskId=1 mSession=Session{e1e4a7 917:u0a10084} mClient=android.os.BinderProxy@2a\n"
      "  mCurrentFocus=Window{5b3c1d2 u0 StatusBar}\n"
      "  mFocusedApp=ActivityRecord{8f2c0e1 u0 com.vellgames.vell/.MainActivity t12}\n"
      "  mCurrentFocus=Window{9a4e3f0 u0 com.vellgames.vell/com.vellgames.vell.MainActivity}\n";
  EXPECT_EQ(parse_foreground_package(dumpsys), "com.vellgames.vell");
}

TEST(ParseForegroundPackage, Cases) {
  // The package is the word right after the user token, up to a slash or the closing brace. In the
  // "Application Not Responding" row the package name stands further on, so nothing is returned. A
  // carriage return after the brace does no harm.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", std::nullopt},
      {"  mCurrentFocus=null\n", std::nullopt},
      {"  mCurrentFocus=Window{1a2b3c u0 com.example.game/com.example.game.MainActivity}\r\n", "com.example.game"},
      // Inner classes in the activity, another user, no activity part.
      {"mCurrentFocus=Window{f00 u10 com.android.launcher3/com.android.launcher3.uioverrides.QuickstepLauncher$Inner}",
       "com.android.launcher3"},
      {"  mCurrentFocus=Window{abc u0 com.android.systemui}", "com.android.systemui"},
      // Only mCurrentFocus lines count.
      {"  mFocusedWindow=Window{abc u0 com.other.app/com.other.app.A}\n  mCurrentFocus=null", std::nullopt},
      // The last matching line wins; a later unmatched line does not clear it.
      {"  mCurrentFocus=Window{1 u0 first.app/.A}\n  mCurrentFocus=Window{2 u0 second.app/.B}\n  mCurrentFocus=null",
       "second.app"},
      // "u0" must start a word.
      {"  mCurrentFocus=Window{abcu0 com.example.game/.A}", std::nullopt},
      {"  mCurrentFocus=Window{abc u0 Application Not Responding: com.example.game}", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_foreground_package(text), expected) << text;
}

// --- adb devices -l ---

// Captured from adb 29.0.6 (a device, an unauthorized one, one that never answered).
const char* const kDevicesListing =
    "List of devices attached\n"
    "127.0.0.1:40175        device product:vbox86p model:SM_G973N device:vbox86p transport_id:1\n"
    "127.0.0.1:54205        offline transport_id:3\n"
    "127.0.0.1:60993        authorizing transport_id:2\n"
    "\n";

// Puts a carriage return before each line feed, giving the listing the line ends of Windows
// programs.
std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(ParseDevicesOutput, RealListingWithLfAndCrlfLineEnds) {
  // Both forms must give the same entries; a carriage return left on a line must not end up in a
  // field.
  for (const std::string& listing : {std::string(kDevicesListing), with_crlf(kDevicesListing)}) {
    auto devices = parse_devices_output(listing);
    // Five lines give three entries: the header and the blank line are skipped.
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].serial, "127.0.0.1:40175");
    EXPECT_EQ(devices[0].state, "device");
    // The listing has SM_G973N; underscores in a model become spaces.
    EXPECT_EQ(devices[0].model, "SM G973N");
    EXPECT_EQ(devices[1].serial, "127.0.0.1:54205");
    EXPECT_EQ(devices[1].state, "offline");
    EXPECT_EQ(devices[1].model, "");
    EXPECT_EQ(devices[2].state, "authorizing");
  }
}

TEST(ParseDevicesOutput, ModelIsTheFirstModelFieldAnywhereAfterTheState) {
  // There is no header here, and none is required. "lonely" has a serial but no state, so four
  // lines give three entries.
  auto devices = parse_devices_output(
      "emulator-5554          unauthorized transport_id:5\n"
      "emulator-5556          device product:sdk_gphone_x86 model:Android_SDK_built_for_x86 device:generic_x86 transport_id:1\n"
      "R58M123ABC             device usb:1-1 product:beyond1 model:SM_G973F model:second device:beyond1\n"
      "lonely\n");
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].state, "unauthorized");
  EXPECT_EQ(devices[1].model, "Android SDK built for x86");
  // "model:second" later on the same line is ignored, and so are the usb and product fields before
  // the first model.
  EXPECT_EQ(devices[2].model, "SM G973F");
}

TEST(ParseDevicesOutput, EmptyServerListing) {
  EXPECT_TRUE(parse_devices_output("List of devices attached\n\n").empty());
  EXPECT_TRUE(parse_devices_output("").empty());
  // The header is recognised in any letter case. Otherwise its first two words could pass for a
  // serial and a state.
  EXPECT_TRUE(parse_devices_output("list of DEVICES attached\n").empty());
}

TEST(RemoveDuplicateEmulators, ConsoleSerialDroppedOnlyWhenItsTwinIsListed) {
  const std::vector<AdbDeviceEntry> devices = {
      {"emulator-5554", "device", ""},
      {"127.0.0.1:5555", "device", ""},
      {"emulator-5556", "device", ""},
      {"127.0.0.1:5559", "device", ""},
      {"R58M123ABC", "device", ""},
  };
  // Receives one pair per removed entry: the console serial, then the address that was kept in its
  // place.
  std::vector<std::pair<std::string, std::string>> dropped;
  auto kept = remove_duplicate_emulators(devices, &dropped);
  std::vector<std::string> serials;
  for (const auto& d : kept) serials.push_back(d.serial);
  // The kept entries stay in their listed order, and a serial that is neither form passes through.
  EXPECT_EQ(serials, (std::vector<std::string>{"127.0.0.1:5555", "emulator-5556", "127.0.0.1:5559", "R58M123ABC"}));
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0], (std::pair<std::string, std::string>{"emulator-5554", "127.0.0.1:5555"}));

  // adb 29.0.6 with one emulator on 5555: its console serial and the connected address.
  auto listed = parse_devices_output(
      "List of devices attached\n"
      "127.0.0.1:5555         device product:vbox86p model:SM_G973N device:vbox86p transport_id:2\n"
      "emulator-5554          device product:vbox86p model:SM_G973N device:vbox86p transport_id:1\n"
      "\n");
  // Here the address comes before the console serial, so the twin is found in either order. The
  // list of dropped pairs can be left out.
  auto unique = remove_duplicate_emulators(listed);
  ASSERT_EQ(unique.size(), 1u);
  EXPECT_EQ(unique[0].serial, "127.0.0.1:5555");

  // Port 5557 belongs to console port 5556, not 5554, so these are two separate emulators.
  const std::vector<AdbDeviceEntry> different = {{"emulator-5554", "device", ""}, {"127.0.0.1:5557", "device", ""}};
  EXPECT_EQ(remove_duplicate_emulators(different).size(), 2u);
}

// --- wm size ---

TEST(ParseWmSize, Cases) {
  using Size = std::optional<std::pair<int, int>>;
  // The physical size is the one returned: with an override of 1280x720 present the answer is
  // still 1600x900. Shell errors and non-numeric sizes give nullopt instead of a zero size.
  const std::vector<std::pair<std::string, Size>> cases = {
      {"Physical size: 1600x900\n", Size{{1600, 900}}},
      {"Physical size: 1600x900\r\nOverride size: 1280x720\r\n", Size{{1600, 900}}},
      {"", std::nullopt},
      {"/system/bin/sh: wm: not found\n", std::nullopt},
      {"Physical size: unknown", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_wm_size(text), expected) << text;
}

// --- adb connect ---

TEST(ConnectOutput, SuccessAndFailureTexts) {
  // The first five are adb 29.0.6's own outputs.
  EXPECT_TRUE(connect_output_succeeded("connected to 127.0.0.1:40175\n"));
  // An existing connection counts as success, so connecting twice is no error.
  EXPECT_TRUE(connect_output_succeeded("already connected to 127.0.0.1:40175\n"));
  EXPECT_FALSE(connect_output_succeeded("failed to authenticate to 127.0.0.1:60993\n"));
  EXPECT_FALSE(connect_output_succeeded("failed to connect to 127.0.0.1:54205\n"));
  // The failure texts contain "connect to" but not "connected to", so a looser search for
  // "connect" would take them for success.
  EXPECT_FALSE(connect_output_succeeded("failed to connect to '127.0.0.1:1': Connection refused\n"));
  EXPECT_FALSE(connect_output_succeeded(""));
  EXPECT_TRUE(connect_output_succeeded("connected to 127.0.0.1:5555\n"));
  EXPECT_TRUE(connect_output_succeeded("already connected to 127.0.0.1:5555\n"));
  // Leading spaces, a capital letter and a carriage return do not change the verdict.
  EXPECT_TRUE(connect_output_succeeded("  Connected to 127.0.0.1:5555\r\n"));
  EXPECT_FALSE(connect_output_succeeded("cannot connect to 127.0.0.1:5555: Connection timed out (110)\n"));
}

// --- labels and the log tail ---

TEST(DeviceLabel, JoinsKnownPartsAndMarksNonReadyStates) {
  // The escaped bytes are a middle dot in UTF-8. The state "device" is the ready state and is not
  // shown.
  EXPECT_EQ(device_label("127.0.0.1:5555", "device", "SM G973N", "1600x900"),
            "127.0.0.1:5555  \xC2\xB7  SM G973N  \xC2\xB7  1600x900");
  // An empty part takes its separator with it, so no two dots follow each other.
  EXPECT_EQ(device_label("127.0.0.1:5555", "device", "", "1600x900"), "127.0.0.1:5555  \xC2\xB7  1600x900");
  EXPECT_EQ(device_label("127.0.0.1:5557", "offline", "", ""), "127.0.0.1:5557  [offline]");
  EXPECT_EQ(device_label("emulator-5554", "unauthorized", "Pixel", ""), "emulator-5554  \xC2\xB7  Pixel  [unauthorized]");
  // An empty state adds no brackets, and the bare serial is left.
  EXPECT_EQ(device_label("x", "", "", ""), "x");
}

TEST(DevicesLogTail, EmptyOrEntriesJoined) {
  // With no devices the tail is empty, without even the dash, so it can be appended to a log line
  // as it is.
  EXPECT_EQ(devices_log_tail({}), "");
  // Unlike in device_label, the state is printed here even when it is "device". An empty size
  // leaves no trailing space.
  EXPECT_EQ(devices_log_tail({{"127.0.0.1:5555", "device", "1600x900"}, {"127.0.0.1:5557", "offline", ""}}),
            " \xE2\x80\x94 127.0.0.1:5555 [device] 1600x900; 127.0.0.1:5557 [offline]");
}

// --- byte helpers ---

TEST(Utf8DropInvalid, KeepsValidSequencesDropsBrokenOnes) {
  EXPECT_EQ(utf8_drop_invalid("o'yin \xE2\x80\x94 ok"), "o'yin \xE2\x80\x94 ok");
  // The literal is split because a hex escape takes in every hex digit after it, so an unsplit
  // "\xFFb" would be read as one escape. FF is never valid, C3 lacks its second byte and E2 80
  // lacks its third; the letters around them must survive.
  EXPECT_EQ(utf8_drop_invalid("a\xFF" "b\xC3" "c\xE2\x80"), "abc");
  EXPECT_EQ(utf8_drop_invalid("\xC0\xAF\xED\xA0\x80z"), "z");  // overlong and surrogate
  // A complete four-byte sequence is valid and passes unchanged.
  EXPECT_EQ(utf8_drop_invalid("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

TEST(BytesRepr, MatchesPythonReprOfBytes) {
  // Printable bytes stay, \r and \n get their short escapes, and other control or high bytes
  // become two hex digits.
  EXPECT_EQ(bytes_repr(std::string_view("\x89PNG\r\n\x1a\n", 8)), "b'\\x89PNG\\r\\n\\x1a\\n'");
  EXPECT_EQ(bytes_repr("<html>"), "b'<html>'");
  // A single quote inside switches the outer quotes to double ones, so it needs no backslash.
  EXPECT_EQ(bytes_repr("it's"), "b\"it's\"");
  // The length is given because the first byte is NUL; built from the plain literal, the view
  // would be empty.
  EXPECT_EQ(bytes_repr(std::string_view("\0\t\\", 3)), "b'\\x00\\t\\\\'");
  EXPECT_EQ(bytes_repr(""), "b''");
}

}  // namespace
}  // namespace sarvik::device
