#!/usr/bin/env bash
# Installs the build with `cmake --install` into a private prefix (as root, which
# grants corvatool and corvactl their raw-socket capabilities), then runs the
# installed corvactl as an unprivileged user against the simulated network in a
# private network namespace: it must find the simulated device without root.
set -euo pipefail
build=$(realpath "${1:-build}")
if [[ $(id -u) -ne 0 ]]; then
  echo "check_install: needs root to grant capabilities and make a namespace; skipped" >&2
  exit 0
fi
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(mktemp -d /tmp/corvalink-install.XXXXXX)
ns=corvacheck$$
cleanup() {
  ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
getcap "$prefix/bin/corvactl" | grep -q cap_net_raw || { echo "corvactl has no capability" >&2; exit 1; }
getcap "$prefix/bin/corvatool" | grep -q cap_net_raw || { echo "corvatool has no capability" >&2; exit 1; }
grep -qx "ExecStart=$prefix/bin/corvactl monitor --listen \${CORVALINK_LISTEN}" \
  "$prefix/lib/systemd/system/corvalink-monitor.service" ||
  { echo "the installed unit does not start the installed corvactl" >&2; exit 1; }
chmod 755 "$prefix" "$prefix/bin"

ip netns add "$ns"
ip -n "$ns" link add corva0 type veth peer name wiring0
ip -n "$ns" link set corva0 up
ip -n "$ns" link set wiring0 up
ip netns exec "$ns" "$prefix/bin/plcsim" "$root/src/sim/scenarios/home.json" wiring0 >/dev/null 2>&1 &
sleep 0.5

work=$(mktemp -d /tmp/corvalink-user.XXXXXX)
chown nobody:nogroup "$work"
out=$(cd "$work" && ip netns exec "$ns" setpriv --reuid=nobody --regid=nogroup --clear-groups \
        --inh-caps=-all env XDG_RUNTIME_DIR="$work" HOME="$work" "$prefix/bin/corvactl" -i corva0 devices) || {
  echo "installed corvactl failed as an unprivileged user" >&2; rm -rf "$work"; exit 1; }
rm -rf "$work"
echo "$out"
grep -q "corva0" <<<"$out"
echo "check_install: the installed corvactl found the simulated device without root" >&2
