// `sarvik gui`: the desktop window.
#include "app/cli/command.h"

namespace sarvik::cli {

Command gui_command() {
  Command c;
  c.name = "gui";
  c.help = "Grafik oynani (desktop GUI) ochish";
  c.run = [](const Globals&, const CommandArgs&) { return not_available_yet("gui"); };
  return c;
}

}  // namespace sarvik::cli
