"""Lines written right to left, or mixing directions, read in the order a reader reads them:
the line as the box layout gives it (words left to right as drawn, each word's characters in
the order drawn) in, the logical text out."""

import unittest

from core import bidi
from core import textlayout as tl
from tests.test_textlayout import words_of

# A line of Arabic that makes the page one read right to left.
ARABIC_PAGE = "ﻢﻴﻘﺘﺴﻣ ﻭ ﻰﻨﺤﻨﻣ ﻦﻴﺑ ﺔﻴﺒﺴﻨﻟﺍ ﺔﻴﻌﺿﻮﻟﺍ ﻝﻭﺍﺪﺟ ﻢﺳﺭ"

CASES = [
    # (what, the line as drawn, as read)
    ("an Arabic heading: its number, a colon and a command",
     r"\tkzTabPos ةميلعتلا : 3", r"3 : التعليمة \tkzTabPos"),
    ("brackets around a number in an Arabic line", "(3 رظنا)", "(انظر 3)"),
    ("brackets around Arabic in a Latin line", "see (لاثم) here", "see (مثال) here"),
    ("a sentence ending in a Latin word inside Arabic",
     ".XeLaTeX ةيلآب ةجلاعملا دنع", "عند المعالجة بآلية XeLaTeX."),
    ("a command drawn touching the sentence's full stop",
     r".\tkzTabLine رمألا تحت", r"تحت الأمر \tkzTabLine."),
    ("a Persian line around a Latin name and a number", "بصن TeX Live 2020 رد", "در TeX Live 2020 نصب"),
]


class BidiLineTest(unittest.TestCase):
    def test_lines_read_in_logical_order(self):
        for what, drawn, want in CASES:
            with self.subTest(what):
                raw = [[words_of(drawn, 50, 60)], [words_of(ARABIC_PAGE, 50, 200)]]
                blocks = tl.layout_blocks(raw)
                self.assertEqual(blocks[0]["content_text"], want)

    def test_a_table_row_read_right_to_left_lists_its_cells_from_the_right(self):
        # Two rows of two cells each, the cells far apart: "الاسم | القيمة", "العمر | ثلاثون".
        rows = [words_of("ةميقلا", 50, 60) + words_of("مسالا", 200, 60),
                words_of("نوثالث", 50, 80) + words_of("رمعلا", 200, 80)]
        texts = [b["content_text"] for b in tl.layout_blocks([rows, [words_of(ARABIC_PAGE, 50, 200)]])]
        self.assertEqual(texts[:2], ["الاسم\tالقيمة", "العمر\tثلاثون"])

    def test_reordering_undoes_itself(self):
        # The drawn order of a logical line with its levels, and back.
        text = "abc DEF 12 gh"
        levels = [0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 0, 0, 0]
        drawn = bidi.reorder(text, levels)
        self.assertEqual("".join(drawn), "abc 12 FED gh")
        moved = [levels[i] for i in bidi.reorder(range(len(text)), levels)]
        self.assertEqual("".join(bidi.reorder(drawn, moved)), text)

    def test_weak_types_resolved(self):
        cases = [
            # (what, characters, right to left, levels)
            ("a decimal number in Arabic", "ب 1.5 ب", True, [1, 1, 2, 2, 2, 1, 1]),
            ("a separator that joins no number", "ب 1. ب", True, [1, 1, 2, 1, 1, 1]),
            ("a terminator beside European digits (Hebrew)", "ש 5% ש", True, [1, 1, 2, 2, 1, 1]),
            ("digits after Arabic letters are Arabic: no terminator joins them", "ب 5% ب", True, [1, 1, 2, 1, 1, 1]),
            ("digits after a Latin word stay in its run", "ب ab 12 ب", True, [1, 1, 2, 2, 2, 2, 2, 1, 1]),
            ("Arabic between Latin words", "a ب b", False, [0, 0, 1, 0, 0]),
        ]
        for what, text, rtl, want in cases:
            with self.subTest(what):
                types = [bidi.char_type(c) for c in text]
                self.assertEqual(bidi.resolve_levels(list(text), types, rtl), want)


if __name__ == "__main__":
    unittest.main()
