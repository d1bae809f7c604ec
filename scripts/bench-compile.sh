#!/usr/bin/env bash
# Compile speed of zarnketl on a program of about 100,000 lines in the
# style of a full game mod (scripts/benchmod.sh writes it). A number gives
# another number of generated modules (about 240 lines each; 400 by
# default). The compile runs in an optimised build folder of its own; with
# "--against BINARY" another zarnketl (an older build, say) compiles the same
# program and both are timed side by side in one hyperfine run. hyperfine
# reports the times (five runs of each), and /usr/bin/time -v the wall-clock
# time and peak memory of each run. Then programs of 2,000, 4,000 and 8,000
# small functions, each holding temporaries across calls, are compiled at -O0
# and at the default level: the time should grow in step with the number of
# functions at both.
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

# Small functions whose temporaries live across calls. -O0 gives every
# temporary a word of its own, so work per call that grows with all the
# temporaries of the program shows here as time growing four times for
# twice the functions.
small_functions() {
  echo 'void(string s, ...) print = #1; string(float f) ftos = #2; float(float v) rint = #3;'
  echo 'float(float a, float b) f0 = { return a + b; };'
  for ((i = 1; i <= $1; i++)); do
    echo "float(float a, float b) f$i = {"
    echo "	local float c;"
    echo "	c = f$((i - 1))(a, b) * 2 + rint(a * b);"
    echo "	if (c > 10) c = c - f$((i - 1))(b, a) / 3;"
    echo "	return c + rint(b);"
    echo "};"
  done
  echo "void() main = { print(ftos(f$1(1, 2)), \"\\n\"); };"
}
for count in 2000 4000 8000; do
  mkdir -p "small$count"
  small_functions "$count" > "small$count/small.qc"
  printf 'small.dat\nsmall.qc\n' > "small$count/progs.src"
  for level in -O0 -O2; do
    (cd "small$count" && /usr/bin/time -v "$zarnketl" "$level" > compile.txt 2> time.txt) || {
      tail -n 12 "small$count/time.txt"
      exit 1
    }
    elapsed=$(grep "Elapsed (wall clock)" "small$count/time.txt" | awk '{print $NF}')
    echo "$count small functions, $level: wall clock (m:ss) $elapsed"
  done
done
