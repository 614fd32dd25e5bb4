/*
 * Tests OCR text against the glyphs found in the picture and turns only consistent readings into
 * values. checked_number and checked_army_count filter the text, compare its characters with the
 * glyph count, and parse last. agreed_value then votes over such results, an absent one casting no
 * vote. agreement_covers and outlines_covered work on geometry alone, looking for characters that
 * the winning layouts lack. Failures are reported as an absent value or false.
 */
#include "vision/ocr_check.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>

namespace sarvik::vision {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Upper case; digits, K/M/B, separators and the slash kept; blanks at both ends removed.
std::string cleaned(std::string_view text, bool slash) {
  std::string out;
  for (char c : text) {
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (is_digit(u) || u == 'K' || u == 'M' || u == 'B' || u == '.' || u == ',' || u == ' ' || (slash && u == '/'))
      out += u;
  }
  const size_t a = out.find_first_not_of(' ');
  if (a == std::string::npos) return std::string();
  return out.substr(a, out.find_last_not_of(' ') - a + 1);
}

// Thousands groups read from the glyph spacing: the first of one to three characters, every
// later one of exactly three.
bool valid_grouping(const std::vector<int>& groups) {
  // One group or none means no spacing was seen, which is accepted at any length.
  if (groups.size() <= 1) return true;
  if (groups.front() < 1 || groups.front() > 3) return false;
  for (size_t i = 1; i < groups.size(); ++i)
    if (groups[i] != 3) return false;
  return true;
}

// Digits are about equally wide (a "1" is the narrow one): a much narrower glyph read as
// another digit is a part of a character, not a character.
bool widths_fit(const std::string& text, const GlyphLayout& layout) {
  std::vector<int> widths;
  for (const auto& g : layout.glyphs) widths.push_back(g.width);
  if (widths.size() < 2) return true;
  std::vector<int> sorted = widths;
  std::sort(sorted.begin(), sorted.end());
  // For an even count this is the upper of the two middle widths.
  const int median = sorted[sorted.size() / 2];
  size_t k = 0;
  for (char c : text) {
    if (!is_digit(c) && c != 'K' && c != 'M' && c != 'B') continue;
    // k counts glyphs, not characters: separators and blanks are skipped without using one up.
    if (k >= widths.size()) return false;
    // With widths 10, 10 and 5 the median is 10 and the limit 6, so the third glyph passes only if
    // it was read as "1".
    if (c != '1' && widths[k] < 0.6 * median) return false;
    ++k;
  }
  return true;
}

// Counts the votes for each present value and keeps the leader. Votes of 120, 120 and 500 give
// 120; 120, 120, 500 and 500 tie and give nothing, as does a single vote. Meeting the leader's own
// value again is not a tie, hence the inequality test.
template <class T>
std::optional<T> agreed(const std::vector<std::optional<T>>& votes) {
  std::optional<T> best;
  int best_count = 0;
  bool tie = false;
  for (size_t i = 0; i < votes.size(); ++i) {
    if (!votes[i]) continue;
    int n = 0;
    for (const auto& v : votes) n += v && *v == *votes[i] ? 1 : 0;
    if (n > best_count) {
      best = votes[i];
      best_count = n;
      tie = false;
    } else if (n == best_count && !(*votes[i] == *best)) {
      tie = true;
    }
  }
  if (best_count < 2 || tie) return std::nullopt;
  return best;
}

}  // namespace

std::optional<int64_t> checked_number(std::string_view raw, const GlyphLayout& layout, const NumberShape& shape) {
  const std::string text = cleaned(raw, false);
  if (text.empty() || !layout.usable) return std::nullopt;
  int digits = 0, letters = 0;
  for (char c : text) {
    if (is_digit(c)) ++digits;
    if (c == 'K' || c == 'M' || c == 'B') ++letters;
  }
  // Characters dropped by the cleaning still have a glyph, so "12x" over three glyphs counts two
  // characters and is refused. Points, commas and blanks are left out of the count.
  if (digits == 0 || digits + letters != layout.count()) return std::nullopt;
  if (!widths_fit(text, layout)) return std::nullopt;
  if (letters > 0) {
    const size_t letter = text.find_first_of("KMB");
    // Only separators may follow the suffix, so "1.2M" passes and "1M2" does not. A suffixed
    // number skips the grouping test, since its decimals need not come in threes.
    if (!shape.suffixes || letters > 1 || text.find_first_not_of(" .,", letter + 1) != std::string::npos)
      return std::nullopt;
  } else if (!valid_grouping(layout.groups)) {
    return std::nullopt;
  }
  // "0" alone, "0.5K", but never "05" or "0 500".
  if (text[0] == '0' && digits > 1) {
    const bool decimal = letters == 1 && text.size() > 1 && (text[1] == '.' || text[1] == ',');
    if (!decimal) return std::nullopt;
  }
  // The range applies to the parsed value, with both limits included.
  const std::optional<int64_t> value = parse_loot_number(text);
  if (!value || *value < shape.min_value || (shape.max_value && *value > *shape.max_value)) return std::nullopt;
  return value;
}

std::optional<ArmyCount> checked_army_count(std::string_view raw, const GlyphLayout& layout) {
  const std::string text = cleaned(raw, true);
  if (text.empty() || !layout.usable) return std::nullopt;
  const size_t slash = text.find('/');
  // Exactly one slash is required, otherwise the split into two numbers would be ambiguous.
  if (slash == std::string::npos || text.find('/', slash + 1) != std::string::npos) return std::nullopt;
  std::string left, right;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!is_digit(text[i])) continue;
    (i < slash ? left : right) += text[i];
  }
  if (left.empty() || right.empty()) return std::nullopt;
  // The extra one is the slash's own glyph: "45/200" needs 2 + 3 + 1 = 6.
  if (static_cast<int>(left.size() + right.size()) + 1 != layout.count()) return std::nullopt;
  // A lone "0" is valid on the left, for an empty army, but "05/200" and any right side starting
  // with 0 are refused.
  if ((left.size() > 1 && left[0] == '0') || right[0] == '0') return std::nullopt;
  const auto pair = parse_army_count(text);
  if (!pair || pair->capacity <= 0) return std::nullopt;
  return pair;
}

bool agreement_covers(const std::vector<GlyphLayout>& agreeing, const std::vector<GlyphLayout>& others) {
  std::vector<cv::Rect> seen;
  int top = INT32_MAX, bottom = INT32_MIN, height = 0;
  for (const GlyphLayout& l : agreeing) {
    for (const auto& g : l.glyphs) {
      seen.push_back(g);
      top = std::min(top, g.y);
      bottom = std::max(bottom, g.y + g.height);
    }
    height = std::max(height, l.glyph_height);
  }
  // With no glyph height to measure against there is no evidence of agreement, so the answer is
  // no.
  if (height == 0) return false;
  const double slack = 0.2 * height;
  for (const GlyphLayout& l : others)
    for (const auto& g : l.glyphs) {
      const double cy = g.y + g.height / 2.0;
      // Only characters of the same size on the same line count.
      if (cy < top || cy > bottom || g.height < 0.6 * height || g.height > 1.33 * height) continue;
      // The agreeing glyph this one overlaps most must hold it: a character the others lost,
      // or saw only in part (a "9" half in shadow read as "3"), refuses the agreement.
      const cv::Rect* best = nullptr;
      // Starting at 0 means that glyphs merely touching do not overlap. A glyph on the line that
      // overlaps none of the agreeing ones therefore fails the whole check.
      int best_overlap = 0;
      for (const cv::Rect& a : seen) {
        const int overlap = std::min(a.x + a.width, g.x + g.width) - std::max(a.x, g.x);
        if (overlap > best_overlap) {
          best_overlap = overlap;
          best = &a;
        }
      }
      if (best == nullptr) return false;
      // For a height of 20 the slack is 4 pixels, so a glyph may stick out that far on either side
      // of its partner.
      if (g.x < best->x - slack || g.x + g.width > best->x + best->width + slack) return false;
    }
  return true;
}

// Compares each outline with the whole span from the leftmost to the rightmost agreed glyph, not
// with single glyphs as agreement_covers does.
bool outlines_covered(const std::vector<GlyphLayout>& agreeing, const std::vector<cv::Rect>& outlines) {
  int left = INT32_MAX, right = INT32_MIN, top = INT32_MAX, bottom = INT32_MIN, height = 0;
  for (const GlyphLayout& l : agreeing) {
    for (const auto& g : l.glyphs) {
      left = std::min(left, g.x);
      right = std::max(right, g.x + g.width);
      top = std::min(top, g.y);
      bottom = std::max(bottom, g.y + g.height);
    }
    height = std::max(height, l.glyph_height);
  }
  if (height == 0) return false;
  for (const cv::Rect& o : outlines) {
    const double cy = o.y + o.height / 2.0;
    // An outline is a little taller than its character.
    if (cy < top || cy > bottom || o.height < 0.6 * height || o.height > 1.7 * height) continue;
    // The slack is wider than for glyphs because an outline surrounds its character: 9 pixels for
    // a height of 20.
    const double slack = 0.45 * height;
    if (o.x < left - slack || o.x + o.width > right + slack) return false;
  }
  return true;
}

// Both overloads share one vote, which needs only that the value type can be compared with ==.
std::optional<int64_t> agreed_value(const std::vector<std::optional<int64_t>>& votes) { return agreed(votes); }
std::optional<ArmyCount> agreed_value(const std::vector<std::optional<ArmyCount>>& votes) { return agreed(votes); }

}  // namespace sarvik::vision
