// Every parser of adb's output on any bytes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "device/adb_parsers.h"

// Feeds one input to each parser in turn and ignores the results, so only a crash, a sanitizer
// report or an escaping exception counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sarvik::device;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_foreground_package(text);
  auto entries = parse_devices_output(text);
  (void)parse_wm_size(text);
  (void)connect_output_succeeded(text);
  (void)console_serial_twin(text);
  (void)utf8_drop_invalid(text);
  (void)bytes_repr(text);
  // substr cuts to the input's length, so short and empty inputs work too.
  std::map<std::string, std::string> props = {{"ro.product.model", std::string(text.substr(0, 64))}};
  (void)emulator_label(text, props);
  return 0;
}
