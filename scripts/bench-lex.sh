#!/usr/bin/env bash
# Lexer throughput: builds the benchmark in an optimised build folder of its
# own and lexes about 10 MB of generated QuakeC-like text (an argument gives
# another size in MB), printing the rate in MB/s.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKETL_BENCH=ON -DKETL_TESTS=OFF > /dev/null
cmake --build "$build" -j"$(nproc)" --target lex_bench > /dev/null
"$build/lex_bench" "${1:-10}"
