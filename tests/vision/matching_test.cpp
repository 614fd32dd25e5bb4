// Template matching behaviour on rendered screens.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <opencv2/imgproc.hpp>

#include "app/log.h"
#include "image_codec/image_codec.h"
#include "support/vision_fixtures.h"
#include "vision/neighbour_suppression.h"
#include "vision/ocr_engine.h"
#include "vision/vision.h"

namespace sarvik::vision {
namespace {

namespace ts = sarvik::testsupport;

// A 1600 x 900 screen with an attack button and a home marker, and their templates on disk.
struct Screen1600 {
  // Members initialise in declaration order, before the constructor body runs, so the frame and
  // templates exist by the time they are pasted and written. Each test builds its own instance, so
  // pixel edits do not carry over.
  std::string dir = ts::make_temp_dir("tpl");
  cv::Mat frame = ts::render_scene(1600, 900, 3);
  cv::Mat attack = ts::render_button(110, 70, cv::Scalar(40, 170, 230), "ATK", 5);
  cv::Mat home = ts::render_button(90, 90, cv::Scalar(200, 120, 60), "H", 6);
  cv::Mat absent = ts::render_button(100, 60, cv::Scalar(90, 60, 200), "NO", 7);
  Screen1600() {
    // paste takes the top-left corner while matches report the centre: 60 + 110 / 2 = 115 and 780
    // + 70 / 2 = 815. The marker gives 1480 + 45 = 1525 and 790 + 45 = 835 in the same way.
    ts::paste(frame, attack, 60, 780);      // centre (115, 815)
    ts::paste(frame, home, 1480, 790);      // centre (1525, 835)
    ts::write_template(dir, "attack_button", attack);
    ts::write_template(dir, "home_village", home);
    // Written to disk but not pasted into the frame, so a search for skip_button has a template to
    // work with and must reject it on the pixels.
    ts::write_template(dir, "skip_button", absent);
  }
};

TEST(TemplateMatch, FindsCentreAndScore) {
  Screen1600 s;
  Vision v(s.dir);
  v.set_screen_width(1600);
  const auto m = v.template_match(s.frame, "attack_button");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->x, 115);
  EXPECT_EQ(m->y, 815);
  EXPECT_GT(m->score, 0.99);
  EXPECT_FALSE(v.template_match(s.frame, "skip_button"));
  EXPECT_TRUE(v.is_visible(s.frame, "home_village"));
}

TEST(TemplateMatch, ScoreEqualToThresholdIsAccepted) {
  Screen1600 s;
  cv::Mat noisy = s.frame.clone();
  cv::Mat noise(noisy.size(), CV_8UC3);
  // Strong enough to stay visible through the matcher's slight smoothing.
  cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(40));
  // The noise image is unsigned, so negative samples saturate to 0 and the noise can only brighten
  // the frame; the addition saturates at 255.
  noisy += noise;
  Vision probe(s.dir);
  // The measured score becomes the threshold below, so the boundary is hit exactly instead of
  // being approximated by a constant. The bounds that follow make sure the noise really lowered
  // the score without burying the button.
  const double score = probe.best_match_score(noisy, "attack_button");
  ASSERT_GT(score, 0.5);
  ASSERT_LT(score, 0.999);
  Vision at(s.dir);
  const auto hit = at.template_match(noisy, "attack_button", score);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->score, score);
  // The remembered scale is tried first and also accepts an equal score.
  EXPECT_TRUE(at.template_match(noisy, "attack_button", score));
  Vision above(s.dir);
  // nextafter gives the smallest double above the score, so this fails only if the comparison is
  // looser than score >= threshold. A new Vision is used so that no scale remembered from the
  // earlier hits takes part.
  EXPECT_FALSE(above.template_match(noisy, "attack_button", std::nextafter(score, 2.0)));
}

TEST(TemplateMatch, TemplateCutAt1920IsFoundAt1600AndThenByTheLastHit) {
  // Calibrated on a 1920 x 1080 screen, used on 1600 x 900.
  const std::string dir = ts::make_temp_dir("tpl");
  cv::Mat big = ts::render_scene(1920, 1080, 9);
  // Fine detail makes the score fall off quickly away from the right scale.
  cv::Mat button = ts::render_button(132, 84, cv::Scalar(40, 170, 230), "ATK", 5);
  // Mat takes rows first: 33 x 21 random pixels enlarged to 132 x 84 become blocks of 4 x 4, and
  // nearest-neighbour scaling keeps their edges hard. The blend then gives half the weight to the
  // button and half to this pattern.
  cv::Mat detail(21, 33, CV_8UC3);
  cv::randu(detail, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::resize(detail, detail, cv::Size(132, 84), 0, 0, cv::INTER_NEAREST);
  cv::addWeighted(button, 0.5, detail, 0.5, 0, button);
  ts::paste(big, button, 72, 936);
  // The template is stored at its 1920-wide size, before the screen is shrunk, so it matches only
  // once it is scaled by 1600 / 1920.
  ts::write_template(dir, "attack_button", button);
  cv::Mat screen;
  cv::resize(big, screen, cv::Size(1600, 900), 0, 0, cv::INTER_AREA);

  Vision v(dir);
  v.set_screen_width(1600);
  const auto first = v.template_match(screen, "attack_button");
  ASSERT_TRUE(first);
  EXPECT_GT(first->score, 0.85);
  // The button's centre on the large screen is (138, 978). Scaled, that is 138 * 1600 / 1920 = 115
  // and 978 * 900 / 1080 = 815; two pixels are allowed for resampling and rounding.
  EXPECT_NEAR(first->x, (72 + 66) * 1600 / 1920, 2);
  EXPECT_NEAR(first->y, (936 + 42) * 900 / 1080, 2);
  ASSERT_TRUE(v.last_hit("attack_button"));
  // This is an exact comparison of doubles, so the remembered scale has to be 1600 / 1920 rounded
  // to four decimals; the unrounded quotient would fail.
  EXPECT_EQ(v.last_hit("attack_button")->second, 0.8333);
  EXPECT_EQ(v.stats().full_scans, 1);

  const cv::Mat next = screen.clone();  // the next screenshot
  // Counters accumulate over the life of the Vision, so the cost of the second search is a
  // difference. One extra correlation and no new full scan show that the remembered hit alone
  // answered it.
  const int64_t before = v.stats().correlations;
  const auto second = v.template_match(next, "attack_button");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->x, first->x);
  EXPECT_EQ(v.stats().full_scans, 1);
  EXPECT_EQ(v.stats().correlations, before + 1);
}

TEST(TemplateMatch, RegionsOutsideAndHalfOutside) {
  Screen1600 s;
  // A separate Vision serves each group of regions, because a hit remembered from one search could
  // otherwise change how the next one is carried out.
  Vision v(s.dir);
  // Wholly outside: the whole frame is searched.
  const auto outside = v.template_match(s.frame, "home_village", std::nullopt, cv::TM_CCOEFF_NORMED, Region{2000, 2000, 50, 50});
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->x, 1525);
  EXPECT_EQ(outside->y, 835);
  // Half outside: clipped, and the centre comes back in full-screen pixels.
  Vision w(s.dir);
  // The region would run to (1800, 1100) and is cut to 200 x 200 pixels at (1400, 700). The
  // marker's centre is (125, 135) inside that crop, and adding the crop's origin back gives (1525,
  // 835).
  const auto clipped = w.template_match(s.frame, "home_village", std::nullopt, cv::TM_CCOEFF_NORMED, Region{1400, 700, 400, 400});
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped->x, 1525);
  EXPECT_EQ(clipped->y, 835);
  // A region that does not hold the element finds nothing there.
  Vision u(s.dir);
  EXPECT_FALSE(u.template_match(s.frame, "home_village", std::nullopt, cv::TM_CCOEFF_NORMED, Region{0, 0, 600, 400}));
  // Zero-size region: a 1 x 1 box the template cannot fit.
  EXPECT_FALSE(u.template_match(s.frame, "home_village", std::nullopt, cv::TM_CCOEFF_NORMED, Region{10, 10, 0, 0}));
  // With no position to try, the score is exactly 0.0, so callers get a plain number and not an
  // optional.
  EXPECT_EQ(u.best_match_score(s.frame, "home_village", Region{10, 10, 0, 0}), 0.0);
}

TEST(TemplateMatch, HalfSizeFrameIsBuiltOncePerScreenshot) {
  Screen1600 s;
  Vision v(s.dir);
  // Two searches for the absent button share one reduced copy. The attack button then needs the
  // full frame as well, which brings the prepared frames to two while the reduced count stays at
  // one.
  EXPECT_FALSE(v.template_match(s.frame, "skip_button"));
  EXPECT_FALSE(v.template_match(s.frame, "skip_button"));
  EXPECT_TRUE(v.template_match(s.frame, "attack_button"));
  EXPECT_EQ(v.stats().reduced_frames_built, 1);
  EXPECT_EQ(v.stats().frames_prepared, 2);  // the half-size copy and the full frame, once each
  // The clone has equal pixels in a different buffer, and it counts as a new screenshot.
  const cv::Mat next = s.frame.clone();
  EXPECT_FALSE(v.template_match(next, "skip_button"));
  EXPECT_EQ(v.stats().reduced_frames_built, 2);
  // A buffer rewritten in place is a new screenshot too.
  cv::Mat reused = next;
  // Assigning a cv::Mat shares its buffer, so this write changes one pixel, at row 450 and column
  // 800, behind an unchanged data pointer. A cache keyed on the address alone would stay at 2.
  reused.at<cv::Vec3b>(450, 800) = cv::Vec3b(1, 2, 3);
  EXPECT_FALSE(v.template_match(reused, "skip_button"));
  EXPECT_EQ(v.stats().reduced_frames_built, 3);
}

TEST(TemplateMatch, QuickRejectAnswersAbsentWithoutAFullScan) {
  Screen1600 s;
  Vision v(s.dir);
  EXPECT_FALSE(v.template_match(s.frame, "skip_button"));
  // The rejection has to come from the cheap check: one quick reject is counted and the full scan
  // counter stays at zero.
  EXPECT_EQ(v.stats().quick_rejects, 1);
  EXPECT_EQ(v.stats().full_scans, 0);
  const double score = v.best_match_score(s.frame, "skip_button");
  EXPECT_LT(score, 0.7);
}

TEST(TemplateMatch, MissingTemplateWarnsOnceAndReadsAsAbsent) {
  Screen1600 s;
  std::vector<std::string> warnings;
  // The handler appends to warnings by reference, so it must be removed before that vector goes
  // out of scope. It is registered before the Vision exists so that warnings from construction are
  // caught too.
  auto sink = std::make_shared<logging::GUILogHandler>(logging::Level::WARNING, [&](const logging::Record& r, const std::string&) {
    warnings.push_back(r.message);
  });
  logging::add_sink(sink);
  {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the Vision looks for them. The file exists but cannot be decoded, and it is expected to be
    // reported like a missing one.
    std::ofstream(s.dir + "/broken_button.png") << "not an image";
    Vision v(s.dir);
    EXPECT_FALSE(v.template_match(s.frame, "nothing_button"));
    EXPECT_EQ(v.best_match_score(s.frame, "nothing_button"), 0.0);
    EXPECT_TRUE(v.find_all(s.frame, "nothing_button").empty());
    EXPECT_FALSE(v.template_match(s.frame, "broken_button"));
    EXPECT_FALSE(v.load_template("../escape"));
  }
  logging::remove_sink(sink);
  int nothing = 0, broken = 0;
  for (const auto& w : warnings) {
    // Each comparison adds 0 or 1. Three different calls asked for nothing_button, yet its message
    // may appear only once; the broken template is compared by prefix, so the rest of its message
    // is left open.
    nothing += w == "Template topilmadi: nothing_button (papka: " + s.dir + ")";
    broken += w.rfind("Template topilmadi: broken_button", 0) == 0;
  }
  EXPECT_EQ(nothing, 1);
  EXPECT_EQ(broken, 1);
}

TEST(TemplateMatch, TemplateLargerThanTheFrameIsAbsent) {
  Screen1600 s;
  Vision v(s.dir);
  // At 80 x 50 the frame is smaller than the 110 x 70 button in both directions. All three entry
  // points must answer with their own form of absent.
  const cv::Mat tiny = s.frame(cv::Rect(0, 0, 80, 50)).clone();
  EXPECT_FALSE(v.template_match(tiny, "attack_button"));
  EXPECT_EQ(v.best_match_score(tiny, "attack_button"), 0.0);
  EXPECT_TRUE(v.find_all(tiny, "attack_button").empty());
}

TEST(TemplateMatch, GreyAndFourChannelScreenshotsAreConverted) {
  Screen1600 s;
  cv::Mat grey, bgra;
  cv::cvtColor(s.frame, grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(s.frame, bgra, cv::COLOR_BGR2BGRA);
  Vision v(s.dir);
  const auto a = v.template_match(bgra, "attack_button");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->x, 115);
  // The grey screen has lost the colours; the call must answer without failing.
  const double g = v.best_match_score(grey, "attack_button");
  // The bounds are the range of a normalised correlation coefficient; no particular score is
  // required from a grey screen.
  EXPECT_GE(g, -1.0);
  EXPECT_LE(g, 1.0);
  EXPECT_FALSE(v.template_match(cv::Mat(), "attack_button"));
  // Two channels are neither grey, BGR nor BGRA. Like the empty image above, this must read as
  // absent and not throw.
  EXPECT_FALSE(v.template_match(cv::Mat(10, 10, CV_8UC2, cv::Scalar(1, 2)), "attack_button"));
}

TEST(Variants, OrderAndMatchingThroughVariantsOnly) {
  Screen1600 s;
  // There is no plain builder_free file, and only the zzz variant shows something present on the
  // screen; the others hold the absent button. A match therefore requires moving past variants
  // that fail.
  ts::write_template(s.dir, "builder_free__zzz", s.home);
  ts::write_template(s.dir, "builder_free__aaa", s.absent);
  sarvik::image_codec::write_file(s.dir + "/builder_free__bbb.jpg", s.absent);
  sarvik::image_codec::write_file(s.dir + "/builder_free__aaa.jpg", s.absent);
  Vision v(s.dir);
  // The base name leads even without a file. The .jpg variant bbb comes after zzz despite its
  // name, and aaa, which is stored twice, is listed once.
  EXPECT_EQ(v.variant_names("builder_free"),
            (std::vector<std::string>{"builder_free", "builder_free__aaa", "builder_free__zzz", "builder_free__bbb"}));
  const auto m = v.template_match(s.frame, "builder_free");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->x, 1525);
  // The hit is remembered under the requested base name, and its first part names the variant that
  // matched.
  EXPECT_EQ(v.last_hit("builder_free")->first, "builder_free__zzz");
  EXPECT_EQ(v.variant_names("attack_button"), (std::vector<std::string>{"attack_button"}));
}

TEST(FindAll, NeighboursCloserThanTheDistanceMerge) {
  // The two gaps sit on either side of the minimum distance of 30: at 29 the copies merge, at
  // exactly 30 both survive. The patches are 16 px wide, so they do not overlap in either case.
  for (const int gap : {29, 30}) {
    const std::string dir = ts::make_temp_dir("tpl");
    cv::Mat frame = ts::render_scene(800, 450, 4);
    cv::Mat patch(16, 16, CV_8UC3);
    cv::randu(patch, cv::Scalar::all(0), cv::Scalar::all(255));
    ts::paste(frame, patch, 300, 200);
    ts::paste(frame, patch, 300 + gap, 200);
    ts::write_template(dir, "gem_icon", patch);
    Vision v(dir);
    const auto all = v.find_all(frame, "gem_icon", 0.97, 30);
    ASSERT_EQ(all.size(), gap == 29 ? 1u : 2u) << "gap " << gap;
    // Both copies score 1; which one the rounding puts first is not fixed.
    std::vector<int> xs;
    for (const auto& m : all) {
      xs.push_back(m.x);
      EXPECT_EQ(m.y, 208);
    }
    std::sort(xs.begin(), xs.end());
    if (gap == 30) {
      // Centres are the left edge plus half the patch: 300 + 8 = 308 and 330 + 8 = 338. With a gap
      // of 29 the second would be at 337.
      EXPECT_EQ(xs, (std::vector<int>{308, 338}));
    } else {
      EXPECT_TRUE(xs[0] == 308 || xs[0] == 337) << xs[0];
    }
    // The second call is served by the remembered scale.
    const int64_t before = v.stats().correlations;
    EXPECT_EQ(v.find_all(frame.clone(), "gem_icon", 0.97, 30).size(), all.size());
    EXPECT_EQ(v.stats().correlations, before + 1);
  }
}

TEST(NeighbourSuppression, KeepsStrongestAndDropsCloserThanTheDistance) {
  // Strongest first: (129, 100) is kept, then (300, 300). (100, 100) lies 29 px from the first and
  // is dropped, while (100, 130) is about 41.7 px from it and stays.
  const std::vector<Candidate> c{{100, 100, 0.9, 0}, {129, 100, 0.95, 1}, {100, 130, 0.85, 2}, {300, 300, 0.95, 3}};
  const auto kept = suppress_neighbours(c, 30);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].x, 129);  // equal scores keep their order
  EXPECT_EQ(kept[1].x, 300);
  EXPECT_EQ(kept[2].y, 130);  // 30 px from (100, 100)? (100,100) was dropped; 29.0 from none kept
  // 18 and 24 give 324 + 576 = 900, which is 30 squared, so the pair is kept. With 23 the sum is
  // 853, about 29.2 px, and the weaker one goes.
  const auto exact = suppress_neighbours({{0, 0, 1.0, 0}, {18, 24, 0.9, 1}}, 30);  // distance exactly 30
  EXPECT_EQ(exact.size(), 2u);
  EXPECT_EQ(suppress_neighbours({{0, 0, 1.0, 0}, {18, 23, 0.9, 1}}, 30).size(), 1u);
}

TEST(WaitForTemplate, StopDuringTheSleepEndsTheWaitAtOnce) {
  Screen1600 s;
  Vision v(s.dir);
  const auto start = std::chrono::steady_clock::now();
  int calls = 0;
  // The predicate stays false until a screenshot has been taken, so one attempt is made before the
  // stop can act. The 5 s interval matters: a sleep that ran to its end would already break the 3
  // s limit below.
  auto stop_after_first = [&] { return calls > 0 && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(100); };
  const auto r = v.wait_for_template([&] { ++calls; return s.frame; }, "skip_button", 30, 5.0, std::nullopt, stop_after_first);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(r);
  EXPECT_EQ(calls, 1);
  // The first attempt, then at most one quarter-second slice; the margin is for a busy machine and
  // still far below the 30 s the wait would last without the stop.
  EXPECT_LT(took, 3.0);
}

TEST(WaitForTemplate, FindsWhenItAppearsAndTimesOut) {
  Screen1600 s;
  Vision v(s.dir);
  int calls = 0;
  const cv::Mat empty_scene = ts::render_scene(1600, 900, 3);
  // The counter rises before the comparison, so attempts 1 and 2 see the scene without the button
  // and attempt 3 sees it.
  const auto r = v.wait_for_template([&] { return ++calls < 3 ? empty_scene : s.frame; }, "attack_button", 10, 0.05);
  ASSERT_TRUE(r);
  EXPECT_EQ(calls, 3);
  // The same Vision has just found the button, so this also shows that a remembered hit does not
  // stand in for a match on the current pixels.
  EXPECT_FALSE(v.wait_for_template([&] { return empty_scene; }, "attack_button", 0.2, 0.05));
}

TEST(CropRoi, ClipsToTheFrame) {
  const cv::Mat f(100, 200, CV_8UC3, cv::Scalar(1, 2, 3));
  // The frame is 200 wide and 100 high, so 10 px remain in each direction from (190, 90).
  EXPECT_EQ(Vision::crop_roi(f, {190, 90, 50, 50}).size(), cv::Size(10, 10));
  // A negative origin moves to 0 and the size is kept, giving 20 x 20; a plain intersection would
  // give 15 x 15.
  EXPECT_EQ(Vision::crop_roi(f, {-5, -5, 20, 20}).size(), cv::Size(20, 20));
  EXPECT_TRUE(Vision::crop_roi(f, {250, 10, 20, 20}).empty());
  EXPECT_TRUE(Vision::crop_roi(f, {10, 10, 0, 5}).empty());
}

TEST(SaveScreenshot, WritesByExtensionAndReportsFailure) {
  const std::string dir = ts::make_temp_dir("shot");
  Vision v(dir);
  const cv::Mat f(20, 30, CV_8UC3, cv::Scalar(9, 8, 7));
  // The test does not create the screenshots folder itself, so saving has to succeed without the
  // caller preparing it.
  EXPECT_TRUE(v.save_screenshot(f, dir + "/screenshots/notfound_1.png"));
  EXPECT_EQ(sarvik::image_codec::read_file(dir + "/screenshots/notfound_1.png").size(), f.size());
  EXPECT_FALSE(v.save_screenshot(f, dir + "/shot.unknownext"));
  EXPECT_FALSE(v.save_screenshot(cv::Mat(), dir + "/empty.png"));
}

TEST(Ocr, RegionsBeyondTheFrameReadAbsent) {
  Vision v("templates");
  const cv::Mat f(900, 1600, CV_8UC3, cv::Scalar(30, 120, 40));
  EXPECT_EQ(v.ocr_number(f, {1700, 10, 100, 30}), std::nullopt);
  EXPECT_EQ(v.ocr_number(f, {10, 10, 0, 30}), std::nullopt);
  EXPECT_EQ(v.ocr_number_white(f, {10, 950, 100, 30}), std::nullopt);
  // Column 1600 is the first one past the right edge, as valid columns end at 1599.
  EXPECT_EQ(v.ocr_army_count(f, {1600, 0, 10, 10}), std::nullopt);
}

TEST(Ocr, ModesFollowThePreferredOne) {
  EXPECT_EQ(Vision("templates").ocr_modes(), (std::vector<int>{7, 6, 8}));
  // The preferred mode moves to the front and the others keep their default order.
  EXPECT_EQ(Vision("templates", 0.8, DEFAULT_SCALE_STEPS, 150, 6).ocr_modes(), (std::vector<int>{6, 7, 8}));
}

TEST(Ocr, WithoutLanguageDataEveryReaderIsAbsent) {
  const std::string empty_dir = ts::make_temp_dir("nodata");
  Vision v("templates", 0.8, DEFAULT_SCALE_STEPS, 150, 7, empty_dir);
  // The picture holds a number, so the absent results are down to the empty data folder passed
  // above.
  const cv::Mat f = ts::render_number("12 345", {180, 34}, ts::NumberGround::grass, 1);
  EXPECT_FALSE(v.ocr_available());
  EXPECT_EQ(v.ocr_number(f, {0, 0, 180, 34}), std::nullopt);
  EXPECT_EQ(v.ocr_number_white(f, {0, 0, 180, 34}), std::nullopt);
  EXPECT_EQ(v.ocr_army_count(f, {0, 0, 180, 34}), std::nullopt);
  EXPECT_EQ(v.ocr_raw_text(f), std::nullopt);
}

TEST(Ocr, TesseractPathMayNameTheProgramOrTheDataFolder) {
  EXPECT_EQ(find_tesseract("/usr/share/tesseract-ocr/5/tessdata"), "/usr/share/tesseract-ocr/5/tessdata");
  // The program's path is checked only where it is installed; it must resolve to the data folder,
  // not to itself.
  if (std::filesystem::exists("/usr/bin/tesseract")) {
    EXPECT_EQ(find_tesseract("/usr/bin/tesseract"), "/usr/share/tesseract-ocr/5/tessdata");
  }
  EXPECT_EQ(find_tesseract("/no/such/tesseract"), std::nullopt);
}

// Ignores the image and gives a fixed answer, so a result of 110/110 can be traced to this reader.
class FixedArmyReader : public ArmyRatioReader {
 public:
  bool ratio_available() const override { return true; }
  std::optional<RatioReading> read_ratio(const cv::Mat&) override { return RatioReading{110, 110, 0.93}; }
};

TEST(Ocr, ArmyCountAsksTheGameFontReaderFirst) {
  Vision v("templates");
  v.set_army_reader_factory([] { return std::make_unique<FixedArmyReader>(); });
  // A black frame has no digits to recognise, so the expected count can only come from the
  // installed reader.
  const cv::Mat f(100, 200, CV_8UC3, cv::Scalar(0, 0, 0));
  EXPECT_EQ(v.ocr_army_count(f, {0, 0, 100, 30}), (ArmyCount{110, 110}));
}

TEST(Ocr, ArmyCountByTesseractAndRawText) {
  Vision v("templates");
  const cv::Mat f = ts::render_number("180/200", {180, 34}, ts::NumberGround::grass, 3);
  // No reader factory is set on this Vision, so the count comes through Tesseract.
  EXPECT_EQ(v.ocr_army_count(f, {0, 0, 180, 34}), (ArmyCount{180, 200}));
  cv::Mat text(60, 300, CV_8UC1, cv::Scalar(255));
  cv::putText(text, "Chief_Ali", cv::Point(10, 42), cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(0), 2, cv::LINE_AA);
  EXPECT_EQ(v.ocr_raw_text(text), "Chief_Ali");
  // A blank picture yields an absent value, not an empty string.
  EXPECT_EQ(v.ocr_raw_text(cv::Mat(40, 100, CV_8UC1, cv::Scalar(255))), std::nullopt);
}

}  // namespace
}  // namespace sarvik::vision
