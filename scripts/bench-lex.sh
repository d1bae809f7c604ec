#!/usr/bin/env bash
# Lexer and preprocessor throughput, in an optimised build folder of its own.
# 1. The lexer alone on about 10 MB of generated QuakeC-like text (an
#    argument gives another size in MB), as MB/s.
# 2. "zarnketl -E" against GNU "cpp -P" on a generated mod of the same text
#    with a header of macros, conditional blocks and includes (about 25 MB
#    by default, BENCH_E_MB sets it): the best of 5 runs of each, with the
#    preprocessed text written to /dev/null.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKETL_BENCH=ON -DKETL_TESTS=OFF > /dev/null
cmake --build "$build" -j4 --target lex_bench zarnketl > /dev/null
"$build/lex_bench" "${1:-10}"

mod=$(mktemp -d)
trap 'rm -rf "$mod"' EXIT
"$build/lex_bench" --mod "$mod" "${BENCH_E_MB:-25}"
bytes=$(cat "$mod"/*.qc "$mod"/*.qh | wc -c)
lines=$(cat "$mod"/*.qc "$mod"/*.qh | wc -l)
zarnketl=$(realpath "$build/zarnketl")

# The best wall time of five runs of a command, in seconds.
best() {
  local best=
  for _ in 1 2 3 4 5; do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" > /dev/null 2>&1
    t1=$(date +%s.%N)
    best=$(echo "$t0 $t1 ${best:-1e9}" | awk '{ d = $2 - $1; print (d < $3 ? d : $3) }')
  done
  echo "$best"
}

cd "$mod"
ours=$(best "$zarnketl" -E root.qc)
echo "$(printf 'zarnketl -E: %.3f s' "$ours") on $lines lines, $bytes bytes ($(awk -v b="$bytes" -v t="$ours" 'BEGIN { printf "%.1f MB/s", b / t / 1e6 }'))"
if command -v cpp > /dev/null; then
  theirs=$(best cpp -P -w root.qc)
  echo "$(printf 'cpp -P:      %.3f s' "$theirs") ($(awk -v b="$bytes" -v t="$theirs" 'BEGIN { printf "%.1f MB/s", b / t / 1e6 }')); zarnketl -E takes $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }') of its time"
else
  echo "cpp is not installed: no comparison"
fi
