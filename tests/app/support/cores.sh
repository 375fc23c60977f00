# Sourced by the process tests that run real cores (`vantrel --serve`), one or several at once on
# one vault, as the window and a browser tab do.
#
#   cores_setup BIN          a fresh folder ($root) with a home ($HOME, with Documents) and a vault
#                            ($VANTREL_VAULT_ROOT, the stand-in's runtime copied in); every core
#                            started below is killed when the test exits, and $root removed
#   start_core NAME [ARG…]   starts BIN --serve --port 0 [ARG…] on that vault and waits for its
#                            first line; sets NAME_url, NAME_token and NAME_pid (its output in
#                            $root/NAME.out, its standard error in $root/NAME.err)
#   kill_core NAME           kills that core with SIGKILL, as a crash or a kill -9 would, and
#                            waits until it is gone
#   of_core PID              prints the process ids of what still carries the run marker of the
#                            core PID (its children and theirs), zombies left out
#   children_gone NAME       waits (up to 30 s) until nothing of that core runs any more
#   core_call NAME COMMAND [JSON]
#                            prints the answer of COMMAND ({"ok":…}) with the JSON arguments
#                            (default {}); the body goes as a file, so any size works
#   json_get JSON EXPR       prints the Python expression EXPR of the parsed JSON `v`
#                            (a string as it is, anything else as JSON)
#   wait_for SECONDS CMD…    runs CMD until it succeeds or the deadline passes; fails then
#   fail TEXT                prints FAIL: TEXT and ends the test
#
# A NAME is a shell word (a, b, window…). Two cores of one vault share its settings file, its
# database and its folders: what one writes, the other must see.

fail() { echo "FAIL: $*" >&2; exit 1; }

# shellcheck source=first_line.sh
. "$(dirname "${BASH_SOURCE[0]}")/first_line.sh"

_core_pids=()
_cores_cleanup() {
  local p
  for p in "${_core_pids[@]}"; do kill -9 "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  [ -n "${root:-}" ] && rm -rf "$root"
}

cores_setup() {
  command -v curl >/dev/null || { echo "SKIP: curl not installed"; exit 0; }
  core_bin="$1"
  root="$(mktemp -d)"
  trap _cores_cleanup EXIT
  export HOME="$root/home" VANTREL_VAULT_ROOT="$root/vault"
  mkdir -p "$HOME/Documents" "$VANTREL_VAULT_ROOT"
  cp -r "$(dirname "$core_bin")/runtime/core" "$(dirname "$core_bin")/runtime/engines" "$VANTREL_VAULT_ROOT/"
}

start_core() {
  local name="$1"; shift
  local out="$root/$name.out"
  "$core_bin" --serve --port 0 "$@" >"$out" 2>"$root/$name.err" &
  local pid=$!
  _core_pids+=("$pid")
  local line
  line="$(first_line "$out")"
  [[ "$line" =~ ^serving\ (http://127\.0\.0\.1:[0-9]+)/\?token=([0-9a-zA-Z]+)$ ]] ||
    fail "core $name, first line: $line; $(cat "$root/$name.err" 2>&1)"
  printf -v "${name}_url" '%s' "${BASH_REMATCH[1]}"
  printf -v "${name}_token" '%s' "${BASH_REMATCH[2]}"
  printf -v "${name}_pid" '%s' "$pid"
}

kill_core() {
  local pid_var="${1}_pid"
  kill -9 "${!pid_var}" 2>/dev/null || true
  wait "${!pid_var}" 2>/dev/null || true
}

of_core() {
  python3 - "$1" <<'PY'
import os, sys
want = f"VANTREL_CORE_RUN={sys.argv[1]}.".encode()
for p in os.listdir("/proc"):
    if not p.isdigit():
        continue
    try:
        with open(f"/proc/{p}/environ", "rb") as f:
            env = f.read().split(b"\0")
        with open(f"/proc/{p}/stat", "rb") as f:
            state = f.read().rsplit(b")", 1)[1].split()[0]
    except OSError:
        continue
    if state != b"Z" and any(e.startswith(want) for e in env):
        print(p)
PY
}

children_gone() {
  local pid_var="${1}_pid"
  _nothing_of() { [ -z "$(of_core "$1")" ]; }
  wait_for 30 _nothing_of "${!pid_var}"
}

core_call() {
  local name="$1" command="$2" body="${3-}"
  [ -n "$body" ] || body='{}'
  local url_var="${name}_url" token_var="${name}_token"
  local file
  file="$(mktemp "$root/body.XXXXXX")"
  printf '%s' "$body" >"$file"
  curl -s -X POST -H "X-Vantrel-Token: ${!token_var}" -H "Content-Type: application/json" \
    --data-binary "@$file" "${!url_var}/invoke/$command"
  rm -f "$file"
}

json_get() {
  python3 -c '
import json, sys
v = json.loads(sys.argv[1])
r = eval(sys.argv[2], {"v": v})
print(r if isinstance(r, str) else json.dumps(r, ensure_ascii=False))' "$1" "$2"
}

wait_for() {
  local seconds="$1"; shift
  local end=$(( $(date +%s%N) + seconds * 1000000000 ))
  while [ "$(date +%s%N)" -lt "$end" ]; do
    "$@" && return 0
    sleep 0.05
  done
  "$@"
}
