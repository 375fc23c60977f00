"""Citations and references that can be trusted: the gate never reads a bad page as some page,
lists what it cannot check, and never says "passed" for nothing; every .bib the verbs write is
read back by two independent parsers (Debian's python3-bibtexparser and bibtool); a .tex with
Chinese compiles with XeLaTeX and BibTeX; the styles follow their manuals; records come from
the document itself; the chat keeps only citations that exist."""

import json
import os
import re
import shutil
import sqlite3
import subprocess
import tempfile
import time
import unittest

from core import citations
from core.academic_sources import Page, Source
from tests import fixtures as fx
from tests.test_academic import CASE, AcademicFixture, bib_entries, make_pdf_with_info, read


def bibtool_keys(path):
    """The entry keys of a .bib file as bibtool reads it; fails on any bibtool error."""
    proc = subprocess.run(["bibtool", "-q", "-r", "/dev/null", "--", "print.line.length=1000", path],
                          capture_output=True, timeout=60)
    err = proc.stderr.decode("utf-8", "replace")
    if proc.returncode != 0 or "ERROR" in err:
        raise AssertionError(f"bibtool: {proc.returncode} {err}")
    return re.findall(r"(?m)^@\w+\{\s*([^,\s]+)\s*,", proc.stdout.decode("utf-8", "replace"))


def chat_done(test, server, db, question):
    """The chat agent's final line for one question, asked of the loopback model server."""
    config = {"case_id": CASE, "db_path": db, "security_level": "local_only", "thinking": "disabled",
              "messages": [{"content": question, "role": "user"}], "ui_lang": "zh",
              "vlm": {"api_key": "", "base_url": server.base_url + "/", "model": "m",
                      "provider": "openai_compat", "network_scope": "loopback"}}
    code, out, err = fx.run_module("core.chat_agent", ["--config-stdin"], json.dumps(config))
    test.assertEqual(code, 0, err)
    done = fx.json_lines(out)[-1]
    test.assertEqual(done["event"], "done")
    return done


class GateAndBibtex(AcademicFixture):
    def validate(self, text):
        return self.cli("academic-validate-citations", "--case-id", CASE, config={"content_markdown": text})

    def sql(self, statement, params=()):
        conn = sqlite3.connect(self.db)
        conn.execute(statement, params)
        conn.commit()
        conn.close()

    def test_bad_pages_are_errors_and_ranges_are_checked_at_both_ends(self):
        cases = [  # page text of a marker on the two-page doc_b -> issue code (None: verified)
            ("2", None), ("1-2", None), ("1–2", None),
            ("97-98", "page_out_of_range"), ("2-3", "page_out_of_range"), ("0", "page_out_of_range"),
            ("97", "page_out_of_range"),
            ("p. 97", "unknown_page"), ("2.5", "unknown_page"), ("xii", "unknown_page"), ("", "unknown_page"),
            ("2-1", "unknown_page"), ("-1", "unknown_page"),
        ]
        for page, code in cases:
            text = f"论点 [[cite:doc_b|{page}|b]]。"
            r = self.validate(text)
            if code is None:  # the page is found; the unquoted claim on it is not checked
                self.assertEqual((r["status"], r["verified_citation_count"], r["error_count"], r["unchecked_count"]),
                                 ("unchecked", 0, 0, 1), page)
                self.assertEqual([(c["state"], c["code"]) for c in r["citations"]], [("unchecked", "claim_unchecked")], page)
                continue
            self.assertEqual((r["passed"], r["status"], r["verified_citation_count"]), (False, "blocked", 0), page)
            self.assertEqual([i["code"] for i in r["issues"]], [code], page)
            self.assertIn("[[cite:doc_b|", r["issues"][0]["snippet"])
        r = self.validate("论点 [[cite:doc_b|xii|b]]")
        self.assertIn("unknown page", r["issues"][0]["message"])
        # A page given to \cite that is no page is an error too, not a verified citation.
        key = self.cli("academic-cite-page", "--doc-id", "doc_a", "--page-no", "1", "--style", "bibtex",
                       config={})["inline_citation"].split("{")[1].rstrip("}")
        for opt, code in (("p.~12--13", None), ("p.~12--99", "unknown_printed_page"), ("", "unknown_page")):
            r = self.validate(f"\\cite[{opt}]{{{key}}}")
            self.assertEqual([i["code"] for i in r["issues"]], [code] if code else [], opt)

    def test_forms_without_a_checkable_page_are_unverified(self):
        for text in ("(Fabricius, 2018)", "（Fabricius，2018）", "[9]", "[1, 3]", "[@key, p. 3]",
                     "(Lovelace, 2019)", "[see @lovelace2019]"):
            r = self.validate(f"正如 {text} 所说。")
            self.assertEqual((r["passed"], r["status"], r["verified_citation_count"], r["unverified_count"]),
                             (False, "blocked", 0, 1), text)
            self.assertEqual(r["issues"][0]["code"], "unverified_citation", text)
            self.assertEqual(r["issues"][0]["snippet"], text)
        # Brackets and parentheses in math and code, links and mail addresses are no citations.
        for text in ("区间 $[0, 1]$ 与 `[2]`", "见 [链接](http://127.0.0.1/) 与 [a@b.org]", "（2019）年", "- [x] 完成"):
            r = self.validate(text)
            self.assertEqual((r["passed"], r["status"], r["error_count"]), (False, "nothing_to_check", 0), text)
        # A citation whose page is found, beside an unverified one, does not pass.
        r = self.validate("[[cite:doc_a|1|a]] 与 [9]")
        self.assertEqual((r["passed"], r["verified_citation_count"], r["error_count"]), (False, 0, 1))
        self.assertEqual([c["state"] for c in r["citations"]], ["unchecked", "flagged"])

    def test_blocked_export_never_writes_page_one_and_nothing_to_check_exports(self):
        for page in ("97-98", "p. 97", "2.5", "xii", ""):
            path = os.path.join(self.out, "x.md")
            err = self.cli("academic-export-deliverable", "--case-id", CASE, "--output", path, "--format", "md",
                           config={"doc_kind": "literature_review", "title": "T", "citation_style": None,
                                   "content_markdown": f"答 [[cite:doc_a|{page}|a]]", "block_on_hallucination": True},
                           expect=1)
            self.assertIn("引注防伪拦截", err)
            self.assertFalse(os.path.exists(path), page)
        path = os.path.join(self.out, "plain.md")
        r = self.cli("academic-export-deliverable", "--case-id", CASE, "--output", path, "--format", "md",
                     config={"doc_kind": "research_proposal", "title": "T", "citation_style": None,
                             "content_markdown": "没有引注的一段话。", "block_on_hallucination": True})
        self.assertEqual((r["validation"]["passed"], r["validation"]["status"]), (False, "nothing_to_check"))
        self.assertIn("没有引注的一段话。", read(path))

    def add_twin_and_awkward_titles(self):
        """doc_a2: a second PDF of the same work as doc_a; doc_c: a title with a lone brace, a
        backslash and TeX math; all records read from the sources first."""
        self.sql("INSERT INTO documents (id, case_id, raw_file_id, doc_title, doc_type) "
                 "VALUES ('doc_a2', ?, 'raw_a', 'a copy.pdf', 'article')", (CASE,))
        self.sql("INSERT INTO documents (id, case_id, raw_file_id, doc_title, doc_type) "
                 "VALUES ('doc_c', ?, NULL, 'c', 'article')", (CASE,))
        for doc in ("doc_a2", "doc_c"):
            for i in (1, 2):
                self.sql("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES (?, ?, ?, ?)",
                         (f"{doc}_p{i}", CASE, doc, i))
        self.cli("academic-bib-sync", "--case-id", CASE)
        title = "Proof of Lemma {3 \\ back $Cost_x$ 100% & } #1"
        self.sql("UPDATE academic_citations SET title = ?, authors_json = ?, year = '2021' WHERE doc_id = 'doc_c'",
                 (title, json.dumps([{"family": "Doe", "given": "Jane {J.}", "literal": None}])))
        return title

    @unittest.skipUnless(shutil.which("bibtool"), "bibtool is not installed (Debian package bibtool)")
    def test_every_bib_is_read_whole_by_two_parsers_and_counted_from_the_file(self):
        title = self.add_twin_and_awkward_titles()
        keys = {d: k for d, k in self.q("SELECT doc_id, cite_key FROM academic_citations")}
        self.assertEqual(len(set(keys.values())), 4)  # the twin has a key of its own
        path = os.path.join(self.out, "refs.bib")
        r = self.cli("academic-export-bibtex", "--case-id", CASE, "--output", path)
        self.assertEqual(r["entry_count"], 3)  # doc_a and its twin are one work
        entries = bib_entries(path)
        self.assertEqual(len(entries), 3)
        self.assertEqual(sorted(bibtool_keys(path)), sorted(e["ID"] for e in entries))
        self.assertNotIn(keys["doc_a2"], [e["ID"] for e in entries])
        awkward = next(e for e in entries if e["ID"] == keys["doc_c"])
        self.assertIn("\\textbraceleft{}3", awkward["title"])
        self.assertEqual(awkward["title"].count("{"), awkward["title"].count("}"))
        self.assertNotIn("\\{", read(path))
        # The same file again: the keys are stable.
        again = self.cli("academic-export-bibtex", "--case-id", CASE, "--output", os.path.join(self.out, "b.bib"))
        self.assertEqual(again["entry_count"], 3)
        self.assertEqual(read(path), read(again["output_path"]))

        # A LaTeX export citing both twins and the awkward title: one key for the twins, every
        # key the .tex cites is in the .bib, and both parsers read the whole .bib.
        md = "A [[cite:doc_a|1|a]], B [[cite:doc_a2|2|a2]], C [[cite:doc_c|1|c]]."
        out = os.path.join(self.out, "paper.tex")
        r = self.cli("academic-export-deliverable", "--case-id", CASE, "--output", out, "--format", "tex",
                     config={"doc_kind": "literature_review", "title": "Paper", "citation_style": None,
                             "content_markdown": md, "block_on_hallucination": True})
        self.assertEqual(r["bib_entry_count"], 2)
        cited = set(re.findall(r"\\cite(?:\[[^\]]*\])?\{([^}]*)\}", read(out)))
        bib_keys = {e["ID"] for e in bib_entries(r["bib_path"])}
        self.assertEqual(cited, bib_keys)
        self.assertEqual(set(bibtool_keys(r["bib_path"])), bib_keys)
        self.assertEqual(len(bib_keys), 2)

        # Markdown: the reference list shows the title as written, not as math or escapes.
        md_path = os.path.join(self.out, "refs.md")
        self.cli("academic-export-deliverable", "--case-id", CASE, "--output", md_path, "--format", "md",
                 config={"doc_kind": "literature_review", "title": "", "citation_style": "apa7",
                         "content_markdown": "C [[cite:doc_c|1|c]].", "block_on_hallucination": True})
        shown = subprocess.run(["pandoc", "-f", "markdown", "-t", "plain", "--wrap=none", md_path],
                               capture_output=True, timeout=60).stdout.decode("utf-8")
        self.assertIn(title, shown)
        common = subprocess.run(["pandoc", "-f", "commonmark", "-t", "plain", "--wrap=none", md_path],
                                capture_output=True, timeout=60).stdout.decode("utf-8")
        self.assertIn(title, common)

    @unittest.skipUnless(shutil.which("xelatex") and shutil.which("bibtex"),
                         "xelatex/bibtex are not installed (Debian texlive-xetex, texlive-lang-chinese)")
    def test_latex_with_chinese_compiles_with_xelatex_and_bibtex(self):
        self.add_twin_and_awkward_titles()
        md = ("# 引言\n\n法律解释 [[cite:doc_b|1|b]]，神经网络 [[cite:doc_a|2|a]]，"
              "以及 [[cite:doc_c|2|c]]。公式 $x^2$。\n")
        out = os.path.join(self.out, "论文.tex")
        r = self.cli("academic-export-deliverable", "--case-id", CASE, "--output", out, "--format", "tex",
                     config={"doc_kind": "literature_review", "title": "课题 · 综述", "citation_style": None,
                             "content_markdown": md, "block_on_hallucination": True})
        tex = read(out)
        self.assertTrue(tex.startswith("% !TEX program = xelatex\n% Compile with XeLaTeX"), tex[:200])
        self.assertIn("xeCJK", tex)
        self.assertEqual(len(bib_entries(r["bib_path"])), r["bib_entry_count"])
        self.assertEqual(r["bib_entry_count"], 3)
        env = dict(os.environ, openout_any="p")
        for step in (["xelatex", "-interaction=nonstopmode", "-halt-on-error", "论文"], ["bibtex", "论文"],
                     ["xelatex", "-interaction=nonstopmode", "-halt-on-error", "论文"],
                     ["xelatex", "-interaction=nonstopmode", "-halt-on-error", "论文"]):
            proc = subprocess.run(step, cwd=self.out, capture_output=True, timeout=300, env=env)
            self.assertEqual(proc.returncode, 0, (step, proc.stdout.decode("utf-8", "replace")[-3000:]))
        log = read(os.path.join(self.out, "论文.log"))
        self.assertNotRegex(log, r"Citation .* undefined|Missing character")
        self.assertTrue(os.path.getsize(os.path.join(self.out, "论文.pdf")) > 1000)
        # Latin text alone names pdfLaTeX.
        out = os.path.join(self.out, "latin.tex")
        self.cli("academic-export-deliverable", "--case-id", CASE, "--output", out, "--format", "tex",
                 config={"doc_kind": "literature_review", "title": "Review", "citation_style": None,
                         "content_markdown": "Networks [[cite:doc_a|2|a]].", "block_on_hallucination": True})
        self.assertTrue(read(out).startswith("% !TEX program = pdflatex\n% Compile with pdfLaTeX"))


class ClaimsOnTheirPages(AcademicFixture):
    """The gate reads what a citation claims: a quoted passage must stand on the cited page, and
    a claim that only another page of the source bears names that page."""

    PAGES = ["First edition about cats.\nThe cat sleeps on the warm win-\ndow sill all after\u00adnoon, ﬁne and "
             "ＱＵＩＥＴ.\n法律解释是指对法律文本\n含义的阐明。",
             "Second chapter: dogs guard the house and bark at strangers every single night."]

    def setUp(self):
        super().setUp()
        conn = sqlite3.connect(self.db)
        conn.execute("INSERT INTO documents (id, case_id, doc_title, doc_type) VALUES ('v1', ?, 'Pets', 'book')",
                     (CASE,))
        for i, text in enumerate(self.PAGES, 1):
            conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES (?, ?, 'v1', ?)",
                         (f"v1_p{i}", CASE, i))
            conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) "
                         "VALUES (?, ?, 'v1', ?, 0, ?)", (f"v1_b{i}", CASE, f"v1_p{i}", text))
        conn.commit()
        conn.close()

    def validate(self, text):
        return self.cli("academic-validate-citations", "--case-id", CASE, config={"content_markdown": text})

    def test_quotes_must_stand_on_the_cited_page(self):
        cases = [  # text -> issue code (None: verified), page the finding names
            ("“Dogs are cats.”[[cite:v1|1|v1]]", "quote_not_found", None),
            ("“The cat sleeps on the warm window sill all afternoon, fine and quiet.”[[cite:v1|1|v1]]", None, None),
            ("「法律解释是指对法律文本含义的阐明」，[[cite:v1|1|v1]]", None, None),
            ('"First edition about cats" [[cite:v1|1-2|v1]]', None, None),
            ("“The cat sleeps … all afternoon”[[cite:v1|1|v1]]", None, None),
            ("“all afternoon … The cat sleeps”[[cite:v1|1|v1]]", "quote_not_found", None),
            ("“dogs guard the house”[[cite:v1|1|v1]]", "quote_on_other_page", 2),
            ("“含义的阐明。Second chapter: dogs guard”[[cite:v1|1|v1]]", None, None),  # runs on to page 2
            ("*“the warm window sill”*[[cite:v1|1|v1]]", None, None),
            ("> The cat sleeps on the warm\n> window sill\n\n[[cite:v1|1|v1]]", None, None),
            ("> Cats guard the house\n\n[[cite:v1|1|v1]]", "quote_not_found", None),
            ("Dogs guard the house and bark at strangers every night [[cite:v1|1|v1]].", "claim_on_other_page", 2),
            # An unquoted claim is never verified, whether its page shares its words or not.
            ("Dogs guard the house and bark at strangers every night [[cite:v1|2|v1]].", "unchecked", True),
            ("An unrelated remark about weather and rivers [[cite:v1|1|v1]].", "unchecked", False),
        ]
        for text, code, found in cases:
            r = self.validate(text)
            codes = [i["code"] for i in r["issues"]]
            if code == "unchecked":
                self.assertEqual((codes, r["status"], r["verified_citation_count"]), ([], "unchecked", 0), text)
                [note] = r["unchecked"]
                self.assertEqual((note["code"], note["args"]["page"], note["args"]["shared"]), ("claim_unchecked", "1" if not found else "2", found), text)
                continue
            self.assertEqual(codes, [code] if code else [], text)
            if code is None:
                self.assertEqual((r["status"], r["verified_citation_count"]), ("passed", 1), text)
                continue
            issue = r["issues"][0]
            self.assertEqual((r["status"], r["verified_citation_count"]), ("blocked", 0), text)
            self.assertEqual(issue["args"].get("found_page"), found, text)
            self.assertIn("[[cite:v1|", issue["snippet"])
            if found:
                self.assertIn(f"第 {found} 页", issue["message"])
        r = self.validate("“Dogs are cats.”[[cite:v1|1|v1]]")
        self.assertEqual(r["issues"][0]["message"],
                         "引文「Dogs are cats.」不在《Pets》第 1 页上，全书中也找不到这段文字（quote not found）")

    def test_a_made_up_quote_stops_the_export_and_writes_nothing(self):
        for text in ("“Dogs are cats.”[[cite:v1|1|v1]]", "Dogs guard the house and bark at strangers [[cite:v1|1|v1]]."):
            path = os.path.join(self.out, "x.md")
            err = self.cli("academic-export-deliverable", "--case-id", CASE, "--output", path, "--format", "md",
                           config={"doc_kind": "literature_review", "title": "T", "citation_style": None,
                                   "content_markdown": text, "block_on_hallucination": True}, expect=1)
            self.assertIn("引注防伪拦截", err)
            # The refusal says in words which passage failed where: no code, no citation marker.
            self.assertRegex(err, r"首处：(?:引文「Dogs are cats\.」不在《Pets》第 1 页上|《Pets》第 1 页没有所引的内容)")
            self.assertNotRegex(err, r"\[(?:quote_not_found|claim_on_other_page)\]|\[\[cite")
            self.assertFalse(os.path.exists(path), text)

    def test_every_generated_deliverable_passes_its_own_gate(self):
        for kind in ("annotated_bibliography", "reading_notes", "literature_review", "research_proposal",
                     "feynman_handout", "peer_review_critique"):
            md = self.cli("academic-generate-deliverable", "--case-id", CASE, "--doc-kind", kind)["content_markdown"]
            r = self.validate(md)
            self.assertEqual((r["status"], r["issues"]), ("passed", []), kind)

    def test_chat_shows_only_citations_whose_page_bears_them(self):
        server = fx.ModelServer()
        self.addCleanup(server.close)
        server.cue(pieces=["“Dogs are cats.”[[cite:v1|1|Pets P1]] ",
                           "Dogs guard the house and bark at strangers every night [[cite:v1|1|Pets P1]]. ",
                           "“The cat sleeps on the warm window sill”[[cite:v1|2|Pets P2]] ",
                           "“First edition about cats”[[cite:v1|1|Pets P1]] and “dogs guard”[[cite:v1|2|Pets P2]]"])
        # Page 1 is also cited for a made-up quote, page 2 for a quote from page 1: neither holds.
        self.assertEqual(chat_done(self, server, self.db, "cats?")["citations"], [])
        server.cue(pieces=["“First edition about cats”[[cite:v1|1|Pets P1]] and “dogs guard”[[cite:v1|2|Pets P2]]"])
        self.assertEqual([(c["page_no"], c["doc_title"]) for c in chat_done(self, server, self.db, "cats?")["citations"]],
                         [(1, "Pets"), (2, "Pets")])


def bibtex_warnings(folder, bib_name):
    """BibTeX's own warnings on every entry of a .bib with the plain style (the style the LaTeX
    export names), read from its log; run on an .aux that cites everything."""
    with open(os.path.join(folder, "all.aux"), "w", encoding="utf-8") as f:
        f.write(f"\\relax\n\\citation{{*}}\n\\bibstyle{{plain}}\n\\bibdata{{{bib_name}}}\n")
    proc = subprocess.run(["bibtex", "all"], cwd=folder, capture_output=True, timeout=60)
    log = read(os.path.join(folder, "all.blg"))
    if proc.returncode not in (0, 1):
        raise AssertionError(log)
    return [line for line in log.splitlines() if "Warning" in line or "error" in line.lower()]


class DistinctWorks(unittest.TestCase):
    """One .bib entry per distinct work: two papers that share title, author and year stay two;
    the same file imported twice is one entry, and the reply says so. Entry types, titles,
    authors and locations come from what is known of each source."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.vault = os.path.join(tmp.name, "vault")
        self.db = fx.new_db(self.vault, CASE)
        self.out = os.path.join(tmp.name, "out")
        os.makedirs(self.out)
        self.conn = sqlite3.connect(self.db)
        self.addCleanup(self.conn.close)

    def add(self, doc_id, file_name, data=None, kind="pdf", digest=None, doc_type="article", pages=("text",),
            labels=None, raw_id=None):
        import hashlib
        raw_id = raw_id or "raw_" + doc_id
        if data is not None:
            path = fx.write(os.path.join(self.vault, "raw", doc_id, file_name), data)
            digest = digest or hashlib.sha256(data).hexdigest()
            self.conn.execute("INSERT OR IGNORE INTO raw_files (id, case_id, file_name, file_rel_path, file_hash, "
                              "file_type) VALUES (?, ?, ?, ?, ?, ?)",
                              (raw_id, CASE, file_name, os.path.relpath(path, self.vault), digest, kind))
        self.conn.execute("INSERT INTO documents (id, case_id, raw_file_id, doc_title, doc_type) VALUES (?, ?, ?, ?, ?)",
                          (doc_id, CASE, raw_id if data is not None else None, os.path.splitext(file_name)[0], doc_type))
        for i, text in enumerate(pages, 1):
            label = labels[i - 1] if labels else str(i)
            self.conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num, printed_page_label) "
                              "VALUES (?, ?, ?, ?, ?)", (f"{doc_id}_p{i}", CASE, doc_id, i, label))
            heading = text.startswith("# ")
            self.conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, block_type, content_text, "
                              "content_markdown) VALUES (?, ?, ?, ?, 0, ?, ?, ?)",
                              (f"{doc_id}_b{i}", CASE, doc_id, f"{doc_id}_p{i}", "heading" if heading else "paragraph",
                               text.lstrip("# "), text))
        self.conn.commit()

    def cli(self, *args, config=None):
        stdin = None if config is None else json.dumps(config)
        argv = list(args) + (["--config-stdin"] if config is not None else [])
        code, out, err = fx.run_cli(self.db, self.vault, *argv, stdin=stdin)
        self.assertEqual(code, 0, err)
        return json.loads(out)

    @unittest.skipUnless(shutil.which("bibtool") and shutil.which("bibtex"), "bibtool and bibtex (TeX Live)")
    def test_same_title_author_and_year_are_two_entries_and_the_same_file_is_one(self):
        first = make_pdf_with_info("Same Title", "John Doe", "20200101000000")
        second = make_pdf_with_info("Same Title", "John Doe", "20200101000000", size=300)
        self.add("d1", "same.pdf", first, pages=("Same Title\nOn the first kind of things.",))
        self.add("d2", "same (other paper).pdf", second, pages=("Same Title\nOn a second kind entirely.",))
        self.add("d3", "same copy.pdf", first, pages=("Same Title\nOn the first kind of things.",))
        records = self.cli("academic-bib-sync", "--case-id", CASE)["records"]
        self.assertEqual([r["cite_key"] for r in records], ["doe2020same", "doe2020samea", "doe2020sameb"])
        path = os.path.join(self.out, "refs.bib")
        r = self.cli("academic-export-bibtex", "--case-id", CASE, "--output", path)
        self.assertEqual((r["entry_count"], r["source_count"]), (2, 3))
        self.assertEqual([(g["doc_id"], g["merged_doc_ids"], g["reason"]) for g in r["merged"]],
                         [("d1", ["d3"], "same_file")])
        self.assertIn("合为 1 条", r["merged_note"])
        entries = bib_entries(path)
        self.assertEqual(sorted(e["ID"] for e in entries), ["doe2020same", "doe2020samea"])
        self.assertEqual(sorted(bibtool_keys(path)), ["doe2020same", "doe2020samea"])
        self.assertEqual(bibtex_warnings(self.out, "refs"), [])
        # Two same-titled papers are cited as two works in LaTeX, and the reply names the merge.
        out = os.path.join(self.out, "paper.tex")
        r = self.cli("academic-export-deliverable", "--case-id", CASE, "--output", out, "--format", "tex",
                     config={"doc_kind": "literature_review", "title": "Paper", "citation_style": None,
                             "content_markdown": "A [[cite:d1|1|a]], B [[cite:d2|1|b]], C [[cite:d3|1|c]].",
                             "block_on_hallucination": True})
        self.assertEqual(r["bib_entry_count"], 2)
        self.assertEqual(sorted(set(re.findall(r"\\cite(?:\[[^\]]*\])?\{([^}]*)\}", read(out)))),
                         ["doe2020same", "doe2020samea"])
        self.assertEqual(len(r["merged"]), 1)
        # In Word and Markdown too: IEEE numbers two works, the copy cites the first.
        md = os.path.join(self.out, "paper.md")
        self.cli("academic-export-deliverable", "--case-id", CASE, "--output", md, "--format", "md",
                 config={"doc_kind": "literature_review", "title": "Paper", "citation_style": "ieee",
                         "content_markdown": "A [[cite:d1|1|a]], B [[cite:d2|1|b]], C [[cite:d3|1|c]].",
                         "block_on_hallucination": True})
        self.assertEqual(re.findall(r"\\\[(\d), ", read(md)), ["1", "2", "1"])
        self.assertEqual(len(re.findall(r"(?m)^\\\[\d\\\] ", read(md))), 2)
        # Without a copy nothing is merged, and nothing is said.
        self.conn.execute("DELETE FROM documents WHERE id = 'd3'")
        self.conn.commit()
        r = self.cli("academic-export-bibtex", "--case-id", CASE, "--output", path)
        self.assertEqual((r["entry_count"], r["source_count"], r["merged"], r["merged_note"]), (2, 2, [], ""))

    @unittest.skipUnless(shutil.which("bibtool") and shutil.which("bibtex"), "bibtool and bibtex (TeX Live)")
    def test_types_titles_authors_and_locations_follow_what_is_known(self):
        self.add("m1", "cjkpunct.pdf", make_pdf_with_info("CJKpunct 使用说明", "张林波  孙文昌", "20080101000000"),
                 doc_type="article", pages=("标点压缩",))
        self.add("g1", "broken.pdf", make_pdf_with_info("\ufe10", "Ada Lovelace, Alan Turing", "20190301000000"),
                 pages=("# Notes on the Analytical Engine", "more"))
        self.add("t1", "notes.txt", b"plain notes", kind="text", doc_type="notes", pages=("plain notes", "more notes"))
        self.add("i1", "scan.png", fx.make_png(4, 4), kind="image", doc_type="primary_source", pages=("",))
        self.add("x1", "data.xlsx", b"PK", kind="spreadsheet", doc_type="dataset", pages=("a | b", "c | d"),
                 labels=("Budget", "Staff"))
        self.add("b1", "book.pdf", make_pdf_with_info("A Book", "Roe, K.; Poe, E. A.", "20100101000000"),
                 doc_type="book", pages=("A Book",))
        # No author: sorted by a key field, cut from the title before it is escaped.
        self.add("k1", "lemma.md", b"x", kind="text", doc_type="notes",
                 pages=("# " + "L" * 37 + " {3 \\ back} #1 & more",))
        records = {r["doc_id"]: r for r in self.cli("academic-bib-sync", "--case-id", CASE)["records"]}
        m1, g1 = records["m1"], records["g1"]
        self.assertEqual((m1["entry_type"], m1["title"]), ("manual", "CJKpunct 使用说明"))
        self.assertEqual([a["literal"] for a in m1["authors"]], ["张林波", "孙文昌"])
        self.assertEqual(g1["title"], "Notes on the Analytical Engine")
        self.assertEqual([(a["family"], a["given"]) for a in g1["authors"]], [("Lovelace", "Ada"), ("Turing", "Alan")])
        self.assertEqual(g1["entry_type"], "misc")  # an article type, but no journal is known
        self.assertEqual(records["b1"]["entry_type"], "book")
        self.assertEqual([(a["family"], a["given"]) for a in records["b1"]["authors"]], [("Roe", "K."), ("Poe", "E. A.")])
        for r in records.values():
            self.assertNotRegex(r["cite_key"], r"^ref|nd$|^$", r["doc_id"])
        self.assertTrue(records["t1"]["cite_key"].startswith("anon"))

        cases = [  # doc, page, style -> in-text citation
            ("t1", 2, "apa7", "(notes, n.d., TXT p. 2)"),
            ("t1", 1, "clsci", "（《notes》，TXT 第1页）"),
            ("i1", 1, "apa7", "(scan, n.d.)"),
            ("x1", 2, "gbt7714", "（data，n.d.：sheet Staff）"),
            ("g1", 1, "apa7", "(Lovelace & Turing, 2019, PDF p. 1)"),
        ]
        for doc, page, style, want in cases:
            r = self.cli("academic-cite-page", "--doc-id", doc, "--page-no", str(page), "--style", style,
                         config={"quote_text": "", "style": style, "indirect": False})
            self.assertEqual(r["inline_citation"], want, (doc, style))
            # What the reader copies, the gate reads back as the same page (found; with no
            # quotation beside it, nothing it says there is checked).
            if doc != "i1":
                v = self.cli("academic-validate-citations", "--case-id", CASE, config={"content_markdown": want})
                self.assertEqual((v["status"], v["error_count"]), ("unchecked", 0), want)
                self.assertEqual([(c["state"], c["page"]) for c in v["citations"]], [("unchecked", page)], want)
        # A sheet the workbook lacks is said to be a sheet: the finding carries that for the interface.
        v = self.cli("academic-validate-citations", "--case-id", CASE,
                     config={"content_markdown": "（data，n.d.：sheet Nope）"})
        self.assertEqual([(i["code"], i["args"]) for i in v["issues"]],
                         [("unknown_printed_page", {"title": "data", "page": "Nope", "sheet": True})])
        r = self.cli("academic-cite-page", "--doc-id", "m1", "--page-no", "1", "--style", "gbt7714",
                     config={"quote_text": "", "style": "gbt7714", "indirect": False})
        self.assertNotIn("[J]", r["full_reference"])
        self.assertIn("张林波, 孙文昌", r["full_reference"])
        # The whole .bib: each type as BibTeX's plain style needs it, no warnings.
        path = os.path.join(self.out, "refs.bib")
        r = self.cli("academic-export-bibtex", "--case-id", CASE, "--output", path)
        self.assertEqual(r["entry_count"], 7)
        text = read(path)
        self.assertIn("@manual{", text)
        self.assertIn("author = {{张林波} and {孙文昌}}", text)
        self.assertNotIn("@article{", text)
        self.assertEqual(len(bib_entries(path)), 7)
        self.assertEqual(len(bibtool_keys(path)), 7)
        self.assertEqual(bibtex_warnings(self.out, "refs"), [])

    def test_records_made_by_the_old_rules_are_made_again_keeping_their_keys(self):
        self.add("o1", "old.pdf", make_pdf_with_info("Old Paper", "Ada Lovelace", "20190301000000"))
        self.add("o2", "manual.pdf", make_pdf_with_info("CJKpunct 使用说明", "张林波  孙文昌", "20080101000000"))
        self.cli("academic-bib-sync", "--case-id", CASE)
        old = [("o1", "lovelace2019old", "article", "Old Paper", [{"family": "Lovelace", "given": "Ada", "literal": None}]),
               ("o2", "refnd", "article", "\ufe10", [{"family": "张林波 孙文昌", "given": "", "literal": "张林波 孙文昌"}])]
        for doc, key, etype, title, authors in old:
            self.conn.execute("UPDATE academic_citations SET cite_key = ?, entry_type = ?, title = ?, authors_json = ? "
                              "WHERE doc_id = ?", (key, etype, title, json.dumps(authors, ensure_ascii=False), doc))
        self.conn.commit()
        path = os.path.join(self.out, "refs.bib")
        self.cli("academic-export-bibtex", "--case-id", CASE, "--output", path)
        rows = {d: (k, t, ti, json.loads(a)) for d, k, t, ti, a in fx.query(
            self.db, "SELECT doc_id, cite_key, entry_type, title, authors_json FROM academic_citations")}
        self.assertEqual(rows["o1"][:3], ("lovelace2019old", "misc", "Old Paper"))
        # The key of a work by Chinese authors is made of the first author's family name in pinyin.
        self.assertEqual(rows["o2"][:3], ("zhang2008cjkpunct", "manual", "CJKpunct 使用说明"))
        self.assertEqual([a["literal"] for a in rows["o2"][3]], ["张林波", "孙文昌"])
        self.assertEqual(sorted(e["ID"] for e in bib_entries(path)), ["lovelace2019old", "zhang2008cjkpunct"])

    @unittest.skipUnless(os.path.exists("/usr/share/doc/texlive-doc/latex/cjkpunct/CJKpunct.pdf"),
                         "TeX Live's CJKpunct documentation (texlive-lang-chinese docs)")
    def test_a_manual_nobody_here_wrote(self):
        self.add("real", "CJKpunct.pdf", None, pages=("CJKpunct",))
        self.conn.execute("INSERT INTO raw_files (id, case_id, file_name, file_rel_path, file_type) VALUES "
                          "('raw_real', ?, 'CJKpunct.pdf', '/usr/share/doc/texlive-doc/latex/cjkpunct/CJKpunct.pdf', 'pdf')",
                          (CASE,))
        self.conn.execute("UPDATE documents SET raw_file_id = 'raw_real' WHERE id = 'real'")
        self.conn.commit()
        [rec] = self.cli("academic-bib-sync", "--case-id", CASE)["records"]
        self.assertEqual((rec["entry_type"], rec["title"]), ("manual", "CJKpunct 使用说明"))
        self.assertEqual([a["literal"] for a in rec["authors"]], ["张林波", "孙文昌"])


class SharedFindings(unittest.TestCase):
    def test_the_gate_reports_the_findings_the_interface_words(self):
        with open(os.path.join(fx.RUNTIME, "..", "tests", "data", "citation_findings.json"), encoding="utf-8") as f:
            data = json.load(f)
        doc = data["source"]
        sources = [Source({"id": doc["doc_id"], "doc_title": doc["title"], "doc_type": "book"},
                          [Page(i, "", False, text, []) for i, text in enumerate(doc["pages"], 1)], None, 1)]
        for case in data["cases"]:
            result, _ = citations.check(case["text"], sources)
            got = [(c["state"], c["code"], c["args"]) for c in result["citations"]]
            self.assertEqual(got, [(case["state"], case["code"], case.get("args"))], case["text"])
            # A flagged citation is an issue of the gate; one not checked is listed apart.
            listed = result["issues"] if case["state"] == "flagged" else result["unchecked"]
            self.assertEqual([i["code"] for i in listed], [case["code"]] if case["code"] else [], case["text"])


def pages_source(doc_id, title, pages, printed=None):
    return Source({"id": doc_id, "doc_title": title, "doc_type": "book"},
                  [Page(i, (printed or {}).get(i, ""), bool(printed), text, []) for i, text in enumerate(pages, 1)],
                  None, 1)


class QuoteFormsAndPageFurniture(unittest.TestCase):
    """Every way a text ties a quoted passage to its citation is checked, and a passage is read
    across a page break past what the printer put between its halves."""

    BOOK = ["Law and Letters\n12\nA statute is read as a whole, and each of its words is given force.1 The court "
            "does not add words that the legislature left out of the text, nor does it read the text to\n"
            "1The maxim is old.\n- 12 -",
            "Law and Letters\n13\nmean what it plainly does not say.2 Since then the rule has been followed by "
            "every court of the land.\n2Cited in many later cases.\n- 13 -",
            "Law and Letters\n14\n法律解释是指对法律文本含义的阐明。法院共3个审级。\n- 14 -"]

    def setUp(self):
        self.sources = [pages_source("b1", "Law", self.BOOK, {1: "12", 2: "13", 3: "14"})]

    def states(self, text):
        return [(c["state"], c["code"]) for c in citations.check(text, self.sources)[0]["citations"]]

    def test_each_form_of_a_quotation_is_checked(self):
        true = "each of its words is given force"
        false = "each of its words is given no force"
        forms = [  # a form of tying a passage to its citation, with {q} the passage and {m} the citation
            "“{q}”[[cite:b1|1|Law]]",
            "“{q}”\n\n[[cite:b1|1|Law]]",
            "As the court writes [[cite:b1|1|Law]]: “{q}”",
            "The court writes [[cite:b1|1|Law]] that “{q}”.",
            "“{q},” the court holds [[cite:b1|1|Law]].",
            "「{q}」，张三指出[[cite:b1|1|Law]]。",
            "The court is clear.[^a]\n\n[^a]: “{q}” [[cite:b1|1|Law]]",
            "“{q}”[^a] is the rule.\n\n[^a]: [[cite:b1|1|Law]]",
            "“{q}”^[[[cite:b1|1|Law]]]",
            "“{q}”[^a]\n\n[^a]: 张三：《Law》（第二版），法律出版社2016年版，第12页。",
            "The court writes [[cite:b1|1|Law]]:\n\n> {q}",
            "> {q}\n\n[[cite:b1|1|Law]]",
            "“{q}”[[cite:b1|1|Law]][[cite:b1|1-2|Law]]",
        ]
        for form in forms:
            self.assertEqual([s for s, _ in self.states(form.format(q=true))], ["verified"] * form.count("cite:")
                             or ["verified"], form)
            self.assertNotIn("verified", [s for s, _ in self.states(form.format(q=false))], form)
        # The wrong page in a footnote, and a passage that belongs to the next citation.
        self.assertEqual(self.states("“mean what it plainly does not say”[^a]\n\n[^a]: 《Law》，第12页。"),
                         [("flagged", "quote_on_other_page")])
        self.assertEqual(self.states("Courts agree [[cite:b1|3|Law]]. “" + true + "”[[cite:b1|1|Law]]"),
                         [("unchecked", "claim_unchecked"), ("verified", None)])
        # A term in quotation marks is part of the claim around it, which is not checked.
        r, _ = citations.check("The “maxim” rules every court of the land [[cite:b1|2|Law]].", self.sources)
        self.assertEqual([(c["state"], c["args"]["claim"]) for c in r["citations"]],
                         [("unchecked", "The “maxim” rules every court of the land")])
        # A footnote with no passage checks the sentence it is attached to: not a quotation.
        self.assertEqual(self.states("Every court of the land has followed the rule since then.[^a]\n\n"
                                     "[^a]: [[cite:b1|2|Law]]"), [("unchecked", "claim_unchecked")])

    def test_words_keep_their_boundaries_and_an_ellipsis_keeps_negations_and_numbers(self):
        cases = [  # passage cited on page 1 -> state or code
            ("“The court does not add words”", "verified"),
            ("“The court doesnot add words”", "quote_not_found"),
            ("“The court does notadd words”", "quote_not_found"),
            ("“each of its wordsis given force”", "quote_not_found"),
            ("“The court does … add words”", "quote_drops_words"),
            ("“A statute is read as a whole … each of its words is given force”", "verified"),
            ("“A STATUTE is read as a whole, and each of its words is given force.”", "verified"),
            ("“A statute is read as a whole; and each of its words is given force,”", "verified"),
            ("“A statute is read as … add words that the legislature”", "quote_drops_words"),
        ]
        for quote, want in cases:
            [(state, code)] = self.states(quote + "[[cite:b1|1|Law]]")
            self.assertEqual(code or state, want, quote)
        self.assertEqual(self.states("“法院共3个审级”[[cite:b1|3|Law]]"), [("verified", None)])
        self.assertEqual(self.states("“法院共……个审级”[[cite:b1|3|Law]]"), [("flagged", "quote_drops_words")])

    def test_a_passage_across_a_page_break_is_read_past_the_head_number_and_notes(self):
        across = "nor does it read the text to mean what it plainly does not say. Since then the rule"
        for page in ("1", "2", "1-2"):
            self.assertEqual(self.states(f"“{across}”[[cite:b1|{page}|Law]]"), [("verified", None)], page)
        self.assertEqual(self.states(f"“{across}”[[cite:b1|3|Law]]"), [("flagged", "quote_on_other_page")])
        # The note at the foot and the running head are not part of the paragraph...
        self.assertEqual(self.states("“read the text to The maxim is old. mean what it plainly”[[cite:b1|1|Law]]"),
                         [("flagged", "quote_not_found")])
        self.assertEqual(self.states("“read the text to Law and Letters 13 mean what”[[cite:b1|1|Law]]"),
                         [("flagged", "quote_not_found")])
        # ...but each is on its page, and a note's mark is no word of the paragraph.
        self.assertEqual(self.states("“The maxim is old”[[cite:b1|1|Law]]"), [("verified", None)])
        self.assertEqual(self.states("“does not say. Since then”[[cite:b1|2|Law]]"), [("verified", None)])
        from core import page_body
        parts = page_body.split_pages(self.sources[0].pages)
        self.assertEqual([p.furniture for p in parts], [["Law and Letters", "12", "- 12 -"],
                                                        ["Law and Letters", "13", "- 13 -"],
                                                        ["Law and Letters", "14", "- 14 -"]])
        self.assertEqual([p.notes for p in parts], [["The maxim is old."], ["Cited in many later cases."], []])
        self.assertEqual(parts[1].plain[0][:40], "mean what it plainly does not say. Since")

    def test_a_claim_names_another_page_only_when_that_page_clearly_says_it(self):
        # Page 13's number is printed on it; a claim with that number is no claim of page 13.
        self.assertEqual(self.states("Source 13 is cited here in full [[cite:b1|1|Law]]."), [("unchecked", "claim_unchecked")])
        self.assertEqual(self.states("Every court of the land has followed the rule since then [[cite:b1|1|Law]]."),
                         [("flagged", "claim_on_other_page")])
        # A claim two pages both say is not moved.
        two = [pages_source("b2", "Two", ["Dogs guard the house and bark at strangers every single night.",
                                         "Dogs guard the house and bark at strangers every single night again.",
                                         "Cats sleep."])]
        r, _ = citations.check("Dogs guard the house and bark at strangers every night [[cite:b2|3|Two]].", two)
        self.assertEqual([(c["state"], c["code"]) for c in r["citations"]], [("unchecked", "claim_unchecked")])


BTXDOC = "/usr/share/doc/texlive-doc/bibtex/base/btxdoc.pdf"


class QuotesFromAPdfNobodyHereWrote(unittest.TestCase):
    @unittest.skipUnless(os.path.exists(BTXDOC) and shutil.which("pdftotext"), "TeX Live's btxdoc.pdf and pdftotext")
    def test_quotes_across_hyphenated_line_breaks_and_curly_apostrophes(self):
        pages = [subprocess.run(["pdftotext", "-layout", "-enc", "UTF-8", "-f", str(n), "-l", str(n), BTXDOC, "-"],
                                capture_output=True, timeout=60, check=True).stdout.decode("utf-8") for n in (1, 2)]
        self.assertIn("improve-\nments", pages[0])  # the passage is broken across a line, hyphenated
        sources = [Source({"id": "btx", "doc_title": "BibTeXing", "doc_type": "manual"},
                          [Page(i, "", False, t, []) for i, t in enumerate(pages, 1)], None, 1)]
        cases = [
            ("“Suggestions for improvements are wanted and welcome.”[[cite:btx|1|b]]", None),
            ("“some general and specific tips that aren't documented elsewhere”[[cite:btx|1|b]]", None),
            ("“Suggestions for improvements are wanted and welcome.”[[cite:btx|2|b]]", "quote_on_other_page"),
            ("“Suggestions for improvements are not wanted”[[cite:btx|1|b]]", "quote_not_found"),
        ]
        for text, code in cases:
            result, _ = citations.check(text, sources)
            self.assertEqual([i["code"] for i in result["issues"]], [code] if code else [], text)

    def test_a_note_mark_of_two_digits_is_a_note_and_never_the_page_number(self):
        # Pages stored as text alone (before the import typed their furniture): the running head
        # and its number on top, a note of two digits at the foot, its mark on a line of its own.
        texts = ["Law and Letters\n6\nThe court reads the statute as a whole, and each word10 is given its\n10\n"
                 "The maxim is old.",
                 "Law and Letters\n7\nforce in the text, nor does it add words11 that are not there.\n11\nCited often.",
                 "Law and Letters\n8\nSince then the rule has been followed by every court."]
        from core import academic_sources, page_body
        self.assertEqual(academic_sources.printed_numbers(texts), ["6", "7", "8"])
        parts = page_body.split_pages([Page(i, "", False, t, []) for i, t in enumerate(texts, 1)])
        self.assertEqual([p.notes for p in parts], [["The maxim is old."], ["Cited often."], []])
        printed = dict(enumerate(academic_sources.printed_numbers(texts), 1))
        sources = [pages_source("d2", "Law", texts, printed)]
        across = "each word is given its force in the text, nor does it add words that are not there"
        self.assertEqual([c["state"] for c in citations.check(f"“{across}”[[cite:d2|1-2|L]]", sources)[0]["citations"]],
                         ["verified"])

    def test_every_quotation_mark_a_scholar_writes_ties_its_passage_to_the_citation(self):
        page = ("Der Vertrag ist nichtig, wenn er gegen die guten Sitten verstößt. Le juge contrôle "
                "la validité du contrat. Avtalet är ogiltigt om det strider mot lag. 法律解释是指对法律文本含义的阐明。")
        sources = [pages_source("d1", "Recht", [page])]
        passages = [("Der Vertrag ist nichtig, wenn er gegen die guten Sitten verstößt",
                     "Der Vertrag ist gültig, wenn er gegen die guten Sitten verstößt"),
                    ("Le juge contrôle la validité du contrat", "Le juge ne contrôle pas la validité du contrat"),
                    ("Avtalet är ogiltigt om det strider mot lag", "Avtalet är giltigt om det strider mot lag"),
                    ("法律解释是指对法律文本含义的阐明", "法律解释不是对法律文本含义的阐明")]
        marks = ["“{}”", "‘{}’", "„{}“", "‚{}‘", "„{}”", "»{}«", "«{}»", "« {} »", "‹{}›", "›{}‹", "»{}»", "”{}”",
                 "「{}」", "『{}』", '"{}"', "'{}'"]
        for mark in marks:
            for right, wrong in passages:
                for text, want in ((right, "verified"), (wrong, "quote_not_found")):
                    cited = "Es heißt " + mark.format(text) + "[[cite:d1|1|R]]."
                    result, _ = citations.check(cited, sources)
                    self.assertEqual([c["code"] or c["state"] for c in result["citations"]], [want], cited)
        # A closing mark of one language never opens a passage of its own, nor does an apostrophe.
        self.assertEqual([q.inner for q in citations.quotes_of("»Er kam.« Dann ging er »fort«.")], ["Er kam.", "fort"])
        self.assertEqual([q.inner for q in citations.quotes_of("the students' rights and 'the freedom' it's")],
                         ["the freedom"])
        self.assertEqual([q.inner for q in citations.quotes_of("‚Don’t go‘, she said")], ["Don’t go"])
        # An apostrophe after a word closes nothing while a later mark closes the passage, so a
        # changed passage with a possessive is read whole, not up to the apostrophe.
        for mark in ("‘{}’", "'{}'"):
            changed = mark.format("Der Vertrag ist nichtig, wenn er gegen die guten Sitten' aller Leute verstößt")
            self.assertEqual([c["code"] for c in citations.check(changed + "[[cite:d1|1|R]]", sources)[0]["citations"]],
                             ["quote_not_found"], changed)
            self.assertEqual([q.inner for q in citations.quotes_of(mark.format("a") + " and " + mark.format("b c"))],
                             ["a", "b c"])


def person(family, given=""):
    return {"family": family, "given": given, "literal": None}


def source(index, authors, **fields):
    rec = {"title": "A Title", "authors": authors, "year": "2020", "cite_key": f"k{index}", "entry_type": "article",
           "container_title": "", "volume": "", "issue": "", "pages_range": "", "publisher": "", "place": "",
           "doi": ""}
    rec.update(fields)
    return Source({"id": f"d{index}", "doc_title": rec["title"], "doc_type": "article"},
                  [Page(1, "5", True, "text", [])], rec, index)


class Styles(unittest.TestCase):
    def test_references_follow_their_manuals(self):
        three = [person("Lovelace", "Ada"), person("Turing", "Alan Mathison"), person("Hopper", "Grace")]
        seven = [person(f"Name{i}", f"Given{i}") for i in range(1, 8)]
        five_west = [person(f"West{i}", "Ann") for i in range(1, 6)]
        five_zh = [{"family": n, "given": "", "literal": n} for n in ("张三", "李四", "王五", "赵六", "钱七")]
        cases = [
            ("apa7", source(1, three), "Lovelace, A., Turing, A. M., & Hopper, G. (2020). A Title."),
            ("apa7", source(1, three[:2]), "Lovelace, A., & Turing, A. M. (2020). A Title."),
            ("apa7", source(1, three, year=""), "Lovelace, A., Turing, A. M., & Hopper, G. (n.d.). A Title."),
            ("ieee", source(1, seven), "[1] G. Name1 et al., \u201cA Title,\u201d 2020."),
            ("ieee", source(1, seven[:6]), "[1] G. Name1, G. Name2, G. Name3, G. Name4, G. Name5, and G. Name6, "
                                           "\u201cA Title,\u201d 2020."),
            ("ieee", source(1, three[:2], pages_range="12-14"),
             "[1] A. Lovelace and A. M. Turing, \u201cA Title,\u201d pp. 12\u201314, 2020."),
            ("ieee", source(1, three[:1], year=""), "[1] A. Lovelace, \u201cA Title,\u201d n.d."),
            ("clsci", source(1, [], year="", title="民法总则"), "《民法总则》。"),
            ("clsci", source(1, [], title="民法总则", publisher="法律出版社"), "《民法总则》，法律出版社2020年版。"),
            ("clsci", source(1, [], title="论文", container_title="法学研究", year=""), "《论文》，载《法学研究》。"),
            ("gbt7714", source(1, three), "Lovelace A, Turing A M, Hopper G. A Title[J]. 2020."),
            ("gbt7714", source(1, five_west), "West1 A, West2 A, West3 A, et al. A Title[J]. 2020."),
            ("gbt7714", source(1, five_zh), "张三, 李四, 王五, 等. A Title[J]. 2020."),
        ]
        for style, src_, expected in cases:
            self.assertEqual(citations.full_reference(src_, style), expected, (style, expected))
        self.assertEqual(citations.inline_citation(source(1, three), None, "apa7"), "(Lovelace et al., 2020)")
        self.assertEqual(citations.inline_citation(source(1, three[:2]), None, "apa7"), "(Lovelace & Turing, 2020)")

    def test_ieee_numbers_follow_the_order_of_citation(self):
        a, b = source(1, [person("Alpha", "A")], title="First"), source(2, [person("Beta", "B")], title="Second")
        body, cited = citations.render("x [[cite:d2|1|b]] y [[cite:d1|1|a]] z [[cite:d2|1|b]]", [a, b], "ieee")
        self.assertEqual(cited, [b, a])
        self.assertEqual(body, "x \\[1, p. 5\\] y \\[2, p. 5\\] z \\[1, p. 5\\]")

    def test_markdown_text_shows_as_written(self):
        for text in ("$Cost_x$ \\ back", "# not a heading", "1. not a list", "*a* [b](c) <d> `e` a|b ~f~ ^g^ &amp;"):
            escaped = citations.markdown_text(text)
            shown = subprocess.run(["pandoc", "-f", "markdown", "-t", "plain", "--wrap=none"], input=escaped.encode(),
                                   capture_output=True, timeout=60).stdout.decode().strip()
            self.assertEqual(shown, text, escaped)


class Records(unittest.TestCase):
    def test_title_year_language_and_pages_come_from_the_document(self):
        from core import academic_records as ar
        first = Page(1, "", False, "Journal of Tests 12 (2023) 1-9\nA Study of Things", [(1, "A Study of Things")])
        self.assertEqual(ar.choose_title("paper1.html", [first], "paper1.html"), "A Study of Things")
        self.assertEqual(ar.choose_title("Microsoft Word - draft.docx", [first], "x"), "A Study of Things")
        self.assertEqual(ar.choose_title("paper1", [first], "paper1.pdf", "paper1.pdf"), "A Study of Things")
        self.assertEqual(ar.choose_title("Real Title", [first], "paper1.pdf"), "Real Title")
        self.assertEqual(ar.choose_title("", [Page(1, "", False, "x", [])], "notes.md"), "notes")
        today = time.strftime("%Y-%m-%dT10:00:00Z", time.gmtime())
        with tempfile.NamedTemporaryFile() as f:
            self.assertEqual(ar.choose_year(today, "Journal of Tests 12 (2023) 1-9", f.name), "2023")
            self.assertEqual(ar.choose_year(today, "no year here", f.name), "")  # the file's own day
            self.assertEqual(ar.choose_year("2019-03-01T00:00:00Z", "no year here", f.name), "2019")
            self.assertEqual(ar.choose_year("", "© 2021 The Authors. Received 3 May 2020", f.name), "2021")
            self.assertEqual(ar.choose_year("", "二〇二三年\n2022年5月出版", f.name), "2022")
            self.assertEqual(ar.choose_year("", "In 3000 BC", f.name), "")
        self.assertEqual(ar.text_language("本文研究 deep learning 在法律解释中的应用，结论如下。"), "zh")
        self.assertEqual(ar.text_language("This paper studies 法律 in depth and at length."), "en")
        self.assertEqual(ar.text_language("これは日本語の文章です。"), "ja")
        pages = [Page(i, label, True, "", []) for i, label in enumerate(("Results", "Summary"), 1)]
        self.assertEqual(ar.page_range(pages), "")
        self.assertEqual(ar.page_range([Page(1, "12", True, "", []), Page(2, "14", True, "", [])]), "12-14")

    def test_bib_sync_reads_a_converted_pdf_from_its_first_page(self):
        with tempfile.TemporaryDirectory() as tmp:
            vault = os.path.join(tmp, "vault")
            db = fx.new_db(vault, CASE)
            now = time.strftime("%Y%m%d%H%M%S", time.gmtime())
            pdf = fx.write(os.path.join(vault, "raw", "paper1.pdf"), make_pdf_with_info("paper1.html", "", now))
            conn = sqlite3.connect(db)
            conn.execute("INSERT INTO raw_files (id, case_id, file_name, file_rel_path) VALUES ('r1', ?, 'paper1.pdf', ?)",
                         (CASE, os.path.relpath(pdf, vault)))
            conn.execute("INSERT INTO documents (id, case_id, raw_file_id, doc_title, doc_type) "
                         "VALUES ('d1', ?, 'r1', 'paper1', 'article')", (CASE,))
            conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('p1', ?, 'd1', 1)", (CASE,))
            conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, block_type, content_text, "
                         "content_markdown) VALUES ('b1', ?, 'd1', 'p1', 0, 'heading', '司法裁判中的目的解释', "
                         "'# 司法裁判中的目的解释')", (CASE,))
            conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) "
                         "VALUES ('b2', ?, 'd1', 'p1', 1, '《法学研究》2023年第2期。本文讨论目的解释的边界与方法。')", (CASE,))
            conn.commit()
            conn.close()
            code, out, err = fx.run_cli(db, vault, "academic-bib-sync", "--case-id", CASE)
            self.assertEqual(code, 0, err)
            [rec] = json.loads(out)["records"]
            self.assertEqual((rec["title"], rec["year"], rec["lang"]), ("司法裁判中的目的解释", "2023", "zh"))


class ChatCitations(unittest.TestCase):
    def test_citations_outside_their_document_are_dropped(self):
        with tempfile.TemporaryDirectory() as tmp:
            server = fx.ModelServer()
            self.addCleanup(server.close)
            db = fx.new_db(os.path.join(tmp, "vault"), CASE)
            conn = sqlite3.connect(db)
            conn.executescript("""
                INSERT INTO documents (id, case_id, doc_title) VALUES ('doc_a', 'case_t1', '借款合同');
                INSERT INTO documents (id, case_id, doc_title) VALUES ('doc_o', 'other', '别的');
                INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES
                  ('pg_a1', 'case_t1', 'doc_a', 1), ('pg_a2', 'case_t1', 'doc_a', 2), ('pg_o', 'other', 'doc_o', 1);
                INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) VALUES
                  ('blk_1', 'case_t1', 'doc_a', 'pg_a1', 0, '借款合同约定年利率为百分之十二。');
            """)
            conn.commit()
            conn.close()
            server.cue(pieces=["甲 [[cite:doc_a|2|借款合同 P2]] 乙 [[cite:doc_a|99|借款合同 P99]] ",
                               "丙 [[cite:doc_zz|1|编造 P1]] 丁 [[cite:doc_o|1|别的 P1]] 戊 [[cite:doc_a|0|x]]"])
            self.assertEqual(chat_done(self, server, db, "利率？")["citations"], [{"doc_id": "doc_a", "doc_title": "借款合同", "page_no": 2,
                                                  "label": "借款合同 P2"}])


if __name__ == "__main__":
    unittest.main()
