#!/usr/bin/env bash
# The search bench of two builds on the same projects, in one run: each project (made by
# bench/make_search_project.py, e.g. with an older tree's schema) is copied once per build, since
# a build may bring the copy up to its own indexes first, and each build measures its copies side
# by side (search_bench DB DB...).
#   bench/search_before_after.sh BEFORE_SEARCH_BENCH AFTER_SEARCH_BENCH DB...
set -euo pipefail
before=$1 after=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/search-before-after.XXXXXX")
trap 'rm -rf "$work"' EXIT
for label in before after; do
  copies=()
  for db in "$@"; do
    copy="$work/$label-$(basename "$(dirname "$(dirname "$(dirname "$db")")")")-$(basename "$db")"
    cp "$db" "$copy"
    copies+=("$copy")
  done
  bin=$before
  [ "$label" = after ] && bin=$after
  echo "== $label ($bin), load $(cut -d' ' -f1-3 /proc/loadavg)"
  "$bin" "${copies[@]}"
  rm -f "${copies[@]}" "${copies[@]/%/-wal}" "${copies[@]/%/-shm}"
done
