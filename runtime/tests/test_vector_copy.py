"""The compact copy of a project's vectors on disk: the layout shared with the core, a new
process mapping it, one written row followed alone, and a damaged or stale copy made again."""

import json
import os
import shutil
import sqlite3
import struct
import tempfile
import unittest

from core import embedding, search, vector_cache
from tests import fixtures as fx

CASE = "case_c1"
FORMAT = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                      "tests", "data", "vector_copy_format.json")
WORDS = ["借款合同", "违约金", "逾期利息", "年利率", "保证人", "租金", "判决书", "loan agreement", "本金"]


def floats(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]


class SharedFormat(unittest.TestCase):
    def test_rows_quantize_as_the_description_says(self):
        with open(FORMAT, encoding="utf-8") as f:
            fmt = json.load(f)
        for row in fmt["rows"]:
            with self.subTest(row=row["name"]):
                values = [0.0] * 256
                for d, bits in row["values"]:
                    values[d] = floats(bits)
                codes, scale = vector_cache.quantize_row(values)
                self.assertEqual(struct.unpack("<I", struct.pack("<f", scale))[0], row["scale_bits"])
                self.assertEqual([[d, c] for d, c in enumerate(codes) if c], row["codes"])
        self.assertEqual(fmt["magic"].encode(), vector_cache.MAGIC)
        self.assertEqual(fmt["header_bytes"], vector_cache.HEADER_BYTES)
        self.assertEqual(fmt["chunk_rows"], vector_cache.CHUNK_ROWS)


class CopyOnDisk(unittest.TestCase):
    ROWS = 1300

    @classmethod
    def setUpClass(cls):
        cls.template_dir = tempfile.TemporaryDirectory()
        cls.template = fx.new_db(os.path.join(cls.template_dir.name, "vault"), CASE)
        conn = sqlite3.connect(cls.template)
        rows = []
        for i in range(cls.ROWS):
            text = "，".join(WORDS[(i * k) % len(WORDS)] for k in range(1, 2 + i % 3))
            rows.append((f"blk_{i:05d}", text))
        conn.executemany("INSERT INTO blocks (id, case_id, doc_id, content_text) VALUES (?, ?, 'doc_a', ?)",
                         [(b, CASE, t) for b, t in rows])
        conn.executemany("INSERT INTO block_vectors (block_id, case_id, model_id, dimensions, vector_blob, "
                         "content_hash) VALUES (?, ?, ?, 256, ?, ?)",
                         [(b, CASE, embedding.MODEL_ID, embedding.embed_blob(t),
                           embedding.vector_digest(embedding.MODEL_ID, t)) for b, t in rows])
        conn.commit()
        conn.close()

    @classmethod
    def tearDownClass(cls):
        cls.template_dir.cleanup()

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.db = os.path.join(self.dir.name, "vantrel.db")
        src, dst = sqlite3.connect(self.template), sqlite3.connect(self.db)
        src.backup(dst)
        src.close()
        dst.close()
        vector_cache.clear()
        self.addCleanup(vector_cache.clear)
        self.min_rows = vector_cache.MIN_FILE_ROWS
        vector_cache.MIN_FILE_ROWS = 0
        self.addCleanup(setattr, vector_cache, "MIN_FILE_ROWS", self.min_rows)
        self.path = vector_cache.copy_path(self.db, CASE)

    def write(self, sql, params=()):
        conn = sqlite3.connect(self.db)
        conn.execute(sql, params)
        conn.commit()
        conn.close()

    def plain(self, query, limit):
        conn = sqlite3.connect(self.db)
        try:
            return search.vector_scan(conn, CASE, query, limit=limit)
        finally:
            conn.close()

    def test_a_new_process_maps_the_copy_and_follows_one_written_row(self):
        q = "借款合同 违约金"
        want = self.plain(q, 20)
        self.assertTrue(want)
        self.assertEqual(vector_cache.scan(self.db, CASE, q, 20), want)
        self.assertTrue(os.path.exists(self.path))
        vector_cache.clear()  # as a new process
        loads, mapped = vector_cache.counters["loads"], vector_cache.counters["mapped"]
        self.assertEqual(vector_cache.scan(self.db, CASE, q, 20), want)
        self.assertEqual(vector_cache.counters["mapped"], mapped + 1)
        self.assertEqual(vector_cache.counters["loads"], loads)
        rows = vector_cache.counters["followed_rows"]
        self.write("UPDATE block_vectors SET vector_blob = ? WHERE block_id = 'blk_00011'",
                   (embedding.embed_blob(q),))
        after = vector_cache.scan(self.db, CASE, q, 20)
        self.assertEqual(after[0][0], "blk_00011")
        self.assertEqual(after, self.plain(q, 20))
        self.assertEqual(vector_cache.counters["followed_rows"], rows + 1)
        self.assertEqual(vector_cache.counters["loads"], loads)

    def test_a_damaged_or_stale_copy_is_made_again(self):
        q = "逾期利息 年利率"
        want = self.plain(q, 10)
        vector_cache.scan(self.db, CASE, q, 10)

        def flip(at):
            with open(self.path, "r+b") as f:
                f.seek(at)
                b = f.read(1)
                f.seek(at)
                f.write(bytes([b[0] ^ 0x5A]))

        def stale():
            self.write("UPDATE block_vectors SET vector_blob = vector_blob WHERE block_id = 'blk_00003'")
            self.write("INSERT INTO block_vector_change_floors(case_id, generation) SELECT case_id, generation "
                       "FROM block_vector_generations WHERE case_id = ? ON CONFLICT(case_id) DO UPDATE SET "
                       "generation = excluded.generation", (CASE,))

        for what, damage in (("a code", lambda: flip(vector_cache.HEADER_BYTES + 999)),
                             ("the header", lambda: flip(30)),
                             ("cut short", lambda: os.truncate(self.path, os.path.getsize(self.path) - 8)),
                             ("stale beyond the list", stale)):
            with self.subTest(what=what):
                damage()
                vector_cache.clear()
                loads, rejected = vector_cache.counters["loads"], vector_cache.counters["rejected"]
                self.assertEqual(vector_cache.scan(self.db, CASE, q, 10), want)
                self.assertEqual(vector_cache.counters["rejected"], rejected + 1)
                self.assertEqual(vector_cache.counters["loads"], loads + 1)
                vector_cache.clear()
                mapped = vector_cache.counters["mapped"]
                self.assertEqual(vector_cache.scan(self.db, CASE, q, 10), want)  # made anew
                self.assertEqual(vector_cache.counters["mapped"], mapped + 1)

    def test_temporaries_of_gone_writers_are_swept_and_a_live_ones_kept(self):
        vector_cache.scan(self.db, CASE, "租金", 5)
        gone = self.path + ".tmp-999999999-1"
        live = self.path + ".tmp-%d-1" % os.getppid()
        for t in (gone, live):
            with open(t, "w") as f:
                f.write("x")
        self.write("UPDATE block_vectors SET vector_blob = vector_blob WHERE block_id = 'blk_00001'")
        self.write("INSERT INTO block_vector_change_floors(case_id, generation) SELECT case_id, generation "
                   "FROM block_vector_generations WHERE case_id = ?", (CASE,))  # read whole, written anew
        self.assertEqual(vector_cache.scan(self.db, CASE, "租金", 5), self.plain("租金", 5))
        self.assertFalse(os.path.exists(gone))
        self.assertTrue(os.path.exists(live))
        os.unlink(live)

    def test_another_databases_copy_is_not_used(self):
        q = "判决书 本金"
        vector_cache.scan(self.db, CASE, q, 10)
        other = os.path.join(self.dir.name, "other", "vantrel.db")
        os.makedirs(os.path.dirname(other))
        shutil.copy(self.db, other)
        os.makedirs(vector_cache.copy_folder(other))
        shutil.copy(self.path, vector_cache.copy_path(other, CASE))  # made for the first file
        rejected = vector_cache.counters["rejected"]
        conn = sqlite3.connect(other)
        try:
            want = search.vector_scan(conn, CASE, q, limit=10)
        finally:
            conn.close()
        self.assertEqual(vector_cache.scan(other, CASE, q, 10), want)
        self.assertEqual(vector_cache.counters["rejected"], rejected + 1)


if __name__ == "__main__":
    unittest.main()
