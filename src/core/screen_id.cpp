/*
 * Decides which screen a frame shows and what to do to get back to the village. identify_screen
 * walks the ordered sign table over the evidence and returns a verdict; way_home maps that verdict
 * to one step. screen_key turns the same verdict into the text under which PopupBudget counts
 * attempts. Apart from the budget, the functions depend only on their arguments and the constant
 * table.
 */
#include "core/screen_id.h"

namespace sarvik {

std::string_view screen_kind_name(ScreenKind kind) {
  switch (kind) {
    case ScreenKind::Unreadable: return "unreadable";
    case ScreenKind::Unknown: return "unknown";
    case ScreenKind::Village: return "village";
    case ScreenKind::ConnectionLost: return "connection_lost";
    case ScreenKind::WelcomeBack: return "welcome_back";
    case ScreenKind::EventWindow: return "event_window";
    case ScreenKind::Reward: return "reward";
    case ScreenKind::Result: return "result";
    case ScreenKind::Scout: return "scout";
    case ScreenKind::Battle: return "battle";
    case ScreenKind::Shield: return "shield";
    case ScreenKind::OkDialog: return "ok_dialog";
    case ScreenKind::Menu: return "menu";
    case ScreenKind::Loading: return "loading";
    case ScreenKind::Transition: return "transition";
    case ScreenKind::OtherApp: return "other_app";
  }
  // Reached only by a value outside the enumeration. Having no default label lets the compiler
  // warn when a new kind lacks a name.
  return "?";
}

std::string_view home_step_name(HomeStep step) {
  switch (step) {
    case HomeStep::None: return "none";
    case HomeStep::TapSign: return "tap_sign";
    case HomeStep::TapTemplate: return "tap_template";
    case HomeStep::TapCentre: return "tap_centre";
    case HomeStep::Slash: return "slash";
    case HomeStep::Back: return "back";
    case HomeStep::Reconnect: return "reconnect";
    case HomeStep::Surrender: return "surrender";
    case HomeStep::Wait: return "wait";
    case HomeStep::Relaunch: return "relaunch";
  }
  return "?";
}

// The order is the priority: a frame with both ok_button and home_village found is an OkDialog. A
// template name stands under one kind only, which lets screen_key_for_template find the kind from
// the name. Unreadable, Transition, OtherApp and Unknown have no entry, as identify_screen derives
// them from other evidence.
const std::vector<ScreenSign>& screen_signs() {
  // Covering windows first, then the screens they cover; the village after the menus, whose
  // dimmed background may still show it.
  static const std::vector<ScreenSign> signs = {
      {ScreenKind::ConnectionLost, {"reconnect_button", "connection_lost_dialog"}},
      {ScreenKind::WelcomeBack, {"welcome_back_dialog"}},
      {ScreenKind::EventWindow, {"event_continue_button", "event_tap_prompt", "event_card_pack", "side_panel_collapse"}},
      {ScreenKind::Reward, {"skip_button"}},
      {ScreenKind::Result, {"return_home_button", "return_home_claim", "victory_stars"}},
      {ScreenKind::Scout, {"next_button"}},
      {ScreenKind::Shield, {"magic_shield_screen"}},
      {ScreenKind::OkDialog, {"ok_button"}},
      {ScreenKind::Battle, {"surrender_button", "end_battle_button"}},
      {ScreenKind::Menu,
       {"find_match_button", "confirm_attack_button", "army_train_tab", "army_train_confirm", "build_buildings_tab",
        "build_place_confirm_button", "wall_upgrade_button", "upgrade_confirm_button", "lab_research_slot",
        "research_confirm_button", "donation_request_button"}},
      {ScreenKind::Village, {"home_village", "attack_button"}},
      {ScreenKind::Loading, {"loading_screen"}},
  };
  return signs;
}

ScreenVerdict identify_screen(const ScreenEvidence& evidence) {
  // Readability and the flash come before the signs, so matches are ignored on such a frame.
  if (!evidence.readable) return {ScreenKind::Unreadable, "", std::nullopt};
  if (evidence.transition) return {ScreenKind::Transition, "", std::nullopt};
  for (const ScreenSign& sign : screen_signs()) {
    for (const std::string& name : sign.templates) {
      auto it = evidence.matches.find(name);
      // Both a template that was not looked for and one looked for in vain are passed over.
      if (it != evidence.matches.end() && it->second) return {sign.kind, name, it->second};
    }
  }
  // Asked after the signs, so a found sign outweighs the answer about the front app. When nobody
  // asked, the verdict stays Unknown instead of OtherApp.
  if (evidence.game_in_front && !*evidence.game_in_front) return {ScreenKind::OtherApp, "", std::nullopt};
  return {ScreenKind::Unknown, "", std::nullopt};
}

WayHome way_home(const ScreenVerdict& v) {
  switch (v.kind) {
    case ScreenKind::Village: return {HomeStep::None, ""};
    case ScreenKind::ConnectionLost: return {HomeStep::Reconnect, "reconnect_button"};
    // The sign here is the dialog itself, so the button to press has to be named as a separate
    // target.
    case ScreenKind::WelcomeBack: return {HomeStep::TapTemplate, "ok_button"};
    case ScreenKind::EventWindow:
      // Of the four event signs, two need their own gesture; the others are buttons that can be
      // tapped where they were found.
      if (v.sign == "event_tap_prompt") return {HomeStep::TapCentre, ""};
      if (v.sign == "event_card_pack") return {HomeStep::Slash, ""};
      return {HomeStep::TapSign, ""};
    case ScreenKind::Reward: return {HomeStep::TapSign, ""};
    case ScreenKind::Result:
      // The stars come before the button; the button is what leaves.
      if (v.sign == "victory_stars") return {HomeStep::Wait, ""};
      return {HomeStep::TapSign, ""};
    // The sign of this screen is next_button, which is not the way out, so the target names
    // another template.
    case ScreenKind::Scout: return {HomeStep::TapTemplate, "end_battle_button"};
    case ScreenKind::Battle:
      // Before the first drop the corner button ends the battle at once, afterwards it asks.
      if (v.sign == "end_battle_button") return {HomeStep::TapSign, ""};
      return {HomeStep::Surrender, ""};
    case ScreenKind::OkDialog: return {HomeStep::TapSign, ""};
    case ScreenKind::Shield:
    case ScreenKind::Menu:
    case ScreenKind::Unknown: return {HomeStep::Back, ""};
    case ScreenKind::Loading:
    case ScreenKind::Transition:
    case ScreenKind::Unreadable: return {HomeStep::Wait, ""};
    case ScreenKind::OtherApp: return {HomeStep::Relaunch, ""};
  }
  return {HomeStep::Back, ""};
}

bool PopupBudget::allows(const std::string& key, int max_attempts) {
  // Asking is enough to switch to a new key and drop the old count. With max_attempts 3, three
  // calls of spend on one key make the next answer false; a limit of 0 or less refuses at once.
  if (key != key_) {
    key_ = key;
    attempts_ = 0;
  }
  return max_attempts > 0 && attempts_ < max_attempts;
}

void PopupBudget::spend(const std::string& key) {
  // The same switch as in allows, so an attempt on a new screen counts as its first even if allows
  // was not called before.
  if (key != key_) {
    key_ = key;
    attempts_ = 0;
  }
  ++attempts_;
}

void PopupBudget::reset() {
  key_.clear();
  attempts_ = 0;
}

// Kinds without a sign still get the colon, as in "loading:" or "unknown:" with nothing after it.
std::string screen_key(const ScreenVerdict& v) { return std::string(screen_kind_name(v.kind)) + ":" + v.sign; }

std::string screen_key_for_template(const std::string& template_name) {
  for (const ScreenSign& sign : screen_signs())
    for (const std::string& name : sign.templates)
      if (name == template_name) return screen_key({sign.kind, template_name, std::nullopt});
  // A name outside the table keeps its own budget, under "unknown:" plus the name.
  return screen_key({ScreenKind::Unknown, template_name, std::nullopt});
}

}  // namespace sarvik
