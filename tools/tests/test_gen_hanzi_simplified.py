"""The sidecar's table of the form each Chinese character is read as is what
tools/gen_hanzi_simplified.py makes from Debian's Unihan files (scripts/apt-packages.txt installs
unicode-data)."""

import os
import unittest

import gen_hanzi_simplified as gen

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TABLE = os.path.join(ROOT, "runtime", "core", "hanzi_simplified.txt")


class HanziTableTest(unittest.TestCase):
    def test_the_table_is_generated_from_unihan(self):
        if not os.path.exists(gen.DEFAULT):
            self.fail(f"{gen.DEFAULT} is missing: install unicode-data (scripts/apt-packages.txt)")
        with open(TABLE, encoding="utf-8") as f:
            self.assertEqual(f.read(), gen.render(gen.standard_pairs()))

    def test_folding_is_one_step_and_keeps_simplified_characters(self):
        pairs = dict(gen.simplified_pairs())
        for traditional, simplified in (("張", "张"), ("偉", "伟"), ("劉", "刘"), ("學", "学"), ("後", "后"),
                                        ("髮", "发"), ("檔", "档")):
            self.assertEqual(pairs[traditional], simplified)
        self.assertNotIn("乾", pairs)  # also a simplified character
        self.assertNotIn("张", pairs)
        self.assertFalse(set(pairs.values()) & set(pairs))

    def test_japanese_variant_forms_read_as_one_character(self):
        table = dict(gen.standard_pairs())
        read = lambda text: "".join(table.get(c, c) for c in text)
        for variant, standard in (("髙橋", "高橋"), ("山﨑", "山崎"), ("渡邉", "渡辺"), ("渡邊", "渡辺"), ("長濵", "長浜"),
                                  ("齋藤", "斎藤"), ("澤田", "沢田"), ("𠮷田", "吉田"), ("德川", "徳川"), ("國木田", "国木田"),
                                  ("張偉", "张伟")):
            with self.subTest(variant=variant):
                self.assertEqual(read(variant), read(standard))
        # Two simplified characters stay two, and no character is read twice over.
        for a, b in (("艺", "芸"), ("干", "乾"), ("云", "芸")):
            self.assertNotEqual(read(a), read(b))
        self.assertFalse(set(table.values()) & set(table))
        self.assertTrue(set(dict(gen.simplified_pairs()).items()) <= set(table.items()))


if __name__ == "__main__":
    unittest.main()
