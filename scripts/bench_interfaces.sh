#!/usr/bin/env bash
# The start-up on the interface sets real machines have, and the processor
# time its waits cost: corvactl and its helper, in a private network
# namespace, with plcsim (home.json) behind the adapter's port corva0.
#
#   1. a docker host: a bridge with 20 container links (veths whose peers live
#      in another namespace), made before corva0; `corvactl devices`
#      goals: the device found, wall <= 5 s, CPU (corvactl + helper) <= 0.3 s
#   2. 6 named interfaces without a device + corva0: `corvactl -i ... devices`
#      goals: wall <= 5 s, CPU <= 0.3 s
#   3. corva0 alone: `corvactl -i corva0 devices`, against the start-up's own
#      schedule (probe answered in its first wait + presence check); goal <= 1.1x
#   4. a silent adapter's 4.25 s probe (`corvactl -i silent0 devices`, no
#      device: exits 3); goal: CPU <= 2 % of one core
#   5. Set All of 3 registered devices that no longer answer (plcsim serves a
#      network without them), so the Set All is mostly its reply windows
#      (3 x 500 ms per device): `remote set-all`, minus the same start-up and
#      parameter wait of `set-password --default`; goal <= 5 %
#
# CPU is user + system time of the command and every child it reaped (the
# helper). Prints one line per figure; exit status 1 when a goal is missed.
#
#   scripts/bench_interfaces.sh      # build directory: $CORVA_BUILD_DIR or build
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/lib/netns.sh
source "$root/scripts/lib/netns.sh"
build=${CORVA_BUILD_DIR:-$root/build}
[[ $build = /* ]] || build=$root/$build

if [[ -z ${CORVA_BENCH_INSIDE:-} ]]; then
  if [[ ! -f $build/CMakeCache.txt ]]; then
    echo "bench_interfaces: $build is not a configured build directory (set CORVA_BUILD_DIR)" >&2
    exit 2
  fi
  cmake --build "$build" --target corvactl corvalink-wire plcsim >&2
  netns_enter CORVA_BENCH_INSIDE "$build" "$0" "$@"
fi

# Inside the namespace from here on.
corvactl=$build/src/cli/corvactl
plcsim=$build/src/sim/plcsim
scratch=$(mktemp -d /tmp/corva-bench-interfaces.XXXXXX)
sim_pid=
elsewhere_pid=
cleanup() {
  stop_process "$sim_pid"
  stop_process "$elsewhere_pid"
  rm -rf "$scratch"
}
trap cleanup EXIT

missed=0
export CORVALINK_DATA_DIR=$scratch XDG_RUNTIME_DIR=$scratch
mount -t sysfs sysfs /sys
ip link set lo up

# The container links first, as docker makes them before the adapter is plugged in.
unshare --net sleep 600 &
elsewhere_pid=$!
for _ in $(seq 100); do
  [[ $(readlink /proc/$elsewhere_pid/ns/net) != "$(readlink /proc/self/ns/net)" ]] && break
  sleep 0.01
done
ip link add dock0 type bridge
ip link set dock0 up
for i in $(seq 0 19); do
  ip link add "cv${i}a" type veth peer name "cv${i}b"
  ip link set "cv${i}b" netns "$elsewhere_pid"
  nsenter --net=/proc/$elsewhere_pid/ns/net ip link set "cv${i}b" up
  ip link set "cv${i}a" master dock0 up
done
ip link add corva0 type veth peer name wiring0
for end in corva0 wiring0; do
  knob=/proc/sys/net/ipv6/conf/$end/disable_ipv6
  [[ -e $knob ]] && echo 1 >"$knob"
  ip link set "$end" up
done
netns_plcsim "$plcsim" "$scratch/plcsim.log" "$root/src/sim/scenarios/home.json"

# measure NAME INPUT ARG...: runs corvactl ARG... with INPUT on its standard
# input; sets wall, cpu (seconds) and status.
measure() {
  local input=$1
  shift
  local timing=$scratch/timing
  TIMEFORMAT='%R %U %S'
  set +e
  { time "$corvactl" "$@" <<<"$input" >"$scratch/out" 2>"$scratch/err"; } 2>"$timing"
  status=$?
  set -e
  read -r wall user sys <"$timing"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')
}

# check TEXT VALUE GOAL: prints TEXT VALUE and whether it is within GOAL.
check() {
  local verdict=ok
  awk -v v="$2" -v g="$3" 'BEGIN { exit !(v <= g) }' || { verdict=MISSED; missed=1; }
  printf '%-58s %8s  (goal <= %s)  %s\n' "$1" "$2" "$3" "$verdict"
}

echo "bench_interfaces: $(nproc) processors, $(ip -o link | wc -l) interfaces in the namespace"

# 1. The docker host, nothing named.
measure "" devices
found=no
grep -q "corva0" "$scratch/out" && found=yes
echo "docker host: devices exit $status, device behind corva0: $found"
[[ $found = yes ]] || missed=1
check "docker host (20 container links): devices wall s" "$wall" 5
check "docker host (20 container links): devices CPU s" "$cpu" 0.3

# 2. Six named silent interfaces and the adapter.
named=()
for i in $(seq 1 6); do
  ip link add "sil${i}a" type veth peer name "sil${i}b"
  ip link set "sil${i}a" up
  ip link set "sil${i}b" up
  named+=(-i "sil${i}a")
done
measure "" "${named[@]}" -i corva0 devices
echo "6 named silent + corva0: devices exit $status"
check "6 named silent interfaces + 1: devices wall s" "$wall" 5
check "6 named silent interfaces + 1: devices CPU s" "$cpu" 0.3

# 3. One adapter with a device, against the start-up's schedule: the
# probe's first wait (50 ms) and the presence check's (50 ms) at most.
measure "" -i corva0 devices
schedule=0.100
check "one adapter with a device: devices wall s (schedule $schedule s)" "$wall" \
  "$(awk -v s="$schedule" 'BEGIN { printf "%.3f", 1.1 * s + 0.25 }')"
echo "  (the goal allows 0.25 s for starting corvactl and its helper)"

# 4. A silent adapter's whole probe.
measure "" -i sil1a devices
echo "silent adapter: devices exit $status after $wall s"
check "silent adapter's 4.25 s probe: CPU % of one core" \
  "$(awk -v c="$cpu" -v w="$wall" 'BEGIN { printf "%.2f", 100 * c / w }')" 2

# 5. Set All of three registered devices.
for password in LIVE-3F9A-WB6C-T2HS OFFC-8P4L-ZM2D-K7VQ BEDR-5T1N-HC9X-R4GY; do
  measure "$password" -i corva0 remote add
  [[ $status -eq 0 ]] || { echo "remote add failed:"; cat "$scratch/err"; missed=1; }
done
# The same local device, without the three remote devices.
cat >"$scratch/alone.json" <<'JSON'
{
  "description": "home.json's local device with no remote device on the wiring.",
  "localDevices": [{"name": "desk", "mac": "02:50:4c:00:00:01", "kind": 2,
                    "devicePassword": "DESK-7K2M-QX4P-N8RT"}],
  "remoteDevices": []
}
JSON
stop_process "$sim_pid"
netns_plcsim "$plcsim" "$scratch/plcsim2.log" "$scratch/alone.json"
measure "" -i corva0 set-password --default
base_wall=$wall base_cpu=$cpu
measure "" -i corva0 remote set-all
echo "remote set-all: exit $status, $(grep -c FAIL "$scratch/out" || true) devices FAIL (silent)," \
  "wall $wall s, CPU $cpu s; start-up and parameter wait (set-password --default): wall" \
  "$base_wall s, CPU $base_cpu s"
check "Set All of 3 devices: CPU % of one core" \
  "$(awk -v c="$cpu" -v bc="$base_cpu" -v w="$wall" -v bw="$base_wall" \
    'BEGIN { d = w - bw; if (d < 0.1) d = 0.1; x = (c - bc) / d; if (x < 0) x = 0; printf "%.2f", 100 * x }')" 5
exit "$missed"
