// The dashboard's data: which statistics files a folder holds, what each says, how fresh it
// is, the derived per-hour numbers and the whole snapshot that /api/stats answers. Plain
// functions over files and values; no server here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sarvik::dashboard {

using Json = nlohmann::ordered_json;

inline constexpr const char* DEFAULT_LOGS_DIR = "logs";
inline constexpr double FRESH_SECONDS = 30;
inline constexpr double STALE_SECONDS = 180;
inline constexpr const char* DEFAULT_HOST = "127.0.0.1";
inline constexpr int DEFAULT_PORT = 8765;
inline constexpr const char* SERVER_NAME = "SarvikDashboard/1.0";
// A statistics file is well under a kilobyte; anything this big is not one.
inline constexpr size_t MAX_STATS_FILE_BYTES = 256 * 1024;

// "stats.json" or "stats_<name>.json" with a non-empty name.
bool is_stats_file_name(const std::string& name);
// The statistics files directly in the folder, sorted by name; empty when it is no folder.
std::vector<std::string> discover_stats_files(const std::string& folder);
// "default" for stats.json, else the name between "stats_" and ".json".
std::string instance_name_from_path(const std::string& path);
// The file's JSON object; null when missing, unreadable, too big, not JSON, badly encoded,
// nested unreasonably deep or not an object.
std::optional<Json> load_instance_stats(const std::string& path);

// "fresh" (age <= fresh), "stale" (<= stale) or "offline" (older or unknown); negative = 0.
std::string compute_freshness(std::optional<double> age_seconds, double fresh = FRESH_SECONDS,
                              double stale = STALE_SECONDS);
// Per-hour totals of uptime (null without uptime), freshness and age (one decimal).
Json compute_derived(const Json& stats, std::optional<double> age_seconds, double fresh = FRESH_SECONDS,
                     double stale = STALE_SECONDS);

// `now` in seconds since the epoch.
Json build_instance_snapshot(const std::string& path, double now, double fresh = FRESH_SECONDS,
                             double stale = STALE_SECONDS);
Json build_dashboard_snapshot(const std::string& folder, double now, double fresh = FRESH_SECONDS,
                              double stale = STALE_SECONDS);

double now_seconds();

}  // namespace sarvik::dashboard
