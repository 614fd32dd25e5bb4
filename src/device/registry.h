// Text values of the Windows registry (install folders of emulators). On any other system the
// registry gives nothing.
#pragma once

#include <optional>
#include <string>

namespace sarvik::device {

// `key` under the local-machine hive, then the current-user hive, each in the default view,
// then the 64-bit view, then the 32-bit view; the first non-empty text wins, with trailing
// slashes and backslashes removed. Errors count as absent.
std::optional<std::string> read_registry_text(const std::string& key, const std::string& value_name);

}  // namespace sarvik::device
