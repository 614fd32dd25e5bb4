/*
 * Saves diagnostic screenshots into one folder and deletes the oldest when the folder exceeds its
 * limits. save writes the image and then calls prune, which lists the folder afresh and lets
 * shots_to_remove choose the victims. No index is kept in memory, so files from earlier runs count
 * too.
 */
#include "core/screenshot_archive.h"

#include <algorithm>
#include <filesystem>

#include "app/bot_log.h"
#include "app/text_format.h"
#include "core/bot_clock.h"
#include "image_codec/image_codec.h"

namespace sarvik {

namespace fs = std::filesystem;

std::vector<std::string> shots_to_remove(std::vector<ArchivedShot> shots, int64_t max_files, int64_t max_bytes) {
  std::sort(shots.begin(), shots.end(), [](const ArchivedShot& a, const ArchivedShot& b) {
    // The name breaks ties between equal times, which keeps the order the same on each run.
    return a.mtime != b.mtime ? a.mtime < b.mtime : a.name < b.name;
  });
  uintmax_t total = 0;
  for (const auto& s : shots) total += s.bytes;
  std::vector<std::string> out;
  size_t first = 0;
  auto over = [&] {
    const size_t left = shots.size() - first;
    // Either limit alone is enough to go on deleting. Five files of 10 bytes with max_files 3 lose
    // two; with max_bytes 25 they lose three, leaving 20 bytes.
    return (max_files > 0 && left > size_t(max_files)) || (max_bytes > 0 && total > uintmax_t(max_bytes));
  };
  while (first < shots.size() && over()) {
    total -= shots[first].bytes;
    out.push_back(shots[first].name);
    ++first;
  }
  return out;
}

bool is_diagnostic_shot(const std::string& name) {
  // The length test comes first because size() - 4 would wrap around for a shorter name.
  if (name.size() < 5 || name.compare(name.size() - 4, 4, ".png") != 0) return false;
  // prune skips names with another prefix: they are neither counted nor deleted.
  return name.rfind("notfound_", 0) == 0 || name.rfind("error_", 0) == 0;
}

ScreenshotArchive::ScreenshotArchive(std::string dir, int64_t max_files, int64_t max_bytes)
    : dir_(std::move(dir)), max_files_(max_files), max_bytes_(max_bytes) {}

std::optional<std::string> ScreenshotArchive::save(const cv::Mat& screen, const std::string& prefix) {
  try {
    if (screen.empty()) return std::nullopt;
    std::error_code ec;
    fs::create_directories(dir_, ec);
    const long long now = unix_seconds();
    fs::path path = fs::path(dir_) / format("%s_%d.png", prefix, now);
    for (int n = 1; fs::exists(path, ec) && n < 100; ++n) path = fs::path(dir_) / format("%s_%d_%d.png", prefix, now, n);
    if (!sarvik::image_codec::write_file(path.string(), screen)) {
      bot_log.warning("Skrinshotni saqlab bo'lmadi: %s", path.string());
      return std::nullopt;
    }
    // Runs after the write so that the new file is counted against the limits.
    prune();
    return path.string();
  } catch (const std::exception& e) {
    bot_log.warning("Skrinshotni saqlab bo'lmadi: %s (%s)", dir_, e.what());
    return std::nullopt;
  }
}

void ScreenshotArchive::prune() {
  std::error_code ec;
  std::vector<ArchivedShot> shots;
  // The listing is finished before the first deletion, so the folder does not change under the
  // iterator.
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_diagnostic_shot(name) || !it->is_regular_file(ec)) continue;
    ArchivedShot s;
    s.name = name;
    s.bytes = it->file_size(ec);
    // Only the order of these ticks matters, so the clock's epoch is irrelevant.
    s.mtime = int64_t(it->last_write_time(ec).time_since_epoch().count());
    shots.push_back(s);
  }
  for (const auto& name : shots_to_remove(std::move(shots), max_files_, max_bytes_)) {
    fs::remove(fs::path(dir_) / name, ec);
    bot_log.debug("Eski diagnostika skrinshoti o'chirildi: %s", name);
  }
}

}  // namespace sarvik
