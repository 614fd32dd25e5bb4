// What the page tests need to drive a browser: Debian's chromium, node and the playwright-core
// that scripts/web_tools.sh installs into the build folder. When one is missing the test says
// which and is skipped.
#pragma once

#include <string>

namespace sarvik::testing {

// The program's full path found on PATH, or empty.
std::string on_path(const std::string& name);

struct PageTools {
  std::string chromium;
  std::string node;
  std::string playwright;   // the playwright-core folder (PLAYWRIGHT_CORE_PATH)
  std::string missing;      // why the page cannot be driven; empty when everything is there
};
PageTools find_page_tools();

// Where screenshots and other artefacts of the tests are kept: $SARVIK_TEST_ARTEFACTS, else
// <build>/test-artefacts (created).
std::string test_artefacts_dir();

}  // namespace sarvik::testing
