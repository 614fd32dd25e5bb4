#!/usr/bin/env bash
# The fault campaign by hand (about 15 minutes, not part of the test command): builds what it
# needs and runs build/bin/fault_campaign; extra arguments go to it (--spacing S, --settle S,
# --dump DIR, --quick). The table it prints is the one in the notes of the recovery work.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target fault_campaign sarvik-vdevice
exec "$BUILD_DIR/bin/fault_campaign" "$@"
