#!/bin/sh
# Writes the "buildinf" section image (2056 bytes) for an executable, and
# with a third argument the "vexcmt" image (48 bytes: the commit's hash, 12
# digits, "-dirty" after it when the checkout has changes; "unknown"
# without a checkout):
#   fill_buildinfo.sh <source dir> <output file> [<commit output file>]
# Pairs: builder, changelist (commit count), lantern_build_id ($VEX_BUILD_ID),
# p4branch, p4depot (repository name), timestamp ($SOURCE_DATE_EPOCH or now).
# $VEX_BUILD_GIT_SOURCE names the checkout to describe when the sources are
# a copy of it (the package build).
set -eu
src=${VEX_BUILD_GIT_SOURCE:-$1}
out=$2
commit_out=${3:-}

# Values never hold control bytes: 0x00, 0x1E and 0x1F delimit the pairs.
clean() {
  printf '%s' "$1" | tr -d '\000-\037' | cut -c 1-127
}

digits_or_zero() {
  case $1 in
    ''|*[!0-9]*) printf '0' ;;
    *) printf '%s' "$1" ;;
  esac
}

builder=$(hostname 2>/dev/null || uname -n)
changelist=0
branch=""
depot=""
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  changelist=$(git -C "$src" rev-list --count HEAD 2>/dev/null || echo 0)
  branch=$(git -C "$src" rev-parse --abbrev-ref HEAD 2>/dev/null || echo "")
  remote=$(git -C "$src" remote get-url origin 2>/dev/null || echo "")
  if [ -n "$remote" ]; then
    depot=$(basename "$remote" .git)
  else
    # The repository's own folder: the one holding the common .git.
    common=$(git -C "$src" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || echo "")
    case $common in
      */.git) depot=$(basename "$(dirname "$common")") ;;
      *) depot=$(basename "$(git -C "$src" rev-parse --show-toplevel)") ;;
    esac
  fi
fi
build_id=$(digits_or_zero "${VEX_BUILD_ID:-0}")
timestamp=$(digits_or_zero "${SOURCE_DATE_EPOCH:-$(date +%s)}")
changelist=$(digits_or_zero "$changelist")

tmp="$out.tmp"
{
  printf '\017\000\041\040\000\010\000\000'
  for pair in "builder=$(clean "$builder")" \
              "changelist=$changelist" \
              "lantern_build_id=$build_id" \
              "p4branch=$(clean "$branch")" \
              "p4depot=$(clean "$depot")" \
              "timestamp=$timestamp"; do
    printf '%s\037%s\036' "${pair%%=*}" "${pair#*=}"
  done
} > "$tmp"
truncate -s 2056 "$tmp"
mv "$tmp" "$out"

if [ -n "$commit_out" ]; then
  commit=unknown
  if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
    commit=$(git -C "$src" rev-parse --short=12 HEAD 2>/dev/null || echo unknown)
    if [ "$commit" != unknown ] && ! git -C "$src" diff --quiet HEAD -- 2>/dev/null; then commit="$commit-dirty"; fi
  fi
  printf '%s' "$commit" | cut -c 1-47 | tr -d '\n' >"$commit_out.tmp"
  truncate -s 48 "$commit_out.tmp"
  mv "$commit_out.tmp" "$commit_out"
fi
