#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, with Clang) and runs each for a given time.
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]     (default 10 s, every target)
# Targets: yaml_load migration_text region_file adb_output screenshot_decode ocr_text.
# Each run starts from the seeds in fuzz/corpus/<target>/ and keeps what it finds in
# $FUZZ_DIR/corpus/<target>; a crash leaves its input in $FUZZ_DIR/artifacts/ and ends the
# script with code 1. FUZZ_JOBS=N runs N targets at once; FUZZ_BUILD_ONLY=1 only builds them.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
SECONDS_PER_TARGET="${1:-10}"
shift || true
FUZZ_DIR="${FUZZ_DIR:-$ROOT/build-fuzz}"
JOBS="${FUZZ_JOBS:-1}"
ALL=(yaml_load migration_text region_file adb_output screenshot_decode ocr_text)
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=("${ALL[@]}")

CXX=clang++ CC=clang cmake -S fuzz -B "$FUZZ_DIR" > /dev/null
cmake --build "$FUZZ_DIR" -j "${JOBS_BUILD:-$(nproc)}" --target $(printf '%s_fuzz ' "${TARGETS[@]}") > "$FUZZ_DIR/build.log" 2>&1 ||
  { tail -40 "$FUZZ_DIR/build.log"; exit 1; }
[ "${FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0
mkdir -p "$FUZZ_DIR/artifacts"

run_one() {
  local t="$1"
  local corpus="$FUZZ_DIR/corpus/$t"
  mkdir -p "$corpus"
  local seeds=()
  [ -d "fuzz/corpus/$t" ] && seeds=("fuzz/corpus/$t")
  local log="$FUZZ_DIR/$t.log"
  if "$FUZZ_DIR/${t}_fuzz" -max_total_time="$SECONDS_PER_TARGET" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$FUZZ_DIR/artifacts/${t}-" "$corpus" "${seeds[@]}" > "$log" 2>&1; then
    local runs
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')"
    echo "fuzz $t: ${SECONDS_PER_TARGET} s, $runs executions, no crash"
  else
    echo "fuzz $t: CRASH — see $log and $FUZZ_DIR/artifacts/${t}-*"
    grep -m 5 -E "ERROR|SUMMARY|runtime error" "$log" || tail -20 "$log"
    return 1
  fi
}

status=0
if [ "$JOBS" -gt 1 ]; then
  pids=()
  for t in "${TARGETS[@]}"; do
    run_one "$t" &
    pids+=($!)
    while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do sleep 1; done
  done
  for p in "${pids[@]}"; do wait "$p" || status=1; done
else
  for t in "${TARGETS[@]}"; do run_one "$t" || status=1; done
fi
exit $status
