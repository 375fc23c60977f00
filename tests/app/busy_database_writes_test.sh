#!/usr/bin/env bash
# While another process writes to the vault's database (as an import's sidecar does, or another
# window's core), the writes of a core that read first wait for it instead of failing at once with
# the engine's "database is locked": deleting a document, renaming and deleting a group. A real
# database file, a real core, a real second process holding the write lock.
# usage: busy_database_writes_test.sh path/to/vantrel
set -euo pipefail
# shellcheck source=support/cores.sh
. "$(dirname "$0")/support/cores.sh"
cores_setup "$1"
db="$VANTREL_VAULT_ROOT/out/vault/vantrel.db"

ok() { [ "$(json_get "$1" 'v["ok"]')" = true ] || fail "$2: ${1:0:400}"; }

start_core a
created="$(core_call a create_case '{"name":"课题甲","securityLevel":"local_only"}')"
ok "$created" create_case
case_id="$(json_get "$created" 'v["value"]["id"]')"
ok "$(core_call a create_case_group '{"name":"第一组"}')" create_case_group
ok "$(core_call a create_case_group '{"name":"第二组"}')" create_case_group
python3 - "$db" "$case_id" <<'PY'
import sqlite3, sys
conn = sqlite3.connect(sys.argv[1], timeout=30, isolation_level=None)
c = sys.argv[2]
conn.execute("BEGIN IMMEDIATE")
conn.execute("INSERT INTO raw_files (id, case_id, file_name) VALUES ('raw_1', ?, 'a.pdf')", (c,))
for d in ("doc_1", "doc_2"):
    conn.execute("INSERT INTO documents (id, case_id, raw_file_id, doc_title) VALUES (?, ?, 'raw_1', ?)", (d, c, d))
    conn.execute("INSERT INTO pages (id, case_id, doc_id, raw_file_id, seq_page_num) VALUES (?, ?, ?, 'raw_1', 1)", ("p_" + d, c, d))
    conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, content_text) VALUES (?, ?, ?, ?, 'text')", ("b_" + d, c, d, "p_" + d))
conn.execute("COMMIT")
PY

# Holds the write lock for a while, as a long import step does; says when it holds it.
hold_write_lock() {
  python3 - "$db" "$case_id" "$1" >"$root/holder.out" <<'PY' &
import sqlite3, sys, time
conn = sqlite3.connect(sys.argv[1], timeout=30, isolation_level=None)
conn.execute("BEGIN IMMEDIATE")
conn.execute("UPDATE cases SET updated_at = CURRENT_TIMESTAMP WHERE id = ?", (sys.argv[2],))
print("held", flush=True)
time.sleep(float(sys.argv[3]))
conn.execute("COMMIT")
PY
  holder=$!
  holds() { grep -q held "$root/holder.out"; }
  wait_for 20 holds || fail "the lock holder did not start"
}

hold_write_lock 1.5
answer="$(core_call a delete_document '{"docId":"doc_1"}')"
wait "$holder"
ok "$answer" "delete_document beside a writer"
[ "$(python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM documents WHERE id = ?", ("doc_1",)).fetchone()[0])' "$db")" = 0 ] ||
  fail "the document is still there"

hold_write_lock 1.5
answer="$(core_call a rename_case_group '{"oldName":"第一组","newName":"第三组"}')"
wait "$holder"
ok "$answer" "rename_case_group beside a writer"
[ "$(json_get "$answer" 'sorted(v["value"])')" = '["第三组", "第二组"]' ] || fail "groups after the rename: $answer"

hold_write_lock 1.5
answer="$(core_call a delete_case_group '{"name":"第二组"}')"
wait "$holder"
ok "$answer" "delete_case_group beside a writer"
[ "$(json_get "$answer" 'v["value"]')" = '["第三组"]' ] || fail "groups after the delete: $answer"
echo "ok"
