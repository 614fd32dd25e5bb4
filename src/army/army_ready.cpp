/*
 * Turns counter readings and training text into a readiness verdict, without keeping any state of
 * its own. Implausible counts are treated as unread, the rest become fill ratios, and
 * decide_army_ready compares these with the thresholds in a fixed order. Repeated OCR failures are
 * recognised by the verdict's reason text, so that text is part of the logic and not just for
 * display. The caller holds the streak and passes it in.
 */
#include "army/army_ready.h"

#include <algorithm>

#include "app/text_format.h"

namespace sarvik::army {

namespace {

// Keeps a ratio that falls a hair below its threshold through floating-point rounding from
// failing.
constexpr double TOLERANCE = 1e-9;

// Lower case for ASCII and the Cyrillic alphabet (UTF-8), enough for the training markers.
std::string lower_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      continue;
    }
    if ((c == 0xD0 || c == 0xD1) && i + 1 < in.size()) {
      const unsigned char d = static_cast<unsigned char>(in[i + 1]);
      // Joins the two bytes into a code point, shifts it and splits it again, since the lead byte
      // can change: Р (D0 A0) is 0x420, becomes 0x440 and is written as D1 80.
      unsigned code = ((c & 0x1Fu) << 6) | (d & 0x3Fu);
      if (code >= 0x410 && code <= 0x42F) code += 0x20;       // А-Я
      else if (code >= 0x400 && code <= 0x40F) code += 0x50;  // Ѐ-Џ (Ё included)
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::optional<double> sane_ratio(const std::optional<ArmyCount>& count) {
  if (!count || !counts_are_sane(count->current, count->total)) return std::nullopt;
  return fill_ratio(count->current, count->total);
}

}  // namespace

// Allows up to a quarter over the total: with 200, a current of 250 passes and 251 does not.
bool counts_are_sane(std::optional<int64_t> current, std::optional<int64_t> total, int64_t max_total) {
  if (!current || !total) return false;
  if (*total <= 0 || *total > max_total || *current < 0) return false;
  return static_cast<double>(*current) <= 1.25 * static_cast<double>(*total);
}

// An overfull count is capped, so 250/200 gives 1.0. A zero total gives no ratio, which also
// avoids the division.
std::optional<double> fill_ratio(std::optional<int64_t> current, std::optional<int64_t> total) {
  if (!current || !total || *total <= 0 || *current < 0) return std::nullopt;
  return std::min(1.0, static_cast<double>(*current) / static_cast<double>(*total));
}

ArmyVerdict decide_army_ready(std::optional<ArmyCount> troops, std::optional<ArmyCount> spells,
                              std::optional<double> ratio, std::optional<double> spell_ratio, bool require_spells,
                              bool training_active, bool unknown_is_ready) {
  // Without a threshold a full army is required, and the spell threshold follows the troop one
  // unless it is set.
  const double r = ratio.value_or(1.0);
  const double sr = spell_ratio.value_or(r);
  ArmyVerdict v;
  v.troop_ratio = sane_ratio(troops);
  v.spell_ratio = sane_ratio(spells);
  // Active training overrules even full counters. The ratios are filled in before this, so the
  // caller can still log them.
  if (training_active) {
    v.ready = false;
    v.reason = "treyning davom etmoqda";
    return v;
  }
  if (!v.troop_ratio && !v.spell_ratio) {
    v.ready = unknown_is_ready;
    v.reason = unknown_is_ready ? std::string(ARMY_OCR_UNKNOWN_REASON) : "o'qib bo'lmadi";
    return v;
  }
  // With 180/200 and a threshold of 0.95 the ratio is 0.90, so the army is not ready. Unread
  // troops skip this check when the spells were read.
  if (v.troop_ratio && *v.troop_ratio < r - TOLERANCE) {
    v.ready = false;
    v.reason = format("qo'shin %.0f%% (kerak %.0f%%)", *v.troop_ratio * 100.0, r * 100.0);
    return v;
  }
  if (require_spells) {
    if (!v.spell_ratio) {
      v.ready = unknown_is_ready;
      v.reason = "spell sanog'i o'qilmadi";
      return v;
    }
    if (*v.spell_ratio < sr - TOLERANCE) {
      v.ready = false;
      v.reason = format("spell %.0f%% (kerak %.0f%%)", *v.spell_ratio * 100.0, sr * 100.0);
      return v;
    }
  }
  v.ready = true;
  v.reason = "tayyor";
  return v;
}

// Overrides only the OCR-unknown verdict. With warn_after 3, two failures leave it as it is and
// the third makes it not ready; values below 1 act as 1.
ArmyVerdict apply_ocr_failure_streak(const ArmyVerdict& verdict, int64_t consecutive_fails, int64_t warn_after) {
  ArmyVerdict out = verdict;
  if (verdict.reason != ARMY_OCR_UNKNOWN_REASON) return out;
  if (consecutive_fails >= std::max<int64_t>(1, warn_after)) {
    out.ready = false;
    out.reason = format("OCR %d marta ketma-ket o'qiy olmadi (buzuqlik shubhasi) — tayyor deb HISOBLANMAYDI",
                        consecutive_fails);
  }
  return out;
}

// Needs the verdict from before apply_ocr_failure_streak, whose replaced reason would reset the
// streak to 0.
int64_t next_ocr_unknown_streak(const ArmyVerdict& verdict, int64_t streak) {
  return verdict.reason == ARMY_OCR_UNKNOWN_REASON ? streak + 1 : 0;
}

// Only the text is lowered here, so the markers must already be in lower case to match.
bool training_text_indicates_active(std::optional<std::string_view> text) {
  if (!text || text->empty()) return false;
  const std::string lowered = lower_utf8(*text);
  return std::any_of(TRAINING_MARKERS.begin(), TRAINING_MARKERS.end(),
                     [&](const std::string& marker) { return lowered.find(marker) != std::string::npos; });
}

std::string ratio_percent_text(std::optional<double> ratio) {
  return ratio ? format("%.0f%%", *ratio * 100.0) : "?";
}

}  // namespace sarvik::army
