// For benchmarks over the simulated game's frames: a scratch folder holding the game's
// calibration set, entered for the benchmark's life, and a bot there that never connects (its
// vision and regions do the work).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/compose/bot_assembly.h"
#include "app/migrations.h"
#include "vdevice/world/game_world.h"

namespace sarvik::bench {

struct BenchWorld {
  BenchWorld(const std::string& tag, const Value& scenario, Value config) {
    namespace fs = std::filesystem;
    dir = fs::temp_directory_path() / ("sarvik_" + tag + "_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string message;
    if (vdevice::world::export_calibration(dir.string(), {1600, 900}, scenario, message) != 0)
      throw std::runtime_error(message);
    old_cwd = fs::current_path();
    fs::current_path(dir);
    config.set_path("config_version", Value(std::string(CONFIG_VERSION)));
    BotOptions options;
    options.adb_factory = [](const Value& cfg, device::AdbClientOptions o) {
      o.locate_adb = false;
      return std::make_unique<device::AdbClient>(cfg, std::move(o));
    };
    bot = build_bot(config, VellBot::LogCallback{}, VellBot::StatusCallback{}, VellBot::StatsCallback{}, std::move(options));
  }
  ~BenchWorld() {
    std::error_code ec;
    std::filesystem::current_path(old_cwd, ec);
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir, old_cwd;
  std::unique_ptr<VellBot> bot;
};

}  // namespace sarvik::bench
