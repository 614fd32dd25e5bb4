#!/usr/bin/env bash
# Several bots at once: `sarvik run-multi` on DEMO_INSTANCES bundled virtual devices (default 3),
# each device its own simulated game on a free loopback port, all behind one private adb server.
# The working folder ($BUILD_DIR/demo_multi) gets the shipped configuration with an `emulators`
# list naming the devices vd1, vd2, ..., and the shipped calibration set; each instance writes
# logs/stats_vdN.json and screenshots/vdN/. It stops on Ctrl+C, after DEMO_SECONDS seconds, or
# once every instance has DEMO_ATTACKS attacks (default 2), and prints each instance's statistics.
#
# MULTI_SEPARATE=1 runs one `sarvik run` process per device instead (each in its own folder),
# for comparison; MULTI_REPORT=file appends one line of figures (instances, mode, seconds, peak
# resident memory, CPU seconds, bases judged, load average, mean resident memory, bases per minute
# per bot while searching) to that file (scripts/bench_multi.sh uses both). MULTI_BOT_CPUS=list
# pins the bot processes (not the devices: they stand for the emulators) to those processors.
# MULTI_SEARCH_ONLY=1 raises the loot thresholds out of reach (and dead bases are not preferred),
# so every bot searches without end, judging and skipping one base after another.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
BUILD_DIR="${BUILD_DIR:-build}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
BIN="$BUILD_DIR/bin"
if [ -z "${MULTI_NO_BUILD:-}" ]; then
  bash scripts/setup.sh
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
  cmake --build "$BUILD_DIR" -j "$(nproc)" --target sarvik sarvik-vdevice > /dev/null
fi

N="${DEMO_INSTANCES:-3}"
DEMO_ATTACKS="${DEMO_ATTACKS:-2}"
DEMO_SECONDS="${DEMO_SECONDS:-0}"
SEPARATE="${MULTI_SEPARATE:-0}"
SCENARIO="${DEMO_SCENARIO:-$ROOT/tools/vdevice/examples/default_game.yaml}"
WORK="${MULTI_WORK:-$BUILD_DIR/demo_multi}"
rm -rf "$WORK"
mkdir -p "$WORK"

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
ADB_PORT=""
for _ in $(seq 1 50); do
  candidate=$((20000 + RANDOM % 20000))
  if port_free "$candidate"; then ADB_PORT=$candidate; break; fi
done
[ -n "$ADB_PORT" ] || { echo "demo_multi: no free port for the adb server" >&2; exit 1; }
export ANDROID_ADB_SERVER_PORT="$ADB_PORT"
export ADB_EMU=0

DEVICE_PIDS=()
BOT_PIDS=()
cleanup() {
  for pid in "${BOT_PIDS[@]}"; do
    kill -INT "$pid" 2>/dev/null || true
  done
  for pid in "${BOT_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  for pid in "${DEVICE_PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  adb kill-server > /dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'echo; echo "demo_multi: Ctrl+C — botlarni to'"'"'xtatamiz..."; for p in "${BOT_PIDS[@]}"; do kill -INT "$p" 2>/dev/null; done' INT TERM

SERIALS=()
for i in $(seq 1 "$N"); do
  "$BIN/sarvik-vdevice" --port 0 --scenario "$SCENARIO" --record "$WORK/device_vd$i.jsonl" \
    > "$WORK/vdevice_vd$i.out" 2> "$WORK/vdevice_vd$i.err" &
  DEVICE_PIDS+=($!)
done
for i in $(seq 1 "$N"); do
  port=""
  for _ in $(seq 1 100); do
    port="$(sed -n 's/^vdevice ready on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$WORK/vdevice_vd$i.out")"
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "demo_multi: virtual device vd$i did not start" >&2; cat "$WORK/vdevice_vd$i.err" >&2; exit 1; }
  SERIALS+=("127.0.0.1:$port")
done
adb start-server > /dev/null 2>&1
echo "demo_multi: $N virtual devices (${SERIALS[*]}), adb server on port $ADB_PORT, working folder $WORK"

write_config() {  # folder, then the emulators list (or one serial for a single run)
  local dir="$1" thresholds=""
  shift
  mkdir -p "$dir"
  cp -r "$ROOT/templates" "$ROOT/roi_config.yaml" "$dir/"
  [ "${MULTI_SEARCH_ONLY:-0}" = "1" ] && thresholds='/^loot_threshold:/,/^$/ s/: [0-9][0-9]*/: 900000000/; /^dead_base:/,/^$/ s/^  prefer: true/  prefer: false/'
  if [ "$SEPARATE" = "1" ]; then
    sed -e "s|^  serial: \"\" |  serial: \"$1\" |" -e "$thresholds" "$ROOT/config.yaml" > "$dir/config.yaml"
  else
    sed -e "$thresholds" "$ROOT/config.yaml" > "$dir/config.yaml"
    { echo; echo "emulators:"; local i=1; for s in "$@"; do echo "  - {serial: \"$s\", name: vd$i}"; i=$((i + 1)); done; } >> "$dir/config.yaml"
  fi
}

PIN=()
[ -n "${MULTI_BOT_CPUS:-}" ] && PIN=(taskset -c "$MULTI_BOT_CPUS")
START=$(date +%s.%N)
if [ "$SEPARATE" = "1" ]; then
  for i in $(seq 1 "$N"); do
    write_config "$WORK/vd$i" "${SERIALS[$((i - 1))]}"
    (cd "$WORK/vd$i" && exec "${PIN[@]}" "$BIN/sarvik" run -c config.yaml) > "$WORK/bot_vd$i.out" 2>&1 &
    BOT_PIDS+=($!)
  done
else
  write_config "$WORK" "${SERIALS[@]}"
  (cd "$WORK" && exec "${PIN[@]}" "$BIN/sarvik" run-multi -c config.yaml) > >(tee "$WORK/bot.out") 2>&1 &
  BOT_PIDS+=($!)
fi

stats_file() {  # instance number
  if [ "$SEPARATE" = "1" ]; then echo "$WORK/vd$1/logs/stats.json"; else echo "$WORK/logs/stats_vd$1.json"; fi
}
attacks_of() {
  local f n
  f="$(stats_file "$1")"
  n="$(sed -n 's/.*"attacks": *\([0-9]*\).*/\1/p' "$f" 2>/dev/null | head -1)"
  echo "${n:-0}"
}
# Peak resident memory (kB) and CPU seconds of the bot processes (with their finished adb
# calls), read while they live.
PEAK_KB=0
CPU_S=0
RSS_SUM=0
RSS_SAMPLES=0
sample() {
  local total=0 now=0 cpu=0 pid hwm rss ticks
  for pid in "${BOT_PIDS[@]}"; do
    [ -r "/proc/$pid/status" ] || continue
    hwm="$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")"
    rss="$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")"
    total=$((total + ${hwm:-0}))
    now=$((now + ${rss:-0}))
    ticks="$(awk '{print $14 + $15 + $16 + $17}' "/proc/$pid/stat" 2>/dev/null || echo 0)"
    cpu=$((cpu + ticks))
  done
  [ "$total" -gt "$PEAK_KB" ] && PEAK_KB=$total
  RSS_SUM=$((RSS_SUM + now))
  RSS_SAMPLES=$((RSS_SAMPLES + 1))
  CPU_S="$(awk -v t="$cpu" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f", t / hz }')"
  return 0
}

while :; do
  alive=0
  for pid in "${BOT_PIDS[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
  [ "$alive" = 1 ] || break
  sample
  elapsed=$(awk -v s="$START" -v e="$(date +%s.%N)" 'BEGIN { printf "%d", e - s }')
  if [ "$DEMO_SECONDS" -gt 0 ]; then
    [ "$elapsed" -ge "$DEMO_SECONDS" ] && { echo "demo_multi: ${DEMO_SECONDS}s o'tdi — to'xtatamiz."; break; }
  elif [ "$DEMO_ATTACKS" -gt 0 ]; then
    done_all=1
    for i in $(seq 1 "$N"); do [ "$(attacks_of "$i")" -ge "$DEMO_ATTACKS" ] || done_all=0; done
    [ "$done_all" = 1 ] && { echo "demo_multi: har bir instans $DEMO_ATTACKS ta hujum qildi — to'xtatamiz."; break; }
  fi
  sleep 1
done
SECONDS_RUN=$(awk -v s="$START" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
for pid in "${BOT_PIDS[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
status=0
for pid in "${BOT_PIDS[@]}"; do wait "$pid" || status=$?; done
BOT_PIDS=()

BASES=0
RATE_SUM=0
for i in $(seq 1 "$N"); do
  b="$(grep -c '"event":"base_shown"' "$WORK/device_vd$i.jsonl" 2>/dev/null || true)"
  BASES=$((BASES + ${b:-0}))
  # Bases per minute once searching: from this world's first base shown to its last.
  r="$(grep '"event":"base_shown"' "$WORK/device_vd$i.jsonl" 2>/dev/null | sed 's/.*"t":\([0-9.]*\)}$/\1/' |
       awk 'NR == 1 { first = $1 } { last = $1; n++ } END { printf "%.2f", (n > 1 && last > first) ? 60 * (n - 1) / (last - first) : 0 }')"
  RATE_SUM="$(awk -v a="$RATE_SUM" -v b="${r:-0}" 'BEGIN { printf "%.2f", a + b }')"
done
RATE_PER_BOT="$(awk -v s="$RATE_SUM" -v n="$N" 'BEGIN { printf "%.2f", s / n }')"
echo
for i in $(seq 1 "$N"); do
  echo "=== vd$i ($(stats_file "$i")) ==="
  cat "$(stats_file "$i")" 2>/dev/null || echo "(statistika fayli yo'q)"
  echo
done
mode=$([ "$SEPARATE" = "1" ] && echo separate || echo one_process)
echo "demo_multi: $N instans ($mode), ${SECONDS_RUN}s, eng ko'p rezident xotira ${PEAK_KB} kB, CPU ${CPU_S}s, ko'rilgan bazalar $BASES"
if [ -n "${MULTI_REPORT:-}" ]; then
  echo "$N $mode $SECONDS_RUN $PEAK_KB $CPU_S $BASES $(cut -d' ' -f1 /proc/loadavg) $((RSS_SUM / (RSS_SAMPLES > 0 ? RSS_SAMPLES : 1))) $RATE_PER_BOT" >> "$MULTI_REPORT"
fi
exit "$status"
