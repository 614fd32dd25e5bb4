/*
 * Decides whether a card read from the screen is a given account, and carries the rotation state
 * to and from a JSON file. Parsing forgives single fields, which keep their defaults when
 * unusable, but throws when the text is not a JSON object; loading turns that into a warning and a
 * default state. Fields it does not know travel as JSON text inside the state and are written back
 * on saving.
 */
#include "accounts/rotation_state.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "accounts/account_messages.h"
#include "accounts/account_switch_log.h"
#include "accounts/account_switch_rules.h"
#include "accounts/avatar_hash.h"
#include "app/file_util.h"

namespace sarvik::accounts {

namespace {

using ojson = nlohmann::ordered_json;

// Must list the keys rotation_state_json writes itself; a key left out here would also be carried
// along among the unknown fields.
const char* const KNOWN_FIELDS[] = {"current_account", "known_accounts", "rotation_index", "attacks_since_switch",
                                    "last_switch_ts"};

std::optional<int64_t> whole(const ojson& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    return u <= uint64_t(std::numeric_limits<int64_t>::max()) ? std::optional<int64_t>(int64_t(u)) : std::nullopt;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Accepts 5.0 as 5 but not 5.5. The 9e15 limit lies below 2^53, so the double still holds the
    // integer exactly.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return int64_t(d);
  }
  return std::nullopt;
}

int clamp_int(int64_t v) {
  // 3000000000 becomes 2147483647, where a plain cast would wrap to a negative number.
  return int(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

std::vector<std::string> RotationState::known_names() const {
  std::vector<std::string> names;
  for (const auto& a : known_accounts) names.push_back(a.name);
  return names;
}

// A matching name is required first. If card_is_target does not settle it among the known names,
// the avatar decides: it must lie within LOOSE_AVATAR_DISTANCE of the target and strictly closer
// than to other known avatars. With the target at 10, another account at 10 gives false, at 11
// true.
bool card_is_account(const std::string& card_name, uint64_t card_hash, const KnownAccount& target,
                     const std::vector<KnownAccount>& known) {
  if (!names_match(card_name, target.name)) return false;
  std::vector<std::string> names;
  for (const auto& k : known) names.push_back(k.name);
  if (card_is_target(card_name, target.name, names)) return true;
  // A hash of 0 means no avatar, so a distance to it would say nothing about likeness.
  if (card_hash == 0 || target.avatar_hash == 0) return false;
  const int to_target = hash_distance(card_hash, target.avatar_hash);
  if (to_target > LOOSE_AVATAR_DISTANCE) return false;
  for (const auto& k : known) {
    if (k.name == target.name || k.avatar_hash == 0) continue;
    if (hash_distance(card_hash, k.avatar_hash) <= to_target) return false;
  }
  return true;
}

RotationState parse_rotation_state(const std::string& text) {
  const ojson j = ojson::parse(text, nullptr, false);
  if (j.is_discarded()) throw std::runtime_error("JSON emas");
  if (!j.is_object()) throw std::runtime_error("JSON obyekt emas");
  RotationState s;
  if (auto it = j.find("current_account"); it != j.end() && it->is_string() && !it->get<std::string>().empty())
    s.current_account = it->get<std::string>();
  if (auto it = j.find("known_accounts"); it != j.end() && it->is_array()) {
    for (const auto& entry : *it) {
      if (!entry.is_object()) continue;
      auto name = entry.find("name");
      if (name == entry.end() || !name->is_string() || name->get<std::string>().empty()) continue;
      KnownAccount a;
      a.name = name->get<std::string>();
      if (auto h = entry.find("avatar_hash"); h != entry.end()) {
        // Read as unsigned directly, because a hash whose first cell is bright has its top bit set
        // and does not fit int64_t.
        if (h->is_number_unsigned()) a.avatar_hash = h->get<uint64_t>();
        else if (auto w = whole(*h); w && *w >= 0) a.avatar_hash = uint64_t(*w);
      }
      s.known_accounts.push_back(std::move(a));
    }
  }
  if (auto it = j.find("rotation_index"); it != j.end())
    if (auto w = whole(*it)) s.rotation_index = clamp_int(*w);
  // A negative count is ignored and the default stays, whereas rotation_index above accepts
  // negative values.
  if (auto it = j.find("attacks_since_switch"); it != j.end())
    if (auto w = whole(*it); w && *w >= 0) s.attacks_since_switch = clamp_int(*w);
  if (auto it = j.find("last_switch_ts"); it != j.end() && it->is_number()) {
    const double d = it->get<double>();
    if (std::isfinite(d) && d >= 0) s.last_switch_ts = d;
  }
  ojson unknown = ojson::object();
  for (const auto& [key, value] : j.items()) {
    bool known = false;
    for (const char* k : KNOWN_FIELDS) known = known || key == k;
    if (!known) unknown[key] = value;
  }
  s.unknown_fields = unknown.dump();
  return s;
}

std::string rotation_state_json(const RotationState& s) {
  ojson j = ojson::object();
  j["current_account"] = s.current_account ? ojson(*s.current_account) : ojson(nullptr);
  ojson known = ojson::array();
  for (const auto& a : s.known_accounts) known.push_back(ojson{{"name", a.name}, {"avatar_hash", a.avatar_hash}});
  j["known_accounts"] = known;
  j["rotation_index"] = s.rotation_index;
  j["attacks_since_switch"] = s.attacks_since_switch;
  j["last_switch_ts"] = s.last_switch_ts;
  // Text that does not parse to an object adds nothing. On a shared key the state's own value
  // wins.
  const ojson unknown = ojson::parse(s.unknown_fields, nullptr, false);
  if (unknown.is_object())
    for (const auto& [key, value] : unknown.items())
      if (!j.contains(key)) j[key] = value;
  // A broken byte in a name (OCR gives ASCII only, a user's file may not) is replaced rather
  // than losing the whole state.
  return j.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
}

RotationState load_rotation_state(const std::string& path) {
  std::error_code ec;
  // A missing file is a normal start and gives the default state without a warning.
  if (!std::filesystem::exists(path, ec)) return RotationState();
  try {
    const auto text = read_file(path);
    if (!text) throw std::runtime_error("fayl o'qilmadi");
    return parse_rotation_state(*text);
  } catch (const std::exception& e) {
    account_switch_log.warning(text::STATE_UNREADABLE, e.what());
  }
  return RotationState();
}

bool save_rotation_state(const std::string& path, const RotationState& state) {
  try {
    const std::filesystem::path p(path);
    // A bare file name has no parent, and create_directories would be handed an empty path.
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    write_file_atomic(path, rotation_state_json(state));
    return true;
  } catch (const std::exception& e) {
    account_switch_log.warning(text::STATE_NOT_SAVED, e.what());
  }
  return false;
}

}  // namespace sarvik::accounts
