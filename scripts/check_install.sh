#!/usr/bin/env bash
# Installs the build with `cmake --install` into a private prefix as root (which
# creates the system group corvalink and makes the network helper
# root:corvalink 0750 with CAP_NET_RAW) and checks every installed program
# with hardening-check, then runs the installed programs as an
# unprivileged user against the simulated network in a private network
# namespace:
#   - outside the group: corvactl says so, exits 6 and sends nothing;
#   - in the group: corvactl finds the simulated device, and no thread of
#     corvactl holds a capability while it scans (only the helper does);
#   - started as the service starts it (ambient CAP_NET_RAW, no new privileges),
#     no thread of the corvactl that serves HTTP holds a capability while it
#     serves;
#   - started with the same ambient capability, no thread of corvatool holds
#     one while it scans, and a Qt plugin loaded into it through
#     QT_PLUGIN_PATH (if the build made the probe), which signals every thread
#     and tries a packet socket from each handler, finds none and opens none.
# Capabilities are per thread: every thread's /proc/PID/task/TID/status is read.
set -euo pipefail
build=$(realpath "${1:-build}")
if [[ $(id -u) -ne 0 ]]; then
  echo "check_install: needs root to install the helper and make a namespace; skipped" >&2
  exit 0
fi
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(mktemp -d /tmp/corvalink-install.XXXXXX)
work=$(mktemp -d /tmp/corvalink-user.XXXXXX)
ns=corvacheck$$
cleanup() {
  ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$prefix" "$work"
}
trap cleanup EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
helper=$prefix/libexec/corvalink/corvalink-wire
[[ -x $helper ]] || fail "no helper at $helper"
[[ $(stat -c '%U:%G %a' "$helper") == "root:corvalink 750" ]] ||
  fail "the helper is $(stat -c '%U:%G %a' "$helper"), not root:corvalink 750"
[[ $(getcap "$helper") == *"cap_net_raw=ep" ]] || fail "the helper has not cap_net_raw alone: $(getcap "$helper")"
for program in corvactl corvatool; do
  [[ ! -e $prefix/bin/$program ]] && continue
  [[ -z $(getcap "$prefix/bin/$program") ]] || fail "$program has a capability: $(getcap "$prefix/bin/$program")"
  [[ $(stat -c '%a' "$prefix/bin/$program") == 755 ]] || fail "$program is not mode 755"
done
for program in "$prefix"/bin/* "$helper"; do
  report=$(hardening-check --nocfprotection "$program" 2>&1) || fail "hardening-check ${program#"$prefix"/}: $report"
done
grep -qx "ExecStart=$prefix/bin/corvactl monitor --listen \${CORVALINK_LISTEN} --web.config.file=\${CORVALINK_WEB_CONFIG}" \
  "$prefix/lib/systemd/system/corvalink-monitor.service" ||
  fail "the installed unit does not start the installed corvactl"
chmod 755 "$prefix" "$prefix/bin" "$prefix/libexec"
chown nobody:nogroup "$work"

ip netns add "$ns"
# No IPv6 chatter on the wire, so its frame count shows what corvactl sends.
ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
ip -n "$ns" link set lo up
ip -n "$ns" link add corva0 type veth peer name wiring0
ip -n "$ns" link set corva0 up
ip -n "$ns" link set wiring0 up
ip netns exec "$ns" "$prefix/bin/plcsim" "$root/src/sim/scenarios/home.json" wiring0 >/dev/null 2>&1 &
sleep 0.5

# as_user GROUPS CMD...: runs CMD in the namespace as nobody with only GROUPS
# (comma-separated, or "" for none) as supplementary groups, no capabilities.
as_user() {
  local groups=$1
  shift
  local g=(--clear-groups)
  [[ -n $groups ]] && g=(--groups="$groups")
  (cd "$work" && ip netns exec "$ns" setpriv --reuid=nobody --regid=nogroup "${g[@]}" \
     --inh-caps=-all env XDG_RUNTIME_DIR="$work" HOME="$work" "$@")
}
tx_packets() { ip -n "$ns" -s -j link show corva0 | sed -n 's/.*"tx":{[^}]*"packets":\([0-9]*\).*/\1/p'; }
# newest PROGRAM: waits up to 10 s for a PROGRAM run by nobody and prints its pid.
newest() {
  local i pid
  for ((i = 0; i < 100; i++)); do
    pid=$(pgrep -n -u nobody -x "$1") && { echo "$pid"; return 0; }
    sleep 0.1
  done
  return 1
}
# child_of PID PROGRAM: waits up to 10 s for PROGRAM started by PID.
child_of() {
  local i pid
  for ((i = 0; i < 100; i++)); do
    pid=$(pgrep -P "$1" -x "$2") && { echo "$pid"; return 0; }
    sleep 0.1
  done
  return 1
}
# stop PID: ends a program started in the background (not a child of this
# shell, so `wait` cannot) and waits up to 10 s until it has gone, so the
# next one does not find its lock still held.
stop() {
  local i
  kill "$1" 2>/dev/null || return 0
  for ((i = 0; i < 100; i++)); do
    [[ -e /proc/$1 ]] || return 0
    sleep 0.1
  done
  fail "pid $1 did not end on SIGTERM within 10 s"
}
# cap_of PID FIELD: the FIELD line (CapEff, CapPrm) of /proc/PID/status.
cap_of() { sed -n "s/^$2:[[:space:]]*//p" "/proc/$1/status"; }
# no_thread_caps PID WHAT: fails unless every thread of PID has empty
# effective, permitted, inheritable and ambient sets; prints how many it read.
no_thread_caps() {
  local status field value threads=0
  for status in /proc/"$1"/task/*/status; do
    for field in CapEff CapPrm CapInh CapAmb; do
      value=$(sed -n "s/^$field:[[:space:]]*//p" "$status")
      [[ $value == 0000000000000000 ]] || fail "$2: thread ${status%/status} holds $field ${value:-(unreadable)}"
    done
    threads=$((threads + 1))
  done
  ((threads > 0)) || fail "$2: no thread of pid $1 could be read"
  echo "check_install: $2: none of its $threads threads holds a capability" >&2
}

# Outside the group: the message, exit status 6, nothing on the wire.
sent_before=$(tx_packets)
status=0
err=$(as_user "" "$prefix/bin/corvactl" -i corva0 devices 2>&1 >/dev/null) || status=$?
[[ $status -eq 6 ]] || fail "outside the group corvactl exited $status, not 6: $err"
grep -q "Ask an administrator to add you to the group corvalink, then log in again." <<<"$err" ||
  fail "outside the group corvactl did not say what to do: $err"
[[ $(tx_packets) == "$sent_before" ]] || fail "outside the group corvactl sent frames"
echo "check_install: outside the group corvactl says: $err" >&2

# In the group: the scan works, and the front end holds no capability while it runs.
out=$(as_user corvalink "$prefix/bin/corvactl" -i corva0 devices) ||
  fail "installed corvactl failed for a member of the group corvalink"
echo "$out"
grep -q "corva0" <<<"$out" || fail "corvactl listed no device"

as_user corvalink "$prefix/bin/corvactl" -i corva0 monitor >/dev/null 2>"$work/monitor.err" &
job=$!
front=$(newest corvactl) || fail "the monitor did not run: $(cat "$work/monitor.err")"
wire=$(child_of "$front" corvalink-wire) || fail "the monitor did not start the helper"
sleep 1  # into its scan, past the start-up
no_thread_caps "$front" "corvactl scanning"
[[ $(cap_of "$wire" CapPrm) == 0000000000002000 ]] || fail "the helper holds $(cap_of "$wire" CapPrm)"
stop "$front"
wait "$job" 2>/dev/null || true  # reaped quietly

# As the service starts it: ambient CAP_NET_RAW only, no new privileges. The
# corvactl that parses HTTP gives the capability to the helper and keeps none.
port=19877
(cd "$work" && ip netns exec "$ns" setpriv --reuid=nobody --regid=nogroup --groups=corvalink \
   --inh-caps=-all,+net_raw --ambient-caps=-all,+net_raw --bounding-set=-all,+net_raw --no-new-privs \
   env XDG_RUNTIME_DIR="$work" HOME="$work" CORVALINK_DATA_DIR="$work" \
   "$prefix/bin/corvactl" -i corva0 monitor --listen "127.0.0.1:$port" >/dev/null 2>"$work/service.err") &
job=$!
front=$(newest corvactl) || fail "the service's monitor did not run: $(cat "$work/service.err")"
wire=$(child_of "$front" corvalink-wire) || fail "the service's monitor did not start the helper: $(cat "$work/service.err")"
for ((i = 0; i < 100; i++)); do
  ip netns exec "$ns" bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null && break
  sleep 0.1
done
metrics=$(ip netns exec "$ns" bash -c "exec 3<>/dev/tcp/127.0.0.1/$port &&
  printf 'GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3 && timeout 5 cat <&3" || true)
grep -q "^HTTP/1.[01] 200" <<<"$metrics" || fail "the service's monitor did not serve /metrics: $metrics"
no_thread_caps "$front" "corvactl serving /metrics as the service"
[[ $(cap_of "$wire" CapPrm) == 0000000000002000 ]] || fail "the service's helper holds $(cap_of "$wire" CapPrm)"
sleep 1  # the endpoint answers from before the start-up: let that end first
stop "$front"
wait "$job" 2>/dev/null || true
echo "check_install: the serving corvactl holds no capability; metrics: $(grep -c . <<<"$metrics") lines" >&2

# corvatool, a member of the group, started with an ambient CAP_NET_RAW (as a
# desktop session could start it), scanning: no thread holds a capability; a
# Qt plugin loaded into it finds none in any thread and cannot open a packet
# socket from any of them.
if [[ -x $prefix/bin/corvatool ]]; then
  probe=$(find "$build" -name 'libcorva_probe_style.so' -print -quit)
  env_probe=()
  if [[ -n $probe ]]; then
    mkdir -p "$work/plugins/styles"
    cp "$probe" "$work/plugins/styles/"
    chown -R nobody:nogroup "$work/plugins"
    env_probe=(QT_PLUGIN_PATH="$work/plugins" QT_STYLE_OVERRIDE=corvaprobe CORVA_PROBE_OUT="$work/probe.txt")
  fi
  (cd "$work" && exec ip netns exec "$ns" setpriv --reuid=nobody --regid=nogroup --groups=corvalink \
     --inh-caps=-all,+net_raw --ambient-caps=-all,+net_raw \
     env XDG_RUNTIME_DIR="$work" HOME="$work" QT_QPA_PLATFORM=offscreen "${env_probe[@]}" \
     WIREPKT_INTERFACES=corva0 "$prefix/bin/corvatool" >/dev/null 2>"$work/corvatool.err") &
  job=$!
  gui=$(newest corvatool) || fail "corvatool did not run: $(cat "$work/corvatool.err")"
  gui_wire=$(child_of "$gui" corvalink-wire) || fail "corvatool did not start the helper: $(cat "$work/corvatool.err")"
  [[ $(cap_of "$gui_wire" CapPrm) == 0000000000002000 ]] || fail "corvatool's helper holds $(cap_of "$gui_wire" CapPrm)"
  # Into its scan, and (with the probe) until the plugin has written its findings.
  for ((i = 0; i < 100; i++)); do
    ((i >= 25)) && { [[ -z $probe ]] || grep -q "^packet socket: " "$work/probe.txt" 2>/dev/null; } && break
    sleep 0.1
  done
  no_thread_caps "$gui" "corvatool scanning"
  stop "$gui"
  wait "$job" 2>/dev/null || true
  if [[ -n $probe ]]; then
    [[ -f $work/probe.txt ]] || fail "the Qt plugin was not loaded into corvatool"
    grep -q "^packet socket: " "$work/probe.txt" || fail "the Qt plugin did not finish: $(cat "$work/probe.txt")"
    ! grep -E "^thread .*Cap(Inh|Prm|Eff|Amb) 0*[1-9a-f]" "$work/probe.txt" ||
      fail "a Qt plugin found a thread with a capability: $(cat "$work/probe.txt")"
    threads=$(sed -n 's/^threads: //p' "$work/probe.txt")
    grep -qx "handlers run: $threads of $threads" "$work/probe.txt" ||
      fail "the Qt plugin's handler did not run in every thread: $(cat "$work/probe.txt")"
    grep -qx "packet socket: refused" "$work/probe.txt" || fail "a Qt plugin opened a packet socket: $(cat "$work/probe.txt")"
    echo "check_install: a Qt plugin in corvatool: $(tr '\n' ' ' <"$work/probe.txt")" >&2
  fi
fi
echo "check_install: only the helper holds a capability; members of corvalink scan without root" >&2
