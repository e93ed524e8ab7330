#!/usr/bin/env bash
# The demo: a simulated powerline network on one end of a virtual Ethernet
# pair and Corvalink on the other, inside a private network namespace that
# vanishes with the demo. Shows the window when a display is available,
# otherwise prints one scan from the command-line front end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${CORVA_BUILD_DIR:-$root/build}

if [[ -z ${CORVA_DEMO_INSIDE:-} ]]; then
  ./scripts/deps.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target corvatool corvactl plcsim
  # Re-run this script inside a new network namespace; as a normal user, a user
  # namespace makes that possible without root.
  if [[ $(id -u) -eq 0 ]]; then
    exec unshare --net env CORVA_DEMO_INSIDE=1 CORVA_BUILD_DIR="$build" "$0" "$@"
  else
    exec unshare --map-root-user --net env CORVA_DEMO_INSIDE=1 CORVA_BUILD_DIR="$build" "$0" "$@"
  fi
fi

# Inside the namespace from here on: nothing below reaches the real network.
work=$(mktemp -d /tmp/corvalink-demo.XXXXXX)
sim_pid=
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip link set lo up
ip link add corva0 type veth peer name wiring0
ip link set corva0 up
ip link set wiring0 up

"$build/src/sim/plcsim" "$root/src/sim/scenarios/home.json" wiring0 >"$work/plcsim.log" 2>&1 &
sim_pid=$!
sleep 0.3

cd "$work"
# wizard.data, plc.log and the history of the demo live here and go with it.
export CORVALINK_DATA_DIR="$work"
export WIREPKT_INTERFACES=corva0
if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  echo "Corvalink is starting against a simulated home network (close the window to end the demo)." >&2
  "$build/src/ui/corvatool" || true
else
  echo "No display: running one scan with corvactl against a simulated home network." >&2
  "$build/src/cli/corvactl" scan
  "$build/src/cli/corvactl" scan >/dev/null
  echo >&2
  echo "The rates of both scans, from the history:" >&2
  "$build/src/cli/corvactl" history
  echo >&2
  echo "To see the window, run this demo from a desktop session (X11 or Wayland)," >&2
  echo "or under a virtual display: apt-get install xvfb, then xvfb-run -a ./scripts/demo.sh" >&2
fi
