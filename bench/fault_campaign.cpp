// The fault campaign by hand: the bot farms the simulated game while every fault of the list
// hits it in turn; prints the table (time to home, farming resumed) and exits non-zero when a
// target is missed. Options: --spacing S (seconds between faults, default 75), --settle S
// (watched after the last, default 150), --dump DIR (log, records, table), --quick (three faults).
#include <cstdlib>
#include <iostream>
#include <string>

#include "campaign/fault_campaign.h"

int main(int argc, char** argv) {
  using namespace sarvik::testing;
  double spacing = 75, settle = 150;
  std::string dump;
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--spacing") spacing = std::atof(value().c_str());
    else if (a == "--settle") settle = std::atof(value().c_str());
    else if (a == "--dump") dump = value();
    else if (a == "--quick") quick = true;
    else {
      std::cerr << "usage: fault_campaign [--spacing S] [--settle S] [--dump DIR] [--quick]\n";
      return 2;
    }
  }
  CampaignOptions o;
  o.scenario = campaign_world();
  o.bot_yaml = "deploy: {spell_count: 1}\n";
  o.faults = full_fault_schedule(30, spacing);
  if (quick) o.faults.resize(3);
  o.settle_s = settle;
  o.dump_dir = dump;
  o.verbose = true;
  const CampaignReport r = run_fault_campaign(o);
  std::cout << "\n" << r.table() << std::endl;
  const auto misses = r.target_misses();
  for (const auto& m : misses) std::cout << "MISSED: " << m << "\n";
  std::cout << (misses.empty() ? "All targets met." : "Targets missed.") << std::endl;
  return misses.empty() ? 0 : 1;
}
