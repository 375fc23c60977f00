#!/usr/bin/env bash
# A serving core asked to stop (SIGTERM, as a logout, `kill` or a service manager sends it; SIGINT,
# as Ctrl-C does) ends through its exit steps, with status 0: work it finishes at exit (the search's
# copy of a project's vectors being written, the diagnostics uploads) is not cut off. A signal sent
# to the process may land on any of its threads, a library's among them.
# usage: stop_signals_test.sh path/to/vantrel
set -euo pipefail
# shellcheck source=support/cores.sh
. "$(dirname "$0")/support/cores.sh"
cores_setup "$1"

for sig in TERM INT; do
  name="c_$sig"
  start_core "$name"
  pid_var="${name}_pid"
  pid="${!pid_var}"
  # A command answered first: the core is past its start, its threads all running.
  [ "$(json_get "$(core_call "$name" list_cases)" 'v["ok"]')" = true ] || fail "list_cases before SIG$sig"
  kill -s "$sig" "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "SIG$sig: the core ended with status $status (128 + the signal: its default action), not through its exit steps; $(cat "$root/$name.err")"
done
echo "ok"
