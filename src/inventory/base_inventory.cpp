/*
 * Keeps the scan result of a game account as a JSON snapshot on disk and answers questions from
 * it. A scan comes in through update_inventory, which builds a Snapshot, turns it into text and
 * writes it under a file name made from the account name. Loading runs the other way: find the
 * file, read it, then parse it with checks that drop unusable values. The lookups at the end
 * combine a snapshot with a TypeMap, which links scanner type names to element ids. Saving and
 * loading meet because both take the path from snapshot_path.
 */
#include "inventory/base_inventory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "app/app_paths.h"
#include "app/file_util.h"
#include "app/log.h"
#include "app/text_format.h"
#include "app/text_util.h"
#include "app/yaml_io.h"

namespace sarvik::inventory {

namespace {

const logging::Logger base_inventory_log("base_inventory");
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

ojson item_to_json(const InventoryItem& item) {
  ojson j;
  j["count"] = item.count;
  j["levels"] = item.levels;
  // Starts as an object so that an item without counts is written as {}; a plain ojson would come
  // out as null. JSON keys are strings, so the levels go through to_string and item_from_json
  // parses them back.
  ojson lc = ojson::object();
  for (const auto& [level, n] : item.level_counts) lc[std::to_string(level)] = n;
  j["level_counts"] = lc;
  j["unknown_level_count"] = item.unknown_level_count;
  j["min_level"] = item.min_level ? ojson(*item.min_level) : ojson(nullptr);
  j["max_level"] = item.max_level ? ojson(*item.max_level) : ojson(nullptr);
  return j;
}

// A stored 5 or 5.0 gives 5, while 5.5, "5" or 2e9 gives nothing. The 1e9 limit keeps the
// conversion to int in range.
std::optional<int> whole(const ojson& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 1e9) return std::nullopt;
  return int(d);
}

// A missing, negative, fractional or non-numeric value becomes 0, so the caller can't tell it from
// a stored 0.
int count_of(const ojson& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  const auto n = whole(*it);
  return n && *n > 0 ? *n : 0;
}

// An item record as stored; values of the wrong kind are left out rather than trusted.
InventoryItem item_from_json(const ojson& j) {
  InventoryItem item;
  if (!j.is_object()) return item;
  item.count = count_of(j, "count");
  if (auto it = j.find("levels"); it != j.end() && it->is_array())
    for (const ojson& l : *it)
      if (auto n = whole(l); n && *n >= 1) item.levels.push_back(*n);
  std::sort(item.levels.begin(), item.levels.end());
  if (auto it = j.find("level_counts"); it != j.end() && it->is_object()) {
    for (const auto& [k, v] : it->items()) {
      // stoi throws on a key with no number or one beyond int; only that entry is lost and the
      // loop goes on.
      try {
        size_t used = 0;
        const int level = std::stoi(k, &used);
        const auto n = whole(v);
        // The used check wants the whole key to be a number: "12" passes, "12a" stops after two of
        // three characters and is skipped. Counts are added because two keys can name one level,
        // as "7" and "07" do.
        if (used == k.size() && level >= 1 && n && *n > 0) item.level_counts[level] += *n;
      } catch (const std::exception&) {
      }
    }
  }
  item.unknown_level_count = count_of(j, "unknown_level_count");
  // The stored min_level and max_level are ignored and derived again, so they can't disagree with
  // the levels. Stored levels 9, 7, 12 are sorted to 7, 9, 12 above and give 7 and 12. The keys of
  // level_counts serve when the list is empty; with neither, both limits stay unset.
  if (!item.levels.empty()) {
    item.min_level = item.levels.front();
    item.max_level = item.levels.back();
  } else if (!item.level_counts.empty()) {
    item.min_level = item.level_counts.begin()->first;
    item.max_level = item.level_counts.rbegin()->first;
  }
  return item;
}

// The folder order decides: a snapshot in the user data folder hides one of the same name in the
// legacy folder. The check takes an error code, so a folder that can't be reached counts as having
// no file instead of throwing.
std::optional<std::string> find_file(const std::string& account, const std::optional<std::string>& base_dir) {
  std::vector<std::string> folders;
  if (base_dir) folders = {*base_dir};
  else folders = {inventory_dir(), legacy_inventory_dir()};
  for (const std::string& folder : folders) {
    const std::string p = snapshot_path(account, folder);
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

}  // namespace

// For example " ../Ali Bek. " is trimmed to "../Ali Bek.", becomes ".._Ali_Bek." when the slash
// and the space are replaced, and ends as "Ali_Bek" after stripping.
std::string sanitize_account_name(const std::string& name) {
  const std::string t = trim(name);
  if (t.empty()) return DEFAULT_ACCOUNT;
  std::string out;
  for (size_t i = 0; i < t.size();) {
    const auto [cp, len] = next_code_point(t, i);
    // A length of 0 marks a byte that does not decode. Stepping over that one byte keeps the loop
    // moving.
    if (len == 0) {
      out += '_';
      ++i;
    } else if (cp < 0x80) {
      const char c = char(cp);
      const bool keep = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
      out += keep ? c : '_';
      i += 1;
    } else {
      // Copies the whole byte sequence of the letter, so names in other alphabets stay readable in
      // the file name.
      if (non_ascii_letter(cp)) out.append(t, i, len);
      else out += '_';
      i += len;
    }
  }
  // Strip "." and "_" at both ends (ASCII, so byte positions are character boundaries).
  const size_t a = out.find_first_not_of("._");
  // Names such as "..." or "///" have nothing left at this point.
  if (a == std::string::npos) return DEFAULT_ACCOUNT;
  const size_t b = out.find_last_not_of("._");
  out = out.substr(a, b - a + 1);
  // At most 80 characters, never cutting one in half.
  size_t count = 0, cut = 0;
  // Counts characters, not bytes: 80 two-byte letters take 160 bytes and are kept whole. cut
  // follows the end of the last counted character.
  for (size_t i = 0; i < out.size() && count < 80;) {
    const size_t len = next_code_point(out, i).second;
    i += len == 0 ? 1 : len;
    cut = i;
    ++count;
  }
  if (count >= 80) out = out.substr(0, cut);
  return out.empty() ? std::string(DEFAULT_ACCOUNT) : out;
}

double unix_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string iso_time_utc(double unix_seconds) {
  // floor drops the fraction towards the past, also before 1970: -0.5 becomes -1, which is
  // 23:59:59 on the last day of 1969.
  const auto whole_s = static_cast<std::time_t>(std::floor(unix_seconds));
  std::tm tm{};
#ifdef _WIN32
  // The Windows function takes the result first and the time second, the reverse of gmtime_r.
  gmtime_s(&tm, &whole_s);
#else
  gmtime_r(&whole_s, &tm);
#endif
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(buf) + "+00:00";
}

// Both time fields come from one clock reading, so the number and the ISO text name the same
// second. Passing now fixes that time and leaves the clock unread.
Snapshot build_snapshot(const std::string& account, const Aggregation& scan, std::optional<int> town_hall_level,
                        std::optional<double> now) {
  Snapshot s;
  s.account = account.empty() ? DEFAULT_ACCOUNT : account;
  s.scanned_at = now ? *now : unix_now();
  s.scanned_at_iso = iso_time_utc(s.scanned_at);
  s.town_hall_level = town_hall_level;
  s.items = scan.items;
  s.total_slots = scan.total_slots;
  s.unknown_type_slots = scan.unknown_type_slots;
  s.unknown_level_slots = scan.unknown_level_slots;
  return s;
}

// The ordered JSON type writes keys in the order they are assigned here, so the lines below also
// fix the layout of the file.
std::string snapshot_to_text(const Snapshot& s) {
  ojson j;
  j["schema"] = s.schema;
  j["account"] = s.account;
  j["scanned_at"] = s.scanned_at;
  j["scanned_at_iso"] = s.scanned_at_iso;
  j["town_hall_level"] = s.town_hall_level ? ojson(*s.town_hall_level) : ojson(nullptr);
  ojson items = ojson::object();
  for (const auto& [type, item] : s.items) items[type] = item_to_json(item);
  j["items"] = items;
  j["total_slots"] = s.total_slots;
  j["unknown_type_slots"] = s.unknown_type_slots;
  j["unknown_level_slots"] = s.unknown_level_slots;
  // Account names are the user's text: a broken byte is replaced, never a reason to lose the scan.
  return j.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
}

// Goes through the text form, so the tree has the same keys and nulls as one read from a saved
// file. The YAML parser can take it because this JSON is also YAML.
Value snapshot_to_value(const Snapshot& snapshot) { return yaml::parse(snapshot_to_text(snapshot), "snapshot"); }

std::optional<Snapshot> snapshot_from_text(const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Snapshot> {
    if (error) *error = why;
    return std::nullopt;
  };
  ojson j;
  try {
    j = ojson::parse(text);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!j.is_object()) return fail("JSON obyekt emas");
  Snapshot s;
  // A text without a schema keeps the default, which is the current version. Older numbers are
  // accepted and kept as they are; only a newer one or one that isn't whole is refused.
  if (auto it = j.find("schema"); it != j.end()) {
    const auto v = whole(*it);
    if (!v) return fail("schema noto'g'ri");
    if (*v > SCHEMA_VERSION)
      return fail(sarvik::format("schema %d bu dasturdan yangiroq (%d)", *v, SCHEMA_VERSION));
    s.schema = *v;
  }
  if (auto it = j.find("account"); it != j.end() && it->is_string()) s.account = it->get<std::string>();
  if (auto it = j.find("scanned_at"); it != j.end() && it->is_number()) {
    const double d = it->get<double>();
    if (std::isfinite(d)) s.scanned_at = d;
  }
  if (auto it = j.find("scanned_at_iso"); it != j.end() && it->is_string()) s.scanned_at_iso = it->get<std::string>();
  if (auto it = j.find("town_hall_level"); it != j.end()) {
    if (auto n = whole(*it); n && *n >= 1) s.town_hall_level = *n;
  }
  // An entry whose record is not an object still keeps its type name, with a default item behind
  // it.
  if (auto it = j.find("items"); it != j.end() && it->is_object())
    for (const auto& [type, rec] : it->items()) s.items.emplace_back(type, item_from_json(rec));
  s.total_slots = count_of(j, "total_slots");
  s.unknown_type_slots = count_of(j, "unknown_type_slots");
  s.unknown_level_slots = count_of(j, "unknown_level_slots");
  return s;
}

std::string inventory_dir() { return (fs::path(user_data_dir()) / "base_inventory").string(); }

std::string legacy_inventory_dir() { return (fs::path(program_data_dir()) / "base_inventory").string(); }

// Every path to a snapshot file is made here, so a changed naming rule would stop existing files
// from being found.
std::string snapshot_path(const std::string& account, const std::string& folder) {
  return (fs::path(folder) / (sanitize_account_name(account) + ".json")).string();
}

// Failure to create the folder or write the file is logged and reported as false.
// create_directories accepts a folder that already exists.
bool save_inventory(const std::string& account, const Snapshot& snapshot, const std::optional<std::string>& base_dir) {
  const std::string folder = base_dir ? *base_dir : inventory_dir();
  const std::string path = snapshot_path(account, folder);
  try {
    fs::create_directories(folder);
    write_file_atomic(path, snapshot_to_text(snapshot));
    return true;
  } catch (const std::exception& e) {
    base_inventory_log.warning("base_inventory: saqlab bo'lmadi (%s): %s", path, e.what());
    return false;
  }
}

// A missing file is silent, as for an account not scanned yet, while one that can't be read or
// parsed leaves a warning. Both cases return nothing.
std::optional<Snapshot> load_inventory(const std::string& account, const std::optional<std::string>& base_dir) {
  const auto path = find_file(account, base_dir);
  if (!path) return std::nullopt;
  const auto text = read_file(*path);
  if (!text) {
    base_inventory_log.warning("base_inventory: o'qib bo'lmadi (%s): %s", *path, "fayl o'qilmadi");
    return std::nullopt;
  }
  std::string error;
  auto s = snapshot_from_text(*text, &error);
  if (!s) base_inventory_log.warning("base_inventory: o'qib bo'lmadi (%s): %s", *path, error);
  return s;
}

Snapshot update_inventory(const std::string& account, const Aggregation& scan, std::optional<int> town_hall_level,
                          const std::optional<std::string>& base_dir, std::optional<double> now) {
  Snapshot s = build_snapshot(account, scan, town_hall_level, now);
  // Uses the account name settled by build_snapshot, so an empty name is "default" both in the
  // file and in its name.
  save_inventory(s.account, s, base_dir);
  return s;
}

// Returns file stems, which are the cleaned names and can differ from the account text stored
// inside. The set sorts them and merges an account found in both folders into one entry.
std::vector<std::string> list_accounts(const std::optional<std::string>& base_dir) {
  std::vector<std::string> folders;
  if (base_dir) folders = {*base_dir};
  else folders = {inventory_dir(), legacy_inventory_dir()};
  std::set<std::string> names;
  for (const std::string& folder : folders) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) continue;
    try {
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".json") continue;
        std::error_code fe;
        if (!entry.is_regular_file(fe)) continue;
        names.insert(entry.path().stem().string());
      }
    } catch (const std::exception& e) {
      base_inventory_log.warning("base_inventory: papka o'qilmadi (%s): %s", folder, e.what());
    }
  }
  return {names.begin(), names.end()};
}

// Units are rounded down: 3599 seconds give 59 minutes and 3600 give 1 hour. A scan time in the
// future is clamped to age 0 and reads as just now.
std::string format_scanned_age(std::optional<double> scanned_at, std::optional<double> now) {
  if (!scanned_at || !std::isfinite(*scanned_at) || *scanned_at <= 0) return "hech qachon";
  const double age = std::max(0.0, (now ? *now : unix_now()) - *scanned_at);
  if (age < 60) return "hozirgina";
  if (age < 3600) return sarvik::format("%d daqiqa oldin", int64_t(age / 60));
  if (age < 86400) return sarvik::format("%d soat oldin", int64_t(age / 3600));
  return sarvik::format("%d kun oldin", int64_t(age / 86400));
}

// A missing or malformed map gives an empty TypeMap, and entries that aren't non-empty strings are
// skipped.
TypeMap type_map_from_config(const Value& config) {
  TypeMap out;
  const Value* m = config.find_path("base_scan.type_map");
  if (m == nullptr || !m->is_map()) return out;
  for (const auto& [k, v] : m->as_map())
    if (v.is_string() && !v.as_string().empty()) out.emplace_back(k, v.as_string());
  return out;
}

std::vector<std::string> scanner_types_for(const TypeMap& type_map, const std::string& element_id) {
  std::vector<std::string> out;
  for (const auto& [type, id] : type_map)
    if (id == element_id) out.push_back(type);
  return out;
}

// Only the first type mapped to the wall element is looked up. Counts are preferred and spread
// out, so level 10 with 3 and level 11 with 2 become 10, 10, 10, 11, 11; the plain level list is
// used when there are no counts.
std::vector<int> wall_levels(const Snapshot& snapshot, const TypeMap& type_map) {
  const auto mapped = scanner_types_for(type_map, WALL_ELEMENT_ID);
  const std::string raw = mapped.empty() ? "devor" : mapped.front();
  const InventoryItem* item = find_item(snapshot.items, raw);
  if (!item) item = find_item(snapshot.items, WALL_ELEMENT_ID);
  if (!item) return {};
  std::vector<int> out;
  if (!item->level_counts.empty()) {
    for (const auto& [level, n] : item->level_counts) out.insert(out.end(), size_t(n), level);
  } else {
    out = item->levels;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The result is grouped by element in the order of the list below, then by map order. An item with
// counts gives one entry per level. Without them its whole count is put at max_level, and at least
// 1: a count of 0 with max_level 12 gives one collector at 12.
std::vector<CollectorLevel> collector_levels(const Snapshot& snapshot, const TypeMap& type_map) {
  std::vector<CollectorLevel> out;
  for (const char* id : {"gold_mine", "elixir_collector", "dark_elixir_drill"}) {
    for (const std::string& type : scanner_types_for(type_map, id)) {
      const InventoryItem* item = find_item(snapshot.items, type);
      if (!item) continue;
      if (!item->level_counts.empty()) {
        for (const auto& [level, n] : item->level_counts) out.push_back({id, level, n});
      } else if (item->max_level) {
        out.push_back({id, *item->max_level, std::max(1, item->count)});
      }
    }
  }
  return out;
}

}  // namespace sarvik::inventory
