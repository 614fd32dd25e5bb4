/*
 * Decides whether a session can start, explains what is in the way, and waits for a device to come
 * up. decide_start_gate sorts emulators and devices into lists, then walks through the obstacles
 * in a fixed order and returns at the first one, with a text and, where there is one, the action
 * that helps. wait_for_device is a polling loop whose only contact with the outside is the
 * functions it is given. The default folders serve both discovery and the search texts.
 */
#include "device/emulyator_gate.h"

#include "device/emulyator_log.h"

#include <algorithm>
#include <cmath>
#include <exception>


namespace sarvik::device {

namespace {


std::string join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Falls back from name to kind to a fixed word, so a hint does not show a blank where a name
// belongs.
std::string entry_display_name(const EmulatorEntry& e) {
  if (!e.name.empty()) return e.name;
  if (!e.kind.empty()) return e.kind;
  return "Emulyator";
}

StartGateVerdict verdict(std::string code, std::string title, std::string hint, std::optional<std::string> action) {
  StartGateVerdict v;
  // Compared before the next line moves code away and leaves it unspecified. Deriving can_start
  // here means that no caller of verdict can set it against the code.
  v.can_start = code == "ok";
  v.code = std::move(code);
  v.title = std::move(title);
  v.hint = std::move(hint);
  v.action = std::move(action);
  return v;
}

}  // namespace

Value StartGateVerdict::to_value() const {
  ValueList list;
  for (const auto& l : launchable)
    list.push_back(Value::map({{"id", l.id}, {"name", l.name}, {"serial", l.serial}}));
  return Value::map({{"can_start", can_start},
                     {"code", code},
                     {"title", title},
                     {"hint", hint},
                     {"action", action ? Value(*action) : Value()},
                     {"launchable", Value(std::move(list))}});
}

// Discovery takes the first of these folders that exists. The vector is built on the first call
// and lives until the program ends, which is why a reference can be returned.
const std::vector<std::string>& bluestacks_default_dirs() {
  static const std::vector<std::string> dirs = {"C:\\Program Files\\BlueStacks_nxt",
                                                "C:\\Program Files (x86)\\BlueStacks_nxt"};
  return dirs;
}

// Both LDPlayer9 folders stand before the LDPlayer4.0 ones, so with both versions installed the
// fallback finds version 9, whichever drive it is on.
const std::vector<std::string>& ldplayer_default_dirs() {
  static const std::vector<std::string> dirs = {"C:\\LDPlayer\\LDPlayer9", "D:\\LDPlayer\\LDPlayer9",
                                                "C:\\LDPlayer\\LDPlayer4.0", "D:\\LDPlayer\\LDPlayer4.0"};
  return dirs;
}

// Builds display text only and looks at no folder. The Windows branch ignores platform_name and
// avd_home, which is why search_scope can pass an empty avd_home there.
std::string search_scope_for(bool windows, const std::string& platform_name, const std::string& avd_home) {
  if (windows) {
    std::vector<std::string> dirs = bluestacks_default_dirs();
    for (const auto& d : ldplayer_default_dirs()) dirs.push_back(d);
    return "Windows registri (BlueStacks_nxt, XuanZhi/LDPlayer) + " + join(dirs, ", ");
  }
  return platform_name + ": Android emulator AVD (" + (avd_home.empty() ? std::string("?") : avd_home) +
         "), adb devices ro'yxati, sarvik-vdevice (BlueStacks/LDPlayer avto-aniqlash faqat Windows'da)";
}

StartGateVerdict decide_start_gate(const StartGateInput& in) {
  std::vector<LaunchableEmulator> launchable;
  std::vector<std::string> ready_names, missing_texts;
  for (const auto& e : in.emulators) {
    // Running entries go into neither list: there is nothing to launch, and their devices are
    // judged through in.devices.
    if (e.status == STATUS_READY) {
      launchable.push_back({e.id, e.name, e.serial});
      ready_names.push_back(entry_display_name(e));
    } else if (e.status == STATUS_MISSING_FILES) {
      missing_texts.push_back(!e.message.empty() ? e.message : entry_display_name(e));
    }
  }
  std::vector<std::string> ready, not_ready;
  // An empty serial or state is shown as "?", so the hint reads "emulator-5554 [offline]", or
  // "emulator-5554 [?]" when the state is unknown.
  for (const auto& d : in.devices) {
    if (d.state == "device")
      ready.push_back(d.serial);
    else
      not_ready.push_back((d.serial.empty() ? std::string("?") : d.serial) + " [" +
                          (d.state.empty() ? std::string("?") : d.state) + "]");
  }

  // As a lambda, the chain can return at the first obstacle while launchable is still attached to
  // the result in one place below.
  auto decide = [&]() -> StartGateVerdict {
    if (in.bot_running)
      return verdict("bot_running", "Bot allaqachon ishlayapti",
                     "Yangi sessiya boshlash uchun avval \xC2\xABTo'xtatish\xC2\xBBni bosing.", "stop");
    if (!in.adb_path || in.adb_path->empty()) {
      const std::string scope = in.adb_search_scope.empty() ? DEFAULT_ADB_SEARCH_SCOPE : in.adb_search_scope;
      return verdict("no_adb", "ADB dasturi topilmadi",
                     "Qidirilgan joylar: " + scope +
                         ". Android SDK platform-tools o'rnating yoki Sozlamalarda `adb.binary_path` ni qo'lda ko'rsating.",
                     std::nullopt);
    }
    // A listed device that is not ready is reported before an installed emulator. One that is
    // still booting therefore leads to a refresh and not to a second launch.
    if (ready.empty()) {
      if (!not_ready.empty())
        return verdict("device_not_ready", "Emulyator hali tayyor emas",
                       "Topildi, lekin ishlatib bo'lmaydi: " + join(not_ready, ", ") +
                           ". Emulyator yuklanayotgan bo'lsa bir necha soniyadan keyin \xC2\xABYangilash\xC2\xBBni bosing.",
                       "refresh");
      if (!ready_names.empty())
        return verdict("emulator_off", "Emulyator ishga tushmagan",
                       "Topilgan emulyator: " + join(ready_names, ", ") +
                           ". Quyidagi tugma bilan ishga tushiring \xE2\x80\x94 yuklangach \xC2\xAB" "Boshlash\xC2\xBB ochiladi.",
                       "launch_emulator");
      if (!missing_texts.empty())
        return verdict("no_emulator", "Emulyator ishlatib bo'lmaydi",
                       join(missing_texts, "; ") +
                           ". Qayta o'rnating yoki o'zingiz ishga tushirib, \xC2\xABYangilash\xC2\xBBni bosing.",
                       "refresh");
      const std::string scope = in.emulator_search_scope.empty() ? search_scope() : in.emulator_search_scope;
      return verdict("no_emulator", "Emulyator topilmadi",
                     "Qidirilgan joylar: " + scope +
                         ". BlueStacks yoki LDPlayer o'rnating; boshqa emulyatorni o'zingiz ishga tushirib "
                         "\xC2\xABYangilash\xC2\xBBni bosing.",
                     "refresh");
    }
    // The selected serial must equal a ready one exactly. A selection left over from a device that
    // has since gone offline counts as no selection.
    if (in.selected_serial.empty() ||
        std::find(ready.begin(), ready.end(), in.selected_serial) == ready.end())
      return verdict("no_selection", "Qurilma tanlanmagan",
                     "Tayyor qurilmalar: " + join(ready, ", ") + ". Ro'yxatdan birini tanlang.", "refresh");
    if (in.templates_count <= 0)
      return verdict("no_templates", "Kalibratsiya qilinmagan",
                     "`templates/` papkasida birorta namuna rasm yo'q. Avval \xC2\xAB" "Avto-kalibr\xC2\xBBni bosing.",
                     "calibrate");
    return verdict("ok", "Tayyor",
                   "Qurilma " + in.selected_serial + " \xC2\xB7 " + std::to_string(in.templates_count) +
                       " ta namuna rasm.",
                   std::nullopt);
  };
  StartGateVerdict v = decide();
  v.launchable = std::move(launchable);
  return v;
}

// clock and sleep are called without a check, so both must be set; should_stop may be empty. The
// stop test runs before each probe but not during a sleep, so a cancel can go unnoticed for a
// whole interval.
WaitResult wait_for_device(const std::function<std::vector<std::string>()>& probe, const WaitOptions& o) {
  const double start = o.clock();
  std::vector<std::string> seen;
  while (true) {
    if (o.should_stop && o.should_stop()) return WaitResult{false, "", o.clock() - start, "Kutish bekor qilindi"};
    try {
      seen = probe();
    } catch (const std::exception& e) {
      emulyator_log.debug("emulyator: probe xatosi: %s", e.what());
      // Otherwise the time-out text could name devices from an earlier round.
      seen.clear();
    }
    // Read after the probe, so a slow probe uses up waiting time too.
    const double waited = o.clock() - start;
    // With a serial given, other devices do not end the wait and appear only in the error text.
    // Without one, the first device in the list is taken.
    if (!o.serial.empty()) {
      if (std::find(seen.begin(), seen.end(), o.serial) != seen.end()) return WaitResult{true, o.serial, waited, ""};
    } else if (!seen.empty()) {
      return WaitResult{true, seen.front(), waited, ""};
    }
    // Tested after the device checks, so a device found by a probe that ends past the time-out
    // still counts as success.
    if (waited >= o.timeout_s) {
      const std::string seen_text = seen.empty() ? "hech narsa" : join(seen, ", ");
      const std::string secs = std::to_string(static_cast<long long>(o.timeout_s));
      std::string error =
          o.serial.empty()
              ? secs + " soniyada birorta qurilma paydo bo'lmadi (ko'ringani: " + seen_text + ")."
              : secs + " soniyada \xC2\xAB" + o.serial + "\xC2\xBB ADB ro'yxatida paydo bo'lmadi (ko'ringani: " +
                    seen_text + "). Emulyator hali yuklanayotgan bo'lishi mumkin \xE2\x80\x94 \xC2\xAB" "Yangilash\xC2\xBBni bosing.";
      return WaitResult{false, "", waited, error};
    }
    // The sleep is cut to the time left. With a time-out of 12 s, an interval of 5 s and instant
    // probes, they run at 0, 5, 10 and 12 s: at 10 the sleep is min(5, 2) = 2.
    o.sleep(std::min(o.interval_s, std::max(0.0, o.timeout_s - waited)));
  }
}

}  // namespace sarvik::device
