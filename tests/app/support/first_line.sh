# Sourced by the process tests. `first_line FILE [SECONDS]` waits until FILE holds a whole first
# line (ended by a newline) or the deadline passes (default 20 s), then prints that line.
# Waiting for the newline matters: a file that is being written may hold half a line, and a
# file about to be truncated by a process that has not started yet still holds the old one,
# so the caller always writes each start into a file of its own.
first_line() {
  local file="$1" seconds="${2:-20}" end
  end=$(( $(date +%s%N) + seconds * 1000000000 ))
  while [ "$(date +%s%N)" -lt "$end" ]; do
    if [ -s "$file" ] && [ "$(head -c 65536 "$file" | wc -l)" -gt 0 ]; then
      head -n1 "$file"
      return 0
    fi
    sleep 0.05
  done
  head -n1 "$file" 2>/dev/null || true
}
