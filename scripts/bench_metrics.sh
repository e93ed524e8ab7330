#!/usr/bin/env bash
# The metrics endpoint under a scraper: corvactl --json monitor --listen on one
# end of a veth pair in a private network namespace, plcsim serving home.json
# on the other. After the first scan, the monitor runs SECONDS without scrapes,
# then SECONDS with 50 scrapes per second of /metrics over 127.0.0.1 (one
# keep-alive connection, as Prometheus scrapes). Prints the scrape latency
# (p50, p99, longest) and the monitor's tick gaps and durations in both
# windows of the same run. Exit status 1 when a scrape failed or the monitor
# stopped.
#
#   scripts/bench_metrics.sh [SECONDS]   # build directory: $CORVA_BUILD_DIR or build
#
# Builds only corvactl and plcsim in an already configured build directory.
# Runs as root or, through a user namespace, as a normal user; everything it
# makes is gone when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${CORVA_BUILD_DIR:-$root/build}
[[ $build = /* ]] || build=$root/$build

window_s=${1:-60}
rate=50
warmup_s=6 # the first scan's statistics reply comes about 4 s in
port=9877

if [[ -z ${CORVA_BENCH_INSIDE:-} ]]; then
  if [[ ! -f $build/CMakeCache.txt ]]; then
    echo "bench_metrics: $build is not a configured build directory (set CORVA_BUILD_DIR)" >&2
    exit 2
  fi
  cmake --build "$build" --target corvactl plcsim >&2
  userns=()
  [[ $(id -u) -eq 0 ]] || userns=(--map-root-user)
  exec unshare "${userns[@]}" --net --mount --propagation private \
    env CORVA_BENCH_INSIDE=1 CORVA_BUILD_DIR="$build" "$0" "$@"
fi

# Inside the namespace from here on.
corvactl=$build/src/cli/corvactl
plcsim=$build/src/sim/plcsim
scratch=$(mktemp -d "${TMPDIR:-/tmp}/corva-bench-metrics.XXXXXX")
sim_pid=
monitor_pid=
stop() {
  local pid=$1
  [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 20); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  stop "$monitor_pid"
  stop "$sim_pid"
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mount -t sysfs sysfs /sys
ip link set lo up
ip link add corva0 type veth peer name wiring0
for end in corva0 wiring0; do
  knob=/proc/sys/net/ipv6/conf/$end/disable_ipv6
  [[ -e $knob ]] && echo 1 >"$knob"
  ip link set "$end" up
done

"$plcsim" "$root/src/sim/scenarios/home.json" wiring0 >"$scratch/plcsim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -q "plcsim: serving" "$scratch/plcsim.log" && break
  sleep 0.1
done

mkdir -m 0700 "$scratch/work" "$scratch/runtime"
(
  cd "$scratch/work"
  exec env XDG_RUNTIME_DIR="$scratch/runtime" CORVACTL_TICK_LOG="$scratch/ticks" \
    "$corvactl" -i corva0 --json monitor --listen "$port"
) >"$scratch/reports" 2>"$scratch/corvactl.log" &
monitor_pid=$!
alive() {
  kill -0 "$monitor_pid" 2>/dev/null || {
    echo "bench_metrics: corvactl ended early:" >&2
    cat "$scratch/corvactl.log" >&2
    exit 1
  }
}
for _ in $(seq 100); do
  [[ -s $scratch/ticks ]] && break
  alive
  sleep 0.1
done
sleep "$warmup_s"
alive

echo "bench_metrics: ${window_s} s without scrapes, then ${window_s} s at ${rate} scrapes/s" >&2
t0=$(wc -l <"$scratch/ticks")
sleep "$window_s"
t1=$(wc -l <"$scratch/ticks")
python3 - "$port" "$rate" "$window_s" >"$scratch/latency" <<'PY'
import http.client, sys, time
port, rate, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
latencies, failed = [], 0
start = time.monotonic()
n = int(rate * seconds)
for i in range(n):
    due = start + i / rate
    now = time.monotonic()
    if due > now:
        time.sleep(due - now)
    t = time.monotonic()
    try:
        conn.request("GET", "/metrics")
        r = conn.getresponse()
        body = r.read()
        ok = r.status == 200 and body.startswith(b"# HELP")
    except Exception:
        ok = False
        conn.close()
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    latencies.append((time.monotonic() - t) * 1000)
    failed += 0 if ok else 1
elapsed = time.monotonic() - start
latencies.sort()
pick = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))]
print(f"{len(latencies)} {failed} {elapsed:.1f} {pick(0.5):.3f} {pick(0.99):.3f} {latencies[-1]:.3f} {len(body)}")
PY
t2=$(wc -l <"$scratch/ticks")
alive
read -r scrapes failed elapsed p50 p99 longest bytes <"$scratch/latency"

window() { # first last label: the gaps between the window's ticks and their durations
  local lines gaps durations n m
  lines=$(sed -n "$1,$2p" "$scratch/ticks")
  gaps=$(awk 'NR > 1 { printf "%.3f\n", ($1 - last) / 1000 } { last = $1 }' <<<"$lines" | sort -n)
  durations=$(awk '{ printf "%.3f\n", $2 / 1000 }' <<<"$lines" | sort -n)
  n=$(wc -l <<<"$gaps")
  m=$(wc -l <<<"$durations")
  at() { sed -n "$2p" <<<"$1"; }
  printf "%s: %d ticks; gap between ticks p50 %s ms, p99 %s ms, longest %s ms; tick duration p50 %s ms, p99 %s ms, longest %s ms\n" \
    "$3" "$m" "$(at "$gaps" $(((n + 1) / 2)))" "$(at "$gaps" $(((n * 99 + 99) / 100)))" "$(at "$gaps" "$n")" \
    "$(at "$durations" $(((m + 1) / 2)))" "$(at "$durations" $(((m * 99 + 99) / 100)))" "$(at "$durations" "$m")"
}
printf "scrapes: %d in %.1f s (%d failed), %s bytes each; latency p50 %s ms, p99 %s ms, longest %s ms\n" \
  "$scrapes" "$elapsed" "$failed" "$bytes" "$p50" "$p99" "$longest"
window "$t0" "$t1" "monitor without scrapes"
window "$t1" "$t2" "monitor with scrapes   "
[[ $failed -eq 0 ]] || { echo "bench_metrics: $failed scrapes failed" >&2; exit 1; }
