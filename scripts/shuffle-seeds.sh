#!/usr/bin/env bash
# Runs every unit-test binary of the sanitizer build shuffled under the leak
# check, as scripts/test.sh does once with a random seed, but for many seeds:
# 7 and 61798 (seeds that once failed), then further random seeds (100 by
# default, or the number given). Several runs go at once (JOBS, default 8).
# Prints each failing binary and seed with its log, and a summary; the exit
# status is 1 when any run failed. Not run by CI: it takes about an hour.
#
#   scripts/shuffle-seeds.sh [COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-100}
jobs=${JOBS:-8}
build=build-asan
cmake -S . -B "$build" -DKETL_SANITIZE=ON -DKETL_WERROR=ON -DCMAKE_BUILD_TYPE=Debug > /dev/null
cmake --build "$build" -j"$jobs" > /dev/null

seeds=(7 61798)
while [ "${#seeds[@]}" -lt $((count + 2)) ]; do
  seed=$(( $(od -An -N2 -tu2 /dev/urandom) % 99999 + 1 ))
  case " ${seeds[*]} " in *" $seed "*) continue ;; esac
  seeds+=("$seed")
done
echo "seeds: ${seeds[*]}"

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
runs=()
for binary in "$build"/*_unit_tests; do
  [ -x "$binary" ] || continue
  for seed in "${seeds[@]}"; do runs+=("$binary $seed"); done
done

# The sanitizers' settings of scripts/test.sh.
export ASAN_OPTIONS=detect_leaks=1:exitcode=86
export UBSAN_OPTIONS=halt_on_error=1:exitcode=86:print_stacktrace=1

# One run: a line "ok" or "FAILED" with the binary and seed; the log is kept.
run_one() {
  local binary=$1 seed=$2 log
  log="$3/$(basename "$binary").$seed.log"
  if "$binary" --gtest_shuffle --gtest_random_seed="$seed" > "$log" 2>&1; then
    echo "ok $(basename "$binary") $seed"
  else
    echo "FAILED $(basename "$binary") $seed"
  fi
}
export -f run_one
printf '%s\n' "${runs[@]}" | xargs -P "$jobs" -L 1 bash -c 'run_one $0 $1 '"$logs" > "$logs/results.txt"

failed=$(grep -c '^FAILED' "$logs/results.txt" || true)
while read -r _ name seed; do
  echo "== $name failed shuffled with seed $seed; its log ends with:"
  tail -n 20 "$logs/$name.$seed.log"
done < <(grep '^FAILED' "$logs/results.txt" || true)
for binary in "$build"/*_unit_tests; do
  [ -x "$binary" ] || continue
  name=$(basename "$binary")
  echo "$name: $(grep -c "^ok $name " "$logs/results.txt" || true) of ${#seeds[@]} seeds passed"
done
[ "$failed" -eq 0 ]
