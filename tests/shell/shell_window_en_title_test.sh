#!/bin/bash
# With "ui_lang":"en" in the settings file the setup step titles the window "vANTREL".
set -u
exe=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
source "$here/support/run_window.sh"
require_tools
make_sandbox
printf '{"ui_lang":"en"}\n' >"$VANTREL_VAULT_ROOT/.vantrel.secret.json"

run_in_display "
  source \"\$SUPPORT_SCRIPT\"
  '$exe' >'$SANDBOX/out.txt' 2>'$SANDBOX/err.txt' &
  pid=\$!
  win=\$(wait_for_window 'vANTREL')
  other=\$(windows_titled 'vANTREL / Tamsard')
  kill \$pid; wait \$pid 2>/dev/null
  if [ -z \"\$win\" ]; then echo 'FAIL: no window titled vANTREL'; tail -20 '$SANDBOX/err.txt'; exit 1; fi
  if [ -n \"\$other\" ]; then echo 'FAIL: a window still carries the bilingual title'; exit 1; fi
  echo PASS
"
