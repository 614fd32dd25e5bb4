// The account switcher against the simulated game in the test's own process: the world's
// panel with its cards, its scrolling and its dialogs, and the world's record as the truth.
#include "accounts/account_switcher.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "accounts/account_switch_rules.h"
#include "inventory/world_device.h"
#include "support/temp_dir.h"
#include "vision/vision.h"

namespace sarvik::accounts {
namespace {

using testing::WorldDevice;
namespace W = vdevice::world;

// The simulated game's calibration set, exported once for the whole suite.
const std::string& templates_dir() {
  static testing::TempDir dir;
  static const std::string path = [] {
    std::string message;
    if (W::export_calibration(dir.path(), {1600, 900}, Value(), message) != 0)
      throw std::runtime_error("export: " + message);
    return dir.path() + "/templates";
  }();
  return path;
}

std::string accounts_world(const std::string& list, const std::string& extra = "") {
  return "source: game\ntime_scale: 4\nload_s: 2\naccounts:\n  list: " + list + "\n" + extra;
}

const char* const THREE = "[{name: Sardor, trophies: 1200}, {name: Farmer01, trophies: 900}, {name: Farmer02, trophies: 800}]";

struct Rig {
  WorldDevice dev;
  vision::Vision vision{Value::map(), templates_dir()};
  AccountSwitcher switcher;
  explicit Rig(const std::string& scenario, cv::Size size = {1600, 900}, Value geometry = Value())
      : dev(scenario, size), switcher(dev, vision, options(geometry)) {}
  SwitcherOptions options(const Value& geometry) {
    SwitcherOptions o;
    o.geometry = geometry.is_map() ? geometry : load_geometry(std::string(SARVIK_SOURCE_DIR) + "/account_switch_geometry.yaml");
    o.sleep = [this](double s) {
      dev.advance(s);
      return true;
    };
    o.zoom_fn = [](int, const std::string&) { return true; };
    return o;
  }
  std::vector<std::string> names(const std::vector<CardReading>& cards) {
    std::vector<std::string> out;
    for (const auto& c : cards) out.push_back(c.name.value_or("?"));
    return out;
  }
  // The accounts as the bot lists them, then back to the village.
  std::vector<KnownAccount> listed() {
    std::vector<KnownAccount> out;
    if (!switcher.open_account_panel()) return out;
    for (const auto& c : switcher.discover_accounts()) out.push_back({c.name.value_or(""), c.avatar_hash});
    dev.key_event(4);
    dev.key_event(4);
    return out;
  }
};

// The listed names against the world's: one reading per card, in panel order, each within the
// fuzzy match of its own account (the game's font makes OCR confuse 0, O and 1, l).
void expect_listed_as(const std::vector<KnownAccount>& listed, const std::vector<std::string>& world_names) {
  std::string all;
  for (const auto& k : listed) all += k.name + " ";
  ASSERT_EQ(listed.size(), world_names.size()) << all;
  for (size_t i = 0; i < listed.size(); ++i) EXPECT_TRUE(names_match(listed[i].name, world_names[i])) << listed[i].name;
}

TEST(AccountSwitcherWorld, ListsTheCardsInPanelOrderAndSwitchesThroughTheWelcomeDialog) {
  Rig rig(accounts_world(THREE));
  const auto known = rig.listed();
  expect_listed_as(known, {"Sardor", "Farmer01", "Farmer02"});
  ASSERT_EQ(rig.dev.world().screen(), W::Screen::Home);

  rig.switcher.set_known_accounts(known);
  ASSERT_TRUE(rig.switcher.switch_to(known[2].name));
  EXPECT_EQ(rig.dev.world().current_account_name(), "Farmer02");  // not its one-letter neighbour
  EXPECT_EQ(rig.dev.world().screen(), W::Screen::Home);
  EXPECT_EQ(rig.dev.world().modal(), W::Modal::None);
  EXPECT_EQ(rig.dev.world().trophies(), 800);
  EXPECT_EQ(rig.dev.count("account_switched"), 1);
  EXPECT_GE(rig.dev.count("popup_closed"), 1);  // the welcome-back dialog answered
  EXPECT_EQ(rig.switcher.last_failure(), SwitchFailure::None);
  // Waits watch the screen: a switch takes a few dozen screenshots, not fixed sleeps.
  EXPECT_LT(rig.switcher.timings().screenshots, 60);
  EXPECT_EQ(rig.switcher.timings().taps, 4);  // gear, Quillon ID, the card, the welcome OK
}

TEST(AccountSwitcherWorld, ConnectionLostAfterTheSwitchIsRetried) {
  Rig rig(accounts_world(THREE, "  connection_lost_on_switch: [1]\n"));
  const auto known = rig.listed();
  ASSERT_EQ(known.size(), 3u);
  rig.switcher.set_known_accounts(known);
  ASSERT_TRUE(rig.switcher.switch_to(known[1].name));
  EXPECT_EQ(rig.dev.world().current_account_name(), "Farmer01");
  EXPECT_EQ(rig.dev.count("reconnected"), 1);
  EXPECT_EQ(rig.dev.world().modal(), W::Modal::None);
}

TEST(AccountSwitcherWorld, FortyCardsStopAtTheDragLimit) {
  std::string list = "[";
  for (int i = 0; i < 40; ++i) list += std::string(i ? ", " : "") + "{name: Acc" + std::to_string(100 + i) + "}";
  Rig rig(accounts_world(list + "]"));
  ASSERT_TRUE(rig.switcher.open_account_panel());
  const auto cards = rig.switcher.discover_accounts();
  EXPECT_EQ(rig.dev.swipes, 12);
  ASSERT_EQ(cards.size(), 15u);  // three on screen, then one per drag
  for (size_t i = 0; i < cards.size(); ++i)
    EXPECT_TRUE(names_match(cards[i].name.value_or(""), "ACC" + std::to_string(100 + i))) << i << " " << *cards[i].name;
}

TEST(AccountSwitcherWorld, OneCardAndNamesThatReadAsNothing) {
  Rig one(accounts_world("[{name: Solo}]"));
  expect_listed_as(one.listed(), {"Solo"});
  EXPECT_EQ(one.dev.swipes, 0);  // the end marker is on screen at once

  Rig blank(accounts_world("[{name: Ali}, {name: '  '}, {name: Vali}]"));
  expect_listed_as(blank.listed(), {"Ali", "Vali"});
}

TEST(AccountSwitcherWorld, NoCardsAtAllEndsByTheStallLimit) {
  // Cards whose names read as nothing: no card is listed and the stall limit ends the listing.
  Rig rig(accounts_world("[{name: ' '}, {name: ''}, {name: '  '}, {name: ' '}, {name: ''}]"));
  ASSERT_TRUE(rig.switcher.open_account_panel());
  EXPECT_TRUE(rig.switcher.discover_accounts().empty());
  EXPECT_EQ(rig.dev.swipes, 2);
}

TEST(AccountSwitcherWorld, ScaledToASmallerScreenAndRefusedOnAnotherShape) {
  Rig small(accounts_world(THREE), {1280, 720});
  const auto known = small.listed();
  expect_listed_as(known, {"Sardor", "Farmer01", "Farmer02"});
  small.switcher.set_known_accounts(known);
  ASSERT_TRUE(small.switcher.switch_to(known[1].name));
  EXPECT_EQ(small.dev.world().current_account_name(), "Farmer01");

  // A geometry measured on a portrait screen: not scaled, and its buttons fall off this one.
  Value portrait = load_geometry(std::string(SARVIK_SOURCE_DIR) + "/account_switch_geometry.yaml");
  portrait.set_path("reference_width", Value(1080));
  portrait.set_path("reference_height", Value(1920));
  portrait.set_path("buttons.settings_gear", Value::list({1000, 1700}));
  Rig other(accounts_world(THREE), {1600, 900}, portrait);
  EXPECT_FALSE(other.switcher.switch_to("FARMER01"));
  EXPECT_EQ(other.dev.taps, 0);
  EXPECT_EQ(other.dev.world().current_account_name(), "Sardor");
  EXPECT_EQ(other.switcher.last_failure(), SwitchFailure::PanelNotOpened);
}

TEST(AccountSwitcherWorld, AMissingGeometryTapsNothing) {
  Rig rig(accounts_world(THREE), {1600, 900}, Value(ValueMap()));
  EXPECT_FALSE(rig.switcher.switch_to("FARMER01"));
  EXPECT_EQ(rig.dev.taps, 0);
  EXPECT_EQ(rig.dev.swipes, 0);
}

TEST(FallbackPinch, TwoFingersComeTogetherOnTheCentreLine) {
  const std::string cmd = fallback_pinch_command(1600, 900);
  EXPECT_EQ(cmd.rfind("sendevent /dev/input/event2 3 47 0 && ", 0), 0u);
  EXPECT_NE(cmd.find("sendevent /dev/input/event2 3 53 368 && "), std::string::npos);   // 800 - 432
  EXPECT_NE(cmd.find("sendevent /dev/input/event2 3 53 1232 && "), std::string::npos);  // 800 + 432
  EXPECT_NE(cmd.find("3 53 668 && "), std::string::npos);  // the last step: 800 - 132
  EXPECT_NE(cmd.find("1 330 0 && sendevent /dev/input/event2 3 57 4294967295"), std::string::npos);
  EXPECT_EQ(cmd.find("3 48 "), std::string::npos);  // no touch-major lines
}

}  // namespace
}  // namespace sarvik::accounts
