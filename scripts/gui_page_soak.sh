#!/usr/bin/env bash
# The GUI page's memory over a long poll: serves the page with 200 log lines a second and
# samples the page's heap and DOM size in headless Chromium. Not part of the test command.
#   bash scripts/gui_page_soak.sh [MINUTES] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
MINUTES="${1:-60}"
BUILD_DIR="$(cd "${2:-build}" && pwd)"
OUT="$BUILD_DIR/test-artefacts/gui_page_soak.jsonl"
mkdir -p "$(dirname "$OUT")"
"$BUILD_DIR/bin/gui_page_soak_bench" $(( MINUTES * 60 + 30 )) > "$BUILD_DIR/gui_soak_server.out" &
SERVER=$!
trap 'kill $SERVER 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q '^GUI: ' "$BUILD_DIR/gui_soak_server.out" && break; sleep 0.2; done
URL=$(sed -n 's/^GUI: //p' "$BUILD_DIR/gui_soak_server.out")
PLAYWRIGHT_CORE_PATH="$BUILD_DIR/web-tools/node_modules/playwright-core" \
  node tests/web/gui_memory.cjs --url "$URL" --chromium "$(command -v chromium)" --minutes "$MINUTES" --every 60 | tee "$OUT"
