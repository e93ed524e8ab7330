#!/usr/bin/env bash
# Every test: installs what is missing, builds, runs the whole suite, then the
# same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

echo "== build (release with debug info)" >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
echo "== tests" >&2
ctest --test-dir build --output-on-failure -j"$jobs"
echo "== Debian package" >&2
./scripts/check_package.sh build
echo "== installation, run without root" >&2
./scripts/check_install.sh build

echo "== build (address + undefined sanitizers)" >&2
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCORVA_SANITIZE=ON -DCORVA_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
echo "== tests under the sanitizers" >&2
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== fuzzing (bounded)" >&2
./scripts/fuzz.sh
