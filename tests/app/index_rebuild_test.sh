#!/usr/bin/env bash
# A project made by the first releases (one trigram index over the block text), opened by real
# cores: the check at start-up only begins the rebuild of its text indexes, which runs beside the
# commands. A core killed halfway leaves it to the next, which takes it up where it was; an import
# started meanwhile is answered at once and ends while the rebuild goes on; searches answer
# from the index the project had; at the end the new indexes are whole, the progress was
# reported to its end, and the write-ahead log is small again.
# usage: index_rebuild_test.sh path/to/vantrel
set -euo pipefail
# shellcheck source=support/cores.sh
. "$(dirname "$0")/support/cores.sh"
cores_setup "$1"
earlier="$(cd "$(dirname "$0")/../data" && pwd)/earlier_text_indexes.sql"
blocks=40000
db="$VANTREL_VAULT_ROOT/out/vault/vantrel.db"
ok() { [ "$(json_get "$1" 'v["ok"]')" = true ] || fail "$2: ${1:0:400}"; }
sql() { python3 -c 'import sqlite3,sys; r=sqlite3.connect(sys.argv[1]).execute(sys.argv[2]).fetchone(); print("" if r is None else r[0])' "$db" "$1"; }
under_way() { [ "$(sql "SELECT COUNT(*) FROM sqlite_master WHERE name = 'rebuild_text_indexes'")" = 1 ]; }
ended() { ! under_way; }
mark() { sql "SELECT done_rowid FROM rebuild_text_indexes"; }
moved_on() { under_way && [ "$(mark)" -gt 0 ]; }
jobs_running() { ls "$VANTREL_VAULT_ROOT/out/jobs/" 2>/dev/null | grep -q '\.job$'; }
no_jobs() { ! jobs_running; }

start_core a
created="$(core_call a create_case '{"name": "旧课题", "securityLevel": "local_only"}')"
ok "$created" "create_case"
case_id="$(json_get "$created" 'v["value"]["id"]')"
kill_core a
python3 - "$db" "$case_id" "$blocks" "$earlier" <<'PY'
import sqlite3, sys
db, case_id, n, earlier = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
c = sqlite3.connect(db)
c.executescript(open(earlier, encoding="utf-8").read())
c.execute("INSERT INTO documents (id, case_id, doc_title) VALUES ('doc_old', ?, '账簿')", (case_id,))
c.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('pg_old', ?, 'doc_old', 1)", (case_id,))
texts = ["第%d条 借款利息按月支付", "Loan agreement %d", "ＬＯＡＮ　ＡＧＲＥＥＭＥＮＴ 利 %d"]
c.executemany("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) "
              "VALUES (?, ?, 'doc_old', 'pg_old', ?, ?)",
              [("blk_%d" % i, case_id, i, texts[i % 3] % i) for i in range(n)])
c.commit()
PY
with_interest="$(sql "SELECT COUNT(*) FROM blocks WHERE content_text LIKE '%借款利息%'")"
loans="$(sql "SELECT COUNT(*) FROM blocks WHERE content_text LIKE 'loan agreement%' OR content_text LIKE 'ＬＯＡＮ%'")"

# The first core begins the rebuild and is killed halfway.
start_core b
wait_for 60 moved_on || fail "no rebuild under way: $(tail -5 "$root/b.err")"
kill_core b
under_way || fail "the rebuild ended before the core could be killed"
killed_at="$(mark)"

# The next takes it up; an import meanwhile is answered while the rebuild is under way.
start_core c
curl -s -N "$c_url/events?token=$c_token" >"$root/c.events" &
events=$!
printf '借款合同约定年利率，逾期支付违约金。\n' >"$root/note.txt"
started="$(core_call c start_batch_import "{\"req\": {\"case_id\": \"$case_id\", \"items\": [{\"pdf_path\": \"$root/note.txt\"}]}}")"
ok "$started" "start_batch_import"
under_way || fail "the import was answered only after the rebuild"
[ "$(mark)" -ge "$killed_at" ] || fail "the rebuild began again from the start ($(mark) < $killed_at)"
found="$(core_call c search_evidence "{\"caseId\":\"$case_id\",\"query\":\"借款利息\",\"mode\":\"exact\",\"limit\":1,\"offset\":0}")"
ok "$found" "search during the rebuild"
[ "$(json_get "$found" 'v["value"]["total_matches"]')" = "$with_interest" ] ||
  fail "during the rebuild: $(json_get "$found" 'v["value"]["total_matches"]') of $with_interest blocks found"
wait_for 5 jobs_running || true
wait_for 120 no_jobs || fail "the import never ended: $(tail -5 "$root/c.err")"
under_way || echo "note: the rebuild ended before the import" >&2
wait_for 150 ended || fail "the rebuild never ended: $(tail -5 "$root/c.err")"

# The new indexes are whole and the project is searched with them.
python3 - "$db" <<'PY' || fail "the rebuilt indexes are not whole"
import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
c.execute("INSERT INTO blocks_fts(blocks_fts, rank) VALUES ('integrity-check', 1)")
c.execute("INSERT INTO blocks_grams(blocks_grams) VALUES ('integrity-check')")
blocks = c.execute("SELECT COUNT(*) FROM blocks").fetchone()[0]
search = c.execute("SELECT COUNT(*) FROM blocks b JOIN blocks_search s ON s.block_rowid = b.rowid").fetchone()[0]
assert blocks == search == c.execute("SELECT COUNT(*) FROM blocks_search").fetchone()[0], (blocks, search)
assert not c.execute("SELECT name FROM sqlite_master WHERE name LIKE 'rebuild%'").fetchall()
# The character terms of a sample of blocks, as the view gives them.
for rowid, in c.execute("SELECT block_rowid FROM blocks_search ORDER BY random() LIMIT 200").fetchall():
    grams = c.execute("SELECT grams FROM blocks_grams_text WHERE block_rowid = ?", (rowid,)).fetchone()[0]
    for term in set((grams or "").split()):
        hit = c.execute("SELECT COUNT(*) FROM blocks_grams WHERE blocks_grams MATCH ? AND rowid = ?",
                        ('"%s"' % term, rowid)).fetchone()[0]
        assert hit == 1, (rowid, term)
PY
found="$(core_call c search_evidence "{\"caseId\":\"$case_id\",\"query\":\"ｌｏａｎ ａｇｒｅｅｍｅｎｔ\",\"mode\":\"exact\",\"limit\":1,\"offset\":0}")"
ok "$found" "search after the rebuild"
[ "$(json_get "$found" 'v["value"]["total_matches"]')" = "$loans" ] ||
  fail "after the rebuild: $(json_get "$found" 'v["value"]["total_matches"]') blocks found for the folded words"
found="$(core_call c search_evidence "{\"caseId\":\"$case_id\",\"query\":\"违约金\",\"mode\":\"exact\",\"limit\":1,\"offset\":0}")"
[ "$(json_get "$found" 'v["value"]["total_matches"]')" = 1 ] || fail "the imported note is not found: ${found:0:300}"

log_small() { [ "$(stat -c %s "$db-wal" 2>/dev/null || echo 0)" -lt $((4 * 1024 * 1024)) ]; }
wait_for 30 log_small || fail "write-ahead log of $(stat -c %s "$db-wal") bytes after the rebuild"
reported_done() { grep -q '"stage":"done"' "$root/c.events"; }
wait_for 10 reported_done || fail "no end of the rebuild reported: $(grep search-index "$root/c.events" | tail -3)"
grep -q '"stage":"grams"' "$root/c.events" || fail "the character-gram index was not reported in place"
kill "$events" 2>/dev/null || true
echo "ok"
