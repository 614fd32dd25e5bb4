/*
 * Checks how the rotation's progress survives between runs as a JSON file. Loading always hands
 * back a usable state, with defaults in place of whatever cannot be read, and saving replaces the
 * whole file while keeping fields the program does not know. The tests write real files in a
 * temporary folder and capture the log to see which failures are reported.
 */
#include "accounts/rotation_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace sarvik::accounts {
namespace {

TEST(RotationState, RoundTripKeepsUnknownFieldsAndUnicode) {
  testing::TempDir dir;
  dir.write("rotation_state.json", R"({"current_account": "САРДОР", "gui_note": {"x": 1},
    "known_accounts": [{"name": "САРДОР", "avatar_hash": 18446744073709551615}, {"name": "BOB"}, {"avatar_hash": 3}, 7],
    "rotation_index": 1, "attacks_since_switch": 4, "last_switch_ts": 1700000000.5})");
  RotationState s = load_rotation_state(dir.file("rotation_state.json"));
  ASSERT_TRUE(s.current_account);
  EXPECT_EQ(*s.current_account, "САРДОР");
  ASSERT_EQ(s.known_accounts.size(), 2u);  // entries without a name are left out
  // The value is 2^64 - 1, the largest avatar hash; reading it as a signed or floating number
  // would change it.
  EXPECT_EQ(s.known_accounts[0].avatar_hash, 18446744073709551615ull);
  // An entry without a hash is kept, with 0 in its place.
  EXPECT_EQ(s.known_accounts[1].avatar_hash, 0u);
  EXPECT_EQ(s.rotation_index, 1);
  EXPECT_EQ(s.attacks_since_switch, 4);
  EXPECT_DOUBLE_EQ(s.last_switch_ts, 1700000000.5);
  s.attacks_since_switch = 5;
  ASSERT_TRUE(save_rotation_state(dir.file("rotation_state.json"), s));
  const std::string text = dir.read("rotation_state.json");
  EXPECT_NE(text.find("\"САРДОР\""), std::string::npos);  // not \u escapes
  EXPECT_NE(text.find("\n  \"known_accounts\""), std::string::npos);  // indentation 2
  const auto j = nlohmann::json::parse(text);
  // The unknown field travels inside the loaded state, so changing one member and saving does not
  // erase it.
  EXPECT_EQ(j["gui_note"]["x"], 1);
  EXPECT_EQ(j["attacks_since_switch"], 5);
  EXPECT_EQ(load_rotation_state(dir.file("rotation_state.json")).known_accounts, s.known_accounts);
}

// Text that is not a JSON object gives a warning. The last case is a valid object with unusable
// values: each falls back by itself, the negative attack count to 0, without a warning.
TEST(RotationState, BadFilesGiveDefaults) {
  testing::TempDir dir;
  struct Case {
    const char* text;
    bool warns;
  } cases[] = {
      {"", true}, {"{\"current_account\": \"A\", \"known_acc", true}, {"not json", true}, {"[1, 2]", true},
      {"{\"current_account\": 5, \"rotation_index\": \"x\", \"attacks_since_switch\": -3, \"last_switch_ts\": null}", false},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case keeps one case's warning from counting for the next.
    testing::LogCapture logs;
    dir.write("s.json", c.text);
    const RotationState s = load_rotation_state(dir.file("s.json"));
    EXPECT_FALSE(s.current_account) << c.text;
    EXPECT_TRUE(s.known_accounts.empty());
    EXPECT_EQ(s.rotation_index, -1);
    EXPECT_EQ(s.attacks_since_switch, 0);
    EXPECT_EQ(s.last_switch_ts, 0.0);
    bool warned = false;
    for (const auto& r : logs.records())
      warned = warned || (r.level == logging::Level::WARNING && r.message.find("rotation_state.json o'qib bo'lmadi (") == 0);
    EXPECT_EQ(warned, c.warns) << c.text;
  }
  testing::LogCapture quiet;
  EXPECT_FALSE(load_rotation_state(dir.file("missing.json")).current_account);
  // A missing file also gives defaults, but nothing is logged.
  EXPECT_TRUE(quiet.records().empty());
}

TEST(RotationState, SaveIsAtomicAndAFailureIsReported) {
  testing::TempDir dir;
  RotationState s;
  s.current_account = "A";
  const std::string path = dir.file("logs/rotation_state.json");
  ASSERT_TRUE(save_rotation_state(path, s));  // creates the folder
  // The file is replaced by a rename: no temporary file is left beside it.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.file("logs"))) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  testing::LogCapture logs;
  // A rename cannot put a file in the place of a folder, so this save has to fail.
  std::filesystem::create_directories(dir.file("blocked/rotation_state.json"));  // a folder in the way
  EXPECT_FALSE(save_rotation_state(dir.file("blocked/rotation_state.json"), s));
  bool warned = false;
  for (const auto& r : logs.records()) warned = warned || r.message.find("rotation_state.json saqlanmadi: ") == 0;
  EXPECT_TRUE(warned);
  // The failed save went to another path; the state saved first still loads.
  EXPECT_EQ(*load_rotation_state(path).current_account, "A");
}

}  // namespace
}  // namespace sarvik::accounts
