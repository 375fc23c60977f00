#!/usr/bin/env bash
# A folder the user names is the folder named, by every command, as exports take their files: a
# name that ends in a space is that folder. Binding, relocating and the incremental re-filing
# used to trim it, and binding created the trimmed neighbour and bound that instead.
# usage: paths_as_given_test.sh path/to/vantrel
set -euo pipefail
# shellcheck source=support/cores.sh
. "$(dirname "$0")/support/cores.sh"
cores_setup "$1"
start_core a
ok() { [ "$(json_get "$1" 'v["ok"]')" = true ] || fail "$2: ${1:0:400}"; }
q() { python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$1"; }

p="$HOME/Documents/projects"
mkdir -p "$p"
created="$(core_call a create_case '{"name":"课题甲","securityLevel":"local_only"}')"
ok "$created" create_case
case_id="$(json_get "$created" 'v["value"]["id"]')"

bound="$(core_call a set_case_source_dir "{\"caseId\":\"$case_id\",\"sourceDir\":$(q "$p/thesis ")}")"
ok "$bound" set_case_source_dir
[ "$(json_get "$bound" 'v["value"]["source_dir"]')" = "$p/thesis " ] || fail "bound: $bound"
[ -d "$p/thesis " ] || fail "the folder named was not made"
[ ! -e "$p/thesis" ] || fail "the trimmed folder was made"
echo "a source" >"$p/thesis /a.txt"

moved="$(core_call a relocate_case_source_dir "{\"caseId\":\"$case_id\",\"newSourceDir\":$(q "$p/moved ")}")"
ok "$moved" relocate_case_source_dir
[ -f "$p/moved /a.txt" ] || fail "relocated elsewhere: $moved; $(ls -la "$p")"
[ ! -e "$p/moved" ] || fail "the trimmed folder was made by the relocation"
listed="$(core_call a list_cases)"
[ "$(json_get "$listed" '[c["source_dir"] for c in v["value"]][0]')" = "$p/moved " ] || fail "after the move: $listed"

mkdir -p "$p/filing "
done_="$(core_call a finalize_incremental_sync "{\"caseId\":\"$case_id\",\"targetDir\":$(q "$p/filing ")}")"
ok "$done_" finalize_incremental_sync
[ "$(json_get "$done_" 'v["value"]["filing_dir"]')" = "$p/filing " ] || fail "re-filed into: $done_"
[ ! -e "$p/filing" ] || fail "the trimmed filing folder was made"
echo "ok"
