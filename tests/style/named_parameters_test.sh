#!/usr/bin/env bash
# Values travel by name down to the function that uses them: no function declared in a header of
# src/ takes more than three parameters of one type in a row, and no call or brace-initialised
# record in src/ is given std::nullopt by position (tools/check_named_parameters.py). The known
# offenders still waiting for their change are listed in named_parameters_allowed.txt; the list
# may only shrink (an entry that matches nothing fails too).
# usage: named_parameters_test.sh [path/to/vantrel]  (the executable is not used)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "$here/../.." && pwd)"
python3 "$src/tools/check_named_parameters.py" "$src/src" --allow "$here/named_parameters_allowed.txt"
echo "no new run of same-typed parameters and no new positional std::nullopt in src/"
