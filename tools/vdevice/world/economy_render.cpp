// Drawing of the economy screens: the building panel and its confirmation, placing, the shop
// with its tabs and pages, the laboratory, the clan castle and the timers over the village.
#include <cmath>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "economy_layout.h"
#include "game_world.h"
#include "paint.h"

namespace vdevice::world {
namespace {

using namespace palette;

const cv::Scalar GREY_BTN{120, 120, 120};
const cv::Scalar PRICE_RED{70, 70, 230};

// The rectangle is clipped first because OpenCV throws on a region outside the image. The region
// shares its pixels with img, so converting back into it changes the picture in place. Contrast
// shrinks and black is lifted: 0 becomes 20 and 255 becomes 211.
void greyed(cv::Mat& img, const cv::Rect& r) {
  cv::Rect c = r & cv::Rect(0, 0, img.cols, img.rows);
  if (c.empty()) return;
  cv::Mat roi = img(c), g;
  cv::cvtColor(roi, g, cv::COLOR_BGR2GRAY);
  g = g * 0.75 + 20;
  cv::cvtColor(g, roi, cv::COLOR_GRAY2BGR);
}

// Any currency not named here, gold included, gets the coin.
void currency_icon(cv::Mat& img, const std::string& currency, cv::Point c, int r) {
  if (currency == "gems") icon_gem(img, c, r);
  else if (currency == "elixir") icon_elixir(img, c, r);
  else if (currency == "dark") icon_dark(img, c, r);
  else icon_coin(img, c, r);
}

// "2ч 50м" as the game shows build times.
std::string duration_text(double s) {
  // Rounds to the nearest second, so 0.4 already reads as instant. Seconds appear only below one
  // hour: 90 gives "1м 30с", but 3725 gives "1ч 2м". Zero parts are left out, and the loop at the
  // end trims the space that the last part leaves.
  const long long t = (long long)std::llround(s);
  if (t <= 0) return "мгновенно";
  std::ostringstream o;
  const long long d = t / 86400, h = t / 3600 % 24, m = t / 60 % 60, sec = t % 60;
  if (d) o << d << "д ";
  if (h) o << h << "ч ";
  if (m) o << m << "м ";
  if (!d && !h && sec) o << sec << "с";
  std::string out = o.str();
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

// Gathers, screen by screen, state that draw_building_panel and draw_economy_screen draw from.
// Remaining seconds are kept out, since draw_economy_dynamic draws the countdowns. A screen
// without a case gives an empty string.
std::string GameWorld::economy_static_key() const {
  std::ostringstream k;
  switch (screen_) {
    case Screen::Shop:
    case Screen::Placing:
      // Letters between the numbers keep neighbouring values apart: tab 1 at scroll 4 starts with
      // "T1P4".
      k << 'T' << econ_.shop_tab << 'P' << econ_.shop_scroll << 'C' << shop_category_ << shop_card_ << 'g' << econ_.gems
        << 'f' << (free_builders() > 0);
      // Covers the cards of every category, not just the open one, with the count left and whether
      // each can be built now.
      for (const auto& cat : shop_)
        for (const ShopItem& it : cat) k << it.available << (card_buildable(it) ? 'y' : 'n');
      break;
    case Screen::BuildingPanel:
    case Screen::UpgradeConfirm:
      // The selection may point at no building, so the index is checked before village_ is read.
      if (selected_building_ >= 0 && selected_building_ < int(village_.size()))
        k << 'L' << village_[selected_building_].level << under_construction(selected_building_);
      break;
    case Screen::Lab:
      k << 'R' << econ_.lab_selected << econ_.lab_running;
      for (int i = 0; i < int(econ_.researches.size()); ++i) k << research_available(i) << econ_.researches[i].level;
      break;
    // Only the yes or no goes in, because the request button's colour depends on nothing else.
    case Screen::Clan: k << 'Q' << request_ready(); break;
    default: break;
  }
  return k.str();
}

// Handles three screens. Placing draws the spot with its two round buttons and leaves;
// BuildingPanel draws the panel; UpgradeConfirm draws the same panel and then the dialog over it.
void GameWorld::draw_building_panel(cv::Mat& img) {
  if (screen_ == Screen::Placing) {
    // Each building placed moves on to the next of the eight spots. From placed = 7 on, the index
    // stays at 7, so later buildings share the last spot.
    cv::Point2d c = world_to_render(econ_ref::PLACE_SPOTS[std::min<int>(econ_.placed, int(std::size(econ_ref::PLACE_SPOTS)) - 1)]);
    cv::circle(img, {int(c.x), int(c.y)}, int(R_.len(40) * zoom_), {60, 220, 60}, R_.len(3), cv::LINE_AA);
    cv::Rect ok = R_.rect(ref::BUILD_PLACE_CONFIRM), no = R_.rect(ref::BUILD_PLACE_CANCEL);
    fill_rounded(img, ok, ok.width / 2, {40, 180, 60});
    icon_check(img, {ok.x + ok.width / 2, ok.y + ok.height / 2}, ok.width / 4, {255, 255, 255}, R_.len(6));
    fill_rounded(img, no, no.width / 2, {40, 40, 200});
    icon_cross(img, {no.x + no.width / 2, no.y + no.height / 2}, no.width / 5, {255, 255, 255}, R_.len(6));
    return;
  }
  if (screen_ != Screen::BuildingPanel && screen_ != Screen::UpgradeConfirm) return;
  const bool selected = selected_building_ >= 0 && selected_building_ < int(village_.size());
  const Building* b = selected ? &village_[selected_building_] : nullptr;
  // Empty when nothing is selected as well as when next_level_of finds no further level; both show
  // the maximum-level text. Without a selection, b is null and the title falls back to an empty
  // name and level 1.
  const std::optional<ElementLevel> next = selected ? next_level_of(selected_building_) : std::nullopt;
  cv::Rect pr = R_.rect(ref::BUILDING_PANEL);
  fill_rounded(img, pr, R_.len(14), PANEL_BG);
  TextStyle st;
  st.height = R_.len(28);
  st.outline = 2;
  draw_text(img, (b ? b->kind : std::string()) + "  (ур. " + std::to_string(b ? b->level : 1) + ")",
            R_.rect(econ_ref::PANEL_NAME), st);
  TextStyle sm;
  sm.height = R_.len(22);
  sm.outline = 2;
  if (next) {
    // A balance equal to the cost is enough; one below it turns the price red.
    const bool enough = balance(next->currency) >= next->cost;
    cv::Rect line = R_.rect(econ_ref::PANEL_NEXT);
    currency_icon(img, next->currency, {line.x + line.height / 2, line.y + line.height / 2}, line.height / 3);
    TextStyle price = sm;
    if (!enough) price.color = PRICE_RED;
    draw_text(img, "→ ур. " + std::to_string(next->level) + ": " + group_thousands(next->cost),
              {line.x + line.height + R_.len(4), line.y, line.width - line.height, line.height}, price);
    draw_text(img, "Время: " + duration_text(next->time_s), R_.rect(econ_ref::PANEL_TIME), sm);
  } else {
    draw_text(img, "Макс. уровень", R_.rect(econ_ref::PANEL_NEXT), sm);
  }
  cv::Rect ub = R_.rect(ref::WALL_UPGRADE_BUTTON);
  // The button gets no text of its own because the hammer and caption share it: the icon is
  // centred at 40 percent of the height and the caption starts at 70 percent.
  draw_button(img, ub, GREEN_BTN, "", 0);
  icon_hammer(img, {ub.x + ub.width / 2, ub.y + ub.height * 4 / 10}, ub.width / 3);
  TextStyle lb;
  lb.height = R_.len(20);
  lb.outline = 2;
  lb.align = Align::Center;
  draw_text(img, "Улучшить", {ub.x, ub.y + ub.height * 7 / 10, ub.width, ub.height / 4}, lb);
  if (screen_ == Screen::UpgradeConfirm) {
    draw_dialog(img, "Улучшение", "Улучшить здание?");
    // Without a next level the dialog keeps its button but loses the price line, and the button's
    // icon falls back to the coin.
    if (next) {
      TextStyle pt;
      pt.height = R_.len(30);
      pt.color = {50, 50, 50};
      pt.align = Align::Center;
      draw_text(img, "ур. " + std::to_string(next->level) + " · " + duration_text(next->time_s),
                R_.rect(econ_ref::CONFIRM_PRICE), pt);
    }
    cv::Rect cb = R_.rect(ref::UPGRADE_CONFIRM_BUTTON);
    draw_button(img, cb, GREEN_BTN, "", 0);
    currency_icon(img, next ? next->currency : "gold", {cb.x + cb.height / 2, cb.y + cb.height / 2}, cb.height / 4);
    TextStyle ct;
    ct.height = R_.len(30);
    ct.outline = 3;
    ct.align = Align::Center;
    draw_text(img, "Улучшить", {cb.x + cb.height / 2, cb.y, cb.width - cb.height / 2, cb.height}, ct);
  }
}

// Lab and Clan each draw their part and return, so everything after the screen test below belongs
// to the shop. Moving countdowns are left to draw_economy_dynamic.
void GameWorld::draw_economy_screen(cv::Mat& img) {
  TextStyle label;
  label.height = R_.len(24);
  label.outline = 2;
  label.align = Align::Center;
  if (screen_ == Screen::Lab) {
    // The list is capped here too, whatever filled it: the fourth card ends at x = 200 + 3 * 240 +
    // 200 = 1120.
    for (int i = 0; i < int(econ_.researches.size()) && i < 4; ++i) {
      const ResearchSpec& r = econ_.researches[i];
      cv::Rect slot = R_.rect(econ_ref::lab_slot(i));
      // The top square is the same on every card; the unit and its price are written below it.
      fill_rounded(img, slot, R_.len(14), {150, 90, 60});
      cv::Point c(slot.x + slot.width / 2, slot.y + slot.height / 2);
      cv::circle(img, c, slot.width / 3, {210, 170, 120}, cv::FILLED, cv::LINE_AA);
      icon_elixir(img, c, slot.width / 4);
      cv::Rect name = R_.rect(econ_ref::lab_slot_label(i)), price = R_.rect(econ_ref::lab_slot_price(i));
      fill_rounded(img, cv::Rect(name.x, name.y, name.width, name.height + price.height + R_.len(2)), R_.len(10),
                   {90, 70, 60});
      draw_text(img, r.unit + " " + std::to_string(r.level), name, label);
      currency_icon(img, r.currency, {price.x + price.height / 2 + R_.len(6), price.y + price.height / 2}, price.height / 3);
      TextStyle pt = label;
      // The red price depends on the balance alone, while the greying below follows
      // research_available and covers only the top square, so the label and price keep their
      // colours.
      if (balance(r.currency) < r.cost) pt.color = PRICE_RED;
      draw_text(img, group_thousands(r.cost), {price.x + price.height, price.y, price.width - price.height, price.height}, pt);
      if (!research_available(i)) greyed(img, slot);
      // The frame is 8 units larger than the card on each side, 216 for a 200 square, so it stands
      // clear of the picture.
      if (i == econ_.lab_selected)
        stroke_rounded(img, {slot.x - R_.len(8), slot.y - R_.len(8), slot.width + R_.len(16), slot.height + R_.len(16)},
                       R_.len(18), {40, 230, 250}, R_.len(5));
    }
    // Here -1 means no choice, and then neither the button nor the summary is drawn. Any other
    // value must be a valid index into researches.
    if (econ_.lab_selected >= 0) {
      const ResearchSpec& r = econ_.researches[econ_.lab_selected];
      cv::Rect cb = R_.rect(ref::RESEARCH_CONFIRM_BUTTON);
      draw_button(img, cb, GREEN_BTN, "Исследовать", R_.len(28));
      TextStyle info = label;
      info.align = Align::Left;
      draw_text(img, r.unit + ": " + group_thousands(r.cost) + " · " + duration_text(r.time_s), R_.rect({200, 740, 900, 50}),
                info);
    }
    return;
  }
  if (screen_ == Screen::Clan) {
    cv::Rect rb = R_.rect(ref::DONATION_REQUEST_BUTTON);
    // Grey while the game's own wait between two requests runs.
    draw_button(img, rb, request_ready() ? GREEN_BTN : GREY_BTN, "Запросить войска", R_.len(30));
    return;
  }
  if (screen_ != Screen::Shop) return;
  // The shop spans the screen: its four cards sit at fixed places of a 1920-wide layout.
  cv::Rect p = R_.rect(econ_ref::SHOP_PANEL);
  // The rim is what remains of this larger rectangle after the darker one, 5 units smaller on each
  // side, is painted over it.
  fill_rounded(img, p, R_.len(24), PANEL_RIM);
  fill_rounded(img, {p.x + R_.len(5), p.y + R_.len(5), p.width - R_.len(10), p.height - R_.len(10)}, R_.len(20), {90, 80, 70});
  // Both tabs look alike; the open one is underlined below its button.
  draw_button(img, R_.rect(econ_ref::TREASURE_TAB), BLUE_BTN, "Сокровища", R_.len(26));
  draw_button(img, R_.rect(ref::BUILD_BUILDINGS_TAB), BLUE_BTN, "Здания и ловушки", R_.len(26));
  const cv::Rect& open_tab = econ_.shop_tab == 1 ? ref::BUILD_BUILDINGS_TAB : econ_ref::TREASURE_TAB;
  // The mark is inset by 10 units at both ends: the treasure tab, 300 wide from x = 40, gets a
  // mark of 280 from x = 50.
  fill_rounded(img, R_.rect({open_tab.x + 10, econ_ref::TAB_MARK_Y, open_tab.width - 20, econ_ref::TAB_MARK_H}), R_.len(3),
               {60, 230, 250});
  cv::Rect cb = R_.rect(ref::CLOSE_BUTTON);
  draw_button(img, cb, RED_BTN, "", 0);
  icon_cross(img, {cb.x + cb.width / 2, cb.y + cb.height / 2}, cb.width / 5, {255, 255, 255}, R_.len(6));
  TextStyle nm;
  nm.height = R_.len(22);
  nm.color = {40, 40, 40};
  nm.align = Align::Center;
  TextStyle pt;
  pt.height = R_.len(26);
  pt.outline = 2;
  pt.align = Align::Right;
  // Paints card, picture ground and price strip from back to front, and returns the last two
  // rectangles in image pixels so both tabs can fill them. The slot k must be 0 to 3, because
  // shop_card looks it up in a table of four centres without a check.
  auto card_frame = [&](int k, const cv::Scalar& picture_bg) {
    fill_rounded(img, R_.rect(econ_ref::shop_card(k)), R_.len(16), {200, 215, 225});
    cv::Rect pic = R_.rect(econ_ref::shop_card_picture(k));
    fill_rounded(img, pic, R_.len(12), picture_bg);
    cv::Rect price = R_.rect(econ_ref::shop_card_price(k));
    fill_rounded(img, price, R_.len(10), {70, 70, 70});
    return std::make_pair(pic, price);
  };
  if (econ_.shop_tab == 0) {
    // Treasure: gem packs, bright and priced in gems, never buildings.
    static const long long packs[4] = {80, 500, 1200, 2500};
    for (int k = 0; k < 4; ++k) {
      auto [pic, price] = card_frame(k, {150, 60, 150});
      icon_gem(img, {pic.x + pic.width / 2, pic.y + pic.height / 2}, pic.height / 3);
      // The caption fits between picture and price: in reference units the picture ends at 599,
      // the text takes 608 to 656 and the price strip starts at 695.
      draw_text(img, std::to_string(packs[k]) + " кристаллов", {pic.x, R_.y(608), pic.width, R_.len(48)}, nm);
      icon_gem(img, {price.x + price.height / 2 + R_.len(6), price.y + price.height / 2}, price.height / 3);
      draw_text(img, "$" + std::to_string(k + 1) + ".99", {price.x, price.y, price.width - R_.len(12), price.height}, pt);
    }
    // Leaving here keeps category buttons, building cards and page marks off the treasure tab.
    return;
  }
  static const char* names[] = {"Войска", "Ресурсы", "Оборона", "Ловушки"};
  static const cv::Scalar cols[] = {{60, 90, 200}, {40, 160, 200}, {150, 120, 80}, {80, 80, 150}};
  // Closed categories use their own colour at 70 percent, so the open one stands out by
  // brightness.
  for (int c = 0; c < 4; ++c)
    draw_button(img, R_.rect(ref::build_category_button(c)), c == shop_category_ ? cols[c] : cols[c] * 0.7, names[c],
                R_.len(28));
  const auto& cards = shop_[shop_category_];
  for (int k = 0; k < econ_ref::SHOP_PAGE; ++k) {
    // The scroll counts cards, not pages: at scroll 4, slot 2 shows card 6.
    const int index = econ_.shop_scroll + k;
    if (index >= int(cards.size())) break;  // past the last card: the panel's own ground
    const ShopItem& item = cards[index];
    auto [pic, price] = card_frame(k, {60, 150, 90});
    // The building is drawn on a separate tile of the picture's size, so parts that reach beyond
    // it are cut off and cannot spill over the card.
    cv::Mat tile(pic.size(), CV_8UC3, cv::Scalar(60, 150, 90));
    double bs = R_.sx;
    // The shop item carries an element id, hence world_kind. The spot at half the width and three
    // quarters of the height is turned from pixels into world units: a tile 200 wide at scale 2
    // gives x = 50 less WORLD_MARGIN_X.
    Building centred{world_kind(item.name), {pic.width / 2.0 / bs - WORLD_MARGIN_X, pic.height * 0.75 / bs - WORLD_MARGIN_Y}, 110, 1};
    draw_building(tile, centred, bs, false, false);
    tile.copyTo(img(pic & cv::Rect(0, 0, img.cols, img.rows)));
    cv::Rect card = R_.rect(econ_ref::shop_card(k));
    draw_text(img, item.name, {card.x, R_.y(608), card.width, R_.len(48)}, nm);
    currency_icon(img, item.currency, {price.x + price.height / 2 + R_.len(6), price.y + price.height / 2}, price.height / 3);
    TextStyle money = pt;
    // A red price stays readable on a greyed card, since only the picture is greyed.
    if (balance(item.currency) < item.price) money.color = PRICE_RED;
    draw_text(img, item.available > 0 ? group_thousands(item.price) : "Макс.",
              {price.x, price.y, price.width - R_.len(12), price.height}, money);
    // Grey: at its maximum count or not affordable now.
    if (!card_buildable(item)) greyed(img, pic);
  }
  // Rounds up: 5 cards give (5 + 3) / 4 = 2 pages. With 4 cards or fewer there is one page at most
  // and no marks.
  const int pages = (int(cards.size()) + econ_ref::SHOP_PAGE - 1) / econ_ref::SHOP_PAGE;
  if (pages > 1) {
    cv::Rect marks = R_.rect(econ_ref::SHOP_PAGE_MARKS);
    for (int i = 0; i < pages; ++i) {
      // Spreads the dots evenly around the middle, 32 units apart: two pages give offsets of -16
      // and +16.
      cv::Point c(marks.x + marks.width / 2 + (2 * i - pages + 1) * R_.len(16), marks.y + marks.height / 2);
      // A partial scroll counts as the next page. With 5 cards, scroll 1 already shows the last
      // one, and (1 + 3) / 4 = 1 lights the second dot.
      cv::circle(img, c, R_.len(6), i == (econ_.shop_scroll + econ_ref::SHOP_PAGE - 1) / econ_ref::SHOP_PAGE ? cv::Scalar(240, 240, 240) : GREY_BTN,
                 cv::FILLED, cv::LINE_AA);
    }
  }
}

// Draws the texts that depend on game_t_, and nothing at all while a modal is open.
void GameWorld::draw_economy_dynamic(cv::Mat& img) {
  if (modal_ != Modal::None) return;
  TextStyle st;
  st.height = R_.len(20);
  st.outline = 3;
  st.align = Align::Center;
  if (screen_ == Screen::Home) {
    // Timers over buildings under construction.
    for (const auto& [i, until] : construction_until_) {
      // The keys of construction_until_ are indexes into village_ and are used unchecked, so they
      // must stay in step with that list.
      const Building& b = village_[i];
      // The timer's centre lies 1.25 building sizes above the position: size 100 at y = 500 puts
      // it at 375. The offset is taken in world units, so it goes through the same transform as
      // the building's position.
      cv::Point2d c = world_to_render({b.pos.x, b.pos.y - b.size * 1.25});
      draw_text(img, countdown_text(until - game_t_), {int(c.x) - R_.len(60), int(c.y) - R_.len(12), R_.len(120), R_.len(24)},
                st);
    }
  }
  TextStyle big = st;
  big.height = R_.len(26);
  if (screen_ == Screen::Lab) {
    cv::Rect banner = R_.rect(econ_ref::LAB_BANNER);
    fill_rounded(img, banner, R_.len(12), {40, 36, 32});
    // A negative lab_running means the laboratory is free. Once the end time has passed,
    // countdown_text holds the display at 0:00 until lab_running changes.
    const std::string text = econ_.lab_running >= 0 ? "Исследование: " + econ_.researches[econ_.lab_running].unit + " " +
                                                          countdown_text(econ_.lab_busy_until - game_t_)
                                                    : "Лаборатория свободна";
    draw_text(img, text, banner, big);
  }
  if (screen_ == Screen::Clan) {
    // The troop count is a fixed 0; only the capacity comes from the scenario.
    draw_text(img, "Войска клана: 0/" + std::to_string(sc_.economy.clan_capacity), R_.rect(econ_ref::CLAN_TROOPS), big);
    // Tests the same condition as the request button, so the countdown shows exactly when that
    // button is grey.
    if (!request_ready())
      draw_text(img, "Новый запрос через " + countdown_text(econ_.request_ready_at - game_t_), R_.rect(econ_ref::CLAN_COOLDOWN),
                big);
  }
}

}  // namespace vdevice::world
