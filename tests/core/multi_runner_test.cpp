/*
 * Runs several bots at once on fake devices and checks that they start, fail and stop
 * independently. The factory passed to the runner builds each bot through build_bot with a FakeAdb
 * inside, and records that device in a map so the test can watch its screencap count. Callbacks
 * and devices are used from several threads, so shared containers sit behind a mutex and progress
 * is polled with wait_until. Final results are read after the bots have been stopped and joined.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "app/compose/multi_runner.h"
#include "app/yaml_io.h"
#include "core/bot_fakes.h"
#include "support/wait_until.h"

namespace sarvik {
namespace {

using testing::FakeAdb;
using testing::WorkDir;

// Bots on fake devices: the instance named "down" never connects, every other one shows a
// plain screen and keeps running until stopped.
MultiBotRunner::BotFactory fake_factory(std::map<std::string, FakeAdb*>& devices, std::mutex& mutex) {
  // The map and mutex are captured by reference and must outlive the runner. The tests declare
  // them before it, so they are destroyed after it.
  return [&devices, &mutex](const Value& config, VellBot::LogCallback l, VellBot::StatusCallback s,
                            VellBot::StatsCallback st) {
    BotOptions options;
    options.fixed_wait_scale = 0.01;
    // Copied into the inner lambda by value, because that lambda may be called after this config
    // reference has gone.
    const std::string name = config.get_string("instance_name", "");
    options.adb_factory = [&devices, &mutex, name](const Value& cfg, device::AdbClientOptions o) {
      auto adb = std::make_unique<FakeAdb>(cfg, std::move(o));
      if (name == "down") adb->on_connect = [] { return false; };
      std::lock_guard<std::mutex> lock(mutex);
      // The map only observes: ownership leaves with the returned unique_ptr, so the pointer is
      // good only while the bot keeps its device.
      devices[name] = adb.get();
      return adb;
    };
    return build_bot(config, std::move(l), std::move(s), std::move(st), std::move(options));
  };
}

TEST(MultiBotRunner, OneInstanceEndingLeavesTheOthersRunningUntilStopped) {
  WorkDir dir({"home_village"});
  std::map<std::string, FakeAdb*> devices;
  std::mutex mutex;
  std::mutex seen_mutex;
  std::set<std::string> log_threads, status_names;
  Value config = yaml::parse(
      "bot: {connect_retries: 0, max_retries: 1000}\n"
      "emulators:\n  - {serial: 'emulator-5554', name: down}\n  - {serial: '127.0.0.1:5565', name: up}\n"
      "  - {serial: '127.0.0.1:5575', name: up}\n");
  MultiBotRunner runner(
      config,
      [&](const std::string& name, const logging::Record& r, const std::string&) {
        std::lock_guard<std::mutex> lock(seen_mutex);
        log_threads.insert(name + "@" + r.thread);
      },
      [&](const std::string& name, const std::string&) {
        {
          std::lock_guard<std::mutex> lock(seen_mutex);
          status_names.insert(name);
        }
        // Thrown on purpose. An exception that escaped a thread function would end the whole
        // process, so the runner has to contain it and keep "up" running.
        if (name == "up") throw std::runtime_error("a broken status callback");
      },
      {}, fake_factory(devices, mutex));
  // Names are the key for bots and callbacks, so the second "up" gets a suffix.
  EXPECT_EQ(runner.names(), (std::vector<std::string>{"down", "up", "up-2"}));
  EXPECT_FALSE(runner.is_alive());
  runner.start();
  EXPECT_THROW(runner.start(), std::logic_error);
  ASSERT_TRUE(testing::wait_until([&] { return runner.bot("down").run_end() == RunEnd::ConnectFailed; }, 10));
  ASSERT_TRUE(testing::wait_until(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        // More than two screencaps show that a bot is past connecting and is really looping.
        return devices.count("up") && devices.count("up-2") && devices["up"]->screencaps > 2 &&
               devices["up-2"]->screencaps > 2;
      },
      20));
  EXPECT_TRUE(runner.is_alive());
  EXPECT_TRUE(runner.bot("up").running());
  EXPECT_TRUE(runner.bot("up-2").running());
  EXPECT_EQ(runner.bot("up").config().get_string("adb.serial", ""), "127.0.0.1:5565");
  // The instance that has already ended still has a status.
  EXPECT_EQ(runner.statuses().size(), 3u);
  runner.stop();
  runner.join(20);
  EXPECT_FALSE(runner.is_alive());
  EXPECT_EQ(runner.bot("up").run_end(), RunEnd::UserStop);
  // A failed connection is a way for a run to end, not an error of the runner.
  EXPECT_TRUE(runner.errors().empty());
  EXPECT_EQ(runner.exit_code(), 3);  // "down" could not connect
  std::lock_guard<std::mutex> lock(seen_mutex);
  EXPECT_TRUE(status_names.count("up-2"));  // "up"'s throwing callback did not disturb it
  for (const auto& entry : log_threads) {
    const std::string name = entry.substr(0, entry.find('@'));
    EXPECT_EQ(entry.substr(entry.find('@') + 1), "bot-" + name);  // each hears only its own thread
  }
  // Keeps the loop above from passing on an empty set.
  EXPECT_TRUE(log_threads.count("up@bot-up"));
}

TEST(MultiBotRunner, RunBlockingStopsEveryInstanceWhenInterrupted) {
  WorkDir dir({"home_village"});
  std::map<std::string, FakeAdb*> devices;
  std::mutex mutex;
  Value config = yaml::parse("emulators:\n  - a\n  - b\n");
  MultiBotRunner runner(config, {}, {}, {}, fake_factory(devices, mutex));
  std::atomic<int> polls{0};
  // Starts the bots itself. The first poll gives 1 and goes on, the second gives 2 and stops them;
  // nothing may be alive on return.
  runner.run_blocking([&] { return ++polls >= 2; });
  EXPECT_FALSE(runner.is_alive());
  EXPECT_EQ(runner.bot("a").run_end(), RunEnd::UserStop);
  EXPECT_EQ(runner.bot("b").run_end(), RunEnd::UserStop);
  EXPECT_EQ(runner.exit_code(), 0);
}

TEST(MultiBotRunner, BotsStartOneAfterAnotherAndAStopCancelsThoseStillWaiting) {
  WorkDir dir({"home_village"});
  std::map<std::string, FakeAdb*> devices;
  std::mutex mutex;
  Value config = yaml::parse("emulators:\n  - a\n  - b\n  - c\n");
  MultiBotRunner runner(config, {}, {}, {}, fake_factory(devices, mutex));
  // Far longer than the 20 and 10 second limits below, so "b" cannot start by itself during the
  // test.
  runner.set_start_spacing(std::chrono::seconds(60));
  runner.start();
  ASSERT_TRUE(testing::wait_until(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return devices.count("a") && devices["a"]->screencaps > 2;
      },
      20));
  EXPECT_TRUE(runner.bot("a").running());
  EXPECT_FALSE(runner.bot("b").running());
  runner.stop();
  runner.join(10);  // the waiting ones end at the stop, not after their minute
  EXPECT_FALSE(runner.is_alive());
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The count must be tested first, because devices[waiting] on an absent name would insert a
    // null pointer and then follow it.
    for (const char* waiting : {"b", "c"})
      EXPECT_TRUE(!devices.count(waiting) || devices[waiting]->screencaps == 0) << waiting;
  }
  EXPECT_EQ(runner.bot("b").run_end(), RunEnd::UserStop);
  EXPECT_EQ(runner.exit_code(), 0);
}

TEST(MultiBotRunner, ABadListBuildsNoBot) {
  int built = 0;
  auto counting = [&built](const Value&, VellBot::LogCallback, VellBot::StatusCallback, VellBot::StatsCallback) {
    ++built;
    return std::unique_ptr<VellBot>();
  };
  EXPECT_THROW(MultiBotRunner(yaml::parse("other: 1\n"), {}, {}, {}, counting), MultiConfigError);
  // The second entry has a name but no serial. The valid first entry must not be built either, so
  // the whole list is checked before the factory is called.
  EXPECT_THROW(MultiBotRunner(yaml::parse("emulators:\n  - a\n  - {name: x}\n"), {}, {}, {}, counting),
               MultiConfigError);
  EXPECT_EQ(built, 0);
}

}  // namespace
}  // namespace sarvik
