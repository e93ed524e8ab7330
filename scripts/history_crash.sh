#!/usr/bin/env bash
# kill -9 at random moments while the rate history is written, 300 times (or
# $1): after each kill the database must pass PRAGMA integrity_check and hold
# every acknowledged record. Builds the test in an already configured build
# directory (default build/, or $BUILD).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
kills=${1:-300}
cmake --build "$build" --target history_crash_tests history_crash_writer >&2
CORVA_HISTORY_KILLS=$kills "$build/tests/store/history_crash_tests" \
  --gtest_filter='HistoryCrashTest.*'
