// The sarvik command line run as a process: exit codes, messages, and what it leaves on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace sarvik {
namespace {

using testing::ProcessResult;
using testing::TempDir;

const std::string kSarvik = std::string(SARVIK_BIN_DIR) + "/sarvik";

// Runs the built program as a child process and collects its exit code and both output streams.
// With unprivileged set it runs without root's rights, which the file permission tests need.
ProcessResult sarvik(const std::vector<std::string>& args, const std::string& cwd, bool unprivileged = false) {
  return testing::run_program(kSarvik, args, cwd, unprivileged);
}

// Code 2 stands for a wrong command line, with the usage text on stderr; a version or help request
// ends with 0.
TEST(Cli, VersionAndUsage) {
  TempDir dir;
  for (const char* flag : {"--version", "-V"}) {
    auto r = sarvik({flag}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Sarvik v1.7.0\n");
  }
  auto none = sarvik({}, dir.path());
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_NE(none.err.find("usage: sarvik"), std::string::npos);
  auto bad = sarvik({"--bogus", "run"}, dir.path());
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("--bogus"), std::string::npos);
  // The level is checked against a fixed set while the arguments are parsed, before a config file
  // is looked for: the folder has none, and that would have ended with 1.
  auto level = sarvik({"--log-level", "LOUD", "run", "--dry-run"}, dir.path());
  EXPECT_EQ(level.exit_code, 2);
  auto help = sarvik({"--help"}, dir.path());
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Config fayl yo'li (standart: config.yaml)"), std::string::npos);
  EXPECT_NE(help.out.find("Botni ishga tushirish (terminal rejimi)"), std::string::npos);
}

TEST(Cli, DryRunMasksTheTokenAndEndsWithTheClosingLine) {
  TempDir dir;
  // Besides the token the file sets max_retries to 9, a value that must be printed as it is, so
  // the test also shows that the masking leaves ordinary settings alone.
  dir.write("config.yaml", "telegram:\n  bot_token: \"123456:VERY-SECRET-TOKEN\"\n  chat_id: 42\nbot:\n  max_retries: 9\n");
  auto r = sarvik({"run", "--dry-run", "-c", "config.yaml"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("VERY-SECRET"), std::string::npos);
  EXPECT_NE(r.out.find("Config yuklandi. Sozlamalar:\n"), std::string::npos);
  EXPECT_NE(r.out.find("bot_token: \"********\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("max_retries: 9"), std::string::npos);
  const std::string closing = "\n\nDry-run: haqiqiy ulanish amalga oshirilmadi.\n";
  ASSERT_GE(r.out.size(), closing.size());
  // The comparison takes the last characters of the output, so the closing line must be the very
  // end, with nothing printed after it.
  EXPECT_EQ(r.out.substr(r.out.size() - closing.size()), closing);
  // The token stays in the file as the user wrote it.
  EXPECT_NE(dir.read("config.yaml").find("123456:VERY-SECRET-TOKEN"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.file("logs")));  // dry-run sets up no logging
}

TEST(Cli, MissingAndEmptyConfig) {
  TempDir dir;
  auto missing = sarvik({"run", "--dry-run", "-c", "nope.yaml"}, dir.path());
  EXPECT_EQ(missing.exit_code, 1);
  // The whole output is compared: the error goes to stdout, names the path as it was given and
  // says what to copy.
  EXPECT_EQ(missing.out,
            "XATO: Config fayl topilmadi: nope.yaml\nStandart config.yaml faylidan nusxa oling va tahrirlang.\n");
  // A file with only a comment parses to nothing and is reported as empty, not as missing.
  dir.write("empty.yaml", "# nothing here\n");
  auto empty = sarvik({"run", "--dry-run", "--config", "empty.yaml"}, dir.path());
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.out, "XATO: Config fayl bo'sh: empty.yaml\n");
}

TEST(Cli, MalformedYamlNamesThePlaceAndLeavesTheFile) {
  TempDir dir;
  // The bracket after max_retries is never closed, so the parser fails partway through and can
  // name the place.
  const std::string text = "bot:\n  max_retries: [1, 2\nzoom: {steps: 15}\n";
  dir.write("config.yaml", text);
  auto r = sarvik({"run", "--dry-run"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("config.yaml:"), std::string::npos) << r.err;
  // Loading may write a migrated config back, so the test makes sure a file that did not parse is
  // not replaced.
  EXPECT_EQ(dir.read("config.yaml"), text);
}

TEST(Cli, UnreadableFileNamesIt) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  dir.write("config.yaml", "bot: {}\n");
  ::chmod(dir.file("config.yaml").c_str(), 0000);
  // Root can read a file whatever its mode, so only an unprivileged run meets the refusal. The
  // open mode on the folder lets that user reach the file.
  auto r = sarvik({"run", "--dry-run"}, dir.path(), /*unprivileged=*/true);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("config.yaml"), std::string::npos) << r.err;
}

TEST(Cli, ReadOnlyFileIsLoadedAndNotWritten) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  // An incomplete config that loading would complete and write back, which is what brings the run
  // to the write that fails.
  const std::string text = "dark_elixir_enabled: false\n";
  dir.write("config.yaml", text);
  ::chmod(dir.file("config.yaml").c_str(), 0444);
  auto r = sarvik({"run", "--dry-run"}, dir.path(), /*unprivileged=*/true);
  // A failed write is a notice, not an error: the run goes on with the settings in memory and ends
  // with 0.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Config migratsiyasi yozilmadi (e'tiborsiz): "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Dry-run: haqiqiy ulanish amalga oshirilmadi."), std::string::npos);
  // The folder is open to everyone, so its permissions alone would not stop a rename over the
  // read-only file; the text must still be the same.
  EXPECT_EQ(dir.read("config.yaml"), text);
}

TEST(Cli, ShippedConfigLoads) {
  TempDir dir;
  // The test works on a copy, so a migration could not alter the file in the source tree.
  std::filesystem::copy_file(std::string(SARVIK_SOURCE_DIR) + "/config.yaml", dir.file("config.yaml"));
  auto r = sarvik({"run", "--dry-run"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The shipped file is complete and current: loading it changes nothing.
  EXPECT_EQ(r.out.find("Config migratsiyasi"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Config yangilandi"), std::string::npos) << r.out;
}

// Every command of the program is known to the parser with its options, also before its
// subsystem is built.
TEST(Cli, EveryCommandIsKnownWithItsOptions) {
  TempDir dir;
  // Each command comes with pieces of its help text; an empty list, as for gui, checks only that
  // its help ends with 0.
  const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
      {"calibrate", {"Bir martalik kalibratsiya — template va ROI belgilash"}},
      {"run", {"ADB'ni ulash emas, konfiguratsiyani tekshirish"}},
      {"run-multi", {"Instans configларni qurib ko'rsatadi, haqiqiy ulanish qilmaydi"}},
      {"gui", {}},
      {"doctor", {"Funksiya-tayyorlik tekshiruvi (qaysi template/ROI kalibrlangan)"}},
      {"stats", {"--daily", "--day DAY", "--db PATH", "Kunlik hisobot (jami o'rniga bitta kun)"}},
      {"dashboard", {"--logs-dir DIR", "--host HOST", "--port N", "Server porti (std: 8765)"}},
  };
  for (const auto& [name, texts] : commands) {
    auto r = sarvik({name, "--help"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
    for (const auto& t : texts) EXPECT_NE(r.out.find(t), std::string::npos) << name << " lacks " << t << "\n" << r.out;
  }
  // An integer option refuses text as a usage error.
  auto port = sarvik({"dashboard", "--port", "abc"}, dir.path());
  // The refusal comes from parsing, so no server is started.
  EXPECT_EQ(port.exit_code, 2);
  EXPECT_NE(port.err.find("usage: sarvik"), std::string::npos);
}

TEST(Cli, UnknownOrMissingCommandNamesTheValidOnes) {
  TempDir dir;
  // Both messages must list the commands in this order, so a command added to the program has to
  // be added here too.
  const std::string names = "calibrate, run, run-multi, gui, doctor, stats, dashboard, inventory";
  // The folder has no my.yaml, but the unknown command is reported first, with the usage code 2
  // rather than the config code 1.
  auto unknown = sarvik({"-c", "my.yaml", "calibrat"}, dir.path());
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.err.find("noma'lum buyruq 'calibrat' (mavjud buyruqlar: " + names + ")"), std::string::npos)
      << unknown.err;
  auto none = sarvik({"--log-level", "DEBUG"}, dir.path());
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_NE(none.err.find("buyruq ko'rsatilmagan (mavjud buyruqlar: " + names + ")"), std::string::npos) << none.err;
}

}  // namespace
}  // namespace sarvik
