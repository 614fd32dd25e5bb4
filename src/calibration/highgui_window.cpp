/*
 * Shows the calibration pages in one OpenCV window and turns keys and mouse drags into answers.
 * Each page opens the window on demand and then loops: ask should_stop_, draw, wait in
 * cv::waitKey, check that the window is still there, and only then look at the key. Mouse events
 * arrive through the callback while waitKey runs, so pointer_ and selection_ change between two
 * draws and the next pass shows the result. The window stays up from page to page until close() or
 * the destructor takes it down.
 */
#include "calibration/highgui_window.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration/calibrate_log.h"
#include "calibration/overlay_text.h"

namespace sarvik::calibration {

namespace {

// Sets how often a page redraws during a drag and asks should_stop_ again; a key press ends the
// wait early.
constexpr int POLL_MS = 50;
constexpr int KEY_ESC = 27;
constexpr int KEY_SPACE = 32;
// Enter arrives as carriage return on most back ends and as line feed on some.
bool is_enter(int key) { return key == 13 || key == 10; }

const cv::Size MESSAGE_SIZE(920, 640);
constexpr int MESSAGE_GREY = 22;

void mouse_callback(int event, int x, int y, int flags, void* self) {
  static_cast<HighguiWindow*>(self)->on_mouse(event, x, y, flags);
}
}  // namespace

HighguiWindow::HighguiWindow(std::function<bool()> should_stop) : should_stop_(std::move(should_stop)) {}

HighguiWindow::~HighguiWindow() {
  if (shown_) close();
}

bool HighguiWindow::open() {
  if (shown_) return true;
  // No toolbar or status bar: the picture is the whole window, so display pixels are
  // picture pixels.
  cv::namedWindow(CALIBRATION_WINDOW_NAME, cv::WINDOW_AUTOSIZE | cv::WINDOW_GUI_NORMAL);
  // highgui keeps the raw `this`, so the window must not outlive the object; the destructor closes
  // it for that reason.
  cv::setMouseCallback(CALIBRATION_WINDOW_NAME, mouse_callback, this);
  shown_ = true;
  return true;
}

bool HighguiWindow::closed_by_user() const {
  if (!shown_) return false;
  try {
    // Below 1 covers 0 for a hidden window and the negative value for one that is gone. A back end
    // that throws for a missing window is taken as closed too.
    return cv::getWindowProperty(CALIBRATION_WINDOW_NAME, cv::WND_PROP_VISIBLE) < 1;
  } catch (const cv::Exception&) {
    return true;
  }
}

void HighguiWindow::on_mouse(int event, int x, int y, int flags) {
  const cv::Point p(x, y);
  // Kept for each event, even a plain hover, because select_element moves its panel away from the
  // pointer.
  pointer_ = p;
  switch (event) {
    case cv::EVENT_LBUTTONDOWN: selection_.press(p); break;
    case cv::EVENT_MOUSEMOVE: selection_.move(p, (flags & cv::EVENT_FLAG_LBUTTON) != 0); break;
    case cv::EVENT_LBUTTONUP: selection_.release(p); break;
    default: break;
  }
}

MessageAnswer HighguiWindow::show_message(const std::vector<std::string>& lines) {
  open();
  const cv::Mat canvas(MESSAGE_SIZE, CV_8UC3, cv::Scalar::all(MESSAGE_GREY));
  const cv::Mat page = draw_text_panel(canvas, lines, message_panel_style());
  while (true) {
    if (should_stop_ && should_stop_()) return MessageAnswer::Cancel;
    cv::imshow(CALIBRATION_WINDOW_NAME, page);
    const int key = cv::waitKey(POLL_MS);
    // Tested before the key, so a key that arrives together with the closing does not count as an
    // answer.
    if (closed_by_user()) return MessageAnswer::Closed;
    if (key == KEY_SPACE || is_enter(key)) return MessageAnswer::Continue;
    if (key == KEY_ESC) return MessageAnswer::Cancel;
  }
}

ElementAnswer HighguiWindow::select_element(const cv::Mat& screenshot, const ElementPage& page) {
  open();
  // The same mapping serves both ways: it sizes the picture here and turns the finished drag back
  // into screenshot pixels on Enter.
  const DisplayMapping mapping = display_mapping(screenshot.size());
  cv::Mat display;
  if (mapping.display == screenshot.size()) {
    display = screenshot;
  } else {
    cv::resize(screenshot, display, mapping.display, 0, 0, cv::INTER_AREA);
  }
  // selection_ and pointer_ outlive a page, so the previous element's drag is dropped here. (-1,
  // -1) lies outside any panel, which lets the page start with its panel at the top.
  selection_.clear();
  pointer_ = {-1, -1};
  const PanelStyle top = element_panel_style();
  const cv::Rect top_rect = text_panel_rect(display.size(), page.panel_lines, top, load_unicode_font(top.font_size));
  PanelStyle bottom = top;
  // Keeps the same margin below as above: with 1000 rows, a panel 150 high and an origin of 12,
  // the bottom panel starts at 838 and ends at 988.
  bottom.origin.y = std::max(0, display.rows - top_rect.height - top.origin.y);
  while (true) {
    if (should_stop_ && should_stop_()) return {ElementAnswer::Kind::Cancel, {}};
    // The panel gives way to what the user points at or marks (the top-left corner holds
    // numbers to be marked), and the rectangle is drawn over it.
    const std::optional<cv::Rect> marked = selection_.shown();
    const bool in_the_way = top_rect.contains(pointer_) || (marked && (*marked & top_rect).area() > 0);
    const cv::Mat with_panel = draw_text_panel(display, page.panel_lines, in_the_way ? bottom : top);
    const cv::Mat shown = draw_selection_hint(with_panel, marked);
    cv::imshow(CALIBRATION_WINDOW_NAME, shown);
    const int key = cv::waitKey(POLL_MS);
    if (closed_by_user()) {
      calibrate_log.info("Kalibratsiya oynasi yopildi — bekor qilindi");
      return {ElementAnswer::Kind::Closed, {}};
    }
    if (is_enter(key)) {
      std::optional<cv::Rect> rect;
      // Without a completed drag `rect` stays empty; the page then reports no_selection and goes
      // on waiting.
      if (selection_.complete()) rect = selection_to_screen(selection_.start(), selection_.end(), mapping);
      if (rect) return {ElementAnswer::Kind::Done, *rect};
      if (page.no_selection) page.no_selection();
      continue;
    }
    if (key == 's' || key == 'S') return {ElementAnswer::Kind::Skip, {}};
    if (key == KEY_ESC) {
      calibrate_log.info("ESC bosildi — kalibratsiya bekor qilindi");
      return {ElementAnswer::Kind::Cancel, {}};
    }
  }
}

void HighguiWindow::close() {
  cv::destroyAllWindows();
  // The window system needs a few turns to take the window off the screen.
  for (int i = 0; i < 4; ++i) cv::waitKey(1);
  // Lets the next page create the window again and register the callback anew.
  shown_ = false;
}

bool desktop_window_available(std::string* reason) {
#if defined(_WIN32) || defined(__APPLE__)
  (void)reason;
  return true;
#else
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) return true;
  if (x11 && *x11) {
    // A local display ":N" has its socket; the window toolkit ends the process when it cannot
    // connect, so a stale DISPLAY is caught here.
    const std::string name(x11);
    // Only names of the form ":N" have a local socket to look for; one with a host, such as
    // "host:0", is accepted untested.
    if (name.size() < 2 || name[0] != ':') return true;
    // Drops the colon and the screen part: ":10.0" has its dot at 3, so two characters are taken
    // and the socket is X10.
    const std::string number = name.substr(1, name.find('.') == std::string::npos ? std::string::npos : name.find('.') - 1);
    std::error_code ec;
    if (std::filesystem::exists("/tmp/.X11-unix/X" + number, ec)) return true;
    if (reason) *reason = "ekran (DISPLAY=" + name + ") ochiq emas — kalibratsiya oynasini ochib bo'lmaydi";
    return false;
  }
  if (reason) *reason = "ekran (DISPLAY) topilmadi — kalibratsiya oynasini ochib bo'lmaydi";
  return false;
#endif
}

}  // namespace sarvik::calibration
