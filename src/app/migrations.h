// One-off corrections of stale values in old configuration files, and the version marker.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/value.h"

namespace sarvik {

inline constexpr const char* CONFIG_VERSION = "1.7.0";

struct ConfigMigration {
  std::string version;
  std::string key;  // dotted
  Value stale;
  Value fresh;
  std::string reason;
};

const std::vector<ConfigMigration>& CONFIG_MIGRATIONS();

// "1.10.0" -> {1, 10, 0}; quotes and blanks are stripped, a piece without digits is 0.
std::vector<int64_t> version_key(const std::string& text);
// Comparison where a prefix is older: {1,5} < {1,5,0}.
bool version_less(const std::vector<int64_t>& a, const std::vector<int64_t>& b);

// Rows with version_key(config_version) < version_key(row) <= version_key(target), in order.
std::vector<ConfigMigration> pending_migrations(const std::string& config_version,
                                                const std::string& target = CONFIG_VERSION);

// The in-memory pass run when a bot is built: (new tree, change texts).
std::pair<Value, std::vector<std::string>> apply_config_migrations(const Value& config);

// Replaces one scalar in YAML text, keeping comments, quotes of other lines, indentation and
// each line's own ending. Returns the text and how many lines changed.
std::pair<std::string, int> replace_config_scalar_text(const std::string& raw, const std::string& dotted,
                                                       const Value& stale, const Value& fresh, bool quote = false);

// Sets the scalar value of the block key `dotted`, whatever it was, to the YAML text `rendered`,
// keeping comments and line endings as replace_config_scalar_text does. A key that holds a
// nested block or no value is left alone. Returns the text and how many lines changed.
std::pair<std::string, int> set_config_scalar_text(const std::string& raw, const std::string& dotted,
                                                   const std::string& rendered);

// The file pass run by load_config: value fixes, version marker, missing sections appended.
// Returns what changed. The file is rewritten atomically and keeps its permissions.
std::vector<std::string> migrate_config_file(const std::string& path, const Value& config);

// How a migration message writes a value: False/True, digits, 'text'.
std::string migration_value_text(const Value& v);

}  // namespace sarvik
