/*
 * Sets up a Vision from explicit values or from configuration, and serves its templates, scale
 * steps and screenshots. A template name is expanded to its variants, and each variant is looked
 * up in this object's cache, then on disk through the process-wide shared store. Both finds and
 * misses are remembered, so a file added after a failed lookup is not seen until clear_cache.
 * Scale steps are derived from the stored base steps whenever the screen width is set. Waiting for
 * a template repeats capture and match until a hit, the timeout or a stop signal.
 */
#include "vision/vision.h"
#include "app/settings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <opencv2/imgproc.hpp>

#include "image_codec/image_codec.h"
#include "vision/correlation.h"
#include "vision/frame_util.h"
#include "vision/neighbour_suppression.h"
#include "vision/ocr_engine.h"
#include "vision/photometry.h"
#include "vision/shared_templates.h"
#include "vision/vision_log.h"
#include "vision/worker_pool.h"

#include "vision/vision_impl.h"

namespace sarvik::vision {

namespace fs = std::filesystem;

namespace {


// Accepts only names that stay a single entry directly inside the templates folder once an
// extension is added: `btn.ok` passes, while `a/b`, `..x` and an empty name do not.
bool plain_name(const std::string& name) {
  if (name.empty() || name.front() == '.') return false;
  return name.find_first_of("/\\:") == std::string::npos && name.find("..") == std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------------------------------

Vision::Vision(std::string templates_dir, double default_confidence, std::vector<double> scale_steps,
               int ocr_threshold, int tesseract_psm, std::string tesseract_path, std::optional<int> screen_width,
               std::optional<std::vector<int>> auto_scale_widths, double max_scale_gap, MatchTuning tuning)
    : templates_dir_(std::move(templates_dir)),
      default_confidence_(default_confidence),
      base_steps_(std::move(scale_steps)),
      auto_widths_(auto_scale_widths ? *auto_scale_widths : KNOWN_TEMPLATE_WIDTHS),
      max_scale_gap_(max_scale_gap),
      impl_(std::make_unique<Impl>(tuning)),
      ocr_threshold_(ocr_threshold),
      tesseract_psm_(tesseract_psm) {
  // Has to run after the base steps, widths and gap are initialised, because the scale steps are
  // computed from them. An absent width still yields the base steps with their fill-ins.
  set_screen_width(screen_width);
  ocr_ = std::make_unique<OcrEngine>(find_tesseract(tesseract_path));
}

namespace {

// A missing or non-list setting gives the defaults directly. A list without numbers returns empty,
// and resolution_scale_steps then puts the defaults in its place.
std::vector<double> steps_from(const Value& config) {
  std::vector<double> out;
  const Value* v = config.find_path("vision.scale_steps");
  if (v == nullptr || !v->is_list()) return DEFAULT_SCALE_STEPS;
  for (const auto& item : v->as_list()) {
    if (item.is_number()) out.push_back(item.as_double());
  }
  return out;
}

// Absent and empty mean different things: absent makes the constructor use KNOWN_TEMPLATE_WIDTHS,
// while an empty list turns the width ratios off.
std::optional<std::vector<int>> widths_from(const Value& config) {
  const Value* v = config.find_path("vision.auto_scale_resolutions");
  if (v == nullptr || !v->is_list()) return std::nullopt;
  std::vector<int> out;
  for (const auto& item : v->as_list()) {
    if (item.is_number()) out.push_back(static_cast<int>(item.as_double()));
  }
  return out;
}

}  // namespace

// The screen width is passed as absent, so no width ratios take part until set_screen_width is
// called with a real width.
Vision::Vision(const Value& config, std::string templates_dir, MatchTuning tuning)
    : Vision(std::move(templates_dir), read_number_setting(config, "vision.default_confidence", 0.8, 0.0, 1.0), steps_from(config),
             static_cast<int>(read_int_setting(config, "vision.ocr_threshold", 150, 0, 255)),
             static_cast<int>(read_int_setting(config, "vision.tesseract_psm", 7, 0, 13)),
             config.get_string("vision.tesseract_path", "auto"), std::nullopt, widths_from(config),
             DEFAULT_MAX_SCALE_GAP, tuning) {}

Vision::~Vision() = default;

namespace internal {

std::shared_ptr<SpectrumCache> shared_spectrum_cache(size_t cap) {
  static std::mutex mutex;
  static std::map<size_t, std::weak_ptr<SpectrumCache>> caches;
  std::lock_guard<std::mutex> lock(mutex);
  // One cache exists per capacity and is shared by whoever asks for that capacity. The slot holds
  // it weakly, so it is freed with its last user and made anew on the next request; the lock keeps
  // two simultaneous requests from each creating one.
  std::weak_ptr<SpectrumCache>& slot = caches[cap];
  auto cache = slot.lock();
  if (!cache) {
    cache = std::make_shared<SpectrumCache>(cap);
    slot = cache;
  }
  return cache;
}

}  // namespace internal

std::vector<double> Vision::set_screen_width(std::optional<int> width) {
  // Starts from the untouched base steps each time, so ratios for an earlier width do not pile up
  // when the width changes.
  scale_steps_ = working_scale_steps(base_steps_, width, auto_widths_, max_scale_gap_);
  return scale_steps_;
}

// --- templates ---

std::optional<cv::Mat> Vision::load_template(const std::string& name) {
  if (auto it = template_cache_.find(name); it != template_cache_.end()) {
    // A null entry records an earlier miss and answers without going to disk or logging the
    // warning again.
    if (!it->second) return std::nullopt;
    // Only the matrix header is copied. The pixels are shared with every other holder of this
    // template, so callers must clone before drawing or writing into it.
    return *it->second;
  }
  if (plain_name(name)) {
    for (const char* ext : {".png", ".jpg"}) {
      const fs::path path = fs::path(templates_dir_) / (name + ext);
      std::error_code ec;
      if (!fs::is_regular_file(path, ec)) continue;
      // The pixels are shared with the other bots of this process that use the same file.
      auto image = shared_template_image(path);
      // An unreadable .png does not end the lookup; the .jpg of the same name still gets its turn.
      if (!image) continue;
      vision_log.debug("Template yuklandi: %s", path.string());
      // Keeping the shared pointer here is what keeps the image alive in the shared store, which
      // holds it only weakly.
      template_cache_[name] = image;
      return *image;
    }
  }
  vision_log.warning("Template topilmadi: %s (papka: %s)", name, templates_dir_);
  template_cache_[name] = nullptr;
  return std::nullopt;
}

std::vector<std::string> Vision::variant_names(const std::string& name) {
  if (auto it = variant_cache_.find(name); it != variant_cache_.end()) return it->second;
  std::vector<std::string> names{name};
  if (plain_name(name)) {
    const std::string prefix = name + "__";
    std::vector<std::string> png, jpg;
    try {
      std::error_code ec;
      if (fs::is_directory(templates_dir_, ec)) {
        for (const auto& entry : fs::directory_iterator(templates_dir_)) {
          const std::string file = entry.path().filename().string();
          // Requires at least one character between the prefix and the four-character extension:
          // for `ok`, `ok__.png` has 8 characters, exactly 4 + 4, and is skipped.
          if (file.size() <= prefix.size() + 4 || file.compare(0, prefix.size(), prefix) != 0) continue;
          const std::string ext = file.substr(file.size() - 4);
          if (ext == ".png") png.push_back(file);
          if (ext == ".jpg") jpg.push_back(file);
        }
      }
    } catch (const std::exception& e) {
      vision_log.warning("Template variantlarini o'qib bo'lmadi (%s): %s", name, e.what());
    }
    for (auto* group : {&png, &jpg}) {
      std::sort(group->begin(), group->end());
      for (const auto& file : *group) {
        const std::string stem = file.substr(0, file.size() - 4);
        if (std::find(names.begin(), names.end(), stem) == names.end()) names.push_back(stem);
      }
    }
  }
  variant_cache_[name] = names;
  return names;
}

void Vision::clear_cache() {
  template_cache_.clear();
  // Dropping this object's pointers is not enough, since another Vision may keep the shared entry
  // alive and an unchanged size and time would return the old pixels. Other objects keep what they
  // have cached until they are cleared too.
  forget_shared_templates(templates_dir_);
  variant_cache_.clear();
  impl_->drop_frame();
}

Vision::Variants Vision::loaded_variants(const std::string& name) {
  Variants out;
  for (const auto& v : variant_names(name)) {
    // Variants that fail to load are left out, so the result can be empty; callers get name and
    // image pairs in variant order.
    if (auto image = load_template(v)) out.emplace_back(v, *image);
  }
  return out;
}

void Vision::set_search_regions(std::map<std::string, Region> regions) { search_regions_ = std::move(regions); }

std::optional<Region> Vision::search_region(const std::string& name) const {
  auto it = search_regions_.find(name);
  if (it == search_regions_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::pair<std::string, double>> Vision::last_hit(const std::string& name) const {
  auto it = last_hit_.find(name);
  if (it == last_hit_.end()) return std::nullopt;
  return it->second;
}

std::optional<Match> Vision::wait_for_template(const std::function<cv::Mat()>& screen_fn, const std::string& name,
                                               double timeout, double interval, std::optional<double> confidence,
                                               const std::function<bool()>& should_stop) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(clock::now() - start).count(); };
  auto stopping = [&] { return should_stop && should_stop(); };
  // The time is checked before each attempt, so a timeout of zero makes none, while an attempt
  // begun just before the deadline still counts if it hits.
  while (elapsed() < timeout) {
    if (stopping()) {
      vision_log.info("wait_for_template '%s': stop signali — to'xtatildi", name);
      return std::nullopt;
    }
    if (auto hit = template_match(screen_fn(), name, confidence)) {
      vision_log.info("Template paydo bo'ldi '%s' (%.1f soniyada)", name, elapsed());
      return hit;
    }
    double left = interval;
    while (left > 0) {
      if (stopping()) return std::nullopt;
      // The pause is cut into slices so that a stop signal is noticed within about a quarter of a
      // second: an interval of 0.6 sleeps 0.25, 0.25 and 0.1.
      const double slice = std::min(0.25, left);
      std::this_thread::sleep_for(std::chrono::duration<double>(slice));
      left -= slice;
    }
  }
  vision_log.warning("Template kutish vaqti tugadi: '%s'", name);
  return std::nullopt;
}

cv::Mat Vision::crop_roi(const cv::Mat& screen, const Region& roi) {
  const cv::Rect r = clip_region(screen.size(), roi);
  if (r.empty()) return cv::Mat();
  // The clone gives the crop its own pixels, so it neither keeps the whole screen buffer alive nor
  // changes when that buffer is reused.
  return screen(r).clone();
}

bool Vision::save_screenshot(const cv::Mat& screen, const std::string& path) {
  try {
    const fs::path p(path);
    std::error_code ec;
    // A failure to create the folder is not reported here; it shows up as a failed write below,
    // which logs and returns false.
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    if (screen.empty() || !sarvik::image_codec::write_file(path, screen)) {
      vision_log.warning("Skrinshotni saqlab bo'lmadi: %s", path);
      return false;
    }
  } catch (const std::exception& e) {
    vision_log.warning("Skrinshotni saqlab bo'lmadi: %s (%s)", path, e.what());
    return false;
  }
  vision_log.debug("Skrinshot saqlandi: %s", path);
  return true;
}

}  // namespace sarvik::vision
