// `sarvik run-multi`: every instance of the configuration's `emulators` list in parallel.
#include "app/cli/command.h"

namespace sarvik::cli {

Command run_multi_command() {
  Command c;
  c.name = "run-multi";
  c.help = "Ko'p-emulyator: config.yaml `emulators` ro'yxatidagi barcha instansларни parallel ishga tushirish";
  c.options = {{"--dry-run", "Instans configларni qurib ko'rsatadi, haqiqiy ulanish qilmaydi"}};
  c.run = [](const Globals&, const CommandArgs&) { return not_available_yet("run-multi"); };
  return c;
}

}  // namespace sarvik::cli
