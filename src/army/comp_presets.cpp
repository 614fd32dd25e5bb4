// The built-in army presets.
#include "army/army_comps.h"

namespace sarvik::army {

namespace {

// One preset per row, filled by position. The order of the fields is therefore part of every row
// below: inserting or moving one means editing all rows, and a swap between fields of the same
// type still compiles.
struct PresetRow {
  // Stored as written, whereas presets from files are stored under normalize_comp_name's result. A
  // key must already have that form, or a file could not replace its preset.
  const char* key;
  const char* label;
  // The range and the single level the army is sized for. Each row keeps th_min <= th_ref <=
  // th_max, for example 8, 10 and 9 for "barch".
  int64_t th_min, th_max, th_ref;
  // Name and count pairs, copied without the trimming and lower-casing that norm_units applies to
  // file input, so names must be written in lower case here.
  std::vector<Unit> troops, spells, sieges;
  std::vector<std::string> heroes;
  // Not raised to at least 1 as normalize_comp does; the rows use 1 to 4.
  int64_t waves;
  // "ring" appears in the three barch rows, which carry no spells; the other rows use "base".
  const char* spell_points;
  // "target" marks the three goblin rows, and the others use "spread4".
  const char* deploy_mode;
  // Two adjacent flags that are easy to swap: suitability comes first, then verification. The rows
  // marked unsuitable are exactly those with difficulty "qiyin", and every verified row is also
  // suitable.
  bool bot_suitable, verified;
  std::vector<std::string> best_for;
  const char* difficulty;
  const char* notes;
};

// Turns the rows into Composition values directly, without normalize_comp, so none of its
// defaults, clamping or duplicate removal applies to them.
CompTable build_table() {
  const std::vector<std::string> ge = {"gold", "elixir"};
  // Counts are units, not camp space. In "barch_th8", 67 barbarians and 67 archers take 134 of the
  // 150 spaces and 8 wall breakers at 2 each take the other 16; in "barch_th10", 90 + 90 + 10 x 2
  // makes 200. Changing a count shifts this sum, so keep it within the camp of th_ref.
  const PresetRow rows[] = {
      {"barch", "Barch (Barbarian + Archer) — TH9", 8, 10, 9,
       {{"barbarian", 80}, {"archer", 80}, {"wall_breaker", 10}}, {}, {}, {}, 3, "ring", "spread4", true, true, ge,
       "oson", "Cheap and fast to train; spread around the base for collectors."},
      {"barch_th8", "Barch — TH8 (150 sig'im)", 8, 8, 8,
       {{"barbarian", 67}, {"archer", 67}, {"wall_breaker", 8}}, {}, {}, {}, 3, "ring", "spread4", true, true, ge,
       "oson", "Barch sized for a 150-space camp."},
      {"barch_th10", "Barch — TH10 (200 sig'im)", 10, 10, 10,
       {{"barbarian", 90}, {"archer", 90}, {"wall_breaker", 10}}, {}, {}, {}, 3, "ring", "spread4", true, true, ge,
       "oson", "Barch sized for a 200-space camp."},
      {"root_rider", "Root Rider mass (8 + 4 Heal)", 15, 18, 15, {{"root_rider", 8}}, {{"heal", 4}}, {},
       {"grand_warden"}, 1, "base", "spread4", true, false, ge, "oson", "Root riders walk through walls."},
      {"root_rider_full", "Root Rider mass — lager to'la (TH15)", 15, 18, 15, {{"root_rider", 15}}, {{"heal", 4}},
       {}, {"grand_warden"}, 2, "base", "spread4", true, false, ge, "oson", "Full camp of root riders."},
      {"edrag_spam", "Mass Electro Dragon spam — TH13", 13, 14, 13, {{"electro_dragon", 8}, {"dragon", 1}},
       {{"lightning", 6}, {"rage", 1}}, {}, {"grand_warden"}, 2, "base", "spread4", true, false, ge, "oson",
       "Chain damage clears compact bases."},
      {"edrag_spam_th14", "Mass Electro Dragon spam — TH14", 14, 14, 14,
       {{"electro_dragon", 8}, {"baby_dragon", 1}, {"balloon", 6}}, {{"lightning", 6}, {"rage", 1}}, {},
       {"grand_warden"}, 2, "base", "spread4", true, false, ge, "oson", "Balloons take out air defences."},
      {"goblin_farm", "Goblin farm (mass goblin)", 8, 18, 10, {{"goblin", 200}}, {}, {}, {}, 2, "base", "target",
       true, true, ge, "oson", "Goblins go for resource buildings."},
      {"sneaky_goblins", "Sneaky Goblins (TH12 farm)", 12, 18, 12, {{"super_goblin", 76}, {"wall_breaker", 6}},
       {{"earthquake", 5}, {"haste", 2}, {"rage", 2}}, {}, {}, 2, "base", "target", true, false, ge, "oson",
       "Invisible super goblins raid the storages."},
      {"gibarch", "GiBarch (Giant + Barch) — TH8", 8, 10, 8,
       {{"giant", 10}, {"wall_breaker", 4}, {"barbarian", 32}, {"archer", 40}, {"wizard", 5}},
       {{"heal", 3}, {"poison", 1}}, {}, {}, 3, "base", "spread4", true, false, ge, "orta",
       "Giants tank while the barch army loots."},
      {"mass_hog", "Mass Hog Rider — TH10", 9, 12, 10, {{"hog_rider", 28}, {"archer", 40}, {"wall_breaker", 10}},
       {{"heal", 4}, {"poison", 1}}, {}, {"archer_queen"}, 3, "base", "spread4", true, false,
       {"elixir", "dark"}, "orta", "Hogs jump walls and hit defences."},
      {"mass_miner", "Mass Miner — TH12 (faqat eliksir)", 10, 14, 12,
       {{"miner", 38}, {"wizard", 2}, {"archer", 4}}, {{"heal", 4}, {"rage", 1}, {"poison", 1}}, {}, {}, 3, "base",
       "spread4", true, false, {"elixir"}, "oson", "Trained with elixir only."},
      {"mass_dragon", "Mass Dragon — TH11", 11, 12, 11, {{"dragon", 11}}, {{"lightning", 6}, {"rage", 2}}, {},
       {"grand_warden"}, 2, "base", "spread4", true, true, ge, "orta", "Lightning clears the air defences first."},
      {"dragon_duke_spam", "Mass Dragon + Dragon Duke — TH15+", 15, 18, 15, {{"dragon", 15}},
       {{"rage", 3}, {"lightning", 4}, {"freeze", 2}}, {}, {"barbarian_king", "archer_queen", "grand_warden"}, 2,
       "base", "spread4", true, false, ge, "orta", "Dragons with the hero line-up."},
      {"yeti_smash", "Yeti Smash — TH13", 13, 14, 13,
       {{"yeti", 7}, {"healer", 5}, {"balloon", 4}, {"wizard", 2}},
       {{"earthquake", 4}, {"rage", 2}, {"jump", 1}, {"poison", 1}}, {},
       {"barbarian_king", "archer_queen", "grand_warden"}, 2, "base", "spread4", true, false,
       {"gold", "elixir", "dark"}, "orta", "Yetis with healers behind them."},
      {"blizzard_edrag", "Blizzard E-Drags — TH14", 14, 14, 14,
       {{"electro_dragon", 6}, {"lava_hound", 1}, {"baby_dragon", 1}, {"balloon", 12}},
       {{"poison", 1}, {"rage", 2}, {"freeze", 2}, {"invisibility", 4}}, {}, {"grand_warden"}, 2, "base",
       "spread4", true, false, ge, "orta", "Air army with invisibility on the core."},
      {"gowipe", "GoWiPe (Golem + Wizard + PEKKA) — TH9", 9, 10, 9,
       {{"golem", 2}, {"pekka", 2}, {"wizard", 12}, {"wall_breaker", 8}, {"archer", 6}}, {{"rage", 2}, {"heal", 2}},
       {}, {"barbarian_king"}, 2, "base", "spread4", false, false, ge, "qiyin", "Needs a funnel; hard to automate."},
      {"goblin_knife", "Goblin Knife (Dark Elixir) — TH10", 9, 11, 10,
       {{"giant", 10}, {"wizard", 6}, {"wall_breaker", 6}, {"archer", 14}, {"goblin", 100}},
       {{"heal", 2}, {"rage", 1}, {"jump", 1}, {"poison", 1}}, {}, {}, 2, "base", "target", false, false, {"dark"},
       "qiyin", "Path into the core for the dark storage."},
      {"zap_witches", "Zap Witches — TH11", 11, 12, 11,
       {{"golem", 2}, {"witch", 12}, {"wall_breaker", 6}, {"wizard", 1}},
       {{"lightning", 8}, {"earthquake", 2}, {"poison", 1}}, {{"wall_wrecker", 1}},
       {"barbarian_king", "archer_queen", "grand_warden"}, 2, "base", "spread4", false, false, ge, "qiyin",
       "Lightning on the air defences, witches behind golems."},
      {"super_archer_blimp", "Super Archer Blimp (Sui) — TH12", 12, 14, 12, {{"lava_hound", 3}, {"balloon", 27}},
       {{"invisibility", 3}, {"rage", 2}}, {{"battle_blimp", 1}}, {"grand_warden"}, 1, "base", "spread4", false,
       false, ge, "qiyin", "Blimp drop into the core."},
      {"valkyrie_4side", "Valkyrie 4-tomon", 10, 13, 10, {{"valkyrie", 14}, {"wall_breaker", 4}},
       {{"rage", 3}, {"heal", 1}}, {{"wall_wrecker", 1}}, {"barbarian_king", "archer_queen"}, 4, "base", "spread4",
       true, false, ge, "orta", "Valkyries from four sides."},
  };
  CompTable table;
  for (const PresetRow& r : rows) {
    // A fresh value for each row; its `key` and deploy.extra are not set here, so the name of a
    // preset lives only in the table key.
    Composition c;
    c.label = r.label;
    c.troops = r.troops;
    c.spells = r.spells;
    c.sieges = r.sieges;
    c.heroes = r.heroes;
    c.deploy.waves = r.waves;
    c.deploy.spell_points = r.spell_points;
    // Rows have no column for either order, so all built-in presets share the defaults. One that
    // needs its own order would need a new PresetRow field.
    c.deploy.order = DEFAULT_DEPLOY_ORDER;
    c.deploy.bar_order = DEFAULT_BAR_ORDER;
    c.deploy.deploy_mode = r.deploy_mode;
    c.notes = r.notes;
    // The same two-element low and high form that normalize_th_range returns, so later code can
    // treat built-in and file presets alike.
    c.th_range = {r.th_min, r.th_max};
    c.th_ref = r.th_ref;
    c.difficulty = r.difficulty;
    c.verified = r.verified;
    c.bot_suitable = r.bot_suitable;
    c.best_for = r.best_for;
    // emplace does not overwrite, so of two rows with the same key the first would stay, the
    // reverse of how file presets behave. The move is fine because `c` is not used again.
    table.emplace(r.key, std::move(c));
  }
  return table;
}

}  // namespace

// Returns a shared read-only table that lives until the program ends, so references into it stay
// valid. Code that wants to add or replace presets works on a copy, as load_comps does.
const CompTable& ARMY_COMPS() {
  // Built on the first call, and the language guarantees a single initialisation even when threads
  // race for it. build_table copies DEFAULT_DEPLOY_ORDER and DEFAULT_BAR_ORDER, so that first call
  // has to come after those are initialised.
  static const CompTable table = build_table();
  return table;
}

}  // namespace sarvik::army
