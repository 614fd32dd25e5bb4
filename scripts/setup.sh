#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Sarvik need.
# Quick no-op when all are present; uses sudo when not root.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  libopencv-dev libopencv-contrib-dev
  libtesseract-dev tesseract-ocr-eng tesseract-ocr
  libyaml-dev libfreetype-dev fonts-dejavu-core zlib1g-dev
  libpng-dev libjpeg62-turbo-dev
  libsqlite3-dev libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  adb
  chromium
  # Window tests: a private X display, the pointer and keys driven as a user does, and the
  # screen grabbed for the kept screenshots.
  xvfb xdotool libx11-dev
  # The desktop window: WebKitGTK's web view (optional for the build; the window needs it).
  libwebkit2gtk-4.1-dev
)
# The page tests drive Chromium from Node's playwright-core; Node may come from elsewhere, so
# Debian's nodejs and npm are added only when there is no npm at all.
if ! command -v npm > /dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
