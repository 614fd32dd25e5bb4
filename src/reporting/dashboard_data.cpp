#include "reporting/dashboard_data.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "app/local_time.h"
#include "app/text_util.h"

namespace sarvik::dashboard {

namespace {
namespace fs = std::filesystem;

constexpr int MAX_NESTING = 32;

// Deeper nesting than any statistics file has is refused before parsing (a pathological file
// must not cost the server its stack when the snapshot is written out).
bool nesting_within(const std::string& text, int max_depth) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') {
      if (++depth > max_depth) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

std::optional<std::string> read_small_regular_file(const std::string& path, size_t max_bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  data.resize(max_bytes + 1);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  size_t got = static_cast<size_t>(in.gcount());
  if (got > max_bytes || in.bad()) return std::nullopt;
  data.resize(got);
  return data;
}

// A value that is missing, null or not a number counts as 0.
double number_of(const Json& stats, const char* key) {
  auto it = stats.find(key);
  if (it == stats.end() || !it->is_number()) return 0.0;
  double v = it->get<double>();
  return std::isfinite(v) ? v : 0.0;
}

double round1(double v) { return round_half_even(v * 10.0) / 10.0; }

Json per_hour(double total, std::optional<double> hours) {
  if (!hours) return nullptr;
  double v = round1(total / *hours);
  return std::isfinite(v) ? Json(v) : Json(nullptr);
}

int64_t truncate_to_int(double v) {
  if (!std::isfinite(v)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<int64_t>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<int64_t>::max());
  if (v <= lo) return std::numeric_limits<int64_t>::min();
  if (v >= hi) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(v);
}

void add_saturating(int64_t& sum, int64_t v) {
  if (__builtin_add_overflow(sum, v, &sum))
    sum = v > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

std::optional<double> mtime_seconds(const std::string& path) {
  std::error_code ec;
  auto t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration<double>(sys.time_since_epoch()).count();
}

std::string local_text(double epoch_seconds) {
  auto tp = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(epoch_seconds)));
  return format_local_time(tp, "%Y-%m-%d %H:%M:%S");
}
}  // namespace

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool is_stats_file_name(const std::string& name) {
  if (name == "stats.json") return true;
  const std::string prefix = "stats_", suffix = ".json";
  return name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> discover_stats_files(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> found;  // (name, path)
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {};
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (!is_stats_file_name(name) || !it->is_regular_file(type_ec)) continue;
    found.emplace_back(name, it->path().string());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& [name, path] : found) paths.push_back(std::move(path));
  return paths;
}

std::string instance_name_from_path(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  if (name == "stats.json" || !is_stats_file_name(name)) return "default";
  return name.substr(6, name.size() - 6 - 5);
}

std::optional<Json> load_instance_stats(const std::string& path) {
  auto text = read_small_regular_file(path, MAX_STATS_FILE_BYTES);
  // A NUL byte is what a crash leaves in a file that was being extended: not trusted.
  if (!text || text->find('\0') != std::string::npos || !nesting_within(*text, MAX_NESTING)) return std::nullopt;
  Json value = Json::parse(*text, nullptr, false);  // no exceptions: invalid text -> discarded
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

std::string compute_freshness(std::optional<double> age, double fresh, double stale) {
  if (!age || std::isnan(*age)) return "offline";
  double a = std::max(0.0, *age);
  if (a <= fresh) return "fresh";
  if (a <= stale) return "stale";
  return "offline";
}

Json compute_derived(const Json& stats, std::optional<double> age, double fresh, double stale) {
  double uptime = number_of(stats, "uptime_seconds");
  std::optional<double> hours;
  if (uptime > 0) hours = uptime / 3600.0;
  Json out = Json::object();
  out["gold_per_hour"] = per_hour(number_of(stats, "gold_seen_total"), hours);
  out["elixir_per_hour"] = per_hour(number_of(stats, "elixir_seen_total"), hours);
  out["dark_per_hour"] = per_hour(number_of(stats, "dark_seen_total"), hours);
  out["attacks_per_hour"] = per_hour(number_of(stats, "attacks"), hours);
  out["freshness"] = compute_freshness(age, fresh, stale);
  out["age_seconds"] = age ? Json(round1(std::max(0.0, *age))) : Json(nullptr);
  return out;
}

Json build_instance_snapshot(const std::string& path, double now, double fresh, double stale) {
  Json snap = Json::object();
  snap["name"] = instance_name_from_path(path);
  snap["file"] = path;
  auto stats = load_instance_stats(path);
  if (!stats) {
    snap["has_data"] = false;
    snap["stats"] = nullptr;
    snap["last_update_iso"] = nullptr;
    snap["freshness"] = "offline";
    snap["age_seconds"] = nullptr;
    return snap;
  }
  std::optional<double> age;
  Json last_update = nullptr;
  if (auto mtime = mtime_seconds(path)) {
    age = std::max(0.0, now - *mtime);
    last_update = local_text(*mtime);
  }
  snap["has_data"] = true;
  snap["stats"] = *stats;
  snap["last_update_iso"] = last_update;
  Json derived = compute_derived(*stats, age, fresh, stale);
  for (auto it = derived.begin(); it != derived.end(); ++it) snap[it.key()] = *it;
  return snap;
}

Json build_dashboard_snapshot(const std::string& folder, double now, double fresh, double stale) {
  Json instances = Json::array();
  int64_t attacks = 0, gold = 0, elixir = 0, dark = 0, errors = 0;
  int fresh_count = 0;
  bool any = false;
  for (const auto& path : discover_stats_files(folder)) {
    Json snap = build_instance_snapshot(path, now, fresh, stale);
    if (snap["has_data"].get<bool>()) {
      any = true;
      const Json& s = snap["stats"];
      add_saturating(attacks, truncate_to_int(number_of(s, "attacks")));
      add_saturating(gold, truncate_to_int(number_of(s, "gold_seen_total")));
      add_saturating(elixir, truncate_to_int(number_of(s, "elixir_seen_total")));
      add_saturating(dark, truncate_to_int(number_of(s, "dark_seen_total")));
      add_saturating(errors, truncate_to_int(number_of(s, "errors")));
    }
    if (snap["freshness"] == "fresh") ++fresh_count;
    instances.push_back(std::move(snap));
  }
  Json out = Json::object();
  out["generated_at"] = local_text(now);
  out["logs_dir"] = folder;
  out["has_any_data"] = any;
  out["message"] = any ? Json(nullptr)
                       : Json("Ma'lumot yo'q — '" + folder +
                              "' papkasida stats.json/stats_<nom>.json topilmadi (bot hali ishga tushmagan yoki "
                              "boshqa papkada ishlayotgan bo'lishi mumkin).");
  out["instance_count"] = instances.size();
  out["fresh_count"] = fresh_count;
  out["totals"] = Json{{"attacks", attacks},
                       {"gold_seen_total", gold},
                       {"elixir_seen_total", elixir},
                       {"dark_seen_total", dark},
                       {"errors", errors}};
  out["instances"] = std::move(instances);
  return out;
}

}  // namespace sarvik::dashboard
