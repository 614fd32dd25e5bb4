/*
 * Starts real child processes through run_process and checks what comes back: exit code, both
 * output streams, environment, time-out, interruption and failure to start. Every child goes
 * through the run helper, which fills a ProcessOptions; the children are small POSIX tools such as
 * sh, printf and sleep, and one test also reads /proc. The last two tests cover Interruptor's own
 * sleep and find_in_path without a child.
 */
#include "device/process.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace sarvik::device {
namespace {

// The default limit of ten seconds turns a hung child into a failed test instead of a stalled
// suite. The interruptor is passed as a raw pointer, so it must outlive the call.
ProcessResult run(std::vector<std::string> argv, std::optional<double> timeout = 10.0,
                  std::map<std::string, std::string> env = {}, const Interruptor* interruptor = nullptr) {
  ProcessOptions o;
  o.argv = std::move(argv);
  o.timeout_s = timeout;
  o.env = std::move(env);
  o.interruptor = interruptor;
  return run_process(o);
}

TEST(RunProcess, ArgumentsReachTheChildVerbatimWithoutAShell) {
  const std::string tricky = "a b; echo injected && $(id) `x` 'q' \"d\" *";
  ProcessResult r = run({"printf", "%s|%s", tricky, ""});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, tricky + "|");
  EXPECT_EQ(r.err, "");
}

TEST(RunProcess, ExitCodeAndStreamsAreKeptApart) {
  // A non-zero exit is an ordinary result here: run_process returns it with both streams filled
  // and does not throw.
  ProcessResult r = run({"sh", "-c", "printf out; printf err >&2; exit 3"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
}

TEST(RunProcess, ExtraEnvironmentOverridesAndAdds) {
  ::setenv("SARVIK_PROCESS_TEST_OLD", "old", 1);
  // HOME is not in the passed map, so finding it in the output shows that the map is laid over the
  // parent's environment and does not replace it.
  ProcessResult r = run({"sh", "-c", "printf '%s,%s,%s' \"$SARVIK_PROCESS_TEST_OLD\" \"$SARVIK_PROCESS_TEST_NEW\" \"$HOME\""},
                        10.0, {{"SARVIK_PROCESS_TEST_OLD", "replaced"}, {"SARVIK_PROCESS_TEST_NEW", "new"}});
  EXPECT_EQ(r.out, std::string("replaced,new,") + std::getenv("HOME"));
}

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Both streams far beyond a pipe buffer, stderr first: a reader that waits on stdout only
  // would hang until the time-out.
  ProcessResult r = run({"sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 5000000 /dev/zero | tr '\\0' o"}, 20.0);
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.err.size(), 3000000u);
  ASSERT_EQ(r.out.size(), 5000000u);
  EXPECT_EQ(r.err.find_first_not_of('e'), std::string::npos);
  EXPECT_EQ(r.out.find_first_not_of('o'), std::string::npos);
}

TEST(RunProcess, BinaryOutputIsByteExact) {
  std::string expected;
  for (int i = 0; i < 256; ++i) expected += static_cast<char>(i);
  expected += "\r\n\r\n\x1a\n";
  // printf's %b expands the escapes itself, so the argument holds printable text only; a raw NUL
  // could not travel in argv. For i = 10 the lambda writes \0012.
  ProcessResult r = run({"printf", "%b", [] {
                           std::string esc;
                           for (int i = 0; i < 256; ++i) {
                             char buf[8];
                             std::snprintf(buf, sizeof buf, "\\0%03o", i);
                             esc += buf;
                           }
                           return esc + "\\r\\n\\r\\n\\032\\n";
                         }()});
  EXPECT_EQ(r.out, expected);
}

TEST(RunProcess, TimeoutKillsTheWholeProcessGroup) {
  const auto pid_file = std::filesystem::temp_directory_path() / ("sarvik_pt_" + std::to_string(::getpid()));
  // A file left by an earlier process with the same pid would supply a wrong grandchild.
  std::filesystem::remove(pid_file);
  try {
    // The shell writes the pid of its background sleep to the file named by $0, which sh -c takes
    // from the argument after the script.
    run({"sh", "-c", "sleep 30 & echo $! > \"$0\"; wait", pid_file.string()}, 0.5);
    FAIL() << "no time-out";
  } catch (const ProcessTimeout& e) {
    EXPECT_DOUBLE_EQ(e.timeout_s(), 0.5);
    EXPECT_NE(std::string(e.what()).find("sleep 30"), std::string::npos);
  }
  std::ifstream in(pid_file);
  pid_t grandchild = 0;
  in >> grandchild;
  // With pid 0 there would be no stat file to open, and is_gone would report success for nothing.
  ASSERT_GT(grandchild, 0);
  // Killed means gone or a zombie waiting for its new parent to reap it.
  auto is_gone = [&] {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid, comm, state;
    if (!(stat >> pid >> comm >> state)) return true;
    return state == "Z";
  };
  bool gone = false;
  // Polls for about two seconds at most (200 times 10 ms), since the process can vanish a moment
  // after the kill.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = is_gone();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "background child of the timed-out process still runs";
  std::filesystem::remove(pid_file);
}

TEST(RunProcess, DetachedGrandchildHoldingThePipeDoesNotBlockTheResult) {
  // Like adb starting its server: the child exits, a grandchild keeps stdout open.
  ProcessResult r = run({"sh", "-c", "sleep 20 & printf done"}, 5.0);
  // Waiting for end-of-file on stdout would take 20 s and hit the 5 s limit.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "done");
}

TEST(RunProcess, InterruptorEndsTheWaitEarly) {
  Interruptor stop;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.interrupt();
  });
  EXPECT_THROW(run({"sleep", "20"}, 30.0, {}, &stop), ProcessInterrupted);
  t.join();
  // Until reset, every later run is refused at once too.
  EXPECT_THROW(run({"sleep", "20"}, 30.0, {}, &stop), ProcessInterrupted);
  stop.reset();
  EXPECT_EQ(run({"true"}, 5.0, {}, &stop).exit_code, 0);
}

TEST(RunProcess, MissingProgramRaisesStartError) {
  EXPECT_THROW(run({"/nonexistent/sarvik-no-such-program"}), ProcessStartError);
  EXPECT_THROW(run({}), ProcessStartError);
}

TEST(RunProcess, DeathBySignalIsReportedAsExitCode) {
  ProcessResult r = run({"sh", "-c", "kill -9 $$"});
  // A child killed by a signal has no exit code of its own, so the shell's convention is used: 128
  // plus the signal number, here 137.
  EXPECT_EQ(r.exit_code, 128 + 9);
}

TEST(Interruptor, SleepForReturnsFalseWhenInterrupted) {
  Interruptor i;
  EXPECT_TRUE(i.sleep_for(0.01));
  std::thread t([&] { i.interrupt(); });
  // The interrupt may arrive before or during this call; both must give false, so the outcome does
  // not depend on thread timing.
  EXPECT_FALSE(i.sleep_for(20));
  t.join();
  EXPECT_TRUE(i.interrupted());
  i.reset();
  EXPECT_FALSE(i.interrupted());
  EXPECT_TRUE(i.sleep_for(0.01));
}

TEST(FindInPath, FindsExecutablesOnlyInTheGivenPath) {
  const auto dir = std::filesystem::temp_directory_path() / ("sarvik_path_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto prog = dir / "fake-adb";
  { std::ofstream(prog) << "#!/bin/sh\n"; }
  const auto plain = dir / "not-executable";
  { std::ofstream(plain) << "x"; }
  // Only fake-adb gets the execute bit, which is what separates it from the other file.
  std::filesystem::permissions(prog, std::filesystem::perms::owner_all);
  const std::string path = "/nonexistent:" + dir.string();
  EXPECT_EQ(find_in_path("fake-adb", path), prog.string());
  EXPECT_EQ(find_in_path("not-executable", path), std::nullopt);
  EXPECT_EQ(find_in_path("fake-adb", std::string("/nonexistent")), std::nullopt);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sarvik::device
