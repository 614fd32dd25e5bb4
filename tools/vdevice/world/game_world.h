// The simulated game behind the virtual device's screen: village, army, opponent search,
// battles and interruptions, drawn procedurally through a camera. Registered as screen source
// kind "game"; the calibration exporter cuts its templates from the same frames.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "../screen_source.h"
#include "economy.h"
#include "account_panel.h"
#include "layout.h"
#include "layout_editor.h"
#include "paint.h"
#include "scenario.h"
#include "scenery.h"

namespace vdevice::world {

constexpr const char* LAUNCHER_PACKAGE = "com.android.launcher3";

enum class Screen {
  Launcher, Loading, Home, AttackMenu, ArmyReview, Searching, Battle, SurrenderConfirm, Result,
  Shield, ShieldConfirm, Army, Shop, Placing, BuildingPanel, UpgradeConfirm, Lab, Clan, ExitDialog, LayoutEditor,
  Settings, AccountPanel
};
enum class Modal { None, Popup, ConnectionLost, WelcomeBack };

const char* screen_name(Screen s);

// One card of the deploy bar during a battle.
struct BattleCard {
  UnitSpec unit;
  int remaining = 0;
  bool hero_down = false;     // hero dropped, ability not yet used
  bool ability_used = false;  // hero card spent
  // Drawn grey: a troop card without units, a hero whose ability has been used.
  bool spent() const { return unit.kind == "hero" ? ability_used : remaining <= 0; }
  // Nothing left to send into the battle.
  bool exhausted() const { return unit.kind == "hero" ? hero_down || ability_used : remaining <= 0; }
};

class GameWorld : public ScreenSource {
 public:
  GameWorld(Scenario scenario, cv::Size size);

  cv::Mat frame(double now_s) override;
  void touch(const Gesture& gesture, double now_s) override;
  void key_event(int code, double now_s) override;
  std::string foreground_package(double now_s) override;
  void force_stop(const std::string& package, double now_s) override;
  void launch(const std::string& package, double now_s) override;
  // `game crash`, `game crash_in_battle S`, `game connection_lost`, `game connection_lost_in_battle S`,
  // `game popup KIND`, `game welcome_back`: the interruptions of the scenario, on demand.
  std::string control(const std::vector<std::string>& words, double now_s) override;

  // Read-only views for tests and the exporter.
  Screen screen() const { return screen_; }
  Modal modal() const { return modal_; }
  const std::string& popup_kind() const { return popup_kind_; }
  double zoom() const { return zoom_; }
  const Resources& resources() const { return res_; }
  int trophies() const { return trophies_; }
  const std::vector<BattleCard>& cards() const { return cards_; }
  const BaseSpec& current_base() const { return base_; }
  bool battle_started() const { return battle_started_; }
  double destruction() const;
  cv::Size size() const { return size_; }
  // The size the game draws at: the screen's own with native rendering, else 1600x900.
  cv::Size render_size() const { return sc_.realism.native ? size_ : cv::Size(REF_W, REF_H); }
  const Scaler& scaler() const { return S_; }
  // Device rectangle of a named element on the current screen, if it is drawn there now.
  std::optional<cv::Rect> element_rect(const std::string& name) const;
  // Screen position of the ready bubble of a resource type ("gold", "elixir", "dark").
  std::optional<cv::Point> bubble_point(const std::string& type) const;
  std::optional<cv::Point> upgrade_badge_point() const;
  // Every ready bubble of a type and every upgrade badge on screen.
  std::vector<cv::Point> bubble_points(const std::string& type) const;
  std::vector<cv::Point> upgrade_badge_points() const;
  // Every place a named element is drawn now: several for buildings, bubbles and badges.
  std::vector<cv::Rect> element_rects(const std::string& name) const;
  // Centre of card `slot` on the deploy bar, in device pixels.
  cv::Point card_center(int slot) const;
  // World-to-screen of a battle map point (reference world coordinates).
  cv::Point2d world_to_screen(cv::Point2d w) const;
  cv::Point2d screen_to_world(cv::Point2d p) const;
  cv::Point2d world_to_render(cv::Point2d w) const;
  // Ground class of a screen point in battle: open, forbidden, edge or ui.
  std::string ground_at(cv::Point p) const;

  // Test and export hooks: put the world into a state directly.
  void debug_open(Screen s, double now_s);
  void debug_popup(const std::string& kind_or_modal, double now_s);
  void debug_close_modal();
  void debug_fill_collectors();
  void debug_set_zoom(double z);
  void debug_empty_collectors();
  // No upgrade badges drawn: buildings and bubbles cut for templates stay clean of them.
  void debug_hide_badges(bool hide) { hide_badges_ = hide; }
  // Forgets every drawn layer and the last frame: the next frame is drawn from nothing.
  void debug_drop_frame_caches();
  // Ends the current battle (opening one first) with the given stars.
  void debug_result(int stars, double now_s);

  // The village economy as it stands: buildings with their levels (walls and placed buildings
  // included), free builders, gems, the laboratory and the clan castle.
  const std::vector<Building>& village() const { return village_; }
  const EconomyState& economy() const { return econ_; }
  int free_builders() const;
  bool under_construction(int building) const { return construction_until_.count(building) > 0; }
  // The next level of a building and what it costs; absent at its top (or without data).
  std::optional<ElementLevel> next_level_of(int building) const;
  // Screen point of the upgrade badge over a building (absent when it shows none).
  std::optional<cv::Point> badge_point_of(int building) const;

  // The layout editor and what the village holds for its tray now (drawn buildings with their
  // current levels, walls, traps).
  const LayoutEditor& layout_editor() const { return layout_; }
  LayoutEditor& debug_layout_editor() { return layout_; }
  std::vector<TrayGroup> village_inventory() const { return tray_groups(village_, sc_.village.extra); }

  // The saved accounts (game_accounts.cpp): the one in front (-1 without accounts) and the panel.
  int current_account() const { return account_; }
  std::string current_account_name() const;
  const AccountPanel& account_panel() const { return account_panel_; }

 private:
  struct DeployedUnit {
    cv::Point2d drop;  // world point
    double t0 = 0;     // game time of the drop
    double dps = 1, life = 20;
    int card = -1;
    bool spell = false;
  };

  void advance(double now_s);
  void advance_game(double dt);
  void fire_interruptions();
  void crash_now();
  void emit(nlohmann::json ev);
  void set_screen(Screen s);

  // Gestures by screen.
  void tap(cv::Point p, int duration_ms, bool hold);
  bool tap_modal(cv::Point p);
  void tap_home(cv::Point p);
  void tap_battle(cv::Point p, int duration_ms, bool hold);
  void drag(const Gesture& g);
  void pinch(double scale);
  void pan_camera(cv::Point2d delta_screen);

  // Search and battle.
  void start_search();
  BaseSpec base_at(int index) const;
  void show_next_base();
  void drop_units(int card, cv::Point p, int count);
  void start_battle_clock();
  void end_battle(const std::string& reason);
  void return_home();
  double damage_at(double t) const;
  bool army_spent() const;
  bool fight_over() const;
  void build_cards();

  // Village.
  void collect(const std::string& type);
  long long room(const std::string& type) const;
  long long& res_ref(const std::string& type);
  std::vector<int> upgradable() const;

  // Village economy (village_economy.cpp, economy_render.cpp).
  void init_economy();
  void advance_economy();
  void open_economy_screen(Screen s);
  void tap_economy(cv::Point p);
  void drag_shop(cv::Point a, cv::Point b);
  bool start_upgrade(int building);
  bool place_building();
  bool card_buildable(const ShopItem& item) const;
  bool research_available(int research) const;
  bool request_ready() const;
  int town_hall_level() const;
  long long balance(const std::string& currency) const;
  void spend(const std::string& currency, long long amount);
  std::string economy_static_key() const;
  void draw_building_panel(cv::Mat& img);
  void draw_economy_screen(cv::Mat& img);
  void draw_economy_dynamic(cv::Mat& img);
  int troop_space() const;
  int spell_space() const;
  bool training() const;

  // Drawing.
  std::string static_key() const;
  void draw_static(cv::Mat& img);
  void draw_dynamic(cv::Mat& img);
  const cv::Mat& world_view();
  void draw_home_ui(cv::Mat& img);
  void draw_battle_ui(cv::Mat& img);
  void draw_deploy_bar(cv::Mat& img);
  void draw_card(cv::Mat& img, int slot, const BattleCard& c);
  void draw_panel_screen(cv::Mat& img);
  void draw_modal(cv::Mat& img);
  void draw_launcher(cv::Mat& img);
  void draw_loading(cv::Mat& img);
  void draw_result(cv::Mat& img);
  void draw_dialog(cv::Mat& img, const std::string& title, const std::string& body);
  void backdrop(cv::Mat& img, const cv::Scalar& tint, double alpha) const;

  // Accounts (game_accounts.cpp). Each account keeps its own player state while another plays.
  struct PlayerSlot {
    Resources res, storage;
    int trophies = 0;
    double shield_until = 0;
    std::vector<int> trained;
    std::vector<double> gold, elixir, dark;
  };
  bool accounts_on() const { return account_ >= 0; }
  void init_accounts();
  PlayerSlot save_player() const;
  void load_player(const PlayerSlot& slot);
  void switch_account(int to);
  void tap_account_screens(cv::Point p);
  void draw_account_home(cv::Mat& img);
  void number(cv::Mat& img, const std::string& text, const cv::Rect& ref_rect, int ref_height, Align align) const;
  bool hit(const cv::Rect& ref_rect, cv::Point p) const;
  bool on_battle_map_screen() const { return screen_ == Screen::Battle || screen_ == Screen::SurrenderConfirm; }
  bool village_view() const;

  Scenario sc_;
  cv::Size size_;
  Scaler S_;                         // screen pixels: input and element rectangles
  Scaler R_{cv::Size(REF_W, REF_H)};  // drawing: the reference size, or the screen's with native rendering
  uint64_t frames_drawn_ = 0;
  double now_ = 0;      // last device time seen
  double event_t_ = 0;  // device time of the game step being run (events emitted there happened then)
  double game_t_ = 0;   // game clock
  bool running_ = true;
  bool foreground_ = true;
  Screen screen_ = Screen::Home;
  Modal modal_ = Modal::None;
  std::string popup_kind_;
  int card_pack_cuts_ = 0;
  double loading_until_ = 0;
  double search_until_ = 0;
  bool pending_welcome_ = false;

  Resources res_;
  int trophies_ = 0;
  double shield_until_ = 0;
  std::vector<double> builder_busy_until_;
  std::vector<double> gold_store_, elixir_store_, dark_store_;
  std::vector<Building> village_;
  std::map<int, double> construction_until_;  // village building index → game time
  int selected_building_ = -1;
  int shop_category_ = 0;
  int shop_card_ = -1;
  std::vector<std::vector<ShopItem>> shop_;
  std::vector<int> trained_;      // per composition unit
  double train_budget_ = 0;
  int army_tab_ = 0;

  // Battle.
  int base_index_ = -1;
  BaseSpec base_;
  std::vector<Building> base_buildings_;
  std::vector<BattleCard> cards_;
  int selected_card_ = -1;
  bool battle_started_ = false;
  double scout_start_ = 0, battle_start_ = 0;
  std::vector<DeployedUnit> units_;
  double spell_damage_ = 0;
  bool battle_over_ = false;
  int stars_ = 0;
  Resources loot_won_;
  int trophy_delta_ = 0;
  double end_destruction_ = 0;

  // Camera: zoom shared by all views, centre per view.
  double zoom_ = 1.0;
  cv::Point2d village_cam_{800, 450}, battle_cam_{800, 450};

  std::vector<double> interruption_due_;
  double battle_clock_device_s_ = 0;  // device time the running battle's clock started

  // Caches.
  cv::Mat ground_village_, ground_battle_;
  uint64_t ground_battle_seed_ = ~0ULL;
  cv::Mat canvas_;
  std::string canvas_key_;
  cv::Mat view_;
  std::string view_key_;
  cv::Mat static_frame_;
  std::string static_key_cache_;
  cv::Mat work_frame_;      // the frame being drawn
  cv::Mat composed_frame_;  // the drawing behind the last frame served (before scaling), never written
  cv::Mat served_frame_;    // the last frame served without effects

  EconomyState econ_;
  bool hide_badges_ = false;
  LayoutEditor layout_;

  AccountPanel account_panel_;
  std::vector<PlayerSlot> slots_;
  int account_ = -1;
  int switches_ = 0;
  bool pending_connection_lost_ = false;
};

// Registered factory and exporter (also used directly by tests).
std::unique_ptr<GameWorld> make_game_world(const sarvik::Value& scenario, cv::Size size);
int export_calibration(const std::string& dir, cv::Size size, const sarvik::Value& scenario, std::string& message);

// Elements the exporter writes: template name → how to stage and where to cut.
struct ExportItem {
  std::string name;
  std::string screen;  // calibration screen key
  bool roi = false;
};
std::vector<ExportItem> export_items(const Scenario& scenario);

// One staged frame of the calibration set and the elements cut from it. `now_s` is the device
// time of the frame, so later calls give fresh frames of the same states.
struct CalibrationShot {
  std::string screen;
  cv::Mat frame;
  std::vector<std::pair<std::string, cv::Rect>> elements;  // name → device rectangle
};
std::vector<CalibrationShot> calibration_shots(const Scenario& scenario, cv::Size size, double now_s);

// The master templates of the automatic calibration: every element cut from frames of `size`
// (1920x1080, the reference the calibration assumes by default) into `dir`, with
// master_meta.yaml (resolution, regions in master pixels).
constexpr int MASTER_W = 1920;
constexpr int MASTER_H = 1080;
void write_master_templates(const std::string& dir, const Scenario& scenario, cv::Size size);

}  // namespace vdevice::world
