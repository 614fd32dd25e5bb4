/*
 * Makes at most one attempt per call to send the troop request. _maybe_request_donation passes the
 * setting, the templates, the cool-down and the back-off in that order, then hands over to
 * request_flow, which does the tapping. The result of request_flow feeds the back-off and does not
 * mean "sent"; the cool-down runs from a separate timestamp that request_flow sets itself.
 */
#include "village/donation_request.h"

#include <chrono>
#include <cmath>

#include "app/bot_log.h"
#include "village/shop_rules.h"
#include "vision/vision.h"

namespace sarvik::village {

namespace {

double wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The request button in colour: the game takes a request now (grey while its own wait runs).
bool button_offered(BotContext& bot, const cv::Mat& frame, const vision::Match& m) {
  return card_region_is_colored(crop_under_match(bot, frame, "donation_request_button", m));
}
}  // namespace

DonationRequest::DonationRequest(const Value& config, std::function<double()> clock)
    : settings_(VillageSettings::from_config(config)), clock_(clock ? std::move(clock) : wall_now) {}

bool DonationRequest::_maybe_request_donation(BotContext& bot, const cv::Mat& screen) {
  if (!settings_.donation_enabled) return false;
  std::string missing;
  for (const char* name : {"clan_castle_button", "donation_request_button"})
    if (!template_present(bot, name)) missing += (missing.empty() ? "" : ", ") + std::string(name);
  if (!missing.empty()) {
    // The flag limits the warning to one per object, while the template check is repeated on each
    // call.
    if (!_donation_warned) {
      _donation_warned = true;
      bot_log.warning("Donatsiya-so'rash YOQILGAN, lekin ISHLAMAYDI: templatelar kalibrlanmagan (%s). Xavfsiz NO-OP.", missing);
    }
    return false;
  }
  const double now = clock_();
  const bool elapsed = donation_cooldown_elapsed(_last_donation_request_ts, now, settings_.donation_cooldown_s);
  // The clan castle's room is not read from the screen: taken as free.
  if (!should_request_donation(true, elapsed, settings_.donation_enabled)) {
    bot_log.debug("Donatsiya-so'rash: oldingi so'rovdan beri %.0f daqiqa o'tmadi — kutiladi",
                  settings_.donation_cooldown_s / 60.0);
    return false;
  }
  // Comes after the cool-down test, so a visit inside the cool-down does not reach the back-off at
  // all.
  if (backoff_.skip()) {
    bot_log.debug("Donatsiya-so'rash: oldingi urinishlar natijasiz — bu tashrif o'tkazildi");
    return false;
  }
  if (request_flow(bot, screen)) {
    // True also covers visits that sent nothing, such as a castle button not found or a stop
    // request, so these end a series of failures as well.
    backoff_.succeed();
    _donation_backoff_warned = false;
  } else if (backoff_.fail() >= 3 && !_donation_backoff_warned) {
    // Set from the third failure on and cleared by the next true result, so each series warns
    // once.
    _donation_backoff_warned = true;
    bot_log.warning("Donatsiya-so'rash: %d marta ketma-ket natijasiz — keyingi tashriflarda kamroq uriniladi",
                    backoff_.failures());
  }
  return false;
}

// Returns false in two cases: the request button did not appear, or it was still in colour after
// the tap.
bool DonationRequest::request_flow(BotContext& bot, const cv::Mat& screen) {
  vision::Vision& v = bot.vision();
  auto castle = v.template_match(screen, "clan_castle_button");
  if (!castle) {
    bot_log.debug("Donatsiya-so'rash: klan qal'asi tugmasi topilmadi — NO-OP");
    return true;
  }
  bot_log.debug("Donatsiya-so'rash: klan qal'asi ochilmoqda");
  if (!tap_and_settle(bot, *castle, 1.0)) return true;
  cv::Mat frame;
  // The frame of the match is kept so that the colour test looks at the same picture in which the
  // button was found.
  auto button = wait_for_template(bot, "donation_request_button", settings_.screen_timeout_s, &frame);
  // Must come before the missing-button test, or a wait cut short by a stop would count as a
  // failure.
  if (bot.stop_requested()) return true;
  if (!button) {
    bot_log.info("Donatsiya-so'rash: 'Запросить' tugmasi chiqmadi — qishloqqa qaytiladi");
    bot._go_home_safe();
    return false;
  }
  // sent_ stays unchanged here although the timestamp moves, so last_request_ts() alone does not
  // prove that a request went out.
  if (!button_offered(bot, frame, *button)) {
    // The game's own wait between requests: ours starts again from here.
    _last_donation_request_ts = clock_();
    bot_log.info("Donatsiya-so'rash: o'yin hali yangi so'rov qabul qilmaydi (tugma kulrang) — keyinroq");
    bot._go_home_safe();
    return true;
  }
  if (!tap_and_settle(bot, *button, 1.0)) return true;
  const cv::Mat after = bot.screenshot();
  auto again = v.template_match(after, "donation_request_button");
  // The button is the evidence: gone or grey after the tap means sent. If it is still in colour
  // the timestamp is left alone, so the cool-down does not delay the next try.
  if (again && button_offered(bot, after, *again)) {
    bot_log.info("Donatsiya-so'rash: so'rov yuborilmadi (tugma o'zgarmadi)");
    bot._go_home_safe();
    return false;
  }
  _last_donation_request_ts = clock_();
  ++sent_;
  bot_log.info("Donatsiya-so'rash: klan qo'shin so'rovi yuborildi (jami %d; keyingisi %.0f daqiqadan keyin)", sent_,
               settings_.donation_cooldown_s / 60.0);
  bot._go_home_safe();
  return true;
}

}  // namespace sarvik::village
