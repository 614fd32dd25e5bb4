// Log, status and notification texts of the storage-full rules.
#pragma once

#include <string_view>

namespace sarvik::village::storage_text {

// Warning: a rejected own reading (key, raw value with thousands separators, capacity).
inline constexpr std::string_view OWN_READING_REJECTED =
    "O'z resurs OCR IMKONSIZ qiymat o'qidi: %s=%s (sig'im=%s) — rad etildi, 'o'qilmadi' deb hisoblanadi "
    "(ombor-to'la qarori QILINMAYDI).";
// Warning: numeric rule (key, reading, capacity, ratio x 100).
inline constexpr std::string_view FULL_BY_NUMBER = "IDISHLAR TO'LDI (SON: %s=%s / sig'im=%s >= %.0f%%).";
// Info: no-gain progress (gold, elixir, count).
inline constexpr std::string_view OWN_RESOURCES_LINE = "O'z resurs: Oltin=%s Eliksir=%s (o'smaslik %d/2)";
// Warning: no-gain rule.
inline constexpr std::string_view FULL_BY_NO_GAIN = "IDISHLAR TO'LDI — resurs o'smayapti.";

inline constexpr std::string_view LABEL_NUMERIC = "raqamli";
inline constexpr std::string_view LABEL_NO_GAIN = "o'smaslik";

inline constexpr std::string_view STATUS_SWITCHING = "Ombor to'ldi — akkaunt almashtiriladi";
inline constexpr std::string_view STATUS_STOPPED = "Idishlar to'ldi — to'xtatildi";
// Notifications (label); the session summary follows after an empty line.
inline constexpr std::string_view NOTIFY_SWITCHING = "📦 Ombor to'ldi (%s) — akkaunt almashtirishга o'tilmoqda.";
inline constexpr std::string_view NOTIFY_STOPPED = "📦 Idishlar to'ldi (%s) — hujumlar to'xtatildi.";

// Home-time rotation check.
inline constexpr std::string_view NO_CAPACITY_WARNING =
    "Rotatsiya rejimi 'idishlar to'lguncha' YOQILGAN, lekin `attack_control.gold_capacity`/`elixir_capacity` "
    "ko'rsatilmagan — foiz hisoblab bo'lmaydi (NO-OP). Sig'imni config'ga yozing.";
inline constexpr std::string_view ROTATION_CHECK_DEBUG = "Ombor-rotatsiya tekshiruvi: %s";
inline constexpr std::string_view ROTATION_FULL_INFO = "IDISHLAR TO'LDI (%s) — keyingi akkauntga o'tiladi";
inline constexpr std::string_view NOTIFY_ROTATION_FULL = "📦 Idishlar to'ldi (%s) — keyingi akkauntga o'tilmoqda.";

// The loot handler after a full verdict with a switch pending.
inline constexpr std::string_view LOOT_HANDLER_TO_HOME = "Ombor to'la — akkaunt-rotatsiyaга o'tildi (HOME).";

// The switch handler when no other account is left.
inline constexpr std::string_view NO_OTHER_ACCOUNT_LOG = "Ombor to'la, ammo rotatsiya uchun boshqa akkaunt yo'q — to'xtatiladi.";
inline constexpr std::string_view NO_OTHER_ACCOUNT_NOTIFY = "📦 Ombor to'ldi, boshqa akkaunt yo'q — to'xtatildi.";

}  // namespace sarvik::village::storage_text
