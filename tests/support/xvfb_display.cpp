/*
 * Starts an Xvfb server as a child process and drives windows on it for tests. The constructor
 * either ends with a running server and its display name, or leaves the object unavailable with a
 * reason; the other operations check that state first or go through one that does. Mouse and key
 * input run the xdotool program, while close requests, window positions and screenshots open a
 * short Xlib connection of their own. Window ids travel as the decimal text that xdotool prints.
 * The destructor stops and reaps the server.
 */
#include "support/xvfb_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"

namespace sarvik::testing {

namespace {
// Tries the PATH folders in order and returns the first executable match, or an empty string when
// there is none.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}
}  // namespace

// `pid_` is set only after the server has reported its display number, so each early return leaves
// the object unavailable with `reason_` filled in.
XvfbDisplay::XvfbDisplay(int width, int height) {
  const std::string xvfb = find_program("Xvfb");
  if (xvfb.empty()) {
    reason_ = "Xvfb is not installed (apt-get install xvfb)";
    return;
  }
  if (find_program("xdotool").empty()) {
    reason_ = "xdotool is not installed (apt-get install xdotool)";
    return;
  }
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of Xvfb; the copy made on descriptor 3
  // lacks that flag and survives the exec, matching the `-displayfd` argument.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    reason_ = "pipe failed";
    return;
  }
  // Xvfb picks a free display itself and writes its number to the descriptor.
  std::vector<std::string> args = {xvfb,    "-displayfd", "3", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                                   "-nolisten", "tcp",   "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after it was requested. A changed parent id
    // shows that it died earlier, so the child leaves at once. Linux ties the signal to the thread
    // that forked, so the server also ends with the thread that built this object.
    if (::getppid() != parent) std::_Exit(127);
    ::dup2(fds[1], 3);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
  ::close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (::poll(&p, 1, 100) > 0) {
      char buf[32];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      // End of file means the server has gone, so there is no point in waiting out the 10 seconds.
      // A failed fork ends here too, because the parent has closed the only write end.
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
      // The number may arrive in pieces; the line end marks it as complete.
      if (number.find('\n') != std::string::npos) break;
    }
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (pid < 0 || number.empty()) {
    reason_ = "Xvfb did not start";
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    return;
  }
  // From here on `available()` is true and the destructor owns the child. A reported 99 becomes
  // the name ":99".
  pid_ = pid;
  name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Gives the server about 2 seconds (100 checks, 20 ms apart) to end by itself before it is
  // killed. The wait also reaps it, so no zombie remains.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

// Sets DISPLAY through `env` for this one command, leaving the test's own environment alone. `out`
// is filled even when xdotool fails, but stays untouched when there is no display.
bool XvfbDisplay::xdotool(const std::vector<std::string>& args, std::string* out) const {
  if (!available()) return false;
  TempDir cwd;
  std::vector<std::string> full = {"DISPLAY=" + name_, find_program("xdotool")};
  full.insert(full.end(), args.begin(), args.end());
  ProcessResult r = run_program("/usr/bin/env", full, cwd.path());
  if (out) *out = r.out;
  return r.exit_code == 0;
}

// xdotool treats the title as a regular expression and prints one id per line, of which the first
// is taken. A timeout of zero returns empty without searching.
std::string XvfbDisplay::wait_window(const std::string& title, double timeout_s) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < until) {
    std::string out;
    if (xdotool({"search", "--onlyvisible", "--name", title}, &out)) {
      const size_t end = out.find('\n');
      const std::string id = out.substr(0, end);
      if (!id.empty()) return id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

bool XvfbDisplay::drag(const std::string& window, int x1, int y1, int x2, int y2) const {
  const auto at = [&](int x, int y) {
    return std::vector<std::string>{"mousemove", "--window", window, std::to_string(x), std::to_string(y)};
  };
  if (!xdotool(at(x1, y1))) return false;
  if (!xdotool({"mousedown", "1"})) return false;
  // Through the middle, as a hand drags: the window sees motion with the button held.
  xdotool(at((x1 + x2) / 2, (y1 + y2) / 2));
  // The results of both motions are ignored so that the button is released even if one fails; a
  // button left down would carry over into later steps.
  xdotool(at(x2, y2));
  return xdotool({"mouseup", "1"});
}

// Given a window, xdotool sends the key as a synthetic event to it, which does not depend on the
// focus but which some programs ignore.
bool XvfbDisplay::key(const std::string& window, const std::string& keysym) const {
  return xdotool({"key", "--window", window, keysym});
}

bool XvfbDisplay::request_close(const std::string& window) const {
  if (!available()) return false;
  Display* d = XOpenDisplay(name_.c_str());
  if (d == nullptr) return false;
  const Window w = static_cast<Window>(std::strtoul(window.c_str(), nullptr, 10));
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With no event mask the message goes to the client that created the window. Success means only
  // that it was sent; the program may still take time to close or refuse.
  const Status sent = XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
  return sent != 0;
}

cv::Rect XvfbDisplay::window_rect(const std::string& window) const {
  if (!available()) return {};
  Display* d = XOpenDisplay(name_.c_str());
  if (d == nullptr) return {};
  const Window w = static_cast<Window>(std::strtoul(window.c_str(), nullptr, 10));
  XWindowAttributes attr{};
  cv::Rect out;
  if (XGetWindowAttributes(d, w, &attr) != 0) {
    int x = 0, y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent window, which may be a window
    // manager's frame, so the window's own origin is translated to root coordinates.
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    out = cv::Rect(x, y, attr.width, attr.height);
  }
  XCloseDisplay(d);
  return out;
}

cv::Mat XvfbDisplay::screenshot(const cv::Rect& area) const {
  if (!available()) return {};
  Display* d = XOpenDisplay(name_.c_str());
  if (d == nullptr) return {};
  const Window root = DefaultRootWindow(d);
  XWindowAttributes attr{};
  XGetWindowAttributes(d, root, &attr);
  // XGetImage fails on an area reaching off the screen, so the request is clipped: on a 1600x1000
  // screen, 200x200 at (1500, 900) becomes 100x100. An area wholly outside gives an empty image.
  cv::Rect r = area.area() > 0 ? area & cv::Rect(0, 0, attr.width, attr.height) : cv::Rect(0, 0, attr.width, attr.height);
  cv::Mat out;
  XImage* img = r.area() > 0 ? XGetImage(d, root, r.x, r.y, static_cast<unsigned>(r.width),
                                         static_cast<unsigned>(r.height), AllPlanes, ZPixmap)
                             : nullptr;
  if (img != nullptr) {
    out.create(r.height, r.width, CV_8UC3);
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        // At the 24-bit depth the server was started with, blue is the low byte: 0x336699 is
        // stored as 0x99, 0x66, 0x33.
        const unsigned long px = XGetPixel(img, x, y);
        out.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(px & 0xFF), static_cast<uchar>((px >> 8) & 0xFF),
                                            static_cast<uchar>((px >> 16) & 0xFF));
      }
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  return out;
}

}  // namespace sarvik::testing
