#!/usr/bin/env bash
# The offline mirror against the shell on 10,000 files (1 GiB, 80–130 KiB each of random bytes,
# in 100 folders under /tmp, removed afterwards):
# - first sync into an empty mirror (mirror_sync_bench) vs `cp -a` + `sync` (target: at most 2×);
# - unchanged re-sync vs two `find -printf '%s %T@'` walks, of the source and of the mirror
#   (target: at most 3×).
# Both sides start from a warm page cache for their reads; 3 runs each, medians.
# usage: bench/mirror_sync.sh [path/to/mirror_sync_bench]   (default: build/mirror_sync_bench)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$here/build/mirror_sync_bench}")"
[ -x "$bin" ] || { echo "mirror_sync.sh: no executable at $bin" >&2; exit 1; }
runs=3

dir="$(mktemp -d /tmp/vt-mirror-bench-XXXXXX)"
trap 'rm -rf "$dir"' EXIT
src="$dir/source"
python3 - "$src" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
total = 0
for i in range(10000):
    folder = os.path.join(root, f"d{i % 100:03d}")
    os.makedirs(folder, exist_ok=True)
    size = (1 << 30) // 10000 + rng.randint(-25000, 25000)
    with open(os.path.join(folder, f"f{i:05d}.pdf"), "wb") as f:
        f.write(os.urandom(size))
    total += size
PY
bytes=$(du -sb "$src" | cut -f1)
files=$(find "$src" -type f | wc -l)
cat "$src"/*/* > /dev/null
sync

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
secs() { echo "scale=4; ($2 - $1) / 1000000000" | bc; }

first_ours=$(for r in $(seq "$runs"); do
  rm -rf "$dir/m$r"; mkdir "$dir/m$r"; sync
  "$bin" "$src" "$dir/m$r" | awk '{print $3}'
done | median)
first_theirs=$(for r in $(seq "$runs"); do
  rm -rf "$dir/c$r"; sync
  start=$(date +%s%N); cp -a "$src" "$dir/c$r"; sync; end=$(date +%s%N)
  secs "$start" "$end"
done | median)

resync_ours=$(for _ in $(seq "$runs"); do "$bin" "$src" "$dir/m1" | awk '{print $3}'; done | median)
resync_theirs=$(for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  find "$src" -type f -printf '%s %T@\n' > /dev/null
  find "$dir/m1" -type f -printf '%s %T@\n' > /dev/null
  end=$(date +%s%N)
  secs "$start" "$end"
done | median)

awk -v f="$files" -v b="$bytes" -v fo="$first_ours" -v ft="$first_theirs" -v ro="$resync_ours" -v rt="$resync_theirs" 'BEGIN {
  printf "files %d, bytes %d\n", f, b
  printf "first sync       %.3f s   cp -a + sync   %.3f s   ratio %.2f (target 2)\n", fo, ft, fo / ft
  printf "unchanged resync %.3f s   2 × find       %.3f s   ratio %.2f (target 3)\n", ro, rt, ro / rt
}'
