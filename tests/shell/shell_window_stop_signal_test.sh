#!/bin/bash
# The desktop window asked to stop (SIGTERM from a logout, `kill` or a service manager; SIGINT from
# Ctrl-C in its terminal) ends as a quit does, through the process's exit steps: status 0, not the
# signal's default action.
set -u
exe=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
source "$here/support/run_window.sh"
require_tools
make_sandbox

run_in_display "
  source \"\$SUPPORT_SCRIPT\"
  for sig in TERM INT; do
    '$exe' >'$SANDBOX/out.txt' 2>'$SANDBOX/err.txt' &
    pid=\$!
    if ! win=\$(wait_for_window 'vANTREL / Tamsard'); then
      echo 'FAIL: no window'; tail -20 '$SANDBOX/err.txt'; kill -9 \$pid; exit 1
    fi
    kill -s \$sig \$pid
    status=0
    wait \$pid || status=\$?
    [ \$status -eq 0 ] || { echo \"FAIL: SIG\$sig: the window ended with status \$status\"; tail -20 '$SANDBOX/err.txt'; exit 1; }
  done
  echo PASS
"
