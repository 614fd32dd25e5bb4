/*
 * Turns the texts and tray frames of a base scan into an inventory, with no device or file access
 * and no state carried between calls. The three text parsers reduce raw text to a level, a group
 * count or a type key, each with a fixed answer for unusable input. measure_strip_shift finds how
 * far the tray moved between two frames, and plan_absolute_slots uses per-frame offsets to choose
 * where each slot is read. aggregate_inventory then sums the slot records by type.
 */
#include "inventory/base_scan_rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <regex>

#include <opencv2/imgproc.hpp>

#include "app/text_util.h"

namespace sarvik::inventory {

// Look-alikes are replaced over the whole text first, then the first run of digits is taken: "1O"
// becomes "10" and gives 10.
std::optional<int> parse_building_level(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  std::string text = trim(*raw);
  if (text.empty()) return std::nullopt;
  for (char& c : text) {
    switch (c) {
      case 'O': case 'o': c = '0'; break;
      case 'l': case 'I': case '|': c = '1'; break;
      case 'S': case 's': c = '5'; break;
      case 'B': c = '8'; break;
      case 'g': c = '9'; break;
      default: break;
    }
  }
  const auto first = std::find_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (first == text.end()) return std::nullopt;
  const auto last = std::find_if(first, text.end(), [](char c) { return c < '0' || c > '9'; });
  // The length is checked before std::stoi, which would throw on a run too long for an int. "007"
  // still passes and gives 7.
  if (last - first > 3) return std::nullopt;  // far above 30
  const int level = std::stoi(std::string(first, last));
  if (level < 1 || level > 30) return std::nullopt;
  return level;
}

int parse_slot_count(const std::optional<std::string>& raw) {
  if (!raw) return 1;
  std::string text;
  // Dropping blanks lets "X 12" match as "x12"; the pattern allows nothing between the x and its
  // digits.
  for (char c : to_lower(*raw))
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') text += c;
  static const std::regex badge("x([0-9]+)");
  std::smatch m;
  if (!std::regex_search(text, m, badge)) return 1;
  const std::string digits = m[1].str();
  // Four or more digits count as a misread and never reach std::stoi, so "x1234" gives 1, as does
  // "x401" through the range check below.
  if (digits.size() > 3) return 1;
  const int n = std::stoi(digits);
  return n >= 1 && n <= 400 ? n : 1;
}

std::optional<std::string> normalize_building_type(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  const std::string lowered = to_lower(trim(*raw));
  std::string out;
  bool blank = false;
  // The bytes are taken as unsigned because std::isalnum is undefined for negative values and the
  // 0x80 test would fail on a signed char.
  for (unsigned char c : lowered) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    // Bytes of non-ASCII characters are kept: they belong to letters of other scripts.
    const bool keep = std::isalnum(c) || c == '_' || c >= 0x80;
    if (space) {
      blank = true;
      continue;
    }
    if (!keep) continue;
    // A blank is written only once a kept character follows, so runs collapse and dropped
    // punctuation adds nothing: "Gold - Mine!" becomes "gold_mine".
    if (blank && !out.empty()) out += '_';
    blank = false;
    out += char(c);
  }
  const size_t a = out.find_first_not_of('_');
  if (a == std::string::npos) return std::nullopt;
  const size_t b = out.find_last_not_of('_');
  return out.substr(a, b - a + 1);
}

std::pair<double, double> tray_swipe_targets(double from_x, double to_x, double touch_slop) {
  if (from_x == to_x) return {from_x, to_x};
  // A swipe from 1200 to 700 with slop 14 ends at 686. Equal ends have no direction and are
  // returned unchanged above.
  return {from_x, from_x > to_x ? to_x - touch_slop : to_x + touch_slop};
}

StripShift measure_strip_shift(const cv::Mat& prev_strip, const cv::Mat& cur_strip, std::pair<int, int> window) {
  if (prev_strip.empty() || cur_strip.empty() || prev_strip.type() != CV_8UC1 || cur_strip.type() != CV_8UC1) return {};
  const int x0 = window.first;
  const int x1 = std::min(window.second, cur_strip.cols);
  // Together with the common height below, these limits keep the template no larger than the
  // searched strip, as matchTemplate requires.
  if (x0 < 0 || x1 - x0 < 20 || prev_strip.cols < x1) return {};
  const int h = std::min(prev_strip.rows, cur_strip.rows);
  if (h < 5) return {};
  const cv::Mat templ = cur_strip(cv::Rect(x0, 0, x1 - x0, h));
  const cv::Mat search = prev_strip(cv::Rect(0, 0, prev_strip.cols, h));
  cv::Mat r;
  cv::matchTemplate(search, templ, r, cv::TM_CCOEFF_NORMED);
  double best = 0;
  cv::Point at;
  cv::minMaxLoc(r, nullptr, &best, nullptr, &at);
  if (!std::isfinite(best)) return {};
  // The window of the current strip is looked up in the previous one. Content now at 150 that was
  // at 650 gives a shift of 500; a negative shift means it moved right.
  return {double(at.x - x0), best};
}

std::vector<PlannedSlot> plan_absolute_slots(const std::vector<double>& offsets, double first_abs, double pitch,
                                             int screen_w, double left_margin, double right_margin, double center_x) {
  std::vector<PlannedSlot> out;
  if (offsets.empty() || !(pitch > 0)) return out;
  const double right = screen_w > 0 ? std::min(right_margin, double(screen_w)) : right_margin;
  // The last offset sets how far the tray was seen. With offset 0, right edge 1400, first centre
  // 85 and pitch 168, floor(7.8) + 1 gives 8 slots, the last at 1261.
  const int n = int(std::floor((offsets.back() + right - first_abs) / pitch)) + 1;
  for (int k = 0; k < n; ++k) {
    const double pos = first_abs + k * pitch;
    std::optional<PlannedSlot> best;
    double best_d = 0;
    for (int f = 0; f < int(offsets.size()); ++f) {
      const int x = int(std::trunc(pos - offsets[size_t(f)]));
      if (x < left_margin || x > right) continue;
      const double d = std::abs(x - center_x);
      // The frame showing the slot nearest center_x wins, and a tie keeps the earlier frame. A
      // slot at 925 with offsets 0 and 200 appears at 925 and 725; around 780 the second is
      // chosen.
      if (!best || d < best_d) {
        best = PlannedSlot{k, f, x};
        best_d = d;
      }
    }
    // A slot outside the margins in every frame is left out, so slot numbers in the result can
    // have gaps.
    if (best) out.push_back(*best);
  }
  return out;
}

// The pointer leads into items and holds only while that vector is not changed.
const InventoryItem* find_item(const InventoryItems& items, const std::string& type) {
  for (const auto& [t, item] : items)
    if (t == type) return &item;
  return nullptr;
}

Aggregation aggregate_inventory(const std::vector<SlotRecord>& slots) {
  Aggregation a;
  for (const SlotRecord& s : slots) {
    const std::string type = s.type ? *s.type : "unknown";
    if (!s.type) ++a.unknown_type_slots;
    if (!s.level) ++a.unknown_level_slots;
    const int count = std::max(1, s.count);
    auto it = std::find_if(a.items.begin(), a.items.end(), [&](const auto& e) { return e.first == type; });
    if (it == a.items.end()) {
      a.items.emplace_back(type, InventoryItem{});
      it = a.items.end() - 1;
    }
    InventoryItem& item = it->second;
    item.count += count;
    if (s.level) {
      // levels gets one entry per slot, level_counts the whole group: a slot of 3 at level 5 adds
      // one 5 to levels and 3 to level_counts[5].
      item.levels.push_back(*s.level);
      item.level_counts[*s.level] += count;
    } else {
      item.unknown_level_count += count;
    }
    a.total_buildings += count;
  }
  for (auto& [type, item] : a.items) {
    std::sort(item.levels.begin(), item.levels.end());
    if (!item.levels.empty()) {
      item.min_level = item.levels.front();
      item.max_level = item.levels.back();
    }
  }
  a.total_slots = int(slots.size());
  return a;
}

}  // namespace sarvik::inventory
