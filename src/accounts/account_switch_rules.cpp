/*
 * Stateless decisions for account rotation; the counters, names and measurements come in as
 * arguments. Name comparison is layered: a raw name is normalised, split into code points and
 * measured by edit distance, and the matching, card, order and next-account rules build on that.
 * The remaining functions judge the switch triggers, the screens after a card tap and the
 * scrolling of the list. Callers may pass names as OCR gave them, since each name rule normalises
 * its own input.
 */
#include "accounts/account_switch_rules.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "app/text_util.h"

namespace sarvik::accounts {

namespace {

// A malformed byte becomes one 0xFFFD and advances by one byte, so the loop ends on any input and
// the byte counts as a single character in the distance.
std::vector<uint32_t> code_points(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto [cp, len] = next_code_point(s, i);
    out.push_back(len == 0 ? 0xFFFD : cp);
    i += len == 0 ? 1 : len;
  }
  return out;
}

// Keeps one row of the distance table: after step i, row[j] is the distance between the first i
// characters of a and the first j of b. For "AB" and "AC" the row goes 0 1 2, then 1 0 1, then 2 1
// 1, giving 1.
int edit_distance(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::vector<int> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old value has to be saved before it is overwritten, because it is the diagonal of the
      // next column.
      const int up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// A number of the trigger map; anything else counts as 0 (the rule off).
double trigger_value(const Value& map, const char* key) {
  if (!map.is_map()) return 0;
  const Value* v = map.find(key);
  if (v == nullptr || !v->is_number()) return 0;
  const double d = v->as_double();
  // Negative values must turn the rule off too: a limit of -5 attacks would be reached at every
  // check.
  return std::isfinite(d) && d > 0 ? d : 0;
}

}  // namespace

// For example " Far mer_01! " becomes "FARMER_01". A name made of symbols alone becomes empty,
// which the matching rules treat as no name.
std::string normalize_account_name(const std::string& raw) {
  const std::string t = trim(raw);
  std::string out;
  for (size_t i = 0; i < t.size();) {
    const auto [cp, len] = next_code_point(t, i);
    if (len == 0) {
      ++i;
      continue;
    }
    i += len;
    const bool ascii_keep = cp < 0x80 && ((cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') ||
                                          (cp >= 'A' && cp <= 'Z') || cp == '.' || cp == '-' || cp == '_');
    if (ascii_keep || (cp >= 0x80 && non_ascii_letter(cp))) append_utf8(out, upper_code_point(cp));
  }
  return out;
}

std::string normalize_account_name(const std::optional<std::string>& raw) {
  return raw ? normalize_account_name(*raw) : std::string();
}

int levenshtein(const std::string& a, const std::string& b) { return edit_distance(code_points(a), code_points(b)); }

std::optional<int> name_match_distance(const std::string& a, const std::string& b, int max_edit) {
  const std::string na = normalize_account_name(a), nb = normalize_account_name(b);
  if (na.empty() || nb.empty()) return std::nullopt;
  if (na == nb) return 0;
  const auto ca = code_points(na), cb = code_points(nb);
  const int shorter = static_cast<int>(std::min(ca.size(), cb.size()));
  // The tolerance grows with the shorter name, so short names don't run together: 5 characters
  // allow 1 edit, 8 allow 2, and 2 characters still allow 1. The default max_edit of 2 caps longer
  // ones.
  const int allowed = std::min(max_edit, std::max(1, shorter / 3));
  const int d = edit_distance(ca, cb);
  if (d <= allowed) return d;
  return std::nullopt;
}

bool names_match(const std::string& a, const std::string& b, int max_edit) {
  return name_match_distance(a, b, max_edit).has_value();
}

bool card_is_target(const std::string& card_name, const std::string& target, const std::vector<std::string>& known_names) {
  const std::string card = normalize_account_name(card_name);
  const std::string wanted = normalize_account_name(target);
  if (card.empty() || wanted.empty()) return false;
  if (card == wanted) return true;
  const auto to_target = name_match_distance(card, wanted);
  if (!to_target) return false;
  for (const auto& other : known_names) {
    const std::string k = normalize_account_name(other);
    // The target is normally among the known names and would tie with itself, so it is left out of
    // the comparison.
    if (k.empty() || k == wanted) continue;
    // A tie is refused as well. With "FARMER01" wanted and "FARMER02" known, a reading of
    // "FARMER0I" is one edit from both, so the card is not accepted.
    if (levenshtein(card, k) <= *to_target) return false;
  }
  return true;
}

std::vector<std::string> build_rotation_order(const std::vector<std::string>& known_names,
                                              const std::vector<std::string>& skip) {
  std::set<std::string> skipped;
  for (const auto& s : skip) skipped.insert(normalize_account_name(s));
  std::set<std::string> taken;
  std::vector<std::string> order;
  for (const auto& name : known_names) {
    const std::string n = normalize_account_name(name);
    // insert reports false for a normalised form already taken, so the first spelling is kept:
    // "Ann", "ann " and "Bob" with "BOB" skipped leave only "Ann".
    if (n.empty() || skipped.count(n) || !taken.insert(n).second) continue;
    order.push_back(name);
  }
  return order;
}

namespace {

// The account of the order that the current name stands for: the closest match, not merely the
// first (of two accounts one edit apart the current one is the one read exactly).
std::optional<size_t> current_index(const std::vector<std::string>& order, const std::optional<std::string>& current) {
  if (!current || normalize_account_name(*current).empty()) return std::nullopt;
  std::optional<size_t> at;
  int best = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const auto d = name_match_distance(order[i], *current);
    // The strict comparison keeps the earlier account when two are equally close.
    if (d && (!at || *d < best)) {
      at = i;
      best = *d;
    }
  }
  return at;
}

}  // namespace

std::pair<std::optional<std::string>, int> select_next_account(const std::vector<std::string>& order,
                                                               const std::optional<std::string>& current) {
  if (order.empty()) return {std::nullopt, -1};
  const auto at = current_index(order, current);
  // A single account is a target only when the current name doesn't match it; otherwise the switch
  // would lead back to the same account.
  if (order.size() == 1) {
    if (at) return {std::nullopt, -1};
    return {order[0], 0};
  }
  if (!at) return {order[0], 0};
  // Wraps round: from index 2 of three accounts, (2 + 1) % 3 gives 0.
  const size_t next = (*at + 1) % order.size();
  return {order[next], static_cast<int>(next)};
}

std::pair<std::optional<std::string>, int> select_next_account_excluding(const std::vector<std::string>& order,
                                                                         const std::optional<std::string>& current,
                                                                         const std::vector<std::string>& excluded) {
  const auto first = select_next_account(order, current);
  if (!first.first) return first;
  const auto at = current_index(order, current);
  // Starts at the normal choice and goes once round the order. With A, B, C, current A and B
  // excluded, the start is index 1, B is passed over and C is returned with index 2.
  for (size_t step = 0; step < order.size(); ++step) {
    const size_t i = (size_t(first.second) + step) % order.size();
    // The current account comes round on the last step and must not be offered as its own
    // successor.
    if (at && i == *at) continue;
    const std::string n = normalize_account_name(order[i]);
    bool out = false;
    // Exclusion compares normalised names exactly, not fuzzily, so a similar name is not ruled out
    // along with a full one.
    for (const auto& e : excluded) out = out || normalize_account_name(e) == n;
    if (!out) return {order[i], int(i)};
  }
  return {std::nullopt, -1};
}

bool should_switch_account(int attacks_since_switch, double seconds_since_switch, const Value& switch_after,
                           bool storage_full) {
  // A full storage counts here only when switch_after has a truthy storage_full; otherwise the
  // attack and minute limits decide alone.
  if (storage_full && switch_after.is_map()) {
    const Value* on_full = switch_after.find("storage_full");
    if (on_full != nullptr && truthy(*on_full)) return true;
  }
  const double attacks = trigger_value(switch_after, "attacks");
  const double minutes = trigger_value(switch_after, "minutes");
  if (attacks == 0 && minutes == 0) return false;
  if (attacks != 0 && attacks_since_switch >= attacks) return true;
  // Limits are inclusive and minutes become seconds: a limit of 90 fires at 5400 s.
  if (minutes != 0 && seconds_since_switch >= minutes * 60.0) return true;
  return false;
}

std::string decide_post_switch_action(bool welcome_visible, bool retry_visible, bool home_visible, double elapsed,
                                      double max_wait) {
  // The order sets the priority. A dialog is answered even if the village is recognised too, and
  // the timeout applies only when nothing known is on screen, so a home screen that appears late
  // still counts as done.
  if (welcome_visible) return "tap_welcome_ok";
  if (retry_visible) return "tap_retry";
  if (home_visible) return "done";
  if (elapsed >= max_wait) return "timeout";
  return "wait";
}

bool should_retap_card(int tap_attempt, int max_attempts, bool card_still_visible) {
  if (!card_still_visible) return false;
  // With max_attempts 3, a card still visible is tapped again after attempts 1 and 2, not after 3.
  return tap_attempt < max_attempts;
}

int scroll_finger_px(int n_rows, double row_pitch, double touch_slop) {
  if (n_rows <= 0) return 0;
  // The slop is the part of the drag that doesn't move the list, so it is added once and not per
  // row: one default row is 167.5 + 14 = 181.5, rounded to 182.
  return static_cast<int>(round_half_even(n_rows * row_pitch + touch_slop));
}

int rows_from_scroll_px(double scroll_px, double row_pitch) {
  // Written as a negation so that a NaN pitch is caught along with zero and negative ones.
  if (!(row_pitch > 0)) return 0;
  return static_cast<int>(round_half_even(scroll_px / row_pitch));
}

bool is_scroll_at_end(double delta_px, double epsilon) { return std::fabs(delta_px) < epsilon; }

double row_center_y(int row_index, double first_card_center_y, double row_pitch) {
  return first_card_center_y + row_index * row_pitch;
}

bool should_stop_scrolling(int swipe_count, int consecutive_stall, int max_swipes, bool saw_end_marker,
                           int stall_limit) {
  return saw_end_marker || swipe_count >= max_swipes || consecutive_stall >= stall_limit;
}

// The marker should be clearly longer than max_edit: with three letters and a limit of 3, any
// non-empty text passes.
bool is_end_marker_text(const std::optional<std::string>& raw, const std::string& marker, int max_edit) {
  const std::string text = normalize_account_name(raw);
  const std::string want = normalize_account_name(marker);
  if (text.empty() || want.empty()) return false;
  if (text.find(want) != std::string::npos) return true;
  const auto t = code_points(text), m = code_points(want);
  if (t.size() <= m.size()) return edit_distance(t, m) <= max_edit;
  int best = static_cast<int>(m.size());
  // Longer text is compared window by window, so words around the marker don't add to the
  // distance. "ADDACC0UNTNOW" against "ADDACCOUNT" scores 1 in its first window.
  for (size_t i = 0; i + m.size() <= t.size(); ++i) {
    std::vector<uint32_t> window(t.begin() + static_cast<long>(i), t.begin() + static_cast<long>(i + m.size()));
    best = std::min(best, edit_distance(window, m));
  }
  return best <= max_edit;
}

}  // namespace sarvik::accounts
