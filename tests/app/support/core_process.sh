# Sourced by the process tests that start real cores, after setting `bin` (the executable) and
# `root` (the test's own folder). Gives `fail`, `serve` (starts a core on the vault of the
# environment, each start's output in files of its own; sets url, token and core), `call NAME
# BODY` (the bridge's answer to a command; BODY as curl's --data-binary takes it, "@file" or
# text) and `field JSON EXPR` (a Python expression on the parsed answer `v`). Every core started
# is killed on exit, and `root` removed.
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# shellcheck source=first_line.sh
. "$(dirname "${BASH_SOURCE[0]}")/first_line.sh"
starts=0
serve() {
  starts=$((starts + 1))
  out="$root/serve.$starts.out"
  "$bin" --serve --port 0 >"$out" 2>"$root/serve.$starts.err" &
  pids+=("$!")
  core=$!
  line="$(first_line "$out")"
  [[ "$line" =~ ^serving\ (http://127\.0\.0\.1:[0-9]+)/\?token=([0-9a-zA-Z]+)$ ]] ||
    fail "first line: $line; $(cat "$root/serve.$starts.err" 2>&1)"
  url="${BASH_REMATCH[1]}" token="${BASH_REMATCH[2]}"
}
call() {
  curl -s -X POST -H "X-Vantrel-Token: $token" -H "Content-Type: application/json" \
    --data-binary "$2" "$url/invoke/$1"
}
field() {
  python3 -c 'import json,sys; v=json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"
}
