/*
 * Brings an older configuration up to CONFIG_VERSION by replacing values that still equal an old
 * default, in memory through the tree and on disk through the YAML text. Comparing versions picks
 * the table rows that are due, and the config_version marker stored afterwards keeps them from
 * being due again. The text pass edits single lines instead of dumping the tree, so the user's
 * comments and layout survive. Before the file is replaced, the edited text is parsed again and
 * must equal a tree that received the same changes.
 */
#include "app/migrations.h"
#include "app/text_util.h"

#include <unistd.h>

#include <cctype>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "app/config.h"
#include "app/file_util.h"
#include "app/safe_print.h"
#include "app/text_format.h"
#include "app/yaml_io.h"

namespace sarvik {

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 0x7F have where char is signed.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An absent key and a null value both give "", which version_key turns into {0}, older than the
// rows in the table. A version written without quotes may have been read as a number, so it goes
// through to_display.
std::string version_text(const Value* v) {
  if (!v || v->is_null()) return "";
  return v->is_string() ? v->as_string() : v->to_display();
}

// Plain text form of a stale or new value inside YAML text.
std::string plain_text(const Value& v) {
  if (v.is_bool()) return v.as_bool() ? "true" : "false";
  if (v.is_null()) return "null";
  if (v.is_string()) return v.as_string();
  return v.to_display();
}

// Compares the text of a line, not a parsed value. One pair of matching outer quotes is dropped
// first, so "false", 'false' and False all match a stale false. Other types need the exact
// spelling of plain_text: the same number written in another form does not match and the line
// stays as it is.
bool text_matches_stale(const std::string& value_text, const Value& stale) {
  std::string t = trim(value_text);
  if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) t = t.substr(1, t.size() - 2);
  if (stale.is_bool()) {
    std::string l = lower(t);
    return (l == "true" || l == "false") && (l == "true") == stale.as_bool();
  }
  if (stale.is_string() && stale.as_string().empty()) return t.empty();
  return t == plain_text(stale);
}

// Gives the YAML spelling of a new value. An empty string must be written as "" even without
// `quote`, since nothing after the colon would read back as null. Other strings are written bare
// unless `quote` is set, as it is for the version marker, whose text should stay a string.
std::string render_new(const Value& v, bool quote) {
  if (quote) return "\"" + plain_text(v) + "\"";
  if (v.is_bool()) return v.as_bool() ? "true" : "false";
  if (v.is_null()) return "null";
  if (v.is_string() && v.as_string().empty()) return "\"\"";
  return plain_text(v);
}

struct SplitValue {
  std::string value;
  std::string comment;
};

// Splits what follows the colon so that value plus comment can be put together again. For `15  #
// steps` the value is `15` and the comment is ` # steps`: the comment keeps one blank before the
// '#', and further blanks are dropped from the value.
SplitValue split_value_comment(const std::string& rest) {
  std::string r = rest;
  while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
  // A quoted value ends at the next quote of the same kind, so a '#' inside the quotes does not
  // start a comment. Everything after the closing quote, blanks included, counts as comment.
  // Without a closing quote the whole rest is the value.
  if (!r.empty() && (r[0] == '"' || r[0] == '\'')) {
    size_t close = r.find(r[0], 1);
    if (close != std::string::npos) return {r.substr(0, close + 1), r.substr(close + 1)};
    return {r, ""};
  }
  for (size_t i = 0; i < r.size(); ++i) {
    if (r[i] != '#') continue;
    if (i == 0) return {"", r};
    // YAML starts a comment only where a blank precedes the '#', so `a#b` remains one value. A '#'
    // right at the start means that the key has no value on this line.
    if (r[i - 1] == ' ' || r[i - 1] == '\t') {
      std::string value = r.substr(0, i - 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      return {value, r.substr(i - 1)};
    }
  }
  std::string value = r;
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  return {value, ""};
}

// Returns copies, so the parts outlive the argument. "village.auto_upgrade" gives {"village",
// "auto_upgrade"}, and a key without a dot gives one part.
std::vector<std::string> split_dotted_owned(const std::string& dotted) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t dot = dotted.find('.', start);
    out.push_back(dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

// One "key: rest" line of block YAML, split by a single left-to-right scan: the indent (blanks
// and tabs), a key that starts with a letter or '_' and goes on with letters, digits, '_' or
// '-', blanks, the colon, blanks, and the rest.
struct KeyLine {
  std::string_view indent;
  std::string_view key;
  std::string_view key_gap;
  std::string_view separator;
  std::string_view rest;
};

bool is_key_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_key_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// The views in the result point into `line`, which must outlive them. Lines that begin with a list
// dash, a quote or a '#' give no result, as does a key with no colon after it. An empty `rest` is
// valid and is how the parent of a nested block looks.
std::optional<KeyLine> scan_key_line(std::string_view line) {
  size_t i = 0;
  const size_t n = line.size();
  // Advances the shared position `i` past the blanks and returns them, so the order of the calls
  // below follows the order of the parts in the line.
  auto blanks = [&] {
    size_t from = i;
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    return line.substr(from, i - from);
  };
  KeyLine k;
  k.indent = blanks();
  if (i >= n || !is_key_start(line[i])) return std::nullopt;
  size_t key_from = i++;
  while (i < n && is_key_char(line[i])) ++i;
  k.key = line.substr(key_from, i - key_from);
  k.key_gap = blanks();
  if (i >= n || line[i] != ':') return std::nullopt;
  ++i;
  k.separator = blanks();
  k.rest = line.substr(i);
  return k;
}

ConfigMigration row(const char* version, const char* key, Value stale, Value fresh, const char* reason) {
  return ConfigMigration{version, key, std::move(stale), std::move(fresh), reason};
}

}  // namespace

// The table is built on the first call and lives until the program ends, so references to its rows
// stay valid. A row takes effect only where the configuration still holds exactly its stale value;
// another value is taken as the user's choice. A new row needs a version above the markers already
// written to files and not above CONFIG_VERSION, otherwise the default target leaves it out.
const std::vector<ConfigMigration>& CONFIG_MIGRATIONS() {
  static const std::vector<ConfigMigration> rows = {
      row("1.4.9", "dark_elixir_enabled", false, true, "qora eliksir kollektorlari ham yig'ilsin"),
      row("1.4.9", "village.auto_upgrade", false, true, "builder bo'sh bo'lsa binolar ko'tarilsin"),
      row("1.4.9", "build.enabled", false, true, "builder bo'sh bo'lsa yangi binolar qurilsin"),
      row("1.5.0", "adb.serial", "127.0.0.1:5555", "",
          "eski standart port; bo'sh qiymat qurilmani avtomatik aniqlaydi"),
      row("1.6.0", "zoom.steps", 15, 8,
          "15 qadamli zoom buyrug'i emulyator ADB buyruq uzunligi chegarasidan oshadi va 1.7 marta sekin"),
      row("1.7.0", "humanize.enabled", false, true, "inson kabi vaqt tebranishi yoqildi"),
      row("1.7.0", "telemetry.enabled", false, true, "soatlik loot trendi uchun doimiy tarix kerak"),
      row("1.7.0", "dead_base.enabled", false, true,
          "o'lik baza afzalligi (dead_base_shield_roi kalibrlanganda ishlaydi)"),
      row("1.7.0", "trophy.enabled", false, true, "kubok dump rejimi (trophy_roi kalibrlanganda ishlaydi)"),
      row("1.7.0", "trophy.target_high", 999999, 1200,
          "999999 funksiyani amalda o'chirib qo'ygan edi; 1200 past-kubok chegarasi"),
      row("1.7.0", "lab_research.enabled", false, true,
          "laboratoriya avto-tadqiqoti (navigatsiyasi hali amalga oshirilmagan)"),
      row("1.7.0", "donation.enabled", false, true,
          "klan donat so'rovi (navigatsiyasi hali amalga oshirilmagan)"),
      row("1.7.0", "account_switch.switch_after.storage_full", false, true,
          "omborlar to'lguncha farm qilish (account_switch.enabled bo'lganda ishlaydi)"),
  };
  return rows;
}

// Parts are compared as numbers, so "1.10.0" is newer than "1.9.0", which a text comparison would
// reverse. Each piece is read up to its first non-digit: "0-rc" gives 0 and "7b" gives 7. Empty
// text gives {0}, so a configuration without a marker is older than the rows in the table.
std::vector<int64_t> version_key(const std::string& text) {
  std::string t = trim(text);
  while (!t.empty() && (t.front() == '"' || t.front() == '\'')) t.erase(0, 1);
  while (!t.empty() && (t.back() == '"' || t.back() == '\'')) t.pop_back();
  if (t.empty()) return {0};
  std::vector<int64_t> key;
  size_t start = 0;
  while (true) {
    size_t dot = t.find('.', start);
    std::string piece = t.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    int64_t n = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') break;
      n = n * 10 + (c - '0');
      // Stops before the next multiplication could overflow: `n` is at most 2^40 when it is
      // multiplied by ten, which leaves ample room in 64 bits. The remaining digits of such a
      // piece are ignored.
      if (n > (int64_t{1} << 40)) break;
    }
    key.push_back(n);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return key;
}

bool version_less(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

std::vector<ConfigMigration> pending_migrations(const std::string& config_version, const std::string& target) {
  auto have = version_key(config_version);
  auto want = version_key(target);
  std::vector<ConfigMigration> out;
  for (const auto& r : CONFIG_MIGRATIONS()) {
    auto v = version_key(r.version);
    // The lower bound is exclusive and the upper one inclusive. With a marker of "1.5.0" the 1.5.0
    // row is done and the 1.6.0 and 1.7.0 rows are due; with target "1.6.0" only the 1.6.0 row is.
    if (version_less(have, v) && !version_less(want, v)) out.push_back(r);
  }
  return out;
}

std::string migration_value_text(const Value& v) {
  if (v.is_bool()) return v.as_bool() ? "True" : "False";
  if (v.is_string()) return "'" + v.as_string() + "'";
  if (v.is_null()) return "None";
  return v.to_display();
}

// Works on a copy and leaves the argument alone; anything that is not a map is treated as an empty
// configuration. With config_migration set to false the tree comes back without fixes and without
// a new marker, so the rows become due if the switch is removed later.
std::pair<Value, std::vector<std::string>> apply_config_migrations(const Value& config) {
  Value tree = config.is_map() ? config : Value(ValueMap());
  std::vector<std::string> changes;
  const Value* flag = tree.find("config_migration");
  if (flag && flag->is_bool() && !flag->as_bool()) return {tree, changes};
  std::string present = version_text(tree.find("config_version"));
  auto pending = pending_migrations(present);
  if (pending.empty()) {
    // A marker newer than CONFIG_VERSION, such as "1.8.0", is kept, so that running an older
    // program does not lower it and make rows due again. It is stored as text even if it was read
    // as a number.
    bool keep = !present.empty() && !version_less(version_key(present), version_key(CONFIG_VERSION));
    tree.as_map().set("config_version", keep ? Value(present) : Value(CONFIG_VERSION));
    return {tree, changes};
  }
  for (const auto& r : pending) {
    const Value* cur = tree.find_path(r.key);
    // An absent key is not created here; the value must be present and equal to the stale one.
    if (cur && *cur == r.stale) {
      tree.set_path(r.key, r.fresh);
      changes.push_back(r.key + ": " + migration_value_text(r.stale) + " → " + migration_value_text(r.fresh) + " (" +
                        r.reason + ")");
    }
  }
  // The marker moves on even when no row matched. A user who later sets a value back to the stale
  // one therefore keeps it, provided the marker is stored.
  tree.as_map().set("config_version", Value(CONFIG_VERSION));
  return {tree, changes};
}

namespace {

// Every line of the block key `dotted` whose value `match` accepts gets `rendered` as its value.
// With `keep_column`, a comment after the value stays in its column where the new value leaves
// room for it.
template <class Match>
std::pair<std::string, int> replace_scalar_lines(const std::string& raw, const std::string& dotted, Match match,
                                                 const std::string& rendered, bool keep_column = false) {
  const auto target = split_dotted_owned(dotted);
  // The keys that enclose the current line, each with its indent width, outermost first. Widths
  // grow strictly from bottom to top, because entries at least as wide as the new line are popped
  // before it is pushed.
  std::vector<std::pair<int, std::string>> stack;
  std::string out;
  out.reserve(raw.size() + 16);
  int count = 0;
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t nl = raw.find('\n', pos);
    size_t end = nl == std::string::npos ? raw.size() : nl + 1;
    std::string line = raw.substr(pos, end - pos);
    const size_t line_start = pos;
    pos = end;
    // The line's own ending: "\r\n", "\n" or nothing.
    std::string ending;
    std::string body = line;
    if (!body.empty() && body.back() == '\n') {
      body.pop_back();
      ending = "\n";
      if (!body.empty() && body.back() == '\r') {
        body.pop_back();
        ending = "\r\n";
      }
    }
    // A byte-order mark before the first line is kept and not read as part of it.
    std::string_view scanned = body;
    std::string bom;
    if (line_start == 0 && scanned.substr(0, 3) == "\xEF\xBB\xBF") {
      bom = "\xEF\xBB\xBF";
      scanned.remove_prefix(3);
    }
    std::string stripped = trim(std::string(scanned));
    std::optional<KeyLine> m;
    if (!stripped.empty() && stripped[0] != '#') m = scan_key_line(scanned);
    // Blank lines, comments, list items and other lines without a plain key are copied through and
    // leave the stack untouched, so they do not end the block they stand in.
    if (!m) {
      out += line;
      continue;
    }
    std::string indent(m->indent);
    std::string key(m->key);
    std::string key_gap(m->key_gap);
    std::string sep(m->separator);
    std::string rest(m->rest);
    int width = 0;
    for (char c : indent) width += c == '\t' ? 4 : 1;
    while (!stack.empty() && stack.back().first >= width) stack.pop_back();
    // The line's path is the stack's keys and its own; compared in place (a deep file must not
    // cost a copy of the stack per line).
    bool on_target = stack.size() + 1 == target.size() && target.back() == key;
    // For the target "trophy.enabled", an `enabled` line indented by two under `trophy:` finds
    // only `trophy` on the stack and matches. The same key under another parent, or one level
    // deeper, does not.
    for (size_t i = 0; on_target && i < stack.size(); ++i) on_target = stack[i].second == target[i];
    bool replaced = false;
    if (on_target) {
      SplitValue sv = split_value_comment(rest);
      if (match(sv.value)) {
        std::string padding;
        if (keep_column && !sv.comment.empty()) {
          std::string body_rest = rest;
          while (!body_rest.empty() && (body_rest.back() == '\n' || body_rest.back() == '\r')) body_rest.pop_back();
          const size_t comment_at = body_rest.size() - sv.comment.size();
          // Fills up what a shorter value leaves free. In `15  # steps` the comment part starts at
          // offset 3, so writing `8` adds two blanks and the '#' stays at offset 4. A value too
          // long for the gap pushes the comment to the right.
          if (comment_at > rendered.size()) padding.assign(comment_at - rendered.size(), ' ');
        }
        // YAML needs a blank between the colon and the value, so one is added when the line had
        // none, as in a bare `config_version:`. The other parts are put back as they were scanned.
        out += bom + indent + key + key_gap + ":" + (sep.empty() ? std::string(" ") : sep) + rendered + padding +
               sv.comment + ending;
        ++count;
        replaced = true;
      }
    }
    if (!replaced) out += line;
    // Scalar keys are pushed as well, since the scan does not know yet whether deeper lines
    // follow. The next key at the same or a smaller indent removes them.
    stack.emplace_back(width, key);
  }
  if (count == 0) return {raw, 0};
  return {out, count};
}

}  // namespace

std::pair<std::string, int> replace_config_scalar_text(const std::string& raw, const std::string& dotted,
                                                       const Value& stale, const Value& fresh, bool quote) {
  return replace_scalar_lines(
      raw, dotted, [&](const std::string& value_text) { return text_matches_stale(value_text, stale); },
      render_new(fresh, quote));
}

std::pair<std::string, int> set_config_scalar_text(const std::string& raw, const std::string& dotted,
                                                   const std::string& rendered) {
  // A key whose value is a nested block (nothing after the colon but a comment) is not a scalar.
  return replace_scalar_lines(raw, dotted, [](const std::string& value_text) { return !trim(value_text).empty(); },
                              rendered, true);
}

namespace {

// The text with every "\n" as "\r\n" when the file uses Windows line endings.
std::string with_line_ending(const std::string& block, const std::string& eol) {
  if (eol != "\r\n") return block;
  std::string out;
  out.reserve(block.size() + block.size() / 16);
  for (char c : block) {
    if (c == '\n') out += "\r\n";
    else out += c;
  }
  return out;
}

// True when `text` reads as exactly `expected` (compared in the writer's canonical form, so
// that a .nan equals itself).
bool reads_as(const std::string& text, const Value& expected, const std::string& source) {
  try {
    return yaml::dump(yaml::parse(text, source)) == yaml::dump(expected);
  } catch (const std::exception&) {
    return false;
  }
}

// Throws before anything is written when the path is not writable, which includes a path that does
// not exist.
void write_config_text(const std::string& path, const std::string& text) {
  // A read-only file stays as the user made it, although a rename could replace it.
  if (::access(path.c_str(), W_OK) != 0) throw std::runtime_error("Fayl faqat o'qish uchun: " + path);
  write_file_atomic(path, text);
}

}  // namespace

// Changes only the file; `config` must be the tree read from it, and the caller's copy stays as it
// was. Turning config_migration off stops the value fixes and the marker, but missing sections are
// still added.
std::vector<std::string> migrate_config_file(const std::string& path, const Value& config) {
  std::vector<std::string> changes;
  const Value* flag = config.find("config_migration");
  const bool migrations_on = !(flag && flag->is_bool() && !flag->as_bool());
  const Value* version = config.find("config_version");
  const std::string present = version_text(version);
  const auto pending = migrations_on ? pending_migrations(present) : std::vector<ConfigMigration>{};
  std::vector<std::string> missing;
  for (const auto& [key, value] : CONFIG_DEFAULTS.as_map()) {
    // Only top-level keys are checked, so a section that exists but lacks some of its inner keys
    // is not completed here.
    if (!config.find(key)) missing.push_back(key);
  }
  if (pending.empty() && missing.empty()) return changes;

  auto text = read_file(path);
  if (!text) {
    // Without the text the value fixes are skipped; missing sections cannot be appended.
    if (!missing.empty()) throw std::runtime_error("Config faylini o'qib bo'lmadi: " + path);
    return changes;
  }
  std::string t = *text;
  // A single "\r\n" anywhere decides the ending of the text added below. Edited lines keep their
  // own ending, so a file with mixed endings is not made uniform.
  const std::string eol = t.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  // What the changed text must read as: the tree as read, plus exactly the intended changes.
  Value expected = config;
  std::vector<std::string> fixes;
  if (!pending.empty()) {
    for (const auto& r : pending) {
      auto [nt, n] = replace_config_scalar_text(t, r.key, r.stale, r.fresh);
      // The tree and the list of messages follow the text: a row whose line was not found or holds
      // another value changes none of them, which keeps `expected` in step with `t`.
      if (n > 0) {
        t = std::move(nt);
        fixes.push_back(r.key + " -> " + migration_value_text(r.fresh) + " (" + r.reason + ")");
        if (expected.is_map()) expected.set_path(r.key, r.fresh);
      }
    }
    if (!version) {
      while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
      t += eol + eol + "# Config migratsiya markeri — o'chirmang (bir martalik yangilash uchun)" + eol +
           "config_version: \"" + CONFIG_VERSION + "\"" + eol;
    } else {
      // Also a present key without a value: its line gets the version, no second key is added.
      t = replace_config_scalar_text(t, "config_version", Value(present), Value(CONFIG_VERSION), true).first;
    }
    // Set before the missing sections, the same order in which the text receives them.
    if (expected.is_map()) expected.as_map().set("config_version", Value(CONFIG_VERSION));
  }
  if (!missing.empty()) {
    ValueMap sections;
    for (const auto& k : missing) sections.set(k, *CONFIG_DEFAULTS.find(k));
    // Without this the heading would join an unfinished last line, for example as a comment behind
    // its value.
    if (!t.empty() && t.back() != '\n') t += eol;
    t += eol + "# --- Avto-qo'shilgan (yangi versiya default'lari) ---" + eol +
         with_line_ending(yaml::dump(Value(std::move(sections))), eol);
    if (expected.is_map())
      for (const auto& k : missing) expected.as_map().set(k, *CONFIG_DEFAULTS.find(k));
  }

  // A layout the text step cannot follow (a flow-style or list document, a "..." end marker,
  // keys the line scan misreads) would turn the user's valid file into another or a broken one:
  // such a file is left byte for byte, and the fixes apply in memory only.
  if (!expected.is_map() || !reads_as(t, expected, path)) {
    safe_print_strict(
        "Config fayli o'zgartirilmadi: uning tuzilishini matn sifatida xavfsiz yangilab bo'lmadi (migratsiya va "
        "yetishmagan bo'limlar faqat xotirada qo'llanadi).");
    return changes;
  }
  try {
    write_config_text(path, t);
  } catch (const std::exception& e) {
    // With value fixes alone a failed write is only reported: the old marker is still on disk, so
    // the next load tries again.
    if (!pending.empty()) safe_print_strict(format("Config migratsiyasi yozilmadi (e'tiborsiz): %s", e.what()));
    if (!missing.empty()) throw;  // reaches load_config, which says the repair was skipped
    return changes;
  }
  // Reported only after the write succeeded, so the messages and the returned list describe what
  // is really in the file: first the value fixes, then the names of the added sections.
  for (const auto& f : fixes) {
    safe_print_strict(format("Config migratsiyasi (v%s): %s", CONFIG_VERSION, f));
    changes.push_back(f);
  }
  if (!missing.empty()) {
    std::string names;
    for (size_t i = 0; i < missing.size(); ++i) names += (i ? ", " : "") + missing[i];
    safe_print(format("Config yangilandi — qo'shilgan bo'limlar: %s", names));
    changes.insert(changes.end(), missing.begin(), missing.end());
  }
  return changes;
}

}  // namespace sarvik
