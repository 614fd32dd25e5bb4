// Small file helpers shared by every subsystem.
#pragma once

#include <optional>
#include <string>

namespace sarvik {

// Writes `content` so that readers see either the old file or the whole new one: the
// temporary file `<target>.tmp` in the same folder, flushed to disk, then renamed over the
// target. An existing target's permission bits are kept. Throws std::runtime_error naming the
// file on failure.
void write_file_atomic(const std::string& path, const std::string& content);

// The whole file as bytes; nullopt when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

}  // namespace sarvik
