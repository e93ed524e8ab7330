#!/usr/bin/env bash
# Every test: installs what is missing, builds the developers' configuration and
# runs the whole suite, checks the formatting and runs clang-tidy, checks the
# package and an unprivileged installed run, builds and tests the users' Release
# configuration, runs the same suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, then fuzzes for a bounded time. The configurations
# are the presets of CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
started=$SECONDS
step() { echo "== $* ($((SECONDS - started)) s)" >&2; }

step "build (dev preset: release with debug info, warnings are errors)"
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$jobs"
step "tests"
ctest --preset dev -j"$jobs"
step "formatting and clang-tidy"
./scripts/check_style.sh build
step "Debian package"
./scripts/check_package.sh build
step "installation, run without root"
./scripts/check_install.sh build

step "build (release preset, as users build it, warnings are errors)"
cmake --preset release >/dev/null
cmake --build --preset release -j"$jobs"
step "tests of the release build"
ctest --preset release -j"$jobs"

step "build (asan preset: address + undefined sanitizers)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
step "tests under the sanitizers"
ctest --preset asan -j"$jobs"

step "fuzzing (bounded)"
./scripts/fuzz.sh
step "done"
