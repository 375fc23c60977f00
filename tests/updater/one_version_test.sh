#!/usr/bin/env bash
# The release version is defined once (the file VERSION, or the version the build is given) and
# stamped by the build: the executable's requests and its update check, and the interface it
# serves, report the version the build recorded (build/version.txt, which the package records
# too). It used to be written out in seven places, and a package made for another version still
# reported the old one, so its update was offered again forever.
# usage: one_version_test.sh path/to/vantrel
set -euo pipefail
bin="$1"
build="$(cd "$(dirname "$bin")" && pwd)"
src="$(cd "$(dirname "$0")/../.." && pwd)"
fail() { echo "FAIL: $*" >&2; exit 1; }
version="$(cat "$build/version.txt")"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+ ]] || fail "the build recorded no version: '$version'"

# Nowhere in the code is the version written out again.
literal="$(cat "$src/VERSION")"
if again="$(cd "$src" && grep -rnF --include='*.cpp' --include='*.h' --include='*.ts' --include='*.tsx' \
    --include='*.sh' --include='*.py' --include='*.txt' --include='Makefile' --include='CMakeLists.txt' \
    --exclude='*.test.ts' --exclude='*.test.tsx' \
    -e "\"$literal\"" -e "'$literal'" -e "/$literal\"" -e "=$literal" -e "-$literal}" \
    src frontend/src tools runtime Makefile CMakeLists.txt --exclude-dir=tests 2>/dev/null)"; then
  fail "the version is written out beside the file VERSION: $again"
fi

# The executable's requests name it.
for agent in "Vantrel-Desktop/$version" "Vantrel-OTA/$version"; do
  grep -qaF "$agent" "$bin" || fail "the executable does not send $agent"
done

# The sidecar the build staged reports it too (the MCP server's name, the model requests).
[ "$(cat "$build/runtime/core/release_version.txt")" = "$version" ] || fail "the staged sidecar carries another version"
(cd "$build/runtime" && python3 -c 'from core import llm, mcp_protocol; print(mcp_protocol.SERVER_VERSION, llm.USER_AGENT)') |
  grep -qxF "$version Vantrel-Desktop/$version" || fail "the sidecar reports another version"

# The interface it serves shows it before the first update check has answered.
command -v curl >/dev/null || { echo "SKIP: curl not installed"; exit 0; }
. "$src/tests/app/support/cores.sh"
cores_setup "$bin"
start_core a
page="$(curl -s "$a_url/?token=$a_token")"
script="$(printf '%s' "$page" | grep -o 'src="/assets/[^"]*\.js"' | head -n1 | sed 's/^src="//; s/"$//')"
[ -n "$script" ] || fail "no script in the page: ${page:0:300}"
quoted_version="[\"'\`]${version//./\\.}[\"'\`]"
curl -s "$a_url$script" -o "$root/page.js"
grep -qE "$quoted_version" "$root/page.js" || fail "the interface does not carry $version ($script)"
echo "ok"
