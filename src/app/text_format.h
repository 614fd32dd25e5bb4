// printf-style formatting of the system's own message texts ("Topilgan qurilmalar: %d ta%s").
// Supports %s %d %i %f %e %g %x %r %% with flags, width and precision; any argument type
// may fill %s. Missing arguments leave the placeholder as it stands; extra ones are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace sarvik {

struct FormatArg {
  std::variant<int64_t, double, std::string, bool> v;
  FormatArg(bool b) : v(b) {}
  FormatArg(double d) : v(d) {}
  FormatArg(float d) : v(static_cast<double>(d)) {}
  FormatArg(const char* s) : v(std::string(s ? s : "")) {}
  FormatArg(std::string s) : v(std::move(s)) {}
  FormatArg(std::string_view s) : v(std::string(s)) {}
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
  FormatArg(T i) : v(static_cast<int64_t>(i)) {}
};

std::string format_args(std::string_view fmt, const std::vector<FormatArg>& args);

template <typename... Args>
std::string format(std::string_view fmt, Args&&... args) {
  return format_args(fmt, std::vector<FormatArg>{FormatArg(std::forward<Args>(args))...});
}

// Shortest text that reads back as the same double, always with a decimal point or exponent
// ("0.75", "2.0", "1e+16").
std::string format_float_repr(double d);

}  // namespace sarvik
