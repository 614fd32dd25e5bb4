#!/usr/bin/env bash
# Installs the page tests' npm tooling (playwright-core, pinned by tests/web/package-lock.json)
# into BUILD_DIR/web-tools. Never fatal: without npm or the registry the page tests say why
# and are skipped.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
DEST="$BUILD_DIR/web-tools"
mkdir -p "$DEST"
if ! command -v npm > /dev/null 2>&1; then
  echo "web-tools: npm topilmadi — brauzer testlari o'tkazib yuboriladi"
  exit 0
fi
if cmp -s tests/web/package-lock.json "$DEST/package-lock.json" && [ -d "$DEST/node_modules/playwright-core" ]; then
  exit 0
fi
cp tests/web/package.json tests/web/package-lock.json "$DEST/"
if ! (cd "$DEST" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error > npm-ci.log 2>&1); then
  echo "web-tools: npm ci muvaffaqiyatsiz ($DEST/npm-ci.log) — brauzer testlari o'tkazib yuboriladi"
  rm -f "$DEST/package-lock.json"
fi
exit 0
