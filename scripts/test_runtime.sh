#!/usr/bin/env bash
# Runs the stand-in's test modules (and the tools' tests) as parallel unittest processes, one per
# module, as many at once as JOBS says; each module's output is kept in LOG_DIR and shown in full
# when the module failed, as one summary line when it passed.
set -u
jobs=${JOBS:-$(nproc)}
log_dir=${LOG_DIR:-$(mktemp -d)}
mkdir -p "$log_dir"
root=$(cd "$(dirname "$0")/.." && pwd)
# The modules start the interpreter again and again. Its compiled code is kept for the
# run beside the logs, not in the source tree, so that no start compiles the sources again (an
# environment that asks for no compiled files at all would have each start compile them anew).
export PYTHONPYCACHEPREFIX="$log_dir/pycache"
unset PYTHONDONTWRITEBYTECODE

run_module() {  # <folder> <module>
  local folder=$1 module=$2 log="$log_dir/$2.log" started=$SECONDS
  if (cd "$root/$folder" && python3 -m unittest "$module") >"$log" 2>&1; then
    echo "ok   $module ($((SECONDS - started)) s): $(grep -E '^Ran [0-9]+ tests?' "$log")"
  else
    echo "FAIL $module ($((SECONDS - started)) s)"
    cat "$log"
    return 1
  fi
}
export -f run_module
export root log_dir

# The slowest modules first, so the last ones to finish are short.
slow_first="test_scans_and_text test_import_corpus test_academic test_citation_trust test_references test_search_cache test_engines test_redaction test_pdf_bounds test_organize test_search test_rules_changed test_ingest test_mcp_server"
list_modules() {
  local folder=$1
  for name in $slow_first; do [ -f "$root/$folder/tests/$name.py" ] && echo "$folder tests.$name"; done
  for f in "$root/$folder"/tests/test_*.py; do
    local name; name=$(basename "$f" .py)
    case " $slow_first " in *" $name "*) ;; *) echo "$folder tests.$name" ;; esac
  done
}
{ list_modules runtime; [ -d "$root/tools/tests" ] && list_modules tools; } |
  xargs -P "$jobs" -L 1 bash -c 'run_module "$0" "$1"'
