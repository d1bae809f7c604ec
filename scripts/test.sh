#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
cmake -S . -B build-asan -DKETL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j"$jobs"

# Fuzz targets: a clang build of their own, each run for a few seconds on a
# copy of its seed corpus; a crash or a hang fails the script.
fuzzbuild=build-fuzz
cmake -S . -B "$fuzzbuild" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKETL_FUZZ=ON -DKETL_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$fuzzbuild" -j"$jobs" --target ketl_fuzz_targets
for seeds in tests/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  corpus="$fuzzbuild/corpus-$name"
  mkdir -p "$corpus"
  echo "fuzzing $name for 10 s"
  "$fuzzbuild/${name}_fuzz" -max_total_time=10 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$fuzzbuild/crash-$name-" "$corpus" "$seeds"
done
