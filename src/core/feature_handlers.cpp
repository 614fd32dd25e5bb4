// Where the feature units hand their state handlers and home tasks to the bot. Each unit
// adds its lines here; a state without a handler ends the run with an error naming it.
//
//   table.set(State::ATTACK, [cycle](BotContext& bot) { cycle->_handle_attack(bot); });
//   table.set_home_task(HomeTask::VILLAGE_UPGRADE, [](BotContext& bot, const cv::Mat& s) { ...; return false; });
#include "core/bot_context.h"

namespace sarvik {

void install_feature_handlers(BotContext& /*bot*/, HandlerTable& /*table*/) {
  // CHECK_ARMY, WAIT_ARMY (army), ATTACK, FIND_MATCH, CHECK_LOOT, DEPLOY, FINISH (attack),
  // COLLECT (village) and SWITCH_ACCOUNT (accounts) register here when their units land.
}

}  // namespace sarvik
