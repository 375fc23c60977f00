#!/usr/bin/env bash
# Process start to main page loaded, under a virtual display: one warm-up launch, then 10
# launches; prints each time and the median in milliseconds.
# usage: bench/startup.sh [path/to/vantrel]   (default: build/vantrel)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$here/build/vantrel}")"
runs=10
[ -x "$bin" ] || { echo "startup.sh: no executable at $bin" >&2; exit 1; }

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/vault"

# One display for all launches, so only the application's own start is measured.
xvfb-run -a -s "-screen 0 1600x1000x24" env \
  HOME="$root/home" VANTREL_VAULT_ROOT="$root/vault" VANTREL_EXIT_AFTER_PAGE_LOAD=1 \
  BIN="$bin" RUNS="$runs" bash -c '
set -euo pipefail
launch() {
  local start end="" line
  start=$(date +%s%N)
  # The time is taken when the line arrives, not when the process has ended.
  while IFS= read -r line; do
    [ "$line" = "page-loaded" ] && [ -z "$end" ] && end=$(date +%s%N)
  done < <(timeout 60 "$BIN" 2>/dev/null)
  [ -n "$end" ] || { echo "startup.sh: the page did not report loading" >&2; exit 1; }
  echo $(( (end - start) / 1000000 ))
}
launch > /dev/null   # warm-up: file caches, font cache, web process
times=()
for i in $(seq 1 "$RUNS"); do
  t=$(launch)
  times+=("$t")
  echo "run $i: ${t} ms"
done
sorted=($(printf "%s\n" "${times[@]}" | sort -n))
n=${#sorted[@]}
if (( n % 2 )); then median=${sorted[$((n / 2))]}
else median=$(( (sorted[n / 2 - 1] + sorted[n / 2]) / 2 )); fi
echo "startup to page loaded: median ${median} ms over ${n} runs"
'
