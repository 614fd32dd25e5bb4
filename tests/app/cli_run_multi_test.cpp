// `sarvik run-multi` run as a process: the dry run's lines and the refusals of bad lists.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace sarvik {
namespace {

using testing::ProcessResult;
using testing::TempDir;

// The working directory is the test's own folder, so the relative config, logs and templates paths
// stay inside it. The last argument keeps the user's normal rights.
ProcessResult sarvik_run_multi(const std::vector<std::string>& args, const std::string& cwd) {
  return testing::run_program(std::string(SARVIK_BIN_DIR) + "/sarvik", args, cwd, false);
}

TEST(CliRunMulti, DryRunPrintsOneLinePerInstance) {
  TempDir dir;
  // The first entry is a bare serial, and its name is the serial with the colon turned into an
  // underscore. The second brings its own name and an override that changes the strategy of that
  // instance only.
  dir.write("config.yaml",
            "bot: {max_retries: 3}\n"
            "emulators:\n"
            "  - 127.0.0.1:5555\n"
            "  - {serial: '127.0.0.1:5565', name: bs2, overrides: {strategy: farming_only}}\n");
  auto r = sarvik_run_multi({"run-multi", "--dry-run"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Ko'p-emulyator dry-run: 2 ta instans qurildi.\n"
                       "  - 127.0.0.1_5555: serial=127.0.0.1:5555, stats=logs/stats_127.0.0.1_5555.json, strategy=mixed\n"
                       "  - bs2: serial=127.0.0.1:5565, stats=logs/stats_bs2.json, strategy=farming_only\n"
                       "\nDry-run: haqiqiy ulanish amalga oshirilmadi.\n"),
            std::string::npos)
      << r.out;
  // The stats path is only printed; a dry run does not create the file.
  EXPECT_FALSE(std::filesystem::exists(dir.file("logs/stats_bs2.json")));
}

TEST(CliRunMulti, BadListsEndWithCodeOne) {
  TempDir dir;
  // The value is a single string where a list is expected.
  dir.write("config.yaml", "bot: {max_retries: 3}\nemulators: 127.0.0.1:5555\n");
  auto dry = sarvik_run_multi({"run-multi", "--dry-run"}, dir.path());
  EXPECT_EQ(dry.exit_code, 1);
  EXPECT_NE(dry.out.find("XATO: `emulators` ro'yxat (list) bo'lishi kerak"), std::string::npos) << dry.out;

  // The real run checks the templates first, then the list, and shows how to fill it.
  auto no_templates = sarvik_run_multi({"run-multi"}, dir.path());
  // The list in the config is still the bad one, yet the complaint is about the templates, which
  // shows the order of the checks.
  EXPECT_EQ(no_templates.exit_code, 1);
  EXPECT_NE(no_templates.out.find("Templates papkasi bo'sh yoki topilmadi!"), std::string::npos) << no_templates.out;
  std::filesystem::create_directories(dir.file("templates"));
  // A file with a template's name is enough to get past the templates check here; the list error
  // is reached although the content is no image.
  dir.write("templates/home_village.png", "not really a png");
  dir.write("config.yaml", "bot: {max_retries: 3}\nlogging: {file: run.log}\nemulators: []\n");
  auto empty = sarvik_run_multi({"run-multi"}, dir.path());
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_NE(empty.out.find("Ko'p-emulyator config xatosi: config'да `emulators` ro'yxati yo'q yoki bo'sh"),
            std::string::npos)
      << empty.out;
  // This line belongs to the sample entry printed after the error.
  EXPECT_NE(empty.out.find("    name: bs1"), std::string::npos) << empty.out;
  EXPECT_FALSE(std::filesystem::exists(dir.file("sarvik.lock")));  // released on the way out
}

}  // namespace
}  // namespace sarvik
