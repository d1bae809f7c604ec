#!/usr/bin/env bash
# Rebuilds tests/fixtures/archive/deflate64.zip: three generated files packed
# by 7-Zip with the Deflate64 method, so the inflater's tests can run on real
# Deflate64 data without 7-Zip installed. The contents come from a fixed
# Park-Miller generator, so they are the same on every run; the sizes and
# CRC-32 values printed at the end are the ones the tests expect.
set -euo pipefail
cd "$(dirname "$0")/.."

sevenzip=""
for name in 7z 7zz 7za; do
  if command -v "$name" >/dev/null 2>&1; then sevenzip=$(command -v "$name"); break; fi
done
[ -n "$sevenzip" ] || { echo "make-deflate64-fixture: 7-Zip (7z, 7zz or 7za) is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# runs.txt: runs longer than plain deflate's longest match (length code 285
# with its 16 extra bits), one longer than the longest Deflate64 match.
awk 'BEGIN {
  ORS = ""
  for (i = 0; i < 70000; i++) print "x"
  for (i = 0; i < 3000; i++) print "yz"
  for (i = 0; i < 300; i++) print "-"
  print "\n"
}' > "$work/runs.txt"

# far.txt: a 50000-character random block over ACGT written twice, so its
# second copy lies 50000 bytes back (distance code 31, beyond deflate reach).
awk 'BEGIN {
  ORS = ""; x = 12345; block = ""
  for (i = 0; i < 50000; i++) {
    x = (x * 16807) % 2147483647
    block = block substr("ACGT", (x % 4) + 1, 1)
  }
  print block; print block
}' > "$work/far.txt"

# text.txt: ordinary repetitive text lines.
awk 'BEGIN { for (i = 1; i <= 3000; i++) printf "line %d: the quick brown fox jumps over the lazy dog\n", i }' \
  > "$work/text.txt"

touch -d '2024-01-01 00:00:00 UTC' "$work"/*.txt
out=tests/fixtures/archive/deflate64.zip
mkdir -p "$(dirname "$out")"
rm -f "$out"
(cd "$work" && "$sevenzip" a -tzip -mm=Deflate64 -mx=9 -mtc=off fixture.zip runs.txt far.txt text.txt >/dev/null)
cp "$work/fixture.zip" "$out"
"$sevenzip" l -slt "$out" | grep -E '^(Path|Size|CRC|Method) = ' | grep -v "Path = $out"
