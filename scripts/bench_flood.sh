#!/usr/bin/env bash
# The monitor's tick under a flood: corvactl --json monitor on one end of a
# veth pair in a private network namespace, plcsim serving home.json on the
# other end, and corva_flood sending management frames, well-formed and
# malformed (blank parameter blocks included), as fast as the pair carries
# them. After the first scan, floods for 60 s and prints the longest gap
# between two monitor ticks (goal: at most 150 ms), the tick durations, the
# flood rate reached, the CPU time corvactl and its network helper
# (corvalink-wire) used meanwhile, per frame carried, against the CPU time of a
# minimal TPACKET_V3 reader with the same filter on the same interface in the
# same run (scripts/tpacket_reader.c, the baseline; goal: at most 1.5 times
# its cost), corvactl's resident memory before the flood, the reports the
# monitor printed and what the
# history kept (records and bytes, BENCH_FLOOD_QUIET=1: the same without the
# flood, for comparison). Exit
# status 1 when the goal is missed or the monitor stopped reporting.
#
#   scripts/bench_flood.sh [SECONDS]   # build directory: $CORVA_BUILD_DIR or build
#
# Builds only corvactl, plcsim and corva_flood in an already configured build
# directory, and the baseline reader with cc. Runs as root or, through a user namespace, as a normal user;
# everything it makes (namespace, interfaces, files) is gone when it ends. The
# data directory (plc.log, history.sqlite) is on the file system of $TMPDIR or /tmp.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/lib/netns.sh
source "$root/scripts/lib/netns.sh"
build=${CORVA_BUILD_DIR:-$root/build}
[[ $build = /* ]] || build=$root/$build

flood_s=${1:-60}
warmup_s=5    # the first scan's statistics reply comes about 4 s in
gap_goal=150  # ms

if [[ -z ${CORVA_BENCH_INSIDE:-} ]]; then
  if [[ ! -f $build/CMakeCache.txt ]]; then
    echo "bench_flood: $build is not a configured build directory (set CORVA_BUILD_DIR)" >&2
    exit 2
  fi
  cmake --build "$build" --target corvactl corvalink-wire plcsim corva_flood >&2
  cc -O2 -Wall -Werror -o "$build/tpacket_reader" "$root/scripts/tpacket_reader.c"
  # Again, inside the namespace (scripts/lib/netns.sh).
  netns_enter CORVA_BENCH_INSIDE "$build" "$0" "$@"
fi

# Inside the namespace from here on.
corvactl=$build/src/cli/corvactl
plcsim=$build/src/sim/plcsim
flood=$build/tests/faults/corva_flood
reader=$build/tpacket_reader
scratch=$(mktemp -d "${TMPDIR:-/tmp}/corva-bench-flood.XXXXXX")
sim_pid=
monitor_pid=
flood_pid=
reader_pid=
cleanup() {
  stop_process "$flood_pid"
  stop_process "$reader_pid"
  stop_process "$monitor_pid"
  stop_process "$sim_pid"
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

netns_wiring

netns_plcsim "$plcsim" "$scratch/plcsim.log" "$root/src/sim/scenarios/home.json" || exit 1

mkdir -m 0700 "$scratch/work" "$scratch/runtime"
(
  cd "$scratch/work"
  exec env XDG_RUNTIME_DIR="$scratch/runtime" CORVACTL_TICK_LOG="$scratch/ticks" \
    CORVALINK_DATA_DIR="$scratch/work" \
    "$corvactl" -i corva0 --json monitor
) >"$scratch/reports" 2>"$scratch/corvactl.log" &
monitor_pid=$!
alive() {
  kill -0 "$monitor_pid" 2>/dev/null || {
    echo "bench_flood: corvactl ended early:" >&2
    cat "$scratch/corvactl.log" >&2
    exit 1
  }
}
for _ in $(seq 100); do
  [[ -s $scratch/ticks ]] && break
  alive
  sleep 0.1
done
[[ -s $scratch/ticks ]] || {
  echo "bench_flood: the monitor never ticked" >&2
  exit 1
}
sleep "$warmup_s"
alive

rx() { cat /sys/class/net/corva0/statistics/rx_packets; }
# CPU time (user + system, in clock ticks) of a process, 0 when there is none.
cpu() { [[ -n $1 && -r /proc/$1/stat ]] && awk '{ print $14 + $15 }' "/proc/$1/stat" || echo 0; }
helper_pid=$(pgrep -P "$monitor_pid" -x corvalink-wire || true)
resident() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
rss_monitor=$(resident "$monitor_pid")
rss_helper=$(resident "$helper_pid")
"$reader" corva0 >"$scratch/reader.log" 2>&1 &
reader_pid=$!
sleep 0.2
cpu_monitor0=$(cpu "$monitor_pid")
cpu_helper0=$(cpu "$helper_pid")
cpu_reader0=$(cpu "$reader_pid")
reports0=$(wc -l <"$scratch/reports")
ticks0=$(wc -l <"$scratch/ticks")
rx0=$(rx)
echo "bench_flood: monitor running; flooding for ${flood_s} s" >&2
if [[ -n ${BENCH_FLOOD_QUIET:-} ]]; then
  # No flood: the same span of a quiet network, in the flood tool's summary form.
  sleep "$flood_s"
  echo "quiet: sent=0 rate=0 seconds=$flood_s" >"$scratch/flood.log" &
else
  "$flood" --seconds "$flood_s" --to "$(cat /sys/class/net/corva0/address)" wiring0 \
    >"$scratch/flood.log" 2>&1 &
fi
flood_pid=$!
wait "$flood_pid" || true
flood_pid=
rx1=$(rx)
cpu_monitor1=$(cpu "$monitor_pid")
cpu_helper1=$(cpu "$helper_pid")
cpu_reader1=$(cpu "$reader_pid")
kill -TERM "$reader_pid" 2>/dev/null || true
wait "$reader_pid" 2>/dev/null || true
reader_pid=
ticks1=$(wc -l <"$scratch/ticks")
reports1=$(wc -l <"$scratch/reports")
alive
cat "$scratch/flood.log" >&2

# What the history kept: it grows with time, not with the flood.
stop_process "$monitor_pid"
monitor_pid=
db=$scratch/work/history.sqlite
history_records=$(sqlite3 "$db" "SELECT group_concat(n || ' ' || event, ', ') FROM
  (SELECT event, count(*) AS n FROM scan GROUP BY event)" 2>/dev/null || echo '?')
history_bytes=$(stat -c %s "$db" 2>/dev/null || echo 0)
wal_bytes=$(stat -c %s "$db-wal" 2>/dev/null || echo 0)
stations=$(sqlite3 "$db" "SELECT count(*) || ' station samples, ' || count(DISTINCT station) ||
  ' stations' FROM sample" 2>/dev/null || echo '?')
echo "history after the run: $history_records records ($stations); history.sqlite $history_bytes bytes, -wal $wal_bytes bytes"

# The ticks of the flood: the lines the tick log gained while it ran, with the
# last tick before it (its first gap spans the flood's start).
sed -n "${ticks0},${ticks1}p" "$scratch/ticks" >"$scratch/window"
cycles=$(sed -n "$((reports0 + 1)),${reports1}p" "$scratch/reports" | grep -c '"event":"cycle"' || true)
flood_line=$(grep 'sent=' "$scratch/flood.log")
sent_rate=$(sed 's/.* rate=\([0-9]*\).*/\1/' <<<"$flood_line")
seconds=$(sed 's/.* seconds=\([0-9.]*\).*/\1/' <<<"$flood_line")
durations=$(tail -n +2 "$scratch/window" | awk '{printf "%.3f\n", $2 / 1000}' | sort -n)
ticks=$(wc -l <<<"$durations")
pick() { sed -n "$1p" <<<"$durations"; } # the n-th shortest tick
median=$(pick $(((ticks + 1) / 2)))
p99=$(pick $(((ticks * 99 + 99) / 100)))
longest=$(pick "$ticks")

awk -v goal="$gap_goal" -v ticks="$ticks" -v seconds="$seconds" -v median="$median" \
  -v p99="$p99" -v longest="$longest" -v sent="$sent_rate" -v rx=$((rx1 - rx0)) \
  -v reports=$((reports1 - reports0)) -v cycles="$cycles" -v hz="$(getconf CLK_TCK)" \
  -v cpu_monitor=$((cpu_monitor1 - cpu_monitor0)) -v cpu_helper=$((cpu_helper1 - cpu_helper0)) \
  -v cpu_reader=$((cpu_reader1 - cpu_reader0)) -v reader="$(cat "$scratch/reader.log")" \
  -v rss_monitor="$rss_monitor" -v rss_helper="$rss_helper" '
  NR > 1 { g = ($1 - last) / 1000; if (g > gap) gap = g; if (g > goal) over++; sum += $2 / 1000 }
  { last = $1 }
  END {
    printf "longest gap between two monitor ticks during the flood: %.1f ms (goal <= %d ms; %d gaps above it)\n", gap, goal, over
    printf "ticks during the flood: %d in %.1f s; tick duration mean %.2f ms, median %.2f ms, 99th percentile %.2f ms, longest %.2f ms\n", ticks, seconds, sum / ticks, median, p99, longest
    printf "flood rate reached: %d frames/s sent, %d frames/s carried to the utility end\n", sent, rx / seconds
    m = 100 * cpu_monitor / hz / seconds; h = 100 * cpu_helper / hz / seconds
    printf "CPU during the flood: corvactl %.1f %% + corvalink-wire %.1f %% = %.1f %% of a core\n", m, h, m + h
    r = 100 * cpu_reader / hz / seconds
    printf "baseline, a minimal TPACKET_V3 reader with the same filter: %.1f %% of a core (%s)\n", r, reader
    if (rx > 0) {
      ours = (cpu_monitor + cpu_helper) / hz * 1e9 / rx; base = cpu_reader / hz * 1e9 / rx
      printf "CPU per carried frame: corvactl + corvalink-wire %.0f ns, baseline %.0f ns", ours, base
      if (base > 0) printf " (%.2f times; goal <= 1.5)", ours / base
      printf "\n"
    }
    printf "resident before the flood: corvactl %d KiB (goal <= 16384), corvalink-wire %d KiB\n", rss_monitor, rss_helper
    printf "monitor reports during the flood: %d (%d at the end of a monitor cycle)\n", reports, cycles
    bad = gap > goal
    if (bad) print "bench_flood: tick goal missed" > "/dev/stderr"
    if (reports == 0) { print "bench_flood: the monitor printed nothing during the flood" > "/dev/stderr"; bad = 1 }
    exit bad
  }' "$scratch/window"
