// The files of a local web page (HTML, CSS, script) served from its own folder: only plain
// names that lie directly in that folder, after links are resolved, and of a known type.
#pragma once

#include <optional>
#include <string>

namespace sarvik {

struct PageFile {
  std::string data;
  const char* type;  // the Content-Type
};

// The folder resolved, or empty when it is not a folder.
std::string canonical_page_root(const std::string& dir);

// `name` ("app.js") from `root` (canonical); absent for any other name, a missing file or one
// larger than 4 MiB.
std::optional<PageFile> read_page_file(const std::string& root, const std::string& name);

}  // namespace sarvik
