/*
 * Finds the emulators on this machine and starts one of them. discover_emulators collects raw
 * facts family by family (registry values, files, the output of a console tool, adb's list), hands
 * them to the build_ functions and gathers the entries in one vector. Each family has its own try
 * block, so one that fails leaves the others in place. The devices adb lists are matched last,
 * because they are compared with the entries found before. launch_emulator takes one such entry
 * and passes its exe and args to spawn_detached.
 */
#include "device/emulyator.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_paths.h"
#include "device/adb_client.h"
#include "device/adb_parsers.h"
#include "device/detached_process.h"
#include "device/emulyator_log.h"
#include "device/process.h"
#include "device/registry.h"

namespace sarvik::device {

namespace fs = std::filesystem;

namespace {


// An unset variable and one set to nothing look the same to callers.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The error_code overload keeps a file system error from throwing; it simply reads as "no such
// file".
bool emulyator_file_exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

bool dir_exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// A configuration file is small; anything past 4 MiB is not one.
std::optional<std::string> read_small_file(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  // A failed file_size reports through ec, so ec is tested first. The limit is 4,194,304 bytes,
  // and a file of exactly that size is still read.
  if (ec || size > (4u << 20)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

std::string win_join(const std::string& dir, const std::string& file) {
  if (dir.empty()) return file;
  return dir + ((dir.back() == '\\' || dir.back() == '/') ? "" : "\\") + file;
}

// The order of the list is the preference; an empty result means that none of the folders exists.
std::string first_existing(const std::vector<std::string>& dirs) {
  for (const auto& d : dirs)
    if (dir_exists(d)) return d;
  return "";
}

// The two values are looked up independently: the first key with a non-empty InstallDir and the
// first with a non-empty UserDefinedDir win, even if these are different keys. Without an install
// folder from the registry or the defaults there are no entries.
std::vector<EmulatorEntry> discover_bluestacks() {
  std::string install_dir, data_dir;
  for (const char* key : {"SOFTWARE\\BlueStacks_nxt", "SOFTWARE\\BlueStacks_msi2"}) {
    if (install_dir.empty())
      if (auto v = read_registry_text(key, "InstallDir")) install_dir = *v;
    if (data_dir.empty())
      if (auto v = read_registry_text(key, "UserDefinedDir")) data_dir = *v;
  }
  if (install_dir.empty()) install_dir = first_existing(bluestacks_default_dirs());
  if (install_dir.empty()) return {};
  const std::string conf_dir = data_dir.empty() ? std::string("C:\\ProgramData\\BlueStacks_nxt") : data_dir;
  std::optional<std::string> conf;
  if (auto bytes = read_small_file(win_join(conf_dir, "bluestacks.conf"))) conf = decode_config_bytes(*bytes);
  // A missing or unreadable bluestacks.conf leaves conf unset, and the builder then makes one
  // generic entry instead of one per instance.
  return build_bluestacks_entries(install_dir, conf, emulyator_file_exists(win_join(install_dir, "HD-Player.exe")));
}

std::vector<EmulatorEntry> discover_ldplayer() {
  std::string install_dir;
  for (const char* key : {"SOFTWARE\\XuanZhi\\LDPlayer9", "SOFTWARE\\XuanZhi9", "SOFTWARE\\ChangZhi\\LDPlayer"}) {
    // The first key that has the value ends the search, even if the value is empty; the default
    // folders are tried after that.
    if (auto v = read_registry_text(key, "InstallDir")) {
      install_dir = *v;
      break;
    }
  }
  if (install_dir.empty()) install_dir = first_existing(ldplayer_default_dirs());
  if (install_dir.empty()) return {};
  const std::string console = win_join(install_dir, "ldconsole.exe");
  const bool exists = emulyator_file_exists(console);
  // Stays unset when the console is absent, run_process throws or the exit code is not 0;
  // build_ldplayer_entries then falls back to instance 0.
  std::optional<std::string> list_text;
  if (exists) {
    const std::string command = console + " list2";
    try {
      ProcessOptions po;
      po.argv = {console, "list2"};
      po.timeout_s = 8;
      ProcessResult r = run_process(po);
      if (r.exit_code != 0)
        emulyator_log.debug("emulyator: %s returncode=%s", command, r.exit_code);
      else
        list_text = decode_config_bytes(r.out);
    } catch (const std::exception& e) {
      emulyator_log.debug("emulyator: %s ishlamadi: %s", command, e.what());
    }
  }
  return build_ldplayer_entries(install_dir, list_text, exists);
}

std::string find_emulator_program() {
  if (auto p = find_in_path("emulator")) return *p;
  std::vector<std::string> roots = {env_or_empty("ANDROID_HOME"), env_or_empty("ANDROID_SDK_ROOT")};
  const std::string home = env_or_empty("HOME");
  if (!home.empty()) roots.push_back(home + "/Android/Sdk");
  for (const auto& root : roots) {
    // An empty root would turn the candidate into /emulator/emulator, at the top of the file
    // system.
    if (root.empty()) continue;
    const std::string candidate = root + "/emulator/emulator";
    if (is_executable_file(candidate)) return candidate;
  }
  return "";
}

std::vector<AvdInfo> read_avds(const std::string& avd_home) {
  std::vector<AvdInfo> out;
  std::error_code ec;
  if (!dir_exists(avd_home)) return out;
  std::vector<fs::path> inis;
  // A read error sets ec and ends the loop; the files collected so far are still used.
  for (fs::directory_iterator it(avd_home, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".ini" && emulyator_file_exists(it->path().string())) inis.push_back(it->path());
  }
  // Directory order is unspecified, and build_avd_entries hands out console ports in the order of
  // this list. Sorting gives an AVD the same port on each run as long as the AVDs and the occupied
  // ports stay the same.
  std::sort(inis.begin(), inis.end());
  for (const auto& ini : inis) {
    auto text = read_small_file(ini.string());
    if (!text) continue;
    const std::string name = ini.stem().string();
    // The first pass is only for the folder, which must be known before config.ini can be read.
    // Without a path key, Pixel_5.ini leads to Pixel_5.avd in the same directory. The second pass
    // adds what config.ini says.
    AvdInfo first = parse_avd(name, decode_config_bytes(*text), std::nullopt);
    std::string folder = first.path.empty() ? (fs::path(avd_home) / (name + ".avd")).string() : first.path;
    std::optional<std::string> config;
    if (auto bytes = read_small_file((fs::path(folder) / "config.ini").string())) config = decode_config_bytes(*bytes);
    AvdInfo info = parse_avd(name, decode_config_bytes(*text), config);
    if (info.path.empty()) info.path = folder;
    out.push_back(std::move(info));
  }
  return out;
}

std::string self_dir() {
  const std::string exe = self_executable_path();
  return exe.empty() ? std::string() : fs::path(exe).parent_path().string();
}

// A copy beside our own executable is preferred to one on PATH. An empty result makes
// discover_emulators leave the virtual device out.
std::string find_vdevice_program() {
  const std::string dir = self_dir();
  if (!dir.empty() && is_executable_file(dir + "/sarvik-vdevice")) return dir + "/sarvik-vdevice";
  if (auto p = find_in_path("sarvik-vdevice")) return *p;
  return "";
}

// Without the bundled file the result is empty, and the entry is then built without --scenario.
std::string default_vdevice_scenario() {
  const std::string candidate = program_data_dir() + "/tools/vdevice/examples/default_game.yaml";
  return emulyator_file_exists(candidate) ? candidate : "";
}

// A missing adb program or a call that throws gives an empty list, so discovery goes on without
// knowing which devices are up.
std::vector<ListedSerial> listed_by_adb(const DiscoverySources& s) {
  std::vector<ListedSerial> out;
  auto adb = find_adb_binary(s.adb_binary);
  if (!adb) return out;
  try {
    ProcessOptions po;
    po.argv = {*adb, "devices", "-l"};
    po.env = s.adb_env;
    po.timeout_s = 10;
    ProcessResult r = run_process(po);
    for (const auto& d : parse_devices_output(utf8_drop_invalid(r.out))) out.push_back({d.serial, d.state, d.model});
  } catch (const std::exception& e) {
    emulyator_log.debug("emulyator: adb devices ishlamadi: %s", e.what());
  }
  return out;
}

}  // namespace

// The first variable that is not empty decides, and nobody checks that the folder exists. The
// variables name different levels: ANDROID_USER_HOME=/x/.android and ANDROID_SDK_HOME=/x both lead
// to /x/.android/avd.
std::string default_avd_home() {
  if (auto v = env_or_empty("ANDROID_AVD_HOME"); !v.empty()) return v;
  if (auto v = env_or_empty("ANDROID_USER_HOME"); !v.empty()) return v + "/avd";
  if (auto v = env_or_empty("ANDROID_SDK_HOME"); !v.empty()) return v + "/.android/avd";
  std::string home = env_or_empty("HOME");
  if (home.empty()) home = env_or_empty("USERPROFILE");
  return home.empty() ? std::string() : home + "/.android/avd";
}

std::string search_scope() {
#ifdef _WIN32
  return search_scope_for(true, "Windows", "");
#else
  return search_scope_for(false, "Linux", default_avd_home());
#endif
}

std::vector<EmulatorEntry> discover_emulators(const DiscoverySources& s) {
  std::vector<EmulatorEntry> all;
  if (s.windows_families) {
    try {
      auto bs = discover_bluestacks();
      all.insert(all.end(), bs.begin(), bs.end());
    } catch (const std::exception& e) {
      emulyator_log.warning("emulyator: BlueStacks aniqlashda xato: %s", e.what());
    }
    try {
      auto ld = discover_ldplayer();
      all.insert(all.end(), ld.begin(), ld.end());
    } catch (const std::exception& e) {
      emulyator_log.warning("emulyator: LDPlayer aniqlashda xato: %s", e.what());
    }
  }
  std::vector<ListedSerial> listed;
  try {
    // A list given by the caller replaces the adb call, even when it is empty.
    listed = s.listed ? *s.listed : listed_by_adb(s);
  } catch (const std::exception& e) {
    emulyator_log.debug("emulyator: adb ro'yxati xatosi: %s", e.what());
  }
  std::vector<std::string> listed_serials;
  for (const auto& l : listed) listed_serials.push_back(l.serial);
  try {
    auto avds = read_avds(s.avd_home ? *s.avd_home : default_avd_home());
    // The emulator program is searched for only when there is an AVD to run with it.
    if (!avds.empty()) {
      const std::string emulator = s.emulator_program ? *s.emulator_program : find_emulator_program();
      auto entries = build_avd_entries(avds, emulator, listed_serials);
      all.insert(all.end(), entries.begin(), entries.end());
    }
  } catch (const std::exception& e) {
    emulyator_log.warning("emulyator: AVD aniqlashda xato: %s", e.what());
  }
  try {
    const std::string vdevice = s.vdevice_program ? *s.vdevice_program : find_vdevice_program();
    if (!vdevice.empty()) {
      const std::string scenario = s.vdevice_scenario ? *s.vdevice_scenario : default_vdevice_scenario();
      all.push_back(build_vdevice_entry(vdevice, scenario, s.vdevice_port));
    }
  } catch (const std::exception& e) {
    emulyator_log.warning("emulyator: sarvik-vdevice aniqlashda xato: %s", e.what());
  }
  // Devices that an entry above already stands for are left out, so the other families must be in
  // the vector by now.
  auto extra = build_listed_entries(listed, all);
  all.insert(all.end(), extra.begin(), extra.end());
  // An entry whose device adb already lists as ready is up: nothing to launch.
  for (auto& e : all) {
    if (e.status != STATUS_READY || e.serial.empty()) continue;
    for (const auto& l : listed)
      if (l.state == "device" && (l.serial == e.serial || console_serial_twin(l.serial) == e.serial)) {
        e.status = STATUS_RUNNING;
        // The message spells out the status, so it has to be rebuilt after the change.
        e.message = emulator_message(e);
      }
  }
  return all;
}

// The map has two shapes: a failure carries only the error, a success carries the name, serial and
// command.
Value LaunchResult::to_value() const {
  if (!started) return Value::map({{"started", false}, {"error", error}});
  return Value::map({{"started", true}, {"name", name}, {"serial", serial}, {"command", command}});
}

// A null entry, an entry that is not ready and a failed start all come back as started = false
// with an error text to show.
LaunchResult launch_emulator(const EmulatorEntry* entry) {
  LaunchResult r;
  if (!entry) {
    r.error = "Emulyator tanlanmagan";
    return r;
  }
  const std::string name = !entry->name.empty() ? entry->name : (!entry->kind.empty() ? entry->kind : "Emulyator");
  // The file is checked again here because it can disappear between discovery and launch.
  if (entry->status != STATUS_READY || entry->exe.empty() || !emulyator_file_exists(entry->exe)) {
    r.error = name + ": ishga tushiruvchi fayl topilmadi \xE2\x80\x94 " + (entry->exe.empty() ? std::string("?") : entry->exe);
    return r;
  }
  std::vector<std::string> argv = {entry->exe};
  argv.insert(argv.end(), entry->args.begin(), entry->args.end());
  // Used for the log and the result only; the program is started from argv, so the quoting in this
  // text has no effect on it.
  const std::string command = join_command(argv);
  try {
    spawn_detached(argv);
  } catch (const std::exception& e) {
    emulyator_log.error("emulyator: ishga tushirib bo'lmadi: %s (%s)", command, e.what());
    r.error = name + ": ishga tushirib bo'lmadi \xE2\x80\x94 " + e.what();
    return r;
  }
  emulyator_log.info("emulyator: ishga tushirildi \xE2\x80\x94 %s", command);
  r.started = true;
  r.name = name;
  r.serial = entry->serial;
  r.command = command;
  return r;
}

std::vector<std::string> ready_serials(const std::string& adb_program, const std::map<std::string, std::string>& env) {
  ProcessOptions po;
  po.argv = {adb_program, "devices", "-l"};
  po.env = env;
  po.timeout_s = 10;
  ProcessResult r = run_process(po);
  // Without this check a failed adb could pass for an empty list. As a probe of wait_for_device,
  // the exception is logged there and the polling goes on.
  if (r.exit_code != 0) throw ProcessError("adb devices: exit code " + std::to_string(r.exit_code));
  std::vector<std::string> out;
  for (const auto& d : remove_duplicate_emulators(parse_devices_output(utf8_drop_invalid(r.out))))
    if (d.state == "device") out.push_back(d.serial);
  return out;
}

}  // namespace sarvik::device
