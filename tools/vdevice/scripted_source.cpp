// The scripted screen source: named frames (PNG files or drawn rectangles with text),
// switched by taps in named regions, key events and timers.
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "image_codec/image_codec.h"
#include "png_provider.h"
#include "source_registry.h"

namespace vdevice {

namespace {

constexpr const char* LAUNCHER_PACKAGE = "com.android.launcher3";
constexpr const char* DEFAULT_PACKAGE = "com.example.game";

// Takes "#rrggbb" or a three-integer list, both in red, green, blue order, and reverses them
// because the pictures are BGR: "#ff8000" becomes Scalar(0, 128, 255). A string that std::stoi
// cannot read falls through the empty catch, so every rejected form ends in the one message that
// names the setting.
cv::Scalar parse_colour(const sarvik::Value& v, const std::string& where) {
  if (v.is_string()) {
    const std::string& s = v.as_string();
    if (s.size() == 7 && s[0] == '#') {
      try {
        int r = std::stoi(s.substr(1, 2), nullptr, 16);
        int g = std::stoi(s.substr(3, 2), nullptr, 16);
        int b = std::stoi(s.substr(5, 2), nullptr, 16);
        return cv::Scalar(b, g, r);
      } catch (const std::exception&) {
      }
    }
  } else if (v.is_list() && v.as_list().size() == 3) {
    const auto& l = v.as_list();
    if (l[0].is_int() && l[1].is_int() && l[2].is_int())
      return cv::Scalar(static_cast<double>(l[2].as_int()), static_cast<double>(l[1].as_int()),
                        static_cast<double>(l[0].as_int()));
  }
  throw std::runtime_error(where + ": a colour is \"#rrggbb\" or [r, g, b]");
}

// Only digits pass, and no more than six of them, so the std::stoi below can neither meet a sign
// nor overflow.
int key_code(const std::string& text, const std::string& where) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 6)
    throw std::runtime_error(where + ": key codes are numbers, got '" + text + "'");
  return std::stoi(text);
}

std::string frame_name(const sarvik::Value& v, const std::string& where) {
  if (!v.is_string()) throw std::runtime_error(where + ": expected a frame name");
  return v.as_string();
}

cv::Rect read_rect(const sarvik::Value& v) {
  return cv::Rect(static_cast<int>(v.get_int("x", 0)), static_cast<int>(v.get_int("y", 0)),
                  static_cast<int>(v.get_int("w", 0)), static_cast<int>(v.get_int("h", 0)));
}

// cv::putText takes the left end of the baseline as its origin, not the top-left corner, so half
// the text height is added vertically. In a box at y 0 that is 100 high, text 20 high gets its
// origin at y 60 and fills 40 to 60. Descenders hang below that, since the measured baseline depth
// is not used.
void draw_text_centred(cv::Mat& img, const std::string& text, cv::Rect box, cv::Scalar colour, double scale,
                       int thickness) {
  int baseline = 0;
  cv::Size ts = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
  cv::Point org(box.x + (box.width - ts.width) / 2, box.y + (box.height + ts.height) / 2);
  cv::putText(img, text, org, cv::FONT_HERSHEY_SIMPLEX, scale, colour, thickness, cv::LINE_AA);
}

struct Region {
  std::string name;
  cv::Rect rect;
  std::string go_to;
};

struct Frame {
  std::string name;
  cv::Mat image;
  std::shared_ptr<const std::string> png;  // exact file bytes, when served unchanged
  std::vector<Region> regions;
  std::map<int, std::string> keys;
  // Seconds after entering this frame at which the timer moves on to `then`; unset means the frame
  // stays until a key, a tap or a launch changes it.
  std::optional<double> after_s;
  std::string then;
};

// Blends from `top` on the first row to `bottom` on the last, with a guard against dividing by
// zero for a one-row picture. The title grows with the width: 1600 pixels give scale 2.0 and
// stroke thickness 4, and the scale never goes under 0.5.
cv::Mat default_picture(cv::Size size, const std::string& title, cv::Scalar top, cv::Scalar bottom) {
  cv::Mat img(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y) {
    double f = size.height > 1 ? static_cast<double>(y) / (size.height - 1) : 0.0;
    img.row(y).setTo(top * (1.0 - f) + bottom * f);
  }
  double scale = std::max(0.5, size.width / 800.0);
  draw_text_centred(img, title, cv::Rect(0, 0, size.width, size.height), cv::Scalar(240, 240, 240), scale,
                    std::max(1, static_cast<int>(scale * 2)));
  return img;
}

class ScriptedSource : public ScreenSource, public PngBytesProvider {
 public:
  // Loads every frame first and checks the targets afterwards, because a frame may name one that
  // is loaded later. A bad target therefore throws here, and the later frames_.at() calls can rely
  // on the names that were checked. No event is emitted during construction.
  ScriptedSource(const sarvik::Value& scenario, cv::Size size, const std::string& dir) : size_(size) {
    const sarvik::Value empty = sarvik::Value::map();
    const sarvik::Value* cfg = scenario.is_map() ? scenario.find("scripted") : nullptr;
    // A scenario without a usable "scripted" section reads as an empty map, so all the defaults
    // below apply. `empty` has to live as long as `cfg`, which may point to it.
    if (!cfg || !cfg->is_map()) cfg = &empty;
    package_ = cfg->get_string("package", DEFAULT_PACKAGE);
    launcher_package_ = cfg->get_string("launcher_package", LAUNCHER_PACKAGE);
    foreground_ = cfg->get_string("foreground", package_);
    std::string first_frame;
    if (const auto* frames = cfg->find("frames"); frames && frames->is_map()) {
      for (const auto& [name, spec] : frames->as_map()) {
        if (first_frame.empty()) first_frame = name;
        frames_[name] = load_frame(name, spec, dir);
      }
    }
    if (const auto* keys = cfg->find("keys"); keys && keys->is_map()) {
      for (const auto& [code, target] : keys->as_map())
        global_keys_[key_code(code, "scripted.keys")] = frame_name(target, "scripted.keys." + code);
    }
    // With no frames configured, one drawn frame stands in, so that current_ still has an entry to
    // refer to.
    if (frames_.empty()) {
      Frame f;
      f.name = "default";
      f.image = default_picture(size_, "sarvik-vdevice " + std::to_string(size.width) + "x" +
                                           std::to_string(size.height),
                                cv::Scalar(90, 60, 30), cv::Scalar(40, 110, 60));
      frames_[f.name] = f;
      first_frame = f.name;
    }
    start_frame_ = cfg->get_string("start_frame", first_frame);
    launcher_frame_ = cfg->get_string("launcher_frame", "");
    for (const auto& [name, f] : frames_) {
      check_target(f.then, name);
      for (const auto& r : f.regions) check_target(r.go_to, name);
      for (const auto& [code, t] : f.keys) check_target(t, name);
    }
    for (const auto& [code, t] : global_keys_) check_target(t, "keys");
    check_target(start_frame_, "start_frame");
    check_target(launcher_frame_, "launcher_frame");
    current_ = start_frame_;
    launcher_picture_ = default_picture(size_, "launcher", cv::Scalar(70, 40, 20), cv::Scalar(120, 80, 40));
  }

  // Runs due timers before choosing the picture. While another package is in front, the launcher
  // frame or the drawn launcher picture is shown, and current_ keeps its place underneath.
  // served_png_ is updated on each path so that it belongs to the picture just returned; it is
  // null when that picture has no unchanged file bytes.
  cv::Mat frame(double now_s) override {
    advance(now_s);
    if (foreground_ != package_) {
      served_png_.reset();
      if (!launcher_frame_.empty()) {
        served_png_ = frames_.at(launcher_frame_).png;
        return frames_.at(launcher_frame_).image;
      }
      return launcher_picture_;
    }
    const Frame& f = frames_.at(current_);
    served_png_ = f.png;
    return f.image;
  }

  // Answers for the latest frame() call, so call it after frame() and before the next one. The
  // shared pointer keeps the bytes alive for the holder.
  std::shared_ptr<const std::string> current_png_bytes() override { return served_png_; }

  // Timers run first, so the touch meets the frame that is due at `now_s`, not the one last drawn.
  // Only the first finger's touch-down point counts, and drags, pinches and pans do nothing.
  void touch(const Gesture& g, double now_s) override {
    advance(now_s);
    if (foreground_ != package_ || g.start.empty()) return;
    if (g.kind != Gesture::Kind::Tap && g.kind != Gesture::Kind::Hold) return;
    const Frame& f = frames_.at(current_);
    for (const auto& r : f.regions) {
      // The first region in list order that holds the point takes the touch, even without a
      // `goto`, so such a region can mask others listed after it. cv::Rect leaves out its right
      // and bottom edges: x 100 with w 50 covers 100 to 149.
      if (r.rect.contains(cv::Point(g.start[0].x, g.start[0].y))) {
        if (!r.go_to.empty()) switch_to(r.go_to, now_s, "region:" + r.name);
        return;
      }
    }
  }

  // A binding on the current frame hides a global one for the same code. Keys are ignored while
  // another package is in front.
  void key_event(int code, double now_s) override {
    advance(now_s);
    if (foreground_ != package_) return;
    const Frame& f = frames_.at(current_);
    if (auto it = f.keys.find(code); it != f.keys.end()) {
      switch_to(it->second, now_s, "key:" + std::to_string(code));
    } else if (auto g = global_keys_.find(code); g != global_keys_.end()) {
      switch_to(g->second, now_s, "key:" + std::to_string(code));
    }
  }

  std::string foreground_package(double now_s) override {
    advance(now_s);
    return foreground_;
  }

  // Acts only on the package in front, and never on the launcher itself. current_ is left alone
  // here; the return to the start frame happens in launch().
  void force_stop(const std::string& package, double now_s) override {
    advance(now_s);
    if (package == foreground_ && package != launcher_package_) {
      foreground_ = launcher_package_;
      emit({{"event", "foreground"}, {"package", foreground_}, {"cause", "force_stop"}});
    }
  }

  // Launching the package already in front changes nothing, so it does not restart the script. Any
  // other package comes to the front, but only package_ has scripted frames; the rest show the
  // launcher picture. Bringing package_ back begins again at the start frame with a fresh timer.
  void launch(const std::string& package, double now_s) override {
    advance(now_s);
    if (package == foreground_) return;
    foreground_ = package;
    emit({{"event", "foreground"}, {"package", foreground_}, {"cause", "launch"}});
    if (package == package_) switch_to(start_frame_, now_s, "launch");
  }

 private:
  // An empty target passes, as it stands for "no change" in a region, "no timer" in a frame and
  // "use the drawn picture" for the launcher.
  void check_target(const std::string& target, const std::string& where) const {
    if (!target.empty() && !frames_.count(target))
      throw std::runtime_error("scripted: '" + where + "' refers to an unknown frame '" + target + "'");
  }

  Frame load_frame(const std::string& name, const sarvik::Value& spec, const std::string& dir) {
    if (!spec.is_map()) throw std::runtime_error("scripted.frames." + name + ": must be a mapping");
    Frame f;
    f.name = name;
    std::string where = "scripted.frames." + name;
    std::string png = spec.get_string("png", "");
    bool drawn = spec.find("rects") != nullptr;
    if (!png.empty()) {
      // Relative paths are taken from the scenario's folder; with no folder known, the path is
      // used as written.
      std::string path = (png[0] == '/' || dir.empty()) ? png : dir + "/" + png;
      std::ifstream in(path, std::ios::binary);
      if (!in) throw std::runtime_error(where + ": cannot read " + path);
      std::ostringstream buf;
      buf << in.rdbuf();
      auto bytes = std::make_shared<std::string>(buf.str());
      f.image = sarvik::image_codec::decode(*bytes);
      if (f.image.empty()) throw std::runtime_error(where + ": " + path + " is not a readable image");
      // A picture of another size is stretched to the screen exactly, without keeping its
      // proportions. The file's own bytes are kept only if they still describe the served picture:
      // same size, no `rects` key and a real PNG signature. Another readable image format is shown
      // too, but without bytes to pass on.
      if (f.image.size() != size_) {
        cv::resize(f.image, f.image, size_, 0, 0, cv::INTER_AREA);
      } else if (!drawn && bytes->size() >= 8 && bytes->compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
        f.png = bytes;
      }
    } else {
      cv::Scalar bg(0, 0, 0);
      if (const auto* b = spec.find("background")) bg = parse_colour(*b, where + ".background");
      f.image = cv::Mat(size_, CV_8UC3, bg);
    }
    // Rectangles are painted in list order over the file or background, so later ones cover
    // earlier ones. Drawing into the image is allowed here because it has not been returned by
    // frame() yet.
    if (const auto* rects = spec.find("rects"); rects && rects->is_list()) {
      for (const auto& r : rects->as_list()) {
        cv::Rect box = read_rect(r);
        if (const auto* c = r.find("color")) cv::rectangle(f.image, box, parse_colour(*c, where + ".rects"), cv::FILLED);
        std::string text = r.get_string("text", "");
        if (!text.empty()) {
          cv::Scalar tc(255, 255, 255);
          if (const auto* c = r.find("text_color")) tc = parse_colour(*c, where + ".rects.text_color");
          double scale = r.get_double("text_scale", 1.0);
          draw_text_centred(f.image, text, box, tc, scale, std::max(1, static_cast<int>(std::lround(scale * 2))));
        }
      }
    }
    if (const auto* regions = spec.find("regions"); regions && regions->is_list()) {
      for (const auto& r : regions->as_list()) {
        f.regions.push_back({r.get_string("name", ""), read_rect(r), r.get_string("goto", "")});
      }
    }
    if (const auto* keys = spec.find("keys"); keys && keys->is_map()) {
      for (const auto& [code, target] : keys->as_map())
        f.keys[key_code(code, where + ".keys")] = frame_name(target, where + ".keys." + code);
    }
    if (const auto* a = spec.find("after_s"); a && a->is_number()) {
      f.after_s = a->as_double();
      f.then = spec.get_string("then", "");
      if (f.then.empty()) throw std::runtime_error(where + ": after_s needs 'then'");
    }
    return f;
  }

  // Catches up with all timers due by `now_s`, whichever package is in front. Each switch is dated
  // to the moment it was due, not to the call, so infrequent calls do not stretch the script. With
  // waits of 2 s and then 3 s from time 0, a call at 6 s switches at 2 and at 5.
  void advance(double now_s) {
    // Timers chain: a short timer may pass through several frames in one step.
    for (int guard = 0; guard < 64; ++guard) {
      const Frame& f = frames_.at(current_);
      if (!f.after_s || now_s - entered_s_ < *f.after_s) return;
      double at = entered_s_ + *f.after_s;
      switch_to(f.then, at, "timer");
    }
  }

  // Switching to the frame already shown still counts: it restarts that frame's timer and emits an
  // event.
  void switch_to(const std::string& target, double now_s, const std::string& cause) {
    std::string from = current_;
    current_ = target;
    entered_s_ = now_s;
    emit({{"event", "frame"}, {"from", from}, {"to", target}, {"cause", cause}});
  }

  void emit(const nlohmann::json& event) {
    if (on_world_event) on_world_event(event);
  }

  cv::Size size_;
  std::map<std::string, Frame> frames_;
  std::map<int, std::string> global_keys_;
  std::string package_;
  std::string launcher_package_;
  std::string foreground_;
  std::string start_frame_;
  std::string launcher_frame_;
  std::string current_;
  // On the same clock as `now_s`. Starting at 0 makes the first frame's timer count from the
  // device's start.
  double entered_s_ = 0.0;
  cv::Mat launcher_picture_;
  std::shared_ptr<const std::string> served_png_;
};

// Initialising this constant is what performs the registration, before the device asks for a
// source by kind.
const bool registered = register_screen_source(
    "scripted", [](const sarvik::Value& scenario, cv::Size size, const std::string& dir) -> std::unique_ptr<ScreenSource> {
      return std::make_unique<ScriptedSource>(scenario, size, dir);
    });

}  // namespace

}  // namespace vdevice
