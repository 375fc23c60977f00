#!/usr/bin/env bash
# docs/architecture.md names every subsystem: each directory directly under src/ appears in it as
# "`<folder>/`" (backticks and the trailing slash). A folder it leaves out is printed, and the
# check fails.
# usage: architecture_names_every_folder_test.sh [path/to/vantrel]  (the executable is not used)
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
doc="$src/docs/architecture.md"
fail() { echo "FAIL: $*" >&2; exit 1; }
[[ -f "$doc" ]] || fail "docs/architecture.md is missing"

folders=()
while IFS= read -r -d '' dir; do
  folders+=("$(basename "$dir")")
done < <(find "$src/src" -mindepth 1 -maxdepth 1 -type d -print0)
(( ${#folders[@]} > 0 )) || fail "no folders found under src/"

missing=()
for name in "${folders[@]}"; do
  grep -qF -- "\`$name/\`" "$doc" || missing+=("$name")
done
if (( ${#missing[@]} > 0 )); then
  for name in "${missing[@]}"; do
    echo "FAIL: docs/architecture.md does not name \`$name/\` (src/$name)" >&2
  done
  exit 1
fi
echo "docs/architecture.md names all ${#folders[@]} folders of src/"
