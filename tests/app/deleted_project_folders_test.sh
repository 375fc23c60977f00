#!/usr/bin/env bash
# Deleting a project removes its vault folders while its import runs, and what a deleted project
# still left there (a child that wrote on, a core killed meanwhile) is swept at the next start;
# the folders of the projects that remain are never touched. Page images of a project deleted
# during an import used to stay in runs/<project>/ for good.
# usage: deleted_project_folders_test.sh path/to/vantrel
set -euo pipefail
# shellcheck source=support/cores.sh
. "$(dirname "$0")/support/cores.sh"
cores_setup "$1"
ok() { [ "$(json_get "$1" 'v["ok"]')" = true ] || fail "$2: ${1:0:400}"; }
vault="$VANTREL_VAULT_ROOT/out/vault"
mkdir -p "$root/papers"
printf '研究笔记：数据与方法。\n' >"$root/papers/note0.txt"

VANTREL_ENGINE_SCRIPT='{"by_input": {"note0.txt": {"steps": [{"hang": true}]}}}' start_core a
created="$(core_call a create_case '{"name":"课题甲","securityLevel":"local_only"}')"
ok "$created" create_case
doomed="$(json_get "$created" 'v["value"]["id"]')"
created="$(core_call a create_case '{"name":"课题乙","securityLevel":"local_only"}')"
ok "$created" create_case
kept="$(json_get "$created" 'v["value"]["id"]')"
mkdir -p "$vault/runs/$kept/run1"
echo page >"$vault/runs/$kept/run1/page_1.jpg"

# An import whose engine never ends: the deletion stops it and takes its folders along.
req="$(python3 -c 'import json,sys; print(json.dumps({"req": {"case_id": sys.argv[1], "items": [{"item_id": "q0", "pdf_path": sys.argv[2], "pages": None}]}}))' "$doomed" "$root/papers/note0.txt")"
started="$(core_call a start_batch_import "$req")"
ok "$started" start_batch_import
has_run() { [ -d "$vault/runs/$doomed" ]; }
wait_for 60 has_run || fail "the import made no run folder: $(ls -R "$vault" | head -40)"
deleted="$(core_call a delete_case "{\"caseId\":\"$doomed\"}")"
ok "$deleted" delete_case
for d in sources runs run_locks; do
  [ ! -e "$vault/$d/$doomed" ] || fail "$d/$doomed stays after the deletion"
done

# What a deleted project left behind: swept at the next start.
kill_core a
gone="case_0123456789ab"
for d in "$vault/runs/$gone/run1" "$vault/sources/$gone/ab" "$vault/run_locks/$gone" "$vault/zip_staging/$gone"; do
  mkdir -p "$d"
  echo x >"$d/f"
done
start_core b
swept() { [ ! -e "$vault/runs/$gone" ] && [ ! -e "$vault/sources/$gone" ] && [ ! -e "$vault/run_locks/$gone" ] && [ ! -e "$vault/zip_staging/$gone" ]; }
wait_for 30 swept || fail "left in the vault: $(ls "$vault"/*/ 2>&1)"
[ -f "$vault/runs/$kept/run1/page_1.jpg" ] || fail "a remaining project's folder was swept"
listed="$(core_call b list_cases)"
[ "$(json_get "$listed" '[c["id"] for c in v["value"]]')" = "[\"$kept\"]" ] || fail "projects: $listed"
echo "ok"
