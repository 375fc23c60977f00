#!/usr/bin/env bash
# A Word export killed with the core (kill -9 while pandoc writes the temporary beside the
# target) leaves nothing in the user's folder once the application has started again.
# usage: killed_export_test.sh path/to/vantrel
set -euo pipefail
command -v pandoc >/dev/null || { echo "SKIP: pandoc not installed"; exit 0; }
# shellcheck source=support/cores.sh
. "$(dirname "$0")/support/cores.sh"
cores_setup "$1"
mkdir -p "$root/导出"
temps() { find "$root/导出" -maxdepth 1 -name '.vt-export-*.part' | wc -l; }

start_core first
created="$(core_call first create_case '{"name":"课题甲","securityLevel":"local_only"}')"
case_id="$(json_get "$created" 'v["value"]["id"]')" || fail "create_case: $created"
# Enough Markdown (4 MB) that pandoc converts for seconds after the temporary is made (about 3 s
# on a quiet machine, longer under load), where the kill below comes within a tenth of a second.
body="$(python3 - "$case_id" "$root/导出/稿件.docx" <<'PY'
import json, sys
body = "\n\n".join(f"## 第 {i} 节\n\n" + "这是一段很长的正文，用来让转换持续一段时间。" * 40 for i in range(1500))
print(json.dumps({"caseId": sys.argv[1], "docKind": "paper", "title": "稿件", "contentMarkdown": body,
                  "outputPath": sys.argv[2]}, ensure_ascii=False))
PY
)"
core_call first export_markdown_deliverable_docx "$body" >/dev/null 2>&1 &
# pandoc writes its output once it has read and converted the whole text: slow under load.
for _ in $(seq 1 1200); do [ "$(temps)" -gt 0 ] && break; sleep 0.05; done
[ "$(temps)" -gt 0 ] || fail "the export never started writing"
kill_core first
# The export's children end with the core: what they left is judged once they are gone.
children_gone first || fail "the killed core's children still run: $(of_core "$first_pid")"
[ "$(temps)" -gt 0 ] || { echo "SKIP: the export finished before the kill"; exit 0; }
[ ! -e "$root/导出/稿件.docx" ] || fail "a killed export left a target"

start_core again
for _ in $(seq 1 600); do [ "$(temps)" -eq 0 ] && break; sleep 0.05; done
[ "$(temps)" -eq 0 ] || fail "temporaries left after the restart: $(ls -A "$root/导出")"
[ -z "$(ls -A "$root/导出")" ] || fail "the folder is not empty: $(ls -A "$root/导出")"
echo "ok"
