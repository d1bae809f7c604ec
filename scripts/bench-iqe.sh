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
python3 scripts/benchgrid.py "$side" 1000 > "$work/grid.iqe"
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
