// Where am I: the screens the bot can meet, the signs that prove each one and the way home
// from it. Pure decisions over the matches found on one frame; the bot gathers the matches.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sarvik {

enum class ScreenKind {
  Unreadable,      // no picture: the screenshot failed or could not be decoded
  Unknown,         // a picture nothing below recognises
  Village,         // the home screen
  ConnectionLost,  // the game's "connection lost" window with its reconnect button
  WelcomeBack,     // the "welcome back" window after a relaunch
  EventWindow,     // event windows and the side panel that cover the village
  Reward,          // a reward screen with its skip button
  Result,          // the battle result with "Домой" / "Забрать"
  Scout,           // an opponent base on offer (next button)
  Battle,          // a battle under way (surrender / end battle button)
  Shield,          // the shield screen in front of the search
  OkDialog,        // a confirmation dialog (surrender, shield removal, ...)
  Menu,            // attack menu, army review, army and training, shop, panels, lab, clan
  Loading,         // the game's loading screen
  Transition,      // the white flash between screens
  OtherApp,        // the launcher or another app in front of the game
};

std::string_view screen_kind_name(ScreenKind kind);

// The templates that prove one kind of screen. A sign earlier in SCREEN_SIGNS wins over a
// later one: windows cover screens, a dimmed village can still show under a menu.
struct ScreenSign {
  ScreenKind kind;
  std::vector<std::string> templates;
};
const std::vector<ScreenSign>& screen_signs();

struct SignMatch {
  int x = 0;
  int y = 0;
  double score = 1.0;
  bool operator==(const SignMatch&) const = default;
};

// What was seen on one frame. A template absent from `matches` was not looked for; a present
// key without a value was looked for and not found.
struct ScreenEvidence {
  bool readable = true;
  bool transition = false;                 // the white flash
  std::optional<bool> game_in_front;       // absent: not asked
  std::map<std::string, std::optional<SignMatch>> matches;
};

struct ScreenVerdict {
  ScreenKind kind = ScreenKind::Unknown;
  std::string sign;  // the template that decided (empty for kinds without one)
  std::optional<SignMatch> at;
  bool operator==(const ScreenVerdict&) const = default;
};

// The first sign, in order, with a found template; an unreadable frame is Unreadable, the
// white flash Transition, another app in front OtherApp; otherwise Unknown.
ScreenVerdict identify_screen(const ScreenEvidence& evidence);

// How to leave a screen towards the village.
enum class HomeStep {
  None,          // already home
  TapSign,       // tap the sign's own match (a dialog's button, the result's return button)
  TapTemplate,   // tap another template of the same screen (`target`)
  TapCentre,     // tap the middle of the screen (tap-anywhere prompts)
  Slash,         // cut a card pack with swipes
  Back,          // the Android BACK key (menus and panels)
  Reconnect,     // the reconnect button of the connection-lost window
  Surrender,     // surrender button, then its OK
  Wait,          // no input: the screen changes by itself (loading, flash) or cannot be read
  Relaunch,      // start the game again
};

struct WayHome {
  HomeStep step = HomeStep::None;
  std::string target;  // TapTemplate: the template to tap
  bool operator==(const WayHome&) const = default;
};

// The way home from a verdict. Windows that BACK does not close are left by their own button;
// the result screen by its return button (BACK does nothing there); a base on offer by the
// end-battle button; a running battle by surrendering.
WayHome way_home(const ScreenVerdict& verdict);

std::string_view home_step_name(HomeStep step);

// Popup actions allowed between two confirmed homes. A relaunch and any change of the screen
// (another kind or another window) give the budget back, so a chain of different windows
// after a relaunch is closed one by one, while one window that never closes is not tapped for
// ever.
class PopupBudget {
 public:
  // Whether an action on the screen `key` is allowed; a new key starts a fresh budget.
  bool allows(const std::string& key, int max_attempts);
  void spend(const std::string& key);
  void reset();
  int attempts() const { return attempts_; }

 private:
  std::string key_;
  int attempts_ = 0;
};

// "result:return_home_button": the key the popup budget follows.
std::string screen_key(const ScreenVerdict& verdict);
// The same key for a frame on which `template_name` decided (the kind of the sign holding it).
std::string screen_key_for_template(const std::string& template_name);

}  // namespace sarvik
