/*
 * Simulates a village and battle game on a virtual device as a state machine of screens, with
 * modal windows on top, driven by gestures, keys and a clock. Entry points that take now_s first
 * call advance, which turns device time into scaled game time, runs economy, training, search and
 * battle in small steps, and then fires due interruptions. A gesture passes from touch to tap or
 * drag, where an open modal takes it before the current screen can. A battle runs from
 * start_search through show_next_base and the battle clock to end_battle, and return_home then
 * credits the loot. Changes are reported as JSON events through emit, and nearly all decisions
 * rest on the shared screen_, modal_, running_ and game_t_.
 */
#include "game_world.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vdevice::world {
namespace {

constexpr double HOLD_DROP_INTERVAL_MS = 155.0;  // a 3000 ms hold releases about 20 units
// Hit points per game second, and a factor on the scenario's unit_life_s, so a hero fights twice
// as long as other units.
constexpr double HERO_DPS = 22, HERO_LIFE_FACTOR = 2.0;
constexpr double SIEGE_DPS = 16;
constexpr double SPELL_DAMAGE_SHARE = 0.025;  // of the base's hit points per spell
constexpr int KEY_HOME = 3, KEY_BACK = 4;

// Folds two numbers into one well-spread 64-bit seed. Unsigned overflow wraps by definition, so
// the same pair gives the same seed on every run, which base_at relies on.
uint64_t mix(uint64_t a, uint64_t b) {
  uint64_t x = a * 0x9E3779B97F4A7C15ULL ^ (b + 0x632BE59BD9B4E019ULL + (a << 6) + (a >> 2));
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  return x;
}

// The two axis distances, as shares of the half-width a and half-height b, may add up to at most
// 1. With a = 100 and b = 50, an offset of (50, 25) gives 0.5 + 0.5 and still counts as inside.
// Both a and b must be positive.
bool in_diamond(cv::Point2d p, double cx, double cy, double a, double b) {
  return std::abs(p.x - cx) / a + std::abs(p.y - cy) / b <= 1.0;
}

}  // namespace

// These strings go into the emitted events, so renaming one changes what event consumers see.
const char* screen_name(Screen s) {
  switch (s) {
    case Screen::Launcher: return "launcher";
    case Screen::Loading: return "loading";
    case Screen::Home: return "home";
    case Screen::AttackMenu: return "attack_menu";
    case Screen::ArmyReview: return "army_review";
    case Screen::Searching: return "searching";
    case Screen::Battle: return "battle";
    case Screen::SurrenderConfirm: return "surrender_confirm";
    case Screen::Result: return "result";
    case Screen::Shield: return "shield";
    case Screen::ShieldConfirm: return "shield_confirm";
    case Screen::Army: return "army";
    case Screen::Shop: return "shop";
    case Screen::Placing: return "placing";
    case Screen::BuildingPanel: return "building_panel";
    case Screen::UpgradeConfirm: return "upgrade_confirm";
    case Screen::Lab: return "lab";
    case Screen::Clan: return "clan";
    case Screen::ExitDialog: return "exit_dialog";
    case Screen::LayoutEditor: return "layout_editor";
    case Screen::Settings: return "settings";
    case Screen::AccountPanel: return "account_panel";
  }
  return "?";
}

// The layout callback captures this, so the world must stay at one address while layout_ can call
// it. layout_ also reads sc_.seed, which needs sc_ to be declared before it in the class, since
// members are initialised in declaration order.
GameWorld::GameWorld(Scenario scenario, cv::Size size)
    : sc_(std::move(scenario)), size_(size), S_(size), layout_([this](nlohmann::json ev) { emit(std::move(ev)); }, sc_.seed) {
  if (sc_.realism.native) R_ = Scaler(size_);
  res_ = sc_.resources;
  // Starting resources above the storage limit are cut down to it, so room() starts from a
  // consistent state.
  res_.gold = std::min(res_.gold, sc_.storage.gold);
  res_.elixir = std::min(res_.elixir, sc_.storage.elixir);
  res_.dark = std::min(res_.dark, sc_.storage.dark);
  trophies_ = sc_.trophies;
  shield_until_ = sc_.shield_s;
  builder_busy_until_.assign(std::max(0, sc_.builders), 0.0);
  // A busy-until time of 1e12 game seconds is practically never reached. With 5 builders of which
  // 2 are free, the first three entries stay busy for the whole run.
  for (int i = 0; i < sc_.builders - sc_.free_builders; ++i) builder_busy_until_[i] = 1e12;
  gold_store_.assign(std::max(0, sc_.gold_collectors.count), double(sc_.gold_collectors.start));
  elixir_store_.assign(std::max(0, sc_.elixir_collectors.count), double(sc_.elixir_collectors.start));
  dark_store_.assign(std::max(0, sc_.dark_drills.count), double(sc_.dark_drills.start));
  // Built from the store counts so that the k-th building of a collector kind belongs to the k-th
  // entry of its store. bubble_points depends on that pairing.
  village_ = village_buildings(int(gold_store_.size()), int(elixir_store_.size()), int(dark_store_.size()));
  apply_village_levels(sc_.village, village_);
  shop_ = sc_.shop;
  init_economy();
  // trained_ runs parallel to sc_.units: the same index means the same unit type everywhere below.
  trained_.resize(sc_.units.size(), 0);
  for (size_t i = 0; i < sc_.units.size(); ++i) trained_[i] = sc_.army_start_full ? sc_.units[i].count : 0;
  zoom_ = sc_.start_zoom;
  // Kept index for index with sc_.interruptions. Entries are device seconds, and a negative value
  // marks an interruption that is finished.
  for (const auto& it : sc_.interruptions) interruption_due_.push_back(it.at_s);
  init_accounts();
}

// Stamps three times on an event: t is the device time the clock has been advanced to, at is the
// device time of the simulation step that caused it, and game_t is the scaled game time.
void GameWorld::emit(nlohmann::json ev) {
  ev["t"] = now_;
  ev["at"] = event_t_;
  ev["game_t"] = game_t_;
  if (accounts_on()) ev["account"] = current_account_name();  // the account in front
  if (on_world_event) on_world_event(ev);
}

// Setting the current screen again does nothing and emits nothing, so screen_changed marks real
// changes only.
void GameWorld::set_screen(Screen s) {
  if (s == screen_) return;
  // Leaving the editor by any route, a crash included, closes the layout here. It has to happen
  // before screen_ changes, and it also runs when the layout has already closed itself.
  if (screen_ == Screen::LayoutEditor) layout_.close(screen_name(s));
  screen_ = s;
  emit({{"event", "screen_changed"}, {"screen", screen_name(s)}});
}

// Decides which camera is in use: these screens share village_cam_, while pan_camera and the
// coordinate conversions fall back to battle_cam_ for the others.
bool GameWorld::village_view() const {
  return screen_ == Screen::Home || screen_ == Screen::Placing || screen_ == Screen::BuildingPanel ||
         screen_ == Screen::UpgradeConfirm || screen_ == Screen::ExitDialog;
}

// ---- clock ----

void GameWorld::advance(double now_s) {
  // A time that is not later than now_ moves nothing, so repeated calls with the same time are
  // harmless to the clock. Due interruptions are still checked below.
  if (now_s > now_) {
    double dt = (now_s - now_) * sc_.time_scale;
    now_ = now_s;
    // Small steps keep the battle's end conditions exact enough.
    while (dt > 0) {
      // For example, 1.2 game seconds are run as steps of 0.5, 0.5 and 0.2.
      double step = std::min(dt, 0.5);
      dt -= step;
      // dt is now the game time still to run, so this is the device time at the end of the current
      // step. Going from 10 s to 11 s at time_scale 2 starts with dt = 2; after the first step 1.5
      // remain and event_t_ is 11 - 0.75 = 10.25.
      event_t_ = now_s - dt / sc_.time_scale;
      advance_game(step);
    }
  }
  event_t_ = now_;
  // Runs once after all steps, so an interruption sees the state at the end of the advance, not
  // the one at its exact due time.
  fire_interruptions();
}

void GameWorld::advance_game(double dt) {
  // Game time moves on even while the game is not running, so deadlines held against game_t_, such
  // as the shield and the builders, keep expiring. Everything after the next line stands still
  // until the next launch. A game that is merely in the background still runs.
  game_t_ += dt;
  if (!running_) return;
  // Collectors fill; storages do not.
  auto fill = [&](std::vector<double>& store, const CollectorSpec& c) {
    // At 3600 per hour a collector gains 0.5 in a half-second step, which is why stores are
    // doubles. Filling stops at the capacity.
    for (double& v : store) v = std::min(double(c.capacity), v + c.rate_per_hour / 3600.0 * dt);
  };
  fill(gold_store_, sc_.gold_collectors);
  fill(elixir_store_, sc_.elixir_collectors);
  fill(dark_store_, sc_.dark_drills);
  // Upgrades, new buildings and researches finish.
  advance_economy();
  // Training refills the composition while no battle is using the army.
  if (sc_.auto_retrain && screen_ != Screen::Battle && screen_ != Screen::SurrenderConfirm) {
    // Saved-up training seconds. At 2 s per space a unit of 5 space costs 10 s, so the budget has
    // to grow over twenty half-second steps before one is added.
    train_budget_ += dt;
    for (size_t i = 0; i < sc_.units.size(); ++i) {
      const UnitSpec& u = sc_.units[i];
      while (trained_[i] < u.count) {
        // Heroes cost no time, but they still wait for their turn in the queue behind an
        // unfinished type listed earlier.
        double cost = u.kind == "hero" ? 0.0 : sc_.train_s_per_space * u.space;
        if (cost > train_budget_) break;
        train_budget_ -= cost;
        trained_[i]++;
        // Emitted once per type, when its last missing unit is done, not for each unit.
        if (trained_[i] == u.count) emit({{"event", "trained"}, {"unit", u.name}, {"count", u.count}});
      }
      if (trained_[i] < u.count) break;  // queue order: one unit type after the other
    }
    // With nothing left to train, leftover time is dropped. Otherwise idle minutes would pile up
    // as credit and the next army would appear at once.
    if (!training()) train_budget_ = 0;
  }
  if (screen_ == Screen::Loading && game_t_ >= loading_until_) {
    set_screen(Screen::Home);
    // The connection window goes first. Its reconnect button leads through Loading again, and on
    // that second arrival the branch below opens the welcome window.
    if (pending_connection_lost_ && modal_ == Modal::None) {
      // The new account's village did not load: retry, then the welcome (still pending).
      pending_connection_lost_ = false;
      modal_ = Modal::ConnectionLost;
      emit({{"event", "popup_opened"}, {"kind", "connection_lost"}});
    } else if (pending_welcome_ && modal_ == Modal::None) {
      modal_ = Modal::WelcomeBack;
      emit({{"event", "popup_opened"}, {"kind", "welcome_back"}});
      pending_welcome_ = false;
    } else if (modal_ == Modal::None) {
      pending_welcome_ = false;
    }
  }
  if (screen_ == Screen::Searching && game_t_ >= search_until_) show_next_base();
  if (on_battle_map_screen() && !battle_over_) {
    // Scouting ends by itself: when its time is up the battle clock starts even though nothing has
    // been dropped.
    if (!battle_started_ && game_t_ - scout_start_ >= sc_.scout_time_s) start_battle_clock();
    if (battle_started_) {
      // Destruction is tested before the time limit, so a base that falls in the very last step is
      // reported as destroyed.
      if (destruction() >= 1.0) end_battle("destroyed");
      else if (game_t_ - battle_start_ >= sc_.battle_time_s) end_battle("time_limit");
      else if (army_spent() && fight_over()) end_battle("army_spent");
    }
  }
}

// Interruptions that cannot happen yet stay due and are tried again on every later advance, so a
// popup planned during a battle opens once the home screen is back.
void GameWorld::fire_interruptions() {
  for (size_t i = 0; i < sc_.interruptions.size(); ++i) {
    const Interruption& it = sc_.interruptions[i];
    if (interruption_due_[i] < 0 || now_ < interruption_due_[i]) continue;
    // A non-negative in_battle_s adds a second condition: that many device seconds, not game
    // seconds, must have passed since the battle clock started.
    if (it.in_battle_s >= 0 &&
        !(on_battle_map_screen() && battle_started_ && !battle_over_ && now_ - battle_clock_device_s_ >= it.in_battle_s))
      continue;
    bool fired = false;
    bool in_game = running_ && foreground_ && screen_ != Screen::Loading && screen_ != Screen::Launcher;
    // A crash counts as fired even when the game is not running, in which case crash_now changes
    // nothing.
    if (it.type == "crash") {
      crash_now();
      fired = true;
    } else if (it.type == "connection_lost") {
      if (in_game && modal_ == Modal::None) {
        modal_ = Modal::ConnectionLost;
        emit({{"event", "connection_lost"}});
        fired = true;
      }
    } else if (it.type == "welcome_back" || it.type == "popup") {
      if (in_game && modal_ == Modal::None && screen_ == Screen::Home) {
        if (it.type == "welcome_back") {
          modal_ = Modal::WelcomeBack;
          popup_kind_.clear();
        } else {
          modal_ = Modal::Popup;
          popup_kind_ = it.kind;
          // The cut count belongs to one popup, so each newly opened card pack needs its full
          // three cuts.
          card_pack_cuts_ = 0;
        }
        emit({{"event", "popup_opened"}, {"kind", it.type == "popup" ? it.kind : "welcome_back"}});
        fired = true;
      }
    }
    // The next time counts from the actual firing, not from the planned one. An entry due at 60 s
    // that could only fire at 75 s with every_s = 60 comes again at 135 s. One without a repeat is
    // marked finished.
    if (fired) interruption_due_[i] = it.every_s > 0 ? now_ + it.every_s : -1;
  }
}

void GameWorld::crash_now() {
  if (!running_) return;
  // Reported while the battle screen is still set, since the check looks at screen_. end_battle is
  // not called, so no loot is won and trained_ keeps its counts.
  if (on_battle_map_screen() && !battle_over_) emit({{"event", "battle_ended"}, {"reason", "game_crashed"}, {"stars", 0}});
  running_ = false;
  foreground_ = false;
  modal_ = Modal::None;
  battle_over_ = true;
  set_screen(Screen::Launcher);
  emit({{"event", "game_crashed"}});
}

// Runs one text command and answers with a line that starts with "ok" or "error". Commands that
// disturb the game become interruptions due now, so they follow the same rules as those of the
// scenario.
std::string GameWorld::control(const std::vector<std::string>& words, double now_s) {
  advance(now_s);
  if (words.empty()) return "error expected a game command";
  const std::string& what = words[0];
  // Accepts exactly one operand that is a complete non-negative number: "12.5" passes, while
  // "12s", "-1", "nan" and an extra word are refused. The negated comparison is what catches NaN.
  auto seconds = [&](size_t at) -> std::optional<double> {
    if (words.size() != at + 1) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(words[at].c_str(), &end);
    if (end == words[at].c_str() || *end != '\0' || !(v >= 0)) return std::nullopt;
    return v;
  };
  Interruption it;
  it.at_s = now_;
  if (what == "crash" && words.size() == 1) {
    it.type = "crash";
  } else if (what == "connection_lost" && words.size() == 1) {
    it.type = "connection_lost";
  } else if (what == "crash_in_battle" || what == "connection_lost_in_battle") {
    auto s = seconds(1);
    if (!s) return "error usage: game " + what + " SECONDS";
    it.type = what == "crash_in_battle" ? "crash" : "connection_lost";
    it.in_battle_s = *s;
  } else if (what == "popup" && words.size() == 2) {
    static const std::set<std::string> kinds = {"continue", "tap_prompt", "card_pack", "side_panel", "reward"};
    if (!kinds.count(words[1])) return "error unknown popup kind '" + words[1] + "'";
    it.type = "popup";
    it.kind = words[1];
  } else if (what == "account" && words.size() == 1) {
    return accounts_on() ? "ok " + current_account_name() : "error no accounts";
  } else if (what == "welcome_back" && words.size() == 1) {
    it.type = "welcome_back";
  } else {
    return "error unknown game command '" + what + "'";
  }
  // Both vectors must grow together, because fire_interruptions indexes them in step. An answer of
  // "ok" means the entry was queued; if its conditions do not hold yet it fires later.
  sc_.interruptions.push_back(it);
  interruption_due_.push_back(it.at_s);
  fire_interruptions();
  return "ok";
}

// ---- app lifecycle ----

std::string GameWorld::foreground_package(double now_s) {
  advance(now_s);
  // A stopped game and a game in the background look the same from outside: the launcher is in
  // front.
  return running_ && foreground_ ? sc_.package : LAUNCHER_PACKAGE;
}

void GameWorld::force_stop(const std::string& package, double now_s) {
  advance(now_s);
  if (package != sc_.package || !running_) return;
  // Must come before set_screen, as the test depends on the battle screen still being current.
  if (on_battle_map_screen() && !battle_over_) emit({{"event", "battle_ended"}, {"reason", "game_stopped"}, {"stars", 0}});
  running_ = false;
  foreground_ = false;
  modal_ = Modal::None;
  battle_over_ = true;
  set_screen(Screen::Launcher);
  emit({{"event", "game_stopped"}});
}

void GameWorld::launch(const std::string& package, double now_s) {
  advance(now_s);
  if (package != sc_.package) return;
  // Launching a running game only brings it to the front; screen, modal and battle stay as they
  // were.
  if (running_) {
    foreground_ = true;
    return;
  }
  running_ = true;
  foreground_ = true;
  modal_ = Modal::None;
  // A game-time deadline that advance_game checks. The welcome window requested on the next line
  // waits until this loading has ended.
  loading_until_ = game_t_ + sc_.load_s;
  pending_welcome_ = sc_.welcome_back_on_launch;
  // The centre of the 1600 by 900 world. The zoom is not reset here.
  village_cam_ = {800, 450};
  set_screen(Screen::Loading);
  emit({{"event", "game_launched"}});
}

// ---- input ----

bool GameWorld::hit(const cv::Rect& ref_rect, cv::Point p) const { return S_.rect(ref_rect).contains(p); }

void GameWorld::key_event(int code, double now_s) {
  advance(now_s);
  if (!running_ || !foreground_) return;
  if (code == KEY_HOME) {
    // HOME leaves running_ set, so time, training and a running battle go on in the background.
    foreground_ = false;
    emit({{"event", "game_backgrounded"}});
    return;
  }
  if (code != KEY_BACK || modal_ != Modal::None) return;  // event windows ignore BACK
  // BACK goes up one level. Battle, Searching, Loading and Result are not listed and ignore it.
  switch (screen_) {
    case Screen::Home: set_screen(Screen::ExitDialog); break;
    case Screen::ExitDialog: set_screen(Screen::Home); break;
    case Screen::AttackMenu: case Screen::ArmyReview: case Screen::Army: case Screen::Shop: case Screen::Placing:
    case Screen::BuildingPanel: case Screen::UpgradeConfirm: case Screen::Lab: case Screen::Clan: case Screen::Shield:
      set_screen(Screen::Home);
      break;
    case Screen::ShieldConfirm: set_screen(Screen::Shield); break;
    case Screen::Settings: set_screen(Screen::Home); break;
    case Screen::AccountPanel: set_screen(Screen::Settings); break;
    case Screen::LayoutEditor:
      // The editor handles BACK itself first; the screen is left only if that closed the layout.
      layout_.back();
      if (!layout_.is_open()) set_screen(Screen::Home);
      break;
    case Screen::SurrenderConfirm: set_screen(Screen::Battle); break;
    default: break;
  }
}

void GameWorld::touch(const Gesture& g, double now_s) {
  if (g.duration_ms > 0) {
    // A press belongs to the screen it began on: one that outlived its screen (a hold when the
    // battle ended, say) neither drops nor presses anything on the next one.
    advance(now_s - g.duration_ms / 1000.0);
    const Screen began_on = screen_;
    const Modal began_under = modal_;
    advance(now_s);
    // A modal that opened or closed during the press discards it too, not just a new screen.
    if (screen_ != began_on || modal_ != began_under) {
      emit({{"event", "press_outlived_screen"}, {"kind", g.kind == Gesture::Kind::Hold ? "hold" : "press"},
            {"began_on", screen_name(began_on)}});
      return;
    }
  }
  advance(now_s);
  if (g.start.empty()) return;
  cv::Point p0(g.start[0].x, g.start[0].y);
  switch (g.kind) {
    case Gesture::Kind::Tap: tap(p0, g.duration_ms, false); break;
    case Gesture::Kind::Hold: tap(p0, g.duration_ms, true); break;
    case Gesture::Kind::Drag: drag(g); break;
    case Gesture::Kind::Pan: {
      if (g.end.empty()) break;
      // Only the first finger counts for a pan.
      pan_camera(cv::Point2d(g.end[0].x - g.start[0].x, g.end[0].y - g.start[0].y));
      emit({{"event", "camera_panned"}, {"dx", g.end[0].x - g.start[0].x}, {"dy", g.end[0].y - g.start[0].y}});
      break;
    }
    case Gesture::Kind::Pinch: pinch(g.scale); break;
  }
}

void GameWorld::pinch(double scale) {
  if (!running_ || !foreground_ || modal_ != Modal::None) return;
  if (!(village_view() || on_battle_map_screen())) return;
  // Written as a negation so that NaN is refused along with zero and negative scales.
  if (!(scale > 0)) return;
  double before = zoom_;
  // One gesture changes the zoom by a limited factor. With pinch_min_factor 0.5 and zoom 3, a
  // scale of 0.2 gives 1.5 rather than 0.6, and getting further out takes a second pinch. The
  // lower limit of 1.0 keeps the view no larger than the 1600 by 900 world.
  if (scale < 1.0)
    zoom_ = std::max(1.0, zoom_ * std::max(scale, sc_.pinch_min_factor));
  else
    zoom_ = std::min(sc_.max_zoom, zoom_ * std::min(scale, 1.0 / sc_.pinch_min_factor));
  pan_camera({0, 0});  // keeps the centre inside the world at the new zoom
  emit({{"event", "zoom_changed"}, {"from", before}, {"to", zoom_}, {"at_limit", zoom_ <= 1.0}});
}

void GameWorld::pan_camera(cv::Point2d d) {
  if (!(village_view() || on_battle_map_screen())) return;
  cv::Point2d& cam = village_view() ? village_cam_ : battle_cam_;
  // The camera moves against the finger, so the ground follows it. Device pixels become world
  // units by dividing by the screen scale and the zoom.
  cam.x -= d.x / (S_.sx * zoom_);
  cam.y -= d.y / (S_.sy * zoom_);
  // Half of the visible world. At zoom 2 that is 400 by 225, so cam.x may lie from 400 -
  // WORLD_MARGIN_X to 1200 + WORLD_MARGIN_X. std::clamp needs the lower bound not to exceed the
  // upper one, which a zoom of at least 1 guarantees for non-negative margins.
  double hx = 800 / zoom_, hy = 450 / zoom_;
  cam.x = std::clamp(cam.x, -WORLD_MARGIN_X + hx, 1600 + WORLD_MARGIN_X - hx);
  cam.y = std::clamp(cam.y, -WORLD_MARGIN_Y + hy, 900 + WORLD_MARGIN_Y - hy);
}

// The camera point lands in the screen centre. With the camera at (800, 450) and zoom 2, world x
// 900 becomes (100 * 2 + 800) * S_.sx, that is 1000 reference units. screen_to_world is the exact
// inverse, so a change here has to be made there as well.
cv::Point2d GameWorld::world_to_screen(cv::Point2d w) const {
  const cv::Point2d& cam = village_view() ? village_cam_ : battle_cam_;
  return {((w.x - cam.x) * zoom_ + 800) * S_.sx, ((w.y - cam.y) * zoom_ + 450) * S_.sy};
}

// Same projection as world_to_screen but with the scale of R_, which the constructor replaces for
// native realism. Touches are always resolved with S_.
cv::Point2d GameWorld::world_to_render(cv::Point2d w) const {
  const cv::Point2d& cam = village_view() ? village_cam_ : battle_cam_;
  return {((w.x - cam.x) * zoom_ + 800) * R_.sx, ((w.y - cam.y) * zoom_ + 450) * R_.sy};
}

cv::Point2d GameWorld::screen_to_world(cv::Point2d p) const {
  const cv::Point2d& cam = village_view() ? village_cam_ : battle_cam_;
  return {(p.x / S_.sx - 800) / zoom_ + cam.x, (p.y / S_.sy - 450) / zoom_ + cam.y};
}

void GameWorld::drag(const Gesture& g) {
  if (!running_ || !foreground_) return;
  cv::Point a(g.start[0].x, g.start[0].y);
  // A drag without an end point is treated as one of zero length.
  cv::Point b = g.end.empty() ? a : cv::Point(g.end[0].x, g.end[0].y);
  if (modal_ == Modal::Popup && popup_kind_ == "card_pack") {
    // A cut must cross the pack.
    cv::Rect pack = S_.rect(ref::EVENT_CARD_PACK);
    // The stroke must start and end on opposite sides of the pack's vertical middle line, and its
    // height range must overlap the pack. For a pack from x 700 to 900 a stroke from 650 to 950
    // counts, one from 710 to 790 does not.
    bool crosses = std::min(a.x, b.x) < pack.x + pack.width / 2 && std::max(a.x, b.x) > pack.x + pack.width / 2 &&
                   std::min(a.y, b.y) < pack.y + pack.height && std::max(a.y, b.y) > pack.y;
    // The short circuit means only a crossing stroke raises the count; the third one closes the
    // window.
    if (crosses && ++card_pack_cuts_ >= 3) {
      modal_ = Modal::None;
      emit({{"event", "popup_closed"}, {"kind", "card_pack"}, {"cuts", card_pack_cuts_}});
    }
    return;
  }
  if (modal_ != Modal::None) return;
  if (screen_ == Screen::Shop) return drag_shop(a, b);
  // The editor and the account panel work in reference coordinates, so device points are converted
  // before being passed on.
  if (screen_ == Screen::LayoutEditor) return layout_.drag(S_.to_ref(a), S_.to_ref(b), g.duration_ms);
  if (screen_ == Screen::AccountPanel) {
    const double moved = account_panel_.drag(S_.to_ref(a), S_.to_ref(b), g.duration_ms);
    emit({{"event", "account_list_scrolled"}, {"moved", moved}, {"scroll", account_panel_.scroll()}});
    return;
  }
  if (village_view() || on_battle_map_screen()) {
    pan_camera(cv::Point2d(b.x - a.x, b.y - a.y));
    emit({{"event", "camera_panned"}, {"dx", b.x - a.x}, {"dy", b.y - a.y}});
  }
}

// Returns true whenever a modal is open, even if the tap missed its button, so that nothing
// underneath can be pressed through it.
bool GameWorld::tap_modal(cv::Point p) {
  auto close = [&](const std::string& kind) {
    modal_ = Modal::None;
    emit({{"event", "popup_closed"}, {"kind", kind}});
  };
  switch (modal_) {
    case Modal::None: return false;
    case Modal::ConnectionLost:
      if (hit(ref::RECONNECT_BUTTON, p)) {
        modal_ = Modal::None;
        // The battle is reported as lost before the screen switches to Loading, because the check
        // needs the old screen. Setting battle_over_ then keeps advance_game from ending it a
        // second time.
        if (on_battle_map_screen() && !battle_over_)
          emit({{"event", "battle_ended"}, {"reason", "connection_lost"}, {"stars", 0}});
        battle_over_ = true;
        // Reconnecting takes half of a full load.
        loading_until_ = game_t_ + sc_.load_s / 2;
        set_screen(Screen::Loading);
        emit({{"event", "reconnected"}});
      }
      return true;
    case Modal::WelcomeBack:
      if (hit(ref::WELCOME_OK, p)) close("welcome_back");
      return true;
    case Modal::Popup:
      // A tap anywhere closes tap_prompt, the other kinds here need their own button, and
      // card_pack matches no branch because only drag can close it.
      if (popup_kind_ == "continue" && hit(ref::EVENT_CONTINUE_BUTTON, p)) close("continue");
      else if (popup_kind_ == "tap_prompt") close("tap_prompt");
      else if (popup_kind_ == "side_panel" && hit(ref::SIDE_PANEL_COLLAPSE, p)) close("side_panel");
      else if (popup_kind_ == "reward" && hit(ref::SKIP_BUTTON, p)) close("reward");
      return true;
  }
  return true;
}

void GameWorld::tap(cv::Point p, int duration_ms, bool hold) {
  if (!running_ || !foreground_) {
    // With the launcher in front only the game icon reacts. It starts a stopped game or brings a
    // backgrounded one forward.
    if (hit(ref::LAUNCHER_GAME_ICON, p)) launch(sc_.package, now_);
    return;
  }
  if (tap_modal(p)) return;
  switch (screen_) {
    case Screen::Launcher: case Screen::Loading: case Screen::Searching: return;
    case Screen::Home: tap_home(p); return;
    case Screen::LayoutEditor:
      layout_.tap(S_.to_ref(p));
      if (!layout_.is_open()) set_screen(Screen::Home);
      return;
    case Screen::Battle: tap_battle(p, duration_ms, hold); return;
    case Screen::Settings: case Screen::AccountPanel: tap_account_screens(p); return;
    case Screen::ExitDialog:
      if (hit(ref::EXIT_CANCEL, p)) set_screen(Screen::Home);
      else if (hit(ref::EXIT_CONFIRM, p)) {
        running_ = false;
        foreground_ = false;
        set_screen(Screen::Launcher);
        emit({{"event", "game_exited"}});
      }
      return;
    case Screen::AttackMenu:
      if (hit(ref::CLOSE_BUTTON, p)) set_screen(Screen::Home);
      else if (hit(ref::FIND_MATCH_BUTTON, p)) {
        // An active shield diverts to its own dialog. Removing it there leads back to Home, so the
        // attack has to be started again from the menu.
        if (shield_until_ > game_t_) set_screen(Screen::Shield);
        else set_screen(Screen::ArmyReview);
      }
      return;
    case Screen::ArmyReview:
      if (hit(ref::CLOSE_BUTTON, p)) set_screen(Screen::Home);
      else if (hit(ref::CONFIRM_ATTACK_BUTTON, p)) start_search();
      return;
    case Screen::Shield:
      if (hit(ref::SHIELD_REMOVE, p)) set_screen(Screen::ShieldConfirm);
      else if (hit(ref::SHIELD_CLOSE, p)) set_screen(Screen::Home);
      return;
    case Screen::ShieldConfirm:
      if (hit(ref::SHIELD_OK, p)) {
        shield_until_ = 0;
        emit({{"event", "shield_removed"}});
        set_screen(Screen::Home);
      } else if (hit(ref::SHIELD_CLOSE, p)) {
        set_screen(Screen::Shield);
      }
      return;
    case Screen::SurrenderConfirm:
      if (hit(ref::SURRENDER_OK, p)) end_battle("surrender");
      else if (hit(ref::SURRENDER_CANCEL, p)) set_screen(Screen::Battle);
      return;
    case Screen::Result:
      if (hit(ref::RESULT_BUTTON, p)) return_home();
      return;
    case Screen::Army:
      if (hit(ref::CLOSE_BUTTON, p)) set_screen(Screen::Home);
      else if (hit(ref::ARMY_TAB, p)) army_tab_ = 0;
      else if (hit(ref::ARMY_TRAIN_TAB, p)) army_tab_ = 1;
      else if (army_tab_ == 1 && hit(ref::ARMY_TRAIN_CONFIRM, p)) {
        emit({{"event", "train_confirmed"}});
        set_screen(Screen::Home);
      } else if (army_tab_ == 1) {
        for (size_t i = 0; i < sc_.units.size(); ++i)
          if (hit(ref::train_card(int(i)), p)) {
            // A tap queues one more unit of that type beyond the composition, within capacity.
            const UnitSpec& u = sc_.units[i];
            // Spells and troops have separate capacities. With 196 of 200 troop space in use, a
            // unit of 5 space is refused and one of 4 is accepted.
            int used = u.kind == "spell" ? spell_space() : troop_space();
            int cap = u.kind == "spell" ? sc_.spell_capacity : sc_.troop_capacity;
            if (u.kind != "hero" && used + u.space <= cap) {
              // Counts as trained at once, without using train_budget_. The count may go above the
              // composition, and automatic training then leaves this type alone.
              trained_[i]++;
              emit({{"event", "train_queued"}, {"unit", u.name}});
            }
          }
      }
      return;
    case Screen::Shop: case Screen::Placing: case Screen::BuildingPanel: case Screen::UpgradeConfirm:
    case Screen::Lab: case Screen::Clan:
      tap_economy(p);
      return;
  }
}

// Fixed buttons are tested before anything in the village, because bubbles and badges move with
// the camera and can lie beneath a button.
void GameWorld::tap_home(cv::Point p) {
  if (accounts_on() && hit(account_ref::SETTINGS_GEAR, p)) return set_screen(Screen::Settings);
  if (hit(ref::ATTACK_BUTTON, p)) return set_screen(Screen::AttackMenu);
  if (hit(ref::ARMY_BUTTON, p)) {
    army_tab_ = 0;
    return set_screen(Screen::Army);
  }
  if (hit(ref::TRAIN_TROOPS_TAB, p)) {
    army_tab_ = 1;
    return set_screen(Screen::Army);
  }
  if (hit(ref::SHOP_BUTTON, p)) return open_economy_screen(Screen::Shop);
  if (hit(layout_ref::EDITOR_BUTTON, p)) {
    // The editor gets the current inventory before the screen changes, so it is already open when
    // the first tap reaches it.
    layout_.open(village_inventory());
    return set_screen(Screen::LayoutEditor);
  }
  if (hit(ref::LAB_BUTTON, p)) return open_economy_screen(Screen::Lab);
  if (hit(ref::CLAN_CASTLE_BUTTON, p)) return open_economy_screen(Screen::Clan);
  // A tap on any ready bubble collects every producer of its type.
  for (const char* type : {"gold", "elixir", "dark"}) {
    for (const cv::Point& b : bubble_points(type))
      if (cv::norm(b - p) <= S_.len(26) * zoom_) return collect(type);
  }
  std::vector<int> up = upgradable();
  for (int i : up) {
    const Building& bd = village_[i];
    // Up and to the right of the building: for size 100 at (800, 450) the badge centre is at world
    // (835, 355).
    cv::Point2d c = world_to_screen({bd.pos.x + bd.size * 0.35, bd.pos.y - bd.size * 0.95});
    if (cv::norm(cv::Point2d(p) - c) <= S_.len(22) * zoom_) {
      // The building panel works on this index into village_, so it is set before the screen
      // changes.
      selected_building_ = i;
      return set_screen(Screen::BuildingPanel);
    }
  }
}

// ---- village ----

long long& GameWorld::res_ref(const std::string& type) {
  if (type == "elixir") return res_.elixir;
  if (type == "dark") return res_.dark;
  // Any name other than "elixir" and "dark" means gold, here and in room().
  return res_.gold;
}

long long GameWorld::room(const std::string& type) const {
  if (type == "elixir") return std::max(0LL, sc_.storage.elixir - res_.elixir);
  if (type == "dark") return std::max(0LL, sc_.storage.dark - res_.dark);
  return std::max(0LL, sc_.storage.gold - res_.gold);
}

void GameWorld::collect(const std::string& type) {
  std::vector<double>& store = type == "gold" ? gold_store_ : type == "elixir" ? elixir_store_ : dark_store_;
  double total = 0;
  for (double v : store) total += std::floor(v);
  // Only whole units are collected, and no more than the storage can take. Stores of 10.7 and 5.4
  // with room for 12 give a total of 15 and an amount of 12.
  long long amount = std::min<long long>((long long)total, room(type));
  long long left = amount;
  // Emptied in order: in that example the first gives 10 and the second 2, leaving 0.7 and 3.4.
  // The fractions stay and go on filling.
  for (double& v : store) {
    double take = std::min(std::floor(v), double(left));
    v -= take;
    left -= (long long)take;
  }
  res_ref(type) += amount;
  emit({{"event", "collected"}, {"type", type}, {"amount", amount}, {"left_in_collectors", (long long)total - amount}});
}

// A builder is free as soon as its busy-until time is reached, so nothing has to be reset when a
// job ends.
int GameWorld::free_builders() const {
  return int(std::count_if(builder_busy_until_.begin(), builder_busy_until_.end(), [&](double t) { return t <= game_t_; }));
}

int GameWorld::troop_space() const {
  int n = 0;
  for (size_t i = 0; i < sc_.units.size(); ++i)
    if (sc_.units[i].kind == "troop") n += trained_[i] * sc_.units[i].space;
  return n;
}

int GameWorld::spell_space() const {
  int n = 0;
  for (size_t i = 0; i < sc_.units.size(); ++i)
    if (sc_.units[i].kind == "spell") n += trained_[i] * sc_.units[i].space;
  return n;
}

// True while any type is below its composition. Extra units of one type do not make up for
// another.
bool GameWorld::training() const {
  for (size_t i = 0; i < sc_.units.size(); ++i)
    if (trained_[i] < sc_.units[i].count) return true;
  return false;
}

std::optional<cv::Point> GameWorld::bubble_point(const std::string& type) const {
  const std::vector<cv::Point> all = bubble_points(type);
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::vector<cv::Point> GameWorld::bubble_points(const std::string& type) const {
  std::vector<cv::Point> out;
  // Bubbles exist only on an uncovered home screen, so a tap or a query elsewhere finds none.
  if (screen_ != Screen::Home || modal_ != Modal::None) return out;
  const std::string kind = type == "gold" ? "gold_collector" : type == "elixir" ? "elixir_collector" : "dark_elixir_drill";
  const std::vector<double>& store = type == "gold" ? gold_store_ : type == "elixir" ? elixir_store_ : dark_store_;
  int k = 0;
  for (const Building& b : village_) {
    if (b.kind != kind) continue;
    if (k < int(store.size()) && store[k] >= sc_.bubble_min) {
      cv::Point2d c = world_to_screen({b.pos.x, b.pos.y - b.size * 1.45});
      cv::Point pt(int(std::lround(c.x)), int(std::lround(c.y)));
      // A bubble whose centre lies off screen is left out, so panning or zooming can change the
      // result.
      if (cv::Rect(0, 0, size_.width, size_.height).contains(pt)) out.push_back(pt);
    }
    // Counts every building of the kind, ready or not, to keep k in line with the store entries.
    ++k;
  }
  return out;
}

std::optional<cv::Point> GameWorld::upgrade_badge_point() const {
  const std::vector<cv::Point> all = upgrade_badge_points();
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::vector<cv::Point> GameWorld::upgrade_badge_points() const {
  std::vector<cv::Point> out;
  // hide_badges_ suppresses the reported points only; tap_home looks at upgradable() directly.
  if (screen_ != Screen::Home || modal_ != Modal::None || hide_badges_) return out;
  for (int i : upgradable())
    if (auto p = badge_point_of(i)) out.push_back(*p);
  return out;
}

// ---- search and battle ----

void GameWorld::start_search() {
  if (sc_.search_cost > 0) {
    if (res_.gold < sc_.search_cost) return;
    // Paid for each search before the waiting starts, so moving on from a base with the next
    // button costs again.
    res_.gold -= sc_.search_cost;
  }
  search_until_ = game_t_ + sc_.search_s;
  set_screen(Screen::Searching);
}

BaseSpec GameWorld::base_at(int index) const {
  if (index < int(sc_.bases.size())) return sc_.bases[index];
  // With three listed bases, index 4 gives the second one again. Without "repeat", indices past
  // the list are generated.
  if (!sc_.bases.empty() && sc_.after_bases == "repeat") return sc_.bases[index % sc_.bases.size()];
  // Each index has its own generator, so a base depends only on the seed, its index and the
  // ranges, not on the bases seen before. The order of the draws is part of the result: a new draw
  // in between would change every value after it.
  std::mt19937_64 g(mix(sc_.seed, uint64_t(index)));
  const BaseRange& r = sc_.generate;
  // An upper limit below the lower one is raised to it, because the distribution requires an
  // ordered range.
  auto pick = [&](long long lo, long long hi) { return std::uniform_int_distribution<long long>(lo, std::max(lo, hi))(g); };
  BaseSpec b;
  b.dead = std::uniform_real_distribution<double>(0, 1)(g) < r.dead_ratio;
  b.gold = pick(r.gold_min, r.gold_max);
  b.elixir = pick(r.elixir_min, r.elixir_max);
  b.dark = pick(r.dark_min, r.dark_max);
  if (b.dead) {  // inactive players sit on full collectors
    // Half as much again but never above the range: 1000 becomes 1500 if gold_max allows it.
    b.gold = std::min(r.gold_max, b.gold * 3 / 2);
    b.elixir = std::min(r.elixir_max, b.elixir * 3 / 2);
  }
  b.trophies_win = int(pick(r.trophies_min, r.trophies_max));
  // Integer arithmetic: 20 to win means 13 to lose, and a win of 1 would give 0 without the
  // minimum.
  b.trophies_lose = std::max(1, b.trophies_win * 2 / 3);
  b.hp = std::uniform_real_distribution<double>(r.hp_min, std::max(r.hp_min, r.hp_max))(g);
  b.league = int(pick(0, 4));
  b.name = "Player " + std::to_string(1000 + pick(0, 8999));
  // Drawn last so that worlds without empty dark storages keep their sequence of bases.
  if (r.no_dark_ratio > 0 && std::uniform_real_distribution<double>(0, 1)(g) < r.no_dark_ratio) b.dark = 0;
  return b;
}

void GameWorld::show_next_base() {
  ++base_index_;
  base_ = base_at(base_index_);
  // The added constant gives the buildings a seed other than the one base_at uses for the same
  // index.
  base_buildings_ = opponent_buildings(mix(sc_.seed, 1000003ULL + uint64_t(base_index_)));
  battle_started_ = false;
  battle_over_ = false;
  // Damage is summed from units_ and spell_damage_, so anything left from the previous base would
  // count against the new one.
  units_.clear();
  spell_damage_ = 0;
  selected_card_ = -1;
  scout_start_ = game_t_;
  battle_cam_ = {800, 450};
  build_cards();
  set_screen(Screen::Battle);
  emit({{"event", "base_shown"}, {"index", base_index_}, {"gold", base_.gold}, {"elixir", base_.elixir},
        {"dark", base_.dark}, {"dead", base_.dead}, {"trophies_win", base_.trophies_win},
        {"trophies_lose", base_.trophies_lose}});
}

// Takes a snapshot of the army. Drops reduce the cards, while trained_ stays as it is until
// end_battle writes the result back. Types with no units get no card, so a card slot is not an
// index into sc_.units.
void GameWorld::build_cards() {
  cards_.clear();
  for (size_t i = 0; i < sc_.units.size(); ++i) {
    if (trained_[i] <= 0) continue;
    BattleCard c;
    c.unit = sc_.units[i];
    c.remaining = trained_[i];
    cards_.push_back(c);
  }
}

void GameWorld::start_battle_clock() {
  // Called for every drop and at the end of scouting; only the first call has an effect.
  if (battle_started_) return;
  battle_started_ = true;
  battle_start_ = game_t_;
  // Device time is kept beside game time because interruptions measure in_battle_s on the device
  // clock.
  battle_clock_device_s_ = now_;
  // The spaces come from trained_, so they show the whole army even though the first unit may
  // already have left its card.
  emit({{"event", "battle_started"}, {"index", base_index_}, {"troop_space", troop_space()},
        {"troop_capacity", sc_.troop_capacity}, {"spell_space", spell_space()}, {"spell_capacity", sc_.spell_capacity}});
}

// Classifies a device point as "ui", "edge", "forbidden" or "open". Interface areas come first
// because they cover the map, and the forbidden diamond is tested only for points within the map.
std::string GameWorld::ground_at(cv::Point p) const {
  for (const cv::Rect& r : {ref::SCOUT_PANEL, ref::BATTLE_TIMER, ref::OWN_GOLD_PILL, ref::OWN_ELIXIR_PILL,
                            ref::OWN_DARK_PILL, ref::DESTRUCTION, ref::NEXT_BUTTON, ref::END_BATTLE_BUTTON,
                            ref::DEPLOY_BAR})
    if (hit(r, p)) return "ui";
  cv::Point2d w = screen_to_world(p);
  using namespace battle_map;
  if (!in_diamond(w, CX, CY, MAP_A, MAP_B)) return "edge";
  if (in_diamond(w, CX, CY, FORBID_A, FORBID_B)) return "forbidden";
  return "open";
}

cv::Point GameWorld::card_center(int slot) const {
  return {S_.x(ref::CARD_FIRST_X + slot * ref::CARD_PITCH), S_.y(0.9 * REF_H)};
}

void GameWorld::tap_battle(cv::Point p, int duration_ms, bool hold) {
  if (battle_over_) return;
  if (!battle_started_ && hit(ref::NEXT_BUTTON, p)) {
    emit({{"event", "base_skipped"}, {"index", base_index_}});
    start_search();
    return;
  }
  if (hit(ref::END_BATTLE_BUTTON, p)) {
    if (battle_started_) {
      set_screen(Screen::SurrenderConfirm);
    } else {
      // Leaving before the clock starts costs nothing: end_battle is skipped, so army and trophies
      // remain unchanged.
      emit({{"event", "battle_ended"}, {"reason", "end_before_deploy"}, {"stars", 0}, {"index", base_index_}});
      battle_over_ = true;
      set_screen(Screen::Home);
    }
    return;
  }
  for (int i = 0; i < int(cards_.size()); ++i) {
    cv::Rect r = S_.rect(ref::card(i));
    if (!r.contains(p)) continue;
    BattleCard& c = cards_[i];
    if (c.unit.kind == "hero" && c.hero_down && !c.ability_used) {
      c.ability_used = true;
      for (auto& u : units_)
        if (u.card == i) u.life += 6;
      emit({{"event", "hero_ability"}, {"unit", c.unit.name}});
    } else if (!c.exhausted()) {
      selected_card_ = i;
    }
    // A tap on a card ends here even if it selected nothing, so it cannot become a drop on the
    // ground behind the bar.
    return;
  }
  if (ground_at(p) == "ui") return;
  if (selected_card_ < 0) return;
  if (hold && !sc_.hold_drops) return;
  // One unit at once and one more per full interval: 310 ms gives 1 + 2 = 3 units, a 3000 ms hold
  // 1 + 19 = 20.
  int count = hold ? 1 + int(duration_ms / HOLD_DROP_INTERVAL_MS) : 1;
  drop_units(selected_card_, p, count);
}

void GameWorld::drop_units(int ci, cv::Point p, int count) {
  BattleCard& c = cards_[ci];
  std::string ground = ground_at(p);
  bool spell = c.unit.kind == "spell";
  // Troops, heroes and sieges need open ground; spells may also land in the forbidden zone.
  bool allowed = spell ? (ground == "open" || ground == "forbidden") : ground == "open";
  if (!allowed) {
    emit({{"event", "drop_refused"}, {"card", c.unit.name}, {"kind", c.unit.kind}, {"x", p.x}, {"y", p.y}, {"ground", ground}});
    return;
  }
  cv::Point2d w = screen_to_world(p);
  for (int k = 0; k < count && !c.exhausted(); ++k) {
    DeployedUnit u;
    // A fixed scatter, so the same drop looks the same on every run: k = 0 is shifted by (-7.5,
    // -6) and k = 1 by (-1.5, 6) world units. Only the touched point was checked for its ground,
    // not the shifted ones.
    u.drop = w + cv::Point2d(((k * 37) % 11 - 5) * 1.5, ((k * 53) % 9 - 4) * 1.5);
    u.t0 = game_t_;
    u.life = sc_.unit_life_s;
    if (c.unit.kind == "hero") {
      u.dps = HERO_DPS;
      u.life *= HERO_LIFE_FACTOR;
      // A hero does not lower remaining. This flag records the drop and lets a later tap on the
      // card trigger the ability.
      c.hero_down = true;
      selected_card_ = -1;
    } else if (c.unit.kind == "siege") {
      u.dps = SIEGE_DPS;
      c.remaining--;
    } else if (spell) {
      u.spell = true;
      u.dps = 0;
      // The full effect counts at once, with no walking or fighting time: four spells make 10
      // percent of the base's hit points.
      spell_damage_ += base_.hp * SPELL_DAMAGE_SHARE;
      c.remaining--;
    } else {
      // A troop's damage per second equals its housing space, so equal space does equal damage
      // whatever the unit.
      u.dps = c.unit.space;
      c.remaining--;
    }
    u.card = ci;
    units_.push_back(u);
    // Comes before the event below, so battle_started precedes the first unit_dropped.
    if (!battle_started_) start_battle_clock();
    emit({{"event", "unit_dropped"}, {"card", c.unit.name}, {"kind", c.unit.kind}, {"x", p.x}, {"y", p.y},
          {"ground", ground}});
  }
  if (c.exhausted() && selected_card_ == ci) selected_card_ = -1;
}

// Computes the total afresh from the drop times instead of adding it up per step, so the step size
// does not affect it.
double GameWorld::damage_at(double t) const {
  double d = spell_damage_;
  for (const DeployedUnit& u : units_) {
    if (u.spell) continue;
    // Nothing is done while walking, and no more than life seconds are fought. With walk_s 3, life
    // 10 and 5 damage per second, a unit dropped at 100 has done 5 * 5 = 25 at 108 and stops at 50
    // from 113 on.
    double fight = std::clamp(t - (u.t0 + sc_.walk_s), 0.0, u.life);
    d += u.dps * fight;
  }
  return d;
}

double GameWorld::destruction() const {
  if (!on_battle_map_screen() && screen_ != Screen::Result) return 0;
  // The result screen shows the value frozen by end_battle, because damage_at would keep growing
  // with the clock.
  if (screen_ == Screen::Result) return end_destruction_;
  // The lower limit of 1 avoids a division by zero for a base without hit points.
  return std::min(1.0, damage_at(game_t_) / std::max(1.0, base_.hp));
}

// Spells left on the bar do not keep a battle going; troops, sieges and heroes do.
bool GameWorld::army_spent() const {
  const bool spells_count = sc_.spells_keep_battle;
  return std::all_of(cards_.begin(), cards_.end(),
                     [spells_count](const BattleCard& c) { return (c.unit.kind == "spell" && !spells_count) || c.exhausted(); });
}

bool GameWorld::fight_over() const {
  for (const DeployedUnit& u : units_)
    if (!u.spell && game_t_ < u.t0 + sc_.walk_s + u.life) return false;
  return true;
}

void GameWorld::end_battle(const std::string& reason) {
  // Must be read before set_screen, as destruction() switches to the stored value on the result
  // screen.
  double d = destruction();
  end_destruction_ = d;
  battle_over_ = true;
  // One star for each threshold reached: 0.8 gives two, 1.0 gives three.
  stars_ = (d >= 0.5) + (d >= 0.75) + (d >= 1.0);
  // Loot is the destroyed share, rounded down: 1001 gold at 0.5 gives 500. It is only noted here
  // and reaches the storages in return_home.
  loot_won_ = {(long long)(base_.gold * d), (long long)(base_.elixir * d), (long long)(base_.dark * d)};
  // No trophies change hands if the clock never started; otherwise a battle without a star costs
  // trophies.
  trophy_delta_ = !battle_started_ ? 0 : stars_ > 0 ? base_.trophies_win : -base_.trophies_lose;
  // Units left on the bar go back to the camps; the rest are spent.
  for (size_t i = 0; i < sc_.units.size(); ++i) trained_[i] = 0;
  for (const BattleCard& c : cards_)
    for (size_t i = 0; i < sc_.units.size(); ++i)
      if (sc_.units[i].name == c.unit.name && c.unit.kind != "hero") trained_[i] += c.remaining;
  for (size_t i = 0; i < sc_.units.size(); ++i)
    if (sc_.units[i].kind == "hero") trained_[i] = 1;
  set_screen(Screen::Result);
  emit({{"event", "battle_ended"}, {"reason", reason}, {"stars", stars_}, {"destruction", d}, {"index", base_index_},
        {"loot", {{"gold", loot_won_.gold}, {"elixir", loot_won_.elixir}, {"dark", loot_won_.dark}}},
        {"trophies", trophy_delta_}});
}

void GameWorld::return_home() {
  // What does not fit is lost and reported as such: 500 won with room for 300 credits 300 and
  // loses 200.
  Resources credited{std::min(loot_won_.gold, room("gold")), std::min(loot_won_.elixir, room("elixir")),
                     std::min(loot_won_.dark, room("dark"))};
  res_.gold += credited.gold;
  res_.elixir += credited.elixir;
  res_.dark += credited.dark;
  trophies_ = std::max(0, trophies_ + trophy_delta_);
  emit({{"event", "resources_credited"}, {"gold", credited.gold}, {"elixir", credited.elixir}, {"dark", credited.dark},
        {"lost", {{"gold", loot_won_.gold - credited.gold}, {"elixir", loot_won_.elixir - credited.elixir},
                  {"dark", loot_won_.dark - credited.dark}}},
        {"trophies", trophies_}});
  // Cleared so that the same winnings cannot be credited again.
  loot_won_ = {};
  trophy_delta_ = 0;
  set_screen(Screen::Home);
}

// ---- hooks ----

void GameWorld::debug_open(Screen s, double now_s) {
  // The debug hooks put the world straight into a state without the taps that normally lead there.
  advance(now_s);
  running_ = true;
  foreground_ = s != Screen::Launcher;
  if (s == Screen::Battle) {
    show_next_base();
    return;
  }
  if (s == Screen::Result) {
    // A result needs a base to refer to, so one is shown first unless a battle is already open.
    if (!on_battle_map_screen()) show_next_base();
    end_battle("debug");
    return;
  }
  if (s == Screen::Searching) {
    start_search();
    return;
  }
  // Far enough ahead that the loading screen stays put instead of turning into Home.
  if (s == Screen::Loading) loading_until_ = game_t_ + 1e9;
  if (s == Screen::Launcher) running_ = false;
  if (s == Screen::BuildingPanel || s == Screen::UpgradeConfirm) {
    auto up = upgradable();
    // These screens need a selected building: the first upgradable one, or index 0 if there is
    // none.
    selected_building_ = up.empty() ? 0 : up[0];
  }
  if (s == Screen::Placing) shop_card_ = 0;
  if (s == Screen::Shop || s == Screen::Lab || s == Screen::Clan) return open_economy_screen(s);
  set_screen(s);
}

// Opens the window on whatever screen is current, without the checks of fire_interruptions and
// without an event.
void GameWorld::debug_popup(const std::string& kind, double now_s) {
  advance(now_s);
  if (kind == "connection_lost") modal_ = Modal::ConnectionLost;
  else if (kind == "welcome_back") modal_ = Modal::WelcomeBack;
  else {
    modal_ = Modal::Popup;
    popup_kind_ = kind;
    card_pack_cuts_ = 0;
  }
}

void GameWorld::debug_close_modal() {
  modal_ = Modal::None;
  popup_kind_.clear();
}

void GameWorld::debug_fill_collectors() {
  for (double& v : gold_store_) v = double(sc_.gold_collectors.capacity);
  for (double& v : elixir_store_) v = double(sc_.elixir_collectors.capacity);
  for (double& v : dark_store_) v = double(sc_.dark_drills.capacity);
}

void GameWorld::debug_empty_collectors() {
  for (auto* v : {&gold_store_, &elixir_store_, &dark_store_})
    for (double& x : *v) x = 0;
}

void GameWorld::debug_result(int stars, double now_s) {
  advance(now_s);
  if (!on_battle_map_screen()) show_next_base();
  // Without a started clock end_battle would set the trophy change to 0.
  start_battle_clock();
  // Each value lies within the range for its star count, as 0.8 does between 0.75 and 1.0. It is
  // passed off as spell damage because that counts at once; units already dropped add to it.
  double d = stars >= 3 ? 1.0 : stars == 2 ? 0.8 : stars == 1 ? 0.6 : 0.2;
  spell_damage_ = d * base_.hp;
  end_battle("debug");
}

void GameWorld::debug_set_zoom(double z) {
  zoom_ = std::clamp(z, 1.0, sc_.max_zoom);
  // A zero pan moves nothing but clamps the camera to the limits of the new zoom.
  pan_camera({0, 0});
}

std::unique_ptr<GameWorld> make_game_world(const sarvik::Value& scenario, cv::Size size) {
  Scenario sc = parse_scenario(scenario);
  // An unusable size falls back to the scenario's resolution, then to the reference size, in which
  // case one reference unit is one pixel.
  if (size.width <= 0 || size.height <= 0) size = sc.resolution.value_or(cv::Size(REF_W, REF_H));
  return std::make_unique<GameWorld>(std::move(sc), size);
}

}  // namespace vdevice::world
