#!/usr/bin/env bash
# Compile speed of zarnketl on a program of about 100,000 lines in the
# style of a full game mod (scripts/benchmod.sh writes it). A number gives
# another number of generated modules (about 240 lines each; 400 by
# default). The compile runs in an optimised build folder of its own; with
# "--against BINARY" another zarnketl (an older build, say) compiles the same
# program and both are timed side by side in one hyperfine run. hyperfine
# reports the times (five runs of each), and /usr/bin/time -v the wall-clock
# time and peak memory of each run.
#
#   scripts/bench-compile.sh [MODULES] [--against BINARY]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/benchmod.sh
modules=400
other=
while [ $# -gt 0 ]; do
  case $1 in
    --against) other=$(realpath "$2"); shift 2 ;;
    *) modules=$1; shift ;;
  esac
done
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKETL_TESTS=OFF > /dev/null
cmake --build "$build" -j4 --target zarnketl > /dev/null
zarnketl=$(realpath "$build/zarnketl")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench_mod "$work" "$modules"
lines=$(cat "$work"/*.qc | wc -l)
echo "== a program of $lines lines in $((modules + 23)) files"

[ -x /usr/bin/time ] || { echo "bench-compile.sh: /usr/bin/time is missing (Debian package: time)"; exit 1; }
cd "$work"
compilers=("$zarnketl")
[ -n "$other" ] && compilers+=("$other")
for compiler in "${compilers[@]}"; do
  if ! "$compiler" > compile.txt 2>&1; then
    echo "$compiler could not compile the generated program; its output ends with:"
    tail -n 12 compile.txt
    if grep -q "not built yet" compile.txt; then
      echo "(the compiler does not compile function bodies yet: this benchmark needs the parser)"
    fi
    exit 1
  fi
  echo "$compiler: image of $(stat -c %s progs.dat) bytes; $(grep -c ': warning' compile.txt || true) warnings"
done

if command -v hyperfine > /dev/null; then
  if [ -n "$other" ]; then
    hyperfine --warmup 1 --runs 5 -N -n "this tree" "$zarnketl" -n "$other" "$other"
  else
    hyperfine --warmup 1 --runs 5 -N "$zarnketl"
  fi
fi
for compiler in "${compilers[@]}"; do
  echo "== $compiler"
  for run in 1 2 3 4 5; do
    /usr/bin/time -v "$compiler" > /dev/null 2> time.txt
    elapsed=$(grep "Elapsed (wall clock)" time.txt | awk '{print $NF}')
    peak=$(grep "Maximum resident set size" time.txt | awk '{print $NF}')
    echo "run $run: wall clock (m:ss) $elapsed, peak memory $((peak / 1024)) MiB"
  done
done
