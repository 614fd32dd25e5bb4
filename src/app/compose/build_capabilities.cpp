// The units this build carries. A unit adds its key here in the same change that wires it in
// (feature_handlers.cpp, bot_services.cpp); readiness reports every other feature as not
// available in this build.
#include "app/compose/bot_assembly.h"

namespace sarvik {

const std::set<std::string>& build_capabilities() {
  static const std::set<std::string> carried = {
      capability::SEARCH,     capability::ARMY,    capability::ARMY_TRAIN, capability::STORAGE,
      capability::DEPLOY,     capability::BATTLE_END, capability::COLLECT, capability::ZOOM,
      capability::TELEGRAM_NOTIFY, capability::TELEGRAM_CONTROL, capability::ACCOUNT_ROTATION,
  };
  return carried;
}

}  // namespace sarvik
