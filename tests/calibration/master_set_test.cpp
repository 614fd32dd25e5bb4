// Master folders and metadata as users may hand them over: missing, empty, broken.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/yaml_io.h"
#include "calibration/master_set.h"
#include "image_codec/image_codec.h"
#include "support/temp_dir.h"

namespace sarvik::calibration {
namespace {

// Feeds small YAML texts and prepared folders to the metadata checker and the master listing, and
// looks at both the values that survive and the warnings collected on the way. Bad input is
// expected to end in defaults and warnings rather than exceptions, so the tests read the returned
// object even for a missing or unparsable file. The text cases go straight to the checker; the
// folder test also covers finding and reading the file.
MasterMeta check(const std::string& yaml_text, const std::vector<std::string>& masters = {"loot_gold_roi", "ok_button"}) {
  return check_master_meta(yaml::parse(yaml_text), masters);
}

// Matches a fragment, so the tests do not depend on the rest of the message.
bool has_warning(const MasterMeta& m, const std::string& fragment) {
  for (const auto& w : m.warnings)
    if (w.find(fragment) != std::string::npos) return true;
  return false;
}

TEST(MasterMeta, RegionsAreCheckedOneByOne) {
  const MasterMeta m = check(
      "resolution: {width: 1920, height: 1080}\n"
      "roi:\n"
      "  loot_gold_roi: {x: 60, y: 108, w: 283, h: 46}\n"
      "  battle_loot_gold: {x: 1900, y: 30, w: 222, h: 43}\n"   // past the right edge: clipped
      "  trophy_roi: {x: 2000, y: 10, w: 50, h: 40}\n"          // wholly outside: dropped
      "  army_count_roi: {x: 10, y: 10, w: 0, h: 40}\n"         // no width
      "  spell_count_roi: {x: 10, y: ten, w: 5, h: 5}\n"        // not a number
      "  loot_dark_roi: [1, 2, 3, 4]\n"                          // not a mapping
      "  mystery_thing: {x: 1, y: 1, w: 9, h: 9}\n");            // unknown name
  // Of seven entries two survive; a bad one costs only itself. battle_loot_gold runs from 1900 to
  // 2122 on a screen 1920 wide, so its width is cut to 20 while x, y and h stay.
  ASSERT_EQ(m.roi.size(), 2u);
  EXPECT_EQ(m.roi.at("loot_gold_roi"), (vision::Region{60, 108, 283, 46}));
  EXPECT_EQ(m.roi.at("battle_loot_gold"), (vision::Region{1900, 30, 20, 43}));
  EXPECT_TRUE(has_warning(m, "'battle_loot_gold' ekran chetidan chiqadi"));
  EXPECT_TRUE(has_warning(m, "'trophy_roi' master ekrani (1920x1080) tashqarisida"));
  EXPECT_TRUE(has_warning(m, "'army_count_roi' o'lchami nol"));
  EXPECT_TRUE(has_warning(m, "'spell_count_roi' x/y/w/h raqam emas"));
  EXPECT_TRUE(has_warning(m, "'loot_dark_roi' x/y/w/h raqam emas"));
  EXPECT_TRUE(has_warning(m, "noma'lum ROI nomi 'mystery_thing'"));
}

TEST(MasterMeta, ResolutionFallsBackToTheReferenceSize) {
  struct Case {
    const char* yaml;
    int w, h;
    bool warned;
  };
  // Width and height fall back separately: a lone width of 1600 keeps the default height 1080, and
  // -5 is replaced while the 900 beside it is used. A fraction such as 900.5 is not accepted.
  // Absent values fall back silently, whereas values or shapes that cannot be used also give a
  // warning.
  const std::vector<Case> cases = {
      {"roi: {}\n", 1920, 1080, false},
      {"resolution: {width: 1600, height: 900}\n", 1600, 900, false},
      {"resolution: {width: 1600}\n", 1600, 1080, false},
      {"resolution: {width: -5, height: 900}\n", 1920, 900, true},
      {"resolution: {width: wide, height: 900.5}\n", 1920, 1080, true},
      {"resolution: 1600x900\n", 1920, 1080, true},
      {"", 1920, 1080, false},
      {"[1, 2]\n", 1920, 1080, true},
  };
  for (const Case& c : cases) {
    const MasterMeta m = check(c.yaml);
    EXPECT_EQ(m.width, c.w) << c.yaml;
    EXPECT_EQ(m.height, c.h) << c.yaml;
    // Compares both ways, so an unexpected warning fails the case as well as a missing one.
    EXPECT_EQ(!m.warnings.empty(), c.warned) << c.yaml;
  }
}

TEST(MasterFolder, MissingEmptyAndBrokenFiles) {
  testing::TempDir dir;
  // A folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(list_master_names(dir.file("nowhere")).empty());
  const MasterMeta none = load_master_meta(dir.file("nowhere"), {});
  EXPECT_TRUE(has_warning(none, "master_meta.yaml topilmadi: "));
  EXPECT_EQ(none.width, 1920);
  EXPECT_TRUE(none.roi.empty());

  std::filesystem::create_directories(dir.file("m"));
  EXPECT_TRUE(list_master_names(dir.file("m")).empty());
  // Listed all the same: names are collected without decoding the pictures. It is written before
  // alpha_card, so the expected order shows that the list is sorted.
  dir.write("m/zeta_button.png", "not a picture");
  dir.write("m/.hidden.png", "x");
  dir.write("m/notes.txt", "x");
  sarvik::image_codec::write_file(dir.file("m/alpha_card.png"), cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(9)));
  EXPECT_EQ(list_master_names(dir.file("m")), (std::vector<std::string>{"alpha_card", "zeta_button"}));
  dir.write("m/master_meta.yaml", "roi: {x: [\n");
  // An unparsable file ends like a missing one, with the default size, but under a warning of its
  // own.
  const MasterMeta broken = load_master_meta(dir.file("m"), {"alpha_card"});
  EXPECT_TRUE(has_warning(broken, "master_meta.yaml o'qilmadi"));
  EXPECT_EQ(broken.width, 1920);
}

}  // namespace
}  // namespace sarvik::calibration
