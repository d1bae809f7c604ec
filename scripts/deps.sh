#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some
# are missing (apt-get update runs once, then apt-get install -y). The clang
# runtime (libFuzzer and the sanitizers) is the one of the clang installed,
# whichever release that is.
#
#   scripts/deps.sh             install what is missing
#   scripts/deps.sh --runtime   print the clang runtime package it would use
set -euo pipefail

# zip, unzip and 7zip check archives in the tests; clang builds the fuzz targets.
packages=(g++ make cmake zlib1g-dev libgtest-dev zip unzip 7zip clang assimp-utils)
# ImageMagick, PIL, nvcompress, etc1tool and astcenc make and decode the image library's fixtures.
packages+=(imagemagick python3-pil libnvtt-bin etc1tool astcenc)
# The libraries the image library binds at run time for PNG, JPEG and OpenEXR.
packages+=(libpng16-16 libjpeg62-turbo libopenexr-3-1-30)
# hyperfine times the compile benchmark (scripts/bench-compile.sh).
packages+=(hyperfine)

updated=0

# The packages of a list that are not installed.
missing_of() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      echo "$p"
    fi
  done
}

install_packages() {
  [ $# -eq 0 ] && return 0
  echo "installing: $*"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  if [ "$updated" -eq 0 ]; then
    $sudo apt-get update
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "$@"
}

# The package holding the runtime of the installed clang: named after its
# major version (libclang-rt-N-dev; libclang-common-N-dev on releases that
# kept the runtime there), else the one that follows the default clang.
clang_runtime() {
  local major p
  major=$( (clang --version 2>/dev/null || true) | sed -n '/clang version [0-9]/{s/.*clang version \([0-9]*\).*/\1/p;q}')
  if [ -n "$major" ]; then
    for p in "libclang-rt-$major-dev" "libclang-common-$major-dev"; do
      if apt-cache show "$p" > /dev/null 2>&1; then
        echo "$p"
        return
      fi
    done
  fi
  echo libclang-rt-dev
}

if [ "${1:-}" = "--runtime" ]; then
  clang_runtime
  exit 0
fi

mapfile -t missing < <(missing_of "${packages[@]}")
install_packages "${missing[@]}"
# Only now is the clang known whose runtime is needed.
mapfile -t missing < <(missing_of "$(clang_runtime)")
install_packages "${missing[@]}"
