/*
 * Runs a manual calibration session against an Android device over ADB. Both entry functions go
 * through one session routine that connects, finds a window, records the device resolution and
 * hands over to the calibrator, which takes one screenshot per game screen and walks that screen's
 * elements. A confirmed rectangle is saved as an image, with the region file adjusted to it, then
 * looked for on a fresh screenshot; a failed check brings the same element up again. The
 * resolution has to be recorded before rectangles are saved, since region entries are pixels of
 * it. The outcome travels back as a status string.
 */
#include "calibration/calibrate.h"

#include <filesystem>

#include "app/safe_print.h"
#include "app/text_format.h"
#include "app/text_util.h"
#include "calibration/auto_calibrate_rules.h"
#include "calibration/calibrate_log.h"
#include "calibration/highgui_window.h"
#include "device/adb_client.h"
#include "vision/regions.h"

namespace sarvik::calibration {

namespace fs = std::filesystem;

namespace {

// Parentheses matter: they give sixty '=' characters, while braces would pick the initializer-list
// constructor and give a string of two.
const std::string RULE(60, '=');

std::unique_ptr<device::AdbClient> make_client(const Value& config, const ManualCalibrationHooks& hooks) {
  device::AdbClientOptions options;
  options.interruptor = hooks.stop;
  return std::make_unique<device::AdbClient>(config, options);
}

// Folds a refusal and an exception into the same false, so the caller has one failure path.
bool connect_quietly(device::AdbClient& adb) {
  try {
    return adb.connect();
  } catch (const std::exception& e) {
    calibrate_log.debug("ADB ulanish xatosi: %s", e.what());
    return false;
  }
}

// Swallows every exception because it runs on the way out, when the result is already decided and
// a failing disconnect must not replace it.
void disconnect_quietly(device::AdbClient& adb) {
  try {
    adb.disconnect();
  } catch (...) {
  }
}
}  // namespace

// Members are initialised in declaration order, not in the order of this list: config_ and paths_
// must stay declared ahead of regions_ and checker_, which are built from them. The window is held
// by reference and must outlive the calibrator.
Calibrator::Calibrator(std::function<cv::Mat()> screencap, const Value& config, CalibrationWindow& window,
                       ManualCalibrationHooks hooks, CalibrationPaths paths)
    : screencap_(std::move(screencap)),
      config_(config),
      window_(window),
      hooks_(std::move(hooks)),
      paths_(std::move(paths)),
      regions_(paths_.roi_file),
      checker_(config_, paths_.templates_dir) {
  // The error_code form keeps a folder that cannot be created from throwing here;
  // save_template_image tries again at each save.
  std::error_code ec;
  fs::create_directories(paths_.templates_dir, ec);
}

Calibrator::~Calibrator() = default;

void Calibrator::print(const std::string& line) const {
  if (hooks_.print) {
    hooks_.print(line);
  } else {
    safe_print(line);
  }
}

// A listener that throws must not end the session, so its exception is dropped.
void Calibrator::notify(const ManualProgress& p) const {
  if (!hooks_.progress) return;
  try {
    hooks_.progress(p);
  } catch (...) {
  }
}

bool Calibrator::stop_requested() const { return hooks_.stop && hooks_.stop->interrupted(); }

// The file is written first, so resolution_ changes only if that write did not throw; run compares
// this copy with each new screenshot.
void Calibrator::save_resolution(int width, int height) {
  regions_.set_resolution(width, height);
  resolution_ = {width, height};
  print(format("  Rezolyutsiya saqlandi: %dx%d", width, height));
}

// An exception from either write is printed and turned into false, which makes run show the same
// element again.
bool Calibrator::save_selection(const std::string& name, const cv::Mat& screenshot, const cv::Rect& rect) {
  const std::optional<cv::Rect> box = crop_box(rect.x, rect.y, rect.x + rect.width, rect.y + rect.height, screenshot.size());
  if (!box) {
    print("  Avval hudud belgilang (sichqoncha bilan suring)!");
    return false;
  }
  try {
    save_template_image(paths_.templates_dir, name, screenshot(*box));
    print(format("  Template saqlandi: %s (%dx%d piksel)", template_path(paths_.templates_dir, name), box->width,
                 box->height));
    const vision::Region cut{box->x, box->y, box->width, box->height};
    // A region element stores its rectangle under its own name; for the others only the separate
    // search entry is adjusted, if at all.
    if (is_region_element(name)) {
      regions_.set_region(name, cut);
    } else {
      regions_.fit_search_region(name, cut, screenshot.size());
    }
  } catch (const std::exception& e) {
    print(format("  XATO: saqlab bo'lmadi — %s", e.what()));
    return false;
  }
  return true;
}

// Returns a default SavedCheck when there is nothing to compare: the capture failed, its size
// differs or the rectangle leaves no box.
SavedCheck Calibrator::verify_saved(const std::string& name, const cv::Rect& rect, const cv::Mat& screenshot) {
  cv::Mat live;
  try {
    live = screencap_();
  } catch (const std::exception& e) {
    calibrate_log.debug("Tekshiruv uchun ekran olinmadi: %s", e.what());
    return {};
  }
  // The rectangle is in pixels of the earlier screenshot, so a live image of another size, for
  // example after a rotation, cannot be compared with it.
  if (live.size() != screenshot.size()) return {};
  if (is_region_element(name)) {
    const std::optional<cv::Rect> box = crop_box(rect.x, rect.y, rect.x + rect.width, rect.y + rect.height, live.size());
    if (!box) return {};
    return checker_.check_region(name, vision::Region{box->x, box->y, box->width, box->height}, live);
  }
  return checker_.check_template(name, live);
}

// Walks screens, then their elements, with a retry loop inside for each element. `cancelled` and
// `device_lost` carry a break from the inside outward; after the intro, both still lead to the
// closing summary, and what was saved stays on disk.
ManualCalibrationResult Calibrator::run(const std::vector<std::string>& items, bool force) {
  ManualCalibrationResult result;
  print("");
  print(RULE);
  print("SARVIK — QO'LDA KALIBRATSIYA");
  print(RULE);

  // The values follow the field order of ManualProgress: stage, screen, element, index, total,
  // mark.
  notify({"intro", "", "", 0, static_cast<int>(items.size()), ""});
  if (stop_requested() || window_.show_message(calibration_intro_lines()) != MessageAnswer::Continue) {
    window_.close();
    print("Kalibratsiya bekor qilindi (kirish).");
    result.status = "cancelled";
    return result;
  }

  bool cancelled = false;
  bool device_lost = false;
  int idx = 0;
  const int total = static_cast<int>(items.size());
  // idx runs on across screens, so the counter covers the whole list: after the 14 home elements
  // of the default list, find_match_button shows as 15/30.
  for (const auto& [key, group] : group_items_by_screen(items)) {
    const std::string desc = calib_screen_desc(key);
    notify({"screen", key, "", idx, total, ""});
    if (stop_requested() || window_.show_message(screen_prompt_lines(desc, group)) != MessageAnswer::Continue) {
      cancelled = true;
      break;
    }
    print("  Ekran tasviri olinmoqda...");
    cv::Mat shot;
    try {
      shot = screencap_();
      // An empty image becomes an exception, so it ends the session the same way as a failed
      // capture.
      if (shot.empty()) throw std::runtime_error("ekran tasviri bo'sh");
    } catch (const std::exception& e) {
      result.error = e.what();
      device_lost = true;
      break;
    }
    // With 1920x1080 recorded and a 1080x1920 screenshot, the warning is printed and 1080x1920 is
    // written. From {0, 0}, when nothing is recorded yet, the size is written without a warning.
    if (resolution_ != std::make_pair(shot.cols, shot.rows)) {
      // Regions are pixels of the screenshot, so its size is the one to record.
      if (resolution_.first > 0)
        print(format("  DIQQAT: ekran tasviri %dx%d, qurilma o'lchami %dx%d — tasvir o'lchami yoziladi.", shot.cols,
                     shot.rows, resolution_.first, resolution_.second));
      save_resolution(shot.cols, shot.rows);
    }

    for (const std::string& name : group) {
      ++idx;
      const std::string progress = format("%d/%d", idx, total);
      const std::string friendly = friendly_element_name(name);
      print("");
      print("[" + progress + "] " + friendly);
      notify({"element", key, name, idx, total, ""});

      std::error_code ec;
      // A file system error makes exists return false, so the element is then asked for as if it
      // were new.
      if (fs::exists(template_path(paths_.templates_dir, name), ec) && !force) {
        std::optional<bool> again;
        // A yes goes on to marking; a no, a missing answer or a missing hook keeps the file. A
        // kept template counts as completed but is not listed in `saved`.
        if (hooks_.ask_overwrite) again = hooks_.ask_overwrite(format("  '%s' mavjud. Qayta? (y/N): ", name));
        if (!again) print("  Mavjud template saqlandi (o'tkazildi).");
        if (!again || !*again) {
          ++result.completed;
          continue;
        }
      }

      // `saved` stays set across repeats, so an element marked twice is counted once;
      // `last_failed` follows the latest check.
      bool saved = false;
      bool last_failed = false;
      std::string redo_note;
      while (true) {
        if (stop_requested()) {
          cancelled = true;
          break;
        }
        ElementPage page;
        page.panel_lines = element_instruction_lines(name, "", desc, progress);
        if (!redo_note.empty()) page.panel_lines.insert(page.panel_lines.begin(), redo_note);
        page.no_selection = [this] { print("  Avval hudud belgilang (sichqoncha bilan suring)!"); };
        const ElementAnswer answer = window_.select_element(shot, page);
        if (answer.kind == ElementAnswer::Kind::Done) {
          if (!save_selection(name, shot, answer.rect)) continue;
          if (!saved) {
            ++result.completed;
            result.saved.push_back(name);
            saved = true;
          }
          const SavedCheck check = verify_saved(name, answer.rect, shot);
          const std::string mark = check_mark(check);
          result.marks[name] = mark;
          print(format("  [OK] %s saqlandi — %s", name, mark));
          notify({"saved", key, name, idx, total, mark});
          last_failed = check.failed();
          if (!last_failed) break;
          // Offer to mark it once more right away; S keeps what was saved.
          redo_note = "QAYTA: " + mark + " — yangi to'rtburchak + ENTER, yoki S = saqlanganini qoldirish";
          continue;
        }
        // After a failed check, S arrives here with `saved` set: the element keeps its completed
        // count and is not counted as skipped.
        if (answer.kind == ElementAnswer::Kind::Skip) {
          if (!saved) {
            ++result.skipped;
            print(format("  [—] %s o'tkazildi.", name));
            notify({"skipped", key, name, idx, total, ""});
          }
          break;
        }
        print("  [BEKOR] Foydalanuvchi bekor qildi.");
        cancelled = true;
        break;
      }
      // Also reached on cancel, so a saved element whose last check failed is listed even if the
      // user gives up during the repeat.
      if (saved && last_failed) result.failed_checks.push_back(name);
      if (cancelled) break;
    }
    if (cancelled) break;
  }
  window_.close();
  print(RULE);
  if (device_lost) {
    print(format("  XATO: qurilma bilan aloqa uzildi — %s. Saqlangan elementlar joyida qoldi.", result.error));
    print("KALIBRATSIYA TO'XTADI");
  } else {
    print(cancelled ? "KALIBRATSIYA BEKOR QILINDI" : "KALIBRATSIYA YAKUNLANDI");
  }
  print(format("  Bajarildi: %d · O'tkazildi: %d", result.completed, result.skipped));
  if (!result.failed_checks.empty()) {
    print("  DIQQAT — topilmadi (qayta belgilang):");
    for (const std::string& name : result.failed_checks) print("    ✗ " + friendly_element_name(name));
  }
  print(RULE);
  if (!cancelled && !device_lost)
    print("Endi botni ishga tushiring: GUI'da «Boshlash» tugmasini bosing yoki buyruq qatorida: sarvik run");
  result.status = device_lost ? "device_lost" : cancelled ? "cancelled" : "completed";
  notify({"done", "", "", idx, total, result.status});
  return result;
}

// An empty region map is enough because only the `resolution` setting is read. {0, 0} stands for a
// failed query: run_session then records nothing and the first screenshot sets the size.
std::pair<int, int> calibration_resolution(const Value& config, device::AdbClient& adb) {
  const vision::ScreenRegions setting(config, Value(ValueMap{}));
  if (const auto fixed = setting.fixed_resolution()) return *fixed;
  try {
    return adb.wm_size();
  } catch (const std::exception& e) {
    calibrate_log.debug("wm size xatosi: %s", e.what());
    return {0, 0};
  }
}

namespace {
// Connects, builds the window when none is given, runs the session. `no_connect` when the
// device cannot be reached.
ManualCalibrationResult run_session(const Value& config, bool force, CalibrationWindow* window,
                                    ManualCalibrationHooks hooks, const std::function<void()>& on_no_connect) {
  ManualCalibrationResult result;
  auto adb = make_client(config, hooks);
  if (!connect_quietly(*adb)) {
    on_no_connect();
    disconnect_quietly(*adb);
    result.status = "no_connect";
    return result;
  }
  // Declared outside the branch so that the window lives until the session is over, while `window`
  // points at it.
  std::unique_ptr<HighguiWindow> own;
  if (window == nullptr) {
    std::string why;
    // Tested after connecting, so an unreachable device is reported ahead of a missing display.
    if (!desktop_window_available(&why)) {
      disconnect_quietly(*adb);
      result.status = "no_window";
      result.error = why;
      return result;
    }
    std::shared_ptr<device::Interruptor> stop = hooks.stop;
    own = std::make_unique<HighguiWindow>([stop] { return stop && stop->interrupted(); });
    window = own.get();
  }
  try {
    const auto [w, h] = calibration_resolution(config, *adb);
    // The lambda refers to the local `adb`; the calibrator ends with this try block, before the
    // disconnect below.
    Calibrator calibrator([&adb] { return adb->screencap(); }, config, *window, hooks);
    if (w > 0 && h > 0) calibrator.save_resolution(w, h);
    result = calibrator.run(default_item_names(), force);
  } catch (const std::exception& e) {
    // The region file or templates folder could not be written.
    result.status = "device_lost";
    // When run throws, its result is never assigned, so the counts and lists are still empty here.
    result.error = e.what();
    calibrate_log.error("Kalibratsiya xatosi: %s", e.what());
  }
  disconnect_quietly(*adb);
  return result;
}
}  // namespace

int run_calibration(const Value& config, CalibrationWindow* window, ManualCalibrationHooks hooks) {
  auto out = [&](const std::string& line) {
    if (hooks.print) {
      hooks.print(line);
    } else {
      safe_print(line);
    }
  };
  out("ADB ulanish...");
  const ManualCalibrationResult r = run_session(config, false, window, hooks, [&] {
    out("XATO: BlueStacks ga ulab bo'lmadi!");
    out("  1. BlueStacks ishga tushirilganligini tekshiring");
    out("  2. BlueStacks sozlamalarida ADB yoqilganligini tekshiring");
    out("     (Settings > Advanced > Android Debug Bridge)");
  });
  // For `no_connect` the callback above has already printed its hints, so only `no_window` needs
  // text here.
  if (r.status == "no_window") {
    out("XATO: " + r.error + ". Grafik muhitda ishga tushiring yoki avtomatik kalibratsiya: sarvik calibrate --auto");
    return 1;
  }
  return r.status == "completed" || r.status == "cancelled" ? 0 : 1;
}

// With `force` true, existing templates are marked again without the overwrite question.
ManualCalibrationResult run_calibration_gui(const Value& config, bool force, CalibrationWindow* window,
                                            ManualCalibrationHooks hooks) {
  return run_session(config, force, window, hooks, [] {
    calibrate_log.error("Kalibratsiya: qurilmaga ulanib bo'lmadi — emulyator/ADB'ni tekshiring.");
  });
}

}  // namespace sarvik::calibration
