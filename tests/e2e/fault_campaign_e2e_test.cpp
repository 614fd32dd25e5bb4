// The fault campaign, shortened for the test command: a broken-screenshot spell, a game crash
// two seconds into a battle and a bot restarted in the middle of one, on quick fixed waits.
// The whole campaign runs by hand (scripts/fault_campaign.sh).
#include <iostream>

#include <gtest/gtest.h>

#include "campaign/fault_campaign.h"

namespace sarvik::testing {
namespace {

TEST(FaultCampaign, ShortScheduleMeetsTheTargets) {
  CampaignOptions o;
  o.scenario = campaign_world();
  // A battle cut short ends early once its loot stops growing.
  o.bot_yaml = "deploy: {spell_count: 1, end_battle_min_wait: 3, loot_plateau_seconds: 3}\n"
               "bot: {collect_after_attack: false}\n";
  o.fixed_wait_scale = 0.2;
  const CampaignFault crash = in_battle_fault("game crash 2 s into a battle", 16, 2, "game crash");
  CampaignFault restart;
  restart.name = "bot stopped and restarted mid-battle";
  restart.at_s = 28;
  restart.in_battle = true;
  restart.begin = [](CampaignWorld& w) { w.restart_bot(); };
  o.faults = {device_fault("broken PNG data (6 s)", 8, 6, "fault screencap corrupt"), crash, restart};
  // Watched until the third battle was fought (about 40 s on an idle machine).
  o.settle_s = 240;
  o.settle_until_battles = 3;
  o.battle_wait_s = 180;  // a loaded machine needs its time to reach a battle
  if (const char* dir = std::getenv("SARVIK_E2E_DUMP")) o.dump_dir = std::string(dir) + "/campaign";
  const CampaignReport r = run_fault_campaign(o);
  std::cout << r.table() << std::endl;
  RecordProperty("campaign", r.table());
  // The time targets (home within 60 s, no gap over 120 s) are the hand-run campaign's, on a
  // quiet machine; here every fault must be followed by a way back and by farming, on whatever
  // machine the suite shares.
  const auto misses = r.target_misses(240, 300);
  for (const auto& m : misses) ADD_FAILURE() << m;
  EXPECT_GE(r.battles_in_world, 3);
  EXPECT_EQ(r.bot_runs, 2);
  EXPECT_EQ(r.errors_in_stats, 1);  // the broken screenshots: one fault, one error
}

}  // namespace
}  // namespace sarvik::testing
