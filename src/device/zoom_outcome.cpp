/*
 * Turns the measurement of a pinch into the controller's next step and builds its log lines.
 * world_scale_action maps a gesture verdict to an action; its PixelFallback result hands the
 * choice to pixel_rule_action, which looks only at how much of the screen changed. The functions
 * hold no state, so the caller must carry out the action, such as remembering a device or trying
 * the next one.
 */
#include "device/zoom_outcome.h"

#include "app/text_format.h"

namespace sarvik::zoom {

WorldScaleAction world_scale_action(GestureVerdict verdict, bool last_device, bool disable_on_pan) {
  switch (verdict) {
    case GestureVerdict::Zoomed: return WorldScaleAction::AcceptZoomed;
    // Zoomed in counts as no change, not as a broken device: only a pan shows that the fingers
    // were read wrongly.
    case GestureVerdict::ZoomedIn:
    case GestureVerdict::NoEffect: return WorldScaleAction::AcceptNoChange;
    case GestureVerdict::Panned:
      // Both conditions are needed to switch zoom off. A pan on the last device with
      // disable_on_pan false still gives BrokenNext.
      return last_device && disable_on_pan ? WorldScaleAction::BrokenDisable : WorldScaleAction::BrokenNext;
    case GestureVerdict::Unknown: break;
  }
  return WorldScaleAction::PixelFallback;
}

PixelAction pixel_rule_action(double change_ratio, double min_change_ratio, bool last_device) {
  // The change is tested before last_device, so a verified change is reported as AcceptChanged on
  // the last device too.
  if (zoom_verified(change_ratio, min_change_ratio)) return PixelAction::AcceptChanged;
  return last_device ? PixelAction::AcceptUnchanged : PixelAction::TryNext;
}

std::string zoom_confirmed_world_line(const std::string& path, double scale, int pinches_sent, int pinches_total) {
  return sarvik::format("Zoom-out TASDIQLANDI (%s, dunyo masshtabi %.3f — obyektlar kichraydi, %d/%d pinch)", path,
                        scale, pinches_sent, pinches_total);
}

std::string zoom_panned_warning(const std::string& path, const WorldTransform& t) {
  return sarvik::format(
      "ZOOM-OUT ISHLAMADI (%s): gesture kamerani SURDI (dx=%.0f dy=%.0f px), masshtab o'zgarmadi (%.3f) — bu qurilma "
      "ko'p-barmoqni qo'llab-quvvatlamaydi (ABS_MT_SLOT/TRACKING_ID yo'q).",
      path, t.dx, t.dy, t.scale);
}

std::string zoom_no_change_world_line(const std::string& path, GestureVerdict verdict) {
  return sarvik::format(
      "Zoom-out yuborildi (%s) — dunyo masshtabi o'zgarmadi (%s; ehtimol allaqachon maksimal uzoqlik)", path,
      gesture_verdict_name(verdict));
}

std::string zoom_done_line(const std::string& path, int pinches_sent, int pinches_total, const std::string& context) {
  return sarvik::format("Zoom-out bajarildi (%s, %d/%d pinch, kontekst=%s)", path, pinches_sent, pinches_total, context);
}

std::string zoom_confirmed_pixel_line(const std::string& path, double change_ratio) {
  // The ratio is a fraction and is printed as a percentage: 0.034 becomes "3.4%".
  return sarvik::format("Zoom-out TASDIQLANDI (%s, ekran %.1f%% o'zgardi)", path, change_ratio * 100.0);
}

std::string zoom_limit_reached_line(int pinch_index, int pinches_total, double change_ratio) {
  return sarvik::format("Zoom-out: chegaraga yetildi (%d/%d pinch, oxirgi o'zgarish %.3f) — qolgani bekor qilindi",
                        pinch_index, pinches_total, change_ratio);
}

std::string zoom_no_device_accepted_warning(const std::vector<std::string>& candidate_paths) {
  std::string joined;
  for (size_t i = 0; i < candidate_paths.size(); ++i) {
    if (i) joined += ", ";
    joined += candidate_paths[i];
  }
  return sarvik::format("ZOOM-OUT ISHLAMADI: hech bir input qurilma sendevent'ni qabul qilmadi (%s)", joined);
}

}  // namespace sarvik::zoom
