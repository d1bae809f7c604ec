#!/usr/bin/env bash
# MDL writing speed and memory: builds meshwright in an optimised build
# folder, generates a skinned grid of about 20,000 vertices on 100 bones with
# one animation of 1,000 frames, converts it to MDL once under /usr/bin/time
# -v and prints the time taken and the peak memory. The first argument sets
# the grid's side in quads (default 141: 20,164 vertices); the second the
# frame count (default 1000).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/benchlib.sh
side=${1:-141}
frames=${2:-1000}
bench_need_time bench-mdl
bench_build meshwright

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 scripts/benchgrid.py "$side" "$frames" > "$work/grid.iqe"
echo "== input: $(du -h "$work/grid.iqe" | cut -f1) of IQE ($((side + 1)) x $((side + 1)) vertices, 100 bones, $frames frames)"
bench_convert "$work/grid.mdl" "$work/grid.iqe"
