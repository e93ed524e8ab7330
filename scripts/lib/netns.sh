# Sourced by the scripts that run Corvalink against plcsim (demo.sh,
# bench_*.sh): a private network and mount namespace holding one veth pair,
# corva0 for Corvalink and wiring0 for plcsim. Nothing made in it outlives the
# script.
# shellcheck shell=bash

# netns_enter FLAG BUILD SCRIPT [ARG...]: runs SCRIPT again inside a new
# network and mount namespace, with FLAG=1 and CORVA_BUILD_DIR=BUILD in its
# environment; a user namespace makes that possible without root. Does not
# return.
netns_enter() {
  local flag=$1 build=$2
  shift 2
  local userns=()
  [[ $(id -u) -eq 0 ]] || userns=(--map-root-user)
  exec unshare "${userns[@]}" --net --mount --propagation private \
    env "$flag=1" CORVA_BUILD_DIR="$build" "$@"
}

# stop_process PID: SIGTERM, then SIGKILL after 2 s; nothing for an empty PID
# or one that has ended.
stop_process() {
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

# netns_wiring: inside the namespace, the pair corva0 - wiring0, up and
# without IPv6 chatter on the wire; a fresh sysfs shows the namespace's own
# interfaces.
netns_wiring() {
  mount -t sysfs sysfs /sys
  ip link set lo up
  ip link add corva0 type veth peer name wiring0
  local end knob
  for end in corva0 wiring0; do
    knob=/proc/sys/net/ipv6/conf/$end/disable_ipv6
    [[ -e $knob ]] && echo 1 >"$knob"
    ip link set "$end" up
  done
}

# netns_plcsim PLCSIM LOG [ARG...]: starts PLCSIM ARG... on wiring0 in the
# background, its output to LOG, and waits (10 s at most) until it serves.
# Sets sim_pid. Fails, showing LOG, when plcsim ends or never serves.
netns_plcsim() {
  local plcsim=$1 log=$2
  shift 2
  "$plcsim" "$@" wiring0 >"$log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do
    grep -q "plcsim: serving" "$log" && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "plcsim did not start serving on wiring0:" >&2
  cat "$log" >&2
  return 1
}
