#!/usr/bin/env bash
# Builds the Debian packages, ta-bridge_<version>_<arch>.deb and its -dbgsym, with
# dpkg-buildpackage -us -uc -b in a temporary copy of the source tree (the files git
# knows and the new ones it does not ignore), and puts them with the .changes and
# .buildinfo into the folder given (default build/packages).
# Between releases (TA_RELEASED OFF in cmake/version.cmake) the copy's debian/changelog
# gets the version <upstream>+git<date>.<commit>-1 and the last commit's time in its
# UNRELEASED entry, so that two runs on one commit give the same packages: every time
# inside them is that entry's.
# The build is bounded: it is stopped after TA_DEB_TIMEOUT seconds (default 1200).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mkdir -p "${1:-build/packages}" && cd "${1:-build/packages}" && pwd)
jobs=${TA_JOBS:-$(nproc)}
work=$(mktemp -d "${TMPDIR:-/tmp}/ta-bridge-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT

upstream=$(sed -n 's/^set(TA_VERSION \([^)]*\))$/\1/p' cmake/version.cmake)
version=$(cmake -DTA_PRINT_PACKAGE_VERSION=ON -P cmake/version.cmake 2>&1)
source_dir="$work/ta-bridge-$version"
mkdir -p "$source_dir"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Tracked files deleted in the working tree are left out.
  git ls-files -z --cached --others --exclude-standard --deduplicate |
    while IFS= read -r -d '' name; do [[ -e "$name" ]] && printf '%s\0' "$name"; done |
    tar --null -T - -cf - | tar -xf - -C "$source_dir"
else
  tar --exclude=./build -cf - . | tar -xf - -C "$source_dir"
fi

changelog="$source_dir/debian/changelog"
top=$(head -n 1 "$changelog")
if [[ "$version" == *+git* ]]; then
  if [[ "$top" != "ta-bridge ($upstream+git-1) UNRELEASED; urgency="* ]]; then
    echo "debian/changelog: between releases its first entry is ta-bridge ($upstream+git-1) UNRELEASED, not: $top" >&2
    exit 1
  fi
  when=$(git log -1 --format=%ct 2>/dev/null || date +%s)
  stamp=$(LC_ALL=C date -u -R -d "@$when")
  # The first entry's heading and its closing line's time.
  sed -i -e "1s/.*/ta-bridge ($version-1) unstable; urgency=medium/" \
    -e "0,/^ -- /s/^\( -- .*>  \).*/\1$stamp/" "$changelog"
elif [[ "$top" != "ta-bridge ($upstream-"*") "* || "$top" == *UNRELEASED* ]]; then
  echo "debian/changelog: a release's first entry is a released ta-bridge ($upstream-<n>), not: $top" >&2
  exit 1
fi

# Every file of the copy gets the time of the changelog's first entry, which
# dpkg-buildpackage makes SOURCE_DATE_EPOCH: files built later are brought down to it,
# and none keeps an older time of its own, so the packages do not depend on when the
# working tree's files were last touched.
epoch=$(cd "$source_dir" && dpkg-parsechangelog -S Timestamp)
find "$source_dir" -exec touch -h -d "@$epoch" {} +

(cd "$source_dir" &&
  DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" \
  timeout "${TA_DEB_TIMEOUT:-1200}" dpkg-buildpackage -us -uc -b)
mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out"/
