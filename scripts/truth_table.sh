#!/usr/bin/env bash
# Prints the truth table of the key operations: "Set Local", "Add" and
# "Set All" on a faulty link to the local device (virtual wire, virtual
# clock), every reported result against the simulated devices' final keys,
# at 10 % and 30 % loss over SEEDS seeds each (default 100; CI runs 100).
#
#   scripts/truth_table.sh [BUILD_DIR] [SEEDS]
#
# Needs the app_truth_tests target built. Exits with the test's status: any
# row "VIOLATION" (a result that claims more than the devices hold) fails it.
set -uo pipefail
build=${1:-build}
seeds=${2:-100}
bin="$build/tests/app/app_truth_tests"
if [[ ! -x $bin ]]; then
  echo "truth_table.sh: $bin is missing; build the app_truth_tests target first" >&2
  exit 2
fi
start=$(date +%s)
CORVA_TRUTH_SEEDS=$seeds "$bin" --gtest_filter='TruthTable.*' | sed -n '/^Loss/,/^\[/p' | grep -v '^\['
status=${PIPESTATUS[0]}
echo "$seeds seeds per loss level, $(($(date +%s) - start)) s, test status $status"
exit "$status"
