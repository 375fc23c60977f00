"""Shortcuts of a long export, each against the way it stands in for: the dictionary's pattern
without gaps where the matching says it reads a text alike; and the name-piece check after an
export against a plain reading of the same text."""

import copy
import random
import re
import unittest

from core import redact_match, redact_reading, redact_residual, redaction

TEXTS = {  # dictionaries: Chinese alone, Chinese and Latin, with a hyphen, of one character
    "zh": ["张伟", "借款合同", "违约金", "北京大学", "欧阳娜娜", "13812345678"],
    "mixed": ["张伟", "Zhang Wei", "Peking University", "借款合同", "zw2020"],
    "hyphen": ["NSFC-2021-001", "张伟", "Wei-Ming Li"],
    "one": ["张", "甲"],
}
PIECES = ["张", "伟", "张伟", "張偉", "借款", "合同", "违约", "金", "北京", "大学", "欧阳", "娜娜", "Zhang", "Wei",
          "zhang wei", "ＺＨＡＮＧ", "Peking", "University", "NSFC", "2021", "001", "138", "1234", "5678", "zw", "2020",
          " ", "  ", "\n", "\t", "-", "—", "*", "_", "~", "<br>", "<br/>", "<", "\u00ad", "\u200b", "\x0b", "，", "。",
          "研究", "the ", "law", "甲", "乙方", "\u3000", "\xa0", "Ｗ"]


def random_text(rng):
    return "".join(rng.choice(PIECES) for _ in range(rng.randint(0, 12)))


class GaplessTest(unittest.TestCase):
    def test_the_gapless_pattern_is_taken_only_where_it_reads_as_the_pattern(self):
        rng = random.Random(11)
        taken = {name: [0, 0] for name in TEXTS}
        for name, texts in TEXTS.items():
            matcher = redaction.Matcher([(t, t) for t in texts])
            self.assertEqual(matcher._gapless is None, name == "hyphen")
            for _ in range(3000):
                scan = redact_reading._scan_copy(random_text(rng))
                chosen = matcher.pattern_for(scan)
                taken[name][chosen is matcher._gapless] += 1
                with self.subTest(dictionary=name, text=scan):
                    self.assertEqual(chosen.split(scan), matcher.pattern.split(scan))
        for name in ("zh", "mixed"):  # both ways are met (texts of one character have no gaps to take)
            self.assertGreater(min(taken[name]), 200, name)

    def test_pages_replaced_in_one_pass_are_replaced_as_text_by_text(self):
        rng = random.Random(12)
        for name, texts in TEXTS.items():
            entries = [redaction.Entry((f"e{n}", "person" if n % 2 else "custom", t, "[]", f"[人物_{n:04d}]", 1,
                                        "manual", 0)) for n, t in enumerate(texts)]
            together, alone = redaction.Redactor(entries), redaction.Redactor(entries)
            one_pass = 0
            for _ in range(400):
                page = [random_text(rng) for _ in range(rng.randint(2, 6))]
                got = together.many(page)
                with self.subTest(dictionary=name, page=page):
                    self.assertEqual(got, [alone(t) for t in page])
                    kept = together.page(page, count=False)  # what an export keeps: the same, joined
                    self.assertEqual(list(kept), got)
                    # Written out, the two give the same Markdown (one line or a line a text).
                    self.assertEqual("\n".join(redaction.markdown_lines(kept)),
                                     "\n".join(redaction.markdown_lines(got)))
                    if got.joined is not None:
                        one_pass += 1
                        self.assertEqual(got.stand_ins, got.joined_text(1).split("\ufffc"))
                        self.assertEqual(redaction.markdown_lines(got, 1), ["\n\n".join(got.stand_ins), ""])
                        self.assertEqual(redaction.markdown_lines(got, 2), ["\n\n".join(got.probes), ""])
                    self.assertEqual(redaction.markdown_lines(got), ["\n\n".join(got), ""] if got.joined is not None
                                     else [x for t in got for x in (t, "")])
            self.assertEqual(together.replacements, alone.replacements)
            self.assertEqual(together.hits, alone.hits)
            self.assertGreater(one_pass, 20, name)


class NamePiecesTest(unittest.TestCase):
    """The check after an export reads the pieces of a Chinese or Japanese name however tokens,
    spacing and zero-width characters surround them: against a plain reading that drops tokens
    and what a reader does not see and looks for each piece as a substring."""

    TITLES = ("老师", "教授", "博士", "先生", "女士", "さん", "先生", "様", "氏", "教授")
    # A name, its family name and the first character of its given name, its family name before
    # a title.
    PIECES = {**{p: "[人物_2345]" for p in ["张伟"] + ["张" + t for t in TITLES]},
              **{p: "[人物_6789]" for p in ["欧阳娜"] + ["欧阳" + t for t in TITLES]},
              **{p: "[人物_EFGH]" for p in ["高桥一"] + ["高桥" + t for t in TITLES]}}

    def plain(self, written):
        read = re.sub(r"\[[^\[\]]+\]", "\ufffc", written)
        read = re.sub("[\\s\u00ad\u200b]", "", redact_residual.read_form(read))
        read = "".join(redact_residual._simplified(c) for c in read)
        return {tok for piece, tok in self.PIECES.items() if piece in read}

    def test_pieces_are_found_as_a_plain_reading_finds_them(self):
        entries = [redaction.Entry((f"e{n}", "person", t, "[]", tok, 1, "manual", 0)) for n, (t, tok) in enumerate(
            [("张伟", "[人物_2345]"), ("欧阳娜娜", "[人物_6789]"), ("高橋一郎", "[人物_EFGH]")])]
        check = redact_residual.ResidualCheck(entries)
        tokens = ["[人物_2345]", "[人物_6789]", "[人物_EFGH]", "[敏感词_JKLM]"]
        bits = ["张", "伟", "欧阳", "娜", "高橋", "一", "老师", "さん", " ", "\n", "\u200b", "\u00ad",
                "，", "研究", "人物", "歐陽娜", "張"]
        rng = random.Random(13)
        found = 0
        for _ in range(1500):
            written = "".join(rng.choice(tokens if rng.random() < 0.3 else bits) for _ in range(rng.randint(1, 14)))
            with self.subTest(text=written):
                got = {tok for tok, _, _ in check.findings(["name", written])}
                self.assertEqual(got, self.plain(written))
                found += bool(got)
        self.assertGreater(found, 300)
        self.assertGreater(sum(bool(check.findings([random_text(rng) + "张伟老师"])) for _ in range(5)), 0)


class FirstPassTest(unittest.TestCase):
    """The check's first pass over a text as written says "nothing here" only where reading the
    whole text finds nothing: in any case, width, compatibility form, decomposed form, script
    variant, across spacing and a break between lines."""

    def test_the_first_pass_misses_nothing_the_whole_reading_finds(self):
        entries = [redaction.Entry((f"e{n}", c, t, "[]", tok, 1, "manual", 0)) for n, (c, t, tok) in enumerate([
            ("person", "张伟", "[人物_2345]"), ("person", "Hans Müller", "[PERSON_ABCD]"),
            ("person", "Иванов Иван Иванович", "[人物_EFGH]"), ("person", "محمد الأحمد", "[人物_JKLM]"),
            ("org", "Peking University", "[ORG_NPQR]"), ("custom", "借款合同", "[敏感词_STUV]"),
            ("person", "Finn Strauß", "[PERSON_WXYZ]")])]
        self.first_pass_holds(entries, ["张", "伟", "張", "偉", "Hans", "HANS", "Ｈａｎｓ", "𝐇𝐚𝐧𝐬", "Müller", "Mu\u0308ller",
                                        "MUELLER", "muller", "Иванов", "ИВАНОВ", "иван", "الأحمد", "والاحمد", "Peking",
                                        "ＰＥＫＩＮＧ", "University", "借款", "合同", "ﬁnn", "Strauss", "STRAUSS", "ſtrauß",
                                        " ", "\n", "\u200b", "-", "研究", "the ", "[人物_2345]", "x", "ⓗⓐⓝⓢ"], 17)

    def first_pass_holds(self, entries, bits, seed):
        """Texts of the bits in random order: the first pass finds what reading them whole does."""
        check = redact_residual.ResidualCheck(entries)
        rng = random.Random(seed)
        found = 0
        for _ in range(3000):
            written = "".join(rng.choice(bits) for _ in range(rng.randint(1, 8)))
            with self.subTest(text=written):
                whole = check.findings([written], first_pass=False)
                self.assertEqual(check.findings([written]), whole)
                found += bool(whole)
        self.assertGreater(found, 1000)

    def test_tokens_beside_and_around_names_hide_nothing_from_the_first_pass(self):
        # A name beside a token, a name that looks like a token's label or code, a token cut
        # short, escaped or in full width: found as when reading the whole text.
        entries = [redaction.Entry((f"e{n}", c, t, "[]", tok, 1, "manual", 0)) for n, (c, t, tok) in enumerate([
            ("person", "张伟", "[人物_2345]"), ("person", "Hans Müller", "[PERSON_ABCD]"),
            ("person", "Zhang Wei", "[PERSON_MCZX]"), ("custom", "借款合同", "[敏感词_STUV]")])]
        self.first_pass_holds(entries, ["[PERSON_ABCD]", "[PERSON_MCZX-2]", "\\[PERSON\\_ABCD\\]", "【人物_2345】",
                                        "[人物_2345", "[", "]", "_", "[PERSON_", "MCZX]", "Zhang", "ZHAN", "[Zhang_", "Müller",
                                        "Hans", "张伟", "借款合同", "[人物_张伟]", "Wei", " ", "\n", "x", "［PERSON＿ABCD］",
                                        "[PERSON_ＡＢＣＤ]", "-", "研究"], 19)


if __name__ == "__main__":
    unittest.main()


def one_trie(matcher):
    """The matcher reading every text with the one trie of them all at every place, and looking
    for the shapes of names in every text: the way the matching's two kinds of texts stand in for."""
    plain = copy.copy(matcher)
    shapes = matcher._shapes
    plain._fast = matcher._reference
    plain._apart = lambda scan: (None, shapes is not None)
    plain._hidden = lambda scan, text: shapes is not None and \
        shapes.pattern.search(redact_reading._shape_copy(text)) is not None
    return plain


class TwoKindsTest(unittest.TestCase):
    """Names in scripts with case (and texts with a hyphen) are looked for only where a few of
    their characters stand: the replacing is the same as with every text read everywhere."""

    PERSONS = ["Hans Müller", "Иванов Иван Иванович", "محمد الأحمد", "Wei-Ming Zhang", "张伟", "Γιώργος Παπαδόπουλος",
               "דוד כהן", "高橋一郎", "José García", "Søren Østergaard", "İsmail Kılıç", "Zhang, W.", "Анна Смирнова",
               "Åsa Ström", "Kevin Kowalski", "ΣΟΦΙΑ ΝΙΚΟΛΑΟΥ"]
    TERMS = ["借款合同", "NSFC-2021-001", "13812345678", "Peking University", "违约金", "Straße 5", "zw2020"]
    FILLER = ["the ", " said ", "Dr. ", "Herr ", "Frau ", "'s", "s' ", "s ", " et al. (2020)", ", ", ". ", "和", "と",
              "و", "ال", "ب", "ل", "И. И. ", "ſ", "ı", "İ", "\u212a", "ς", "ϐ", "ﬀ", "\u00df", "ss", "ue", "oe", "aa",
              " ", "\n", "-", "—", "*", "_", "<br>", "\u00ad", "\u200b", "\u0640", "\u064e", "\u3000", "\xa0",
              "Wangen", "Müllerian", "王国", "Иваново", "Smithsonian", "研究", "law", "e", "a", "o", "и", "а"]
    GAPS = ["\u00ad", "\u200b", " ", "<br>", "*", "-", "\n", "\u0640"]

    def mangled(self, rng, key):
        """A dictionary text as a text may hold it: in another case, full width, with gaps, cut short."""
        out = []
        for ch in key[:len(key) if rng.random() < 0.8 else rng.randint(1, len(key))]:
            r = rng.random()
            if r < 0.2:
                ch = ch.upper()
            elif r < 0.25 and "!" <= ch <= "~":
                ch = chr(ord(ch) + 0xFEE0)
            out.append(ch)
            if rng.random() < 0.08:
                out.append(rng.choice(self.GAPS))
        return "".join(out)

    def text(self, rng, keys):
        return "".join(self.mangled(rng, rng.choice(keys)) if rng.random() < 0.35 else rng.choice(self.FILLER)
                       for _ in range(rng.randint(0, 10)))

    def test_names_in_every_script_are_replaced_as_by_the_one_trie(self):
        entries = [redaction.Entry((f"p{n}", "person", t, "[]", f"[PERSON_{n:04d}]", 1, "manual", 0))
                   for n, t in enumerate(self.PERSONS)]
        entries += [redaction.Entry((f"t{n}", "custom", t, "[]", f"[TERM_{n:04d}]", 1, "manual", 0))
                    for n, t in enumerate(self.TERMS)]
        fast, plain = redaction.Redactor(entries), redaction.Redactor(entries)
        plain.matcher = one_trie(plain.matcher)
        keys = list(fast.matcher.values)
        self.assertTrue(fast.matcher._anchors.texts, "no text is set apart")
        rng = random.Random(14)
        replaced = 0
        for _ in range(800):
            text = self.text(rng, keys)
            with self.subTest(text=text):
                self.assertEqual(fast.matcher.finditer(text), plain.matcher.finditer(text))
                got = fast(text)
                self.assertEqual(got, plain(text))
                replaced += got != text
        for _ in range(100):
            page = [self.text(rng, keys) for _ in range(rng.randint(2, 6))]
            with self.subTest(page=page):
                self.assertEqual(list(fast.many(page)), list(plain.many(page)))
        self.assertEqual(fast.hits, plain.hits)
        self.assertGreater(replaced, 250)

    def test_the_small_letters_of_a_text_tell_where_an_anchor_may_stand_as_the_text_does(self):
        # Whether an anchor may stand is asked of the text's small letters, which the engine
        # reads with fewer branches at each place: never "no" where the anchors' pattern finds
        # one in the text as written (a character whose small form is longer, "İ", reads it so).
        entries = [redaction.Entry((f"p{n}", "person", t, "[]", f"[PERSON_{n:04d}]", 1, "manual", 0))
                   for n, t in enumerate(self.PERSONS)]
        anchors = redaction.Redactor(entries).matcher._anchors
        keys = list(anchors.keys)
        rng = random.Random(15)
        found = 0
        for _ in range(3000):
            scan = redact_match._scan_copy(self.text(rng, keys))
            written = anchors.pattern.search(redact_match._TAG_RE.sub("", scan)) is not None
            with self.subTest(scan=scan):
                self.assertEqual(anchors.may_hold(scan), written)
            found += written
        self.assertGreater(found, 1000)
        for scan in ["MÜLLER", "ＭＵＥＬＬＥＲ", "İsmail MÜLLER", "\u212aOWALSKI", "Mül<br>ler", "mül\u00adler"]:
            with self.subTest(scan=scan):
                self.assertTrue(anchors.may_hold(redact_match._scan_copy(scan)))

    def test_no_small_letter_crosses_the_basic_plane(self):
        # Where a text may stand is told by the characters of the Basic Multilingual Plane whose
        # small form is one of a text's: none above it has its small form in it, nor the reverse.
        for cp in range(0x110000):
            low = redact_match._sre.unicode_tolower(cp)
            self.assertEqual(cp > 0xFFFF, low > 0xFFFF, hex(cp))

    def test_texts_without_a_name_never_make_the_pattern_of_names(self):
        # What keeps a long export quick with many such names, told without a clock: a text where
        # no name stands is read with the trie of the texts the engine skips to alone; the
        # pattern of the names is made only for a text that holds one, and the one trie of every
        # text never.
        entries = [redaction.Entry((f"p{n}", "person", t, "[]", f"[PERSON_{n:04d}]", 1, "manual", 0))
                   for n, t in enumerate(self.PERSONS)]
        entries.append(redaction.Entry(("t0", "custom", "借款合同", "[]", "[TERM_0001]", 1, "manual", 0)))
        redactor = redaction.Redactor(entries)
        matcher = redactor.matcher
        page = ["The loan agreement sets the interest rate at 5% per year.", "双方于借款合同中约定", "本院认为，"
                "上述款项已支付。", "王国维 said: the court found the parties agreed."]
        self.assertEqual(list(redactor.many(page))[1], "双方于[TERM_0001]中约定")
        self.assertIsNone(matcher._all_apart)
        self.assertEqual(redactor("Herr Müller schreibt."), "[PERSON_0000] schreibt.")
        self.assertIsNotNone(matcher._all_apart)
        self.assertNotIn("_reference", vars(matcher))
