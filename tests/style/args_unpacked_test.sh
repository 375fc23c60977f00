#!/usr/bin/env bash
# A handler's arguments travel by name: no line in src/ copies a field of a command's `…Args`
# into a local to pass it on by position (tools/check_args_unpacked.py).
# usage: args_unpacked_test.sh [path/to/vantrel]  (the executable is not used)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "$here/../.." && pwd)"
python3 "$src/tools/check_args_unpacked.py" "$src/src"
echo "no line in src/ copies an args field into a local"
