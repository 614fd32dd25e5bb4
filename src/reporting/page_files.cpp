/*
 * Reads the files of a web page from one folder. The caller resolves the folder with
 * canonical_page_root() and passes the result to read_page_file(), which checks the name, resolves
 * the path and reads the file. Each refusal looks the same to the caller: an empty optional.
 */
#include "reporting/page_files.h"

#include <filesystem>
#include <fstream>

namespace sarvik {

namespace {
namespace fs = std::filesystem;

constexpr size_t MAX_PAGE_FILE_BYTES = 4 * 1024 * 1024;

const char* content_type_for(const std::string& name) {
  // The name must be longer than the ending, so ".css" alone has no type.
  auto ends = [&](const char* ext) {
    std::string e(ext);
    return name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".js")) return "application/javascript; charset=utf-8";
  return nullptr;
}

// A plain file name: letters, digits, '-', '_' and '.', not starting with a dot.
bool plain_file_name(const std::string& name) {
  if (name.empty() || name.size() > 128 || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}
}  // namespace

std::string canonical_page_root(const std::string& dir) {
  std::error_code ec;
  fs::path root = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(root, ec)) return "";
  return root.string();
}

std::optional<PageFile> read_page_file(const std::string& root, const std::string& name) {
  const char* type = content_type_for(name);
  if (!type || !plain_file_name(name) || root.empty()) return std::nullopt;
  std::error_code ec;
  fs::path file = fs::canonical(fs::path(root) / name, ec);
  // A link that leads out of the folder resolves to a path with another parent and is refused. The
  // comparison needs root in canonical form.
  if (ec || file.parent_path() != fs::path(root) || !fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  // Asking for one byte over the limit shows a file that is too large without trusting a reported
  // size; a shorter read just means the end was reached.
  data.resize(MAX_PAGE_FILE_BYTES + 1);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  const size_t got = static_cast<size_t>(in.gcount());
  if (got > MAX_PAGE_FILE_BYTES || in.bad()) return std::nullopt;
  data.resize(got);
  return PageFile{std::move(data), type};
}

}  // namespace sarvik
