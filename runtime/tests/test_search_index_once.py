"""A block written with its search form given is indexed once, already folded, and is found
exactly as a block written as it is and folded afterwards: the shared table of blocks and queries,
on real databases, including one whose triggers are still of the earlier kind."""

import json
import os
import sqlite3
import tempfile
import unittest

from core import matchtext, search, store
from tests import fixtures as fx

CASE = "case_t1"
TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "data",
                     "search_index_once.json")

# The triggers a project written before search forms could be given still holds.
EARLIER_TRIGGERS = os.path.join(os.path.dirname(TABLE), "earlier_search_triggers.sql")


def table():
    with open(TABLE, encoding="utf-8") as f:
        return json.load(f)


def write_blocks(db, blocks, give, fold=True):
    """The blocks in one document, in one transaction; their search forms given first when `give`;
    then what is left pending folded, as the ingest does. Answers the pending count before the
    fold."""
    conn = store.connect(db)
    try:
        conn.execute("BEGIN IMMEDIATE")
        conn.execute("INSERT OR IGNORE INTO documents (id, case_id, doc_title) VALUES ('doc_f', ?, 'F')", (CASE,))
        conn.execute("INSERT OR IGNORE INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('pg_f', ?, 'doc_f', 1)",
                     (CASE,))
        if give:
            store.give_search_text(conn, [(b["id"], b["text"]) for b in blocks])
        conn.executemany("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text)"
                         " VALUES (?, ?, 'doc_f', 'pg_f', ?, ?)",
                         [(b["id"], CASE, i, b["text"]) for i, b in enumerate(blocks)])
        pending = conn.execute("SELECT COUNT(*) FROM blocks_search WHERE folded = 0").fetchone()[0]
        if fold:
            store.fold_pending(conn)
        conn.execute("COMMIT")
        return pending
    finally:
        conn.close()


def index_rows(db):
    return fx.query(db, "SELECT b.id, s.search_text, s.folded FROM blocks b JOIN blocks_search s"
                        " ON s.block_rowid = b.rowid ORDER BY b.id")


def view_grams(texts):
    """What the engine's view gives for each text as a search form."""
    conn = sqlite3.connect(":memory:")
    try:
        conn.execute("CREATE TABLE blocks_search (block_rowid INTEGER PRIMARY KEY, search_text TEXT)")
        with open(store.SCHEMA_PATH, encoding="utf-8") as f:
            schema = f.read()
        start = schema.index("CREATE VIEW IF NOT EXISTS blocks_grams_text")
        conn.execute(schema[start:schema.index(";", start)])
        conn.executemany("INSERT INTO blocks_search VALUES (?, ?)", list(enumerate(texts)))
        return [r[0] for r in conn.execute("SELECT grams FROM blocks_grams_text ORDER BY block_rowid")]
    finally:
        conn.close()


class SearchIndexOnce(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.cases = table()

    def tearDown(self):
        search.close_kept_connections()
        self.tmp.cleanup()

    def new_db(self, name, earlier_triggers=False):
        db = fx.new_db(os.path.join(self.tmp.name, name), CASE)
        if earlier_triggers:
            conn = sqlite3.connect(db)
            with open(EARLIER_TRIGGERS, encoding="utf-8") as f:
                conn.executescript(f.read())
            conn.close()
        return db

    def hits(self, db, query, mode):
        return sorted(h["block_id"] for h in search.search(db, CASE, query, mode=mode, limit=0,
                                                            fold_pending=False))

    def test_the_given_terms_are_the_views(self):
        with open(os.path.join(os.path.dirname(TABLE), "text_fold.json"), encoding="utf-8") as f:
            fold = json.load(f)
        texts = [b["text"] for b in self.cases["blocks"]]
        texts += [f[k] for f in fold["forms"] for k in ("text", "folded")]
        texts += [m["stored"] for m in fold["matches"]]
        texts += ["", "A", "AbC xyZ", "a\x00b", "\x00", "ÄÖÜ ß İ", "😀 emoji 𠀋 astral", "e\u0301 combining",
                  "\t tab\nline\r\n", "Ｆｕｌｌ", "\u200b\ufeff", "'\"%_\\"]
        texts += [matchtext.search_fold(t) for t in texts]
        want = view_grams(texts)
        for text, grams in zip(texts, want):
            with self.subTest(text=text):
                self.assertEqual(store.search_grams(text), grams)

    def test_a_removed_block_leaves_no_term_behind(self):
        db = self.new_db("removed")
        blocks = self.cases["blocks"]
        write_blocks(db, blocks, give=True)
        terms = {t for b in blocks for t in (store.search_grams(matchtext.search_fold(b["text"])) or "").split()}
        conn = store.connect(db)
        conn.execute("DELETE FROM blocks WHERE id IN (%s)" % ",".join("?" * len(blocks)), [b["id"] for b in blocks])
        left = [t for t in sorted(terms)
                if conn.execute("SELECT rowid FROM blocks_grams WHERE blocks_grams MATCH ?", (f'"{t}"',)).fetchone()]
        conn.close()
        self.assertGreater(len(terms), 50)
        self.assertEqual(left, [])

    def test_a_given_form_is_indexed_folded_at_once(self):
        db = self.new_db("given")
        blocks = self.cases["blocks"]
        self.assertEqual(write_blocks(db, blocks, give=True, fold=False), 0)
        self.assertEqual(fx.query(db, "SELECT COUNT(*) FROM blocks_search_given"), [(0,)])
        want = sorted((b["id"], matchtext.search_fold(b["text"]), 1) for b in blocks)
        self.assertEqual(index_rows(db), want)
        conn = sqlite3.connect(db)
        conn.execute("INSERT INTO blocks_fts(blocks_fts, rank) VALUES ('integrity-check', 1)")
        conn.close()

    def test_every_way_of_writing_stores_the_same_index_and_finds_the_same_blocks(self):
        ways = {
            "given": (self.new_db("given"), True),
            "written as it is, then folded": (self.new_db("plain"), False),
            "given, on earlier triggers": (self.new_db("earlier", earlier_triggers=True), True),
        }
        for name, (db, give) in ways.items():
            write_blocks(db, self.cases["blocks"], give=give)
        rows = {name: index_rows(db) for name, (db, _) in ways.items()}
        for name, (db, _) in ways.items():
            with self.subTest(name):
                self.assertEqual(rows[name], rows["written as it is, then folded"])
                self.assertEqual(fx.query(db, "SELECT COUNT(*) FROM blocks_search WHERE folded = 0"), [(0,)])
                self.assertEqual(fx.query(db, "SELECT COUNT(*) FROM blocks_search_given"), [(0,)])
            for q in self.cases["queries"]:
                for mode in ("exact", "hybrid"):
                    with self.subTest(name, query=q["name"], mode=mode):
                        self.assertEqual(self.hits(db, q["query"], mode), sorted(q["hits"]))

    def test_a_changed_text_is_indexed_in_its_new_form_and_a_stale_form_is_never_used(self):
        db = self.new_db("changed")
        write_blocks(db, [{"id": "blk_a", "text": "ﬁrst text"}, {"id": "blk_b", "text": "ＯＬＤ words"}], give=True)
        conn = store.connect(db)
        conn.execute("BEGIN IMMEDIATE")
        store.give_search_text(conn, [("blk_a", "ﬁnal text")])
        # A form given for another text than the one written is not taken.
        store.give_search_text(conn, [("blk_b", "something else")])
        conn.execute("UPDATE blocks SET content_text = 'ﬁnal text' WHERE id = 'blk_a'")
        conn.execute("UPDATE blocks SET content_text = 'ＮＥＷ words' WHERE id = 'blk_b'")
        self.assertEqual(conn.execute("SELECT COUNT(*) FROM blocks_search WHERE folded = 0").fetchone(), (1,))
        store.fold_pending(conn)
        conn.execute("COMMIT")
        conn.close()
        self.assertEqual(index_rows(db), [("blk_a", "final text", 1), ("blk_b", "new words", 1)])
        self.assertEqual(fx.query(db, "SELECT COUNT(*) FROM blocks_search_given"), [(0,)])
        self.assertEqual(self.hits(db, "final", "exact"), ["blk_a"])
        self.assertEqual(self.hits(db, "first", "exact"), [])
        self.assertEqual(self.hits(db, "new words", "exact"), ["blk_b"])

    def test_the_ingest_leaves_nothing_to_fold(self):
        vault = os.path.join(self.tmp.name, "ingest")
        db = fx.new_db(vault, CASE)
        texts = [b["text"] for b in self.cases["blocks"] if b["text"] and "\n" not in b["text"]]
        src = fx.write(os.path.join(self.tmp.name, "in", "notes.md"), "\n\n".join(texts).encode())
        run_dir = os.path.join(vault, "out", "vault", "runs", CASE, "notes")
        code, _, _, err = fx.run_engine("office", src, run_dir)
        self.assertEqual(code, 0, err)
        code, _, err = fx.run_cli(db, vault, "ingest", "--case-id", CASE, "--output-dir", run_dir,
                                  "--source-file", src)
        self.assertEqual(code, 0, err)
        rows = fx.query(db, "SELECT b.content_text, s.search_text, s.folded FROM blocks b JOIN blocks_search s"
                            " ON s.block_rowid = b.rowid")
        self.assertGreaterEqual(len(rows), len(texts))
        for text, folded, flag in rows:
            self.assertEqual((folded, flag), (matchtext.search_fold(text), 1))
        self.assertEqual(fx.query(db, "SELECT COUNT(*) FROM blocks_search_given"), [(0,)])
        self.assertTrue(self.hits(db, "financial office", "exact"))


if __name__ == "__main__":
    unittest.main()
