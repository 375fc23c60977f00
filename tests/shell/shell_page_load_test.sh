#!/bin/bash
# VANTREL_EXIT_AFTER_PAGE_LOAD=1: the desktop app prints "page-loaded" once the page has loaded
# and exits 0 (the start-up benchmark relies on it).
set -u
exe=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
source "$here/support/run_window.sh"
require_tools
make_sandbox

run_in_display "
  VANTREL_EXIT_AFTER_PAGE_LOAD=1 timeout 60 '$exe' >'$SANDBOX/out.txt' 2>'$SANDBOX/err.txt'
  rc=\$?
  if [ \$rc -ne 0 ]; then echo \"FAIL: exit status \$rc\"; tail -20 '$SANDBOX/err.txt'; exit 1; fi
  grep -qx 'page-loaded' '$SANDBOX/out.txt' || { echo 'FAIL: no page-loaded line'; cat '$SANDBOX/out.txt'; exit 1; }
  echo PASS
"
