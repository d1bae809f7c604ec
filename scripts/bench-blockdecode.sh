#!/usr/bin/env bash
# Block decoder speed: builds the benchmark in an optimised build folder of
# its own, encodes a 256x256 image with astcenc in every 2D block size (LDR,
# and HDR from a generated Radiance image), and decodes a 4096x4096 texture in
# each BCn, ETC, EAC and ASTC format, printing megapixels per second.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/benchlib.sh
bench_build blockdecode_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
astc=()
if command -v astcenc > /dev/null && [ -x /usr/bin/convert ]; then
  /usr/bin/convert -size 256x256 -seed 22 plasma:fractal -depth 8 "$work/ldr.png"
  python3 - "$work/hdr.hdr" <<'PY'
import math, sys
w = h = 256
with open(sys.argv[1], "wb") as out:
    out.write(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n" % (h, w))
    for y in range(h):
        row = bytearray()
        for x in range(w):
            c = (0.01 + 40.0 * (x / w) ** 3, 0.5 + 8 * math.sin(y * 0.3) ** 2, (x * y % 17) / 4.0 + 0.001)
            m, e = math.frexp(max(c))
            s = m * 256.0 / max(c)
            row += bytes([int(v * s) for v in c] + [e + 128])
        out.write(row)
PY
  for size in 4x4 5x4 5x5 6x5 6x6 8x5 8x6 10x5 10x6 8x8 10x8 10x10 12x10 12x12; do
    astcenc -cl "$work/ldr.png" "$work/ldr-$size.astc" "$size" -fast -silent
    astc+=("$work/ldr-$size.astc")
  done
  for size in 4x4 5x4 5x5 6x5 6x6 8x5 8x6 10x5 10x6 8x8 10x8 10x10 12x10 12x12; do
    astcenc -ch "$work/hdr.hdr" "$work/hdr-$size.astc" "$size" -fast -silent
    astc+=("$work/hdr-$size.astc")
  done
else
  echo "astcenc or ImageMagick is missing: ASTC is left out"
fi
"$build/blockdecode_bench" "${astc[@]}"
