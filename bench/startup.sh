#!/usr/bin/env bash
# Process start to main page loaded, under a virtual display, side by side with a bare
# GTK 3 + WebKitGTK 4.1 window (bench/bare_window.c) loading a one-line page. Both print
# "page-loaded" when their web view reports the load finished. After one warm-up launch of each,
# the two are launched alternately, RUNS times each (default 10), on one display, so both meet
# the same machine state; prints each time, both medians and the ratio application / bare.
# usage: bench/startup.sh [path/to/vantrel [path/to/earlier/vantrel]]   (default: build/vantrel)
#        With a second executable, an earlier build say, it joins the same rotation, so a change
#        is measured against what it replaces in one run; both ratios are printed.
#        RUNS=20 bench/startup.sh …           (more launches)
# Run it pinned away from other work, e.g. taskset -c 4-7 bench/startup.sh /tmp/build/vantrel.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$here/build/vantrel}")"
earlier=""
if [ -n "${2:-}" ]; then
  earlier="$(realpath "$2")"
  [ -x "$earlier" ] || { echo "startup.sh: no executable at $2" >&2; exit 1; }
fi
runs="${RUNS:-10}"
[ -x "$bin" ] || { echo "startup.sh: no executable at $bin" >&2; exit 1; }
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "startup.sh: RUNS must be a positive number" >&2; exit 1; }

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/vault"
# A vault named by VANTREL_VAULT_ROOT holds the sidecar runtime itself (start-up copies it only
# into the default vault): without its schema every launch would start with a failing database.
for part in core engines; do
  [ -d "$(dirname "$bin")/runtime/$part" ] && cp -r "$(dirname "$bin")/runtime/$part" "$root/vault/"
done
[ -f "$root/vault/core/schema.sql" ] || { echo "startup.sh: no runtime beside $bin" >&2; exit 1; }

bare="$root/bare_window"
# shellcheck disable=SC2046  # pkg-config prints several words on purpose
cc -O2 -o "$bare" "$here/bench/bare_window.c" $(pkg-config --cflags --libs webkit2gtk-4.1)

# One display for all launches, so only the programs' own start is measured.
xvfb-run -a -s "-screen 0 1600x1000x24" env \
  HOME="$root/home" VANTREL_VAULT_ROOT="$root/vault" VANTREL_EXIT_AFTER_PAGE_LOAD=1 \
  BIN="$bin" EARLIER="$earlier" BARE="$bare" RUNS="$runs" bash -c '
set -euo pipefail
# Milliseconds from launch to the "page-loaded" line; the time is taken when the line arrives,
# not when the process has ended.
launch() {
  local start end="" line
  start=$(date +%s%N)
  while IFS= read -r line; do
    [ "$line" = "page-loaded" ] && [ -z "$end" ] && end=$(date +%s%N)
  done < <(timeout 60 "$1" 2>/dev/null)
  [ -n "$end" ] || { echo "startup.sh: $1 did not report its page loaded" >&2; exit 1; }
  echo $(( (end - start) / 1000000 ))
}
median() {
  local sorted n
  sorted=($(printf "%s\n" "$@" | sort -n))
  n=${#sorted[@]}
  if (( n % 2 )); then echo "${sorted[$((n / 2))]}"
  else echo $(( (sorted[n / 2 - 1] + sorted[n / 2]) / 2 )); fi
}
echo "load average at the start: $(cut -d" " -f1-3 /proc/loadavg)"
# Warm-up: file caches, font cache, web process binaries.
launch "$BIN" > /dev/null
launch "$BARE" > /dev/null
[ -z "$EARLIER" ] || launch "$EARLIER" > /dev/null
app_times=()
bare_times=()
earlier_times=()
# The ratio within each round: the launches of a round meet nearly the same load, so the median of
# these moves less with the load of the machine than the ratio of the two medians.
round_ratios=()
earlier_ratios=()
for i in $(seq 1 "$RUNS"); do
  # Alternate which goes first, so neither always follows the other.
  if [ -n "$EARLIER" ]; then
    case $(( i % 3 )) in
      1) a=$(launch "$BIN"); b=$(launch "$BARE"); e=$(launch "$EARLIER") ;;
      2) b=$(launch "$BARE"); e=$(launch "$EARLIER"); a=$(launch "$BIN") ;;
      0) e=$(launch "$EARLIER"); a=$(launch "$BIN"); b=$(launch "$BARE") ;;
    esac
    earlier_times+=("$e")
    earlier_ratios+=("$(( e * 1000 / b ))")
  elif (( i % 2 )); then
    a=$(launch "$BIN"); b=$(launch "$BARE")
  else
    b=$(launch "$BARE"); a=$(launch "$BIN")
  fi
  app_times+=("$a")
  bare_times+=("$b")
  round_ratios+=("$(( a * 1000 / b ))")
  echo "run $i: application ${a} ms, bare window ${b} ms${EARLIER:+, earlier build ${e} ms}"
done
am=$(median "${app_times[@]}")
bm=$(median "${bare_times[@]}")
echo "startup to page loaded: application median ${am} ms, bare window median ${bm} ms over ${RUNS} runs each"
awk -v a="$am" -v b="$bm" "BEGIN { printf \"ratio application / bare window: %.2f\\n\", a / b }"
awk -v r="$(median "${round_ratios[@]}")" "BEGIN { printf \"median of the ratios within each round: %.2f\\n\", r / 1000 }"
if [ -n "$EARLIER" ]; then
  em=$(median "${earlier_times[@]}")
  echo "earlier build median ${em} ms"
  awk -v e="$em" -v b="$bm" "BEGIN { printf \"ratio earlier build / bare window: %.2f\\n\", e / b }"
  awk -v r="$(median "${earlier_ratios[@]}")" "BEGIN { printf \"median of the ratios within each round, earlier build: %.2f\\n\", r / 1000 }"
fi
echo "load average at the end: $(cut -d" " -f1-3 /proc/loadavg)"
'
