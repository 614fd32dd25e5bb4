/*
 * Measures how well the bot's image reading copes with frames drawn by a simulated game world,
 * whose own state supplies the expected answers. For each frame size evaluate_vision builds an
 * unconnected bot, reads loot and card counts from scout frames, then makes varied village worlds
 * for resource, trophy and army readings and walks them through a list of staged screens. Results
 * gather in tallies that keep counts plus a few examples, and format_report turns them into
 * Markdown tables. The steps on one world share a clock that must keep rising, and the village
 * worlds come from one seeded random generator.
 */
#include "vision_realism/realism_eval.h"

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "app/log.h"
#include "app/migrations.h"
#include "app/text_format.h"
#include "app/yaml_io.h"
#include "attack/deploy_bar.h"
#include "attack/search_cycle.h"
#include "core/bot.h"
#include "image_codec/image_codec.h"
#include "vdevice/world/game_world.h"
#include "village/storage_watch.h"
#include "vision/vision.h"

namespace sarvik::realism {

namespace fs = std::filesystem;
using vdevice::world::GameWorld;
using vdevice::world::Screen;

// Counts add up in full, but the examples stop at 12, so those merged first are the ones that
// stay.
void ReadTally::add(const ReadTally& o) {
  right += o.right;
  wrong += o.wrong;
  unread += o.unread;
  for (const auto& e : o.wrong_examples)
    if (wrong_examples.size() < 12) wrong_examples.push_back(e);
}

// judge_templates passes in single-frame tallies and relies on this cap of 12 to keep the report
// short.
void FindTally::add(const FindTally& o) {
  found += o.found;
  missed += o.missed;
  false_found += o.false_found;
  for (const auto& e : o.examples)
    if (examples.size() < 12) examples.push_back(e);
}

// Keeps the sum and the number of scores instead of a running mean; format_report divides them.
void EvalReport::ScoreRange::add(double s) {
  low = std::min(low, s);
  high = std::max(high, s);
  sum += s;
  ++n;
}

namespace {

std::string size_label(cv::Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// Sorts one reading into the tally. Nothing read is unread, even if the expected value is absent
// too; a value read where none was expected is wrong and shows as "? -> 120". With 1200 expected
// and 120 read, the example starts "1200 -> 120".
void count(ReadTally& t, std::optional<int64_t> expected, std::optional<int64_t> read, const std::string& where) {
  if (!read) {
    ++t.unread;
  } else if (expected && *read == *expected) {
    ++t.right;
  } else {
    ++t.wrong;
    if (t.wrong_examples.size() < 12)
      t.wrong_examples.push_back((expected ? std::to_string(*expected) : std::string("?")) + " -> " +
                                 std::to_string(*read) + " (" + where + ")");
  }
}

// A bot that is never connected, reading frames of one size with the calibration set of the
// working folder.
std::unique_ptr<VellBot> make_reader(cv::Size size) {
  Value config = Value::map();
  config.set_path("config_version", Value(std::string(CONFIG_VERSION)));
  config.set_path("resolution", Value(size_label(size)));
  BotOptions options;
  // The factory hands the options on with the adb lookup switched off, since the frames come from
  // the simulated world and no device is needed.
  options.adb_factory = [](const Value& cfg, device::AdbClientOptions o) {
    o.locate_adb = false;
    return std::make_unique<device::AdbClient>(cfg, std::move(o));
  };
  auto bot = std::make_unique<VellBot>(config, VellBot::LogCallback{}, VellBot::StatusCallback{},
                                       VellBot::StatsCallback{}, std::move(options));
  bot->_detect_and_apply_resolution(false);
  return bot;
}

// The templates the bot can look for: every file of the store but the number regions and the
// variants (matched through their main name).
std::vector<std::string> template_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string file = e.path().filename().string();
    // Five characters is the shortest name with something before ".png". The test is
    // case-sensitive, and files with other endings are passed over.
    if (file.size() < 5 || file.substr(file.size() - 4) != ".png") continue;
    const std::string stem = file.substr(0, file.size() - 4);
    if (stem.find("__") != std::string::npos) continue;
    if (stem.find("_roi") != std::string::npos || stem.rfind("battle_loot_", 0) == 0) continue;
    names.push_back(stem);
  }
  // Directory order is unspecified, so sorting keeps the order of judging, and with it which
  // examples survive the caps, the same between runs.
  std::sort(names.begin(), names.end());
  return names;
}

// One staged screen: what must be found there, what may or may not be, and whether it is home.
struct Stage {
  std::string name;
  std::function<void(GameWorld&, double)> setup;
  std::vector<std::string> shown;
  std::vector<std::string> either;  // partly covered or drawn differently: not judged
  std::optional<bool> home;         // the bot's home decision expected here; absent = either
};

const std::vector<std::string> HOME_BUTTONS{"home_village", "build_shop_button", "attack_button", "train_troops_tab",
                                            "army_button", "lab_button", "clan_castle_button", "builder_free"};
const std::vector<std::string> BUILDINGS{"gold_collector", "elixir_collector", "dark_elixir_drill", "gold_storage",
                                         "elixir_storage"};
const std::vector<std::string> BUBBLES{"collector_gold_bubble", "collector_ready_bubble", "collector_elixir_bubble",
                                       "collector_dark_bubble"};

// For these names a place in a stage's `shown` list is not enough; the world must also report a
// rectangle for them. A new bubble belongs here as well as in BUBBLES, or it would be counted as
// missed on frames where the world draws none.
const std::vector<std::string> MOVING{"collector_gold_bubble", "collector_ready_bubble", "collector_elixir_bubble",
                                      "collector_dark_bubble", "upgrade_arrow_badge"};

// Keeps duplicates, which do no harm because judge_templates turns the lists into sets.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The point is in pixels of the frame, so callers first pass reference coordinates through the
// world's scaler.
void tap(GameWorld& w, cv::Point p, double t) {
  w.touch({vdevice::Gesture::Kind::Tap, {{p.x, p.y}}, {}, 50, 1.0}, t);
}

// The stages run in this order on one world. The lambdas capture each other by value because the
// returned list outlives this call; capturing by reference would leave them dangling.
std::vector<Stage> stages(const std::vector<std::string>& train_cards, bool army_full) {
  // Undoes what the previous stage left behind. The other setups start from it too, so a stage
  // does not depend on which one ran before.
  auto home = [](GameWorld& w, double t) {
    w.debug_close_modal();
    w.debug_open(Screen::Home, t);
    w.debug_set_zoom(1.0);
  };
  auto popup = [home](const std::string& kind) {
    return [home, kind](GameWorld& w, double t) {
      home(w, t);
      w.debug_popup(kind, t);
    };
  };
  auto open = [home](Screen s) {
    return [home, s](GameWorld& w, double t) {
      home(w, t);
      w.debug_open(s, t);
    };
  };
  // Selects the first card and then taps the field. This is what sets "battle" apart from "scout":
  // the first expects surrender_button, the second end_battle_button. The small steps in time keep
  // the taps in order.
  auto dropped = [home](GameWorld& w, double t) {
    home(w, t);
    w.debug_open(Screen::Battle, t);
    tap(w, w.card_center(0), t + 0.01);
    tap(w, w.scaler().pt(150, 423), t + 0.02);
  };
  const std::vector<std::string> cards{"super_goblin_card", "valkyrie_card", "hero_barbarian_king", "hero_archer_queen",
                                       "hero_grand_warden", "hero_royal_champion"};
  std::vector<std::string> village = join({HOME_BUTTONS, BUILDINGS, {"upgrade_arrow_badge"}});
  // Added only for a full army. Otherwise the indicator is in neither list of the home stages, and
  // finding it there is a false find.
  if (army_full) village.push_back("army_full_indicator");
  return {
      {"home",
       [home](GameWorld& w, double t) {
         // With the collectors emptied no bubble is expected, so a bubble found on this stage
         // counts as false.
         w.debug_empty_collectors();
         home(w, t);
       },
       village, {}, true},
      {"home, bubbles",
       [home](GameWorld& w, double t) {
         // Fills the collectors before the screen is opened; which bubbles are then expected is
         // decided by the rectangles the world reports.
         w.debug_fill_collectors();
         home(w, t);
       },
       join({village, BUBBLES}), {}, true},
      {"loading", open(Screen::Loading), {"loading_screen"}, {}, false},
      {"connection lost", popup("connection_lost"), {"connection_lost_dialog", "reconnect_button"}, {}, false},
      {"welcome back", popup("welcome_back"), {"welcome_back_dialog", "ok_button"}, {}, false},
      {"event window", popup("continue"), {"event_continue_button"}, {}, false},
      {"tap prompt", popup("tap_prompt"), {"event_tap_prompt"}, {}, false},
      {"card pack", popup("card_pack"), {"event_card_pack"}, {}, false},
      {"side panel", popup("side_panel"),
       {"side_panel_collapse", "home_village", "build_shop_button", "lab_button", "clan_castle_button", "builder_free"},
       join({{"attack_button", "army_full_indicator", "army_button", "train_troops_tab", "upgrade_arrow_badge"},
             BUILDINGS, BUBBLES}),
       std::nullopt},
      {"reward", popup("reward"), {"skip_button"}, {}, false},
      {"building panel", open(Screen::BuildingPanel), {"wall_upgrade_button", "builder_free"}, join({BUILDINGS, BUBBLES}),
       false},
      {"upgrade confirm", open(Screen::UpgradeConfirm), {"upgrade_confirm_button"}, {}, false},
      // The shop may open on its treasure tab: the category buttons show on the buildings tab.
      {"shop",
       [open](GameWorld& w, double t) {
         open(Screen::Shop)(w, t);
         const cv::Rect tab = w.scaler().rect(vdevice::world::ref::BUILD_BUILDINGS_TAB);
         tap(w, {tab.x + tab.width / 2, tab.y + tab.height / 2}, t + 0.01);
       },
       {"build_buildings_tab", "build_troops_button", "build_resources_button", "build_defense_button",
        "build_traps_button"},
       {}, false},
      {"placing", open(Screen::Placing), {"build_place_confirm_button", "builder_free"}, join({BUILDINGS, BUBBLES}), false},
      // The confirmation shows once a research is chosen; a research the varied world's elixir
      // does not pay for is drawn grey, without it: neither is judged there.
      {"lab",
       [open](GameWorld& w, double t) {
         open(Screen::Lab)(w, t);
         const cv::Rect slot = w.scaler().rect(vdevice::world::ref::LAB_RESEARCH_SLOT);
         tap(w, {slot.x + slot.width / 2, slot.y + slot.height / 2}, t + 0.01);
       },
       {}, {"lab_research_slot", "research_confirm_button"}, false},
      {"clan", open(Screen::Clan), {"donation_request_button"}, {}, false},
      {"shield", open(Screen::Shield), {"magic_shield_screen"}, {}, false},
      {"attack menu", open(Screen::AttackMenu), {"find_match_button"}, {}, false},
      {"army review", open(Screen::ArmyReview), {"confirm_attack_button"}, {}, false},
      {"army training",
       [open](GameWorld& w, double t) {
         open(Screen::Army)(w, t);
         tap(w, w.scaler().pt(500, 94), t + 0.01);
       },
       train_cards, {}, false},
      // The opponent's base has collectors and storages of its own: found there or not, both fine.
      {"scout", open(Screen::Battle), join({{"next_button", "end_battle_button"}, cards}), BUILDINGS, false},
      {"battle", dropped, join({{"surrender_button"}, cards}), BUILDINGS, false},
      {"surrender confirm",
       [dropped](GameWorld& w, double t) {
         // Continues from the battle with a troop dropped, whose last tap is at t + 0.02, so this
         // one comes at t + 0.03.
         dropped(w, t);
         const cv::Rect s = w.scaler().rect(vdevice::world::ref::END_BATTLE_BUTTON);
         tap(w, {s.x + s.width / 2, s.y + s.height / 2}, t + 0.03);
       },
       {"ok_button"}, {}, false},
      {"result, win",
       [home](GameWorld& w, double t) {
         home(w, t);
         w.debug_result(2, t);
       },
       {"return_home_claim", "victory_stars"}, {}, false},
      {"result, loss",
       [home](GameWorld& w, double t) {
         home(w, t);
         w.debug_result(0, t);
       },
       {"return_home_button"}, {}, false},
  };
}

// Judges every template on one staged frame.
void judge_templates(VellBot& bot, GameWorld& world, const cv::Mat& frame, const Stage& stage,
                     const std::vector<std::string>& names, const std::string& where,
                     std::map<std::string, FindTally>& by_name, FindTally& by_size) {
  vision::Vision& v = bot.vision();
  const std::set<std::string> shown(stage.shown.begin(), stage.shown.end());
  const std::set<std::string> either(stage.either.begin(), stage.either.end());
  for (const std::string& name : names) {
    // Names that are not judged are dropped before the search, so they cost no matching time and
    // leave no trace in the tallies.
    if (either.count(name)) continue;
    const std::optional<vision::Match> m = v.template_match(frame, name);
    FindTally t;
    // The world's own rectangles for this element are the reference for where a match may lie.
    // Apart from the moving names, a shown template without a rectangle here always counts as
    // missed, so a new entry in `shown` needs one.
    const std::vector<cv::Rect> places = world.element_rects(name);
    // Bubbles and badges are shown only where the world draws them now.
    const bool drawn_only = std::find(MOVING.begin(), MOVING.end(), name) != MOVING.end();
    const bool expected = shown.count(name) > 0 && (!drawn_only || !places.empty());
    bool in_place = false;
    if (m && expected) {
      for (const cv::Rect& r : places) {
        // The tolerance grows with the element but is at least 6 pixels. A width of 60 gives 10,
        // so the accepted area is 80 wide; a width of 24 would give 4 and is raised to 6.
        const int slack = std::max(6, r.width / 6);
        const cv::Rect around(r.x - slack, r.y - slack, r.width + 2 * slack, r.height + 2 * slack);
        // One hit among several places is enough, as with a row of similar buildings.
        in_place = in_place || around.contains({m->x, m->y});
      }
    }
    if (expected && m && in_place) {
      ++t.found;
    } else if (expected) {
      ++t.missed;
      // Setting SARVIK_EVAL_DUMP to a folder saves a crop three times the size of the expected
      // place, clipped to the frame, for looking at misses by eye.
      if (const char* dump = std::getenv("SARVIK_EVAL_DUMP"); dump && !places.empty()) {
        const cv::Rect r = places[0];
        const cv::Rect around = cv::Rect(r.x - r.width, r.y - r.height, 3 * r.width, 3 * r.height) &
                                cv::Rect(0, 0, frame.cols, frame.rows);
        sarvik::image_codec::write_file(std::string(dump) + "/" + name + "_" + std::to_string(by_size.missed) + ".png", frame(around));
      }
      t.examples.push_back(name + " missed on " + stage.name + " (" + where + ")" +
                           (m ? format(" found at %d,%d", m->x, m->y)
                              : format(" best %.3f", v.best_match_score(frame, name))));
      // A match in the wrong place counts twice: once as a miss of the real element and once as a
      // false find.
      if (m) ++t.false_found;
    } else if (m) {
      // Also reached by a moving element that the stage lists but the world does not draw at this
      // moment.
      ++t.false_found;
      if (const char* dump = std::getenv("SARVIK_EVAL_DUMP")) {
        const cv::Rect around = cv::Rect(m->x - 60, m->y - 60, 120, 120) & cv::Rect(0, 0, frame.cols, frame.rows);
        sarvik::image_codec::write_file(std::string(dump) + "/false_" + name + "_" + std::to_string(by_size.false_found) + ".png", frame(around));
      }
      t.examples.push_back(name + format(" found on %s at %d,%d score %.3f (", stage.name, m->x, m->y, m->score) + where +
                           ")");
    }
    // The same single-frame tally goes into both groupings, so their totals agree.
    by_name[name].add(t);
    by_size.add(t);
  }
}

// The extra harm of the options on one scout frame.
void harm_scout_frame(cv::Mat& frame, VellBot& bot, const EvalOptions& opt, std::mt19937_64& rng) {
  // Without a band depth no random number is drawn here. With one, the draws come from the
  // generator that later makes the village worlds, so those change too.
  if (opt.band_depth > 0) {
    for (const char* name : {"loot_gold_roi", "loot_elixir_roi", "loot_dark_roi"}) {
      const std::optional<vision::Region> roi = bot._roi_from(name);
      if (!roi) continue;
      // The intersection clips the region to the frame, as a cut-out reaching past the edge would
      // make OpenCV throw.
      const cv::Rect r = cv::Rect(roi->x, roi->y, roi->w, roi->h) & cv::Rect(0, 0, frame.cols, frame.rows);
      if (r.empty()) continue;
      // The digits' columns: where the light strokes are.
      cv::Mat light, cols;
      cv::inRange(frame(r), cv::Scalar(190, 190, 190), cv::Scalar(255, 255, 255), light);
      // Collapses the mask to one row in which a column is non-zero if it holds at least one light
      // pixel. The first and last such columns, a and b, bound the digits.
      cv::reduce(light, cols, 0, cv::REDUCE_MAX);
      int a = -1, b = -1;
      for (int x = 0; x < cols.cols; ++x)
        if (cols.at<uint8_t>(0, x)) {
          if (a < 0) a = x;
          b = x;
        }
      if (a < 0) continue;
      // The band covers a fifth of the digits' span but at least 3 columns. With a = 10 and b = 59
      // the span is 50, the width 10, and x0 falls between 10 and 50, so the band stays on the
      // digits.
      const int width = std::max(3, (b - a + 1) / 5);
      // The inner max keeps the range valid for very narrow digits: a = b = 5 gives width 3 and an
      // upper bound of 3, which is raised to 5.
      const int x0 = std::uniform_int_distribution<int>(a, std::max(a, b + 1 - width))(rng);
      cv::Mat band = frame(cv::Rect(r.x + x0, r.y, std::min(width, r.width - x0), r.height));
      // The band shares its pixels with the frame, and since type and size stay the same the
      // result is written straight into it. A depth of 0.4 scales by 0.6, turning 200 into 120.
      band.convertTo(band, -1, 1.0 - opt.band_depth, 0);
    }
  }
  if (opt.brightness != 1.0) frame.convertTo(frame, -1, opt.brightness, 0);
}

// A fresh world with a player, army and storages of its own.
Value varied_world(const Value& base, std::mt19937_64& rng) {
  Value s = base;
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  s.set_path("game.seed", Value(pick(1, 1000000)));
  s.set_path("game.player.trophies", Value(pick(0, 5200)));
  const int64_t cap = pick(900000, 4000000);
  // The dark store holds at least 8000, which is also the limit passed to amount() for dark, so
  // the amount held fits in the store. Gold and elixir share one capacity and are limited by it.
  s.set_path("game.player.storage", Value::map({{"gold", Value(cap)}, {"elixir", Value(cap)}, {"dark", Value(pick(8000, 60000))}}));
  auto amount = [&](int64_t hi) {
    // Every length: a tenth of the amounts below a thousand, some below a hundred.
    const int64_t digits = pick(1, 7);
    // Builds the number digit by digit, so short ones are as likely as long ones. Leading zeros
    // shorten it: the digits 0, 4, 2 give 42. Seven digits can exceed the store, and the min below
    // then makes it exactly full.
    int64_t v = pick(0, 9);
    for (int64_t i = 1; i < digits; ++i) v = v * 10 + pick(0, 9);
    return std::min(v, hi);
  };
  s.set_path("game.player.resources",
             Value::map({{"gold", Value(amount(cap))}, {"elixir", Value(amount(cap))}, {"dark", Value(amount(8000))}}));
  // Drawn before the unit list because the capacities below depend on the counts.
  const int64_t goblins = pick(4, 40), valks = pick(1, 12), breakers = pick(1, 9), rage = pick(1, 6), heal = pick(1, 5);
  ValueList units;
  auto unit = [&](const char* name, int64_t n) { units.push_back(Value::map({{"name", Value(name)}, {"count", Value(n)}})); };
  unit("super_goblin", goblins);
  unit("valkyrie", valks);
  unit("wall_breaker", breakers);
  unit("log_launcher", 1);
  for (const char* h : {"barbarian_king", "archer_queen", "grand_warden", "royal_champion"}) unit(h, 1);
  unit("rage", rage);
  unit("heal", heal);
  s.set_path("game.army.units", Value(units));
  // The lower bound is the space taken by these three troops, so the capacity covers them. It must
  // not pass 340, as the distribution needs low <= high; the largest counts give 40*3 + 12*8 + 9*2
  // = 234. Raising the counts means checking this again.
  s.set_path("game.army.troop_capacity", Value(pick(goblins * 3 + valks * 8 + breakers * 2, 340)));
  // The same rule holds here: at most 6 + 5 = 11 spells against an upper bound of 15.
  s.set_path("game.army.spell_capacity", Value(pick(rage + heal, 15)));
  return s;
}

// Adds up count times space for one kind, spells or troops; heroes and other kinds are left out.
// The scenario must contain game.army.units, because the lookup is dereferenced unchecked;
// varied_world sets it.
int64_t army_space(const Value& scenario, bool spells) {
  int64_t n = 0;
  for (const Value& u : scenario.find_path("game.army.units")->as_list()) {
    const auto spec = vdevice::world::describe_unit(u.get_string("name", ""));
    if (spec.kind != (spells ? "spell" : "troop")) continue;
    n += u.get_int("count", 1) * spec.space;
  }
  return n;
}

}  // namespace

EvalReport evaluate_vision(const EvalOptions& opt) {
  const auto started = std::chrono::steady_clock::now();
  EvalReport report;
  const fs::path old_cwd = fs::current_path();
  // The working folder belongs to the whole process, so other threads that use relative paths must
  // not run alongside this evaluation.
  fs::current_path(opt.calibration_dir);
  // The destructor puts the old folder back even when something below throws. It uses the
  // error_code form because an exception leaving a destructor would end the program.
  struct Restore {
    fs::path dir;
    ~Restore() {
      std::error_code ec;
      fs::current_path(dir, ec);
    }
  } restore{old_cwd};

  const Value base = yaml::parse(opt.scenario_yaml);
  const std::vector<std::string> names =
      opt.only_templates.empty() ? template_names(opt.calibration_dir / "templates") : opt.only_templates;
  std::mt19937_64 rng(opt.seed);
  attack::SearchCycle search(Value::map(), nullptr, nullptr);

  for (const cv::Size size : opt.sizes) {
    const std::string label = size_label(size);
    // A new bot for each size, so nothing set up for one resolution carries over to the next.
    std::unique_ptr<VellBot> bot = make_reader(size);
    village::StorageWatch storage(bot->config());
    attack::SearchCycle reader(bot->config(), nullptr, nullptr);

    // Scout frames: loot and the cards' unit counts.
    {
      Value sc = base;
      // Comes from the options and the width, not from the shared generator. Seed 1 at width 1280
      // gives 7919 + 1280 = 9199, and two sizes of equal width get the same world seed.
      sc.set_path("game.seed", Value(int64_t(opt.seed * 7919 + size.width)));
      auto world = vdevice::world::make_game_world(sc, size);
      double t = 1.0;
      for (int i = 0; i < opt.loot_frames_per_size; ++i) {
        t += 1.37;
        world->debug_open(Screen::Battle, t);
        cv::Mat frame = world->frame(t + 0.2);
        harm_scout_frame(frame, *bot, opt, rng);
        const auto& b = world->current_base();
        reader._evaluate_loot(*bot, frame, 0);  // this frame alone
        const LastLoot& got = bot->last_loot();
        const std::string where = label + format(" frame %d", i);
        count(report.reads["gold"][label], b.gold, got.gold, where);
        count(report.reads["elixir"][label], b.elixir, got.elixir, where);
        // Bases without dark elixir get a row of their own, so reading a zero does not blur the
        // share for real amounts.
        count(report.reads[b.dark == 0 ? "dark (0)" : "dark"][label], b.dark, got.dark, where);
        // A number that was not read is not wrong here, so a frame with unread loot alone is not
        // dumped.
        const bool wrong = (got.gold && *got.gold != b.gold) || (got.elixir && *got.elixir != b.elixir) ||
                           (got.dark && *got.dark != b.dark);
        if (const char* dump = std::getenv("SARVIK_EVAL_DUMP"); dump && wrong)
          sarvik::image_codec::write_file(std::string(dump) + "/wrong_loot_" + label + "_" + std::to_string(i) + ".png", frame);
        report.loot_reads += 3;
        // Card counts are read on frames 0, 4, 8 and so on.
        if (i % 4 == 0) {
          const int slot_y = int(0.9 * size.height);
          for (int k = 0; k < int(world->cards().size()); ++k) {
            const auto& c = world->cards()[k];
            if (c.unit.kind == "hero") continue;
            const cv::Point cc = world->card_center(k);
            const cv::Rect box = attack::troop_badge_rect(cc.x, slot_y);
            const auto raw = bot->vision().ocr_number(frame, vision::Region{box.x, box.y, box.width, box.height});
            // A reading that this check turns into nothing is counted as unread, not as wrong.
            const auto n = attack::sane_troop_count(raw ? std::optional<long long>(*raw) : std::nullopt);
            count(report.reads["card count"][label], c.remaining,
                  n ? std::optional<int64_t>(*n) : std::nullopt, where + " card " + std::to_string(k));
          }
        }
      }
    }

    // Village worlds: own resources, trophies, army counters; and the staged screens.
    const int worlds = std::max(opt.village_worlds_per_size, opt.template_worlds_per_size);
    for (int wi = 0; wi < worlds; ++wi) {
      const Value sc = varied_world(base, rng);
      auto world = vdevice::world::make_game_world(sc, size);
      const std::string where = label + format(" world %d", wi);
      double t = 2.0 + wi * 3.1;
      if (wi < opt.village_worlds_per_size) {
        world->debug_empty_collectors();
        world->debug_open(Screen::Home, t);
        world->debug_set_zoom(1.0);
        const cv::Mat home = world->frame(t + 0.1);
        const village::OwnResources own = storage._read_own_resources(*bot, home);
        count(report.reads["own gold"][label], world->resources().gold, own.gold, where);
        count(report.reads["own elixir"][label], world->resources().elixir, own.elixir, where);
        count(report.reads["own dark"][label], world->resources().dark, own.dark, where);
        count(report.reads["trophies"][label], world->trophies(), reader.read_trophies(*bot, home), where);
        world->debug_open(Screen::ArmyReview, t + 0.5);
        const cv::Mat review = world->frame(t + 0.6);
        const auto troops = bot->regions().army_count_roi();
        const auto spells = bot->regions().spell_count_roi();
        // Packs "X/Y" into one number so that count() can compare both halves at once: 180/200
        // becomes 1800200. The halves stay apart while the capacity is below 10000; here it is at
        // most 340. Wrong examples in the report show this packed form.
        auto ratio = [](std::optional<vision::ArmyCount> c) -> std::optional<int64_t> {
          if (!c) return std::nullopt;
          return c->current * 10000 + c->capacity;
        };
        const int64_t troop_cap = sc.find_path("game.army.troop_capacity")->as_int();
        const int64_t spell_cap = sc.find_path("game.army.spell_capacity")->as_int();
        // Without a region the reading is left out of the tally altogether, not counted as unread.
        if (troops)
          count(report.reads["army X/Y"][label], army_space(sc, false) * 10000 + troop_cap,
                ratio(bot->vision().ocr_army_count(review, *troops)), where);
        if (spells)
          count(report.reads["spells X/Y"][label], army_space(sc, true) * 10000 + spell_cap,
                ratio(bot->vision().ocr_army_count(review, *spells)), where);
      }
      if (wi < opt.template_worlds_per_size) {
        // Taken from this world's own units, so the cards expected on the training screen follow
        // the scenario. Spells get the "troop_" prefix as well.
        std::vector<std::string> train_cards{"army_train_tab", "army_train_confirm"};
        for (const Value& u : sc.find_path("game.army.units")->as_list()) {
          const auto spec = vdevice::world::describe_unit(u.get_string("name", ""));
          if (spec.kind != "hero") train_cards.push_back("troop_" + spec.name + "_card");
        }
        const bool army_full = army_space(sc, false) >= sc.find_path("game.army.troop_capacity")->as_int();
        for (const Stage& stage : stages(train_cards, army_full)) {
          // Each stage has a slot of 0.77. Its setup acts up to t + 0.03 and the frame is taken at
          // t + 0.05, so the taps have happened before the picture and the next stage starts after
          // it.
          t += 0.77;
          stage.setup(*world, t);
          const cv::Mat frame = world->frame(t + 0.05);
          judge_templates(*bot, *world, frame, stage, names, where, report.templates, report.templates_by_size[label]);
          // Tests whether a home decision is expected at all, not whether it is true; the value
          // itself is read with *stage.home.
          if (stage.home) {
            report.home_scores[stage.name].add(bot->vision().best_match_score(frame, "home_village"));
            const bool seen = bot->_is_on_home(frame);
            ReadTally& h = report.home[*stage.home ? "home" : "not home"];
            if (seen == *stage.home) {
              ++h.right;
            } else {
              ++h.wrong;
              // This tally is filled by hand and not through count(), so the limit of 12 is
              // repeated here.
              if (h.wrong_examples.size() < 12) h.wrong_examples.push_back(stage.name + " (" + where + ")");
            }
          }
        }
      }
    }
  }
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return report;
}

std::string format_report(const EvalReport& r) {
  std::ostringstream out;
  // Gathers the labels over every kind first, so a kind that has no readings at some size still
  // gets a cell and the columns line up.
  std::vector<std::string> sizes;
  for (const auto& [kind, by_size] : r.reads)
    for (const auto& [label, t] : by_size)
      if (std::find(sizes.begin(), sizes.end(), label) == sizes.end()) sizes.push_back(label);
  out << "Numbers: right / wrong / unread (share read right)\n\n| kind |";
  for (const auto& s : sizes) out << ' ' << s << " |";
  out << " all |\n|---|";
  // Runs once more than there are sizes, for the "all" column; the separator of the first column
  // is already written.
  for (size_t i = 0; i <= sizes.size(); ++i) out << "---|";
  out << '\n';
  auto cell = [](const ReadTally& t) {
    // An empty tally would divide by zero, so it shows 0.0 % instead.
    const double share = t.total() ? 100.0 * t.right / t.total() : 0.0;
    return format("%d / %d / %d (%.1f %%)", t.right, t.wrong, t.unread, share);
  };
  std::vector<std::string> examples;
  for (const auto& [kind, by_size] : r.reads) {
    out << "| " << kind << " |";
    ReadTally all;
    for (const auto& s : sizes) {
      auto it = by_size.find(s);
      const ReadTally t = it == by_size.end() ? ReadTally{} : it->second;
      out << ' ' << cell(t) << " |";
      // Merging also carries the examples along under their limit, so a kind lists at most 12
      // wrong readings over all sizes, those of the first columns first.
      all.add(t);
    }
    out << ' ' << cell(all) << " |\n";
    for (const auto& e : all.wrong_examples) examples.push_back(kind + ": " + e);
  }
  out << "\nLoot reads: " << r.loot_reads << "\n";
  if (!examples.empty()) {
    out << "\nWrong readings:\n";
    for (const auto& e : examples) out << "- " << e << '\n';
  }
  out << "\nTemplates: found / missed / falsely found\n\n| size | found | missed | false |\n|---|---|---|---|\n";
  FindTally all;
  for (const auto& [label, t] : r.templates_by_size) {
    out << "| " << label << " | " << t.found << " | " << t.missed << " | " << t.false_found << " |\n";
    all.add(t);
  }
  out << "| all | " << all.found << " | " << all.missed << " | " << all.false_found << " |\n";
  bool header = false;
  for (const auto& [name, t] : r.templates) {
    // Templates without a miss or a false find get no row. The header waits for the first row that
    // is printed, so a perfect run shows no empty table.
    if (t.missed == 0 && t.false_found == 0) continue;
    if (!header) out << "\n| template | found | missed | false |\n|---|---|---|---|\n";
    header = true;
    out << "| " << name << " | " << t.found << " | " << t.missed << " | " << t.false_found << " |\n";
  }
  std::vector<std::string> find_examples;
  // Takes up to 30 examples in the order of the templates. One template holds at most 12, so a few
  // bad ones early on can fill the list.
  for (const auto& [name, t] : r.templates)
    for (const auto& e : t.examples)
      if (find_examples.size() < 30) find_examples.push_back(e);
  if (!find_examples.empty()) {
    out << "\nMisses and false finds:\n";
    for (const auto& e : find_examples) out << "- " << e << '\n';
  }
  out << "\nHome decision: right / wrong\n\n| screen | right | wrong |\n|---|---|---|\n";
  // Shows right and wrong alone, since the home decision is a plain yes or no and its unread count
  // stays untouched.
  for (const auto& [kind, t] : r.home) out << "| " << kind << " | " << t.right << " | " << t.wrong << " |\n";
  for (const auto& [kind, t] : r.home)
    for (const auto& e : t.wrong_examples) out << "- " << kind << " wrong: " << e << '\n';
  if (!r.home_scores.empty()) {
    out << "\nhome_village score by screen: lowest / mean / highest (frames)\n\n| screen | lowest | mean | highest | "
           "frames |\n|---|---|---|---|---|\n";
    // The mean is worked out here from sum and count; the max with 1 guards against dividing by
    // zero.
    for (const auto& [stage, s] : r.home_scores)
      out << format("| %s | %.3f | %.3f | %.3f | %d |\n", stage.c_str(), s.low, s.sum / std::max(1, s.n), s.high, s.n);
  }
  out << format("\nTime: %.1f s\n", r.seconds);
  return out.str();
}

}  // namespace sarvik::realism
