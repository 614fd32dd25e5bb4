/*
 * Pins the choices made after a zoom gesture and the exact text of the log lines that report them.
 * A verdict is mapped to an action first; an Unknown one leads to PixelFallback, and the pixel
 * rule tested next decides from a changed share and a threshold. The last test compares whole
 * strings, so new wording or other rounding fails here.
 */
#include "device/zoom_outcome.h"

#include <gtest/gtest.h>

namespace sarvik::zoom {
namespace {

TEST(ZoomOutcome, WorldScaleActions) {
  using V = GestureVerdict;
  using A = WorldScaleAction;
  struct Case {
    // Panned is the one verdict tried with several flag pairs: BrokenDisable needs both last and
    // disable true, and clearing either one gives BrokenNext.
    V verdict;
    bool last, disable;
    A action;
  } cases[] = {
      {V::Zoomed, false, true, A::AcceptZoomed},     {V::NoEffect, false, true, A::AcceptNoChange},
      {V::ZoomedIn, true, true, A::AcceptNoChange},  {V::Panned, false, true, A::BrokenNext},
      {V::Panned, true, true, A::BrokenDisable},     {V::Panned, true, false, A::BrokenNext},
      {V::Unknown, true, true, A::PixelFallback},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(world_scale_action(c.verdict, c.last, c.disable), c.action) << gesture_verdict_name(c.verdict);
  }
}

TEST(ZoomOutcome, PixelRule) {
  // The threshold itself counts as changed: 0.02 against 0.02 is accepted, 0.019 is not.
  EXPECT_EQ(pixel_rule_action(0.02, 0.02, false), PixelAction::AcceptChanged);
  EXPECT_EQ(pixel_rule_action(0.019, 0.02, false), PixelAction::TryNext);
  EXPECT_EQ(pixel_rule_action(0.0, 0.02, true), PixelAction::AcceptUnchanged);
}

TEST(ZoomOutcome, LogTexts) {
  EXPECT_EQ(zoom_confirmed_world_line("/dev/input/event2", 0.8512, 1, 3),
            "Zoom-out TASDIQLANDI (/dev/input/event2, dunyo masshtabi 0.851 — obyektlar kichraydi, 1/3 pinch)");
  // Shifts are rounded to whole pixels, 563.6 to 564 and -2.2 to -2, while the scale keeps three
  // decimals.
  EXPECT_EQ(zoom_panned_warning("/dev/input/event1", WorldTransform{1.0004, 563.6, -2.2, 80, 120}),
            "ZOOM-OUT ISHLAMADI (/dev/input/event1): gesture kamerani SURDI (dx=564 dy=-2 px), masshtab o'zgarmadi "
            "(1.000) — bu qurilma ko'p-barmoqni qo'llab-quvvatlamaydi (ABS_MT_SLOT/TRACKING_ID yo'q).");
  EXPECT_EQ(zoom_no_change_world_line("/dev/input/event2", GestureVerdict::NoEffect),
            "Zoom-out yuborildi (/dev/input/event2) — dunyo masshtabi o'zgarmadi (no_effect; ehtimol allaqachon "
            "maksimal uzoqlik)");
  EXPECT_EQ(zoom_done_line("/dev/input/event2", 3, 3, "home"),
            "Zoom-out bajarildi (/dev/input/event2, 3/3 pinch, kontekst=home)");
  EXPECT_EQ(zoom_confirmed_pixel_line("/dev/input/event2", 0.0734),
            "Zoom-out TASDIQLANDI (/dev/input/event2, ekran 7.3% o'zgardi)");
  EXPECT_EQ(zoom_limit_reached_line(2, 3, 0.0041),
            "Zoom-out: chegaraga yetildi (2/3 pinch, oxirgi o'zgarish 0.004) — qolgani bekor qilindi");
  EXPECT_EQ(zoom_no_device_accepted_warning({"/dev/input/event2", "/dev/input/event5"}),
            "ZOOM-OUT ISHLAMADI: hech bir input qurilma sendevent'ni qabul qilmadi (/dev/input/event2, "
            "/dev/input/event5)");
}

}  // namespace
}  // namespace sarvik::zoom
