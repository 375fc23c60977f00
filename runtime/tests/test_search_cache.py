"""The in-process cache of block vectors: the same pairs as the plain scan, and never stale."""

import os
import random
import shutil
import sqlite3
import struct
import tempfile
import time
import unittest

from core import embedding, search, vector_cache
from tests import fixtures as fx

CASE = "case_t1"
QUERIES = ["借款合同 违约金", "loan agreement", "利息", "保证人承担连带责任的借款合同约定了年利率和逾期利息",
           "判决书 送达 诉讼时效", "学"]


def blob(values):
    return struct.pack("<256f", *values)


def random_vector(rng, query_dims):
    """Mostly the query's own dimensions, so that many rows pass the threshold and scores crowd."""
    vec = [0.0] * 256
    for d in rng.sample(range(256), 12) + rng.sample(query_dims, min(6, len(query_dims))):
        vec[d] = rng.choice([-1, 1]) * rng.random()
    norm = sum(v * v for v in vec) ** 0.5
    return [v / norm for v in vec]


class CacheFixture(unittest.TestCase):
    ROWS = 1500

    @classmethod
    def setUpClass(cls):
        cls.template_dir = tempfile.TemporaryDirectory()
        cls.template = fx.new_db(os.path.join(cls.template_dir.name, "vault"), CASE)
        rng = random.Random(7)
        query_dims = sorted({i for q in QUERIES for i, v in enumerate(embedding.embed_text(q)) if v})
        conn = sqlite3.connect(cls.template)
        conn.execute("PRAGMA journal_mode = WAL")
        conn.execute("INSERT INTO cases (id, name) VALUES ('case_other', '别的课题')")
        blocks, vectors = [], []
        for i in range(cls.ROWS):
            case = CASE if i % 10 else "case_other"
            blocks.append((f"blk_{i:05d}", case, f"doc_{i % 7}", f"第 {i} 段"))
            vec = random_vector(rng, query_dims)
            if i % 97 == 0:
                vec = list(vectors[-1][2]) if vectors else vec  # equal scores: read order decides
            vectors.append((f"blk_{i:05d}", case, vec))
        odd = {5: [float("nan")] + [0.0] * 255,        # damaged: left out
               15: [0.0] * 255 + [float("-inf")],      # damaged: left out
               25: [3.0 if v else 0.0 for v in embedding.embed_text("利息")]}  # outside [-1, 1]: kept
        rows = []
        for block_id, case, vec in vectors:
            n = int(block_id[4:])
            rows.append((block_id, case, embedding.MODEL_ID, blob(odd.get(n, vec))))
        rows.append(("blk_00035", CASE, embedding.MODEL_ID + "-other", blob([1.0] * 256)))  # another model
        rows.append(("blk_missing", CASE, embedding.MODEL_ID, blob([0.5] * 256)))  # no block row
        rows[45] = (rows[45][0], rows[45][1], rows[45][2], rows[45][3][:1020])  # short: left out
        conn.executemany("INSERT INTO blocks (id, case_id, doc_id, content_text) VALUES (?, ?, ?, ?)", blocks)
        texts = {b[0]: b[3] for b in blocks}  # vectors of the current text
        conn.executemany("INSERT INTO block_vectors (block_id, case_id, model_id, dimensions, vector_blob, "
                         "content_hash) VALUES (?, ?, ?, 256, ?, ?)",
                         [r + (embedding.vector_digest(embedding.MODEL_ID, texts.get(r[0], "")),) for r in rows])
        conn.commit()
        conn.close()

    @classmethod
    def tearDownClass(cls):
        cls.template_dir.cleanup()

    def setUp(self):
        vector_cache.clear()
        self.addCleanup(vector_cache.clear)
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.db = self.copy("a.db")

    def copy(self, name):
        path = os.path.join(self.tmp.name, name)
        shutil.copyfile(self.template, path)
        return path

    def plain(self, db, query, limit, case=CASE):
        conn = sqlite3.connect(db)
        try:
            return search.vector_scan(conn, case, query, limit=limit)
        finally:
            conn.close()

    def write(self, db, sql, params=()):
        conn = sqlite3.connect(db)
        conn.execute(sql, params)
        conn.commit()
        conn.close()


class SameAnswers(CacheFixture):
    def test_every_query_and_limit_matches_the_plain_scan(self):
        for query in QUERIES:
            for limit in (1, 2, 10, 20, 60, 200, None):
                with self.subTest(query=query, limit=limit):
                    self.assertEqual(vector_cache.scan(self.db, CASE, query, limit), self.plain(self.db, query, limit))
        ids = [b for b, _ in vector_cache.scan(self.db, CASE, "利息", None)]
        self.assertIn("blk_00025", ids)
        self.assertFalse({"blk_00005", "blk_00015", "blk_00045", "blk_missing"} & set(ids))

    def test_random_projects_match_the_plain_scan(self):
        # Weights of a few magnitudes, crowded scores, rows outside [-1, 1] at sampled places and
        # between them: the cached scan's pairs are the plain scan's, score for score.
        rng = random.Random(11)
        words = ["借款", "合同", "违约金", "利息", "loan", "agreement", "判决书", "保证人", "年利率", "送达", "学"]
        for project, rows in enumerate((700, 1200, 2100)):
            db = self.copy(f"r{project}.db")
            self.write(db, "DELETE FROM block_vectors")
            conn = sqlite3.connect(db)
            query_dims = sorted({i for w in words for i, v in enumerate(embedding.embed_text(w)) if v})
            vectors = []
            for i in range(rows):
                vec = random_vector(rng, query_dims)
                if i % rng.choice((16, 17, 48)) == 0:
                    vec = [v * rng.choice((2.0, 5.0)) for v in vec]  # outside [-1, 1]
                block_id = f"blk_{i % self.ROWS:05d}" if i < self.ROWS else f"blk_n{i:05d}"
                vectors.append((block_id, CASE, embedding.MODEL_ID, blob(vec)))
            conn.executemany("INSERT OR IGNORE INTO blocks (id, case_id, content_text) VALUES (?, ?, ?)",
                             [(v[0], CASE, f"第 {v[0]} 段") for v in vectors])
            texts = dict(conn.execute("SELECT id, content_text FROM blocks"))
            conn.executemany("INSERT INTO block_vectors (block_id, case_id, model_id, dimensions, vector_blob, "
                             "content_hash) VALUES (?, ?, ?, 256, ?, ?)",
                             [v + (embedding.vector_digest(embedding.MODEL_ID, texts[v[0]]),) for v in vectors])
            conn.commit()
            conn.close()
            for _ in range(4):
                query = " ".join(rng.sample(words, rng.choice((1, 2, 3))))
                for limit in (1, 20, None):
                    with self.subTest(project=project, query=query, limit=limit):
                        self.assertEqual(vector_cache.scan(db, CASE, query, limit), self.plain(db, query, limit))

    def test_scores_crowded_at_the_limit_keep_every_row_that_can_rank(self):
        # Rows that score the limit-th best, or within the kept score's rounding of it, or just
        # past the margin below it: the pairs are the plain scan's, ties in read order, and the
        # rows rescored are few.
        rng = random.Random(23)
        q = embedding.embed_text("借款合同 违约金")
        db = self.copy("crowd.db")
        self.write(db, "DELETE FROM block_vectors")
        conn = sqlite3.connect(db)
        texts = dict(conn.execute("SELECT id, content_text FROM blocks WHERE case_id = ?", (CASE,)))
        rows = []
        for n, block_id in enumerate(sorted(texts)):
            if n % 15:
                vec = random_vector(rng, [i for i, v in enumerate(q) if v])
            else:  # the query's own vector, a touch smaller: crowded scores near the top
                vec = [v * (0.9 - rng.choice((0.0, 0.0, 1e-5, 4e-5, 1e-4, 2.1e-4, 3e-4)) * rng.randrange(4)) for v in q]
            rows.append((block_id, CASE, embedding.MODEL_ID, blob(vec),
                         embedding.vector_digest(embedding.MODEL_ID, texts[block_id])))
        conn.executemany("INSERT INTO block_vectors (block_id, case_id, model_id, dimensions, vector_blob, "
                         "content_hash) VALUES (?, ?, ?, 256, ?, ?)", rows)
        conn.commit()
        conn.close()
        for limit in (1, 5, 10, 20, 60, 400, None):
            with self.subTest(limit=limit):
                self.assertEqual(vector_cache.scan(db, CASE, "借款合同 违约金", limit),
                                 self.plain(db, "借款合同 违约金", limit))
        # the rows rescored for a short limit are the crowd at its top and few more
        crowded = len(rows[::15])
        key, entry = vector_cache._entry(db, CASE)
        dims = [i for i, v in enumerate(q) if v]
        candidates = vector_cache._candidates(entry, dims, [q[i] for i in dims], 10)
        self.assertLessEqual(len(candidates), crowded + 2 * 10)

    def test_search_replies_are_unchanged(self):
        for mode in ("hybrid", "semantic"):
            for limit in (None, 3):
                cached = search.search_response(self.db, CASE, "借款 利息", mode=mode, limit=limit)
                conn = search._connect(self.db)
                try:
                    hits, effective = search._search(conn, CASE, "借款 利息", mode, limit, None, None,
                                                     search.tokenize("借款 利息"))
                finally:
                    conn.close()
                self.assertEqual((cached["effective_mode"], cached["hits"]), (effective, hits))


class NeverStale(CacheFixture):
    def test_a_new_block_and_an_edited_vector_are_seen_by_the_next_call(self):
        q = embedding.embed_text("利息")
        best = blob([v * 1.0 for v in q])
        before = vector_cache.scan(self.db, CASE, "利息", 5)
        self.write(self.db, "INSERT INTO blocks (id, case_id, content_text) VALUES ('blk_new', ?, '利息')", (CASE,))
        self.write(self.db, "INSERT INTO block_vectors (block_id, case_id, model_id, dimensions, vector_blob, "
                   "content_hash) VALUES ('blk_new', ?, ?, 256, ?, ?)",
                   (CASE, embedding.MODEL_ID, best, embedding.vector_digest(embedding.MODEL_ID, "利息")))
        after = vector_cache.scan(self.db, CASE, "利息", 5)
        self.assertEqual(after[1], ("blk_new", 1.0))  # after the row of components outside [-1, 1]
        self.assertEqual(after, self.plain(self.db, "利息", 5))
        self.write(self.db, "UPDATE block_vectors SET vector_blob = ? WHERE block_id = 'blk_new'",
                   (blob([-v for v in q]),))
        self.assertEqual(vector_cache.scan(self.db, CASE, "利息", 5), before)

    def test_a_vector_of_edited_text_is_not_searched(self):
        top = vector_cache.scan(self.db, CASE, "利息", 5)
        self.assertEqual(top[0][0], "blk_00025")
        self.write(self.db, "UPDATE blocks SET content_text = '已改写的正文' WHERE id = 'blk_00025'")
        after = vector_cache.scan(self.db, CASE, "利息", 5)
        self.assertNotIn("blk_00025", [b for b, _ in after])
        self.assertEqual(after, self.plain(self.db, "利息", 5))

    def test_a_replaced_file_is_read_again(self):
        first = vector_cache.scan(self.db, CASE, "利息", 3)
        other = self.copy("b.db")
        self.write(other, "DELETE FROM block_vectors WHERE block_id = ?", (first[0][0],))
        os.replace(other, self.db)
        self.assertEqual(vector_cache.scan(self.db, CASE, "利息", 3), self.plain(self.db, "利息", 3))
        self.assertNotEqual(vector_cache.scan(self.db, CASE, "利息", 3)[0], first[0])


class KeptWhileUnchanged(CacheFixture):
    """The copy is kept while the project's count of vector changes holds, whatever else is
    written; without the counter's triggers any write reloads it."""

    def entry(self):
        vector_cache.scan(self.db, CASE, "利息", 5)
        return vector_cache._entries[(os.path.abspath(self.db), CASE)]

    def test_other_writes_keep_the_copy_and_vector_changes_are_followed_row_by_row(self):
        first = self.entry()
        self.write(self.db, "UPDATE cases SET name = '改名' WHERE id = ?", (CASE,))
        self.write(self.db, "INSERT INTO blocks (id, case_id, content_text) VALUES ('blk_plain', ?, '利息')", (CASE,))
        self.write(self.db, "DELETE FROM block_vectors WHERE case_id = 'case_other'")  # another project's
        self.assertIs(self.entry(), first)
        for sql in ("UPDATE blocks SET section_key = 's' WHERE id = 'blk_00001'",
                    "DELETE FROM block_vectors WHERE block_id = 'blk_00002'",
                    "DELETE FROM blocks WHERE id = 'blk_00003'"):
            with self.subTest(sql=sql):
                before = self.entry()
                loads, rows = vector_cache.counters["loads"], vector_cache.counters["followed_rows"]
                self.write(self.db, sql)
                self.assertIs(self.entry(), before)  # brought forward, not read again
                self.assertEqual(vector_cache.counters["loads"], loads)
                self.assertEqual(vector_cache.counters["followed_rows"], rows + 1)
                self.assertEqual(vector_cache.scan(self.db, CASE, "利息", 5), self.plain(self.db, "利息", 5))

    def test_edited_vectors_of_every_span_are_mended_in_place(self):
        kept = vector_cache._SPAN_ROWS
        vector_cache._SPAN_ROWS = 97  # many spans, the last one short
        self.addCleanup(setattr, vector_cache, "_SPAN_ROWS", kept)
        rng = random.Random(5)
        first = self.entry()
        for query in QUERIES[:3]:
            vector_cache.scan(self.db, CASE, query, 20)  # the query's columns are made
        for block in ("blk_00011", "blk_00250", "blk_00777", "blk_01401", "blk_01499"):
            q = embedding.embed_text(rng.choice(QUERIES[:3]))
            values = [v * rng.choice((0.5, 1.0, -1.0, 2.5)) for v in q]  # 2.5: outside [-1, 1]
            self.write(self.db, "UPDATE block_vectors SET vector_blob = ? WHERE block_id = ?", (blob(values), block))
            for query in QUERIES[:3]:
                for limit in (1, 20, None):
                    with self.subTest(block=block, query=query, limit=limit):
                        self.assertEqual(vector_cache.scan(self.db, CASE, query, limit), self.plain(self.db, query, limit))
                        self.assertEqual(first.top_scale, max(first.scales))  # the bound follows the edit
        # the largest scale of all grows, then shrinks back: the scan's bound follows both
        q = embedding.embed_text(QUERIES[0])
        one_hot = [5.0 if i == q.index(max(q)) else 0.0 for i in range(256)]  # past the row of 3.0s
        for values in (one_hot, q):
            self.write(self.db, "UPDATE block_vectors SET vector_blob = ? WHERE block_id = 'blk_00301'", (blob(values),))
            for limit in (1, 20):
                self.assertEqual(vector_cache.scan(self.db, CASE, QUERIES[0], limit), self.plain(self.db, QUERIES[0], limit))
            self.assertEqual(first.top_scale, max(first.scales))
        self.assertIs(self.entry(), first)  # followed row by row, never read again

    def test_without_every_trigger_any_write_reloads(self):
        self.write(self.db, "DROP TRIGGER blocks_vector_generation_update")
        first = self.entry()
        self.assertIs(self.entry(), first)
        self.write(self.db, "UPDATE cases SET name = '改名' WHERE id = ?", (CASE,))
        second = self.entry()
        self.assertIsNot(second, first)
        self.write(self.db, "UPDATE blocks SET content_text = '已改写的正文' WHERE id = 'blk_00025'")  # not counted
        self.assertNotIn("blk_00025", [b for b, _ in vector_cache.scan(self.db, CASE, "利息", 5)])


class ForkedChild(CacheFixture):
    def test_a_forked_child_runs_its_own_vector_scans(self):
        want = search.search_response(self.db, CASE, "借款 利息", mode="hybrid", limit=5)  # the parent's worker starts
        pid = os.fork()
        if pid == 0:
            code = 2
            try:
                vector_cache.clear()  # no connection is carried over a fork
                search.close_kept_connections()
                code = 0 if search.search_response(self.db, CASE, "借款 利息", mode="hybrid", limit=5) == want else 3
            finally:
                os._exit(code)
        deadline = time.monotonic() + 30
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            if time.monotonic() > deadline:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                self.fail("the forked child's search never ended")
            time.sleep(0.02)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)


class Projects(CacheFixture):
    def test_two_projects_and_two_files_do_not_mix(self):
        other_db = self.copy("b.db")
        self.write(other_db, "DELETE FROM block_vectors WHERE case_id = ?", (CASE,))
        for db, case in ((self.db, CASE), (self.db, "case_other"), (other_db, CASE), (other_db, "case_other")):
            with self.subTest(db=os.path.basename(db), case=case):
                self.assertEqual(vector_cache.scan(db, case, "loan agreement", 20),
                                 self.plain(db, "loan agreement", 20, case))
        self.assertEqual(vector_cache.scan(other_db, CASE, "loan agreement", 20), [])
        self.assertEqual(len(vector_cache.cached_projects()), 4)

    def test_the_budget_drops_the_least_recently_used_project(self):
        b = self.copy("b.db")
        vector_cache.scan(self.db, CASE, "利息", 5)
        one = vector_cache._entries[(os.path.abspath(self.db), CASE)].size()
        old_budget = vector_cache.BUDGET_BYTES
        self.addCleanup(setattr, vector_cache, "BUDGET_BYTES", old_budget)
        vector_cache.BUDGET_BYTES = one * 2 + one // 20
        vector_cache.scan(b, CASE, "利息", 5)
        vector_cache.scan(self.db, CASE, "利息", 5)  # now the most recently used
        vector_cache.scan(self.db, "case_other", "利息", 5)
        self.assertEqual(vector_cache.cached_projects(),
                         [(os.path.abspath(self.db), CASE), (os.path.abspath(self.db), "case_other")])
        vector_cache.BUDGET_BYTES = 1  # nothing fits: answered all the same, then forgotten
        self.assertEqual(vector_cache.scan(b, CASE, "利息", 5), self.plain(b, "利息", 5))
        self.assertEqual(vector_cache.cached_projects(), [])


if __name__ == "__main__":
    unittest.main()
