// The rotation state file (logs/rotation_state.json): which account the game is on, the
// accounts found in the panel, and the counters of the rotation. Written atomically, so a
// crash mid-write leaves the old file or the new one; other programs (the GUI) read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sarvik::accounts {

struct KnownAccount {
  std::string name;
  uint64_t avatar_hash = 0;  // 0 when unknown
  bool operator==(const KnownAccount&) const = default;
};

struct RotationState {
  std::optional<std::string> current_account;  // normalised name read by OCR
  std::vector<KnownAccount> known_accounts;    // panel order
  int rotation_index = -1;
  int attacks_since_switch = 0;
  double last_switch_ts = 0.0;  // Unix seconds of the last switch or seeding; 0 = never
  // Fields of the file this program does not know, kept as they were (a JSON object's text).
  std::string unknown_fields = "{}";

  std::vector<std::string> known_names() const;
};

// Whether the card read as (`card_name`, `card_hash`) is `target`: its name must match the
// target's; when another known account's name fits the reading as well, the avatar decides
// (closer to the target's than to any other's, and within the loose limit).
bool card_is_account(const std::string& card_name, uint64_t card_hash, const KnownAccount& target,
                     const std::vector<KnownAccount>& known);

// The state in the file: defaults when it is missing (quietly) or unreadable (with a
// warning). Fields of the wrong type take their defaults; entries of known_accounts without
// a name are left out.
RotationState load_rotation_state(const std::string& path);
// False (with a warning) when the file could not be written.
bool save_rotation_state(const std::string& path, const RotationState& state);

// The file's text: UTF-8, indentation 2, non-ASCII characters as they are.
std::string rotation_state_json(const RotationState& state);
// Throws std::runtime_error when the text is not a JSON object.
RotationState parse_rotation_state(const std::string& text);

}  // namespace sarvik::accounts
