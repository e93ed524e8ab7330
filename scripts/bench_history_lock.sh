#!/usr/bin/env bash
# The history through a long lock: corvactl --json monitor on one end of a veth
# pair in a private network namespace, plcsim serving home.json on the other.
# After the first scan record, another program (sqlite3) holds history.sqlite
# locked for LOCK_SECONDS (default 60), across at least one monitor cycle.
# Prints what the monitor said on stderr (one line when recording stops, one
# when it records again) and the records the history holds with their times,
# relative to the lock. Exit status 1 when the records made during the lock
# were not written after it, or either line is missing or repeated.
#
#   scripts/bench_history_lock.sh [LOCK_SECONDS]   # build: $CORVA_BUILD_DIR or build
#
# Runs as root or, through a user namespace, as a normal user; everything it
# makes is gone when it ends. It takes about LOCK_SECONDS + 75 s: the monitor's
# cycle is 60 s and the retries of a failing write are at most a minute apart.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/lib/netns.sh
source "$root/scripts/lib/netns.sh"
build=${CORVA_BUILD_DIR:-$root/build}
[[ $build = /* ]] || build=$root/$build

lock_s=${1:-60}

if [[ -z ${CORVA_BENCH_INSIDE:-} ]]; then
  if [[ ! -f $build/CMakeCache.txt ]]; then
    echo "bench_history_lock: $build is not a configured build directory (set CORVA_BUILD_DIR)" >&2
    exit 2
  fi
  cmake --build "$build" --target corvactl corvalink-wire plcsim >&2
  netns_enter CORVA_BENCH_INSIDE "$build" "$0" "$@"
fi

corvactl=$build/src/cli/corvactl
plcsim=$build/src/sim/plcsim
scratch=$(mktemp -d "${TMPDIR:-/tmp}/corva-bench-lock.XXXXXX")
sim_pid=
monitor_pid=
lock_pid=
cleanup() {
  stop_process "$lock_pid"
  stop_process "$monitor_pid"
  stop_process "$sim_pid"
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

netns_wiring
netns_plcsim "$plcsim" "$scratch/plcsim.log" "$root/src/sim/scenarios/home.json" || exit 1

mkdir -m 0700 "$scratch/work" "$scratch/runtime"
db=$scratch/work/history.sqlite
(
  cd "$scratch/work"
  exec env XDG_RUNTIME_DIR="$scratch/runtime" CORVALINK_DATA_DIR="$scratch/work" \
    "$corvactl" -i corva0 --json monitor
) >"$scratch/reports" 2>"$scratch/errors" &
monitor_pid=$!
records() { sqlite3 "$db" "SELECT count(*) FROM scan" 2>/dev/null || echo 0; }
for _ in $(seq 300); do
  [[ $(records) -ge 1 ]] && break
  sleep 0.1
done
[[ $(records) -ge 1 ]] || {
  echo "bench_history_lock: no record after 30 s" >&2
  cat "$scratch/errors" >&2
  exit 1
}
before=$(records)
sleep 1  # the records before the lock are from an earlier second
lock_start=$(date +%s)
{
  echo "BEGIN IMMEDIATE;"
  echo "SELECT 'locked';"
  sleep "$lock_s"
  echo "COMMIT;"
} | sqlite3 "$db" >/dev/null &
lock_pid=$!
echo "bench_history_lock: $before record(s) before; history.sqlite locked for $lock_s s" >&2
wait "$lock_pid" || true
lock_pid=
lock_end=$(date +%s)
made_during=$(grep -c '"event":"\(scan\|cycle\)"' "$scratch/reports" || true)
# The next try comes at most a minute after the last one failed.
for _ in $(seq 900); do
  grep -q "records again" "$scratch/errors" && break
  sleep 0.1
done
sleep 1
stop_process "$monitor_pid"
monitor_pid=

echo "--- what the monitor said on stderr"
cat "$scratch/errors"
echo "--- records in the history (seconds from the start of the lock)"
sqlite3 "$db" "SELECT time - $lock_start, event FROM scan ORDER BY time" |
  awk -F'|' -v len="$lock_s" '{ where = ($1 < 0) ? "before" : ($1 <= len ? "during" : "after");
                               printf "  %+5d s  %-5s  (made %s the lock)\n", $1, $2, where }'
after=$(records)
stopped=$(grep -c "recording stops" "$scratch/errors" || true)
resumed=$(grep -c "records again" "$scratch/errors" || true)
during=$(sqlite3 "$db" "SELECT count(*) FROM scan WHERE time >= $lock_start AND time <= $lock_end")
# (A scan record made during the lock may carry a later time: one that comes
# within 30 s of the last scan record is held until that window has passed.)
echo "--- records: $before before the lock, $during made during it and written after, $after in all;"
echo "    reports printed: $made_during; 'recording stops' lines: $stopped; 'records again' lines: $resumed"
[[ $stopped -eq 1 && $resumed -eq 1 && $during -ge 1 ]] || exit 1
