/*
 * Builds the village settings from the configuration in one pass. For most keys the default is the
 * value already in the fresh struct, so a default changed in the header takes effect here too; a
 * few, such as the wall ratio, the donation cooldown and the raidable fraction, have their
 * fallback written out below. Numbers go through readers that are given bounds, and lists keep
 * just their usable text entries.
 */
#include "village/village_settings.h"

#include <algorithm>
#include <cmath>

#include "app/settings.h"

namespace sarvik::village {

namespace {

// Values below 1 become 1.
int every_setting(const Value& c, std::string_view key, int fallback) {
  return std::max(1, int(read_int_setting(c, key, fallback, kIntMin, kIntMax)));
}

// Anything but a list gives an empty result, and entries that are not text or are empty are
// dropped: ["troops", "", 3] becomes ["troops"].
std::vector<std::string> text_list(const Value* v) {
  std::vector<std::string> out;
  if (v && v->is_list())
    for (const Value& item : v->as_list())
      if (item.is_string() && !item.as_string().empty()) out.push_back(item.as_string());
  return out;
}

}  // namespace

VillageSettings VillageSettings::from_config(const Value& c) {
  VillageSettings s;
  s.auto_upgrade = c.get_bool("village.auto_upgrade", s.auto_upgrade);
  s.upgrade_check_every = every_setting(c, "village.upgrade_check_every", s.upgrade_check_every);
  s.upgrade_check_first = c.get_bool("village.check_on_first_visit", s.upgrade_check_first);
  s.screen_timeout_s = read_number_setting(c, "village.screen_timeout_s", s.screen_timeout_s, 0.5, 60.0);

  s.build_enabled = c.get_bool("build.enabled", s.build_enabled);
  s.build_allow_gems = c.get_bool("build.allow_gems", s.build_allow_gems);
  s.build_check_every = every_setting(c, "build.check_every", s.build_check_every);
  s.build_check_first = c.get_bool("build.check_on_first_visit", s.build_check_first);
  // The default categories are replaced once the key holds a list, even an empty one, which leaves
  // no category to build from.
  if (const Value* cats = c.find_path("build.categories"); cats && cats->is_list()) s.build_categories = text_list(cats);
  s.build_criteria = criteria_from_value(c.find_path("build.criteria"));
  for (const auto& [category, level] : c.get_map("build.building_levels")) {
    std::optional<int> whole;
    // 5 and 5.0 both give level 5, while 5.5 or text gives no level. The finite check comes before
    // the cast, which is undefined for infinity or NaN. The key is stored even without a level,
    // and the candidate lookup then stops at it.
    if (level.is_int()) whole = int(level.as_int());
    else if (level.is_float() && std::isfinite(level.as_double()) && level.as_double() == std::floor(level.as_double()))
      whole = int(level.as_double());
    s.build_building_levels[category] = whole;
  }
  s.wall_price_aware = c.get_bool("build.wall_price_aware", s.wall_price_aware);
  const double ratio = read_number_setting(c, "build.wall_overflow_ratio", 0.9, 0.0, 1.0);
  // Zero lies within the accepted range but is taken as the default 0.9.
  s.wall_overflow_ratio = ratio == 0.0 ? 0.9 : ratio;
  s.wall_first = c.get_bool("build.wall_first", s.wall_first);
  s.wall_mandatory = c.get_bool("build.wall_mandatory", s.wall_mandatory);
  s.wall_resource = c.get_string("build.wall_resource", s.wall_resource);
  s.wall_job_timeout_hours = read_number_setting(c, "build.wall_job_timeout_hours", s.wall_job_timeout_hours, 0.0);
  s.build_priority = text_list(c.find_path("build.priority"));
  s.shop_max_pages = int(read_int_setting(c, "build.shop_max_pages", s.shop_max_pages, 1, 20));
  for (const auto& [raw, element] : c.get_map("base_scan.type_map"))
    if (element.is_string() && element.as_string() == "wall") {
      s.wall_type_name = raw;
      // The first raw name mapped to "wall", in the map's own order, wins.
      break;
    }

  s.lab_enabled = c.get_bool("lab_research.enabled", s.lab_enabled);
  s.lab_check_every = every_setting(c, "lab_research.check_every", s.lab_check_every);
  s.donation_enabled = c.get_bool("donation.enabled", s.donation_enabled);
  // Configured in minutes, kept in seconds: 20 becomes 1200.
  s.donation_cooldown_s = 60.0 * read_number_setting(c, "donation.request_cooldown_min", 20.0, 0.0);
  s.donation_check_every = every_setting(c, "donation.check_every", s.donation_check_every);

  s.collector_estimate_enabled = c.get_bool("collector_estimate.enabled", s.collector_estimate_enabled);
  const double fraction = read_number_setting(c, "collector_estimate.raidable_fraction", 1.0, 0.0);
  s.raidable_fraction = fraction;
  const Value* cap = c.find_path("collector_estimate.cap_hours");
  // An explicit null means no cap; other cases go to the reader with a lower bound of 0.
  s.cap_hours = cap && cap->is_null() ? std::nullopt : read_optional_number_setting(c, "collector_estimate.cap_hours", 0.0);
  s.account_rotation = c.get_bool("account_switch.enabled", false);
  return s;
}

}  // namespace sarvik::village
