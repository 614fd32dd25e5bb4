// Log, status and notification texts of account rotation and the account switcher.
#pragma once

#include <string_view>

namespace sarvik::accounts::text {

// Rotation state and geometry files.
inline constexpr std::string_view STATE_UNREADABLE = "rotation_state.json o'qib bo'lmadi (%s) — standart holat";
inline constexpr std::string_view STATE_NOT_SAVED = "rotation_state.json saqlanmadi: %s";
inline constexpr std::string_view GEOMETRY_MISSING = "account_switch_geometry.yaml topilmadi (%s)";
// Kept apart from GEOMETRY_MISSING: that one says the file was not found, this one that it could
// not be read.
inline constexpr std::string_view GEOMETRY_UNREADABLE = "account_switch_geometry.yaml o'qib bo'lmadi: %s";

// Fitting the geometry to the screen.
inline constexpr std::string_view NO_SCREEN_SIZE =
    "account_switch: EKRAN O'LCHAMI ANIQLANMADI — geometriya masshtablanmadi, HECH QANDAY tap/swipe qilinmaydi "
    "(xavfsiz to'xtash).";
// Takes the reference width and height, then the current width and height, then the two ratios to
// four decimals. With current over reference, a 1600x900 reference on a 1280x720 screen prints
// 0.8000 x 0.8000.
inline constexpr std::string_view GEOMETRY_SCALED =
    "account_switch: geometriya avto-masshtablandi: reference %dx%d -> joriy %dx%d (nisbat %.4f x %.4f)";
// Says that the aspect ratios do not match, so nothing was scaled, and that points outside the
// screen are not tapped.
inline constexpr std::string_view GEOMETRY_NOT_SCALED =
    "account_switch: geometriya MASSHTABLANMADI (reference %dx%d vs joriy %dx%d) — aspekt mos emas. Ekrandan "
    "tashqaridagi nuqtalar bosilmaydi.";
// Unlike the text above, the cause named here is a geometry without a reference size; it says the
// coordinates are then checked unscaled.
inline constexpr std::string_view GEOMETRY_NO_REFERENCE =
    "account_switch: geometriyada reference o'lcham (reference_width/reference_height) YO'Q — masshtablash mumkin "
    "emas; koordinatalar xom holda tekshiriladi.";
inline constexpr std::string_view POINTS_OFF_SCREEN =
    "account_switch: %d ta koordinata %dx%d ekrandan TASHQARIDA (%s) — ular bosilmaydi. Geometriyani qayta "
    "kalibrlang.";

// Guarded input.
inline constexpr std::string_view POINT_NO_SIZE =
    "account_switch: '%s' BOSILMADI — ekran o'lchami noma'lum (koordinata tekshirib bo'lmaydi).";
// The point's x and y go in as %s and the screen size as %d, so changing an argument's type means
// changing its placeholder here.
inline constexpr std::string_view POINT_OFF_SCREEN =
    "account_switch: '%s' koordinatasi (%s, %s) ekran %dx%d dan TASHQARIDA — TAP QILINMADI (geometriya reference "
    "bilan mos emas; qayta kalibrlang).";
inline constexpr std::string_view BUTTON_NO_SIZE =
    "account_switch: '%s' koordinatasi ishlatilmadi — ekran o'lchami noma'lum (masshtab tekshirib bo'lmaydi).";
// %r is not a printf conversion, so this text needs a formatter that knows it; the C library's
// printf family would not do.
inline constexpr std::string_view BUTTON_BROKEN = "account_switch: '%s' koordinatasi buzuq: %r";
inline constexpr std::string_view BUTTON_NOT_TAPPED =
    "account_switch: '%s' BOSILMADI (koordinata yo'q yoki ekrandan tashqarida) — oqim to'xtatildi";
// The first pair is the end point asked for, the second the whole-number one after it is pulled
// back to the screen's edge.
inline constexpr std::string_view SWIPE_END_CLAMPED =
    "account_switch: '%s' swipe yakuni (%s, %s) -> (%d, %d) ekran chegarasiga qisildi";
// Starts with a space because it is a suffix for another label, not a message of its own.
inline constexpr std::string_view SWIPE_START_LABEL = " (swipe boshlanishi)";

// Reading and listing cards.
inline constexpr std::string_view OCR_NAME_ERROR = "account_switch: OCR nom xatosi (row=%d): %s";
inline constexpr std::string_view END_MARKER_SEEN = "account_switch: ro'yxat oxiri belgisi topildi (%d swipe)";
inline constexpr std::string_view DISCOVER_MAX_SWIPES =
    "account_switch: discover_accounts max_swipes (%d) chegarasiga yetdi — to'xtatildi";
inline constexpr std::string_view TARGET_NOT_FOUND_AT_END =
    "account_switch: '%s' topilmadi, ro'yxat oxiriga yetildi (%d swipe)";
// A label without the account_switch prefix, worded to stand inside another message; it brings its
// own quotes around the name.
inline constexpr std::string_view CARD_LABEL = "akkaunt kartasi '%s'";

// Switching.
inline constexpr std::string_view PANEL_NOT_OPENED = "account_switch: panel ochilmadi";
inline constexpr std::string_view CARD_NOT_FOUND = "account_switch: '%s' kartasi topilmadi (urinish %d/%d)";
// %.0f prints whole seconds and the s after it is the unit, so 12.6 gives 13s.
inline constexpr std::string_view SWITCH_DONE = "account_switch: '%s' ga muvaffaqiyatli o'tildi (%.0fs)";
inline constexpr std::string_view SWITCH_TIMEOUT = "account_switch: '%s' yuklanishi timeout (%.0fs)";
inline constexpr std::string_view ZOOM_FN_ERROR = "account_switch: zoom_fn xatosi, zaxira yo'l: %s";
inline constexpr std::string_view ZOOM_GESTURE_ERROR = "account_switch: zoom-reset gesture qurilmadi: %s";
inline constexpr std::string_view ZOOM_SEND_ERROR = "account_switch: zoom-reset sendevent xatosi (%d/%d): %s";

// The bot's side.
inline constexpr std::string_view SEED_READ_FAILED = "account_switch: joriy akkaunt nomini o'qib bo'lmadi: %s";
inline constexpr std::string_view SEEDED = "account_switch: joriy akkaunt aniqlandi (OCR): %s";
inline constexpr std::string_view REMOTE_REQUEST_TAKEN = "Masofaviy `/switch` so'rovi bajarilmoqda";
inline constexpr std::string_view LISTED = "account_switch: %d ta akkaunt topildi (ro'yxat yangilandi)";
inline constexpr std::string_view LISTING_ERROR = "account_switch: ro'yxat skanerlashda xato: %s";
inline constexpr std::string_view NO_NEXT_ACCOUNT = "account_switch: rotatsiya uchun keyingi akkaunt yo'q (ro'yxat=%d)";
// Says that the storage is full, there is no other account to rotate to and the bot stops.
// NOTIFY_STORAGE_FULL_NO_OTHER tells the same in a notification, so the two should change
// together.
inline constexpr std::string_view STORAGE_FULL_NO_OTHER =
    "Ombor to'la, ammo rotatsiya uchun boshqa akkaunt yo'q — to'xtatiladi.";
inline constexpr std::string_view NOTIFY_STORAGE_FULL_NO_OTHER = "📦 Ombor to'ldi, boshqa akkaunt yo'q — to'xtatildi.";
// The names go in as from, then to. NOTIFY_SWITCHED and NOTIFY_SWITCH_FAILED keep this order,
// whereas SWITCH_FAILED takes only the target.
inline constexpr std::string_view SWITCHING = "account_switch: '%s' -> '%s' ga o'tilmoqda";
inline constexpr std::string_view SWITCH_UNEXPECTED = "account_switch: almashtirishda kutilmagan xato: %s";
inline constexpr std::string_view NOTIFY_SWITCHED = "🔄 Akkaunt almashtirildi: %s → %s.";
inline constexpr std::string_view SWITCH_FAILED = "account_switch: '%s' ga o'tish muvaffaqiyatsiz — xavfsiz tiklanish";
inline constexpr std::string_view NOTIFY_SWITCH_FAILED = "⚠️ Akkaunt almashtirish muvaffaqiyatsiz: %s → %s.";
// Ours: a target that the panel does not list any more sends the rotation back to listing.
inline constexpr std::string_view LIST_STALE =
    "account_switch: '%s' panelda yo'q — akkauntlar ro'yxati keyingi almashtirishda qayta skanerlanadi";

}  // namespace sarvik::accounts::text
