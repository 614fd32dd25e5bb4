/*
 * Builds the bot's templates and screen regions for one device by finding reference images, the
 * masters, on its screen at several scales. The constructor loads masters and metadata; each
 * calibration creates a Run, fills it in begin and passes frames to sweep, which takes names off
 * the pending list as they are cut, scaled or copied. The plain mode uses one frame, while the
 * staged mode reaches further screens by tapping or asking the user and copies the leftovers last.
 * finish moves the result into the report, and run_auto_calibration wraps all this in a device
 * connection.
 */
#include "calibration/auto_calibrate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "app/app_paths.h"
#include "app/log.h"
#include "app/text_format.h"
#include "calibration/grouping.h"
#include "device/adb_client.h"
#include "image_codec/image_codec.h"
#include "vision/scaled_search.h"
#include "vision/worker_pool.h"

namespace sarvik::calibration {

namespace fs = std::filesystem;

namespace {
const logging::Logger& auto_calibrate_log() {
  static const logging::Logger l("auto_calibrate");
  return l;
}

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Rounds to the third decimal: 0.87654 becomes 876.54, rounds to 877 and gives 0.877.
double round3(double v) { return std::round(v * 1000.0) / 1000.0; }

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// A failure of the device itself (screenshot or tap): the run cannot go on.
struct DeviceLost : std::runtime_error {
  using std::runtime_error::runtime_error;
};
}  // namespace

// State of one calibration, kept apart from the calibrator so a second call starts afresh while
// the loaded masters are reused. A name stays in pending until it is matched, scaled or copied;
// resolved counts those names, and regions without a master image are not among them.
struct AutoCalibrator::Run {
  explicit Run(const std::string& roi_file) : regions(roi_file) {}
  AutoCalibrationReport report;
  cv::Size live;
  ResolutionRatios ratios;
  std::vector<double> scales;
  std::vector<std::string> pending;      // in master order
  std::set<std::string> region_recut;    // region templates cut before their own screen was shown
  RegionFile regions;
  int resolved = 0;
  Clock::time_point t0 = Clock::now();
};

AutoCalibrator::AutoCalibrator(std::string master_dir, CalibrationPaths paths, AutoCalibrationHooks hooks)
    : master_dir_(std::move(master_dir)), paths_(std::move(paths)), hooks_(std::move(hooks)) {
  std::error_code ec;
  fs::create_directories(paths_.templates_dir, ec);
  if (!fs::is_directory(master_dir_, ec)) {
    meta_.warnings.push_back(format("Master papkasi topilmadi: %s", master_dir_));
  } else {
    masters_ = list_master_names(master_dir_);
    if (masters_.empty()) meta_.warnings.push_back(format("Master papkasida PNG fayl yo'q: %s", master_dir_));
  }
  // load_master_meta replaces meta_ as a whole, so the folder warnings are set aside first and put
  // back at the front, ahead of its own.
  const std::vector<std::string> folder_warnings = meta_.warnings;
  meta_ = load_master_meta(master_dir_, masters_);
  meta_.warnings.insert(meta_.warnings.begin(), folder_warnings.begin(), folder_warnings.end());
  for (const std::string& name : masters_) {
    cv::Mat img = sarvik::image_codec::read_file((fs::path(master_dir_) / (name + ".png")).string());
    if (img.empty() || img.cols < 1 || img.rows < 1) {
      // An unreadable master stays in masters_ but gets no image. It is then left out of pending,
      // still counts in the progress total, and is reported as unreadable rather than missing.
      unreadable_.push_back(name);
      meta_.warnings.push_back(format("Master rasmi o'qilmadi: %s.png", name));
    } else {
      images_[name] = img;
    }
  }
  pool_ = std::make_unique<vision::WorkerPool>(std::max(1, hooks_.threads));
}

AutoCalibrator::~AutoCalibrator() = default;

void AutoCalibrator::say(const std::string& line, int level) const {
  auto_calibrate_log().log(static_cast<logging::Level>(level), "%s", line);
  if (!hooks_.log) return;
  // An exception from the caller's log hook is dropped, so a failing display cannot end a
  // calibration halfway.
  try {
    hooks_.log(line);
  } catch (...) {
  }
}

void AutoCalibrator::progress(Run& run, const std::string& stage, const std::string& screen,
                              const std::string& element, const std::string& status) const {
  if (!hooks_.progress) return;
  AutoProgress p{stage, screen, element, status, run.resolved, static_cast<int>(masters_.size())};
  try {
    hooks_.progress(p);
  } catch (...) {
  }
}

bool AutoCalibrator::stopped() const { return hooks_.stop && hooks_.stop->interrupted(); }

// Has to run before the first sweep, which needs the scales and the pending list. An empty `live`
// marks a run that has not got this far, and both finish and the staged capture test for that.
void AutoCalibrator::begin(Run& run, const cv::Size& live) {
  run.live = live;
  run.report.resolution = {live.width, live.height};
  run.report.warnings = meta_.warnings;
  run.report.unreadable = unreadable_;
  for (const std::string& w : meta_.warnings) say(w, 30);
  run.ratios = resolution_ratios(live.width, live.height, meta_.width, meta_.height);
  run.scales = build_scale_steps(run.ratios.ratio);
  for (const std::string& name : masters_)
    if (images_.count(name)) run.pending.push_back(name);
  // The size first, so regions written from here on always have their reference.
  run.regions.set_resolution(live.width, live.height);
  // Regions the bot reads that have no image of their own.
  for (const auto& [name, region] : meta_.roi) {
    // binary_search requires masters_ in sorted order. A region that has its own master is left to
    // sweep, which also cuts a template for it.
    if (std::binary_search(masters_.begin(), masters_.end(), name)) continue;
    run.regions.set_region(name, scale_roi(region, run.ratios.ratio_w, run.ratios.ratio_h));
    run.report.roi.push_back(name);
    say("  [ROI] " + name + ": masshtablandi");
  }
}

AutoCalibrator::ElementResult AutoCalibrator::save_region(Run& run, const std::string& name, const cv::Mat& frame) {
  // at() throws for a name without metadata, so sweep tests meta_.roi before the first call. The
  // region is recorded even when crop_box yields nothing on this frame; in that case just the
  // template is not written.
  const vision::Region r = scale_roi(meta_.roi.at(name), run.ratios.ratio_w, run.ratios.ratio_h);
  run.regions.set_region(name, r);
  if (const auto box = crop_box(r.x, r.y, r.x + r.w, r.y + r.h, frame.size()))
    save_template_image(paths_.templates_dir, name, frame(*box));
  return {Outcome::Region, 1.0};
}

void AutoCalibrator::copy_and_record(Run& run, const std::string& name, const std::string& stage,
                                     const std::string& screen, const std::string& copied_line,
                                     const std::string& kept_line) {
  // Files the name under kept or copied and counts it either way, but leaves it in pending: the
  // callers take it out themselves once their loops are done. If the save throws, nothing is
  // recorded.
  const ElementResult r = save_copy(run, name);
  const bool kept = r.outcome == Outcome::Kept;
  (kept ? run.report.kept : run.report.copied).push_back(name);
  ++run.resolved;
  say(kept ? kept_line : copied_line, 30);
  progress(run, stage, screen, name, kept ? "kept" : "copied");
}

AutoCalibrator::ElementResult AutoCalibrator::save_copy(Run& run, const std::string& name) {
  std::error_code ec;
  // A best-effort copy never replaces a template already there (most likely cut from the
  // live screen by an earlier run on another screen).
  if (fs::exists(template_path(paths_.templates_dir, name), ec)) return {Outcome::Kept, 0.0};
  if (resolution_unchanged(run.ratios)) {
    copy_file_atomic((fs::path(master_dir_) / (name + ".png")).string(), template_path(paths_.templates_dir, name));
  } else {
    const cv::Mat& master = images_.at(name);
    // Rounded down, but at least one pixel, as resize cannot make an empty image. With ratio_w
    // 0.75 a master 101 wide gives 75.75 and becomes 75; one that is 1 wide gives 0.75, floors to
    // 0 and is raised to 1.
    const cv::Size size(std::max(1, static_cast<int>(std::floor(master.cols * run.ratios.ratio_w))),
                        std::max(1, static_cast<int>(std::floor(master.rows * run.ratios.ratio_h))));
    cv::Mat resized;
    cv::resize(master, resized, size, 0, 0, cv::INTER_AREA);
    save_template_image(paths_.templates_dir, name, resized);
  }
  return {Outcome::Copied, 0.0};
}

std::vector<std::string> AutoCalibrator::sweep(Run& run, const cv::Mat& frame, const std::string& kind,
                                               const std::string& screen, bool allow_copy, double confidence,
                                               double capture_seconds) {
  // Works through one frame in three steps: region templates waiting for this screen are cut
  // again, region elements are scaled from metadata, and the other pending names are searched for
  // as images. Resolved names are collected and leave pending at the end; without allow_copy the
  // rest stays there for a later screen.
  const auto t0 = Clock::now();
  SweepTiming timing;
  timing.kind = kind;
  timing.screen = screen;
  timing.seconds_capture = capture_seconds;
  double writing = 0.0;
  std::vector<std::string> resolved;
  const std::string suffix = kind == "navigation" ? ", navigatsiya" : kind == "user" ? ", foydalanuvchi" : "";

  // On its own screen a region's template is cut again, now showing the number itself.
  if (!screen.empty())
    for (auto it = run.region_recut.begin(); it != run.region_recut.end();) {
      if (element_screen(*it) != screen) {
        ++it;
        continue;
      }
      const auto w0 = Clock::now();
      save_region(run, *it, frame);
      writing += since(w0);
      it = run.region_recut.erase(it);
    }

  std::vector<std::string> to_match;
  for (const std::string& name : run.pending) {
    if (!is_auto_region_element(name)) {
      to_match.push_back(name);
      continue;
    }
    const auto w0 = Clock::now();
    if (meta_.roi.count(name)) {
      save_region(run, name, frame);
      // On an unnamed screen, or one the element does not belong to, the cut shows whatever
      // happens to be there. The name is resolved all the same and queued, so a later sweep of its
      // own screen replaces the template.
      if (screen.empty() || element_screen(name) != screen) run.region_recut.insert(name);
      run.report.roi.push_back(name);
      resolved.push_back(name);
      ++run.resolved;
      say("  [ROI] " + name + ": masshtablandi");
      progress(run, "element", screen, name, "roi");
    } else if (allow_copy) {
      copy_and_record(run, name, "element", screen, format("  [~] %s: metadata'da ROI yo'q — nusxalandi", name),
                      format("  [=] %s: metadata'da ROI yo'q — mavjud template saqlandi", name));
      resolved.push_back(name);
    }
    writing += since(w0);
  }

  timing.searched = static_cast<int>(to_match.size());
  std::vector<cv::Mat> images;
  // images and to_match run in step, so hits[i] below belongs to to_match[i]. at() finds each name
  // because begin puts just those with a loaded image into pending.
  for (const std::string& name : to_match) images.push_back(images_.at(name));
  const auto m0 = Clock::now();
  std::vector<std::optional<vision::ScaledHit>> hits;
  double analysis_seconds = 0.0;
  if (!images.empty()) {
    vision::FrameAnalysis analysis(frame);
    hits = vision::find_best_scaled_many(analysis, images, run.scales, pool_.get(), {}, [this] { return stopped(); });
    analysis_seconds = analysis.stats().seconds_preparing;
  }
  timing.seconds_analysis = analysis_seconds;
  // The search prepares the frame as it goes, so that share is taken out of the elapsed time: 1.5
  // s in total with 0.4 s of preparing leaves 1.1 s. The clamp keeps the figure from going
  // negative.
  timing.seconds_matching = std::max(0.0, since(m0) - analysis_seconds);

  // Read once, so one rule holds for the whole loop. After a stop a missing hit may mean the image
  // was not searched, so no copy is made; hits already found are still saved.
  const bool halted = stopped();
  for (size_t i = 0; i < to_match.size(); ++i) {
    const std::string& name = to_match[i];
    const std::optional<vision::ScaledHit>& hit = hits[i];
    const double score = hit ? hit->score : 0.0;
    const auto w0 = Clock::now();
    // Stays empty when the score is too low and also when crop_box gives no area, so both cases
    // are handled as not found.
    std::optional<cv::Rect> box;
    if (hit && score >= confidence)
      box = crop_box(hit->box.x, hit->box.y, hit->box.x + hit->box.width, hit->box.y + hit->box.height, frame.size());
    if (box) {
      save_template_image(paths_.templates_dir, name, frame(*box));
      run.regions.fit_search_region(name, vision::Region{box->x, box->y, box->width, box->height}, frame.size());
      run.report.matched.emplace_back(name, round3(score));
      if (kind == "navigation") run.report.via_nav.push_back(name);
      if (kind == "user") run.report.via_user.push_back(name);
      resolved.push_back(name);
      ++run.resolved;
      say(format("  [OK] %s: topildi (score=%.2f%s)", name, score, suffix));
      progress(run, "element", screen, name, "matched");
    } else if (allow_copy && !halted) {
      copy_and_record(run, name, "element", screen, format("  [~] %s: ekranда topilmadi (%.2f) — nusxalandi", name, score),
                      format("  [=] %s: ekranда topilmadi (%.2f) — mavjud template saqlandi", name, score));
      resolved.push_back(name);
    }
    writing += since(w0);
  }
  // Erased only now because the first loop walks pending, and removing an element from a vector
  // invalidates its iterators. The resolved names were all taken from pending, so find does not
  // return end().
  for (const std::string& name : resolved) run.pending.erase(std::find(run.pending.begin(), run.pending.end(), name));
  timing.resolved = static_cast<int>(resolved.size());
  timing.seconds_writing = writing;
  timing.seconds = since(t0) + capture_seconds;
  run.report.sweeps.push_back(timing);
  auto_calibrate_log().debug("Sweep %s %s: %d ta master, %.3f s (rasm %.3f, tahlil %.3f, moslash %.3f, yozish %.3f)", kind, screen,
                             timing.searched, timing.seconds, timing.seconds_capture, timing.seconds_analysis,
                             timing.seconds_matching, timing.seconds_writing);
  return resolved;
}

void AutoCalibrator::finish(Run& run, AutoCalibrationReport& report) {
  for (const std::string& name : REQUIRED_ELEMENTS())
    if (!std::binary_search(masters_.begin(), masters_.end(), name)) run.report.missing.push_back(name);
  if (!run.live.empty()) run.regions.set_resolution(run.live.width, run.live.height);
  run.report.seconds_total = since(run.t0);
  // run.report is moved out here, so callers must use `report` from now on; the last progress call
  // reads run.resolved, which is still valid.
  report = std::move(run.report);
}

AutoCalibrationReport AutoCalibrator::calibrate(const cv::Mat& screenshot, double confidence) {
  Run run(paths_.roi_file);
  AutoCalibrationReport report;
  try {
    // Thrown inside the try, so a bad frame becomes an error in the report instead of an exception
    // to the caller. The frame must have 8-bit pixels with three channels.
    if (screenshot.empty() || screenshot.type() != CV_8UC3) throw std::runtime_error("ekran tasviri bo'sh");
    begin(run, screenshot.size());
    say(format("Avto-kalibratsiya: ekran %dx%d, master %dx%d (nisbat ~%.2f)", run.live.width, run.live.height,
               meta_.width, meta_.height, run.ratios.ratio));
    // There is one frame and no later screen, so copying is allowed at once and names not found
    // get a copy of their master or keep their old template.
    sweep(run, screenshot, "single", "", true, confidence, 0.0);
    run.report.stopped = stopped();
  } catch (const std::exception& e) {
    run.report.error = e.what();
    say(format("Avto-kalibratsiya xatosi: %s", e.what()), 40);
  }
  finish(run, report);
  say(format("Yakun: topildi %d, nusxalandi %d, ROI %d, master yo'q %d", report.matched.size(), report.copied.size(),
             report.roi.size(), report.missing.size()));
  progress(run, "done", "");
  return report;
}

AutoCalibrationReport AutoCalibrator::calibrate_staged(const StagedDevice& device, double confidence) {
  Run run(paths_.roi_file);
  run.report.staged = true;
  AutoCalibrationReport report;
  auto capture = [&](double* seconds) {
    const auto t0 = Clock::now();
    cv::Mat frame;
    try {
      frame = device.screenshot();
    } catch (const std::exception& e) {
      // Device errors get their own type, because the navigation step below swallows ordinary
      // exceptions and goes on to ask the user.
      throw DeviceLost(e.what());
    }
    if (frame.empty() || frame.type() != CV_8UC3) throw DeviceLost("ekran tasviri bo'sh");
    // Scales and regions were worked out for run.live, so a turn from 1280x720 to 720x1280 midway
    // ends the run. The first capture passes because begin has not set the size yet.
    if (!run.live.empty() && frame.size() != run.live) throw DeviceLost("ekran o'lchami kalibratsiya davomida o'zgardi");
    if (seconds) *seconds = since(t0);
    return frame;
  };
  auto wait = [&](double seconds) {
    // The caller's wait takes precedence, then the stop object's interruptible sleep, then a plain
    // sleep. A false result ends the walk through the screens.
    if (device.wait) return device.wait(seconds);
    if (hooks_.stop) return hooks_.stop->sleep_for(seconds);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return true;
  };
  auto pending_of = [&](const std::string& key) {
    std::vector<std::string> names;
    for (const std::string& n : run.pending)
      if (element_screen(n) == key) names.push_back(n);
    return names;
  };

  try {
    double seconds = 0;
    const cv::Mat first = capture(&seconds);
    begin(run, first.size());
    say(format("Bosqichli avto-kalibratsiya: ekran %dx%d (nisbat ~%.2f)", run.live.width, run.live.height,
               run.ratios.ratio));
    say("1) Joriy ekranda qidirilmoqda...");
    progress(run, "sweep", "");
    sweep(run, first, "current", "", false, confidence, seconds);

    for (const AutoScreen& screen : AUTO_CALIBRATION_SCREENS()) {
      if (stopped()) break;
      if (pending_of(screen.key).empty()) continue;
      if (device.tap && !screen.nav_tap.empty() && images_.count(screen.nav_tap)) {
        try {
          const cv::Mat nav_frame = capture(nullptr);
          vision::FrameAnalysis analysis(nav_frame);
          // Searches for the button's master rather than its saved template, so navigation works
          // even when the button has not been calibrated yet.
          const auto hit = vision::find_best_scaled(analysis, images_.at(screen.nav_tap), run.scales);
          if (hit && hit->score >= confidence) {
            const cv::Point c = box_centre(hit->box);
            say(format("  Navigatsiya: '%s' bosilmoqda → %s", screen.nav_tap, screen.key));
            progress(run, "navigate", screen.key, screen.nav_tap);
            try {
              device.tap(c.x, c.y);
            } catch (const std::exception& e) {
              throw DeviceLost(e.what());
            }
            if (!wait(NAV_WAIT_S)) break;
            const cv::Mat after = capture(&seconds);
            sweep(run, after, "navigation", screen.key, false, confidence, seconds);
          }
        } catch (const DeviceLost&) {
          // DeviceLost derives from runtime_error, so it is caught ahead of std::exception and
          // passed on to the outer handler. Without this clause a lost device would be logged as a
          // navigation problem and the loop would continue.
          throw;
        } catch (const std::exception& e) {
          say(format("  Navigatsiya xatosi: %s", e.what()), 30);
        }
      }
      if (stopped()) break;
      const std::vector<std::string> still = pending_of(screen.key);
      if (still.empty() || !device.ask) continue;
      bool opened = false;
      progress(run, "ask", screen.key);
      try {
        opened = device.ask(ASK_SCREEN_TITLE, screen_request_message(screen.key, still));
      } catch (const std::exception& e) {
        say(format("  So'rov xatosi: %s", e.what()), 30);
      }
      if (!opened || stopped()) continue;
      say(format("  Foydalanuvchi '%s' ekranini ochdi — qidirilmoqda...", screen.key));
      if (!wait(USER_WAIT_S)) break;
      const cv::Mat opened_frame = capture(&seconds);
      sweep(run, opened_frame, "user", screen.key, false, confidence, seconds);
    }

    run.report.stopped = stopped();
    // Leftovers are copied when the walk ended without a stop. After a stop they stay in pending
    // and no file is written for them.
    if (!run.report.stopped) {
      const std::vector<std::string> left = run.pending;
      for (const std::string& name : left) {
        const std::string key = element_screen(name);
        copy_and_record(run, name, "copy", key, format("  [~] %s: topilmadi — nusxalandi (ekran: %s)", name, key),
                        format("  [=] %s: topilmadi — mavjud template saqlandi (ekran: %s)", name, key));
        // Kept and copied elements are both listed, since neither was found live; report_lines
        // uses the groups to suggest which screens to open for another try.
        add_to_group(run.report.needs_screen, key, name);
      }
      run.pending.clear();
    }
  } catch (const DeviceLost& e) {
    run.report.error = format("qurilma bilan aloqa uzildi: %s", e.what());
    say("Avto-kalibratsiya to'xtadi — " + run.report.error + ". Saqlanganlar joyida qoldi.", 40);
  } catch (const std::exception& e) {
    run.report.error = e.what();
    say(format("Avto-kalibratsiya xatosi: %s", e.what()), 40);
  }
  if (run.report.stopped) say("Avto-kalibratsiya to'xtatildi — saqlanganlar joyida qoldi.", 30);
  finish(run, report);
  say(format("Yakun: topildi %d (navigatsiya %d, foydalanuvchi %d), nusxalandi %d, ROI %d, master yo'q %d",
             report.matched.size(), report.via_nav.size(), report.via_user.size(), report.copied.size(),
             report.roi.size(), report.missing.size()));
  progress(run, "done", "");
  return report;
}

std::string resolve_master_dir() {
  std::error_code ec;
  // A master folder in the working directory wins over the one in the program data directory. The
  // second path is returned without a check; the AutoCalibrator constructor adds a warning if it
  // does not exist.
  if (fs::is_directory(MASTER_DIR, ec)) return MASTER_DIR;
  return (fs::path(program_data_dir()) / MASTER_DIR).string();
}

std::vector<std::string> report_lines(const AutoCalibrationReport& r) {
  std::vector<std::string> lines = {"── HISOBOT ──"};
  std::vector<std::string> matched;
  for (const auto& [name, score] : r.matched) matched.push_back(name);
  if (!matched.empty()) lines.push_back("Topildi (ekranда): " + join(matched));
  if (!r.via_nav.empty()) lines.push_back("Navigatsiya bilan olindi: " + join(r.via_nav));
  if (!r.via_user.empty()) lines.push_back("Foydalanuvchi ekran ochib berdi: " + join(r.via_user));
  if (!r.roi.empty()) lines.push_back("ROI (OCR hududlar): " + join(r.roi));
  if (!r.copied.empty()) lines.push_back("Nusxalandi (ekranда topilmadi): " + join(r.copied));
  if (!r.kept.empty()) lines.push_back("Topilmadi, mavjud template saqlandi: " + join(r.kept));
  for (const auto& [key, names] : r.needs_screen)
    lines.push_back("  → " + screen_desc(key) + " ekranini ochib qayta urinib ko'ring: " + join(names));
  if (!r.missing.empty()) {
    lines.push_back(
        "Avtomatik olib bo'lmadi (namuna/master yo'q) — QO'LDA kalibratsiya kerak. Quyidagi ekranlarni ochib «Qo'lda "
        "kalibr» qiling:");
    Groups by_screen;
    for (const std::string& name : r.missing) add_to_group(by_screen, element_screen(name), name);
    for (const auto& [key, names] : by_screen) lines.push_back("  • " + screen_desc(key) + ": " + join(names));
  }
  if (!r.unreadable.empty()) lines.push_back("O'qib bo'lmagan master rasmlar: " + join(r.unreadable));
  if (!r.error.empty()) lines.push_back("XATO: " + r.error);
  return lines;
}

std::vector<std::string> timing_lines(const AutoCalibrationReport& r) {
  std::vector<std::string> lines;
  double matching = 0, analysis = 0;
  for (const SweepTiming& t : r.sweeps) {
    lines.push_back(format("  %s%s: %.2f s — rasm %.2f, tahlil %.2f, moslash %.2f, yozish %.2f (%d ta master, %d ta hal)",
                           t.kind, t.screen.empty() ? "" : " " + t.screen, t.seconds, t.seconds_capture,
                           t.seconds_analysis, t.seconds_matching, t.seconds_writing, t.searched, t.resolved));
    matching += t.seconds_matching;
    analysis += t.seconds_analysis;
  }
  // Share of the whole run spent on searching; a total of 0 gives 0 instead of dividing by it.
  // With 3.0 s of matching, 0.5 s of analysis and 5.0 s in total it is 70 percent.
  const double share = r.seconds_total > 0 ? 100.0 * (matching + analysis) / r.seconds_total : 0.0;
  lines.push_back(format("  Jami %.2f s, shundan moslash+tahlil %.2f s (%.0f%%)", r.seconds_total, matching + analysis, share));
  return lines;
}

Value report_to_value(const AutoCalibrationReport& r) {
  auto names = [](const std::vector<std::string>& v) {
    ValueList l;
    for (const std::string& s : v) l.push_back(Value(s));
    return Value(std::move(l));
  };
  ValueList matched;
  for (const auto& [name, score] : r.matched) matched.push_back(Value::list({Value(name), Value(score)}));
  ValueMap needs;
  for (const auto& [key, list] : r.needs_screen) needs.set(key, names(list));
  ValueMap out;
  out.set("resolution", Value::list({Value(r.resolution.first), Value(r.resolution.second)}));
  out.set("matched", Value(std::move(matched)));
  out.set("copied", names(r.copied));
  out.set("roi", names(r.roi));
  out.set("missing", names(r.missing));
  // These three keys exist just for a staged run, so a reader must not expect them after a plain
  // one. The error key below is likewise set only when there is an error.
  if (r.staged) {
    out.set("via_nav", names(r.via_nav));
    out.set("via_user", names(r.via_user));
    out.set("needs_screen", Value(std::move(needs)));
  }
  out.set("kept", names(r.kept));
  out.set("unreadable", names(r.unreadable));
  out.set("stopped", Value(r.stopped));
  if (!r.error.empty()) out.set("error", Value(r.error));
  out.set("seconds", Value(r.seconds_total));
  return Value(std::move(out));
}

// Returns empty only when no connection is made; later calibration failures come back as a report
// with its error set.
std::optional<AutoCalibrationReport> run_auto_calibration(const Value& config, const LogFn& log_fn, const AskFn& ask,
                                                          bool staged, AutoCalibrationHooks hooks,
                                                          std::string master_dir) {
  auto say = [&](const std::string& line, logging::Level level = logging::Level::INFO) {
    auto_calibrate_log().log(level, "%s", line);
    if (!log_fn) return;
    try {
      log_fn(line);
    } catch (...) {
    }
  };
  device::AdbClientOptions options;
  options.interruptor = hooks.stop;
  std::unique_ptr<device::AdbClient> adb;
  bool connected = false;
  try {
    adb = std::make_unique<device::AdbClient>(config, options);
    connected = adb->connect();
  } catch (const std::exception& e) {
    auto_calibrate_log().debug("ADB ulanish xatosi: %s", e.what());
  }
  if (!connected) {
    say("Avto-kalibratsiya: qurilmaga ulanib bo'lmadi — emulyator/ADB'ni tekshiring.");
    if (adb) {
      try {
        adb->disconnect();
      } catch (...) {
      }
    }
    return std::nullopt;
  }
  if (!hooks.log) hooks.log = log_fn;
  std::optional<AutoCalibrationReport> report;
  try {
    AutoCalibrator calibrator(master_dir.empty() ? resolve_master_dir() : master_dir, {}, hooks);
    if (staged) {
      StagedDevice device;
      // These callables refer to the local adb, which stays alive until after calibrate_staged
      // returns. device.wait is not assigned here, so waiting falls to hooks.stop or a plain
      // sleep.
      device.screenshot = [&] { return adb->screencap(); };
      device.tap = [&](int x, int y) { adb->tap(x, y); };
      device.ask = ask;
      report = calibrator.calibrate_staged(device);
    } else {
      cv::Mat screen;
      try {
        // A failed capture leaves screen empty, and calibrate turns that into an error report, so
        // no separate exit is needed.
        screen = adb->screencap();
      } catch (const std::exception& e) {
        auto_calibrate_log().debug("screencap: %s", e.what());
      }
      report = calibrator.calibrate(screen);
    }
  } catch (const std::exception& e) {
    // Covers what the calibrator's own handlers do not, such as an exception from its constructor.
    // It also ensures that report holds a value when it is dereferenced below.
    AutoCalibrationReport failed;
    failed.error = e.what();
    report = failed;
  }
  for (const std::string& line : report_lines(*report)) say(line);
  for (const std::string& line : timing_lines(*report)) auto_calibrate_log().debug("%s", line);
  try {
    adb->disconnect();
  } catch (...) {
  }
  return report;
}

}  // namespace sarvik::calibration
