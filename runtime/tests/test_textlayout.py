"""Page text from the layout: the one joining rule, paragraphs, headings, table rows and boxes,
from poppler's and tesseract's layouts alike."""

import unittest

from core import textlayout as tl


def words_of(line_text, x, y, em=10.0, height=12.0, gap=None):
    """A line of words laid out left to right from x: CJK one em a character, Latin half an em,
    words apart by `gap` (a quarter em by default)."""
    gap = em * 0.25 if gap is None else gap
    out = []
    for word in line_text.split(" "):
        width = sum(em if tl.is_cjk(c) else em * 0.5 for c in word)
        out.append((word, x, y, x + width, y + height))
        x += width + gap
    return out


class CharacterClassTest(unittest.TestCase):
    def test_the_word_counters_agree_with_the_character_tests(self):
        # Every character of the first planes, and the edges of the astral ranges.
        points = list(range(0x20000)) + [cp for lo in (0x1E800, 0x1EFFF, 0x20000, 0x3FFFF, 0x10FFFF)
                                         for cp in range(max(0, lo - 3), min(0x10FFFF, lo + 3) + 1)]
        for cp in points:
            ch = chr(cp)
            self.assertEqual(tl.has_rtl(ch), tl.is_rtl(ch), hex(cp))
            self.assertEqual(tl.cjk_count(ch), 1 if tl.is_cjk(ch) else 0, hex(cp))

    def test_words_of_mixed_scripts(self):
        cases = [("", 0, False), ("abc", 0, False), ("中文abc", 2, False), ("「あ」", 3, False),
                 ("שלום", 0, True), ("٣٤", 0, False), ("مرحبا中", 1, True), ("한국어", 0, False)]
        for text, cjk, rtl in cases:
            self.assertEqual((tl.cjk_count(text), tl.has_rtl(text)), (cjk, rtl), text)

    def test_text_direction(self):
        cases = [(["hello", "world"], "ltr"), (["שלום עולם", "a"], "rtl"), (["שלום", "hello world"], "ltr"),
                 (["١٢٣ abc"], "ltr"), ([], "ltr"), ((t for t in ["مرحبا"]), "rtl")]
        for texts, want in cases:
            self.assertEqual(tl.text_direction(texts), want)


class JoinTextTest(unittest.TestCase):
    def test_line_breaks_and_gaps(self):
        cases = [
            ("two CJK lines", [("工具变", None), ("量方法", None)], "工具变量方法"),
            ("kana across a break", [("トランスフォ", None), ("ーマー", None)], "トランスフォーマー"),
            ("CJK punctuation", [("降低。", None), ("张伟", None)], "降低。张伟"),
            ("Latin words", [("a transformer", None), ("based model", None)], "a transformer based model"),
            ("CJK then Latin at a break", [("基于", None), ("BERT 的", None)], "基于BERT 的"),
            ("soft hyphen drawn as a hyphen", [("hyper\u00ad\u2010", None), ("parameter", None)], "hyperparameter"),
            ("soft hyphen alone", [("hyper\u00ad", None), ("parameter", None)], "hyperparameter"),
            ("soft hyphen with its hyphen drawn apart",
             [("hyper\u00ad", None), ("\u2010", 0.0), ("parameter", None)], "hyperparameter"),
            ("hyphen before lower case", [("trans-", None), ("former", None)], "transformer"),
            ("hyphen before upper case", [("Jean-", None), ("Paul", None)], "Jean-Paul"),
            ("hyphen after a digit", [("2019-", None), ("2020", None)], "2019-2020"),
            ("CJK words on one line", [("本", None), ("研究", 0.05)], "本研究"),
            ("CJK and Latin, narrow gap", [("使用", None), ("BERT", 0.05)], "使用BERT"),
            ("CJK and Latin, wide gap", [("使用", None), ("BERT", 0.3)], "使用 BERT"),
            ("Latin words on one line", [("deep", None), ("learning", 0.2)], "deep learning"),
            ("touching pieces on one line", [("hyper\u00ad", None), ("\u2010", 0.0)], "hyper\u00ad\u2010"),
            ("Hangul keeps its spaces", [("한국어", None), ("문장", None)], "한국어 문장"),
        ]
        for what, parts, want in cases:
            with self.subTest(what):
                self.assertEqual(tl.join_text(parts), want)

    def test_a_compound_written_whole_elsewhere_keeps_its_hyphen(self):
        parts = [("transformer-", None), ("based", None)]
        self.assertEqual(tl.join_text(parts), "transformerbased")
        self.assertEqual(tl.join_text(parts, {"transformer-based"}), "transformer-based")


class LayoutBlocksTest(unittest.TestCase):
    def test_paragraphs_heading_table_rows_and_boxes(self):
        heading = [words_of("研究方法", 50, 20, em=20, height=24)]
        body = [words_of(t, 50, 60 + i * 16) for i, t in enumerate(["本研究采用工具变量", "方法估计教育回报率。"])]
        # A wider pitch starts the second paragraph.
        second = [words_of(t, 50, 60 + 2 * 16 + 14 + i * 16) for i, t in enumerate(["第二段说明数据来", "源。"])]
        table = [
            words_of("变量 均值 标准差", 50, 200, gap=15),
            words_of("收入 5.2 1.1", 50, 216, gap=15),
        ]
        # Cells of the second row start where the first row's do.
        table[1] = [(w[0], table[0][i][1], w[2], table[0][i][1] + (w[3] - w[1]), w[4]) for i, w in enumerate(table[1])]
        blocks = tl.layout_blocks([heading, body + second, table], lambda b: tuple(v * 2 for v in b))
        self.assertEqual([(b["block_type"], b["content_text"]) for b in blocks], [
            ("heading", "研究方法"),
            ("paragraph", "本研究采用工具变量方法估计教育回报率。"),
            ("paragraph", "第二段说明数据来源。"),
            ("table", "变量\t均值\t标准差"),
            ("table", "收入\t5.2\t1.1"),
        ])
        self.assertEqual(blocks[0]["content_markdown"], "## 研究方法")
        self.assertEqual(blocks[3]["content_markdown"], "| 变量 | 均值 | 标准差 |\n|---|---|---|")
        self.assertEqual(blocks[3]["section_key"], "table")
        self.assertEqual(blocks[1]["bbox"], [100.0, 120.0, 300.0, 176.0])  # mapped by to_page

    def test_an_indented_line_after_a_full_one_starts_a_paragraph(self):
        lines = [words_of("第一段写满了一整行", 50, 60), words_of("结束。", 50, 76),
                 words_of("第二段首行缩进两格", 70, 92), words_of("继续。", 50, 108)]
        texts = [b["content_text"] for b in tl.layout_blocks([lines])]
        self.assertEqual(texts, ["第一段写满了一整行结束。", "第二段首行缩进两格继续。"])

    def test_a_short_title_line_at_the_body_size_is_a_block_of_its_own(self):
        lines = [words_of("Chapter 2 Softmax", 50, 60),
                 words_of("The softmax function is defined over all of the scores and", 50, 76),
                 words_of("normalises them to one.", 50, 92)]
        texts = [b["content_text"] for b in tl.layout_blocks([lines])]
        self.assertEqual(texts, ["Chapter 2 Softmax",
                                 "The softmax function is defined over all of the scores and normalises them to one."])
        # A wrapped line that is merely short before a long word stays in its paragraph.
        wrapped = [words_of("A line broken before an", 50, 60),
                   words_of("extraordinarilylongcompoundword that continues here.", 50, 76)]
        self.assertEqual([b["content_text"] for b in tl.layout_blocks([wrapped])],
                         ["A line broken before an extraordinarilylongcompoundword that continues here."])

    def test_a_paragraph_made_of_one_block_per_line_is_one_block(self):
        lines = [words_of(t, 50, 60 + i * 16) for i, t in enumerate(["每一行都是一个", "单独的块但属于", "同一段落。"])]
        apart = [words_of("另一栏的文字", 400, 60)]
        blocks = tl.layout_blocks([[l] for l in lines] + [apart])
        self.assertEqual([b["content_text"] for b in blocks], ["每一行都是一个单独的块但属于同一段落。", "另一栏的文字"])

    def test_an_item_after_a_paragraph_each_line_a_block_keeps_its_lines(self):
        # The item's second line hangs further right than the paragraph's lines reach.
        texts = [("段落的第一行写满了整整一行的文字", 50), ("段落到这里结束。", 50), ("• 条目的第一行也写满了一行", 70),
                 ("条目的第二行接着写完。", 95)]
        blocks = tl.layout_blocks([[words_of(t, x, 60 + i * 16)] for i, (t, x) in enumerate(texts)])
        self.assertEqual([b["content_text"] for b in blocks], [
            "段落的第一行写满了整整一行的文字段落到这里结束。", "• 条目的第一行也写满了一行条目的第二行接着写完。"])

    def test_empty_layouts(self):
        self.assertEqual(tl.layout_blocks([]), [])
        self.assertEqual(tl.layout_blocks([[[("  ", 0, 0, 1, 1)]]]), [])


class SectionNumberTest(unittest.TestCase):
    def test_a_section_number_set_apart_stays_with_its_heading(self):
        def heading(number, title, x=50, y=60, size=20.0, gap=16.0, em=16.0):
            num = words_of(number, x, y, em=em, height=size)
            return num, words_of(title, num[-1][3] + gap, y, em=em, height=size)

        body = [words_of("Body text of the section follows here.", 50, 100)]
        cases = [
            ("a number and its title as two blocks", "1.2", "Organization as author", "1.2 Organization as author"),
            ("a chapter number", "2", "Methods and materials", "2 Methods and materials"),
            ("an appendix number", "A.1", "Proofs", "A.1 Proofs"),
            ("a CJK chapter mark", "第三章", "研究设计", "第三章 研究设计"),
        ]
        for what, number, title, want in cases:
            with self.subTest(what):
                num, words = heading(number, title)
                blocks = tl.layout_blocks([[num], [words], body])
                self.assertEqual([b["content_text"] for b in blocks][:1], [want])
                self.assertNotIn(number, [b["content_text"] for b in blocks])
        # The number as the last line of the block before, as poppler also gives it.
        num, words = heading("3", "Results")
        blocks = tl.layout_blocks([[words_of("End of the previous section.", 50, 30), num], [words], body])
        self.assertEqual([b["content_text"] for b in blocks][:2], ["End of the previous section.", "3 Results"])

    def test_numbers_that_are_no_section_number_stay_apart(self):
        body = [words_of("Body text of the section follows here.", 50, 90)]
        cases = [
            # A page number alone at the foot of the page.
            ("a number with nothing after it", [body, [words_of("12", 300, 400)]], ["Body text of the section follows here.", "12"]),
            # A number at the end of one column beside the next column's line, far off.
            ("a number far from the next block", [[words_of("12", 50, 60)], [words_of("Other column", 300, 60)], body],
             ["12", "Other column", "Body text of the section follows here."]),
            ("a number before a figure", [[words_of("2", 50, 60)], [words_of("2019 figures", 64, 60)], body],
             ["2", "2019 figures", "Body text of the section follows here."]),
            ("a number of another size", [[words_of("4", 50, 60, height=30)], [words_of("Note", 64, 72)], body],
             ["4", "Note", "Body text of the section follows here."]),
        ]
        for what, raw, want in cases:
            with self.subTest(what):
                self.assertEqual([b["content_text"] for b in tl.layout_blocks(raw)], want)


class OcrSpacingTest(unittest.TestCase):
    def test_ink_boxes_of_cjk_characters_read_by_ocr_are_joined_without_spaces(self):
        # Characters set on a 30-pixel pitch as OCR boxes them: each box holds only its glyph's
        # ink (一 and 人 narrow, a comma a dot), one stands off its glyph; words as OCR groups them.
        def inked(chars, x=100, y=60, pitch=30.0, ink=None, off=None):
            ink = ink or {}
            off = off or {}
            out = []
            for i, word in enumerate(chars.split(" ")):
                start = x + sum(len(w) for w in chars.split(" ")[:i]) * pitch
                width = ink.get(word, len(word) * pitch - 4)
                left = start + (len(word) * pitch - width) / 2 + off.get(word, 0)
                out.append((word, left, y, left + width, y + 26))
            return out

        line = inked("本研究 采用 工具变量 方法 估计 一 下 教育 回报率 ， 以 实例 来 直观 地 说明",
                     ink={"一": 18, "，": 4, "以": 16, "地": 15, "下": 14}, off={"下": 6})
        want = "本研究采用工具变量方法估计一下教育回报率，以实例来直观地说明"
        self.assertEqual([b["content_text"] for b in tl.layout_blocks([[line]], ocr=True)], [want])
        # The same boxes read as a text layer would take the room the ink leaves for spaces.
        self.assertIn(" ", tl.layout_blocks([[line]])[0]["content_text"])
        # A gap that holds a character or more is a space the page has; Latin keeps its spaces.
        spaced = inked("第三章", x=100) + inked("研究设计", x=100 + 3 * 30 + 45) + [("LaTeX", 100 + 7 * 30 + 55, 60, 100 + 7 * 30 + 120, 86)]
        self.assertEqual([b["content_text"] for b in tl.layout_blocks([[spaced]], ocr=True)], ["第三章 研究设计 LaTeX"])


class ReaderTextTest(unittest.TestCase):
    def test_text_as_a_reader_reads_it(self):
        cases = [
            ("ligatures folded", [[words_of("su\ufb03ciently \ufb01ne o\ufb00er", 50, 60)]], "sufficiently fine offer"),
            ("other compatibility forms kept", [[words_of("ｆｕｌｌ ²", 50, 60)]], "ｆｕｌｌ ²"),
            ("controls of unmapped glyphs dropped", [[words_of("bad\x03\x03 glyph", 50, 60)]], "bad glyph"),
            ("a space between CJK words kept", [[words_of("第三章 研究设计", 50, 60, gap=6)]], "第三章 研究设计"),
            ("CJK characters apart by a hair joined", [[words_of("研究 设计", 50, 60, gap=1)]], "研究设计"),
            ("a line spaced out to its width has no word spaces",
             [[words_of("と す れ ば よ い 第三章", 50, 60, gap=4)]], "とすればよい第三章"),
            # Persian drawn left to right, each word's letters reversed, as poppler gives them.
            ("a right-to-left line in reading order", [[words_of("دﺮﺧ ﻥﺍﻮﻨﻋ", 50, 60)]], "عنوان خرد"),
            ("a lam-alef ligature in a right-to-left word", [[words_of("\ufee5\ufefb\ufe8d", 50, 60)]], "الان"),
            ("Latin and digits in a right-to-left line", [[words_of("۱۱۰ PDF ﻥﺍﻮﻨﻋ", 50, 60)]], "عنوان PDF ۱۱۰"),
            ("an Arabic word in a Latin line", [[words_of("the word ﻥﺍﻮﻨﻋ here", 50, 60)]], "the word عنوان here"),
        ]
        for what, raw, want in cases:
            with self.subTest(what):
                self.assertEqual([b["content_text"] for b in tl.layout_blocks(raw)], [want])

    def test_direction(self):
        self.assertEqual(tl.text_direction(["ﻋﻨﻮﺍﻥ ﭘﻮﺳﺘﺮ PDF"]), "rtl")
        self.assertEqual(tl.text_direction(["研究 ﻋﻨﻮﺍﻥ", "plain words"]), "ltr")


class ParagraphTest(unittest.TestCase):
    def test_blocks_end_where_paragraphs_and_items_end(self):
        body = ["The first paragraph is set justified in a narrow column and it",
                "goes on over a line break into the second line of text."]
        items = ["1. An item that is long enough to wrap onto a second line of",
                 "   text, which keeps the hanging indent of the item.",
                 "2. Another item."]
        lines = [words_of(t, 50, 60 + i * 16) for i, t in enumerate(body)]
        # A line on its own baseline that poppler split where a glyph overlaps the one before.
        lines.append(words_of("Indented first", 70, 92) + [("line", 150, 92, 170, 104)])
        lines.append(words_of("of the next para\u00ad", 50, 108))
        lines.append(words_of("graph ends here.", 50, 124))
        items_lines = []
        for i, t in enumerate(items):
            x = 50 + (len(t) - len(t.lstrip())) * 5
            items_lines.append(words_of(t.strip(), x, 160 + i * 16))
        blocks = tl.layout_blocks([lines, items_lines])
        self.assertEqual([b["content_text"] for b in blocks], [
            " ".join(body),
            "Indented first line of the next paragraph ends here.",
            "1. An item that is long enough to wrap onto a second line of text, which keeps the hanging indent of the item.",
            "2. Another item.",
        ])


    def test_a_note_mark_starts_a_note(self):
        texts = ["※ 前の注はここで終わり、次の行は", "新しい注ではなく続きの行である。", "※次の注は空白なしで始まる。"]
        lines = [words_of(t, 50, 60 + i * 16) for i, t in enumerate(texts)]
        self.assertEqual([b["content_text"] for b in tl.layout_blocks([lines])],
                         ["※ 前の注はここで終わり、次の行は新しい注ではなく続きの行である。", "※次の注は空白なしで始まる。"])

    def test_dot_leaders_tie_an_index_entry_to_its_pages(self):
        def entry(name, pages, y):
            return words_of(name, 50, y) + words_of(". . . .", 100, y, gap=12) + words_of(pages, 190, y)
        lines = [entry("\\protect", "c719,", 60), words_of("c1243, d642", 70, 76), entry("\\protected", "c2803", 92),
                 entry("\\providecommand", "h1653", 108)]
        blocks = tl.layout_blocks([lines])
        self.assertNotIn("table", [b["block_type"] for b in blocks])
        self.assertIn("\\protect . . . . c719, c1243, d642", " ".join(b["content_text"] for b in blocks))

    def test_a_justified_list_of_numbers_is_text_not_a_table(self):
        # An index entry's page numbers wrapped in a narrow justified column: the spaces after
        # the commas are stretched wider than an em, line after line in the same places.
        lines = [words_of("\\typeset . . . c1161, c1188,", 50, 60)]
        lines += [words_of(t, 80, 76 + i * 16, gap=12) for i, t in enumerate(["c1318, c1321, c1328, c1331,",
                                                                              "c1354, c1355, c1361, c1362,"])]
        blocks = tl.layout_blocks([lines])
        self.assertEqual([(b["block_type"], b["content_text"]) for b in blocks], [
            ("paragraph", "\\typeset . . . c1161, c1188, c1318, c1321, c1328, c1331, c1354, c1355, c1361, c1362,")])
        # Cells that end otherwise, as far apart, are a table's.
        table = [words_of(t, 80, 60 + i * 16, gap=12) for i, t in enumerate(["c1318 c1321 c1328", "c1354 c1355 c1361"])]
        self.assertEqual([b["block_type"] for b in tl.layout_blocks([table])], ["table", "table"])

    def test_a_paragraph_after_a_run_in_heading_is_one_block(self):
        # poppler gives the run-in heading, the rest of its line and the lines below as three
        # blocks; the rest of the line starts the paragraph the lines below go on with.
        heading = [words_of("■ギリシャ文字", 50, 60)]
        rest = [words_of("標準ではギリシャ文字やキリ", 130, 60)]
        below = [words_of(t, 50, 76 + i * 16) for i, t in enumerate(["ル文字を和文フォントを使って組む。ギリシャ語", "などを組む。"])]
        blocks = tl.layout_blocks([heading, rest, below])
        self.assertEqual([b["content_text"] for b in blocks],
                         ["■ギリシャ文字", "標準ではギリシャ文字やキリル文字を和文フォントを使って組む。ギリシャ語などを組む。"])
        self.assertEqual(blocks[1]["bbox"], [50.0, 60.0, 270.0, 104.0])

    def test_a_line_with_words_of_a_smaller_font_keeps_the_pitch_of_its_text(self):
        # Each line a block of its own; the middle one holds long command names whose boxes are
        # lower than the CJK text's. A code listing set tight elsewhere on the page has a
        # pitch of its own that must not decide the middle line's.
        def mixed(y):
            line, x = [], 50
            for word in ("トークン（それぞれ", "\\platexNILa", "と", "\\platexNILb", "）を付けて"):
                if tl.is_cjk(word[0]):
                    line += words_of(word, x, y)
                else:
                    line.append((word, x, y + 2, x + 4.5 * len(word), y + 10))
                x = line[-1][3] + 2.5
            return line
        text = [[words_of("コードを抽出するため最初と最後に", 50, 60)], [mixed(76)], [words_of("おきます。", 50, 92)]]
        code = [[[(f"\\line{i}", 50, 200 + i * 10.5, 120, 208 + i * 10.5)] for i in range(6)]]
        blocks = tl.layout_blocks(text + code)
        self.assertEqual(blocks[0]["content_text"],
                         "コードを抽出するため最初と最後にトークン（それぞれ \\platexNILa と \\platexNILb ）を付けておきます。")

    def test_vertical_lines_read_top_down_from_the_right(self):
        def column(text, x, y=40):
            return [(text, x, y, x + 10, y + 10 * len(text))]
        # poppler gives the lines of a vertical block from the right, each one top-down.
        vertical = [column("たとえば、これはいっ", 300), column("たい何、いったいどう", 288), column("して、などと思う。", 276)]
        below = [words_of("横書きの段落です。", 50, 200)]
        blocks = tl.layout_blocks([vertical, below])
        self.assertEqual([b["content_text"] for b in blocks],
                         ["たとえば、これはいったい何、いったいどうして、などと思う。", "横書きの段落です。"])
        self.assertEqual(blocks[0]["bbox"], [276.0, 40.0, 310.0, 140.0])


class LayoutReadersTest(unittest.TestCase):
    def test_tesseract_tsv_gives_paragraphs_of_lines(self):
        head = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext"
        rows = [
            "5\t1\t1\t1\t1\t1\t10\t10\t20\t20\t96\t工具",
            "5\t1\t1\t1\t1\t2\t32\t10\t10\t20\t95\t变",
            "5\t1\t1\t1\t2\t1\t10\t40\t20\t20\t96\t量法",
            "5\t1\t1\t1\t2\t2\t40\t40\t20\t20\t-1\t ",
            "4\t1\t1\t1\t2\t0\t10\t40\t50\t20\t-1\t",
            "5\t1\t2\t1\t1\t1\t10\t90\t40\t20\t91\tNext",
        ]
        raw = tl.parse_tesseract_tsv("\n".join([head] + rows))
        self.assertEqual([[[w[0] for w in line] for line in blk] for blk in raw], [[["工具", "变"], ["量法"]], [["Next"]]])
        self.assertEqual(raw[0][0][0][1:], (10, 10, 30, 30))
        self.assertEqual([b["content_text"] for b in tl.layout_blocks(raw)], ["工具变量法", "Next"])

    def test_poppler_bbox_layout(self):
        xhtml = ('<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><body><doc>'
                 '<page width="612.0" height="792.0"><flow><block xMin="1" yMin="1" xMax="9" yMax="9">'
                 '<line xMin="1" yMin="1" xMax="9" yMax="9"><word xMin="1" yMin="2" xMax="4" yMax="9">a&amp;b</word>'
                 '<word xMin="5" yMin="2" xMax="9" yMax="9">c</word></line></block></flow></page></doc></body></html>')
        w, h, raw = tl.parse_bbox_layout(xhtml)
        self.assertEqual((w, h), (612.0, 792.0))
        self.assertEqual(raw, [[[("a&b", 1.0, 2.0, 4.0, 9.0), ("c", 5.0, 2.0, 9.0, 9.0)]]])
        self.assertEqual(tl.parse_bbox_layout("not xml"), (0.0, 0.0, []))


class MeasuredOnceTest(unittest.TestCase):
    """A page's lines are measured once while it is laid out; the blocks are those of measuring
    every time."""

    def test_real_pages_give_the_same_blocks_as_measuring_every_time(self):
        import subprocess
        from tests import pdf_corpus
        files = [c for c in pdf_corpus.available() if c[2] in ("zh", "ja", "en", "rtl")][:8]
        if not files:
            self.skipTest("no PDF of the corpus is installed")
        pages = 0
        for path, always, _kind in files:
            for num in (always or [1])[:2]:
                out = subprocess.run(["pdftotext", "-bbox-layout", "-f", str(num), "-l", str(num), path, "-"],
                                     capture_output=True, timeout=60).stdout.decode("utf-8", "replace")
                raw = tl.read_bbox_layout(out).blocks
                with self.subTest(path=path, page=num):
                    self.assertEqual(tl.layout_blocks(raw), tl._layout_blocks(raw, None, False))
                    self.assertIsNone(tl._measures.size)
                    pages += 1
        self.assertGreater(pages, 0)

    def test_a_line_is_measured_once_and_only_while_a_page_is_laid_out(self):
        line = words_of("Measured words here", 0, 0)
        calls = []
        real = tl._word_size
        tl._word_size = lambda w: calls.append(w) or real(w)
        try:
            tl._measures.size = {}
            first, again = tl._line_size(line), tl._line_size(line)
            tl._measures.size = None
            self.assertEqual((first, len(calls)), (again, 3))
            tl._line_size(line)
            tl._line_size(line)
            self.assertEqual(len(calls), 9)  # no page being laid out: measured each time
        finally:
            tl._word_size = real
            tl._measures.size = None


if __name__ == "__main__":
    unittest.main()


class PageFootTest(unittest.TestCase):
    """The notes at the foot of a page stand apart from its body: by their size, or, set in the
    body's size, by the raised marks that start them."""

    BODY = ["The licensee may copy and distribute verbatim copies of the program source code as",
            "received, in any medium, provided that the copyright notice is kept intact and that",
            "all notices that refer to this license and to the absence of any warranty stay and",
            "that every recipient gets a copy of this license along with the program itself now"]

    def test_smaller_notes_under_the_body_are_footnotes_and_never_joined_to_its_last_paragraph(self):
        lines = [words_of(t, 72, 100 + 12 * i) for i, t in enumerate(self.BODY)]
        lines += [words_of("12", 72, 160, em=6.0, height=6.0),
                  words_of("Cited in the commentary of the license and in many later cases.", 76, 161, em=8.0, height=9.6),
                  words_of("13", 72, 171, em=6.0, height=6.0),
                  words_of("Ibid., the second edition of the commentary, page eleven.", 76, 172, em=8.0, height=9.6)]
        blocks = tl.layout_blocks([lines])  # one block, as a producer that draws no room between gives it
        self.assertEqual([(b["block_type"], b["content_text"][:18]) for b in blocks],
                         [("paragraph", "The licensee may c"), ("footnote", "12"), ("footnote", "Cited in the comme"),
                          ("footnote", "13"), ("footnote", "Ibid., the second ")])

    def ruled_page(self, note_top=151):
        """Four lines of body, a note of two lines set in the body's size under it, the page
        number below; all of one size, the note only a little further from the body than its lines
        are from each other."""
        lines = [words_of(t, 72, 100 + 12 * i) for i, t in enumerate(self.BODY)]
        note = [words_of("7", 72, note_top, em=6.0, height=6.0),
                words_of("Cited in the commentary of the license and in many later cases of the", 76, note_top),
                words_of("courts, with the second edition of the commentary at page eleven.", 72, note_top + 12)]
        number = [words_of("12", 150, note_top + 40)]
        head = [words_of("The License and its Notes", 72, 70)]
        return [head, lines, note[:1], note[1:], number]

    def test_notes_in_the_body_size_under_a_rule_are_footnotes(self):
        raw = self.ruled_page()
        self.assertTrue(tl.wants_rules(raw))
        rule = (72.0, 149.5, 140.0)  # LaTeX's: from the left edge of the text, two fifths of its width
        head_rule = (72.0, 90.0, 454.5)  # under the running head
        cases = [  # (rules, the types of the page's blocks)
            ([rule, head_rule], ["paragraph", "paragraph", "footnote", "paragraph"]),
            ([], ["paragraph", "paragraph", "paragraph", "paragraph"]),  # no rule: its size alone does not tell
            ([head_rule], ["paragraph", "paragraph", "paragraph", "paragraph"]),
            ([(72.0, 149.5, 454.5)], ["paragraph", "paragraph", "footnote", "paragraph"]),  # a full-width separator
            ([(110.0, 149.5, 180.0)], ["paragraph", "paragraph", "paragraph", "paragraph"]),  # set in the middle
            ([(72.0, 149.5, 74.0)], ["paragraph", "paragraph", "paragraph", "paragraph"]),  # a dash, no rule
            ([(72.0, 149.5, 480.0)], ["paragraph", "paragraph", "paragraph", "paragraph"]),  # wider than the text
            ([(72.0, 110.0, 140.0)], ["paragraph", "paragraph", "paragraph", "paragraph"]),  # through a line
        ]
        for rules, kinds in cases:
            blocks = tl.layout_blocks(raw, rules=rules)
            self.assertEqual([b["block_type"] for b in blocks], kinds, rules)
            self.assertEqual(blocks[-1]["content_text"], "12", rules)
            self.assertTrue(blocks[1]["content_text"].endswith("program itself now"), rules)
        blocks = tl.layout_blocks(raw, rules=[rule])
        self.assertTrue(blocks[2]["content_text"].startswith("7 Cited in the commentary"))
        self.assertTrue(blocks[2]["content_text"].endswith("at page eleven."))
        # The rest of a note from the page before, unmarked, under the rule: a note if that page has notes.
        raw[2] = []
        blocks = tl.layout_blocks([b for b in raw if b], rules=[rule])
        self.assertEqual([b["block_type"] for b in blocks], ["paragraph", "paragraph", "footnote", "paragraph"])
        self.assertEqual(blocks[2].get("layout_hint"), {"note": "continued"})

    def test_rules_are_looked_for_where_there_is_room_for_one(self):
        tight = [[words_of(t, 72, 100 + 12 * i) for i, t in enumerate(self.BODY * 2)], [words_of("12", 150, 220)]]
        self.assertFalse(tl.wants_rules(tight))  # only the page number stands apart
        self.assertTrue(tl.wants_rules(self.ruled_page()))

    def test_a_raised_mark_given_after_its_line_starts_that_line(self):
        # LibreOffice: the note set in the body's size, its raised mark drawn after the line it opens.
        body = [[words_of(t, 72, 100 + 14 * i, height=15.6) for i, t in enumerate(self.BODY)]]
        note = [[words_of("You are solely responsible for determining whether to use the work.", 80, 180, height=15.6)],
                [words_of("4", 72, 180, em=6.0, height=9.1)]]
        blocks = tl.layout_blocks(body + note)
        self.assertEqual([b["content_text"][:22] for b in blocks], ["The licensee may copy ", "4 You are solely respo"])
