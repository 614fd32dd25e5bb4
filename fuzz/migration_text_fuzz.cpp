// The migration text step on any text: never crashes, and a replacement keeps every other
// line byte for byte (the line count stays the same).
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/migrations.h"
#include "app/yaml_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  for (const auto& row : sarvik::CONFIG_MIGRATIONS()) {
    auto [text, count] = sarvik::replace_config_scalar_text(raw, row.key, row.stale, row.fresh);
    if (count == 0 && text != raw) __builtin_trap();
    size_t lines_in = 0, lines_out = 0;
    for (char c : raw) lines_in += c == '\n';
    for (char c : text) lines_out += c == '\n';
    if (lines_in != lines_out) __builtin_trap();
  }
  sarvik::replace_config_scalar_text(raw, "config_version", sarvik::Value(""), sarvik::Value("1.7.0"), true);
  // The in-memory pass on whatever the text reads as.
  try {
    sarvik::apply_config_migrations(sarvik::yaml::parse(raw, "fuzz"));
  } catch (const sarvik::yaml::YamlError&) {
  }
  return 0;
}
