#include "battle_record.h"

#include <cstdio>
#include <optional>

namespace sarvik::testing {
namespace {

using nlohmann::json;

bool is_press(const std::string& kind) {
  return kind == "tap" || kind == "hold" || kind == "drag" || kind == "pan" || kind == "pinch";
}

struct Press {
  std::string kind;
  double start = 0;
};

std::string describe(const Press& p, double since) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s %.3f s after the end", p.kind.c_str(), p.start - since);
  return buf;
}

}  // namespace

std::vector<BattleTruth> battle_truths(const std::vector<json>& record, double latency_s) {
  std::vector<BattleTruth> out;
  std::vector<Press> presses;
  std::vector<double> looks;  // device times of the frames the bot was given
  struct Span {
    double end = -1, home = -1, next_base = -1;
  };
  std::vector<Span> spans;
  bool open = false;
  for (const json& j : record) {
    const std::string kind = j.value("kind", "");
    if (is_press(kind)) {
      presses.push_back({kind, j.value("t", 0.0) - j.value("duration_ms", 0) / 1000.0});
      continue;
    }
    if (kind == "screencap") {
      looks.push_back(j.value("frame_t", j.value("t", 0.0)));
      continue;
    }
    if (kind != "world" || !j["event"].is_object()) continue;
    const json& e = j["event"];
    const std::string ev = e.value("event", "");
    const double at = e.value("at", e.value("t", 0.0));
    if (ev == "base_shown") {
      if (!spans.empty() && spans.back().next_base < 0 && spans.back().end >= 0) spans.back().next_base = at;
      if (!open) {
        out.push_back({});
        spans.push_back({});
        open = true;
      }
    } else if (!open && !spans.empty() && ev == "screen_changed" && e.value("screen", "") == "home" &&
               spans.back().home < 0) {
      spans.back().home = at;
    }
    if (!open) continue;
    BattleTruth& b = out.back();
    if (ev == "battle_started") {
      b.troop_space = e.value("troop_space", -1);
      b.troop_capacity = e.value("troop_capacity", -1);
      b.spell_space = e.value("spell_space", -1);
      b.spell_capacity = e.value("spell_capacity", -1);
    } else if (ev == "unit_dropped") {
      b.dropped[e.value("card", "")]++;
    } else if (ev == "drop_refused") {
      ++b.refused;
    } else if (ev == "hero_ability") {
      ++b.hero_abilities;
    } else if (ev == "battle_ended") {
      b.end_reason = e.value("reason", "");
      b.end_t = at;
      spans.back().end = at;
      open = false;
    }
  }
  // Bases skipped before a battle leave an entry without an end.
  std::vector<BattleTruth> fought;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i].end_reason.empty()) continue;
    BattleTruth b = out[i];
    const Span& s = spans[i];
    const double home = s.home < 0 ? 1e18 : s.home;
    const double next = s.next_base < 0 ? 1e18 : s.next_base;
    std::optional<size_t> return_press;
    for (size_t k = 0; k < presses.size(); ++k)
      if (presses[k].start < home && presses[k].start > s.end) return_press = k;
    // A frame the bot had between two times (an open interval).
    auto looked_between = [&looks](double from, double to) {
      for (double l : looks)
        if (l > from && l < to) return true;
      return false;
    };
    for (size_t k = 0; k < presses.size(); ++k) {
      const Press& p = presses[k];
      // Past the grace, a press after the end is excused only as the one press already decided
      // on a frame of the battle: no frame since the end came before it, nor another press
      // since the end without a look between them. However slow the machine, a bot that looked
      // and pressed anyway, or pressed on blindly, is caught.
      bool decided_in_battle = !looked_between(s.end, p.start);
      for (size_t q = 0; q < k && decided_in_battle; ++q)
        if (presses[q].start > s.end && !looked_between(presses[q].start, p.start)) decided_in_battle = false;
      const bool on_result = p.start > s.end + latency_s && p.start < home && k != return_press && !decided_in_battle;
      const bool hold_at_home = p.kind == "hold" && p.start >= home && p.start < next;
      if (on_result || hold_at_home) b.stray_presses.push_back(describe(p, s.end));
    }
    fought.push_back(b);
  }
  return fought;
}

std::string drop_shortfall(const std::map<std::string, int>& army, const std::map<std::string, int>& dropped) {
  std::string s;
  for (const auto& [card, n] : army) {
    const int got = dropped.count(card) ? dropped.at(card) : 0;
    if (got != n) s += (s.empty() ? "" : ", ") + card + " " + std::to_string(got) + "/" + std::to_string(n);
  }
  for (const auto& [card, n] : dropped)
    if (!army.count(card)) s += (s.empty() ? "" : ", ") + card + " " + std::to_string(n) + "/0";
  return s;
}

}  // namespace sarvik::testing
