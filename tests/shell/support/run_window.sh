# Shared by the window script tests: a private X display, session bus and home for one run of
# the real executable. Source it; it defines start_app, wait_for_window and stop_app.
# shellcheck shell=bash

require_tools() {
  for tool in xvfb-run xdotool "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "SKIP: $tool is not installed"
      exit 0
    fi
  done
}

make_sandbox() {
  SANDBOX=$(mktemp -d)
  export VANTREL_VAULT_ROOT="$SANDBOX/vault" HOME="$SANDBOX/home"
  export XDG_DATA_HOME="$SANDBOX/home/.local/share" XDG_CONFIG_HOME="$SANDBOX/home/.config"
  export XDG_CACHE_HOME="$SANDBOX/home/.cache" XDG_RUNTIME_DIR="$SANDBOX/run"
  mkdir -p "$VANTREL_VAULT_ROOT" "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  # Never the caller's session bus: another running instance would take our launch.
  unset DBUS_SESSION_BUS_ADDRESS
  export NO_AT_BRIDGE=1
  # WebKit's sandbox cannot start as root inside a CI container; tests only.
  if [ "$(id -u)" = 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
  # WebKit helper processes may still be writing their caches for a moment after the app ends.
  trap 'sleep 1; rm -rf "$SANDBOX" 2>/dev/null || { sleep 2; rm -rf "$SANDBOX"; }' EXIT
}

# A display number of this run's own. `xvfb-run -a` picks the first number without a server's
# lock file, so two runs starting at once may both pick it: the second then talks to the first's
# server with its own cookie and is refused. A number claimed here by an atomic mkdir is this
# run's alone; it is given back when the run ends.
claim_display_number() {
  local n
  for n in $(seq 200 999); do
    [ -e "/tmp/.X$n-lock" ] && continue
    if mkdir "/tmp/vantrel-test-display-$n" 2>/dev/null; then
      DISPLAY_CLAIM="/tmp/vantrel-test-display-$n"
      DISPLAY_NUMBER=$n
      return 0
    fi
  done
  return 1
}

# xvfb_run_own <server args> <command…>: xvfb-run on a display number claimed for this run.
xvfb_run_own() {
  local server_args=$1 rc
  shift
  if ! claim_display_number; then
    xvfb-run -a -s "$server_args" "$@"
    return
  fi
  xvfb-run -n "$DISPLAY_NUMBER" -s "$server_args" "$@"
  rc=$?
  rmdir "$DISPLAY_CLAIM" 2>/dev/null
  return $rc
}

# An X server resets when its last client leaves, and refuses connections while it does: a
# window started just after the previous one closed, or just after a probe of xdotool ended,
# then finds no display. The tests' servers never reset.
XVFB_KEEP="-noreset"

# run_in_display <script text>: runs bash code under a fresh X server (and session bus), its
# screen SCREEN_SIZE (default 1920x1080).
run_in_display() {
  export SUPPORT_SCRIPT="${BASH_SOURCE[0]}"
  local bus=()
  if command -v dbus-run-session >/dev/null 2>&1; then bus=(dbus-run-session --); fi
  xvfb_run_own "$XVFB_KEEP -screen 0 ${SCREEN_SIZE:-1920x1080}x24" "${bus[@]}" bash -c "$1"
}

# run_in_display_without_bus <script text>: the same under a fresh X server with no session bus
# at all, as on a bare X server or in a container.
run_in_display_without_bus() {
  export SUPPORT_SCRIPT="${BASH_SOURCE[0]}"
  xvfb_run_own "$XVFB_KEEP -screen 0 1920x1080x24" bash -c "$1"
}

# Inside the display (source this file again there):
# windows_titled <exact title> [--onlyvisible]: the ids of windows whose name is exactly the
# title. xdotool matches names as case-insensitive patterns, and GTK's hidden leader window is
# named after the program ("vantrel"), so every hit is compared exactly.
windows_titled() {
  local title=$1 w
  shift
  for w in $(xdotool search "$@" --name "$title" 2>/dev/null); do
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$title" ] && echo "$w"
  done
}

# settled_geometry <window>: waits (up to 10 s) until the window manager has placed and sized
# the window, the same geometry read twice in a row a moment apart, and prints that reading.
settled_geometry() {
  local last="" now i
  for i in $(seq 1 100); do
    now=$(xdotool getwindowgeometry "$1" 2>/dev/null)
    if [ -n "$now" ] && [ "$now" = "$last" ]; then
      echo "$now"
      return 0
    fi
    last=$now
    sleep 0.1
  done
  echo "$last"
}

# wait_for_window <exact title>: the first visible window with that title, waiting up to 30 s.
wait_for_window() {
  local w i
  for i in $(seq 1 150); do
    w=$(windows_titled "$1" --onlyvisible | head -1)
    if [ -n "$w" ]; then
      echo "$w"
      return 0
    fi
    sleep 0.2
  done
  return 1
}
