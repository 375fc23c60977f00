"""Replacing stays byte for byte what it was on a fixed set of entries and texts
(data/redaction_golden.json): overlapping entries and prefixes, aliases, a disabled entry,
names across gaps, case, width, line breaks and control characters."""

import json
import os
import unittest

from core import redaction

GOLDEN = os.path.join(os.path.dirname(__file__), "data", "redaction_golden.json")


class MemoryForms:
    """Form numbers in the order forms are met, as the project's form book gives them."""

    def __init__(self):
        self.numbers = {}

    def number(self, entry, form):
        known = self.numbers.setdefault(entry.id, {})
        return known.setdefault(form, len(known) + 1)


class GoldenReplacingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(GOLDEN, encoding="utf-8") as f:
            cls.doc = json.load(f)
        cls.entries = [redaction.Entry((i, c, t, json.dumps(a, ensure_ascii=False), tok, on, "manual", 0))
                       for i, c, t, a, tok, on in cls.doc["entries"]]

    def test_outputs_with_numbered_forms(self):
        r = redaction.Redactor(self.entries, MemoryForms())
        for n, (text, want) in enumerate(zip(self.doc["texts"], self.doc["with_forms"])):
            with self.subTest(n=n, text=text):
                self.assertEqual(r(text), want)
        self.assertEqual(r.replacements, self.doc["replacements"])
        self.assertEqual(sorted(r.tokens_used), self.doc["tokens_used"])

    def test_outputs_without_forms(self):
        r = redaction.Redactor(self.entries)
        for n, (text, want) in enumerate(zip(self.doc["texts"], self.doc["without_forms"])):
            with self.subTest(n=n, text=text):
                self.assertEqual(r(text), want)

    def test_texts_replaced_together_are_replaced_as_one_by_one(self):
        r = redaction.Redactor(self.entries, MemoryForms())
        texts, got = self.doc["texts"], []
        for i in range(0, len(texts), 7):  # a page of blocks at a time
            got += r.many(texts[i:i + 7])
        self.assertEqual(got, self.doc["with_forms"])
        self.assertEqual(r.replacements, self.doc["replacements"])
        # A text that holds the joining character itself is replaced on its own.
        self.assertEqual(r.many(["张伟\ufffc张伟", "北京大学"]), [r("张伟\ufffc张伟"), r("北京大学")])

    def test_nothing_of_an_enabled_entry_is_left(self):
        r = redaction.Redactor(self.entries)
        for text in self.doc["texts"]:
            self.assertFalse(r.leaks(r(text)), text)


if __name__ == "__main__":
    unittest.main()
