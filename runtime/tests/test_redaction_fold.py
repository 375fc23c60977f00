"""Redaction reads a text as the search does: width, case and compatibility forms (ｶ as カ, ⼈
as 人, 𝐙 as z) are one, so a name typed in any of them is replaced, and the leak check finds it
in the same forms."""

import json
import os
import random
import sqlite3
import tempfile
import unicodedata
import unittest

from core import matchtext, redact_export, redact_names, redact_reading, redact_residual, redaction
from tests import fixtures as fx
from tests.test_redaction_names import ENTRIES, FORMS, entry_rows


def fullwidth(text):
    return "".join(chr(ord(c) + 0xFEE0) if "!" <= c <= "~" else c for c in text)


def math_bold(text):
    return "".join(chr(0x1D400 + ord(c) - 65) if "A" <= c <= "Z" else chr(0x1D41A + ord(c) - 97) if "a" <= c <= "z"
                   else c for c in text)


def circled(text):
    return "".join(chr(0x24B6 + ord(c) - 65) if "A" <= c <= "Z" else chr(0x24D0 + ord(c) - 97) if "a" <= c <= "z"
                   else c for c in text)


def radicals(text):
    """CJK characters written as the Kangxi radical or compatibility form that reads as them."""
    other = {}
    for c, read in redact_reading._compat().items():
        if unicodedata.name(chr(c), "").startswith(("KANGXI", "CJK COMPATIBILITY")):
            other.setdefault(read, chr(c))
    return "".join(other.get(c, c) for c in text)


def halfwidth_kana(text):
    half = {read: chr(c) for c, read in redact_reading._compat().items() if 0xFF66 <= c <= 0xFF9D}
    return "".join(half.get(c, c) for c in text)


def fullwidth_upper(text):
    return fullwidth(text.upper())


VARIANTS = [("as typed", str), ("full-width", fullwidth), ("swapped case", str.swapcase), ("upper", str.upper),
            ("mathematical bold", math_bold), ("circled", circled), ("kangxi radicals", radicals),
            ("full-width upper", fullwidth_upper), ("half-width katakana", halfwidth_kana)]
CASE_CHANGED = (str.swapcase, str.upper, fullwidth_upper)


def nfkc_chars(text):
    """Each character that the matcher reads through its compatibility table written in its
    compatibility form (same length, case kept)."""
    out = []
    for c in text:
        if ord(c) in redact_reading._compat():
            plain = unicodedata.normalize("NFKC", c)
            out.append(plain if len(plain) == 1 else redact_reading._compat()[ord(c)])
        else:
            out.append(c)
    return "".join(out)


class CompatTableTest(unittest.TestCase):
    def test_the_table_is_the_search_fold_read_one_character_for_one(self):
        table = redact_reading._compat()
        self.assertGreater(len(table), 1000)
        gaps = redaction.gap_characters()
        for c, read in table.items():
            plain = redaction.fold(chr(c), compat=False)
            self.assertEqual(redaction.fold(matchtext._fold_chars(plain), compat=False), read, hex(c))
            self.assertEqual(redaction.fold(chr(c)), read, hex(c))
            self.assertEqual(redaction.fold(read), read, hex(c))
            self.assertNotIn(chr(c), gaps)

    def test_the_shared_fold_cases_read_as_the_search_reads_them(self):
        with open(os.path.join(fx.RUNTIME, "..", "tests", "data", "text_fold.json"), encoding="utf-8") as f:
            forms = json.load(f)["forms"]
        checked = 0
        for case in forms:
            for c in case["text"]:
                folded = matchtext._fold_chars(c)
                if len(folded) != 1 or unicodedata.category(folded)[0] not in "LN":
                    continue  # more than one character, or no letter or digit: not one for one
                with self.subTest(case["name"], char=c):
                    self.assertEqual(redaction.fold(c), redaction.fold(folded))
                    checked += 1
        self.assertGreater(checked, 100)
        # The kinds the matcher now reads as the search does.
        for name in ("japanese half-width katakana", "full-width latin", "mathematical italic",
                     "arabic presentation forms"):
            case = next(c for c in forms if c["name"] == name)
            text = "".join(c for c in case["text"] if not c.isspace())
            want = "".join(c for c in case["folded"] if not c.isspace())
            if len(text) == len(want):
                self.assertEqual(redaction.fold(text), redaction.fold(want), name)


class VariantMatchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        rows = entry_rows() + [redaction.Entry(("red_tn", "person", "タナカ", "[]", "[人物_6G7H]", 1, "manual", 0)),
                               redaction.Entry(("red_fy", "org", "人民法院", "[]", "[机构_8J9K]", 1, "manual", 0))]
        cls.redactor = redaction.Redactor(rows)
        cls.forms = FORMS + [("red_tn", ["タナカ", "タナカさん"]), ("red_fy", ["人民法院", "一中人民法院"])]

    def test_every_form_of_every_name_in_every_variant_is_found_where_its_plain_form_is(self):
        matcher = self.redactor.matcher
        for entry_id, texts in self.forms:
            for text in texts:
                plain = f"见 {text} (2020)。"
                want = [(a, b, e.id) for a, b, e in matcher.finditer(plain)]
                self.assertIn(entry_id, [w[2] for w in want], text)
                for name, variant in VARIANTS:
                    written = variant(plain)
                    with self.subTest(text=text, variant=name):
                        got = [(a, b, e.id) for a, b, e in matcher.finditer(written)]
                        if variant in CASE_CHANGED:
                            # Any case, where the form is a dictionary text or a form of one; the
                            # shapes of a name ("Dr. Zhang", "Wei J. Zhang") and a family name
                            # standing alone ("Zhang said") are told by capitals.
                            if entry_id in [e.id for a, b, e in matcher._texts(plain)
                                            if type(matcher.values.get(redaction.reading_key(plain[a:b])))
                                            is not redact_names._Family]:
                                self.assertIn(entry_id, [g[2] for g in got])
                        else:
                            self.assertEqual(got, want)

    def test_variants_are_replaced_by_the_token_and_none_is_left(self):
        cases = [("ＺＨＡＮＧ　ＷＥＩ 来信", "[PERSON_7K2Q]"), ("ｚｈａｎｇ， ｗｅｉ", "[PERSON_7K2Q]"),
                 ("zHaNg wEi", "[PERSON_7K2Q]"), ("𝐙𝐡𝐚𝐧𝐠 𝐖𝐞𝐢", "[PERSON_7K2Q]"), ("ⓩⓗⓐⓝⓖ ⓦⓔⓘ", "[PERSON_7K2Q]"),
                 ("Ｊｏｈｎ Ａ. Ｓｍｉｔｈ", "[PERSON_3M4N]"), ("ﾀﾅｶ", "[人物_6G7H]"), ("⼈民法院", "[机构_8J9K]"),
                 ("張偉", "[人物_4C5D]")]
        for text, token in cases:
            with self.subTest(text):
                out = self.redactor(text)
                self.assertIn(token, out)
                self.assertEqual(self.redactor.matcher.left_in(out), [])

    def test_a_name_that_runs_on_into_a_word_of_ascii_or_full_width_letters_is_left(self):
        for text in ["Zhang Weiss", "ＺＨＡＮＧ　ＷＥＩＳＳ", "zhang ｗｅｉｓｓ"]:
            with self.subTest(text):
                self.assertEqual(self.redactor.matcher.finditer(text), [])
        # Other forms of a letter glue nothing: the name is taken, as more is taken, never less.
        self.assertEqual([(a, b) for a, b, _ in self.redactor.matcher.finditer("𝐙𝐡𝐚𝐧𝐠 𝐖𝐞𝐢𝐬𝐬")], [(0, 9)])

    def test_random_texts_read_as_their_compatibility_forms(self):
        rng = random.Random(11)
        # Pieces set apart by what is no letter: a letter of another form never glues a match to
        # a word as an ASCII one does (see above), elsewhere the two read alike.
        pieces = [t for _, ts in self.forms for t in ts] + ["研究", "1", "张", "Wei", "-", "*", "①", "⼀"]
        matcher = self.redactor.matcher
        for n in range(300):
            plain = "".join(rng.choice(pieces) + rng.choice(["，", "。", " ", "\n", " (", ") "])
                            for _ in range(rng.randint(1, 12)))
            name, variant = VARIANTS[n % len(VARIANTS)]
            if variant in CASE_CHANGED:
                continue
            written = variant(plain)
            with self.subTest(n=n, variant=name, text=plain):
                self.assertEqual([(a, b, e.id) for a, b, e in matcher.finditer(written)],
                                 [(a, b, e.id) for a, b, e in matcher.finditer(nfkc_chars(written))])


class VariantLeakTest(unittest.TestCase):
    def test_the_leak_check_lists_a_variant_left_in_the_clear(self):
        redactor = redaction.Redactor(entry_rows())
        for left in ["𝐙𝐡𝐚𝐧𝐠 𝐖𝐞𝐢", "ＺＨＡＮＧ ＷＥＩ", "ⓩⓗⓐⓝⓖ, ⓦⓔⓘ"]:
            with self.subTest(left):
                written = f"[PERSON_3M4N] wrote to {left}."
                self.assertEqual(redact_export.residual_warnings([written], redactor),
                                 ["疑似未脱敏的敏感词: [PERSON_7K2Q]"])
        pieces = redact_residual.warnings(entry_rows(), ["Dear 𝐃𝐫. 𝐙𝐡𝐚𝐧𝐠 and Ｄｒ. Ｓｍｉｔｈ"])
        self.assertEqual(len(pieces), 2, pieces)

    def test_the_name_piece_check_finds_the_same_with_or_without_a_character_above_the_plane(self):
        # Its patterns for a text of the Basic Multilingual Plane alone leave out the characters
        # above it; a text that holds one is read with the whole patterns.
        check = redact_residual.ResidualCheck(entry_rows())
        texts = [f"{v(t)}，见 {t[:1]} 老师" for _, ts in FORMS for t in ts for _, v in VARIANTS]
        texts += ["張老师和髙橋さん", "Zhang W. 与 𠮷田"]
        plain = check.findings(texts)
        self.assertGreater(len(plain), 30)
        self.assertEqual(check.findings([t + "\U00020000" for t in texts]), plain)
        for text in texts:
            self.assertEqual(check.findings([text]), check.findings(["\U00020000" + text]))

    def test_an_export_counts_and_replaces_the_variants(self):
        with tempfile.TemporaryDirectory() as vault:
            case = "case_fold"
            db = fx.new_db(vault, case)
            conn = sqlite3.connect(db)
            conn.execute("INSERT INTO documents (id, case_id, doc_title, entity_scope_status) VALUES"
                         " ('d1', ?, 'Letters', 'approved')", (case,))
            conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('p1', ?, 'd1', 1)", (case,))
            texts = ["Zhang Wei wrote.", "ＺＨＡＮＧ　ＷＥＩ replied.", "𝐙𝐡𝐚𝐧𝐠 𝐖𝐞𝐢 signed.", "ⓩⓗⓐⓝⓖ ⓦⓔⓘ left."]
            conn.executemany("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text)"
                             " VALUES (?, ?, 'd1', 'p1', ?, ?)", [(f"b{i}", case, i, t) for i, t in enumerate(texts)])
            conn.execute("INSERT INTO case_redaction_entries (id, case_id, category, original_text, aliases_json, token,"
                         " enabled, source) VALUES ('red_zw', ?, 'person', 'Zhang Wei', '[]', '[PERSON_7K2Q]', 1,"
                         " 'manual')", (case,))
            conn.commit()
            conn.close()
            out = os.path.join(vault, "out.md")
            code, reply, err = fx.run_cli(db, vault, "redact-export", "--case-id", case, "--mode", "single_md",
                                          "--output", out, "--no-summary")
            self.assertEqual(code, 0, err)
            reply = json.loads(reply)
            with open(out, encoding="utf-8") as f:
                written = f.read()
            self.assertEqual(reply["total_replacements"], 4)
            self.assertEqual(reply["residual_warnings"], [])
            for t in texts:
                self.assertNotIn(t.split()[0], written)
            self.assertEqual(written.count("[PERSON_7K2Q"), 4)


if __name__ == "__main__":
    unittest.main()
