#!/usr/bin/env bash
# Builds the Debian package build/vask_<version>_amd64.deb: the build of setup.sh (its
# build folder is reused, nothing is built twice), the packaging tools, the manual pages,
# then CPack. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# dpkg-shlibdeps (dpkg-dev) and file find the libraries' packages; help2man writes the
# manual pages from each program's --help.
PACKAGES=(dpkg-dev file help2man)
source scripts/packages.sh
need_packages package "${PACKAGES[@]}"

BUILD_DIR="${VASK_BUILD_DIR:-build}"
# The prefix the programs compare their folder with; a second configure finds help2man.
cmake -S . -B "$BUILD_DIR" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target vask vaskctl rack-sim manpages vask_changelog
rm -f "$BUILD_DIR"/vask_*.deb
(cd "$BUILD_DIR" && cpack -G DEB)
ls "$BUILD_DIR"/vask_*_amd64.deb
