#!/bin/bash
# On a 1280×800 screen the window opens whole on the screen: its page area is made smaller than
# the 1440×900 default so that the header bar and frame fit too.
set -u
exe=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
source "$here/support/run_window.sh"
require_tools
make_sandbox
export SCREEN_SIZE=1280x800

run_in_display "
  source \"\$SUPPORT_SCRIPT\"
  '$exe' >'$SANDBOX/out.txt' 2>'$SANDBOX/err.txt' &
  pid=\$!
  if ! win=\$(wait_for_window 'vANTREL / Tamsard'); then
    echo 'FAIL: no window titled vANTREL / Tamsard'; tail -20 '$SANDBOX/err.txt'; kill \$pid; exit 1
  fi
  info=\$(settled_geometry \"\$win\")
  kill \$pid; wait \$pid 2>/dev/null
  echo \"\$info\"
  pos=\$(echo \"\$info\" | sed -n 's/.*Position: \\([0-9-]*\\),\\([0-9-]*\\).*/\\1 \\2/p')
  geo=\$(echo \"\$info\" | sed -n 's/.*Geometry: //p')
  x=\${pos% *}; y=\${pos#* }; w=\${geo%x*}; h=\${geo#*x}
  [ \"\$x\" -ge 0 ] && [ \"\$y\" -ge 0 ] && [ \$((x + w)) -le 1280 ] && [ \$((y + h)) -le 800 ] ||
    { echo \"FAIL: window at \$x,\$y of \$geo is not whole on a 1280x800 screen\"; exit 1; }
  [ \"\$w\" -ge 1200 ] && [ \"\$h\" -ge 700 ] || { echo \"FAIL: window \$geo is smaller than the screen allows\"; exit 1; }
  echo PASS
"
