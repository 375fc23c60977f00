#!/usr/bin/env bash
# Hashing throughput of db::sha256_file_hex (hash_file_bench) against sha256sum on the same
# 1 GiB of files (16 files of 64 MiB of random bytes under /tmp, removed afterwards). Both read
# from a warm page cache: one warm-up pass, then 5 timed passes each; prints the medians and
# the ratio (target: at most 1.2).
# usage: bench/hash_throughput.sh [path/to/hash_file_bench]   (default: build/hash_file_bench)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$here/build/hash_file_bench}")"
[ -x "$bin" ] || { echo "hash_throughput.sh: no executable at $bin" >&2; exit 1; }
runs=5

dir="$(mktemp -d /tmp/vt-hash-bench-XXXXXX)"
trap 'rm -rf "$dir"' EXIT
for i in $(seq -w 1 16); do
  head -c $((64 << 20)) /dev/urandom > "$dir/part_$i.bin"
done
bytes=$(du -cb "$dir"/*.bin | tail -1 | cut -f1)

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Warm-up pass for both, so both read from the page cache.
cat "$dir"/*.bin > /dev/null
"$bin" "$dir" 1 > /dev/null

ours=$("$bin" "$dir" "$runs" | awk '{print $2}' | median)
theirs=$(for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  sha256sum "$dir"/*.bin > /dev/null
  end=$(date +%s%N)
  echo "scale=4; ($end - $start) / 1000000000" | bc
done | median)

awk -v b="$bytes" -v o="$ours" -v t="$theirs" 'BEGIN {
  printf "bytes               %d\n", b
  printf "db::sha256_file_hex %.3f s  %.0f MiB/s\n", o, b / o / 1048576
  printf "sha256sum           %.3f s  %.0f MiB/s\n", t, b / t / 1048576
  printf "ratio (ours/theirs) %.2f\n", o / t
}'
