// The per-instance configurations of the multi-instance runner, built from the `emulators`
// list: pure functions over configuration trees.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "app/value.h"

namespace sarvik {

// A rejected `emulators` list; what() is the user-facing reason.
class MultiConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One entry of the `emulators` list after normalising.
struct EmulatorInstanceSpec {
  std::string name;  // unique, file-system safe
  std::string serial;
  Value overrides;  // a map
};

// File-system safe: trimmed, every run of characters other than ASCII letters, digits, '.', '_'
// and '-' made one '_', '_' and '.' stripped from both ends; "emu" when nothing is left.
std::string _sanitize_name(const std::string& text);

// A new map: `overrides` merged over `base`, maps recursively, anything else replaced whole.
Value _deep_merge(const Value& base, const Value& overrides);

// The `emulators` value (absent/null/empty: no instances). Throws MultiConfigError for a value
// that is not a list, an entry that is neither text nor map, a map without `serial`, overrides
// that are not a map, and two entries for one device.
std::vector<EmulatorInstanceSpec> normalize_emulators(const Value* emulators);

// One configuration per instance, in list order: a copy of `config` without `emulators`, with
// adb.serial, instance_name, logging.stats_file (logs/stats_<name>.json) and
// logging.screenshots_dir (screenshots/<name>), the instance's overrides merged over them and
// name and serial set again. Throws MultiConfigError (also when the list is empty, or two
// instances would write one statistics file).
std::vector<Value> build_instance_configs(const Value& config);

// Texts of the command line.
inline constexpr const char* MULTI_NO_INSTANCES =
    "config'да `emulators` ro'yxati yo'q yoki bo'sh \xE2\x80\x94 ko'p-emulyator rejimи uchun kamida bitta "
    "emulyator (serial) kerak.";

}  // namespace sarvik
