#!/usr/bin/env bash
# A user's plain build: configured as Release without asking for warnings-as-errors, no
# compile command carries -Werror; and the sources an optimising GCC 12 used to stop on with a
# false -Wrestrict compile without a warning at -O3 (also with -Werror), with each compiler given.
# Each file is compiled alone (no unity batches), so it has a compile command of its own.
# Usage: plain_release_build.sh SOURCE_DIR COMPILER...
set -euo pipefail
src="$1"
shift
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for cxx in "$@"; do
  [ -x "$(command -v "$cxx")" ] || { echo "SKIP $cxx: not installed"; continue; }
  dir="$work/$(basename "$cxx")"
  cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
    -DSARVIK_BUILD_TESTS=OFF -DSARVIK_BUILD_BENCHMARKS=OFF -DSARVIK_PCH=OFF -DSARVIK_UNITY=OFF > "$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; echo "FAIL $cxx: configure"; status=1; continue; }
  if grep -q -- "-Werror" "$dir/compile_commands.json"; then
    echo "FAIL $cxx: a plain build compiles with -Werror"
    status=1
  fi
  for file in src/app/file_util.cpp src/app/log.cpp; do
    # The file's own compile command from the plain configuration, with warnings made errors.
    cmd="$(grep -F "\"command\": " "$dir/compile_commands.json" | grep -F -- "-c $src/$file\"" | head -n 1 |
      sed -e 's/^ *"command": "//' -e 's/",\{0,1\} *$//' -e 's/\\\\/\x01/g' -e 's/\\"/"/g' -e 's/\x01/\\/g')"
    [ -n "$cmd" ] || { echo "FAIL $cxx: no compile command for $file"; status=1; continue; }
    if ! (cd "$dir" && eval "$cmd -Werror -o $work/out.o") > "$work/compile.log" 2>&1; then
      cat "$work/compile.log"
      echo "FAIL $cxx: $file does not compile cleanly at -O3"
      status=1
    else
      echo "ok   $cxx: $file"
    fi
  done
done
exit $status
