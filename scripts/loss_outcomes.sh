#!/usr/bin/env bash
# Runs the lossy-wiring end-to-end test (corvactl against plcsim with
# lossy.json) over many seeds and prints the table of outcomes of the last
# "Set All" of every session, by device, from its "loss-outcome" lines.
#
#   scripts/loss_outcomes.sh [BUILD_DIR] [FIRST-LAST] [SESSIONS_AT_ONCE] [SCENARIO]
#
# SCENARIO is a shipped scenario with lossy.json's devices (default lossy.json;
# faulty_link.json adds faults on the local device's link and a neighbour).
#
# Needs the cli_loss_tests target built, and a private network namespace
# (root, or unprivileged user namespaces). Exits with the test's status.
set -uo pipefail
build=${1:-build}
seeds=${2:-1-40}
parallel=${3:-4}
scenario=${4:-lossy.json}
bin="$build/tests/cli/cli_loss_tests"
if [[ ! -x $bin ]]; then
  echo "loss_outcomes.sh: $bin is missing; build the cli_loss_tests target first" >&2
  exit 2
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
start=$(date +%s)
CORVA_LOSS_SEEDS=$seeds CORVA_LOSS_PARALLEL=$parallel CORVA_LOSS_SCENARIO=$scenario "$bin" >"$log" 2>&1
status=$?
end=$(date +%s)

grep -E -A6 '^\[  (PASSED|FAILED|SKIPPED) |Failure' "$log" | grep -v '^loss-' | head -60
echo
echo "Scenario $scenario, seeds $seeds, $parallel sessions at a time, $((end - start)) s"
awk '
  /^loss-outcome / {
    for (i = 2; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
    if (f["reported"] == "not-found") o = "not found"
    else if (f["reported"] == "OK") o = (f["holds"] == "yes") ? "OK, holds" : "OK, DOES NOT HOLD"
    else o = (f["holds"] == "yes") ? "FAIL, holds" : "FAIL, does not hold"
    n[f["device"], o]++; total[o]++; devices[f["device"]] = 1
    if (f["answered"] == "yes") answered[o]++
  }
  /^loss-scan / {
    for (i = 2; i <= NF; ++i) { split($i, kv, "="); s[kv[1]] = kv[2] }
    scans++; if (s["answered"] == "true") scanAnswered++
    if (s["ms"] > longest) longest = s["ms"]
  }
  END {
    split("OK, holds|FAIL, holds|FAIL, does not hold|not found|OK, DOES NOT HOLD", cols, "|")
    printf "%-12s", "device"
    for (c = 1; c <= 5; ++c) printf " | %-19s", cols[c]
    printf "\n"
    for (d in devices) {
      printf "%-12s", d
      for (c = 1; c <= 5; ++c) printf " | %-19d", n[d, cols[c]]
      printf "\n"
    }
    printf "%-12s", "all"
    for (c = 1; c <= 5; ++c) printf " | %-19d", total[cols[c]]
    printf "\n"
    printf "answered under the final keys: OK %d of %d, FAIL-and-holds %d of %d\n", \
      answered["OK, holds"], total["OK, holds"], answered["FAIL, holds"], total["FAIL, holds"]
    printf "scans: %d, ended by the statistics reply: %d, longest %d ms\n", scans, scanAnswered, longest
  }' "$log"
exit $status
