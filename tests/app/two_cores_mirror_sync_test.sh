#!/usr/bin/env bash
# Two cores on one vault: a second core that starts (its start-up sweep of a killed sync's
# temporaries) and syncs the same project while the first core's sync has its copies staged never
# deletes them: the first sync answers every file copied and the mirror holds every file; the
# second sync waits for the first (the project's lock holds between the cores) and then finds
# everything in place.
# usage: two_cores_mirror_sync_test.sh path/to/vantrel
set -euo pipefail
# shellcheck source=support/cores.sh
. "$(dirname "$0")/support/cores.sh"
cores_setup "$1"
mkdir -p "$root/nas"

files=3000
python3 - "$root/nas" "$files" <<'PY'
import os, sys
for i in range(int(sys.argv[2])):
    d = os.path.join(sys.argv[1], f"d{i % 30}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"f{i}.txt"), "wb") as f:
        f.write(os.urandom(16384))
PY
temps() { find "$root/mirror" -name '.vt_sync_tmp_*' 2>/dev/null | wc -l; }

start_core a
created="$(core_call a create_case "$(python3 -c 'import json,sys; print(json.dumps({"name": "课题甲", "securityLevel": "local_only", "sourceDir": sys.argv[1]}, ensure_ascii=False))' "$root/nas")")"
case_id="$(json_get "$created" 'v["value"]["id"]')" || fail "create_case: $created"
sync_body="$(python3 -c 'import json,sys; print(json.dumps({"caseId": sys.argv[1], "customMirrorDir": sys.argv[2]}))' "$case_id" "$root/mirror")"

core_call a sync_case_offline_mirror "$sync_body" >"$root/a.sync" &
a_sync=$!
has_temps() { [ "$(temps)" -gt 0 ]; }
wait_for 20 has_temps || fail "the first sync never staged a copy"

# The second core starts while the first one's copies are staged, and syncs the same project.
start_core b
core_call b sync_case_offline_mirror "$sync_body" >"$root/b.sync" &
b_sync=$!
wait "$a_sync" || fail "first sync call"
wait "$b_sync" || fail "second sync call"

a_answer="$(cat "$root/a.sync")" b_answer="$(cat "$root/b.sync")"
[ "$(json_get "$a_answer" 'v["ok"]')" = true ] || fail "first sync: ${a_answer:0:400}"
[ "$(json_get "$b_answer" 'v["ok"]')" = true ] || fail "second sync: ${b_answer:0:400}"
in_mirror="$(find "$root/mirror" -type f ! -name '.*' | wc -l)"
[ "$in_mirror" -eq "$files" ] || fail "the mirror holds $in_mirror of $files files"
[ "$(json_get "$a_answer" 'v["value"]["copied_files"]')" -eq "$files" ] ||
  fail "first sync copied $(json_get "$a_answer" 'v["value"]["copied_files"]') of $files, passed over: $(json_get "$a_answer" 'v["value"]["passed_over"][:3]')"
[ "$(json_get "$a_answer" 'v["value"]["passed_over_count"]')" -eq 0 ] || fail "first sync passed files over"
# The second sync ran after the first one: nothing left to copy.
[ "$(json_get "$b_answer" 'v["value"]["unchanged_files"]')" -eq "$files" ] ||
  fail "second sync: $(json_get "$b_answer" '{k: v["value"][k] for k in ("copied_files", "unchanged_files", "passed_over_count")}')"
[ "$(temps)" -eq 0 ] || fail "temporaries left in the mirror: $(temps)"
[ -z "$(find "$root/nas" -name '.vt_sync_tmp_*')" ] || fail "temporaries left in the source folder"
cmp -s "$root/nas/d7/f7.txt" "$root/mirror/d7/f7.txt" || fail "a copy differs from its source"
echo "ok"
