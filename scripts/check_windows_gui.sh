#!/usr/bin/env bash
# Compile-checks the GUI's Windows side with the MinGW-w64 cross compiler (C++20, -fsyntax-only,
# -Wall -Wextra): the Windows files of the platform layer and the GUI files that have Windows
# branches or must build there. Nothing is linked or run. Run by hand (not part of the test
# command); installs the compiler (Debian package g++-mingw-w64-x86-64-posix) when it is missing.
#
#   bash scripts/check_windows_gui.sh
#   WEBVIEW2_SDK=/path/to/Microsoft.Web.WebView2 bash scripts/check_windows_gui.sh   # + the WebView2 window
#
# The WebView2 window needs the SDK's header (WebView2.h, in the unpacked Microsoft.Web.WebView2
# package under build/native/include); without WEBVIEW2_SDK it is skipped and said so. Linux
# copies of the header-only and portable libraries' headers stand in for their Windows builds
# (a folder of links, made on each run).
set -euo pipefail
cd "$(dirname "$0")/.."

CXX="${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"

FILES=(
  src/device/process.cpp
  src/device/process_win32.cpp
  src/gui/single_instance.cpp
  src/gui/single_instance_win32.cpp
  src/gui/open_folder_win32.cpp
  src/gui/dynamic_module_win32.cpp
  src/gui/web_window.cpp
  src/gui/child_run.cpp
  src/gui/child_output.cpp
  src/gui/gui_events.cpp
  src/gui/worker.cpp
  src/gui/settings_file.cpp
  src/gui/ui_settings.cpp
  src/gui/api.cpp
  src/gui/api_calls.cpp
  src/gui/api_services.cpp
  src/gui/http_bridge.cpp
  src/gui/gui_app.cpp
  src/calibration/calibration_outcome.cpp
)
WEBVIEW2_FILE=src/gui/platform/web_window_webview2.cpp

if ! command -v "$CXX" > /dev/null; then
  echo "check_windows_gui: $CXX is missing; installing g++-mingw-w64-x86-64-posix" >&2
  SUDO=()
  [ "$(id -u)" -eq 0 ] || SUDO=(sudo)
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq g++-mingw-w64-x86-64-posix
fi

SHIM="$(mktemp -d)"
LOGS="$(mktemp -d)"
trap 'rm -rf "$SHIM" "$LOGS"' EXIT
for header in /usr/include/opencv4/opencv2 /usr/include/nlohmann /usr/include/httplib.h /usr/include/yaml.h \
              /usr/include/tesseract /usr/include/leptonica; do
  [ -e "$header" ] && [ ! -e "$SHIM/$(basename "$header")" ] && ln -s "$header" "$SHIM/"
done
FLAGS=(-std=c++20 -fsyntax-only -Wall -Wextra -Isrc -isystem "$SHIM"
       -DSARVIK_SOURCE_DATA_DIR='"C:/sarvik"' -DSARVIK_INSTALL_DATA_DIR='"C:/Program Files/sarvik"')

failed=0
checked=0
check() {  # FILE [extra flags...]
  local file="$1"; shift
  local log="$LOGS/$(echo "$file" | tr / _).log"
  checked=$((checked + 1))
  if "$CXX" "${FLAGS[@]}" "$@" "$file" > "$log" 2>&1 && ! grep -q "warning:" "$log"; then
    echo "ok      $file"
  else
    echo "FAILED  $file"
    grep -E 'error|warning:' "$log" | head -20 >&2
    failed=$((failed + 1))
  fi
}

for file in "${FILES[@]}"; do check "$file"; done

if [ -n "${WEBVIEW2_SDK:-}" ]; then
  header="$(find "$WEBVIEW2_SDK" -name WebView2.h -print -quit 2>/dev/null || true)"
  if [ -z "$header" ]; then
    echo "FAILED  $WEBVIEW2_FILE (no WebView2.h under WEBVIEW2_SDK=$WEBVIEW2_SDK)"
    checked=$((checked + 1))
    failed=$((failed + 1))
  else
    check "$WEBVIEW2_FILE" -isystem "$(dirname "$header")"
  fi
else
  echo "skipped $WEBVIEW2_FILE (WebView2 SDK missing: give its folder as WEBVIEW2_SDK=/path to check it)"
fi

echo "check_windows_gui: $((checked - failed)) of $checked files pass"
[ "$failed" -eq 0 ]
