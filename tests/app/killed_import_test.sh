#!/usr/bin/env bash
# A batch import cut off by a kill -9 of the core leaves a trace: the next start lists the batch
# with what it had left, going on with it imports exactly that, and it can be taken up once.
# usage: killed_import_test.sh path/to/vantrel
set -euo pipefail
# shellcheck source=support/cores.sh
. "$(dirname "$0")/support/cores.sh"
cores_setup "$1"
mkdir -p "$root/papers"

documents() { json_get "$(core_call "$1" list_documents "{\"caseId\": \"$case_id\"}")" 'len(v["value"])'; }
has_documents() { [ "$(documents "$1")" -ge "$2" ]; }

# Ten notes from text Debian installs (each its own: some packages share one copyright text, and
# files of equal content are one source); the fourth one's engine never ends while the first
# core runs, so the kill finds the batch with the other nine stored, each as its reading ended.
python3 - "$root/papers" <<'PY'
import glob, os, sys
texts = []
for p in sorted(glob.glob("/usr/share/doc/*/copyright"))[:200]:
    try:
        with open(p, encoding="utf-8") as f:
            t = f.read().strip()
    except (OSError, UnicodeDecodeError):
        continue
    if len(t) > 400:
        texts.append(t[:4000])
    if len(texts) == 10:
        break
while len(texts) < 10:
    texts.append(f"研究笔记 {len(texts)}：数据与方法。")
for i, t in enumerate(texts):
    with open(os.path.join(sys.argv[1], f"note{i}.txt"), "w", encoding="utf-8") as f:
        f.write(f"{t}\n\n({i})\n")
PY
# It writes down that it runs (a whole JSON file), then hangs.
VANTREL_ENGINE_SCRIPT="{\"by_input\": {\"note3.txt\": {\"steps\": [{\"dump_run\": \"$root/note3.json\"}, {\"hang\": true}]}}}" start_core first
created="$(core_call first create_case '{"name": "课题甲", "securityLevel": "local_only"}')"
case_id="$(json_get "$created" 'v["value"]["id"]')" || fail "create_case: $created"
req="$(python3 -c 'import json,sys; print(json.dumps({"req": {"case_id": sys.argv[1], "items": [{"item_id": f"q{i}", "pdf_path": f"{sys.argv[2]}/note{i}.txt", "pages": None} for i in range(10)]}}))' "$case_id" "$root/papers")"
started="$(core_call first start_batch_import "$req")"
first_job="$(json_get "$started" 'v["value"]["job_id"]')" || fail "start_batch_import: $started"
wait_for 60 has_documents first 9 || fail "nine documents never came: $(documents first); $(cat "$root/first.err")"
# The fourth file's engine runs and never ends: the batch can store nothing more.
hanging() { python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$root/note3.json" 2>/dev/null; }
wait_for 60 hanging || fail "the fourth file's engine never started"
[ "$(documents first)" -eq 9 ] || fail "more than nine documents before the kill: $(documents first)"
[ "$(json_get "$(core_call first list_interrupted_imports)" 'len(v["value"])')" -eq 0 ] ||
  fail "a running batch was listed as interrupted"
kill_core first

start_core next  # without the hanging engine
listed="$(core_call next list_interrupted_imports)"
[ "$(json_get "$listed" 'len(v["value"])')" -eq 1 ] || fail "not listed after the restart: $listed"
[ "$(json_get "$listed" 'v["value"][0]["job_id"]')" = "$first_job" ] || fail "another job: $listed"
[ "$(json_get "$listed" 'v["value"][0]["case_name"]')" = "课题甲" ] || fail "case name: $listed"
[ "$(json_get "$listed" '[v["value"][0]["total"], v["value"][0]["done"]]')" = "[10, 9]" ] ||
  fail "counts: $listed"
[ "$(json_get "$listed" '[r["item_id"] for r in v["value"][0]["remaining"]]')" = '["q3"]' ] ||
  fail "remaining: $listed"

again="$(python3 -c 'import json,sys; v=json.loads(sys.argv[1])["value"][0]; print(json.dumps({"req": {"case_id": v["case_id"], "continues": v["job_id"], "items": [{"item_id": r["item_id"], "pdf_path": r["pdf_path"], "pages": r["pages"], "replace": r["replace"]} for r in v["remaining"]]}}))' "$listed")"
resumed="$(core_call next start_batch_import "$again")"
[ "$(json_get "$resumed" 'v["ok"]')" = true ] || fail "going on refused: $resumed"
twice="$(core_call next start_batch_import "$again")"
[ "$(json_get "$twice" 'v.get("kind")')" = "import.continued_elsewhere" ] ||
  fail "taken up twice: $twice"
wait_for 90 has_documents next 10 || fail "the rest never came: $(documents next); $(cat "$root/next.err")"
# The batch has ended (its job is no longer published on the vault): nothing more comes after.
resumed_job="$(json_get "$resumed" 'v["value"]["job_id"]')"
batch_ended() { [ ! -e "$VANTREL_VAULT_ROOT/out/jobs/$resumed_job.job" ]; }
wait_for 60 batch_ended || fail "the batch never ended: $(ls -la "$VANTREL_VAULT_ROOT/out/jobs/")"
[ "$(documents next)" -eq 10 ] || fail "documents after going on: $(documents next)"
[ "$(json_get "$(core_call next list_interrupted_imports)" 'len(v["value"])')" -eq 0 ] ||
  fail "still listed after going on"
echo "ok"
