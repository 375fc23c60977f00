"""Right and wrong citations on two reports made at test time with XeLaTeX (citation_corpus):
an English report with roman and arabic page numbers, LaTeX's own running heads and notes numbered
through it, and a ctex report whose running head is set close above its text; in both, notes of
two digits and notes that go on onto the next page stand between the halves of paragraphs that
run across page breaks. For the test (a sample of each kind) and bench/citation_pages.py (40 of
each kind and more).

The kinds: a quotation across a page break where a note of two digits stands at the foot, where a
note goes on onto the next page, and where only the running head and the page number stand
between; a quotation on one page in each quotation mark a scholar writes. A right one is a passage
of the report's own source text with the page (or pages) pdftotext finds it on; a wrong one is
the same passage with one word changed, or cited to a page far from it. What stands on which page
is read apart from the system (citation_corpus.Truth).

The same two reports with their notes set in the body's size (Reports(body_size_notes=True)):
their size alone does not tell them from the body, the rule LaTeX draws above them does; each
kind is counted apart for them (`kind(..)`)."""

import os
import random
import sqlite3

from core import academic_records, citations
from tests import citation_corpus as corpus
from tests import fixtures as fx

CASE = "case_reports"
ACROSS = ("two-digit note", "note going on", "running head")
LATIN_MARKS = ["“{}”", "‘{}’", "„{}“", "‚{}‘", "»{}«", "«{}»", "‹{}›", '"{}"', "'{}'"]
CJK_MARKS = ["「{}」", "『{}』", "“{}”"]


class Doc:
    """A report as imported (`source`), its pages as pdftotext reads them (`texts`, and their words
    in `truth`), the text it was made of, and what its notes do at each page break (`places`)."""

    def __init__(self, source, texts, truth, paragraphs, zh, places):
        self.source, self.texts, self.truth, self.paragraphs = source, texts, truth, paragraphs
        self.zh, self.places = zh, places


BODY_SIZE = " (notes in body size)"


class Reports:
    """Both reports built, imported as a user imports them, and read back as the gate reads them;
    with `body_size_notes`, their notes set in the body's size."""

    def __init__(self, root, body_size_notes=False):
        self.body_size_notes = body_size_notes
        self.vault = os.path.join(root, "vault")
        self.db = fx.new_db(self.vault, CASE)
        folder = os.path.join(root, "tex")
        en_paragraphs = corpus.english_paragraphs(200)
        en_tex, en_notes = corpus.english_report_tex(en_paragraphs, corpus.note_texts(), body_size_notes)
        zipsum = corpus.zhlipsum_paragraphs()
        zh_paragraphs = corpus.chinese_paragraphs() + zipsum[:30]
        # Notes of the filler's simplified text (its later paragraphs are traditional and
        # classical, in characters the report's font lacks).
        zh_note_texts = [s + "。" for p in zipsum[30:50] for s in p.split("。") if len(s) > 15]
        zh_tex, zh_notes = corpus.chinese_report_tex(zh_paragraphs, zh_note_texts, body_size_notes)
        en_pdf = corpus.build_report_pdf(en_tex, folder, "report_en")
        zh_pdf = corpus.build_report_pdf(zh_tex, folder, "report_zh")
        en_id = corpus.import_pdf(self.db, self.vault, CASE, en_pdf)
        zh_id = corpus.import_pdf(self.db, self.vault, CASE, zh_pdf)
        code, _, err = fx.run_cli(self.db, self.vault, "academic-bib-sync", "--case-id", CASE)
        assert code == 0, err
        conn = sqlite3.connect(self.db)
        conn.row_factory = sqlite3.Row
        try:
            self.sources = academic_records.load_sources(conn, CASE, vault_root=self.vault)
        finally:
            conn.close()
        by_id = {s.doc_id: s for s in self.sources}
        self.docs = {}
        for zh, doc_id, pdf, paragraphs, notes, words in ((False, en_id, en_pdf, en_paragraphs, en_notes, corpus.words_en),
                                                          (True, zh_id, zh_pdf, zh_paragraphs, zh_notes, corpus.words_zh)):
            texts = corpus.pdf_pages(pdf)
            truth = corpus.Truth(texts, words)
            self.docs[zh] = Doc(by_id[doc_id], texts, truth, paragraphs, zh, corpus.note_places(truth, notes))

    def kind(self, name):
        """The name a kind of case is counted under for these reports."""
        return name + (BODY_SIZE if self.body_size_notes else "")

    def check(self, text):
        return citations.check(text, self.sources)[0]

    # ---- passages

    def windows(self, zh, across=False, size=(10, 14)):
        """Passages of the source text that stand on one page (or run across two), each with the
        page (and, across, the kind of page break) pdftotext finds; none holds a quotation mark
        or an apostrophe, which the cases put around them."""
        doc = self.docs[zh]
        found = corpus.windows(doc.paragraphs, doc.truth, zh, across, size, banned='"\'‘’“”')
        return [(text, page, self.break_kind(zh, page) if across else None) for text, page, _ in found]

    def break_kind(self, zh, page):
        found = self.docs[zh].places.get(page, set())
        return "note going on" if "goes on" in found else "two-digit note" if "two digits" in found else "running head"

    def changed(self, zh, text, rnd):
        """The passage with one change a reader would notice, that stands nowhere in the source."""
        return corpus.changed(self.docs[zh].truth, zh, text, rnd, ("not", "replace", "delete", "swap", "join"))

    def marker(self, zh, seq, last=None):
        page = f"{seq}" if last is None else f"{seq}-{last}"
        return f"[[cite:{self.docs[zh].source.doc_id}|{page}|{'报告' if zh else 'Report'} P{seq}]]"

    # ---- the cases of each kind

    def across_cases(self):
        """{kind: (right texts, wrong texts)} of quotations across page breaks."""
        out = {self.kind(kind): ([], []) for kind in ACROSS}
        for zh in (False, True):
            doc = self.docs[zh]
            rnd = random.Random(9)
            mark = CJK_MARKS[0] if zh else LATIN_MARKS[0]
            for n, (text, page, kind) in enumerate(self.windows(zh, across=True)):
                right, wrong = out[self.kind(kind)]
                at = (self.marker(zh, page), self.marker(zh, page + 1), self.marker(zh, page, page + 1))[n % 3]
                right.append(mark.format(text) + at)
                if n % 2:
                    far = page + 3 if page + 3 <= doc.source.page_count else page - 3
                    wrong.append(mark.format(text) + self.marker(zh, far))
                    continue
                units = list(text) if zh else text.split(" ")
                sep = "" if zh else " "
                c = self.changed(zh, sep.join(units[len(units) // 2:]), rnd)
                if c:
                    whole = sep.join(units[:len(units) // 2]) + sep + c
                    if not doc.truth.anywhere(doc.truth.words(whole)):
                        wrong.append(mark.format(whole) + self.marker(zh, page))
        return out

    def mark_cases(self):
        """{mark: (right texts, wrong texts)} of quotations on one page in each quotation mark."""
        out = {}
        for zh, marks in ((False, LATIN_MARKS), (True, CJK_MARKS)):
            windows = self.windows(zh)
            for m, mark in enumerate(marks):
                rnd = random.Random(100 + m)
                picked = windows[m::len(marks)] if len(windows) >= 80 * len(marks) else windows[m::2]
                right, wrong = [], []
                for n, (text, page, _) in enumerate(picked):
                    lead = ("据报告所述，" if zh else "The report says ") if n % 2 else ""
                    right.append(lead + mark.format(text) + self.marker(zh, page))
                    c = self.changed(zh, text, rnd)
                    if c:
                        wrong.append(lead + mark.format(c) + self.marker(zh, page))
                key = mark.format("…") + (" (中文)" if zh and mark == "“{}”" else "")
                out[self.kind(key)] = (right, wrong)
        return out


def judge(side, result):
    """A right citation is verified; a wrong one never is."""
    states = [c["state"] for c in result["citations"]]
    if side == "right":
        return bool(states) and all(s == "verified" for s in states)
    return "verified" not in states


def tally(reports, cases, limit=None):
    """{kind: {"right": {outcome: count}, "wrong": {...}}} and the cases judged wrongly."""
    counts, bad = {}, []
    for kind, (right, wrong) in cases.items():
        got = {"right": {}, "wrong": {}}
        for side, texts in (("right", right), ("wrong", wrong)):
            for text in texts[:limit]:
                r = reports.check(text)
                key = "+".join(sorted({c["code"] or c["state"] for c in r["citations"]})) or "none"
                got[side][key] = got[side].get(key, 0) + 1
                if not judge(side, r):
                    bad.append((kind, side, text, [(c["state"], c["code"]) for c in r["citations"]]))
        counts[kind] = got
    return counts, bad
