#!/usr/bin/env bash
# The HTTP library and the dozen libraries it pulls in are opened on first use, not linked:
# a start of the window never loads them.
set -euo pipefail
bin="${1:?usage: net_library_opened_on_use_test.sh path/to/vantrel}"
needed="$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
[ -n "$needed" ] || { echo "FAIL: no needed libraries read from $bin" >&2; exit 1; }
if grep -q '^libcurl' <<<"$needed"; then
  echo "FAIL: $bin links the HTTP library:" >&2
  echo "$needed" >&2
  exit 1
fi
echo "ok: $(wc -l <<<"$needed") libraries needed, the HTTP library not among them"
