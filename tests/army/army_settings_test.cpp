/*
 * Checks how the YAML configuration becomes typed settings for the army gate, preset choice and
 * rotation, and how those settings act. Values flow from a parsed document through the from_config
 * readers, which replace missing or unusable entries with fallbacks. apply_army_comp resolves the
 * level, looks up the preset, scales it and returns the resulting configuration. The gate step
 * takes its failure streak from the caller and hands it back. Some tests also compare log lines,
 * caught by a sink that must be registered before the call under test.
 */
#include "army/army_settings.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/config.h"
#include "app/log.h"
#include "app/yaml_io.h"

namespace sarvik::army {
namespace {

// Stores a record as level name, a space and the message, so that a test can compare severity and
// text in one string.
class Captured : public logging::Sink {
 public:
  Captured() : Sink(logging::Level::DEBUG) {}
  void emit(const logging::Record& r) override { lines.push_back(std::string(logging::level_name(r.level)) + " " + r.message); }
  std::vector<std::string> lines;
};

// Scoped capture: the constructor registers the sink and the destructor removes it, so lines from
// later tests do not land here. The shared pointer is kept because the same sink has to be named
// again for removal and read through lines().
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Captured>()) {
    logging::set_level(logging::Level::DEBUG);
    logging::add_sink(sink_);
  }
  ~LogCapture() { logging::remove_sink(sink_); }
  const std::vector<std::string>& lines() const { return sink_->lines; }

 private:
  std::shared_ptr<Captured> sink_;
};

std::vector<int64_t> settings_troop_counts(const Composition& c) {
  std::vector<int64_t> out;
  for (const auto& u : c.troops) out.push_back(u.count);
  return out;
}

TEST(ResolveArmyThLevel, Table) {
  struct Case {
    Value configured;
    std::optional<int64_t> snapshot;
    std::optional<int64_t> level;
    const char* source;
  };
  // A usable configured level beats the snapshot: 8 wins over 12. Null, 0 and an empty string
  // count as not configured, so the snapshot's level is taken. Numeric text "11" and the float
  // 13.0 become integers. With neither source the level stays empty and the source is noma'lum.
  const Case cases[] = {
      {Value(8), 12, 8, "config"},           {Value(), 12, 12, "snapshot"},
      {Value(0), 12, 12, "snapshot"},        {Value(), std::nullopt, std::nullopt, "noma'lum"},
      {Value("11"), std::nullopt, 11, "config"}, {Value(""), 9, 9, "snapshot"},
      {Value(13.0), 9, 13, "config"},
  };
  for (const auto& c : cases) {
    const ThLevel th = resolve_army_th_level(c.configured, c.snapshot);
    EXPECT_EQ(th.level, c.level) << c.configured.to_display();
    EXPECT_EQ(th.source, c.source) << c.configured.to_display();
  }
}

TEST(ApplyArmyComp, UnscaledWithoutALevel) {
  LogCapture logs;
  const CompTable& table = ARMY_COMPS();
  const AppliedComp applied =
      apply_army_comp(yaml::parse("army_comp: {enabled: true, name: Barch, th_level: null}"), std::nullopt, &table);
  ASSERT_TRUE(applied.comp);
  EXPECT_EQ(applied.comp->key, "barch");
  EXPECT_EQ(settings_troop_counts(*applied.comp), (std::vector<int64_t>{80, 80, 10}));
  // The input has no deploy section and the lookup default is 0, so the 3 must have been written
  // by applying the preset.
  EXPECT_EQ(applied.config.get_int("deploy.troop_waves", 0), 3);
  // The whole list is compared, so an extra or reordered log line fails the test. A missing level
  // gives a warning, not an error: the preset is still applied with its base counts.
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "WARNING Armiya sostavi TH noma'lum (config `army_comp.th_level` YO'Q va baza-skaner "
                              "snapshoti ham yo'q/TH bermadi) — sig'imga moslash o'tkazib yuboriladi.",
                              "INFO Armiya sostavi: Barch (Barbarian + Archer) — TH9 — 3 voin / 0 qamal / 0 geroy / 0 "
                              "spell kartasi",
                          }));
}

TEST(ApplyArmyComp, ScaledToTheConfiguredLevel) {
  LogCapture logs;
  const CompTable& table = ARMY_COMPS();
  const AppliedComp applied =
      apply_army_comp(yaml::parse("army_comp: {enabled: true, name: barch, th_level: 8}"), 12, &table);
  ASSERT_TRUE(applied.comp);
  EXPECT_EQ(applied.comp->key, "barch");
  // Level 8 shrinks the base counts 80/80/10. The configured 8 is used although the snapshot says
  // 12, which would give 106/106/13.
  EXPECT_EQ(settings_troop_counts(*applied.comp), (std::vector<int64_t>{66, 66, 8}));
  ASSERT_FALSE(logs.lines().empty());
  EXPECT_EQ(logs.lines().front(), "INFO Armiya sostavi TH: 8 (manba: config)");
}

TEST(ApplyArmyComp, SnapshotLevelAndScalingSwitch) {
  LogCapture logs;
  const CompTable& table = ARMY_COMPS();
  AppliedComp applied = apply_army_comp(yaml::parse("army_comp: {enabled: true, name: barch}"), 12, &table);
  EXPECT_EQ(logs.lines().front(), "INFO Armiya sostavi TH: 12 (manba: snapshot)");
  EXPECT_EQ(settings_troop_counts(*applied.comp), (std::vector<int64_t>{106, 106, 13}));
  applied = apply_army_comp(yaml::parse("army_comp: {enabled: true, name: barch, scale_to_capacity: false}"), 12, &table);
  EXPECT_EQ(settings_troop_counts(*applied.comp), (std::vector<int64_t>{80, 80, 10}));
}

TEST(ApplyArmyComp, OffOrUnknownLeavesTheConfiguration) {
  const CompTable& table = ARMY_COMPS();
  const Value off = yaml::parse("army_comp: {enabled: false, name: barch}\ndeploy: {spell_count: 4}");
  AppliedComp applied = apply_army_comp(off, 10, &table);
  EXPECT_FALSE(applied.comp);
  EXPECT_EQ(applied.config, off);
  const Value blank = yaml::parse("army_comp: {enabled: true, name: '  '}");
  EXPECT_FALSE(apply_army_comp(blank, 10, &table).comp);

  LogCapture logs;
  const Value unknown = yaml::parse("army_comp: {enabled: true, name: nope}");
  applied = apply_army_comp(unknown, 10, &table);
  EXPECT_FALSE(applied.comp);
  EXPECT_EQ(applied.config, unknown);
  ASSERT_EQ(logs.lines().size(), 1u);
  // rfind with position 0 is a prefix test. It pins the start of the preset list and leaves room
  // for further names after barch_th8.
  EXPECT_EQ(logs.lines()[0].rfind("WARNING Noma'lum armiya sostavi: 'nope' (mavjud: barch, barch_th10, barch_th8, ", 0), 0u);
}

TEST(RotationSettings, FromConfig) {
  // The number 3 is dropped from names because it is not a string; the order of the others is
  // kept.
  RotationSettings s = RotationSettings::from_config(yaml::parse(
      "army_comp: {enabled: true, th_level: 10,"
      " rotation: {enabled: true, every_attacks: 2, mode: random, seed: 7, names: [barch, 3, gowipe], th_level: null}}"));
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.every, 2);
  EXPECT_EQ(s.mode, "random");
  EXPECT_EQ(s.seed, 7u);
  EXPECT_EQ(s.names, (std::vector<std::string>{"barch", "gowipe"}));
  EXPECT_EQ(s.th_level, Value(10));  // falls back to army_comp.th_level

  s = RotationSettings::from_config(yaml::parse(
      "army_comp: {enabled: false, rotation: {enabled: true, every_attacks: null, th_level: 12, mode: ''}}"));
  EXPECT_FALSE(s.enabled);  // needs army_comp.enabled too
  // An explicit null gives 0 while a missing key gives 1, and text such as often gives 0. The
  // difference matters: should_rotate_comp returns false for an interval of 0, so no rotation
  // takes place.
  EXPECT_EQ(s.every, 0);
  EXPECT_EQ(s.mode, "round_robin");
  EXPECT_EQ(s.seed, std::nullopt);
  EXPECT_EQ(s.th_level, Value(12));
  EXPECT_EQ(RotationSettings::from_config(yaml::parse("army_comp: {rotation: {every_attacks: often}}")).every, 0);
  EXPECT_EQ(RotationSettings::from_config(Value::map()).every, 1);
}

TEST(ArmyGateSettings, FromConfig) {
  ArmyGateSettings s = ArmyGateSettings::from_config(Value::map());
  EXPECT_TRUE(s.skip_army_check);
  EXPECT_DOUBLE_EQ(s.army_ready_ratio, 1.0);
  EXPECT_DOUBLE_EQ(s.spell_ready_ratio, 1.0);
  EXPECT_EQ(s.army_ocr_fail_warn_after, 3);
  EXPECT_DOUBLE_EQ(s.army_check_interval, 60);
  EXPECT_FALSE(s.army_count_fallback);

  // Zero is not accepted as a spell ratio or a warning limit; they fall back to 1.0 and 3. A
  // region needs four numbers: [1, 2, 3] is too short and [1, 2, x, 4] holds text, so both stay
  // empty.
  s = ArmyGateSettings::from_config(yaml::parse(
      "army_ready_ratio: 0.8\n"
      "attack_control: {skip_army_check: false, spell_ready_ratio: 0, require_spells: true,"
      " army_ocr_fail_warn_after: 0, army_ready_ratio: 0.5}\n"
      "bot: {army_check_interval: 30}\n"
      "ocr_regions: {army_count: [10, 20, 130, 40], spell_count: [1, 2, 3], army_training: [1, 2, x, 4]}\n"));
  EXPECT_FALSE(s.skip_army_check);
  EXPECT_DOUBLE_EQ(s.army_ready_ratio, 0.8);  // top level; attack_control.army_ready_ratio is not read
  EXPECT_DOUBLE_EQ(s.spell_ready_ratio, 1.0);
  EXPECT_TRUE(s.require_spells);
  EXPECT_EQ(s.army_ocr_fail_warn_after, 3);
  EXPECT_DOUBLE_EQ(s.army_check_interval, 30);
  EXPECT_EQ(s.army_count_fallback, cv::Rect(10, 20, 130, 40));
  EXPECT_FALSE(s.spell_count_fallback);
  EXPECT_FALSE(s.army_training_fallback);

  // When both places are set, the value under troops wins over the top-level one: 0.9, not 0.8.
  s = ArmyGateSettings::from_config(yaml::parse("troops: {army_ready_ratio: 0.9}\narmy_ready_ratio: 0.8\n"));
  EXPECT_DOUBLE_EQ(s.army_ready_ratio, 0.9);
}

TEST(ArmyGateStep, UnreadableCountersThreeTimesInARow) {
  const ArmyGateSettings gate = ArmyGateSettings::from_config(yaml::parse("attack_control: {skip_army_check: false}"));
  int64_t streak = 0;
  std::vector<bool> ready, warned;
  for (int check = 0; check < 4; ++check) {
    // The returned streak must be fed into the next pass, or the count would never grow. With the
    // default limit of 3, streaks 1 and 2 still report ready; 3 and 4 report not ready, and the
    // warning is raised both times.
    const ArmyGateStep step = army_gate_step(ArmyCount{std::nullopt, 200}, std::nullopt, false, true, gate, streak);
    streak = step.streak;
    ready.push_back(step.verdict.ready);
    warned.push_back(step.streak_warning);
  }
  EXPECT_EQ(ready, (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(warned, (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(streak, 4);
  // A readable counter resets the streak.
  ArmyGateStep step = army_gate_step(ArmyCount{150, 200}, std::nullopt, false, true, gate, streak);
  EXPECT_EQ(step.streak, 0);
  EXPECT_FALSE(step.verdict.ready);
  EXPECT_EQ(step.verdict.reason, "qo'shin 75% (kerak 100%)");
  // No regions configured: ready with the unknown reason, the streak does not grow.
  step = army_gate_step(std::nullopt, std::nullopt, false, false, gate, 2);
  EXPECT_TRUE(step.verdict.ready);
  EXPECT_EQ(step.verdict.reason, ARMY_OCR_UNKNOWN_REASON);
  EXPECT_EQ(step.streak, 2);
  // The gate's ratios are used.
  const ArmyGateSettings lenient = ArmyGateSettings::from_config(yaml::parse("troops: {army_ready_ratio: 0.75}"));
  EXPECT_TRUE(army_gate_step(ArmyCount{150, 200}, std::nullopt, false, true, lenient, 0).verdict.ready);
  // A true third argument holds the army back even at 200/200, well above the 0.75 threshold.
  EXPECT_FALSE(army_gate_step(ArmyCount{200, 200}, std::nullopt, true, true, lenient, 0).verdict.ready);
}

TEST(ArmyCompSettings, FromConfig) {
  const ArmyCompSettings s = ArmyCompSettings::from_config(
      yaml::parse("army_comp: {enabled: true, name: Edrag Spam, th_level: 13, train_before_attack: true}"));
  EXPECT_TRUE(s.enabled);
  // The name is kept as written; it is not turned into a key such as edrag_spam at this stage.
  EXPECT_EQ(s.name, "Edrag Spam");
  EXPECT_EQ(s.th_level, Value(13));
  EXPECT_TRUE(s.train_before_attack);
  EXPECT_TRUE(s.scale_to_capacity);
}

}  // namespace
}  // namespace sarvik::army

namespace sarvik::army {
namespace {

TEST(ArmySettings, BuiltInDefaultsGiveTheFallbacks) {
  const Value config = config_with_defaults(Value::map());
  const ArmyGateSettings gate = ArmyGateSettings::from_config(config);
  // A default-constructed object holds the struct's own defaults. Comparing it with the built-in
  // configuration catches the two sets drifting apart when one of them is edited.
  const ArmyGateSettings fallback;
  EXPECT_EQ(gate.skip_army_check, fallback.skip_army_check);
  EXPECT_DOUBLE_EQ(gate.army_ready_ratio, fallback.army_ready_ratio);
  EXPECT_DOUBLE_EQ(gate.spell_ready_ratio, fallback.spell_ready_ratio);
  EXPECT_EQ(gate.require_spells, fallback.require_spells);
  EXPECT_EQ(gate.army_ocr_fail_warn_after, fallback.army_ocr_fail_warn_after);
  EXPECT_DOUBLE_EQ(gate.army_check_interval, fallback.army_check_interval);
  const RotationSettings rot = RotationSettings::from_config(config);
  EXPECT_FALSE(rot.enabled);
  EXPECT_EQ(rot.every, 1);
  EXPECT_EQ(rot.mode, "round_robin");
  EXPECT_EQ(rot.seed, std::nullopt);
  EXPECT_TRUE(rot.names.empty());
  EXPECT_TRUE(rot.th_level.is_null());
  const ArmyCompSettings comp = ArmyCompSettings::from_config(config);
  EXPECT_FALSE(comp.enabled);
  EXPECT_EQ(comp.name, "");
  EXPECT_TRUE(comp.scale_to_capacity);
  EXPECT_FALSE(apply_army_comp(config, 12, &ARMY_COMPS()).comp);
}

}  // namespace
}  // namespace sarvik::army
