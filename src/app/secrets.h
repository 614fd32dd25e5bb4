// Secrets are never shown: these give the form a user may see instead.
#pragma once

#include <string>

#include "app/value.h"

namespace sarvik {

// "" stays "" (nothing set); anything else becomes a fixed mask that reveals nothing.
std::string mask_secret(const std::string& secret);

// A copy of the tree with every secret setting (telegram.bot_token) masked.
Value masked_config(const Value& config);

}  // namespace sarvik
