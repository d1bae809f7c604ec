# Steps shared by the meshwright benchmarks (sourced by scripts/bench-*.sh
# from the top of the tree): an optimised build and one timed conversion.

# bench_build TARGET: builds TARGET in the optimised build folder build-bench,
# which $build then names.
bench_build() {
  build=build-bench
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKETL_BENCH=ON -DKETL_TESTS=OFF > /dev/null
  cmake --build "$build" -j"$(nproc)" --target "$1" > /dev/null
}

# bench_need_time SCRIPT: stops the script when /usr/bin/time is missing.
bench_need_time() {
  [ -x /usr/bin/time ] || { echo "$1: /usr/bin/time is missing (Debian package: time)"; exit 1; }
}

# bench_convert OUTPUT INPUT [OPTIONS...]: converts INPUT to OUTPUT once with
# meshwright (the options before the files) under /usr/bin/time -v (its
# reports in $work) and prints the output's size, the wall-clock time and the
# peak memory; a failed run shows its output.
bench_convert() {
  /usr/bin/time -v "$build/meshwright" -q "${@:3}" "$1" "$2" 2> "$work/time.txt" > "$work/out.txt" || {
    cat "$work/out.txt" "$work/time.txt"
    exit 1
  }
  local elapsed peak
  elapsed=$(grep "Elapsed (wall clock)" "$work/time.txt" | awk '{print $NF}')
  peak=$(grep "Maximum resident set size" "$work/time.txt" | awk '{print $NF}')
  local kind=${1##*.}
  echo "== output: $(du -h "$1" | cut -f1) of ${kind^^}"
  echo "wall clock (m:ss): $elapsed"
  echo "peak memory: $((peak / 1024)) MiB"
}
