/*
 * Lists the master images and checks the metadata that goes with them. The names from
 * list_master_names go to load_master_meta, which parses the file and hands the tree to
 * check_master_meta. There the resolution is settled first, because regions are clipped against
 * it, and each region then passes tests of name, numbers, size and position or is dropped with a
 * warning. The name list must be sorted, since it is searched by bisection.
 */
#include "calibration/master_set.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/text_format.h"
#include "app/yaml_io.h"
#include "calibration/calibration_files.h"

namespace sarvik::calibration {

namespace fs = std::filesystem;

std::vector<std::string> list_master_names(const std::string& master_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  if (!fs::is_directory(master_dir, ec)) return names;
  // An error while stepping ends the loop through `ec` and leaves the names gathered so far. The
  // entry's own test uses `fec`, so one unreadable entry is skipped without stopping the scan.
  for (fs::directory_iterator it(master_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    const fs::path& p = it->path();
    if (p.extension() != ".png") continue;
    const std::string name = p.stem().string();
    if (valid_template_name(name)) names.push_back(name);
  }
  // Directory order is unspecified, and check_master_meta runs std::binary_search over this list.
  std::sort(names.begin(), names.end());
  return names;
}

bool known_region_name(const std::string& name) {
  static const std::vector<std::string> names = {
      "loot_gold_roi",      "loot_elixir_roi",   "loot_dark_roi",  "dead_base_shield_roi", "trophy_roi",
      "battle_loot_gold",   "battle_loot_elixir", "army_count_roi", "spell_count_roi",      "army_training_roi"};
  return std::find(names.begin(), names.end(), name) != names.end();
}

namespace {
// A whole positive number (an integral float such as 1920.0 counts).
std::optional<int> positive_int(const Value* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double d = v->as_double();
  // The range is tested before the cast, so the value fits an int; the floor test refuses 1920.5
  // but lets 1920.0 through.
  if (!std::isfinite(d) || d <= 0 || d > 100000 || std::floor(d) != d) return std::nullopt;
  return static_cast<int>(d);
}

std::optional<double> finite_number(const Value* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double d = v->as_double();
  // The limit keeps the later rounding to int in range, and x + w stays at 2,000,000 or less, so
  // rectangle arithmetic cannot overflow.
  if (!std::isfinite(d) || std::abs(d) > 1e6) return std::nullopt;
  return d;
}
}  // namespace

MasterMeta check_master_meta(const Value& meta, const std::vector<std::string>& masters) {
  MasterMeta out;
  if (!meta.is_map()) {
    // A null tree passes without a warning and gives the defaults.
    if (!meta.is_null()) out.warnings.push_back("master_meta.yaml: yuqori daraja lug'at emas — e'tiborsiz");
    return out;
  }
  if (const Value* res = meta.find("resolution")) {
    // Each side is judged alone: width 1280 with height "abc" gives 1280x1080 and a warning, while
    // a height that is simply absent keeps 1080 silently.
    const auto w = res->is_map() ? positive_int(res->find("width")) : std::nullopt;
    const auto h = res->is_map() ? positive_int(res->find("height")) : std::nullopt;
    const bool width_given = res->is_map() && res->find("width") != nullptr;
    const bool height_given = res->is_map() && res->find("height") != nullptr;
    if (w) out.width = *w;
    if (h) out.height = *h;
    if (!res->is_map() || (width_given && !w) || (height_given && !h))
      out.warnings.push_back(format("master_meta.yaml: resolution noto'g'ri — %dx%d olindi", out.width, out.height));
  }
  const Value* roi = meta.find("roi");
  if (roi == nullptr || roi->is_null()) return out;
  if (!roi->is_map()) {
    out.warnings.push_back("master_meta.yaml: roi lug'at emas — e'tiborsiz");
    return out;
  }
  const cv::Rect screen(0, 0, out.width, out.height);
  for (const auto& [name, entry] : roi->as_map()) {
    const bool has_master = std::binary_search(masters.begin(), masters.end(), name);
    if (!has_master && !known_region_name(name)) {
      out.warnings.push_back(format("master_meta.yaml: noma'lum ROI nomi '%s' — e'tiborsiz", name));
      continue;
    }
    // One missing or unusable number leaves its optional empty, and that drops the whole region.
    std::optional<double> x, y, w, h;
    if (entry.is_map()) {
      x = finite_number(entry.find("x"));
      y = finite_number(entry.find("y"));
      w = finite_number(entry.find("w"));
      h = finite_number(entry.find("h"));
    }
    if (!x || !y || !w || !h) {
      out.warnings.push_back(format("master_meta.yaml: ROI '%s' x/y/w/h raqam emas — e'tiborsiz", name));
      continue;
    }
    // Rounds to the nearest pixel before the size test, so a width of 0.4 becomes 0 and the region
    // is refused.
    const cv::Rect asked(static_cast<int>(std::lround(*x)), static_cast<int>(std::lround(*y)),
                         static_cast<int>(std::lround(*w)), static_cast<int>(std::lround(*h)));
    if (asked.width <= 0 || asked.height <= 0) {
      out.warnings.push_back(format("master_meta.yaml: ROI '%s' o'lchami nol yoki manfiy — e'tiborsiz", name));
      continue;
    }
    // On a 1920 wide screen, x 1900 with w 100 is cut to a width of 20. At x 1919 only one column
    // would remain, under the minimum of 2, so that region is dropped.
    const cv::Rect inside = asked & screen;
    if (inside.width < 2 || inside.height < 2) {
      out.warnings.push_back(
          format("master_meta.yaml: ROI '%s' master ekrani (%dx%d) tashqarisida — e'tiborsiz", name, out.width, out.height));
      continue;
    }
    if (inside != asked)
      out.warnings.push_back(format("master_meta.yaml: ROI '%s' ekran chetidan chiqadi — ekran ichiga qisqartirildi", name));
    out.roi[name] = vision::Region{inside.x, inside.y, inside.width, inside.height};
  }
  return out;
}

MasterMeta load_master_meta(const std::string& master_dir, const std::vector<std::string>& masters) {
  const std::string path = (fs::path(master_dir) / MASTER_META_FILE).string();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    MasterMeta out;
    out.warnings.push_back(format("master_meta.yaml topilmadi: %s", path));
    return out;
  }
  try {
    MasterMeta out = check_master_meta(yaml::load_file(path), masters);
    // Set only after parsing succeeds, so a file that exists but cannot be read still reports
    // false.
    out.file_found = true;
    return out;
  } catch (const std::exception& e) {
    MasterMeta out;
    out.warnings.push_back(format("master_meta.yaml o'qilmadi (%s) — standart 1920x1080, ROI yo'q", e.what()));
    return out;
  }
}

}  // namespace sarvik::calibration
