#!/usr/bin/env bash
# Cross-builds the libraries the Windows program links, as static libraries
# for x86_64-w64-mingw32, from Debian's source packages: curl (Schannel),
# LibTomMath, LibTomCrypt, protobuf (libprotobuf only) and GoogleTest.
#
#   scripts/build-windows-deps.sh            build what is missing
#   VEX_WIN_DEPS_DIR=<dir> scripts/...       use another cache folder
#   JOBS=<n> scripts/...                     parallel jobs (default: nproc)
#
# The cache folder lies outside the source tree and is reused: each library
# has a stamp file written only after its install step finished, so an
# interrupted build starts that library again and nothing else. The folder's
# layout (include/, lib/, lib/cmake/) is what cmake/mingw-w64.cmake searches.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cache=${VEX_WIN_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/hollow-ridge-win64-deps}
jobs=${JOBS:-$(nproc)}
host=x86_64-w64-mingw32
prefix=$cache/prefix
sources=$cache/sources
builds=$cache/build
stamps=$cache/stamps
mkdir -p "$prefix" "$sources" "$builds" "$stamps"

say() { printf 'build-windows-deps: %s\n' "$*" >&2; }

# Versions this tree was written against; a stamp names the version it built.
declare -A want=(
  [curl]=7.88.1
  [libtommath]=1.2.0
  [libtomcrypt]=1.18.2
  [protobuf]=3.21.12
  [googletest]=1.12.1
)

done_already() { [ -f "$stamps/$1" ] && [ "$(cat "$stamps/$1")" = "${want[$1]}" ]; }
mark_done() { printf '%s' "${want[$1]}" > "$stamps/$1"; }

timed() {
  local name=$1
  shift
  local start=$SECONDS
  "$@"
  say "$name: $((SECONDS - start)) s"
}

# apt-get source needs a deb-src entry. It is derived from the machine's own
# sources so that no archive is named here: the deb822 file is copied with
# its Types line changed.
ensure_deb_src() {
  if apt-get source --print-uris libtommath >/dev/null 2>&1; then
    return 0
  fi
  local own=/etc/apt/sources.list.d/debian.sources
  local derived=/etc/apt/sources.list.d/hollow-ridge-deb-src.sources
  if [ ! -f "$own" ]; then
    say "no deb-src entry and no $own to derive one from"
    return 1
  fi
  if [ "$(id -u)" -ne 0 ]; then
    say "no deb-src entry; run as root once so that one can be added"
    return 1
  fi
  sed -e 's/^Types:.*/Types: deb-src/' "$own" > "$derived"
  apt-get update -qq >/dev/null
}

# Unpacks Debian's source of package $1 into $sources/$1 (once).
fetch_source() {
  local package=$1
  local dir=$sources/$package
  if [ -f "$dir/.unpacked" ]; then
    return 0
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  # Every version the sources offer, newest first: a security update's source
  # is not always served where its binary is, so fall back to older ones.
  local version fetched=0
  for version in $(apt-cache showsrc "$package" | awk '/^Version:/ { print $2 }' | sort -r -V -u); do
    if (cd "$dir" && apt-get source -qq "$package=$version" >/dev/null 2>>"$dir.log"); then
      fetched=1
      break
    fi
  done
  if [ "$fetched" -ne 1 ]; then
    cat "$dir.log" >&2
    return 1
  fi
  local tree
  tree=$(find "$dir" -mindepth 1 -maxdepth 1 -type d -name "${package}-*" | head -n 1)
  if [ -z "$tree" ]; then
    say "apt-get source $package gave no source tree"
    return 1
  fi
  case $(basename "$tree") in
    "$package-${want[$package]}"*) ;;
    *) say "warning: $package source is $(basename "$tree"), this tree expects ${want[$package]}" ;;
  esac
  ln -sfn "$tree" "$dir/tree"
  touch "$dir/.unpacked"
}

toolchain_args=(
  -DCMAKE_SYSTEM_NAME=Windows
  -DCMAKE_SYSTEM_PROCESSOR=x86_64
  -DCMAKE_C_COMPILER=$host-gcc-posix
  -DCMAKE_CXX_COMPILER=$host-g++-posix
  -DCMAKE_RC_COMPILER=$host-windres
  -DCMAKE_FIND_ROOT_PATH="$prefix;/usr/$host"
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DBUILD_SHARED_LIBS=OFF
)

build_curl() {
  fetch_source curl
  local b=$builds/curl
  rm -rf "$b"
  cmake -S "$sources/curl/tree" -B "$b" -G "Unix Makefiles" "${toolchain_args[@]}" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DBUILD_STATIC_LIBS=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_ZLIB=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DENABLE_UNICODE=ON -DENABLE_MANUAL=OFF \
    >"$b.log" 2>&1 || { tail -n 40 "$b.log" >&2; return 1; }
  cmake --build "$b" -j "$jobs" >>"$b.log" 2>&1 || { tail -n 40 "$b.log" >&2; return 1; }
  cmake --install "$b" >>"$b.log" 2>&1
}

build_libtommath() {
  fetch_source libtommath
  local b=$builds/libtommath
  rm -rf "$b"
  cp -a "$sources/libtommath/tree/." "$b"
  make -C "$b" -j "$jobs" CROSS_COMPILE=$host- CC=$host-gcc-posix AR=$host-ar RANLIB=$host-ranlib \
    libtommath.a >"$b.log" 2>&1 || { tail -n 40 "$b.log" >&2; return 1; }
  install -d "$prefix/lib" "$prefix/include"
  install -m 644 "$b/libtommath.a" "$prefix/lib/"
  install -m 644 "$b/tommath.h" "$b/tommath_class.h" "$b/tommath_superclass.h" "$prefix/include/"
  if [ -f "$b/tommath_cutoffs.h" ]; then install -m 644 "$b/tommath_cutoffs.h" "$prefix/include/"; fi
}

build_libtomcrypt() {
  fetch_source libtomcrypt
  local b=$builds/libtomcrypt
  rm -rf "$b"
  cp -a "$sources/libtomcrypt/tree/." "$b"
  make -C "$b" -j "$jobs" CROSS_COMPILE=$host- CC=$host-gcc-posix AR=$host-ar RANLIB=$host-ranlib \
    CFLAGS="-O2 -DLTM_DESC -DUSE_LTM -I$prefix/include" library >"$b.log" 2>&1 \
    || { tail -n 40 "$b.log" >&2; return 1; }
  install -d "$prefix/lib" "$prefix/include"
  install -m 644 "$b/libtomcrypt.a" "$prefix/lib/"
  cp -a "$b"/src/headers/*.h "$prefix/include/"
}

build_protobuf() {
  fetch_source protobuf
  local b=$builds/protobuf
  rm -rf "$b"
  cmake -S "$sources/protobuf/tree" -B "$b" -G "Unix Makefiles" "${toolchain_args[@]}" \
    -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_BUILD_LIBPROTOC=OFF \
    -Dprotobuf_BUILD_SHARED_LIBS=OFF -Dprotobuf_WITH_ZLIB=OFF -Dprotobuf_BUILD_EXAMPLES=OFF \
    -Dprotobuf_INSTALL=ON -Dprotobuf_MSVC_STATIC_RUNTIME=OFF \
    >"$b.log" 2>&1 || { tail -n 40 "$b.log" >&2; return 1; }
  cmake --build "$b" -j "$jobs" --target libprotobuf libprotobuf-lite >>"$b.log" 2>&1 || { tail -n 40 "$b.log" >&2; return 1; }
  cmake --install "$b" >>"$b.log" 2>&1
}

build_googletest() {
  local tree=/usr/src/googletest
  if [ ! -f "$tree/CMakeLists.txt" ]; then
    fetch_source googletest
    tree=$sources/googletest/tree
  fi
  local b=$builds/googletest
  rm -rf "$b"
  cmake -S "$tree" -B "$b" -G "Unix Makefiles" "${toolchain_args[@]}" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF \
    >"$b.log" 2>&1 || { tail -n 40 "$b.log" >&2; return 1; }
  cmake --build "$b" -j "$jobs" >>"$b.log" 2>&1 || { tail -n 40 "$b.log" >&2; return 1; }
  cmake --install "$b" >>"$b.log" 2>&1
}

order=(libtommath libtomcrypt curl protobuf googletest)
needs_sources=0
for lib in "${order[@]}"; do
  if ! done_already "$lib" && [ "$lib" != googletest ]; then needs_sources=1; fi
done
if [ "$needs_sources" -eq 1 ]; then ensure_deb_src; fi

total_start=$SECONDS
for lib in "${order[@]}"; do
  if done_already "$lib"; then
    continue
  fi
  rm -f "$stamps/$lib"
  timed "$lib" "build_$lib"
  mark_done "$lib"
done
say "ready in $cache ($((SECONDS - total_start)) s)"
