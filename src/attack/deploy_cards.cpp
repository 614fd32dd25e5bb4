// DeployCycle: reading the deploy bar once per battle and the reads on its cards.
#include <algorithm>
#include <exception>

#include "army/army_cycle.h"
#include "app/bot_log.h"
#include "attack/card_reads.h"
#include "attack/deploy_cycle.h"
#include "core/bot_faults.h"
#include "vision/vision.h"

namespace sarvik::attack {
namespace {

std::string opt_int_text(std::optional<int> v) { return v ? std::to_string(*v) : "None"; }
}  // namespace

// Turns an ordinary capture failure into an empty Mat, which _card_used_up reads as "not used up"
// and _battle_over answers from its cache or a capture of its own. Bot faults pass through to the
// caller.
cv::Mat DeployCycle::_fresh_frame(BotContext& bot, const char* what) {
  try {
    return bot.screenshot();
  } catch (const std::exception& e) {
    if (is_bot_fault(e)) throw;  // no verdict from a screen nobody saw
    bot_log.debug("%s: kadr olinmadi (e'tiborsiz): %s", what, e.what());
    return {};
  }
}

// An unseen bar and a detection error both come back as nullopt, so the caller cannot tell them
// apart.
std::optional<std::vector<int>> DeployCycle::_detect_bar_card_slots(const cv::Mat& screen, int slot_y) {
  try {
    if (auto layout = detect_bar_layout(screen, slot_y)) return layout->xs();
  } catch (const std::exception& e) {
    bot_log.debug("Deploy bar punktir-aniqlash xatosi (e'tiborsiz): %s", e.what());
  }
  return std::nullopt;
}

// Fills bar_ on the first call and returns that same layout until _reset_battle_state clears it,
// whatever screen is passed later. The returned reference refers to bar_, so it must not be held
// across that reset.
const BarLayout& DeployCycle::_read_deploy_bar(BotContext& bot, const cv::Mat& screen, int slot_y) {
  if (bar_) return *bar_;
  const cv::Size size(bot.screen_w(), bot.screen_h());
  std::optional<BarLayout> seen;
  try {
    seen = detect_bar_layout(screen, slot_y);
  } catch (const std::exception& e) {
    bot_log.debug("Deploy bar punktir-aniqlash xatosi (e'tiborsiz): %s", e.what());
  }
  if (seen) {
    // What was measured here lays out the grid of a later bar that cannot be seen.
    BarGeometry g = geometry_of(*seen);
    // A bar seen without a usable pitch borrows the remembered one, but only if it was measured at
    // the same screen size; pixel distances do not carry over to another resolution.
    if (g.pitch <= 0 && bar_memory_ && bar_memory_size_ == size) g.pitch = bar_memory_->pitch;
    if (g.valid()) {
      bar_memory_ = g;
      bar_memory_size_ = size;
    }
    bar_ = std::move(*seen);
  } else {
    // Nothing was detected, so a grid is laid out from the remembered geometry, or without any
    // when the screen size differs. bar_ is therefore set on both paths.
    const std::optional<BarGeometry> memory = bar_memory_size_ == size ? bar_memory_ : std::nullopt;
    bar_ = grid_layout(size.width, size.height, memory);
  }
  bot_log.info(bar_layout_log_line(*bar_));
  return *bar_;
}

cv::Rect DeployCycle::_card_rect(BotContext& bot, int sx, int slot_y) const {
  if (bar_)
    if (const cv::Rect* c = bar_->card_at(sx)) return *c;
  // Without a measured card the box is centred on the slot: sx=300 and slot_y=600 give x 255 to
  // 345 and y 560 to 640.
  return slot_crop_rect(bot.screen_w(), bot.screen_h(), sx, slot_y).value_or(cv::Rect(sx - 45, slot_y - 40, 90, 80));
}

// Answers true only on a positive reading. An empty frame or an ordinary error gives false,
// because true makes callers skip the card or mark it spent for the battle.
bool DeployCycle::_card_used_up(BotContext& bot, const cv::Mat& frame, int sx, int slot_y) const {
  if (frame.empty()) return false;
  try {
    return card_used_up(frame, _card_rect(bot, sx, slot_y));
  } catch (const std::exception& e) {
    if (is_bot_fault(e)) throw;  // an unread screen says nothing about the card
    bot_log.debug("Slot (%d) bo'shlik tekshiruvi xatosi (e'tiborsiz): %s", sx, e.what());
    return false;
  }
}

// nullopt means the count is unknown, not zero: OCR is switched off, the reading was unreliable,
// or it failed.
std::optional<int> DeployCycle::_read_card_troop_count(BotContext& bot, int sx, int slot_y, const cv::Mat& given) {
  if (!deploy_.troop_count_ocr) return std::nullopt;
  try {
    const cv::Mat frame = given.empty() ? bot.screenshot() : given;
    const std::optional<int> n = read_card_count(bot.vision(), frame, _card_rect(bot, sx, slot_y));
    if (!n)
      bot_log.debug("Qo'shin-soni OCR ishonchsiz (%s, slot x=%d) — qidiruv-asosli xulqqa qaytiladi", opt_int_text(n), sx);
    return n;
  } catch (const std::exception& e) {
    if (is_bot_fault(e)) throw;
    bot_log.debug("Qo'shin-soni OCR xatosi (e'tiborsiz): %s", e.what());
    return std::nullopt;
  }
}

std::pair<BarParts, std::vector<int>> DeployCycle::_classify_deploy_bar(BotContext& bot, const cv::Mat& screen,
                                                                       const BarLayout& layout) {
  ClassifyInput in;
  in.all_x = layout.xs();
  // With no measured pitch the spacing comes from the dense grid for this screen width.
  in.step = layout.pitch > 0 ? layout.pitch : dense_slot_grid(bot.screen_w()).step;
  std::vector<std::string> present;
  // Only templates that load are passed on to the hero search.
  for (const auto& name : HERO_CARD_TEMPLATES)
    if (template_present(bot, name)) present.push_back(name);
  try {
    for (const HeroHit& h : match_hero_cards(bot.vision(), screen, layout, deploy_.hero_confidence, present))
      in.hero_xs.push_back(h.card_x);
  } catch (const std::exception& e) {
    if (is_bot_fault(e)) throw;
    bot_log.debug("Geroy kartalari qidiruvi xatosi (e'tiborsiz): %s", e.what());
  }
  for (const cv::Rect& card : layout.cards) {
    // A card that cannot be read counts as empty here, the opposite of _card_used_up. One flag is
    // pushed per card, so the flags stay aligned with layout.cards.
    bool empty = true;
    try {
      empty = card_used_up(screen, card);
    } catch (const std::exception&) {
      empty = true;
    }
    in.empty_flags.push_back(empty);
  }
  if (army_ && army_->army_comp()) {
    in.comp_counts = army::comp_slot_counts(*army_->army_comp());
    in.comp_label = army_->army_comp()->label.empty() ? army_->army_comp_name() : army_->army_comp()->label;
  }
  if (army_) in.spell_units = army_->last_spell_units();
  // The counts decide the spell border only against the counter; read them only then.
  if (in.spell_units && deploy_.troop_count_ocr) {
    for (size_t i = 0; i < layout.cards.size(); ++i) {
      const bool hero = std::find(in.hero_xs.begin(), in.hero_xs.end(), in.all_x[i]) != in.hero_xs.end();
      // Heroes and empty cards get nullopt instead of an OCR call; the placeholder keeps counts at
      // the same index as the cards. With a hero at index 1 of three filled cards, the entries are
      // count, nullopt, count.
      in.counts.push_back(hero || in.empty_flags[i] ? std::nullopt : read_card_count(bot.vision(), screen, layout.cards[i]));
    }
  }
  BarClassification r = classify_deploy_bar(in, deploy_.classify_settings());
  for (const LogNote& note : r.notes) {
    if (note.warning) bot_log.warning(note.text);
    else bot_log.info(note.text);
  }
  return {r.parts, r.hero_xs};
}

}  // namespace sarvik::attack
