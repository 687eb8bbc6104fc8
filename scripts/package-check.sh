#!/usr/bin/env bash
# The Debian package's check, run by CI after the tests on their build folder (nothing is
# built twice): build the package, lintian (errors fail; every warning must be explained in
# packaging/debian-notes.md), install it with apt-get, run vaskctl and the console from
# their installed place, purge it and make sure nothing of it is left in /usr.
# Runs as root (or with sudo) on a Debian 12 machine where the package may be installed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${VASK_BUILD_DIR:-build}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
fail() { echo "package-check: $*" >&2; exit 1; }

bash scripts/package.sh
debs=("$BUILD_DIR"/vask_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one vask_*_amd64.deb in $BUILD_DIR"
deb=$(realpath "${debs[0]}")
version=$(dpkg-deb -f "$deb" Version)
echo "package-check: $deb (version $version)"

source scripts/packages.sh
need_packages package-check lintian
lint=$(mktemp)
work=$(mktemp -d)
trap 'rm -rf "$lint" "$work"' EXIT
# lintian's own exit code is the verdict on errors; its output is read for the warnings.
if ! lintian --fail-on error --display-info "$deb" >"$lint" 2>&1; then
  cat "$lint"
  fail "lintian found errors"
fi
cat "$lint"
unexplained=()
while read -r tag; do
  grep -q -- "\`$tag\`" packaging/debian-notes.md || unexplained+=("$tag")
done < <(sed -n 's/^W: [^ ]*: \([^ ]*\).*/\1/p' "$lint" | sort -u)
[ ${#unexplained[@]} -eq 0 ] || fail "lintian warnings not explained in packaging/debian-notes.md: ${unexplained[*]}"
echo "package-check: lintian: $(grep -c '^E:' "$lint" || true) errors, $(grep -c '^W:' "$lint" || true) warnings (explained)"

# A left-over installation would hide what this one misses.
if dpkg-query -W -f='${Status}' vask 2>/dev/null | grep -q "installed"; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq vask >/dev/null
fi
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install failed"; }
files=$(dpkg -L vask)
getent passwd vask >/dev/null || fail "postinst made no system user vask"
[ -d /var/lib/vask ] || fail "postinst made no /var/lib/vask"
[ -f /usr/lib/systemd/system/vask-poller.service ] || fail "no vask-poller.service installed"
[ ! -e /etc/systemd/system/multi-user.target.wants/vask-poller.service ] || fail "vask-poller.service was enabled"

got=$(/usr/bin/vaskctl --version)
[ "$got" = "vaskctl $version" ] || fail "vaskctl --version says '$got', the package is $version"

# The demo database in a temporary VASK_HOME, from the assets in /usr/share/vask.
home="$work/home"
mkdir -p "$home"
VASK_HOME="$home" /usr/bin/vaskctl init-db --demo
for f in VASK.mdb System.ini Rep/RepMgr.rav map/NORTH-WING.png fingers/finger-1.pgm; do
  [ -f "$home/$f" ] || fail "init-db --demo left no $f in VASK_HOME"
done
# Without VASK_HOME or --data-dir an installed program keeps its data in $XDG_DATA_HOME/vask.
env -u VASK_HOME XDG_DATA_HOME="$work/xdg" /usr/bin/vaskctl init-db >/dev/null
[ -f "$work/xdg/vask/VASK.mdb" ] || fail "installed vaskctl did not default to \$XDG_DATA_HOME/vask"

# The console offscreen for two seconds, then SIGTERM: it must still run, then end with 0.
QT_QPA_PLATFORM=offscreen VASK_HOME="$home" XDG_RUNTIME_DIR="$work" /usr/bin/vask >"$work/vask.log" 2>&1 &
pid=$!
sleep 2
kill -0 "$pid" 2>/dev/null || { cat "$work/vask.log"; fail "vask ended before SIGTERM"; }
kill -TERM "$pid"
for _ in $(seq 1 150); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$pid"
  cat "$work/vask.log"
  fail "vask did not end within 30 s of SIGTERM"
fi
rc=0
wait "$pid" || rc=$?
[ "$rc" -eq 0 ] || { cat "$work/vask.log"; fail "vask ended with $rc on SIGTERM"; }
echo "package-check: vask ran 2 s offscreen and ended cleanly on SIGTERM"

DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq vask >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get purge failed"; }
! dpkg-query -W -f='${Status}' vask 2>/dev/null | grep -q "installed\|config-files" || fail "vask is still known to dpkg"
left=()
while read -r f; do
  case "$f" in
    /usr/*) if [ ! -d "$f" ] && [ -e "$f" ]; then left+=("$f"); fi ;;
  esac
done <<<"$files"
for d in /usr/share/vask /usr/share/doc/vask; do
  [ ! -e "$d" ] || left+=("$d")
done
[ ${#left[@]} -eq 0 ] || fail "left in /usr after the purge: ${left[*]}"
echo "package-check: installed, ran and purged $deb; nothing of it is left in /usr"
