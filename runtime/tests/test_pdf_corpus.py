"""The text layer of real PDFs: a page whose box layout does not parse keeps its text and says
it was repaired; over manuals that Debian packages install (tests/pdf_corpus.py), a sample of
pages per file read as the import reads them, compared with pdftotext."""

import json
import os
import shutil
import tempfile
import unittest
import zlib

from core import parsers, textlayout
from tests import fixtures as fx
from tests import pdf_corpus

HAVE_POPPLER = all(shutil.which(t) for t in ("pdfinfo", "pdftotext", "pdftoppm"))

PAGE = ('<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><body><doc>'
        '<page width="200.0" height="100.0"><flow><block xMin="10" yMin="10" xMax="90" yMax="22">'
        '<line xMin="10" yMin="10" xMax="90" yMax="22">'
        '<word xMin="10" yMin="10" xMax="40" yMax="22">Good</word>'
        '<word xMin="44" yMin="10" xMax="70" yMax="22">{}</word>'
        '<word xMin="74" yMin="10" xMax="90" yMax="22">text</word>'
        '</line></block></flow></page></doc></body></html>')


class Ctx:
    def __init__(self, path):
        self.input = path
        self.tool_errors = []


class RepairTest(unittest.TestCase):
    def test_a_layout_with_characters_xml_forbids_is_read_without_them(self):
        layout = textlayout.read_bbox_layout(PAGE.format("\x03\x03glyph"))
        self.assertTrue(layout.found)
        self.assertEqual(layout.repaired.note, textlayout.REPAIRED_GLYPHS.format(2))
        self.assertEqual(layout.repaired.fields(), {"text_layer_repair": "glyphs", "text_layer_glyphs": 2})
        self.assertEqual([w[0] for w in layout.blocks[0][0]], ["Good", "glyph", "text"])
        clean = textlayout.read_bbox_layout(PAGE.format("glyph"))
        self.assertIsNone(clean.repaired)

    def test_a_layout_no_parser_accepts_is_read_word_by_word(self):
        broken = PAGE.format("a&amp;b").replace("</line></block>", "</line><oops></block>")
        layout = textlayout.read_bbox_layout(broken)
        self.assertEqual(layout.repaired.note, textlayout.REPAIRED_LENIENT)
        self.assertEqual(layout.repaired.fields(), {"text_layer_repair": "lenient"})
        self.assertEqual([w[0] for w in layout.blocks[0][0]], ["Good", "a&b", "text"])
        self.assertEqual(layout.blocks[0][0][0][1:], (10.0, 10.0, 40.0, 22.0))

    @unittest.skipUnless(HAVE_POPPLER, "poppler-utils not installed")
    def test_a_page_without_a_readable_layout_takes_its_plain_text_layer(self):
        with tempfile.TemporaryDirectory() as tmp:
            pdf = fx.write(os.path.join(tmp, "a.pdf"), fx.make_pdf(["Plain words survive"]))
            for xhtml in (None, "<html><body>no page here"):
                with self.subTest(xhtml=xhtml):
                    layer = parsers.pdf_text_layer(Ctx(pdf), 1, xhtml)
                    blocks = layer.blocks()
                    self.assertEqual([b["content_text"] for b in blocks], ["Plain words survive"])
                    self.assertIsNone(blocks[0]["bbox"])
                    self.assertEqual(layer.repaired.note, parsers.PLAIN_TEXT_LAYER)
                    self.assertEqual(layer.repaired.fields(), {"text_layer_repair": "plain"})

    def test_plain_text_paragraphs(self):
        text = "First para-\ngraph goes on\nhere.\n\n第二段文字\n接着写。\f\u202bﻋﻨﻮﺍﻥ\u202c\n"
        self.assertEqual([b["content_text"] for b in textlayout.plain_blocks(text)],
                         ["First paragraph goes on here.", "第二段文字接着写。", "عنوان"])


class ReadingOrderReferenceTest(unittest.TestCase):
    def test_right_to_left_lines_of_pdftotext_are_read_as_the_import_reads_lines(self):
        # pdftotext gives a slide's line built of two pieces left piece first, and a command
        # with the sentence's full stop inside its left-to-right run; other lines stay.
        ref = ("\u202bو ترتيبي\u202c\n\u202bكه در\u202c\nab (c)\n"
               "\u202bتحت الأمر \u202a.\\tkzTabLine\u202c\u202c\n")
        pieces = [[("يبيترت", 40, 60, 70, 72), ("و", 74, 60, 80, 72)], [("رد", 86, 60, 96, 72), ("هك", 100, 60, 110, 72)]]
        raw = [pieces, [[("ab", 40, 80, 50, 92), ("(c)", 54, 80, 64, 92)]],
               [[(".\\tkzTabLine", 40, 100, 90, 112), ("رمألا", 94, 100, 110, 112), ("تحت", 114, 100, 124, 112)]]]
        got = pdf_corpus.reference_in_reading_order(ref, raw)
        self.assertEqual(got.split("\n"), ["كه در و ترتيبي", "", "ab (c)", "تحت الأمر \\tkzTabLine.", ""])
        self.assertEqual(sorted(pdf_corpus.norm(got)), sorted(pdf_corpus.norm(ref)))


BAD_GLYPH_PDF = pdf_corpus.DOC + "generic/fixjfm/fixjfm-doc.pdf"


@unittest.skipUnless(HAVE_POPPLER and os.path.isfile(BAD_GLYPH_PDF),
                     "poppler-utils or texlive-lang-chinese's fixjfm manual not installed")
class InOrderShareTest(unittest.TestCase):
    def test_a_glyph_only_the_plain_mode_drops_is_not_counted_against_the_page(self):
        cases = [  # (pdftotext, stored, every drawn glyph, share)
            ("abc", "abc", None, 1.0),
            ("abc", "abXc", None, 0.75),      # one character more than the reference
            ("abc", "abXc", "abXc", 1.0),     # ... that the page does draw
            ("abc", "abXXc", "abXc", 0.75),   # drawn once, stored twice: one still counts
            ("abc", "abYc", "abXc", 0.75),    # not drawn: counted
            ("abcd", "abc", "abcd", 0.75),    # a character lost is always counted
            ("abc", "cab", "abc", 2 / 3),     # order still counts
        ]
        for ref, got, drawn, want in cases:
            with self.subTest(ref=ref, got=got, drawn=drawn):
                self.assertAlmostEqual(pdf_corpus.in_order_share(ref, got, drawn), want)


class RepairedPageContractTest(unittest.TestCase):
    def test_a_repaired_page_is_marked_counted_and_not_read_by_ocr(self):
        with tempfile.TemporaryDirectory() as tmp:
            run = os.path.join(tmp, "run")
            code, events, _, err = fx.run_engine("vlm", BAD_GLYPH_PDF, run, {"options": {"dpi": 50}},
                                                 extra=["--pages", "1-2"])
            self.assertEqual(code, 0, err)
            pages = fx.read_blocks(run)
            for p in pages:
                self.assertEqual(p["text_layer"], "repaired")
                self.assertIn("无法映射的字形", p["text_layer_note"])
                # Its kind and count, by which the interface words it.
                self.assertEqual(p["text_layer_repair"], "glyphs")
                self.assertEqual(p["text_layer_note"], textlayout.REPAIRED_GLYPHS.format(p["text_layer_glyphs"]))
                self.assertFalse(p["ocr"])
                self.assertEqual(p["reading_direction"], "ltr")
            text = " ".join(b["content_text"] for b in pages[0]["blocks"])
            self.assertIn("This package fixes several bugs in the JFM format.", text)
            with open(os.path.join(run, "qa_report.json"), encoding="utf-8") as f:
                qa = json.load(f)
            self.assertEqual((qa["repaired_pages"], qa["ocr_page_numbers"], qa["ocr_pages"]), ([1, 2], [], 0))
            done = [e for e in events if e["event"] == "qa_completed"][0]
            self.assertEqual((done["repaired_pages"], done["ocr_pages"]), (2, 0))


# Floors of the sampled corpus, asked of every page. A line that holds right-to-left letters is
# compared with pdftotext's text of it read in the order the import reads lines
# (pdf_corpus.reference_in_reading_order: pdftotext places the numbers and neutral characters of
# such a line by a rule of its own, and reads the pieces of a slide's line from the left); the
# reading order itself is tested on its own cases (test_textlayout_bidi).
SHARE_FLOOR = pdf_corpus.SHARE_FLOOR
MEAN_SHARE_FLOOR = 0.995
RECALL_FLOOR = 0.98


@unittest.skipUnless(HAVE_POPPLER, "poppler-utils not installed")
class PdfCorpusTest(unittest.TestCase):
    def test_pages_read_as_pdftotext_reads_them(self):
        entries = pdf_corpus.available()
        if len(entries) < pdf_corpus.MIN_FILES:
            self.skipTest(f"only {len(entries)} of the corpus PDFs are installed (texlive-lang-chinese, "
                          f"texlive-lang-japanese, texlive-xetex, lmodern, bibtool, shared-mime-info)")
        pages = pdf_corpus.measure(entries, per_file=2, workers=2)
        kinds = {path: kind for path, _, kind in entries}
        s = pdf_corpus.summary(pages)
        self.assertGreaterEqual(s["files"], pdf_corpus.MIN_FILES)
        self.assertEqual(s["to_ocr"], 0, [(p["file"], p["page"]) for p in pages if p["to_ocr"]])
        low = [(p["file"], p["page"], round(p["share"], 4)) for p in pages
               if p["has_text"] and p["share"] < SHARE_FLOOR]
        self.assertEqual(low, [])
        self.assertGreaterEqual(s["mean_share"], MEAN_SHARE_FLOOR)
        self.assertGreaterEqual(s["recall"], RECALL_FLOOR,
                                [(os.path.basename(p["file"]), p["page"], m) for p in pages for m in p["missed"]])
        self.assertGreater(s["repaired"], 0)  # the bad-glyph pages were taken and read
        rtl = [p for p in pages if kinds[p["file"]] == "rtl" and p["file"].endswith("poster-fa.pdf")]
        self.assertEqual({p["direction"] for p in rtl}, {"rtl"})


@unittest.skipUnless(shutil.which("pdftocairo"), "poppler-utils not installed")
class RulesTest(unittest.TestCase):
    """The horizontal rules a page draws (pdf_rules), in the text layer's points, top-down: a
    stroked line (as XeLaTeX draws its rule over notes), a thin filled box (as pdflatex and word
    processors draw one), under any transformation; not a thick box, a white one, a vertical
    stroke or a curve; and none on a page with a picture too large to be drawn for them."""

    def test_rules_drawn_each_way_and_shapes_that_are_none(self):
        pages = [{"content": b"0.4 w 72 100 m 160 100 l S "            # a stroke: y 200 - 100
                             b"q 1 0 0 1 10 20 cm 72 50 88 0.5 re f Q "  # a thin box, moved: y 200 - 70.25
                             b"72 150 88 10 re f "                      # a thick box
                             b"1 g 72 30 88 0.5 re f 0 g "               # a white one
                             b"0.4 w 300 20 m 300 180 l S "              # a vertical stroke
                             b"72 10 m 100 40 130 0 160 10 c S"},        # a curve
                 {"content": b"BT /F1 12 Tf 20 100 Td (No rule here) Tj ET"},
                 # A picture larger than the bound: the page is read without its rules, never drawn for them.
                 {"content": b"q 400 0 0 200 0 0 cm /Im1 Do Q 0.4 w 72 100 m 160 100 l S",
                  "image": (2500, 2000, 8, zlib.compress(bytes(2500 * 2000)))}]
        with tempfile.TemporaryDirectory() as tmp:
            pdf = fx.write(os.path.join(tmp, "rules.pdf"), fx.make_pdf_pages(pages))
            found = parsers.pdf_rules(Ctx(pdf), [1, 2, 3])
        self.assertEqual(sorted(found), [1, 2])
        self.assertEqual(found[2], [])
        rules = sorted(found[1], key=lambda r: r[1])
        self.assertEqual(len(rules), 2, rules)
        for (x0, y, x1), want in zip(rules, [(72.0, 100.0, 160.0), (82.0, 129.75, 170.0)]):
            self.assertAlmostEqual(x0, want[0], delta=0.5)
            self.assertAlmostEqual(y, want[1], delta=0.5)
            self.assertAlmostEqual(x1, want[2], delta=0.5)
        self.assertEqual(parsers.pdf_rules(Ctx(os.path.join(tmp, "gone.pdf")), [1]), {})


if __name__ == "__main__":
    unittest.main()
