// The calibration set of the simulated game: its templates are found again on fresh frames
// at every supported resolution, and its number regions read exactly by Tesseract.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include <opencv2/imgproc.hpp>
#include <tesseract/baseapi.h>
#include <unistd.h>

#include "../../tools/vdevice/world/game_world.h"
#include "app/yaml_io.h"
#include "image_codec/image_codec.h"
#include "vision/ocr_engine.h"

namespace vdevice::world {
namespace {

namespace fs = std::filesystem;

// Checks that the exported calibration set and the game's number regions can be read back from
// rendered frames. ExportedSet writes the set once at 1600x900, and its tests only read it:
// templates are matched on new frames, and region and master files are compared with the reference
// layout. The WorldOcr tests build a world with known numbers, open a screen, crop a region,
// prepare it and compare Tesseract's text with those numbers. The last test makes sure the village
// templates stop matching once a menu or window is open.
const cv::Size SIZES[] = {{1600, 900}, {1280, 720}, {1920, 1080}};

std::string size_name(cv::Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// The export runs once for the whole suite and every test shares the result, so a test must not
// change the files under dir_.
class ExportedSet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("world_calib_" + std::to_string(::getpid())));
    // Clears what an earlier process with the same id may have left, so that no stale file can
    // satisfy a test.
    fs::remove_all(*dir_);
    std::string message;
    ASSERT_EQ(export_calibration(dir_->string(), {1600, 900}, sarvik::Value(), message), 0) << message;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  // Allocated in SetUpTestSuite and freed in TearDownTestSuite; usable only between the two.
  static fs::path* dir_;
};
fs::path* ExportedSet::dir_ = nullptr;

TEST_F(ExportedSet, EveryTemplateIsFoundOnFreshFramesAtEveryResolution) {
  Scenario sc = parse_scenario(sarvik::Value());
  int checked = 0;
  for (cv::Size size : SIZES) {
    // The templates were exported for a width of 1600, so they are scaled by 0.8 for 1280 and by
    // 1.2 for 1920.
    double ratio = size.width / 1600.0;
    for (const CalibrationShot& shot : calibration_shots(sc, size, 7.5)) {
      for (const auto& [name, rect] : shot.elements) {
        fs::path file = *dir_ / "templates" / (name + ".png");
        if (name.rfind("battle_loot_", 0) == 0) continue;  // regions without an image
        cv::Mat tpl = sarvik::image_codec::read_file(file.string());
        ASSERT_FALSE(tpl.empty()) << file;
        // Sizes are cut to whole pixels, so 111 pixels at 0.8 become 88; the lower bound of 1
        // keeps a tiny template from vanishing.
        if (ratio != 1.0)
          cv::resize(tpl, tpl, {std::max(1, int(tpl.cols * ratio)), std::max(1, int(tpl.rows * ratio))}, 0, 0, cv::INTER_AREA);
        // Searched around the element's place: found there, and not only somewhere else.
        int m = 24;
        // A margin of 24 pixels on each side lets the template slide up to 48 pixels in each
        // direction. The next step clips the window to the frame, since OpenCV rejects a crop that
        // reaches outside.
        cv::Rect window(rect.x - m, rect.y - m, tpl.cols + 2 * m, tpl.rows + 2 * m);
        window &= cv::Rect(0, 0, shot.frame.cols, shot.frame.rows);
        // Clipping may have shrunk the window, and a match needs an image at least as large as the
        // template.
        ASSERT_GE(window.width, tpl.cols) << name;
        ASSERT_GE(window.height, tpl.rows) << name;
        cv::Mat result;
        cv::matchTemplate(shot.frame(window), tpl, result, cv::TM_CCOEFF_NORMED);
        double best = 0;
        cv::Point at;
        cv::minMaxLoc(result, nullptr, &best, nullptr, &at);
        // The match position is relative to the window; adding its corner gives frame coordinates
        // comparable with rect.
        at += window.tl();
        EXPECT_GE(best, 0.9) << name << " at " << size_name(size);
        // The horizontal and vertical errors are added: 2 + 2 passes, 3 + 2 does not.
        EXPECT_LE(std::abs(at.x - rect.x) + std::abs(at.y - rect.y), 4) << name << " at " << size_name(size);
        ++checked;
      }
    }
  }
  // Guards against passing because the loops had nothing to check: more than 180 matches over
  // three sizes, over 60 per size on average.
  EXPECT_GT(checked, 3 * 60);
}

TEST_F(ExportedSet, WritesRegionsVariantsAndMasterMetadata) {
  sarvik::Value roi = sarvik::yaml::load_file((*dir_ / "roi_config.yaml").string());
  EXPECT_EQ(roi.get_int("screen_resolution.width", 0), 1600);
  EXPECT_EQ(roi.get_int("screen_resolution.height", 0), 900);
  for (const char* name : {"loot_gold_roi", "loot_elixir_roi", "loot_dark_roi", "dead_base_shield_roi", "trophy_roi",
                           "army_count_roi", "spell_count_roi", "army_training_roi"}) {
    // find gives a pointer, so the entry must be confirmed as present and a map before its width
    // is read. Each region needs both this entry and a cut image.
    const sarvik::Value* r = roi.find(name);
    ASSERT_TRUE(r && r->is_map()) << name;
    EXPECT_GT(r->get_int("w", 0), 10) << name;
    EXPECT_TRUE(fs::exists(*dir_ / "templates" / (std::string(name) + ".png"))) << name;
  }
  // The set was exported at the size of the reference layout, so the coordinate is expected
  // unscaled. The default of -1 makes a missing key fail.
  EXPECT_EQ(roi.get_int("loot_gold_roi.x", -1), ref::LOOT_GOLD_ROI.x);
  EXPECT_TRUE(fs::exists(*dir_ / "templates" / "attack_button__tight.png"));
  sarvik::Value meta = sarvik::yaml::load_file((*dir_ / "master_templates" / "master_meta.yaml").string());
  // Masters are cut at the automatic calibration's reference size whatever size the set has.
  EXPECT_EQ(meta.get_int("resolution.width", 0), 1920);
  EXPECT_EQ(meta.get_int("resolution.height", 0), 1080);
  // Master coordinates belong to 1920x1080, so the reference rectangle goes through a Scaler of
  // that size first.
  EXPECT_EQ(meta.get_int("roi.loot_dark_roi.y", -1), Scaler(cv::Size(1920, 1080)).rect(ref::LOOT_DARK_ROI).y);
  // The image itself must have the scaled width, not only the metadata.
  EXPECT_EQ(sarvik::image_codec::read_file((*dir_ / "master_templates" / "attack_button.png").string()).cols,
            Scaler(cv::Size(1920, 1080)).rect(ref::ATTACK_BUTTON).width);
  // Every element the automatic calibration requires has a master.
  for (const char* name : {"home_village", "attack_button", "find_match_button", "confirm_attack_button",
                           "return_home_button", "return_home_claim", "surrender_button", "ok_button", "next_button",
                           "skip_button", "reconnect_button", "army_full_indicator", "super_goblin_card", "valkyrie_card",
                           "hero_barbarian_king", "hero_archer_queen", "hero_grand_warden", "hero_royal_champion",
                           "loot_gold_roi", "loot_elixir_roi", "loot_dark_roi", "gold_collector", "elixir_collector",
                           "dark_elixir_drill", "gold_storage", "elixir_storage"})
    EXPECT_TRUE(fs::exists(*dir_ / "master_templates" / (std::string(name) + ".png"))) << name;
}

// Tesseract on one prepared image, single line, with a character whitelist.
std::string tesseract_read(const cv::Mat& grey, const char* whitelist) {
  // The engine is built on the first call and reused by later ones, as loading the language data
  // is slow. The threading call comes before the engine exists.
  static std::unique_ptr<tesseract::TessBaseAPI> api = [] {
    sarvik::vision::keep_ocr_on_the_calling_thread();
    auto a = std::make_unique<tesseract::TessBaseAPI>();
    // Init returns 0 on success. On failure the engine is dropped and each call returns a marker
    // text without digits, so digits_of makes it empty and the number checks fail instead of being
    // skipped.
    if (a->Init(nullptr, "eng") != 0) a.reset();
    return a;
  }();
  if (!api) return "<no tesseract>";
  api->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
  // Set on every call, because the engine is shared and callers pass different whitelists;
  // otherwise the previous caller's would still apply.
  api->SetVariable("tessedit_char_whitelist", whitelist);
  // One byte per pixel. The row length is passed as step, since rows of a Mat may be longer than
  // their visible pixels.
  api->SetImage(grey.data, grey.cols, grey.rows, 1, int(grey.step));
  // The caller owns the returned array and must free it with delete[], which this pointer type
  // does.
  std::unique_ptr<char[]> text(api->GetUTF8Text());
  return text ? std::string(text.get()) : "";
}

// Drops spaces, line ends and stray marks but keeps the slash of the counters: "200/200" followed
// by a line end becomes "200/200". The cast matters because isdigit is undefined for negative char
// values.
std::string digits_of(const std::string& s) {
  std::string d;
  for (char c : s)
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '/') d += c;
  return d;
}

// Grey, threshold at 150, inverted, four times larger: dark digits on white.
cv::Mat threshold_prep(const cv::Mat& crop) {
  cv::Mat g, t, big;
  cv::cvtColor(crop, g, cv::COLOR_BGR2GRAY);
  // A grey value of 200 becomes 0 and one of 100 becomes 255, so bright digits turn black and the
  // darker ground white.
  cv::threshold(g, t, 150, 255, cv::THRESH_BINARY_INV);
  cv::resize(t, big, {}, 4, 4, cv::INTER_CUBIC);
  return big;
}

// Pixels white in every channel, three times larger, dilated, inverted: for the bright pills.
cv::Mat white_prep(const cv::Mat& crop) {
  cv::Mat mask;
  // All three channels must be at least 176: a pixel of (40, 170, 230) is dropped although one
  // channel is bright, while (200, 200, 200) stays.
  cv::inRange(crop, cv::Scalar(176, 176, 176), cv::Scalar(255, 255, 255), mask);
  cv::Mat big;
  // Nearest-neighbour scaling keeps the mask at pure 0 and 255, without grey edges.
  cv::resize(mask, big, {}, 3, 3, cv::INTER_NEAREST);
  // Thickens the white strokes by a pixel while the digits are still white; after the inversion
  // below the same step would thin them.
  cv::dilate(big, big, cv::Mat::ones(2, 2, CV_8U));
  return 255 - big;
}

TEST(WorldOcr, LootRegionsReadExactlyAtEveryResolution) {
  // A lone "0" is left out: Tesseract in single-line mode returns nothing for one glyph.
  const long long loot[][3] = {{1937287, 543210, 12345}, {80000, 7, 300}, {604118, 1200000, 6789}};
  // The bases are written from the same table the checks read, in the same order, so row l is
  // expected on the screen in round l.
  std::string yaml = "bases:\n";
  for (auto& l : loot)
    yaml += "  - {gold: " + std::to_string(l[0]) + ", elixir: " + std::to_string(l[1]) + ", dark: " + std::to_string(l[2]) + "}\n";
  for (cv::Size size : SIZES) {
    auto w = make_game_world(sarvik::yaml::parse(yaml), size);
    w->debug_set_zoom(1.0);
    w->debug_open(Screen::Battle, 1.0);
    double t = 1.0;
    for (auto& l : loot) {
      cv::Mat f = w->frame(t += 0.1);
      const char* names[] = {"loot_gold_roi", "loot_elixir_roi", "loot_dark_roi"};
      for (int k = 0; k < 3; ++k) {
        cv::Mat crop = f(w->element_rect(names[k]).value());
        // names[k] and l[k] line up: gold, elixir, dark. A wrong, missing or extra digit fails, as
        // the whole text is compared.
        EXPECT_EQ(digits_of(tesseract_read(threshold_prep(crop), "0123456789")), std::to_string(l[k]))
            << names[k] << " at " << size_name(size);
      }
      cv::Rect next = w->element_rect("next_button").value();
      // Taps 10 pixels inside the button's corner to move on to the next base.
      w->touch({Gesture::Kind::Tap, {{next.x + 10, next.y + 10}}, {}, 50, 1.0}, t += 0.1);
      // Three simulated seconds later the next base has to be on screen, before the next round
      // reads its loot.
      w->frame(t += 3.0);
    }
  }
}

TEST(WorldOcr, OwnResourcesTrophiesAndArmyCountersRead) {
  auto w = make_game_world(sarvik::yaml::parse("player: {trophies: 1287, resources: {gold: 1234567, elixir: 890123, dark: 45678},"
                                               " storage: {gold: 3000000, elixir: 3000000, dark: 100000}}"),
                           {1280, 720});
  w->debug_set_zoom(1.0);
  w->debug_empty_collectors();
  cv::Mat f = w->frame(0.5);
  const Scaler& S = w->scaler();
  // The player's own resources stand on bright pills and need white_prep, while the trophy count
  // below is read with threshold_prep.
  EXPECT_EQ(digits_of(tesseract_read(white_prep(f(S.rect(ref::OWN_GOLD_ROI))), "0123456789")), "1234567");
  EXPECT_EQ(digits_of(tesseract_read(white_prep(f(S.rect(ref::OWN_ELIXIR_ROI))), "0123456789")), "890123");
  EXPECT_EQ(digits_of(tesseract_read(white_prep(f(S.rect(ref::OWN_DARK_ROI))), "0123456789")), "45678");
  EXPECT_EQ(digits_of(tesseract_read(threshold_prep(f(w->element_rect("trophy_roi").value())), "0123456789")), "1287");
  w->debug_open(Screen::ArmyReview, 1.0);
  cv::Mat a = w->frame(1.1);
  // The whitelist must contain the slash here, or the two halves of the counter would run
  // together.
  EXPECT_EQ(digits_of(tesseract_read(threshold_prep(a(w->element_rect("army_count_roi").value())), "0123456789/")), "200/200");
  EXPECT_EQ(digits_of(tesseract_read(threshold_prep(a(w->element_rect("spell_count_roi").value())), "0123456789/")), "11/11");
}

TEST(WorldOcr, TrainingIndicatorReadsWhileTheArmyTrains) {
  const char* text_whitelist = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._- ";
  auto lower = [](std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (bool full : {false, true}) {
    auto w = make_game_world(sarvik::yaml::parse(std::string("army: {start_full: ") + (full ? "true" : "false") + "}"),
                             {1600, 900});
    w->debug_open(Screen::ArmyReview, 1.0);
    cv::Mat f = w->frame(1.1);
    std::string text = lower(tesseract_read(threshold_prep(f(w->element_rect("army_training_roi").value())), text_whitelist));
    // One comparison covers both rounds: the word must appear when the army is not full and must
    // be absent when it is.
    EXPECT_EQ(text.find("training") != std::string::npos, !full) << text;
  }
}

TEST(WorldOcr, CardCountsReadInTheFixedBadgeBox) {
  for (cv::Size size : SIZES) {
    auto w = make_game_world(sarvik::Value(), size);
    w->debug_open(Screen::Battle, 1.0);
    cv::Mat f = w->frame(1.1);
    // The card row sits at nine tenths of the height: 648 for 720, 810 for 900 and 972 for 1080.
    int sy = int(0.9 * size.height);
    for (int slot : {0, 1, 2}) {
      int sx = w->card_center(slot).x;
      // The box keeps its size of 120x40 pixels at all three resolutions; only its anchor moves
      // with the card. At 720 lines it spans y 578 to 618.
      cv::Rect badge(sx - 45, sy - 70, 120, 40);
      EXPECT_EQ(digits_of(tesseract_read(threshold_prep(f(badge)), "0123456789")),
                std::to_string(w->cards()[slot].remaining))
          << "slot " << slot << " at " << size_name(size);
    }
  }
}

}  // namespace
}  // namespace vdevice::world

namespace vdevice::world {
namespace {

// Best score within 120 px around where the element sits on the village screen.
double best_score(const cv::Mat& frame, const cv::Mat& tpl, const cv::Rect& home_place) {
  // Only the score is returned, not the position, so a match anywhere in this wide window counts.
  // That makes the low scores demanded of covered screens a stricter check.
  cv::Rect window(home_place.x - 120, home_place.y - 120, home_place.width + 240, home_place.height + 240);
  window &= cv::Rect(0, 0, frame.cols, frame.rows);
  cv::Mat result;
  cv::matchTemplate(frame(window), tpl, result, cv::TM_CCOEFF_NORMED);
  double best = 0;
  cv::minMaxLoc(result, nullptr, &best);
  return best;
}

TEST_F(ExportedSet, HomeIsNotRecognisedBehindMenusAndWindows) {
  cv::Mat home_tpl = sarvik::image_codec::read_file((*dir_ / "templates" / "home_village.png").string());
  cv::Mat attack_tpl = sarvik::image_codec::read_file((*dir_ / "templates" / "attack_button.png").string());
  ASSERT_FALSE(home_tpl.empty());
  struct Case {
    const char* what;
    std::function<void(GameWorld&)> setup;
  };
  // The first case is the control: without a high score on the open village, low scores elsewhere
  // could simply mean a useless template.
  const Case cases[] = {
      {"home", [](GameWorld&) {}},
      {"event window", [](GameWorld& w) { w.debug_popup("continue", 1.0); }},
      {"welcome back", [](GameWorld& w) { w.debug_popup("welcome_back", 1.0); }},
      {"card pack", [](GameWorld& w) { w.debug_popup("card_pack", 1.0); }},
      {"tap prompt", [](GameWorld& w) { w.debug_popup("tap_prompt", 1.0); }},
      {"reward", [](GameWorld& w) { w.debug_popup("reward", 1.0); }},
      {"attack menu", [](GameWorld& w) { w.debug_open(Screen::AttackMenu, 1.0); }},
      {"army review", [](GameWorld& w) { w.debug_open(Screen::ArmyReview, 1.0); }},
      {"shop", [](GameWorld& w) { w.debug_open(Screen::Shop, 1.0); }},
      {"exit dialog", [](GameWorld& w) { w.debug_open(Screen::ExitDialog, 1.0); }},
      {"battle", [](GameWorld& w) { w.debug_open(Screen::Battle, 1.0); }},
  };
  for (const Case& c : cases) {
    // Each case gets a new world, so no popup or screen carries over. At 1600x900 the templates
    // and reference rectangles fit without scaling.
    GameWorld w(parse_scenario(sarvik::Value()), {1600, 900});
    w.debug_set_zoom(1.0);
    c.setup(w);
    cv::Mat f = w.frame(2.0);
    bool home = std::string(c.what) == "home";
    if (home) {
      // The home_village template is searched around the shop button's place. An open village
      // needs 0.9 and a covered one must stay below 0.8, so scores between the two fail either
      // way.
      EXPECT_GE(best_score(f, home_tpl, ref::SHOP_BUTTON), 0.9);
      EXPECT_GE(best_score(f, attack_tpl, ref::ATTACK_BUTTON), 0.9);
    } else {
      EXPECT_LT(best_score(f, home_tpl, ref::SHOP_BUTTON), 0.8) << c.what;
      EXPECT_LT(best_score(f, attack_tpl, ref::ATTACK_BUTTON), 0.8) << c.what;
    }
  }
}

}  // namespace
}  // namespace vdevice::world
