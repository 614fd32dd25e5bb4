#!/usr/bin/env bash
# Memory and throughput of several bots: N = 1, 4 and 8 bundled virtual devices farmed for
# BENCH_SECONDS (default 120) each by one `sarvik run-multi` process and by N separate `sarvik run`
# processes, the bots pinned to BENCH_CPUS (default "0,1": two cores; the devices, which stand for
# the emulators, are not). Prints a table: peak resident memory (the sum over the processes for
# separate runs), bases judged per minute per bot, CPU time per base judged (the bots and their adb
# calls), and the machine's load average at the end of each run. The bots search without end
# (loot thresholds out of reach: every base is judged and skipped); BENCH_SEARCH_ONLY=0 lets them
# farm as shipped instead. Not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
SECONDS_EACH="${BENCH_SECONDS:-120}"
CPUS="${BENCH_CPUS:-0,1}"
COUNTS="${BENCH_COUNTS:-1 4 8}"
REPORT="$(mktemp)"
trap 'rm -f "$REPORT"' EXIT
bash scripts/setup.sh
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target sarvik sarvik-vdevice > /dev/null
for n in $COUNTS; do
  for separate in 0 1; do
    echo "bench_multi: $n bot(s), separate=$separate, ${SECONDS_EACH}s ..." >&2
    MULTI_NO_BUILD=1 DEMO_INSTANCES="$n" DEMO_SECONDS="$SECONDS_EACH" MULTI_SEPARATE="$separate" \
      MULTI_REPORT="$REPORT" MULTI_WORK="$BUILD_DIR/bench_multi" BUILD_DIR="$BUILD_DIR" \
      MULTI_SEARCH_ONLY="${BENCH_SEARCH_ONLY:-1}" MULTI_BOT_CPUS="$CPUS" bash scripts/demo_multi.sh > /dev/null 2>&1 || true
  done
done
echo "raw (bots mode seconds peak_kB cpu_s bases load mean_kB search_rate_per_bot):" >&2
cat "$REPORT" >&2
sort -k1,1n -k2,2 "$REPORT" | awk '
  BEGIN {
    printf "| bots | mode | peak RSS (MiB) | peak vs one bot | mean RSS (MiB) | mean vs one bot | bases/min per bot | rate vs lone bot | CPU s per base | load |\n"
    printf "|---|---|---|---|---|---|---|---|---|---|\n"
  }
  { n=$1; mode=$2; secs=$3; mem=$4/1024; cpu=$5; bases=$6; load=$7; mean=$8/1024; search_rate=$9
    # Bases per minute per bot while searching (startup and home screens left out).
    rate=search_rate; cpb=(bases > 0 ? cpu / bases : 0)
    if (n == 1 && mode == "one_process") { lone_mem=mem; lone_mean=mean; lone_rate=rate }
    printf "| %s | %s | %.0f | %.2fx | %.0f | %.2fx | %.1f | %.0f %% | %.2f | %s |\n", n, mode, mem, (lone_mem > 0 ? mem / lone_mem : 0), mean, (lone_mean > 0 ? mean / lone_mean : 0), rate, (lone_rate > 0 ? 100 * rate / lone_rate : 0), cpb, load }'
