/*
 * Drives an Android device or emulator by running the adb program as a child process. The
 * constructor reads the settings and may locate adb; connect then picks a device and stores it in
 * connected_address_, which later device commands use as their target. Calls go through
 * run_device, which adds the target, or run_global, which does not, and both end in run_adb and
 * execute. Screen, input and shell methods build on run_device. Connection and query methods
 * mostly turn exceptions into a false, empty or default result, while taps, swipes and screencap
 * let them through to the caller.
 */
#include "device/adb_client.h"
#include "app/settings.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "app/log.h"
#include "app/text_format.h"

namespace sarvik::device {

namespace {

const sarvik::logging::Logger adb_client_log("adb_client");

// Expands %VAR% and a leading ~; absent when a variable it needs is not set.
std::optional<std::string> expand_candidate(const std::string& pattern) {
  std::string out;
  size_t i = 0;
  if (pattern.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
#ifdef _WIN32
    if (!home) home = std::getenv("USERPROFILE");
#endif
    if (!home || !*home) return std::nullopt;
    out = home;
    // Skips only the tilde; the slash after it is still copied and joins the home folder to the
    // rest.
    i = 1;
  }
  while (i < pattern.size()) {
    if (pattern[i] == '%') {
      size_t end = pattern.find('%', i + 1);
      // A percent sign without a partner is ordinary text, so the rest is copied unchanged.
      if (end == std::string::npos) {
        out += pattern.substr(i);
        break;
      }
      const char* value = std::getenv(pattern.substr(i + 1, end - i - 1).c_str());
      // An empty variable counts as unset; otherwise the candidate would shrink to a path from the
      // root that nobody meant.
      if (!value || !*value) return std::nullopt;
      out += value;
      i = end + 1;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

bool adb_file_exists(const std::string& path) {
  std::error_code ec;
  // A folder is not accepted, and an access error counts as absent because the error code keeps
  // the call from throwing.
  return std::filesystem::is_regular_file(path, ec);
}

std::string text_setting(const sarvik::Value& config, const char* path, const char* fallback) {
  const sarvik::Value* v = config.find_path(path);
  if (!v || v->is_null()) return fallback;
  if (v->is_string()) return v->as_string();
  // YAML may read an all-digit serial as a number, so numbers are turned back into text. Null,
  // lists and other kinds give the fallback.
  if (v->is_number()) return v->to_display();
  return fallback;
}

// One command as text, ready to be joined with others into a single shell line by tap_batch.
std::string tap_command(int x, int y) { return sarvik::format("input tap %d %d", x, y); }

}  // namespace

AdbSearchPaths default_adb_search_paths() {
  static const char* const kCandidates[] = {
      "%LOCALAPPDATA%\\Android\\Sdk\\platform-tools\\adb.exe",
      "%USERPROFILE%\\Android\\Sdk\\platform-tools\\adb.exe",
      "C:\\Program Files\\BlueStacks_nxt\\HD-Adb.exe",
      "C:\\Program Files (x86)\\BlueStacks_nxt\\HD-Adb.exe",
      "%LOCALAPPDATA%\\Android\\sdk\\platform-tools\\adb.exe",
      "~/Library/Android/sdk/platform-tools/adb",
      "/opt/homebrew/bin/adb",
      "/usr/local/bin/adb",
      "/Applications/BlueStacks Air.app/Contents/MacOS/adb",
      "~/Android/Sdk/platform-tools/adb",
      "/usr/bin/adb",
  };
  AdbSearchPaths paths;
  // Candidates that need an unset variable are dropped here, so Windows paths usually vanish on
  // other systems. The table order is kept and is the order of the search.
  for (const char* c : kCandidates)
    if (auto expanded = expand_candidate(c)) paths.candidates.push_back(*expanded);
  return paths;
}

std::optional<std::string> find_adb_binary(const std::string& binary_path, const AdbSearchPaths& search) {
  const std::string configured = trim(binary_path);
  if (!configured.empty() && to_lower(configured) != "auto") {
    if (adb_file_exists(configured)) {
      adb_client_log.info("adb topildi (config): %s", configured);
      return configured;
    }
    adb_client_log.warning("Ko'rsatilgan adb yo'li topilmadi: %s", configured);
    // A configured path is binding: when it is wrong the search ends here instead of silently
    // using a different adb.
    return std::nullopt;
  }
  // With "auto" or an empty setting, PATH goes before the standard places, and the first hit wins.
  if (auto found = find_in_path("adb", search.path_env)) {
    adb_client_log.info("adb topildi (PATH): %s", *found);
    return found;
  }
  for (const auto& candidate : search.candidates) {
    if (adb_file_exists(candidate)) {
      adb_client_log.info("adb topildi: %s", candidate);
      return candidate;
    }
  }
  adb_client_log.warning(
      "adb hech qayerda topilmadi (PATH va standart joylarda yo'q). Android SDK platform-tools "
      "o'rnatilganmi? Yoki config.yaml da adb.binary_path ni qo'lda ko'rsating.");
  return std::nullopt;
}

AdbClient::AdbClient(const sarvik::Value& config, AdbClientOptions options) : options_(std::move(options)) {
  address_ = trim(text_setting(config, "adb.address", "auto"));
  serial_ = trim(text_setting(config, "adb.serial", ""));
  // "auto" for the serial means no fixed device. Clearing it matters because connect and
  // run_device treat a non-empty serial as the one to use.
  if (to_lower(serial_) == "auto") serial_.clear();
  connect_timeout_ = read_number_setting(config, "adb.connect_timeout", 10, 0.1, 3600);
  tap_delay_min_ = read_number_setting(config, "bot.tap_delay_min", 0.3, 0.0, 60);
  tap_delay_max_ = read_number_setting(config, "bot.tap_delay_max", 0.8, 0.0, 60);
  package_ = trim(text_setting(config, "adb.package", VELL_PACKAGE));
  // A package setting of blanks is trimmed to nothing and would otherwise leave restart_game
  // without a name.
  if (package_.empty()) package_ = VELL_PACKAGE;
  screencap_method_ = make_screencap_method(text_setting(config, "adb.screencap_format", "png"));
  // A given seed makes the offsets and pauses repeatable; without one each client is seeded from
  // the system.
  rng_.seed(options_.random_seed ? *options_.random_seed : std::random_device{}());
  // The search touches the file system and the log, so options can switch it off. adb_path_ is
  // then not set here, and run_adb throws while it is unset.
  if (options_.locate_adb) {
    adb_path_ = find_adb_binary(text_setting(config, "adb.binary_path", "auto"),
                                options_.adb_search ? *options_.adb_search : default_adb_search_paths());
  }
}

ProcessResult AdbClient::run_adb(std::vector<std::string> argv_tail, double timeout_s) {
  // Callers that prefer a plain failure test adb_path_ first, as connect_auto and list_devices do;
  // the others must expect this exception or catch it.
  if (!adb_path_) throw AdbNotFoundError();
  std::vector<std::string> argv;
  argv.reserve(argv_tail.size() + 1);
  argv.push_back(*adb_path_);
  for (auto& a : argv_tail) argv.push_back(std::move(a));
  adb_client_log.debug("ADB buyruq: %s", join_command(argv));
  return execute(argv, timeout_s);
}

ProcessResult AdbClient::execute(const std::vector<std::string>& argv, double timeout_s) {
  ProcessOptions po;
  po.argv = argv;
  po.env = options_.env;
  po.timeout_s = timeout_s;
  // Passes the shared interruptor on, the same one that pause sleeps on.
  po.interruptor = options_.interruptor.get();
  return run_process(po);
}

ProcessResult AdbClient::run_device(const std::vector<std::string>& args, double timeout_s) {
  std::vector<std::string> tail;
  // A client set to one serial never talks to another device: without -s, adb would pick the
  // only device it knows, which may be another bot's while this one's is away.
  const std::string target = connected_address_ ? *connected_address_ : serial_;
  // The connected address goes before the configured serial. With neither, no -s is given and adb
  // itself chooses the device.
  if (!target.empty()) {
    tail.push_back("-s");
    tail.push_back(target);
  }
  tail.insert(tail.end(), args.begin(), args.end());
  return run_adb(std::move(tail), timeout_s);
}

ProcessResult AdbClient::run_global(const std::vector<std::string>& args, double timeout_s) {
  // For commands addressed to the adb server, such as connect, disconnect and devices, which name
  // their device themselves or need none.
  return run_adb(args, timeout_s);
}

void AdbClient::tap_pause() {
  // Taking the smaller and larger value makes swapped settings harmless, since the distribution
  // requires its lower bound first.
  double lo = std::min(tap_delay_min_, tap_delay_max_), hi = std::max(tap_delay_min_, tap_delay_max_);
  // A maximum of 0 turns the pause off without drawing a random number.
  if (hi <= 0) return;
  pause(std::uniform_real_distribution<double>(std::max(0.0, lo), hi)(rng_));
}

void AdbClient::pause(double seconds) {
  // An injected sleep replaces real waiting altogether; next comes the interruptor, and the plain
  // thread sleep is the last resort.
  if (options_.sleep) {
    options_.sleep(seconds);
  } else if (options_.interruptor) {
    options_.interruptor->sleep_for(seconds);
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
}

// --- connection ---

bool AdbClient::connect_address(const std::string& address) {
  try {
    ProcessResult r = run_global({"connect", address}, connect_timeout_);
    // Success is read from the printed text, not from the exit code. connected_address_ changes
    // only on success, so a failed attempt leaves the earlier target in place.
    if (connect_output_succeeded(r.out)) {
      connected_address_ = address;
      return true;
    }
    return false;
  } catch (const std::exception& e) {
    adb_client_log.debug("Ulanish xatosi %s: %s", address, e.what());
    return false;
  }
}

std::vector<AdbDeviceEntry> AdbClient::raw_device_list() {
  try {
    ProcessResult r = run_global({"devices", "-l"}, connect_timeout_);
    return parse_devices_output(r.out);
  } catch (const std::exception& e) {
    adb_client_log.warning("adb devices xatosi: %s", e.what());
    // A failing adb looks like an empty device list, so callers go on to their own "not found"
    // handling.
    return {};
  }
}

bool AdbClient::connect_by_serial() {
  if (!adb_path_) {
    adb_client_log.error("adb topilmadi \xE2\x80\x94 tanlangan qurilmaga ulanib bo'lmadi: %s", serial_);
    return false;
  }
  // A colon marks a network serial, which adb may not list until it has been told to connect. If
  // that fails, the list below is still searched, as the device may be attached already.
  if (serial_.find(':') != std::string::npos && connect_address(serial_)) {
    adb_client_log.info("Tanlangan qurilmaga ulandi: %s", serial_);
    return true;
  }
  for (const auto& d : raw_device_list()) {
    // The state must be "device"; entries that are offline or unauthorized would refuse commands.
    if (d.serial == serial_ && d.state == "device") {
      connected_address_ = serial_;
      adb_client_log.info("Tanlangan qurilma tayyor: %s", serial_);
      return true;
    }
  }
  adb_client_log.error("Tanlangan qurilma topilmadi yoki tayyor emas: %s. Emulyator ishlayaptimi va ADB yoqilganmi?", serial_);
  return false;
}

bool AdbClient::connect_auto() {
  if (!adb_path_) {
    adb_client_log.error(
        "adb topilmadi (Android SDK platform-tools o'rnatilganmi?).\n"
        "  Platform-tools ni https://developer.android.com/tools/releases/platform-tools dan yuklab "
        "oling yoki config.yaml da adb.binary_path ni qo'lda ko'rsating.");
    return false;
  }
  // The first ready device in adb's own order wins, so with several attached the choice is left to
  // that order; a serial in the settings fixes it.
  for (const auto& d : raw_device_list()) {
    if (d.state == "device") {
      connected_address_ = d.serial;
      adb_client_log.info("Qurilma topildi (adb devices): %s", d.serial);
      return true;
    }
  }
  adb_client_log.info("Emulyator portini avtomatik qidirish...");
  // Ports are tried in order, each taking up to connect_timeout_, so a long list of dead ports
  // delays the failure.
  for (int port : options_.auto_connect_ports) {
    std::string address = options_.probe_host + ":" + std::to_string(port);
    if (connect_address(address)) {
      adb_client_log.info("Emulyator topildi: %s", address);
      return true;
    }
  }
  adb_client_log.error(
      "Emulyator/qurilma ishlamayapti yoki ADB yoqilmagan. Tekshiring:\n"
      "  - Emulyator (LDPlayer/BlueStacks/BlueStacks Air/MEmu): ADB debugging yoqilsin.\n"
      "  - Android Studio AVD: emulyator ishga tushirilib `adb devices` da ko'rinsin.\n"
      "  - macOS: platform-tools o'rnatilsin (brew install --cask android-platform-tools) yoki "
      "adb.binary_path ko'rsatilsin.");
  return false;
}

bool AdbClient::connect() {
  bool ok = false;
  // A serial overrides an address, and an address overrides the automatic search. The first two do
  // not fall back to the search, so the client never ends up on a device nobody named.
  if (!serial_.empty()) {
    ok = connect_by_serial();
  } else if (!address_.empty() && to_lower(address_) != "auto") {
    ok = connect_address(address_);
  } else {
    ok = connect_auto();
  }
  if (!ok) return false;
  try {
    // Only finds a display name, and runs after the target is set because its queries go to that
    // device. A failure must not undo the connection.
    detect_emulator();
  } catch (const std::exception& e) {
    adb_client_log.debug("detect_emulator xatosi: %s", e.what());
  }
  // Each branch that returned true has set connected_address_, so the dereference holds.
  adb_client_log.info("Ulangan emulyator: \xC2\xAB%s\xC2\xBB (%s)", emulator_name_, *connected_address_);
  return true;
}

void AdbClient::disconnect() {
  if (!connected_address_) return;
  // Copied because the member is cleared at the end, after the address has been used in the
  // command and the logs.
  const std::string address = *connected_address_;
  try {
    run_global({"disconnect", address}, 30);
  } catch (const std::exception& e) {
    // The client forgets the device either way; clean-up must not fail here.
    adb_client_log.debug("adb disconnect xatosi (%s): %s", address, e.what());
  }
  adb_client_log.info("ADB uzildi: %s", address);
  // From here run_device falls back to the configured serial, if there is one.
  connected_address_.reset();
}

bool AdbClient::device_alive() {
  if (!connected_address_ || !adb_path_) return false;
  try {
    ProcessResult r = run_device({"get-state"}, connect_timeout_);
    // Both the exit code and the text must agree. A time-out or a missing adb also ends as false,
    // so the caller needs no handler.
    return r.exit_code == 0 && trim(r.out) == "device";
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<AdbDevice> AdbClient::list_devices(bool probe_connect) {
  if (!adb_path_) {
    adb_client_log.error("adb topilmadi \xE2\x80\x94 qurilmalar ro'yxatini olib bo'lmadi. Android SDK platform-tools o'rnatilganmi?");
    return {};
  }
  if (probe_connect) {
    for (int port : options_.probe_ports) {
      try {
        // Run for its side effect: an emulator that answers shows up in the list below. Calling
        // run_global directly, not connect_address, keeps the listing from changing the connected
        // device.
        run_global({"connect", options_.probe_host + ":" + std::to_string(port)}, connect_timeout_);
      } catch (const std::exception&) {
      }
    }
  }
  std::vector<std::pair<std::string, std::string>> dropped;
  // Twins go before the size queries, so an emulator known under two serials is asked and shown
  // once.
  auto entries = remove_duplicate_emulators(raw_device_list(), &dropped);
  for (const auto& [serial, twin] : dropped) adb_client_log.debug("Dublikat emulyator o'tkazildi: %s (== %s)", serial, twin);

  std::vector<AdbDevice> devices;
  std::vector<ListedDevice> summary;
  for (const auto& e : entries) {
    AdbDevice d{e.serial, e.state, e.model, "", ""};
    // Only a ready device can answer the size query; for the others the resolution stays empty.
    if (e.state == "device") {
      try {
        // Names the serial itself, because run_device would send the query to the connected device
        // instead of the one being listed.
        ProcessResult r = run_adb({"-s", e.serial, "shell", "wm", "size"}, 8);
        if (auto size = parse_wm_size(r.out)) d.resolution = sarvik::format("%dx%d", size->first, size->second);
      } catch (const std::exception& ex) {
        adb_client_log.debug("wm size probe xatosi (%s): %s", e.serial, ex.what());
      }
    }
    d.label = device_label(d.serial, d.state, d.model, d.resolution);
    // The summary copies its fields before the next line moves d away.
    summary.push_back({d.serial, d.state, d.resolution});
    devices.push_back(std::move(d));
  }
  adb_client_log.info("Topilgan qurilmalar: %d ta%s", devices.size(), devices_log_tail(summary));
  return devices;
}

// --- screen ---

std::pair<int, int> AdbClient::wm_size() {
  try {
    // The cheap query comes first. If its output cannot be parsed or the call fails, a whole
    // screenshot is taken just to measure it.
    ProcessResult r = run_device({"shell", "wm", "size"}, 30);
    if (auto size = parse_wm_size(r.out)) {
      adb_client_log.debug("Ekran o'lchami (wm size): %dx%d", size->first, size->second);
      return *size;
    }
    adb_client_log.debug("wm size ishonchli natija bermadi ('%s') \xE2\x80\x94 screencap fallback",
                         utf8_drop_invalid(trim(r.out).substr(0, 60)));
  } catch (const std::exception& e) {
    adb_client_log.debug("wm size xatosi: %s \xE2\x80\x94 screencap fallback", e.what());
  }
  try {
    cv::Mat img = screencap();
    adb_client_log.info("Ekran o'lchami (screencap): %dx%d", img.cols, img.rows);
    return {img.cols, img.rows};
  } catch (const std::exception& e) {
    adb_client_log.warning("Screencap dan o'lcham olib bo'lmadi: %s", e.what());
  }
  adb_client_log.warning("Ekran o'lchamini aniqlab bo'lmadi \xE2\x80\x94 standart 1280x720 ishlatiladi");
  // The caller gets a usable pair in each case, so this default can be told from a measured size
  // only by the warning in the log.
  return {1280, 720};
}

cv::Mat AdbClient::screencap() {
  ProcessResult r = run_device(screencap_method_->adb_arguments(), 15);
  // An empty output with exit code 0 is a failure as well, as there is nothing to decode.
  if (r.exit_code != 0 || r.out.empty()) {
    adb_client_log.error("screencap xatosi: %s", utf8_drop_invalid(trim(r.err)));
    throw AdbError("screencap bajarilmadi");
  }
  // The output is binary image data, so it goes to the decoder without trimming or text clean-up.
  return screencap_method_->decode(r.out);
}

// --- input ---

void AdbClient::tap(int x, int y) {
  run_device({"shell", "input", "tap", std::to_string(x), std::to_string(y)}, 30);
  // The pause follows the tap, which also spaces it from whatever input comes next.
  tap_pause();
}

void AdbClient::tap_random_offset(int x, int y, int radius) {
  // The distribution needs its lower bound not above the upper one, so a negative radius is made
  // positive. Radius 5 at (100, 200) taps somewhere in 95 to 105 by 195 to 205.
  radius = std::abs(radius);
  std::uniform_int_distribution<int> offset(-radius, radius);
  int dx = offset(rng_);
  int dy = offset(rng_);
  tap(x + dx, y + dy);
}

void AdbClient::tap_batch(const std::vector<cv::Point2d>& points, int radius, int chunk, const ShouldStop& should_stop) {
  if (points.empty()) return;
  // A chunk below 1 would keep the loop further down from advancing.
  chunk = std::max(1, chunk);
  std::vector<std::string> taps;
  taps.reserve(points.size());
  std::uniform_int_distribution<int> offset(-std::abs(radius), std::abs(radius));
  for (const auto& p : points) {
    double x = p.x, y = p.y;
    // Unlike tap_random_offset, a negative radius here means no offset at all.
    if (radius > 0) {
      x += offset(rng_);
      y += offset(rng_);
    }
    taps.push_back(tap_command(static_cast<int>(x), static_cast<int>(y)));
  }
  // Each chunk is one adb call, which saves starting a process for every tap: 7 taps with chunk 3
  // go out as 3, 3 and 1.
  for (size_t i = 0; i < taps.size(); i += static_cast<size_t>(chunk)) {
    // Asked between chunks only, so a stop takes effect after the chunk already sent. A smaller
    // chunk reacts sooner but costs more calls.
    if (should_stop && should_stop()) {
      adb_client_log.info("tap_batch: stop signali \xE2\x80\x94 qolgan taplar bekor qilindi");
      return;
    }
    std::string command;
    for (size_t k = i; k < std::min(taps.size(), i + static_cast<size_t>(chunk)); ++k) {
      // With && a failing command ends the rest of its chunk.
      if (!command.empty()) command += " && ";
      command += taps[k];
    }
    run_device({"shell", command}, 30);
  }
}

int AdbClient::hold_batch(const std::vector<HoldItem>& plan, int chunk, const ShouldStop& should_stop) {
  chunk = std::max(1, chunk);
  struct Hold {
    int x, y, ms;
  };
  std::vector<Hold> holds;
  holds.reserve(plan.size());
  // Coordinates and times lose their fractions, and a hold lasts at least 1 ms.
  for (const auto& item : plan)
    holds.push_back({static_cast<int>(item.x), static_cast<int>(item.y), std::max(1, static_cast<int>(item.ms))});
  int sent = 0;
  for (size_t i = 0; i < holds.size(); i += static_cast<size_t>(chunk)) {
    if (should_stop && should_stop()) {
      adb_client_log.info("hold_batch: stop signali \xE2\x80\x94 qolgan bosishlar bekor");
      // The number sent so far tells the caller how much of the plan was carried out before the
      // stop.
      return sent;
    }
    std::string command;
    long long total_ms = 0;
    const size_t end = std::min(holds.size(), i + static_cast<size_t>(chunk));
    for (size_t k = i; k < end; ++k) {
      const Hold& h = holds[k];
      if (!command.empty()) command += " && ";
      // Start and end at the same point: a held finger keeps dropping, a moving one pans.
      command += sarvik::format("input swipe %d %d %d %d %d", h.x, h.y, h.x, h.y, h.ms);
      total_ms += h.ms;
    }
    // The holds run one after another, so the limit has to cover their sum plus 20 s of slack:
    // three holds of 2500 ms give 7 + 20 = 27 s. A fixed limit would cut long plans short.
    run_device({"shell", command}, static_cast<double>(total_ms / 1000 + 20));
    sent += static_cast<int>(end - i);
  }
  return sent;
}

void AdbClient::swipe(int x1, int y1, int x2, int y2, int duration_ms) {
  run_device({"shell", "input", "swipe", std::to_string(x1), std::to_string(y1), std::to_string(x2),
              std::to_string(y2), std::to_string(duration_ms)},
             30);
  tap_pause();
}

void AdbClient::key_event(int code) {
  run_device({"shell", "input", "keyevent", std::to_string(code)}, 30);
  tap_pause();
}

// --- shell ---

void AdbClient::shell_raw(const std::string& command, double timeout_s) { run_device({"shell", command}, timeout_s); }

std::string AdbClient::shell_out(const std::string& command, double timeout_s) {
  ProcessResult r = run_device({"shell", command}, timeout_s);
  // Error output is appended after normal output, so messages on either stream reach the caller.
  // Invalid UTF-8 is dropped because the result is handled as text.
  return utf8_drop_invalid(r.out + r.err);
}

// --- game and device ---

bool AdbClient::restart_game(const std::string& package) {
  const std::string pkg = package.empty() ? package_ : package;
  adb_client_log.warning("O'yin majburan qayta ishga tushirilmoqda: %s", pkg);
  try {
    // The device shell re-parses these words, so only a plain package name may pass.
    static const std::regex plain_package(R"([A-Za-z0-9_.]+)");
    // Thrown inside the try, so a bad name ends as a warning and false, before any command is
    // sent.
    if (!std::regex_match(pkg, plain_package)) throw AdbError("noto'g'ri paket nomi: " + pkg);
    run_device({"shell", "am", "force-stop", pkg}, 30);
    pause(1.5);
    // monkey with the launcher category and one event starts the app without knowing the name of
    // its activity.
    run_device({"shell", "monkey", "-p", pkg, "-c", "android.intent.category.LAUNCHER", "1"}, 30);
    // True means that neither command threw; whether the game is in front is for
    // foreground_package to tell.
    return true;
  } catch (const std::exception& e) {
    adb_client_log.warning("O'yinni qayta ishga tushirish muvaffaqiyatsiz: %s", e.what());
    return false;
  }
}

std::optional<std::string> AdbClient::foreground_package() {
  try {
    return parse_foreground_package(shell_out("dumpsys window windows", 10));
  } catch (const std::exception& e) {
    adb_client_log.debug("foreground_package xatosi: %s", e.what());
    return std::nullopt;
  }
}

std::string AdbClient::detect_emulator() {
  std::map<std::string, std::string> props;
  for (const auto& key : EMULATOR_PROP_KEYS) {
    // Each property has its own try, so one failed query just leaves its key out and the label is
    // made from the rest.
    try {
      ProcessResult r = run_device({"shell", "getprop", key}, connect_timeout_);
      props[key] = trim(utf8_drop_invalid(r.out));
    } catch (const std::exception& e) {
      adb_client_log.debug("getprop %s xatosi: %s", key, e.what());
    }
  }
  emulator_name_ = emulator_label(connected_address_ ? *connected_address_ : serial_, props);
  return emulator_name_;
}

}  // namespace sarvik::device
