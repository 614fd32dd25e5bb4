// The scenario of the simulated game: the player's village, army, the run of opponent bases
// and timed interruptions, read from a YAML tree. Every field has a default, so an empty
// scenario is a playable world.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "app/value.h"
#include "economy.h"
#include "village_inventory.h"

namespace vdevice::world {

struct Resources {
  long long gold = 0, elixir = 0, dark = 0;
};

struct UnitSpec {
  std::string name;
  std::string kind;  // troop, siege, hero, spell
  int count = 1;     // heroes: always 1
  int space = 1;     // housing per unit
};

struct BaseSpec {
  long long gold = 0, elixir = 0, dark = 0;
  bool dead = false;
  int trophies_win = 20, trophies_lose = 15;
  double hp = 9000;  // total hit points of the base
  int league = 1;
  std::string name;
};

struct BaseRange {
  long long gold_min = 40000, gold_max = 650000;
  long long elixir_min = 40000, elixir_max = 650000;
  long long dark_min = 0, dark_max = 7000;
  double dead_ratio = 0.4;
  int trophies_min = 8, trophies_max = 32;
  double hp_min = 7000, hp_max = 11000;
  double no_dark_ratio = 0;  // share of bases without dark elixir (a lone "0")
};

struct Interruption {
  double at_s = 0;     // device seconds of the first occurrence
  double every_s = 0;  // repeat period, 0 for once
  std::string type;    // popup, connection_lost, crash, welcome_back
  std::string kind;    // popups: continue, tap_prompt, card_pack, side_panel, reward
  // Crash or connection loss at a moment of a battle: this many device seconds after the
  // battle clock started (negative: not tied to a battle). `every` then spaces later battles.
  double in_battle_s = -1;
};

struct ShopItem {
  std::string name;
  long long price = -1;           // below 0: the element data's price of level 1
  std::string currency = "gold";  // gold, elixir, dark, gems
  int available = 1;              // how many can still be built
};

struct CollectorSpec {
  int count = 2;
  double rate_per_hour = 3000;  // per collector, in game time
  long long capacity = 40000;   // per collector
  long long start = 0;          // per collector at start
};

// How far the picture departs from clean rendering: what a real emulator's screenshots bring.
// Everything off by default, so a scenario without `realism:` keeps the clean look.
struct Realism {
  bool native = false;          // draw at the screen size instead of scaling a 1600x900 picture
  int jpeg_quality = 0;         // 1..100: compression artefacts at that quality; 0 = none
  double noise = 0;             // sensor noise, standard deviation in grey levels
  double brightness_drift = 0;  // slow brightness change, relative amplitude (0.08 = +-8 %)
  double drift_period_s = 40;   // device seconds per drift cycle
  bool dim_dialogs = false;     // windows dim what is behind them instead of striping it
  double dim_level = 0.5;       // brightness left behind a dimming window
  int particles = 0;            // bright sparks drifting over the screen
  int shadows = 0;              // soft dark bands sweeping across the screen
  double shadow_depth = 0.5;    // share of the brightness a shadow takes at its core
  double shadow_period_s = 9;   // device seconds for a shadow to cross the screen

  bool any() const {
    return native || jpeg_quality > 0 || noise > 0 || brightness_drift > 0 || dim_dialogs || particles > 0 ||
           shadows > 0;
  }
  // Whether frames change the pixels after drawing (everything except native size and dimming).
  bool post_effects() const { return jpeg_quality > 0 || noise > 0 || brightness_drift > 0 || particles > 0 || shadows > 0; }
};

// One saved account of the game maker's account panel: its card and its own player state.
struct AccountSpec {
  std::string name;
  int avatar = 0;
  std::optional<Resources> resources;  // absent: the player's
  std::optional<Resources> storage;
  std::optional<int> trophies;
};

struct AccountsSpec {
  std::vector<AccountSpec> list;  // panel order; empty: no account panel at all
  int start = 0;                  // the account in front at start
  bool welcome_back_after_switch = true;
  std::vector<int> connection_lost_on_switch;  // switch numbers (1 = the first) that lose the connection
};

struct Scenario {
  std::optional<cv::Size> resolution;
  uint64_t seed = 1;
  double time_scale = 1.0;  // game seconds per device second
  std::string package = "com.vellgames.vell";
  double load_s = 4.0;  // loading screen after a launch (game seconds)

  // Player.
  int trophies = 1300;
  Resources resources{600000, 500000, 4000};
  Resources storage{2000000, 2000000, 30000};
  int builders = 5;
  int free_builders = 1;
  double shield_s = 0;  // active shield at start (game seconds)
  int upgradable_buildings = 3;
  long long upgrade_cost = 150000;
  std::string upgrade_currency = "gold";
  double upgrade_time_s = 3600;

  // Collectors per resource type.
  CollectorSpec gold_collectors{3, 3600, 40000, 12000};
  CollectorSpec elixir_collectors{3, 3600, 40000, 12000};
  CollectorSpec dark_drills{1, 180, 2500, 600};
  long long bubble_min = 500;  // a collector shows its bubble from this amount on

  // Army.
  int troop_capacity = 200;
  int spell_capacity = 11;
  std::vector<UnitSpec> units;  // the composition, in bar order
  bool army_start_full = true;
  bool auto_retrain = true;
  double train_s_per_space = 3.0;  // game seconds per housing space

  // Camera.
  double start_zoom = 1.25;  // 1.0 is the widest view (the zoom limit)
  double max_zoom = 2.0;
  double pinch_min_factor = 0.8;  // a pinch zooms out by at most this factor

  // Opponents.
  std::vector<BaseSpec> bases;
  std::string after_bases = "generate";  // generate or repeat
  BaseRange generate;
  double search_s = 1.5;  // white search flash (game seconds)
  long long search_cost = 0;

  // Battle.
  double battle_time_s = 180;
  double scout_time_s = 30;
  double unit_life_s = 24;
  double walk_s = 3;
  bool hold_drops = true;  // false: a held finger drops nothing (a game version without hold deploy)
  // true: spells left on the bar keep a spent army's battle open (tests that every card is cast
  // on a machine too slow for the troops to outlive the deploy); the game itself ends it.
  bool spells_keep_battle = false;

  std::vector<Interruption> interruptions;
  bool welcome_back_on_launch = false;

  // Shop categories troops, resources, defense, traps: up to eight cards each, four at a time.
  std::vector<std::vector<ShopItem>> shop;

  // Walls, gems, the shop's tab, the laboratory and the clan castle; prices from the element data.
  EconomySpec economy;
  // Levels of the village and what it holds beyond the drawn buildings (the layout editor's tray).
  VillageSpec village;

  Realism realism;
  AccountsSpec accounts;
};

// Reads a scenario tree (null gives the defaults). Unknown keys are ignored; a value of the
// wrong type keeps the default. Throws std::runtime_error for contradictions the world
// cannot play (an empty composition list given explicitly, a time scale of 0 or less).
Scenario parse_scenario(const sarvik::Value& tree);

// Built-in description of a unit name: kind and housing space.
UnitSpec describe_unit(const std::string& name);

// The composition used when the scenario gives none.
std::vector<UnitSpec> default_army();

}  // namespace vdevice::world
