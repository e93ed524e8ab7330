#!/usr/bin/env bash
# A real Prometheus with the shipped alerting rules scrapes a real monitor
# (corvactl monitor --listen on loopback, with no powerline device), sees it
# stop and puts CorvalinkMonitorDown into pending. Everything runs in a
# private network namespace on 127.0.0.1 and is gone when the script ends;
# every wait is bounded.
#
#   scripts/check_alerting.sh DIR_OF_CORVACTL
#
# Exit status 0 when the alert went pending in time, 1 otherwise, 77 when
# prometheus is not installed (scripts/deps.sh installs it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/lib/netns.sh
source "$root/scripts/lib/netns.sh"
bin=$1
[[ $bin = /* ]] || bin=$root/$bin

if ! command -v prometheus >/dev/null; then
  echo "check_alerting: prometheus is missing (scripts/deps.sh)" >&2
  [[ -n ${CI:-} ]] && exit 1
  exit 77
fi
if [[ -z ${CORVA_ALERTING_INSIDE:-} ]]; then
  netns_enter CORVA_ALERTING_INSIDE "$bin" "$0" "$bin"
fi

ip link set dev lo up
# An Ethernet interface with no powerline device behind it: the monitor waits
# on it and serves meanwhile.
ip link add quiet0 type veth peer name quiet1
ip link set dev quiet0 up
ip link set dev quiet1 up
scratch=$(mktemp -d "${TMPDIR:-/tmp}/corva-alerting.XXXXXX")
monitor_pid=
prometheus_pid=
cleanup() {
  stop_process "$monitor_pid"
  stop_process "$prometheus_pid"
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

monitor_port=9877
prometheus_port=9090
mkdir -m 0700 "$scratch/data" "$scratch/runtime" "$scratch/tsdb"
(cd "$scratch/data" && exec env CORVALINK_DATA_DIR="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime" \
  "$bin/corvactl" -i quiet0 monitor --listen "127.0.0.1:$monitor_port") >/dev/null 2>"$scratch/monitor.log" &
monitor_pid=$!

cat >"$scratch/prometheus.yml" <<YML
global:
  scrape_interval: 1s
  scrape_timeout: 900ms
  evaluation_interval: 1s
rule_files:
  - $root/src/cli/service/corvalink-rules.yml
scrape_configs:
  - job_name: corvalink
    static_configs:
      - targets: ['127.0.0.1:$monitor_port']
YML
prometheus --config.file="$scratch/prometheus.yml" --storage.tsdb.path="$scratch/tsdb" \
  --web.listen-address="127.0.0.1:$prometheus_port" >"$scratch/prometheus.log" 2>&1 &
prometheus_pid=$!

query() { # PromQL: the API's JSON answer
  curl -sS --max-time 2 --get --data-urlencode "query=$1" "http://127.0.0.1:$prometheus_port/api/v1/query" 2>/dev/null || true
}
alerts() {
  curl -sS --max-time 2 "http://127.0.0.1:$prometheus_port/api/v1/alerts" 2>/dev/null || true
}
wait_for() { # SECONDS WHAT COMMAND...: polls twice a second until COMMAND succeeds
  local seconds=$1 what=$2
  shift 2
  for _ in $(seq $((seconds * 2))); do
    if "$@"; then
      echo "check_alerting: $what"
      return 0
    fi
    sleep 0.5
  done
  echo "check_alerting: FAILED: $what did not happen within $seconds s" >&2
  echo "--- monitor" >&2
  cat "$scratch/monitor.log" >&2
  echo "--- prometheus (last lines)" >&2
  tail -20 "$scratch/prometheus.log" >&2
  echo "--- alerts" >&2
  alerts >&2
  exit 1
}
scraped_up() { query 'up{job="corvalink"} == 1' | grep -q '"value"'; }
rules_loaded() { curl -sS --max-time 2 "http://127.0.0.1:$prometheus_port/api/v1/rules" 2>/dev/null | grep -q CorvalinkMonitorDown; }
down_pending() { alerts | python3 -c '
import json, sys
a = json.load(sys.stdin)["data"]["alerts"]
sys.exit(0 if any(x["labels"]["alertname"] == "CorvalinkMonitorDown" and x["state"] == "pending" for x in a) else 1)' 2>/dev/null; }
no_down_alert() { ! alerts | grep -q CorvalinkMonitorDown; }

wait_for 30 "Prometheus loaded the shipped rules" rules_loaded
wait_for 30 "Prometheus scrapes the monitor (up == 1)" scraped_up
# Before the first scrape the job had no target (absent): that goes once up
# is there.
wait_for 10 "no CorvalinkMonitorDown while the monitor runs" no_down_alert
stop_process "$monitor_pid"
monitor_pid=
wait_for 20 "the monitor stopped: CorvalinkMonitorDown is pending" down_pending
