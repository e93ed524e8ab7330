#!/usr/bin/env bash
# Checks the system unit of the monitor: the template filled in with the
# directory of a built corvactl passes `systemd-analyze verify`, carries the
# confinement it promises, and `systemd-analyze security --offline=true` rates
# its exposure at 1.6 or lower (the figure is printed).
#
#   scripts/check_service.sh BINDIR    # the directory that holds corvactl
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bindir=$(realpath "${1:?usage: check_service.sh BINDIR}")
goal=1.6
[[ -x $bindir/corvactl ]] || { echo "check_service: no corvactl in $bindir" >&2; exit 1; }
command -v systemd-analyze >/dev/null || { echo "check_service: systemd-analyze is missing (scripts/deps.sh)" >&2; exit 1; }

scratch=$(mktemp -d /tmp/corvalink-unit.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
unit=$scratch/corvalink-monitor.service
sed "s|@CORVA_BINDIR@|$bindir|g" "$root/src/cli/service/corvalink-monitor.service.in" >"$unit"

failed=0
if ! out=$(systemd-analyze verify "$unit" 2>&1) || [[ -n $out ]]; then
  echo "check_service: systemd-analyze verify complains:" >&2
  echo "$out" >&2
  failed=1
fi

# The socket unit beside it (socket activation) verifies with it.
cp "$root/src/cli/service/corvalink-monitor.socket" "$scratch/"
if ! out=$(systemd-analyze verify "$scratch/corvalink-monitor.socket" 2>&1) || [[ -n $out ]]; then
  echo "check_service: systemd-analyze verify complains about the socket unit:" >&2
  echo "$out" >&2
  failed=1
fi
grep -qx "RestartPreventExitStatus=2 7" "$unit" || { echo "check_service: exit statuses 2 and 7 must not restart" >&2; failed=1; }

# What the unit must say, line for line.
required=(
  "DynamicUser=yes"
  "SupplementaryGroups=corvalink"
  "AmbientCapabilities=CAP_NET_RAW"
  "CapabilityBoundingSet=CAP_NET_RAW"
  "NoNewPrivileges=yes"
  "ProtectSystem=strict"
  "ProtectHome=yes"
  "PrivateTmp=yes"
  "StateDirectory=corvalink"
  "RestrictAddressFamilies=AF_PACKET AF_INET AF_INET6 AF_NETLINK AF_UNIX"
  "Restart=on-failure"
  "EnvironmentFile=-/etc/default/corvalink"
  "ExecStart=$bindir/corvactl monitor --listen \${CORVALINK_LISTEN} --web.config.file=\${CORVALINK_WEB_CONFIG}"
  "Environment=CORVALINK_WEB_CONFIG="
  "IPAddressDeny=any"
  "IPAddressAllow=localhost"
)
grep -qE "^MemoryMax=[0-9]+[KMG]$" "$unit" || { echo "check_service: the unit lacks MemoryMax=" >&2; failed=1; }
grep -qE "^TasksMax=[0-9]+$" "$unit" || { echo "check_service: the unit lacks TasksMax=" >&2; failed=1; }
for line in "${required[@]}"; do
  grep -qxF "$line" "$unit" || { echo "check_service: the unit lacks '$line'" >&2; failed=1; }
done
if grep -q "^\[Install\]" "$unit" && ! grep -qx "WantedBy=multi-user.target" "$unit"; then
  echo "check_service: [Install] without WantedBy=multi-user.target" >&2
  failed=1
fi

report=$(systemd-analyze security --offline=true --no-pager "$unit" 2>&1 || true)
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9][0-9.]*\).*/\1/p' <<<"$report" | tail -n 1)
if [[ -z $exposure ]]; then
  echo "check_service: no exposure figure in the security report:" >&2
  echo "$report" >&2
  failed=1
else
  echo "corvalink-monitor.service exposure: $exposure (goal <= $goal)"
  if ! awk -v e="$exposure" -v g="$goal" 'BEGIN { exit !(e <= g) }'; then
    echo "check_service: exposure $exposure is above $goal:" >&2
    grep "✗" <<<"$report" >&2 || true
    failed=1
  fi
fi
exit "$failed"
