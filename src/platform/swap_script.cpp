#include "platform/swap_script.h"

#include "proc_util/process.h"

namespace platform {

const std::string& swap_script_text() {
  // Waits for the old process (about 20 s at most), copies the new folder beside the target and
  // exchanges the two in one step (renameat2 with RENAME_EXCHANGE, through the interpreter's
  // ctypes, as the shell has no such command), so that the target is at every moment one whole
  // version, whenever the script is killed; then drops the old copy. First an install that an
  // interrupted swap of an earlier version moved aside (".ota_bak") is put back where it is
  // missing, and a folder a killed run left beside the target is removed. A failed swap is
  // noted in the outcome file for the version that stays. Then removes the unpacked package and
  // starts whichever version is in place. From the start to that last step it holds the update's
  // lock (flock, when the system has it), which the application hands over as it exits; it waits
  // for it no longer than for the application itself, and lets it go before the start, so that
  // the new version does not inherit it.
  static const std::string text = R"SH(#!/bin/sh
set -u
if [ -n "${PM_LOCK_FILE:-}" ] && command -v flock >/dev/null 2>&1 &&
  (: 9>>"$PM_LOCK_FILE") 2>/dev/null; then
  exec 9>>"$PM_LOCK_FILE"
  flock -w 20 9 || true
fi
i=0
while [ "$i" -lt 40 ]; do
  kill -0 "$PM_OLD_PID" 2>/dev/null || break
  sleep 0.5
  i=$((i + 1))
done
STAGE="$PM_DST_APP.ota_new"
BACKUP="$PM_DST_APP.ota_bak"
FAILED_STEP=""
exchange() {
  python3 -c 'import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
f = libc.renameat2
f.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]
sys.exit(0 if f(-100, os.fsencode(sys.argv[1]), -100, os.fsencode(sys.argv[2]), 2) == 0 else 1)' \
    "$1" "$2" 2>/dev/null
}
direct_replace() {
  if [ ! -e "$PM_DST_APP" ] && [ -d "$BACKUP" ]; then
    mv "$BACKUP" "$PM_DST_APP" 2>/dev/null
  fi
  rm -rf "$STAGE" "$BACKUP" 2>/dev/null
  if [ ! -x "$PM_SRC_APP/vantrel" ]; then
    FAILED_STEP="source"
    return 1
  fi
  if ! cp -a "$PM_SRC_APP" "$STAGE"; then
    FAILED_STEP="copy"
    rm -rf "$STAGE" 2>/dev/null
    return 1
  fi
  if [ -d "$PM_DST_APP" ]; then
    if ! exchange "$STAGE" "$PM_DST_APP"; then
      FAILED_STEP="replace"
      rm -rf "$STAGE" 2>/dev/null
      return 1
    fi
  elif ! mv "$STAGE" "$PM_DST_APP"; then
    FAILED_STEP="replace"
    rm -rf "$STAGE" 2>/dev/null
    return 1
  fi
  rm -rf "$STAGE" 2>/dev/null
  return 0
}
rm -f "$PM_OUTCOME_FILE" 2>/dev/null
if ! direct_replace; then
  printf '%s\t%s\n' "$PM_NEW_VERSION" "$FAILED_STEP" > "$PM_OUTCOME_FILE" 2>/dev/null
fi
rm -rf "$PM_MNT_DIR" "$PM_DMG_PATH" 2>/dev/null
exec 9>&-
if [ -d "$PM_DST_APP" ]; then
  setsid "$PM_DST_APP/vantrel" >/dev/null 2>&1 </dev/null &
fi
exit 0
)SH";
  return text;
}

common::Status launch_swap_script(const std::filesystem::path& script, const SwapPaths& paths) {
  proc_util::Command cmd;
  cmd.program = "/bin/sh";
  cmd.arg(script.string());
  cmd.in = cmd.out = cmd.err = proc_util::Stdio::kNull;
  cmd.set_env("PM_OLD_PID", std::to_string(paths.old_pid));
  cmd.set_env("PM_MNT_DIR", paths.unpack_dir.string());
  cmd.set_env("PM_DMG_PATH", paths.package.string());
  cmd.set_env("PM_SRC_APP", paths.source_app.string());
  cmd.set_env("PM_DST_APP", paths.target_app.string());
  cmd.set_env("PM_NEW_VERSION", paths.new_version);
  cmd.set_env("PM_OUTCOME_FILE", paths.outcome_file.string());
  if (!paths.lock_file.empty()) cmd.set_env("PM_LOCK_FILE", paths.lock_file.string());
  // It has to outlive this process: it waits for this process to end before it swaps.
  auto child = proc_util::spawn_detached(cmd);
  if (!child.ok()) return child.failure();
  return common::ok_status();  // the handle reaps it in the background should it end first
}

}  // namespace platform
