// The saved accounts of the simulated game: the settings button and the player's name on the
// village, the account panel's input, and the switch itself, which parks the player state of
// the account that leaves and brings back that of the one that comes.
#include <opencv2/imgproc.hpp>

#include "game_world.h"

namespace vdevice::world {

namespace A = account_ref;

// Gives an empty name when accounts are off. When they are on, account_ must already be a valid
// index into the list.
std::string GameWorld::current_account_name() const {
  return accounts_on() ? sc_.accounts.list[size_t(account_)].name : std::string();
}

// Mirror of load_player. A field that belongs to a player has to be added to PlayerSlot and to
// both functions, or it stays behind with the account that left.
GameWorld::PlayerSlot GameWorld::save_player() const {
  PlayerSlot s;
  s.res = res_;
  s.storage = sc_.storage;
  s.trophies = trophies_;
  s.shield_until = shield_until_;
  s.trained = trained_;
  s.gold = gold_store_;
  s.elixir = elixir_store_;
  s.dark = dark_store_;
  return s;
}

// Also writes the storage limits into sc_, so later code that reads sc_.storage sees those of the
// current account.
void GameWorld::load_player(const PlayerSlot& s) {
  res_ = s.res;
  sc_.storage = s.storage;
  trophies_ = s.trophies;
  shield_until_ = s.shield_until;
  trained_ = s.trained;
  gold_store_ = s.gold;
  elixir_store_ = s.elixir;
  dark_store_ = s.dark;
}

// Each slot starts as a copy of the scenario's own player state, and the account's optional fields
// replace parts of it. Cards and slots are filled in list order, so one index serves for both.
void GameWorld::init_accounts() {
  const AccountsSpec& spec = sc_.accounts;
  if (spec.list.empty()) return;
  std::vector<AccountCardSpec> cards;
  const PlayerSlot base = save_player();
  for (const AccountSpec& a : spec.list) {
    cards.push_back({a.name, a.avatar});
    PlayerSlot slot = base;
    if (a.storage) slot.storage = *a.storage;
    if (a.resources) slot.res = *a.resources;
    // Clamped after both overrides, since either can break the limit: 5000 gold with room for 1000
    // becomes 1000.
    slot.res.gold = std::min(slot.res.gold, slot.storage.gold);
    slot.res.elixir = std::min(slot.res.elixir, slot.storage.elixir);
    slot.res.dark = std::min(slot.res.dark, slot.storage.dark);
    if (a.trophies) slot.trophies = *a.trophies;
    slots_.push_back(std::move(slot));
  }
  account_panel_.set_cards(std::move(cards));
  account_ = spec.start;
  load_player(slots_[size_t(account_)]);
}

// The old name and state are taken before account_ changes; saved later, they would go into the
// slot of the account that comes.
void GameWorld::switch_account(int to) {
  const std::string from = current_account_name();
  slots_[size_t(account_)] = save_player();
  account_ = to;
  load_player(slots_[size_t(account_)]);
  ++switches_;
  emit({{"event", "account_switched"}, {"from", from}, {"to", current_account_name()}, {"switch", switches_}});
  const auto& lost = sc_.accounts.connection_lost_on_switch;
  // switches_ has already been raised, so the list counts from 1: an entry of 2 matches the second
  // switch.
  pending_connection_lost_ = std::find(lost.begin(), lost.end(), switches_) != lost.end();
  pending_welcome_ = sc_.accounts.welcome_back_after_switch;
  loading_until_ = game_t_ + sc_.load_s;
  village_cam_ = {800, 450};
  set_screen(Screen::Loading);
}

// Buttons are tested against the raw screen point p, the cards against r in reference units.
void GameWorld::tap_account_screens(cv::Point p) {
  const cv::Point2d r = S_.to_ref(p);
  if (screen_ == Screen::Settings) {
    if (hit(A::QUILLON_BUTTON, p)) {
      account_panel_.open();
      set_screen(Screen::AccountPanel);
    } else if (hit(A::SETTINGS_CLOSE, p) || !S_.rect(A::SETTINGS_WINDOW).contains(p)) {
      set_screen(Screen::Home);
    }
    return;
  }
  if (const auto card = account_panel_.card_at(r)) {
    emit({{"event", "account_card_tapped"}, {"card", *card}, {"name", sc_.accounts.list[size_t(*card)].name}});
    if (*card == account_) set_screen(Screen::Home);  // the account in front: the panel closes
    else switch_account(*card);
    // A tap on a card ends here, so it cannot also count as a tap outside the panel.
    return;
  }
  // Outside the panel: it closes.
  if (r.x < A::PANEL_X0 || r.y < 330) set_screen(Screen::Home);
}

void GameWorld::draw_account_home(cv::Mat& img) {
  const cv::Rect pill = R_.rect(A::NAME_PILL);
  fill_rounded(img, pill, R_.len(20), {90, 50, 30});
  TextStyle t;
  t.height = R_.len(24);
  t.outline = 2;
  // A name that is empty or only spaces leaves the pill blank.
  if (current_account_name().find_first_not_of(' ') != std::string::npos)
    draw_text(img, current_account_name(), R_.rect(A::ACCOUNT_NAME_ROI), t);
  if (screen_ != Screen::Home) return;
  const cv::Rect g = R_.rect(A::SETTINGS_GEAR);
  const cv::Point c(g.x + g.width / 2, g.y + g.height / 2);
  cv::circle(img, c, g.width / 2, {70, 70, 70}, cv::FILLED, cv::LINE_AA);
  cv::circle(img, c, g.width * 2 / 5, {150, 150, 150}, cv::FILLED, cv::LINE_AA);
  // Eight teeth, 45 degrees apart, on a circle of 0.4 of the gear's width.
  for (int k = 0; k < 8; ++k) {
    const double a = k * CV_PI / 4;
    cv::circle(img, c + cv::Point(int(std::cos(a) * g.width * 0.4), int(std::sin(a) * g.width * 0.4)), g.width / 9,
               {150, 150, 150}, cv::FILLED, cv::LINE_AA);
  }
  cv::circle(img, c, g.width / 6, {70, 70, 70}, cv::FILLED, cv::LINE_AA);
}

}  // namespace vdevice::world
