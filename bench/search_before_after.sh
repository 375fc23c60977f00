#!/usr/bin/env bash
# The search bench of two builds on the same projects, in one run: each project (made by
# bench/make_search_project.py, e.g. with an older tree's schema) is copied once per build, since
# a build may bring the copy up to its own indexes first, and each build measures its copies side
# by side (search_bench DB DB...). After each build's run it prints the size of each copy's
# write-ahead log and how many of its blocks are still to fold.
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
  # Whether the build's searches wrote to its copies (a project with blocks still to fold).
  for copy in "${copies[@]}"; do
    wal=0
    [ -f "$copy-wal" ] && wal=$(stat -c %s "$copy-wal")
    left=$(python3 -c 'import sqlite3, sys
c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
print(c.execute("SELECT COUNT(*) FROM blocks_search WHERE folded = 0").fetchone()[0])' "$copy")
    echo "   $(basename "$copy"): write-ahead log after the run $wal bytes, $left blocks left to fold"
  done
  rm -f "${copies[@]}" "${copies[@]/%/-wal}" "${copies[@]/%/-shm}"
done
