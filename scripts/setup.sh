#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then
# configures and builds into ./build. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql libgl-dev
  qt6-multimedia-dev qt6-webengine-dev qt6-charts-dev
  libsodium-dev libbenchmark-dev
  postgresql xvfb xauth
  poppler-utils sqlite3 libsqlite3-dev
)

source scripts/packages.sh
need_packages setup "${PACKAGES[@]}"

BUILD_DIR="${VASK_BUILD_DIR:-build}"
cmake_args=(-S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ "${CI:-}" = "true" ] && cmake_args+=(-DVASK_WERROR=ON)
cmake "${cmake_args[@]}" >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
