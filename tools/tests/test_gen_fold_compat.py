"""The redaction matcher's table of compatibility forms is what tools/gen_fold_compat.py makes from
the stand-in's search form of text."""

import os
import unittest

import gen_fold_compat as gen

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TABLE = os.path.join(ROOT, "runtime", "core", "fold_compat.txt")


class FoldCompatTableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pairs = list(gen.pairs())

    def test_the_table_is_generated_from_the_search_fold(self):
        with open(TABLE, encoding="utf-8") as f:
            self.assertEqual(f.read(), gen.render(self.pairs))

    def test_the_forms_a_reader_sees_as_one_read_as_one(self):
        table = dict(self.pairs)
        for form, read in (("ｶ", "カ"), ("⼈", "人"), ("①", "1"), ("𝐙", "z"), ("Ⓩ", "z"), ("ﬀ", None), ("ß", None),
                           ("，", None), ("\\u3000", None), ("Z", None), ("Ｚ", None)):
            with self.subTest(form=form):
                self.assertEqual(table.get(form), read)


if __name__ == "__main__":
    unittest.main()
