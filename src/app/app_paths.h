// Where the user's logs and the program's shipped data live, and the logging set-up.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app/log.h"
#include "app/value.h"

namespace sarvik {

// Linux: $XDG_DATA_HOME/sarvik, else ~/.local/share/sarvik. Windows: %APPDATA%\sarvik, else
// the home folder followed by sarvik.
std::string user_data_dir();
// The same rule over given values, for either platform.
std::string user_data_dir_for(bool windows, const std::string& appdata, const std::string& xdg_data_home,
                              const std::string& home);
std::string log_dir();
std::string log_file_name(std::chrono::system_clock::time_point now);  // "bot-YYYY-MM-DD.log"
std::string current_log_file(std::chrono::system_clock::time_point now);
std::string ensure_log_dir();  // creates the log folder (errors ignored) and returns it
// Legacy values (empty, bot.log, logs/bot.log, logs\bot.log) select today's daily file.
std::string resolve_log_file(const Value& value);
std::string resolve_log_file(const std::string& value);

// The folder that holds the data files installed with the program: $SARVIK_DATA_DIR when set,
// else the installed share folder when it holds them, else the source tree of this build.
std::string program_data_dir();

struct LoggingOptions {
  std::string level = "INFO";
  std::string log_file = "logs/bot.log";
  bool console = true;
  int64_t max_bytes = 10485760;
  int backup_count = 5;
  bool include_thread = false;
  std::string file_level = "DEBUG";
};

// Replaces the process-wide sinks by a console stream and a size-rotating file; returns the
// log file path. Never throws: an unusable folder falls back to logs/ in the working folder.
std::string setup_logging(const LoggingOptions& options);

// The GUI's first step: the daily file at DEBUG, console only outside a windowed build.
std::string ensure_file_logging(bool console);

}  // namespace sarvik
