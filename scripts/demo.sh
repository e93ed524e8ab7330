#!/usr/bin/env bash
# The demo: a simulated powerline network on one end of a virtual Ethernet
# pair and Corvalink on the other, inside a private network namespace that
# vanishes with the demo. Shows the window when a display is available,
# otherwise prints one scan from the command-line front end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/lib/netns.sh
source "$root/scripts/lib/netns.sh"
build=${CORVA_BUILD_DIR:-$root/build}

if [[ -z ${CORVA_DEMO_INSIDE:-} ]]; then
  ./scripts/deps.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target corvatool corvactl plcsim
  # Re-run this script inside a new network namespace (scripts/lib/netns.sh).
  netns_enter CORVA_DEMO_INSIDE "$build" "$0" "$@"
fi

# Inside the namespace from here on: nothing below reaches the real network.
work=$(mktemp -d /tmp/corvalink-demo.XXXXXX)
sim_pid=
cleanup() {
  stop_process "$sim_pid"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

netns_wiring
netns_plcsim "$build/src/sim/plcsim" "$work/plcsim.log" "$root/src/sim/scenarios/home.json" || exit 1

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
