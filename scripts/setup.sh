#!/usr/bin/env bash
# Installs the Debian packages that are missing for a purpose: "native" (build and run
# the bridge) or "test" (build both targets and run every test). As root it runs
# apt-get; otherwise it prints the apt-get line to run and stops.
set -euo pipefail
purpose=${1:-test}
here=$(cd "$(dirname "$0")" && pwd)

wanted=()
while read -r name tag _; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  tag=${tag:-native}
  if [[ "$purpose" == test || "$tag" == native ]]; then wanted+=("$name"); fi
done < "$here/packages.txt"

missing=()
for name in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" || missing+=("$name")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
