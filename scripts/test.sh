#!/usr/bin/env bash
# Every test: installs what is missing, builds the users' Release configuration
# (warnings are errors) and runs the whole suite on it, checks the formatting
# and runs clang-tidy, builds and checks the Debian package and an unprivileged
# installed run from that same build, runs the whole suite again built with
# AddressSanitizer and UndefinedBehaviorSanitizer, then fuzzes for a bounded
# time. The configurations are the presets of CMakePresets.json; the
# developers' `dev` preset (RelWithDebInfo) is for working on the code and is
# not built here, so that CI builds what users get and stays within its time.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
started=$SECONDS
step() { echo "== $* ($((SECONDS - started)) s)" >&2; }

step "build (release preset, as users build it, warnings are errors)"
cmake --preset release >/dev/null
cmake --build --preset release -j"$jobs"
step "tests"
ctest --preset release -j"$jobs"
step "formatting and clang-tidy"
./scripts/check_style.sh build-release
step "Debian package"
./scripts/check_package.sh build-release
step "installation, run without root"
./scripts/check_install.sh build-release

step "build (asan preset: address + undefined sanitizers)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
step "tests under the sanitizers"
ctest --preset asan -j"$jobs"

step "fuzzing (bounded; FUZZ_SECONDS=600 scripts/fuzz.sh for a campaign)"
FUZZ_SECONDS=${FUZZ_SECONDS:-30} ./scripts/fuzz.sh
step "done"
