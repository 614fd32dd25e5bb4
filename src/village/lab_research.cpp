/*
 * Makes one attempt to start a research from the home screen and always finds its way back through
 * the gate's false result. _maybe_lab_research filters the visit (setting, templates, backoff) and
 * research_flow does the taps. The bool from research_flow only feeds the TaskBackoff: false is an
 * attempt that should have worked and did not, true is everything else, including no button, a
 * stop or a busy laboratory. The frame passed in serves only to find the laboratory button; later
 * steps judge new screenshots.
 */
#include "village/lab_research.h"

#include <algorithm>
#include <chrono>

#include "app/bot_log.h"
#include "device/adb_client.h"
#include "village/screen_steps.h"
#include "village/shop_rules.h"
#include "vision/vision.h"

namespace sarvik::village {

namespace {

// Research cards in grey (the laboratory busy, the research too dear) still show their frame;
// they are found at a looser threshold and told apart by colour.
constexpr double SLOT_CONFIDENCE = 0.6;
constexpr double SLOT_MIN_DISTANCE = 60;
const char* const LAB_TEMPLATES[] = {"lab_button", "lab_research_slot", "research_confirm_button"};

double lab_steady_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// `seen` counts grey and coloured cards alike, so `seen` > 0 with an empty `offered` means the
// cards are on screen but none is in colour.
struct Slots {
  std::vector<vision::Match> offered;  // in colour, left to right
  int seen = 0;
};

Slots research_slots(BotContext& bot, const cv::Mat& frame) {
  Slots s;
  auto found = bot.vision().find_all(frame, "lab_research_slot", SLOT_CONFIDENCE, SLOT_MIN_DISTANCE);
  s.seen = int(found.size());
  // research_flow takes the first offered card, so this sort is what makes that the leftmost one.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
  for (const auto& m : found)
    if (card_region_is_colored(crop_under_match(bot, frame, "lab_research_slot", m))) s.offered.push_back(m);
  return s;
}

}  // namespace

LabResearch::LabResearch(const Value& config) : settings_(VillageSettings::from_config(config)) {}

bool LabResearch::_maybe_lab_research(BotContext& bot, const cv::Mat& screen) {
  if (!settings_.lab_enabled) return false;
  std::string missing;
  for (const char* name : LAB_TEMPLATES)
    if (!template_present(bot, name)) missing += (missing.empty() ? "" : ", ") + std::string(name);
  if (!missing.empty()) {
    // The flag limits the warning to once per object; later visits with a missing template leave
    // silently.
    if (!_lab_warned) {
      _lab_warned = true;
      bot_log.warning(
          "Lab-research YOQILGAN, lekin ISHLAMAYDI: templatelar kalibrlanmagan (%s). Xavfsiz NO-OP — farm sikliga "
          "ta'sir qilmaydi.",
          missing);
    }
    return false;
  }
  // skip() uses up one waiting turn per call, so it comes after the setting and template checks:
  // visits turned away there do not shorten the backoff.
  if (backoff_.skip()) {
    bot_log.debug("Lab-research: oldingi urinishlar natijasiz — bu tashrif o'tkazildi");
    return false;
  }
  if (research_flow(bot, screen)) {
    backoff_.succeed();
    _lab_backoff_warned = false;
  } else if (backoff_.fail() >= 3 && !_lab_backoff_warned) {
    // Set at the third failure in a row and cleared only by a success, so one long streak warns
    // once.
    _lab_backoff_warned = true;
    bot_log.warning("Lab-research: %d marta ketma-ket natijasiz — keyingi tashriflarda kamroq uriniladi", backoff_.failures());
  }
  return false;
}

bool LabResearch::research_flow(BotContext& bot, const cv::Mat& screen) {
  vision::Vision& v = bot.vision();
  auto lab = v.template_match(screen, "lab_button");
  if (!lab) {
    bot_log.debug("Lab-research: laboratoriya tugmasi topilmadi — NO-OP");
    // True clears the failure count: a button that is not in view is no failed attempt.
    return true;
  }
  bot_log.debug("Lab-research: laboratoriya topildi — ochilmoqda");
  if (!tap_and_settle(bot, *lab, 1.0)) return true;
  // The laboratory shows its research cards.
  const double deadline = lab_steady_now() + bot._fixed(settings_.screen_timeout_s);
  cv::Mat frame;
  Slots slots;
  // The frame is judged before the deadline is tested, so even a zero timeout examines one
  // screenshot, and `frame` and `slots` hold the last one for the checks below.
  for (;;) {
    frame = bot.screenshot();
    slots = research_slots(bot, frame);
    if (slots.seen > 0 || lab_steady_now() >= deadline) break;
    if (!bot._interruptible_sleep(bot._fixed(0.4))) return true;
  }
  // No card at all: the village still showing means the tap opened nothing; another screen is
  // a laboratory whose running research hides the cards.
  if (slots.seen == 0 && v.template_match(frame, "home_village")) {
    bot_log.info("Lab-research: laboratoriya ekrani ochilmadi — qishloqqa qaytiladi");
    bot._go_home_safe();
    return false;
  }
  // A screen with neither cards nor the village also arrives here; with nothing offered it is
  // treated as a busy laboratory and costs no backoff.
  const bool available = !slots.offered.empty();
  if (!should_start_research(/*lab_busy=*/!available, available, settings_.lab_enabled)) {
    bot_log.info("Lab-research: laboratoriya band yoki tadqiqot uchun resurs yetmaydi (%d karta, hammasi kulrang)",
                 slots.seen);
    bot._go_home_safe();
    return true;
  }
  const vision::Match slot = slots.offered.front();
  if (!tap_and_settle(bot, slot, 0.8)) return true;
  auto confirm = wait_for_template(bot, "research_confirm_button", settings_.screen_timeout_s);
  // Tested before the missing confirmation, because a wait ended by the stop flag also gives no
  // match and must not count as a failure.
  if (bot.stop_requested()) return true;
  if (!confirm) {
    bot_log.info("Lab-research: 'Исследовать' tasdig'i chiqmadi — bekor qilinadi");
    bot._go_home_safe();
    return false;
  }
  if (!tap_and_settle(bot, *confirm, 1.0)) return true;
  // Started: the confirmation is gone and the chosen card is no longer on offer.
  const cv::Mat after = bot.screenshot();
  // The start counts as failed only when all three signs agree: some card in colour, the chosen
  // card's place still in colour, and the confirmation on screen. With the confirmation gone, for
  // example, a card still in colour does not prevent the count.
  const bool still_offered = !research_slots(bot, after).offered.empty() &&
                             card_region_is_colored(crop_under_match(bot, after, "lab_research_slot", slot)) &&
                             v.template_match(after, "research_confirm_button").has_value();
  if (still_offered) {
    bot_log.info("Lab-research: tadqiqot boshlanmadi (tasdiq ekranda qoldi)");
    bot._go_home_safe();
    return false;
  }
  ++started_;
  bot_log.info("Lab-research: tadqiqot boshlandi (karta x=%d, jami %d)", slot.x, started_);
  bot._go_home_safe();
  return true;
}

}  // namespace sarvik::village
