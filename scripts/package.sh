#!/usr/bin/env bash
# Builds the release packages into build/packages/: ta-bridge-<version>-win64.zip and
# ta-bridge-<version>-win32.zip (cross-compiled with mingw-w64, by CPack) and
# ta-bridge_<version>-1_<arch>.deb with its -dbgsym package (native, by
# dpkg-buildpackage from debian/, see scripts/debian-package.sh). <version> is the
# release's, or between releases <release>+git<date>.<commit>. Each is built in a tree
# of its own, optimised, without sanitizers and without tests. Every time inside the
# packages is the last commit's ($SOURCE_DATE_EPOCH when set, for the ZIPs), so two
# runs on one tree give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
jobs=$(nproc)
out=$PWD/build/packages
mkdir -p "$out"

build() {  # preset, build tree
  cmake --preset "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DTA_SANITIZE=OFF -DTA_BUILD_TESTS=OFF >/dev/null
  cmake --build "$2" -j"$jobs"
  (cd "$2" && cpack -B "$out")
}

echo "== package: windows (ZIP)"
build windows build/package-windows
echo "== package: windows-x86 (ZIP)"
build windows-x86 build/package-windows-x86
echo "== package: linux (DEB)"
TA_JOBS=$jobs scripts/debian-package.sh "$out"

rm -rf "$out/_CPack_Packages"
echo "== packages in $out:"
ls -1 "$out"
