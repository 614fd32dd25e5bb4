/*
 * Makes every registry lookup absent when _WIN32 is not defined.
 */
#ifndef _WIN32

#include "device/registry.h"

namespace sarvik::device {

std::optional<std::string> read_registry_text(const std::string&, const std::string&) { return std::nullopt; }

}  // namespace sarvik::device

#endif
