#include "inventory/army_digit_reader.h"

#include "inventory/base_scan_digits.h"

namespace sarvik::inventory {

namespace {

class DigitArmyReader : public vision::ArmyRatioReader {
 public:
  explicit DigitArmyReader(std::optional<std::string> dir) : reader_(std::move(dir)) {}
  bool ratio_available() const override { return reader_.ratio_available(); }
  std::optional<vision::RatioReading> read_ratio(const cv::Mat& crop) override {
    const RatioReading r = reader_.read_ratio(crop);
    if (!r.ratio) return std::nullopt;
    return vision::RatioReading{r.ratio->first, r.ratio->second, r.confidence};
  }

 private:
  DigitReader reader_;
};

}  // namespace

std::unique_ptr<vision::ArmyRatioReader> make_army_ratio_reader(std::optional<std::string> template_dir) {
  return std::make_unique<DigitArmyReader>(std::move(template_dir));
}

}  // namespace sarvik::inventory
