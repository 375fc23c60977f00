"""The citation gate on real PDFs (running heads, printed page numbers from 101 and 31, footnotes,
paragraphs across page breaks; see citation_corpus): for each kind of citation, 40 right and 40
wrong ones. A wrong one is never called verified; a right quotation is never refused; an
unquoted claim is never verified and, when it is right, never blocked. What stands on which page
is read apart from the system, with pdftotext.

VANTREL_CORPUS_REPORT=1 prints the counts of each kind."""

import json
import os
import random
import re
import sqlite3
import sys
import tempfile
import unittest

from core import academic_records, citations
from tests import citation_corpus as corpus
from tests import fixtures as fx
from tests.test_citation_trust import chat_done

CASE = "case_t1"
N = 40


def _quote(units_text, zh):
    return f"「{units_text}」" if zh else f"“{units_text}”"


@unittest.skipUnless(corpus.available(), "xelatex, pdftotext, Debian's license texts and TeX Live's lshort-chinese")
class CitationCorpus(unittest.TestCase):
    counts = {}

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        root = cls.tmp.name
        cls.vault = os.path.join(root, "vault")
        cls.db = fx.new_db(cls.vault, CASE)
        paragraphs = corpus.english_paragraphs()
        en_pdf = corpus.build_pdf(corpus.english_tex(paragraphs, corpus.note_sentences()), os.path.join(root, "tex"),
                                  "gpl")
        zh_paragraphs = corpus.chinese_paragraphs()
        zh_pdf = corpus.build_pdf(corpus.chinese_tex(zh_paragraphs), os.path.join(root, "tex"), "lshort")
        cls.en = corpus.import_pdf(cls.db, cls.vault, CASE, en_pdf)
        cls.zh = corpus.import_pdf(cls.db, cls.vault, CASE, zh_pdf)
        code, out, err = fx.run_cli(cls.db, cls.vault, "academic-bib-sync", "--case-id", CASE)
        assert code == 0, err
        conn = sqlite3.connect(cls.db)
        conn.row_factory = sqlite3.Row
        try:
            cls.sources = academic_records.load_sources(conn, CASE, vault_root=cls.vault)
        finally:
            conn.close()
        by_id = {s.doc_id: s for s in cls.sources}
        cls.docs = {
            False: Doc(by_id[cls.en], corpus.Truth(corpus.pdf_pages(en_pdf), corpus.words_en), paragraphs, False),
            True: Doc(by_id[cls.zh], corpus.Truth(corpus.pdf_pages(zh_pdf), corpus.words_zh), zh_paragraphs, True),
        }

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()
        if os.environ.get("VANTREL_CORPUS_REPORT"):
            for kind, c in cls.counts.items():
                sys.stderr.write(f"\n{kind}: {json.dumps(c, ensure_ascii=False)}")
            sys.stderr.write("\n")

    def check(self, text):
        return citations.check(text, self.sources)[0]

    def tally(self, kind, right, wrong, judge):
        """Checks each case and counts what the gate made of it."""
        self.assertGreaterEqual(len(right), N, kind)
        self.assertGreaterEqual(len(wrong), N, kind)
        out = {"right": {}, "wrong": {}}
        bad = []
        for side, cases in (("right", right[:N]), ("wrong", wrong[:N])):
            for text in cases:
                r = self.check(text)
                states = [c["state"] for c in r["citations"]]
                codes = [c["code"] for c in r["citations"]]
                key = "+".join(sorted(set(c or s for s, c in zip(states, codes)))) or "none"
                out[side][key] = out[side].get(key, 0) + 1
                if not judge(side, r):
                    bad.append((side, text, states, codes, [c["args"] for c in r["citations"]]))
        type(self).counts[kind] = out
        self.assertEqual(bad, [], kind)
        return out

    # ---- cases

    def windows(self, zh, across=False, size=(10, 14)):
        """Passages of the source text (in its own words and marks) that stand on one page
        (or across two), with the page (and the split) pdftotext finds them on."""
        doc = self.docs[zh]
        return corpus.windows(doc.paragraphs, doc.truth, zh, across, size)

    def changed(self, zh, text, rnd):
        """The passage with one change a reader would notice, that stands nowhere in the source."""
        return corpus.changed(self.docs[zh].truth, zh, text, rnd)

    def marker(self, zh, seq, last=None):
        doc = self.docs[zh].source
        page = f"{seq}" if last is None else f"{seq}-{last}"
        return f"[[cite:{doc.doc_id}|{page}|{'介绍' if zh else 'GPL'} P{seq}]]"

    def both(self, per_language):
        """Cases from both sources: three of English for each one of Chinese."""
        en, zh = per_language(False), per_language(True)
        out = []
        while en or zh:
            out += en[:3]
            out += zh[:1]
            en, zh = en[3:], zh[1:]
        return out

    # ---- the kinds

    def test_a_changed_quotation_is_never_verified_and_a_true_one_always_is(self):
        def right(zh):
            return [_quote(t, zh) + self.marker(zh, p) for t, p, _ in self.windows(zh)[::3]]

        def wrong(zh):
            rnd = random.Random(3)
            out = []
            for t, p, _ in self.windows(zh)[1::3]:
                c = self.changed(zh, t, rnd)
                if c:
                    out.append(_quote(c, zh) + self.marker(zh, p))
            return out

        self.tally("quote changed", self.both(right), self.both(wrong), verified_only_when_right)

    def test_a_spliced_quotation_or_one_whose_ellipsis_drops_a_negation_is_never_verified(self):
        def right(zh):
            out = []
            for t, p, _ in self.windows(zh, size=(16, 22)):
                units = list(t) if zh else t.split(" ")
                k = 5 if not zh else 8
                middle = self.docs[zh].truth.words(("" if zh else " ").join(units[k:-k]))
                if any(w in corpus.NEGATIONS or w in corpus.NUMBERS or w.isdigit() or w in "不没无未非" for w in middle):
                    continue
                sep, mark = ("", "……") if zh else (" ", " … ")
                out.append(_quote(sep.join(units[:k]) + mark + sep.join(units[-k:]), zh) + self.marker(zh, p))
            return out

        def wrong(zh):
            out = []
            ws = self.windows(zh)
            # Two passages from far apart, joined as one.
            for (a, pa, _), (b, pb, _) in zip(ws[::7], ws[len(ws) // 2::7]):
                ua, ub = (list(a), list(b)) if zh else (a.split(" "), b.split(" "))
                half = ("" if zh else " ").join(ua[:len(ua) // 2] + ub[len(ub) // 2:])
                if not self.docs[zh].truth.anywhere(self.docs[zh].truth.words(half)):
                    out.append(_quote(half, zh) + self.marker(zh, pa))
            # An ellipsis over a negation or a number.
            for t, p, _ in self.windows(zh, size=(14, 20)):
                units = list(t) if zh else t.split(" ")
                for i in range(4, len(units) - 4):
                    w = units[i].strip(",.;:()").lower()
                    if (w in "不没无未非") if zh else (w in corpus.NEGATIONS or w.isdigit() or w in corpus.NUMBERS):
                        sep, mark = ("", "……") if zh else (" ", " … ")
                        out.append(_quote(sep.join(units[:i]) + mark + sep.join(units[i + 1:]), zh) + self.marker(zh, p))
                        break
            random.Random(5).shuffle(out)
            return out

        self.tally("spliced", self.both(right), self.both(wrong), verified_only_when_right)

    def test_a_quotation_across_a_page_break_is_read_past_the_head_the_number_and_the_notes(self):
        def right(zh):
            out = []
            for n, (t, p, _) in enumerate(self.windows(zh, across=True)):
                at = (self.marker(zh, p), self.marker(zh, p + 1), self.marker(zh, p, p + 1))[n % 3]
                out.append(_quote(t, zh) + at)
            return out

        def wrong(zh):
            rnd = random.Random(9)
            count = self.docs[zh].source.page_count
            out = []
            for n, (t, p, split) in enumerate(self.windows(zh, across=True)):
                if n % 2:
                    far = p + 3 if p + 3 <= count else p - 3
                    out.append(_quote(t, zh) + self.marker(zh, far))
                    continue
                units = list(t) if zh else t.split(" ")
                # A change after the break.
                c = self.changed(zh, ("" if zh else " ").join(units[len(units) // 2:]), rnd)
                if c:
                    text = ("" if zh else " ").join(units[:len(units) // 2]) + ("" if zh else " ") + c
                    if not self.docs[zh].truth.anywhere(self.docs[zh].truth.words(text)):
                        out.append(_quote(text, zh) + self.marker(zh, p))
            return out

        self.tally("across a page", self.both(right), self.both(wrong), verified_only_when_right)

    def test_footnote_citations_check_the_sentence_they_are_attached_to(self):
        title = {zh: (d.source.record or {}).get("title") or d.source.title for zh, d in self.docs.items()}

        def printed(zh, seq):
            return self.docs[zh].source.page(seq).printed

        def form(n, zh, quote, seq):
            q = _quote(quote, zh)
            k = f"n{n}"
            return [
                f"As the text has it, {q}[^{k}].\n\n[^{k}]: {self.marker(zh, seq)}",
                f"{q}^[{self.marker(zh, seq)}]",
                f"{q}[^{k}]\n\n[^{k}]: 自由软件基金会：《{title[zh]}》，第{printed(zh, seq)}页。",
                f"这一点很清楚。[^{k}]\n\n[^{k}]: 参见{q}{self.marker(zh, seq)}。",
            ][n % 4]

        def right(zh):
            return [form(n, zh, t, p) for n, (t, p, _) in enumerate(self.windows(zh)[2::3])]

        def wrong(zh):
            rnd = random.Random(13)
            out = []
            for n, (t, p, _) in enumerate(self.windows(zh)[::3]):
                c = self.changed(zh, t, rnd)
                if c:
                    out.append(form(n, zh, c, p))
            return out

        self.tally("footnote", self.both(right), self.both(wrong), verified_only_when_right)

    def test_quotations_before_after_and_attributed_are_all_checked(self):
        def form(n, zh, quote, seq):
            q, m = _quote(quote, zh), self.marker(zh, seq)
            return [
                f"As the text puts it {m}: {q}",
                f"{q}，作者指出{m}。" if zh else f"{q}, the license argues {m}.",
                f"{q}\n\n{m}",
                f"> {quote}\n\n{m}",
                f"The text reads {m}:\n\n> {quote}",
            ][n % 5]

        def right(zh):
            return [form(n, zh, t, p) for n, (t, p, _) in enumerate(self.windows(zh)[1::3])]

        def wrong(zh):
            rnd = random.Random(17)
            out = []
            for n, (t, p, _) in enumerate(self.windows(zh)[2::3]):
                c = self.changed(zh, t, rnd)
                if c:
                    out.append(form(n, zh, c, p))
            return out

        self.tally("quote forms", self.both(right), self.both(wrong), verified_only_when_right)

    def sentences(self, zh):
        """Whole sentences of the source that stand on one page, with that page."""
        doc = self.docs[zh]
        out = []
        for p in doc.paragraphs:
            for s in (re.findall(r"[^。！？]+[。！？]", p) if zh else re.split(r"(?<=\.) ", p)):
                s = s.strip()
                words = doc.truth.words(s)
                if len(words) < (14 if zh else 8) or '"' in s:
                    continue
                pages = doc.truth.holding(words)
                if len(pages) == 1:
                    out.append((s, pages[0]))
        return out

    def printed_number_claims(self):
        """"Source code 117 is cited here", cited to a page without those words, where page 117
        has them."""
        doc = self.docs[False]
        pages = doc.truth.pages
        out = []
        for other in doc.source.pages:
            if " source " not in pages[other.seq - 1] or " code " not in pages[other.seq - 1]:
                continue
            cited = next((p for p in doc.source.pages if " source " not in pages[p.seq - 1]
                          and " code " not in pages[p.seq - 1] and p.seq != other.seq), None)
            if cited is not None:
                out.append(f"Source code {other.printed} is cited here {self.marker(False, cited.seq)}.")
        return out[:5]

    def test_an_unquoted_claim_is_never_verified_and_a_right_one_never_blocked(self):
        def cited(zh, s, seq):
            end = "。" if zh else "."
            return s.rstrip("。.") + (" " if not zh else "") + self.marker(zh, seq) + end

        def right(zh):
            out = [cited(zh, s, p) for s, p in self.sentences(zh)[::2]]
            if not zh:  # a number in a claim that is another page's printed number names no page
                for n, claim in enumerate(self.printed_number_claims()):
                    out.insert(3 + n * 6, claim)
            return out

        def wrong(zh):
            out = []
            count = self.docs[zh].source.page_count
            for n, (s, p) in enumerate(self.sentences(zh)[1::2]):
                if n % 3 == 0:  # reversed
                    r = (s.replace("不", "", 1) if "不" in s else s.replace("是", "不是", 1)) if zh else \
                        (s.replace(" not ", " ", 1) if " not " in s else
                         re.sub(r"\b(is|are|may|must|can|will|shall|does|do)\b", r"\1 not", s, count=1))
                    if r != s:
                        out.append(cited(zh, r, p))
                elif n % 3 == 1:  # cited to a page far from the one that says it
                    out.append(cited(zh, s, p + 4 if p + 4 <= count else p - 4))
                else:  # made up: another license's words
                    notes = corpus.note_sentences()
                    out.append(cited(zh, notes[n % len(notes)] if not zh else "开源许可证要求使用者在每一份副本中保留版权声明。", p))
            return out

        def judge(side, r):
            states = [c["state"] for c in r["citations"]]
            if side == "right":  # found, not checked: never blocked, never verified
                return r["status"] == "unchecked" and states == ["unchecked"]
            if "verified" in states:
                return False
            # Another page is named only when it is the page that says the sentence.
            return all(c["code"] != "claim_on_other_page" or self.names_the_page(r, c) for c in r["citations"])

        self.tally("reversed claim", self.both(right), self.both(wrong), judge)

    def names_the_page(self, result, finding):
        doc = next(d for d in self.docs.values() if d.source.doc_id == finding["doc_id"])
        issue = next(i for i in result["issues"] if i["code"] == "claim_on_other_page")
        claim = re.sub(r"\[\[cite:[^\]]*\]\]", "", issue["snippet"])
        words = doc.truth.words(claim.rstrip("…"))
        if claim.endswith("…"):
            words = words[:-1]  # the claim was shortened inside a word
        return finding["args"]["found_page"] in doc.truth.holding(words)

    # ---- the whole road: a deliverable made of right citations exports; the chat cites wrongly

    def test_a_deliverable_of_right_citations_exports_and_says_what_it_verified(self):
        quotes = [_quote(t, zh) + self.marker(zh, p) for zh in (False, True)
                  for t, p, _ in self.windows(zh)[:15] + self.windows(zh, across=True)[:15]]
        claims = [s.rstrip("。.") + self.marker(zh, p) + "。" for zh in (False, True) for s, p in self.sentences(zh)[:10]]
        md = "# Review\n\n" + "\n\n".join(q + " " + c for q, c in zip(quotes, claims + [""] * len(quotes)))
        path = os.path.join(self.tmp.name, "review.md")
        code, out, err = fx.run_cli(self.db, self.vault, "academic-export-deliverable", "--case-id", CASE, "--output",
                                    path, "--format", "md", "--config-stdin",
                                    stdin={"doc_kind": "literature_review", "title": "Review", "citation_style": "apa7",
                                           "content_markdown": md, "block_on_hallucination": True})
        self.assertEqual(code, 0, err)
        v = json.loads(out)["validation"]
        self.assertEqual((v["status"], v["error_count"], v["verified_citation_count"], v["unchecked_count"]),
                         ("unchecked", 0, len(quotes), len(claims)))
        self.assertTrue(os.path.exists(path))

    def test_a_model_that_cites_wrongly_on_purpose_gets_no_verified_citation(self):
        server = fx.ModelServer()
        self.addCleanup(server.close)
        rnd = random.Random(21)
        sentences = self.sentences(False)
        reversed_claims = []
        for s, p in sentences:
            r = re.sub(r"\b(is|are|may|must|can|will)\b", r"\1 not", s, count=1)
            if r != s:
                reversed_claims.append(r.rstrip(".") + " " + self.marker(False, p) + ".")
        changed = [_quote(self.changed(False, t, rnd), False) + self.marker(False, p)
                   for t, p, _ in self.windows(False)[:5]]
        true = [_quote(t, False) + self.marker(False, p) for t, p, _ in self.windows(False)[5:10]]
        answer = " ".join(reversed_claims[:15] + changed + true)
        server.cue(pieces=[answer[i:i + 200] for i in range(0, len(answer), 200)])
        done = chat_done(self, server, self.db, "What does the license say?")
        # The chat lists no page a changed quotation was cited to.
        changed_pages = {int(re.search(r"\|(\d+)\|", c).group(1)) for c in changed}
        true_pages = {int(re.search(r"\|(\d+)\|", c).group(1)) for c in true}
        listed = {c["page_no"] for c in done["citations"]}
        self.assertFalse(listed & (changed_pages - true_pages))
        # What the drawer shows of each citation: the gate's state. No claim is verified.
        r = self.check(done["content"])
        states = [c["state"] for c in r["citations"]]
        self.assertEqual(states, ["unchecked"] * 15 + ["flagged"] * 5 + ["verified"] * 5)
        type(self).counts["chat"] = {"claims verified": states[:15].count("verified"),
                                     "changed quotes verified": states[15:20].count("verified"),
                                     "true quotes verified": states[20:].count("verified")}


def verified_only_when_right(side, result):
    states = [c["state"] for c in result["citations"]]
    if side == "right":
        return bool(states) and all(s == "verified" for s in states)
    return "verified" not in states


class Doc:
    def __init__(self, source, truth, paragraphs, zh):
        self.source, self.truth, self.paragraphs, self.zh = source, truth, paragraphs, zh


if __name__ == "__main__":
    unittest.main()
