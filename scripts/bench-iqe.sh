#!/usr/bin/env bash
# IQE to IQM conversion speed: builds meshwright in an optimised build folder,
# generates a skinned grid of about 200,000 triangles on 100 bones with one
# animation of 1,000 frames, converts it once under /usr/bin/time -v and
# prints the seconds taken and the peak memory. The first argument scales the
# grid's side (default 317 quads: 200,978 triangles). A second argument names
# a reference IQM made from the same grid: the output must equal it byte for
# byte apart from the adjacency block, whose edges without a neighbour are
# counted in both.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/benchlib.sh
side=${1:-317}
reference=${2:-}
[ -z "$reference" ] || reference=$(realpath "$reference")
bench_need_time bench-iqe
bench_build meshwright

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$side" > "$work/grid.iqe" <<'EOF'
import math, sys
side = int(sys.argv[1])
bones, frames = 100, 1000
out = sys.stdout
w = out.write
w("# Inter-Quake Export\n")
# Ten chains of ten bones, side by side along x, each reaching up the grid's y axis.
for b in range(bones):
    chain, link = divmod(b, 10)
    w("joint bone%d %d\n" % (b, -1 if link == 0 else b - 1))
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
        chain = min(9, i * 10 // n)
        link = min(9, j * 10 // n)
        b = chain * 10 + link
        if link < 9:
            w("vb %d 0.75 %d 0.25\n" % (b, b + 1))
        else:
            w("vb %d 1\n" % b)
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
EOF
echo "== input: $(du -h "$work/grid.iqe" | cut -f1) of IQE ($side x $side quads, 100 bones, 1000 frames)"
bench_convert "$work/grid.iqm" "$work/grid.iqe"
[ -z "$reference" ] && exit 0
python3 - "$work/grid.iqm" "$reference" <<'EOF'
import struct, sys
def load(path):
    data = bytearray(open(path, "rb").read())
    header = struct.unpack_from("<27I", data, 16)
    triangles, adjacency = header[10], header[12]
    block = data[adjacency:adjacency + 12 * triangles]
    alone = sum(1 for i in range(0, len(block), 4) if block[i:i + 4] == b"\xff\xff\xff\xff")
    data[adjacency:adjacency + 12 * triangles] = bytes(12 * triangles)
    return data, alone, triangles
out, outalone, triangles = load(sys.argv[1])
ref, refalone, _ = load(sys.argv[2])
print("edge sides without a neighbour: %d here, %d in the reference (of %d)" % (outalone, refalone, 3 * triangles))
if out != ref:
    sys.exit("the output differs from the reference outside the adjacency block")
print("the output equals the reference outside the adjacency block")
EOF
