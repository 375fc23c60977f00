"""The leak check after a one-pass export searches each text's probe (its stand-in without what
lies between the first and the last token the pass wrote) for the dictionary's pattern: it
finds a match exactly where the whole stand-in holds one, across the texts' seams too."""

import random
import unittest

from core import redact_export, redact_reading, redaction

ENTRIES = [("r1", "person", "张伟", "[人物_4C5D]"), ("r2", "person", "高橋一郎", "[人物_2A3B]"),
           ("r3", "org", "人民法院", "[机构_8J9K]"), ("r4", "custom", "借款合同", "[敏感词_6E7F]")]


class ProbeTest(unittest.TestCase):
    def test_the_probe_finds_a_leak_exactly_where_the_stand_in_does(self):
        redactor = redaction.Redactor([redaction.Entry((i, c, t, "[]", tok, 1, "manual", 0)) for i, c, t, tok in ENTRIES])
        matcher = redactor.matcher
        rng = random.Random(5)
        names = ["张伟", "張偉", "张 伟", "高橋一郎", "髙橋一郎", "人民法院", "借款合同", "借款\n合同"]
        halves = ["张", "伟", "高橋", "一郎", "人民", "法院", "借款", "合同"]
        filler = ["研究", "合同法", "，", "。", " ", "the court ", "2020 年", "见第 3 页"]
        found = {True: 0, False: 0}
        shorter = 0
        for n in range(500):
            pages = []
            for _ in range(rng.randint(1, 4)):
                texts = []
                for _ in range(rng.randint(2, 6)):
                    # A text may begin or end with half a name: the halves of two texts written
                    # one after the other read as a name across the seam.
                    parts = [rng.choice(halves)] if rng.random() < 0.4 else []
                    parts += [rng.choice(names + filler) for _ in range(rng.randint(0, 6))]
                    if rng.random() < 0.4:
                        parts.append(rng.choice(halves))
                    texts.append("".join(parts))
                pages.append(redactor.many(texts))
            lines = lambda pick: "\n\n".join(t for page in pages for t in pick(page))  # noqa: E731
            written, stand_in, probe = lines(list), lines(redaction.stand_ins), lines(redaction.probes)
            self.assertLessEqual(len(probe), len(stand_in))
            shorter += len(probe) < len(stand_in)
            with self.subTest(n=n):
                whole = matcher.pattern.search(redact_reading._scan_copy(stand_in)) is not None
                self.assertEqual(matcher.pattern.search(redact_reading._scan_copy(probe)) is not None, whole)
                self.assertEqual(matcher.left_in(written, stand_in, probe), matcher.left_in(written, stand_in))
                self.assertEqual(redact_export.residual_warnings([written], redactor, [stand_in], [probe]),
                                 redact_export.residual_warnings([written], redactor, [stand_in]))
                found[whole] += 1
        self.assertGreater(found[True], 20)  # leaks across seams were met, and texts without
        self.assertGreater(found[False], 20)
        self.assertGreater(shorter, 50)


if __name__ == "__main__":
    unittest.main()
