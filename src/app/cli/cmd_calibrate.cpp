// `sarvik calibrate`: the one-off manual calibration of templates and regions.
#include "app/cli/command.h"

namespace sarvik::cli {

Command calibrate_command() {
  Command c;
  c.name = "calibrate";
  c.help = "Bir martalik kalibratsiya — template va ROI belgilash";
  c.run = [](const Globals&, const CommandArgs&) { return not_available_yet("calibrate"); };
  return c;
}

}  // namespace sarvik::cli
