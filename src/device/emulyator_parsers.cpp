/*
 * Turns the raw texts of emulator discovery into EmulatorEntry values without touching files, the
 * registry or processes. Bytes are decoded to UTF-8 by decode_config_bytes, a parser per format
 * makes instances or AVDs of the text, and a build_ function turns those into entries with a
 * launch command, an ADB serial, a status and a message. Lines that do not parse are skipped
 * without a report, and an unusable port ends as an empty serial. Each builder calls
 * emulator_message last, since it reads the fields set before it.
 */
#include "device/emulyator_parsers.h"

#include <algorithm>
#include <set>

#include "app/text_util.h"
#include "device/adb_parsers.h"

namespace sarvik::device {

namespace {

// Accepts ASCII digits only, with no sign or blank, and is false for an empty text. Together with
// the length limits at the call sites this keeps std::stoi from throwing.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The lines are views into text, so text must outlive them. A final newline yields one more, empty
// line: "a\r\nb\n" gives "a", "b" and "". The callers skip empty lines.
std::vector<std::string_view> emulyator_split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

// Works on byte pairs, so an odd last byte is ignored. Half of a surrogate pair is dropped,
// because it has no valid UTF-8 form.
std::string utf16_to_utf8(std::string_view bytes, bool little_endian) {
  std::string out;
  auto unit = [&](size_t i) -> uint32_t {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    return little_endian ? (b0 | (b1 << 8)) : ((b0 << 8) | b1);
  };
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      uint32_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Each half carries 10 bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. The extra i += 2 steps over the low half, which would otherwise be read again
        // as a lone surrogate.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) continue;  // a lone surrogate
    append_utf8(out, u);
  }
  return out;
}

// UTF-16 without a mark: ASCII text shows as every other byte zero.
std::optional<bool> bomless_utf16(std::string_view bytes) {
  if (bytes.size() < 4) return std::nullopt;
  // At most the first 256 pairs are looked at, so the cost does not grow with the text.
  size_t even_zero = 0, odd_zero = 0, pairs = std::min<size_t>(bytes.size() / 2, 256);
  for (size_t i = 0; i < pairs; ++i) {
    if (bytes[2 * i] == '\0') ++even_zero;
    if (bytes[2 * i + 1] == '\0') ++odd_zero;
  }
  // Nine tenths are enough, so a few letters outside Latin-1 do not spoil the guess: of 256 pairs,
  // 231 must have a zero high byte (2310 >= 2304). A single zero on the other side rules the order
  // out.
  if (odd_zero * 10 >= pairs * 9 && even_zero == 0) return true;   // little endian
  if (even_zero * 10 >= pairs * 9 && odd_zero == 0) return false;  // big endian
  return std::nullopt;
}

// Each end loses at most one quote, independently of the other. A lone quote gives an empty text:
// the first step removes it and the second finds nothing left.
std::string unquote(std::string_view value) {
  if (!value.empty() && value.front() == '"') value.remove_prefix(1);
  if (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return std::string(value);
}

// Finds or appends, so the instances keep the order of their first appearance. The reference
// points into the vector and is valid only until the next append, so the caller must fetch it anew
// for each line.
EmulatorInstance& instance_for(std::vector<EmulatorInstance>& list, const std::string& key) {
  for (auto& inst : list)
    if (inst.key == key) return inst;
  list.push_back(EmulatorInstance{key, "", "", false});
  return list.back();
}

std::string entry_name(const EmulatorEntry& e) {
  if (!e.name.empty()) return e.name;
  if (!e.kind.empty()) return e.kind;
  return "Emulyator";
}

std::string join_path(const std::string& dir, const std::string& file) {
  if (dir.empty()) return file;
  char last = dir.back();
  if (last == '/' || last == '\\') return dir + file;
  // Windows install folders come with backslashes; keep the folder's own separator.
  return dir + (dir.find('\\') != std::string::npos ? "\\" : "/") + file;
}

}  // namespace

Value EmulatorEntry::to_value() const {
  ValueList arg_list;
  for (const auto& a : args) arg_list.emplace_back(a);
  return Value::map({{"id", id},
                     {"kind", kind},
                     {"name", name},
                     {"instance", instance},
                     {"exe", exe},
                     {"args", Value(std::move(arg_list))},
                     {"serial", serial},
                     {"port_source", port_source},
                     {"status", status},
                     {"install_dir", install_dir},
                     {"message", message}});
}

// Byte order marks are tested first and removed, as they settle the encoding. Text without one is
// examined for UTF-16 and otherwise taken as UTF-8, with invalid bytes dropped.
std::string decode_config_bytes(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return utf8_drop_invalid(bytes.substr(3));
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return utf16_to_utf8(bytes.substr(2), true);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return utf16_to_utf8(bytes.substr(2), false);
  // Must come before the UTF-8 path. Erasing zero bytes there would rescue the ASCII letters of a
  // UTF-16 text but garble the rest.
  if (auto le = bomless_utf16(bytes)) return utf16_to_utf8(bytes, *le);
  std::string text = utf8_drop_invalid(bytes);
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text;
}

// Reads lines such as bst.instance.Nougat64.status.adb_port="5555": the key is Nougat64, the
// property status.adb_port and the value 5555. Blanks around the equals sign are allowed.
std::vector<EmulatorInstance> parse_bluestacks_conf(const std::optional<std::string>& text) {
  std::vector<EmulatorInstance> out;
  if (!text || text->empty()) return out;
  static constexpr std::string_view PREFIX = "bst.instance.";
  for (std::string_view line : emulyator_split_lines(*text)) {
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (line.substr(i, PREFIX.size()) != PREFIX) continue;
    i += PREFIX.size();
    size_t key_start = i;
    while (i < line.size() && line[i] != '.' && line[i] != '=' && !is_blank(line[i])) ++i;
    if (i == key_start || i >= line.size() || line[i] != '.') continue;
    std::string key(line.substr(key_start, i - key_start));
    ++i;
    // The key ended at the first dot, but the property runs on through further dots; otherwise
    // status.adb_port would be read as status.
    size_t prop_start = i;
    while (i < line.size() && line[i] != '=' && !is_blank(line[i])) ++i;
    if (i == prop_start) continue;
    std::string prop(line.substr(prop_start, i - prop_start));
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size() || line[i] != '=') continue;
    ++i;
    while (i < line.size() && is_blank(line[i])) ++i;
    std::string_view raw = line.substr(i);
    while (!raw.empty() && is_blank(raw.back())) raw.remove_suffix(1);
    std::string value = unquote(raw);

    // A well-formed line creates the instance even if its property is not used below, so an
    // instance without a name or port is still listed.
    EmulatorInstance& inst = instance_for(out, key);
    if (prop == "display_name") {
      inst.name = value;
    } else if (prop == "status.adb_port") {
      if (all_digits(value)) inst.adb_port = value;
    } else if (prop == "adb_port") {
      // Only fills a gap, while status.adb_port overwrites. With adb_port 5555 and status.adb_port
      // 5565, the result is 5565 in either order of the lines.
      if (inst.adb_port.empty() && all_digits(value)) inst.adb_port = value;
    }
  }
  return out;
}

// Ports go up in steps of two from 5555, so index 3 gives 5561. The limit of four digits keeps the
// sum small: 9999 gives 25553.
std::string ldplayer_port_for_index(const std::string& index) {
  if (!all_digits(index) || index.size() > 4) return "";
  int port = 5555 + 2 * std::stoi(index);
  return port <= 65535 ? std::to_string(port) : "";
}

// A line "2,Farm,0,0,1" gives key 2, name Farm, running = true (the fifth field is 1) and port
// 5559. The port is computed from the index, not read from the line.
std::vector<EmulatorInstance> parse_ldconsole_list2(const std::optional<std::string>& text) {
  std::vector<EmulatorInstance> out;
  if (!text || text->empty()) return out;
  for (std::string_view raw : emulyator_split_lines(*text)) {
    std::string line = trim(raw);
    if (line.empty()) continue;
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
      size_t comma = line.find(',', start);
      fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    // Along with the digit test below, this passes over lines that are not instance rows, such as
    // a plain message from the console.
    if (fields.size() < 2) continue;
    std::string idx = trim(fields[0]);
    if (!all_digits(idx)) continue;
    EmulatorInstance inst;
    inst.key = idx;
    inst.name = trim(fields[1]);
    if (inst.name.empty()) inst.name = "LDPlayer " + idx;
    // A row with fewer than five fields is still accepted and counts as not running.
    inst.running = fields.size() >= 5 && trim(fields[4]) == "1";
    inst.adb_port = ldplayer_port_for_index(idx);
    out.push_back(std::move(inst));
  }
  return out;
}

std::string serial_for_port(std::string_view port) {
  std::string p = trim(port);
  if (!all_digits(p) || p.size() > 5) return "";
  int n = std::stoi(p);
  if (n < 1 || n > 65535) return "";
  return "127.0.0.1:" + std::to_string(n);
}

// Reads the entry as it is now, so it must be called again after a change of status. A status that
// is neither ready nor running gets the text about missing files.
std::string emulator_message(const EmulatorEntry& entry) {
  const std::string name = entry_name(entry);
  if (entry.status == STATUS_READY) {
    if (!entry.serial.empty()) {
      std::string msg = name + " \xE2\x80\x94 tayyor \xC2\xB7 ADB " + entry.serial;
      if (!entry.port_source.empty()) msg += " (manba: " + entry.port_source + ")";
      return msg;
    }
    return name + " \xE2\x80\x94 tayyor \xC2\xB7 ADB porti noma'lum (ishga tushgach \xC2\xAB" "Yangilash\xC2\xBB bilan aniqlanadi)";
  }
  if (entry.status == STATUS_RUNNING)
    return name + " \xE2\x80\x94 ishlayapti \xC2\xB7 ADB " + (entry.serial.empty() ? std::string("?") : entry.serial);
  return name + " \xE2\x80\x94 ro'yxatda bor, lekin FAYLLARI YO'Q (o'chirilgan?): " +
         (entry.exe.empty() ? std::string("?") : entry.exe);
}

std::vector<EmulatorEntry> build_bluestacks_entries(const std::string& install_dir,
                                                    const std::optional<std::string>& conf_text,
                                                    bool launcher_exists) {
  std::vector<EmulatorEntry> out;
  if (install_dir.empty()) return out;
  auto instances = parse_bluestacks_conf(conf_text);
  if (instances.empty()) instances.push_back(EmulatorInstance{"", "BlueStacks", "", false});
  for (const auto& inst : instances) {
    EmulatorEntry e;
    e.id = inst.key.empty() ? "bluestacks" : "bluestacks:" + inst.key;
    e.kind = "BlueStacks";
    e.name = !inst.name.empty() ? inst.name : (!inst.key.empty() ? inst.key : "BlueStacks");
    e.instance = inst.key;
    e.exe = join_path(install_dir, "HD-Player.exe");
    if (!inst.key.empty()) e.args = {"--instance", inst.key};
    // The parser checked only for digits; the range is checked here. A configured port of 70000
    // leaves the serial and its source empty, but the entry stays and can still be launched.
    e.serial = serial_for_port(inst.adb_port);
    e.port_source = e.serial.empty() ? "" : "bluestacks.conf";
    e.status = launcher_exists ? STATUS_READY : STATUS_MISSING_FILES;
    e.install_dir = install_dir;
    e.message = emulator_message(e);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<EmulatorEntry> build_ldplayer_entries(const std::string& install_dir,
                                                  const std::optional<std::string>& list_text, bool launcher_exists) {
  std::vector<EmulatorEntry> out;
  if (install_dir.empty()) return out;
  auto instances = parse_ldconsole_list2(list_text);
  // Without a usable list, instance 0 is assumed; 5555 is what ldplayer_port_for_index gives for
  // index 0.
  if (instances.empty()) instances.push_back(EmulatorInstance{"0", "LDPlayer", "5555", false});
  for (const auto& inst : instances) {
    EmulatorEntry e;
    e.id = "ldplayer:" + inst.key;
    e.kind = "LDPlayer";
    e.name = !inst.name.empty() ? inst.name : "LDPlayer " + inst.key;
    e.instance = inst.key;
    e.exe = join_path(install_dir, "ldconsole.exe");
    e.args = {"launch", "--index", inst.key};
    e.serial = serial_for_port(inst.adb_port);
    e.port_source = e.serial.empty() ? "" : LDPLAYER_PORT_SOURCE;
    e.status = launcher_exists ? STATUS_READY : STATUS_MISSING_FILES;
    e.install_dir = install_dir;
    e.message = emulator_message(e);
    out.push_back(std::move(e));
  }
  return out;
}

// Lines starting with # or ; and lines without an equals sign or a key are skipped. The split is
// at the first equals sign, so a value may contain more of them. Section headers are not tracked.
std::vector<std::pair<std::string, std::string>> parse_ini_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view raw : emulyator_split_lines(text)) {
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(std::string_view(line).substr(0, eq));
    std::string value = trim(std::string_view(line).substr(eq + 1));
    if (key.empty()) continue;
    // A repeated key keeps its first position but takes the last value.
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& kv) { return kv.first == key; });
    if (it != out.end())
      it->second = value;
    else
      out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

// An empty path is left for the caller to fill in. config_text may be absent, in which case the
// display name comes from the AVD's name.
AvdInfo parse_avd(const std::string& name, std::string_view ini_text, const std::optional<std::string>& config_text) {
  AvdInfo info;
  info.name = name;
  for (const auto& [k, v] : parse_ini_pairs(ini_text)) {
    if (k == "path") info.path = v;
    else if (k == "target") info.target = v;
  }
  if (config_text) {
    for (const auto& [k, v] : parse_ini_pairs(*config_text))
      if (k == "avd.ini.displayname" && !v.empty()) info.display_name = v;
  }
  // Underscores become blanks for display only, so Pixel_5 shows as "Pixel 5" while info.name
  // keeps the form that -avd needs.
  if (info.display_name.empty()) {
    info.display_name = name;
    std::replace(info.display_name.begin(), info.display_name.end(), '_', ' ');
  }
  return info;
}

// Assigns each AVD a free console port in advance, so its serial is known before it starts. If the
// second of the possible ports is taken, two AVDs get the first and the third.
std::vector<EmulatorEntry> build_avd_entries(const std::vector<AvdInfo>& avds, const std::string& emulator_exe,
                                             const std::vector<std::string>& listed_serials) {
  std::set<int> taken;
  for (const auto& s : listed_serials) {
    // "emulator-" has 9 characters, so a total of 14 allows at most five digits for stoi.
    if (s.rfind("emulator-", 0) == 0 && all_digits(s.substr(9)) && s.size() <= 14) taken.insert(std::stoi(s.substr(9)));
    size_t colon = s.rfind(':');
    const std::string host = colon == std::string::npos ? "" : s.substr(0, colon);
    if ((host == "127.0.0.1" || host == "localhost") && all_digits(s.substr(colon + 1)) && s.size() - colon <= 6)
      taken.insert(std::stoi(s.substr(colon + 1)) - 1);  // a network serial is console + 1
  }
  std::vector<EmulatorEntry> out;
  int next = 0;
  for (const auto& avd : avds) {
    while (next < AVD_MAX_INSTANCES && taken.count(AVD_FIRST_CONSOLE_PORT + 2 * next)) ++next;
    EmulatorEntry e;
    e.id = "avd:" + avd.name;
    e.kind = "Android Emulator";
    e.name = avd.display_name.empty() ? avd.name : avd.display_name;
    e.instance = avd.name;
    e.exe = emulator_exe;
    e.args = {"-avd", avd.name};
    // When the ports run out, the entry is still made, but without -port and without a serial.
    if (next < AVD_MAX_INSTANCES) {
      // The increment uses the port up, so the next AVD cannot get the same one.
      const int port = AVD_FIRST_CONSOLE_PORT + 2 * next++;
      e.args.push_back("-port");
      e.args.push_back(std::to_string(port));
      e.serial = "emulator-" + std::to_string(port);
      e.port_source = AVD_PORT_SOURCE;
    }
    e.status = emulator_exe.empty() ? STATUS_MISSING_FILES : STATUS_READY;
    e.install_dir = avd.path;
    e.message = emulator_message(e);
    out.push_back(std::move(e));
  }
  return out;
}

// The port goes into both the --port argument and the serial, which keeps the two in step. If it
// is outside 1 to 65535 the serial stays empty.
EmulatorEntry build_vdevice_entry(const std::string& exe, const std::string& scenario_path, int port) {
  EmulatorEntry e;
  e.id = "vdevice";
  e.kind = "Sarvik vdevice";
  e.name = "Sarvik virtual device";
  e.exe = exe;
  e.args = {"--port", std::to_string(port)};
  if (!scenario_path.empty()) {
    e.args.push_back("--scenario");
    e.args.push_back(scenario_path);
  }
  e.serial = serial_for_port(std::to_string(port));
  e.port_source = e.serial.empty() ? "" : "sarvik-vdevice --port";
  e.status = exe.empty() ? STATUS_MISSING_FILES : STATUS_READY;
  e.message = emulator_message(e);
  return e;
}

// Makes entries for devices that no other entry covers. They have no exe, so launch_emulator
// refuses them, and they start out as running because adb already lists them.
std::vector<EmulatorEntry> build_listed_entries(const std::vector<ListedSerial>& listed,
                                                const std::vector<EmulatorEntry>& known) {
  auto known_serial = [&](const std::string& serial) {
    // One emulator can be listed under a different serial than its entry carries. The twin is
    // therefore computed for both sides, so a match is found whichever of them has the other form.
    auto twin = console_serial_twin(serial);
    for (const auto& k : known) {
      if (k.serial.empty()) continue;
      if (k.serial == serial || (twin && k.serial == *twin)) return true;
      if (auto ktwin = console_serial_twin(k.serial); ktwin && *ktwin == serial) return true;
    }
    return false;
  };
  std::vector<EmulatorEntry> out;
  for (const auto& d : listed) {
    if (d.serial.empty() || known_serial(d.serial)) continue;
    EmulatorEntry e;
    e.id = "adb:" + d.serial;
    e.kind = "ADB";
    // The serial is added to the model so that two devices of the same model can be told apart.
    e.name = d.model.empty() ? d.serial : d.model + " (" + d.serial + ")";
    e.instance = d.serial;
    e.serial = d.serial;
    e.port_source = "adb devices";
    e.status = STATUS_RUNNING;
    e.message = emulator_message(e);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace sarvik::device
