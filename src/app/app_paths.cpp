/*
 * Works out the log and data folders from environment variables, and installs the process-wide log
 * sinks. setup_logging resolves the file name, opens a rotating file with a second try in the
 * working folder, and then swaps all sinks at once. ensure_file_logging calls it with a console
 * level of INFO and makes its own attempt at a file sink if that throws. Sinks and level belong to
 * the whole process, so a later call replaces what an earlier one set.
 */
#include "app/app_paths.h"
#include "app/local_time.h"
#include "app/text_util.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace sarvik {

namespace fs = std::filesystem;

namespace {
// An unset variable and an empty one give the same result, so the callers' empty() tests cover
// both.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The last resort is ".", which makes the paths built on it relative to the working folder.
std::string home_dir() {
  std::string h = env("HOME");
  if (h.empty()) h = env("USERPROFILE");
  return h.empty() ? std::string(".") : h;
}

// Built on first use, so it does not depend on the order in which global objects are constructed.
const logging::Logger& app_paths_log() {
  static const logging::Logger l("app_paths");
  return l;
}
}  // namespace

std::string user_data_dir_for(bool windows, const std::string& appdata, const std::string& xdg_data_home,
                              const std::string& home) {
  if (windows) {
    std::string base = appdata.empty() ? home : appdata;
    // Joined by hand because fs::path uses the separator of the platform it runs on, which need
    // not be Windows when the flag is passed in.
    return base + "\\sarvik";
  }
  fs::path base = xdg_data_home.empty() ? fs::path(home) / ".local" / "share" : fs::path(xdg_data_home);
  return (base / "sarvik").string();
}

std::string user_data_dir() {
#ifdef _WIN32
  return user_data_dir_for(true, env("APPDATA"), "", home_dir());
#else
  return user_data_dir_for(false, "", env("XDG_DATA_HOME"), home_dir());
#endif
}

std::string log_dir() { return (fs::path(user_data_dir()) / "logs").string(); }

std::string log_file_name(std::chrono::system_clock::time_point now) {
  return format_local_time(now, "bot-%Y-%m-%d.log");
}

std::string current_log_file(std::chrono::system_clock::time_point now) {
  return (fs::path(log_dir()) / log_file_name(now)).string();
}

std::string ensure_log_dir() {
  std::error_code ec;
  fs::create_directories(log_dir(), ec);
  return log_dir();
}

std::string resolve_log_file(const std::string& value) {
  std::string v = trim(value);
  // The comparison is exact after trimming: " my.log " returns "my.log", and "./bot.log" is kept
  // as a path of its own.
  if (!v.empty() && v != "bot.log" && v != "logs/bot.log" && v != "logs\\bot.log") return v;
  return current_log_file(std::chrono::system_clock::now());
}

std::string resolve_log_file(const Value& value) {
  // A value that is not a string, such as a number or null, counts as empty and selects the daily
  // file.
  return resolve_log_file(value.is_string() ? value.as_string() : std::string());
}

std::string program_data_dir() {
  auto has_data = [](const fs::path& p) {
    std::error_code ec;
    return fs::exists(p / "data", ec) || fs::exists(p / "templates", ec) || fs::exists(p / "config.yaml", ec);
  };
  std::string override_dir = env("SARVIK_DATA_DIR");
  // The override is returned without looking inside it, whereas the installed folder below must
  // hold data, templates or config.yaml to be chosen.
  if (!override_dir.empty()) return override_dir;
#ifdef SARVIK_INSTALL_DATA_DIR
  if (has_data(SARVIK_INSTALL_DATA_DIR)) return SARVIK_INSTALL_DATA_DIR;
#endif
#ifdef SARVIK_SOURCE_DATA_DIR
  return SARVIK_SOURCE_DATA_DIR;
#else
  return fs::current_path().string();
#endif
}

std::string setup_logging(const LoggingOptions& o) {
  using logging::Level;
  Level console_level = logging::parse_level(o.level, Level::INFO);
  Level file_level = logging::parse_level(o.file_level, Level::DEBUG);
  std::vector<std::shared_ptr<logging::Sink>> sinks;
  logging::LineFormat console_fmt{o.include_thread, false};
  logging::LineFormat file_fmt{o.include_thread, true};
  if (o.console) sinks.push_back(std::make_shared<logging::ConsoleSink>(console_level, console_fmt));

  std::string path = resolve_log_file(o.log_file);
  std::shared_ptr<logging::Sink> file_sink;
  try {
    fs::path p(path);
    // This overload throws, so a folder that cannot be created leads to the fallback just like a
    // file that cannot be opened. A bare file name has no parent and needs no folder.
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    file_sink = std::make_shared<logging::RotatingFileSink>(file_level, path, o.max_bytes, o.backup_count, file_fmt);
  } catch (const std::exception&) {
    try {
      fs::create_directories("logs");
      // The path is changed before the file is opened, so the returned name is the fallback's even
      // if this attempt fails too. In that case only the console sink, if requested, remains.
      path = (fs::path("logs") / log_file_name(std::chrono::system_clock::now())).string();
      file_sink = std::make_shared<logging::RotatingFileSink>(file_level, path, o.max_bytes, o.backup_count, file_fmt);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Log fayli ochilmadi: %s\n", e.what());
      file_sink.reset();
    }
  }
  if (file_sink) sinks.push_back(file_sink);
  logging::replace_sinks(std::move(sinks));
  // The process-wide level must be the lower of the two, or records meant for the more detailed
  // sink would be dropped before reaching it. With INFO on the console and DEBUG in the file it is
  // DEBUG.
  logging::set_level(static_cast<int>(console_level) < static_cast<int>(file_level) ? console_level : file_level);
  app_paths_log().info("Log fayli: %s (DEBUG to'liq)", path);
  return path;
}

std::string ensure_file_logging(bool console) {
  ensure_log_dir();
  std::string path = current_log_file(std::chrono::system_clock::now());
  try {
    LoggingOptions o;
    o.level = "INFO";
    o.log_file = path;
    o.console = console;
    path = setup_logging(o);
  } catch (const std::exception&) {
    // Reached only when setup_logging threw. The sinks present at this point stay, and a file sink
    // is added only if none of them is one, so that lines are not written twice.
    logging::set_level(logging::Level::DEBUG);
    bool have_file = false;
    for (auto& s : logging::sinks())
      if (dynamic_cast<logging::RotatingFileSink*>(s.get())) have_file = true;
    if (!have_file) {
      try {
        logging::add_sink(std::make_shared<logging::RotatingFileSink>(logging::Level::DEBUG, path, 10485760, 5,
                                                                      logging::LineFormat{false, true}));
      } catch (const std::exception&) {
      }
    }
  }
  app_paths_log().info("=== Fayl-logging tayyor: %s ===", path);
  logging::flush_all();
  return path;
}

}  // namespace sarvik
