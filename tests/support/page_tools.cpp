/*
 * Locates the browser tools by walking PATH entry by entry and by looking for playwright-core's
 * package.json under the build folder; the first tool not found decides the text of `missing`. It
 * also picks and creates the artefact folder.
 */
#include "support/page_tools.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace sarvik::testing {

namespace fs = std::filesystem;

std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // `start` may equal the size, so the empty entry after a trailing colon is still tried: for
  // "/bin:" the second round starts at 5.
  while (start <= rest.size()) {
    size_t end = rest.find(':', start);
    std::string dir = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty PATH entry means the current folder.
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

PageTools find_page_tools() {
  PageTools t;
  t.chromium = on_path("chromium");
  t.node = on_path("node");
  t.playwright = std::string(SARVIK_BINARY_DIR_FOR_SUPPORT) + "/web-tools/node_modules/playwright-core";
  if (t.chromium.empty())
    t.missing = "chromium topilmadi (Debian'ning chromium paketi yo'q) — sahifa testi o'tkazilmadi";
  else if (t.node.empty())
    t.missing = "node topilmadi — sahifa testi o'tkazilmadi";
  else if (!fs::exists(t.playwright + "/package.json"))
    t.missing = "playwright-core o'rnatilmagan (" + t.playwright + "; scripts/web_tools.sh o'rnatadi) — sahifa testi o'tkazilmadi";
  return t;
}

std::string test_artefacts_dir() {
  const char* env = std::getenv("SARVIK_TEST_ARTEFACTS");
  std::string dir = env && *env ? env : std::string(SARVIK_BINARY_DIR_FOR_SUPPORT) + "/test-artefacts";
  std::error_code ec;
  // With `ec` a failed creation does not throw; the path is returned either way.
  fs::create_directories(dir, ec);
  return dir;
}

}  // namespace sarvik::testing
