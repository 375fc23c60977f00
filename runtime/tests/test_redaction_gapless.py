"""Shortcuts of a long export, each against the way it stands in for: the dictionary's pattern
without gaps where the matching says it reads a text alike, and the name-piece check reading
stand-ins in place of what was written."""

import random
import unittest

from core import redact_residual, redaction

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
                scan = redaction._scan_copy(random_text(rng))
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
    def test_stand_ins_give_the_pieces_the_written_text_gives(self):
        entries = [redaction.Entry((f"e{n}", "person", t, "[]", tok, 1, "manual", 0)) for n, (t, tok) in enumerate(
            [("张伟", "[人物_2345]"), ("欧阳娜娜", "[人物_6789]"), ("Zhang Wei", "[PERSON_ABCD]"),
             ("高橋一郎", "[人物_EFGH]")])]
        check = redact_residual.ResidualCheck(entries)
        tokens = ["[人物_2345]", "[人物_6789]", "[PERSON_ABCD]", "[人物_EFGH]", "[敏感词_JKLM]"]
        bits = ["张", "伟", "欧阳", "娜", "高橋", "一", "老师", "さん", "Zhang", "W.", " ", "\n", "\u200b", "\u00ad",
                "，", "研究", "人物", "_ABCD", "Dr.", "张 伟", "歐陽娜"]
        rng = random.Random(13)
        stood_in = 0
        for _ in range(1500):
            parts = [rng.choice(tokens if rng.random() < 0.3 else bits) for _ in range(rng.randint(1, 14))]
            written = "".join(parts)
            # Some of the tokens written as U+FFFF, as a page replaced in one pass has them.
            stand_in = "".join("\uffff" if p in tokens and rng.random() < 0.8 else p for p in parts)
            with self.subTest(text=written):
                self.assertEqual(check.findings(["name", written], ["name", stand_in]),
                                 check.findings(["name", written]))
            stood_in += not any(c in stand_in for c in redact_residual._RARE_GAP_CHARS)
        self.assertGreater(stood_in, 300)
        self.assertGreater(sum(bool(check.findings([random_text(rng) + "张伟老师"])) for _ in range(5)), 0)


if __name__ == "__main__":
    unittest.main()
