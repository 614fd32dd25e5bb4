/*
 * Raises existing buildings and buys new ones by tapping through the game's screens, waiting for a
 * known template after each step. Both entry points check settings and visit count, then the
 * needed templates, then a backoff, before they start a flow. A flow returns true for success,
 * nothing to do or a stop, and false for a fruitless attempt that the backoff counts; the entry
 * points themselves return false on all paths. Within a visit the upgrade must run before the
 * build, because it resets and sets the flag that makes the build take a fresh frame.
 */
#include "village/village_upgrade.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "app/bot_log.h"
#include "app/text_format.h"
#include "core/home_rules.h"
#include "device/adb_client.h"
#include "village/screen_steps.h"
#include "village/storage_watch.h"
#include "vision/vision.h"

namespace sarvik::village {

namespace {

// The log line for "no badge found" spells this threshold out as 0.75, so the two have to change
// together.
constexpr double BADGE_CONFIDENCE = 0.75;
constexpr double BADGE_MIN_DISTANCE = 40;
constexpr int BADGE_TAP_RADIUS = 5;

// Python-like text of the advisory's values: {'gold': 3200}, True/False/None.
std::string cost_text(const Cost& cost) {
  std::ostringstream o;
  o << '{';
  for (size_t i = 0; i < cost.size(); ++i) {
    if (i) o << ", ";
    const double v = cost[i].second;
    o << '\'' << cost[i].first << "': ";
    // Whole values print without a fraction (3200, not 3200.0 or 3.2e+03). The 1e15 limit keeps
    // the cast well inside the range of long long.
    if (v == std::floor(v) && std::fabs(v) < 1e15) o << (long long)v;
    else o << v;
  }
  o << '}';
  return o.str();
}
std::string bool_text(std::optional<bool> b) { return !b ? "None" : *b ? "True" : "False"; }

// An unread amount stays unknown rather than becoming 0, which the wall rules would otherwise take
// for an empty storage.
Amounts amounts_of(const OwnResources& r) {
  auto d = [](const Amount& a) -> std::optional<double> {
    if (!a) return std::nullopt;
    return double(*a);
  };
  return {{"gold", d(r.gold)}, {"elixir", d(r.elixir)}, {"dark", d(r.dark)}};
}

// Some read resource fell between two readings of the same village.
bool resources_fell(const OwnResources& before, const OwnResources& after) {
  // Both readings must exist. Gold going from 5000 to 3200 counts as a fall, but 5000 followed by
  // an unreadable value does not, so a failed reading is not mistaken for spending.
  auto fell = [](const Amount& a, const Amount& b) { return a && b && *b < *a; };
  return fell(before.gold, after.gold) || fell(before.elixir, after.elixir) || fell(before.dark, after.dark);
}

}  // namespace

// A null database is replaced by an empty one, so elements_ can be dereferenced without a check.
// The storage pointer is not owned and may be null; when set, it must outlive this object. The two
// callbacks may be empty as well, and current_inventory() tests them before calling.
VillageUpgrade::VillageUpgrade(const Value& config, std::shared_ptr<const ElementsDB> elements, StorageWatch* storage, InventoryLoader inventory,
                               CurrentAccount account)
    : settings_(VillageSettings::from_config(config)),
      elements_(elements ? std::move(elements) : std::make_shared<const ElementsDB>()),
      storage_(storage),
      inventory_(std::move(inventory)),
      account_(std::move(account)) {}

std::optional<vision::Match> VillageUpgrade::wait_for(BotContext& bot, const std::string& name, cv::Mat* frame) {
  return wait_for_template(bot, name, settings_.screen_timeout_s, frame);
}

// A missing storage watcher and an exception while reading both give all amounts unknown, so
// trouble with the readings does not break off an upgrade. The callers must therefore treat
// unknown as an ordinary result.
OwnResources VillageUpgrade::read_resources(BotContext& bot, const cv::Mat& screen) {
  if (!storage_) return {};
  try {
    return storage_->_read_own_resources(bot, screen);
  } catch (const std::exception& e) {
    bot_log.debug("O'z resurslari o'qilmadi (e'tiborsiz): %s", e.what());
    return {};
  }
}

// Both texts must hold one %d for the running total. The total is taken inside the stats update,
// so the number shown is the one this building produced.
void VillageUpgrade::record_building(BotContext& bot, const std::string& log_line, const std::string& message) {
  int64_t total = 0;
  bot.update_stats([&](BotStats& s) {
    s.record_upgrade();
    total = s.buildings_upgraded;
  });
  bot_log.info(log_line, total);
  bot._notify(format(message, total), "upgrade");
}

// ---- upgrading a building ----

bool VillageUpgrade::_maybe_upgrade_village(BotContext& bot, const cv::Mat& screen) {
  // Reset ahead of every early return, so that the build task does not act on the flag of an
  // earlier visit.
  upgraded_this_visit_ = false;
  if (!settings_.auto_upgrade ||
      !should_run_periodic(bot.home_visits(), settings_.upgrade_check_every, settings_.upgrade_check_first))
    return false;
  if (!template_present(bot, "upgrade_arrow_badge")) {
    if (!_upgrade_notcal_warned) {
      _upgrade_notcal_warned = true;
      bot_log.warning(
          "Avto bino ko'tarish ISHLAMADI: 'upgrade_arrow_badge' template yo'q — kalibrlang (qishloq ekranida bo'sh "
          "binoning yashil ko'tarish strelkasi).");
    } else {
      bot_log.debug("upgrade_arrow_badge kalibrlanmagan — avto-ko'tarish o'chirilgan");
    }
    return false;
  }
  // Asked after the settings and template checks, so visits turned away there do not reach the
  // backoff.
  if (upgrade_backoff_.skip()) {
    bot_log.debug("Avto-ko'tarish: oldingi urinishlar natijasiz — bu tashrif o'tkazildi");
    return false;
  }
  const bool done = upgrade_flow(bot, screen);
  // A failure has already been counted inside upgrade_flow, so just the success is handled here.
  // Clearing the warned flag lets a later run of three failures warn again.
  if (done) {
    upgrade_backoff_.succeed();
    _upgrade_backoff_warned = false;
  }
  return false;
}

// Taps the best badge, then the hammer button, then the confirmation if one shows up. An upgrade
// is recorded on one of two signs: the confirmation closed after its tap, or no confirmation
// appeared and a resource went down.
bool VillageUpgrade::upgrade_flow(BotContext& bot, const cv::Mat& screen) {
  vision::Vision& v = bot.vision();
  auto badges = v.find_all(screen, "upgrade_arrow_badge", BADGE_CONFIDENCE, BADGE_MIN_DISTANCE);
  if (badges.empty()) {
    // The score is fetched for the log alone, so an exception from it is swallowed and a plainer
    // line is written.
    try {
      bot_log.info("Avto-ko'tarish: ko'tariladigan bino topilmadi ('Улучшить' yorlig'i eng yaxshi moslik=%.2f, chegara=0.75)",
                   v.best_match_score(screen, "upgrade_arrow_badge"));
    } catch (const std::exception&) {
      bot_log.debug("Avto-ko'tarish: bo'sh ishchi/bino topilmadi");
    }
    return true;  // nothing to raise is not a failure
  }
  // Common exit for fruitless attempts: it counts the failure, warns once when the streak reaches
  // three, and leaves the open panel by going home. It returns false so that callers can return
  // its result directly.
  auto failed = [&](const std::string& why) {
    const int n = upgrade_backoff_.fail();
    if (n >= 3 && !_upgrade_backoff_warned) {
      _upgrade_backoff_warned = true;
      bot_log.warning("Avto-ko'tarish: %d marta ketma-ket natijasiz (%s) — keyingi tashriflarda kamroq uriniladi", n, why);
    }
    bot._go_home_safe();
    return false;
  };
  const vision::Match& best = *std::max_element(badges.begin(), badges.end(),
                                                [](const auto& a, const auto& b) { return a.score < b.score; });
  // Taken before the first tap as the baseline for the comparison at the end; a later reading
  // could already include the cost.
  const OwnResources before = read_resources(bot, screen);
  bot_log.info("Avto-ko'tarish: %d ta bo'sh bino topildi, biri tanlanmoqda (score=%.2f)", int(badges.size()), best.score);
  bot.adb().tap_random_offset(best.x, best.y, BADGE_TAP_RADIUS);
  // A broken-off sleep ends the flow with true, so that stopping the bot is not held against the
  // upgrade task. The same holds for the other sleeps and stop checks in this flow.
  if (!bot._interruptible_sleep(bot._fixed(1.0))) return true;
  auto hammer = wait_for(bot, "wall_upgrade_button");
  if (bot.stop_requested()) return true;
  if (!hammer) {
    bot_log.debug("Avto-ko'tarish: 'Улучшить' (bolg'a) tugmasi topilmadi — panel yopiladi");
    return failed("bolg'a tugmasi yo'q");
  }
  // Works from the home frame passed in, not from the panel now open, and comes before the hammer
  // tap so that its amounts and badge count describe the village before spending.
  _log_wall_price_advisory(bot, screen, int(badges.size()));
  bot.adb().tap(hammer->x, hammer->y);
  if (!bot._interruptible_sleep(bot._fixed(1.0))) return true;
  cv::Mat frame;
  auto confirm = wait_for(bot, "upgrade_confirm_button", &frame);
  if (bot.stop_requested()) return true;
  if (confirm) {
    bot.adb().tap(confirm->x, confirm->y);
    if (!bot._interruptible_sleep(bot._fixed(1.0))) return true;
    // A confirmation that stays open did not start anything (the resources ran short, say).
    const cv::Mat after = bot.screenshot();
    // Looks at a fresh screenshot, because the frame filled by wait_for dates from before the tap.
    if (v.template_match(after, "upgrade_confirm_button")) {
      bot_log.info("Avto-ko'tarish: tasdiq oynasi yopilmadi — ko'tarish boshlanmadi");
      return failed("tasdiq oynasi yopilmadi");
    }
    record_building(bot, "Bino ko'tarish boshlandi (#%d)", "🏗 Bino ko'tarish boshlandi (jami: %d).");
    upgraded_this_visit_ = true;
    bot._go_home_safe();
    return true;
  }
  bot_log.debug("upgrade_confirm_button topilmadi — tasdiqsiz ko'tarilgan bo'lishi mumkin (mas. devor)");
  // Walls go up without a confirmation: the resources on the panel tell whether it happened.
  const OwnResources now = read_resources(bot, frame.empty() ? bot.screenshot() : frame);
  // With elixir at 8000 before and 6000 now, the building is recorded. If nothing fell, or no
  // resource was readable both times, the attempt counts as failed even though the hammer was
  // tapped.
  if (resources_fell(before, now)) {
    record_building(bot, "Bino ko'tarish boshlandi (#%d) — tasdiqsiz (resurs sarflandi)",
                    "🏗 Bino ko'tarish boshlandi (jami: %d).");
    upgraded_this_visit_ = true;
    bot._go_home_safe();
    return true;
  }
  return failed("tasdiq oynasi chiqmadi");
}

// ---- the wall price advisory ----

std::optional<Value> VillageUpgrade::current_inventory() const {
  if (!inventory_) return std::nullopt;
  // With rotation on, the current account's own inventory comes first. An empty account name or a
  // missing snapshot falls through to "default", so the advice may then rest on the shared
  // inventory.
  if (settings_.account_rotation && account_)
    if (auto name = account_(); name && !name->empty())
      if (auto snap = inventory_(*name)) return snap;
  return inventory_("default");
}

// Logs whether the next wall level is affordable and whether a surplus should go into walls. It
// taps nothing, and missing data or an exception ends it with a debug line, so the upgrade around
// it goes on unchanged.
void VillageUpgrade::_log_wall_price_advisory(BotContext& bot, const cv::Mat& screen, int badge_count) {
  if (!settings_.wall_price_aware) return;
  try {
    const std::optional<Value> snapshot = current_inventory();
    if (!snapshot) {
      bot_log.debug("Devor-narx maslahati: baza-inventar snapshot yo'q (NO-OP)");
      return;
    }
    // The configured raw name is tried first, then the plain "wall" key, for inventories stored
    // under either name.
    const Value* item = snapshot->find_path("items." + settings_.wall_type_name);
    if (!item) item = snapshot->find_path("items.wall");
    const Value* levels = item ? item->find("levels") : nullptr;
    std::vector<double> segment_levels;
    if (levels && levels->is_list())
      for (const Value& l : levels->as_list())
        if (l.is_number()) segment_levels.push_back(l.as_double());
    if (segment_levels.empty()) {
      bot_log.debug("Devor-narx maslahati: inventarda devor segmenti topilmadi (NO-OP)");
      return;
    }
    const std::vector<LevelEntry> wall_data = elements_->levels("wall");
    if (wall_data.empty()) {
      bot_log.debug("Devor-narx maslahati: elements-bazasida 'wall' narxi yo'q (NO-OP)");
      return;
    }
    const OwnResources own = read_resources(bot, screen);
    // Without a storage watcher the map stays empty, and a capacity that is not configured is
    // entered as unknown, not as 0.
    Amounts capacities;
    if (storage_) {
      const auto& st = storage_->settings();
      capacities["gold"] = st.gold_capacity ? std::optional<double>(double(*st.gold_capacity)) : std::nullopt;
      capacities["elixir"] = st.elixir_capacity ? std::optional<double>(double(*st.elixir_capacity)) : std::nullopt;
    }
    auto decision =
        decide_wall_priority(segment_levels, wall_data, amounts_of(own), capacities, settings_.wall_overflow_ratio);
    if (!decision) {
      bot_log.debug("Devor-narx maslahati: barcha devor-segment MAX yoki narx-ma'lumot yetarli emas (NO-OP)");
      return;
    }
    bot_log.info(
        "Devor-narx maslahati: L%s->L%s narx=%s vaqt=%ss sotib-olish-mumkin=%s ortiqcha-resurs=%s [FAQAT maslahat — "
        "hozirgi badge tanlovi buni hisobga OLMAYDI, ko'p-badge orasida devorni ajratib bo'lmaydi]",
        std::to_string(decision->level), std::to_string(decision->next_level), cost_text(decision->cost),
        decision->time_seconds ? std::to_string(*decision->time_seconds) : std::string("None"),
        bool_text(decision->affordable), bool_text(decision->surplus_priority));
    if (decision->surplus_priority) {
      // The badge count is raised to at least 1 before it goes into the assignment.
      const BuilderAssignment a = decide_wall_builder_assignment(std::max(1, badge_count), true, true, _wall_job_active);
      bot_log.info(
          "Devor ustuvorlashtirish signali: ombordagi ortiqcha resurs devor narxida ishlatiladi (usta-taqsimot "
          "maslahati=%s) — HAL QILUVCHI EMAS, tanlangan badge o'zgarmaydi.",
          format("{'wall': %d, 'criteria': %d}", a.wall, a.criteria));
    }
  } catch (const std::exception& e) {
    bot_log.debug("Devor-narx maslahati xatosi (e'tiborsiz): %s", e.what());
  }
}

// ---- building from the shop ----

std::vector<Candidate> VillageUpgrade::_build_upgrade_candidates(const std::vector<std::string>& categories) const {
  std::vector<Candidate> out;
  for (const std::string& category : categories) {
    Candidate c;
    c.category = category;
    if (*elements_) {
      const std::string element_category = element_category_of(category);
      const auto in_category = elements_->by_category(element_category);
      if (!in_category.empty()) {
        // The first element of the category stands for all of it: its next level supplies the cost
        // and time being compared.
        const Element* first = in_category.front();
        std::optional<int> level;
        // The shop's category name is looked up before the database's name for it. A key that is
        // present but holds no whole level also ends the lookup, leaving the level unknown instead
        // of trying the second name.
        if (auto it = settings_.build_building_levels.find(category); it != settings_.build_building_levels.end())
          level = it->second;
        else if (auto jt = settings_.build_building_levels.find(element_category);
                 jt != settings_.build_building_levels.end())
          level = jt->second;
        if (const LevelEntry* next = next_upgrade_entry(first->levels, level)) {
          CandidateCost cost;
          for (const auto& [resource, amount] : next->cost) cost[resource] = amount;
          c.cost = cost;
          if (auto t = parse_upgrade_time(next->time)) c.time_seconds = double(*t);
          // The empty check is needed because all_of is true for an empty range, which would make
          // an unknown price look free. A missing amount counts as 0: gold 0 with elixir unknown
          // is free, gold 100 is not.
          if (!cost.empty())
            c.is_free = std::all_of(cost.begin(), cost.end(), [](const auto& kv) { return kv.second.value_or(0) <= 0; });
        }
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<std::string> VillageUpgrade::_ranked_build_categories() const {
  const std::vector<std::string>& configured = settings_.build_categories;
  if (configured.size() <= 1) return configured;
  std::vector<std::string> ranked;
  try {
    ranked = rank_by_criteria(_build_upgrade_candidates(configured), settings_.build_criteria);
  } catch (const std::exception& e) {
    bot_log.debug("Kategoriya reytinglash o'tkazildi (%s) — kirish tartibi", e.what());
    return configured;
  }
  std::vector<std::string> out;
  // The result holds each configured category once, whatever the ranking returns. With troops,
  // traps and defense configured and a ranking of defense, defense, other, this loop keeps defense
  // and the next one appends troops and traps in configured order.
  for (const std::string& id : ranked)
    if (std::find(configured.begin(), configured.end(), id) != configured.end() &&
        std::find(out.begin(), out.end(), id) == out.end())
      out.push_back(id);
  for (const std::string& c : configured)
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  return out;
}

ShopCardGeometry VillageUpgrade::_scaled_shop_card_geometry(BotContext& bot) const {
  return scale_shop_card_geometry(bot.screen_w(), bot.screen_h(), reference_shop_card_geometry());
}

std::vector<CardVerdict> VillageUpgrade::_scan_shop_cards(BotContext&, const cv::Mat& screen) const {
  // An empty frame gives no verdicts, which also avoids scaling the geometry to a size of zero.
  if (screen.empty()) return {};
  // The geometry follows the frame's own size (the screen may differ from the one connected).
  return judge_shop_cards(screen, scale_shop_card_geometry(screen.cols, screen.rows, reference_shop_card_geometry()));
}

bool VillageUpgrade::_maybe_auto_build(BotContext& bot, const cv::Mat& screen) {
  if (!settings_.build_enabled ||
      !should_run_periodic(bot.home_visits(), settings_.build_check_every, settings_.build_check_first))
    return false;
  std::vector<std::string> missing;
  // Gathers all absent names before reporting, so one warning lists everything to calibrate. The
  // placement button is not among them; build_flow tests for it once a card has been found.
  for (const char* name : {"builder_free", "build_shop_button", "build_buildings_tab"})
    if (!template_present(bot, name)) missing.push_back(name);
  if (!missing.empty()) {
    std::string names;
    for (const auto& n : missing) names += (names.empty() ? "" : ", ") + n;
    if (!_build_notcal_warned) {
      _build_notcal_warned = true;
      bot_log.warning(
          "Avto-bino-qurish ISHLAMADI: %s template(lar) yo'q — kalibrlang (HOME 'Магазин' tugmasi + Shop 'Здания и "
          "ловушки' tab).",
          names);
    } else {
      bot_log.debug("Avto-bino-qurish kalibrlanmagan (%s) — NO-OP", names);
    }
    return false;
  }
  if (build_backoff_.skip()) {
    bot_log.debug("Avto-bino-qurish: oldingi urinishlar natijasiz — bu tashrif o'tkazildi");
    return false;
  }
  // Unlike the upgrade flow, build_flow does not touch the backoff itself, so both outcomes are
  // counted here.
  if (build_flow(bot, screen)) {
    build_backoff_.succeed();
    _build_backoff_warned = false;
  } else {
    const int n = build_backoff_.fail();
    if (n >= 3 && !_build_backoff_warned) {
      _build_backoff_warned = true;
      bot_log.warning("Avto-bino-qurish: %d marta ketma-ket natijasiz — keyingi tashriflarda kamroq uriniladi", n);
    }
  }
  return false;
}

// Opens a category and returns the slot of a card to build. The page it was found on goes out
// through frame, because the slot number has meaning only with that page's geometry. A missing
// template or button, an interruption and a category without a suitable card all return nullopt,
// and frame is then left untouched.
std::optional<int> VillageUpgrade::choose_card(BotContext& bot, const std::string& category, cv::Mat* frame) {
  const std::string button = format("build_%s_button", category);
  if (!template_present(bot, button)) {
    bot_log.debug("Kategoriya '%s' template ('%s') yo'q — o'tkazildi", category, button);
    return std::nullopt;
  }
  auto m = bot.vision().template_match(bot.screenshot(), button);
  if (!m) {
    bot_log.debug("Kategoriya tugmasi '%s' ekranда topilmadi", category);
    return std::nullopt;
  }
  bot.adb().tap(m->x, m->y);
  if (!bot._interruptible_sleep(bot._fixed(0.8))) return std::nullopt;
  cv::Mat page = bot.screenshot();
  for (int turned = 0;; ++turned) {
    if (auto pick = select_shop_build_card(_scan_shop_cards(bot, page), settings_.build_allow_gems)) {
      *frame = page;
      return pick;
    }
    // turned counts the swipes made so far. With shop_max_pages at 3, pages 0, 1 and 2 are judged
    // and at most two swipes are made; a limit of 1 judges the first page without swiping.
    if (turned + 1 >= settings_.shop_max_pages || bot.stop_requested()) break;
    // More cards may follow to the right: drag the cards left and look again.
    const ShopCardGeometry g = scale_shop_card_geometry(page.cols, page.rows, reference_shop_card_geometry());
    const int y = (g.img_y.first + g.img_y.second) / 2;
    // Drags from the last card's centre to the first one's, at half the height of the card images.
    bot.adb().swipe(g.centers_x.back(), y, g.centers_x.front(), y, 600);
    if (!bot._interruptible_sleep(bot._fixed(0.8))) break;
    cv::Mat next = bot.screenshot();
    // A page that looks the same after the swipe means the end was reached, so the remaining page
    // allowance is not spent on judging the same cards again.
    if (same_shop_page(page, next, g)) {
      bot_log.debug("'%s' kategoriyasi oxiriga yetildi (%d sahifa)", category, turned + 1);
      break;
    }
    page = next;
  }
  bot_log.debug("'%s' kategoriyasida quriladigan (rangli, gem-emas) bino yo'q", category);
  return std::nullopt;
}

bool VillageUpgrade::build_flow(BotContext& bot, const cv::Mat& home_screen) {
  vision::Vision& v = bot.vision();
  // The upgrade task of this visit may have just taken the free builder: a fresh look.
  const cv::Mat screen = upgraded_this_visit_ ? bot.screenshot() : home_screen;
  if (!v.template_match(screen, "builder_free")) {
    try {
      bot_log.info("Bo'sh usta topilmadi (builder_free eng yaxshi moslik=%.2f, chegara=%.2f) — yangi bino qurilmaydi",
                   v.best_match_score(screen, "builder_free"), v.default_confidence());
    } catch (const std::exception&) {
      bot_log.debug("Bo'sh usta yo'q — yangi bino qurilmaydi");
    }
    // Having no free builder is an ordinary state, not a failure, so the backoff does not grow
    // while builders are busy. A shop button that is not on the frame is handled the same way
    // below.
    return true;
  }
  auto shop = v.template_match(screen, "build_shop_button");
  if (!shop) {
    bot_log.debug("'Магазин' tugmasi topilmadi (HOME emas?) — NO-OP");
    return true;
  }
  bot.adb().tap(shop->x, shop->y);
  if (!bot._interruptible_sleep(bot._fixed(1.2))) return true;
  auto tab = wait_for(bot, "build_buildings_tab");
  if (bot.stop_requested()) return true;
  if (!tab) {
    bot_log.debug("'Здания и ловушки' tab topilmadi — Shop yopiladi");
    bot._go_home_safe();
    return false;
  }
  bot.adb().tap(tab->x, tab->y);
  if (!bot._interruptible_sleep(bot._fixed(1.0))) return true;
  // The shop is open from here on. The first category in ranked order with a suitable card decides
  // the visit: every path after a slot is found returns, so at most one building is placed.
  for (const std::string& category : _ranked_build_categories()) {
    // choose_card also returns nullopt when it is interrupted, so the stop request is checked
    // before the next category is opened.
    if (bot.stop_requested()) return true;
    cv::Mat page;
    auto slot = choose_card(bot, category, &page);
    if (!slot) continue;
    bot_log.info("Avto-bino-qurish: '%s' kategoriyasida quriladigan bino topildi (slot %d)", category, *slot);
    // Tested before the card is tapped, since placing could not be completed without this
    // template. The result is true, so the backoff does not grow, and the warning is logged once.
    if (!template_present(bot, "build_place_confirm_button")) {
      if (!_build_place_notcal_warned) {
        _build_place_notcal_warned = true;
        bot_log.warning(
            "Quriladigan bino topildi, lekin 'build_place_confirm_button' kalibrlanmagan — JOYLASH o'tkazildi (xavfsiz, "
            "hech narsa sarflanmadi). Bo'sh usta + quriladigan bino bilan kalibrlang.");
      }
      bot._go_home_safe();
      return true;
    }
    // Scaled from the page the card was found on, so that the slot indexes the same card centres
    // that were judged.
    const ShopCardGeometry here = scale_shop_card_geometry(page.cols, page.rows, reference_shop_card_geometry());
    const int x = here.centers_x[size_t(*slot)];
    const int y = (here.img_y.first + here.img_y.second) / 2;
    bot.adb().tap(x, y);
    if (!bot._interruptible_sleep(bot._fixed(1.0))) return true;
    auto place = wait_for(bot, "build_place_confirm_button");
    if (bot.stop_requested()) return true;
    if (!place) {
      bot_log.debug("Joylash tasdig'i topilmadi — bekor qilinadi");
      bot._go_home_safe();
      return false;
    }
    bot.adb().tap(place->x, place->y);
    if (!bot._interruptible_sleep(bot._fixed(1.0))) return true;
    // A button still on screen after its tap means the building was not placed. Going home drops
    // the pending placement, and false lets the backoff count the attempt.
    if (v.template_match(bot.screenshot(), "build_place_confirm_button")) {
      bot_log.info("Avto-bino-qurish: joylash tasdiqlanmadi — bino qurilmadi");
      bot._go_home_safe();
      return false;
    }
    int64_t total = 0;
    // Counted here rather than through record_building, because this notification names the
    // category as well as the total.
    bot.update_stats([&](BotStats& s) {
      s.record_upgrade();
      total = s.buildings_upgraded;
    });
    bot_log.info("Yangi bino qurish boshlandi: %s (slot %d)", category, *slot);
    bot._notify(format("🏗 Avto-bino-qurish: yangi '%s' binosi qurildi (jami: %d).", category, total), "upgrade");
    bot._go_home_safe();
    return true;
  }
  bot_log.debug("Avto-bino-qurish: quriladigan bino topilmadi (barcha kategoriya max qurilgan yoki gem-narxli)");
  bot._go_home_safe();
  // Finding nothing to build in the listed categories is a normal end, so it resets the backoff
  // instead of adding to it.
  return true;
}

}  // namespace sarvik::village
