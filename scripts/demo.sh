#!/usr/bin/env bash
# The main job: build Sarvik and farm.
#
# With SARVIK_CONFIG=path/to/config.yaml it runs `sarvik run` on that configuration (your own
# emulator). Without it, it farms the bundled virtual device: sarvik-vdevice with the simulated
# game on a free loopback port, a private adb server, and a scratch working folder
# ($BUILD_DIR/demo) holding a copy of the shipped configuration pointed at that device and the
# shipped calibration set. It stops on Ctrl+C or after DEMO_ATTACKS attacks (default 3;
# 0 = until Ctrl+C) and prints the statistics and the telemetry report (`sarvik stats`).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
bash scripts/setup.sh
BUILD_DIR="${BUILD_DIR:-build}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
BIN="$BUILD_DIR/bin"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target sarvik sarvik-vdevice > /dev/null

if [ -n "${SARVIK_CONFIG:-}" ]; then
  exec "$BIN/sarvik" run -c "$SARVIK_CONFIG"
fi

DEMO_ATTACKS="${DEMO_ATTACKS:-3}"
SCENARIO="${DEMO_SCENARIO:-$ROOT/tools/vdevice/examples/default_game.yaml}"
# DEMO_REALISTIC=1: the world as a real emulator shows it (1648x927, compressed, noisy, dimming
# windows); see tools/vdevice/examples/realistic_game.yaml.
if [ "${DEMO_REALISTIC:-0}" = "1" ]; then SCENARIO="$ROOT/tools/vdevice/examples/realistic_game.yaml"; fi
WORK="$BUILD_DIR/demo"
rm -rf "$WORK"
mkdir -p "$WORK"
cp -r "$ROOT/templates" "$ROOT/roi_config.yaml" "$WORK/"

# A private adb server, so the demo never disturbs (or sees) another adb user on this machine.
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
ADB_PORT=""
for _ in $(seq 1 50); do
  candidate=$((20000 + RANDOM % 20000))
  if port_free "$candidate"; then ADB_PORT=$candidate; break; fi
done
[ -n "$ADB_PORT" ] || { echo "demo: no free port for the adb server" >&2; exit 1; }
export ANDROID_ADB_SERVER_PORT="$ADB_PORT"
export ADB_EMU=0  # the private server must not scan the usual emulator ports

VDEVICE_PID=""
BOT_PID=""
cleanup() {
  if [ -n "$BOT_PID" ] && kill -0 "$BOT_PID" 2>/dev/null; then
    kill -INT "$BOT_PID" 2>/dev/null || true
    wait "$BOT_PID" 2>/dev/null || true
  fi
  if [ -n "$VDEVICE_PID" ]; then
    kill -TERM "$VDEVICE_PID" 2>/dev/null || true
    wait "$VDEVICE_PID" 2>/dev/null || true
  fi
  adb kill-server > /dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'echo; echo "demo: Ctrl+C — botni to'"'"'xtatamiz..."; [ -n "$BOT_PID" ] && kill -INT "$BOT_PID" 2>/dev/null' INT TERM

"$BIN/sarvik-vdevice" --port 0 --scenario "$SCENARIO" --record "$WORK/device_record.jsonl" \
  > "$WORK/vdevice.out" 2> "$WORK/vdevice.err" &
VDEVICE_PID=$!
DEVICE_PORT=""
for _ in $(seq 1 100); do
  DEVICE_PORT="$(sed -n 's/^vdevice ready on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$WORK/vdevice.out")"
  [ -n "$DEVICE_PORT" ] && break
  kill -0 "$VDEVICE_PID" 2>/dev/null || { cat "$WORK/vdevice.err" >&2; exit 1; }
  sleep 0.1
done
[ -n "$DEVICE_PORT" ] || { echo "demo: the virtual device did not start" >&2; exit 1; }
adb start-server > /dev/null 2>&1
echo "demo: virtual device on 127.0.0.1:$DEVICE_PORT, adb server on port $ADB_PORT, working folder $WORK"

# The shipped configuration, pointed at the virtual device (nothing else changed).
sed -e "s|^  serial: \"\" |  serial: \"127.0.0.1:$DEVICE_PORT\" |" "$ROOT/config.yaml" > "$WORK/config.yaml"

# Attacks whose troops are down (the bot is waiting for the battle's end), counted from its
# console output; statistics and telemetry count each one when its loot is judged.
attacks_so_far() {
  local n
  n="$(grep -c 'Hujumni tugatish (jang yakuni kutilmoqda)' "$WORK/bot.out" 2>/dev/null || true)"
  echo "${n:-0}"
}

(cd "$WORK" && exec "$BIN/sarvik" run -c config.yaml) > >(tee "$WORK/bot.out") 2>&1 &
BOT_PID=$!
PEAK_KB=0
while kill -0 "$BOT_PID" 2>/dev/null; do
  kb="$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$BOT_PID/status" 2>/dev/null || true)"
  [ -n "$kb" ] && PEAK_KB="$kb"
  if [ "$DEMO_ATTACKS" -gt 0 ] && [ "$(attacks_so_far)" -ge "$DEMO_ATTACKS" ]; then
    echo "demo: $DEMO_ATTACKS ta hujum bajarildi — botni to'xtatamiz."
    kill -INT "$BOT_PID" 2>/dev/null || true
    break
  fi
  sleep 1
done
status=0
wait "$BOT_PID" || status=$?
BOT_PID=""

echo
echo "demo: botning eng yuqori xotirasi (VmHWM): $((PEAK_KB / 1024)) MB"
echo "=== Statistika ($WORK/logs/stats.json) ==="
if [ -f "$WORK/logs/stats.json" ]; then cat "$WORK/logs/stats.json"; echo; else echo "(statistika fayli yo'q)"; fi
echo
echo "=== Telemetriya ($WORK/logs/telemetry.db): sarvik stats ==="
(cd "$WORK" && "$BIN/sarvik" stats -c config.yaml) || true
echo
(cd "$WORK" && "$BIN/sarvik" stats --daily -c config.yaml) || true
echo
echo "Panel: (cd $WORK && $BIN/sarvik dashboard) va brauzerda http://127.0.0.1:8765/ ni oching."
exit "$status"
