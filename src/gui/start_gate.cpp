/*
 * Turns a snapshot of the bot, adb, devices, emulators and templates into one JSON verdict that
 * the page can show. The emulator list is sorted first, since its launchable entries go into every
 * verdict; then the obstacles are tested in a fixed order and the first one found is returned.
 * Later checks rely on the earlier ones having passed, so their order is part of the behaviour.
 */
#include "gui/start_gate.h"

#include <algorithm>

namespace sarvik::gui {

namespace {
// An absent key and a value that is not a string both give "", so callers need no type checks of
// their own.
std::string text_of(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}
std::string joined(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}
}  // namespace

Json decide_start_gate(const GateInputs& in) {
  // Only emulators with status "ready" can be launched; those with "missing_files" just supply
  // text for a hint, and other statuses are passed over.
  Json launchable = Json::array();
  std::vector<std::string> ready_names, missing_texts;
  if (in.emulators.is_array()) {
    for (const auto& e : in.emulators) {
      if (!e.is_object()) continue;
      const std::string status = text_of(e, "status");
      if (status == "ready") {
        launchable.push_back(Json{{"id", text_of(e, "id")}, {"name", text_of(e, "name")}, {"serial", text_of(e, "serial")}});
        ready_names.push_back(text_of(e, "name"));
      } else if (status == "missing_files") {
        // The entry's own message explains more, so its name is only the fallback.
        const std::string m = text_of(e, "message");
        missing_texts.push_back(m.empty() ? text_of(e, "name") : m);
      }
    }
  }
  // `can_start` is derived from the code, so the two cannot disagree. A nullptr action becomes
  // JSON null, meaning there is nothing to offer as a button.
  auto verdict = [&](const char* code, const std::string& title, const std::string& hint, Json action) {
    return Json{{"can_start", std::string(code) == "ok"}, {"code", code}, {"title", title}, {"hint", hint},
                {"action", std::move(action)}, {"launchable", launchable}};
  };
  if (in.bot_running)
    return verdict("bot_running", "Bot allaqachon ishlayapti", "Yangi sessiya boshlash uchun avval «To'xtatish»ni bosing.", "stop");
  if (!in.adb_path) {
    const std::string scope = in.adb_scope.empty() ? "PATH va standart o'rnatish papkalari" : in.adb_scope;
    return verdict("no_adb", "ADB dasturi topilmadi",
                   "Qidirilgan joylar: " + scope +
                       ". Android SDK platform-tools o'rnating yoki Sozlamalarda `adb.binary_path` ni qo'lda ko'rsating.",
                   nullptr);
  }
  // Only the state "device" counts as usable. The rest are kept as text for the hint, such as
  // "emulator-5554 [offline]", with "?" for an empty part.
  std::vector<std::string> ready, others;
  for (const auto& d : in.devices) {
    if (d.state == "device") ready.push_back(d.serial);
    else others.push_back((d.serial.empty() ? "?" : d.serial) + " [" + (d.state.empty() ? "?" : d.state) + "]");
  }
  // With nothing ready, the nearest remedy wins: a connected but unready device, then an emulator
  // to launch, then a damaged installation, then none at all.
  if (ready.empty()) {
    if (!others.empty())
      return verdict("device_not_ready", "Emulyator hali tayyor emas",
                     "Topildi, lekin ishlatib bo'lmaydi: " + joined(others, ", ") +
                         ". Emulyator yuklanayotgan bo'lsa bir necha soniyadan keyin «Yangilash»ni bosing.",
                     "refresh");
    if (!ready_names.empty())
      return verdict("emulator_off", "Emulyator ishga tushmagan",
                     "Topilgan emulyator: " + joined(ready_names, ", ") +
                         ". Quyidagi tugma bilan ishga tushiring — yuklangach «Boshlash» ochiladi.",
                     "launch_emulator");
    if (!missing_texts.empty())
      return verdict("no_emulator", "Emulyator ishlatib bo'lmaydi",
                     joined(missing_texts, "; ") + ". Qayta o'rnating yoki o'zingiz ishga tushirib, «Yangilash»ni bosing.",
                     "refresh");
    return verdict("no_emulator", "Emulyator topilmadi",
                   "Qidirilgan joylar: " + in.emulator_scope +
                       ". BlueStacks yoki LDPlayer o'rnating; boshqa emulyatorni o'zingiz ishga tushirib «Yangilash»ni bosing.",
                   "refresh");
  }
  // A selected serial that is no longer among the ready devices counts as no selection.
  if (in.selected_serial.empty() || std::find(ready.begin(), ready.end(), in.selected_serial) == ready.end())
    return verdict("no_selection", "Qurilma tanlanmagan",
                   "Tayyor qurilmalar: " + joined(ready, ", ") + ". Ro'yxatdan birini tanlang.", "refresh");
  if (in.templates_count <= 0)
    return verdict("no_templates", "Kalibratsiya qilinmagan",
                   "`templates/` papkasida birorta namuna rasm yo'q. Avval «Avto-kalibr»ni bosing.", "calibrate");
  return verdict("ok", "Tayyor",
                 "Qurilma " + in.selected_serial + " · " + std::to_string(in.templates_count) + " ta namuna rasm.", nullptr);
}

}  // namespace sarvik::gui
