/*
 * Holds the fixed vocabulary of the manual calibration and turns it into item lists and prompt
 * texts. An element names its game screen by key, and lookups by name search the wider element
 * table, which is the default one plus a few additions. A session groups its item names by screen,
 * then builds a prompt from the screen's description and an instruction panel for each element.
 * Lookups fall back to a default instead of failing, so a name or key outside the tables still
 * gets a place and a label. The tables are built on first use and do not change afterwards.
 */
#include "calibration/calibrate_vocabulary.h"

#include <algorithm>

#include "app/text_format.h"
#include "calibration/grouping.h"

namespace sarvik::calibration {

// The function-local static is built once, on the first call, so other static initialisers can use
// it without depending on link order, and the returned reference stays valid.
const std::vector<CalibElement>& DEFAULT_CALIBRATION_ITEMS() {
  // Each row is name, screen key, friendly label, hint. The row order is the asking order inside a
  // screen, and the key has to match one in CALIBRATION_SCREENS to get a described prompt. A name
  // containing "roi" is also handled as a region, so the name itself selects how the element is
  // saved and checked.
  static const std::vector<CalibElement> items = {
{"home_village", "home", "Asosiy qishloq belgisi (o'ng-pastdagi «Do'kon/Магазин»)", ""},
      {"attack_button", "home", "«Hujum» tugmasi (chap-pastdagi «В бой!»)", ""},
      {"army_full_indicator", "home", "«Qo'shin tayyor» belgisi — «Hujum» tugmasi USTIDAGI to'la qo'shin ko'rsatkichi", "→ «Qo'shin tayyorligi» funksiyasi shu bilan ishlaydi"},
      {"train_troops_tab", "home", "«Qo'shin tayyorlash» yorlig'i", ""},
      {"trophy_roi", "home", "KUBOK soni RAQAMI (o'z qishlog'ingiz ekranida, kubok belgisi yonida)", ""},
      {"gold_collector", "home", "Oltin kollektori (qishloqdagi 1 DONA — sariq nasos)", "→ «Kollektor yig'ish» va «Nishonli tashlash» shu bilan ishlaydi"},
      {"elixir_collector", "home", "Eliksir kollektori (qishloqdagi 1 DONA — pushti nasos)", "→ «Kollektor yig'ish» va «Nishonli tashlash» shu bilan ishlaydi"},
      {"dark_elixir_drill", "home", "Qora eliksir nasosi (drill — 1 dona)", ""},
      {"gold_storage", "home", "Oltin ombori (katta idish — 1 dona)", "→ «Nishonli tashlash» (omborga hujum) shu bilan ishlaydi"},
      {"elixir_storage", "home", "Eliksir ombori (katta idish — 1 dona)", "→ «Nishonli tashlash» (omborga hujum) shu bilan ishlaydi"},
      {"reconnect_button", "home", "«Qayta ulanish» tugmasi («Возобновить» — tarmoq uzilganda)", ""},
      {"loading_screen", "home", "Yuklanish ekrani belgisi", ""},
      {"upgrade_arrow_badge", "home", "Bino ustidagi YASHIL «ko'tarish» strelkasi", ""},
      {"upgrade_confirm_button", "home", "Bino panelidagi «Upgrade / Ko'tarish» tugmasi", ""},
      {"find_match_button", "attack_menu", "«Raqib topish» tugmasi («Найти» / «Подбор»)", ""},
      {"army_count_roi", "army_review", "Qo'shin sanog'i RAQAMI «X/Y» (mas. «180/200») — FAQAT raqam atrofi", ""},
      {"spell_count_roi", "army_review", "SPELL (jodu) sanog'i RAQAMI «X/Y» — jodu fabrikasi ALOHIDA sanaladi", ""},
      {"army_training_roi", "army_review", "«Тренировка» (trening ketmoqda) matni/taymeri ko'rinadigan hudud", ""},
      {"next_button", "search", "«Keyingi baza» tugmasi (→) — raqib qidiruvida", ""},
      {"loot_gold_roi", "search", "Oltin MIQDORI RAQAMI (raqib bazasida, tanga belgisi yonida)", ""},
      {"loot_elixir_roi", "search", "Eliksir MIQDORI RAQAMI (tomchi belgisi yonida)", ""},
      {"loot_dark_roi", "search", "Qora eliksir MIQDORI RAQAMI", ""},
      {"dead_base_shield_roi", "search", "Raqib skaut ekranidagi YUQORI-CHAP klan/liga NISHONI (rangli = faol o'yinchi, kulrang/rangsiz = o'lik baza)", ""},
      {"surrender_button", "deploy", "«Taslim» (oq bayroq) tugmasi — jang ichida", ""},
      {"super_goblin_card", "deploy", "Super Goblin kartasi (jang pastki panelида)", ""},
      {"valkyrie_card", "deploy", "Valkyrie kartasi (jang pastki panelида)", ""},
      {"hero_barbarian_king", "deploy", "Barbarian King qahramoni (jang panelида)", ""},
      {"hero_archer_queen", "deploy", "Archer Queen qahramoni (jang panelида)", ""},
      {"return_home_button", "battle_end", "«Uyga» tugmasi (jangdan keyin «Домой»)", ""},
      {"ok_button", "battle_end", "«OK» / tasdiq tugmasi", ""},
  };
  return items;
}

// Starts from a copy of the default table, so a row added there is known here too. Names should
// stay unique across both parts, because the lookup stops at the first match.
const std::vector<CalibElement>& KNOWN_CALIBRATION_ELEMENTS() {
  static const std::vector<CalibElement> all = [] {
    std::vector<CalibElement> v = DEFAULT_CALIBRATION_ITEMS();
    // Produced by the automatic calibration; the manual list does not ask for them.
    v.push_back({"confirm_attack_button", "army_review", "Qo'shin ko'rigidagi «В бой!» (qilichli) tugma", ""});
    v.push_back({"hero_grand_warden", "deploy", "Grand Warden qahramoni (jang panelида)", ""});
    v.push_back({"hero_royal_champion", "deploy", "Royal Champion qahramoni (jang panelида)", ""});
    v.push_back({"return_home_claim", "battle_end", "«Olib qaytish» tugmasi (jang avto-tugasa «Забрать»)", ""});
    // The empty label makes friendly_element_name return its fallback, or "skip_button" when none
    // is given.
    v.push_back({"skip_button", "battle_end", "", ""});
    return v;
  }();
  return all;
}

// The position in this table is the sort rank used by group_items_by_screen: moving a row changes
// when the user is asked to open that screen.
const std::vector<CalibScreen>& CALIBRATION_SCREENS() {
  static const std::vector<CalibScreen> screens = {
      {"home", "Asosiy qishloq — O'Z qishlog'ingiz (kollektor/ombor va «В бой!» tugmasi shu yerda)"},
      {"attack_menu", "Hujum menyusi — «В бой!» bosilgach chiqadigan «Найти соперника / Подбор» ekrani"},
      {"army_review",
       "Qo'shin ko'rigi — qidiruvdan OLDINGI «В бой!» (qilichli) tasdiq ekrani. SHU YERDA qo'shin va jodu "
       "sanoqlari «X/Y» ko'rinadi"},
      {"search", "Raqib bazasi KO'RINISHI — LOOT RAQAMLARI (oltin/eliksir/dark) va «Keyingi» tugmasi"},
      {"deploy", "JANG — qo'shin TASHLASH ekrani (troop/hero/spell kartalari + «Taslim»)"},
      {"battle_end", "Jang NATIJASI — g'alaba/mag'lubiyat ekrani («Uyga / Забрать», OK)"},
  };
  return screens;
}

namespace {
// The pointer leads into the static table, so callers may keep it; null means the name is unknown
// and each caller supplies its own default.
const CalibElement* find_element(const std::string& name) {
  for (const CalibElement& e : KNOWN_CALIBRATION_ELEMENTS())
    if (e.name == name) return &e;
  return nullptr;
}
}  // namespace

// Takes only the default table, so the additions of the known table are not asked for in a session
// started with this list.
std::vector<std::string> default_item_names() {
  std::vector<std::string> names;
  for (const CalibElement& e : DEFAULT_CALIBRATION_ITEMS()) names.push_back(e.name);
  return names;
}

// The fallback serves both an unknown name and a known one with an empty label.
std::string friendly_element_name(const std::string& name, const std::string& fallback) {
  const CalibElement* e = find_element(name);
  if (e && !e->friendly.empty()) return e->friendly;
  return fallback.empty() ? name : fallback;
}

std::string element_hint(const std::string& name) {
  const CalibElement* e = find_element(name);
  return e ? e->hint : std::string();
}

// An unknown name goes to "home", so a custom item is asked for together with the village elements
// instead of being dropped.
std::string calib_element_screen(const std::string& name) {
  const CalibElement* e = find_element(name);
  return e ? e->screen : std::string("home");
}

std::string calib_screen_desc(const std::string& key) {
  for (const CalibScreen& s : CALIBRATION_SCREENS())
    if (s.key == key) return s.description;
  return key;
}

// Matches "roi" at any position, not just as a suffix: "trophy_roi" is a region, but so would be a
// button named "android_button". Keep those letters out of the names of ordinary elements.
bool is_region_element(const std::string& name) { return name.find("roi") != std::string::npos; }

std::vector<std::pair<std::string, std::vector<std::string>>> group_items_by_screen(
    const std::vector<std::string>& items) {
  const auto& screens = CALIBRATION_SCREENS();
  // Rank of a screen key: "home" gives 0, "battle_end" gives 5, and an unknown key gives the table
  // size, 6, which puts it behind the known ones.
  auto order = [&](const std::string& key) {
    for (size_t i = 0; i < screens.size(); ++i)
      if (screens[i].key == key) return i;
    return screens.size();
  };
  Groups groups;
  for (const std::string& item : items) add_to_group(groups, calib_element_screen(item), item);
  // Stable: unknown screens keep their first-seen order after the known ones.
  std::stable_sort(groups.begin(), groups.end(),
                   [&](const auto& a, const auto& b) { return order(a.first) < order(b.first); });
  return groups;
}

std::vector<std::string> calibration_intro_lines() {
  return {"QO'LDA KALIBRATSIYA — botga tanishtirasiz",
          "",
          "Bu jarayonda siz botga ekrandagi tugma va belgilarni",
          "TANIB OLISHNI o'rgatasiz. Har birini sichqoncha bilan",
          "to'rtburchakka olib, ENTER bosasiz. Taxminan 2 daqiqa.",
          "",
          "MUHIM: elementlar TURLI ekranларда — bot sizdan qaysi",
          "o'yin ekranini ochishни so'raydi, keyin belgilaysiz.",
          "",
          "PROBEL = boshlash    ESC = bekor qilish"};
}

// The list is cut at eight names to keep the message short. The home group of the default list has
// 14 elements, so eight are named and the last line counts the other 6; a group of exactly eight
// gets no such line.
std::vector<std::string> screen_prompt_lines(const std::string& screen_desc, const std::vector<std::string>& items) {
  std::vector<std::string> lines = {"KEYINGI QADAM — o'yinda shu ekranni oching:", "", format("  ➜ %s", screen_desc), "",
                                    format("Belgilaydigan elementlar (%d ta):", items.size())};
  const size_t shown = std::min<size_t>(items.size(), 8);
  for (size_t i = 0; i < shown; ++i) lines.push_back(format("   • %s", friendly_element_name(items[i])));
  if (items.size() > 8) lines.push_back(format("   • ... yana %d ta", items.size() - 8));
  lines.push_back("");
  lines.push_back("PROBEL = ekran tayyor (rasm olish)    ESC = bekor");
  return lines;
}

// Optional parts are left out when empty, so the number of lines varies and callers should not
// rely on positions. With progress "15/30" the panel opens with "[15/30]"; run may still put its
// repeat note above that.
std::vector<std::string> element_instruction_lines(const std::string& name, const std::string& description,
                                                   const std::string& screen_desc, const std::string& progress) {
  std::vector<std::string> lines;
  if (!progress.empty()) lines.push_back("[" + progress + "]");
  lines.push_back(format("BELGILANG:  %s", description.empty() ? friendly_element_name(name) : description));
  if (!screen_desc.empty()) lines.push_back(format("Ekran: %s", screen_desc));
  // The hint is looked up by `name` even when `description` replaces the label.
  const std::string hint = element_hint(name);
  if (!hint.empty()) lines.push_back(hint);
  lines.push_back("");
  lines.push_back("Sichqoncha bilan uning USTIDAN to'rtburchak torting.");
  lines.push_back("ENTER = saqlash     S = bu elementni o'tkazish");
  lines.push_back("ESC yoki oynani yopish (X) = butun kalibratsiyani bekor qilish");
  return lines;
}

}  // namespace sarvik::calibration
