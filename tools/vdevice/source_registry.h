// Named screen sources and calibration exporters, so the simulated game (world/) plugs into
// the device without the transport knowing it. Sources register themselves from a static
// initializer; the device's sources are linked as objects, so registrations are kept.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "app/value.h"
#include "screen_source.h"

namespace vdevice {

// `scenario` is the whole scenario tree (null when no --scenario was given), `size` the
// device's screen size, `scenario_dir` the folder of the scenario file (for relative paths).
using SourceFactory = std::function<std::unique_ptr<ScreenSource>(
    const sarvik::Value& scenario, cv::Size size, const std::string& scenario_dir)>;

// Writes a calibration set (templates/, roi_config.yaml, master_templates/) into `dir`;
// returns a process exit code and fills `message`.
using CalibrationExporter = std::function<int(const std::string& dir, cv::Size size,
                                              const sarvik::Value& scenario, std::string& message)>;

bool register_screen_source(const std::string& kind, SourceFactory factory);
// nullptr when no source of that kind is registered.
std::unique_ptr<ScreenSource> make_screen_source(const std::string& kind, const sarvik::Value& scenario,
                                                 cv::Size size, const std::string& scenario_dir);

bool register_calibration_exporter(CalibrationExporter exporter);
const CalibrationExporter* calibration_exporter();

}  // namespace vdevice
