// The configuration reader on large and hostile documents: a map of 100,000 keys read and
// looked up, a 100,000-digit number, a 50,000-character line through the migration text step.
#include <benchmark/benchmark.h>

#include <string>

#include "app/migrations.h"
#include "app/yaml_io.h"

namespace {

// Builds its documents in code and times the configuration reader and the text replacement step on
// them. The texts are made before the loops, so building them is not timed.
std::string many_keys(int n) {
  std::string text;
  text.reserve(static_cast<size_t>(n) * 16);
  for (int i = 0; i < n; ++i) text += "key_" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  return text;
}

void BM_ParseAndLookUpKeys(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string text = many_keys(n);
  for (auto _ : state) {
    sarvik::Value tree = sarvik::yaml::parse(text);
    int64_t sum = 0;
    // Every seventh key is looked up, 14286 of 100000, and this is part of the timed work along
    // with the parse.
    for (int i = 0; i < n; i += 7) sum += tree.get_int("key_" + std::to_string(i), 0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseAndLookUpKeys)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LongPlainNumber(benchmark::State& state) {
  // Far more digits than the 19 of the largest signed 64-bit integer, so the value cannot be held
  // in one.
  const std::string text = "n: " + std::string(100000, '7') + "\n";
  for (auto _ : state) benchmark::DoNotOptimize(sarvik::yaml::parse(text));
}
BENCHMARK(BM_LongPlainNumber)->Unit(benchmark::kMillisecond);

void BM_MigrationTextLongLine(benchmark::State& state) {
  // The long line stands before the key, so the step has to get past it to reach the line it
  // replaces.
  const std::string text = "note: " + std::string(50000, 'x') + "\ndark_elixir_enabled: false\n";
  for (auto _ : state) {
    auto r = sarvik::replace_config_scalar_text(text, "dark_elixir_enabled", false, true);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_MigrationTextLongLine)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
