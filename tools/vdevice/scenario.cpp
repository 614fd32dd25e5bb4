/*
 * Turns a parsed scenario into the settings of the device, and works out the command that takes a
 * scheduled fault back. Keys left out keep the defaults of the settings structs, and a size given
 * by the caller wins over the scenario's. Values that cannot be used, such as a malformed size or
 * a fault with no command, end the reading with std::runtime_error, whose text names the key at
 * fault. Sections of the wrong shape, such as a device that is not a mapping, are passed over.
 */
#include "scenario.h"

#include <regex>
#include <sstream>
#include <stdexcept>

namespace vdevice {

// Accepts spaces around the numbers and either case of x: " 1600 X 900 " gives 1600 by 900. Five
// digits at most keep std::stoi within range, and a zero side, as in "0x900", is refused.
std::optional<cv::Size> parse_size(const std::string& text) {
  static const std::regex re(R"(^\s*(\d{1,5})\s*[xX]\s*(\d{1,5})\s*$)");
  std::smatch m;
  if (!std::regex_match(text, m, re)) return std::nullopt;
  int w = std::stoi(m[1]), h = std::stoi(m[2]);
  if (w <= 0 || h <= 0) return std::nullopt;
  return cv::Size(w, h);
}

namespace {

// Gives the text of a value the YAML reader may have typed, so a property written as true or 34
// still ends up as a string. Floats use the stream's default format, so 1.50 becomes "1.5". Null
// gives an empty string; a list or mapping throws.
std::string scalar_text(const sarvik::Value& v) {
  if (v.is_string()) return v.as_string();
  if (v.is_bool()) return v.as_bool() ? "true" : "false";
  if (v.is_int()) return std::to_string(v.as_int());
  if (v.is_float()) {
    std::ostringstream os;
    os << v.as_double();
    return os.str();
  }
  if (v.is_null()) return "";
  throw std::runtime_error("expected a scalar value");
}

InputDeviceSpec read_input_device(const sarvik::Value& v) {
  if (!v.is_map()) throw std::runtime_error("device.input_devices: each entry must be a mapping");
  InputDeviceSpec d;
  d.path = v.get_string("path", d.path);
  std::string kind = v.get_string("kind", "touch");
  if (kind == "keyboard") {
    d.kind = InputDeviceSpec::Kind::Keyboard;
    // A keyboard has its own default name; a touch device falls back to the one in the struct.
    d.name = v.get_string("name", "qwerty2");
  } else if (kind == "touch") {
    d.name = v.get_string("name", d.name);
  } else {
    throw std::runtime_error("device.input_devices: unknown kind '" + kind + "' (touch or keyboard)");
  }
  d.slots = v.get_bool("slots", d.slots);
  d.min_x = static_cast<int>(v.get_int("min_x", d.min_x));
  d.max_x = static_cast<int>(v.get_int("max_x", d.max_x));
  d.min_y = static_cast<int>(v.get_int("min_y", d.min_y));
  d.max_y = static_cast<int>(v.get_int("max_y", d.max_y));
  if (d.path.empty()) throw std::runtime_error("device.input_devices: path must not be empty");
  return d;
}

// A fault can be triggered by device time, by the number of commands run, or carry both
// conditions. The optional fields stay unset when their key is absent, which is how the default
// below tells that no trigger was given.
ScheduledFault read_fault(const sarvik::Value& v) {
  if (!v.is_map()) throw std::runtime_error("faults: each entry must be a mapping");
  ScheduledFault f;
  f.command = v.get_string("command", "");
  if (f.command.empty()) throw std::runtime_error("faults: an entry has no 'command'");
  if (const auto* at = v.find("at_s"); at && at->is_number()) f.at_s = at->as_double();
  if (const auto* n = v.find("after_commands"); n && n->is_int()) f.after_commands = static_cast<long>(n->as_int());
  if (const auto* d = v.find("duration_s"); d && d->is_number()) f.duration_s = d->as_double();
  // An entry with no trigger is due from time zero.
  if (!f.at_s && !f.after_commands) f.at_s = 0.0;
  return f;
}

}  // namespace

DeviceSettings read_device_settings(const sarvik::Value& scenario, std::optional<cv::Size> size_override) {
  DeviceSettings s;
  if (scenario.is_null()) {
    // With no scenario the defaults stand, and the caller's size is the only thing that can change
    // them.
    if (size_override) s.size = *size_override;
    return s;
  }
  if (!scenario.is_map()) throw std::runtime_error("the scenario must be a mapping");
  s.source_kind = scenario.get_string("source", s.source_kind);
  if (const auto* size = scenario.find("size"); size && !size->is_null()) {
    auto parsed = parse_size(scalar_text(*size));
    if (!parsed) throw std::runtime_error("size: expected WIDTHxHEIGHT, got '" + scalar_text(*size) + "'");
    s.size = *parsed;
  }
  // Applied after the scenario's size has been parsed, so a malformed size there is reported even
  // when it would be overridden.
  if (size_override) s.size = *size_override;

  const sarvik::Value* dev = scenario.find("device");
  if (dev && dev->is_map()) {
    s.product = dev->get_string("product", s.product);
    s.model = dev->get_string("model", s.model);
    s.device = dev->get_string("name", s.device);
    s.realtime_input = dev->get_bool("realtime_input", s.realtime_input);
    s.png_compression = static_cast<int>(dev->get_int("png_compression", s.png_compression));
    // zlib itself would also take -1 for its default level; here only explicit levels pass, and a
    // bad one is reported while the scenario is read.
    if (s.png_compression < 0 || s.png_compression > 9) throw std::runtime_error("device.png_compression: 0..9");
    if (const auto* o = dev->find("override_size"); o && !o->is_null()) {
      auto parsed = parse_size(scalar_text(*o));
      if (!parsed) throw std::runtime_error("device.override_size: expected WIDTHxHEIGHT");
      s.override_size = *parsed;
    }
    if (const auto* props = dev->find("properties"); props && props->is_map()) {
      for (const auto& [k, v] : props->as_map()) s.properties.emplace_back(k, scalar_text(v));
    }
    if (const auto* inputs = dev->find("input_devices"); inputs && inputs->is_list()) {
      // A list in the scenario replaces the default input devices instead of adding to them, so an
      // empty list leaves the device with none. Properties and packages are appended.
      s.input_devices.clear();
      for (const auto& item : inputs->as_list()) s.input_devices.push_back(read_input_device(item));
    }
    if (const auto* pk = dev->find("packages"); pk && pk->is_list()) {
      for (const auto& item : pk->as_list()) s.packages.push_back(scalar_text(item));
    }
  }
  if (const auto* faults = scenario.find("faults"); faults && faults->is_list()) {
    for (const auto& item : faults->as_list()) s.faults.push_back(read_fault(item));
  }
  return s;
}

// Keeps the first two words and drops the arguments: "fault stall_every 2" gives "fault
// stall_every off". An empty result means there is nothing to undo, as for "foreground PKG" or a
// fault not in the list, so a new fault that can be switched off must be added here.
std::string undo_command(const std::string& command) {
  std::istringstream in(command);
  std::string verb, what;
  in >> verb >> what;
  if (verb != "fault" || what.empty()) return {};
  if (what == "refuse" || what == "auth_never" || what == "silent" || what == "screencap" || what == "stall" ||
      what == "drop_mid_transfer" || what == "stall_every" || what == "frame_size" || what == "resolution" ||
      what == "freeze" || what == "ignore_input")
    return "fault " + what + " off";
  return {};
}

}  // namespace vdevice
