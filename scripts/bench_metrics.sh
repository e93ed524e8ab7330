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
# With "hostile" first, the same monitor meets hostile clients instead
# (scripts/bench_metrics_hostile.py, all on 127.0.0.0/8 of the namespace):
# SECONDS (default 120) of 64 trickling clients and 500 idle connections with
# a scrape every second (goal: every scrape within 1 s); then 256 MiB chunked
# bodies, a gzip bomb, 1,000,000 headers, 2,700 ranges and 5,000 connections
# opened and dropped (goals: resident memory grows by at most 16 MB, the
# longest gap between ticks at most 150 ms); then, with a web config file of
# TLS and a bcrypt password, 50 scrapes per second for 30 s (goal: p99 at most
# 20 ms). Prints the figures, the peak resident memory and the thread count.
#
# With "admission" first: the scraper against clients that hold connections
# (16 idle and 16 trickling from the scraper's own 127.0.0.1, then 1,120 from
# 70 addresses; SECONDS each, default 20; goal: >= 99 % of scrapes succeed,
# p99 <= 100 ms), then with TLS and a bcrypt password against 760 clients
# from 50 addresses guessing passwords (goal: the remembered scraper's p99
# <= 100 ms), then TLS + basic auth at 50 scrapes/s on one kept connection
# for 30 s (goal: p99 <= 1 ms, one connection opened).
#
#   scripts/bench_metrics.sh [SECONDS]           # build directory: $CORVA_BUILD_DIR or build
#   scripts/bench_metrics.sh hostile [SECONDS]
#   scripts/bench_metrics.sh admission [SECONDS]
#
# Builds only corvactl and plcsim in an already configured build directory.
# Runs as root or, through a user namespace, as a normal user; everything it
# makes is gone when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/lib/netns.sh
source "$root/scripts/lib/netns.sh"
build=${CORVA_BUILD_DIR:-$root/build}
[[ $build = /* ]] || build=$root/$build

mode=plain
if [[ ${1:-} == hostile || ${1:-} == admission ]]; then
  mode=$1
  shift
fi
window_s=${1:-$(case $mode in hostile) echo 120 ;; admission) echo 20 ;; *) echo 60 ;; esac)}
rate=50
warmup_s=6 # the first scan's statistics reply comes about 4 s in
port=9877

if [[ -z ${CORVA_BENCH_INSIDE:-} ]]; then
  if [[ ! -f $build/CMakeCache.txt ]]; then
    echo "bench_metrics: $build is not a configured build directory (set CORVA_BUILD_DIR)" >&2
    exit 2
  fi
  cmake --build "$build" --target corvactl plcsim >&2
  # Again, inside the namespace (scripts/lib/netns.sh).
  args=("$window_s")
  [[ $mode == plain ]] || args=("$mode" "$window_s")
  netns_enter CORVA_BENCH_INSIDE "$build" "$0" "${args[@]}"
fi

# Inside the namespace from here on.
hostile=$root/scripts/bench_metrics_hostile.py
corvactl=$build/src/cli/corvactl
plcsim=$build/src/sim/plcsim
scratch=$(mktemp -d "${TMPDIR:-/tmp}/corva-bench-metrics.XXXXXX")
sim_pid=
monitor_pid=
cleanup() {
  stop_process "$monitor_pid"
  stop_process "$sim_pid"
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

netns_wiring

netns_plcsim "$plcsim" "$scratch/plcsim.log" "$root/src/sim/scenarios/home.json" || exit 1

mkdir -m 0700 "$scratch/work" "$scratch/runtime"
start_monitor() { # extra arguments of monitor
  (
    cd "$scratch/work"
    exec env XDG_RUNTIME_DIR="$scratch/runtime" CORVACTL_TICK_LOG="$scratch/ticks" \
      "$corvactl" -i corva0 --json monitor --listen "$port" "$@"
  ) >"$scratch/reports" 2>"$scratch/corvactl.log" &
  monitor_pid=$!
  for _ in $(seq 100); do
    [[ -s $scratch/ticks ]] && break
    alive
    sleep 0.1
  done
  sleep "$warmup_s"
  alive
}
alive() {
  kill -0 "$monitor_pid" 2>/dev/null || {
    echo "bench_metrics: corvactl ended early:" >&2
    cat "$scratch/corvactl.log" >&2
    exit 1
  }
}
start_monitor

tls_config() { # DIR: a certificate, its key and a web config with one bcrypt user
  mkdir "$1"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=bench \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$1/server.key" -out "$1/server.crt" 2>/dev/null
  hash=$(python3 -W ignore -c 'import crypt; print(crypt.crypt("bench password", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1024)))')
  printf 'tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\nbasic_auth_users:\n  prometheus: %s\n' \
    "$hash" >"$1/web.yml"
}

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

if [[ $mode == admission ]]; then
  echo "bench_metrics: ${window_s} s of held connections from 127.0.0.1, then ${window_s} s of 1,120 from 70 addresses" >&2
  python3 "$hostile" lockout "$port" "$window_s" >"$scratch/lockout"
  alive
  ok=1
  phase=0
  while read -r scrapes failed p50 p99 longest; do
    phase=$((phase + 1))
    what=$([[ $phase -eq 1 ]] && echo "16 held + 16 trickling connections from the scraper's own address" || echo "1,120 connections from 70 loopback addresses          ")
    share=$(awk -v n="$scrapes" -v f="$failed" 'BEGIN { printf "%.1f", n ? 100 * (n - f) / n : 0 }')
    printf "%s: %d scrapes, %s %% succeeded (goal >= 99), p50 %s ms, p99 %s ms (goal <= 100), longest %s ms\n" \
      "$what" "$scrapes" "$share" "$p50" "$p99" "$longest"
    awk -v s="$share" -v p="$p99" 'BEGIN { exit !(s >= 99 && p <= 100) }' || ok=0
  done <"$scratch/lockout"

  stop_process "$monitor_pid"
  tls=$scratch/tls
  tls_config "$tls"
  : >"$scratch/ticks"
  start_monitor --web.config.file "$tls/web.yml"
  echo "bench_metrics: ${window_s} s of 760 clients guessing passwords from 50 addresses" >&2
  python3 "$hostile" guess "$port" "$tls/server.crt" prometheus "bench password" "$window_s" >"$scratch/guess"
  alive
  read -r scrapes failed p50 p99 longest guesses refused busy <"$scratch/guess"
  printf "760 guessing clients from 50 addresses (TLS, bcrypt cost 10): remembered scrapes %d (%d failed), p50 %s ms, p99 %s ms (goal <= 100), longest %s ms; %d guesses: %d answered 401, %d answered 429/503 at once\n" \
    "$scrapes" "$failed" "$p50" "$p99" "$longest" "$guesses" "$refused" "$busy"
  awk -v p="$p99" -v f="$failed" 'BEGIN { exit !(p <= 100 && f == 0) }' || ok=0

  echo "bench_metrics: TLS with basic auth on one kept connection" >&2
  sleep 5 # the guessers' connections wind down
  python3 "$hostile" tls "$port" "$tls/server.crt" prometheus "bench password" "$rate" 30 >"$scratch/tls-latency"
  alive
  { read -r scrapes failed _ p50 p99 longest _ opened; read -r scrapes2 failed2 _ p50b p99b longestb _ opened2; } <"$scratch/tls-latency"
  printf "TLS + basic auth, %d scrapes/s on one kept connection: %d scrapes (%d failed) over %d connection(s), p50 %s ms, p99 %s ms (goal <= 1), longest %s ms\n" \
    "$rate" "$scrapes" "$failed" "$opened" "$p50" "$p99" "$longest"
  printf "... on a new connection each (TLS handshake every time): %d scrapes (%d failed) over %d connections, p50 %s ms, p99 %s ms, longest %s ms\n" \
    "$scrapes2" "$failed2" "$opened2" "$p50b" "$p99b" "$longestb"
  awk -v p="$p99" -v f="$failed" -v o="$opened" 'BEGIN { exit !(p <= 1 && f == 0 && o == 1) }' || ok=0
  [[ $ok -eq 1 ]] || { echo "bench_metrics: a goal was missed" >&2; exit 1; }
  exit 0
fi

if [[ $mode == hostile ]]; then
  status() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$monitor_pid/status"; }
  echo "bench_metrics: ${window_s} s of 64 trickling clients and 500 idle connections" >&2
  t0=$(wc -l <"$scratch/ticks")
  rss_start=$(status VmRSS)
  python3 "$hostile" idle "$port" "$window_s" >"$scratch/idle"
  t1=$(wc -l <"$scratch/ticks")
  alive
  threads_idle=$(status Threads)
  rss0=$(status VmRSS)
  echo "bench_metrics: the hostile run" >&2
  python3 "$hostile" hostile "$port" | tee "$scratch/hostile" >&2
  t2=$(wc -l <"$scratch/ticks")
  alive
  rss1=$(status VmRSS)
  hwm=$(status VmHWM)
  read -r scrapes failed longest p50 <"$scratch/idle"
  printf "idle and trickling clients: %d scrapes (%d failed), latency p50 %s ms, longest %s ms (goal <= 1000)\n" \
    "$scrapes" "$failed" "$p50" "$longest"
  printf "resident memory at the start %d kB, after the idle phase %d kB\n" "$rss_start" "$rss0"
  printf "hostile run: resident %d kB before, %d kB after: %+d kB (goal <= 16384); peak resident %d kB; %d threads\n" \
    "$rss0" "$rss1" "$((rss1 - rss0))" "$hwm" "$threads_idle"
  window "$t0" "$t1" "monitor with idle and trickling clients"
  window "$t1" "$t2" "monitor during the hostile run        "

  echo "bench_metrics: TLS with basic auth" >&2
  stop_process "$monitor_pid"
  tls=$scratch/tls
  tls_config "$tls"
  : >"$scratch/ticks"
  start_monitor --web.config.file "$tls/web.yml"
  t3=$(wc -l <"$scratch/ticks")
  python3 "$hostile" tls "$port" "$tls/server.crt" prometheus "bench password" "$rate" 30 >"$scratch/tls-latency"
  t4=$(wc -l <"$scratch/ticks")
  alive
  { read -r scrapes failed _ p50 p99 longest _ opened; read -r scrapes2 failed2 _ p50b p99b longestb _; } <"$scratch/tls-latency"
  printf "TLS + basic auth (bcrypt cost 10), %d scrapes/s on one keep-alive connection: %d scrapes (%d failed) over %d connection(s), p50 %s ms, p99 %s ms (goal <= 1), longest %s ms\n" \
    "$rate" "$scrapes" "$failed" "$opened" "$p50" "$p99" "$longest"
  printf "... on a new connection each (TLS handshake every time): %d scrapes (%d failed), p50 %s ms, p99 %s ms, longest %s ms\n" \
    "$scrapes2" "$failed2" "$p50b" "$p99b" "$longestb"
  window "$t3" "$t4" "monitor with TLS scrapes               "
  ok=1
  [[ $failed -eq 0 && $failed2 -eq 0 ]] || ok=0
  grep -qx ok "$scratch/hostile" || ok=0
  [[ $ok -eq 1 ]] || { echo "bench_metrics: scrapes failed" >&2; exit 1; }
  exit 0
fi

echo "bench_metrics: ${window_s} s without scrapes, then ${window_s} s at ${rate} scrapes/s" >&2
t0=$(wc -l <"$scratch/ticks")
sleep "$window_s"
t1=$(wc -l <"$scratch/ticks")
python3 "$hostile" paced "$port" "$rate" "$window_s" >"$scratch/latency"
t2=$(wc -l <"$scratch/ticks")
alive
read -r scrapes failed elapsed p50 p99 longest bytes opened <"$scratch/latency"

printf "scrapes: %d in %.1f s (%d failed) over %d connection(s), %s bytes each; latency p50 %s ms, p99 %s ms, longest %s ms\n" \
  "$scrapes" "$elapsed" "$failed" "$opened" "$bytes" "$p50" "$p99" "$longest"
window "$t0" "$t1" "monitor without scrapes"
window "$t1" "$t2" "monitor with scrapes   "
[[ $failed -eq 0 ]] || { echo "bench_metrics: $failed scrapes failed" >&2; exit 1; }
