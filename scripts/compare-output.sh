#!/usr/bin/env bash
# Compiles the example mod, Bastion (tests/fixtures/bigmod) and the generated
# mod of the compile benchmark with this tree's zarnketl and with another
# one (an older build, say), at the default level and at -O0 to -O3, on the
# standard target and on an extended one, and compares every file each
# compile writes, byte for byte, and what it prints. A change that should
# change no output (speed work, a rework) is checked with it. The exit
# status is 1 when anything differs.
#
#   scripts/compare-output.sh OTHER_ZARNKETL [MODULES]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/benchmod.sh
[ $# -ge 1 ] || { echo "usage: scripts/compare-output.sh OTHER_ZARNKETL [MODULES]"; exit 2; }
other=$(realpath "$1")
modules=${2:-400}
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKETL_TESTS=OFF > /dev/null
cmake --build "$build" -j4 --target zarnketl > /dev/null
zarnketl=$(realpath "$build/zarnketl")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/example" "$work/bastion" "$work/generated"
cp -r examples/mod/. "$work/example"
cp -r tests/fixtures/bigmod/. "$work/bastion"
bench_mod "$work/generated" "$modules"

differ=0
for mod in example bastion generated; do
  for level in "" -O0 -O1 -O2 -O3; do
    for target in "" -Tzarn; do
      label="$mod ${level:-default level}${target:+ $target}"
      for side in ours theirs; do
        rm -rf "$work/$side"
        cp -r "$work/$mod" "$work/$side"
        compiler=$zarnketl
        [ "$side" = theirs ] && compiler=$other
        # shellcheck disable=SC2086
        (cd "$work/$side" && "$compiler" $level $target > console.txt 2>&1; echo "exit status $?" >> console.txt)
      done
      if diff -r -q "$work/ours" "$work/theirs" > "$work/diff.txt"; then
        echo "same: $label ($(stat -c %s "$work/ours/progs.dat" 2>/dev/null || echo no) bytes of image)"
      else
        echo "DIFFERENT: $label"
        sed 's/^/  /' "$work/diff.txt"
        differ=1
      fi
    done
  done
done
exit "$differ"
