// The simulated game serves a frame again, uncopied and unencoded, while its drawing has not
// changed. A cached frame must never outlive a change: after every input or tick the frame
// served equals one drawn from nothing.
#include <gtest/gtest.h>

#include "../../tools/vdevice/device.h"
#include "../../tools/vdevice/world/game_world.h"
#include "app/yaml_io.h"
#include "image_codec/image_codec.h"

namespace vdevice::world {
namespace {

bool cache_test_same_pixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

cv::Point cache_test_centre(const cv::Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

Gesture cache_test_tap(cv::Point p) { return {Gesture::Kind::Tap, {{p.x, p.y}}, {{p.x, p.y}}, 60, 1.0}; }

TEST(WorldFrameCache, EveryFrameAfterAChangeEqualsOneDrawnFromNothing) {
  for (const cv::Size size : {cv::Size(1600, 900), cv::Size(1280, 720)}) {
    SCOPED_TRACE(testing::Message() << size);
    auto w = make_game_world(sarvik::yaml::parse("seed: 5\nbattle: {scout_s: 100000}\n"), size);
    double t = 1.0;
    cv::Mat previous = w->frame(t);
    // Each step changes the world (or lets time run); the frame then comes from caches that
    // were filled before the change, and is compared with the same state drawn afresh.
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"time passes", [&] {}},
        {"attack menu opened", [&] { w->touch(cache_test_tap(cache_test_centre(*w->element_rect("attack_button"))), t); }},
        {"back home", [&] { w->key_event(4, t); }},
        {"collectors emptied", [&] { w->debug_empty_collectors(); }},
        {"collectors full", [&] { w->debug_fill_collectors(); }},
        {"gold collected", [&] { w->touch(cache_test_tap(*w->bubble_point("gold")), t); }},
        {"window over the village", [&] { w->debug_popup("continue", t); }},
        {"window closed", [&] { w->debug_close_modal(); }},
        {"shop", [&] { w->debug_open(Screen::Shop, t); }},
        {"battle", [&] { w->debug_open(Screen::Battle, t); }},
        {"card chosen", [&] { w->touch(cache_test_tap(w->card_center(0)), t); }},
        {"troops dropped", [&] {
           for (int y = 100; y < 800; y += 25)
             for (int x = 100; x < 1500; x += 25)
               if (w->ground_at(w->scaler().pt(x, y)) == "open") w->touch(cache_test_tap(w->scaler().pt(x, y)), t);
         }},
        {"a second later", [&] { t += 1.0; }},
        {"zoomed", [&] { w->debug_set_zoom(1.5); }},
        {"result", [&] { w->debug_result(2, t); }},
    };
    int changed = 0;
    for (const auto& [name, step] : steps) {
      SCOPED_TRACE(name);
      t += 0.25;
      step();
      const cv::Mat served = w->frame(t);
      changed += !cache_test_same_pixels(served, previous);
      w->debug_drop_frame_caches();
      const cv::Mat fresh = w->frame(t);
      ASSERT_TRUE(cache_test_same_pixels(served, fresh));
      // Nothing changed since: the very same frame is served again.
      EXPECT_EQ(w->frame(t).data, fresh.data);
      previous = fresh;
    }
    // Every step but the first really changed the picture: the comparisons were not of one screen.
    EXPECT_EQ(changed, int(steps.size()) - 1);
  }
}

// Through the device: a screenshot after a tap shows the new screen, decoded from bands of
// which only those that changed were compressed again.
TEST(WorldFrameCache, ScreencapAfterATapShowsTheNewScreen) {
  DeviceSettings settings;
  settings.size = cv::Size(1280, 720);
  // A game clock that hardly moves: the world changes only through the taps.
  auto game = make_game_world(sarvik::yaml::parse("seed: 5\ntime_scale: 0.000001\n"), settings.size);
  GameWorld* world = game.get();
  Device device(settings, std::move(game), "");
  auto screencap = [&] {
    return sarvik::image_codec::decode(device.run_shell("screencap -p"));
  };
  auto drawn_afresh = [&] {
    world->debug_drop_frame_caches();
    return world->frame(device.now_s());
  };
  const cv::Mat home = screencap();
  ASSERT_TRUE(cache_test_same_pixels(home, screencap()));
  const cv::Point attack = cache_test_centre(*world->element_rect("attack_button"));
  device.run_shell("input tap " + std::to_string(attack.x) + " " + std::to_string(attack.y));
  const cv::Mat menu = screencap();
  EXPECT_FALSE(cache_test_same_pixels(menu, home));
  EXPECT_TRUE(cache_test_same_pixels(menu, drawn_afresh()));
  device.run_shell("input keyevent 4");
  const cv::Mat back = screencap();
  EXPECT_TRUE(cache_test_same_pixels(back, home));
  EXPECT_TRUE(cache_test_same_pixels(back, drawn_afresh()));
}

}  // namespace
}  // namespace vdevice::world
