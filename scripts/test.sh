#!/usr/bin/env bash
# The whole test suite: set-up and build, a throwaway PostgreSQL server for the
# storage tests, then every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

pgdir=$(mktemp -d /tmp/vask-pg.XXXXXX)
cleanup() { bash scripts/pg-cluster.sh stop "$pgdir"; }
trap cleanup EXIT
# shellcheck disable=SC2046
export $(bash scripts/pg-cluster.sh start "$pgdir")

ctest --test-dir "${VASK_BUILD_DIR:-build}" --output-on-failure -j "$(nproc)" "$@"
