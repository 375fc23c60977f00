#!/bin/bash
# The desktop window opens as "main": titled "vANTREL / Tamsard" with default settings and a
# 1440×900 page area (the X window adds the header bar and frame, the same amount it adds to
# the 1080×700 minimum).
set -u
exe=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
source "$here/support/run_window.sh"
require_tools
make_sandbox

run_in_display "
  source \"\$SUPPORT_SCRIPT\"
  '$exe' >'$SANDBOX/out.txt' 2>'$SANDBOX/err.txt' &
  pid=\$!
  if ! win=\$(wait_for_window 'vANTREL / Tamsard'); then
    echo 'FAIL: no window titled vANTREL / Tamsard'; tail -20 '$SANDBOX/err.txt'; kill \$pid; exit 1
  fi
  geo=\$(settled_geometry \"\$win\" | sed -n 's/.*Geometry: //p')
  hints=\$(xprop -id \"\$win\" WM_NORMAL_HINTS 2>/dev/null | sed -n 's/.*minimum size: \\([0-9]*\\) by \\([0-9]*\\).*/\\1x\\2/p')
  kill \$pid; wait \$pid 2>/dev/null
  echo \"window \$geo, minimum \$hints\"
  w=\${geo%x*}; h=\${geo#*x}
  if [ -n \"\$hints\" ]; then
    mw=\${hints%x*}; mh=\${hints#*x}
    [ \$((w - mw)) -eq 360 ] && [ \$((h - mh)) -eq 200 ] || { echo 'FAIL: page area is not 1440x900 over a 1080x700 minimum'; exit 1; }
  fi
  [ \$w -ge 1440 ] && [ \$w -le 1460 ] && [ \$h -ge 900 ] && [ \$h -le 1000 ] || { echo \"FAIL: window \$geo is not 1440x900 plus its frame\"; exit 1; }
  echo PASS
"
