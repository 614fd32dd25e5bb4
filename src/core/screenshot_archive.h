// Diagnostic screenshots (notfound_*.png, error_*.png) in the screenshots folder, kept within a
// number of files and a total size: the oldest go first, so an unattended run that keeps
// failing never fills the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace sarvik {

struct ArchivedShot {
  std::string name;  // file name inside the folder
  uintmax_t bytes = 0;
  int64_t mtime = 0;  // any monotone file time
};

// The files to delete, oldest first (by time, then name), so that at most `max_files` remain
// and together they take at most `max_bytes`. A limit of 0 or less is no limit.
std::vector<std::string> shots_to_remove(std::vector<ArchivedShot> shots, int64_t max_files, int64_t max_bytes);

// Whether a file name is one of ours: `notfound_<n>.png` or `error_<n>.png`.
bool is_diagnostic_shot(const std::string& name);

class ScreenshotArchive {
 public:
  ScreenshotArchive(std::string dir, int64_t max_files, int64_t max_bytes);
  // Writes `<prefix>_<unix seconds>.png` (a second one within the same second gets a suffix)
  // and prunes; the path, or absent when the write failed. Never throws.
  std::optional<std::string> save(const cv::Mat& screen, const std::string& prefix);
  void prune();
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  int64_t max_files_;
  int64_t max_bytes_;
};

}  // namespace sarvik
