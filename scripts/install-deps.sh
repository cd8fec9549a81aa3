#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo, the
# benchmarks and the Debian package (debhelper builds it, lintian checks it,
# man-db and groff render the manual pages) need; prlimit, unshare and mount
# run whole-process tests under a descriptor limit and on a full tmpfs. Safe to run again: packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  clang libclang-rt-14-dev
  libcurl4-openssl-dev
  rapidjson-dev
  libprotobuf-dev protobuf-compiler
  libtomcrypt-dev libtommath-dev
  libssl-dev openssl
  libx11-dev libxft-dev libxrender-dev libfontconfig-dev libsystemd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev
  nginx-light
  curl jq
  xvfb x11-utils x11-apps trayer imagemagick
  dbus
  binutils
  time
  util-linux mount
  debhelper lintian man-db groff-base
)

# The Windows program: MinGW-w64 cross compilers (the -posix thread model),
# their resource compiler and binutils, Wine to run it and its tests, and
# what scripts/build-windows-deps.sh needs to fetch Debian's sources.
packages+=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  mingw-w64-tools binutils-mingw-w64-x86-64
  wine64 wine
  dpkg-dev xz-utils zip
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run as root (or install them) to continue" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >/dev/null
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
