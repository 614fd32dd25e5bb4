// What calibration writes: template images in the templates folder and entries of the region
// file. Every write replaces the file in one step (a temporary file renamed over it), so a
// calibration that ends at any moment leaves each file either as it was or complete.
#pragma once

#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "app/value.h"
#include "vision/region.h"

namespace sarvik::calibration {

// Where one calibration writes; relative paths are taken from the working folder.
struct CalibrationPaths {
  std::string templates_dir = "templates";
  std::string roi_file = "roi_config.yaml";
};

// A name that is safe as a file name inside the templates folder.
bool valid_template_name(const std::string& name);

std::string template_path(const std::string& templates_dir, const std::string& name);

// `image` (BGR) as `<templates_dir>/<name>.png`, lossless; the folder is created when missing.
// Throws std::runtime_error naming the file when it cannot be written.
void save_template_image(const std::string& templates_dir, const std::string& name, const cv::Mat& image);

// A byte-for-byte copy, written the same way.
void copy_file_atomic(const std::string& from, const std::string& to);

// The region file: read before every change, one key set, the whole file rewritten in block
// style with keys in sorted order; every other entry is kept. A file that does not parse is
// kept beside it as `<file>.bad` (once, with a warning) and calibration starts from an empty
// mapping, so the user's text is never lost.
class RegionFile {
 public:
  explicit RegionFile(std::string path);

  void set_resolution(int width, int height);
  void set_region(const std::string& name, const vision::Region& region);
  // `name` was just cut at `cut` on a screenshot of `screen` size: the area the bot searches
  // that template in (`<name>_search_roi`) is fitted to the cut (see search_region_after_cut):
  // kept while it holds the cut, else set around the cut or along its row, or removed for an
  // element that can be anywhere, so that a re-cut element is never searched where it is not.
  // True when the entry changed.
  bool fit_search_region(const std::string& name, const vision::Region& cut, cv::Size screen);
  // The file's current mapping (empty when missing).
  Value load();
  const std::string& path() const { return path_; }

 private:
  void set_key(const std::string& key, Value value);
  void write_sorted(Value current);
  std::string path_;
};

}  // namespace sarvik::calibration
