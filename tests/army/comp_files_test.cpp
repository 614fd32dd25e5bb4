/*
 * Covers reading army presets from Markdown and YAML. Fenced blocks are pulled out of Markdown
 * text and parsed separately, and the entries are normalised into a table keyed by lower-case
 * names with underscores. load_comps then lays the sources over a base table in the order of its
 * paths, checking camp capacity on the way. Unreadable sources and broken blocks are skipped, so
 * one bad file does not cost the rest.
 */
#include "army/comp_files.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace sarvik::army {
namespace {

// Writes a file into the folder and returns its path.
std::string put(const testing::TempDir& dir, const std::string& name, const std::string& content) {
  dir.write(name, content);
  return dir.file(name);
}

TEST(ExtractYamlBlocks, FencesAndLanguageWords) {
  // The fence word matches in upper case too and may have trailing spaces. The python block, the
  // inline fence and the unclosed last block give nothing.
  const std::string md =
      "# Sostavlar\n"
      "```yaml\na: 1\n```\n"
      "text\n"
      "```python\nprint(1)\n```\n"
      "```YML  \nb: 2\n```\n"
      "```yaml inline```\n"
      "```yaml\nc: 3\n";  // not closed
  EXPECT_EQ(extract_yaml_blocks(md), (std::vector<std::string>{"a: 1\n", "b: 2\n"}));
  EXPECT_TRUE(extract_yaml_blocks("no fences here").empty());
}

TEST(ParseCompsDocument, LaterBlocksWinBrokenBlocksAreSkipped) {
  // My Farm and my-farm both become the key my_farm, so the second block replaces the first entry.
  // A troop given as a bare list item counts as one.
  const std::string md =
      "```yaml\n"
      "comps:\n"
      "  My Farm: {label: first, troops: {goblin: 10}}\n"
      "  other: {troops: [archer]}\n"
      "```\n"
      "```yaml\n"
      "comps: {my-farm: {label: second, troops: {goblin: 20}}}\n"
      "```\n"
      "```yaml\n"
      "comps: {broken: [unclosed\n"
      "```\n"
      "```yaml\n"
      "- just a list\n"
      "```\n";
  const CompTable t = parse_comps_document(md);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t.at("my_farm").label, "second");
  EXPECT_EQ(t.at("my_farm").troops, (std::vector<Unit>{{"goblin", 20}}));
  EXPECT_EQ(t.at("other").troops, (std::vector<Unit>{{"archer", 1}}));
}

TEST(ParseCompsDocument, DirectMapIgnoresEntriesWithoutUnits) {
  const CompTable t = parse_comps_document(
      "version: 3\n"
      "meta: {author: me}\n"
      "air: {heroes: [grand_warden], spells: {rage: 2}}\n");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t.at("air").heroes, (std::vector<std::string>{"grand_warden"}));
}

TEST(ParseCompsDocument, ArmyPresetsList) {
  // The key comes from id, or from name when id is absent; the last entry has neither and is
  // dropped.
  const CompTable t = parse_comps_document(
      "army_presets:\n"
      "  - id: Hog Rush\n"
      "    name: Hog rush TH10\n"
      "    th_range: 'TH9-TH11'\n"
      "    difficulty: orta\n"
      "    best_for: [Dark]\n"
      "    troops: {hog_rider: 20}\n"
      "    spells: [{spell: heal, count: 3}]\n"
      "    siege_machine: wall_wrecker\n"
      "    hero_rule: 'Archer_Queen first, then grand_warden'\n"
      "    deploy_order: [{action: drop hogs}, '', funnel]\n"
      "    target_selection: defences\n"
      "  - name: quiet\n"
      "    troops: [archer]\n"
      "    target_selection: collectors\n"
      "  - troops: [nameless]\n");
  ASSERT_EQ(t.size(), 2u);
  const Composition& hog = t.at("hog_rush");
  EXPECT_EQ(hog.label, "Hog rush TH10");
  EXPECT_EQ(hog.th_range, (std::vector<int64_t>{9, 11}));
  EXPECT_EQ(hog.sieges, (std::vector<Unit>{{"wall_wrecker", 1}}));
  EXPECT_EQ(hog.spells, (std::vector<Unit>{{"heal", 3}}));
  // Heroes are picked out of the free text of hero_rule, whatever their letter case.
  EXPECT_EQ(hog.heroes, (std::vector<std::string>{"archer_queen", "grand_warden"}));
  EXPECT_EQ(hog.best_for, (std::vector<std::string>{"dark"}));
  // Notes join the non-empty steps with a semicolon: the map contributes its action text and the
  // blank step is left out. The list under steps still has three items. With no deploy_order, as
  // in quiet, target_selection becomes the note.
  EXPECT_EQ(hog.notes, "drop hogs; funnel");
  EXPECT_FALSE(hog.verified);
  EXPECT_TRUE(hog.bot_suitable);
  ASSERT_TRUE(hog.deploy.extra.find("steps"));
  EXPECT_EQ(hog.deploy.extra.find("steps")->as_list().size(), 3u);
  EXPECT_EQ(t.at("quiet").notes, "collectors");
  EXPECT_EQ(t.at("quiet").label, "quiet");
}

TEST(LoadComps, OverlaysFilesOnTheBuiltinTable) {
  const testing::TempDir dir;
  const std::string md = put(dir, "ARMY_COMPS.md",
                                   "Intro\n```yaml\n"
                                   "comps:\n"
                                   "  barch: {label: Barch custom, troops: {barbarian: 70, archer: 70}}\n"
                                   "  mass_dragon: {troops: {dragon: 30}}\n"
                                   "  huge_new: {th_ref: 8, troops: {golem: 2, archer: 300}}\n"
                                   "```\n");
  const std::string yml = put(dir, "army_comps.yaml",
                                    "comps:\n  barch: {label: Barch from yaml, troops: {barbarian: 60, archer: 60}}\n");
  // Order matters: army_comps.yaml is listed last and so overrides the Markdown barch. The missing
  // first path adds nothing. Of the three preset names, huge_new is the one that enlarges the
  // table.
  const CompTable t = load_comps({dir.file("missing.md"), md, yml});
  EXPECT_EQ(t.size(), 22u);
  // The later source wins; th_ref and th_range come from the built-in entry.
  EXPECT_EQ(t.at("barch").label, "Barch from yaml");
  EXPECT_EQ(t.at("barch").th_ref, 9);
  EXPECT_EQ(t.at("barch").th_range, (std::vector<int64_t>{8, 10}));
  // 30 dragons (600) overflow TH11 (220): the built-in preset stays.
  EXPECT_EQ(t.at("mass_dragon").troops, (std::vector<Unit>{{"dragon", 11}}));
  // A new preset that overflows is scaled to its camp and marked not verified; the golem
  // cannot go below one, so the result stays a little above the 150 of TH8.
  const Composition& huge = t.at("huge_new");
  // Worked out: 2 golems at 30 plus 300 archers at 1 fill 360, and 150/360 is about 0.417. Archers
  // become 125; golems would be 0.83 and are held at 1. That gives 30 + 125 = 155.
  EXPECT_EQ(huge.troops, (std::vector<Unit>{{"golem", 1}, {"archer", 125}}));
  EXPECT_EQ(comp_housing_total(huge).total, 155);
  EXPECT_FALSE(huge.verified);
}

TEST(LoadComps, NoFilesGivesTheBuiltinTableAndBadBytesAreDropped) {
  const testing::TempDir dir;
  EXPECT_EQ(load_comps({dir.file("a.md"), dir.file("b.yaml")}).size(), ARMY_COMPS().size());
  const std::string bad = put(dir, "bad.yaml", "comps:\n  x\xff\xfey: {troops: {archer: 5}}\n");
  const CompTable t = load_comps({bad}, nullptr);
  EXPECT_TRUE(t.count("xy"));
  // A source that exists but cannot be read as a file is skipped.
  EXPECT_EQ(load_comps({dir.path()}).size(), ARMY_COMPS().size());
  // An explicit base replaces the built-in table, so with no sources the result has its single
  // entry.
  CompTable base{{"only", normalize_comp(Value::map())}};
  EXPECT_EQ(load_comps({}, &base).size(), 1u);
}

}  // namespace
}  // namespace sarvik::army
