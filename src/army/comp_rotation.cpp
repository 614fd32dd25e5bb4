/*
 * Decides, attack by attack, whether the army preset changes and to which key. The caller owns the
 * attack counter and the candidate list; rotation_step advances a copy of the counter, tests it,
 * and asks select_next_comp for a key only when a change is due. The one state kept between calls
 * is the generator's engine, which advances only on random draws.
 */
#include "army/comp_rotation.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace sarvik::army {

RotationRng::RotationRng(std::optional<uint64_t> seed)
    : engine_(seed ? *seed : (static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}()) {}

uint64_t RotationRng::below(uint64_t n) {
  // Rejection sampling: drop the top partial bucket so every result is equally likely.
  const uint64_t limit = std::numeric_limits<uint64_t>::max() - std::numeric_limits<uint64_t>::max() % n;
  uint64_t x;
  // limit is a multiple of n, so every remainder has equally many accepted draws. For n = 10 the
  // maximum ends in 615, limit ends in 610, and the top values are drawn again.
  do {
    x = engine_();
  } while (x >= limit);
  return x % n;
}

std::optional<uint64_t> rotation_seed(const Value& seed) {
  if (seed.is_int()) return static_cast<uint64_t>(seed.as_int());
  // The fraction is cut toward zero and the sign kept by way of int64_t, so -2.7 seeds like the
  // integer -2. NaN and infinity fall through to absent.
  if (seed.is_float() && std::isfinite(seed.as_double())) return static_cast<uint64_t>(static_cast<int64_t>(seed.as_double()));
  if (seed.is_string()) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : seed.as_string()) {
      h ^= c;
      h *= 1099511628211ULL;
    }
    return h;
  }
  return std::nullopt;
}

std::vector<std::string> rotation_candidates(const std::vector<std::string>& names, std::optional<int64_t> th_level,
                                             const CompTable* comps, bool bot_suitable_only) {
  const CompTable& table = comps ? *comps : ARMY_COMPS();
  if (names.empty()) {
    if (!th_level) return {};
    return comps_for_th(th_level, &table, bot_suitable_only);
  }
  std::vector<std::string> out;
  // Repeats are tested after normalising, so two spellings of one preset keep the first one's
  // place. th_level and bot_suitable_only have no effect on this path.
  for (const auto& name : names) {
    const std::optional<std::string> key = normalize_comp_name(name);
    if (key && table.count(*key) && std::find(out.begin(), out.end(), *key) == out.end()) out.push_back(*key);
  }
  return out;
}

bool should_rotate_comp(int64_t attacks_since_rotation, int64_t every) {
  return every > 0 && attacks_since_rotation >= every;
}

std::optional<std::string> select_next_comp(const std::vector<std::string>& candidates,
                                            std::optional<std::string_view> current, std::string_view mode,
                                            RotationRng* rng) {
  std::vector<std::string> keys;
  for (const auto& c : candidates) {
    const std::optional<std::string> key = normalize_comp_name(c);
    if (key && std::find(keys.begin(), keys.end(), *key) == keys.end()) keys.push_back(*key);
  }
  if (keys.empty()) return std::nullopt;
  const std::optional<std::string> cur = current ? normalize_comp_name(*current) : std::nullopt;
  std::vector<std::string> others;
  for (const auto& k : keys) {
    if (k != cur) others.push_back(k);
  }
  if (others.empty()) return std::nullopt;

  std::string m(mode);
  std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
  // Drawing from others rules out the current key, and the empty check above keeps below() from
  // getting 0.
  if (m == "random" && rng) return others[rng->below(others.size())];

  // Round robin needs the current key's position, so it walks keys, not others: with a, b, c,
  // current b gives c, c wraps to a, and an unknown current starts at a.
  const auto it = cur ? std::find(keys.begin(), keys.end(), *cur) : keys.end();
  if (it == keys.end()) return keys.front();
  const auto next = std::next(it);
  return next == keys.end() ? keys.front() : *next;
}

RotationStep rotation_step(int64_t attacks_since_rotation, int64_t every, const std::vector<std::string>& candidates,
                           std::optional<std::string_view> current, std::string_view mode, RotationRng* rng) {
  RotationStep step;
  step.attacks = attacks_since_rotation + 1;
  step.due = should_rotate_comp(step.attacks, every);
  if (!step.due) return step;
  if (candidates.empty()) {
    step.no_candidates = true;
    return step;
  }
  // Can still be absent with no_candidates false, when the only candidate is the current key.
  step.next = select_next_comp(candidates, current, mode, rng);
  return step;
}

}  // namespace sarvik::army
