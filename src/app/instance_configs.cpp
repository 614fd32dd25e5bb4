/*
 * Turns the `emulators` list of one configuration into a complete configuration per device.
 * build_instance_configs first has normalize_emulators check the whole list and settle a unique
 * name and device for each entry, so a bad entry throws before a tree is built. Each tree is then
 * layered: shared config, per-instance paths, the entry's overrides, and last name and serial
 * again. Nothing is kept between calls.
 */
#include "app/instance_configs.h"

#include <map>
#include <set>

#include "app/text_util.h"

namespace sarvik {

namespace {

bool safe_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// A scalar as the text the user wrote; lists and maps are no text.
std::string instance_scalar_text(const Value* v) {
  // Empty text stands for absent: a missing, null, list or map `serial` ends in the same
  // "majburiy" error, and such a `name` falls back to the serial.
  if (!v || v->is_null() || v->is_list() || v->is_map()) return "";
  if (v->is_string()) return trim(v->as_string());
  return trim(v->to_display());
}

// One device seen under two serials: the console serial emulator-N is 127.0.0.1:N+1.
std::string device_key(const std::string& serial) {
  std::string s = to_lower(serial);
  if (s.rfind("localhost:", 0) == 0) s = "127.0.0.1:" + s.substr(10);
  if (s.rfind("emulator-", 0) == 0) {
    const std::string digits = s.substr(9);
    if (!digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos)
      return "127.0.0.1:" + std::to_string(std::stoi(digits) + 1);
  }
  return s;
}

std::string idx_text(size_t i) { return "emulators[" + std::to_string(i) + "]"; }

}  // namespace

std::string _sanitize_name(const std::string& text) {
  const std::string t = trim(text);
  std::string out;
  bool in_run = false;
  // Only the first character of an unusable run adds '_', so "bs 1 !!" gives "bs_1_" and,
  // stripped, "bs_1". A '_' in the input counts as a usable character and is not collapsed.
  for (char c : t) {
    if (safe_char(c)) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  size_t b = out.find_first_not_of("_.");
  if (b == std::string::npos) return "emu";
  size_t e = out.find_last_not_of("_.");
  return out.substr(b, e - b + 1);
}

Value _deep_merge(const Value& base, const Value& overrides) {
  Value out = base.is_map() ? base : Value(ValueMap());
  if (!overrides.is_map()) return out;
  for (const auto& [key, value] : overrides.as_map()) {
    // A null in `overrides` replaces the base value too. Base {a: {x: 1, y: 2}} with overrides {a:
    // {y: 3}} gives {a: {x: 1, y: 3}}.
    Value* current = out.as_map().find(key);
    if (current && current->is_map() && value.is_map())
      *current = _deep_merge(*current, value);
    else
      out.as_map().set(key, value);
  }
  return out;
}

std::vector<EmulatorInstanceSpec> normalize_emulators(const Value* emulators) {
  std::vector<EmulatorInstanceSpec> out;
  if (!emulators || emulators->is_null()) return out;
  if (!emulators->is_list()) throw MultiConfigError("`emulators` ro'yxat (list) bo'lishi kerak");
  std::map<std::string, int> name_uses;
  std::set<std::string> used_names;
  std::map<std::string, size_t> device_first;
  const ValueList& list = emulators->as_list();
  for (size_t i = 0; i < list.size(); ++i) {
    const Value& item = list[i];
    std::string serial, name;
    Value overrides = Value(ValueMap());
    if (item.is_string()) {
      serial = trim(item.as_string());
    } else if (item.is_map()) {
      serial = instance_scalar_text(item.find("serial"));
      name = instance_scalar_text(item.find("name"));
      const Value* ov = item.find("overrides");
      if (ov && !ov->is_null()) {
        if (!ov->is_map())
          throw MultiConfigError(idx_text(i) + ": `overrides` map (kalit: qiymat) bo'lishi kerak, berilgan: " +
                                 value_type_name(ov->type()));
        overrides = *ov;
      }
    } else {
      throw MultiConfigError(idx_text(i) + ": element matn (serial) yoki map bo'lishi kerak, berilgan: " +
                             value_type_name(item.type()));
    }
    if (serial.empty()) throw MultiConfigError(idx_text(i) + " uchun `serial` majburiy");
    const std::string key = device_key(serial);
    if (auto it = device_first.find(key); it != device_first.end())
      throw MultiConfigError(idx_text(i) + ": serial " + serial + " " + idx_text(it->second) +
                             " bilan bir qurilma \xE2\x80\x94 bitta qurilmani ikki bot boshqara olmaydi");
    device_first[key] = i;
    const std::string base = _sanitize_name(name.empty() ? serial : name);
    // The counter belongs to the base name, and the loop below advances it too. For the names
    // bs-2, bs, bs the third entry tries bs-2, finds it taken and becomes bs-3.
    int& uses = name_uses[base];
    std::string unique = ++uses == 1 ? base : base + "-" + std::to_string(uses);
    // A written "bs-2" and a second "bs" must not meet.
    while (used_names.count(unique)) unique = base + "-" + std::to_string(++uses);
    used_names.insert(unique);
    out.push_back({unique, serial, std::move(overrides)});
  }
  return out;
}

std::vector<Value> build_instance_configs(const Value& config) {
  const Value* emulators = config.is_map() ? config.find("emulators") : nullptr;
  auto specs = normalize_emulators(emulators);
  if (specs.empty()) throw MultiConfigError(MULTI_NO_INSTANCES);
  std::vector<Value> out;
  std::map<std::string, std::string> stats_owner;
  for (const auto& spec : specs) {
    Value c = config.is_map() ? config : Value(ValueMap());
    c.as_map().erase("emulators");
    c.set_path("adb.serial", spec.serial);
    c.set_path("instance_name", spec.name);
    // Set before the merge, so an entry's overrides can still move its statistics file and
    // screenshots.
    c.set_path("logging.stats_file", "logs/stats_" + spec.name + ".json");
    c.set_path("logging.screenshots_dir", "screenshots/" + spec.name);
    c = _deep_merge(c, spec.overrides);
    // normalize_emulators checked names and serials for uniqueness, so overrides must not change
    // them, or two instances could drive one device.
    c.set_path("instance_name", spec.name);
    c.set_path("adb.serial", spec.serial);
    // Read after the merge: the default paths differ because the names do, so a clash comes from
    // overrides, such as two entries naming one file.
    const std::string stats = c.get_string("logging.stats_file", "");
    if (auto it = stats_owner.find(stats); it != stats_owner.end())
      throw MultiConfigError("'" + spec.name + "' va '" + it->second + "' bitta statistika faylini yozadi (" + stats +
                             ") \xE2\x80\x94 har bir instansga o'z `logging.stats_file` i kerak");
    stats_owner[stats] = spec.name;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace sarvik
