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
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "package: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

BUILD_DIR="${VASK_BUILD_DIR:-build}"
# The prefix the programs compare their folder with; a second configure finds help2man.
cmake -S . -B "$BUILD_DIR" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target vask vaskctl rack-sim manpages vask_changelog
rm -f "$BUILD_DIR"/vask_*.deb
(cd "$BUILD_DIR" && cpack -G DEB)
ls "$BUILD_DIR"/vask_*_amd64.deb
