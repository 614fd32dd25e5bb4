// The stray-press judgement of battle_truths on small hand-made records: what a bot could
// not have known (a press already decided on a frame of the battle) is excused however late it
// lands; a press after a frame of the result screen, or a second press without a look, is not.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "battle_record.h"

namespace sarvik::testing {
namespace {

using nlohmann::json;

json world_at(const std::string& event, double at, const std::string& screen = "") {
  json e = {{"event", event}, {"at", at}};
  if (!screen.empty()) e["screen"] = screen;
  if (event == "battle_ended") e["reason"] = "destroyed";
  return {{"kind", "world"}, {"t", at}, {"event", e}};
}
json press_at(const std::string& kind, double start, int ms = 0) {
  return {{"kind", kind}, {"t", start + ms / 1000.0}, {"duration_ms", ms}};
}
json look_at(double frame_t) { return {{"kind", "screencap"}, {"t", frame_t + 0.05}, {"frame_t", frame_t}}; }

struct StrayCase {
  const char* name;
  std::vector<json> after_end;  // between the end at 10 s and the return home at 20 s
  size_t strays;
};

TEST(BattleRecordStrays, OnlyPressesTheBotCouldHaveHeldBackCount) {
  const std::vector<StrayCase> cases = {
      {"in flight, late", {press_at("hold", 10.9, 500), look_at(11.5), press_at("tap", 19)}, 0},
      {"within the grace", {press_at("hold", 10.2, 500), press_at("hold", 10.3, 500), press_at("tap", 19)}, 0},
      {"after a look at the result", {look_at(10.4), press_at("hold", 11, 500), press_at("tap", 19)}, 1},
      {"two without a look", {press_at("hold", 10.5, 200), press_at("hold", 10.8, 200), press_at("tap", 19)}, 1},
      {"a look between two", {press_at("hold", 10.5, 200), look_at(10.8), press_at("hold", 11, 200), press_at("tap", 19)}, 1},
  };
  for (const StrayCase& c : cases) {
    std::vector<json> record = {world_at("base_shown", 1), look_at(9.5), press_at("hold", 9.6, 200),
                                world_at("battle_ended", 10)};
    record.insert(record.end(), c.after_end.begin(), c.after_end.end());
    record.push_back(world_at("screen_changed", 20, "home"));
    record.push_back(press_at("hold", 21, 300));  // a hold at home, before any next base
    const std::vector<BattleTruth> b = battle_truths(record);
    ASSERT_EQ(b.size(), 1u) << c.name;
    // The hold at home is always stray.
    EXPECT_EQ(b[0].stray_presses.size(), c.strays + 1) << c.name;
  }
}

}  // namespace
}  // namespace sarvik::testing
