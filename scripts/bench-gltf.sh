#!/usr/bin/env bash
# glTF to IQM conversion speed: builds meshwright in an optimised build
# folder, generates the model of scripts/bench-iqe.sh (a skinned grid of about
# 200,000 triangles on 100 bones, one animation of 1,000 frames) both as IQE
# and as a GLB file (glTF's y-up axes, one metre a unit, so that with
# mod_gltf_scale 1 the two stand alike), converts each once under
# /usr/bin/time -v and prints the seconds taken and the peak memory of both,
# and how the glTF conversion's peak memory compares with the IQE one's. The
# first argument scales the grid's side (default 317 quads: 200,978 triangles).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/benchlib.sh
side=${1:-317}
bench_need_time bench-gltf
bench_build meshwright

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$side" "$work/grid.iqe" "$work/grid.glb" <<'EOF'
import array, json, math, struct, sys
sys.path.insert(0, "scripts")
from benchgrid import BONES as bones, angle, bone as gridbone, write_iqe
side, iqepath, glbpath = int(sys.argv[1]), sys.argv[2], sys.argv[3]
frames, n = 1000, side + 1

def bone(i, j):
    return gridbone(i, j, n)

# The IQE model, as scripts/bench-iqe.sh writes it.
with open(iqepath, "w") as out:
    write_iqe(out.write, side, frames)

# The same model as glTF: a point (x, y, z) of the IQE file is (y, z, x) here, which the
# importer's turn to z-up brings back.
bin = bytearray()
views, accessors = [], []
def add(data, comptype, kind, count, extra=None):
    while len(bin) % 4:
        bin.append(0)
    views.append({"buffer": 0, "byteOffset": len(bin), "byteLength": len(data)})
    bin.extend(data)
    acc = {"bufferView": len(views) - 1, "componentType": comptype, "type": kind, "count": count}
    acc.update(extra or {})
    accessors.append(acc)
    return len(accessors) - 1

pos, nrm, uv, jnt, wgt = array.array("f"), array.array("f"), array.array("f"), array.array("B"), array.array("f")
for j in range(n):
    for i in range(n):
        h = math.sin(i * 0.1) * math.cos(j * 0.1)
        pos.extend((j, h, i))
        nrm.extend((0, 1, 0))
        uv.extend((i / side, j / side))
        b, link = bone(i, j)
        if link < 9:
            jnt.extend((b, b + 1, 0, 0))
            wgt.extend((0.75, 0.25, 0, 0))
        else:
            jnt.extend((b, 0, 0, 0))
            wgt.extend((1, 0, 0, 0))
idx = array.array("I")
for j in range(side):
    for i in range(side):
        v = j * n + i
        idx.extend((v, v + n + 1, v + 1, v, v + n, v + n + 1))
count = n * n
attributes = {
    "POSITION": add(pos.tobytes(), 5126, "VEC3", count, {"min": [0, -1, 0], "max": [side, 1, side]}),
    "NORMAL": add(nrm.tobytes(), 5126, "VEC3", count),
    "TEXCOORD_0": add(uv.tobytes(), 5126, "VEC2", count),
    "JOINTS_0": add(jnt.tobytes(), 5121, "VEC4", count),
    "WEIGHTS_0": add(wgt.tobytes(), 5126, "VEC4", count),
}
indices = add(idx.tobytes(), 5125, "SCALAR", len(idx))

nodes, ibm = [], array.array("f")
for b in range(bones):
    chain, link = divmod(b, 10)
    node = {"name": "bone%d" % b, "translation": [0, 0, chain * side / 10.0] if link == 0 else [side / 10.0, 0, 0]}
    if link < 9:
        node["children"] = [b + 1]
    nodes.append(node)
    # The bone stands at (link * side / 10, 0, chain * side / 10): its inverse bind matrix moves it back.
    ibm.extend((1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -link * side / 10.0, 0, -chain * side / 10.0, 1))
nodes.append({"name": "grid", "mesh": 0, "skin": 0})
inverse = add(ibm.tobytes(), 5126, "MAT4", bones)

times = array.array("f", (f / 30.0 for f in range(frames)))
input = add(times.tobytes(), 5126, "SCALAR", frames, {"min": [0], "max": [(frames - 1) / 30.0]})
samplers, channels = [], []
for b in range(bones):
    chain = b // 10
    rot = array.array("f")
    for f in range(frames):
        a = angle(f, chain)
        rot.extend((0, math.sin(a / 2), 0, math.cos(a / 2)))
    samplers.append({"input": input, "output": add(rot.tobytes(), 5126, "VEC4", frames)})
    channels.append({"sampler": b, "target": {"node": b, "path": "rotation"}})

doc = {
    "asset": {"version": "2.0"},
    "scene": 0,
    "scenes": [{"nodes": [b for b in range(0, bones, 10)] + [bones]}],
    "nodes": nodes,
    "meshes": [{"name": "grid", "primitives": [{"attributes": attributes, "indices": indices}]}],
    "skins": [{"joints": list(range(bones)), "inverseBindMatrices": inverse}],
    "animations": [{"name": "wave", "samplers": samplers, "channels": channels}],
    "buffers": [{"byteLength": len(bin)}],
    "bufferViews": views,
    "accessors": accessors,
}
text = json.dumps(doc, separators=(",", ":")).encode()
text += b" " * (-len(text) % 4)
bin.extend(b"\0" * (-len(bin) % 4))
with open(glbpath, "wb") as out:
    out.write(struct.pack("<4sII", b"glTF", 2, 28 + len(text) + len(bin)))
    out.write(struct.pack("<I4s", len(text), b"JSON") + text)
    out.write(struct.pack("<I4s", len(bin), b"BIN\0") + bytes(bin))
EOF
echo "== input: $(du -h "$work/grid.iqe" | cut -f1) of IQE, $(du -h "$work/grid.glb" | cut -f1) of GLB ($side x $side quads, 100 bones, 1000 frames)"
echo "-- IQE"
bench_convert "$work/iqe.iqm" "$work/grid.iqe"
iqepeak=$(grep "Maximum resident set size" "$work/time.txt" | awk '{print $NF}')
echo "-- GLB"
bench_convert "$work/glb.iqm" "$work/grid.glb" --set mod_gltf_scale 1
glbpeak=$(grep "Maximum resident set size" "$work/time.txt" | awk '{print $NF}')
python3 -c "import sys; print('glTF peak memory: %.2f times the IQE one' % (int(sys.argv[1]) / int(sys.argv[2])))" \
  "$glbpeak" "$iqepeak"
