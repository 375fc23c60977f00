#!/usr/bin/env bash
# ctest_tree.sh <build tree> <jobs> — runs the tree's core tests, its log kept in <tree>/ctest.log;
# shows the whole log when the run failed, its summary when it passed; exits as the run did.
set -u
tree=$1 jobs=$2
ctest --test-dir "$tree" --output-on-failure -j "$jobs" > "$tree/ctest.log" 2>&1
rc=$?
echo "== core tests in $tree"
if [ $rc -eq 0 ]; then grep -E "tests passed|Total Test time" "$tree/ctest.log"; else cat "$tree/ctest.log"; fi
exit $rc
