/*
 * Maps a method name and JSON arguments from the page onto a member of `Api`. One table, built on
 * first use, holds each method's parameter list and a function that runs it. A call looks its name
 * up, turns the arguments into one checked value per parameter and hands them over by position. A
 * failed check is thrown as BadArgument and becomes an `{ok: false, error}` answer in `call_api`.
 * `call_api_text` wraps this for text output, with a shorter route for the plain poll.
 */
#include "gui/api_calls.h"

#include <functional>
#include <map>

namespace sarvik::gui {

namespace {

enum class Kind { Text, Flag, Settings };

// `fallback` is returned without a check, so its JSON type must fit `kind`; otherwise the `get<>`
// in the runner throws.
struct Param {
  std::string name;
  Kind kind;
  Json fallback;
};

// `run` indexes the values without a bounds check. It relies on `call_api` passing exactly one
// value per entry of `params`, in that order.
struct Method {
  std::vector<Param> params;
  std::function<Json(Api&, const std::vector<Json>&)> run;
};

// Not a std::exception, so it has a handler of its own and its text reaches the page without the
// "Ichki xato: " prefix.
struct BadArgument {
  std::string error;
};

const std::map<std::string, Method>& methods() {
  static const std::map<std::string, Method> table = [] {
    std::map<std::string, Method> t;
    auto none = [](std::function<Json(Api&)> f) { return Method{{}, [f](Api& a, const std::vector<Json>&) { return f(a); }}; };
    auto text = [](const char* name, std::function<Json(Api&, const std::string&)> f) {
      return Method{{{name, Kind::Text, ""}}, [f](Api& a, const std::vector<Json>& v) { return f(a, v[0].get<std::string>()); }};
    };
    auto settings = [](std::function<Json(Api&, const Json&)> f) {
      return Method{{{"ui_cfg", Kind::Settings, Json::object()}}, [f](Api& a, const std::vector<Json>& v) { return f(a, v[0]); }};
    };
    t["get_bootstrap"] = none([](Api& a) { return a.get_bootstrap(); });
    t["poll_events"] = none([](Api& a) { return a.poll_events(); });
    t["get_log_path"] = none([](Api& a) { return a.get_log_path(); });
    t["open_logs"] = none([](Api& a) { return a.open_logs(); });
    t["list_devices"] = text("selected_serial", [](Api& a, const std::string& s) { return a.list_devices(s); });
    t["get_start_gate"] = text("selected_serial", [](Api& a, const std::string& s) { return a.get_start_gate(s); });
    t["list_emulators"] = none([](Api& a) { return a.list_emulators(); });
    t["launch_emulator"] = text("emu_id", [](Api& a, const std::string& s) { return a.launch_emulator(s); });
    t["check_connection"] = text("serial", [](Api& a, const std::string& s) { return a.check_connection(s); });
    t["save_config"] = settings([](Api& a, const Json& c) { return a.save_config(c); });
    t["start_bot"] = settings([](Api& a, const Json& c) { return a.start_bot(c); });
    t["stop_bot"] = none([](Api& a) { return a.stop_bot(); });
    t["auto_calibrate"] = settings([](Api& a, const Json& c) { return a.auto_calibrate(c); });
    // `force` is true when omitted or null: arguments `[{}]` run `calibrate({}, true)`.
    t["calibrate"] = Method{{{"ui_cfg", Kind::Settings, Json::object()}, {"force", Kind::Flag, true}},
                            [](Api& a, const std::vector<Json>& v) { return a.calibrate(v[0], v[1].get<bool>()); }};
    t["scan_base"] = settings([](Api& a, const Json& c) { return a.scan_base(c); });
    t["get_base_scan_result"] = none([](Api& a) { return a.get_base_scan_result(); });
    t["get_base_estimate"] = settings([](Api& a, const Json& c) { return a.get_base_estimate(c); });
    t["list_base_accounts"] = none([](Api& a) { return a.list_base_accounts(); });
    t["get_readiness"] = none([](Api& a) { return a.get_readiness(); });
    return t;
  }();
  return table;
}

// Longest text anywhere inside a settings map, and its nesting, bounded.
void check_settings(const Json& j, int depth) {
  // The root is depth 0, so a value eight levels down passes and one at nine throws. This also
  // bounds the recursion.
  if (depth > 8) throw BadArgument{"Sozlamalar juda chuqur joylashgan"};
  if (j.is_string() && j.get_ref<const std::string&>().size() > MAX_TEXT_ARGUMENT)
    throw BadArgument{"Matn juda uzun (" + std::to_string(MAX_TEXT_ARGUMENT) + " belgidan ko'p)"};
  if (j.is_structured()) {
    // The limit holds for each list or map by itself: 256 entries pass, 257 do not.
    if (j.size() > 256) throw BadArgument{"Sozlamalarda juda ko'p qiymat"};
    for (const auto& item : j) check_settings(item, depth + 1);
  }
}

// Null counts as absent, so a caller can skip a positional argument and still give a later one.
// The returned value is a copy of the argument or the fallback.
Json checked(const Param& p, const Json* given) {
  if (!given || given->is_null()) return p.fallback;
  switch (p.kind) {
    case Kind::Text:
      if (!given->is_string()) throw BadArgument{"Noto'g'ri argument: " + p.name + " (matn kutilgan)"};
      if (given->get_ref<const std::string&>().size() > MAX_TEXT_ARGUMENT)
        throw BadArgument{"Noto'g'ri argument: " + p.name + " juda uzun"};
      return *given;
    case Kind::Flag:
      if (!given->is_boolean()) throw BadArgument{"Noto'g'ri argument: " + p.name + " (true/false kutilgan)"};
      return *given;
    case Kind::Settings:
      if (!given->is_object()) throw BadArgument{"Noto'g'ri argument: " + p.name + " (obyekt kutilgan)"};
      check_settings(*given, 0);
      return *given;
  }
  return p.fallback;
}

}  // namespace

// Taken from the dispatch table itself, so the list cannot differ from what `call_api` accepts;
// the map's order makes it alphabetical.
const std::vector<std::string>& api_method_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& [name, m] : methods()) n.push_back(name);
    return n;
  }();
  return names;
}

Json call_api(Api& api, const std::string& method, const Json& args) {
  try {
    auto it = methods().find(method);
    // The echoed name is cut at 64 bytes, which bounds the answer but can split a multi-byte
    // character.
    if (it == methods().end()) return Json{{"ok", false}, {"error", "Noma'lum usul: " + method.substr(0, 64)}};
    const Method& m = it->second;
    if (!args.is_null() && !args.is_array() && !args.is_object())
      return Json{{"ok", false}, {"error", "Argumentlar ro'yxat yoki obyekt bo'lishi kerak"}};
    if (args.is_array() && args.size() > m.params.size())
      return Json{{"ok", false}, {"error", "Ortiqcha argumentlar: " + method}};
    std::vector<Json> values;
    // A parameter past the end of a shorter list, or absent from the map, leaves `given` null and
    // so takes its default.
    for (size_t i = 0; i < m.params.size(); ++i) {
      const Json* given = nullptr;
      if (args.is_array() && i < args.size()) given = &args[i];
      if (args.is_object()) {
        auto f = args.find(m.params[i].name);
        if (f != args.end()) given = &*f;
      }
      values.push_back(checked(m.params[i], given));
    }
    return m.run(api, values);
  } catch (const BadArgument& bad) {
    return Json{{"ok", false}, {"error", bad.error}};
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", std::string("Ichki xato: ") + e.what()}};
  } catch (...) {
    return Json{{"ok", false}, {"error", "Ichki xato"}};
  }
}

std::string call_api_text(Api& api, const std::string& method, const Json& args) {
  // The poll needs no arguments: any it gets are refused like any method's extra ones.
  if (method == "poll_events" && (args.is_null() || (args.is_array() && args.empty()) || (args.is_object() && args.empty()))) {
    try {
      return api.poll_events_text();
    } catch (const std::exception& e) {
      return Json{{"ok", false}, {"error", std::string("Ichki xato: ") + e.what()}}.dump();
    }
  }
  // The default dump throws on invalid UTF-8. With `replace` such bytes become a replacement
  // character, so a name cut in mid-character still gives an answer.
  return call_api(api, method, args).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace sarvik::gui
