#!/usr/bin/env bash
# `make test`: the two builds and every suite, overlapped so that no core waits while there is work.
#
# Two lanes run side by side:
#   builds: the plain tree, then the sanitizer tree (both at a lower priority, so that they take
#           the time the suites leave idle and never slow a suite down), then the sanitizer tree's
#           core tests;
#   suites: the interface's and the stand-in's (they need no build), then, once the plain tree is
#           built, the browser tests and the plain tree's core tests.
# Each step's output goes whole to its own log in LOG_DIR and is shown whole, under a header line,
# when the step ends; a summary of every step with its times closes the run, whose exit code is
# non-zero when any step failed or could not run.
set -u
make_cmd=${MAKE:-make}
log_dir=${LOG_DIR:?}
build_nice=${BUILD_NICE:-10}
mkdir -p "$log_dir"
rm -f "$log_dir"/*.log "$log_dir"/*.rc "$log_dir"/*.times
started=$SECONDS

# step <name> <niceness> <make target>: runs the target, its output in <name>.log, its exit code in
# <name>.rc, then shows the log (one step at a time, never two logs mixed).
step() {
  local name=$1 niceness=$2 target=$3 log="$log_dir/$1.log" t0=$((SECONDS - started))
  nice -n "$niceness" $make_cmd --no-print-directory "$target" > "$log" 2>&1
  local rc=$? t1=$((SECONDS - started))
  echo "$t0 $t1" > "$log_dir/$name.times"
  echo $rc > "$log_dir/$name.rc"
  local verdict=passed
  [ $rc -eq 0 ] || verdict="FAILED (exit $rc)"
  {
    flock 9
    echo "==== $name ($target): $verdict, $((t1 - t0)) s, from $t0 s to $t1 s"
    cat "$log"
  } 9> "$log_dir/.show.lock"
  return $rc
}

# skip <name> <why>: a step that cannot run counts as failed.
skip() {
  echo "skipped: $2" > "$log_dir/$1.log"
  echo 1 > "$log_dir/$1.rc"
  { flock 9; echo "==== $1: SKIPPED, $2"; } 9> "$log_dir/.show.lock"
}

# Waits until the step <name> has ended; returns its exit code.
wait_step() {
  while [ ! -f "$log_dir/$1.rc" ]; do sleep 1; done
  return "$(cat "$log_dir/$1.rc")"
}

# The packages and the interface's build, once, before anything reads them.
if ! step prepare 0 frontend; then
  exit 1
fi

(
  step build "$build_nice" build
  if step build-asan "$build_nice" build-asan; then
    step core-asan 0 test-core-asan
  else
    skip core-asan "the sanitizer tree did not build"
  fi
) &
builds=$!

step frontend-tests 0 test-frontend
step runtime-tests 0 test-runtime
if wait_step build; then
  step e2e-tests 0 test-e2e
  step core-plain 0 test-core-plain
else
  skip e2e-tests "the plain tree did not build"
  skip core-plain "the plain tree did not build"
fi
wait $builds

failed=0
echo "==== summary (seconds from the start)"
for name in prepare build build-asan frontend-tests runtime-tests e2e-tests core-plain core-asan; do
  rc=$(cat "$log_dir/$name.rc" 2>/dev/null || echo 1)
  times=$(cat "$log_dir/$name.times" 2>/dev/null || echo "- -")
  set -- $times
  if [ "$rc" -eq 0 ]; then verdict=passed; else verdict=FAILED; failed=1; fi
  if [ "$1" = - ]; then span="not run"; else span="$(($2 - $1)) s (from $1 to $2)"; fi
  printf '%-7s %-15s %s\n' "$verdict" "$name" "$span"
done
echo "total $((SECONDS - started)) s"
exit $failed
