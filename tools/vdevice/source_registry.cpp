/*
 * Keeps the screen source factories by kind and a single calibration exporter, all behind one
 * mutex and created on first use so that static initializers can register in any order.
 */
#include "source_registry.h"

#include <map>
#include <mutex>

namespace vdevice {

namespace {

// Function-local statics: registrations run from other objects' static initializers.
std::map<std::string, SourceFactory>& factories() {
  static std::map<std::string, SourceFactory> map;
  return map;
}
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::unique_ptr<CalibrationExporter>& exporter_slot() {
  static std::unique_ptr<CalibrationExporter> slot;
  return slot;
}

}  // namespace

bool register_screen_source(const std::string& kind, SourceFactory factory) {
  std::lock_guard lock(registry_mutex());
  // The first registration of a kind wins; a duplicate leaves it in place and returns false.
  return factories().emplace(kind, std::move(factory)).second;
}

std::unique_ptr<ScreenSource> make_screen_source(const std::string& kind, const sarvik::Value& scenario,
                                                 cv::Size size, const std::string& scenario_dir) {
  SourceFactory factory;
  {
    std::lock_guard lock(registry_mutex());
    auto it = factories().find(kind);
    if (it == factories().end()) return nullptr;
    // Copied so that the factory runs after the lock is released; one that used the registry
    // itself would otherwise deadlock.
    factory = it->second;
  }
  return factory(scenario, size, scenario_dir);
}

bool register_calibration_exporter(CalibrationExporter exporter) {
  std::lock_guard lock(registry_mutex());
  if (exporter_slot()) return false;
  exporter_slot() = std::make_unique<CalibrationExporter>(std::move(exporter));
  return true;
}

// Null until an exporter is registered. The pointer stays valid afterwards, because a filled slot
// is not replaced.
const CalibrationExporter* calibration_exporter() {
  std::lock_guard lock(registry_mutex());
  return exporter_slot().get();
}

}  // namespace vdevice
