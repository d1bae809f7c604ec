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
python3 - "$side" "$frames" > "$work/grid.iqe" <<'PY'
import math, sys
side, frames = int(sys.argv[1]), int(sys.argv[2])
bones = 100
w = sys.stdout.write
w("# Inter-Quake Export\n")
# Ten chains of ten bones, side by side along x, each reaching up the grid's y axis.
for b in range(bones):
    w("joint bone%d %d\n" % (b, -1 if b % 10 == 0 else b - 1))
for b in range(bones):
    chain, link = divmod(b, 10)
    w("pq %g %g 0 0 0 0 1\n" % ((chain * side / 10.0, 0) if link == 0 else (0, side / 10.0)))
w("mesh grid\nmaterial grid\n")
n = side + 1
for j in range(n):
    for i in range(n):
        w("vp %d %d %g\n" % (i, j, math.sin(i * 0.1) * math.cos(j * 0.1)))
for j in range(n):
    for i in range(n):
        w("vt %g %g\n" % (i / side, j / side))
for j in range(n):
    for i in range(n):
        w("vn 0 0 1\n")
for j in range(n):
    for i in range(n):
        b = min(9, i * 10 // n) * 10 + min(9, j * 10 // n)
        w("vb %d 0.75 %d 0.25\n" % (b, b + 1) if b % 10 < 9 else "vb %d 1\n" % b)
for j in range(side):
    for i in range(side):
        v = j * n + i
        w("fa %d %d %d %d\n" % (v, v + 1, v + n + 1, v + n))
w("animation wave\nframerate 30\nloop\n")
for f in range(frames):
    w("frame\n")
    for b in range(bones):
        chain, link = divmod(b, 10)
        a = 0.3 * math.sin(f * 0.05 + chain)
        pos = (chain * side / 10.0, 0) if link == 0 else (0, side / 10.0)
        w("pq %g %g 0 0 0 %g %g\n" % (pos[0], pos[1], math.sin(a / 2), -math.cos(a / 2)))
PY
echo "== input: $(du -h "$work/grid.iqe" | cut -f1) of IQE ($((side + 1)) x $((side + 1)) vertices, 100 bones, $frames frames)"
bench_convert "$work/grid.mdl" "$work/grid.iqe"
