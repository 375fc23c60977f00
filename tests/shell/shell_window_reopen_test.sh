#!/bin/bash
# Single instance: launching the application again while it runs brings the existing window
# back (shown and focused) instead of opening a second one, and the second launch ends at once.
set -u
exe=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
source "$here/support/run_window.sh"
require_tools dbus-run-session
make_sandbox

run_in_display "
  source \"\$SUPPORT_SCRIPT\"
  title='vANTREL / Tamsard'
  '$exe' >'$SANDBOX/out.txt' 2>'$SANDBOX/err.txt' &
  pid=\$!
  if ! win=\$(wait_for_window \"\$title\"); then
    echo 'FAIL: no window'; tail -20 '$SANDBOX/err.txt'; kill \$pid; exit 1
  fi
  xdotool windowunmap --sync \"\$win\"
  [ -z \"\$(windows_titled \"\$title\" --onlyvisible)\" ] || { echo 'FAIL: window still visible'; kill \$pid; exit 1; }
  timeout 30 '$exe' >'$SANDBOX/out2.txt' 2>'$SANDBOX/err2.txt'
  rc=\$?
  # The second launch asked the first to show its window again: wait for it to be shown.
  wait_for_window \"\$title\" >/dev/null
  shown=\$(windows_titled \"\$title\" --onlyvisible | wc -l)
  all=\$(windows_titled \"\$title\" | wc -l)
  alive=\$(kill -0 \$pid 2>/dev/null && echo yes)
  kill \$pid; wait \$pid 2>/dev/null
  [ \"\$alive\" = yes ] || { echo 'FAIL: first instance ended'; tail -40 '$SANDBOX/err.txt'; }
  [ \$rc -eq 0 ] || { echo \"FAIL: second launch ended with \$rc\"; tail -40 '$SANDBOX/err2.txt'; exit 1; }
  [ \"\$alive\" = yes ] || exit 1
  [ \$shown -eq 1 ] && [ \$all -eq 1 ] || { echo \"FAIL: \$shown visible of \$all windows\"; exit 1; }
  echo PASS
"
