#!/usr/bin/env bash
# Two cores on one vault share one settings file: a change made in one core is never undone by a
# later change of another field in the other (which used to write its own stale copy over it),
# keys included; each core shows the other's changes at once; the file stays owner-only; and an
# unreadable settings file is set aside, never overwritten.
# usage: two_cores_settings_test.sh path/to/vantrel
set -euo pipefail
# shellcheck source=support/cores.sh
. "$(dirname "$0")/support/cores.sh"
cores_setup "$1"
file="$VANTREL_VAULT_ROOT/.vantrel.secret.json"

ok() { [ "$(json_get "$1" 'v["ok"]')" = true ] || fail "$2: ${1:0:400}"; }
stored() { json_get "$(cat "$file")" "$1"; }

# Both cores have read the settings before either changes them.
start_core a
start_core b
ok "$(core_call a get_settings)" "a get_settings"
ok "$(core_call b get_settings)" "b get_settings"

# In the first core: the language, a new compute plan with its key, the key of the active plan.
ok "$(core_call a update_settings '{"payload":{"ui_lang":"en","api_key":"sk-active-0123456789"}}')" "a language"
plan="$(core_call a upsert_model_profile '{"payload":{"name":"Lab server","mode":"on_premise","provider":"custom","base_url":"http://127.0.0.1:9/v1","vlm_model":"lab-vl","api_key":"sk-lab-0123456789","activate":false}}')"
ok "$plan" "a plan"
# In the second core, which still holds the settings it read at start: other fields, another key.
ok "$(core_call b update_settings '{"payload":{"telemetry_enabled":false,"asr_api_key":"asr-0123456789"}}')" "b switch"

[ "$(stored 'v["ui_lang"]')" = en ] || fail "the first core's language is gone: $(stored 'v["ui_lang"]')"
[ "$(stored 'v["telemetry_enabled"]')" = false ] || fail "the second core's switch is missing"
[ "$(stored '[p["api_key"] for p in v["profiles"] if p["name"] == "Lab server"]')" = '["sk-lab-0123456789"]' ] ||
  fail "the new plan or its key is gone: $(stored '[p["name"] for p in v["profiles"]]')"
[ "$(stored 'v["vlm"]["api_key"]')" = sk-active-0123456789 ] || fail "the active plan's key is gone"
[ "$(stored 'v["asr"]["api_key"]')" = asr-0123456789 ] || fail "the speech key is missing"
[ "$(stat -c %a "$file")" = 600 ] || fail "the settings file is not owner-only: $(stat -c %a "$file")"

# Each core shows the other's changes without a restart.
b_view="$(core_call b get_settings)"
[ "$(json_get "$b_view" 'v["value"]["ui_lang"]')" = en ] || fail "the second core shows another language"
[ "$(json_get "$b_view" '[p["name"] for p in v["value"]["profiles"] if p["name"] == "Lab server"]')" = '["Lab server"]' ] ||
  fail "the second core does not list the new plan"
a_view="$(core_call a get_settings)"
[ "$(json_get "$a_view" 'v["value"]["telemetry_enabled"]')" = false ] || fail "the first core shows another switch"

# A plan deleted in one core stays deleted when the other core then changes something else.
plan_id="$(json_get "$plan" '[p["id"] for p in v["value"]["profiles"] if p["name"] == "Lab server"][0]')"
ok "$(core_call b delete_model_profile "{\"profileId\":\"$plan_id\"}")" "b delete plan"
ok "$(core_call a update_settings '{"payload":{"dpi":200}}')" "a dpi"
[ "$(stored '[p["id"] for p in v["profiles"] if p["id"] == "'"$plan_id"'"]')" = '[]' ] ||
  fail "the deleted plan came back"
[ "$(stored 'v["options"]["dpi"]')" = 200 ] || fail "dpi not stored"

# A restart reads the same settings.
start_core c
c_view="$(core_call c get_settings)"
[ "$(json_get "$c_view" '[v["value"]["ui_lang"], v["value"]["telemetry_enabled"], v["value"]["dpi"]]')" = '["en", false, 200]' ] ||
  fail "after a restart: $(json_get "$c_view" '[v["value"]["ui_lang"], v["value"]["telemetry_enabled"], v["value"]["dpi"]]')"

# A settings file that cannot be read is set aside whole before the next save, never overwritten.
printf '{"ui_lang": "ja", not json' >"$file"
ok "$(core_call b update_settings '{"payload":{"chat_send_key":"mod_enter"}}')" "b after a broken file"
aside=("$VANTREL_VAULT_ROOT"/.vantrel.secret.json.corrupt-*)
[ -f "${aside[0]}" ] || fail "the unreadable file was not set aside"
[ "$(cat "${aside[0]}")" = '{"ui_lang": "ja", not json' ] || fail "the file set aside was changed"
[ "$(stored 'v["chat_send_key"]')" = mod_enter ] || fail "no new file after the broken one"
[ "$(stored 'v["ui_lang"]')" = en ] || fail "the new file lost the language the cores held"
echo "ok"
