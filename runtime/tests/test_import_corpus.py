"""A sample of documents nobody here wrote (tests/import_corpus.py), made at test time from real
text that Debian installs and imported as the core imports a file: a browser-printed manual in
English, one in Chinese and one written in decomposed letters; a Chinese page scanned skewed
with noise; a Japanese page in an image-only PDF at 200 dpi; a two-column article whose figure
runs past the page's time bound. The import holds the source text no worse than the tool it
wraps (pdftotext, tesseract run directly on the same image), puts no space between CJK
characters the source has none between, says a page passed only when it did, lists every page
it lost, left without its image, repaired or read by OCR, stores composed text, and gives no
outline entry that is a bare section number. bench/import_corpus.py runs the whole corpus."""

import os
import tempfile
import unittest

from tests import import_corpus as ic

# How much worse than the tool a document may read: the same pages read by the same tool can
# differ by a few characters (a ligature, a joined hyphen).
TOOL_SLACK = 0.01
# CJK spaces per 1,000 characters a reading may have beyond its source's.
CJK_SPACE_SLACK = 2.0

SAMPLE_BROWSER = ("etex-ref", "man-apropos-zh", "man-passwd-de-nfd")
# A page skewed and noised: tesseract read alone and through the import reads the same pixels
# (a page turned a quarter is read by tesseract alone in its own way, by chance better or worse
# than the same page turned upright first; the bench reads those).
SAMPLE_SCANS = (("lshort-zh-p20", "noised"),)
SAMPLE_IMAGE_PDF = ("texlive-ja-p12",)
SAMPLE_JOURNAL = ("journal-en",)


def pick(entries, names):
    return [e for e in ic.available(entries) if e[0] in names]


@unittest.skipIf(ic.have_tools(), f"tools missing for the import corpus: {ic.have_tools()}")
class ImportCorpusSampleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        folder = cls.tmp.name
        vault = ic.Vault(folder)
        spoils = {s[0]: s for s in ic.SPOILS}
        cls.figures = []
        for e in pick(ic.BROWSER, SAMPLE_BROWSER):
            cls.figures.append(ic.measure_browser(e, folder, vault, render=False))
        for name, spoil in SAMPLE_SCANS:
            for e in pick(ic.SCANS, (name,)):
                cls.figures.append(ic.measure_scan(e, spoils[spoil], folder, vault))
        for e in pick(ic.SCANS, SAMPLE_IMAGE_PDF):
            cls.figures.append(ic.measure_image_pdf(e, folder, vault))
        for e in pick(ic.JOURNALS, SAMPLE_JOURNAL):
            # Under a bound of 5 s a page, which the figure's page runs past.
            cls.figures.append(ic.measure_journal(e, folder, vault, page_seconds="5", render=False))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def kinds(self):
        return {f["kind"] for f in self.figures}

    def test_the_sample_was_made(self):
        self.assertEqual(self.kinds(), {"browser", "scan", "image_pdf", "journal"}, [f["name"] for f in self.figures])

    def test_the_import_reads_no_worse_than_the_tool_it_wraps(self):
        worse = [(f["name"], round(f["share"], 3), round(f["tool_share"], 3)) for f in self.figures
                 if f["share"] < f["tool_share"] - TOOL_SLACK]
        self.assertEqual(worse, [], "\n".join(ic.summary_line(f) for f in self.figures))

    def test_no_space_between_cjk_characters_the_source_has_none_between(self):
        spaced = [(f["name"], round(f["cjk_spaces"], 1), round(f["source_cjk_spaces"], 1)) for f in self.figures
                  if f["cjk_spaces"] > f["source_cjk_spaces"] + CJK_SPACE_SLACK]
        self.assertEqual(spaced, [])

    def test_no_page_is_reported_passed_that_is_not_and_every_page_to_check_is_listed(self):
        for f in self.figures:
            with self.subTest(f["name"]):
                self.assertEqual(f["passed_wrong"], [])
                self.assertEqual(f["listed"], f["flagged"])
                self.assertEqual(f["all_passed"], not f["flagged"])
                if f["kind"] in ("scan", "image_pdf"):
                    self.assertEqual((f["ocr"], f["all_passed"]), (f["pages"], False))

    def test_a_figure_past_its_time_bound_costs_its_page_only_the_image(self):
        journals = [f for f in self.figures if f["kind"] == "journal"]
        for f in journals:
            self.assertEqual((f["imageless"], f["lost"]), (1, 0), f)
            self.assertEqual(f["bare_outline"], [])

    def test_stored_text_is_composed(self):
        self.assertEqual([f["name"] for f in self.figures if not f["nfc"]], [])


if __name__ == "__main__":
    unittest.main()
