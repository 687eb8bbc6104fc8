#!/usr/bin/env bash
# Fuzzes each target for SECONDS (default 60) under AddressSanitizer and
# UndefinedBehaviorSanitizer with libFuzzer, starting from the committed corpus.
# New inputs go to fuzz/out/TARGET; crashes to fuzz/out/crash-*. Needs clang-14 and
# libclang-rt-14-dev from Debian (installed when missing).
#   bash fuzz/run.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reply_scan reply_read poll_decode queue_decode reader_reply grey_picture)

need=()
for p in clang-14 libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

build="${VASK_FUZZ_BUILD_DIR:-build-fuzz}"
san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_CXX_FLAGS="$san -fsanitize=fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="$san" \
  -DVASK_FUZZ=ON -DVASK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
for t in "${targets[@]}"; do
  out="fuzz/out/$t"
  mkdir -p "$out"
  # The reading of a reply has a cap of 1 KiB: its inputs must be able to pass it.
  maxlen=1024
  [ "$t" = reply_read ] && maxlen=4096
  echo "fuzz: $t for ${seconds}s"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="$maxlen" -print_final_stats=1 \
    -artifact_prefix="fuzz/out/crash-$t-" "$out" "fuzz/corpus/$t"
done
