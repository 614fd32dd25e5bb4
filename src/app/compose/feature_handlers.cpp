// Each unit adds its lines here (and its key in build_capabilities.cpp); a state without a
// handler ends the run with an error naming it.
#include "app/compose/feature_handlers.h"

#include <memory>

#include "accounts/account_rotation.h"
#include "army/army_cycle.h"
#include "attack/deploy_cycle.h"
#include "attack/search_cycle.h"
#include "village/collect_cycle.h"
#include "village/storage_watch.h"

namespace sarvik {

void install_feature_handlers(VellBot& bot, const army::StartupArmy& startup) {
  HandlerTable& table = bot.handlers();
  // The deploy's per-battle reset goes to search->reset_battle_state; the deploy reads the
  // army's deploy_from_comp(), FINISH bot.trophy_dump_armed(); the account rotation clears
  // storage->clear_storage_full_pending() and reset_no_gain() after a switch.
  auto army = std::make_shared<army::ArmyCycle>(bot.config(), startup);
  auto storage = std::make_shared<village::StorageWatch>(bot.config());
  auto search = std::make_shared<attack::SearchCycle>(bot.config(), army.get(), storage.get());

  table.set(State::CHECK_ARMY, [army](BotContext& b) { army->_handle_check_army(b); });
  table.set(State::WAIT_ARMY, [army](BotContext& b) { army->_handle_wait_army(b); });
  // The search unit holds plain pointers to the two others; its handlers keep them alive.
  table.set(State::ATTACK, [search, army, storage](BotContext& b) { search->_handle_attack(b); });
  table.set(State::FIND_MATCH, [search](BotContext& b) { search->_handle_find_match(b); });
  table.set(State::CHECK_LOOT, [search](BotContext& b) { search->_handle_check_loot(b); });

  auto deploy = std::make_shared<attack::DeployCycle>(bot.config(), army.get());
  auto collect = std::make_shared<village::CollectCycle>(bot.config());
  search->reset_battle_state = [deploy](BotContext& b) { deploy->_reset_battle_state(b); };
  table.set(State::DEPLOY, [deploy, army](BotContext& b) { deploy->_handle_deploy(b); });
  table.set(State::FINISH, [deploy](BotContext& b) { deploy->_handle_finish(b); });
  table.set(State::COLLECT, [collect](BotContext& b) { collect->_handle_collect(b); });

  table.set_home_task(HomeTask::STORAGE_FULL_ROTATION, [storage](BotContext& b, const cv::Mat& screen) {
    if (!storage->_maybe_storage_rotation(b, screen)) return false;
    b.set_state(State::SWITCH_ACCOUNT);
    return true;
  });
  table.set_home_task(HomeTask::TROPHY_ACTION, [search](BotContext& b, const cv::Mat& screen) {
    search->trophy_action(b, screen);
    return false;
  });

  // Account rotation: the home screen's check, the SWITCH_ACCOUNT handler, and the storage
  // unit's pending "storages full" switch that it takes and clears.
  accounts::AccountRotation::StorageLink link;
  link.pending = [storage] { return storage->storage_full_pending(); };
  link.clear = [storage] {
    storage->clear_storage_full_pending();
    storage->reset_no_gain();
  };
  auto rotation = std::make_shared<accounts::AccountRotation>(bot.config(), std::move(link));
  table.set(State::SWITCH_ACCOUNT, [rotation](BotContext& b) { rotation->_handle_switch_account(b); });
  table.set_home_task(HomeTask::ACCOUNT_SWITCH_CHECK,
                      [rotation](BotContext& b, const cv::Mat& screen) { return rotation->home_check(b, screen); });

  bot.keep_unit("army", army);
  bot.keep_unit("storage", storage);
  bot.keep_unit("search", search);
  bot.keep_unit("deploy", deploy);
  bot.keep_unit("collect", collect);
  bot.keep_unit("rotation", rotation);
}

}  // namespace sarvik
