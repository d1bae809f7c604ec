#!/usr/bin/env bash
# FBX to IQM conversion speed: builds meshwright in an optimised build folder,
# generates a text FBX document of a skinned grid of about 200,000 triangles
# on 100 limbs (ten chains of ten) with one animation stack of 1,000 frames,
# converts it once under /usr/bin/time -v and prints the seconds taken and the
# peak memory. The first argument scales the grid's side (default 317 quads).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/benchlib.sh
side=${1:-317}
bench_need_time bench-fbx
bench_build meshwright

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$side" > "$work/grid.fbx" <<'EOF'
import math, sys
side = int(sys.argv[1])
bones, frames = 100, 1000
T = 46186158000
w = sys.stdout.write
def arr(name, vals, fmt="%g"):
    w("\t\t%s: *%d {\n\t\t\ta: %s\n\t\t}\n" % (name, len(vals), ",".join(fmt % v for v in vals)))
w("; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXVersion: 7400\n}\nObjects:  {\n")
n = side + 1
w("\tGeometry: 1, \"Geometry::grid\", \"Mesh\" {\n")
arr("Vertices", [c for j in range(n) for i in range(n) for c in (i, math.sin(i * 0.1) * math.cos(j * 0.1), j)])
poly = []
for j in range(side):
    for i in range(side):
        v = j * n + i
        poly += [v, v + n, v + n + 1, ~(v + 1)]
arr("PolygonVertexIndex", poly, "%d")
w("\t\tLayerElementUV: 0 {\n")
arr("UV", [c for j in range(n) for i in range(n) for c in (i / side, j / side)])
w("\t\t}\n\t}\n")
w("\tModel: 2, \"Model::grid\", \"Mesh\" {\n\t}\n\tDeformer: 3, \"Deformer::\", \"Skin\" {\n\t}\n")
conn = ["\tC: \"OO\",1,2\n", "\tC: \"OO\",3,1\n"]
weights = {}
for j in range(n):
    for i in range(n):
        chain, link = min(9, i * 10 // n), min(9, j * 10 // n)
        b = chain * 10 + link
        if link < 9:
            weights.setdefault(b, []).append((j * n + i, 0.75))
            weights.setdefault(b + 1, []).append((j * n + i, 0.25))
        else:
            weights.setdefault(b, []).append((j * n + i, 1.0))
for b in range(bones):
    chain, link = divmod(b, 10)
    lid, cid = 1000 + b, 2000 + b
    pos = (chain * side / 10.0, 0, 0) if link == 0 else (0, 0, side / 10.0)
    w("\tModel: %d, \"Model::bone%d\", \"LimbNode\" {\n\t\tProperties70:  {\n" % (lid, b))
    w("\t\t\tP: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\",%g,%g,%g\n\t\t}\n\t}\n" % pos)
    w("\tDeformer: %d, \"SubDeformer::\", \"Cluster\" {\n" % cid)
    arr("Indexes", [v for v, _ in weights.get(b, [])], "%d")
    arr("Weights", [x for _, x in weights.get(b, [])])
    w("\t}\n")
    conn.append("\tC: \"OO\",%d,%d\n" % (lid, 0 if link == 0 else lid - 1))
    conn.append("\tC: \"OO\",%d,3\n\tC: \"OO\",%d,%d\n" % (cid, lid, cid))
w("\tAnimationStack: 5, \"AnimStack::wave\", \"\" {\n\t\tProperties70:  {\n")
w("\t\t\tP: \"LocalStop\", \"KTime\", \"Time\", \"\",%d\n\t\t}\n\t}\n" % (frames * T // 30))
w("\tAnimationLayer: 6, \"AnimLayer::Base\", \"\" {\n\t}\n")
conn.append("\tC: \"OO\",6,5\n")
for b in range(bones):
    chain, link = divmod(b, 10)
    xid, cid = 3000 + b, 4000 + b
    w("\tAnimationCurveNode: %d, \"AnimCurveNode::R\", \"\" {\n\t}\n" % xid)
    w("\tAnimationCurve: %d, \"AnimCurve::\", \"\" {\n" % cid)
    arr("KeyTime", [f * T // 30 for f in range(frames)], "%d")
    arr("KeyValueFloat", [math.degrees(0.3 * math.sin(f * 0.05 + chain)) for f in range(frames)])
    w("\t}\n")
    conn.append("\tC: \"OO\",%d,6\n\tC: \"OP\",%d,%d, \"Lcl Rotation\"\n\tC: \"OP\",%d,%d, \"d|Z\"\n" % (xid, xid, 1000 + b, cid, xid))
w("}\nConnections:  {\n" + "".join(conn) + "}\n")
EOF
echo "== input: $(du -h "$work/grid.fbx" | cut -f1) of FBX ($side x $side quads, 100 limbs, 1000 frames)"
bench_convert "$work/grid.iqm" "$work/grid.fbx"
