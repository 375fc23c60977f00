#!/usr/bin/env bash
# A batch import cut off by a kill -9 of the core leaves a trace: the next start lists the batch
# with what it had left, going on with it imports exactly that, and it can be taken up once.
# usage: killed_import_test.sh path/to/vantrel
set -euo pipefail
bin="$1"
command -v curl >/dev/null || { echo "SKIP: curl not installed"; exit 0; }
root="$(mktemp -d)"
# shellcheck source=support/core_process.sh
. "$(dirname "$0")/support/core_process.sh"
export HOME="$root/home" VANTREL_VAULT_ROOT="$root/vault"
mkdir -p "$HOME/Documents" "$VANTREL_VAULT_ROOT" "$root/papers"
cp -r "$(dirname "$bin")/runtime/core" "$(dirname "$bin")/runtime/engines" "$VANTREL_VAULT_ROOT/"

documents() { field "$(call list_documents "{\"caseId\": \"$case_id\"}")" 'len(v["value"])'; }
wait_documents() {  # wait_documents N SECONDS
  local end=$(( $(date +%s) + $2 ))
  while [ "$(date +%s)" -lt "$end" ]; do
    [ "$(documents)" -ge "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# Ten notes from text Debian installs (each its own: some packages share one copyright text, and
# files of equal content are one source); the fourth one's engine never ends while the first
# core runs, so the kill finds the batch with three files stored.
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
VANTREL_ENGINE_SCRIPT='{"by_input": {"note3.txt": {"steps": [{"hang": true}]}}}' serve
created="$(call create_case '{"name": "课题甲", "securityLevel": "local_only"}')"
case_id="$(field "$created" 'v["value"]["id"]')" || fail "create_case: $created"
req="$(python3 -c 'import json,sys; print(json.dumps({"req": {"case_id": sys.argv[1], "items": [{"item_id": f"q{i}", "pdf_path": f"{sys.argv[2]}/note{i}.txt", "pages": None} for i in range(10)]}}))' "$case_id" "$root/papers")"
started="$(call start_batch_import "$req")"
first_job="$(field "$started" 'v["value"]["job_id"]')" || fail "start_batch_import: $started"
wait_documents 3 60 || fail "three documents never came: $(documents); $(cat "$root/serve.1.err")"
sleep 0.3
[ "$(documents)" -eq 3 ] || fail "more than three documents before the kill: $(documents)"
[ "$(field "$(call list_interrupted_imports '{}')" 'len(v["value"])')" -eq 0 ] ||
  fail "a running batch was listed as interrupted"
kill -9 "$core"
wait "$core" 2>/dev/null || true

serve  # without the hanging engine
listed="$(call list_interrupted_imports '{}')"
[ "$(field "$listed" 'len(v["value"])')" -eq 1 ] || fail "not listed after the restart: $listed"
[ "$(field "$listed" 'v["value"][0]["job_id"]')" = "$first_job" ] || fail "another job: $listed"
[ "$(field "$listed" 'v["value"][0]["case_name"]')" = "课题甲" ] || fail "case name: $listed"
[ "$(field "$listed" '(v["value"][0]["total"], v["value"][0]["done"])')" = "(10, 3)" ] ||
  fail "counts: $listed"
[ "$(field "$listed" '[r["item_id"] for r in v["value"][0]["remaining"]]')" = \
  "['q3', 'q4', 'q5', 'q6', 'q7', 'q8', 'q9']" ] || fail "remaining: $listed"

again="$(python3 -c 'import json,sys; v=json.loads(sys.argv[1])["value"][0]; print(json.dumps({"req": {"case_id": v["case_id"], "continues": v["job_id"], "items": [{"item_id": r["item_id"], "pdf_path": r["pdf_path"], "pages": r["pages"], "replace": r["replace"]} for r in v["remaining"]]}}))' "$listed")"
resumed="$(call start_batch_import "$again")"
[ "$(field "$resumed" 'v["ok"]')" = "True" ] || fail "going on refused: $resumed"
twice="$(call start_batch_import "$again")"
[ "$(field "$twice" 'v.get("kind")')" = "import.continued_elsewhere" ] ||
  fail "taken up twice: $twice"
wait_documents 10 90 || fail "the rest never came: $(documents); $(cat "$root/serve.2.err")"
sleep 0.5
[ "$(documents)" -eq 10 ] || fail "documents after going on: $(documents)"
[ "$(field "$(call list_interrupted_imports '{}')" 'len(v["value"])')" -eq 0 ] ||
  fail "still listed after going on"
echo "ok"
