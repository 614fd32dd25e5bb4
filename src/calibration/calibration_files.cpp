/*
 * Writes the two products of calibration: template images, one PNG per element, and a YAML file of
 * screen regions. Images are checked and encoded in memory before the target is touched. The
 * region file is not cached: each change loads it, alters one key and writes the whole map back
 * with sorted keys, so the other entries survive. Stored regions are in the resolution recorded in
 * that same file, and a fresh cut is scaled to it before a search region is fitted.
 */
#include "calibration/calibration_files.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "app/file_util.h"
#include "app/yaml_io.h"
#include "calibration/calibrate_log.h"
#include "calibration/search_place.h"
#include "image_codec/image_codec.h"
#include "vision/regions.h"

namespace sarvik::calibration {

namespace fs = std::filesystem;

// Keeps a name usable as a single file name inside the templates folder: "", ".x", "a/b" and
// "a..b" are refused. The cast to unsigned char matters, as UTF-8 bytes from 0x80 up may be
// negative as plain char and would then count as control characters.
bool valid_template_name(const std::string& name) {
  if (name.empty() || name.front() == '.') return false;
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
  if (name.find("..") != std::string::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Appends the extension instead of replacing one, so "a.b" becomes "a.b.png". The name is not
// validated here.
std::string template_path(const std::string& templates_dir, const std::string& name) {
  return (fs::path(templates_dir) / (name + ".png")).string();
}

// Name, image and encoding are checked before the write, so a failure in these steps leaves an
// existing template as it was.
void save_template_image(const std::string& templates_dir, const std::string& name, const cv::Mat& image) {
  if (!valid_template_name(name)) throw std::runtime_error("template nomi yaroqsiz: " + name);
  if (image.empty()) throw std::runtime_error("bo'sh rasm: " + name);
  std::error_code ec;
  fs::create_directories(templates_dir, ec);
  const std::string png = image_codec::encode_png(image);
  if (png.empty()) throw std::runtime_error("PNG kodlab bo'lmadi: " + name);
  write_file_atomic(template_path(templates_dir, name), png);
}

void copy_file_atomic(const std::string& from, const std::string& to) {
  std::optional<std::string> bytes = read_file(from);
  if (!bytes) throw std::runtime_error("fayl o'qilmadi: " + from);
  write_file_atomic(to, *bytes);
}

RegionFile::RegionFile(std::string path) : path_(std::move(path)) {}

// A missing or empty file gives an empty map. An unreadable one, or one whose top level is no map,
// does too, after a copy is attempted.
Value RegionFile::load() {
  std::error_code ec;
  if (!fs::is_regular_file(path_, ec)) return Value(ValueMap{});
  try {
    Value v = yaml::load_file(path_);
    if (v.is_map()) return v;
    if (v.is_null()) return Value(ValueMap{});
    throw std::runtime_error("the top level is not a mapping");
  } catch (const std::exception& e) {
    const std::string kept = path_ + ".bad";
    // An existing ".bad" copy is not overwritten, so the first one is kept.
    if (!fs::exists(kept, ec)) {
      try {
        copy_file_atomic(path_, kept);
      } catch (const std::exception&) {
      }
    }
    calibrate_log.warning("%s o'qilmadi (%s) — asl nusxasi %s ga saqlandi, yangi fayl yoziladi.", path_, e.what(), kept);
    return Value(ValueMap{});
  }
}

void RegionFile::set_key(const std::string& key, Value value) {
  Value current = load();
  current.as_map().set(key, std::move(value));
  write_sorted(std::move(current));
}

// Returns true only when the file was rewritten.
bool RegionFile::fit_search_region(const std::string& name, const vision::Region& cut, cv::Size screen) {
  Value current = load();
  const std::string key = name + vision::SEARCH_ROI_SUFFIX;
  const Value* entry = current.as_map().find(key);
  // The file's regions are in its own resolution.
  double sx = 1.0, sy = 1.0;
  cv::Size file_screen = screen;
  if (screen.width > 0 && screen.height > 0 && current.as_map().find("screen_resolution")) {
    file_screen = cv::Size(int(current.get_int("screen_resolution.width", screen.width)),
                           int(current.get_int("screen_resolution.height", screen.height)));
    sx = double(file_screen.width) / screen.width;
    sy = double(file_screen.height) / screen.height;
  }
  // Origin rounds down, size rounds up. With a 1280x720 screenshot and a 1920x1080 file the factor
  // is 1.5, so a cut at 101,51 of 41x21 becomes 151,76 of 62x32.
  const cv::Rect in_file(int(std::floor(cut.x * sx)), int(std::floor(cut.y * sy)), int(std::ceil(cut.w * sx)),
                         int(std::ceil(cut.h * sy)));
  std::optional<cv::Rect> held;
  if (entry) {
    if (const std::optional<vision::Region> r = vision::region_from_entry(*entry)) held = cv::Rect(r->x, r->y, r->w, r->h);
  }
  const std::optional<cv::Rect> fitted =
      search_region_after_cut(element_search_place(name), in_file, file_screen, held);
  // Equal values mean no change, with one exception: an entry that cannot be parsed leaves `held`
  // empty, and if nothing was fitted either, it goes on to be erased.
  if (fitted == held && (fitted || !entry)) return false;
  if (!fitted) {
    current.as_map().erase(key);
    write_sorted(std::move(current));
    calibrate_log.info("'%s' qidiruv hududidan tashqarida kesildi — %s olib tashlandi (butun ekranda qidiriladi)", name, key);
    return true;
  }
  current.as_map().set(key, Value::map({{"x", fitted->x}, {"y", fitted->y}, {"w", fitted->width}, {"h", fitted->height}}));
  write_sorted(std::move(current));
  calibrate_log.info("'%s' qidiruv hududi kesilgan joyga moslandi: %s = %dx%d+%d+%d", name, key, fitted->width, fitted->height,
                     fitted->x, fitted->y);
  return true;
}

void RegionFile::write_sorted(Value current) {
  std::vector<std::string> keys = current.as_map().keys();
  std::sort(keys.begin(), keys.end());
  ValueMap sorted;
  // The keys come from this same map, so find cannot return null here.
  for (const std::string& k : keys) sorted.set(k, *current.as_map().find(k));
  write_file_atomic(path_, yaml::dump(Value(std::move(sorted))));
  calibrate_log.debug("ROI konfiguratsiyasi saqlandi: %s", path_);
}

void RegionFile::set_resolution(int width, int height) {
  set_key("screen_resolution", Value::map({{"width", width}, {"height", height}}));
}

// Stores the numbers unscaled, so the resolution of the same screenshot must already be recorded.
void RegionFile::set_region(const std::string& name, const vision::Region& r) {
  set_key(name, Value::map({{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}}));
}

}  // namespace sarvik::calibration
