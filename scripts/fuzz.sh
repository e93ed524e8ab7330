#!/usr/bin/env bash
# Fuzzes the receive side, the settings file, the event log, the metrics
# endpoint's answers, its web config file, the parser of corvalink.conf and
# corvalink-wire's requests: builds the
# libFuzzer targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# (the fuzz preset) in build-fuzz, runs each for FUZZ_SECONDS (default 60) on a copy of its seed
# corpus and kept crash inputs, and prints the executions per target.
#
# A crash (or a broken property, a leak, a hang) fails the run; the input that
# caused it is copied to tests/fuzz/regressions/<target>/, where the replay test
# of the ordinary test suite picks it up once it is committed with its fix.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
targets=(receive settings eventlog metrics web_config config wire)
declare -A max_len=([receive]=4096 [settings]=16384 [eventlog]=8192 [metrics]=4096 [web_config]=8192
                   [config]=8192 [wire]=8192)

echo "== build fuzz targets (clang, address + undefined sanitizers)" >&2
# The fuzz preset (CMakePresets.json) builds into build-fuzz; FUZZ_BUILD_DIR moves it.
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j"${FUZZ_BUILD_JOBS:-2}" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The targets change their working directory, so every path handed to them is absolute.
build_abs=$(cd "$build" && pwd)

failed=()
total=0
summary=()
for t in "${targets[@]}"; do
  work="$build_abs/fuzz-run/$t"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/crashes"
  for seeds in "tests/fuzz/corpus/$t" "tests/fuzz/regressions/$t"; do
    [[ -d "$seeds" ]] || continue  # git keeps no empty regression folder
    find "$seeds" -maxdepth 1 -type f ! -name '.*' ! -name README -exec cp {} "$work/corpus/" \;
  done
  echo "== fuzz_$t for ${seconds}s" >&2
  status=0
  "$build/tests/fuzz/fuzz_$t" "$work/corpus" -max_total_time="$seconds" \
    -max_len="${max_len[$t]}" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$work/crashes/" >"$work/log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$work/log" | tail -n 1)
  runs=${runs:-0}
  total=$((total + runs))
  summary+=("fuzz_$t: $runs executions")
  if [[ $status -ne 0 ]]; then
    failed+=("$t")
    tail -n 60 "$work/log" >&2
    mkdir -p "tests/fuzz/regressions/$t"
    for crash in "$work"/crashes/*; do
      [[ -f $crash ]] || continue
      cp "$crash" "tests/fuzz/regressions/$t/"
      echo "kept $crash as tests/fuzz/regressions/$t/$(basename "$crash")" >&2
    done
  fi
done

printf '%s\n' "${summary[@]}"
echo "total: $total executions"
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzzing failed: ${failed[*]} (see $build/fuzz-run/<target>/log)" >&2
  exit 1
fi
