// The calibration set of the simulated game: templates cut from its own frames, the region
// file and the master templates for automatic calibration.
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "app/file_util.h"
#include "app/yaml_io.h"
#include "game_world.h"
#include "image_codec/image_codec.h"

namespace vdevice::world {
namespace {

namespace fs = std::filesystem;

// Takes m off each side without checking the size, so m must be less than half of the shorter
// side: 20x10 with m = 4 leaves 12x2.
cv::Rect inset(const cv::Rect& r, int m) { return {r.x + m, r.y + m, r.width - 2 * m, r.height - 2 * m}; }

// Screen stages the exporter renders; each names the elements cut from it.
struct Stage {
  // Several stages may share a key; it labels the shot and the export items and need not be
  // unique.
  std::string key;
  // Brings a newly made world into the state to be photographed; it runs once per world, before
  // the frame is rendered.
  std::function<void(GameWorld&)> setup;
  std::vector<std::string> names;
};

}  // namespace

// Gives the pixel rectangle of a named element. Interface parts come from scaled reference
// rectangles whether or not they are showing now; buildings, bubbles and badges are computed from
// the village and camera, and battle cards from the current bar. An unknown name or an absent
// element gives nullopt. The result is not clipped, so callers that crop must first intersect it
// with the frame.
std::optional<cv::Rect> GameWorld::element_rect(const std::string& name) const {
  auto R = [&](const cv::Rect& r) { return std::optional<cv::Rect>(S_.rect(r)); };
  auto building = [&](const std::string& kind) -> std::optional<cv::Rect> {
    // The first building of the kind stands for all; element_rects returns each of them.
    for (const Building& b : village_) {
      if (b.kind != kind) continue;
      // The box is 1.1 sizes wide and 1.45 high and lies mostly above the position. A building of
      // size 3 at (10, 10) covers x 8.35 to 11.65 and y 6.55 to 10.9 in world units, before the
      // camera is applied.
      cv::Point2d lo = world_to_screen({b.pos.x - b.size * 0.55, b.pos.y - b.size * 1.15});
      cv::Point2d hi = world_to_screen({b.pos.x + b.size * 0.55, b.pos.y + b.size * 0.3});
      return cv::Rect(cv::Point(int(lo.x), int(lo.y)), cv::Point(int(hi.x), int(hi.y)));
    }
    return std::nullopt;
  };
  auto bubble = [&](const std::string& type) -> std::optional<cv::Rect> {
    auto p = bubble_point(type);
    if (!p) return std::nullopt;
    // The radius grows with the camera zoom, unlike that of interface parts: 22 reference units at
    // zoom 1 give a square of 44.
    int r = int(S_.len(22) * zoom_);
    return cv::Rect(p->x - r, p->y - r, 2 * r, 2 * r);
  };
  auto card_of = [&](const std::string& unit, bool hero) -> std::optional<cv::Rect> {
    for (int i = 0; i < int(cards_.size()); ++i)
      if (cards_[i].unit.name == unit) {
        // Margins are taken in reference units and scaled afterwards, so they keep their
        // proportion at other sizes. A hero card loses 4 on each side; a troop card loses 46 at
        // the top and 4 elsewhere, so 100x140 would become 92x90.
        cv::Rect r = ref::card(i);
        // Troop cards without their count badge, which changes during the battle.
        cv::Rect cut = hero ? inset(r, 4) : cv::Rect(r.x + 4, r.y + 46, r.width - 8, r.height - 50);
        return S_.rect(cut);
      }
    return std::nullopt;
  };
  if (name == "home_village" || name == "build_shop_button") return R(ref::SHOP_BUTTON);
  if (name == "attack_button") return R(ref::ATTACK_BUTTON);
  if (name == "army_full_indicator") return R(ref::ARMY_FULL_INDICATOR);
  if (name == "train_troops_tab") return R(ref::TRAIN_TROOPS_TAB);
  if (name == "army_button") return R(ref::ARMY_BUTTON);
  if (name == "lab_button") return R(ref::LAB_BUTTON);
  if (name == "clan_castle_button") return R(ref::CLAN_CASTLE_BUTTON);
  if (name == "trophy_roi") return R(ref::TROPHY_ROI);
  if (name == "builder_free") return R(ref::BUILDER_FREE);
  if (name == "gold_collector" || name == "elixir_collector" || name == "dark_elixir_drill" || name == "gold_storage" ||
      name == "elixir_storage")
    return building(name);
  if (name == "collector_gold_bubble" || name == "collector_ready_bubble") return bubble("gold");
  if (name == "collector_elixir_bubble") return bubble("elixir");
  if (name == "collector_dark_bubble") return bubble("dark");
  if (name == "upgrade_arrow_badge") {
    auto p = upgrade_badge_point();
    if (!p) return std::nullopt;
    int r = int(S_.len(19) * zoom_);
    return cv::Rect(p->x - r, p->y - r, 2 * r, 2 * r);
  }
  if (name == "find_match_button") return R(ref::FIND_MATCH_BUTTON);
  if (name == "confirm_attack_button") return R(ref::CONFIRM_ATTACK_BUTTON);
  if (name == "army_count_roi") return R(ref::ARMY_COUNT_ROI);
  if (name == "spell_count_roi") return R(ref::SPELL_COUNT_ROI);
  if (name == "army_training_roi") return R(ref::ARMY_TRAINING_ROI);
  if (name == "army_train_tab") return R(ref::ARMY_TRAIN_TAB);
  if (name == "army_train_confirm") return R(ref::ARMY_TRAIN_CONFIRM);
  // The prefix and suffix take 11 characters, so a longer name is needed for any unit to remain:
  // "troop_archer_card" has 17 and yields the 6 of "archer".
  if (name.rfind("troop_", 0) == 0 && name.size() > 11 && name.substr(name.size() - 5) == "_card") {
    std::string unit = name.substr(6, name.size() - 11);
    // The place in the training grid is the unit's index in the scenario's full list, heroes
    // included, so that list must not be filtered before counting.
    for (size_t i = 0; i < sc_.units.size(); ++i)
      if (sc_.units[i].name == unit) return R(inset(ref::train_card(int(i)), 4));
    return std::nullopt;
  }
  if (name == "next_button") return R(ref::NEXT_BUTTON);
  // Both names share one rectangle, but their templates are cut in different stages:
  // end_battle_button before any drop, surrender_button after the first one.
  if (name == "end_battle_button" || name == "surrender_button") return R(ref::END_BATTLE_BUTTON);
  if (name == "loot_gold_roi") return R(ref::LOOT_GOLD_ROI);
  if (name == "loot_elixir_roi") return R(ref::LOOT_ELIXIR_ROI);
  if (name == "loot_dark_roi") return R(ref::LOOT_DARK_ROI);
  if (name == "dead_base_shield_roi") return R(ref::DEAD_BASE_SHIELD_ROI);
  if (name == "battle_loot_gold") return R(ref::OWN_GOLD_ROI);
  if (name == "battle_loot_elixir") return R(ref::OWN_ELIXIR_ROI);
  if (name == "super_goblin_card") return card_of("super_goblin", false);
  if (name == "valkyrie_card") return card_of("valkyrie", false);
  // The rest of the name is the unit's name: "hero_archer_queen" looks for "archer_queen" on the
  // battle bar, and gives nullopt when that hero is not there.
  if (name.rfind("hero_", 0) == 0) return card_of(name.substr(5), true);
  // One name serves three dialogs, so the answer depends on the current state. The shield screen
  // is tested first, then the welcome dialog; in any other state the surrender dialog's button is
  // returned.
  if (name == "ok_button") {
    if (screen_ == Screen::ShieldConfirm) return R(ref::SHIELD_OK);
    if (modal_ == Modal::WelcomeBack) return R(ref::WELCOME_OK);
    return R(ref::SURRENDER_OK);
  }
  // Again one place with two pictures: stages cuts the claim version from a result made with 2 and
  // the plain one from a result made with 0.
  if (name == "return_home_button" || name == "return_home_claim") return R(ref::RESULT_BUTTON);
  if (name == "victory_stars") return R(ref::VICTORY_STARS);
  if (name == "event_continue_button") return R(ref::EVENT_CONTINUE_BUTTON);
  if (name == "event_tap_prompt") return R(ref::EVENT_TAP_PROMPT);
  if (name == "event_card_pack") return R(ref::EVENT_CARD_PACK);
  if (name == "side_panel_collapse") return R(ref::SIDE_PANEL_COLLAPSE);
  if (name == "skip_button") return R(ref::SKIP_BUTTON);
  if (name == "connection_lost_dialog") return R(ref::CONNECTION_LOST_DIALOG);
  if (name == "reconnect_button") return R(ref::RECONNECT_BUTTON);
  if (name == "welcome_back_dialog") return R(ref::WELCOME_BACK_DIALOG);
  if (name == "loading_screen") return R(ref::LOADING_SCREEN);
  if (name == "magic_shield_screen") return R(ref::MAGIC_SHIELD_SCREEN);
  if (name == "wall_upgrade_button") return R(ref::WALL_UPGRADE_BUTTON);
  if (name == "upgrade_confirm_button") return R(ref::UPGRADE_CONFIRM_BUTTON);
  if (name == "build_buildings_tab") return R(ref::BUILD_BUILDINGS_TAB);
  if (name == "build_troops_button") return R(ref::build_category_button(0));
  if (name == "build_resources_button") return R(ref::build_category_button(1));
  if (name == "build_defense_button") return R(ref::build_category_button(2));
  if (name == "build_traps_button") return R(ref::build_category_button(3));
  if (name == "build_place_confirm_button") return R(ref::BUILD_PLACE_CONFIRM);
  if (name == "lab_research_slot") return R(ref::LAB_RESEARCH_SLOT);
  if (name == "research_confirm_button") return R(ref::RESEARCH_CONFIRM_BUTTON);
  if (name == "donation_request_button") return R(ref::DONATION_REQUEST_BUTTON);
  return std::nullopt;
}

// Like element_rect, but with one rectangle for each instance of a bubble, badge or building.
// Other names give one rectangle or an empty list. The radii 22 and 19 and the building factors
// repeat those of element_rect and must change with them.
std::vector<cv::Rect> GameWorld::element_rects(const std::string& name) const {
  std::vector<cv::Rect> out;
  auto around = [&](const std::vector<cv::Point>& points, int radius) {
    // Computed as in element_rect, with the zoom and the cut to a whole number, so both methods
    // give the same square for the same point.
    const int r = int(S_.len(radius) * zoom_);
    for (const cv::Point& p : points) out.emplace_back(p.x - r, p.y - r, 2 * r, 2 * r);
  };
  if (name == "collector_gold_bubble" || name == "collector_ready_bubble") {
    around(bubble_points("gold"), 22);
  } else if (name == "collector_elixir_bubble") {
    around(bubble_points("elixir"), 22);
  } else if (name == "collector_dark_bubble") {
    around(bubble_points("dark"), 22);
  } else if (name == "upgrade_arrow_badge") {
    around(upgrade_badge_points(), 19);
  } else if (name == "gold_collector" || name == "elixir_collector" || name == "dark_elixir_drill" ||
             name == "gold_storage" || name == "elixir_storage") {
    for (const Building& b : village_) {
      if (b.kind != name) continue;
      cv::Point2d lo = world_to_screen({b.pos.x - b.size * 0.55, b.pos.y - b.size * 1.15});
      cv::Point2d hi = world_to_screen({b.pos.x + b.size * 0.55, b.pos.y + b.size * 0.3});
      out.emplace_back(cv::Point(int(lo.x), int(lo.y)), cv::Point(int(hi.x), int(hi.y)));
    }
  } else if (auto r = element_rect(name)) {
    // An element without instances of its own contributes its single rectangle, if there is one.
    out.push_back(*r);
  }
  return out;
}

namespace {

// The table behind export_items and calibration_shots: how to reach each state and which elements
// to cut there. Building it renders nothing; a setup runs only when calibration_shots calls it.
// The steps inside a setup use rising times, from 1.0 for opening to 1.3 for the last tap, and
// export_calibration renders at 2.0, after all of them.
std::vector<Stage> stages(const Scenario& sc) {
  // The screen is captured by value, because the returned function is kept in the Stage and runs
  // after this call has ended.
  auto open = [](Screen s) { return [s](GameWorld& w) { w.debug_open(s, 1.0); }; };
  std::vector<std::string> train_cards;
  // Each unit that is not a hero gets a card name, in the form element_rect takes apart again.
  for (const UnitSpec& u : sc.units)
    if (u.kind != "hero") train_cards.push_back("troop_" + u.name + "_card");
  train_cards.push_back("army_train_tab");
  train_cards.push_back("army_train_confirm");
  return {
      {"home",
       [](GameWorld& w) {
         // Badges are left on here because upgrade_arrow_badge is cut from this frame; the next
         // two stages hide them.
         w.debug_empty_collectors();
         w.debug_open(Screen::Home, 1.0);
       },
       {"home_village", "build_shop_button", "attack_button", "army_full_indicator", "train_troops_tab", "army_button",
        "lab_button", "clan_castle_button", "trophy_roi", "builder_free", "upgrade_arrow_badge"}},
      // Buildings and bubbles without the badges a free builder puts over some of them.
      {"home",
       [](GameWorld& w) {
         w.debug_empty_collectors();
         w.debug_hide_badges(true);
         w.debug_open(Screen::Home, 1.0);
       },
       {"gold_collector", "elixir_collector", "dark_elixir_drill", "gold_storage", "elixir_storage"}},
      {"home",
       [](GameWorld& w) {
         // Full collectors are needed for the bubbles, whose rectangles are computed from the
         // village's current bubble points.
         w.debug_fill_collectors();
         w.debug_hide_badges(true);
         w.debug_open(Screen::Home, 1.0);
       },
       {"collector_gold_bubble", "collector_elixir_bubble", "collector_dark_bubble", "collector_ready_bubble"}},
      {"home", open(Screen::Loading), {"loading_screen"}},
      {"home", [](GameWorld& w) { w.debug_popup("connection_lost", 1.0); }, {"connection_lost_dialog", "reconnect_button"}},
      {"home", [](GameWorld& w) { w.debug_popup("welcome_back", 1.0); }, {"welcome_back_dialog"}},
      {"home", [](GameWorld& w) { w.debug_popup("continue", 1.0); }, {"event_continue_button"}},
      {"home", [](GameWorld& w) { w.debug_popup("tap_prompt", 1.0); }, {"event_tap_prompt"}},
      {"home", [](GameWorld& w) { w.debug_popup("card_pack", 1.0); }, {"event_card_pack"}},
      {"home", [](GameWorld& w) { w.debug_popup("side_panel", 1.0); }, {"side_panel_collapse"}},
      {"battle_end", [](GameWorld& w) { w.debug_popup("reward", 1.0); }, {"skip_button"}},
      {"home", open(Screen::BuildingPanel), {"wall_upgrade_button"}},
      {"home", open(Screen::UpgradeConfirm), {"upgrade_confirm_button"}},
      {"home",
       [](GameWorld& w) {
         // The shop may open on its treasure tab: the category buttons show on the buildings tab.
         w.debug_open(Screen::Shop, 1.0);
         cv::Rect tab = w.scaler().rect(ref::BUILD_BUILDINGS_TAB);
         w.touch({Gesture::Kind::Tap, {{tab.x + tab.width / 2, tab.y + tab.height / 2}}, {}, 50, 1.0}, 1.1);
       },
       {"build_buildings_tab", "build_troops_button", "build_resources_button", "build_defense_button", "build_traps_button"}},
      {"home", open(Screen::Placing), {"build_place_confirm_button"}},
      {"home",
       [](GameWorld& w) {
         // The confirmation shows once a research is chosen.
         w.debug_open(Screen::Lab, 1.0);
         cv::Rect slot = w.scaler().rect(ref::LAB_RESEARCH_SLOT);
         w.touch({Gesture::Kind::Tap, {{slot.x + slot.width / 2, slot.y + slot.height / 2}}, {}, 50, 1.0}, 1.1);
       },
       {"lab_research_slot", "research_confirm_button"}},
      {"home", open(Screen::Clan), {"donation_request_button"}},
      {"home", open(Screen::Shield), {"magic_shield_screen"}},
      {"attack_menu", open(Screen::AttackMenu), {"find_match_button"}},
      {"army_review", open(Screen::ArmyReview), {"confirm_attack_button", "army_count_roi", "spell_count_roi", "army_training_roi"}},
      {"home",
       [](GameWorld& w) {
         w.debug_open(Screen::Army, 1.0);
         // This tap follows the opening of the army screen, and the cards are cut from the view it
         // leaves.
         w.touch({Gesture::Kind::Tap, {{w.scaler().x(500), w.scaler().y(94)}}, {}, 50, 1.0}, 1.1);
       },
       train_cards},
      {"search", open(Screen::Battle),
       {"next_button", "end_battle_button", "loot_gold_roi", "loot_elixir_roi", "loot_dark_roi", "dead_base_shield_roi",
        "super_goblin_card", "valkyrie_card", "hero_barbarian_king", "hero_archer_queen", "hero_grand_warden",
        "hero_royal_champion", "battle_loot_gold", "battle_loot_elixir"}},
      {"deploy",
       [](GameWorld& w) {
         w.debug_open(Screen::Battle, 1.0);
         // First drop: select the first card and tap open ground on the left of the base.
         cv::Point c = w.card_center(0);
         // The order matters: the card has to be selected before the tap on the ground can drop
         // anything.
         w.touch({Gesture::Kind::Tap, {{c.x, c.y}}, {}, 50, 1.0}, 1.1);
         w.touch({Gesture::Kind::Tap, {{w.scaler().x(150), w.scaler().y(423)}}, {}, 50, 1.0}, 1.2);
       },
       {"surrender_button"}},
      {"battle_end",
       [](GameWorld& w) {
         w.debug_open(Screen::Battle, 1.0);
         cv::Point c = w.card_center(0);
         w.touch({Gesture::Kind::Tap, {{c.x, c.y}}, {}, 50, 1.0}, 1.1);
         w.touch({Gesture::Kind::Tap, {{w.scaler().x(150), w.scaler().y(423)}}, {}, 50, 1.0}, 1.2);
         // With a drop already made, this third tap brings up the confirmation. Its button is the
         // one element_rect falls back to for ok_button.
         cv::Rect s = w.scaler().rect(ref::END_BATTLE_BUTTON);
         w.touch({Gesture::Kind::Tap, {{s.x + s.width / 2, s.y + s.height / 2}}, {}, 50, 1.0}, 1.3);
       },
       {"ok_button"}},
      {"battle_end", [](GameWorld& w) { w.debug_result(2, 1.0); }, {"return_home_claim", "victory_stars"}},
      {"battle_end", [](GameWorld& w) { w.debug_result(0, 1.0); }, {"return_home_button"}},
  };
}

// Where the bot may look for each template: around the place it was cut from, for elements the
// interface keeps in place. Elements that move with the camera (buildings, bubbles, badges) get
// none; cards anywhere along the deploy bar or the training grid; the OK button wherever one of
// its dialogs puts it.
std::map<std::string, cv::Rect> search_regions(const std::map<std::string, cv::Rect>& cut_at, cv::Size size) {
  const Scaler S(size);
  const cv::Rect screen(0, 0, size.width, size.height);
  auto around = [&](const cv::Rect& r) {
    // The margin is a fifth of the longer side, held between 40 and 80 reference units: at the
    // reference size a 100-wide button gets 40, a 300-wide one 60 and an 800-wide one 80. The
    // result is clipped to the screen.
    const int m = std::min(std::max(S.len(40), std::max(r.width, r.height) / 5), S.len(80));
    return cv::Rect(r.x - m, r.y - m, r.width + 2 * m, r.height + 2 * m) & screen;
  };
  static const std::set<std::string> moving{"gold_collector", "elixir_collector", "dark_elixir_drill", "gold_storage",
                                            "elixir_storage", "collector_gold_bubble", "collector_elixir_bubble",
                                            "collector_dark_bubble", "collector_ready_bubble", "upgrade_arrow_badge"};
  std::map<std::string, cv::Rect> out;
  for (const auto& [name, r] : cut_at) {
    // Names with "_roi" and the battle_loot_ names are regions already and need no search region.
    if (name.find("_roi") != std::string::npos || name.rfind("battle_loot_", 0) == 0 || moving.count(name)) continue;
    cv::Rect region = around(r);
    const bool bar_card = name.rfind("hero_", 0) == 0 || name == "super_goblin_card" || name == "valkyrie_card";
    // The height is the difference of the two scaled edges, so the lower edge falls where scaling
    // puts it and is not shifted by rounding a length.
    if (bar_card) region = cv::Rect(0, S.y(ref::CARD_TOP - 24), size.width, S.y(ref::CARD_BOTTOM + 24) - S.y(ref::CARD_TOP - 24)) & screen;
    // The union is the smallest rectangle holding both cards, the first and the one with index 13,
    // so one region serves every troop card wherever it was cut.
    if (name.rfind("troop_", 0) == 0) region = around(S.rect(ref::train_card(0)) | S.rect(ref::train_card(13)));
    // The template is cut from the surrender dialog alone, but the region has to span all three
    // positions known to element_rect.
    if (name == "ok_button") region = around(S.rect(ref::SURRENDER_OK)) | around(S.rect(ref::WELCOME_OK)) | around(S.rect(ref::SHIELD_OK));
    out[name] = region;
  }
  return out;
}

// Tighter crops kept as variants, the way a second calibration of another skin would add them.
const std::vector<std::pair<std::string, int>> VARIANTS{{"attack_button", 12}, {"next_button", 10}, {"ok_button", 8}};

}  // namespace

// Lists what the stages ask for without rendering anything, including elements the scenario may
// not show; export_calibration compares it with what was really cut.
std::vector<ExportItem> export_items(const Scenario& scenario) {
  std::vector<ExportItem> items;
  for (const Stage& st : stages(scenario))
    for (const std::string& n : st.names) {
      // battle_loot_ names are regions without "_roi" in their name, hence the second test. The
      // same rule stands in search_regions and export_calibration, and the three must agree.
      bool roi = n.find("_roi") != std::string::npos || n.rfind("battle_loot_", 0) == 0;
      items.push_back({n, st.key, roi});
    }
  return items;
}

std::vector<CalibrationShot> calibration_shots(const Scenario& sc, cv::Size size, double now_s) {
  std::vector<CalibrationShot> shots;
  for (const Stage& st : stages(sc)) {
    // A new world for each stage, so taps, popups and filled collectors of one cannot show up in
    // the next.
    GameWorld world(sc, size);
    // Set before the setup, so elements that follow the camera are cut at one known zoom.
    world.debug_set_zoom(1.0);
    st.setup(world);
    CalibrationShot shot;
    shot.screen = st.key;
    // Rendered before the rectangles are asked for, so they describe the state seen in this frame.
    shot.frame = world.frame(now_s);
    for (const std::string& name : st.names) {
      auto rect = world.element_rect(name);
      // The part outside the frame is cut off: a 44-wide square starting at x = -10 keeps 34
      // columns. An absent element becomes an empty rectangle, and whatever is under 2 pixels
      // either way is left out, which the export later reports as not drawn.
      cv::Rect r = rect ? (*rect & cv::Rect(0, 0, shot.frame.cols, shot.frame.rows)) : cv::Rect();
      if (r.width >= 2 && r.height >= 2) shot.elements.emplace_back(name, r);
    }
    shots.push_back(std::move(shot));
  }
  return shots;
}

// Returns 0 on success and 1 on failure, with message set in both cases; exceptions derived from
// std::exception do not leave it. Templates are written one by one, so those finished before a
// failure stay on disk.
int export_calibration(const std::string& dir, cv::Size size, const sarvik::Value& scenario, std::string& message) {
  try {
    Scenario sc = parse_scenario(scenario);
    // If either side is not positive, both are replaced: by the scenario's resolution if it has
    // one, otherwise by the reference size.
    if (size.width <= 0 || size.height <= 0) size = sc.resolution.value_or(cv::Size(REF_W, REF_H));
    fs::path root(dir);
    fs::create_directories(root / "templates");
    sarvik::ValueMap rois;
    std::vector<std::string> written, skipped;
    std::set<std::string> drawn;
    std::map<std::string, cv::Rect> cut_at;
    for (const CalibrationShot& shot : calibration_shots(sc, size, 2.0)) {
      const cv::Mat& frame = shot.frame;
      for (const auto& [name, r] : shot.elements) {
        drawn.insert(name);
        // Kept for search_regions, which builds most regions around the place of the cut.
        cut_at[name] = r;
        bool roi = name.find("_roi") != std::string::npos || name.rfind("battle_loot_", 0) == 0;
        // Stored in pixels of this calibration size; a name with "_roi" gets a template below as
        // well.
        if (roi) rois.set(name, sarvik::Value::map({{"x", r.x}, {"y", r.y}, {"w", r.width}, {"h", r.height}}));
        if (name.rfind("battle_loot_", 0) == 0) continue;  // a region only
        cv::Mat crop = frame(r).clone();
        if (!sarvik::image_codec::write_file((root / "templates" / (name + ".png")).string(), crop))
          throw std::runtime_error("cannot write template " + name);
        written.push_back(name);
        for (const auto& [vname, cut] : VARIANTS) {
          if (vname != name) continue;
          // The cut is given for the reference width and scaled with the screen: 12 at 1600
          // becomes 14 at 1920. At least one pixel is taken off, so a variant differs from the
          // full crop even on small screens.
          int m = std::max(1, int(std::lround(cut * size.width / double(REF_W))));
          cv::Rect t(r.x + m, r.y + m, r.width - 2 * m, r.height - 2 * m);
          sarvik::image_codec::write_file((root / "templates" / (name + "__tight.png")).string(), frame(t).clone());
        }
      }
    }
    // Whatever was asked for but gave no usable rectangle is named in the message; it does not
    // make the export fail.
    for (const ExportItem& it : export_items(sc))
      if (!drawn.count(it.name)) skipped.push_back(it.name);
    // The suffix keeps a search region apart from the measured regions in the same table.
    for (const auto& [name, r] : search_regions(cut_at, size))
      rois.set(name + "_search_roi", sarvik::Value::map({{"x", r.x}, {"y", r.y}, {"w", r.width}, {"h", r.height}}));
    // Region file: calibration size first, then the regions in name order.
    std::vector<std::string> keys = rois.keys();
    std::sort(keys.begin(), keys.end());
    sarvik::ValueMap roi_file;
    // Set after the keys were collected, so it stands first in the file and is not counted among
    // the regions in the message.
    roi_file.set("screen_resolution", sarvik::Value::map({{"width", size.width}, {"height", size.height}}));
    for (const std::string& k : keys) roi_file.set(k, *rois.find(k));
    sarvik::write_file_atomic((root / "roi_config.yaml").string(), sarvik::yaml::dump(sarvik::Value(roi_file)));
    // The automatic calibration's input is always cut at its reference size.
    write_master_templates((root / "master_templates").string(), sc, cv::Size(MASTER_W, MASTER_H));
    // Writes into its own two folders under templates and clears only those, so the templates
    // written above remain. An exception from it ends in the handler below, like the others.
    const int scan_templates = export_base_scan_set(root.string(), size, sc);
    message = "calibration set written to " + root.string() + ": " + std::to_string(written.size()) + " templates, " +
              std::to_string(keys.size()) + " regions at " + std::to_string(size.width) + "x" + std::to_string(size.height) +
              ", base scan: " + std::to_string(scan_templates) + " glyph and icon templates with base_scan_geometry.yaml";
    if (!skipped.empty()) {
      message += "; not drawn in this scenario:";
      for (const auto& s : skipped) message += " " + s;
    }
    return 0;
  } catch (const std::exception& e) {
    message = std::string("calibration export failed: ") + e.what();
    return 1;
  }
}

}  // namespace vdevice::world
