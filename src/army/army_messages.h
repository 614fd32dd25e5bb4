// Log and status texts of the army gate, training and composition rotation.
// Placeholders are printf-style, filled in the order given in each comment.
#pragma once

#include <string_view>

namespace sarvik::army::army_text {

// Start-up
inline constexpr std::string_view SNAPSHOT_TH_ERROR = "Baza-skaner snapshotidan TH o'qilmadi (e'tiborsiz): %s";  // debug
// (level, source)
inline constexpr std::string_view ROTATION_TH = "Armiya sostavi TH (aylanish uchun): %d (manba: %s)";
inline constexpr std::string_view ROTATION_LOAD_FAILED = "Sostav aylanishi yuklanmadi (o'chirildi): %s";  // warning
// (count, names joined by ", ", mode, every)
inline constexpr std::string_view ROTATION_ON = "Sostav aylanishi YOQILGAN: %d nomzod (%s), rejim=%s, har %d hujumda";

// Rotation before an attack
inline constexpr std::string_view ROTATION_NO_CANDIDATES =
    "Sostav aylanishi ISHLAMADI: nomzod YO'Q — `army_comp.rotation.names` ro'yxatini bering yoki "
    "`army_comp.th_level` ni ko'rsating. (TH noma'lum bo'lganda hamma presetni aylantirish REGRESSIYA beradi: "
    "noto'g'ri sostav deploy bar tasnifini buzadi.)";  // warning, once per bot
inline constexpr std::string_view ROTATION_UNRESOLVED = "Sostav aylanishi: '%s' yechilmadi — o'tkazildi";  // warning
// (previous name or "—", new label or key, troop, siege, hero, spell cards)
inline constexpr std::string_view ROTATION_SWITCHED =
    "Sostav ALMASHTIRILDI: %s → %s (%d voin / %d qamal / %d geroy / %d spell kartasi)";
inline constexpr std::string_view ROTATION_ERROR = "Sostav aylanishi xatosi (hujum davom etadi): %s";  // warning

// Verdict
inline constexpr std::string_view TRAINING_TEXT_ERROR = "Treyning-matn o'qish xatosi (e'tiborsiz): %s";  // debug
// warning (streak, army_count_roi, spell_count_roi)
inline constexpr std::string_view OCR_STREAK_WARNING =
    "Armiya-gate: OCR %d marta ketma-ket o'qiy olmadi (army_count_roi=%s, spell_count_roi=%s) — bu SHOVQIN emas, "
    "ROI/ekran buzuqligi shubhasi. Endi 'tayyor' deb HISOBLANMAYDI (kutiladi, WARNING sifatida qayd etildi).";

// CHECK_ARMY / WAIT_ARMY
inline constexpr std::string_view TRAINING_ERROR = "Armiya-tayyorlash xatosi (e'tiborsiz): %s";  // warning
inline constexpr std::string_view GATE_OFF = "Armiya-gate o'chirilgan (skip_army_check) — to'g'ridan hujum";
inline constexpr std::string_view NOT_READY = "Qo'shin hali tayyor emas (%s) — kutiladi (%ds)...";  // (reason, interval)
// (reason, troop ratio text, spell ratio text)
inline constexpr std::string_view READY = "Qo'shin tayyor (%s; voin=%s spell=%s)";
inline constexpr std::string_view WAITING = "Qo'shin yig'ilishini kutish (%d soniya)...";  // (interval)
// The counters are shown on the army screens, not on the village.
inline constexpr std::string_view OPEN_ARMY_SCREEN = "Armiya-gate: hisoblagichlar qo'shin ekranida o'qiladi";
// No army button to open it: the review screen before the search decides.
inline constexpr std::string_view COUNTERS_ON_REVIEW =
    "Armiya-gate: qo'shin ekrani ochilmadi (army_button yo'q) — hisoblagichlar hujum oldidagi ko'rib chiqish "
    "ekranida o'qiladi";

// Training
inline constexpr std::string_view TRAIN_NOT_CALIBRATED =
    "Avto armiya-tayyorlash ISHLAMADI: %s template(lar) yo'q — kalibrlang (qishloq 'Qo'shin' tugmasi + "
    "'Тренировать' tab + tasdiq). Hozircha mavjud armiya bilan hujum qilinadi.";  // warning once (missing names)
inline constexpr std::string_view TRAIN_NOT_CALIBRATED_DEBUG = "Armiya-tayyorlash kalibrlanmagan (%s) — NO-OP";
inline constexpr std::string_view TRAIN_NOTHING = "Armiya sostavga MOS — tayyorlash shart emas";
inline constexpr std::string_view TRAIN_PLAN = "Armiya sostavga moslanmoqda (%s): %s";  // (label, name×need, ...)
inline constexpr std::string_view TRAIN_NO_ARMY_BUTTON = "Armiya tugmasi ekranda topilmadi — tayyorlash o'tkazildi";
inline constexpr std::string_view TRAIN_NO_TAB = "'Тренировать' tab topilmadi — tayyorlash o'tkazildi";  // debug
inline constexpr std::string_view TRAIN_CARD_MISSING = "Qo'shin kartasi '%s' kalibrlanmagan — %s o'tkazildi";
inline constexpr std::string_view TRAIN_CARD_NOT_ON_SCREEN = "Qo'shin kartasi ekranda yo'q: %s";  // debug
inline constexpr std::string_view TRAIN_QUEUED = "Armiya-tayyorlash: %d dona navbatga qo'yildi";

}  // namespace sarvik::army::army_text
