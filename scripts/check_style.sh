#!/usr/bin/env bash
# Formatting and static analysis, both failing on any finding:
#   clang-format --dry-run -Werror over src/ and tests/ (the tree's .clang-format);
#   clang-tidy over src/ with .clang-tidy (bugprone-*, performance-*), in
#   parallel, from the compile database of a configured and built tree (the Qt
#   sources need the moc output of a build).
#
#   scripts/check_style.sh [BUILD_DIR]   (default: build, the dev preset's)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
jobs=${TIDY_JOBS:-$(nproc)}

started=$SECONDS
find src tests \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run -Werror
echo "format: clean ($((SECONDS - started)) s)" >&2

[[ -f "$build/compile_commands.json" ]] || {
  echo "check_style: no $build/compile_commands.json; configure a preset first" >&2
  exit 1
}
started=$SECONDS
tidy=$(command -v run-clang-tidy-14 || command -v run-clang-tidy)
"$tidy" -p "$build" -quiet -j "$jobs" -header-filter="^$root/src/" "^$root/src/" \
  >"$build/clang-tidy.log" 2>&1 || {
  grep -E "(warning|error):" "$build/clang-tidy.log" | sort -u >&2 || true
  echo "clang-tidy: findings above (whole output in $build/clang-tidy.log)" >&2
  exit 1
}
echo "clang-tidy: clean ($((SECONDS - started)) s)" >&2
