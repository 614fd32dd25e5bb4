// The village economy of the simulated game: builders, upgrades priced by the element data,
// walls, the shop with its tabs, pages and placing, the laboratory and the clan castle.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/app_paths.h"
#include "economy_layout.h"
#include "game_world.h"

namespace vdevice::world {
namespace {

// Kinds the scenario's flat upgrade price applies to when the world has no element data.
bool flat_priced(const std::string& kind) {
  static const std::set<std::string> kinds{"barracks", "cannon", "archer_tower", "mortar", "army_camp", "laboratory"};
  return kinds.count(kind) > 0;
}

nlohmann::json resources_json(const Resources& r, long long gems) {
  return {{"gold", r.gold}, {"elixir", r.elixir}, {"dark", r.dark}, {"gems", gems}};
}

}  // namespace

// Loads the element table before pricing the shop, because cards with a negative price are looked
// up in it. An elements_file of "none" skips the load, and an empty table makes next_level_of fall
// back to the scenario's flat price.
void GameWorld::init_economy() {
  std::string path = sc_.economy.elements_file;
  if (path.empty()) path = (std::filesystem::path(sarvik::program_data_dir()) / "data" / "vell-elements.json").string();
  if (path != "none") econ_.table = ElementTable::load(path);
  econ_.gems = sc_.economy.gems;
  econ_.shop_tab = sc_.economy.shop_opens_on == "buildings" ? 1 : 0;
  econ_.researches = sc_.economy.researches;
  if (econ_.researches.empty())
    for (const UnitSpec& u : sc_.units) {
      // Without researches in the scenario, the first four units that are not heroes fill the four
      // slots tap_economy can select. The price step counts the entries already made, spells
      // included: troop, troop, spell gives 60000, 80000, 150000.
      if (u.kind == "hero" || econ_.researches.size() >= 4) continue;
      ResearchSpec r;
      r.unit = u.name;
      r.cost = u.kind == "spell" ? 150000 : 60000 + 20000 * long(econ_.researches.size());
      r.time_s = u.kind == "spell" ? 14400 : 7200;
      econ_.researches.push_back(r);
    }
  if (sc_.economy.lab_busy_s > 0 && !econ_.researches.empty()) {
    // The first research is marked as running without being paid for. The end is an absolute game
    // time, which advance_economy compares with game_t_.
    econ_.lab_running = 0;
    econ_.lab_busy_until = sc_.economy.lab_busy_s;
  }
  for (int i = 0; i < sc_.economy.walls; ++i)
    village_.push_back({"wall", econ_ref::wall_spot(i), 22, sc_.economy.wall_level});
  // Shop cards without a price of their own cost what the element data asks for level 1.
  for (auto& category : shop_)
    for (ShopItem& item : category) {
      // A price of 0 counts as the card's own price and stays free. Only a negative one is
      // replaced, by 100000 in the card's existing currency when the table lacks the item.
      if (item.price >= 0) continue;
      const ElementLevel* first = econ_.table.find(item.name, 1);
      item.price = first ? first->cost : 100000;
      if (first) item.currency = first->currency;
    }
}

int GameWorld::town_hall_level() const {
  for (const Building& b : village_)
    if (b.kind == "town_hall") return b.level;
  // A village without a town hall counts as level 1, so elements that require no more than that
  // can still be upgraded.
  return 1;
}

// Gives the price and time of the next level, or nothing when the index is out of range, the table
// has no further level, or that level needs a higher town hall. The flat price is used only with
// an empty table, and has neither a top level nor a town hall limit.
std::optional<ElementLevel> GameWorld::next_level_of(int i) const {
  if (i < 0 || i >= int(village_.size())) return std::nullopt;
  const Building& b = village_[i];
  if (!econ_.table.empty()) {
    const ElementLevel* next = econ_.table.find(b.kind, b.level + 1);
    if (!next || next->th_required > town_hall_level()) return std::nullopt;
    return *next;
  }
  if (!flat_priced(b.kind)) return std::nullopt;
  return ElementLevel{b.level + 1, sc_.upgrade_currency, sc_.upgrade_cost, sc_.upgrade_time_s, 0};
}

// A currency other than gems, elixir or dark is read as gold.
long long GameWorld::balance(const std::string& currency) const {
  if (currency == "gems") return econ_.gems;
  if (currency == "elixir") return res_.elixir;
  if (currency == "dark") return res_.dark;
  return res_.gold;
}

// Subtracts without checking, so callers must compare balance with the amount first or the account
// goes negative.
void GameWorld::spend(const std::string& currency, long long amount) {
  if (currency == "gems") econ_.gems -= amount;
  else res_ref(currency) -= amount;
}

// Collects, in village order, the buildings that can be upgraded now, and stops at the scenario's
// limit. The limit shapes this list and the badges taken from it. start_upgrade does not apply it,
// so a building beyond the limit can still be upgraded.
std::vector<int> GameWorld::upgradable() const {
  std::vector<int> out;
  if (free_builders() <= 0) return out;
  for (int i = 0; i < int(village_.size()) && int(out.size()) < sc_.upgradable_buildings; ++i) {
    if (construction_until_.count(i)) continue;
    auto next = next_level_of(i);
    if (next && balance(next->currency) >= next->cost) out.push_back(i);
  }
  return out;
}

// All conditions are tested before anything is spent, so a false return leaves the village, the
// balance and the builders unchanged. With a build time the level stays as it is until
// advance_economy raises it.
bool GameWorld::start_upgrade(int i) {
  auto next = next_level_of(i);
  if (!next || construction_until_.count(i) || free_builders() <= 0 || balance(next->currency) < next->cost) return false;
  spend(next->currency, next->cost);
  Building& b = village_[i];
  emit({{"event", "upgrade_started"}, {"building", b.kind}, {"element", element_id(b.kind)}, {"index", i},
        {"from_level", b.level}, {"to_level", next->level}, {"cost", next->cost}, {"currency", next->currency},
        {"time_s", next->time_s}, {"resources_after", resources_json(res_, econ_.gems)}});
  if (next->time_s <= 0) {
    // Walls and traps of low levels are done at once; the builder is not held.
    b.level = next->level;
    emit({{"event", "upgrade_finished"}, {"building", b.kind}, {"index", i}, {"level", b.level}});
    return true;
  }
  // A builder is just the time at which he becomes free. The first idle one is taken, and he is
  // released by the clock passing that time, with no further step.
  for (double& busy : builder_busy_until_)
    if (busy <= game_t_) {
      busy = game_t_ + next->time_s;
      break;
    }
  // Construction is keyed by the position in village_, so removing or reordering buildings would
  // make a running upgrade finish on the wrong one.
  construction_until_[i] = game_t_ + next->time_s;
  return true;
}

// Looks at stock and money only. Both callers test free_builders themselves.
bool GameWorld::card_buildable(const ShopItem& item) const {
  return item.available > 0 && balance(item.currency) >= item.price;
}

// Builds the card chosen in the shop, found through shop_category_ and shop_card_ together. Stock,
// balance and builders are checked again here before anything is charged.
bool GameWorld::place_building() {
  if (shop_card_ < 0 || shop_category_ < 0 || shop_category_ >= int(shop_.size()) ||
      shop_card_ >= int(shop_[shop_category_].size()))
    return false;
  ShopItem& item = shop_[shop_category_][shop_card_];
  if (!card_buildable(item) || free_builders() <= 0) return false;
  spend(item.currency, item.price);
  item.available--;
  const ElementLevel* first = econ_.table.find(item.name, 1);
  const double time_s = first ? first->time_s : 60.0;
  const int n = int(std::size(econ_ref::PLACE_SPOTS));
  // Each placement takes the next spot. When the spots run out, further buildings share the last
  // one.
  const cv::Point2d spot = econ_ref::PLACE_SPOTS[std::min(econ_.placed, n - 1)];
  econ_.placed++;
  const int index = int(village_.size());
  // A building with a build time starts at level 0, and advance_economy raises it to 1 when the
  // time is up. One without a build time starts at level 1, since no construction entry will ever
  // raise it.
  village_.push_back({world_kind(item.name), spot, 54, time_s > 0 ? 0 : 1});
  static const char* categories[] = {"troops", "resources", "defense", "traps"};
  emit({{"event", "building_placed"}, {"building", item.name}, {"category", categories[std::clamp(shop_category_, 0, 3)]},
        {"index", index}, {"cost", item.price}, {"price", item.price}, {"currency", item.currency}, {"time_s", time_s},
        {"resources_after", resources_json(res_, econ_.gems)}});
  if (time_s > 0) {
    for (double& busy : builder_busy_until_)
      if (busy <= game_t_) {
        busy = game_t_ + time_s;
        break;
      }
    construction_until_[index] = game_t_ + time_s;
  }
  return true;
}

// Gives the screen point of the upgrade badge, or nothing if upgradable does not list the
// building. That test also rejects indexes outside the village. For a building of size 60 the
// badge sits 21 world pixels right of the centre and 57 above it.
std::optional<cv::Point> GameWorld::badge_point_of(int i) const {
  const std::vector<int> up = upgradable();
  if (std::find(up.begin(), up.end(), i) == up.end()) return std::nullopt;
  const Building& bd = village_[i];
  cv::Point2d c = world_to_screen({bd.pos.x + bd.size * 0.35, bd.pos.y - bd.size * 0.95});
  return cv::Point(int(std::lround(c.x)), int(std::lround(c.y)));
}

// Finishes everything whose time has come by game_t_. New buildings and upgrades share the same
// map, so both end with one level more and an upgrade_finished event.
void GameWorld::advance_economy() {
  for (auto it = construction_until_.begin(); it != construction_until_.end();) {
    if (it->second <= game_t_) {
      Building& b = village_[it->first];
      b.level++;
      emit({{"event", "upgrade_finished"}, {"building", b.kind}, {"index", it->first}, {"level", b.level}});
      // Erasing invalidates the current iterator, so the loop goes on from the one erase returns.
      it = construction_until_.erase(it);
    } else {
      ++it;
    }
  }
  if (econ_.lab_running >= 0 && econ_.lab_busy_until <= game_t_) {
    ResearchSpec& r = econ_.researches[econ_.lab_running];
    // The level of a research is the one being worked on, so it is reported before it moves to the
    // next.
    emit({{"event", "research_finished"}, {"unit", r.unit}, {"level", r.level}});
    r.level++;
    econ_.lab_running = -1;
  }
}

bool GameWorld::research_available(int k) const {
  if (k < 0 || k >= int(econ_.researches.size()) || econ_.lab_running >= 0) return false;
  const ResearchSpec& r = econ_.researches[k];
  // A level equal to max_level can still be researched. With a maximum of 5, finishing level 5
  // sets it to 6 and closes the slot.
  return r.level <= r.max_level && balance(r.currency) >= r.cost;
}

bool GameWorld::request_ready() const { return game_t_ >= econ_.request_ready_at; }

// Handles a tap according to the open screen, and ignores it on screens not listed here. Spending
// goes through start_upgrade, place_building or the laboratory branch, each of which checks the
// balance again at that moment.
void GameWorld::tap_economy(cv::Point p) {
  switch (screen_) {
    case Screen::Shop: {
      if (hit(ref::CLOSE_BUTTON, p)) return set_screen(Screen::Home);
      if (hit(econ_ref::TREASURE_TAB, p)) {
        econ_.shop_tab = 0;
        return;
      }
      if (hit(ref::BUILD_BUILDINGS_TAB, p)) {
        econ_.shop_tab = 1;
        return;
      }
      if (econ_.shop_tab != 1) return;
      for (int c = 0; c < 4; ++c)
        if (hit(ref::build_category_button(c), p) && c != shop_category_) {
          shop_category_ = c;
          // The scroll position belongs to the old category and could lie past the end of a
          // shorter one.
          econ_.shop_scroll = 0;
        }
      const auto& cards = shop_[shop_category_];
      for (int k = 0; k < econ_ref::SHOP_PAGE; ++k) {
        const int index = econ_.shop_scroll + k;
        if (index >= int(cards.size()) || !hit(econ_ref::shop_card(k), p)) continue;
        if (card_buildable(cards[index]) && free_builders() > 0) {
          // Nothing is paid yet. The index counts from the start of the category, not of the
          // visible page, because place_building uses it directly.
          shop_card_ = index;
          set_screen(Screen::Placing);
        }
      }
      return;
    }
    case Screen::Placing:
      if (hit(ref::BUILD_PLACE_CONFIRM, p)) {
        place_building();
        // Cleared only after place_building has read it, so that no old choice remains for a later
        // placement.
        shop_card_ = -1;
        set_screen(Screen::Home);
      } else if (hit(ref::BUILD_PLACE_CANCEL, p)) {
        shop_card_ = -1;
        set_screen(Screen::Home);
      }
      return;
    case Screen::BuildingPanel:
      if (hit(ref::WALL_UPGRADE_BUTTON, p)) {
        if (selected_building_ >= 0 && village_[selected_building_].kind == "wall") {
          // A wall segment goes up at once: no confirmation, the panel stays open.
          start_upgrade(selected_building_);
        } else if (sc_.economy.upgrade_confirm) {
          set_screen(Screen::UpgradeConfirm);
        }
      } else if (!hit(ref::BUILDING_PANEL, p)) {
        set_screen(Screen::Home);
      }
      return;
    case Screen::UpgradeConfirm:
      if (hit(ref::UPGRADE_CONFIRM_BUTTON, p)) {
        // A refused upgrade leaves the dialog open.
        if (start_upgrade(selected_building_)) set_screen(Screen::Home);
      } else if (hit(ref::CLOSE_BUTTON, p) || !hit(ref::DIALOG, p)) {
        set_screen(Screen::Home);
      }
      return;
    case Screen::Lab:
      if (hit(ref::CLOSE_BUTTON, p)) return set_screen(Screen::Home);
      // Research takes two taps: one selects a slot, the next confirms. The selection is dropped
      // first, so a refused confirmation also needs a new choice.
      if (econ_.lab_selected >= 0 && hit(ref::RESEARCH_CONFIRM_BUTTON, p)) {
        const int k = econ_.lab_selected;
        econ_.lab_selected = -1;
        if (!research_available(k)) return;
        ResearchSpec& r = econ_.researches[k];
        spend(r.currency, r.cost);
        econ_.lab_running = k;
        econ_.lab_busy_until = game_t_ + r.time_s;
        emit({{"event", "research_started"}, {"unit", r.unit}, {"level", r.level}, {"cost", r.cost},
              {"currency", r.currency}, {"time_s", r.time_s}, {"resources_after", resources_json(res_, econ_.gems)}});
        return;
      }
      for (int k = 0; k < int(econ_.researches.size()) && k < 4; ++k)
        if (hit(econ_ref::lab_slot(k), p) || hit(econ_ref::lab_slot_label(k), p))
          econ_.lab_selected = research_available(k) ? k : -1;
      return;
    case Screen::Clan:
      if (hit(ref::CLOSE_BUTTON, p)) return set_screen(Screen::Home);
      if (hit(ref::DONATION_REQUEST_BUTTON, p) && request_ready()) {
        econ_.request_ready_at = game_t_ + sc_.economy.request_cooldown_s;
        emit({{"event", "donation_requested"}, {"cooldown_s", sc_.economy.request_cooldown_s}});
      }
      return;
    default: return;
  }
}

// Turns a horizontal drag that starts on the card band into one page step, however long the drag
// is. Drags shorter than S_.len(120) are ignored.
void GameWorld::drag_shop(cv::Point a, cv::Point b) {
  if (econ_.shop_tab != 1 || !hit(econ_ref::SHOP_CARD_BAND, a)) return;
  const int dx = b.x - a.x;
  if (std::abs(dx) < S_.len(120)) return;
  const int cards = int(shop_[shop_category_].size());
  // The last position shows a full page where possible. If a page held 4 of 10 cards, the
  // positions going forward would be 0, 4 and 6.
  const int last_page = std::max(0, cards - econ_ref::SHOP_PAGE);
  const int before = econ_.shop_scroll;
  // Dragging the cards to the left shows the next ones; the page stops at the last card.
  econ_.shop_scroll = std::clamp(econ_.shop_scroll + (dx < 0 ? econ_ref::SHOP_PAGE : -econ_ref::SHOP_PAGE), 0, last_page);
  emit({{"event", "shop_scrolled"}, {"from", before}, {"to", econ_.shop_scroll}, {"at_end", econ_.shop_scroll == before}});
}

// Resets the tab, page and selection before showing the screen, so nothing from an earlier visit
// carries over.
void GameWorld::open_economy_screen(Screen s) {
  if (s == Screen::Shop) {
    econ_.shop_tab = sc_.economy.shop_opens_on == "buildings" ? 1 : 0;
    econ_.shop_scroll = 0;
  }
  if (s == Screen::Lab) econ_.lab_selected = -1;
  set_screen(s);
}

}  // namespace vdevice::world
