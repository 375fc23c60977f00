#!/usr/bin/env bash
# A mirror sync killed with the core (kill -9 while its copies are staged beside their targets)
# leaves no temporary file in the mirror once the application has started again.
# usage: killed_sync_test.sh path/to/vantrel
set -euo pipefail
# shellcheck source=support/cores.sh
. "$(dirname "$0")/support/cores.sh"
cores_setup "$1"
mkdir -p "$root/nas"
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
start_core first
created="$(core_call first create_case "$(python3 -c 'import json,sys; print(json.dumps({"name": "课题甲", "securityLevel": "local_only", "sourceDir": sys.argv[1]}, ensure_ascii=False))' "$root/nas")")"
case_id="$(json_get "$created" 'v["value"]["id"]')" || fail "create_case: $created"
core_call first sync_case_offline_mirror "$(python3 -c 'import json,sys; print(json.dumps({"caseId": sys.argv[1], "customMirrorDir": sys.argv[2]}))' "$case_id" "$root/mirror")" >/dev/null 2>&1 &
for _ in $(seq 1 400); do [ "$(temps)" -gt 0 ] && break; sleep 0.02; done
kill_core first
children_gone first || fail "the killed core's children still run: $(of_core "$first_pid")"
[ "$(temps)" -gt 0 ] || { echo "SKIP: the sync finished before the kill"; exit 0; }

start_core again
for _ in $(seq 1 600); do [ "$(temps)" -eq 0 ] && break; sleep 0.05; done
[ "$(temps)" -eq 0 ] || fail "temporaries left after the restart: $(temps); noted: $(cat "$VANTREL_VAULT_ROOT/out/mirror_syncs.txt" 2>&1); $(cat "$root/again.err")"
[ -z "$(find "$root/nas" -name '.vt_sync_tmp_*')" ] || fail "temporaries left in the source folder"
echo "ok"
