"""The stand-in's search finds text as it is typed: the shared table of the search form, on a
real database; snippets show the stored text; blocks without a word are no vector candidates."""

import json
import os
import sqlite3
import tempfile
import unittest

from core import embedding, search, store
from tests import fixtures as fx

CASE = "case_t1"
TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "data",
                     "text_fold.json")


def matches():
    with open(TABLE, encoding="utf-8") as f:
        return json.load(f)["matches"]


def add_blocks(db, texts, fold=True):
    """One document with a block per text (ids blk_0, blk_1, ...)."""
    conn = sqlite3.connect(db, isolation_level=None)
    conn.execute("BEGIN IMMEDIATE")
    conn.execute("INSERT OR IGNORE INTO documents (id, case_id, doc_title) VALUES ('doc_f', ?, 'F')", (CASE,))
    conn.execute("INSERT OR IGNORE INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('pg_f', ?, 'doc_f', 1)",
                 (CASE,))
    start = conn.execute("SELECT COUNT(*) FROM blocks").fetchone()[0]
    conn.executemany("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) "
                     "VALUES (?, ?, 'doc_f', 'pg_f', ?, ?)",
                     [(f"blk_{start + i}", CASE, start + i, t) for i, t in enumerate(texts)])
    if fold:
        store.fold_pending(conn)
    conn.execute("COMMIT")
    conn.close()


class FoldedSearch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.db = fx.new_db(os.path.join(self.tmp.name, "vault"), CASE)

    def tearDown(self):
        search.close_kept_connections()
        self.tmp.cleanup()

    def test_every_match_of_the_shared_table(self):
        cases = matches()
        add_blocks(self.db, [c["stored"] for c in cases])
        for i, c in enumerate(cases):
            for mode in ("exact", "hybrid"):
                with self.subTest(c["name"], mode=mode):
                    hits = search.search(self.db, CASE, c["query"], mode=mode, limit=0)
                    self.assertEqual(f"blk_{i}" in [h["block_id"] for h in hits], c["found"])

    def test_snippets_show_the_stored_text(self):
        long_text = "前言 " * 60 + "ＵＮＩＣＯＤＥ　ｔｅｘｔ and more" + " 结尾" * 60
        add_blocks(self.db, ["Zeit fu\u0308r Kinder", long_text])
        hit = search.search(self.db, CASE, "für", mode="exact")[0]
        self.assertEqual(hit["snippet"], "Zeit fu\u0308r Kinder")
        hit = search.search(self.db, CASE, "unicode text", mode="exact")[0]
        self.assertIn("ＵＮＩＣＯＤＥ ｔｅｘｔ", hit["snippet"])
        self.assertTrue(hit["snippet"].startswith("…"))
        self.assertEqual(hit["snippet"].index("ＵＮＩＣＯＤＥ"), 1 + 60)

    def state(self):
        conn = sqlite3.connect(self.db)
        try:
            return conn.execute("SELECT search_text, folded FROM blocks_search").fetchall()
        finally:
            conn.close()

    def test_text_written_straight_in_is_folded_by_the_next_search(self):
        add_blocks(self.db, ["ＰＬＡＩＮ Words"], fold=False)
        self.assertEqual(self.state(), [("ＰＬＡＩＮ Words", 0)])
        self.assertEqual([h["block_id"] for h in search.search(self.db, CASE, "plain words", mode="exact")],
                         ["blk_0"])
        self.assertEqual(self.state(), [("plain words", 1)])

    def test_a_search_folds_one_batch_and_every_block_is_found(self):
        extra = 44
        # Texts not yet folded are found as written (here in any case), folded or not.
        add_blocks(self.db, [f"Plain Words {i}" for i in range(search.FOLD_BATCH + extra)], fold=False)
        pending = []
        for mode in ("exact", "hybrid", "exact"):
            hits = search.search(self.db, CASE, "plain words", mode=mode, limit=0)
            self.assertEqual(len(hits), search.FOLD_BATCH + extra)
            pending.append(sum(1 for _, folded in self.state() if not folded))
        self.assertEqual(pending, [extra, 0, 0])
        self.assertEqual(self.state()[-1], (f"plain words {search.FOLD_BATCH + extra - 1}", 1))

    def test_while_another_writer_holds_the_lock_text_is_found_as_written(self):
        add_blocks(self.db, ["Plain Words"], fold=False)
        writer = sqlite3.connect(self.db, isolation_level=None)
        writer.execute("BEGIN IMMEDIATE")
        try:
            self.assertEqual([h["block_id"] for h in search.search(self.db, CASE, "plain words", mode="exact")],
                             ["blk_0"])
        finally:
            writer.execute("ROLLBACK")
            writer.close()
        self.assertEqual(self.state(), [("Plain Words", 0)])

    def test_an_edit_is_folded_again(self):
        add_blocks(self.db, ["first text"])
        conn = sqlite3.connect(self.db, isolation_level=None)
        conn.execute("UPDATE blocks SET content_text = 'ＮＥＷ Text' WHERE id = 'blk_0'")
        self.assertEqual(conn.execute("SELECT search_text, folded FROM blocks_search").fetchall(),
                         [("ＮＥＷ Text", 0)])
        self.assertEqual(store.fold_pending(conn), 1)
        conn.close()
        self.assertEqual([h["block_id"] for h in search.search(self.db, CASE, "new text", mode="exact")],
                         ["blk_0"])
        self.assertEqual(search.search(self.db, CASE, "first", mode="exact"), [])

    def test_a_block_without_a_word_is_no_vector_candidate(self):
        texts = ["46", "—", "page 46 of the report"]
        add_blocks(self.db, texts)
        conn = sqlite3.connect(self.db)
        conn.executemany(
            "INSERT INTO block_vectors (block_id, case_id, model_id, dimensions, vector_blob, content_hash) "
            "VALUES (?, ?, ?, 256, ?, ?)",
            [(f"blk_{i}", CASE, embedding.MODEL_ID, embedding.embed_blob(t),
              embedding.vector_digest(embedding.MODEL_ID, t)) for i, t in enumerate(texts)])
        conn.commit()
        self.assertEqual([b for b, _ in search.vector_scan(conn, CASE, "46")], ["blk_2"])
        conn.close()
        for mode in ("semantic", "hybrid"):
            with self.subTest(mode):
                r = search.search_response(self.db, CASE, "46 report", mode=mode, limit=0)
                semantic = [h["block_id"] for h in r["hits"] if h["semantic_score"] is not None]
                self.assertEqual(semantic, ["blk_2"])


if __name__ == "__main__":
    unittest.main()
