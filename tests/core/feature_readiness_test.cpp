/*
 * Pins down how each feature's status follows from four inputs: template names, region names,
 * configuration and the capabilities the build carries. The tests show an order of decision: a
 * missing capability outranks the configuration switch, and a closed switch outranks calibration.
 * Results are addressed by position, so the feature order is part of what is tested, and inserting
 * or moving a feature shifts the indexes used throughout. The last tests cover the message wording
 * and the folder scan that yields template names.
 */
#include "core/feature_readiness.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/yaml_io.h"

namespace sarvik {
namespace {

// Keeps the order of the results, so a whole run can be compared by position with one expected
// list.
std::vector<std::string> statuses(const std::vector<FeatureReadiness>& r) {
  std::vector<std::string> out;
  for (const auto& f : r) out.push_back(f.status);
  return out;
}

TEST(FeatureReadiness, NothingCalibratedEmptyConfig) {
  auto r = feature_readiness({}, {}, Value::map(), all_feature_capabilities());
  // A fatal check, because the lines below index into the result and would read past the end of a
  // shorter one.
  ASSERT_EQ(r.size(), 22u);
  // The baseline for the other tests: with nothing calibrated and an empty configuration, features
  // behind a switch come out disabled, ungated ones that need calibration not_calibrated, and the
  // OCR ones at 2 and 3 ready.
  const std::vector<std::string> want = {
      "not_calibrated", "not_calibrated", "ready",    "ready",    "not_calibrated", "not_calibrated",
      "disabled",       "not_calibrated", "disabled", "not_calibrated", "disabled", "disabled",
      "disabled",       "disabled",       "disabled", "disabled", "disabled", "disabled",
      "disabled",       "not_calibrated", "disabled", "disabled"};
  EXPECT_EQ(statuses(r), want);
  auto c = count_readiness(r);
  EXPECT_EQ(c.ready, 2);
  EXPECT_EQ(c.not_calibrated, 7);
  EXPECT_EQ(c.disabled, 13);
  EXPECT_TRUE(r[2].ocr);
  EXPECT_EQ(r[2].message,
            "«Qo'shin tayyorligi tekshiruvi (OCR)» — tayyor. OCR (raqam o'qish) bilan ishlaydi — template "
            "kalibratsiyasi shart emas.");
  EXPECT_EQ(r[6].message, "«Hero (qahramon) tashlash» — o'chirilgan (sozlamalarда yoqilmagan).");
  // A disabled feature lists nothing as missing, even when it has not been calibrated, because the
  // closed switch already settles its status.
  EXPECT_TRUE(r[6].missing.empty());
  // Both regions are listed although either is enough: AnyAndAllRequirements supplies only
  // loot_elixir_roi and this feature becomes ready. A list of missing names is therefore not
  // always a list of things that must all be added.
  EXPECT_EQ(r[0].missing, (std::vector<std::string>{"loot_gold_roi", "loot_elixir_roi"}));
  EXPECT_EQ(r[0].message,
            "«Loot (o'lja) o'qish» — hali sozlanmagan. Sozlash uchun raqib bazasi (skaut/hujum-qidiruv) ekranini "
            "oching, so'ng «Avto-kalibr» tugmasini bosing (yoki «Qo'lda kalibr»).");
}

TEST(FeatureReadiness, GatesFromConfig) {
  Value cfg = yaml::parse(
      "deploy: {end_battle_enabled: true}\n"
      "dead_base: {enabled: true}\n"
      "zoom: {enabled: true}\n"
      "collector_estimate: {enabled: true}\n"
      "hero_enabled: true\n");
  auto r = feature_readiness({"end_battle_button"}, {}, cfg, all_feature_capabilities());
  EXPECT_EQ(r[8].status, "ready");            // end battle, template present
  EXPECT_EQ(r[11].status, "not_calibrated");  // dead base, gate open, region missing
  EXPECT_EQ(r[11].message,
            "«O'lik-baza aniqlash (liga-nishon)» — hali sozlanmagan (ixtiyoriy — asosiy farmga ta'sir qilmaydi). "
            "Sozlash uchun raqib skaut/hujum-qidiruv ekranini (yuqori-chap liga nishoni) oching, so'ng «Avto-kalibr» "
            "tugmasini bosing (yoki «Qo'lda kalibr»).");
  EXPECT_EQ(r[15].status, "ready");           // zoom: gate, no requirement
  EXPECT_EQ(r[10].status, "ready");           // collector estimate
  EXPECT_EQ(r[6].status, "not_calibrated");   // top-level hero_enabled fallback
  // troops.hero_enabled wins over the top-level key.
  Value cfg2 = yaml::parse("troops: {hero_enabled: false}\nhero_enabled: true\n");
  // The nested key decides even when its value is false; the top-level key counts only when the
  // nested one is absent, as in the first configuration.
  EXPECT_EQ(feature_readiness({}, {}, cfg2, all_feature_capabilities())[6].status, "disabled");
  // A missing step of a dotted gate reads false.
  Value cfg3 = yaml::parse("account_switch: {switch_after: 5}\n");
  EXPECT_EQ(feature_readiness({}, {}, cfg3, all_feature_capabilities())[18].status, "disabled");
}

TEST(FeatureReadiness, AnyAndAllRequirements) {
  auto r = feature_readiness({"attack_button", "gold_storage"}, {"loot_elixir_roi"}, Value::map(), all_feature_capabilities());
  EXPECT_EQ(r[0].status, "ready");
  EXPECT_EQ(r[1].status, "not_calibrated");
  // This feature needs both of its templates. With attack_button supplied, only find_match_button
  // is reported, so names already present are left out.
  EXPECT_EQ(r[1].missing, (std::vector<std::string>{"find_match_button"}));
  EXPECT_EQ(r[5].status, "ready");
}

// A feature whose unit the build does not carry is never ready, whatever its calibration and
// switch; features of the core itself need no unit.
TEST(FeatureReadiness, UnitNotInTheBuildIsUnavailable) {
  Value cfg = yaml::parse("lab_research: {enabled: true}\ndonation: {enabled: false}\n");
  std::set<std::string> templates = {"lab_button", "lab_research_slot", "research_confirm_button", "reconnect_button"};
  // Only the search capability is passed, while the laboratory gets all its templates and an open
  // switch. Its unavailable status can then come only from the missing capability.
  auto r = feature_readiness(templates, {}, cfg, {capability::SEARCH});
  EXPECT_EQ(r[13].status, "unavailable");  // laboratory: calibrated and switched on
  EXPECT_FALSE(r[13].ready);
  EXPECT_TRUE(r[13].missing.empty());
  EXPECT_EQ(r[13].message, "«Laboratoriya avto-research» — bu versiyada hali mavjud emas (sozlash yordam bermaydi).");
  EXPECT_EQ(r[14].status, "unavailable");  // donation: switched off, still not in the build
  EXPECT_EQ(r[2].status, "unavailable");   // an OCR feature of a missing unit is not "always ready"
  EXPECT_EQ(r[19].status, "ready");        // reconnect: the core's own
  EXPECT_EQ(r[1].status, "not_calibrated");  // search is carried: judged as before
  auto c = count_readiness(r);
  // The four statuses must add up to the total, so a feature that fell outside them would show
  // here. With 17 of 22 unavailable, 5 are still judged by switch and calibration, search and
  // reconnect among them.
  EXPECT_EQ(c.ready + c.not_calibrated + c.disabled + c.unavailable, c.total);
  EXPECT_EQ(c.unavailable, 17);
}

// The badge flow needs the panel's hammer too; the village tasks follow their switches.
TEST(FeatureReadiness, VillageTasksNeedEveryStepAndTheirSwitch) {
  const std::set<std::string> two = {"upgrade_arrow_badge", "upgrade_confirm_button"};
  Value on = yaml::parse("village: {auto_upgrade: true}\nbuild: {enabled: true}\n");
  auto r = feature_readiness(two, {}, on, all_feature_capabilities());
  EXPECT_EQ(r[20].status, "not_calibrated");
  EXPECT_EQ(r[20].missing, (std::vector<std::string>{"wall_upgrade_button"}));
  std::set<std::string> three = two;
  three.insert("wall_upgrade_button");
  EXPECT_EQ(feature_readiness(three, {}, on, all_feature_capabilities())[20].status, "ready");
  Value off = yaml::parse("village: {auto_upgrade: false}\nbuild: {enabled: false}\n");
  // The same three templates are passed again and only the switches change, so the move of feature
  // 20 from ready to disabled comes from the configuration alone.
  r = feature_readiness(three, {}, off, all_feature_capabilities());
  EXPECT_EQ(r[20].status, "disabled");
  EXPECT_EQ(r[21].status, "disabled");
}

TEST(FeatureStatusMessage, OptionalWithoutScreen) {
  // An empty screen name drops the instruction to open a screen and leaves just the two
  // calibration buttons; the optional flag adds the note in parentheses. A ready feature ignores
  // the screen name.
  EXPECT_EQ(feature_status_message("X", "not_calibrated", "", true),
            "«X» — hali sozlanmagan (ixtiyoriy — asosiy farmga ta'sir qilmaydi). Sozlash uchun «Avto-kalibr» yoki "
            "«Qo'lda kalibr» tugmasini bosing.");
  EXPECT_EQ(feature_status_message("X", "ready", "s"), "«X» — tayyor.");
}

TEST(ListTemplateNames, PngOnlyWithVariants) {
  namespace fs = std::filesystem;
  // The process id in the folder name keeps test processes running at the same time from sharing,
  // and deleting, each other's files.
  fs::path dir = fs::temp_directory_path() / ("sarvik_tpl_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const char* n : {"home_village.png", "builder_free__zzz.png", "attack_button.jpg", "notes.txt"})
    std::ofstream(dir / n) << "x";
  // The extension is removed but the variant suffix stays, so builder_free__zzz is not folded into
  // builder_free. A mismatch here is not fatal, so the folder is still removed below.
  EXPECT_EQ(list_template_names(dir.string()), (std::set<std::string>{"builder_free__zzz", "home_village"}));
  // A folder that does not exist gives an empty set instead of an exception.
  EXPECT_TRUE(list_template_names((dir / "missing").string()).empty());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sarvik
