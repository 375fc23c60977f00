#!/usr/bin/env bash
# The browser bridge's HTTP server is a module beside the executable, opened only to serve (that
# the executable does not link its library: shell_libraries_opened_on_use_test.sh), and serving
# without the module fails at once with a message naming it.
# usage: shell_bridge_module_test.sh path/to/vantrel
set -euo pipefail
bin="${1:?usage: shell_bridge_module_test.sh path/to/vantrel}"
fail() { echo "FAIL: $*" >&2; exit 1; }
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT

[ -f "$(dirname "$bin")/vantrel-bridge.so" ] || fail "no vantrel-bridge.so beside $bin"
readelf -d "$(dirname "$bin")/vantrel-bridge.so" | grep -q 'NEEDED.*libcpp-httplib' ||
  fail "the bridge module does not link the HTTP server's library"

# The executable alone, without the module beside it.
mkdir -p "$root/alone" "$root/home" "$root/vault"
cp "$bin" "$root/alone/vantrel"
set +e
HOME="$root/home" VANTREL_VAULT_ROOT="$root/vault" timeout 30 "$root/alone/vantrel" --serve \
  >"$root/out" 2>"$root/err"
rc=$?
set -e
[ "$rc" = 1 ] || fail "serving without the module exited $rc, not 1: $(cat "$root/err")"
grep -q 'vantrel-bridge.so' "$root/err" || fail "the error does not name the module: $(cat "$root/err")"
if grep -q '^serving' "$root/out"; then fail "it said it was serving"; fi
echo "ok: the bridge's server is a module beside the executable"
