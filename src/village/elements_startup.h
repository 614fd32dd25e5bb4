// The element database as a bot loads it once at construction: the one line the user reads
// about it, whatever state the file is in.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "village/elements.h"

namespace sarvik::village {

// Loads `path` (the default file when absent). A loaded database logs its size and categories
// at debug level; an empty one (file missing, unreadable, malformed or without elements) gives
// exactly one WARNING saying what the village tasks do without it. Never throws.
std::shared_ptr<const ElementsDB> load_bot_elements(const std::optional<std::string>& path = std::nullopt);

}  // namespace sarvik::village
