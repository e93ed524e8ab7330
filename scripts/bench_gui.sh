#!/usr/bin/env bash
# corvatool's cost while it monitors: the window (offscreen) on one end of a
# veth pair in a private network namespace, plcsim serving home.json on the
# other end. After the start-up and a warm-up of 5 s, measures 60 s of
# monitoring and prints the CPU use (% of one core, utime + stime from
# /proc/<pid>/stat) and the peak resident memory (VmHWM). Goals: at most 0.5 %
# of one core and 80 MB; exit status 1 when one is missed.
#
#   scripts/bench_gui.sh            # build directory: $CORVA_BUILD_DIR or build
#
# Builds only corvatool and plcsim in an already configured build directory.
# Runs as root or, through a user namespace, as a normal user; everything it
# makes (namespace, interfaces, files) is gone when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/lib/netns.sh
source "$root/scripts/lib/netns.sh"
build=${CORVA_BUILD_DIR:-$root/build}
[[ $build = /* ]] || build=$root/$build

warmup_s=5
measure_s=60
cpu_goal=0.5 # % of one core
rss_goal=80  # MB

if [[ -z ${CORVA_BENCH_INSIDE:-} ]]; then
  if [[ ! -f $build/CMakeCache.txt ]]; then
    echo "bench_gui: $build is not a configured build directory (set CORVA_BUILD_DIR)" >&2
    exit 2
  fi
  cmake --build "$build" --target corvatool plcsim >&2
  # Again, inside the namespace (scripts/lib/netns.sh).
  netns_enter CORVA_BENCH_INSIDE "$build" "$0" "$@"
fi

# Inside the namespace from here on.
corvatool=$build/src/ui/corvatool
plcsim=$build/src/sim/plcsim
scratch=$(mktemp -d /tmp/corva-bench-gui.XXXXXX)
sim_pid=
tool_pid=
cleanup() {
  stop_process "$tool_pid"
  stop_process "$sim_pid"
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

netns_wiring

netns_plcsim "$plcsim" "$scratch/plcsim.log" --verbose "$root/src/sim/scenarios/home.json" || exit 1

mkdir -m 0700 "$scratch/work" "$scratch/runtime"
(
  cd "$scratch/work"
  exec env QT_QPA_PLATFORM=offscreen WIREPKT_INTERFACES=corva0 \
    XDG_RUNTIME_DIR="$scratch/runtime" "$corvatool"
) >"$scratch/corvatool.log" 2>&1 &
tool_pid=$!

# utime + stime of the whole process (all threads), in clock ticks. The
# command name in field 2 may hold blanks: count from the closing parenthesis.
cpu_ticks() {
  local stat
  stat=$(<"/proc/$tool_pid/stat")
  stat=${stat##*) }
  read -r -a f <<<"$stat"
  echo $((f[11] + f[12])) # fields 14 and 15 of the whole line
}
alive() {
  kill -0 "$tool_pid" 2>/dev/null || {
    echo "bench_gui: corvatool ended early:" >&2
    cat "$scratch/corvatool.log" >&2
    exit 1
  }
}

echo "bench_gui: corvatool started; warm-up ${warmup_s} s, then ${measure_s} s of monitoring" >&2
sleep "$warmup_s"
alive
# plcsim logs one line per frame: count what the utility sent meanwhile.
received() { grep -c " wiring0 *recv " "$scratch/plcsim.log" || true; }
t0=$(date +%s.%N)
c0=$(cpu_ticks)
r0=$(received)
sleep "$measure_s"
alive
c1=$(cpu_ticks)
t1=$(date +%s.%N)
r1=$(received)
if ((r1 <= r0)); then
  echo "bench_gui: corvatool sent nothing while measured; it is not monitoring:" >&2
  cat "$scratch/corvatool.log" >&2
  exit 1
fi
echo "bench_gui: $((r1 - r0)) frames from corvatool reached the simulated network while measured" >&2
hwm_kb=$(awk '/^VmHWM:/ {print $2}' "/proc/$tool_pid/status")
hz=$(getconf CLK_TCK)

awk -v c0="$c0" -v c1="$c1" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v kb="$hwm_kb" \
  -v cpu_goal="$cpu_goal" -v rss_goal="$rss_goal" '
  BEGIN {
    wall = t1 - t0
    cpu = 100 * (c1 - c0) / hz / wall
    mb = kb * 1024 / 1e6
    printf "corvatool CPU use while monitoring: %.3f %% of one core (%d ticks of 1/%d s in %.1f s; goal <= %s %%)\n", cpu, c1 - c0, hz, wall, cpu_goal
    printf "corvatool peak resident memory: %.1f MB (VmHWM %d kB; goal <= %s MB)\n", mb, kb, rss_goal
    missed = 0
    if (cpu > cpu_goal) { print "bench_gui: CPU goal missed" > "/dev/stderr"; missed = 1 }
    if (mb > rss_goal) { print "bench_gui: memory goal missed" > "/dev/stderr"; missed = 1 }
    exit missed
  }'
