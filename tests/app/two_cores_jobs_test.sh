#!/usr/bin/env bash
# Two browser-bridge cores on one vault: the second one says at start that the first one runs
# there, each lists the other (`list_vault_cores`), and a cancel sent to one core for a job the
# other core runs reaches that job (it used to answer false and leave the job running). A core
# that died is no longer listed.
# usage: two_cores_jobs_test.sh path/to/vantrel
set -euo pipefail
# shellcheck source=support/cores.sh
. "$(dirname "$0")/support/cores.sh"
cores_setup "$1"
here="$(cd "$(dirname "$0")" && pwd)"

ok() { [ "$(json_get "$1" 'v["ok"]')" = true ] || fail "$2: ${1:0:400}"; }

# The model server answers nothing for a minute: a chat started against it keeps running.
python3 "$here/../support/model_server.py" --port 0 >"$root/model.out" 2>"$root/model.err" &
_core_pids+=("$!")
model_line="$(first_line "$root/model.out")"
model_port="$(json_get "$model_line" 'v["port"]')" || fail "model server: $model_line"
curl -s -X POST --data '{"stall": 60, "times": 50}' "http://127.0.0.1:$model_port/_control/cue" >/dev/null
cat >"$VANTREL_VAULT_ROOT/.vantrel.secret.json" <<EOF
{"ui_lang": "zh", "active_profile_id": "prof_loop",
 "profiles": [{"id": "prof_loop", "name": "Loopback Model", "mode": "local", "provider": "custom",
   "base_url": "http://127.0.0.1:$model_port/v1", "api_key": "", "vlm_model": "", "llm_model": "chat-1",
   "requires_api_key": false}]}
EOF

start_core a
start_core b
# The notice comes before the address line; the wait is only a bound should that ever change.
said_first() { grep -qF "another core runs on this vault (process $a_pid, serving $a_url/)" "$root/b.err"; }
wait_for 20 said_first || fail "the second core said nothing of the first: $(cat "$root/b.err")"
if grep -q "another core" "$root/a.err"; then fail "the first core saw another core: $(cat "$root/a.err")"; fi
listed="$(core_call b list_vault_cores)"
ok "$listed" list_vault_cores
# Two cores started in the same second are listed in the order of their process ids, which the
# system may hand out wrapped around: compare the two in that order.
want_a="[$a_pid, \"serve\", \"$a_url/\", false]"
want_b="[$b_pid, \"serve\", \"$b_url/\", true]"
if [ "$a_pid" -lt "$b_pid" ]; then want="[$want_a, $want_b]"; else want="[$want_b, $want_a]"; fi
[ "$(json_get "$listed" 'sorted([c["pid"], c["mode"], c["address"], c["self"]] for c in v["value"])')" = "$want" ] ||
  fail "cores listed by the second core: $listed"
[ "$(json_get "$listed" 'all(a["started_at"] <= b["started_at"] for a, b in zip(v["value"], v["value"][1:]))')" = true ] ||
  fail "cores not listed oldest first: $listed"

created="$(core_call a create_case '{"name":"课题甲","securityLevel":"local_only"}')"
ok "$created" create_case
case_id="$(json_get "$created" 'v["value"]["id"]')"
started="$(core_call a start_case_chat "{\"req\":{\"case_id\":\"$case_id\",\"messages\":[{\"role\":\"user\",\"content\":\"What do the sources say?\"}]}}")"
ok "$started" start_case_chat
job_id="$(json_get "$started" 'v["value"]')"
model_called() { [ "$(json_get "$(curl -s "http://127.0.0.1:$model_port/_control/count")" 'v["count"]')" -gt 0 ]; }
wait_for 60 model_called || fail "the chat never called the model"

# The cancel goes to the core that does not run the job.
cancelled="$(core_call b cancel_chat "{\"jobId\":\"$job_id\"}")"
[ "$(json_get "$cancelled" 'v["value"]')" = true ] || fail "cancel through the other core: $cancelled"
job_gone() { [ "$(json_get "$(core_call a cancel_chat "{\"jobId\":\"$job_id\"}")" 'v["value"]')" = false ]; }
published() { ls "$VANTREL_VAULT_ROOT/out/jobs/" 2>/dev/null | grep -q '\.job$'; }
not_published() { ! published; }
wait_for 20 not_published || fail "the job still runs after the other core's cancel"
job_gone || fail "the first core still knows the job"
[ "$(json_get "$(core_call b cancel_chat "{\"jobId\":\"$job_id\"}")" 'v["value"]')" = false ] ||
  fail "a cancel of an ended job answered true"

# A core that died is no longer listed, and a cancel for a job of an unknown id stays false.
kill_core a
listed="$(core_call b list_vault_cores)"
[ "$(json_get "$listed" '[c["pid"] for c in v["value"]]')" = "[$b_pid]" ] || fail "after the first core died: $listed"
[ "$(json_get "$(core_call b cancel_analysis '{"jobId":"analysis_none"}')" 'v["value"]')" = false ] ||
  fail "a cancel of an unknown job answered true"
echo "ok"
