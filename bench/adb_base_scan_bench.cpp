// The base scanner's time: a whole scan of the simulated game's village through adb split
// into scrolling, screenshots, recognition and the editor's navigation, and the recognition
// time per tray slot (type, group count and level) in this process.
//   build/bin/adb_base_scan_bench                 (taskset -c 0,1 for two cores)
//   SARVIK_SCAN_BENCH_PAUSES=shipped ...          (the geometry's own pauses, about 35 s a scan)
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "../tests/inventory/world_device.h"
#include "app/yaml_io.h"
#include "inventory/base_scan.h"
#include "inventory/base_scan_digits.h"
#include "inventory/base_scan_types.h"
#include "support/adb_fixture.h"
#include "vision/ocr_engine.h"

namespace sarvik {
namespace {

const std::string& source() {
  static const std::string dir = SARVIK_SOURCE_DIR;
  return dir;
}

struct Readers {
  inventory::DigitReader digits{source() + "/templates/base_digits"};
  inventory::TypeIdentifier types{source() + "/templates/base_types"};
  std::shared_ptr<vision::OcrEngine> ocr = std::make_shared<vision::OcrEngine>(vision::find_tesseract("auto"));
  int ocr_calls = 0;
  inventory::ScanReaders get() {
    auto engine = ocr;
    return {&types, &digits, [engine, this](const cv::Mat& m, int psm, const std::string& w) {
              ++ocr_calls;
              return engine->read(m, psm, w);
            }};
  }
};

inventory::ScanGeometry geometry(bool shipped_pauses) {
  inventory::ScanGeometry g =
      inventory::geometry_from_map(yaml::load_file(source() + "/base_scan_geometry.yaml"));
  if (!shipped_pauses) {
    auto& t = g.timing;
    t.after_editor_entry_ms = t.after_slot_select_ms = t.after_edit_confirm_ms = t.after_swipe_ms = 150;
    t.after_wrench_ms = t.after_cancel_ms = t.after_exit_ms = 150;
  }
  return g;
}

void report(benchmark::State& state, const inventory::ScanTimings& t, int slots) {
  state.counters["navigation_s"] = t.navigation_s;
  state.counters["scrolling_s"] = t.scrolling_s;
  state.counters["screenshots_s"] = t.screenshots_s;
  state.counters["recognition_s"] = t.recognition_s;
  state.counters["per_slot_ms"] = t.per_slot_ms();
  state.counters["slots"] = slots;
}

// The whole scan on the virtual device through a private adb server.
void BM_ScanThroughAdb(benchmark::State& state) {
  const char* pauses = std::getenv("SARVIK_SCAN_BENCH_PAUSES");
  const bool shipped = pauses && std::string(pauses) == "shipped";
  testing::VdeviceProcess::Options o;
  o.scenario_yaml = "source: game\nsize: 1600x900\n";
  testing::AdbFixture fx(o);
  auto client = fx.connected_client();
  Readers readers;
  for (auto _ : state) {
    inventory::BaseScanner scanner(*client, geometry(shipped), readers.get());
    const inventory::ScanResult r = scanner.run_scan();
    if (!r.ok) state.SkipWithError(("scan failed: " + r.reason).c_str());
    report(state, r.timings, int(r.slots.size()));
  }
}
BENCHMARK(BM_ScanThroughAdb)->Unit(benchmark::kSecond)->Iterations(2);

// Recognition alone: the same village in this process, pauses on a virtual clock.
void BM_SlotRecognition(benchmark::State& state) {
  const cv::Size size(int(state.range(0)), int(state.range(0)) * 9 / 16);
  Readers readers;
  inventory::ScanTimings total;
  int slots = 0;
  for (auto _ : state) {
    testing::WorldDevice dev("source: game\n", size);
    inventory::ScannerOptions o;
    o.sleep = [&dev](double s) { dev.advance(s); };
    inventory::BaseScanner scanner(dev, geometry(true), readers.get(), o);
    const inventory::ScanResult r = scanner.run_scan();
    if (!r.ok) state.SkipWithError(("scan failed: " + r.reason).c_str());
    total.recognition_slots_s += r.timings.recognition_slots_s;
    total.slots_read += r.timings.slots_read;
    slots = int(r.slots.size());
  }
  state.counters["per_slot_ms"] = total.per_slot_ms();
  state.counters["slots"] = slots;
  state.counters["tesseract_reads"] = readers.ocr_calls;
}
BENCHMARK(BM_SlotRecognition)->Arg(1600)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace sarvik

BENCHMARK_MAIN();
