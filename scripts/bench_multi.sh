#!/usr/bin/env bash
# Memory and throughput of several bots: N = 1, 4 and 8 bundled virtual devices farmed for
# BENCH_SECONDS (default 120) each by one `sarvik run-multi` process and by N separate `sarvik run`
# processes, all pinned to BENCH_CPUS (default "0,1": two cores). Prints a table: peak resident
# memory (the sum over the processes for separate runs), bases judged per minute per bot, and CPU
# time per base judged. Not part of the test command.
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
      taskset -c "$CPUS" bash scripts/demo_multi.sh > /dev/null 2>&1 || true
  done
done
awk '
  { n=$1; mode=$2; secs=$3; kb=$4; cpu=$5; bases=$6
    key=n " " mode; mem[key]=kb/1024; rate[key]=(secs > 0 ? bases / (secs / 60) / n : 0)
    cpb[key]=(bases > 0 ? cpu / bases : 0); if (n == 1 && mode == "one_process") { lone_mem=kb/1024; lone_rate=rate[key] } }
  END {
    printf "| bots | mode | peak RSS (MiB) | RSS vs one bot | bases/min per bot | rate vs lone bot | CPU s per base |\n"
    printf "|---|---|---|---|---|---|---|\n"
    for (key in mem) order[key]=key
    n=asorti(order, keys)
    for (i=1; i<=n; i++) { k=keys[i]; split(k, p, " ")
      printf "| %s | %s | %.0f | %.2fx | %.1f | %.0f %% | %.2f |\n", p[1], p[2], mem[k], (lone_mem > 0 ? mem[k] / lone_mem : 0), rate[k], (lone_rate > 0 ? 100 * rate[k] / lone_rate : 0), cpb[k] }
  }' "$REPORT"
