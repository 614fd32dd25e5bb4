/*
 * Covers army compositions from the built-in table and from user YAML through to the configuration
 * that uses them. User input is first normalised into a Composition, which is then measured
 * against camp capacity, scaled, turned into deploy settings or compared with the troops at hand.
 * Expected numbers for the built-in rows are written out, so editing a preset means updating them
 * here too. Optional results separate "cannot be decided" from "no", most visibly when a unit or
 * level is unknown.
 */
#include "army/army_comps.h"

#include <gtest/gtest.h>

#include "app/yaml_io.h"

namespace sarvik::army {
namespace {

// Keeps the order of the troop list, so expected vectors can be matched by position.
std::vector<int64_t> counts(const Composition& c) {
  std::vector<int64_t> out;
  for (const auto& u : c.troops) out.push_back(u.count);
  return out;
}

// The optional is dereferenced without a check, so the key must name a built-in composition.
Composition builtin(const char* key) { return *resolve_comp(key); }

TEST(ArmyPresets, HousingTotalsMatchTheTable) {
  const std::pair<const char*, int64_t> totals[] = {
      {"barch", 180},          {"barch_th8", 150},       {"barch_th10", 200},     {"root_rider", 160},
      {"root_rider_full", 300}, {"edrag_spam", 260},      {"edrag_spam_th14", 280}, {"goblin_farm", 200},
      {"sneaky_goblins", 240}, {"gibarch", 150},         {"mass_hog", 200},       {"mass_miner", 240},
      {"mass_dragon", 220},    {"dragon_duke_spam", 300}, {"yeti_smash", 224},     {"blizzard_edrag", 280},
      {"gowipe", 180},         {"goblin_knife", 200},    {"zap_witches", 220},    {"super_archer_blimp", 225},
      {"valkyrie_4side", 120},
  };
  // Equal sizes plus the presence of each distinct key below prove that both tables hold the same
  // keys, so a new preset fails here until its total is added.
  ASSERT_EQ(ARMY_COMPS().size(), std::size(totals));
  for (const auto& [key, total] : totals) {
    // Must stop the test on a missing key, because at() on the next line would throw.
    ASSERT_TRUE(ARMY_COMPS().count(key)) << key;
    const HousingTotal h = comp_housing_total(ARMY_COMPS().at(key));
    EXPECT_EQ(h.total, total) << key;
    // Units with unknown housing are left out of the total, so a misspelt name would otherwise
    // show up just as a smaller number.
    EXPECT_TRUE(h.unknown.empty()) << key;
  }
}

TEST(ArmyPresets, FieldsOfSomeRows) {
  const Composition zap = builtin("zap_witches");
  EXPECT_EQ(zap.label, "Zap Witches — TH11");
  EXPECT_EQ(zap.th_range, (std::vector<int64_t>{11, 12}));
  EXPECT_EQ(zap.th_ref, 11);
  EXPECT_EQ(zap.sieges, (std::vector<Unit>{{"wall_wrecker", 1}}));
  EXPECT_EQ(zap.heroes, (std::vector<std::string>{"barbarian_king", "archer_queen", "grand_warden"}));
  EXPECT_FALSE(zap.bot_suitable);
  EXPECT_EQ(zap.difficulty, "qiyin");
  const Composition barch = builtin("barch");
  EXPECT_EQ(barch.deploy.spell_points, "ring");
  EXPECT_EQ(barch.deploy.deploy_mode, "spread4");
  EXPECT_EQ(barch.deploy.waves, 3);
  EXPECT_TRUE(barch.verified);
  EXPECT_EQ(builtin("goblin_farm").deploy.deploy_mode, "target");
  EXPECT_EQ(builtin("mass_hog").best_for, (std::vector<std::string>{"elixir", "dark"}));
  EXPECT_EQ(recommended_comps(), (std::vector<std::string>{"barch", "root_rider", "edrag_spam"}));
}

TEST(NormalizeCompName, Table) {
  // Names are trimmed and lowercased, and spaces and hyphens become underscores. Text with nothing
  // left after trimming gives no name rather than an empty one.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Barch", "barch"}, {"  Root Rider ", "root_rider"}, {"edrag-spam", "edrag_spam"}, {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_comp_name(in), out) << in;
}

TEST(HousingLookups, UnitsAndCamps) {
  EXPECT_EQ(unit_housing("healer"), 14);
  EXPECT_EQ(unit_housing("Wall_Breaker"), 2);
  // heal is used as a spell in these tests, and the troop housing lookup has no entry for it.
  EXPECT_EQ(unit_housing("heal"), std::nullopt);
  EXPECT_EQ(camp_capacity(8), 150);
  EXPECT_EQ(camp_capacity(18), 352);
  EXPECT_EQ(camp_capacity(7), std::nullopt);
  EXPECT_EQ(camp_capacity(std::nullopt), std::nullopt);
}

TEST(ValidateComp, LevelSourcesAndFit) {
  CompValidation v = validate_comp(builtin("barch"));  // th_ref 9 -> 180
  EXPECT_EQ(v.capacity, 180);
  EXPECT_EQ(v.fits, true);
  v = validate_comp(builtin("root_rider_full"), 15);
  EXPECT_EQ(v.total, 300);
  EXPECT_EQ(v.fits, true);
  // An explicit level takes priority over the composition's own th_ref: level 8 gives a camp of
  // 150, too small for the 180 that barch needs.
  v = validate_comp(builtin("barch"), 8);
  EXPECT_EQ(v.fits, false);
  Composition no_ref = builtin("barch");
  no_ref.th_ref.reset();  // falls back to the range's lower bound, 8
  EXPECT_EQ(validate_comp(no_ref).capacity, 150);
  // With neither a reference level nor a range there is no capacity to compare with, so the answer
  // is empty instead of false.
  no_ref.th_range.clear();
  EXPECT_EQ(validate_comp(no_ref).fits, std::nullopt);
  // Just the 10 barbarians count towards the total. As the space taken by mystery_unit is not
  // known, the fit stays undecided even though 10 is far below the level 9 camp.
  Composition unknown = normalize_comp(yaml::parse("troops: {barbarian: 10, mystery_unit: 3}\nth_ref: 9\n"));
  v = validate_comp(unknown);
  EXPECT_EQ(v.fits, std::nullopt);
  EXPECT_EQ(v.total, 10);
  EXPECT_EQ(v.unknown, (std::vector<std::string>{"mystery_unit"}));
}

TEST(ScaleCompToCapacity, Table) {
  struct Case {
    const char* key;
    std::optional<int64_t> capacity;
    std::vector<int64_t> counts;
    int64_t total;
  };
  // Each count is multiplied by capacity / total and rounded down. For barch at 150 the factor is
  // 150 / 180, so 80 becomes 66 and 10 becomes 8; with wall breakers taking 2 places each, that is
  // 66 + 66 + 16 = 148. Scaling up works alike: 8 root riders in 160 places become 15 for 300. A
  // zero or absent capacity leaves the counts alone.
  const Case cases[] = {
      {"barch", 150, {66, 66, 8}, 148},
      {"barch", 240, {106, 106, 13}, 238},
      {"yeti_smash", 150, {4, 3, 2, 1}, 128},
      {"barch", 180, {80, 80, 10}, 180},  // factor 1
      {"barch", 0, {80, 80, 10}, 180},
      {"barch", std::nullopt, {80, 80, 10}, 180},
      {"root_rider", 300, {15}, 300},
  };
  for (const auto& c : cases) {
    const Composition scaled = scale_comp_to_capacity(builtin(c.key), c.capacity);
    // The -1 is just the printed form of an absent capacity in the failure message.
    EXPECT_EQ(counts(scaled), c.counts) << c.key << " to " << c.capacity.value_or(-1);
    EXPECT_EQ(comp_housing_total(scaled).total, c.total) << c.key;
  }
}

TEST(ScaleCompToCapacity, TroopsNeverVanish) {
  const Composition tiny = normalize_comp(yaml::parse("troops: [{name: golem, count: 1}, {name: barbarian, count: 1}]"));
  // Rounding down would remove units from so small a camp, so each count is held at one or more.
  EXPECT_EQ(counts(scale_comp_to_capacity(tiny, 10)), (std::vector<int64_t>{1, 1}));
  const Composition zero = normalize_comp(yaml::parse("troops: {giant: 0, archer: 100}"));
  // The archers halve from 100 to 50, and the lower limit of one also lifts the giant entry that
  // started at zero.
  EXPECT_EQ(counts(scale_comp_to_capacity(zero, 50)), (std::vector<int64_t>{1, 50}));
  // The largest unit gives way first until the camp fits.
  const Composition mixed = normalize_comp(yaml::parse("troops: {archer: 10, golem: 2, pekka: 2}"));
  EXPECT_EQ(counts(scale_comp_to_capacity(mixed, 100)), (std::vector<int64_t>{8, 1, 1}));
  const Composition unknown = normalize_comp(yaml::parse("troops: {archer: 10, mystery: 2}"));
  // Ten archers already exceed 5 places, yet nothing is scaled, because the factor cannot be
  // worked out while one unit's housing is unknown.
  EXPECT_EQ(counts(scale_comp_to_capacity(unknown, 5)), (std::vector<int64_t>{10, 2}));
}

TEST(NormalizeComp, UnitForms) {
  // A bare name or a missing count means one unit. A null, negative or non-numeric count becomes
  // 0, 2.9 is cut to 2, and the entry without a name is dropped. Units may come as a list or a
  // map, and siege_machine fills the sieges.
  const Composition c = normalize_comp(yaml::parse(
      "label: Test\n"
      "troops: [Barbarian, {name: ' Archer ', count: 5}, {troop: giant}, {name: wizard, count: null},"
      " {name: minion, count: -4}, {count: 3}, {name: witch, count: abc}, {name: dragon, count: 2.9}]\n"
      "spells: {Heal: 2, rage: 1}\n"
      "siege_machine: [wall_wrecker]\n"
      "heroes: [Archer Queen, {name: grand-warden}, archer_queen]\n"));
  EXPECT_EQ(c.label, "Test");
  EXPECT_EQ(c.troops, (std::vector<Unit>{{"barbarian", 1}, {"archer", 5}, {"giant", 1}, {"wizard", 0},
                                         {"minion", 0}, {"witch", 0}, {"dragon", 2}}));
  EXPECT_EQ(c.spells, (std::vector<Unit>{{"heal", 2}, {"rage", 1}}));
  EXPECT_EQ(c.sieges, (std::vector<Unit>{{"wall_wrecker", 1}}));
  // Duplicates are removed after the names are normalised, so "Archer Queen" and archer_queen
  // leave a single hero.
  EXPECT_EQ(c.heroes, (std::vector<std::string>{"archer_queen", "grand_warden"}));
  EXPECT_EQ(normalize_comp(yaml::parse("heroes: Barbarian King")).heroes, (std::vector<std::string>{"barbarian_king"}));
}

TEST(NormalizeComp, DefaultsAndDeployMap) {
  // An empty map still gives a usable composition. Note the opposite defaults: verified has to be
  // claimed, while bot_suitable has to be denied.
  Composition c = normalize_comp(Value::map());
  EXPECT_EQ(c.deploy.waves, 3);
  EXPECT_EQ(c.deploy.spell_points, "base");
  EXPECT_EQ(c.deploy.order, DEFAULT_DEPLOY_ORDER);
  EXPECT_EQ(c.deploy.bar_order, DEFAULT_BAR_ORDER);
  EXPECT_EQ(c.deploy.deploy_mode, std::nullopt);
  EXPECT_FALSE(c.verified);
  EXPECT_TRUE(c.bot_suitable);
  EXPECT_TRUE(c.th_range.empty());
  EXPECT_EQ(c.th_ref, std::nullopt);

  // Here bar_order stands outside the deploy map and is one string, split at commas and spaces.
  // Plurals map to the singular kind, and geroy is another word for hero, so it is dropped as a
  // repeat.
  c = normalize_comp(yaml::parse(
      "bar_order: 'Heroes, troops spells geroy'\n"
      "deploy: {waves: 0, spell_points: ring, deploy_mode: target, steps: [a, b]}\n"
      "best_for: [Gold, DARK]\nverified: true\nbot_suitable: false\n"));
  EXPECT_EQ(c.deploy.bar_order, (std::vector<std::string>{"hero", "troop", "spell"}));
  EXPECT_EQ(c.deploy.order, c.deploy.bar_order);  // no order: the bar order is used
  // Zero waves is raised to one.
  EXPECT_EQ(c.deploy.waves, 1);
  EXPECT_EQ(c.deploy.spell_points, "ring");
  EXPECT_EQ(c.deploy.deploy_mode, "target");
  // Deploy keys without a field of their own are kept in extra instead of being lost.
  ASSERT_TRUE(c.deploy.extra.find("steps"));
  EXPECT_EQ(c.deploy.extra.find("steps")->as_list().size(), 2u);
  EXPECT_EQ(c.best_for, (std::vector<std::string>{"gold", "dark"}));
  EXPECT_TRUE(c.verified);
  EXPECT_FALSE(c.bot_suitable);

  // workshop and masterskaya both mean siege and collapse into one entry, while bogus is
  // discarded. Kinds that the user left out are not added back, and an explicit order is no longer
  // replaced by the bar order.
  c = normalize_comp(yaml::parse("deploy: {order: [workshop, masterskaya, Spells, bogus], bar_order: [spell]}"));
  EXPECT_EQ(c.deploy.order, (std::vector<std::string>{"siege", "spell"}));
  EXPECT_EQ(c.deploy.bar_order, (std::vector<std::string>{"spell"}));
}

TEST(NormalizeThRange, Forms) {
  // A range is the lowest and highest level found, in any input order: [14, 11, 12] gives 11 to
  // 14. List items that are not numbers are skipped, so text and a boolean beside 9.0 leave 9 to
  // 9. Input without a usable level gives an empty vector.
  const std::pair<const char*, std::vector<int64_t>> cases[] = {
      {"12", {12, 12}},       {"'TH 13-15'", {13, 15}}, {"[14, 11, 12]", {11, 14}}, {"[a, 9.0, true]", {9, 9}},
      {"'none'", {}},         {"{a: 1}", {}},           {"~", {}},                  {"[]", {}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(normalize_th_range(yaml::parse(text)), expected) << text;
  }
  EXPECT_EQ(normalize_comp(yaml::parse("th_ref: 'TH12'")).th_ref, 12);
  // A list given as the reference level yields its lowest entry.
  EXPECT_EQ(normalize_comp(yaml::parse("th_ref: [13, 11]")).th_ref, 11);
}

TEST(CompsForTh, RangesAndSuitability) {
  EXPECT_EQ(comps_for_th(10), (std::vector<std::string>{"barch", "barch_th10", "gibarch", "goblin_farm", "mass_hog",
                                                        "mass_miner", "valkyrie_4side"}));
  // Turning the suitability filter off adds goblin_knife and gowipe, which cover this level but
  // are not marked as suitable for the bot.
  EXPECT_EQ(comps_for_th(10, nullptr, false),
            (std::vector<std::string>{"barch", "barch_th10", "gibarch", "goblin_farm", "goblin_knife", "gowipe",
                                      "mass_hog", "mass_miner", "valkyrie_4side"}));
  // Without a level just the suitability filter applies, leaving 17 of the 21 presets.
  EXPECT_EQ(comps_for_th(std::nullopt).size(), 17u);
  EXPECT_EQ(comps_for_th(7), (std::vector<std::string>{}));
  EXPECT_EQ(available_comps().front(), "barch");
  EXPECT_EQ(available_comps().size(), 21u);
}

TEST(ResolveComp, AddsKeyAndNormalisesTheName) {
  const std::optional<Composition> c = resolve_comp("Edrag-Spam");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->key, "edrag_spam");
  EXPECT_EQ(resolve_comp("nope"), std::nullopt);
  EXPECT_EQ(resolve_comp(""), std::nullopt);
  // A table passed by the caller is searched instead of the built-in one, with the name normalised
  // in the same way.
  CompTable table{{"x", normalize_comp(yaml::parse("troops: [archer]"))}};
  EXPECT_EQ(resolve_comp("X", &table)->label, "x");  // empty label filled with the key
}

TEST(CompSlotCounts, Table) {
  // These are numbers of different cards, not of units: goblin_farm fills 200 places with a single
  // troop card.
  EXPECT_EQ(comp_slot_counts(builtin("goblin_farm")), (SlotCounts{1, 0, 0, 0}));
  EXPECT_EQ(comp_slot_counts(builtin("valkyrie_4side")), (SlotCounts{2, 1, 2, 2}));
  EXPECT_EQ(comp_slot_counts(builtin("yeti_smash")), (SlotCounts{4, 0, 3, 4}));
  // An entry with count zero takes no slot, so the archer and rage cards are left out.
  const Composition zero = normalize_comp(yaml::parse("troops: {archer: 0, giant: 3}\nspells: {rage: 0}"));
  EXPECT_EQ(comp_slot_counts(zero), (SlotCounts{1, 0, 0, 0}));
}

TEST(CompDeployOverlay, FromCardsAndDeployMap) {
  const Composition valk = builtin("valkyrie_4side");
  // The counts and the send flags follow from the cards in the composition, whereas waves, orders,
  // spell points and mode come from its deploy data.
  const Value overlay = comp_deploy_overlay(&valk);
  EXPECT_EQ(overlay, yaml::parse(
                         "deploy:\n"
                         "  spell_count: 2\n"
                         "  siege_count: 1\n"
                         "  send_siege: true\n"
                         "  send_hero: true\n"
                         "  hero_count: 2\n"
                         "  troop_waves: 4\n"
                         "  deploy_order: [troop, siege, hero, spell]\n"
                         "  bar_order: [troop, siege, hero, spell]\n"
                         "  spell_points: base\n"
                         "troops:\n"
                         "  hero_enabled: true\n"
                         "  heroes: [barbarian_king, archer_queen]\n"
                         "  primary: valkyrie\n"
                         "deploy_mode: spread4\n"))
      << yaml::dump(overlay);
  const Composition goblins = builtin("goblin_farm");
  const Value g = comp_deploy_overlay(&goblins);
  // The fallback passed here is the opposite of the expected value, so an overlay that omits the
  // key fails the test too.
  EXPECT_FALSE(g.get_bool("deploy.send_hero", true));
  EXPECT_FALSE(g.get_bool("troops.hero_enabled", true));
  EXPECT_EQ(g.get_int("deploy.troop_waves", 0), 2);
  EXPECT_EQ(comp_deploy_overlay(nullptr), Value::map());
}

TEST(MergeCompIntoConfig, ForcesCardCountsKeepsUserTroops) {
  // Every kind of conflict appears once: a card count the user set differently, one set to null, a
  // switch the user turned off, a key the overlay lacks, and a troop choice of the user's own.
  const Value config = yaml::parse(
      "deploy: {spell_count: 4, send_hero: false, siege_count: null, hold_ms: 3000}\n"
      "troops: {primary: goblin}\n"
      "deploy_mode: auto\n");
  const Composition rr = builtin("root_rider");
  const Value merged = merge_comp_into_config(config, &rr);
  // Card counts overwrite the user's values, here 4 with 1, because they must match the cards of
  // the chosen composition; the null siege_count likewise becomes 0.
  EXPECT_EQ(merged.get_int("deploy.spell_count", -1), 1);
  EXPECT_EQ(merged.get_int("deploy.siege_count", -1), 0);
  EXPECT_EQ(merged.get_int("deploy.hero_count", -1), 1);
  EXPECT_EQ(merged.get_int("deploy.troop_waves", -1), 1);
  EXPECT_FALSE(merged.get_bool("deploy.send_hero", true));  // user value stays
  EXPECT_EQ(merged.get_int("deploy.hold_ms", -1), 3000);
  EXPECT_EQ(merged.get_string("troops.primary", ""), "goblin");
  EXPECT_TRUE(merged.get_bool("troops.hero_enabled", false));  // filled in, the user had none
  EXPECT_EQ(merged.get_string("deploy_mode", ""), "auto");
  EXPECT_EQ(config.get_int("deploy.spell_count", -1), 4);  // argument untouched
  EXPECT_EQ(merge_comp_into_config(config, nullptr), config);
  // A configuration without a deploy section gets one.
  const Value bare = merge_comp_into_config(Value::map(), &rr);
  EXPECT_EQ(bare.get_string("deploy.spell_points", ""), "base");
  EXPECT_EQ(bare.get_string("deploy_mode", ""), "spread4");
}

TEST(PlanTraining, NeedAgainstHoldings) {
  const Composition barch = builtin("barch");
  // Holdings are subtracted per unit after their names are normalised: 80 - 30 leaves 50
  // barbarians.
  EXPECT_EQ(plan_training(barch, {{"Barbarian ", 30}}),
            (std::vector<TrainingEntry>{{"barbarian", "troop", 50}, {"archer", "troop", 80},
                                        {"wall_breaker", "troop", 10}}));
  // Units already held in full, such as the golems and witches, get no entry. The rest come out as
  // troops, then spells, then sieges.
  EXPECT_EQ(plan_training(builtin("zap_witches"), {{"golem", 5}, {"witch", 12}, {"lightning", 2}}),
            (std::vector<TrainingEntry>{{"wall_breaker", "troop", 6}, {"wizard", "troop", 1},
                                        {"lightning", "spell", 6}, {"earthquake", "spell", 2},
                                        {"poison", "spell", 1}, {"wall_wrecker", "siege", 1}}));
  EXPECT_EQ(format_training_plan(plan_training(barch, {{"archer", 80}})), "barbarian×80, wall_breaker×10");
  EXPECT_EQ(format_training_plan({}), "");
  EXPECT_FALSE(training_is_complete(barch));
  // A surplus of one unit, 99 archers against 80, does no harm, but each unit has to reach its own
  // count.
  EXPECT_TRUE(training_is_complete(barch, {{"barbarian", 80}, {"archer", 99}, {"wall_breaker", 10}}));
}

TEST(CompToValue, RoundTripsThroughNormalisation) {
  for (const char* key : {"zap_witches", "barch", "goblin_farm"}) {
    const Composition c = builtin(key);
    Composition back = normalize_comp(comp_to_value(c));
    // The key is restored by hand, so the comparison does not depend on normalisation carrying it
    // over.
    back.key = c.key;
    EXPECT_EQ(comp_to_value(back), comp_to_value(c)) << key;
  }
}

}  // namespace
}  // namespace sarvik::army
