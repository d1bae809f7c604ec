#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (warnings as errors), and runs every test: each
# on its own, then each unit-test binary once more as a whole in a shuffled
# order, so that no test leans on another's leftovers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
cmake -S . -B build-asan -DKETL_SANITIZE=ON -DKETL_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j"$jobs"
# A sanitizer that stops a program exits with a status of its own (86, the
# tests' kSanitizerStatus), never the status 1 of a program's own failure,
# and undefined behaviour stops the program at its first report.
export ASAN_OPTIONS=detect_leaks=1:exitcode=86
export UBSAN_OPTIONS=halt_on_error=1:exitcode=86:print_stacktrace=1
ctest --test-dir build-asan --output-on-failure -j"$jobs"

# A different order each run; the seed is printed so that a failure can be
# repeated with --gtest_shuffle --gtest_random_seed=SEED.
for binary in build-asan/*_unit_tests; do
  [ -x "$binary" ] || continue
  seed=$(( $(od -An -N2 -tu2 /dev/urandom) % 99999 + 1 ))
  echo "$(basename "$binary") shuffled with seed $seed"
  log="$binary.shuffle.log"
  if ! "$binary" --gtest_shuffle --gtest_random_seed="$seed" > "$log" 2>&1; then
    grep -E '^\[  FAILED  \]|Failure|ERROR: AddressSanitizer|runtime error' "$log" | head -n 40 || tail -n 40 "$log"
    echo "$(basename "$binary") failed shuffled with seed $seed; log in $log"
    exit 1
  fi
  tail -n 1 "$log"
done

# Fuzz targets: a clang build of their own, each run for a few seconds on a
# copy of its seed corpus; a crash or a hang fails the script (its log is shown).
fuzzbuild=build-fuzz
cmake -S . -B "$fuzzbuild" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKETL_FUZZ=ON -DKETL_TESTS=OFF -DKETL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$fuzzbuild" -j"$jobs" --target ketl_fuzz_targets
for seeds in tests/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  corpus="$fuzzbuild/corpus-$name"
  log="$fuzzbuild/fuzz-$name.log"
  mkdir -p "$corpus"
  if ! "$fuzzbuild/${name}_fuzz" -max_total_time=10 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$fuzzbuild/crash-$name-" "$corpus" "$seeds" > "$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz target ${name}_fuzz failed; log in $log"
    exit 1
  fi
  echo "fuzz target ${name}_fuzz: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$') runs, no crash"
done
