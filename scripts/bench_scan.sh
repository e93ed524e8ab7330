#!/usr/bin/env bash
# Wall time of a start-up and a whole scan as a user sees them: `corvactl
# devices` (start-up and probes) and `corvactl scan` (start-up, then one scan
# to its statistics reply) against plcsim serving home.json, on one end of a
# veth pair in a private network namespace. Prints the minimum, the median and
# the maximum of RUNS runs of each (default 7).
#
#   scripts/bench_scan.sh [RUNS]   # build directory: $CORVA_BUILD_DIR or build
#
# Builds only corvactl, its network helper and plcsim in an already configured
# build directory. Runs as root or, through a user namespace, as a normal
# user; everything it makes is gone when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${CORVA_BUILD_DIR:-$root/build}
[[ $build = /* ]] || build=$root/$build
# shellcheck source=scripts/lib/netns.sh
source "$root/scripts/lib/netns.sh"

runs=${1:-7}

if [[ -z ${CORVA_BENCH_INSIDE:-} ]]; then
  if [[ ! -f $build/CMakeCache.txt ]]; then
    echo "bench_scan: $build is not a configured build directory (set CORVA_BUILD_DIR)" >&2
    exit 2
  fi
  [[ -n ${CORVA_BENCH_NO_BUILD:-} ]] ||
    cmake --build "$build" --target corvactl corvalink-wire plcsim >&2
  netns_enter CORVA_BENCH_INSIDE "$build" "$0" "$@"
fi

corvactl=$build/src/cli/corvactl
scratch=$(mktemp -d "${TMPDIR:-/tmp}/corva-bench-scan.XXXXXX")
sim_pid=
cleanup() {
  stop_process "$sim_pid"
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

netns_wiring
netns_plcsim "$build/src/sim/plcsim" "$scratch/plcsim.log" "$root/src/sim/scenarios/home.json"
mkdir -m 0700 "$scratch/work" "$scratch/runtime"

# seconds of one run of corvactl with the given arguments; fails when it does
one_run() {
  local t0 t1
  t0=$(date +%s.%N)
  (cd "$scratch/work" && env XDG_RUNTIME_DIR="$scratch/runtime" \
    CORVALINK_DATA_DIR="$scratch/work" "$corvactl" -i corva0 "$@") >"$scratch/out" 2>&1 || {
    echo "bench_scan: corvactl $* failed:" >&2
    cat "$scratch/out" >&2
    return 1
  }
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }'
}

for command in devices scan; do
  times=()
  for _ in $(seq "$runs"); do times+=("$(one_run "$command")"); done
  printf '%s\n' "${times[@]}" | sort -n | awk -v c="$command" -v n="$runs" '
    { t[NR] = $1 }
    END { printf "corvactl %s: min %.2f s, median %.2f s, max %.2f s (%d runs)\n", c, t[1], t[int((n + 1) / 2)], t[n], n }'
done
