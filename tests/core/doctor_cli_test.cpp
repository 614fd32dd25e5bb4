// `sarvik doctor` as a user runs it: no device, no templates folder, no region file.
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace sarvik {
namespace {
using sarvik::testing::run_program;
using sarvik::testing::TempDir;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      if (start < text.size()) out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

TEST(DoctorCommand, FullReportWithoutTemplatesOrRegions) {
  TempDir dir;
  TempDir data;  // an empty program data folder: every shipped file is missing
  dir.write("config.yaml", "bot:\n  max_retries: 3\n");
  ::setenv("SARVIK_DATA_DIR", data.path().c_str(), 1);
  auto r = run_program(std::string(SARVIK_BIN_DIR) + "/sarvik", {"doctor"}, dir.path());
  ::unsetenv("SARVIK_DATA_DIR");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto lines = lines_of(r.out);
  const std::string rule(60, '=');
  auto at = std::find(lines.begin(), lines.end(), "Runtime ma'lumot fayllari: 5/5 YO'Q");
  ASSERT_NE(at, lines.end()) << r.out;
  EXPECT_EQ(*(at - 1), "");
  EXPECT_EQ(*(at + 1), rule);
  EXPECT_EQ(*(at + 2), "  [YO'Q]        data/vell-elements.json — elements: ElementsDB narx/sig'im bazasi BO'SH bo'ladi");
  int not_calibrated = 0, technical = 0;
  for (const auto& l : lines) {
    if (l.rfind("  [SOZLANMAGAN] «", 0) == 0) ++not_calibrated;
    if (l.rfind("        (texnik: ", 0) == 0) ++technical;
  }
  // Every template- or region-based feature whose gate is open and whose unit this build
  // carries is not calibrated, each with its raw names under it.
  EXPECT_EQ(not_calibrated, 10);
  EXPECT_EQ(technical, 10);
  // The account rotation is carried and needs no calibration.
  EXPECT_EQ(r.out.find("«Rotatsiya: idishlar to'lguncha» — bu versiyada hali mavjud emas"), std::string::npos);
  // Features without code in this build are never called ready or "to be calibrated".
  for (const char* name : {"Kollektor-only baholash (matematik)", "Laboratoriya avto-research", "Donatsiya so'rash",
                           "Avto bino ko'tarish", "Avto-bino-qurish (usta)"})
    EXPECT_NE(r.out.find(std::string("  [MAVJUD EMAS] «") + name + "» — bu versiyada hali mavjud emas"),
              std::string::npos)
        << name;
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 4], rule);
  EXPECT_EQ(lines[lines.size() - 3], "Template fayllar: 0 ta | ROI: 0 ta");
  EXPECT_EQ(lines[lines.size() - 2], "Sozlash: «Avto-kalibr» (GUI) yoki  sarvik calibrate");
  EXPECT_EQ(lines[lines.size() - 1], "");
  EXPECT_NE(r.out.find("\nFunksiya holati: 4 tayyor, 10 sozlanmagan, 3 o'chirilgan, 5 bu versiyada hali mavjud emas "
                       "(jami 22)\n" + rule + "\n"),
            std::string::npos)
      << r.out;
}

TEST(DoctorCommand, CountsTemplatesAndRegions) {
  TempDir dir;
  dir.write("config.yaml", "bot:\n  max_retries: 3\n");
  dir.write("templates/attack_button.png", "x");
  dir.write("templates/find_match_button__b.png", "x");
  dir.write("templates/notes.jpg", "x");
  dir.write("roi_config.yaml", "screen_resolution: {width: 1600, height: 900}\nloot_gold_roi: {x: 1, y: 2, w: 3, h: 4}\n");
  auto r = run_program(std::string(SARVIK_BIN_DIR) + "/sarvik", {"doctor"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Template fayllar: 2 ta | ROI: 2 ta"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  [TAYYOR]      «Loot (o'lja) o'qish» — tayyor."), std::string::npos);
  EXPECT_NE(r.out.find("        (texnik: find_match_button)"), std::string::npos);
}

}  // namespace
}  // namespace sarvik
