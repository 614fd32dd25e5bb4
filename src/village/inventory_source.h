// Where the village's advisories get the base inventory from: the snapshot of an account and
// the account played now.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/value.h"

namespace sarvik::village {

// The base inventory snapshot of an account (as the snapshot file holds it), or nothing.
using InventoryLoader = std::function<std::optional<Value>(const std::string& account)>;
// The account the bot plays now, when rotation knows it.
using CurrentAccount = std::function<std::optional<std::string>()>;

}  // namespace sarvik::village
