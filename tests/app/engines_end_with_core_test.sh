#!/usr/bin/env bash
# Processes of a core killed with kill -9 are gone before the next core on the vault answers its
# first call: what an import's engine started (here a tool that left the engine's reach, as one
# that forks itself away does) used to be still running beside the next core.
# usage: engines_end_with_core_test.sh path/to/vantrel
set -euo pipefail
# shellcheck source=support/cores.sh
. "$(dirname "$0")/support/cores.sh"
cores_setup "$1"
command -v setsid >/dev/null || { echo "SKIP: setsid not installed"; exit 0; }
mkdir -p "$root/papers"
for i in 0 1 2; do printf '研究笔记 %s：数据与方法。\n' "$i" >"$root/papers/n$i.txt"; done


# Each engine starts a tool that forks itself away from the engine and sleeps.
VANTREL_ENGINE_SCRIPT='{"steps": [{"run_tool": ["setsid", "-f", "sleep", "600"]}, {"hang": true}]}' start_core a
created="$(core_call a create_case '{"name":"课题甲","securityLevel":"local_only"}')"
case_id="$(json_get "$created" 'v["value"]["id"]')" || fail "create_case: $created"
req="$(python3 -c 'import json,sys; print(json.dumps({"req": {"case_id": sys.argv[1], "workers": 3, "items": [{"item_id": f"q{i}", "pdf_path": f"{sys.argv[2]}/n{i}.txt", "pages": None} for i in range(3)]}}))' "$case_id" "$root/papers")"
started="$(core_call a start_batch_import "$req")"
[ "$(json_get "$started" 'v["ok"]')" = true ] || fail "start_batch_import: $started"
escaped() { [ "$(of_core "$a_pid" | wc -l)" -ge 1 ] && pgrep -x sleep >/dev/null; }
wait_for 60 escaped || fail "the tools never started"

kill_core a
start_core b
listed="$(core_call b list_cases)"
[ "$(json_get "$listed" 'len(v["value"])')" = 1 ] || fail "list_cases: $listed"
left="$(of_core "$a_pid")"
[ -z "$left" ] || fail "processes of the killed core still run beside the next one: $left"
echo "ok"
