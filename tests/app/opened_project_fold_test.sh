#!/usr/bin/env bash
# A project database opened while the core runs (the settings' database path), whose block texts
# an older writer left unfolded by the thousand: the rest of what the check at opening folds is
# folded in the background, with no search to do it, until every block is found by its search
# form.
# usage: opened_project_fold_test.sh path/to/vantrel
set -euo pipefail
# shellcheck source=support/cores.sh
. "$(dirname "$0")/support/cores.sh"
cores_setup "$1"
older="$root/older/vantrel.db"
blocks=3000

ok() { [ "$(json_get "$1" 'v["ok"]')" = true ] || fail "$2: ${1:0:400}"; }
open_db() { ok "$(core_call a update_settings "{\"payload\":{\"db_path\":\"$1\"}}")" "opening $1"; }
pending() {
  python3 -c '
import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM blocks_search WHERE folded = 0").fetchone()[0])' "$older"
}
none_pending() { [ "$(pending)" = 0 ]; }

start_core a
first="$(json_get "$(core_call a get_settings)" 'v["value"]["db_path"]')"
[ -n "$first" ] || fail "no database path in the settings"
# The core makes the project's schema, then another database is opened, and the blocks are written
# meanwhile as an older writer wrote them: as they are, to be folded later.
open_db "$older"
open_db "$first"
python3 - "$older" "$blocks" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executescript("""
  INSERT INTO cases (id, name, security_level) VALUES ('case_old', '旧课题', 'local_only');
  INSERT INTO documents (id, case_id, doc_title) VALUES ('doc_old', 'case_old', '账簿');
  INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('pg_old', 'case_old', 'doc_old', 1);
""")
db.executemany(
    "INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) "
    "VALUES (?, 'case_old', 'doc_old', 'pg_old', ?, ?)",
    [("blk_%d" % i, i, "ＬＥＤＧＥＲ entry 账目 %d" % i) for i in range(int(sys.argv[2]))])
db.commit()
PY
[ "$(pending)" = "$blocks" ] || fail "written unfolded: $(pending) of $blocks"

open_db "$older"
wait_for 120 none_pending || fail "still $(pending) texts unfolded after opening"

# A window of one hit answers how many blocks match in all.
found="$(core_call a search_evidence '{"caseId":"case_old","query":"ＬＥＤＧＥＲ ＥＮＴＲＹ","mode":"exact","limit":1,"offset":0}')"
ok "$found" "search"
[ "$(json_get "$found" 'v["value"]["total_matches"]')" = "$blocks" ] ||
  fail "found $(json_get "$found" 'v["value"]["total_matches"]') of $blocks blocks"
echo "ok"
