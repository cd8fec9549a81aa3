#!/usr/bin/env bash
# Runs the built downloader once in a fresh demo-run/ folder with a sample
# configuration of two entries, then prints its log.
#
#   scripts/demo.sh <build-dir>
#
# Builds nothing itself (`make demo` builds first).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <build-dir>" >&2
  exit 2
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=$(cd "$1" && pwd)/bin/vexdownloader
run_dir=$root/demo-run

if [ ! -x "$program" ]; then
  echo "demo: $program not found; build first (make demo)" >&2
  exit 1
fi

# --- a fresh folder with the sample configuration --------------------------
rm -rf "$run_dir"
mkdir -p "$run_dir/projects/ridge" "$run_dir/projects/ridge-tools"

cat >"$run_dir/vexconfig.json" <<JSON
{
  "downloadsubconfigs": [
    {
      "project": "HollowRidge",
      "projectDirectory": "$run_dir/projects/ridge",
      "gvsURL": "https://127.0.0.1:9/gvs/v1/config/",
      "configId": "ridge-main",
      "gvsTimeoutMilliseconds": 2000,
      "cdnURL": "https://127.0.0.1:9/cdn/",
      "basefilename": "ridge_patch",
      "vexRestrict": "retail",
      "engineVersion": "4.2",
      "versionVariable": "vex_version",
      "killswitchVariable": "vex_killswitch",
      "telemetrySamplingVariable": "vex_sampling"
    },
    {
      "project": "HollowRidgeTools",
      "projectDirectory": "$run_dir/projects/ridge-tools",
      "gvsURL": "https://127.0.0.1:9/gvs/v1/config/",
      "configId": "ridge-tools",
      "cdnURL": "https://127.0.0.1:9/cdn/",
      "basefilename": "ridge_tools",
      "vexRestrict": "retail",
      "engineVersion": "4.2",
      "versionVariable": "vex_tools_version",
      "buildVersionVariable": "vex_tools_build",
      "buildVersionFormat": "<hlr_version>-<vex_restrict>"
    }
  ]
}
JSON

# --- one run ------------------------------------------------------------------
# The log is written where the program starts; the configuration, history
# and version files are looked up in the -workingdir folder.
echo "== running: vexdownloader -workingdir $run_dir -windowmode hidden"
status=0
(cd "$run_dir" && "$program" -workingdir "$run_dir" -windowmode hidden) || status=$?
echo "== exit code: $status"

# --- what it wrote ------------------------------------------------------------
echo "== $run_dir/vexdownloader.log"
tr -d '\r' <"$run_dir/vexdownloader.log"
exit $status
