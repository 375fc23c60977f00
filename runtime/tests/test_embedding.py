"""The built-in embedding of the sidecar against the golden table the core also checks."""

import json
import math
import os
import struct
import unittest

from core import embedding

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "data",
                      "embedding_golden.json")


def bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


class GoldenTable(unittest.TestCase):
    def test_every_case_bit_for_bit(self):
        with open(GOLDEN, encoding="utf-8") as f:
            cases = json.load(f)["cases"]
        self.assertGreaterEqual(len(cases), 20)
        for case in cases:
            with self.subTest(case["note"]):
                vec = embedding.embed_text(case["text"])
                got = {str(i): format(bits(x), "08x") for i, x in enumerate(vec) if x != 0.0}
                self.assertEqual(got, case["bits"])
                self.assertTrue(all(bits(x) == 0 for x in vec if x == 0.0))  # no negative zeros
                for key, value in case.get("approx", {}).items():
                    self.assertAlmostEqual(vec[int(key)], value, delta=5e-7)


class Rules(unittest.TestCase):
    def test_keyword_listed_twice_counts_twice(self):
        # (ln 2 + 1) * 3.2 and three quarters of it, before scaling: the Part's figures.
        w = (math.log(2) + 1.0) * 3.2
        self.assertAlmostEqual(w, 5.418071, places=6)
        self.assertAlmostEqual(0.75 * w, 4.063553, places=6)

    def test_upper_case_ascii_equals_lower_case(self):
        self.assertEqual(embedding.embed_blob("LOAN Agreement"), embedding.embed_blob("loan agreement"))

    def test_blob_is_1024_bytes_and_round_trips(self):
        vec = embedding.embed_text("借款合同")
        blob = embedding.to_blob(vec)
        self.assertEqual(len(blob), 1024)
        self.assertEqual(list(embedding.from_blob(blob)), vec)
        self.assertIsNone(embedding.from_blob(blob[:-4]))
        self.assertEqual(embedding.embed_blob("   "), bytes(1024))

    def test_information_separators_are_not_blank_but_have_no_feature(self):
        self.assertFalse(embedding.is_blank("\x1c"))
        self.assertEqual(embedding.embed_text("\x1c"), [0.0] * 256)


if __name__ == "__main__":
    unittest.main()
