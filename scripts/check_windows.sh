#!/usr/bin/env bash
# Compile-checks the Windows side of the sources with the MinGW-w64 cross compiler (C++20,
# -fsyntax-only, -Wall -Wextra): the Windows-only files and the files with `_WIN32` branches.
# Nothing is linked or run. Run by hand (not part of the test command); installs the compiler
# (Debian package g++-mingw-w64-x86-64-posix) when it is missing.
#
#   bash scripts/check_windows.sh          # the files listed below
#   bash scripts/check_windows.sh --all    # every source file except those in NOT_CHECKED
#   bash scripts/check_windows.sh FILE...  # just these
#
# Windows builds of OpenCV, Tesseract, SQLite, libcurl, libyaml, libpng, libjpeg and the
# header-only libraries are not on this machine. Their headers are portable C++, so the Linux
# copies stand in for them (a folder of links, made on each run); that checks our code's use of
# them, not the libraries' own Windows parts. The WebView2 window needs the WebView2 SDK
# (WEBVIEW2_SDK=/path, see below).
set -euo pipefail
cd "$(dirname "$0")/.."

CXX="${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
JOBS="${JOBS:-4}"

# Windows-only files and files with `_WIN32` branches. Add new Windows files here.
FILES=(
  src/device/registry_win32.cpp
  src/device/detached_process_win32.cpp
  src/device/process_win32.cpp
  src/app/app_paths.cpp
  src/app/local_time.cpp
  src/app/run_lock.cpp
  src/app/text_util.cpp
  src/device/process.cpp
  src/device/adb_client.cpp
  src/device/emulyator.cpp
  src/pacing/humanize.cpp
  src/inventory/base_inventory.cpp
  src/vision/ocr_engine.cpp
  src/calibration/highgui_window.cpp
  src/reporting/dashboard_server.cpp
  src/gui/dynamic_module_win32.cpp
  src/gui/open_folder_win32.cpp
  src/gui/single_instance_win32.cpp
  src/gui/web_window.cpp
  src/gui/single_instance.cpp
  src/gui/api_services.cpp
  src/gui/api.cpp
  src/gui/api_calls.cpp
  src/gui/child_output.cpp
  src/gui/child_run.cpp
  src/gui/gui_app.cpp
  src/gui/gui_events.cpp
  src/gui/http_bridge.cpp
  src/gui/settings_file.cpp
  src/gui/ui_settings.cpp
  src/gui/worker.cpp
  src/calibration/calibration_outcome.cpp
)

# The WebView2 window needs the WebView2 SDK's header (WebView2.h, in the unpacked
# Microsoft.Web.WebView2 package under build/native/include), which is not on this machine:
# checked only when WEBVIEW2_SDK names the SDK's folder, else skipped and said so.
WEBVIEW2_FILE=src/gui/platform/web_window_webview2.cpp

# Sources left out (also of --all), and why: POSIX calls without a Windows branch yet, or a
# header this machine does not have.
NOT_CHECKED=(
  "src/app/file_util.cpp: POSIX only (open with O_CLOEXEC, fchmod, fsync)"
  "src/app/safe_print.cpp: POSIX only (langinfo.h)"
  "src/app/cli/*.cpp: POSIX only (StopSignals holds a sigset_t, commands.h; sigwait)"
)

if ! command -v "$CXX" > /dev/null; then
  echo "check_windows: $CXX is missing; installing g++-mingw-w64-x86-64-posix" >&2
  SUDO=()
  [ "$(id -u)" -eq 0 ] || SUDO=(sudo)
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq g++-mingw-w64-x86-64-posix
fi

SHIM="$(mktemp -d)"
trap 'rm -rf "$SHIM"' EXIT
for header in /usr/include/opencv4/opencv2 /usr/include/tesseract /usr/include/leptonica \
              /usr/include/nlohmann /usr/include/CLI /usr/include/httplib.h /usr/include/yaml.h \
              /usr/include/sqlite3.h /usr/include/x86_64-linux-gnu/curl /usr/include/curl \
              /usr/include/freetype2/ft2build.h /usr/include/freetype2/freetype \
              /usr/include/png.h /usr/include/pngconf.h /usr/include/pnglibconf.h /usr/include/zlib.h \
              /usr/include/zconf.h /usr/include/jpeglib.h /usr/include/jerror.h /usr/include/jmorecfg.h \
              /usr/include/x86_64-linux-gnu/jconfig.h; do
  [ -e "$header" ] && [ ! -e "$SHIM/$(basename "$header")" ] && ln -s "$header" "$SHIM/"
done

if [ "${1:-}" = "--all" ]; then
  mapfile -t SELECTED < <(find src -name '*.cpp' ! -name '*_posix.cpp' ! -name '*gtk*' ! -name '*webview2*' | sort)
  for entry in "${NOT_CHECKED[@]}"; do
    pattern="${entry%%:*}"
    for i in "${!SELECTED[@]}"; do
      # shellcheck disable=SC2053
      [[ "${SELECTED[$i]}" == $pattern ]] && unset 'SELECTED[i]'
    done
  done
  SELECTED=("${SELECTED[@]}")
elif [ "$#" -gt 0 ]; then
  SELECTED=("$@")
else
  SELECTED=("${FILES[@]}")
fi

FLAGS=(-std=c++20 -fsyntax-only -Wall -Wextra -Isrc -isystem "$SHIM"
       -DSARVIK_SOURCE_DATA_DIR='"C:/sarvik"' -DSARVIK_INSTALL_DATA_DIR='"C:/Program Files/sarvik"')
LOGS="$(mktemp -d)"
trap 'rm -rf "$SHIM" "$LOGS"' EXIT
export CXX LOGS

failed=0
results="$(printf '%s\n' "${SELECTED[@]}" | xargs -P "$JOBS" -I{} bash -c '
  file="$1"; log="$LOGS/$(echo "$file" | tr / _).log"
  if "$CXX" '"$(printf '%q ' "${FLAGS[@]}")"' "$file" > "$log" 2>&1 && ! grep -q "warning:" "$log"; then
    echo "ok      $file"
  else
    echo "FAILED  $file"
  fi' _ {} | sort -k2)"
echo "$results"
while read -r verdict file; do
  if [ "$verdict" = "FAILED" ]; then
    failed=$((failed + 1))
    echo "--- $file" >&2
    grep -E 'error|warning:' "$LOGS/$(echo "$file" | tr / _).log" | head -20 >&2
  fi
done <<< "$results"

checked=${#SELECTED[@]}
if [ -n "${WEBVIEW2_SDK:-}" ]; then
  checked=$((checked + 1))
  header="$(find "$WEBVIEW2_SDK" -name WebView2.h -print -quit 2>/dev/null || true)"
  log="$LOGS/webview2.log"
  if [ -n "$header" ] && "$CXX" "${FLAGS[@]}" -isystem "$(dirname "$header")" "$WEBVIEW2_FILE" > "$log" 2>&1 &&
     ! grep -q "warning:" "$log"; then
    echo "ok      $WEBVIEW2_FILE"
  else
    failed=$((failed + 1))
    echo "FAILED  $WEBVIEW2_FILE"
    if [ -z "$header" ]; then
      echo "--- no WebView2.h under WEBVIEW2_SDK=$WEBVIEW2_SDK" >&2
    else
      grep -E 'error|warning:' "$log" | head -20 >&2
    fi
  fi
else
  echo "check_windows: skipped $WEBVIEW2_FILE: the WebView2 SDK is missing (WEBVIEW2_SDK=/path checks it)"
fi

echo "check_windows: not checked:"
printf '  %s\n' "${NOT_CHECKED[@]}"
echo "check_windows: $(( checked - failed )) of $checked files pass"
[ "$failed" -eq 0 ]
