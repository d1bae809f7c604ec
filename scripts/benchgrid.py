"""The skinned grid the meshwright benchmarks convert, as IQE text: a grid of
side x side quads on 100 bones (ten chains of ten, side by side along x, each
reaching up the grid's y axis) with one looping animation of `frames` frames.

  python3 scripts/benchgrid.py SIDE FRAMES > grid.iqe

scripts/bench-gltf.sh imports write_iqe and angle to write the same model as
glTF beside it.
"""
import math
import sys

BONES = 100


def bone(i, j, n):
    """The bone of vertex (i, j) of an n x n grid, and its link in its chain."""
    chain, link = min(9, i * 10 // n), min(9, j * 10 // n)
    return chain * 10 + link, link


def angle(f, chain):
    """The bend of every bone of a chain in frame f."""
    return 0.3 * math.sin(f * 0.05 + chain)


def write_iqe(w, side, frames):
    n = side + 1
    w("# Inter-Quake Export\n")
    for b in range(BONES):
        chain, link = divmod(b, 10)
        w("joint bone%d %d\n" % (b, -1 if link == 0 else b - 1))
    for b in range(BONES):
        chain, link = divmod(b, 10)
        w("pq %g %g 0 0 0 0 1\n" % ((chain * side / 10.0, 0) if link == 0 else (0, side / 10.0)))
    w("mesh grid\nmaterial grid\n")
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
            b, link = bone(i, j, n)
            w("vb %d 0.75 %d 0.25\n" % (b, b + 1) if link < 9 else "vb %d 1\n" % b)
    for j in range(side):
        for i in range(side):
            v = j * n + i
            w("fa %d %d %d %d\n" % (v, v + 1, v + n + 1, v + n))
    w("animation wave\nframerate 30\nloop\n")
    for f in range(frames):
        w("frame\n")
        for b in range(BONES):
            chain, link = divmod(b, 10)
            a = angle(f, chain)
            pos = (chain * side / 10.0, 0) if link == 0 else (0, side / 10.0)
            w("pq %g %g 0 0 0 %g %g\n" % (pos[0], pos[1], math.sin(a / 2), -math.cos(a / 2)))


if __name__ == "__main__":
    write_iqe(sys.stdout.write, int(sys.argv[1]), int(sys.argv[2]))
