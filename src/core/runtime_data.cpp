/*
 * Checks at start-up that the data files the program depends on are present, and reports what will
 * not work without them. The table pairs each path with the effect of its absence,
 * missing_runtime_data_files tests the paths, and log_runtime_data_guard logs the outcome and
 * passes the missing entries on.
 */
#include "core/runtime_data.h"

#include <filesystem>

#include "app/log.h"

namespace sarvik {

namespace {
const logging::Logger log("main");
}

const std::vector<RuntimeDataFile>& REQUIRED_RUNTIME_DATA_FILES() {
  // Built on the first call and shared afterwards. For the two image folders a single file is
  // tested, so a folder holding just that one passes.
  static const std::vector<RuntimeDataFile> files = {
      {"data/vell-elements.json", "elements: ElementsDB narx/sig'im bazasi BO'SH bo'ladi"},
      {"account_switch_geometry.yaml",
       "account_switch: akkaunt-rotatsiya (Quillon ID) scroll-fizikasi/koordinatasi topilmaydi — rotatsiya ishlamaydi"},
      {"base_scan_geometry.yaml",
       "base_scan: baza-inventar skaneri (TH/bino darajasi aniqlash) geometriyasi topilmaydi"},
      {"templates/base_digits/d0.png", "base_scan_digits: DigitReader NO-OP — bino DARAJA OCR ishlamaydi"},
      {"templates/base_types/devor.png", "base_scan_types: TypeIdentifier NO-OP — bino TURI aniqlanmaydi"},
  };
  return files;
}

std::vector<RuntimeDataFile> missing_runtime_data_files(const std::string& data_dir) {
  namespace fs = std::filesystem;
  std::vector<RuntimeDataFile> missing;
  for (const auto& f : REQUIRED_RUNTIME_DATA_FILES()) {
    std::error_code ec;
    // With the error code the test does not throw: an unreadable path, or a folder of that name,
    // counts as missing.
    if (!fs::is_regular_file(fs::path(data_dir) / f.path, ec)) missing.push_back(f);
  }
  return missing;
}

std::vector<RuntimeDataFile> log_runtime_data_guard(const std::string& data_dir) {
  try {
    auto missing = missing_runtime_data_files(data_dir);
    size_t total = REQUIRED_RUNTIME_DATA_FILES().size();
    // One warning for each file with its effect, then a single summary with the count and the
    // folder searched.
    for (const auto& f : missing) log.warning("Runtime ma'lumot fayli YO'Q: %s — %s", f.path, f.effect);
    if (!missing.empty()) {
      log.warning(
          "Runtime ma'lumot fayllari: %d/%d YO'Q (qidirilgan papka: %s) — bu paketlash xatosi, kalibratsiya "
          "muammosi emas: yetishmayotgan ma'lumot fayllarini paketning data fayllariga qo'shing "
          "(data papkasi paketga kirishi shart).",
          missing.size(), total, data_dir);
    } else {
      log.info("Runtime ma'lumot fayllari: %d/%d joyida (%s)", total, total, data_dir);
    }
    return missing;
  } catch (const std::exception& e) {
    log.debug("Runtime ma'lumot qorovuli xatosi (e'tiborsiz): %s", e.what());
    // The check is advisory, so a failure inside it must not stop the start. The empty result
    // looks the same as nothing missing.
    return {};
  }
}

}  // namespace sarvik
