"""The sidecar's traditional-to-simplified table is what tools/gen_hanzi_simplified.py makes from
Debian's Unihan variants (scripts/apt-packages.txt installs unicode-data)."""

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
            self.assertEqual(f.read(), gen.render(gen.simplified_pairs()))

    def test_folding_is_one_step_and_keeps_simplified_characters(self):
        pairs = dict(gen.simplified_pairs())
        for traditional, simplified in (("張", "张"), ("偉", "伟"), ("劉", "刘"), ("學", "学"), ("後", "后"),
                                        ("髮", "发"), ("檔", "档")):
            self.assertEqual(pairs[traditional], simplified)
        self.assertNotIn("乾", pairs)  # also a simplified character
        self.assertNotIn("张", pairs)
        self.assertFalse(set(pairs.values()) & set(pairs))


if __name__ == "__main__":
    unittest.main()
