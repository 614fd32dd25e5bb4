/*
 * Holds the tree of default settings, merges it under a user's settings, formats a short summary
 * and loads the configuration file. Loading gives back the tree as the file has it, after a
 * migration if one was due; the defaults come in only through config_with_defaults. The summary
 * uses fallbacks of its own, so it also works on a tree that has not been filled.
 */
#include "app/config.h"

#include <filesystem>

#include "app/migrations.h"
#include "app/safe_print.h"
#include "app/text_format.h"
#include "app/yaml_io.h"

namespace sarvik {

namespace {

// Only keys named in this tree are ever filled in. A setting without an entry, such as
// loot_threshold or troops, stays absent until the user gives it, and its reader needs a fallback.
// Value() is an explicit null: the key is present, but no value has been chosen.
Value build_defaults() {
  // The type of each literal is part of the default: 5000 is an integer, 1.0 a floating-point
  // number, and spell_count holds the text "auto" where siege_count holds a number. Keep the type
  // when changing a value. logging.max_bytes is 10 * 1024 * 1024, that is 10 MiB. A key added to a
  // nested map here also reaches users who already have that section, because the merge goes down
  // into maps.
  Value d = Value::map({
      {"strategy", "mixed"},
      {"loot_match", "or"},
      {"dark_elixir_enabled", true},
      {"deploy_mode", "auto"},
      {"target_confidence", 0.75},
      {"attack_strategy", ""},
      {"attack_control", Value::map({
                             {"stop_when_full", true},
                             {"full_epsilon", 5000},
                             {"skip_army_check", true},
                             {"army_ready_ratio", 1.0},
                             {"storage_full_ratio", 0.95},
                             {"remove_shield_for_attack", false},
                             {"require_spells", false},
                             {"spell_ready_ratio", 1.0},
                             {"max_reasonable_gold", 3000000},
                             {"max_reasonable_elixir", 3000000},
                             {"max_reasonable_dark", 50000},
                             {"army_ocr_fail_warn_after", 3},
                             {"scout_wait_retries", 4},
                         })},
      {"zoom", Value::map({
                   {"enabled", true},
                   {"pinches", 3},
                   {"on_start", true},
                   {"before_deploy", true},
                   {"home_every", 10},
                   {"min_interval_s", 0},
                   {"device", ""},
                   {"verify", true},
                   {"min_change_ratio", 0.02},
                   {"steps", 8},
                   {"stop_when_no_change", false},
                   {"verify_method", "world_scale"},
                   {"min_scale_shrink", 0.03},
                   {"pan_detect_px", 40.0},
                   {"disable_on_pan", true},
               })},
      {"army_comp", Value::map({
                        {"enabled", false},
                        {"name", ""},
                        {"th_level", Value()},
                        {"train_before_attack", false},
                        {"scale_to_capacity", true},
                        {"rotation", Value::map({
                                         {"enabled", false},
                                         {"every_attacks", 1},
                                         {"mode", "round_robin"},
                                         {"seed", Value()},
                                         {"names", Value::list()},
                                         {"th_level", Value()},
                                     })},
                    })},
      {"bot", Value::map({
                  {"army_check_interval", 60},
                  {"next_delay", 2.5},
                  {"collect_after_attack", true},
                  {"collect", Value::map({
                                  {"per_type_one_tap", true},
                                  {"max_iterations", 4},
                                  {"confidence", 0.7},
                                  {"tour_enabled", true},
                                  {"zoom_before", true},
                              })},
                  {"max_retries", 5},
                  {"home_recover_retries", 3},
                  {"match_warn_margin", 0.08},
                  {"foreground_relaunch", Value::map({
                                              {"enabled", true},
                                              {"after_fails", 2},
                                              {"cooldown_sec", 45},
                                          })},
                  {"watchdog", Value::map({
                                   {"enabled", true},
                                   {"stuck_timeout", 600},
                                   {"adb_recover", true},
                                   {"adb_max_reconnect", 10},
                               })},
                  {"popup", Value::map({
                                {"enabled", true},
                                {"confidence", 0.8},
                                {"max_attempts", 3},
                            })},
              })},
      {"build", Value::map({
                    {"enabled", true},
                    {"wall_first", true},
                    {"allow_gems", false},
                    {"check_every", 3},
                    {"check_on_first_visit", true},
                    {"categories", Value::list({"troops", "resources", "defense", "traps"})},
                    {"criteria", default_build_criteria()},
                    {"building_levels", Value::map()},
                    {"wall_mandatory", false},
                    {"wall_resource", "any"},
                    {"wall_job_timeout_hours", 24},
                    {"wall_price_aware", false},
                    {"wall_overflow_ratio", 0.9},
                    {"shop_max_pages", 3},
                })},
      {"account_switch", Value::map({
                             {"enabled", false},
                             {"mode", "round_robin"},
                             {"switch_after", Value::map({
                                                  {"attacks", 0},
                                                  {"minutes", 0},
                                                  {"storage_full", true},
                                                  {"storage_full_ratio", Value()},
                                              })},
                             {"skip", Value::list()},
                             {"zoom_reset_pinches", 3},
                         })},
      {"deploy", Value::map({
                     {"send_hero", true},
                     {"send_siege", false},
                     {"siege_count", 0},
                     {"spell_count", "auto"},
                     {"hero_confidence", 0.7},
                     {"troop_rounds", 3},
                     {"spell_rounds", 2},
                     {"spread_rounds", 3},
                     {"early_exit_check", true},
                     {"hold_deploy", true},
                     {"hold_ms", 3000},
                     {"hold_rounds", 2},
                     {"hold_max_points", 4},
                     {"hold_chunk", 2},
                     {"hold_rate_per_sec", 1.7},
                     {"hold_rate_measure", true},
                     {"troop_count_ocr", true},
                     {"filter_points", true},
                     {"randomize", Value::map({
                                       {"enabled", false},
                                       {"patterns", Value::list({"ring", "side", "two_sides"})},
                                       {"arc", 0.45},
                                       {"seed", Value()},
                                   })},
                     {"battle_over_min_interval", 2.0},
                     {"end_battle_enabled", true},
                     {"end_battle_min_wait", 15.0},
                     {"loot_plateau_seconds", 15.0},
                     {"min_targets", 3},
                     {"comp_hero_crosscheck", true},
                     {"deploy_order", Value::list({"troop", "siege", "hero", "spell"})},
                     {"bar_order", Value::list({"troop", "siege", "hero", "spell"})},
                     {"hero_count", 0},
                     {"troop_waves", 3},
                     {"heroes_together", true},
                     {"hero_ability", true},
                 })},
      {"village", Value::map({
                      {"auto_upgrade", true},
                      {"upgrade_check_every", 5},
                      {"check_on_first_visit", true},
                      {"collect_on_startup", true},
                      {"screen_timeout_s", 4.0},
                  })},
      {"collector_estimate", Value::map({
                                 {"enabled", false},
                                 {"raidable_fraction", 1.0},
                                 {"cap_hours", 12},
                             })},
      {"dead_base", Value::map({
                        {"enabled", true},
                        {"prefer", true},
                        {"skip_live", false},
                        {"sat_diff", 25},
                        {"max_saturated_ratio", 0.1},
                    })},
      {"trophy", Value::map({
                     {"enabled", true},
                     {"target_low", 0},
                     {"target_high", 1200},
                     {"dump_by_surrender", true},
                 })},
      {"lab_research", Value::map({{"enabled", true}, {"check_every", 10}})},
      {"donation", Value::map({{"enabled", true}, {"request_cooldown_min", 20}, {"check_every", 10}})},
      {"telegram", Value::map({{"control_enabled", false}, {"allowed_chat_ids", Value::list()}})},
      {"telemetry", Value::map({{"enabled", true}, {"db_path", "logs/telemetry.db"}})},
      {"humanize", Value::map({
                       {"enabled", true},
                       {"action_jitter_min", 0.05},
                       {"action_jitter_max", 0.4},
                       {"micro_break_chance", 0.03},
                       {"micro_break_min", 1.5},
                       {"micro_break_max", 6.0},
                       {"schedule", Value::map({
                                        {"enabled", false},
                                        {"work_min", 45},
                                        {"break_min", 12},
                                        {"jitter_pct", 0.2},
                                        {"active_hours", Value()},
                                    })},
                   })},
      {"vision", Value::map({{"default_confidence", 0.8}, {"scale_rois", true}})},
      {"logging", Value::map({
                      {"level", "INFO"},
                      {"file", "logs/bot.log"},
                      {"console", true},
                      {"max_bytes", 10485760},
                      {"backup_count", 5},
                      {"screenshots_max_files", 200},
                      {"screenshots_max_mb", 100},
                  })},
  });
  return d;
}

// The user's value wins, and keys unknown to the defaults are kept, since the result starts as a
// copy of the user's tree. For example, a user tree with only zoom.pinches = 5 has a map at zoom,
// as the defaults do, so the merge goes one level down, leaves pinches at 5 and adds the other
// zoom keys, such as steps = 8. Sections the user left out, such as trophy, are copied whole.
Value deep_fill(const Value& user, const Value& defaults) {
  // Input that is not a map, such as a null or a list, counts as an empty map, so the result is
  // then the full defaults.
  Value out = user.is_map() ? user : Value(ValueMap());
  ValueMap& m = out.as_map();
  for (const auto& [key, def] : defaults.as_map()) {
    // Looked up anew for each key, so no pointer into the map is held across a set() that adds an
    // entry.
    Value* have = m.find(key);
    // Presence decides, not content. A key the user set to null, or to a plain value where the
    // default is a map, stays as it is, so code reading zoom.steps must still cope with a zoom
    // that is not a map. Lists are not merged either: a user's shorter deploy_order replaces the
    // default one.
    if (!have) {
      m.set(key, def);  // Value copies are deep: no two trees share a default
    } else if (have->is_map() && def.is_map()) {
      *have = deep_fill(*have, def);
    }
  }
  return out;
}

// A missing path and an explicit null both give the fallback. An empty string is a value of its
// own and comes back as it is. Anything that is not a string goes through to_display(), so a
// threshold may be given as a number or as text.
std::string text_or(const Value& cfg, std::string_view path, std::string_view fallback) {
  const Value* v = cfg.find_path(path);
  if (!v || v->is_null()) return std::string(fallback);
  return v->is_string() ? v->as_string() : v->to_display();
}

// Treats missing and null as text_or does. Other values are judged by truthy(), so a flag need not
// be a strict boolean.
bool flag_or(const Value& cfg, std::string_view path, bool fallback) {
  const Value* v = cfg.find_path(path);
  if (!v || v->is_null()) return fallback;
  return truthy(*v);
}

}  // namespace

// Gives eleven entries, each a map of key and enabled, with only "recommended" switched on. The
// whole list is one value to deep_fill: a user who sets build.criteria has to list every entry
// wanted, because none is added from here.
Value default_build_criteria() {
  static const char* kKeys[] = {"recommended", "longest_time", "shortest_time", "instant",
                                "most_elixir", "least_elixir", "most_gold",     "least_gold",
                                "dark_elixir", "free",         "gems"};
  ValueList list;
  // The conversion to std::string makes this compare characters; two plain char pointers would be
  // compared by address.
  for (const char* k : kKeys) list.push_back(Value::map({{"key", k}, {"enabled", std::string(k) == "recommended"}}));
  return Value(std::move(list));
}

// Built during static initialisation, before main. A static object in another source file must not
// use it in its own initialiser, because the order between source files is not fixed.
const Value CONFIG_DEFAULTS = build_defaults();

// Returns a new tree and leaves the argument alone. Running it again on its own result changes
// nothing, since every default key is then present.
Value config_with_defaults(const Value& user) { return deep_fill(user, CONFIG_DEFAULTS); }

// Returns five to seven lines: five are unconditional, and those for building and upgrading appear
// only when their flags are on. The fallbacks belong to this function and can differ from the
// defaults tree. A raw tree without build.enabled gets no building line, while the same tree after
// config_with_defaults does, because the defaults switch it on.
std::vector<std::string> format_config_summary(const Value& config) {
  const Value& c = config;
  std::vector<std::string> lines;
  lines.push_back(format("Strategiya: %s", text_or(c, "strategy", "mixed")));
  // troops.use_full_army has no entry in the defaults, so the fallback given here applies to a
  // filled tree as well.
  lines.push_back(format("Deploy rejimi: %s | to'liq armiya: %s", text_or(c, "deploy_mode", "auto"),
                         flag_or(c, "troops.use_full_army", true) ? "ha" : "yo'q"));
  lines.push_back(format("Asosiy qo'shin: %s | hero: %s", text_or(c, "troops.primary", "?"),
                         flag_or(c, "troops.hero_enabled", false) ? "yoqilgan" : "o'chiq"));
  // The thresholds have no defaults either, so one the user did not set shows as a question mark.
  lines.push_back(format("Loot chegara: oltin=%s eliksir=%s dark=%s (dark %s)", text_or(c, "loot_threshold.gold", "?"),
                         text_or(c, "loot_threshold.elixir", "?"), text_or(c, "loot_threshold.dark_elixir", "?"),
                         flag_or(c, "dark_elixir_enabled", false) ? "yoqilgan" : "o'chiq"));
  lines.push_back(format("Loot mos kelish (loot_match): %s", text_or(c, "loot_match", "or")));
  if (flag_or(c, "build.enabled", false))
    lines.push_back(format("Avto-bino-qurish: yoqilgan (wall_first=%s)", flag_or(c, "build.wall_first", true) ? "ha" : "yo'q"));
  if (flag_or(c, "village.auto_upgrade", false)) lines.push_back("Avto bino ko'tarish: yoqilgan");
  return lines;
}

// A missing or empty file prints a message and throws ConfigExit with code 1, which leaves ending
// the process to the caller. The first load_file call stands outside the try block, so whatever it
// throws also reaches the caller; only the migration step is allowed to fail quietly.
Value load_config(const std::string& path) {
  std::error_code ec;
  // This overload does not throw on a file system error but returns false, which ends in the same
  // message as a missing file.
  if (!std::filesystem::exists(path, ec)) {
    safe_print("XATO: Config fayl topilmadi: " + path);
    safe_print("Standart config.yaml faylidan nusxa oling va tahrirlang.");
    throw ConfigExit(1, "config file missing: " + path);
  }
  Value tree = yaml::load_file(path);
  // Stopping here matters because deep_fill would later turn a null tree into the full defaults,
  // and the bot would run on settings nobody chose.
  if (tree.is_null()) {
    safe_print("XATO: Config fayl bo'sh: " + path);
    throw ConfigExit(1, "config file empty: " + path);
  }
  try {
    auto changes = migrate_config_file(path, tree);
    // With no changes reported, the second read is skipped.
    if (!changes.empty()) {
      // Read back from disk so that the result matches the file as the migration left it. If the
      // second read gives null, the tree already in hand is kept.
      Value again = yaml::load_file(path);
      if (!again.is_null()) tree = std::move(again);
    }
  } catch (const std::exception& e) {
    // An error in the migration or in the second read is only printed. The new tree is moved in as
    // the last step, so a failed second read cannot leave it half replaced.
    safe_print(format("(config migratsiya o'tkazib yuborildi: %s)", e.what()));
  }
  return tree;
}

}  // namespace sarvik
