#!/usr/bin/env bash
# Process start to main page loaded, under a virtual display, side by side with a bare
# GTK 3 + WebKitGTK 4.1 window (bench/bare_window.c) loading a one-line page, and with the same
# window loading the least page of the interface's framework (frontend/bench-floor: React DOM
# rendering one line, built with the interface's Vite; left out when frontend/node_modules is
# not installed). Each prints "page-loaded" when its web view reports the load finished. After
# one warm-up launch of each, they are launched in turn, RUNS times each (default 10), on one
# display, so all meet the same machine state; prints each time, the medians and the ratios to
# the bare window.
# usage: bench/startup.sh [path/to/vantrel [path/to/earlier/vantrel]]   (default: build/vantrel)
#        With a second executable, an earlier build say, it joins the same rotation, so a change
#        is measured against what it replaces in one run; its ratios are printed too.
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

react=""
if [ -d "$here/frontend/node_modules/vite" ]; then
  react="$root/react_floor"
  (cd "$here/frontend" && OUT="$react" node --input-type=module -e '
    import { build } from "vite";
    await build({ configFile: false, root: "bench-floor", base: "/", logLevel: "warn",
      build: { outDir: process.env.OUT, emptyOutDir: true, modulePreload: { polyfill: false } } });
  ') || { echo "startup.sh: the React page did not build" >&2; exit 1; }
fi

# One display for all launches, so only the programs' own start is measured; it never resets
# between them (a server resets when its last client leaves and refuses connections meanwhile).
xvfb-run -a -s "-noreset -screen 0 1600x1000x24" env \
  HOME="$root/home" VANTREL_VAULT_ROOT="$root/vault" VANTREL_EXIT_AFTER_PAGE_LOAD=1 \
  BIN="$bin" EARLIER="$earlier" BARE="$bare" REACT="$react" RUNS="$runs" bash -c '
set -euo pipefail
# Milliseconds from launch to the "page-loaded" line; the time is taken when the line arrives,
# not when the process has ended.
launch() {
  local start end="" line
  start=$(date +%s%N)
  while IFS= read -r line; do
    [ "$line" = "page-loaded" ] && [ -z "$end" ] && end=$(date +%s%N)
  done < <(timeout 60 "$@" 2>/dev/null)
  [ -n "$end" ] || { echo "startup.sh: $* did not report its page loaded" >&2; exit 1; }
  echo $(( (end - start) / 1000000 ))
}
median() {
  local sorted n
  sorted=($(printf "%s\n" "$@" | sort -n))
  n=${#sorted[@]}
  if (( n % 2 )); then echo "${sorted[$((n / 2))]}"
  else echo $(( (sorted[n / 2 - 1] + sorted[n / 2]) / 2 )); fi
}
ratio() { awk -v a="$1" -v b="$2" "BEGIN { printf \"%.2f\", a / b }"; }
# The programs of the rotation: a name, then its command.
names=(application "bare window")
commands=("$BIN" "$BARE")
if [ -n "$REACT" ]; then names+=("React page"); commands+=("$BARE $REACT"); fi
if [ -n "$EARLIER" ]; then names+=("earlier build"); commands+=("$EARLIER"); fi
n=${#names[@]}
declare -A times rounds
echo "load average at the start: $(cut -d" " -f1-3 /proc/loadavg)"
# Warm-up: file caches, font cache, web process binaries.
for k in $(seq 0 $((n - 1))); do launch ${commands[$k]} > /dev/null; done
for i in $(seq 1 "$RUNS"); do
  # Each round starts with another program, so none always follows the same one.
  declare -A t=()
  line="run $i:"
  for j in $(seq 0 $((n - 1))); do
    k=$(( (i + j) % n ))
    t[$k]=$(launch ${commands[$k]})
  done
  for k in $(seq 0 $((n - 1))); do
    times[$k]="${times[$k]:-} ${t[$k]}"
    # The ratio within each round: the launches of a round meet nearly the same load, so the
    # median of these moves less with the load of the machine than the ratio of two medians.
    rounds[$k]="${rounds[$k]:-} $(( t[$k] * 1000 / t[1] ))"
    line="$line ${names[$k]} ${t[$k]} ms,"
  done
  echo "${line%,}"
done
bm=$(median ${times[1]})
am=$(median ${times[0]})
echo "startup to page loaded: application median ${am} ms, bare window median ${bm} ms over ${RUNS} runs each"
echo "ratio application / bare window: $(ratio "$am" "$bm")"
echo "median of the ratios within each round: $(ratio "$(median ${rounds[0]})" 1000)"
for k in $(seq 2 $((n - 1))); do
  m=$(median ${times[$k]})
  echo "${names[$k]} median ${m} ms"
  echo "ratio ${names[$k]} / bare window: $(ratio "$m" "$bm"), within each round $(ratio "$(median ${rounds[$k]})" 1000)"
  [ "${names[$k]}" != "React page" ] ||
    echo "ratio application / React page: $(ratio "$am" "$m")"
done
echo "load average at the end: $(cut -d" " -f1-3 /proc/loadavg)"
'
