// Safe YAML reading and block-style writing of configuration trees.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "app/value.h"

namespace sarvik::yaml {

// Malformed text or a refused tag; `line` and `column` are 1-based (0 when unknown).
class YamlError : public std::runtime_error {
 public:
  YamlError(const std::string& what, std::string source, int line, int column)
      : std::runtime_error(what), source_(std::move(source)), line_(line), column_(column) {}
  const std::string& source() const { return source_; }
  int line() const { return line_; }
  int column() const { return column_; }

 private:
  std::string source_;
  int line_;
  int column_;
};

// A file that cannot be read (missing, permissions); the message names the file.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Limits of what one document may hold; beyond them parsing ends with a YamlError that says so.
inline constexpr size_t kMaxDocumentBytes = 16 * 1024 * 1024;
inline constexpr size_t kMaxNodes = 2'000'000;  // every node, aliases counted at their full size
inline constexpr int kMaxDepth = 200;           // nesting of lists and maps

// Parses one document. Plain scalars are typed as YAML 1.1 loaders type them; quoted ones
// are always text. Only the standard tags (!!str, !!int, !!float, !!bool, !!null, !!map,
// !!seq) are accepted; any other tag is refused, and no message shows a value. An empty
// document gives null.
Value parse(std::string_view text, std::string_view source_name = "<text>");
Value load_file(const std::string& path);

// Block style, key order kept, Unicode characters written as they are. Text that a reader
// would type differently (numbers, booleans, "1.7.0" is fine) is quoted.
std::string dump(const Value& value);

// Types one plain scalar as the reader does (exposed for tests and for the migrations).
Value type_plain_scalar(std::string_view text);

}  // namespace sarvik::yaml
