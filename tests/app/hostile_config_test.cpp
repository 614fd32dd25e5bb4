// Configuration files a user may really have, valid or hostile, through the program as it runs:
// a file is changed only into text that reads as the same settings plus the intended changes,
// and nothing crashes or hangs.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/yaml_io.h"
#include "support/temp_dir.h"

namespace sarvik {
namespace {

using testing::ProcessResult;
using testing::TempDir;

ProcessResult dry_run(const TempDir& dir, const std::string& config = "config.yaml") {
  return testing::run_program(std::string(SARVIK_BIN_DIR) + "/sarvik", {"run", "--dry-run", "-c", config}, dir.path());
}

// Valid documents whose layout the line-based repair cannot follow: left byte for byte, the
// message says so, and the next start reads them just the same.
TEST(HostileConfig, LayoutsTheTextStepCannotFollowAreLeftAsTheyAre) {
  const std::vector<std::string> documents = {
      "{bot: {max_retries: 9}, zoom: {steps: 15}}\n",
      "bot:\n  max_retries: 9\ndark_elixir_enabled: false\n...\n",
      "- bot\n- zoom\n",
      "just a scalar\n",
  };
  for (const auto& text : documents) {
    TempDir dir;
    dir.write("config.yaml", text);
    for (int start = 0; start < 2; ++start) {
      auto r = dry_run(dir);
      EXPECT_EQ(r.exit_code, 0) << text << r.err;
      EXPECT_EQ(dir.read("config.yaml"), text) << "start " << start;
      EXPECT_EQ(r.out.find("Config yangilandi"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("o'tkazib yuborildi"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Config fayli o'zgartirilmadi"), std::string::npos) << text << r.out;
    }
  }
}

// A file the repair can change still gets every fix, and reads as the old settings plus them.
TEST(HostileConfig, RepairedFileReadsAsTheOldTreePlusTheFixes) {
  TempDir dir;
  const std::string text = "bot:\n  max_retries: 9   # mine\nzoom: {steps: 15}\ndark_elixir_enabled: false\n";
  dir.write("config.yaml", text);
  auto r = dry_run(dir);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Value after = yaml::parse(dir.read("config.yaml"));
  EXPECT_EQ(after.get_int("bot.max_retries", 0), 9);
  EXPECT_EQ(after.get_bool("dark_elixir_enabled", false), true);
  EXPECT_EQ(after.get_int("zoom.steps", 0), 15);  // a flow mapping is not entered
  EXPECT_EQ(after.get_string("config_version", ""), "1.7.0");
  EXPECT_TRUE(after.find("telemetry"));
  EXPECT_NE(dir.read("config.yaml").find("max_retries: 9   # mine\n"), std::string::npos);
}

TEST(HostileConfig, ByteOrderMarkIsKeptAndTheFirstLineIsFixed) {
  TempDir dir;
  dir.write("config.yaml", "\xEF\xBB\xBF" "dark_elixir_enabled: false\nconfig_version: \"1.4.0\"\n");
  ASSERT_EQ(dry_run(dir).exit_code, 0);
  const std::string once = dir.read("config.yaml");
  EXPECT_EQ(once.rfind("\xEF\xBB\xBF" "dark_elixir_enabled: true\n", 0), 0u) << once;
  EXPECT_NE(once.find("config_version: \"1.7.0\""), std::string::npos);
  ASSERT_EQ(dry_run(dir).exit_code, 0);
  EXPECT_EQ(dir.read("config.yaml"), once);  // nothing stale is left to fix again
}

TEST(HostileConfig, VersionKeyWithoutValueGetsTheVersionNotASecondKey) {
  TempDir dir;
  dir.write("config.yaml", "config_version:\ndark_elixir_enabled: false\n");
  ASSERT_EQ(dry_run(dir).exit_code, 0);
  const std::string after = dir.read("config.yaml");
  EXPECT_EQ(after.find("config_version"), after.rfind("config_version")) << after;
  EXPECT_EQ(yaml::parse(after).get_string("config_version", ""), "1.7.0");
  EXPECT_EQ(yaml::parse(after).get_bool("dark_elixir_enabled", false), true);
}

TEST(HostileConfig, FolderGivenAsTheConfigurationIsNamedAsSuch) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("conf.d"));
  auto r = dry_run(dir, "conf.d");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.find("bo'sh"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("bu papka, fayl emas"), std::string::npos) << r.err;
}

// Input that used to crash the program (deep recursion, exhausted memory) ends with a clear
// error or is read; never a signal.
TEST(HostileConfig, HugeOrNestedInputEndsCleanly) {
  struct Case {
    std::string name;
    std::string text;
    int exit_code;
    std::string message;  // in standard error, when the exit code is 1
  };
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'k'; ++c)
    laughs += std::string(1, c) + ": &" + c + " [*" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) +
              ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" +
              char(c - 1) + ", *" + char(c - 1) + "]\n";
  const std::vector<Case> cases = {
      {"long line", "note: " + std::string(50000, 'x') + "\n", 0, ""},
      {"long number", "n: " + std::string(100000, '7') + "\n", 0, ""},
      {"long flow map", "{" + std::string(4700, ' ') + "a: 1}\n", 0, ""},
      {"aliases", laughs, 1, "juda katta"},
      {"nesting", std::string(100000, '[') + std::string(100000, ']') + "\n", 1, "juda chuqur"},
      {"nested maps", [] {
         std::string t;
         for (int i = 0; i < 300; ++i) t += std::string(static_cast<size_t>(i), ' ') + "k:\n";
         return t;
       }(),
       1, "juda chuqur"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("config.yaml", c.text);
    auto r = dry_run(dir);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.err.substr(0, 500);
    if (!c.message.empty()) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << r.err.substr(0, 500);
    }
  }
}

// The dry-run print reads back as the settings, whatever characters a value holds.
TEST(HostileConfig, DryRunPrintReadsBack) {
  TempDir dir;
  dir.write("config.yaml",
            "instance_name: \"a\\u2028b\\x85c\\u2029d\\ue000\\x01e\"\n"
            "note: \"...\"\nother: \"--- x\"\ntab: \"a\\tb\"\nconfig_version: \"1.7.0\"\n");
  auto r = dry_run(dir);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string head = "Config yuklandi. Sozlamalar:\n";
  const std::string tail = "\n\nDry-run: haqiqiy ulanish amalga oshirilmadi.\n";
  const size_t at = r.out.find(head);
  ASSERT_NE(at, std::string::npos) << r.out;
  ASSERT_GE(r.out.size(), at + head.size() + tail.size());
  const std::string printed = r.out.substr(at + head.size(), r.out.size() - at - head.size() - tail.size());
  Value back = yaml::parse(printed);
  Value file = yaml::parse(dir.read("config.yaml"));
  EXPECT_EQ(back.get_string("instance_name", ""), file.get_string("instance_name", "?"));
  EXPECT_EQ(back.get_string("note", ""), "...");
  EXPECT_EQ(back.get_string("other", ""), "--- x");
}

// A token never reaches a message, whatever its type or tag.
TEST(HostileConfig, SecretNeverShown) {
  const std::vector<std::string> tokens = {
      "!!int 555:SECRET", "!!float 555:SECRET", "!!bool 555:SECRET", "!!null 555:SECRET", "!custom 555:SECRET",
      "[555, SECRET]", "{555: SECRET}", "555:SECRET"};
  for (const auto& token : tokens) {
    TempDir dir;
    dir.write("config.yaml", "telegram:\n  bot_token: " + token + "\n");
    auto r = dry_run(dir);
    EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << token << r.out;
    EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << token << r.err;
  }
}

}  // namespace
}  // namespace sarvik
