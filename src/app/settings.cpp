/*
 * Reads single settings out of the configuration tree and checks their type and range. The three
 * readers share one path: find the value, return quietly if it is missing or null, accept it if it
 * fits, otherwise report it through warn_once and fall back. The warned set in warn_once is the
 * one piece of shared state.
 */
#include "app/settings.h"

#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "app/log.h"
#include "app/text_format.h"

namespace sarvik {

namespace {

const logging::Logger& config_log() {
  static const logging::Logger l("config");
  return l;
}

// The value as the user wrote it, for the message; text in quotes, long text cut.
std::string shown(const Value& v) {
  if (v.is_string()) {
    std::string s = v.as_string();
    if (s.size() > 40) {
      s.resize(40);
      s.append("...");
    }
    return "'" + s + "'";
  }
  // Contents are left out, so two different bad lists under one key look alike and warn_once
  // reports just the first.
  if (v.is_list() || v.is_map()) return v.is_list() ? "[...]" : "{...}";
  if (v.is_float()) {
    double d = v.as_double();
    // YAML spellings, as the user would have typed them; to_display would give nan and inf.
    if (std::isnan(d)) return ".nan";
    if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  }
  return v.to_display();
}

// 10 for a whole number, 0.5 otherwise.
std::string number_text(double d) {
  // Below 1e15 the cast is exact. Larger whole numbers keep the float form, so 1e16 reads "1e+16".
  if (std::floor(d) == d && std::fabs(d) < 1e15) return std::to_string(static_cast<int64_t>(d));
  return format_float_repr(d);
}

std::string range_text(double min, double max) {
  if (max >= kNoUpperBound) return format("%s yoki undan katta", number_text(min));
  return format("%s … %s", number_text(min), number_text(max));
}

std::string int_range_text(int64_t min, int64_t max) {
  // Tested first, as the next line would otherwise print the lowest int as a meaningful floor.
  // With min 1 and max kIntMax the second form is used: "1 yoki undan katta butun son".
  if (min <= kIntMin && max >= kIntMax) return "butun son";
  if (max == std::numeric_limits<int64_t>::max() || max == kIntMax) return format("%d yoki undan katta butun son", min);
  return format("%d … %d butun son", min, max);
}

void warn_once(std::string_view dotted, const Value& v, const std::string& expected, const std::string& outcome) {
  static std::mutex mutex;
  static std::set<std::pair<std::string, std::string>> warned;
  // Built before the lock, and the message is logged after it, so the mutex guards only the set.
  const std::string value = shown(v);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The key is path plus shown text: a setting changed from one bad value to another warns
    // again.
    if (!warned.emplace(std::string(dotted), value).second) return;
  }
  config_log().warning("Sozlama %s = %s noto'g'ri (kutilgan: %s) — %s", dotted, value, expected, outcome);
}

// The number a setting holds, if it is a finite one.
std::optional<double> finite_number(const Value& v) {
  // A boolean has its own type and is not a number, so true is never read as 1.
  if (!v.is_number()) return std::nullopt;
  double d = v.as_double();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace

double read_number_setting(const Value& config, std::string_view dotted, double fallback, double min, double max) {
  const Value* v = config.find_path(dotted);
  if (!v || v->is_null()) return fallback;
  auto d = finite_number(*v);
  if (d && *d >= min && *d <= max) return *d;
  warn_once(dotted, *v, range_text(min, max) + " son", format("standart %s ishlatiladi", number_text(fallback)));
  // The fallback is returned as given, without a check against min and max.
  return fallback;
}

int64_t read_int_setting(const Value& config, std::string_view dotted, int64_t fallback, int64_t min, int64_t max) {
  const Value* v = config.find_path(dotted);
  if (!v || v->is_null()) return fallback;
  // Ints are compared as ints; going through double would round values beyond 2^53.
  if (v->is_int() && v->as_int() >= min && v->as_int() <= max) return v->as_int();
  if (auto d = finite_number(*v); d && v->is_float() && std::floor(*d) == *d && *d >= static_cast<double>(min) &&
                                   *d <= static_cast<double>(max))
    return static_cast<int64_t>(*d);
  warn_once(dotted, *v, int_range_text(min, max), format("standart %d ishlatiladi", fallback));
  return fallback;
}

std::optional<double> read_optional_number_setting(const Value& config, std::string_view dotted, double min,
                                                   double max) {
  const Value* v = config.find_path(dotted);
  if (!v || v->is_null()) return std::nullopt;
  auto d = finite_number(*v);
  if (d && *d >= min && *d <= max) return *d;
  warn_once(dotted, *v, range_text(min, max) + " son", "e'tiborsiz qoldiriladi");
  return std::nullopt;
}

}  // namespace sarvik
