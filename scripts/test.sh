#!/usr/bin/env bash
# The test command: install what is missing, configure, build, run every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR="${BUILD_DIR:-build}"
JOBS="${JOBS:-$(nproc)}"
# Optimised like a user build, without debug information: a quarter of the compile time.
# Warnings are errors here (only here).
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DSARVIK_WERROR=ON > /dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
bash scripts/web_tools.sh "$BUILD_DIR"
# The fuzz targets build at the lowest priority while the tests run, on the time the cores
# would otherwise spend idle; a failed build is built again, and shown, by the run below.
FUZZ_BUILD_ONLY=1 JOBS_BUILD="$JOBS" nice -n 19 bash scripts/fuzz.sh > /dev/null 2>&1 &
fuzz_build=$!
cd "$BUILD_DIR"
# Most tests wait on a device or a process much of the time: two per core keep the cores busy.
ctest --output-on-failure -j "$((JOBS * 2))" --timeout 600 "$@"
cd ..
wait "$fuzz_build" || true
# A short run of every fuzz target (the long runs are scripts/fuzz.sh SECONDS, by hand).
JOBS_BUILD="$JOBS" FUZZ_JOBS="${FUZZ_JOBS:-$JOBS}" bash scripts/fuzz.sh "${FUZZ_SECONDS:-2}"
