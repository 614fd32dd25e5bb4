// Pure readers of the emulators' own files and tool output, and the entries built from them.
// No file, registry or process access here: discovery (emulyator.h) reads and calls these.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/value.h"

namespace sarvik::device {

inline constexpr const char* STATUS_READY = "ready";                  // the launcher exists
inline constexpr const char* STATUS_MISSING_FILES = "missing_files";  // registered, files gone
// Already listed by adb: up, nothing to launch (a device the user started by other means).
inline constexpr const char* STATUS_RUNNING = "running";

// One instance read from an emulator's configuration or instance list.
struct EmulatorInstance {
  std::string key;
  std::string name;
  std::string adb_port;  // digits, or empty when unknown
  bool running = false;
};

// One launchable (or known) emulator instance.
struct EmulatorEntry {
  std::string id;    // "bluestacks:Nougat64", "ldplayer:0", "avd:Pixel_6", "vdevice", "adb:<serial>"
  std::string kind;  // "BlueStacks", "LDPlayer", "Android Emulator", "Sarvik vdevice", "ADB"
  std::string name;
  std::string instance;
  std::string exe;                // launcher path, empty when there is none
  std::vector<std::string> args;  // launcher arguments
  std::string serial;             // as `adb devices` lists it, empty when unknown
  std::string port_source;        // where the port came from
  std::string status;             // STATUS_READY, STATUS_MISSING_FILES or STATUS_RUNNING
  std::string install_dir;
  std::string message;

  // The entry as a map with the keys above (args as a list of texts).
  Value to_value() const;
};

// Bytes of a configuration file as UTF-8 text: a UTF-8 byte-order mark dropped, UTF-16 (with
// its mark, or plainly ASCII in UTF-16 without one) converted, invalid bytes dropped.
std::string decode_config_bytes(std::string_view bytes);

// `bst.instance.<key>.<property> = "value"` lines of bluestacks.conf; instances in the order of
// their first line. status.adb_port wins over adb_port whatever their order.
std::vector<EmulatorInstance> parse_bluestacks_conf(const std::optional<std::string>& text);

// `ldconsole.exe list2`: "index,name,top,bound,started,pid,vbox_pid" per line.
std::vector<EmulatorInstance> parse_ldconsole_list2(const std::optional<std::string>& text);

// The port an LDPlayer instance's adb listing uses: 5555 + 2 x index (index 0: 5555). LDPlayer
// names its console ports 5554 + 2 x index, and adb lists the emulator by the network serial,
// 127.0.0.1:<console + 1>.
std::string ldplayer_port_for_index(const std::string& index);
inline constexpr const char* LDPLAYER_PORT_SOURCE = "LDPlayer indeks qoidasi (5555 + indeks*2)";

// "127.0.0.1:<port>" for a port text of digits in 1-65535 (blanks around allowed), else empty.
std::string serial_for_port(std::string_view port);

std::vector<EmulatorEntry> build_bluestacks_entries(const std::string& install_dir,
                                                    const std::optional<std::string>& conf_text,
                                                    bool launcher_exists);
std::vector<EmulatorEntry> build_ldplayer_entries(const std::string& install_dir,
                                                  const std::optional<std::string>& list_text, bool launcher_exists);

// The one-line description shown to the user.
std::string emulator_message(const EmulatorEntry& entry);

// --- Linux: the stock Android emulator and devices adb already lists ---

// `key=value` lines of an .ini file (AVD files); blank keys and comment lines skipped, the
// last value of a repeated key kept. Order of first appearance.
std::vector<std::pair<std::string, std::string>> parse_ini_pairs(std::string_view text);

// One AVD as its files describe it: <avd home>/<name>.ini and <path>/config.ini.
struct AvdInfo {
  std::string name;          // the file name without .ini: what `emulator -avd` takes
  std::string display_name;  // avd.ini.displayname, else the name with '_' as blanks
  std::string path;          // the .avd folder
  std::string target;
};
// `ini_text` is <name>.ini, `config_text` the folder's config.ini (absent when unreadable).
AvdInfo parse_avd(const std::string& name, std::string_view ini_text, const std::optional<std::string>& config_text);

// The stock emulator's console ports: 5554 + 2n for the n-th instance (n < 16); adb lists it
// as "emulator-<console port>". Each AVD is launched with its own -port so its serial is known.
inline constexpr int AVD_FIRST_CONSOLE_PORT = 5554;
inline constexpr int AVD_MAX_INSTANCES = 16;
inline constexpr const char* AVD_PORT_SOURCE = "emulator -port (5554 + 2n)";
// Entries for the AVDs (in the given order); `emulator_exe` empty: the emulator program was not
// found and every entry is missing_files. `listed_serials` are what adb lists now: an AVD whose
// port is taken by a listed device moves to the next free console port.
std::vector<EmulatorEntry> build_avd_entries(const std::vector<AvdInfo>& avds, const std::string& emulator_exe,
                                             const std::vector<std::string>& listed_serials);

// This project's virtual device, launched on a fixed port (serial 127.0.0.1:<port>).
inline constexpr int VDEVICE_DEFAULT_PORT = 5555;
EmulatorEntry build_vdevice_entry(const std::string& exe, const std::string& scenario_path, int port);

// Devices adb lists that no other entry stands for (its serial, or the console twin of it).
struct ListedSerial {
  std::string serial;
  std::string state;
  std::string model;
};
std::vector<EmulatorEntry> build_listed_entries(const std::vector<ListedSerial>& listed,
                                                const std::vector<EmulatorEntry>& known);

}  // namespace sarvik::device
