#!/usr/bin/env bash
# Installs what is missing, builds the programs, runs the compiler on the
# bundled example mod and the converter on the bundled example model (each in
# a scratch copy, so the tree stays clean).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target zarnketl meshwright
work=$(mktemp -d)
model=$(mktemp -d)
trap 'rm -rf "$work" "$model"' EXIT
cp -r examples/mod/. "$work"
echo "== zarnketl in $work (examples/mod)"
status=0
(cd "$work" && "$OLDPWD/build/zarnketl") || status=$?
echo "== zarnketl exit status: $status"
ls -l "$work"

cp -r examples/model/. "$model"
echo "== meshwright in $model (examples/model)"
status=0
(cd "$model" && "$OLDPWD/build/meshwright" banner.iqm banner.iqe) || status=$?
echo "== meshwright exit status: $status"
ls -l "$model"
