// The telemetry recorder as the bot sees it: the bot's TelemetryPort calls by name, turned
// into the recorder's typed operations.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/value.h"
#include "core/bot_plugins.h"
#include "reporting/telemetry.h"

namespace sarvik {

class RecorderTelemetryPort : public TelemetryPort {
 public:
  explicit RecorderTelemetryPort(std::shared_ptr<TelemetryRecorder> recorder) : recorder_(std::move(recorder)) {}
  bool enabled() const override { return recorder_->enabled(); }
  std::string db_path() const override { return recorder_->db_path(); }
  TelemetryRecorder& recorder() { return *recorder_; }

  // start_session, record_attack, record_cycle, record_error, end_session; another name throws.
  Value call(const std::string& method, const ValueList& args) override {
    TelemetryRecorder& r = *recorder_;
    if (method == "start_session") {
      auto id = r.start_session();
      return id ? Value(static_cast<long long>(*id)) : Value();
    }
    if (method == "record_attack") {
      r.record_attack(amount(args, 0), amount(args, 1), amount(args, 2));
      return Value();
    }
    if (method == "record_cycle") {
      r.record_cycle(amount(args, 0).value_or(1));
      return Value();
    }
    if (method == "record_error") {
      r.record_error(args.empty() ? std::string() : args[0].is_string() ? args[0].as_string() : args[0].to_display());
      return Value();
    }
    if (method == "end_session") {
      auto summary = r.end_session();
      return summary ? summary->to_value() : Value();
    }
    throw std::invalid_argument("noma'lum telemetriya amali: " + method);
  }

 private:
  static std::optional<int64_t> amount(const ValueList& args, size_t i) {
    if (i >= args.size() || !args[i].is_number()) return std::nullopt;
    return args[i].is_int() ? args[i].as_int() : static_cast<int64_t>(args[i].as_double());
  }
  std::shared_ptr<TelemetryRecorder> recorder_;
};

// The recorder for a bot's effective configuration (its `telemetry` section). A bot's run
// start waits at most a moment for its row's id (the id is for the log only).
inline TelemetryOptions bot_telemetry_options() {
  TelemetryOptions o;
  o.start_wait_s = 0.05;
  return o;
}
inline std::shared_ptr<RecorderTelemetryPort> make_telemetry_port(const Value& bot_config,
                                                                  TelemetryOptions options = bot_telemetry_options()) {
  return std::make_shared<RecorderTelemetryPort>(std::make_shared<TelemetryRecorder>(bot_config, std::nullopt, options));
}

}  // namespace sarvik
