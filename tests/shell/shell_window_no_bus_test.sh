#!/bin/bash
# Without a session bus the window still opens: the setup step runs (it titles the window in the
# settings' language), the page loads, and the window's own loop ends the process when asked.
set -u
exe=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
source "$here/support/run_window.sh"
require_tools
make_sandbox
printf '{"ui_lang":"en"}\n' >"$VANTREL_VAULT_ROOT/.vantrel.secret.json"

run_in_display_without_bus "
  source \"\$SUPPORT_SCRIPT\"
  [ -z \"\${DBUS_SESSION_BUS_ADDRESS:-}\" ] && [ ! -e \"\$XDG_RUNTIME_DIR/bus\" ] || { echo 'FAIL: a session bus is reachable'; exit 1; }
  '$exe' >'$SANDBOX/out.txt' 2>'$SANDBOX/err.txt' &
  pid=\$!
  win=\$(wait_for_window 'vANTREL')
  alive=\$(kill -0 \$pid 2>/dev/null && echo yes)
  kill \$pid; wait \$pid 2>/dev/null
  if [ -z \"\$win\" ]; then echo 'FAIL: no window titled vANTREL'; tail -20 '$SANDBOX/err.txt'; exit 1; fi
  [ \"\$alive\" = yes ] || { echo 'FAIL: the application ended by itself'; exit 1; }

  VANTREL_EXIT_AFTER_PAGE_LOAD=1 timeout 60 '$exe' >'$SANDBOX/out2.txt' 2>'$SANDBOX/err2.txt'
  rc=\$?
  if [ \$rc -ne 0 ]; then echo \"FAIL: exit status \$rc\"; tail -20 '$SANDBOX/err2.txt'; exit 1; fi
  grep -qx 'page-loaded' '$SANDBOX/out2.txt' || { echo 'FAIL: no page-loaded line'; exit 1; }
  echo PASS
"
