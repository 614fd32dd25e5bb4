/*
 * Turns a parsed YAML tree into one Scenario for the simulated game to play. parse_scenario starts
 * from the struct's defaults and overwrites a field only with what the tree supplies, handing
 * nested maps to small readers that take the current values as their fallback. Unit names go
 * through a built-in table that supplies kind and housing space. Sections are read in a fixed
 * order because later ones build on earlier ones: accounts borrow the player's resources, and the
 * largest zoom depends on the starting one. Most odd input is skipped, clamped or replaced by a
 * default; a few contradictions throw std::runtime_error.
 */
#include "scenario.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace vdevice::world {
namespace {

using sarvik::Value;

// What the table knows about a unit besides its name, which is the map key. The kind points at a
// string literal, so it stays valid for the whole run.
struct KnownUnit {
  const char* kind;
  int space;
};

const std::map<std::string, KnownUnit>& known_units() {
  // Built on the first call and kept, so lookups work even from code that runs during static
  // initialisation, and concurrent first calls are serialised by the language.
  static const std::map<std::string, KnownUnit> units{
      {"barbarian", {"troop", 1}},      {"archer", {"troop", 1}},        {"goblin", {"troop", 1}},
      {"giant", {"troop", 5}},          {"wall_breaker", {"troop", 2}},  {"balloon", {"troop", 5}},
      {"wizard", {"troop", 4}},         {"healer", {"troop", 14}},       {"dragon", {"troop", 20}},
      {"pekka", {"troop", 25}},         {"baby_dragon", {"troop", 10}},  {"miner", {"troop", 6}},
      {"electro_dragon", {"troop", 30}}, {"yeti", {"troop", 18}},        {"root_rider", {"troop", 20}},
      {"minion", {"troop", 2}},         {"hog_rider", {"troop", 5}},     {"valkyrie", {"troop", 8}},
      {"golem", {"troop", 30}},         {"witch", {"troop", 12}},        {"lava_hound", {"troop", 30}},
      {"bowler", {"troop", 6}},         {"super_goblin", {"troop", 3}},  {"super_archer", {"troop", 12}},
      {"lightning", {"spell", 1}},      {"heal", {"spell", 1}},          {"rage", {"spell", 1}},
      {"jump", {"spell", 1}},           {"freeze", {"spell", 1}},        {"clone", {"spell", 1}},
      {"poison", {"spell", 1}},         {"earthquake", {"spell", 1}},    {"haste", {"spell", 1}},
      {"wall_wrecker", {"siege", 1}},   {"battle_blimp", {"siege", 1}},  {"stone_slammer", {"siege", 1}},
      {"siege_barracks", {"siege", 1}}, {"log_launcher", {"siege", 1}},  {"flame_flinger", {"siege", 1}},
      {"barbarian_king", {"hero", 1}},  {"archer_queen", {"hero", 1}},   {"grand_warden", {"hero", 1}},
      {"royal_champion", {"hero", 1}},
  };
  return units;
}

long long get_ll(const Value& v, std::string_view key, long long fallback) { return v.get_int(key, fallback); }

// The by-value fallback doubles as the result: a key that is absent leaves that one amount as it
// came in, so `{gold: 5}` changes gold and keeps the caller's elixir and dark.
Resources read_resources(const Value& v, Resources fallback) {
  if (!v.is_map()) return fallback;
  fallback.gold = v.get_int("gold", fallback.gold);
  fallback.elixir = v.get_int("elixir", fallback.elixir);
  // Two spellings are accepted and the short one wins: `dark: 5, dark_elixir: 9` gives 5, while
  // `dark_elixir: 9` alone gives 9.
  fallback.dark = v.get_int("dark", v.get_int("dark_elixir", fallback.dark));
  return fallback;
}

// Works on a copy of the spec, so a null or non-map node returns the defaults of that collector
// type untouched.
CollectorSpec read_collector(const Value* v, CollectorSpec c) {
  if (!v || !v->is_map()) return c;
  c.count = int(v->get_int("count", c.count));
  c.rate_per_hour = v->get_double("rate_per_hour", c.rate_per_hour);
  c.capacity = v->get_int("capacity", c.capacity);
  c.start = v->get_int("start", c.start);
  return c;
}

// [min, max] or a single number.
void read_range(const Value* v, long long& lo, long long& hi) {
  // Absent means the caller's bounds stay as they are; the same happens below for a list of
  // another length or with non-numeric entries.
  if (!v) return;
  if (v->is_number()) {
    // A single number pins both ends, and the cast cuts fractions: 2.9 gives lo = hi = 2.
    lo = hi = (long long)v->as_double();
    return;
  }
  if (v->is_list() && v->as_list().size() == 2 && v->as_list()[0].is_number() && v->as_list()[1].is_number()) {
    lo = (long long)v->as_list()[0].as_double();
    hi = (long long)v->as_list()[1].as_double();
    // Keeps lo <= hi whatever order the list was written in: [9, 3] becomes 3 to 9.
    if (hi < lo) std::swap(lo, hi);
  }
}

// Goes through whole numbers to reuse read_range, so both ends lose their fractions, including
// ends that the node does not set. [7000.5, 9000] gives 7000 and 9000.
void read_range_d(const Value* v, double& lo, double& hi) {
  long long a = (long long)lo, b = (long long)hi;
  read_range(v, a, b);
  lo = double(a);
  hi = double(b);
}

BaseSpec read_base(const Value& v) {
  BaseSpec b;
  b.gold = get_ll(v, "gold", 0);
  b.elixir = get_ll(v, "elixir", 0);
  b.dark = get_ll(v, "dark", get_ll(v, "dark_elixir", 0));
  b.dead = v.get_bool("dead", false);
  // `trophies` is a shorter spelling of `trophies_win`; the long one wins when both are present,
  // and 20 applies when neither is.
  b.trophies_win = int(v.get_int("trophies_win", v.get_int("trophies", 20)));
  b.trophies_lose = int(v.get_int("trophies_lose", 15));
  b.hp = v.get_double("hp", 9000);
  b.league = int(v.get_int("league", 1));
  b.name = v.get_string("name", "");
  return b;
}

// Unknown words for `render` and `dialogs` throw, since there is no nearest meaning to fall back
// on, while numbers out of range are pulled to the nearest limit.
Realism read_realism(const Value& v) {
  Realism r;
  const std::string render = v.get_string("render", "scaled");
  if (render != "scaled" && render != "native") throw std::runtime_error("scenario: realism.render is scaled or native");
  r.native = render == "native";
  // Clamped as a 64-bit value before the narrowing to int, so a huge number becomes 100 instead of
  // wrapping round to something arbitrary.
  r.jpeg_quality = int(std::clamp<int64_t>(v.get_int("jpeg_quality", 0), 0, 100));
  r.noise = std::max(0.0, v.get_double("noise", 0.0));
  if (auto* b = v.find("brightness"); b && b->is_map()) {
    r.brightness_drift = std::clamp(b->get_double("drift", 0.0), 0.0, 0.9);
    // The lower limit keeps the period positive, so a cycle of zero or negative length cannot be
    // configured.
    r.drift_period_s = std::max(0.1, b->get_double("period_s", r.drift_period_s));
  }
  const std::string dialogs = v.get_string("dialogs", "stripe");
  if (dialogs != "stripe" && dialogs != "dim") throw std::runtime_error("scenario: realism.dialogs is stripe or dim");
  r.dim_dialogs = dialogs == "dim";
  r.dim_level = std::clamp(v.get_double("dim_level", r.dim_level), 0.05, 0.95);
  r.particles = int(std::clamp<int64_t>(v.get_int("particles", 0), 0, 500));
  // Two forms are accepted: a map with count, depth and period, or a bare count. `shadows: 3`
  // gives three shadows with the default depth and period, whereas a map without `count` gives
  // none.
  if (auto* sh = v.find("shadows"); sh && sh->is_map()) {
    r.shadows = int(std::clamp<int64_t>(sh->get_int("count", 0), 0, 20));
    r.shadow_depth = std::clamp(sh->get_double("depth", r.shadow_depth), 0.0, 0.95);
    r.shadow_period_s = std::max(0.5, sh->get_double("period_s", r.shadow_period_s));
  } else {
    r.shadows = int(std::clamp<int64_t>(v.get_int("shadows", 0), 0, 20));
  }
  return r;
}

}  // namespace

// Never fails: a name outside the table becomes a troop of one housing space, which lets a
// scenario invent units. The count stays at its default of 1 for the caller to set.
UnitSpec describe_unit(const std::string& name) {
  UnitSpec u;
  u.name = name;
  auto it = known_units().find(name);
  if (it != known_units().end()) {
    u.kind = it->second.kind;
    u.space = it->second.space;
  } else {
    u.kind = "troop";
    u.space = 1;
  }
  return u;
}

std::vector<UnitSpec> default_army() {
  std::vector<UnitSpec> units;
  auto add = [&](const char* name, int count) {
    UnitSpec u = describe_unit(name);
    u.count = count;
    units.push_back(u);
  };
  // The counts fill the default capacities exactly: 36 x 3 + 10 x 8 + 6 x 2 = 200 troop spaces,
  // and 6 + 5 = 11 spell spaces. Changing a count, or a space in the table, breaks that match.
  add("super_goblin", 36);
  add("valkyrie", 10);
  add("wall_breaker", 6);
  add("log_launcher", 1);
  add("barbarian_king", 1);
  add("archer_queen", 1);
  add("grand_warden", 1);
  add("royal_champion", 1);
  add("rage", 6);
  add("heal", 5);
  return units;
}

Scenario parse_scenario(const Value& tree) {
  Scenario s;
  // Stands in for missing sections, so the getters below can run without null checks. The
  // references taken to it need it to live until the function returns.
  const Value empty = Value::map();
  // A device scenario file keeps the game's keys under `game:`; a bare tree is the section.
  const Value* section = tree.is_map() ? tree.find("game") : nullptr;
  // A `game` entry that is not a map is ignored and the whole tree is read instead; a tree that is
  // not a map at all reads as empty.
  const Value& t = section && section->is_map() ? *section : tree.is_map() ? tree : empty;

  std::string res = t.get_string("resolution", "");
  if (auto x = res.find('x'); x != std::string::npos) {
    try {
      // "1600x900" splits at the first x into 1600 and 900. Text that is no number, or too large
      // for int, makes stoi throw; the catch then leaves the resolution unset.
      int w = std::stoi(res.substr(0, x)), h = std::stoi(res.substr(x + 1));
      if (w > 0 && h > 0) s.resolution = cv::Size(w, h);
    } catch (const std::exception&) {
    }
  }
  s.seed = uint64_t(t.get_int("seed", 1));
  s.time_scale = t.get_double("time_scale", 1.0);
  // Written as a negated comparison so that NaN is rejected too; `time_scale <= 0` would let it
  // through.
  if (!(s.time_scale > 0)) throw std::runtime_error("scenario: time_scale must be above 0");
  s.package = t.get_string("package", s.package);
  s.load_s = t.get_double("load_s", s.load_s);

  const Value& player = t.find("player") ? *t.find("player") : empty;
  s.trophies = int(player.get_int("trophies", s.trophies));
  if (auto* r = player.find("resources")) s.resources = read_resources(*r, s.resources);
  if (auto* r = player.find("storage")) s.storage = read_resources(*r, s.storage);
  s.builders = int(player.get_int("builders", s.builders));
  // Needs `builders` read first, as no more builders can be free than exist: 3 builders with 5
  // free gives 3.
  s.free_builders = int(std::min<int64_t>(s.builders, player.get_int("free_builders", s.free_builders)));
  s.shield_s = player.get_double("shield_s", s.shield_s);
  s.upgradable_buildings = int(player.get_int("upgradable_buildings", s.upgradable_buildings));
  s.upgrade_cost = player.get_int("upgrade_cost", s.upgrade_cost);
  s.upgrade_currency = player.get_string("upgrade_currency", s.upgrade_currency);
  s.upgrade_time_s = player.get_double("upgrade_time_s", s.upgrade_time_s);

  if (auto* c = t.find("collectors"); c && c->is_map()) {
    s.gold_collectors = read_collector(c->find("gold"), s.gold_collectors);
    s.elixir_collectors = read_collector(c->find("elixir"), s.elixir_collectors);
    s.dark_drills = read_collector(c->find("dark"), s.dark_drills);
    s.bubble_min = c->get_int("bubble_min", s.bubble_min);
  }

  // Must come after the player section, whose resources and storage fill the gaps of an account
  // that states only some amounts.
  if (auto* a = t.find("accounts"); a && a->is_map()) {
    if (auto* list = a->find("list"); list && list->is_list()) {
      for (const Value& item : list->as_list()) {
        if (!item.is_map()) continue;
        AccountSpec acc;
        acc.name = item.get_string("name", "");
        // Without an avatar the account takes its position among the accepted accounts, counted
        // from 0; skipped entries do not use up a number.
        acc.avatar = int(item.get_int("avatar", int64_t(s.accounts.list.size())));
        if (auto* r = item.find("resources")) acc.resources = read_resources(*r, s.resources);
        if (auto* r = item.find("storage")) acc.storage = read_resources(*r, s.storage);
        if (auto* tr = item.find("trophies"); tr && tr->is_number()) acc.trophies = int(tr->as_double());
        s.accounts.list.push_back(std::move(acc));
      }
    }
    s.accounts.start = int(a->get_int("start", 0));
    // An empty list ends up here as well and keeps start at 0, so start alone does not prove that
    // an account exists.
    if (s.accounts.start < 0 || s.accounts.start >= int(s.accounts.list.size())) s.accounts.start = 0;
    s.accounts.welcome_back_after_switch = a->get_bool("welcome_back_after_switch", true);
    if (auto* c = a->find("connection_lost_on_switch"); c && c->is_list())
      for (const Value& n : c->as_list())
        if (n.is_number()) s.accounts.connection_lost_on_switch.push_back(int(n.as_double()));
  }

  const Value& army = t.find("army") ? *t.find("army") : empty;
  s.troop_capacity = int(army.get_int("troop_capacity", s.troop_capacity));
  s.spell_capacity = int(army.get_int("spell_capacity", s.spell_capacity));
  s.army_start_full = army.get_bool("start_full", s.army_start_full);
  s.auto_retrain = army.get_bool("auto_retrain", s.auto_retrain);
  s.train_s_per_space = army.get_double("train_s_per_space", s.train_s_per_space);
  if (auto* list = army.find("units"); list && list->is_list()) {
    for (const Value& item : list->as_list()) {
      if (!item.is_map()) continue;
      std::string name = item.get_string("name", "");
      if (name.empty()) continue;
      UnitSpec u = describe_unit(name);
      // The entry may override the table's kind, and the hero rule below looks at the result: a
      // unit declared `kind: hero` gets a count of 1 even if it asks for 5.
      u.kind = item.get_string("kind", u.kind);
      u.space = int(item.get_int("space", u.space));
      u.count = u.kind == "hero" ? 1 : int(item.get_int("count", 1));
      if (u.count > 0) s.units.push_back(u);
    }
    // Also reached when entries were given but all were skipped, for lack of a name or for a count
    // of 0 or less.
    if (s.units.empty()) throw std::runtime_error("scenario: army.units lists no unit");
    // Only the first eleven entries are kept, so the order of the list decides which units drop
    // out.
    if (s.units.size() > 11) s.units.resize(11);
  } else {
    s.units = default_army();
  }

  const Value& cam = t.find("camera") ? *t.find("camera") : empty;
  s.start_zoom = std::max(1.0, cam.get_double("start_zoom", s.start_zoom));
  // Cannot fall below the starting zoom: start_zoom 2.5 without a max_zoom gives 2.5, not the
  // default 2.0.
  s.max_zoom = std::max(s.start_zoom, cam.get_double("max_zoom", s.max_zoom));
  s.pinch_min_factor = std::clamp(cam.get_double("pinch_min_factor", s.pinch_min_factor), 0.1, 1.0);

  if (auto* b = t.find("bases")) {
    // A plain list gives only the bases themselves; the map form adds what follows them and the
    // ranges for generated ones.
    if (b->is_list()) {
      for (const Value& item : b->as_list())
        if (item.is_map()) s.bases.push_back(read_base(item));
    } else if (b->is_map()) {
      if (auto* list = b->find("list"); list && list->is_list())
        for (const Value& item : list->as_list())
          if (item.is_map()) s.bases.push_back(read_base(item));
      s.after_bases = b->get_string("then", s.after_bases);
      if (auto* g = b->find("generate"); g && g->is_map()) {
        read_range(g->find("gold"), s.generate.gold_min, s.generate.gold_max);
        read_range(g->find("elixir"), s.generate.elixir_min, s.generate.elixir_max);
        read_range(g->find("dark"), s.generate.dark_min, s.generate.dark_max);
        s.generate.dead_ratio = g->get_double("dead_ratio", s.generate.dead_ratio);
        // The trophy bounds are ints while read_range takes long long references, hence the detour
        // through locals.
        long long tl = s.generate.trophies_min, th = s.generate.trophies_max;
        read_range(g->find("trophies"), tl, th);
        s.generate.trophies_min = int(tl);
        s.generate.trophies_max = int(th);
        read_range_d(g->find("hp"), s.generate.hp_min, s.generate.hp_max);
        s.generate.no_dark_ratio = std::clamp(g->get_double("no_dark_ratio", 0.0), 0.0, 1.0);
      }
    }
  }
  // Leaves exactly two possible values for later code to tell apart; a misspelt word quietly
  // becomes "generate".
  if (s.after_bases != "repeat" && s.after_bases != "generate") s.after_bases = "generate";
  s.search_s = t.get_double("search_s", s.search_s);
  s.search_cost = t.get_int("search_cost", s.search_cost);

  const Value& battle = t.find("battle") ? *t.find("battle") : empty;
  s.battle_time_s = battle.get_double("time_limit_s", s.battle_time_s);
  s.scout_time_s = battle.get_double("scout_s", s.scout_time_s);
  s.unit_life_s = battle.get_double("unit_life_s", s.unit_life_s);
  s.walk_s = battle.get_double("walk_s", s.walk_s);
  s.hold_drops = battle.get_bool("hold_drops", s.hold_drops);
  s.spells_keep_battle = battle.get_bool("spells_keep_battle", s.spells_keep_battle);

  if (auto* list = t.find("interruptions"); list && list->is_list()) {
    for (const Value& item : list->as_list()) {
      if (!item.is_map()) continue;
      // An entry's missing keys have meanings of their own: `{at: 60}` is a single "continue"
      // popup at 60 seconds, tied to no battle.
      Interruption i;
      i.at_s = item.get_double("at", 0);
      i.every_s = item.get_double("every", 0);
      i.type = item.get_string("type", "popup");
      i.kind = item.get_string("kind", "continue");
      i.in_battle_s = item.get_double("in_battle", -1);
      s.interruptions.push_back(i);
    }
  }
  s.welcome_back_on_launch = t.get_bool("welcome_back_on_launch", s.welcome_back_on_launch);

  if (auto* r = t.find("realism"); r && r->is_map()) s.realism = read_realism(*r);

  // The position in this array ties three things together: the key in the scenario, the row of
  // built-in cards and the index in s.shop. Reordering one means reordering all.
  static const char* categories[] = {"troops", "resources", "defense", "traps"};
  // Prices of -1 come from the element data (level 1); the gem-priced builder's hut and the
  // buildings the data does not know carry their own.
  static const ShopItem defaults[4][4] = {
      {{"army_camp", -1, "elixir", 0}, {"barracks", -1, "elixir", 1}, {"laboratory", -1, "elixir", 0}, {"spell_factory", 1500000, "elixir", 0}},
      {{"gold_mine", -1, "elixir", 1}, {"elixir_collector", -1, "gold", 1}, {"gold_storage", -1, "elixir", 0}, {"builder_hut", 500, "gems", 1}},
      {{"cannon", -1, "gold", 1}, {"archer_tower", -1, "gold", 0}, {"mortar", -1, "gold", 1}, {"air_defense", 420000, "gold", 0}},
      {{"bomb", -1, "gold", 1}, {"spring_trap", -1, "gold", 0}, {"air_bomb", -1, "gold", 0}, {"giant_bomb", -1, "gold", 1}},
  };
  const Value* shop = t.find("shop");
  for (int c = 0; c < 4; ++c) {
    std::vector<ShopItem> cards(defaults[c], defaults[c] + 4);
    if (shop && shop->is_map())
      if (auto* list = shop->find(categories[c]); list && list->is_list()) {
        // A given list replaces the category's built-in cards rather than adding to them, so an
        // empty list leaves the category without cards.
        cards.clear();
        for (const Value& item : list->as_list()) {
          // The limit counts accepted cards; entries after the eighth are passed over without an
          // error.
          if (!item.is_map() || cards.size() >= 8) continue;
          ShopItem it;
          it.name = item.get_string("name", "building");
          it.price = item.get_int("price", -1);
          it.currency = item.get_string("currency", "gold");
          it.available = int(item.get_int("available", 1));
          cards.push_back(it);
        }
      }
    s.shop.push_back(cards);
  }
  s.economy = parse_economy_spec(t.find("economy"));
  s.village = parse_village_spec(t.find("village"));
  return s;
}

}  // namespace vdevice::world
