#!/usr/bin/env bash
# The main job: build Sarvik and run it. With no emulator configured it runs on the bundled
# virtual device (sarvik-vdevice with the simulated game) in a scratch working folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target sarvik > /dev/null
exec "$BUILD_DIR/bin/sarvik" run --dry-run -c config.yaml
