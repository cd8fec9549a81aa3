#!/bin/bash
# The Windows program and the Linux program, run on the same configuration
# against the same servers, leave the same version file and the same
# history (paths aside: the Windows run's are Z:\ paths with backslashes):
#
#   same_files_as_linux_test.sh <servers state dir> <Linux vexdownloader>
#                               <Wine runner> <Wine prefix> <vexdownloader.exe>
set -euo pipefail
state=$1
linux_program=$2
wine_runner=$3
wine_prefix=$4
windows_program=$5

# shellcheck source=host_side.sh
. "$(dirname "$0")/host_side.sh"
cdn_url=$(value cdn_url)
gvs_url=$(value gvs_url)

work=$(mktemp -d "$state/same-files.XXXXXX")
trap 'rm -rf "$work"' EXIT
name=$(basename "$work")
mkdir -p "$state/cdn/$name/12"
for f in manifest pack dev_manifest dev_pack; do
  ext=bin
  case $f in *manifest) ext=txt ;; esac
  printf 'content of %s\n' "$f" >"$state/cdn/$name/12/${f}_alphabase_2.1.pc.$ext"
done

config() {
  local project=$1
  cat <<JSON
{"downloadsubconfigs": [{"project": "alpha", "projectDirectory": "$project", "gvsURL": "$gvs_url",
 "configId": "winlinux", "cdnURL": "$cdn_url$name/", "basefilename": "alphabase", "vexRestrict": "pc",
 "engineVersion": "2.1", "versionVariable": "vexVersion"}]}
JSON
}

mkdir -p "$work/linux/games/alpha" "$work/linux/tmp" "$work/windows/games/alpha" "$work/windows/tmp"
config "$work/linux/games/alpha" >"$work/linux/vexconfig.json"
config "$(json_escaped "$(windows_path "$work/windows/games/alpha")")" >"$work/windows/vexconfig.json"

(cd "$work/linux" && env -u DISPLAY -u VEX_INGEST_HOST TMPDIR="$work/linux/tmp" \
  XDG_DATA_HOME="$work/linux/data" VEX_HKCU_FILE="$work/linux/none.reg" \
  timeout 120 "$linux_program" -workingdir "$work/linux" -windowmode hidden) \
  || fail "the Linux run failed"
(cd "$work/windows" && env -u VEX_INGEST_HOST TEMP="$(windows_path "$work/windows/tmp")" \
  TMP="$(windows_path "$work/windows/tmp")" \
  timeout 120 sh "$wine_runner" "$wine_prefix" "$windows_program" \
  -workingdir "$(windows_path "$work/windows")" -windowmode hidden) \
  || fail "the Windows run failed"

version=main/extvex/version_alphabase_2.1.pc.json
[ -s "$work/linux/games/alpha/$version" ] || fail "the Linux run wrote no version file; its log:
$(cat "$work/linux/vexdownloader.log")"
cmp "$work/linux/games/alpha/$version" "$work/windows/games/alpha/$version" \
  || fail "the version files differ; Windows log:
$(cat "$work/windows/vexdownloader.log")"
for f in "$work"/linux/games/alpha/main/extvex/12/*; do
  cmp "$f" "$work/windows/games/alpha/main/extvex/12/$(basename "$f")" || fail "$(basename "$f") differs"
done

# The Windows history with its paths written the Linux way.
windows_prefix=$(json_escaped "$(windows_path "$work/windows")")
normalised=$(sed -e "s|$(printf '%s' "$windows_prefix" | sed 's/[\\&|]/\\&/g')|$work/linux|g" \
  -e 's|\\\\|/|g' "$work/windows/vex_history.json")
linux_history=$(cat "$work/linux/vex_history.json")
[ "$normalised" = "$linux_history" ] || fail "the histories differ:
Linux:   $linux_history
Windows: $(cat "$work/windows/vex_history.json")"
case $linux_history in
  *main/extvex/12/pack_alphabase_2.1.pc.bin*version_alphabase_2.1.pc.json*) ;;
  *) fail "the history does not list the downloads and the version file: $linux_history" ;;
esac
echo "same version file, files and history on both systems"
