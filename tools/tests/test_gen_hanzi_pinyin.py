"""The sidecar's table of the Mandarin reading of Chinese characters in names is what
tools/gen_hanzi_pinyin.py makes from Debian's Unihan files (scripts/apt-packages.txt installs
unicode-data)."""

import io
import os
import unittest
from contextlib import redirect_stdout

import gen_hanzi_pinyin as gen

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TABLE = os.path.join(ROOT, "runtime", "core", "hanzi_pinyin.txt")


class PinyinTableTest(unittest.TestCase):
    def test_the_table_is_generated_from_unihan(self):
        if not os.path.exists(os.path.join(gen.DEFAULT_DIR, "Unihan_Readings.txt.bz2")):
            self.fail(f"{gen.DEFAULT_DIR} has no Unihan files: install unicode-data (scripts/apt-packages.txt)")
        out = io.StringIO()
        with redirect_stdout(out):
            gen.main(["gen_hanzi_pinyin.py"])
        with open(TABLE, encoding="utf-8") as f:
            self.assertEqual(f.read(), out.getvalue())

    def test_family_names_read_as_family_names_in_plain_letters(self):
        table = gen.table(gen.DEFAULT_DIR)
        for ch, want in (("张", "zhang"), ("孙", "sun"), ("李", "li"), ("曾", "zeng"), ("单", "shan"), ("吕", "lu"),
                         ("耿", "geng")):
            self.assertEqual(table[ch], want, ch)
        self.assertTrue(all(v.isascii() and v.isalpha() for v in table.values()))
