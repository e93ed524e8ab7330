#!/usr/bin/env bash
# The monitor's listening sockets, in a private network namespace on
# loopback: --listen twice serves both addresses; every address that cannot be
# bound is named before the start (exit status 2); socket activation with
# systemd-socket-activate serves the sockets it passes (two of them), and the
# network helper keeps none of them once the monitor ends; --listen systemd
# without sockets is a usage error. Every wait is bounded.
#
#   scripts/check_listen.sh DIR_OF_CORVACTL
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/lib/netns.sh
source "$root/scripts/lib/netns.sh"
bin=$1
[[ $bin = /* ]] || bin=$root/$bin
if [[ -z ${CORVA_LISTEN_INSIDE:-} ]]; then
  netns_enter CORVA_LISTEN_INSIDE "$bin" "$0" "$bin"
fi

ip link set dev lo up
# An Ethernet interface with no powerline device behind it: the monitor waits
# on it and serves meanwhile.
ip link add quiet0 type veth peer name quiet1
ip link set dev quiet0 up
ip link set dev quiet1 up
scratch=$(mktemp -d "${TMPDIR:-/tmp}/corva-listen.XXXXXX")
pid=
cleanup() {
  stop_process "$pid"
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -m 0700 "$scratch/data" "$scratch/runtime"
export CORVALINK_DATA_DIR=$scratch/data XDG_RUNTIME_DIR=$scratch/runtime
failed=0
fail() {
  echo "check_listen: FAILED: $*" >&2
  echo "--- monitor's stderr" >&2
  cat "$scratch/err" >&2 || true
  failed=1
}
scrape() { # URL: the metrics answer
  curl -sSg --max-time 2 "$1" 2>/dev/null | grep -q '^corvalink_build_info{'
}
wait_scrape() {
  for _ in $(seq 40); do
    scrape "$1" && return 0
    sleep 0.25
  done
  return 1
}

# Two addresses.
"$bin/corvactl" -i quiet0 monitor --listen 127.0.0.1:9877 --listen '[::1]:9878' >/dev/null 2>"$scratch/err" &
pid=$!
if wait_scrape http://127.0.0.1:9877/metrics && wait_scrape 'http://[::1]:9878/metrics'; then
  echo "check_listen: --listen twice serves 127.0.0.1:9877 and [::1]:9878"
else
  fail "--listen twice"
fi

# Both failures named, nothing started (the ports are the running monitor's).
set +e
mkdir -m 0700 "$scratch/runtime2"
out=$(XDG_RUNTIME_DIR=$scratch/runtime2 CORVALINK_DATA_DIR=$scratch/runtime2 "$bin/corvactl" -i quiet0 monitor --listen 127.0.0.1:9877 --listen '[::1]:9878' --listen 127.0.0.1:9879 2>&1 >/dev/null)
status=$?
set -e
if [[ $status -eq 2 && $out == *"127.0.0.1:9877: the port is in use"* && $out == *"[::1]:9878: the port is in use"* ]] &&
  ! scrape http://127.0.0.1:9879/metrics; then
  echo "check_listen: two ports in use are both named, exit status 2"
else
  fail "ports in use: exit status $status, said: $out"
fi
stop_process "$pid"
pid=

set +e
out=$("$bin/corvactl" -i quiet0 monitor --listen systemd 2>&1 >/dev/null)
status=$?
set -e
if [[ $status -eq 2 && $out == *"--listen systemd: systemd passed no listening socket"* ]]; then
  echo "check_listen: --listen systemd without sockets is a usage error"
else
  fail "--listen systemd without sockets: exit status $status, said: $out"
fi

# IPv6 addresses count per /64: 17 connections from 17 addresses of one /64
# make the endpoint close the oldest of them, as 17 from one address would.
for i in $(seq 1 17); do ip -6 addr add "2001:db8:0:1::$i/64" dev lo nodad; done
"$bin/corvactl" -i quiet0 monitor --listen '[2001:db8:0:1::1]:9883' >/dev/null 2>"$scratch/err" &
pid=$!
wait_scrape 'http://[2001:db8:0:1::1]:9883/metrics' || true
if python3 - <<'PY'
import socket, sys, time
held = []
for i in range(1, 17):
    s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    s.bind((f"2001:db8:0:1::{i}", 0))
    s.connect(("2001:db8:0:1::1", 9883))
    held.append(s)
    time.sleep(0.01)
time.sleep(0.2)
newcomer = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
newcomer.bind(("2001:db8:0:1::17", 0))
newcomer.connect(("2001:db8:0:1::1", 9883))
newcomer.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
newcomer.settimeout(3)
answer = newcomer.recv(64)
held[0].settimeout(3)
try:
    closed = held[0].recv(1) == b""
except OSError:
    closed = True
held[-1].setblocking(False)
try:
    held[-1].recv(1)
    newest_open = False
except BlockingIOError:
    newest_open = True
sys.exit(0 if answer.startswith(b"HTTP/1.1 200") and closed and newest_open else 1)
PY
then
  echo "check_listen: an IPv6 /64 counts as one address: its oldest connection made room"
else
  fail "IPv6 /64 admission"
fi
stop_process "$pid"
pid=

# SIGHUP re-reads the web config file: the monitor keeps running, says so,
# and the password of the new file is the one asked for.
hash() { python3 -W ignore -c 'import crypt, sys; print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=16)))' "$1"; }
printf 'basic_auth_users:\n  prometheus: %s\n' "$(hash first)" >"$scratch/web.yml"
"$bin/corvactl" -i quiet0 monitor --listen 127.0.0.1:9882 --web.config.file "$scratch/web.yml" >/dev/null 2>"$scratch/err" &
pid=$!
code() { curl -sS --max-time 2 -o /dev/null -w '%{http_code}' -u "prometheus:$1" http://127.0.0.1:9882/metrics 2>/dev/null || true; }
for _ in $(seq 40); do [[ $(code first) == 200 ]] && break; sleep 0.25; done
# No connection comes between the change and the signal: the re-read is the
# signal's.
printf 'basic_auth_users:\n  prometheus: %s\n' "$(hash secnd)" >"$scratch/web.yml"
kill -HUP "$pid"
for _ in $(seq 40); do grep -q 're-read' "$scratch/err" && break; sleep 0.25; done
if kill -0 "$pid" 2>/dev/null && grep -q "web.config.file $scratch/web.yml re-read" "$scratch/err" &&
  [[ $(code secnd) == 200 && $(code first) == 401 ]]; then
  echo "check_listen: SIGHUP re-reads the web config file and the monitor keeps running"
else
  fail "SIGHUP: alive $(kill -0 "$pid" 2>/dev/null && echo yes || echo no), new password $(code secnd), old $(code first)"
fi
stop_process "$pid"
pid=

# Socket activation: systemd-socket-activate listens and starts the monitor at
# the first connection, passing both sockets.
if command -v systemd-socket-activate >/dev/null; then
  systemd-socket-activate -l 127.0.0.1:9880 -l '[::1]:9881' \
    "$bin/corvactl" -i quiet0 monitor --listen systemd >/dev/null 2>"$scratch/err" &
  pid=$!
  if wait_scrape http://127.0.0.1:9880/metrics && wait_scrape 'http://[::1]:9881/metrics'; then
    echo "check_listen: socket activation serves both passed sockets"
  else
    fail "socket activation"
  fi
  stop_process "$pid"
  pid=
  sleep 0.5
  if curl -sS --max-time 1 http://127.0.0.1:9880/metrics >/dev/null 2>&1; then
    fail "the port still answers after the monitor ended (a child kept the socket)"
  else
    echo "check_listen: no process keeps the passed socket after the monitor ends"
  fi
else
  fail "systemd-socket-activate is missing (package systemd)"
fi
exit "$failed"
