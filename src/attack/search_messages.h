// Log, status and notification texts of the search, loot, dead-base, trophy and shield steps.
// Placeholders are printf-style, filled in the order given in each comment.
#pragma once

#include <string_view>

namespace sarvik::attack::search_text {

// ATTACK
inline constexpr std::string_view ATTACK_PRESSED = "Attack bosildi";
inline constexpr std::string_view ATTACK_NOT_FOUND = "Attack tugmasi topilmadi";  // warning

// FIND_MATCH
inline constexpr std::string_view FIND_MATCH_NOT_FOUND = "Find a Match (Подбор) tugmasi topilmadi";  // warning
inline constexpr std::string_view FIND_MATCH_PRESSED = "Find a Match (Подбор) bosildi";
// (reason, army_check_interval)
inline constexpr std::string_view REVIEW_NOT_READY =
    "Qo'shin-ko'rik: qo'shin tayyor emas (%s) — hujum BEKOR, kutiladi (%ds)";
inline constexpr std::string_view REVIEW_READY = "Qo'shin-ko'rik: qo'shin tayyor (%s)";  // (reason)
inline constexpr std::string_view REVIEW_CONFIRM = "Qo'shin-ko'rik ekrani — В бой! (confirm) bosildi";

// Loot reading and verdict
inline constexpr std::string_view ROI_MISSING = "ROI topilmadi: %s (kalibratsiya o'tkazing)";  // debug (region)
// warning (region, raw value with thousands separators, cap)
inline constexpr std::string_view LOOT_IMPOSSIBLE =
    "Loot OCR IMKONSIZ qiymat o'qidi: %s=%s (chegara=%s) — rad etildi, 'o'qilmadi' deb hisoblanadi (OCR xatosi "
    "shubhali).";
inline constexpr std::string_view LOOT_LINE = "Loot: Oltin=%s, Eliksir=%s";  // format_amount_or_unknown each
inline constexpr std::string_view LOOT_DARK_LINE = "  Qora eliksir=%s";
inline constexpr std::string_view LOOT_UNREAD_FALLBACK = "OCR o'qiy olmadi — hujum qilinadi (fallback)";  // warning
inline constexpr std::string_view LOOT_VERDICT = "Loot qaror (%s rejim): %s";  // (configured match word, verdict)
// debug (look from 1, looks)
inline constexpr std::string_view LOOT_RELOOK = "Loot to'liq o'qilmadi — yangi kadrda qayta o'qiladi (%d/%d)";

// Transition frame: (delay, attempt from 1, retries); warning (retries)
inline constexpr std::string_view TRANSITION_WAIT = "Ekran almashuvi (oq kadr) — %.1fs kutilmoqda (%d/%d)";
inline constexpr std::string_view TRANSITION_STILL =
    "Ekran hamon almashuv holatida (oq kadr) — loot OCR ishonchsiz bo'lishi mumkin (%d urinish).";

inline constexpr std::string_view BATTLE_CHECK_ERROR = "Battle-in-progress tekshiruv xatosi (e'tiborsiz): %s";  // debug

// CHECK_LOOT
inline constexpr std::string_view FULL_TO_HOME = "Ombor to'la — akkaunt-rotatsiyaга o'tildi (HOME).";
inline constexpr std::string_view LOOT_ENOUGH = "Loot yetarli — hujum boshlanadi!";
inline constexpr std::string_view ALREADY_IN_BATTLE =
    "Jang allaqachon boshlanган (deploy qilingan — 'Далее' yo'q) — keyingi bazaga O'TILMADI, FINISH'ga o'tildi";
inline constexpr std::string_view NEITHER_BUTTON =
    "Next tugmasi ham, jang belgisi ham topilmadi — xavfsiz HOME (double-next oldi olindi)";  // warning
// debug (look from 1, looks)
inline constexpr std::string_view NEXT_RELOOK = "Next tugmasi bu kadrda ko'rinmadi — qayta qaraladi (%d/%d)";
inline constexpr std::string_view LOOT_NOT_ENOUGH = "Loot yetarli emas — Next bosiladi";

// Dead base
inline constexpr std::string_view DEAD_BASE_NO_ROI =
    "O'lik-baza aniqlash YOQILGAN, lekin 'dead_base_shield_roi' kalibrlanmagan — o'tkazib yuboriladi (NO-OP). "
    "Kalibrlang.";  // warning, once per bot
inline constexpr std::string_view DEAD_BASE_ERROR = "O'lik-baza tekshiruv xatosi (e'tiborsiz): %s";  // debug
// (badge_word, old verdict word, new verdict word)
inline constexpr std::string_view DEAD_BASE_CORRECTION = "O'lik-baza korrektsiyasi: nishon=%s → qaror %s→%s";

// Trophies
inline constexpr std::string_view TROPHY_NO_ROI =
    "Kubok boshqaruvi YOQILGAN, lekin 'trophy_roi' kalibrlanmagan — o'tkazib yuboriladi (NO-OP). Kalibrlang.";
inline constexpr std::string_view TROPHY_OCR_ERROR = "Kubok OCR xatosi (e'tiborsiz): %s";  // debug
// (reading, upper bound)
inline constexpr std::string_view TROPHY_DUMP_ARMED =
    "Kubok DUMP armlandi (kubok=%s > %d) — keyingi jang «Сдаться» bilan yakunlanadi";
inline constexpr std::string_view TROPHY_DUMP_RELEASED = "Kubok DUMP bekor qilindi (kubok=%s diapazonда)";  // (reading)
// (reading, advice word, low, high)
inline constexpr std::string_view TROPHY_ADVICE = "Kubok=%s → tavsiya: %s (diapazon %d–%d)";

// Active shield
inline constexpr std::string_view SHIELD_CHECK_ERROR = "Qalqon tekshiruvi xatosi (e'tiborsiz): %s";  // debug
inline constexpr std::string_view SHIELD_REMOVING =
    "FAOL QALQON hujumni bloklayapti — config ruxsati bilan olib tashlanmoqda "
    "(attack_control.remove_shield_for_attack: true)";  // warning
inline constexpr std::string_view SHIELD_BLOCKED_WARNING =
    "🔴 HUJUM BLOKLANDI: qishloqda FAOL QALQON bor — o'yin raqib qidirmaydi. Qalqon o'zi tugashini kuting yoki "
    "o'yinda «Удалить» bosing. Bot uni O'ZI olib tashlashi uchun: attack_control.remove_shield_for_attack: true";
inline constexpr std::string_view SHIELD_BLOCKED_NOTIFY = "Hujum bloklandi: qishloqda faol qalqon bor";  // event "error"

}  // namespace sarvik::attack::search_text
