/*
 * Checks the page's settings form and merges it into the configuration tree, in two separate
 * passes. Both read the form through the same dotted-path lookup, which treats null as absent, so
 * they agree on which fields were sent. Validation collects one message per bad field and changes
 * nothing; the merge works on a copy of the tree and records each key it writes. The merge repeats
 * the type and range checks but not the text patterns, so validation has to run first.
 */
#include "gui/ui_settings.h"

#include <cmath>
#include <regex>

#include "app/text_util.h"

namespace sarvik::gui {

namespace {

constexpr double MAX_LOOT_THRESHOLD = 100'000'000;
// One year of 365 days, 8760 hours.
constexpr double MAX_RUN_HOURS = 24 * 365;
constexpr size_t MAX_NAME_LENGTH = 64;
constexpr size_t MAX_SERIAL_LENGTH = 128;

// The value at a dotted field of the form; nullptr when absent or null.
const Json* field(const Json& ui, const std::string& dotted) {
  // Walks down one object per key without copying, so the returned pointer is good only while `ui`
  // lives unchanged.
  const Json* at = &ui;
  size_t start = 0;
  while (true) {
    // A section of the wrong type reads as absent here; validate_ui_settings reports it once,
    // under the section's name, instead of once per field.
    if (!at->is_object()) return nullptr;
    // For "troops.primary" the first pass finds the dot at 6, takes "troops" and moves `start` to
    // 7; the second finds no dot, takes "primary" and stops.
    const size_t dot = dotted.find('.', start);
    const std::string key = dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return at->is_null() ? nullptr : at;
}

// Infinity and NaN are refused because range comparisons and the later cast to an integer need a
// finite value.
bool is_plain_number(const Json& j) { return j.is_number() && std::isfinite(j.get<double>()); }

bool matches(const std::string& text, const std::regex& re) { return std::regex_match(text, re); }

// Compiled once and reused. The `*` lets an empty name pass; the merge then skips it and the
// stored name stays.
const std::regex& name_pattern() {
  static const std::regex re("[A-Za-z0-9_\\- ]*");
  return re;
}

}  // namespace

std::map<std::string, std::string> validate_ui_settings(const Json& ui) {
  std::map<std::string, std::string> errors;
  // No form at all is valid, while a form of another type gets a single error and no field checks.
  if (ui.is_null()) return errors;
  if (!ui.is_object()) {
    errors["ui_cfg"] = "Sozlamalar obyekt ko'rinishida yuborilishi kerak";
    return errors;
  }
  for (const char* section : {"loot_threshold", "troops", "schedule", "village", "telegram", "adb"}) {
    auto it = ui.find(section);
    if (it != ui.end() && !it->is_null() && !it->is_object()) errors[section] = "Bo'lim obyekt bo'lishi kerak";
  }
  // `low_open` excludes the lower bound itself: a gold threshold of 0 passes, a run time of 0
  // hours does not. The messages name 0 as the bound, which matches the `low` passed by each call
  // below.
  auto number_in = [&](const std::string& key, const std::string& label, double low, double high, bool low_open) {
    const Json* v = field(ui, key);
    if (!v) return;
    if (!is_plain_number(*v)) {
      errors[key] = label + " son bo'lishi kerak";
      return;
    }
    const double x = v->get<double>();
    if ((low_open ? x <= low : x < low) || x > high)
      errors[key] = label + ": " + (low_open ? "0 dan katta" : "0 yoki undan katta") + " va " +
                    std::to_string(static_cast<long long>(high)) + " dan oshmasin";
  };
  auto flag = [&](const std::string& key) {
    const Json* v = field(ui, key);
    if (v && !v->is_boolean()) errors[key] = "Ha/yo'q (true/false) qiymati bo'lishi kerak";
  };
  // A short name from a list (troop, mode, strategy): letters, digits, "_", "-", blanks.
  auto name = [&](const std::string& key, const std::string& label) {
    const Json* v = field(ui, key);
    if (!v) return;
    if (!v->is_string()) {
      errors[key] = label + " matn bo'lishi kerak";
      return;
    }
    const std::string s = v->get<std::string>();
    if (s.size() > MAX_NAME_LENGTH || !matches(s, name_pattern()))
      errors[key] = label + ": faqat harf, raqam, \"_\" va \"-\" (" + std::to_string(MAX_NAME_LENGTH) +
                    " belgigacha)";
  };
  // nullopt means there is nothing more to check, either because the field is absent or because
  // its error is already recorded.
  auto text = [&](const std::string& key) -> std::optional<std::string> {
    const Json* v = field(ui, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) {
      errors[key] = "Matn bo'lishi kerak";
      return std::nullopt;
    }
    return trim(v->get<std::string>());
  };

  number_in("loot_threshold.gold", "Oltin chegarasi", 0, MAX_LOOT_THRESHOLD, false);
  number_in("loot_threshold.elixir", "Eliksir chegarasi", 0, MAX_LOOT_THRESHOLD, false);
  number_in("loot_threshold.dark_elixir", "Qora eliksir chegarasi", 0, MAX_LOOT_THRESHOLD, false);
  flag("dark_elixir_enabled");
  if (const Json* v = field(ui, "loot_match")) {
    // A value that is not a string becomes "" and so gets the same message as a wrong word. Case
    // and outer blanks are forgiven, and " AND " counts as "and".
    const std::string m = v->is_string() ? to_lower(trim(v->get<std::string>())) : "";
    if (m != "or" && m != "and") errors["loot_match"] = "Loot sharti faqat \"or\" yoki \"and\" bo'ladi";
  }
  name("troops.primary", "Asosiy qo'shin");
  flag("troops.hero_enabled");
  name("deploy_mode", "Tushirish rejimi");
  name("strategy", "Strategiya");
  flag("schedule.enabled");
  number_in("schedule.run_hours", "Ish vaqti (soat)", 0, MAX_RUN_HOURS, true);
  flag("village.auto_upgrade");
  flag("telegram.enabled");
  // An empty token passes on purpose of the condition: the merge writes it, which clears the
  // stored one.
  if (auto token = text("telegram.bot_token"); token && !token->empty()) {
    static const std::regex re("[0-9]{3,15}:[A-Za-z0-9_-]{20,100}");
    if (!matches(*token, re))
      errors["telegram.bot_token"] = "Telegram token ko'rinishi: 123456789:ABC... (BotFather bergan matn)";
  }
  if (auto chat = text("telegram.chat_id"); chat && !chat->empty()) {
    // Either a number of up to 20 digits, with a minus allowed, or "@" and a name of 4 to 64
    // characters.
    static const std::regex re("-?[0-9]{1,20}|@[A-Za-z0-9_]{4,64}");
    if (!matches(*chat, re)) errors["telegram.chat_id"] = "Chat ID raqam (masalan -1001234567890) yoki @kanal bo'lsin";
  }
  if (auto address = text("adb.address"); address && !address->empty() && to_lower(*address) != "auto") {
    static const std::regex re("[A-Za-z0-9.\\-]{1,253}:([0-9]{1,5})");
    std::smatch m;
    if (!std::regex_match(*address, m, re) || std::stoi(m[1]) < 1 || std::stoi(m[1]) > 65535)
      errors["adb.address"] = "ADB manzili \"auto\" yoki host:port (masalan 127.0.0.1:5555) bo'lsin";
  }
  if (auto serial = text("adb.serial"); serial && !serial->empty()) {
    static const std::regex re("[A-Za-z0-9._:\\-]+");
    if (serial->size() > MAX_SERIAL_LENGTH || !matches(*serial, re))
      errors["adb.serial"] = "Qurilma serial raqamida faqat harf, raqam va . _ : - bo'ladi";
  }
  return errors;
}

MergedSettings merge_ui_settings(const Value& tree, const Json& ui) {
  // A tree that is not a map is replaced by an empty one, so set_path starts from a map.
  MergedSettings out{tree.is_map() ? tree : Value(ValueMap{}), {}};
  Value& t = out.tree;
  const Json empty = Json::object();
  // A form that is not an object acts as an empty one; the flags, the Telegram texts and the adb
  // address are still written.
  const Json& form = ui.is_object() ? ui : empty;
  auto write = [&](const std::string& key, Value value) {
    t.set_path(key, std::move(value));
    out.written.push_back(key);
  };
  // A stored value of another type is judged by `truthy`, and a missing one is false.
  auto stored_bool = [&](const std::string& key) {
    const Value* v = t.find_path(key);
    return v && v->is_bool() ? v->as_bool() : (v ? truthy(*v) : false);
  };
  auto page_or_stored_bool = [&](const std::string& key) {
    const Json* v = field(form, key);
    write(key, Value(v && v->is_boolean() ? v->get<bool>() : stored_bool(key)));
  };
  // Blank text counts as not sent, so most text fields cannot be emptied through the form.
  auto non_empty_text = [&](const std::string& key) -> std::optional<std::string> {
    const Json* v = field(form, key);
    if (!v || !v->is_string()) return std::nullopt;
    std::string s = trim(v->get<std::string>());
    if (s.empty()) return std::nullopt;
    return s;
  };

  for (const char* key : {"loot_threshold.gold", "loot_threshold.elixir", "loot_threshold.dark_elixir"}) {
    const Json* v = field(form, key);
    // The range is tested before truncation, so -0.5 is skipped rather than becoming 0, and the
    // cast stays within long long. 150000.9 is stored as 150000.
    if (v && is_plain_number(*v) && v->get<double>() >= 0 && v->get<double>() <= MAX_LOOT_THRESHOLD)
      write(key, Value(static_cast<long long>(std::trunc(v->get<double>()))));
  }
  // Unlike the flags below, this one is written only when the page sent a boolean; the stored
  // value is otherwise left alone.
  if (const Json* v = field(form, "dark_elixir_enabled"); v && v->is_boolean()) write("dark_elixir_enabled", Value(v->get<bool>()));
  if (const Json* v = field(form, "loot_match"); v && v->is_string()) {
    const std::string m = to_lower(trim(v->get<std::string>()));
    if (m == "or" || m == "and") write("loot_match", Value(m));
  }
  if (auto s = non_empty_text("troops.primary")) write("troops.primary", Value(*s));
  page_or_stored_bool("troops.hero_enabled");
  if (auto s = non_empty_text("deploy_mode")) write("deploy_mode", Value(*s));
  if (auto s = non_empty_text("strategy")) write("strategy", Value(*s));
  page_or_stored_bool("schedule.enabled");
  // Fractions are kept here, so 1.5 hours stays 1.5.
  if (const Json* v = field(form, "schedule.run_hours");
      v && is_plain_number(*v) && v->get<double>() > 0 && v->get<double>() <= MAX_RUN_HOURS)
    write("schedule.run_hours", Value(v->get<double>()));
  page_or_stored_bool("village.auto_upgrade");
  page_or_stored_bool("telegram.enabled");
  // These two may be cleared: a string is written even when blank. Without one, the stored value
  // is written back, or "" if there is none.
  for (const char* key : {"telegram.bot_token", "telegram.chat_id"}) {
    const Json* v = field(form, key);
    if (v && v->is_string()) {
      write(key, Value(trim(v->get<std::string>())));
    } else {
      const Value* stored = t.find_path(key);
      write(key, stored && !stored->is_null() ? *stored : Value(""));
    }
  }
  // A missing or blank address is written as "auto", replacing a stored one, whereas a blank
  // serial leaves the stored one in place.
  write("adb.address", Value(non_empty_text("adb.address").value_or("auto")));
  if (auto s = non_empty_text("adb.serial")) write("adb.serial", Value(*s));
  return out;
}

}  // namespace sarvik::gui
