/*
 * Judges how usable the bot's features are from a fixed table of requirements. feature_readiness
 * walks the table in order and settles a row at the first check that decides it: unit not in the
 * build, OCR row, closed configuration gate, then missing templates or regions.
 * feature_status_message words the result for the user, and count_readiness sums the results by
 * status. The template and region names it compares against can be gathered with
 * list_template_names and region_names. The only shared state is two tables built on first use and
 * constant afterwards.
 */
#include "core/feature_readiness.h"

#include <filesystem>

#include "app/text_format.h"

namespace sarvik {

namespace {
using K = FeatureRequirement::Kind;

// Rows are filled by position: name, kind, names, gate, optional, screen, capability. Gate, screen
// and capability all take plain text, so two swapped values still compile. The row order is also
// the order of the results. The names must match template file stems or region keys exactly,
// because they are looked up as written.
std::vector<FeatureRequirement> build_requirements() {
  return {
      {"Loot (o'lja) o'qish", K::AnyRegion, {"loot_gold_roi", "loot_elixir_roi"}, "", false,
       "raqib bazasi (skaut/hujum-qidiruv) ekranini", capability::SEARCH},
      {"Hujum navigatsiyasi", K::AllTemplates, {"attack_button", "find_match_button"}, "", false,
       "asosiy qishloq ekranini", capability::SEARCH},
      {"Qo'shin tayyorligi tekshiruvi (OCR)", K::Ocr, {}, "", false,
       "hujum/qo'shin ekranini (qo'shin sanog'i 'X/Y' ko'rinadigan joy)", capability::ARMY},
      {"Ombor to'la aniqlash (OCR)", K::Ocr, {}, "", false,
       "qishloq/hujum ekranini (o'z resurs raqamlari ko'rinadigan joy)", capability::STORAGE},
      {"Deploy: to'liq armiya", K::AnyTemplate, {"valkyrie_card", "super_goblin_card"}, "", false,
       "hujum (qo'shin tashlash) ekranini", capability::DEPLOY},
      {"Deploy: nishonli tashlash (kollektor/ombor)", K::AnyTemplate,
       {"gold_collector", "elixir_collector", "gold_storage", "elixir_storage"}, "", false,
       "raqib bazasi (hujum) ekranini", capability::DEPLOY},
      {"Hero (qahramon) tashlash", K::AnyTemplate,
       {"hero_barbarian_king", "hero_archer_queen", "hero_grand_warden", "hero_royal_champion"},
       "troops.hero_enabled", false, "hujum (qo'shin tashlash) ekranini", capability::DEPLOY},
      {"Jangni tugatish", K::AnyTemplate, {"return_home_button", "return_home_claim", "surrender_button"}, "",
       false, "jang natijasi (g'alaba/mag'lubiyat) ekranini", capability::BATTLE_END},
      {"Jangni erta tugatish (End Battle)", K::AllTemplates, {"end_battle_button"}, "deploy.end_battle_enabled",
       true, "jang (deploy) ekranini — \"Закончить сражение\" tugmasi", capability::BATTLE_END},
      {"Kollektor yig'ish", K::AnyTemplate,
       {"collector_gold_bubble", "collector_elixir_bubble", "collector_dark_bubble", "collector_ready_bubble",
        "gold_collector", "elixir_collector", "dark_elixir_drill"},
       "", false, "o'z qishlog'ingiz ekranini", capability::COLLECT},
      {"Kollektor-only baholash (matematik)", K::None, {}, "collector_estimate.enabled", false,
       "o'z qishlog'ingiz (baza-inventar skaneri kerak)", capability::COLLECTOR_ESTIMATE},
      {"O'lik-baza aniqlash (liga-nishon)", K::AnyRegion, {"dead_base_shield_roi"}, "dead_base.enabled", true,
       "raqib skaut/hujum-qidiruv ekranini (yuqori-chap liga nishoni)", capability::SEARCH},
      {"Kubok push/dump boshqaruvi", K::AnyRegion, {"trophy_roi"}, "trophy.enabled", true,
       "kubok soni ko'rinadigan ekranni (profil/skaut)", capability::SEARCH},
      {"Laboratoriya avto-research", K::AllTemplates, {"lab_button", "lab_research_slot", "research_confirm_button"},
       "lab_research.enabled", true, "o'z qishlog'ingiz (laboratoriya) ekranini", capability::LAB_RESEARCH},
      {"Donatsiya so'rash", K::AllTemplates, {"clan_castle_button", "donation_request_button"}, "donation.enabled",
       true, "o'z qishlog'ingiz (klan qal'asi) ekranini", capability::DONATION},
      {"Kamera zoom-out (pinch)", K::None, {}, "zoom.enabled", false,
       "qishloq/hujum ekranini (kalibratsiya shart emas)", capability::ZOOM},
      {"Armiya sostavi (composition preset)", K::None, {}, "army_comp.enabled", false,
       "kalibratsiya shart emas (config `army_comp.name`)", capability::ARMY},
      {"Avto armiya-tayyorlash (Train)", K::AllTemplates, {"army_button", "army_train_tab", "army_train_confirm"},
       "army_comp.train_before_attack", true, "qishloq 'Qo'shin' → 'Тренировать' ekranini", capability::ARMY_TRAIN},
      {"Rotatsiya: idishlar to'lguncha", K::None, {}, "account_switch.switch_after.storage_full", false,
       "kalibratsiya shart emas (OCR + sig'im config)", capability::ACCOUNT_ROTATION},
      {"Reconnect (qayta ulanish)", K::AllTemplates, {"reconnect_button"}, "", false,
       "qayta ulanish (\"Возобновить\") oynasini", ""},  // the core reconnects itself
      // The badge flow cannot start an upgrade without the panel's hammer button.
      {"Avto bino ko'tarish", K::AllTemplates, {"upgrade_arrow_badge", "wall_upgrade_button", "upgrade_confirm_button"},
       "village.auto_upgrade", true, "o'z qishlog'ingiz ekranini", capability::VILLAGE_UPGRADE},
      {"Avto-bino-qurish (usta)", K::AllTemplates,
       {"builder_free", "build_shop_button", "build_buildings_tab", "build_place_confirm_button"}, "build.enabled", true,
       "o'z qishlog'ingiz (usta menyusi) ekranini", capability::NEW_BUILDING},
  };
}

// A missing step of a dotted key reads as false; the value itself by truthiness.
bool gate_open(const std::string& gate, const Value& config) {
  // This gate may be written nested or at the top level, and the nested key wins whenever it
  // exists: with troops.hero_enabled false and hero_enabled true the gate is closed. The top-level
  // key is read only when the nested one is absent.
  if (gate == "troops.hero_enabled") {
    if (const Value* v = config.find_path("troops.hero_enabled")) return truthy(*v);
    if (const Value* v = config.find("hero_enabled")) return truthy(*v);
    return false;
  }
  // An absent key closes the gate, so a feature that relies on a default value must have that
  // default in the configuration passed in.
  const Value* v = config.find_path(gate);
  return v && truthy(*v);
}
}  // namespace

const std::vector<FeatureRequirement>& FEATURE_REQUIREMENTS() {
  // Built once, on the first call, and kept until the program ends, so callers may hold on to the
  // reference and to the rows in it.
  static const std::vector<FeatureRequirement> table = build_requirements();
  return table;
}

const std::set<std::string>& all_feature_capabilities() {
  // Collected from the table, so a new row's key appears here without a second edit. Rows that
  // share a key add it once, and the core's row with an empty key is left out. Keys that no row
  // uses, such as those for Telegram, are not in the result.
  static const std::set<std::string> all = [] {
    std::set<std::string> keys;
    for (const auto& f : FEATURE_REQUIREMENTS())
      if (!f.capability.empty()) keys.insert(f.capability);
    return keys;
  }();
  return all;
}

std::string feature_status_message(const std::string& name, const std::string& status, const std::string& screen,
                                   bool optional, bool ocr) {
  // The ocr flag changes the wording only for "ready"; with another status it has no effect.
  if (status == "ready" && ocr)
    return format("«%s» — tayyor. OCR (raqam o'qish) bilan ishlaydi — template kalibratsiyasi shart emas.", name);
  if (status == "ready") return format("«%s» — tayyor.", name);
  if (status == "disabled") return format("«%s» — o'chirilgan (sozlamalarда yoqilmagan).", name);
  if (status == "unavailable") return format("«%s» — bu versiyada hali mavjud emas (sozlash yordam bermaydi).", name);
  // Reached by "not_calibrated" and also by a status not handled above, which therefore reads as
  // not set up yet. Only this message uses `optional`, to say that the main farming works without
  // the feature.
  std::string opt = optional ? " (ixtiyoriy — asosiy farmga ta'sir qilmaydi)" : "";
  // Without a screen to name, the hint mentions just the two calibration buttons; otherwise it
  // first tells the user which game screen to open.
  std::string how = screen.empty()
                        ? std::string(" Sozlash uchun «Avto-kalibr» yoki «Qo'lda kalibr» tugmasini bosing.")
                        : format(" Sozlash uchun %s oching, so'ng «Avto-kalibr» tugmasini bosing (yoki «Qo'lda kalibr»).",
                                 screen);
  return "«" + name + "» — hali sozlanmagan" + opt + "." + how;
}

std::vector<FeatureReadiness> feature_readiness(const std::set<std::string>& templates,
                                                const std::set<std::string>& rois, const Value& config,
                                                const std::set<std::string>& capabilities) {
  std::vector<FeatureReadiness> out;
  for (const auto& f : FEATURE_REQUIREMENTS()) {
    FeatureReadiness r;
    r.name = f.name;
    // Comes before the gate and the calibration, so the user is not told to enable or calibrate
    // something this build cannot do. An empty key skips the check, as the core's own features are
    // present in every build.
    if (!f.capability.empty() && !capabilities.count(f.capability)) {
      r.status = "unavailable";
      r.message = feature_status_message(f.name, "unavailable", f.screen);
      out.push_back(std::move(r));
      continue;
    }
    // OCR rows need no templates, so they are ready at once. This happens before the gate check: a
    // gate set on such a row would be ignored, and the table sets none.
    if (f.kind == K::Ocr) {
      r.status = "ready";
      r.ready = true;
      r.ocr = true;
      r.message = feature_status_message(f.name, "ready", f.screen, f.optional, true);
      out.push_back(std::move(r));
      continue;
    }
    // A switched-off feature is reported without looking for its templates, so `missing` stays
    // empty and the user is not asked to calibrate what is not in use.
    if (!f.gate.empty() && !gate_open(f.gate, config)) {
      r.status = "disabled";
      r.message = feature_status_message(f.name, "disabled", f.screen);
      out.push_back(std::move(r));
      continue;
    }
    switch (f.kind) {
      case K::AnyRegion: {
        bool any = false;
        for (const auto& n : f.names) any = any || rois.count(n) > 0;
        // One present name is enough. With loot_gold_roi alone the loot row has nothing missing;
        // with neither region both names are listed, although either one would do.
        if (!any) r.missing = f.names;
        break;
      }
      case K::AnyTemplate: {
        bool any = false;
        for (const auto& n : f.names) any = any || templates.count(n) > 0;
        if (!any) r.missing = f.names;
        break;
      }
      case K::AllTemplates:
        // Lists just the absent names: with attack_button present and find_match_button not, only
        // the latter is reported.
        for (const auto& n : f.names)
          if (!templates.count(n)) r.missing.push_back(n);
        break;
      case K::Ocr:
      case K::None:
        break;
    }
    // An empty `missing` is what makes a row ready, so rows of kind None pass here once their gate
    // is open.
    r.status = r.missing.empty() ? "ready" : "not_calibrated";
    r.ready = r.missing.empty();
    r.message = feature_status_message(f.name, r.status, f.screen, f.optional);
    out.push_back(std::move(r));
  }
  return out;
}

ReadinessCounts count_readiness(const std::vector<FeatureReadiness>& features) {
  ReadinessCounts c;
  for (const auto& f : features) {
    if (f.status == "ready") ++c.ready;
    else if (f.status == "not_calibrated") ++c.not_calibrated;
    else if (f.status == "disabled") ++c.disabled;
    else if (f.status == "unavailable") ++c.unavailable;
  }
  // Taken from the list and not from the four counters, so a result with an unknown status still
  // counts in the total while the four add up to less.
  c.total = static_cast<int>(features.size());
  return c;
}

std::set<std::string> list_template_names(const std::string& templates_dir) {
  namespace fs = std::filesystem;
  std::set<std::string> names;
  std::error_code ec;
  // The error-code overloads keep a missing or unreadable folder from throwing; it gives an empty
  // set.
  if (!fs::is_directory(templates_dir, ec)) return names;
  // A failure part way through ends the loop, and the names found so far are returned.
  for (fs::directory_iterator it(templates_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, so that one entry whose type cannot be read is skipped without ending
    // the whole scan.
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    const fs::path& p = it->path();
    // The comparison is case-sensitive, so "a.PNG" is skipped. Only the last extension is cut:
    // "a.b.png" gives "a.b".
    if (p.extension() == ".png") names.insert(p.stem().string());
  }
  return names;
}

std::set<std::string> region_names(const Value& roi_config) {
  std::set<std::string> names;
  // as_map is reached only for a map; another kind of value means that no regions are set.
  if (!roi_config.is_map()) return names;
  for (const auto& [key, value] : roi_config.as_map()) names.insert(key);
  return names;
}

}  // namespace sarvik
