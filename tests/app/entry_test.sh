#!/usr/bin/env bash
# The process entry, run for real: argument errors, serve mode, and serve mode without a display.
# usage: entry_test.sh path/to/vantrel
set -euo pipefail
bin="$1"
root="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
export HOME="$root/home" VANTREL_VAULT_ROOT="$root/vault"
mkdir -p "$HOME" "$VANTREL_VAULT_ROOT"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Bad arguments: a usage message and status 2.
for args in "--bogus" "--serve --port" "--serve --port 70000" "--serve --port 12a" "--port 8080" \
            "--serve --serve"; do
  set +e
  # shellcheck disable=SC2086
  "$bin" $args >"$root/out" 2>"$root/err"
  rc=$?
  set -e
  [ "$rc" = 2 ] || fail "'$args' exited $rc, not 2"
  grep -q "^usage: vantrel" "$root/err" || fail "'$args' printed no usage"
done

# Starts the binary in the background (extra arguments passed on); `first_line` waits for its
# first line of output.
start() {
  local out="$1"; shift
  "$@" >"$out" 2>"$out.err" &
  pids+=("$!")
}
# shellcheck source=support/first_line.sh
. "$(dirname "$0")/support/first_line.sh"

call() {  # call URL TOKEN NAME BODY
  curl -s -X POST -H "X-Vantrel-Token: $2" -H "Content-Type: application/json" \
    --data "$4" "$1/invoke/$3"
}

start "$root/serve.out" "$bin" --serve --port 0
line="$(first_line "$root/serve.out")"
[[ "$line" =~ ^serving\ (http://127\.0\.0\.1:[0-9]+)/\?token=([0-9a-zA-Z]+)$ ]] ||
  fail "first line: $line"
url="${BASH_REMATCH[1]}" token="${BASH_REMATCH[2]}"
body="$(call "$url" "$token" get_settings '{}')"
[[ "$body" == '{"ok":true,"value":{"edition":"vantrel",'* ]] || fail "get_settings: $body"
body="$(call "$url" "$token" update_settings '{}')"
[[ "$body" == *'"error":"invalid args `payload` for command `update_settings`: command update_settings missing required key payload"'* ]] ||
  fail "update_settings without payload: $body"
body="$(call "$url" "$token" update_settings '{"payload":{"ui_lang":"en"}}')"
[[ "$body" == '{"ok":true,"value":{"edition":"vantrel",'*'"ui_lang":"en"'* ]] ||
  fail "update_settings: $body"
[ -f "$VANTREL_VAULT_ROOT/.vantrel.secret.json" ] || fail "settings file not written"
body="$(call "$url" "$token" Get_settings '{}')"
[[ "$body" == *'"ok":false'* && "$body" == *Get_settings* ]] || fail "unknown name: $body"

# No display: the desktop request falls back to serving, and says so.
start "$root/nodisplay.out" env -u DISPLAY -u WAYLAND_DISPLAY "$bin"
line="$(first_line "$root/nodisplay.out")"
[[ "$line" =~ ^serving\ http://127\.0\.0\.1:[0-9]+/\?token= ]] || fail "no-display first line: $line"
# The notice may follow the address line: waited for, whole, up to a generous bound.
for _ in $(seq 1 400); do grep -qi "display" "$root/nodisplay.out.err" 2>/dev/null && break; sleep 0.05; done
grep -qi "display" "$root/nodisplay.out.err" || fail "no-display mode said nothing on stderr"

echo "entry_test: ok"
