// The rules of account rotation that need no device: account names as OCR reads them, the
// rotation order and the next account, the switch trigger, the decision on the screens that
// follow a tap on an account card, and the physics of the account list's scrolling.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/value.h"

namespace sarvik::accounts {

inline constexpr double DEFAULT_ROW_PITCH = 167.5;
inline constexpr double DEFAULT_TOUCH_SLOP = 14;
inline constexpr double DEFAULT_FIRST_CARD_CENTER_Y = 653;
inline constexpr double END_OF_SCROLL_EPSILON = 10;
inline constexpr int NAME_EDIT_LIMIT = 2;
inline constexpr int END_MARKER_EDIT_LIMIT = 3;

// Letters and digits of any script, dot, hyphen and underscore, upper-cased; everything else
// (blanks, other punctuation, symbols) dropped.
std::string normalize_account_name(const std::string& raw);
std::string normalize_account_name(const std::optional<std::string>& raw);

// Edit distance over code points (insertions, deletions and substitutions cost 1).
int levenshtein(const std::string& a, const std::string& b);

// The same account under OCR noise: equal after normalisation, or within
// min(max_edit, max(1, shorter length / 3)) edits. An empty side never matches.
bool names_match(const std::string& a, const std::string& b, int max_edit = NAME_EDIT_LIMIT);

// The edit distance between two normalised names when names_match holds; absent otherwise.
std::optional<int> name_match_distance(const std::string& a, const std::string& b, int max_edit = NAME_EDIT_LIMIT);

// Whether the name read on a card is the target account: it must match the target, and no
// other known account may fit the reading as well or better (two accounts "FARMER01" and
// "FARMER02" are one edit apart, so a fuzzy match alone would tap the wrong one). An exact
// reading of the target always wins.
bool card_is_target(const std::string& card_name, const std::string& target, const std::vector<std::string>& known_names);

// The known names in order without empty ones, ones whose normalised form is in `skip`, and
// repeats of an earlier normalised form; kept as written.
std::vector<std::string> build_rotation_order(const std::vector<std::string>& known_names,
                                              const std::vector<std::string>& skip = {});

// The account after `current` in the order, wrapping round: (name, index), or (absent, -1)
// when there is nothing to switch to (an empty order, or only the current account).
std::pair<std::optional<std::string>, int> select_next_account(const std::vector<std::string>& rotation_order,
                                                               const std::optional<std::string>& current);

// The next account as select_next_account chooses it, passing over the `excluded` ones (the
// accounts whose storages were found full in this run): (absent, -1) when none is left.
std::pair<std::optional<std::string>, int> select_next_account_excluding(const std::vector<std::string>& rotation_order,
                                                                         const std::optional<std::string>& current,
                                                                         const std::vector<std::string>& excluded);

// Whether the rotation is due: `switch_after` may hold `attacks`, `minutes` and
// `storage_full`; any one firing is enough.
bool should_switch_account(int attacks_since_switch, double seconds_since_switch, const Value& switch_after,
                           bool storage_full = false);

// After a tap on a card, on every frame: "tap_welcome_ok", "tap_retry", "done", "timeout" or
// "wait".
std::string decide_post_switch_action(bool welcome_visible, bool retry_visible, bool home_visible, double elapsed,
                                      double max_wait);

// A tapped card that is still on screen is tapped again, up to `max_attempts` taps.
bool should_retap_card(int tap_attempt, int max_attempts, bool card_still_visible);

// Scroll physics: a slow drag (at least 1000 ms) of d pixels moves the list by d - touch slop.
int scroll_finger_px(int n_rows, double row_pitch = DEFAULT_ROW_PITCH, double touch_slop = DEFAULT_TOUCH_SLOP);
int rows_from_scroll_px(double scroll_px, double row_pitch = DEFAULT_ROW_PITCH);
bool is_scroll_at_end(double delta_px, double epsilon = END_OF_SCROLL_EPSILON);
double row_center_y(int row_index, double first_card_center_y = DEFAULT_FIRST_CARD_CENTER_Y,
                    double row_pitch = DEFAULT_ROW_PITCH);

// The listing stops at the end marker, at the hard drag limit, or after `stall_limit` drags
// in a row that brought no new card.
bool should_stop_scrolling(int swipe_count, int consecutive_stall, int max_swipes, bool saw_end_marker = false,
                           int stall_limit = 2);

// Whether an OCR line holds the end-of-list text, allowing `max_edit` wrong characters.
bool is_end_marker_text(const std::optional<std::string>& raw, const std::string& marker,
                        int max_edit = END_MARKER_EDIT_LIMIT);

}  // namespace sarvik::accounts
