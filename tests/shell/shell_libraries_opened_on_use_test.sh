#!/usr/bin/env bash
# Libraries that only some features need are opened on use, or only in the process that
# serves, not linked: the window's start up to its page never waits for them nor what they pull in.
#   libcurl         the HTTP client (opened once the window is built, or on first use)
#   libarchive      unpacking a release package (opened on first use)
#   libcpp-httplib  the browser bridge's server (in vantrel-bridge.so, opened to serve)
#   libssl          the TLS library that server's library sets up before main
set -euo pipefail
bin="${1:?usage: shell_libraries_opened_on_use_test.sh path/to/vantrel}"
needed="$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
[ -n "$needed" ] || { echo "FAIL: no needed libraries read from $bin" >&2; exit 1; }
for lib in libcurl libarchive libcpp-httplib libssl; do
  if grep -q "^$lib" <<<"$needed"; then
    echo "FAIL: $bin links $lib:" >&2
    echo "$needed" >&2
    exit 1
  fi
done
echo "ok: $(wc -l <<<"$needed") libraries needed, none of those opened on use among them"
