// Plugs the simulated game into the virtual device as screen source kind "game".
#include "../source_registry.h"
#include "game_world.h"

namespace vdevice::world {
namespace {

const bool registered = [] {
  register_screen_source("game", [](const sarvik::Value& scenario, cv::Size size, const std::string& /*dir*/)
                                     -> std::unique_ptr<ScreenSource> { return make_game_world(scenario, size); });
  register_calibration_exporter(export_calibration);
  return true;
}();

}  // namespace
}  // namespace vdevice::world
