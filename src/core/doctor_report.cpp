/*
 * Builds the report as a list of lines and prints nothing itself. The data-file section comes
 * first, then the feature section, then the totals and the calibration hint. Feature states come
 * from feature_readiness and their sums from count_readiness; the code here only turns status
 * strings into marks, so the two must agree on the spelling of those strings.
 */
#include "core/doctor_report.h"

#include "app/text_format.h"
#include "core/feature_readiness.h"

namespace sarvik {

std::string calibrate_command_line() { return "sarvik calibrate"; }

std::vector<std::string> format_doctor_report(const std::set<std::string>& template_names,
                                              const std::set<std::string>& region_names, const Value& config,
                                              const std::vector<MissingDataFile>& missing, size_t total,
                                              const std::set<std::string>& capabilities) {
  const std::string rule(60, '=');
  std::vector<std::string> lines;
  lines.push_back("");
  if (!missing.empty()) {
    lines.push_back(format("Runtime ma'lumot fayllari: %d/%d YO'Q", missing.size(), total));
    lines.push_back(rule);
    for (const auto& f : missing) lines.push_back("  [YO'Q]        " + f.path + " — " + f.effect);
  } else {
    lines.push_back(format("Runtime ma'lumot fayllari: %d/%d joyida", total, total));
  }

  auto features = feature_readiness(template_names, region_names, config, capabilities);
  auto counts = count_readiness(features);
  lines.push_back("");
  // Empty when the count is zero, so the summary line mentions unavailable features only if there
  // are some; its leading comma joins it to the counts before it.
  const std::string unavailable =
      counts.unavailable ? format(", %d bu versiyada hali mavjud emas", counts.unavailable) : std::string();
  lines.push_back(format("Funksiya holati: %d tayyor, %d sozlanmagan, %d o'chirilgan%s (jami %d)", counts.ready,
                         counts.not_calibrated, counts.disabled, unavailable, counts.total));
  lines.push_back(rule);
  for (const auto& f : features) {
    // Stays "[?]" for a status outside the four below, which keeps such a feature visible in the
    // report. The four marks are padded to 13 characters so that the messages line up.
    std::string mark = "[?]";
    if (f.status == "ready") mark = "[TAYYOR]     ";
    else if (f.status == "not_calibrated") mark = "[SOZLANMAGAN]";
    else if (f.status == "disabled") mark = "[O'CHIQ]     ";
    else if (f.status == "unavailable") mark = "[MAVJUD EMAS]";
    lines.push_back("  " + mark + " " + f.message);
    if (!f.missing.empty()) {
      std::string joined;
      // The separator goes in front of a name once something is there: "a" and "b" give "a, b".
      for (const auto& n : f.missing) joined += (joined.empty() ? "" : ", ") + n;
      lines.push_back("        (texnik: " + joined + ")");
    }
  }
  lines.push_back(rule);
  lines.push_back(format("Template fayllar: %d ta | ROI: %d ta", template_names.size(), region_names.size()));
  lines.push_back("Sozlash: «Avto-kalibr» (GUI) yoki  " + calibrate_command_line());
  lines.push_back("");
  return lines;
}

}  // namespace sarvik
