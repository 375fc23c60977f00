#!/usr/bin/env bash
# The vault is its owner's: a core on a new vault makes its folders 0700 and the database with
# its journal files 0600; a vault an older build left readable by every local user (0755
# folders, a 0644 database) is made private again at the next start.
# usage: private_vault_test.sh path/to/vantrel
set -euo pipefail
# shellcheck source=support/cores.sh
. "$(dirname "$0")/support/cores.sh"
cores_setup "$1"
# The vault folder the user's data folder would be, not yet there.
export VANTREL_VAULT_ROOT="$root/data/Vantrel"
mkdir -p "$VANTREL_VAULT_ROOT"
cp -r "$(dirname "$core_bin")/runtime/core" "$(dirname "$core_bin")/runtime/engines" "$VANTREL_VAULT_ROOT/"
umask 022
db="$VANTREL_VAULT_ROOT/out/vault/vantrel.db"

mode() { stat -c %a "$1"; }
private_now() {
  local p
  for p in "$VANTREL_VAULT_ROOT" "$VANTREL_VAULT_ROOT/out" "$VANTREL_VAULT_ROOT/out/vault"; do
    [ "$(mode "$p")" = 700 ] || { echo "$p is $(mode "$p")"; return 1; }
  done
  for p in "$db" "$db-wal" "$db-shm"; do
    [ -e "$p" ] || continue
    [ "$(mode "$p")" = 600 ] || { echo "$p is $(mode "$p")"; return 1; }
  done
  [ -e "$db" ] || { echo "no database"; return 1; }
}

start_core a
created="$(core_call a create_case '{"name":"课题甲","securityLevel":"local_only"}')"
[ "$(json_get "$created" 'v["ok"]')" = true ] || fail "create_case: $created"
why="$(private_now)" || fail "a new vault: $why"

# An older build's vault: everything readable by everyone.
kill_core a
chmod 0755 "$VANTREL_VAULT_ROOT" "$VANTREL_VAULT_ROOT/out" "$VANTREL_VAULT_ROOT/out/vault"
chmod 0644 "$db"
# Journal files a killed core left beside it (empty ones are as good as none to the engine).
for f in "$db-wal" "$db-shm"; do [ -e "$f" ] || : >"$f"; chmod 0644 "$f"; done
start_core b
# The mend runs before the core serves; the wait only bounds a change of that order.
wait_for 20 private_now >/dev/null || fail "after a start on an open vault: $(private_now)"
listed="$(core_call b list_cases)"
[ "$(json_get "$listed" 'len(v["value"])')" = 1 ] || fail "list_cases after the mend: $listed"
why="$(private_now)" || fail "after a call: $why"
echo "ok"
