#!/usr/bin/env bash
# A Word export killed with the core (kill -9 while pandoc writes the temporary beside the
# target) leaves nothing in the user's folder once the application has started again.
# usage: killed_export_test.sh path/to/vantrel
set -euo pipefail
bin="$1"
command -v pandoc >/dev/null || { echo "SKIP: pandoc not installed"; exit 0; }
command -v curl >/dev/null || { echo "SKIP: curl not installed"; exit 0; }
root="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
export HOME="$root/home" VANTREL_VAULT_ROOT="$root/vault"
mkdir -p "$HOME" "$VANTREL_VAULT_ROOT" "$root/导出"
# A vault named in the environment gets no runtime copy at start: the staged one beside the build.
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
temps() { find "$root/导出" -maxdepth 1 -name '.vt-export-*.part' | wc -l; }

serve
echo '{"name":"课题甲","securityLevel":"local_only"}' >"$root/create.json"
created="$(call create_case "$root/create.json")"
case_id="$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["value"]["id"])' "$created")" ||
  fail "create_case: $created"
# Enough Markdown that pandoc writes for seconds.
python3 - "$root/export.json" "$case_id" "$root/导出/稿件.docx" <<'PY'
import json, sys
body = "\n\n".join(f"## 第 {i} 节\n\n" + "这是一段很长的正文，用来让转换持续一段时间。" * 40 for i in range(6000))
json.dump({"caseId": sys.argv[2], "docKind": "paper", "title": "稿件", "contentMarkdown": body,
           "outputPath": sys.argv[3]}, open(sys.argv[1], "w"), ensure_ascii=False)
PY
call export_markdown_deliverable_docx "$root/export.json" >/dev/null 2>&1 &
pids+=("$!")
# pandoc writes its output once it has read and converted the whole text: slow under load.
for _ in $(seq 1 1200); do [ "$(temps)" -gt 0 ] && break; sleep 0.05; done
[ "$(temps)" -gt 0 ] || fail "the export never started writing"
kill -9 "$core"
wait "$core" 2>/dev/null || true
sleep 0.5
[ "$(temps)" -gt 0 ] || { echo "SKIP: the export finished before the kill"; exit 0; }
[ ! -e "$root/导出/稿件.docx" ] || fail "a killed export left a target"

serve
for _ in $(seq 1 100); do [ "$(temps)" -eq 0 ] && break; sleep 0.05; done
[ "$(temps)" -eq 0 ] || fail "temporaries left after the restart: $(ls -A "$root/导出")"
[ -z "$(ls -A "$root/导出")" ] || fail "the folder is not empty: $(ls -A "$root/导出")"
echo "ok"
