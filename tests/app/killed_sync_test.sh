#!/usr/bin/env bash
# A mirror sync killed with the core (kill -9 while its copies are staged beside their targets)
# leaves no temporary file in the mirror once the application has started again.
# usage: killed_sync_test.sh path/to/vantrel
set -euo pipefail
bin="$1"
command -v curl >/dev/null || { echo "SKIP: curl not installed"; exit 0; }
root="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
export HOME="$root/home" VANTREL_VAULT_ROOT="$root/vault"
mkdir -p "$HOME/Documents" "$VANTREL_VAULT_ROOT" "$root/nas"
cp -r "$(dirname "$bin")/runtime/core" "$(dirname "$bin")/runtime/engines" "$VANTREL_VAULT_ROOT/"
fail() { echo "FAIL: $*" >&2; exit 1; }

# shellcheck source=support/first_line.sh
. "$(dirname "$0")/support/first_line.sh"
starts=0
serve() {  # starts the core, its output in a file of its own; sets url and token
  starts=$((starts + 1))
  out="$root/serve.$starts.out"
  "$bin" --serve --port 0 >"$out" 2>"$root/serve.err" &
  pids+=("$!")
  core=$!
  line="$(first_line "$out")"
  [[ "$line" =~ ^serving\ (http://127\.0\.0\.1:[0-9]+)/\?token=([0-9a-zA-Z]+)$ ]] ||
    fail "first line: $line; $(cat "$root/serve.err" 2>&1)"
  url="${BASH_REMATCH[1]}" token="${BASH_REMATCH[2]}"
}
call() {  # call NAME BODY-FILE
  curl -s -X POST -H "X-Vantrel-Token: $token" -H "Content-Type: application/json" \
    --data-binary "@$2" "$url/invoke/$1"
}
temps() { find "$root/mirror" -name '.vt_sync_tmp_*' 2>/dev/null | wc -l; }

# Enough files that the sync stages copies for a while.
python3 - "$root/nas" <<'PY'
import os, sys
for i in range(3000):
    d = os.path.join(sys.argv[1], f"d{i % 30}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"f{i}.txt"), "wb") as f:
        f.write(os.urandom(16384))
PY
serve
python3 -c 'import json,sys; json.dump({"name": "课题甲", "securityLevel": "local_only", "sourceDir": sys.argv[1]}, open(sys.argv[2], "w"), ensure_ascii=False)' \
  "$root/nas" "$root/create.json"
created="$(call create_case "$root/create.json")"
case_id="$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["value"]["id"])' "$created")" ||
  fail "create_case: $created"
python3 -c 'import json,sys; json.dump({"caseId": sys.argv[1], "customMirrorDir": sys.argv[2]}, open(sys.argv[3], "w"))' \
  "$case_id" "$root/mirror" "$root/sync.json"
call sync_case_offline_mirror "$root/sync.json" >/dev/null 2>&1 &
pids+=("$!")
for _ in $(seq 1 400); do [ "$(temps)" -gt 0 ] && break; sleep 0.02; done
kill -9 "$core"
wait "$core" 2>/dev/null || true
sleep 0.5
[ "$(temps)" -gt 0 ] || { echo "SKIP: the sync finished before the kill"; exit 0; }

serve
for _ in $(seq 1 200); do [ "$(temps)" -eq 0 ] && break; sleep 0.05; done
[ "$(temps)" -eq 0 ] || fail "temporaries left after the restart: $(temps); noted: $(cat "$VANTREL_VAULT_ROOT/out/mirror_syncs.txt" 2>&1); $(cat "$root/serve.err")"
[ -z "$(find "$root/nas" -name '.vt_sync_tmp_*')" ] || fail "temporaries left in the source folder"
echo "ok"
