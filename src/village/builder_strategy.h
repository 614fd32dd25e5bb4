// Pure decisions about builders' work. For now the upgrade-time text of the element data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sarvik::village {

// "1d 6h" -> 108000, "10s" -> 10, "2h 30m" -> 9000; absent for empty, "N/A", "na", "-" or a
// text without any number-and-unit pair.
std::optional<int64_t> parse_upgrade_time(const std::optional<std::string>& raw);

}  // namespace sarvik::village
