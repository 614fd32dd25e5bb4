#!/usr/bin/env bash
# Refreshes tests/test_costs.txt (the test times a fresh build's ctest starts from, so the long
# tests are started first) from a build's last full ctest run:
#   bash scripts/test_costs.sh [BUILD_DIR]
# Only tests of a second or more are kept; the rest run after them in their usual order.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
DATA="$BUILD_DIR/Testing/Temporary/CTestCostData.txt"
[ -f "$DATA" ] || { echo "no $DATA: run ctest in $BUILD_DIR first" >&2; exit 1; }
# ctest's own format, "NAME RUNS SECONDS" a line, nothing else (ctest stops reading at a blank
# line). Names with spaces do not survive that format: left out.
awk '$0 == "---" { exit } NF == 3 && $1 !~ /\[/ && $3 >= 1 { printf "%s 1 %.1f\n", $1, $3 }' "$DATA" |
  sort -k3,3nr -k1,1 > tests/test_costs.txt
echo "tests/test_costs.txt: $(wc -l < tests/test_costs.txt) tests"
