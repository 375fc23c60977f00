#!/usr/bin/env bash
# Two clients on one vault (two cores, as the window and a browser tab; and two tabs of one core)
# edit the same things: an edit made from an older copy never undoes another client's change (a
# field left as it was keeps what is stored; a field changed on top of another change is refused
# with "edits.changed_elsewhere"), a deleted deliverable or plan is not brought back by a stale
# save, the same redaction name added from both at once is one entry with one token, every
# change is announced to the core's other listeners, and searches of two tabs at the same time
# both answer.
# usage: two_tabs_edits_test.sh path/to/vantrel
set -euo pipefail
# shellcheck source=support/cores.sh
. "$(dirname "$0")/support/cores.sh"
cores_setup "$1"

ok() { [ "$(json_get "$1" 'v["ok"]')" = true ] || fail "$2: ${1:0:400}"; }
refused_as_stale() {
  [ "$(json_get "$1" 'v["ok"]')" = false ] || fail "$2 was not refused: ${1:0:400}"
  [ "$(json_get "$1" 'v.get("kind", "")')" = edits.changed_elsewhere ] || fail "$2: ${1:0:400}"
}

start_core a
start_core b

created="$(core_call a create_case '{"name":"Thesis","caseNumber":"T-1","securityLevel":"saas","practiceArea":"general","clientSide":"na"}')"
ok "$created" "create"
id="$(json_get "$created" 'v["value"]["id"]')"
project() { core_call "$1" list_cases | python3 -c '
import json, sys
v = json.load(sys.stdin)
print(json.dumps([c for c in v["value"] if c["id"] == sys.argv[1]][0], ensure_ascii=False))' "$id"; }
field() { json_get "$(project "$1")" "v[\"$2\"]"; }

# Both opened the edit dialog on the same project: this is what each started from.
base='{"name":"Thesis","caseNumber":"T-1","securityLevel":"saas","researchQuestion":null,"groupName":""}'

# A renames the project (in one core), B then saves its research question (in the other core)
# with the old name still in its dialog: the rename stays.
ok "$(core_call a update_case "{\"caseId\":\"$id\",\"name\":\"Thesis, revised\",\"caseNumber\":\"T-1\",\"securityLevel\":\"saas\",\"base\":$base}")" "A rename"
ok "$(core_call b update_case "{\"caseId\":\"$id\",\"name\":\"Thesis\",\"caseNumber\":\"T-1\",\"securityLevel\":\"saas\",\"researchQuestion\":\"Why?\",\"base\":$base}")" "B question"
[ "$(field a name)" = "Thesis, revised" ] || fail "B's save undid A's rename: $(field a name)"
[ "$(field b research_question)" = "Why?" ] || fail "B's question is missing"
[ "$(field a case_number)" = "T-1" ] || fail "the case number was lost: $(field a case_number)"

# B then renames on top of A's rename, from its old copy: refused, nothing written.
stale="$(core_call b update_case "{\"caseId\":\"$id\",\"name\":\"Thesis (B)\",\"caseNumber\":\"T-1\",\"securityLevel\":\"saas\",\"base\":$base}")"
refused_as_stale "$stale" "B's rename over A's"
[ "$(json_get "$stale" 'v["fields"]["field"]')" = name ] || fail "the refusal does not name the field: $stale"
[ "$(field a name)" = "Thesis, revised" ] || fail "a refused edit wrote: $(field a name)"
# The same change made in both is no conflict.
ok "$(core_call b update_case "{\"caseId\":\"$id\",\"name\":\"Thesis, revised\",\"caseNumber\":\"T-1\",\"securityLevel\":\"saas\",\"base\":$base}")" "B the same rename"

# Deliverables: a save from an older copy is refused; one deleted elsewhere is not re-created.
saved="$(core_call a save_deliverable "{\"payload\":{\"case_id\":\"$id\",\"doc_kind\":\"legal_opinion\",\"title\":\"Review\",\"content_markdown\":\"first\"}}")"
ok "$saved" "save deliverable"
did="$(json_get "$saved" 'v["value"]["id"]')"
ok "$(core_call a save_deliverable "{\"payload\":{\"id\":\"$did\",\"case_id\":\"$id\",\"doc_kind\":\"legal_opinion\",\"title\":\"Review\",\"content_markdown\":\"second (A)\",\"base_title\":\"Review\",\"base_content_markdown\":\"first\"}}")" "A edits the draft"
refused_as_stale "$(core_call b save_deliverable "{\"payload\":{\"id\":\"$did\",\"case_id\":\"$id\",\"doc_kind\":\"legal_opinion\",\"title\":\"Review\",\"content_markdown\":\"second (B)\",\"base_title\":\"Review\",\"base_content_markdown\":\"first\"}}")" "B's stale draft"
content="$(json_get "$(core_call b list_deliverables "{\"caseId\":\"$id\"}")" '[d["content_markdown"] for d in v["value"] if d["id"] == "'"$did"'"]')"
[ "$content" = '["second (A)"]' ] || fail "A's draft was overwritten: $content"
ok "$(core_call a delete_deliverable "{\"id\":\"$did\"}")" "delete deliverable"
gone="$(core_call b save_deliverable "{\"payload\":{\"id\":\"$did\",\"case_id\":\"$id\",\"doc_kind\":\"legal_opinion\",\"title\":\"Review\",\"content_markdown\":\"again\",\"base_title\":\"Review\",\"base_content_markdown\":\"second (A)\"}}")"
[ "$(json_get "$gone" 'v["ok"]')" = false ] || fail "a deleted deliverable was saved again: $gone"
[ "$(json_get "$(core_call a list_deliverables "{\"caseId\":\"$id\"}")" 'len(v["value"])')" = 0 ] || fail "the deleted deliverable came back"

# Compute plans: a plan deleted in one core is not re-created by an edit from the other's list.
plan="$(core_call a upsert_model_profile '{"payload":{"name":"Lab","mode":"on_premise","provider":"custom","base_url":"http://127.0.0.1:9/v1","vlm_model":"lab-vl","activate":false}}')"
ok "$plan" "plan"
pid="$(json_get "$plan" '[p["id"] for p in v["value"]["profiles"] if p["name"] == "Lab"][0]')"
ok "$(core_call b delete_model_profile "{\"profileId\":\"$pid\"}")" "delete plan"
refused_as_stale "$(core_call a upsert_model_profile "{\"payload\":{\"id\":\"$pid\",\"existing\":true,\"name\":\"Lab 2\",\"mode\":\"on_premise\",\"provider\":\"custom\",\"base_url\":\"http://127.0.0.1:9/v1\",\"vlm_model\":\"lab-vl\",\"activate\":false}}")" "the stale plan edit"
[ "$(json_get "$(core_call a get_settings)" '[p["id"] for p in v["value"]["profiles"] if p["id"] == "'"$pid"'"]')" = '[]' ] ||
  fail "the deleted plan came back"

# The same redaction name added from both at the same moment, several times: one entry.
for round in 1 2 3 4 5; do
  name="Alice Example $round"
  body="{\"caseId\":\"$id\",\"category\":\"person\",\"originalText\":\"$name\",\"aliases\":[],\"enabled\":true}"
  core_call a upsert_redaction_entry "$body" >"$root/red_a" &
  one=$!
  core_call b upsert_redaction_entry "$body" >"$root/red_b" &
  two=$!
  wait "$one" "$two"
  ok "$(cat "$root/red_a")" "redaction from A"
  ok "$(cat "$root/red_b")" "redaction from B"
  [ "$(json_get "$(cat "$root/red_a")" 'v["value"]["token"]')" = "$(json_get "$(cat "$root/red_b")" 'v["value"]["token"]')" ] ||
    fail "two tokens for one name"
done
entries="$(json_get "$(core_call a list_redaction_entries "{\"caseId\":\"$id\"}")" 'sorted(e["original_text"] for e in v["value"])')"
[ "$entries" = '["Alice Example 1", "Alice Example 2", "Alice Example 3", "Alice Example 4", "Alice Example 5"]' ] ||
  fail "entries: $entries"

# A second tab of core a hears every change made through it.
curl -s -N "${a_url}/events?token=${a_token}" >"$root/events_a" &
listener=$!
_core_pids+=("$listener")
wait_for 10 grep -q connected "$root/events_a" || fail "no event stream"
ok "$(core_call a update_case "{\"caseId\":\"$id\",\"name\":\"Thesis, final\",\"caseNumber\":\"T-1\",\"securityLevel\":\"saas\"}")" "rename for the listener"
heard() { grep -q "^data: .*\"command\":\"update_case\"" "$root/events_a" && grep -q "\"caseId\":\"$id\"" "$root/events_a"; }
wait_for 10 heard || fail "the other tab was not told: $(cat "$root/events_a")"
grep -q '^event: data-mutated$' "$root/events_a" || fail "no data-mutated event"

# Two tabs of one core search at the same time, each in its own channel: both answer.
for round in 1 2 3 4 5 6; do
  core_call a search_evidence "{\"caseId\":\"$id\",\"query\":\"attention\",\"channel\":\"tab-one:sidebar\"}" >"$root/s1" &
  one=$!
  core_call a search_evidence "{\"caseId\":\"$id\",\"query\":\"attention\",\"channel\":\"tab-two:sidebar\"}" >"$root/s2" &
  two=$!
  wait "$one" "$two"
  ok "$(cat "$root/s1")" "first tab's search"
  ok "$(cat "$root/s2")" "second tab's search"
done
echo "ok"
