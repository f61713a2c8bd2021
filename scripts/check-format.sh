#!/usr/bin/env bash
# Fails when a C++ file of the repository is not formatted as .clang-format says.
# Lists each such file and the command that formats it. Runs alone or from test.sh.
# The format is the one clang-format 14 makes (Debian 12); another version may differ.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z "$format" ]]; then
  echo "check-format: clang-format not found; install clang-format-14 (scripts/setup.sh test)" >&2
  exit 2
fi
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
unformatted=()
for file in "${files[@]}"; do
  if ! "$format" --dry-run --Werror "$file" >/dev/null 2>&1; then unformatted+=("$file"); fi
done
if ((${#unformatted[@]} > 0)); then
  echo "check-format: these files are not formatted as .clang-format says:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "check-format: format them with: $format -i ${unformatted[*]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} C++ files formatted as .clang-format says"
