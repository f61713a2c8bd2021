#!/usr/bin/env bash
# Installs the Debian packages that are missing for a purpose: "native" (build and run
# the bridge), "package" (build the release packages) or "test" (build both targets and
# run every test: every package listed). As root it runs apt-get; otherwise it prints
# the apt-get line to run and stops.
set -euo pipefail
purpose=${1:-test}
here=$(cd "$(dirname "$0")" && pwd)
case "$purpose" in
  native|package|test) ;;
  *) echo "usage: $0 [native|package|test]" >&2; exit 2 ;;
esac

wanted=()
while read -r name tags _; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  tags=${tags:-native}
  if [[ "$purpose" == test || ",$tags," == *",$purpose,"* ]]; then wanted+=("$name"); fi
done < "$here/packages.txt"

missing=()
for name in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" || missing+=("$name")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

# A package of another architecture (name:arch, such as Wine's 32-bit half for the
# 32-bit Windows tests) needs that architecture enabled first.
architectures=()
for name in "${missing[@]}"; do
  [[ "$name" == *:* ]] || continue
  arch=${name##*:}
  [[ "$arch" == "$(dpkg --print-architecture)" ]] && continue
  dpkg --print-foreign-architectures | grep -qx "$arch" && continue
  [[ " ${architectures[*]} " == *" $arch "* ]] || architectures+=("$arch")
done

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages. Install them with:" >&2
  for arch in "${architectures[@]}"; do echo "  sudo dpkg --add-architecture $arch" >&2; done
  echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
for arch in "${architectures[@]}"; do dpkg --add-architecture "$arch"; done
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
