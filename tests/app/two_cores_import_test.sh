#!/usr/bin/env bash
# Two browser-bridge cores on one vault and one database, as the window and a browser tab are:
# the same files imported from both at once are imported once (one stored file, one document
# each), and deleting the project from one core stops the other core's running import and
# leaves none of the project's folders in the vault.
# usage: two_cores_import_test.sh path/to/vantrel
set -euo pipefail
# shellcheck source=support/cores.sh
. "$(dirname "$0")/support/cores.sh"
cores_setup "$1"
mkdir -p "$root/papers"
for name in paper1 paper2; do
  { head -c 3000 /usr/share/common-licenses/GPL-3; echo; echo "($name)"; } >"$root/papers/$name.txt"
done
echo "a file whose reading never ends" >"$root/papers/slow.txt"

# Each reading takes a while, so that the two cores' imports of one file overlap; the slow one
# runs a reading tool of its own (a sleep of a length no other test uses), which ends with it.
slow_tool="sleep $((100000 + $$))"
export VANTREL_ENGINE_SCRIPT="{\"by_input\": {
  \"paper1.txt\": {\"steps\": [{\"sleep_ms\": 1500}], \"continue\": true},
  \"paper2.txt\": {\"steps\": [{\"sleep_ms\": 1500}], \"continue\": true},
  \"slow.txt\": {\"steps\": [{\"run_tool\": [\"sleep\", \"$((100000 + $$))\"]}]}}}"
start_core a
start_core b
created="$(core_call a create_case '{"name": "课题甲", "securityLevel": "local_only"}')"
case_id="$(json_get "$created" 'v["value"]["id"]')" || fail "create_case: $created"
db="$VANTREL_VAULT_ROOT/out/vault/vantrel.db"
count() { python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(sys.argv[2]).fetchone()[0])' "$db" "$1"; }
jobs_running() { ls "$VANTREL_VAULT_ROOT/out/jobs/" 2>/dev/null | grep -q '\.job$'; }
no_jobs() { ! jobs_running; }

# paper1 as an incremental import adds it (no replace), paper2 as a plain one replaces it.
req="$(python3 -c 'import json,sys; print(json.dumps({"req": {"case_id": sys.argv[1], "items": [
  {"pdf_path": f"{sys.argv[2]}/paper1.txt", "replace": False},
  {"pdf_path": f"{sys.argv[2]}/paper2.txt", "replace": True}]}}))' "$case_id" "$root/papers")"
core_call a start_batch_import "$req" >"$root/start.a" &
start_a=$!
core_call b start_batch_import "$req" >"$root/start.b" &
start_b=$!
wait "$start_a" "$start_b"
for c in a b; do [ "$(json_get "$(cat "$root/start.$c")" 'v["ok"]')" = true ] || fail "start on $c: $(cat "$root/start.$c")"; done
wait_for 5 jobs_running || true
wait_for 90 no_jobs || fail "the imports never ended; a: $(tail -5 "$root/a.err"); b: $(tail -5 "$root/b.err")"
[ "$(count "SELECT COUNT(*) FROM raw_files")" -eq 2 ] || fail "stored files: $(count "SELECT COUNT(*) FROM raw_files")"
[ "$(count "SELECT COUNT(*) FROM documents")" -eq 2 ] || fail "documents: $(count "SELECT COUNT(*) FROM documents")"
[ "$(count "SELECT COUNT(DISTINCT file_hash) FROM raw_files")" -eq 2 ] || fail "a file stored twice"

# A slow import runs on core a; core b deletes the project.
slow="$(core_call a start_batch_import "{\"req\": {\"case_id\": \"$case_id\", \"items\": [{\"pdf_path\": \"$root/papers/slow.txt\"}]}}")"
[ "$(json_get "$slow" 'v["ok"]')" = true ] || fail "slow start: $slow"
engine_running() { pgrep -x -f "$slow_tool" >/dev/null; }
wait_for 30 engine_running || fail "the slow engine never ran"
deleted="$(core_call b delete_case "{\"caseId\": \"$case_id\"}")"
[ "$(json_get "$deleted" 'v["ok"]')" = true ] || fail "delete_case: $deleted"
engine_gone() { ! engine_running; }
wait_for 15 engine_gone || fail "the other core's engine still reads for a deleted project"
wait_for 15 no_jobs || fail "the other core's import still runs"
folders_gone() {
  for f in sources runs run_locks; do [ -e "$VANTREL_VAULT_ROOT/out/vault/$f/$case_id" ] && return 1; done
  return 0
}
wait_for 10 folders_gone || fail "the project's folders stayed: $(ls -R "$VANTREL_VAULT_ROOT/out/vault" | head -20)"
[ "$(count "SELECT COUNT(*) FROM documents")" -eq 0 ] || fail "documents left"
echo "ok"
