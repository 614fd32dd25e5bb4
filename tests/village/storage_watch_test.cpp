// The storage unit against the handler test context: own resources read from the pills, the
// attack-time check with its no-gain memory, and the hand-over to account rotation.
#include "support/offline_adb.h"
#include "village/storage_watch.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "app/yaml_io.h"
#include "support/fake_bot_context.h"

namespace sarvik::village {
namespace {

// The own gold number drawn white on its pill at the reference place; elixir pill empty.
class OwnGold : public device::AdbClient {
 public:
  OwnGold() : device::AdbClient(Value::map(), sarvik::testing::offline_adb_options()) {}
  std::string gold;
  int shots = 0;
  cv::Mat screencap() override {
    ++shots;
    cv::Mat s(900, 1600, CV_8UC3, cv::Scalar(60, 90, 70));
    cv::rectangle(s, cv::Rect(1336, 22, 206, 44), cv::Scalar(30, 140, 190), cv::FILLED);
    cv::rectangle(s, cv::Rect(1336, 76, 206, 44), cv::Scalar(170, 40, 160), cv::FILLED);
    if (!gold.empty())
      cv::putText(s, gold, {1360, 56}, cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
    return s;
  }

};

struct Rig {
  OwnGold adb;
  vision::Vision vision{Value::map(), "no_templates_here"};
  testing::FakeBotContext bot;
  StorageWatch storage;
  explicit Rig(const std::string& yaml) : bot(yaml::parse(yaml), adb, vision), storage(bot.config()) {}
  bool check(const std::string& gold) {
    adb.gold = gold;
    return storage._check_storage_full(bot, bot.screenshot());
  }
};

TEST(StorageWatch, FullWithRotationMarksTheSwitchInsteadOfStopping) {
  Rig rig("attack_control: {gold_capacity: 2000000}\naccount_switch: {enabled: true}\n");
  ASSERT_EQ(rig.storage._read_own_resources(rig.bot, (rig.adb.gold = "1950000", rig.bot.screenshot())).gold, 1950000);
  EXPECT_TRUE(rig.check("1950000"));
  EXPECT_TRUE(rig.storage.storage_full_pending());
  EXPECT_FALSE(rig.bot.stop_requested());
  EXPECT_EQ(rig.bot.statuses, std::vector<std::string>{"Ombor to'ldi — akkaunt almashtiriladi"});
  ASSERT_EQ(rig.bot.notes.size(), 1u);
  EXPECT_EQ(rig.bot.notes[0].text.rfind("📦 Ombor to'ldi (raqamli) — akkaunt almashtirishга o'tilmoqda.\n\n", 0), 0u);
  EXPECT_EQ(rig.bot.notes[0].event, "storage_full");
  EXPECT_TRUE(rig.bot.notes[0].force);
  EXPECT_EQ(rig.bot.stats.storage_full_stops, 1);
  // The next home visit switches at once, without reading anything.
  const int shots = rig.adb.shots;
  EXPECT_TRUE(rig.storage._maybe_storage_rotation(rig.bot, cv::Mat()));
  EXPECT_EQ(rig.adb.shots, shots);
}

TEST(StorageWatch, TwoChecksWithoutGainStopTheBot) {
  Rig rig("attack_control: {full_epsilon: 5000}\n");
  EXPECT_FALSE(rig.check("2000000"));
  EXPECT_EQ(rig.storage.no_gain().count, 0);
  EXPECT_FALSE(rig.check("2003000"));
  EXPECT_EQ(rig.storage.no_gain().count, 1);
  EXPECT_FALSE(rig.bot.stop_requested());
  EXPECT_TRUE(rig.check("2004500"));
  EXPECT_TRUE(rig.bot.stop_requested());
  EXPECT_EQ(rig.bot.statuses, std::vector<std::string>{"Idishlar to'ldi — to'xtatildi"});
  ASSERT_EQ(rig.bot.notes.size(), 1u);
  EXPECT_EQ(rig.bot.notes[0].text.rfind("📦 Idishlar to'ldi (o'smaslik) — hujumlar to'xtatildi.\n\n", 0), 0u);
}

// A battle cut short by a fault brings nothing home: after a fault the count starts over, so
// two crashed battles in a row never read as full storages.
TEST(StorageWatch, AFaultBetweenChecksStartsTheCountOver) {
  Rig rig("attack_control: {full_epsilon: 5000}\n");
  EXPECT_FALSE(rig.check("2000000"));
  EXPECT_FALSE(rig.check("2003000"));
  EXPECT_EQ(rig.storage.no_gain().count, 1);
  rig.bot.fault_epoch_value = 1;
  EXPECT_FALSE(rig.check("2004500"));
  EXPECT_EQ(rig.storage.no_gain().count, 0);
  EXPECT_FALSE(rig.bot.stop_requested());
  EXPECT_FALSE(rig.check("2004600"));
  EXPECT_TRUE(rig.check("2004700"));  // two checks without gain since the fault
}

TEST(StorageWatch, GrowthResetsAndNothingReadKeepsTheMemory) {
  Rig rig("");
  EXPECT_FALSE(rig.check("2000000"));
  EXPECT_FALSE(rig.check("2003000"));
  EXPECT_FALSE(rig.check(""));  // nothing read: the previous total stays
  EXPECT_EQ(rig.storage.no_gain().count, 1);
  EXPECT_EQ(rig.storage.no_gain().prev_total, 2003000);
  EXPECT_FALSE(rig.check("2100000"));
  EXPECT_EQ(rig.storage.no_gain().count, 0);
  EXPECT_FALSE(rig.bot.stop_requested());
}

TEST(StorageWatch, ImpossibleReadingNeverMakesAStorageFull) {
  Rig rig("attack_control: {gold_capacity: 1200000}\n");
  EXPECT_FALSE(rig.check("1900000"));  // above 1.5 x capacity: rejected
  EXPECT_FALSE(rig.bot.stop_requested());
  EXPECT_TRUE(rig.bot.notes.empty());
}

TEST(StorageWatch, HomeRotationWithoutCapacityIsANoOp) {
  Rig rig("account_switch: {enabled: true}\n");
  EXPECT_FALSE(rig.storage._maybe_storage_rotation(rig.bot, rig.bot.screenshot()));
  EXPECT_FALSE(rig.storage._maybe_storage_rotation(rig.bot, rig.bot.screenshot()));
  EXPECT_FALSE(rig.storage.storage_full_pending());
  Rig full("account_switch: {enabled: true}\nattack_control: {gold_capacity: 2000000}\n");
  full.adb.gold = "1980000";
  EXPECT_TRUE(full.storage._maybe_storage_rotation(full.bot, full.bot.screenshot()));
  EXPECT_TRUE(full.storage.storage_full_pending());
  ASSERT_EQ(full.bot.notes.size(), 1u);
  EXPECT_EQ(full.bot.notes[0].text.rfind("📦 Idishlar to'ldi (oltin=99% eliksir=? (chegara 95%)) — keyingi akkauntga "
                                         "o'tilmoqda.\n\n",
                                         0),
            0u)
      << full.bot.notes[0].text;
}

}  // namespace
}  // namespace sarvik::village
