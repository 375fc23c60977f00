"""A source read for one check is read again for the next only when its pages changed: the kept
reading gives the same verdicts as a new one, follows a changed page, and at most a few are kept."""

import unittest

from core import citations, quote_check
from core.academic_sources import Page, Source


def source(doc_id, pages):
    return Source({"id": doc_id, "doc_title": "Law", "doc_type": "book"},
                  [Page(i, "", False, text, []) for i, text in enumerate(pages, 1)], None, 1)


PAGES = ["Law and Letters\nA statute is read as a whole, and each of its words is given force.\n- 1 -",
         "Law and Letters\nThe court does not add words that the legislature left out.\n- 2 -"]
TEXT = "“each of its words is given force”[[cite:b1|1|Law]] and “does not add words”[[cite:b1|2|Law]]"


def states(sources):
    return [(c["state"], c["code"]) for c in citations.check(TEXT, sources)[0]["citations"]]


class KeptReadingTest(unittest.TestCase):
    def setUp(self):
        with quote_check._kept_lock:
            quote_check._kept.clear()

    def test_a_kept_reading_gives_what_a_new_one_gives(self):
        first = citations.check(TEXT, [source("b1", PAGES)])[0]
        self.assertEqual(len(quote_check._kept), 1)
        again = citations.check(TEXT, [source("b1", PAGES)])[0]
        self.assertEqual(len(quote_check._kept), 1)
        self.assertEqual(first, again)
        self.assertEqual(states([source("b1", PAGES)]), [("verified", None)] * 2)
        with quote_check._kept_lock:
            quote_check._kept.clear()
        self.assertEqual(citations.check(TEXT, [source("b1", PAGES)])[0], first)

    def test_a_changed_page_is_read_again(self):
        self.assertEqual(states([source("b1", PAGES)]), [("verified", None)] * 2)
        changed = [PAGES[0].replace("given force", "given no force"), PAGES[1]]
        self.assertEqual(states([source("b1", changed)]), [("flagged", "quote_not_found"), ("verified", None)])
        moved = [PAGES[1], PAGES[0]]  # the same texts on other pages
        self.assertEqual(states([source("b1", moved)]), [("flagged", "quote_on_other_page")] * 2)
        self.assertEqual(states([source("b1", PAGES)]), [("verified", None)] * 2)

    def test_at_most_a_few_readings_are_kept(self):
        for n in range(quote_check.KEPT_READINGS + 3):
            citations.check(TEXT, [source("b1", [PAGES[0] + f"\nline {n}", PAGES[1]])])
        self.assertEqual(len(quote_check._kept), quote_check.KEPT_READINGS)
        # The oldest went first: the last one checked is still kept.
        last = quote_check.reading(source("b1", [PAGES[0] + f"\nline {quote_check.KEPT_READINGS + 2}", PAGES[1]]))
        self.assertIn(last, quote_check._kept.values())


if __name__ == "__main__":
    unittest.main()


class LookalikeLettersTest(unittest.TestCase):
    """A page written with letters of another script that look alike (a translation's converter
    wrote the Latin words of this manual with the Cyrillic і) holds the passage a reader sees on
    it, typed in Latin letters; and a passage copied with them stands on a page in Latin letters."""

    MIXED = ["Переклад\nTob\u0456as Oet\u0456ker wrote th\u0456s \u0456ntroduct\u0456on for every reader.\n- 1 -"]
    PLAIN = ["Preface\nTobias Oetiker wrote this introduction for every reader.\n- 1 -"]

    def verdicts(self, text, pages):
        with quote_check._kept_lock:
            quote_check._kept.clear()
        return [(c["state"], c["code"]) for c in citations.check(text, [source("b1", pages)])[0]["citations"]]

    def test_either_way_the_passage_stands_on_its_page_and_a_changed_word_does_not(self):
        cases = [
            ("“Tobias Oetiker wrote this introduction”[[cite:b1|1|Law]]", self.MIXED, "verified"),
            ("“Tob\u0456as Oet\u0456ker wrote th\u0456s”[[cite:b1|1|Law]]", self.PLAIN, "verified"),
            ("“Tobias Oetiker wrote this preface”[[cite:b1|1|Law]]", self.MIXED, "flagged"),
        ]
        for text, pages, state in cases:
            with self.subTest(text=text):
                self.assertEqual(self.verdicts(text, pages)[0][0], state)

