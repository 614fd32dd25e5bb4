/*
 * Covers where log files go, how a record is turned into a line, and how sinks deliver lines to
 * files and callbacks. The path tests change environment variables through EnvGuard, and the file
 * tests write into a TempDir and read the lines back. Sinks and the level are state of the whole
 * process, so tests that install sinks remove them again with replace_sinks({}) before their
 * locals go away.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "app/app_paths.h"
#include "app/log.h"
#include "support/temp_dir.h"

namespace sarvik {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Sets or, for a null value, unsets an environment variable for one scope and puts the earlier
// state back at its end. Guards on the same name must nest, because each one restores what it
// found.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    // Copied before the change below, since setenv may invalidate the pointer that getenv
    // returned.
    if (had_) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvGuard() {
    if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::string old_;
  // Tells a variable that was unset from one that was set to an empty text, so the destructor can
  // restore either state.
  bool had_ = false;
};

TEST(AppPaths, UserDataDirFollowsXdg) {
  EnvGuard xdg("XDG_DATA_HOME", "/tmp/xdg-test");
  EXPECT_EQ(user_data_dir(), "/tmp/xdg-test/sarvik");
  EXPECT_EQ(log_dir(), "/tmp/xdg-test/sarvik/logs");
  // This guard saves the value set by the first one; as locals are destroyed in reverse order, the
  // first guard still restores the original last.
  EnvGuard no_xdg("XDG_DATA_HOME", nullptr);
  EnvGuard home("HOME", "/home/someone");
  EXPECT_EQ(user_data_dir(), "/home/someone/.local/share/sarvik");
}

// The rules take the platform flag and the folders as arguments, so the Windows results can be
// checked on any system without touching the environment.
TEST(AppPaths, UserDataDirRules) {
  EXPECT_EQ(user_data_dir_for(true, "C:\\Users\\u\\AppData\\Roaming", "", "C:\\Users\\u"),
            "C:\\Users\\u\\AppData\\Roaming\\sarvik");
  EXPECT_EQ(user_data_dir_for(true, "", "", "C:\\Users\\u"), "C:\\Users\\u\\sarvik");
  EXPECT_EQ(user_data_dir_for(false, "", "/x/data", "/home/u"), "/x/data/sarvik");
  EXPECT_EQ(user_data_dir_for(false, "", "", "/home/u"), "/home/u/.local/share/sarvik");
}

TEST(AppPaths, ResolveLogFile) {
  EnvGuard xdg("XDG_DATA_HOME", "/tmp/xdg-test");
  std::string daily = current_log_file(std::chrono::system_clock::now());
  EXPECT_EQ(fs::path(daily).parent_path(), "/tmp/xdg-test/sarvik/logs");
  EXPECT_TRUE(std::regex_match(fs::path(daily).filename().string(), std::regex(R"(bot-\d{4}-\d{2}-\d{2}\.log)")));
  // Old default names, with either slash and with blanks around them, all lead to the daily file.
  // A path of the user's own is kept as it is, and a value that is not text counts as no choice.
  for (const char* legacy : {"", "  ", "bot.log", "logs/bot.log", "logs\\bot.log", " logs/bot.log "}) {
    EXPECT_EQ(resolve_log_file(std::string(legacy)), daily) << legacy;
  }
  EXPECT_EQ(resolve_log_file(std::string("D:/x/my.log")), "D:/x/my.log");
  EXPECT_EQ(resolve_log_file(Value(5)), daily);
}

TEST(LogFormat, ConsoleAndFileLines) {
  logging::Record r;
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026. The -1 in
  // tm_isdst lets mktime decide on summer time, which keeps the hour at 12 in local time.
  tm.tm_year = 126;
  tm.tm_mon = 11;
  tm.tm_mday = 20;
  tm.tm_hour = 12;
  tm.tm_min = 0;
  tm.tm_sec = 1;
  tm.tm_isdst = -1;
  r.time = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  r.level = logging::Level::INFO;
  r.logger = "bot";
  r.thread = "bot-bs1";
  r.message = "salom";
  // The first flag adds the thread name, the second the date. Level names are padded to 8
  // characters, so INFO is followed by five blanks and WARNING by two.
  EXPECT_EQ(logging::format_line(r, {true, false}), "[12:00:01] bot-bs1 INFO     bot: salom");
  EXPECT_EQ(logging::format_line(r, {false, true}), "[2026-12-20 12:00:01] INFO     bot: salom");
  r.level = logging::Level::WARNING;
  EXPECT_EQ(logging::format_line(r, {false, false}), "[12:00:01] WARNING  bot: salom");
}

TEST(LogLevels, UnknownNamesFallBack) {
  EXPECT_EQ(logging::parse_level("verbose", logging::Level::INFO), logging::Level::INFO);
  EXPECT_EQ(logging::parse_level("debug", logging::Level::INFO), logging::Level::DEBUG);
  EXPECT_EQ(logging::parse_level("nope", logging::Level::DEBUG), logging::Level::DEBUG);
}

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(SetupLogging, WritesFileAndConsoleLevels) {
  TempDir dir;
  LoggingOptions o;
  o.level = "verbose";  // unknown: console at INFO
  o.log_file = dir.file("sub/app.log");
  o.console = false;
  std::string path = setup_logging(o);
  EXPECT_EQ(path, dir.file("sub/app.log"));
  logging::Logger log("test");
  log.debug("debug %d", 1);
  log.info("info %s", "two");
  logging::flush_all();
  auto lines = lines_of(path);
  // The first line is written by setup_logging itself. The debug line must be there too: the level
  // option does not limit the file.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("INFO     app_paths: Log fayli: " + path + " (DEBUG to'liq)"), std::string::npos);
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] DEBUG    test: debug 1)")))
      << lines[1];
  EXPECT_NE(lines[2].find("INFO     test: info two"), std::string::npos);
  logging::replace_sinks({});
}

TEST(SetupLogging, UnwritableFolderFallsBackToWorkingFolder) {
  TempDir dir;
  // A folder cannot be created beneath a regular file, so opening the log fails whatever rights
  // the test runs with.
  dir.write("blocker", "a file, not a folder");
  auto old = fs::current_path();
  fs::current_path(dir.path());
  LoggingOptions o;
  o.console = false;
  o.log_file = dir.file("blocker/inside/app.log");
  std::string path = setup_logging(o);
  // Restored before the checks so a failure cannot leave later tests in a folder that TempDir
  // removes. The returned path is relative, hence the dir.file(path) lookup below.
  fs::current_path(old);
  logging::replace_sinks({});
  EXPECT_EQ(fs::path(path).parent_path(), "logs");
  EXPECT_TRUE(fs::exists(dir.file(path)));
}

TEST(RotatingFileSink, RotatesWithNumberedSuffixes) {
  TempDir dir;
  std::string path = dir.file("r.log");
  // A line here takes at least 84 bytes, so three never fit into the limit of 200. The checks
  // below expect two per file: k and l in the live file, i and j in ".1", g and h in ".2", with
  // older ones dropped.
  auto sink = std::make_shared<logging::RotatingFileSink>(logging::Level::DEBUG, path, 200, 2, logging::LineFormat{});
  logging::Record r{std::chrono::system_clock::now(), logging::Level::INFO, "t", "MainThread", std::string(60, 'x')};
  for (int i = 0; i < 12; ++i) {
    r.message = std::string(60, static_cast<char>('a' + i));
    sink->emit(r);
  }
  sink->flush();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(fs::exists(path + ".1"));
  EXPECT_TRUE(fs::exists(path + ".2"));
  EXPECT_FALSE(fs::exists(path + ".3"));
  for (const auto& p : {path, path + ".1", path + ".2"}) EXPECT_LE(fs::file_size(p), 200u) << p;
  // The newest record is in the live file, the one before it in ".1".
  auto live = lines_of(path);
  ASSERT_FALSE(live.empty());
  EXPECT_NE(live.back().find(std::string(60, 'l')), std::string::npos);
  auto first = lines_of(path + ".1");
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first.back().find(std::string(60, 'j')), std::string::npos);
}

TEST(LoggingConcurrency, WholeLinesFromManyThreads) {
  TempDir dir;
  std::string path = dir.file("c.log");
  // With both limits at 0 the file must not rotate, as all 1600 lines (8 threads of 200) are
  // expected in it.
  logging::replace_sinks(
      {std::make_shared<logging::RotatingFileSink>(logging::Level::DEBUG, path, 0, 0, logging::LineFormat{true, true})});
  logging::set_level(logging::Level::DEBUG);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      logging::set_thread_name("worker-" + std::to_string(t));
      logging::Logger log("conc");
      for (int i = 0; i < 200; ++i) log.info("thread %d line %d %s", t, i, std::string(100, 'z'));
    });
  }
  for (auto& th : threads) th.join();
  logging::replace_sinks({});
  auto lines = lines_of(path);
  ASSERT_EQ(lines.size(), 1600u);
  std::regex shape(R"(\[[^\]]+\] worker-(\d) INFO     conc: thread (\d) line \d+ z{100})");
  for (const auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, shape)) << l;
    // The name set inside the thread must match the number in its message, which proves that
    // thread names are kept per thread.
    EXPECT_EQ(m[1], m[2]);
  }
}

TEST(GUILogHandler, ThrowingCallbackNeverReachesTheCaller) {
  int calls = 0;
  auto handler = std::make_shared<logging::GUILogHandler>(logging::Level::INFO,
                                                          [&](const logging::Record& rec, const std::string& line) {
                                                            ++calls;
                                                            EXPECT_EQ(rec.message, "hello");
                                                            EXPECT_NE(line.find("INFO     gui: hello"), std::string::npos);
                                                            throw std::runtime_error("callback broke");
                                                          });
  logging::replace_sinks({handler});
  logging::set_level(logging::Level::DEBUG);
  logging::Logger log("gui");
  EXPECT_NO_THROW(log.info("hello"));
  EXPECT_NO_THROW(log.debug("below the handler's level"));
  // The callback refers to the local counter, so the handler must leave the global list before
  // this function returns. The count stays 1 because the debug record is below the handler's INFO
  // level.
  logging::replace_sinks({});
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace sarvik
