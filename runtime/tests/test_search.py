"""The sidecar's read-only search and the `embed` verb, on real database files."""

import json
import os
import shutil
import sqlite3
import struct
import tempfile
import unittest
import unittest.mock

from core import embedding, search, vector_cache
from tests import fixtures as fx

CASE = "case_t1"


def unit_blob(index, value=1.0):
    vec = [0.0] * 256
    vec[index] = value
    return struct.pack("<256f", *vec)


class SearchFixture(unittest.TestCase):
    """A small project: two documents of the project and one of another project."""

    BLOCKS = [
        ("blk_a1", CASE, "doc_a", "pg_a1", 0, "verbatim_text", "借款合同约定年利率为百分之十二，借款人应按期还款。", 0.1, None),
        ("blk_a2", CASE, "doc_a", "pg_a2", 0, "verbatim_text", "The loan agreement sets the interest at 12% per year.", None, 0.5),
        ("blk_a3", CASE, "doc_a", "pg_a2", 1, "table", "利息计算表 100_000 元", None, None),
        ("blk_b1", CASE, "doc_b", "pg_b1", 0, "verbatim_text", "判决书：被告应支付原告借款本金及利息。", None, None),
        ("blk_x1", "case_other", "doc_x", "pg_x1", 0, "verbatim_text", "借款合同 loan agreement", None, None),
    ]

    @classmethod
    def setUpClass(cls):
        cls.template_dir = tempfile.TemporaryDirectory()
        cls.template = fx.new_db(os.path.join(cls.template_dir.name, "vault"), CASE)
        conn = sqlite3.connect(cls.template)
        conn.execute("PRAGMA journal_mode = WAL")  # as the core keeps it
        conn.execute("INSERT INTO cases (id, name) VALUES ('case_other', '别的课题')")
        conn.executemany("INSERT INTO documents (id, case_id, doc_title, doc_type) VALUES (?, ?, ?, ?)", [
            ("doc_a", CASE, "A 借款合同", "contract"), ("doc_b", CASE, "B 判决书", "judgment"),
            ("doc_x", "case_other", "X", None)])
        conn.executemany("INSERT INTO pages (id, case_id, doc_id, seq_page_num, image_rel_path) VALUES (?, ?, ?, ?, ?)", [
            ("pg_a1", CASE, "doc_a", 1, "out/a1.png"), ("pg_a2", CASE, "doc_a", 2, "out/a2.png"),
            ("pg_b1", CASE, "doc_b", 1, None), ("pg_x1", "case_other", "doc_x", 1, None)])
        conn.executemany(
            "INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, section_key, content_text, bbox_x1, bbox_y1) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", cls.BLOCKS)
        conn.commit()
        conn.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        conn.close()

    @classmethod
    def tearDownClass(cls):
        cls.template_dir.cleanup()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.vault = os.path.join(self.tmp.name, "vault")
        self.db = os.path.join(self.vault, "out", "vault", "vantrel.db")
        os.makedirs(os.path.dirname(self.db))
        shutil.copyfile(self.template, self.db)
        self.blocks = self.BLOCKS

    def tearDown(self):
        self.tmp.cleanup()

    def exec(self, sql, params=()):
        conn = sqlite3.connect(self.db)
        conn.execute(sql, params)
        conn.commit()
        conn.close()

    def embed(self):
        code, out, err = fx.run_cli(self.db, self.vault, "embed", "--case-id", CASE, "--provider", "local_builtin")
        self.assertEqual(code, 0, err)
        return json.loads(out)


class TokensAndSnippets(unittest.TestCase):
    def test_tokens(self):
        cases = [
            ("  借款  利息 ", ["借款", "利息"]),
            ('"loan agreement" rate', ["loan agreement", "rate"]),
            ("word 'a \"quoted\" b'", ["word", 'a "quoted" b']),
            ('"open group', ["open group"]),
            ("\u3000合同\u3000", ["合同"]),
            ('" "  \'\'', []),
        ]
        for query, want in cases:
            self.assertEqual(search.tokenize(query), want, query)

    def test_escape_like(self):
        self.assertEqual(search.escape_like("50%_a\\b"), "50\\%\\_a\\\\b")

    def test_snippets(self):
        self.assertEqual(search.make_snippet("a\n\n  b", ["x"]), "a b")
        text = "x" * 100 + "match" + "y" * 395
        self.assertEqual(search.make_snippet(text, ["MATCH"]), "…" + text[40:220] + "…")
        text = "x" * 30 + "match" + "y" * 465
        self.assertEqual(search.make_snippet(text, ["match"]), text[:180] + "…")
        self.assertEqual(search.make_snippet(text, ["absent"]), text[:180] + "…")


class Lexical(SearchFixture):
    def test_long_tokens_use_the_trigram_index(self):
        r = search.search_response(self.db, CASE, "loan agreement", mode="exact")
        self.assertEqual(r["effective_mode"], "fts5_trigram")
        self.assertEqual([h["block_id"] for h in r["hits"]], ["blk_a2"])  # both words, this project only
        hit = r["hits"][0]
        self.assertLess(hit["bm25_score"], 0)
        self.assertEqual((hit["match_source"], hit["semantic_score"]), ("lexical", None))
        self.assertEqual(hit["bbox"], None)
        self.assertEqual((hit["doc_title"], hit["seq_page_num"], hit["image_rel_path"]), ("A 借款合同", 2, "out/a2.png"))

    def test_short_tokens_are_substrings_in_title_page_block_order(self):
        r = search.search_response(self.db, CASE, "借 款", mode="exact")
        self.assertEqual(r["effective_mode"], "exact_substring_short_cjk")
        self.assertEqual([h["block_id"] for h in r["hits"]], ["blk_a1", "blk_b1"])
        self.assertTrue(all(h["bm25_score"] is None for h in r["hits"]))
        self.assertEqual(r["hits"][0]["bbox"], {"x1": 0.1, "y1": 0.0, "x2": 0.0, "y2": 0.0})

    def test_mixed_lengths_and_like_escaping(self):
        r = search.search_response(self.db, CASE, "利息 计算表", mode="exact")
        self.assertEqual(r["effective_mode"], "fts5_trigram+like")
        self.assertEqual([h["block_id"] for h in r["hits"]], ["blk_a3"])
        self.assertEqual([h["block_id"] for h in search.search(self.db, CASE, "%", mode="exact")], ["blk_a2"])
        self.assertEqual([h["block_id"] for h in search.search(self.db, CASE, "0_", mode="exact")], ["blk_a3"])

    def test_filters_and_empty_queries(self):
        self.assertEqual([h["block_id"] for h in search.search(self.db, CASE, "借款", mode="exact", doc_id="doc_b")],
                         ["blk_b1"])
        self.assertEqual(search.search(self.db, CASE, "利息", mode="exact", section_key="table")[0]["block_id"], "blk_a3")
        r = search.search_response(os.path.join(self.tmp.name, "missing", "x.db"), CASE, ' " ', mode="semantic")
        self.assertEqual((r["effective_mode"], r["total_hits"], r["hits"]), ("fts5_trigram", 0, []))


class ShortWords(SearchFixture):
    """Words of one or two characters: candidates from the character-gram index, checked with
    LIKE; the answers must be those of the plain scan, which a database without the index gets."""

    EXTRA = [
        ("blk_c1", CASE, "doc_c", None, 0, None, "逾期利"),  # "利息" split over blk_c1 and blk_c2
        ("blk_c2", CASE, "doc_c", None, 1, None, "息按日计算"),
        ("blk_c3", CASE, "doc_c", None, 0, None, "利息"),  # the whole block; ties with blk_c1
        ("blk_c4", CASE, None, None, 0, None, "Ä é Ｋ 😀 AB ab"),
        ("blk_c5", CASE, None, None, 0, None, "ä K \ufffd \uffff"),
        ("blk_c6", CASE, "doc_c", None, 2, None, "tab\there 。"),
    ]
    WORDS = ["利息", "利", "息", "利 息", "ab", "AB", "aB", "a", "k", "K", "Ｋ", "Ä", "ä", "😀", "%", "_", "0_",
             "12", "。", "t", "\ufffd", "\ufffe", "\uffff", "p\0", "利息 ab", "利息 计算表", "zz"]

    def setUp(self):
        super().setUp()
        conn = sqlite3.connect(self.db)
        conn.execute("INSERT INTO documents (id, case_id, doc_title) VALUES ('doc_c', ?, 'C')", (CASE,))
        conn.executemany("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, section_key, content_text, "
                         "bbox_x1, bbox_y1) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, NULL)",
                         [b[:7] for b in self.EXTRA])
        conn.commit()
        conn.close()
        self.plain = os.path.join(self.tmp.name, "plain.db")
        shutil.copyfile(self.db, self.plain)
        conn = sqlite3.connect(self.plain)
        conn.executescript("""
            DROP TRIGGER blocks_grams_after_insert; DROP TRIGGER blocks_grams_before_delete;
            DROP TRIGGER blocks_grams_before_update; DROP TRIGGER blocks_grams_after_update;
            DROP TABLE blocks_grams; DROP VIEW blocks_grams_text;""")
        conn.close()

    def both(self, sql, params=()):
        for db in (self.db, self.plain):
            conn = sqlite3.connect(db)
            conn.execute("PRAGMA foreign_keys = ON")
            conn.execute(sql, params)
            conn.commit()
            conn.close()

    def assert_same_as_plain_scan(self):
        for word in self.WORDS:
            for mode, limit, doc_id in (("exact", None, None), ("exact", 2, None), ("hybrid", 1, None),
                                        ("exact", None, "doc_c")):
                with self.subTest(word=word, mode=mode, limit=limit, doc_id=doc_id):
                    self.assertEqual(self.answer(self.db, word, mode, limit, doc_id),
                                     self.answer(self.plain, word, mode, limit, doc_id))

    @staticmethod
    def answer(db, word, mode, limit, doc_id):
        """The reply, or the refusal of a word the search does not take (a NUL)."""
        try:
            return search.search_response(db, CASE, word, mode=mode, limit=limit, doc_id=doc_id)
        except search.QueryRefused as e:
            return "refused: " + str(e)

    def ids(self, word):
        return [h["block_id"] for h in search.search(self.db, CASE, word, mode="exact", limit=0)]

    def test_indexed_answers_are_the_plain_scan(self):
        self.assert_same_as_plain_scan()
        self.both("UPDATE blocks SET content_text = '无关' WHERE id = 'blk_c3'")
        self.both("DELETE FROM blocks WHERE id = 'blk_a3'")
        self.both("INSERT INTO blocks (id, case_id, doc_id, block_index, content_text) VALUES "
                  "('blk_c7', ?, 'doc_c', 3, '利息利息 AB')", (CASE,))
        self.assert_same_as_plain_scan()

    def test_what_matches(self):
        cases = {
            "利息": ["blk_a3", "blk_b1", "blk_c3"],  # never the split blk_c1|blk_c2
            "ab": ["blk_c4", "blk_c6"],  # "tab"
            "AB": ["blk_c4", "blk_c6"],
            "k": ["blk_c4", "blk_c5"],  # case folds, and the full-width Ｋ is a k
            "Ä": ["blk_c4", "blk_c5"],  # in every script
            "利": ["blk_a1", "blk_a3", "blk_b1", "blk_c1", "blk_c3"],
            "\ufffe": ["blk_c5"],  # LIKE reads U+FFFE as U+FFFD
        }
        for word, want in cases.items():
            with self.subTest(word=word):
                self.assertEqual(self.ids(word), want)

    def test_candidates_come_from_the_index(self):
        self.exec("DROP TRIGGER blocks_grams_after_insert")
        self.exec("INSERT INTO blocks (id, case_id, doc_id, block_index, content_text) VALUES "
                  "('blk_hidden', ?, 'doc_c', 9, '利息')", (CASE,))
        self.assertNotIn("blk_hidden", self.ids("利息"))
        self.assertIn("blk_hidden", [h["block_id"] for h in search.search(self.db, CASE, "利息", mode="exact",
                                                                         doc_id="doc_c")])


class RankedPhrases(SearchFixture):
    """A limited phrase search reads the index's ranks first and the rows of the hits it answers
    last; its answers must be those of the single ordered statement, ties at the cut included."""

    QUERIES = ["借款合同", "loan agreement", "借款合同 利息", "利息计算 表", "借款合同 zz", "借款人"]

    def setUp(self):
        super().setUp()
        conn = sqlite3.connect(self.db)
        conn.executemany("INSERT INTO documents (id, case_id, doc_title) VALUES (?, ?, ?)", [
            ("doc_n", CASE, "Z"), ("doc_e", CASE, ""), ("doc_z", CASE, "Z")])
        conn.executemany("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES (?, ?, ?, ?)", [
            ("pg_z1", CASE, "doc_z", 1), ("pg_z0", CASE, "doc_z", None), ("pg_e3", CASE, "doc_e", 3)])
        rows = []
        # The same texts in many places: equal ranks, told apart by title, page and place.
        for i, (doc, page, section) in enumerate([
                ("doc_z", "pg_z1", "s1"), ("doc_z", "pg_z0", None), ("doc_n", None, "s1"), ("doc_e", "pg_e3", None),
                ("doc_z", "pg_z1", "s2"), (None, None, None), ("doc_a", "pg_a1", "s1"), ("doc_e", None, "s2")]):
            for k, text in enumerate(["借款合同 loan agreement 利息计算表", "借款合同", "loan agreement",
                                      "借款合同 借款合同 利息"]):
                rows.append((f"blk_r{i}_{k}", CASE, doc, page, 7 - i if i % 3 else 2, section, text))
        rows.append(("blk_ro", "case_other", "doc_x", None, 0, None, "借款合同 loan agreement"))
        conn.executemany("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, section_key, content_text) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?)", rows)
        conn.commit()
        conn.close()

    def answers(self, query, mode, limit, doc_id, section_key):
        return search.search_response(self.db, CASE, query, mode=mode, limit=limit, doc_id=doc_id,
                                      section_key=section_key)

    def test_answers_are_the_single_statement(self):
        for query in self.QUERIES:
            for mode in ("exact", "hybrid"):
                for limit in (1, 2, 3, 5, 8, 13, 40, None):
                    for doc_id, section_key in ((None, None), ("doc_z", None), (None, "s1")):
                        with self.subTest(query=query, mode=mode, limit=limit, doc_id=doc_id, section_key=section_key):
                            ranked = self.answers(query, mode, limit, doc_id, section_key)
                            kept = search._MAX_RANKED_ROWS
                            search._MAX_RANKED_ROWS = 0  # every limited phrase search answered by the statement
                            try:
                                single = self.answers(query, mode, limit, doc_id, section_key)
                            finally:
                                search._MAX_RANKED_ROWS = kept
                            self.assertEqual(ranked, single)

    def test_rows_of_other_kinds_leave_it_to_the_statement(self):
        self.exec("UPDATE documents SET doc_title = x'5a' WHERE id = 'doc_z'")  # a blob
        self.exec("UPDATE blocks SET block_index = 'x' WHERE id = 'blk_r1_1'")
        for limit in (1, 3, 12):
            with self.subTest(limit=limit):
                want = [h["block_id"] for h in self.answers("借款合同", "exact", limit, None, None)["hits"]]
                search._MAX_RANKED_ROWS, kept = 0, search._MAX_RANKED_ROWS
                try:
                    self.assertEqual(want, [h["block_id"] for h in
                                            self.answers("借款合同", "exact", limit, None, None)["hits"]])
                finally:
                    search._MAX_RANKED_ROWS = kept

    def test_the_one_statement_of_the_best_ranks_gives_the_rows_of_the_steps(self):
        # Many more equal ranks than the one statement reads: the steps take over past them.
        conn = sqlite3.connect(self.db)
        conn.executemany("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, section_key, content_text) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?)",
                         [(f"blk_t{i:03d}", CASE, ("doc_z", "doc_n", None)[i % 3], ("pg_z1", None)[i % 2], i % 5,
                           ("s1", None)[i % 2], "利息计算 利息计算 表") for i in range(90)])
        conn.commit()
        conn.close()
        read_at_once = search._ranked_at_once
        answered = []

        def counted(*args):
            rows = read_at_once(*args)
            answered.append(rows is not None)
            return rows

        for query in self.QUERIES + ["利息计算 表", "利息计算"]:
            for mode in ("exact", "hybrid"):
                for limit in (1, 2, 3, 5, 8, 13, 40, 2000):
                    for doc_id, section_key in ((None, None), ("doc_z", None), (None, "s1")):
                        with self.subTest(query=query, mode=mode, limit=limit, doc_id=doc_id, section_key=section_key):
                            search._ranked_at_once = counted
                            try:
                                at_once = self.answers(query, mode, limit, doc_id, section_key)
                            finally:
                                search._ranked_at_once = read_at_once
                            search._ranked_at_once = lambda *args: None
                            try:
                                steps = self.answers(query, mode, limit, doc_id, section_key)
                            finally:
                                search._ranked_at_once = read_at_once
                            self.assertEqual(at_once, steps)
        # Both ways were taken: the one statement answered most searches, the steps the rest.
        self.assertGreater(answered.count(True), answered.count(False))
        self.assertIn(False, answered)


class Vectors(SearchFixture):
    def test_embed_verb_stores_builtin_vectors_and_skips_cached_ones(self):
        first = self.embed()
        self.assertEqual(first, {**first, "case_id": CASE, "provider": "local_builtin", "model_id": embedding.MODEL_ID,
                                 "dimensions": 256, "total_blocks": 4, "indexed_blocks": 4, "skipped_cached": 0})
        blob = fx.query(self.db, "SELECT vector_blob FROM block_vectors WHERE block_id = 'blk_a1'")[0][0]
        self.assertEqual(blob, embedding.embed_blob(self.blocks[0][6]))
        self.exec("UPDATE blocks SET content_text = '新的文本：保证人承担连带责任' WHERE id = 'blk_a3'")
        second = self.embed()
        self.assertEqual((second["skipped_cached"], second["indexed_blocks"]), (3, 4))
        self.assertEqual(fx.query(self.db, "SELECT model_id, dimensions, is_active FROM embedding_meta"),
                         [(embedding.MODEL_ID, 256, 1)])

    def test_the_vector_scan_starts_with_the_lexical_statement(self):
        # The steps that prepare the lexical statement run first, then the scan is started beside
        # it: the statement that does the engine's work is the next one the search runs.
        self.embed()
        search.close_kept_connections()
        self.addCleanup(search.close_kept_connections)
        ran, started = [], []
        connect = search._connect

        def traced(path):
            conn = connect(path)
            conn.set_trace_callback(ran.append)
            return conn

        scan_beside = search._scan_beside

        def marked(*args):
            started.append(len(ran))
            return scan_beside(*args)

        for query, limit in (("借款合同 loan", 3), ("借款合同 利息", 3), ("loan agreement", None)):
            with self.subTest(query=query, limit=limit):
                want = search.search_response(self.db, CASE, query, mode="hybrid", limit=limit)
                search.close_kept_connections()
                ran.clear()
                started.clear()
                with unittest.mock.patch.object(search, "_connect", traced), \
                        unittest.mock.patch.object(search, "_scan_beside", marked):
                    got = search.search_response(self.db, CASE, query, mode="hybrid", limit=limit)
                self.assertEqual(got, want)
                self.assertEqual(len(started), 1)
                self.assertFalse([sql for sql in ran[:started[0]] if "blocks_fts" in sql])
                # before it, only what the text index reads of itself as the statement is prepared
                at = next(i for i, sql in enumerate(ran) if "blocks_fts MATCH" in sql)
                self.assertEqual([sql for sql in ran[started[0]:at] if "'main'." not in sql], [])

    def test_semantic_and_hybrid(self):
        r = search.search_response(self.db, CASE, "借款合同", mode="semantic")
        self.assertEqual((r["effective_mode"], r["hits"]), ("semantic_unindexed", []))
        self.embed()
        r = search.search_response(self.db, CASE, "借款合同", mode="semantic")
        self.assertEqual(r["effective_mode"], "semantic_vector")
        self.assertEqual(r["hits"][0]["block_id"], "blk_a1")
        self.assertTrue(all(h["match_source"] == "semantic" and h["bm25_score"] is None for h in r["hits"]))
        scores = [h["semantic_score"] for h in r["hits"]]
        self.assertEqual(scores, sorted(scores, reverse=True))
        self.assertTrue(all(s >= 0.16 for s in scores))

        r = search.search_response(self.db, CASE, "借款合同", mode="hybrid", limit=10)
        self.assertEqual(r["effective_mode"], "hybrid_rrf")
        first = r["hits"][0]
        self.assertEqual((first["block_id"], first["match_source"]), ("blk_a1", "both"))
        self.assertIsNotNone(first["bm25_score"])

    def test_a_full_width_query_means_what_its_plain_form_means(self):
        self.embed()
        cases = [("\uff2c\uff2f\uff21\uff2e\u3000\uff21\uff27\uff32\uff25\uff25\uff2d\uff25\uff2e\uff34",
                  "loan agreement"),
                 ("\uff2c\uff4f\uff41\uff4e \u501f\u6b3e\u5408\u540c", "loan 借款合同")]
        for written, plain in cases:
            with self.subTest(written):
                for mode in ("semantic", "hybrid"):
                    want = search.search_response(self.db, CASE, plain, mode=mode, limit=10)
                    self.assertTrue(want["hits"], plain)
                    got = search.search_response(self.db, CASE, written, mode=mode, limit=10)
                    self.assertEqual([(h["block_id"], h["semantic_score"]) for h in got["hits"]],
                                     [(h["block_id"], h["semantic_score"]) for h in want["hits"]])
                    self.assertEqual(got["effective_mode"], want["effective_mode"])
                conn = sqlite3.connect(self.db)
                self.addCleanup(conn.close)
                self.assertEqual(search.vector_scan(conn, CASE, written), search.vector_scan(conn, CASE, plain))
                self.assertEqual(vector_cache.scan(self.db, CASE, written), vector_cache.scan(self.db, CASE, plain))

    def test_threshold_rounding_and_damaged_vectors(self):
        q = embedding.embed_text("学")  # one component of +-1
        i = next(k for k, v in enumerate(q) if v)
        conn = sqlite3.connect(self.db)
        rows = [("blk_a1", unit_blob(i, 0.25 * q[i])), ("blk_a2", unit_blob(i, 0.125 * q[i])),
                ("blk_a3", unit_blob(i, 0.87656 * q[i])), ("blk_b1", unit_blob(i, 1.0)[:1020])]
        texts = dict(conn.execute("SELECT id, content_text FROM blocks"))  # vectors of the current text
        conn.executemany("INSERT INTO block_vectors (block_id, case_id, model_id, dimensions, vector_blob, content_hash) "
                         "VALUES (?, ?, ?, 256, ?, ?)", [(b, CASE, embedding.MODEL_ID, blob,
                                                          embedding.vector_digest(embedding.MODEL_ID, texts.get(b)))
                                                         for b, blob in rows])
        conn.commit()
        pairs = search.vector_scan(conn, CASE, "学")
        self.assertEqual([b for b, _ in pairs], ["blk_a3", "blk_a1"])
        self.assertAlmostEqual(pairs[0][1], 0.8766, places=12)
        conn.execute("UPDATE block_vectors SET vector_blob = ? WHERE block_id = 'blk_a3'",
                     (struct.pack("<256f", *([float("inf")] + [0.0] * 255)),))
        conn.commit()
        self.assertEqual([b for b, _ in search.vector_scan(conn, CASE, "学")], ["blk_a1"])
        self.assertEqual(search.vector_scan(conn, CASE, "学", doc_id="doc_b"), [])
        conn.close()

    def test_keep_rule(self):
        self.assertEqual(search.kept_score(0.16), 0.16)
        self.assertIsNone(search.kept_score(0.1599))
        self.assertIsNone(search.kept_score(float("nan")))
        self.assertEqual(search.kept_score(0.87656), 0.8766)
        self.assertEqual(search.kept_score(0.16125), 0.1613)  # half away from zero
        self.assertIsNone(search.kept_score(0.123456))

    def test_fusion_weights(self):
        lexical_first = 1.25 / 61
        self.assertAlmostEqual(lexical_first, 0.020492, places=6)
        self.assertAlmostEqual(1.25 / 61 + 1 / 61, 0.036885, places=6)
        self.assertEqual(1.25 / 100, 1 / 80)


class ReadOnly(SearchFixture):
    def test_over_long_queries_are_refused_as_the_core_refuses_them(self):
        self.embed()
        table = fx.over_long_queries()
        self.assertGreaterEqual(len(table), 5)
        for query, lang, want in table:
            for mode in ("hybrid", "exact", "semantic"):
                with self.subTest(query=query[:30], mode=mode):
                    if want is None:
                        search.search_response(self.db, CASE, query, mode=mode, limit=10, lang=lang)
                        continue
                    with self.assertRaises(search.QueryRefused) as cm:
                        search.search_response(self.db, CASE, query, mode=mode, limit=10, lang=lang)
                    self.assertEqual(str(cm.exception), want)
                    self.assertIsInstance(cm.exception, search.SearchError)

    def test_search_writes_nothing(self):
        self.embed()
        os.chmod(self.db, 0o444)
        try:
            before = os.stat(self.db).st_mtime_ns
            self.assertTrue(search.search(self.db, CASE, "借款合同 利息"))
            self.assertEqual(os.stat(self.db).st_mtime_ns, before)
        finally:
            os.chmod(self.db, 0o644)


if __name__ == "__main__":
    unittest.main()
