#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some
# are missing (apt-get update runs once, then apt-get install -y).
set -euo pipefail

# zip, unzip and 7zip check archives in the tests; clang builds the fuzz targets.
packages=(g++ make cmake zlib1g-dev libgtest-dev zip unzip 7zip clang libclang-rt-14-dev assimp-utils)
# ImageMagick, PIL, nvcompress and astcenc make and decode the image library's fixtures.
packages+=(imagemagick python3-pil libnvtt-bin astcenc)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
