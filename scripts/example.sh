#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs the compiler on the
# bundled example mod (in a scratch copy, so the tree stays clean).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target zarnketl
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r examples/mod/. "$work"
echo "== zarnketl in $work (examples/mod)"
status=0
(cd "$work" && "$OLDPWD/build/zarnketl") || status=$?
echo "== zarnketl exit status: $status"
ls -l "$work"
