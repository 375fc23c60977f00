"""The search form of text against the table the core's tests also read."""

import json
import os
import unittest

from core import matchtext
from core.search import tokenize

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "data",
                     "text_fold.json")


def table():
    with open(TABLE, encoding="utf-8") as f:
        return json.load(f)


class SharedTable(unittest.TestCase):
    def test_every_form(self):
        forms = table()["forms"]
        self.assertGreaterEqual(len(forms), 25)
        for case in forms:
            with self.subTest(case["name"]):
                self.assertEqual(matchtext.search_fold(case["text"]), case["folded"])
                self.assertEqual(matchtext.search_fold_mapped(case["text"])[0], case["folded"])

    def test_every_match(self):
        matches = table()["matches"]
        self.assertGreaterEqual(len(matches), 20)
        for case in matches:
            with self.subTest(case["name"]):
                stored = matchtext.search_fold(case["stored"])
                found = all(matchtext.search_fold(t) in stored for t in tokenize(case["query"]))
                self.assertEqual(found, case["found"])


class MatchRanges(unittest.TestCase):
    def test_every_case_of_the_shared_table(self):
        with open(os.path.join(os.path.dirname(TABLE), "match_ranges.json"), encoding="utf-8") as f:
            cases = json.load(f)["cases"]
        self.assertGreaterEqual(len(cases), 15)
        for case in cases:
            with self.subTest(case["name"]):
                needles = [matchtext.search_fold(t) for t in tokenize(case["query"])]
                ranges = matchtext.match_ranges(case["text"], needles)
                self.assertEqual(ranges, case["ranges"])
                texts = []
                for a, b in ranges:
                    if case["text"][a:b] not in texts:
                        texts.append(case["text"][a:b])
                self.assertEqual(texts, case["texts"])


class SourceMap(unittest.TestCase):
    def test_each_character_points_at_its_source(self):
        cases = [("ab", [0, 1]), ("  A\n\n  B ", [2, 3, 7]), ("fu\u0308r", [0, 1, 3]),
                 ("read-\n  able", [0, 1, 2, 3, 8, 9, 10, 11]), ("Straße", [0, 1, 2, 3, 4, 4, 5]),
                 ("in\u00adfo", [0, 1, 3, 4])]
        for text, want in cases:
            with self.subTest(text):
                self.assertEqual(matchtext.search_fold_mapped(text)[1], want)


class Words(unittest.TestCase):
    def test_a_word_needs_a_letter(self):
        for text, want in [("46", False), ("1", False), ("—", False), ("(iv) 12.", True),
                           ("- 91 -", False), ("版", True), ("а", True), ("", False),
                           ("Ⅲ", False), ("𝑓", True)]:
            with self.subTest(text):
                self.assertEqual(matchtext.has_word(text), want)


if __name__ == "__main__":
    unittest.main()
