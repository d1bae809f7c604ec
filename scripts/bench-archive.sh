#!/usr/bin/env bash
# Times zarnketl's archive listing (-l) and extraction (-x) against unzip on
# one generated zip of about 10,000 entries and 200 MB, in the same run,
# with hyperfine, and prints the comparison.
#
#   scripts/bench-archive.sh            # ENTRIES=10000 TOTAL_MB=200 RUNS=5
#   ENTRIES=2000 TOTAL_MB=40 scripts/bench-archive.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
entries=${ENTRIES:-10000}
total_mb=${TOTAL_MB:-200}
runs=${RUNS:-5}

# Debian's hyperfine, zip, unzip and python3, installed when missing.
missing=()
for tool in hyperfine zip unzip python3; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi

# An optimised build without the sanitizers the test builds use.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKETL_SANITIZE=OFF -DKETL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target zarnketl >/dev/null
zarnketl="$build/zarnketl"

work=$(mktemp -d "${TMPDIR:-/tmp}/ketl-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The files: 100 folders; three in four are text-like (deflate well), the
# rest random bytes (stored); sizes vary around the mean.
python3 - "$work/src" "$entries" "$total_mb" <<'EOF'
import os, random, sys
top, entries, total_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(1234)
mean = total_mb * 1024 * 1024 // entries
words = [("".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))).encode()
         for _ in range(5000)]
for i in range(entries):
    folder = os.path.join(top, "d%02d" % (i % 100))
    os.makedirs(folder, exist_ok=True)
    size = max(1, int(mean * rng.uniform(0.2, 1.8)))
    if i % 4 == 3:
        data = os.urandom(size)
        name = "f%05d.bin" % i
    else:
        parts, n = [], 0
        while n < size:
            w = words[rng.randrange(len(words))]
            parts.append(w)
            n += len(w) + 1
        data = b" ".join(parts)[:size]
        name = "f%05d.txt" % i
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
EOF
(cd "$work/src" && zip -q -r ../bench.zip .)
echo "archive: $(unzip -l "$work/bench.zip" | tail -1 | awk '{print $2}') entries," \
     "$(du -m "$work/bench.zip" | cut -f1) MB stored, $(du -sm "$work/src" | cut -f1) MB extracted"

# Same results first: both extract the same tree.
mkdir -p "$work/a" "$work/b"
(cd "$work/a" && "$zarnketl" -x ../bench.zip 2>/dev/null)
(cd "$work/b" && unzip -o -q ../bench.zip)
diff -r "$work/a" "$work/b" >/dev/null && echo "extracted trees are identical"
rm -rf "$work/a" "$work/b"

cd "$work"
hyperfine --warmup 1 --runs "$runs" \
  -n "zarnketl -l" "$zarnketl -l bench.zip" \
  -n "unzip -l" "unzip -l bench.zip"
hyperfine --warmup 1 --runs "$runs" \
  --prepare "rm -rf $work/out && mkdir $work/out" \
  -n "zarnketl -x" "cd $work/out && $zarnketl -x ../bench.zip" \
  -n "unzip -o -q" "cd $work/out && unzip -o -q ../bench.zip"
