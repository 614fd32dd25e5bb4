// Secrets are never shown: these give the form a user may see instead.
#pragma once

#include <string>

namespace sarvik {

class Value;  // app/value.h; kept out so the log can use the mask without the tree

// "" stays "" (nothing set); anything else becomes a fixed mask that reveals nothing.
std::string mask_secret(const std::string& secret);

// A copy of the tree with every secret setting (telegram.bot_token) masked.
Value masked_config(const Value& config);

}  // namespace sarvik
