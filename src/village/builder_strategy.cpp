#include "village/builder_strategy.h"

#include <cmath>
#include <regex>

#include "app/text_util.h"

namespace sarvik::village {

std::optional<int64_t> parse_upgrade_time(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  const std::string text = trim_lower(*raw);
  if (text.empty() || text == "n/a" || text == "na" || text == "-") return std::nullopt;
  static const std::regex pair(R"(([0-9]+(?:\.[0-9]+)?)\s*([dhms]))");
  double total = 0;
  bool any = false;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pair); it != std::sregex_iterator(); ++it) {
    const double n = std::stod((*it)[1].str());
    switch ((*it)[2].str()[0]) {
      case 'd': total += n * 86400; break;
      case 'h': total += n * 3600; break;
      case 'm': total += n * 60; break;
      default: total += n; break;
    }
    any = true;
  }
  if (!any || !std::isfinite(total) || total > 9.0e15) return std::nullopt;
  return int64_t(std::llround(total));
}

}  // namespace sarvik::village
