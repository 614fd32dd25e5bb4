// The YAML loader on any bytes: a tree or a YamlError, and whatever it reads, the writer's
// text reads back as the same tree.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/yaml_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  sarvik::Value tree;
  try {
    tree = sarvik::yaml::parse(text, "fuzz");
  } catch (const sarvik::yaml::YamlError&) {
    return 0;
  }
  const std::string dumped = sarvik::yaml::dump(tree);
  sarvik::Value again = sarvik::yaml::parse(dumped, "dump");
  if (sarvik::yaml::dump(again) != dumped) __builtin_trap();
  return 0;
}
