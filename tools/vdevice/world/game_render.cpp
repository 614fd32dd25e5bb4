// Frame composition: a cached static layer per scene state, then the numbers and moving
// units on top.
#include <cmath>
#include <cstring>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "game_world.h"
#include "paint.h"
#include "screen_effects.h"

namespace vdevice::world {
namespace {

using namespace palette;

// Colours are in OpenCV's blue, green, red order: this one has blue 10, green 128 and red 188,
// which gives a dark gold.
const cv::Scalar GOLD_PILL{10, 128, 188};
const cv::Scalar ELIXIR_PILL{196, 70, 186};
const cv::Scalar DARK_PILL{118, 80, 100};
const cv::Scalar ORANGE_BTN{20, 130, 235};
const cv::Scalar YELLOW_BTN{30, 200, 240};

// What draw_card and the army screens need to picture a unit: the card's fill colour, the short
// letters on the portrait and the caption under it.
struct CardLook {
  cv::Scalar color;
  std::string mark;
  std::string label;
};

// Looks the unit up by name in a table built on the first call. A name that is not in the table
// gets a look computed from its letters, so a scenario may use units this table does not list.
CardLook card_look(const UnitSpec& u) {
  static const std::map<std::string, CardLook> looks{
      {"super_goblin", {{50, 160, 40}, "SG", "S.Goblin"}}, {"valkyrie", {{30, 80, 210}, "VK", "Valkyrie"}},
      {"wall_breaker", {{150, 110, 40}, "WB", "Breaker"}}, {"barbarian", {{30, 150, 220}, "BR", "Barbar"}},
      {"archer", {{140, 40, 200}, "AR", "Archer"}},        {"goblin", {{40, 180, 90}, "GB", "Goblin"}},
      {"giant", {{40, 110, 180}, "GI", "Giant"}},          {"log_launcher", {{30, 80, 140}, "LL", "Launcher"}},
      {"wall_wrecker", {{60, 90, 150}, "WW", "Wrecker"}},  {"barbarian_king", {{20, 150, 230}, "BK", "King"}},
      {"archer_queen", {{150, 40, 190}, "AQ", "Queen"}},   {"grand_warden", {{210, 140, 40}, "GW", "Warden"}},
      {"royal_champion", {{50, 40, 200}, "RC", "Champion"}}, {"rage", {{170, 30, 150}, "RG", "Rage"}},
      {"heal", {{30, 190, 220}, "HL", "Heal"}},            {"lightning", {{220, 150, 30}, "LT", "Lightning"}},
      {"freeze", {{230, 200, 60}, "FR", "Freeze"}},        {"jump", {{60, 190, 60}, "JP", "Jump"}},
  };
  auto it = looks.find(u.name);
  if (it != looks.end()) return it->second;
  // Unknown units: a stable hue from the name.
  unsigned h = 0;
  // Unsigned arithmetic wraps on long names, which is well defined. For the name "ab" the hash is
  // 97 * 31 + 98 = 3105, and 3105 % 180 = 45. The modulus is 180 because OpenCV keeps the hue of
  // 8-bit images in 0 to 179.
  for (char ch : u.name) h = h * 31 + unsigned(char(ch));
  cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(h % 180, 200, 200)), bgr;
  cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
  cv::Vec3b c = bgr.at<cv::Vec3b>(0, 0);
  // substr shortens itself to what is there, so names of one letter or none do not throw here.
  std::string mark = u.name.substr(0, 2);
  for (char& ch : mark) ch = char(std::toupper(ch));
  return {{double(c[0]), double(c[1]), double(c[2])}, mark, u.name.substr(0, 9)};
}

// Works in place: roi shares its pixels with img, so the last conversion writes straight into the
// picture. The rectangle is clipped first because draw_card passes one larger than the card, and a
// region beyond the image would throw.
void to_grey(cv::Mat& img, const cv::Rect& r) {
  cv::Rect c = r & cv::Rect(0, 0, img.cols, img.rows);
  if (c.empty()) return;
  cv::Mat roi = img(c), g;
  cv::cvtColor(roi, g, cv::COLOR_BGR2GRAY);
  // Flattens the contrast as well as removing the colour: black 0 becomes 20 and white 255 becomes
  // about 211.
  g = g * 0.75 + 20;
  cv::cvtColor(g, roi, cv::COLOR_GRAY2BGR);
}

}  // namespace

// Dims whatever is behind a window. The clean look also lays stripes over it, so that the
// screen behind cannot be mistaken for the village under the window; a realistic world only
// dims, as real games do.
void GameWorld::backdrop(cv::Mat& img, const cv::Scalar& tint, double alpha) const {
  // The caller's alpha is ignored in this branch. A dim_level of 0.4 gives an opacity of 0.6, so a
  // higher level leaves the screen behind brighter.
  if (sc_.realism.dim_dialogs) {
    shade(img, {0, 0, img.cols, img.rows}, tint, 1.0 - sc_.realism.dim_level);
    return;
  }
  // 0.7 is the floor for the clean look: a caller's 0.45 is raised to 0.7, while 0.85 stays as it
  // is.
  shade(img, {0, 0, img.cols, img.rows}, tint, std::max(alpha, 0.7));
  cv::Scalar stripe = tint * 0.5 + cv::Scalar(40, 40, 40);
  // Each stripe runs from the bottom edge to the top and leans right by the picture's height. The
  // first starts that far left of the picture, otherwise the upper left corner would stay bare.
  // The step must be above zero for the loop to end.
  for (int x = -img.rows; x < img.cols; x += R_.len(22))
    cv::line(img, {x, img.rows}, {x + img.rows, 0}, stripe, R_.len(7), cv::LINE_AA);
}

namespace {

// Rounds up, so 0:00 appears only when the time has run out: 0.2 s shows 0:01 and 125.3 s shows
// 2:06. Negative times show as 0:00.
std::string clock_text(double s) {
  int t = std::max(0, int(std::ceil(s)));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d:%02d", t / 60, t % 60);
  return buf;
}

}  // namespace

// Takes the box and height in reference units and scales both with R_. The outline grows with the
// text but never goes under 2: a height of 40 gets 5, a height of 8 gets 2.
void GameWorld::number(cv::Mat& img, const std::string& text, const cv::Rect& ref_rect, int ref_height,
                       Align align) const {
  TextStyle st;
  st.height = R_.len(ref_height);
  st.outline = std::max(2, st.height / 8);
  st.align = align;
  cv::Rect r = R_.rect(ref_rect);
  int pad = R_.len(6);
  // Left padding moves the box without narrowing it, right padding pulls in the right edge, and
  // centred text gets neither.
  r.x += align == Align::Left ? pad : 0;
  r.width -= align == Align::Right ? pad : 0;
  draw_text(img, text, r, st);
}

// Names the state that draw_static paints; frame() repaints the static layer only when this text
// changes. Whatever is added to the static drawing and can change has to be reflected here, or the
// old picture stays on screen. What draw_dynamic paints, such as timers and counts, needs no place
// in the key and would only cause needless repaints.
std::string GameWorld::static_key() const {
  std::ostringstream k;
  k << running_ << foreground_ << int(screen_) << '/' << int(modal_) << popup_kind_ << card_pack_cuts_ << '/' << zoom_
    << '/' << village_cam_.x << ',' << village_cam_.y << '/' << battle_cam_.x << ',' << battle_cam_.y;
  if (screen_ == Screen::Home || village_view()) {
    for (const char* t : {"gold", "elixir", "dark"}) k << (bubble_point(t) ? '1' : '0');
    // The letter before each index keeps the numbers apart: buildings 1 and 2 give u1u2, building
    // 12 gives u12.
    for (int i : upgradable()) k << 'u' << i;
    for (auto& [i, t] : construction_until_) k << 'c' << i;
    k << 'b' << (free_builders() > 0) << 'f' << (troop_space() >= sc_.troop_capacity) << 's' << selected_building_;
  }
  if (on_battle_map_screen() || screen_ == Screen::Result) {
    // Destruction goes in as a number of fallen buildings, not as a fraction. With 40 buildings,
    // 0.37 gives 14, and the key changes only when the next one falls. world_view() uses the same
    // product for its canvas.
    k << 'B' << base_index_ << 's' << battle_started_ << battle_over_ << 'd'
      << int(destruction() * base_buildings_.size()) << 'S' << selected_card_;
    // Only states that alter a card's look are listed. The number of units left is drawn by
    // draw_dynamic.
    for (const BattleCard& c : cards_) k << c.spent() << c.exhausted() << c.hero_down;
    if (screen_ == Screen::Result) k << 'r' << stars_;
  }
  k << economy_static_key();
  if (screen_ == Screen::Army) k << 'A' << army_tab_;
  if (screen_ == Screen::LayoutEditor) k << layout_.static_key();
  if (accounts_on()) k << 'a' << account_ << account_panel_.static_key();
  return k.str();
}

// Two caches in a row. canvas_ holds the whole world with its buildings and is rebuilt when they
// change; view_ is the part the camera sees and is recut when the canvas, zoom or camera changes.
// Panning therefore redraws no building. The returned reference is to the cache itself, so callers
// copy it before drawing on it.
const cv::Mat& GameWorld::world_view() {
  bool battle = on_battle_map_screen() || screen_ == Screen::Result;
  double s = R_.sx;
  std::ostringstream ck;
  if (battle) {
    ck << 'b' << base_index_ << '/' << int(destruction() * base_buildings_.size());
  } else {
    // The village canvas depends on the number of buildings and on which of them are under
    // construction. The leading v keeps its keys apart from those of battles, which start with b.
    ck << 'v' << village_.size() << ':';
    for (auto& [i, t] : construction_until_) ck << i << ',';
  }
  if (ck.str() != canvas_key_) {
    if (battle) {
      if (ground_battle_.empty()) ground_battle_ = render_ground(s, sc_.seed + 17, {battle_map::CX, battle_map::CY},
                                                                 battle_map::MAP_A, battle_map::MAP_B);
      // The clone is needed because assigning a cv::Mat shares its pixels: without it the floor
      // and buildings would be painted into the stored ground and show up under the next base.
      canvas_ = ground_battle_.clone();
      draw_base_floor(canvas_, s, {battle_map::CX, battle_map::CY}, battle_map::FLOOR_A, battle_map::FLOOR_B, true);
      int destroyed = int(destruction() * base_buildings_.size());
      // Buildings fall in a fixed order: the ones nearest the edge first.
      std::vector<int> order(base_buildings_.size());
      // Sorts indexes rather than buildings, so base_buildings_ keeps its own order.
      for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
      std::sort(order.begin(), order.end(), [&](int a, int b) {
        auto d = [&](int i) {
          // Offsets from the centre are divided by the floor's two dimensions and added, which
          // measures distance in a diamond shape like the floor rather than in a circle. The
          // largest sum comes first, so the centre falls last.
          return std::abs(base_buildings_[i].pos.x - battle_map::CX) / battle_map::FLOOR_A +
                 std::abs(base_buildings_[i].pos.y - battle_map::CY) / battle_map::FLOOR_B;
        };
        return d(a) > d(b);
      });
      // Marked by building index, so that the falling order decides who is down while drawing
      // still follows the order of the base. The falling order depends on positions alone, so a
      // building that has fallen stays fallen as the count rises.
      std::vector<bool> down(base_buildings_.size(), false);
      for (int i = 0; i < destroyed && i < int(order.size()); ++i) down[order[i]] = true;
      for (size_t i = 0; i < base_buildings_.size(); ++i) draw_building(canvas_, base_buildings_[i], s, down[i], false);
    } else {
      if (ground_village_.empty()) ground_village_ = render_ground(s, sc_.seed, {800, 430}, 900, 520);
      // Cloned for the same reason as the battle ground: the stored village ground must stay bare
      // for the next rebuild.
      canvas_ = ground_village_.clone();
      draw_base_floor(canvas_, s, {800, 430}, 560, 300, true);
      std::vector<int> order(village_.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
      // Painted from the top of the map to the bottom, so a building nearer the viewer covers the
      // one behind it. The loop still passes the original index, which construction_until_ is
      // keyed by.
      std::sort(order.begin(), order.end(), [&](int a, int b) { return village_[a].pos.y < village_[b].pos.y; });
      for (int i : order) draw_building(canvas_, village_[i], s, false, construction_until_.count(i) > 0);
    }
    canvas_key_ = ck.str();
    view_key_.clear();
  }
  const cv::Point2d& cam = battle ? battle_cam_ : village_cam_;
  std::ostringstream vk;
  vk << canvas_key_ << '/' << zoom_ << '/' << cam.x << ',' << cam.y;
  if (vk.str() != view_key_) {
    double z = zoom_;
    // Maps canvas pixels to frame pixels so that the camera's point lands on the middle of the
    // 1600x900 reference, at 800,450. With scale 1, zoom 1 and cam.x plus margin equal to 1000,
    // the shift is -200 and canvas column 1000 goes to column 800.
    cv::Mat M = (cv::Mat_<double>(2, 3) << z, 0, R_.sx * (800 - z * (cam.x + WORLD_MARGIN_X)), 0, z,
                 R_.sy * (450 - z * (cam.y + WORLD_MARGIN_Y)));
    double tx = M.at<double>(0, 2), ty = M.at<double>(1, 2);
    // At zoom 1 with a whole-pixel shift the view is a plain cut, which is cheaper than warping
    // and involves no interpolation. The cut starts at the negated shift: a shift of -200 starts
    // at column 200.
    if (z == 1.0 && tx == std::round(tx) && ty == std::round(ty)) {
      cv::Rect src(int(-tx), int(-ty), render_size().width, render_size().height);
      // The cut is limited to the canvas. If the camera is so near the edge that the cut comes out
      // smaller, it is stretched back, because frame buffers are render_size(). The clone keeps
      // view_ apart from later canvases.
      view_ = canvas_(src & cv::Rect(0, 0, canvas_.cols, canvas_.rows)).clone();
      if (view_.size() != render_size()) cv::resize(view_, view_, render_size());
    } else {
      // Outside the canvas the edge pixels are repeated, so no black border appears.
      cv::warpAffine(canvas_, view_, M, render_size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    }
    view_key_ = vk.str();
  }
  return view_;
}

// Moves the game to now_s first, since the key and everything drawn depend on the resulting state.
// Then it repaints the static layer if its key changed, draws the moving parts on a copy, and
// finally scales the picture and adds effects, or hands out the previous frame again.
cv::Mat GameWorld::frame(double now_s) {
  advance(now_s);
  std::string key = static_key();
  // The emptiness test covers the first call and the call after debug_drop_frame_caches().
  if (key != static_key_cache_ || static_frame_.empty()) {
    static_frame_.create(render_size(), CV_8UC3);
    draw_static(static_frame_);
    static_key_cache_ = key;
  }
  // The game draws at its 1600x900 reference resolution and the screen scales the picture,
  // so every element keeps its shape at every screen size.
  static_frame_.copyTo(work_frame_);
  // Goes onto the copy, never onto static_frame_, or the numbers of earlier frames would pile up
  // under the new ones.
  draw_dynamic(work_frame_);
  const bool effects = sc_.realism.post_effects();
  // Without effects a picture is a function of what was drawn: the same drawing as the last
  // time is served as the same frame, not scaled (nor encoded by the device) again.
  if (!effects && !served_frame_.empty() && composed_frame_.size() == work_frame_.size() &&
      std::memcmp(composed_frame_.data, work_frame_.data, work_frame_.total() * work_frame_.elemSize()) == 0) {
    // Reused frames count too, so frames_drawn_ is the number of frames handed out, not of
    // pictures composed.
    ++frames_drawn_;
    return served_frame_;
  }
  cv::Mat out = work_frame_;
  work_frame_ = cv::Mat();  // the next one is drawn into a new buffer: this one is served
  // Shares pixels with out at this point. That is why work_frame_ was detached above: drawing the
  // next frame into the same buffer would change the picture it is compared with.
  composed_frame_ = out;
  if (size_ != out.size()) {
    cv::Mat scaled;
    // Area averaging keeps thin lines and text readable when shrinking, and linear interpolation
    // suits enlarging. From a 1600-wide picture, a 1280-wide screen uses the first and a 1920-wide
    // one the second. Only the width is looked at.
    bool shrink = size_.width < out.cols;
    cv::resize(out, scaled, size_, 0, 0, shrink ? cv::INTER_AREA : cv::INTER_LINEAR);
    out = scaled;
  }
  if (effects) {
    // Runs after scaling, so the effects work on pixels of the final size. When no scaling took
    // place, out still shares its buffer with composed_frame_ and the effects are written into
    // that too.
    apply_screen_effects(out, sc_.realism, sc_.seed, now_s, frames_drawn_);
    composed_frame_.release();  // never served again: every frame has its own effects
  }
  // Left empty with effects, which makes the reuse test above fail for the next frame.
  served_frame_ = effects ? cv::Mat() : out;
  ++frames_drawn_;
  return out;
}

// Makes the next frame() build everything from nothing, without touching the state of the game.
// Clearing the keys is enough to invalidate canvas_ and view_, since real keys are never empty.
// The two grounds have no key and are rebuilt only when empty, so they must be released.
void GameWorld::debug_drop_frame_caches() {
  ground_village_.release();
  ground_battle_.release();
  canvas_key_.clear();
  view_key_.clear();
  static_key_cache_.clear();
  static_frame_.release();
  composed_frame_.release();
  served_frame_.release();
}

// Paints back to front: world, interface, screen window, then the modal window. Launcher, loading
// and searching screens return early, so they show neither the world nor a modal window. A game
// that is stopped or in the background looks like the launcher whatever screen_ says.
void GameWorld::draw_static(cv::Mat& img) {
  if (!running_ || !foreground_ || screen_ == Screen::Launcher) return draw_launcher(img);
  if (screen_ == Screen::Loading) return draw_loading(img);
  if (screen_ == Screen::Searching) {
    img.setTo(cv::Scalar(246, 246, 246));
    // Six pale discs 250 units apart, alternating between heights 300 and 550. Nothing here moves,
    // so the search screen is painted once.
    for (int i = 0; i < 6; ++i)
      cv::circle(img, R_.pt(200 + i * 250, 300 + (i % 2) * 250), R_.len(90), {236, 236, 236}, cv::FILLED, cv::LINE_AA);
    return;
  }
  // Copied because world_view() returns its cache; drawing the interface straight onto that would
  // leave it in later views.
  world_view().copyTo(img);
  if (village_view()) {
    // Bubbles over ready collectors, badges over upgradable buildings.
    if (screen_ == Screen::Home && modal_ == Modal::None) {
      for (const char* type : {"gold", "elixir", "dark"}) {
        const std::string kind = std::string(type) == "gold" ? "gold_collector"
                                 : std::string(type) == "elixir" ? "elixir_collector" : "dark_elixir_drill";
        const std::vector<double>& store = std::string(type) == "gold" ? gold_store_
                                           : std::string(type) == "elixir" ? elixir_store_ : dark_store_;
        // Counts the buildings of this kind in village_ order, because the store list holds one
        // amount for each of them in that order. It must advance for collectors without a bubble
        // as well, or the next one would read its neighbour's amount. Collectors beyond the end of
        // the list get no bubble.
        int k = 0;
        for (const Building& b : village_) {
          if (b.kind != kind) continue;
          if (k < int(store.size()) && store[k] >= sc_.bubble_min) {
            // The bubble floats 1.45 building sizes above the building's position. The position
            // goes through world_to_render, while the radius is multiplied by zoom_ by hand, so
            // both follow the camera.
            cv::Point2d c = world_to_render({b.pos.x, b.pos.y - b.size * 1.45});
            int r = int(R_.len(22) * zoom_);
            cv::Point pc(int(c.x), int(c.y));
            cv::Scalar fill = kind == "gold_collector" ? cv::Scalar(170, 240, 255)
                              : kind == "elixir_collector" ? cv::Scalar(245, 200, 245) : cv::Scalar(190, 170, 185);
            // The tail goes first so that the circle covers its flat top. With a radius of 22 it
            // reaches from 17 to 33 pixels below the centre, and the circle ends at 22.
            cv::fillConvexPoly(img, std::vector<cv::Point>{pc + cv::Point(-r / 3, r * 8 / 10), pc + cv::Point(r / 3, r * 8 / 10),
                                                            pc + cv::Point(0, r * 3 / 2)},
                               {250, 250, 250}, cv::LINE_AA);
            cv::circle(img, pc, r, {250, 250, 250}, cv::FILLED, cv::LINE_AA);
            cv::circle(img, pc, r * 85 / 100, fill, cv::FILLED, cv::LINE_AA);
            if (kind == "gold_collector") icon_coin(img, pc, r * 6 / 10);
            else if (kind == "elixir_collector") icon_elixir(img, pc, r * 6 / 10);
            else icon_dark(img, pc, r * 6 / 10);
          }
          ++k;
        }
      }
      // hide_badges_ removes only the upgrade arrows; the collector bubbles above are not
      // affected.
      for (int i : hide_badges_ ? std::vector<int>{} : upgradable()) {
        const Building& bd = village_[i];
        cv::Point2d c = world_to_render({bd.pos.x + bd.size * 0.35, bd.pos.y - bd.size * 0.95});
        icon_arrow_up(img, {int(c.x), int(c.y)}, int(R_.len(18) * zoom_));
      }
    }
    // The order matters here: the building's panel lies over the home interface, and the exit
    // dialog dims and covers both.
    draw_home_ui(img);
    draw_building_panel(img);
    if (screen_ == Screen::ExitDialog) {
      draw_dialog(img, "Выход", "Выйти из игры?");
      draw_button(img, R_.rect(ref::EXIT_CANCEL), BLUE_BTN, "Отмена", R_.len(28));
      draw_button(img, R_.rect(ref::EXIT_CONFIRM), RED_BTN, "Выйти", R_.len(28));
    }
  } else if (on_battle_map_screen()) {
    // The surrender dialog comes after the battle interface, so the deploy bar and buttons are
    // dimmed behind it.
    draw_battle_ui(img);
    if (screen_ == Screen::SurrenderConfirm) {
      draw_dialog(img, "Сдаться", "Завершить бой сейчас?");
      draw_button(img, R_.rect(ref::SURRENDER_CANCEL), RED_BTN, "Отмена", R_.len(28));
      draw_button(img, R_.rect(ref::SURRENDER_OK), GREEN_BTN, "OK", R_.len(34));
    }
  } else if (screen_ == Screen::Result) {
    draw_result(img);
  } else if (screen_ == Screen::LayoutEditor) {
    layout_.draw(img);
  } else if (screen_ == Screen::Settings || screen_ == Screen::AccountPanel) {
    // Settings and the account panel are windows over the village, so the home interface is drawn
    // first and then dimmed. account_ tells the list which account is in front.
    draw_home_ui(img);
    backdrop(img, {0, 0, 0}, 0.55);
    if (screen_ == Screen::Settings) account_panel_.draw_settings(img, R_);
    else account_panel_.draw_list(img, R_, account_);
  } else {
    // Screens not handled above end here. For one that draw_panel_screen does not know either,
    // only the dimmed world appears.
    backdrop(img, {0, 0, 0}, 0.55);
    draw_panel_screen(img);
  }
  // Last, so that a modal window covers whatever screen is under it.
  draw_modal(img);
}

// Draws the pills, icons and buttons but none of the amounts. Those change often and are written
// by draw_dynamic into the matching boxes, so moving a pill means moving its number box too.
void GameWorld::draw_home_ui(cv::Mat& img) {
  // Trophies, builders, own resources.
  fill_rounded(img, R_.rect(ref::TROPHY_PILL), R_.len(20), {110, 60, 30});
  icon_trophy(img, R_.pt(40, 40), R_.len(16));
  cv::Rect bp = R_.rect(ref::BUILDER_PANEL);
  fill_rounded(img, bp, R_.len(20), {70, 60, 50});
  icon_hammer(img, {bp.x + R_.len(26), bp.y + bp.height / 2}, R_.len(15));
  TextStyle st;
  st.height = R_.len(22);
  st.outline = 2;
  draw_text(img, "Строители", {bp.x + R_.len(50), bp.y, R_.len(150), bp.height}, st);
  // The lit badge depends only on whether a builder is free, which static_key() records as one
  // flag. The exact count is a dynamic number.
  if (free_builders() > 0) {
    cv::Rect bf = R_.rect(ref::BUILDER_FREE);
    cv::Point c(bf.x + bf.width / 2, bf.y + bf.height / 2);
    cv::circle(img, c, bf.width / 2, {20, 100, 20}, cv::FILLED, cv::LINE_AA);
    cv::circle(img, c, bf.width / 2 - R_.len(3), {50, 200, 70}, cv::FILLED, cv::LINE_AA);
    icon_hammer(img, c, bf.width / 3);
  }
  fill_rounded(img, R_.rect(ref::OWN_GOLD_PILL), R_.len(20), GOLD_PILL);
  fill_rounded(img, R_.rect(ref::OWN_ELIXIR_PILL), R_.len(20), ELIXIR_PILL);
  fill_rounded(img, R_.rect(ref::OWN_DARK_PILL), R_.len(20), DARK_PILL);
  icon_coin(img, R_.pt(1562, 44), R_.len(22));
  icon_elixir(img, R_.pt(1562, 98), R_.len(22));
  icon_dark(img, R_.pt(1562, 150), R_.len(22));
  // Stands before the early return below, so the account's name also shows while placing or
  // upgrading a building.
  if (accounts_on()) draw_account_home(img);
  // During these steps the bottom of the screen is left free of buttons.
  if (screen_ == Screen::Placing || screen_ == Screen::BuildingPanel || screen_ == Screen::UpgradeConfirm) return;
  // Buttons.
  if (troop_space() >= sc_.troop_capacity) {
    cv::Rect r = R_.rect(ref::ARMY_FULL_INDICATOR);
    fill_rounded(img, r, r.height / 2, {30, 140, 50});
    icon_check(img, {r.x + r.height / 2, r.y + r.height / 2}, r.height / 4, {255, 255, 255}, R_.len(5));
    TextStyle t;
    t.height = R_.len(22);
    t.outline = 2;
    draw_text(img, "Армия", {r.x + r.height, r.y, r.width - r.height, r.height}, t);
  }
  cv::Rect ab = R_.rect(ref::ATTACK_BUTTON);
  draw_button(img, ab, ORANGE_BTN, "", 0);
  icon_sword(img, {ab.x + ab.width / 2, ab.y + ab.height * 4 / 10}, ab.width / 4, {230, 230, 230});
  TextStyle at;
  at.height = R_.len(32);
  at.outline = 3;
  at.align = Align::Center;
  draw_text(img, "В бой!", {ab.x, ab.y + ab.height * 68 / 100, ab.width, ab.height * 25 / 100}, at);
  // Common layout of the four square buttons. In a 100x100 button the icon is centred at height 40
  // with a radius of 25, and the label box starts at 70 and is 25 high. The icon is passed as a
  // function of centre and radius, so it scales with the button.
  auto small_button = [&](const cv::Rect& ref_r, const cv::Scalar& col, const std::string& label, auto icon) {
    cv::Rect r = R_.rect(ref_r);
    draw_button(img, r, col, "", 0);
    icon(cv::Point(r.x + r.width / 2, r.y + r.height * 4 / 10), r.width / 4);
    TextStyle t;
    t.height = R_.len(18);
    t.outline = 2;
    t.align = Align::Center;
    draw_text(img, label, {r.x, r.y + r.height * 7 / 10, r.width, r.height / 4}, t);
  };
  small_button(ref::ARMY_BUTTON, BLUE_BTN, "Армия", [&](cv::Point c, int r) {
    cv::fillConvexPoly(img, std::vector<cv::Point>{c + cv::Point(-r, r / 2), c + cv::Point(r, r / 2), c + cv::Point(0, -r)},
                       {40, 120, 190}, cv::LINE_AA);
  });
  small_button(ref::TRAIN_TROOPS_TAB, {60, 150, 60}, "Обучить", [&](cv::Point c, int r) { icon_sword(img, c, r * 8 / 10, {240, 240, 240}); });
  small_button(ref::CLAN_CASTLE_BUTTON, {120, 110, 100}, "Клан", [&](cv::Point c, int r) {
    cv::rectangle(img, c + cv::Point(-r, -r / 2), c + cv::Point(r, r), {150, 150, 160}, cv::FILLED);
    cv::rectangle(img, c + cv::Point(-r, -r), c + cv::Point(-r / 3, -r / 2), {150, 150, 160}, cv::FILLED);
    cv::rectangle(img, c + cv::Point(r / 3, -r), c + cv::Point(r, -r / 2), {150, 150, 160}, cv::FILLED);
  });
  small_button(ref::LAB_BUTTON, {160, 90, 60}, "Лаб.", [&](cv::Point c, int r) {
    cv::circle(img, c + cv::Point(0, r / 3), r * 2 / 3, {220, 200, 60}, cv::FILLED, cv::LINE_AA);
    cv::rectangle(img, c + cv::Point(-r / 5, -r), c + cv::Point(r / 5, 0), {220, 200, 60}, cv::FILLED);
  });
  cv::Rect sb = R_.rect(ref::SHOP_BUTTON);
  draw_button(img, sb, YELLOW_BTN, "", 0);
  cv::Point sc(sb.x + sb.width / 2, sb.y + sb.height * 4 / 10);
  int r = sb.width / 4;
  // The shop's cart: a box for the basket, a slanted line for the handle and two discs for the
  // wheels, all measured from r so that they stay together.
  cv::rectangle(img, sc + cv::Point(-r, -r / 2), sc + cv::Point(r, r / 2), {40, 70, 120}, cv::FILLED);
  cv::line(img, sc + cv::Point(-r - r / 2, -r), sc + cv::Point(-r, -r / 2), {40, 70, 120}, R_.len(4), cv::LINE_AA);
  cv::circle(img, sc + cv::Point(-r / 2, r), r / 4, {40, 40, 40}, cv::FILLED, cv::LINE_AA);
  cv::circle(img, sc + cv::Point(r / 2, r), r / 4, {40, 40, 40}, cv::FILLED, cv::LINE_AA);
  TextStyle t;
  t.height = R_.len(24);
  t.outline = 3;
  t.align = Align::Center;
  draw_text(img, "Магазин", {sb.x, sb.y + sb.height * 7 / 10, sb.width, sb.height / 4}, t);
  draw_editor_button(img, R_.rect(layout_ref::EDITOR_BUTTON));
}

// Static part of the battle screen, in three states: scouting shows the next and end buttons, a
// running battle shows the surrender button and the destruction box, and a finished battle shows
// none of these. Loot, timer and percentage are written by draw_dynamic.
void GameWorld::draw_battle_ui(cv::Mat& img) {
  cv::Rect sp = R_.rect(ref::SCOUT_PANEL);
  fill_rounded(img, sp, R_.len(16), {44, 42, 40});
  icon_league_badge(img, R_.rect(ref::DEAD_BASE_SHIELD_ROI), base_.league, base_.dead);
  TextStyle nm;
  nm.height = R_.len(24);
  nm.outline = 2;
  // A base without a name still gets a text, so the scout panel never has an empty name line.
  draw_text(img, base_.name.empty() ? "Player" : base_.name, R_.rect({84, 18, 240, 30}), nm);
  TextStyle lb = nm;
  lb.height = R_.len(17);
  lb.color = {200, 220, 230};
  lb.outline = 0;
  lb.bold = false;
  draw_text(img, "Доступная добыча:", R_.rect({84, 52, 240, 26}), lb);
  icon_coin(img, R_.pt(300, 109), R_.len(14));
  icon_elixir(img, R_.pt(300, 153), R_.len(14));
  icon_dark(img, R_.pt(300, 197), R_.len(14));
  icon_trophy(img, R_.pt(300, 241), R_.len(13));
  fill_rounded(img, R_.rect(ref::OWN_GOLD_PILL), R_.len(20), GOLD_PILL);
  fill_rounded(img, R_.rect(ref::OWN_ELIXIR_PILL), R_.len(20), ELIXIR_PILL);
  fill_rounded(img, R_.rect(ref::OWN_DARK_PILL), R_.len(20), DARK_PILL);
  icon_coin(img, R_.pt(1562, 44), R_.len(22));
  icon_elixir(img, R_.pt(1562, 98), R_.len(22));
  icon_dark(img, R_.pt(1562, 150), R_.len(22));
  fill_rounded(img, R_.rect(ref::BATTLE_TIMER), R_.len(14), {40, 38, 36});
  if (!battle_started_) {
    cv::Rect nb = R_.rect(ref::NEXT_BUTTON);
    draw_button(img, nb, ORANGE_BTN, "", 0);
    TextStyle t;
    t.height = R_.len(34);
    t.outline = 3;
    t.align = Align::Center;
    draw_text(img, "Далее", {nb.x, nb.y + nb.height / 8, nb.width, nb.height / 2}, t);
    cv::Point a(nb.x + nb.width / 2, nb.y + nb.height * 74 / 100);
    int r = nb.width / 6;
    // Outline of an arrow pointing right, starting at the upper left of its shaft; all points are
    // multiples of r around a.
    cv::fillConvexPoly(img, std::vector<cv::Point>{a + cv::Point(-r, -r / 2), a + cv::Point(r / 3, -r / 2), a + cv::Point(r / 3, -r),
                                                    a + cv::Point(r + r / 3, 0), a + cv::Point(r / 3, r), a + cv::Point(r / 3, r / 2),
                                                    a + cv::Point(-r, r / 2)},
                       {255, 255, 255}, cv::LINE_AA);
    cv::Rect eb = R_.rect(ref::END_BATTLE_BUTTON);
    draw_button(img, eb, RED_BTN, "Закончить бой", R_.len(22));
  } else if (!battle_over_) {
    // Takes the same rectangle as the end button during scouting, so a tap there means something
    // else once the battle has started.
    cv::Rect eb = R_.rect(ref::END_BATTLE_BUTTON);
    draw_button(img, eb, RED_BTN, "", 0);
    icon_flag(img, {eb.x + eb.height / 2, eb.y + eb.height / 2}, eb.height / 4);
    TextStyle t;
    t.height = R_.len(28);
    t.outline = 3;
    draw_text(img, "Сдаться", {eb.x + eb.height, eb.y, eb.width - eb.height, eb.height}, t);
    // Must appear under the same condition as the percentage in draw_dynamic, or the number would
    // stand without its box.
    fill_rounded(img, R_.rect(ref::DESTRUCTION), R_.len(12), {40, 38, 36});
  }
  draw_deploy_bar(img);
}

// Goes through all slots of the bar, not all cards: a slot with a card is handed to draw_card, the
// rest get an empty frame.
void GameWorld::draw_deploy_bar(cv::Mat& img) {
  shade(img, R_.rect(ref::DEPLOY_BAR), {48, 50, 52}, 1.0);
  for (int k = 0; k < ref::CARD_SLOTS; ++k) {
    if (k < int(cards_.size())) {
      draw_card(img, k, cards_[k]);
      continue;
    }
    // Empty slot: dashed white frame on the bar.
    cv::Rect r = R_.rect(ref::card(k));
    // Dashes are 9 units long with gaps of 7, so the pattern repeats every 16. The thickness stays
    // at 2 pixels or more even at small scales.
    int t = std::max(2, R_.len(3)), on = R_.len(9), off = R_.len(7);
    cv::Scalar w{235, 235, 235};
    for (int y = r.y; y < r.y + r.height; y += on + off) {
      // Cuts the last dash at the bottom of the slot, so that it does not run past the frame.
      int y1 = std::min(y + on, r.y + r.height);
      cv::rectangle(img, {r.x, y}, {r.x + t - 1, y1 - 1}, w, cv::FILLED);
      cv::rectangle(img, {r.x + r.width - t, y}, {r.x + r.width - 1, y1 - 1}, w, cv::FILLED);
    }
    // Starts one period in and stops one dash before the right edge, because the vertical dashes
    // already hold the corners. In a slot 100 wide at scale 1 the dashes start at 16, 32, 48, 64
    // and 80.
    for (int x = r.x + on + off; x < r.x + r.width - on; x += on + off) {
      cv::rectangle(img, {x, r.y}, {x + on - 1, r.y + t - 1}, w, cv::FILLED);
      cv::rectangle(img, {x, r.y + r.height - t}, {x + on - 1, r.y + r.height - 1}, w, cv::FILLED);
    }
  }
}

// Layers the card from the back: selection glow, dark rim, coloured body, portrait, mark of its
// kind, lettering, ability ring, and greying at the end. The number of units left is not part of
// it; draw_dynamic adds that on each frame.
void GameWorld::draw_card(cv::Mat& img, int slot, const BattleCard& c) {
  cv::Rect r = R_.rect(ref::card(slot));
  CardLook look = card_look(c.unit);
  // The glow is a box 3 units larger on each side, painted under the card so that only its border
  // shows. An exhausted card gets none even while it is selected.
  if (slot == selected_card_ && !c.exhausted()) {
    int m = R_.len(3);
    fill_rounded(img, {r.x - m, r.y - m, r.width + 2 * m, r.height + 2 * m}, R_.len(12), {0, 230, 255});
  }
  fill_rounded(img, r, R_.len(10), look.color * 0.6);
  // Inset by 3 units, which leaves the darker box behind it visible as a rim.
  cv::Rect body(r.x + R_.len(3), r.y + R_.len(3), r.width - 2 * R_.len(3), r.height - 2 * R_.len(3));
  fill_rounded(img, body, R_.len(8), look.color);
  cv::Point pc(r.x + r.width / 2, r.y + r.height * 55 / 100);
  cv::circle(img, pc, r.width * 32 / 100, look.color * 0.7, cv::FILLED, cv::LINE_AA);
  if (c.unit.kind == "hero") {
    // Crown over the portrait tells heroes apart from troops.
    int cr = r.width / 4;
    // The crown's base sits 30 percent of the card's width above the portrait's centre, near the
    // top of the circle, whose radius is 32 percent.
    cv::Point top(pc.x, pc.y - r.width * 30 / 100);
    cv::fillConvexPoly(img, std::vector<cv::Point>{top + cv::Point(-cr, 0), top + cv::Point(cr, 0), top + cv::Point(cr, -cr / 2),
                                                    top + cv::Point(cr / 2, -cr / 5), top + cv::Point(0, -cr * 3 / 5),
                                                    top + cv::Point(-cr / 2, -cr / 5), top + cv::Point(-cr, -cr / 2)},
                       {30, 210, 250}, cv::LINE_AA);
  } else if (c.unit.kind == "spell") {
    cv::circle(img, pc, r.width * 22 / 100, {250, 170, 250}, R_.len(3), cv::LINE_AA);
  } else if (c.unit.kind == "siege") {
    cv::rectangle(img, pc + cv::Point(-r.width / 4, r.width / 8), pc + cv::Point(r.width / 4, r.width / 4), {40, 60, 90}, cv::FILLED);
  }
  // Card lettering is tinted, not white: only the empty slots' dashed frames and the count
  // badge are white on the bar.
  TextStyle mk;
  mk.height = R_.len(34);
  mk.outline = 3;
  mk.color = {90, 235, 255};
  mk.align = Align::Center;
  draw_text(img, look.mark, {pc.x - r.width / 2, pc.y - r.width / 4, r.width, r.width / 2}, mk);
  TextStyle lb;
  lb.height = R_.len(15);
  lb.outline = 2;
  lb.color = {255, 230, 160};
  lb.align = Align::Center;
  draw_text(img, look.label, {r.x, r.y + r.height - R_.len(24), r.width, R_.len(20)}, lb);
  // The bright ring marks a hero that has hero_down set and has not used its ability.
  if (c.unit.kind == "hero" && c.hero_down && !c.ability_used)
    cv::circle(img, pc, r.width * 40 / 100, {80, 255, 255}, R_.len(4), cv::LINE_AA);
  // Has to come last so that lettering and marks turn grey too. The area reaches 4 units past the
  // card, enough to take in the 3-unit glow.
  if (c.spent()) to_grey(img, {r.x - R_.len(4), r.y - R_.len(4), r.width + R_.len(8), r.height + R_.len(8)});
}

// One star is enough for a victory; with none the defeat picture is drawn. Only the frame and
// icons are painted here, and draw_dynamic fills in the loot and trophies.
void GameWorld::draw_result(cv::Mat& img) {
  shade(img, {0, 0, img.cols, img.rows}, {20, 20, 20}, 0.6);
  bool win = stars_ > 0;
  cv::Rect banner = R_.rect(ref::RESULT_BANNER);
  fill_rounded(img, banner, R_.len(20), win ? cv::Scalar(30, 150, 230) : cv::Scalar(60, 60, 150));
  TextStyle t;
  t.height = R_.len(60);
  t.outline = 4;
  t.align = Align::Center;
  draw_text(img, win ? "ПОБЕДА" : "ПОРАЖЕНИЕ", banner, t);
  if (win) {
    // Three stars are always drawn, 180 units apart, and the ones not earned are grey: with stars_
    // at 2 the first two are gold and the third is grey.
    for (int i = 0; i < 3; ++i) {
      cv::Rect sr = R_.rect({ref::VICTORY_STARS.x + i * 180, ref::VICTORY_STARS.y, ref::VICTORY_STARS.width,
                             ref::VICTORY_STARS.height});
      cv::Point c(sr.x + sr.width / 2, sr.y + sr.height / 2);
      icon_star(img, c, sr.width * 45 / 100, i < stars_ ? cv::Scalar(20, 200, 250) : cv::Scalar(90, 90, 90));
    }
  } else {
    cv::Point c = R_.pt(800, 270);
    int r = R_.len(70);
    // A shield shape for defeat; the dark slanted line drawn over it afterwards makes it look
    // cracked.
    cv::fillConvexPoly(img, std::vector<cv::Point>{c + cv::Point(-r, -r), c + cv::Point(r, -r), c + cv::Point(r, r / 3),
                                                    c + cv::Point(0, r), c + cv::Point(-r, r / 3)},
                       {90, 90, 110}, cv::LINE_AA);
    cv::line(img, c + cv::Point(-r / 3, -r), c + cv::Point(r / 4, r), {30, 30, 30}, R_.len(6), cv::LINE_AA);
  }
  fill_rounded(img, R_.rect({560, 400, 480, 230}), R_.len(16), {50, 46, 42});
  // The four icons are 50 units apart, level with the number boxes in draw_dynamic: the coin at
  // 440 belongs to the box from 422 to 460. Rows have to be moved in both places.
  icon_coin(img, R_.pt(610, 440), R_.len(18));
  icon_elixir(img, R_.pt(610, 490), R_.len(18));
  icon_dark(img, R_.pt(610, 540), R_.len(18));
  icon_trophy(img, R_.pt(610, 590), R_.len(16));
  cv::Rect rb = R_.rect(ref::RESULT_BUTTON);
  // Victory and defeat use the same button rectangle; only the colour and caption differ.
  draw_button(img, rb, win ? YELLOW_BTN : GREEN_BTN, win ? "Забрать" : "Домой", R_.len(36));
}

// Draws the dimmed background, frame, title and text, but no buttons. Callers add theirs
// afterwards, because the backdrop and frame would cover anything drawn before.
void GameWorld::draw_dialog(cv::Mat& img, const std::string& title, const std::string& body) {
  backdrop(img, {0, 0, 0}, 0.45);
  cv::Rect d = R_.rect(ref::DIALOG);
  fill_rounded(img, d, R_.len(20), PANEL_RIM);
  fill_rounded(img, {d.x + R_.len(4), d.y + R_.len(4), d.width - R_.len(8), d.height - R_.len(8)}, R_.len(18), {200, 225, 235});
  // The title band is painted over the top 86 units of the body, so the order of these two boxes
  // matters.
  fill_rounded(img, {d.x + R_.len(4), d.y + R_.len(4), d.width - R_.len(8), R_.len(86)}, R_.len(18), {70, 110, 160});
  TextStyle t;
  t.height = R_.len(40);
  t.outline = 3;
  t.align = Align::Center;
  draw_text(img, title, {d.x, d.y + R_.len(10), d.width, R_.len(76)}, t);
  TextStyle b;
  b.height = R_.len(28);
  b.color = {50, 50, 50};
  b.align = Align::Center;
  b.bold = false;
  draw_text(img, body, {d.x, d.y + R_.len(140), d.width, R_.len(60)}, b);
}

void GameWorld::draw_panel_screen(cv::Mat& img) {
  cv::Rect p = R_.rect(ref::PANEL);
  // Frame, title and close button shared by most screens below. An empty title leaves the heading
  // free for something else, such as the army tabs.
  auto panel = [&](const std::string& title) {
    fill_rounded(img, p, R_.len(24), PANEL_RIM);
    fill_rounded(img, {p.x + R_.len(5), p.y + R_.len(5), p.width - R_.len(10), p.height - R_.len(10)}, R_.len(20), PANEL_BG);
    TextStyle t;
    t.height = R_.len(38);
    t.outline = 3;
    t.align = Align::Center;
    draw_text(img, title, {p.x, p.y + R_.len(8), p.width, R_.len(70)}, t);
    cv::Rect cb = R_.rect(ref::CLOSE_BUTTON);
    draw_button(img, cb, RED_BTN, "", 0);
    icon_cross(img, {cb.x + cb.width / 2, cb.y + cb.height / 2}, cb.width / 5, {255, 255, 255}, R_.len(6));
  };
  TextStyle label;
  label.height = R_.len(24);
  label.outline = 2;
  switch (screen_) {
    case Screen::AttackMenu: {
      panel("Атака");
      // Campaign map on the left, multiplayer on the right.
      fill_rounded(img, R_.rect({150, 150, 420, 400}), R_.len(18), {70, 140, 90});
      fill_rounded(img, R_.rect({640, 150, 420, 400}), R_.len(18), {90, 110, 150});
      // By their captions the left box, at x 150, is multiplayer and the right one, at x 640, is
      // the campaign.
      draw_text(img, "Мультиплеер", R_.rect({170, 170, 380, 40}), label);
      draw_text(img, "Кампания", R_.rect({660, 170, 380, 40}), label);
      cv::Rect fm = R_.rect(ref::FIND_MATCH_BUTTON);
      draw_button(img, fm, YELLOW_BTN, "", 0);
      TextStyle t;
      t.height = R_.len(34);
      t.outline = 3;
      t.align = Align::Center;
      draw_text(img, "Найти соперника", {fm.x, fm.y + fm.height / 5, fm.width, fm.height * 3 / 10}, t);
      icon_sword(img, {fm.x + fm.width / 2, fm.y + fm.height * 7 / 10}, fm.height / 6, {240, 240, 240});
      break;
    }
    case Screen::ArmyReview:
    case Screen::Army: {
      // Both army screens share this case. The review has a title and an attack button; the plain
      // army screen has two tabs in place of the title.
      panel(screen_ == Screen::ArmyReview ? "Армия" : "");
      if (screen_ == Screen::Army) {
        draw_button(img, R_.rect(ref::ARMY_TAB), army_tab_ == 0 ? BLUE_BTN : cv::Scalar(110, 100, 90), "Армия", R_.len(28));
        draw_button(img, R_.rect(ref::ARMY_TRAIN_TAB), army_tab_ == 1 ? BLUE_BTN : cv::Scalar(110, 100, 90), "Тренировать", R_.len(28));
      }
      if (screen_ == Screen::Army && army_tab_ == 1) {
        // A card's place comes from the unit's index in sc_.units, so the order of that list is
        // the order on screen.
        for (size_t i = 0; i < sc_.units.size(); ++i) {
          cv::Rect r = R_.rect(ref::train_card(int(i)));
          CardLook look = card_look(sc_.units[i]);
          fill_rounded(img, r, R_.len(12), look.color * 0.6);
          fill_rounded(img, {r.x + R_.len(4), r.y + R_.len(4), r.width - R_.len(8), r.height - R_.len(8)}, R_.len(10), look.color);
          TextStyle mk;
          mk.height = R_.len(46);
          mk.outline = 3;
          mk.align = Align::Center;
          draw_text(img, look.mark, {r.x, r.y + r.height / 6, r.width, r.height / 2}, mk);
          TextStyle lb;
          lb.height = R_.len(20);
          lb.outline = 2;
          lb.align = Align::Center;
          draw_text(img, look.label, {r.x, r.y + r.height * 3 / 4, r.width, r.height / 5}, lb);
        }
        draw_button(img, R_.rect(ref::ARMY_TRAIN_CONFIRM), GREEN_BTN, "Обучить ✓", R_.len(30));
      } else {
        draw_text(img, "Войска:", R_.rect({190, 130, 300, 36}), label);
        draw_text(img, "Заклинания:", R_.rect({190, 430, 300, 36}), label);
        draw_text(img, "Очередь:", R_.rect({760, 130, 300, 36}), label);
        // Empty boxes for three texts that draw_dynamic writes: troop count, spell count and
        // training time.
        fill_rounded(img, R_.rect(ref::ARMY_COUNT_ROI), R_.len(10), {40, 36, 32});
        fill_rounded(img, R_.rect(ref::SPELL_COUNT_ROI), R_.len(10), {40, 36, 32});
        fill_rounded(img, R_.rect(ref::ARMY_TRAINING_ROI), R_.len(10), {40, 36, 32});
        // Spells are numbered apart from everything else, so each group fills its own places
        // without gaps however the two are mixed in sc_.units.
        int ti = 0, si = 0;
        for (const UnitSpec& u : sc_.units) {
          int i = u.kind == "spell" ? si++ : ti++;
          // Nine to a row, 120 units apart. The tenth unit that is not a spell has i = 9 and lands
          // at x 190, y 360. Spells stay on the single row at y 530.
          cv::Rect r = R_.rect({190 + (i % 9) * 120, u.kind == "spell" ? 530 : 240 + (i / 9) * 120, 100, 100});
          fill_rounded(img, r, R_.len(10), card_look(u).color);
          TextStyle mk;
          mk.height = R_.len(30);
          mk.outline = 2;
          mk.align = Align::Center;
          draw_text(img, card_look(u).mark, r, mk);
        }
        if (screen_ == Screen::ArmyReview) {
          cv::Rect cb = R_.rect(ref::CONFIRM_ATTACK_BUTTON);
          draw_button(img, cb, ORANGE_BTN, "", 0);
          icon_sword(img, {cb.x + cb.height / 2, cb.y + cb.height / 2}, cb.height / 4, {240, 240, 240});
          TextStyle t;
          t.height = R_.len(36);
          t.outline = 3;
          draw_text(img, "В бой!", {cb.x + cb.height, cb.y, cb.width - cb.height, cb.height}, t);
        }
      }
      break;
    }
    case Screen::Shield:
    case Screen::ShieldConfirm: {
      panel("");
      cv::Rect ms = R_.rect(ref::MAGIC_SHIELD_SCREEN);
      fill_rounded(img, ms, R_.len(18), {160, 110, 60});
      icon_league_badge(img, {ms.x + R_.len(14), ms.y + R_.len(14), R_.len(76), ms.height - R_.len(28)}, 1, false);
      TextStyle t;
      t.height = R_.len(40);
      t.outline = 3;
      draw_text(img, "Щит активен", {ms.x + R_.len(110), ms.y, ms.width - R_.len(120), ms.height}, t);
      draw_button(img, R_.rect(ref::SHIELD_REMOVE), RED_BTN, "Удалить", R_.len(28));
      draw_button(img, R_.rect(ref::SHIELD_CLOSE), BLUE_BTN, "Закрыть", R_.len(28));
      // The confirmation is drawn over the finished shield screen, which stays visible but dimmed
      // behind the dialog.
      if (screen_ == Screen::ShieldConfirm) {
        draw_dialog(img, "Удалить щит?", "Щит будет потерян.");
        draw_button(img, R_.rect(ref::SHIELD_OK), GREEN_BTN, "OK", R_.len(34));
      }
      break;
    }
    // The shop gets no panel from here, whereas the lab and clan screens put their content on top
    // of the common one.
    case Screen::Shop: draw_economy_screen(img); break;
    case Screen::Lab:
      panel("Лаборатория");
      draw_economy_screen(img);
      break;
    case Screen::Clan:
      panel("Клан");
      draw_economy_screen(img);
      break;
    default: break;
  }
}

// Chooses between the two system dialogs, told apart by modal_, and the event windows, told apart
// by popup_kind_. Each branch returns, so exactly one window is painted, over everything else in
// the static layer.
void GameWorld::draw_modal(cv::Mat& img) {
  if (modal_ == Modal::None) return;
  if (modal_ == Modal::ConnectionLost || modal_ == Modal::WelcomeBack) {
    bool lost = modal_ == Modal::ConnectionLost;
    backdrop(img, {0, 0, 0}, 0.5);
    cv::Rect d = R_.rect(ref::DIALOG);
    fill_rounded(img, d, R_.len(20), PANEL_RIM);
    fill_rounded(img, {d.x + R_.len(4), d.y + R_.len(4), d.width - R_.len(8), d.height - R_.len(8)}, R_.len(18), {200, 225, 235});
    // Only the heading's rectangle, colours and texts differ between the two dialogs; the frame is
    // the same.
    cv::Rect head = R_.rect(lost ? ref::CONNECTION_LOST_DIALOG : ref::WELCOME_BACK_DIALOG);
    fill_rounded(img, head, R_.len(18), lost ? cv::Scalar(50, 60, 170) : cv::Scalar(60, 150, 60));
    TextStyle t;
    t.height = R_.len(40);
    t.outline = 3;
    t.align = Align::Center;
    draw_text(img, lost ? "Соединение потеряно" : "С возвращением!", head, t);
    TextStyle b;
    b.height = R_.len(26);
    b.color = {50, 50, 50};
    b.align = Align::Center;
    b.bold = false;
    draw_text(img, lost ? "Проверьте подключение к сети." : "Пока вас не было, деревня работала.", R_.rect({450, 390, 700, 60}), b);
    if (lost) draw_button(img, R_.rect(ref::RECONNECT_BUTTON), GREEN_BTN, "Возобновить", R_.len(30));
    else draw_button(img, R_.rect(ref::WELCOME_OK), GREEN_BTN, "OK", R_.len(34));
    return;
  }
  // Event windows.
  if (popup_kind_ == "tap_prompt") {
    // The strong backdrop makes the event look like a full screen instead of a window over the
    // village.
    backdrop(img, {90, 40, 30}, 0.85);
    icon_star(img, R_.pt(800, 400), R_.len(200), {40, 190, 250});
    TextStyle t;
    t.height = R_.len(60);
    t.outline = 4;
    t.align = Align::Center;
    draw_text(img, "Новое событие!", R_.rect({300, 120, 1000, 80}), t);
    cv::Rect tp = R_.rect(ref::EVENT_TAP_PROMPT);
    fill_rounded(img, tp, tp.height / 2, {30, 30, 30});
    TextStyle pt;
    pt.height = R_.len(30);
    pt.outline = 2;
    pt.align = Align::Center;
    draw_text(img, "Нажмите, чтобы продолжить", tp, pt);
    return;
  }
  if (popup_kind_ == "card_pack") {
    backdrop(img, {40, 20, 60}, 0.8);
    cv::Rect cp = R_.rect(ref::EVENT_CARD_PACK);
    fill_rounded(img, cp, R_.len(24), {40, 40, 160});
    fill_rounded(img, {cp.x + R_.len(14), cp.y + R_.len(14), cp.width - R_.len(28), cp.height - R_.len(28)}, R_.len(18), {60, 170, 230});
    icon_star(img, {cp.x + cp.width / 2, cp.y + cp.height * 45 / 100}, cp.width / 4, {250, 250, 250});
    TextStyle t;
    t.height = R_.len(30);
    t.outline = 3;
    t.align = Align::Center;
    draw_text(img, "Разрежьте!", {cp.x, cp.y + cp.height * 75 / 100, cp.width, cp.height / 8}, t);
    // One slanted white line for each cut made so far, at a quarter, a half and three quarters of
    // the pack's height. The cuts are part of static_key(), so each new one repaints the layer.
    for (int i = 0; i < card_pack_cuts_; ++i)
      cv::line(img, {cp.x, cp.y + cp.height * (i + 1) / 4}, {cp.x + cp.width, cp.y + cp.height * (i + 1) / 4 + R_.len(30)},
               {255, 255, 255}, R_.len(4), cv::LINE_AA);
    return;
  }
  if (popup_kind_ == "side_panel") {
    // No backdrop here: the panel covers only its own rectangle and the rest of the screen stays
    // bright.
    cv::Rect sp = R_.rect(ref::SIDE_PANEL);
    fill_rounded(img, sp, R_.len(18), {70, 60, 50});
    TextStyle t;
    t.height = R_.len(30);
    t.outline = 2;
    draw_text(img, "Новости клана", {sp.x + R_.len(20), sp.y + R_.len(20), sp.width, R_.len(40)}, t);
    // Five rows of 90 units at steps of 110, which leaves gaps of 20.
    for (int i = 0; i < 5; ++i) fill_rounded(img, {sp.x + R_.len(20), sp.y + R_.len(90 + i * 110), sp.width - R_.len(40), R_.len(90)}, R_.len(10), {100, 90, 80});
    cv::Rect cb = R_.rect(ref::SIDE_PANEL_COLLAPSE);
    fill_rounded(img, cb, R_.len(12), {40, 150, 220});
    cv::Point c(cb.x + cb.width / 2, cb.y + cb.height / 2);
    int r = cb.width / 3;
    cv::fillConvexPoly(img, std::vector<cv::Point>{c + cv::Point(r, -r * 2), c + cv::Point(r, r * 2), c + cv::Point(-r, 0)},
                       {255, 255, 255}, cv::LINE_AA);
    return;
  }
  if (popup_kind_ == "reward") {
    backdrop(img, {30, 80, 30}, 0.8);
    icon_gem(img, R_.pt(800, 380), R_.len(120));
    TextStyle t;
    t.height = R_.len(54);
    t.outline = 4;
    t.align = Align::Center;
    draw_text(img, "Награда!", R_.rect({400, 120, 800, 80}), t);
    draw_button(img, R_.rect(ref::SKIP_BUTTON), BLUE_BTN, "Пропустить", R_.len(28));
    return;
  }
  // "continue" and anything unknown: an event window with its continue button.
  backdrop(img, {0, 0, 0}, 0.55);
  // Acts as the default, so an unknown popup_kind_ still produces a window with a button instead
  // of an invisible modal state.
  cv::Rect w = R_.rect(ref::EVENT_WINDOW);
  fill_rounded(img, w, R_.len(26), {40, 90, 150});
  fill_rounded(img, {w.x + R_.len(8), w.y + R_.len(8), w.width - R_.len(16), w.height - R_.len(16)}, R_.len(22), {90, 170, 230});
  icon_trophy(img, {w.x + w.width / 2, w.y + w.height * 4 / 10}, w.height / 5);
  TextStyle t;
  t.height = R_.len(44);
  t.outline = 4;
  t.align = Align::Center;
  draw_text(img, "Праздник урожая", {w.x, w.y + R_.len(20), w.width, R_.len(70)}, t);
  draw_button(img, R_.rect(ref::EVENT_CONTINUE_BUTTON), GREEN_BTN, "Продолжить", R_.len(30));
}

void GameWorld::draw_launcher(cv::Mat& img) {
  for (int y = 0; y < img.rows; ++y) {
    // Runs from 0 at the top to almost 1 at the bottom; halfway down, the colour is 150, 80, 50 in
    // blue, green, red order.
    double f = double(y) / img.rows;
    img.row(y).setTo(cv::Scalar(120 + 60 * f, 60 + 40 * f, 40 + 20 * f));
  }
  static const char* labels[] = {"Vell", "Камера", "Почта", "Карты", "Музыка", "Настройки"};
  static const cv::Scalar cols[] = {{40, 160, 230}, {90, 90, 90}, {60, 60, 200}, {60, 170, 60}, {170, 60, 160}, {150, 150, 150}};
  // Names and colours are paired by index, so both arrays need an entry for each of the six icons.
  // The first is the game itself and stands exactly at LAUNCHER_GAME_ICON; the others follow at
  // steps of 200 units.
  for (int i = 0; i < 6; ++i) {
    cv::Rect r = R_.rect({ref::LAUNCHER_GAME_ICON.x + i * 200, ref::LAUNCHER_GAME_ICON.y, 140, 140});
    fill_rounded(img, r, R_.len(30), cols[i]);
    if (i == 0) icon_sword(img, {r.x + r.width / 2, r.y + r.height / 2}, r.width / 4, {250, 250, 250});
    TextStyle t;
    t.height = R_.len(24);
    t.outline = 2;
    t.align = Align::Center;
    draw_text(img, labels[i], {r.x - R_.len(30), r.y + r.height + R_.len(8), r.width + R_.len(60), R_.len(34)}, t);
  }
  TextStyle clock;
  clock.height = R_.len(90);
  clock.align = Align::Center;
  clock.bold = false;
  // A fixed text, so the launcher does not need repainting as time passes.
  draw_text(img, "12:00", R_.rect({500, 80, 600, 120}), clock);
}

void GameWorld::draw_loading(cv::Mat& img) {
  for (int y = 0; y < img.rows; ++y) {
    double f = double(y) / img.rows;
    img.row(y).setTo(cv::Scalar(60 + 40 * f, 110 + 50 * f, 170 + 40 * f));
  }
  cv::Rect lr = R_.rect(ref::LOADING_SCREEN);
  fill_rounded(img, lr, R_.len(30), {30, 40, 90});
  icon_sword(img, {lr.x + lr.height / 2, lr.y + lr.height / 2}, lr.height / 4, {40, 200, 250});
  TextStyle t;
  t.height = R_.len(80);
  t.outline = 5;
  t.color = {60, 210, 250};
  draw_text(img, "VELL", {lr.x + lr.height, lr.y, lr.width - lr.height, lr.height}, t);
  // The empty track of the progress bar. draw_dynamic fills it with a bar inset by 4 units on each
  // side, 592 by 22 inside 600 by 30.
  fill_rounded(img, R_.rect({500, 700, 600, 30}), R_.len(14), {40, 40, 40});
}

// Runs for every frame on a copy of the static layer, so it holds what changes with time: amounts,
// timers, progress and units. Boxes and icons for these are already in the static layer below.
void GameWorld::draw_dynamic(cv::Mat& img) {
  if (!running_ || !foreground_) return;
  if (screen_ == Screen::Loading) {
    // With load_s at 4 and 1 s left the result is 0.75, a bar of 444 units. The lower limit of 0.1
    // avoids division by zero when loading takes no time, and the clamp holds the bar inside its
    // track.
    double f = std::clamp(1.0 - (loading_until_ - game_t_) / std::max(0.1, sc_.load_s), 0.0, 1.0);
    // At least 20 units wide, so that the rounded ends have room at the very start.
    fill_rounded(img, R_.rect({504, 704, std::max(20, int(592 * f)), 22}), R_.len(10), {40, 200, 80});
    return;
  }
  // The modal window is already in the static layer, so numbers drawn now would appear on top of
  // it. They are left out while one is open.
  bool covered = modal_ != Modal::None;
  if ((village_view() || on_battle_map_screen()) && !covered) {
    // A copy for display: during a battle the loot so far is added to it, while res_ itself is not
    // changed here. Each amount stops at the storage limit: 990000 gold plus 25000 looted shows 1
    // 000 000 if that is the limit.
    Resources shown = res_;
    if (on_battle_map_screen()) {
      double d = destruction();
      shown.gold = std::min(sc_.storage.gold, res_.gold + (long long)(base_.gold * d));
      shown.elixir = std::min(sc_.storage.elixir, res_.elixir + (long long)(base_.elixir * d));
      shown.dark = std::min(sc_.storage.dark, res_.dark + (long long)(base_.dark * d));
    }
    number(img, group_thousands(shown.gold), ref::OWN_GOLD_ROI, 28, Align::Right);
    number(img, group_thousands(shown.elixir), ref::OWN_ELIXIR_ROI, 28, Align::Right);
    number(img, group_thousands(shown.dark), ref::OWN_DARK_ROI, 28, Align::Right);
  }
  if (village_view() && !covered) {
    number(img, std::to_string(trophies_), ref::TROPHY_ROI, 28, Align::Left);
    number(img, std::to_string(free_builders()) + "/" + std::to_string(sc_.builders), ref::BUILDER_COUNT, 24, Align::Left);
  }
  if (on_battle_map_screen()) {
    double d = destruction();
    // Units on the field walk from their drop point towards the base.
    for (const DeployedUnit& u : units_) {
      if (u.spell) {
        // A spell leaves only a ring at its drop point, shown for the first 3 seconds of game
        // time.
        if (game_t_ - u.t0 < 3) {
          cv::Point2d c = world_to_render(u.drop);
          cv::circle(img, {int(c.x), int(c.y)}, int(R_.len(60) * zoom_), {220, 120, 230}, R_.len(3), cv::LINE_AA);
        }
        continue;
      }
      double age = game_t_ - u.t0;
      // A unit disappears once its walk and its life after it have both passed.
      if (age > sc_.walk_s + u.life) continue;
      // A unit covers 35 percent of the way to the base's centre during walk_s and then stands
      // still. Halfway through the walk f is 0.175.
      double f = std::min(1.0, age / std::max(0.1, sc_.walk_s)) * 0.35;
      cv::Point2d w = u.drop + (cv::Point2d(battle_map::CX, battle_map::CY) - u.drop) * f;
      cv::Point2d c = world_to_render(w);
      // Grey stands in when the unit's card index does not point to a card, which also keeps the
      // lookup inside the list.
      cv::Scalar col = u.card >= 0 && u.card < int(cards_.size()) ? card_look(cards_[u.card].unit).color : cv::Scalar(200, 200, 200);
      cv::circle(img, {int(c.x), int(c.y)}, std::max(2, int(R_.len(5) * zoom_)), col, cv::FILLED, cv::LINE_AA);
    }
    // What is left to loot, the counterpart of the amounts added above: at 25 percent destruction
    // a base with 100000 gold shows 75000 here and 25000 more in the player's own pill.
    long long ag = (long long)(base_.gold * (1 - d)), ae = (long long)(base_.elixir * (1 - d)), ad = (long long)(base_.dark * (1 - d));
    number(img, group_thousands(ag), ref::LOOT_GOLD_ROI, 24, Align::Left);
    number(img, group_thousands(ae), ref::LOOT_ELIXIR_ROI, 24, Align::Left);
    number(img, group_thousands(ad), ref::LOOT_DARK_ROI, 24, Align::Left);
    number(img, "+" + std::to_string(base_.trophies_win) + " / -" + std::to_string(base_.trophies_lose), ref::SCOUT_TROPHY, 24,
           Align::Left);
    // Scouting and battle each count down from their own start. A result below zero is shown as
    // 0:00 by clock_text.
    double left = battle_started_ ? sc_.battle_time_s - (game_t_ - battle_start_) : sc_.scout_time_s - (game_t_ - scout_start_);
    number(img, (battle_started_ ? "Бой: " : "Разведка: ") + clock_text(left), ref::BATTLE_TIMER, 24, Align::Left);
    // The percentage is cut, not rounded, so 0.999 still shows 99%.
    if (battle_started_ && !battle_over_)
      number(img, std::to_string(int(d * 100)) + "%", ref::DESTRUCTION, 26, Align::Left);
    // Unit counts on the cards, in the badge box at the card's top-left.
    for (int i = 0; i < int(cards_.size()); ++i) {
      const BattleCard& c = cards_[i];
      // Heroes have no count, and a used-up card shows no badge instead of a zero.
      if (c.unit.kind == "hero" || c.remaining <= 0) continue;
      // In screen pixels, while drawing here is in render pixels, so the badge's place is
      // converted below with the ratio of the two scales. With S_.sx at 0.8 and R_.sx at 1, a
      // centre at 400 gives (400 + 40) / 0.8 = 550, which scaling brings back to 440 on the
      // screen.
      cv::Point cc = card_center(i);  // screen pixels
      TextStyle st;
      st.height = R_.len(26);
      st.outline = std::max(2, R_.len(3));
      // The badge sits a fixed number of screen pixels above the card row so that its reading
      // box (45 px left, 70 px up, 120 x 40, unscaled) holds it at every screen size.
      // Right-aligned at 40 px right of the centre: the next card's badge then starts beyond
      // this card's box even on 1280-wide screens, where the box is wider than a card.
      int bx = int(std::lround((cc.x + 40) * R_.sx / S_.sx)), by = int(std::lround((cc.y - 50) * R_.sy / S_.sy));
      st.align = Align::Right;
      // The box ends at bx, so right-aligned counts keep their last digit in place and longer
      // numbers grow to the left.
      draw_text(img, std::to_string(c.remaining), {bx - R_.len(100), by - R_.len(15), R_.len(100), R_.len(30)}, st);
    }
  }
  if (screen_ == Screen::Result) {
    // These boxes line up with the icons painted by draw_result.
    number(img, group_thousands(loot_won_.gold), {640, 422, 380, 38}, 30, Align::Left);
    number(img, group_thousands(loot_won_.elixir), {640, 472, 380, 38}, 30, Align::Left);
    number(img, group_thousands(loot_won_.dark), {640, 522, 380, 38}, 30, Align::Left);
    // to_string writes the minus sign itself, so only the plus has to be added; no change shows as
    // +0.
    number(img, (trophy_delta_ >= 0 ? "+" : "") + std::to_string(trophy_delta_), {640, 572, 380, 38}, 30, Align::Left);
  }
  // The training tab has no boxes for these numbers, so they appear only on the review and on the
  // first army tab.
  if ((screen_ == Screen::ArmyReview || (screen_ == Screen::Army && army_tab_ == 0)) && !covered) {
    number(img, std::to_string(troop_space()) + "/" + std::to_string(sc_.troop_capacity), ref::ARMY_COUNT_ROI, 30, Align::Left);
    number(img, std::to_string(spell_space()) + "/" + std::to_string(sc_.spell_capacity), ref::SPELL_COUNT_ROI, 30, Align::Left);
    if (training()) {
      // Seconds of training still needed, without heroes. With 10 wanted, 4 trained, 2 spaces each
      // and 1.5 s per space that is 18 s; a train_budget_ of 3 leaves 0:15. trained_ is indexed
      // like sc_.units, so the two must have the same order.
      double need = 0;
      for (size_t i = 0; i < sc_.units.size(); ++i)
        if (sc_.units[i].kind != "hero") need += (sc_.units[i].count - trained_[i]) * sc_.units[i].space * sc_.train_s_per_space;
      number(img, "Training " + clock_text(std::max(0.0, need - train_budget_)), ref::ARMY_TRAINING_ROI, 26, Align::Left);
    } else {
      number(img, "Ready", ref::ARMY_TRAINING_ROI, 26, Align::Left);
    }
  }
  // Called for every screen that gets past the early returns, without a check for a modal window
  // here.
  draw_economy_dynamic(img);
}

}  // namespace vdevice::world
