"""Page breaks read as a reader reads them, on two reports made at test time with XeLaTeX
(citation_pages): a quotation across a page break is verified past a note of two digits, a note
that goes on onto the next page and a running head set close above the text, in every quotation
mark a scholar writes, while a changed one or one cited to a far page never is; and the pages are
stored as they are printed: running heads, page numbers and notes in blocks of their own, the
printed page number as the page's label. The same holds with the notes set in the body's size,
where only the rule drawn above them tells them from the body. A sample of each kind;
bench/citation_pages.py counts them all."""

import re
import sqlite3
import tempfile
import unittest

from core import page_body
from tests import citation_corpus as corpus
from tests import citation_pages as pages

SAMPLE = 12


@unittest.skipUnless(corpus.reports_available(), "xelatex, ctex, pdftotext and the texts Debian installs")
class ReportPages(unittest.TestCase):
    BODY_SIZE_NOTES = False

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.reports = pages.Reports(cls.tmp.name, cls.BODY_SIZE_NOTES)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def sample(self, cases):
        """Every `len // SAMPLE`th case of each side, SAMPLE of them."""
        out = {}
        for kind, (right, wrong) in cases.items():
            self.assertGreaterEqual(min(len(right), len(wrong)), 40, kind)
            out[kind] = (right[::len(right) // SAMPLE][:SAMPLE], wrong[::len(wrong) // SAMPLE][:SAMPLE])
        return out

    def test_quotes_across_a_page_break_past_notes_of_two_digits_notes_going_on_and_running_heads(self):
        counts, bad = pages.tally(self.reports, self.sample(self.reports.across_cases()))
        self.assertEqual(bad, [])
        for kind in pages.ACROSS:
            self.assertEqual(counts[self.reports.kind(kind)]["right"], {"verified": SAMPLE}, kind)

    def test_every_quotation_mark_checks_its_passage(self):
        counts, bad = pages.tally(self.reports, self.sample(self.reports.mark_cases()))
        self.assertEqual(bad, [])
        self.assertEqual(len(counts), len(pages.LATIN_MARKS) + len(pages.CJK_MARKS))

    def stored(self, doc):
        conn = sqlite3.connect(self.reports.db)
        try:
            rows = conn.execute("SELECT p.seq_page_num, p.printed_page_label, b.block_type, b.content_text FROM pages p "
                                "JOIN blocks b ON b.page_id = p.id WHERE p.doc_id = ? ORDER BY p.seq_page_num, "
                                "b.block_index", (doc.source.doc_id,)).fetchall()
        finally:
            conn.close()
        labels, blocks = {}, {}
        for seq, label, kind, text in rows:
            labels[seq] = label
            blocks.setdefault(seq, []).append((kind, text))
        return labels, blocks

    def test_a_page_is_stored_as_printed_its_label_the_number_it_prints(self):
        for zh, doc in self.reports.docs.items():
            labels, blocks = self.stored(doc)
            for seq, text in enumerate(doc.texts, 1):
                # The number the page prints at its foot or in its running head, read from
                # pdftotext's lines.
                lines = [l.strip() for l in text.splitlines() if l.strip()]
                printed = next((page_body.page_number(l)[0] for l in lines[-1:] + lines[:2] if page_body.page_number(l)),
                               None)
                if printed is not None:
                    self.assertEqual(labels[seq], printed, (zh, seq))
                head = corpus.ZH_REPORT_HEAD if zh else "CHAPTER"
                for kind, block in blocks[seq]:
                    if kind not in page_body.FURNITURE:
                        self.assertFalse(block.startswith(head), (zh, seq, block[:60]))
            # Each note that goes on onto the next page stands there among its notes, not in the
            # page's last paragraph.
            for seq, found in doc.places.items():
                if "goes on" not in found or seq + 1 not in blocks:
                    continue
                body = " ".join(t for k, t in blocks[seq + 1] if k not in page_body.FURNITURE + (page_body.NOTE,))
                notes = " ".join(t for k, t in blocks[seq + 1] if k == page_body.NOTE)
                self.assertTrue(notes, (zh, seq + 1))
                for tail in re.split(r"(?<=[.。]) ?", notes)[:1]:
                    self.assertNotIn(tail[:30], body, (zh, seq + 1))
        en_labels, _ = self.stored(self.reports.docs[False])
        self.assertEqual([en_labels[1], en_labels[2]], ["i", "ii"])
        zh_labels, _ = self.stored(self.reports.docs[True])
        self.assertEqual(zh_labels[1], "7")


class BodySizeNoteReportPages(ReportPages):
    """The reports with their notes set in the body's size (\\footnotesize made \\normalsize): the
    notes at a page's foot, and those that go on onto the next page, are known by the rule drawn
    above them."""
    BODY_SIZE_NOTES = True


if __name__ == "__main__":
    unittest.main()
