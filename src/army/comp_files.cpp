/*
 * Reads army compositions from Markdown or YAML files and lays them over an existing table. Each
 * source goes through drop_invalid_utf8, is cut into fenced blocks, and read_block recognises one
 * of three layouts and passes its presets to normalize_comp. load_comps then checks each preset
 * against its camp before storing it, so later sources override earlier ones unless they overflow.
 * Missing, unreadable or unparsable input is skipped and the rest still loads.
 */
#include "army/comp_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/file_util.h"
#include "app/log.h"
#include "app/yaml_io.h"

namespace sarvik::army {

namespace {

const logging::Logger army_log("army");

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for the negative values that
  // non-ASCII bytes can have as plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Drops byte sequences that are not valid UTF-8.
std::string drop_invalid_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    // The lead byte gives the sequence length; 0 marks a stray continuation byte or an impossible
    // lead.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= in.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) >> 6) == 0x2;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII characters.
    if (ok && len == 2) ok = c >= 0xC2;
    if (ok && len == 3) {
      const unsigned char c1 = static_cast<unsigned char>(in[i + 1]);
      // The second byte rules out overlong forms after 0xE0 and UTF-16 surrogates after 0xED.
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    }
    if (ok && len == 4) {
      const unsigned char c1 = static_cast<unsigned char>(in[i + 1]);
      // These limits reject overlong forms after 0xF0 and code points above U+10FFFF.
      ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      // Only one byte is dropped, so a good character right after a bad one survives: C3 41 loses
      // C3 and keeps "A".
      ++i;
    }
  }
  return out;
}

// Tests for the presence of a key, not its content. In the bare layout this keeps top-level
// entries such as settings or titles from becoming presets.
bool has_units(const Value& v) {
  return v.is_map() && (v.find("troops") || v.find("spells") || v.find("sieges") || v.find("heroes"));
}

std::string comp_file_text_of(const Value* v) {
  if (!v || v->is_null() || v->is_list() || v->is_map()) return "";
  return v->is_string() ? v->as_string() : v->to_display();
}

// An `army_presets:` item in the normalised input form.
std::optional<std::pair<std::string, Composition>> preset_item(const Value& item) {
  if (!item.is_map()) return std::nullopt;
  const Value* id = item.find("id");
  // An absent or empty id gives way to the name; if neither yields a key, the item is dropped.
  if (!id || comp_file_text_of(id).empty()) id = item.find("name");
  const std::optional<std::string> key = normalize_comp_name(comp_file_text_of(id));
  if (!key) return std::nullopt;

  Value input = Value::map();
  const std::string name = comp_file_text_of(item.find("name"));
  input.as_map().set("label", name.empty() ? comp_file_text_of(item.find("id")) : name);
  for (const char* field : {"th_range", "difficulty", "best_for", "troops", "spells"}) {
    // Absent fields are left out and not set to null, so normalize_comp sees them as missing.
    if (const Value* v = item.find(field)) input.as_map().set(field, *v);
  }
  const std::string siege = comp_file_text_of(item.find("siege_machine"));
  // Wrapping the text in a list makes norm_units read it as one machine with a count of 1.
  if (!siege.empty()) input.as_map().set("sieges", Value::list({Value(siege)}));
  const std::string hero_rule = lower_ascii(comp_file_text_of(item.find("hero_rule")));
  ValueList heroes;
  for (const auto& hero : ALL_HEROES) {
    // The rule is free text, searched for each known hero key as a substring. The resulting order
    // is that of ALL_HEROES, not of the text.
    if (hero_rule.find(hero) != std::string::npos) heroes.emplace_back(hero);
  }
  input.as_map().set("heroes", Value(std::move(heroes)));
  // Set regardless of what the item says, so a preset in this layout is never loaded as verified.
  input.as_map().set("verified", false);
  input.as_map().set("bot_suitable", true);

  std::vector<std::string> step_texts;
  Value deploy = Value::map();
  if (const Value* steps = item.find("deploy_order"); steps && steps->is_list()) {
    // normalize_comp has no field for `steps`, so the list ends up unchanged in deploy.extra.
    deploy.as_map().set("steps", *steps);
    for (const Value& step : steps->as_list()) {
      const std::string t = step.is_map() ? comp_file_text_of(step.find("action")) : comp_file_text_of(&step);
      if (!t.empty()) step_texts.push_back(t);
    }
  }
  input.as_map().set("deploy", std::move(deploy));
  std::string notes;
  for (size_t i = 0; i < step_texts.size(); ++i) notes += (i ? "; " : "") + step_texts[i];
  // The target selection serves as the note only when no step had any text.
  if (notes.empty()) notes = comp_file_text_of(item.find("target_selection"));
  input.as_map().set("notes", notes);
  return std::make_pair(*key, normalize_comp(input));
}

// The layouts are tried in order: a `comps` map, an `army_presets` list, then a bare map of
// presets. The first that matches ends the search, so a document mixing them yields only that one.
void read_block(const Value& doc, CompTable& out) {
  if (!doc.is_map()) return;
  auto add = [&](const std::string& raw_key, const Value& preset) {
    const std::optional<std::string> key = normalize_comp_name(raw_key);
    // Assignment makes the last of several raw keys that normalise alike win.
    if (key && preset.is_map()) out[*key] = normalize_comp(preset);
  };
  if (const Value* comps = doc.find("comps"); comps && comps->is_map()) {
    for (const auto& [k, v] : comps->as_map()) add(k, v);
    return;
  }
  if (const Value* presets = doc.find("army_presets"); presets && presets->is_list()) {
    for (const Value& item : presets->as_list()) {
      if (auto p = preset_item(item)) out[p->first] = std::move(p->second);
    }
    return;
  }
  for (const auto& [k, v] : doc.as_map()) {
    if (has_units(v)) add(k, v);
  }
}

}  // namespace

std::vector<std::string> extract_yaml_blocks(std::string_view text) {
  std::vector<std::string> blocks;
  size_t pos = 0;
  while (true) {
    const size_t fence = text.find("```", pos);
    if (fence == std::string_view::npos) break;
    size_t p = fence + 3;
    size_t word_end = p;
    while (word_end < text.size() && std::isalpha(static_cast<unsigned char>(text[word_end]))) ++word_end;
    const std::string word = lower_ascii(text.substr(p, word_end - p));
    p = word_end;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r')) ++p;
    // Nothing but blanks may follow the language word, so a fence like "yaml title" is not taken
    // as a block.
    if ((word != "yaml" && word != "yml") || p >= text.size() || text[p] != '\n') {
      // Only this fence is skipped, so the closing fence of a block in another language is tested
      // as an opener in turn.
      pos = fence + 3;
      continue;
    }
    const size_t body = p + 1;
    const size_t close = text.find("```", body);
    // A block without a closing fence is left out, along with the rest of the text.
    if (close == std::string_view::npos) break;
    blocks.emplace_back(text.substr(body, close - body));
    pos = close + 3;
  }
  return blocks;
}

CompTable parse_comps_document(std::string_view text) {
  CompTable out;
  std::vector<std::string> blocks = extract_yaml_blocks(text);
  if (blocks.empty()) blocks.emplace_back(text);
  for (const auto& block : blocks) {
    try {
      read_block(yaml::parse(block, "army_comps"), out);
    } catch (const std::exception&) {
      // A broken block is skipped; the others still count.
    }
  }
  return out;
}

CompTable load_comps(const std::vector<std::string>& sources, const CompTable* base) {
  CompTable table = base ? *base : ARMY_COMPS();
  for (const auto& source : sources) {
    std::error_code ec;
    if (!std::filesystem::exists(source, ec)) continue;
    // Cleared first so that a stale error from an earlier call is not reported for this file.
    errno = 0;
    const std::optional<std::string> raw = read_file(source);
    if (!raw) {
      army_log.debug("army: sostav manbasi o'qilmadi (%s): %s", source, errno ? std::strerror(errno) : "read error");
      continue;
    }
    const CompTable presets = parse_comps_document(drop_invalid_utf8(*raw));
    if (presets.empty()) continue;
    army_log.info("Armiya sostavlari yuklandi: %s → %d preset", source, presets.size());
    for (const auto& [key, found] : presets) {
      Composition preset = found;
      const auto existing = table.find(key);
      // A preset without a reference level inherits that of the entry it would replace. This must
      // precede validate_comp so the check sees the inherited level. The range is inherited only
      // in this case too.
      if (!preset.th_ref && existing != table.end()) {
        preset.th_ref = existing->second.th_ref;
        if (preset.th_range.empty()) preset.th_range = existing->second.th_range;
      }
      const CompValidation v = validate_comp(preset);
      if (v.fits == false) {
        const bool known = existing != table.end();
        army_log.warning("Sostav '%s' lager sig'imidan oshadi (%d > %s) — %s", key, v.total, *v.capacity,
                         known ? "o'rnatilgan variant saqlandi" : "sig'imga moslab kichraytirildi");
        // An overflowing preset leaves the existing entry alone, whether that came from the base
        // table or an earlier source.
        if (known) continue;
        preset = scale_comp_to_capacity(preset, v.capacity);
        // Scaling changed the unit counts, so a verified mark from the file no longer describes
        // this army.
        preset.verified = false;
      }
      table[key] = std::move(preset);
    }
  }
  return table;
}

}  // namespace sarvik::army
