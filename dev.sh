#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   ./dev.sh run    install what is missing, build, start the program
#   ./dev.sh test   install what is missing, build, run the whole test suite
#   ./dev.sh build  install what is missing and build
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-tools-dev qt6-tools-dev-tools
  qt6-l10n-tools qt6-qpa-plugins libgl-dev
  libopencv-dev libonnx-dev libprotobuf-dev protobuf-compiler
  libfreetype-dev libharfbuzz-dev nlohmann-json3-dev linux-libc-dev
  libcurl4-openssl-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core fonts-droid-fallback fonts-wqy-microhei
)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

build() {
  cmake -S . -B build -DVC_WERROR=ON
  cmake --build build -j"$(nproc)"
}

case "${1:-}" in
  build) install_missing; build ;;
  test)  install_missing; build; ctest --test-dir build --output-on-failure -j"$(nproc)" ;;
  run)
    install_missing; build
    exec ./build/app/virtual_camera ;;
  *) echo "usage: $0 run|test|build" >&2; exit 2 ;;
esac
