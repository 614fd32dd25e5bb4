/*
 * Checks the doctor report's wording, layout and counts by calling the formatter directly with
 * hand-made template names, region names and missing-file entries. One test joins the returned
 * lines and compares the opening and closing text exactly; the other picks single lines by index.
 * Both pass the full capability set, so the summary has no count for features absent from the
 * build.
 */
#include "core/doctor_report.h"

#include <gtest/gtest.h>

#include "app/yaml_io.h"
#include "core/feature_readiness.h"

namespace sarvik {
namespace {

// Adds a newline after the last line too, so the double newline that ends the expected tail stands
// for an empty final element.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(DoctorReport, NoTemplatesNoRegionsAllDataMissing) {
  const std::vector<MissingDataFile> all = {
      {"data/vell-elements.json", "elements: ElementsDB narx/sig'im bazasi BO'SH bo'ladi"},
      {"base_scan_geometry.yaml",
       "base_scan: baza-inventar skaneri (TH/bino darajasi aniqlash) geometriyasi topilmaydi"}};
  std::string text = join(format_doctor_report({}, {}, Value::map(), all, 5, all_feature_capabilities()));
  const std::string rule(60, '=');
  std::string want =
      "\n"
      "Runtime ma'lumot fayllari: 2/5 YO'Q\n" + rule + "\n"
      "  [YO'Q]        data/vell-elements.json — elements: ElementsDB narx/sig'im bazasi BO'SH bo'ladi\n"
      "  [YO'Q]        base_scan_geometry.yaml — base_scan: baza-inventar skaneri (TH/bino darajasi aniqlash) "
      "geometriyasi topilmaydi\n"
      "\n"
      "Funksiya holati: 2 tayyor, 7 sozlanmagan, 13 o'chirilgan (jami 22)\n" + rule + "\n"
      "  [SOZLANMAGAN] «Loot (o'lja) o'qish» — hali sozlanmagan. Sozlash uchun raqib bazasi "
      "(skaut/hujum-qidiruv) ekranini oching, so'ng «Avto-kalibr» tugmasini bosing (yoki «Qo'lda kalibr»).\n"
      "        (texnik: loot_gold_roi, loot_elixir_roi)\n";
  ASSERT_GE(text.size(), want.size());
  EXPECT_EQ(text.substr(0, want.size()), want);
  EXPECT_NE(text.find("  [TAYYOR]      «Ombor to'la aniqlash (OCR)» — tayyor."), std::string::npos);
  EXPECT_NE(text.find("  [O'CHIQ]      «O'lik-baza aniqlash (liga-nishon)» — o'chirilgan"), std::string::npos);
  std::string tail = rule + "\nTemplate fayllar: 0 ta | ROI: 0 ta\nSozlash: «Avto-kalibr» (GUI) yoki  sarvik calibrate\n\n";
  // The size check above also keeps this subtraction from wrapping, because the expected opening
  // is longer than the tail.
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(DoctorReport, AllDataPresentAndCounts) {
  auto lines = format_doctor_report({"attack_button", "find_match_button"}, {"screen_resolution", "loot_gold_roi"},
                                    yaml::parse("zoom: {enabled: true}\n"), {}, 5, all_feature_capabilities());
  EXPECT_EQ(lines[1], "Runtime ma'lumot fayllari: 5/5 joyida");
  // Index 3 holds only while no file is missing. Against the 2/7/13 of empty inputs, zoom goes
  // from disabled to ready, loot and match search from uncalibrated to ready: 5/5/12.
  EXPECT_EQ(lines[3], "Funksiya holati: 5 tayyor, 5 sozlanmagan, 12 o'chirilgan (jami 22)");
  EXPECT_EQ(lines[lines.size() - 3], "Template fayllar: 2 ta | ROI: 2 ta");
}

}  // namespace
}  // namespace sarvik
