"""The verbs of deliverables and study aids, run as the core runs them, on a real database, real
files and a loopback model endpoint."""

import datetime
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest
import zipfile
from xml.etree import ElementTree

from tests import fixtures as fx
from tests.reply_types import reply_faults
from tests.model_server import ModelServer

CASE = "case_t1"
KEY = "sk-test-secret-123"

PAGES_A = [
    "1 Introduction\nA neural network is defined as a composition of layers.\nThe loss $L = (y - f(x))^2$ is minimised.\n12",
    "However, critics question the data used in these experiments.\nThe gradient is defined as the vector of partial derivatives.\n13",
    "2 Methods\nWe find in the sample data that training converges.\nOnly when the rate is small does it converge.\n14",
]
PAGES_B = [
    "第一章 导论\n法律解释是指对法律文本含义的阐明。然而，学者对目的解释的边界存在争议。",
    "实证数据显示，法官在样本案件中多采文义解释。本研究的局限在于样本有限。",
]


def pdf_string(text):
    """A PDF text string: literal for ASCII, else UTF-16 with its byte-order mark, in hex."""
    if text.isascii():
        return f"({text})"
    return "<FEFF" + text.encode("utf-16-be").hex().upper() + ">"


def make_pdf_with_info(title, author, date, size=200):
    objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {size} {size}] >>",
            f"<< /Title {pdf_string(title)} /Author {pdf_string(author)} /CreationDate (D:{date}) >>"]
    out = b"%PDF-1.4\n"
    offsets = []
    for i, o in enumerate(objs):
        offsets.append(len(out))
        out += f"{i + 1} 0 obj\n{o}\nendobj\n".encode()
    xref = len(out)
    out += f"xref\n0 {len(objs) + 1}\n0000000000 65535 f \n".encode()
    out += b"".join(f"{off:010d} 00000 n \n".encode() for off in offsets)
    out += f"trailer\n<< /Size {len(objs) + 1} /Root 1 0 R /Info 4 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    return out


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def bib_entries(path):
    """The entries of a .bib file as Debian's BibTeX parser (python3-bibtexparser) reads them."""
    script = ("import bibtexparser, json, sys\n"
              "with open(sys.argv[1], encoding='utf-8') as f:\n"
              "    print(json.dumps(bibtexparser.load(f).entries))")
    proc = subprocess.run(["/usr/bin/python3", "-c", script, path], capture_output=True, timeout=60)
    if proc.returncode != 0:
        raise AssertionError(proc.stderr.decode("utf-8", "replace"))
    return json.loads(proc.stdout)


def docx_text(path):
    """The paragraphs of a .docx, read with zipfile and ElementTree (not with the writer)."""
    w = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
    with zipfile.ZipFile(path) as z:
        root = ElementTree.fromstring(z.read("word/document.xml"))
    paras = []
    for p in root.iter(w + "p"):
        paras.append("".join(t.text or "" for t in p.iter(w + "t")))
    return "\n".join(paras)


class AcademicFixture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.template_dir = tempfile.TemporaryDirectory()
        vault = os.path.join(cls.template_dir.name, "vault")
        cls.template = fx.new_db(vault, CASE)
        pdf = fx.write(os.path.join(vault, "raw", "a.pdf"),
                       make_pdf_with_info("Deep Learning & Basics_1", "Ada Lovelace; Alan Turing", "20190301000000"))
        conn = sqlite3.connect(cls.template)
        conn.execute("INSERT INTO cases (id, name) VALUES ('case_other', '别的课题')")
        conn.execute("INSERT INTO raw_files (id, case_id, file_name, file_rel_path) VALUES ('raw_a', ?, 'a.pdf', ?)",
                     (CASE, os.path.relpath(pdf, vault)))
        conn.executemany("INSERT INTO documents (id, case_id, raw_file_id, doc_title, doc_type) VALUES (?, ?, ?, ?, ?)", [
            ("doc_a", CASE, "raw_a", "a.pdf", "article"), ("doc_b", CASE, None, "法律解释方法研究", "book"),
            ("doc_x", "case_other", None, "别的文献", None)])
        for doc, pages in (("doc_a", PAGES_A), ("doc_b", PAGES_B), ("doc_x", ["x"])):
            case = "case_other" if doc == "doc_x" else CASE
            for i, text in enumerate(pages, 1):
                pid = f"{doc}_p{i}"
                conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num, printed_page_label) "
                             "VALUES (?, ?, ?, ?, ?)", (pid, case, doc, i, str(i)))
                conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) "
                             "VALUES (?, ?, ?, ?, 0, ?)", (pid + "_b0", case, doc, pid, text))
        conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, block_type, content_text, "
                     "content_markdown) VALUES ('h1', ?, 'doc_b', 'doc_b_p2', 1, 'heading', '第二章 实证', '## 第二章 实证')",
                     (CASE,))
        conn.commit()
        conn.close()

    @classmethod
    def tearDownClass(cls):
        cls.template_dir.cleanup()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        import shutil
        self.vault = os.path.join(self.tmp.name, "vault")
        shutil.copytree(os.path.join(self.template_dir.name, "vault"), self.vault)
        self.db = os.path.join(self.vault, "out", "vault", "vantrel.db")
        self.out = os.path.join(self.tmp.name, "exports")
        os.makedirs(self.out)

    def cli(self, *args, config=None, env=None, expect=0):
        argv = [sys.executable, "-m", "core.cli", "--db", self.db, "--vault-root", self.vault, *args]
        if config is not None:
            argv.append("--config-stdin")
        full_env = dict(os.environ, PYTHONUTF8="1", PYTHONIOENCODING="utf-8", PM_EDITION="vantrel")
        full_env.update(env or {})
        proc = subprocess.run(argv, input=json.dumps(config or {}).encode(), capture_output=True,
                              cwd=fx.RUNTIME, env=full_env, timeout=120)
        err = proc.stderr.decode("utf-8", "replace")
        self.assertEqual(proc.returncode, expect, err)
        if expect == 0:
            return json.loads(proc.stdout.decode("utf-8"))
        return err.strip()

    def q(self, sql, params=()):
        return fx.query(self.db, sql, params)


class RecordsAndCitations(AcademicFixture):
    def test_bib_sync_reads_file_metadata_and_headings(self):
        r = self.cli("academic-bib-sync", "--case-id", CASE)
        self.assertEqual(reply_faults(r, "sync_case_academic_bibliography"), [])
        self.assertEqual(r["synced_count"], 2)
        rows = dict((d, (k, t, a, y, c)) for d, k, t, a, y, c in self.q(
            "SELECT doc_id, cite_key, title, authors_json, year, chapter_tree_json FROM academic_citations"))
        key_a, title_a, authors_a, year_a, _ = rows["doc_a"]
        self.assertEqual((title_a, year_a), ("Deep Learning & Basics_1", "2019"))
        self.assertEqual(json.loads(authors_a)[0], {"family": "Lovelace", "given": "Ada", "literal": None})
        self.assertRegex(key_a, r"^[A-Za-z0-9_:-]+$")
        key_b, title_b, _, _, chapters_b = rows["doc_b"]
        self.assertEqual(title_b, "法律解释方法研究")
        self.assertRegex(key_b, r"^[A-Za-z0-9_:-]+$")
        self.assertNotEqual(key_a, key_b)
        chapters = json.loads(chapters_b)
        self.assertEqual([(c["label"], c["seq_page"], c["level"]) for c in chapters],
                         [("第一章 导论", 1, 1), ("第二章 实证", 2, 2)])
        a_chapters = json.loads(rows["doc_a"][4])
        self.assertEqual([(c["seq_page"], c["printed_page"]) for c in a_chapters], [(1, "12"), (3, "14")])

    def test_cite_page_uses_printed_pages_or_falls_back(self):
        r = self.cli("academic-cite-page", "--doc-id", "doc_a", "--page-no", "2",
                     config={"quote_text": "critics question the data", "style": None, "indirect": False})
        self.assertEqual(reply_faults(r, "format_academic_quote_citation"), [])
        self.assertTrue(r["page_verified"])
        self.assertEqual(r["printed_page_label"], "13")
        self.assertEqual(r["inline_citation"], "（Lovelace，2019：13）")
        self.assertEqual(r["quote_with_citation"], "\u201ccritics question the data\u201d （Lovelace，2019：13）")
        self.assertIn("Deep Learning & Basics_1[Z]", r["full_reference"])  # no journal is known: not [J]
        r = self.cli("academic-cite-page", "--doc-id", "doc_b", "--page-no", "2", "--style", "apa7",
                     config={"quote_text": "", "style": " apa7 ", "indirect": False})
        self.assertEqual(reply_faults(r, "format_academic_quote_citation"), [])
        self.assertFalse(r["page_verified"])
        self.assertEqual(r["inline_citation"], "(法律解释方法研究, n.d., PDF p. 2)")
        self.assertTrue(r["fallback_warning"])
        self.assertEqual(r["quote_with_citation"], "")
        r = self.cli("academic-cite-page", "--doc-id", "doc_a", "--page-no", "1", "--style", "bibtex",
                     "--indirect", config={"quote_text": "x y", "style": "bibtex", "indirect": True})
        self.assertRegex(r["inline_citation"], r"^\\cite\[p\.~12\]\{[A-Za-z0-9_:-]+\}$")
        self.assertTrue(r["full_reference"].startswith("@misc{"))  # an article without its journal
        err = self.cli("academic-cite-page", "--doc-id", "doc_a", "--page-no", "9", config={}, expect=1)
        self.assertIn("没有第 9 页", err)

    def test_gate_recognises_every_form(self):
        key_a = self.cli("academic-cite-page", "--doc-id", "doc_a", "--page-no", "1",
                         "--style", "bibtex", config={})["inline_citation"].split("{")[1].rstrip("}")
        good = {
            "marker": "见 [[cite:doc_a|2|a P2]]。",
            "gbt": "如（Lovelace，2019：13）所述。",
            "apa": "As shown (Lovelace, 2019, p. 14).",
            "ieee": "as in [2, PDF p. 2].",
            "clsci": "（《法律解释方法研究》，PDF 第1页）",
            "tex": f"\\cite[p.~12]{{{key_a}}}",
        }
        quoted = {  # what each cited page says, as a quotation before the citation
            "marker": "“The gradient is defined as the vector of partial derivatives”",
            "gbt": "“The gradient is defined as the vector of partial derivatives”",
            "apa": "“We find in the sample data that training converges”",
            "ieee": "“实证数据显示，法官在样本案件中多采文义解释”",
            "clsci": "“法律解释是指对法律文本含义的阐明”",
            "tex": "“A neural network is defined as a composition of layers”",
        }
        for name, text in good.items():
            # Alone, each form is read as the page it names: found, its claim not checked.
            r = self.cli("academic-validate-citations", "--case-id", CASE, config={"content_markdown": text})
            self.assertEqual(reply_faults(r, "validate_academic_citations"), [])
            self.assertEqual((r["passed"], r["status"], r["verified_citation_count"], r["error_count"]),
                             (False, "unchecked", 0, 0), name)
            self.assertEqual([c["state"] for c in r["citations"]], ["unchecked"], name)
            # With the page's own words quoted before it, it is verified.
            r = self.cli("academic-validate-citations", "--case-id", CASE,
                         config={"content_markdown": quoted[name] + text.removeprefix("见 ").removeprefix("如")
                                 .removeprefix("As shown ").removeprefix("as in ")})
            self.assertEqual(reply_faults(r, "validate_academic_citations"), [])
            self.assertEqual((r["passed"], r["verified_citation_count"], r["error_count"]), (True, 1, 0), name)
        bad = {
            "page 97 of a two-page source": ("[[cite:doc_b|97|b P97]]", "page_out_of_range"),
            "another project's source": ("[[cite:doc_x|1|x]]", "unknown_source"),
            "unknown printed page": ("（Lovelace，2019：99）", "unknown_printed_page"),
            "unknown key": ("\\cite{nosuchkey2020}", "unknown_cite_key"),
            "unknown author": ("(Nobody, 2001, p. 3)", "unknown_source"),
            "ieee number beyond the sources": ("[7, p. 1]", "unknown_source"),
        }
        for name, (text, code) in bad.items():
            r = self.cli("academic-validate-citations", "--case-id", CASE, config={"content_markdown": text})
            self.assertEqual(reply_faults(r, "validate_academic_citations"), [])
            self.assertFalse(r["passed"], name)
            self.assertEqual(r["error_count"], 1, name)
            self.assertEqual(r["issues"][0]["code"], code, name)
            self.assertEqual(r["issues"][0]["snippet"], text, name)
        # Nothing to check is never "passed".
        for text in ("", "没有任何引注的一段话。"):
            r = self.cli("academic-validate-citations", "--case-id", CASE, config={"content_markdown": text})
            self.assertEqual(reply_faults(r, "validate_academic_citations"), [])
            self.assertEqual((r["passed"], r["status"], r["verified_citation_count"], r["error_count"]),
                             (False, "nothing_to_check", 0, 0), text)

    def test_reading_notes_append_atomically_under_the_vault(self):
        for comment in ("第一条批注", ""):
            r = self.cli("academic-append-note", "--case-id", CASE, "--doc-id", "doc_a", "--page-no", "1",
                         config={"quote_text": "A neural network", "note_comment": comment, "style": None})
        self.assertEqual(reply_faults(r, "append_academic_reading_note"), [])
        path = os.path.join(self.vault, "out", "academic_notes", CASE, "reading_notes.md")
        self.assertEqual(r["notes_path"], path)
        text = read(path)
        self.assertEqual(text.count("# 《测试课题》结构化精读笔记"), 1)
        self.assertEqual(text.count("> A neural network"), 2)
        self.assertIn("**批注**：第一条批注", text)
        self.assertEqual([n for n in os.listdir(os.path.dirname(path)) if n.endswith(".part")], [])
        # A notes file begun with another interface language has that language's heading and label.
        for lang, heading, label in (("en", "# 测试课题 · Structured reading notes", "**Comment**: c"),
                                     ("ja", "# 『测试课题』構造化精読ノート", "**コメント**：c"),
                                     ("xx", "# 《测试课题》结构化精读笔记", "**批注**：c")):
            os.unlink(path)
            self.cli("academic-append-note", "--case-id", CASE, "--doc-id", "doc_a", "--page-no", "1",
                     config={"quote_text": "A neural network", "note_comment": "c", "ui_lang": lang})
            text = read(path)
            self.assertTrue(text.startswith(heading + "\n\n"), (lang, text[:80]))
            self.assertIn(label, text)
        conn = sqlite3.connect(self.db)
        conn.execute("INSERT INTO cases (id, name) VALUES ('../evil', 'x')")
        conn.execute("UPDATE documents SET case_id = '../evil' WHERE id = 'doc_b'")
        conn.commit()
        conn.close()
        err = self.cli("academic-append-note", "--case-id", "../evil", "--doc-id", "doc_b", "--page-no", "1",
                       config={"quote_text": "q"}, expect=1)
        self.assertIn("研究课题编号无效", err)

    def test_bibtex_export_is_read_by_a_bibtex_parser(self):
        path = os.path.join(self.out, "refs.bib")
        r = self.cli("academic-export-bibtex", "--case-id", CASE, "--output", path)
        self.assertEqual(reply_faults(r, "export_project_bibtex"), [])
        self.assertEqual(r["entry_count"], 2)
        entries = bib_entries(path)
        self.assertEqual(len(entries), r["entry_count"])
        titles = sorted(e["title"] for e in entries)
        self.assertIn("{Deep Learning \\& Basics\\_1}", titles)
        r = self.cli("academic-export-bibtex", "--case-id", CASE)
        self.assertEqual(r["output_path"], os.path.join(self.vault, "out", "exports", "bibtex", CASE + ".bib"))

    def test_duplicate_sources_give_one_entry(self):
        conn = sqlite3.connect(self.db)
        conn.execute("INSERT INTO documents (id, case_id, raw_file_id, doc_title, doc_type) "
                     "VALUES ('doc_a2', ?, 'raw_a', 'a copy.pdf', 'article')", (CASE,))
        conn.commit()
        conn.close()
        r = self.cli("academic-export-bibtex", "--case-id", CASE, "--output", os.path.join(self.out, "r.bib"))
        self.assertEqual(reply_faults(r, "export_project_bibtex"), [])
        self.assertEqual(r["entry_count"], 2)


class ImportedProject(unittest.TestCase):
    def test_a_real_import_has_its_record_and_falls_back_to_pdf_pages(self):
        with tempfile.TemporaryDirectory() as tmp:
            vault = os.path.join(tmp, "vault")
            db = fx.new_db(vault, CASE)
            src_pdf = fx.write(os.path.join(tmp, "in", "two pages.pdf"), fx.make_pdf(["alpha text", "beta text"]))
            run_dir = os.path.join(vault, "out", "vault", "runs", CASE, "two")
            code, _, _, err = fx.run_engine("vlm", src_pdf, run_dir)
            self.assertEqual(code, 0, err)
            code, out, err = fx.run_cli(db, vault, "ingest", "--case-id", CASE, "--output-dir", run_dir,
                                        "--source-file", src_pdf)
            self.assertEqual(code, 0, err)
            doc_id = json.loads(out)["doc_id"]
            rows = fx.query(db, "SELECT doc_id, title, chapter_tree_json FROM academic_citations")
            self.assertEqual(rows, [(doc_id, "two pages", "[]")])
            env = dict(os.environ, PYTHONUTF8="1")
            argv = [sys.executable, "-m", "core.cli", "--db", db, "--vault-root", vault]

            def cli(*args, config):
                proc = subprocess.run(argv + list(args) + ["--config-stdin"], input=json.dumps(config).encode(),
                                      capture_output=True, cwd=fx.RUNTIME, env=env, timeout=120)
                return proc.returncode, proc.stdout.decode(), proc.stderr.decode()

            code, out, err = cli("academic-cite-page", "--doc-id", doc_id, "--page-no", "2",
                                 config={"quote_text": "beta", "style": None, "indirect": False})
            self.assertEqual(code, 0, err)
            reply = json.loads(out)
            self.assertFalse(reply["page_verified"])
            self.assertEqual(reply["inline_citation"], "（two pages，n.d.：PDF p. 2）")
            code, out, err = cli("academic-export-deliverable", "--case-id", CASE, "--output",
                                 os.path.join(tmp, "a.docx"), "--format", "docx",
                                 config={"doc_kind": "literature_review", "title": "", "citation_style": None,
                                         "content_markdown": f"答 [[cite:{doc_id}|97|two pages P97]]",
                                         "block_on_hallucination": True})
            self.assertEqual(code, 1)
            self.assertIn("引注防伪拦截：检出 1 处问题引注（未入库文献、越界页码或与原页不符的引文）", err)
            self.assertFalse(os.path.exists(os.path.join(tmp, "a.docx")))


class Exports(AcademicFixture):
    def export(self, name, fmt, markdown, expect=0, block=True, style=None):
        path = os.path.join(self.out, name)
        config = {"doc_kind": "literature_review", "title": "综述 · 测试", "content_markdown": markdown,
                  "citation_style": style, "block_on_hallucination": block}
        reply = self.cli("academic-export-deliverable", "--case-id", CASE, "--output", path,
                         "--format", fmt, config=config, expect=expect)
        if expect == 0:
            self.assertEqual(reply_faults(reply, "export_academic_deliverable"), [])
        return path, reply

    def test_blocked_export_writes_nothing_and_keeps_an_existing_file(self):
        path, err = self.export("x.docx", "docx", "结论 [[cite:doc_b|97|b P97]]", expect=1)
        self.assertIn("引注防伪拦截：检出 1 处", err)
        self.assertFalse(os.path.exists(path))
        with open(path, "w") as f:
            f.write("old")
        self.export("x.docx", "docx", "结论 [[cite:doc_b|97|b P97]]", expect=1)
        self.assertEqual(read(path), "old")
        self.assertEqual(os.listdir(self.out), ["x.docx"])

    def test_docx_has_citations_in_style_and_no_raw_marker(self):
        md = ("# 标题\n\n论点一 [[cite:doc_a|2|a P2]]，论点二 [[cite:doc_b|1|b P1]]。\n\n"
              "公式 $E = mc^2$。\n\n![秘密图像](/etc/hostname)\n\n<img src=\"/etc/passwd\">\n")
        path, r = self.export("out.docx", "docx", md)
        # Two pages found; neither claim is a quotation, so neither is called verified.
        self.assertEqual((r["validation"]["verified_citation_count"], r["validation"]["unchecked_count"]), (0, 2))
        self.assertEqual(r["output_path"], path)
        text = docx_text(path)
        self.assertIn("（Lovelace，2019：13）", text)
        self.assertIn("（法律解释方法研究，n.d.：PDF p. 1）", text)
        self.assertIn("参考文献", text)
        self.assertIn("秘密图像", text)
        self.assertNotIn("[[cite", text)
        with zipfile.ZipFile(path) as z:
            self.assertFalse([n for n in z.namelist() if n.startswith("word/media/")])
            self.assertIn(b"m:oMath", z.read("word/document.xml"))

    def test_word_writer_cleans_only_what_needs_it(self):
        from core import writers
        plain = "# 标题\n\n段落 $x^2$ 与 $$\\frac{a}{b}$$\n\n| a | b |\n|---|---|\n| 1 | 2 |\n"
        self.assertFalse(writers._needs_cleaning(plain))
        for text in ("![a](b.png)", "前文 \\input{/etc/passwd}", "$ 5 \\include{x} $ 元"):
            self.assertTrue(writers._needs_cleaning(text), text)
        fast = writers.write_docx(os.path.join(self.out, "fast.docx"), plain, "T")
        doc = writers.markdown_ast(plain, "T")
        self.assertNotIn("Image", json.dumps(doc))
        slow = os.path.join(self.out, "slow.docx")
        payload = json.dumps(doc, ensure_ascii=False).encode("utf-8")
        writers.write_bytes_from(slow, lambda tmp: writers._run_pandoc(["-f", "json", "-t", "docx", "-o", tmp], payload))
        self.assertEqual(docx_text(fast), docx_text(slow))
        raw = writers.write_docx(os.path.join(self.out, "raw.docx"), "前文 \\input{/etc/passwd} 后文")
        self.assertIn("\\input{/etc/passwd}", docx_text(raw))

    def test_the_word_filter_makes_the_document_the_cleaning_pass_makes(self):
        """The cleaning done inside the one pandoc run that writes the .docx gives, part by part,
        the .docx that the pass over pandoc's JSON gives (dates of writing aside)."""
        import re
        from core import writers
        cases = [
            ("前文 \\input{/etc/passwd} 后文", None),
            ("![秘密图像](/etc/hostname)\n\n<img src=\"/etc/passwd\">\n", "综述 · 测试"),
            ("[![a \\textbf{b}](x.png)](http://e) and `code \\x`", "T"),
            ("\\begin{verbatim}\nx  y\n\\end{verbatim}\n\nafter", None),
            ("<div>hi</div>\n\ntext ![x](y)", "True"),
            ("% Title Block\n% Author One\n% 2020\n\nbody ![i](p)", None),
            ("% Title Block\n\nbody \\cite{x}", "Given  two  spaces"),
            ("text[^1]\n\n[^1]: note ![x](y) \\emph{z}\n", None),
            ("| a | b |\n|---|---|\n| ![c](d) | \\e{f} |\n", None),
            ("![caption *em* \\x](img.png)\n", "图"),
            ("# H ![x](y)\n\n> quote \\q{1}\n\n1. item ![z](w)\n", None),
            ("$ 5 \\include{x} $ 元 <span>h</span>", ""),
        ]

        def parts(path):
            with zipfile.ZipFile(path) as z:
                return {n: re.sub(rb"<dcterms:(created|modified)[^<]*</dcterms:\1>", b"", z.read(n))
                        for n in z.namelist()}

        for i, (md, title) in enumerate(cases):
            with self.subTest(md=md, title=title):
                self.assertTrue(writers._needs_cleaning(md))
                filtered = writers.write_docx(os.path.join(self.out, f"f{i}.docx"), md, title)
                payload = json.dumps(writers.markdown_ast(md, title, "docx"), ensure_ascii=False).encode("utf-8")
                passed = os.path.join(self.out, f"j{i}.docx")
                writers.write_bytes_from(passed, lambda tmp: writers._run_pandoc(
                    ["-f", "json", "-t", "docx", "-o", tmp], payload))
                self.assertEqual(parts(filtered), parts(passed))
                with zipfile.ZipFile(filtered) as z:
                    self.assertFalse([n for n in z.namelist() if n.startswith("word/media/")])

    def test_a_word_export_fetches_no_image_and_reads_no_file_an_image_names(self):
        """An image a model wrote names a URL (a server on this machine stands for any host) and a
        file on the disk: the export asks the server nothing and opens neither file, and the
        .docx holds their alt texts only."""
        import http.server
        import threading
        from core import writers
        asked = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                asked.append(self.path)
                self.send_response(404)
                self.end_headers()

            def log_message(self, *_):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        secret = os.path.join(self.out, "secret.png")
        with open(secret, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n not for the document")
        before = os.stat(secret).st_atime_ns
        os.utime(secret, ns=(before - 10**10, os.stat(secret).st_mtime_ns))
        read_at = os.stat(secret).st_atime_ns
        url = f"http://127.0.0.1:{server.server_address[1]}/figure.png"
        md = f"正文 ![远程图]({url}) 与 ![本地图]({secret})\n\n\\textbf{{粗}}\n"
        path = writers.write_docx(os.path.join(self.out, "images.docx"), md, "T")
        self.assertEqual(asked, [])
        self.assertEqual(os.stat(secret).st_atime_ns, read_at)
        text = docx_text(path)
        self.assertIn("远程图", text)
        self.assertIn("本地图", text)
        with zipfile.ZipFile(path) as z:
            self.assertFalse([n for n in z.namelist() if n.startswith("word/media/")])
            self.assertNotIn(b"not for the document", b"".join(z.read(n) for n in z.namelist()))

    def test_a_word_export_of_markdown_loads_no_model_client(self):
        """The Word export is one short process: it writes the file without the model client's
        HTTP stack or the sources' records, which the drafting verbs load."""
        path = os.path.join(self.out, "short.docx")
        code = ("import sys\nfrom core import cli\n"
                f"status = cli.main(['--db', {self.db!r}, '--vault-root', {self.vault!r}, "
                f"'deliverable-export-markdown', '--case-id', {CASE!r}, '--output', {path!r}, '--config-stdin'])\n"
                "heavy = [m for m in ('core.model_client', 'core.llm', 'urllib.request', 'core.academic_records')"
                " if m in sys.modules]\n"
                "sys.stderr.write(repr(heavy))\n"
                "sys.exit(status or (3 if heavy else 0))\n")
        config = {"doc_kind": "x", "title": "T", "content_markdown": "正文 ![图](x.png) \\ref{a}",
                  "lawyer_profile": {"lawyer_name": "林研"}}
        done = subprocess.run([sys.executable, "-c", code], input=json.dumps(config).encode(), cwd=fx.RUNTIME,
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode("utf-8", "replace"))
        self.assertEqual(json.loads(done.stdout)["output_path"], path)
        text = docx_text(path)
        self.assertIn("林研", text)
        self.assertIn("正文 图 \\ref{a}", text)

    def test_a_failed_pandoc_run_names_its_cause_and_leaves_nothing(self):
        """pandoc runs without its warnings; an error it still says, and the export says it."""
        from core import writers
        from core.store import UserError
        target = os.path.join(self.out, "bad.docx")
        with self.assertRaises(UserError) as failed:
            writers.write_bytes_from(target, lambda tmp: writers._run_pandoc(
                ["-f", "json", "-t", "docx", "-o", tmp], b'{"blocks": [oops'))
        self.assertTrue(str(failed.exception).startswith("pandoc 转换失败: JSON parse error"), str(failed.exception))
        self.assertEqual(os.listdir(self.out), [])

    def test_tex_export_writes_a_bib_file(self):
        path, r = self.export("paper.tex", "tex", "见 [[cite:doc_a|1|a]] 与 [[cite:doc_a|3|a]]。\n\n\\input{/etc/passwd}\n")
        self.assertEqual(r["bib_path"], os.path.join(self.out, "paper.bib"))
        self.assertEqual(r["bib_entry_count"], 1)
        tex = read(path)
        self.assertIn("\\cite[p.~12]{", tex)
        self.assertIn("\\bibliography{paper}", tex)
        self.assertNotIn("\\input{/etc/passwd}", tex)
        self.assertEqual(len(bib_entries(r["bib_path"])), 1)

    def test_markdown_export_and_unknown_format(self):
        path, r = self.export("n.md", "md", "A [[cite:doc_a|1|a]]", style="ieee")
        text = read(path)
        # Brackets are escaped so that Markdown shows them as written.
        self.assertIn("A \\[1, p. 12\\]", text)
        self.assertIn("\\[1\\] A. Lovelace and A. Turing, \u201cDeep Learning \\& Basics\\_1,\u201d", text)
        _, err = self.export("n.pdf", "pdf", "A", expect=1)
        self.assertIn("不支持的导出格式", err)

    def test_every_generated_kind_passes_the_gate(self):
        for kind in ("annotated_bibliography", "reading_notes", "literature_review", "research_proposal",
                     "feynman_handout", "peer_review_critique"):
            g = self.cli("academic-generate-deliverable", "--case-id", CASE, "--doc-kind", kind)
            self.assertEqual(reply_faults(g, "generate_academic_deliverable"), [])
            self.assertTrue(g["title"].startswith("测试课题 · "), kind)
            v = self.cli("academic-validate-citations", "--case-id", CASE,
                         config={"content_markdown": g["content_markdown"]})
            self.assertEqual(reply_faults(v, "validate_academic_citations"), [])
            self.assertTrue(v["passed"], (kind, v["issues"]))
            self.assertGreater(v["verified_citation_count"], 0, kind)
        path, r = self.export("bib.docx", "docx", g["content_markdown"])
        self.assertTrue(r["validation"]["passed"])
        err = self.cli("academic-generate-deliverable", "--case-id", "case_none", "--doc-kind", "reading_notes",
                       expect=1)
        self.assertIn("研究课题不存在", err)


class Flashcards(AcademicFixture):
    def test_quote_card_list_rate_delete(self):
        r = self.cli("academic-create-flashcard", "--case-id", CASE, "--doc-id", "doc_a", "--page-no", "2",
                     config={"quote_text": "critics question", "front_prompt": "", "deck_name": "精读摘录卡组",
                             "style": None})
        self.assertEqual(reply_faults(r, "create_academic_flashcard_from_quote"), [])
        card = r["card"]
        self.assertEqual((card["deck_name"], card["seq_page_num"], card["printed_page_label"]), ("精读摘录卡组", 2, "13"))
        self.assertIn("（Lovelace，2019：13）", card["back_md"])
        listed = self.cli("academic-flashcards-list", "--case-id", CASE)
        self.assertEqual(reply_faults(listed, "list_academic_flashcards"), [])
        cards = listed["cards"]
        self.assertEqual([c["id"] for c in cards], [card["id"]])
        for level, delta in ((0, datetime.timedelta(minutes=15)), (1, datetime.timedelta(days=1)),
                             (2, datetime.timedelta(days=4))):
            before = datetime.datetime.utcnow().replace(microsecond=0)
            r = self.cli("academic-flashcard-mastery", "--card-id", card["id"], "--mastery-level", str(level))
            after = datetime.datetime.utcnow()
            self.assertEqual(reply_faults(r, "update_academic_flashcard_mastery"), [])
            due = datetime.datetime.strptime(r["next_review_at"], "%Y-%m-%d %H:%M:%S")
            self.assertTrue(before + delta <= due <= after + delta, (level, due))
            self.assertEqual(self.q("SELECT mastery_level, next_review_at FROM academic_flashcards")[0],
                             (level, r["next_review_at"]))
        for bad in ("3", "-1", "x"):
            err = self.cli("academic-flashcard-mastery", "--card-id", card["id"], "--mastery-level", bad, expect=1)
            self.assertIn("掌握度只能是 0、1 或 2", err)
        err = self.cli("academic-flashcard-mastery", "--card-id", "fc_none", "--mastery-level", "1", expect=1)
        self.assertIn("闪卡不存在", err)
        self.assertEqual(self.q("SELECT mastery_level FROM academic_flashcards")[0][0], 2)
        deleted = self.cli("academic-flashcard-delete", "--card-id", card["id"])
        self.assertEqual(reply_faults(deleted, "delete_academic_flashcard"), [])
        self.assertEqual(self.cli("academic-flashcards-list", "--case-id", CASE)["cards"], [])

    def test_harvest_has_no_duplicates_and_exports(self):
        r = self.cli("academic-flashcards-autogen", "--case-id", CASE)
        self.assertEqual(reply_faults(r, "auto_generate_academic_flashcards"), [])
        self.assertGreater(r["created_count"], 2)
        self.assertEqual(r["total_count"], len(r["cards"]))
        kinds = {c["card_type"] for c in r["cards"]}
        self.assertEqual(kinds, {"qa", "formula_derivation"})
        again = self.cli("academic-flashcards-autogen", "--case-id", CASE)
        self.assertEqual((again["created_count"], again["total_count"]), (0, r["total_count"]))
        fronts = [(c["front_md"], c["back_md"]) for c in again["cards"]]
        self.assertEqual(len(fronts), len(set(fronts)))

        apkg = os.path.join(self.out, "deck.apkg")
        e = self.cli("academic-flashcards-export", "--case-id", CASE, "--output", apkg, "--format", "apkg")
        self.assertEqual(reply_faults(e, "export_academic_flashcards"), [])
        self.assertEqual(e["card_count"], r["total_count"])
        with zipfile.ZipFile(apkg) as z:
            self.assertEqual(sorted(z.namelist()), ["collection.anki2", "media"])
            z.extract("collection.anki2", self.tmp.name)
        col = sqlite3.connect(os.path.join(self.tmp.name, "collection.anki2"))
        self.assertEqual(col.execute("SELECT count(*) FROM notes").fetchone()[0], e["card_count"])
        self.assertEqual(col.execute("SELECT count(*) FROM cards").fetchone()[0], e["card_count"])
        flds = [row[0] for row in col.execute("SELECT flds FROM notes")]
        col.close()
        self.assertTrue(any("\\(" in f for f in flds))
        tsv = os.path.join(self.out, "deck.tsv")
        self.cli("academic-flashcards-export", "--case-id", CASE, "--output", tsv, "--format", "tsv")
        lines = read(tsv).splitlines()
        self.assertEqual(lines[0], "#separator:tab")
        self.assertEqual(len(lines), 3 + r["total_count"])
        self.assertTrue(all(l.count("\t") == 2 for l in lines[3:]))
        self.assertTrue(any("\\(L = (y - f(x))^2\\)" in l for l in lines))
        md = os.path.join(self.out, "deck.md")
        self.cli("academic-flashcards-export", "--case-id", CASE, "--output", md, "--format", "md")
        self.assertTrue(read(md).startswith("#flashcards/默认复习卡组"))
        err = self.cli("academic-flashcards-export", "--case-id", CASE, "--output", os.path.join(self.out, "d.x"),
                       "--format", "csv", expect=1)
        self.assertIn("不支持的闪卡导出格式", err)
        self.assertFalse(os.path.exists(os.path.join(self.out, "d.x")))


class HarvestOfProse(AcademicFixture):
    # A page of a TeX manual: options written key=value, a price, a size, a variable mentioned.
    PROSE = ("Load the package with \\usepackage[width=3cm,scale=0.8]{geometry} and set style=numeric.\n"
             "The printed edition costs $5 and $10 for students, on paper of 5 dm × 12 dm.\n"
             "When you type Greek letters for variables, please use $\\beta$ rather than the character itself.\n"
             "biber --output-format=dot --dot-include=section,field writes the graph of the data.")

    def test_prose_is_never_a_formula_card_and_no_card_cites_a_page_number_as_author(self):
        conn = sqlite3.connect(self.db)
        conn.execute("INSERT INTO documents (id, case_id, doc_title, doc_type) VALUES ('doc_p', ?, '1', 'book')", (CASE,))
        conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('doc_p_p1', ?, 'doc_p', 1)", (CASE,))
        conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, block_type, content_text, "
                     "content_markdown) VALUES ('doc_p_h', ?, 'doc_p', 'doc_p_p1', 0, 'heading', '1', '# 1')", (CASE,))
        conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) "
                     "VALUES ('doc_p_b', ?, 'doc_p', 'doc_p_p1', 1, ?)", (CASE, self.PROSE))
        conn.commit()
        conn.close()
        cards = self.cli("academic-flashcards-autogen", "--case-id", CASE)["cards"]
        prose = [c for c in cards if c["doc_id"] == "doc_p"]
        self.assertEqual([c["card_type"] for c in prose if c["card_type"] == "formula_derivation"], [])
        formulas = [c["back_md"] for c in cards if c["card_type"] == "formula_derivation"]
        self.assertTrue(any("L = (y - f(x))^2" in b for b in formulas), formulas)
        for c in cards:
            self.assertNotRegex(c["back_md"], r"[（(]1[，,]")


class ModelBacked(AcademicFixture):
    def test_intuition_without_model_uses_rules(self):
        r = self.cli("academic-feynman-intuition", "--case-id", CASE, "--doc-id", "doc_a", "--page-start", "1",
                     config={"llm": None})
        self.assertEqual(reply_faults(r, "generate_feynman_intuition"), [])
        self.assertEqual(r["inline_citation"], "（Lovelace，2019：12）")
        self.assertTrue(r["intuition_analogy"])
        self.assertTrue(r["derivation_steps"])
        self.assertTrue(r["misconceptions"])
        self.assertFalse(r["model_used"])
        # What the rules' lines were made of, for the interface to word them in its language.
        parts = r["rules_parts"]
        self.assertEqual(set(parts), {"essence", "terms", "steps"})
        self.assertEqual(r["derivation_steps"], [f"第 {i + 1} 步：{s}" for i, s in enumerate(parts["steps"])])

    def test_the_rules_lines_follow_the_shared_table(self):
        from core import feynman
        with open(os.path.join(fx.RUNTIME, "..", "tests", "data", "feynman_rules.json"), encoding="utf-8") as f:
            cases = json.load(f)["cases"]
        for c in cases:
            analogy, steps, misconceptions, check = feynman.intuition_words(c["parts"])
            self.assertEqual({"analogy": analogy, "steps": steps, "misconceptions": misconceptions, "check": check},
                             c["zh"])

    def test_intuition_and_teachback_with_the_loopback_model(self):
        answer = json.dumps({"intuition_analogy": "像水流", "derivation_steps": ["$a=b$"], "misconceptions": ["m"],
                             "socratic_check": "q?"})
        with ModelServer([answer, "这不是 JSON 的回答"]) as server:
            r = self.cli("academic-feynman-intuition", "--case-id", CASE, "--doc-id", "doc_a", "--page-start", "1",
                         "--page-end", "2", config={"llm": server.block()})
            self.assertEqual(reply_faults(r, "generate_feynman_intuition"), [])
            self.assertEqual((r["intuition_analogy"], r["derivation_steps"], r["socratic_check"]),
                             ("像水流", ["$a=b$"], "q?"))
            self.assertIsNone(r["rules_parts"])
            self.assertEqual(server.requests[0]["auth"], "Bearer " + KEY)
            self.assertEqual(server.requests[0]["body"]["model"], "m-test")
            self.assertIn("A neural network", server.requests[0]["body"]["messages"][1]["content"])
            r = self.cli("academic-feynman-intuition", "--case-id", CASE, "--doc-id", "doc_a", "--page-start", "1",
                         config={"llm": server.block()})
            self.assertEqual(reply_faults(r, "generate_feynman_intuition"), [])
            self.assertEqual(r["intuition_analogy"], "这不是 JSON 的回答")
        with ModelServer([json.dumps({"mastery_score": 40, "mastered_points": ["ok"], "logical_leaps": ["漏了前提"],
                                      "concept_drifts": [], "socratic_questions": ["为什么?"]})]) as server:
            r = self.cli("academic-feynman-teachback", "--case-id", CASE, "--doc-id", "doc_a", "--page-no", "1",
                         config={"learner_explanation": "network layers", "auto_create_flashcard": True,
                                 "llm": server.block()})
            self.assertEqual(reply_faults(r, "evaluate_feynman_teachback"), [])
            self.assertEqual((r["mastery_score"], r["logical_leaps"]), (40, ["漏了前提"]))
            self.assertTrue(r["created_flashcard_id"])
            self.assertEqual(self.q("SELECT card_type FROM academic_flashcards WHERE id = ?",
                                    (r["created_flashcard_id"],)), [("misconception",)])

    def test_every_verb_refuses_a_page_the_document_does_not_hold_before_any_model_call(self):
        """Page 99,999 of a three-page source reached the model and stored notes; every verb with a
        page refuses it in the same words, and a range reaching past the source is refused too."""
        with ModelServer(["{}"]) as server:
            llm = {"llm": server.block()}
            calls = [
                ("academic-cite-page", "--doc-id=doc_a", "--page-no=99999"),
                ("academic-append-note", f"--case-id={CASE}", "--doc-id=doc_a", "--page-no=99999"),
                ("academic-create-flashcard", f"--case-id={CASE}", "--doc-id=doc_a", "--page-no=99999"),
                ("academic-feynman-intuition", f"--case-id={CASE}", "--doc-id=doc_a", "--page-start=99999"),
                ("academic-feynman-intuition", f"--case-id={CASE}", "--doc-id=doc_a", "--page-start=1",
                 "--page-end=99999"),
                ("academic-feynman-teachback", f"--case-id={CASE}", "--doc-id=doc_a", "--page-no=99999"),
            ]
            for args in calls:
                with self.subTest(args=args):
                    err = self.cli(*args, config={"quote_text": "q", "learner_explanation": "e", **llm},
                                   expect=1)
                    self.assertIn("没有第 99999 页（共 3 页）", err)
            self.assertEqual(server.requests, [])
        self.assertEqual(self.q("SELECT count(*) FROM academic_flashcards"), [(0,)])

    def test_a_local_model_that_is_not_running_counts_as_no_model(self):
        """With nothing listening on the plan's loopback port, the reply says no model was used
        (and where none runs), not that a model request failed."""
        import socket
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        block = {"provider": "ollama", "model": "m-test", "llm_model": "m-test",
                 "base_url": f"http://127.0.0.1:{port}/v1", "api_key": "", "network_scope": "loopback"}
        r = self.cli("academic-feynman-teachback", "--case-id", CASE, "--doc-id", "doc_b", "--page-no", "1",
                     config={"learner_explanation": "法律解释就是阐明法律文本", "auto_create_flashcard": False,
                             "llm": block})
        self.assertEqual(reply_faults(r, "evaluate_feynman_teachback"), [])
        self.assertFalse(r["model_used"])
        self.assertIsNone(r["model_error"])
        self.assertEqual(r["model_absent"], f"http://127.0.0.1:{port}/v1")
        self.assertGreater(r["measured"]["terms_covered"], 0)
        r = self.cli("academic-feynman-intuition", "--case-id", CASE, "--doc-id", "doc_a", "--page-start", "1",
                     config={"llm": block})
        self.assertEqual(reply_faults(r, "generate_feynman_intuition"), [])
        self.assertEqual((r["model_used"], r["model_error"]), (False, None))
        self.assertEqual(r["model_absent"], f"http://127.0.0.1:{port}/v1")

    def test_teachback_rules_and_no_card_when_not_asked(self):
        r = self.cli("academic-feynman-teachback", "--case-id", CASE, "--doc-id", "doc_b", "--page-no", "1",
                     config={"learner_explanation": "法律解释就是阐明法律文本", "auto_create_flashcard": False,
                             "llm": None})
        self.assertEqual(reply_faults(r, "evaluate_feynman_teachback"), [])
        self.assertIsNone(r["mastery_score"])  # the local rules measure, they do not score
        self.assertGreater(r["measured"]["terms_covered"], 0)
        self.assertIsNone(r["created_flashcard_id"])
        self.assertEqual(self.q("SELECT count(*) FROM academic_flashcards"), [(0,)])

    def test_a_failing_or_slow_model_never_shows_the_key(self):
        with ModelServer(status=500) as server:
            r = self.cli("academic-feynman-intuition", "--case-id", CASE, "--doc-id", "doc_a", "--page-start", "1",
                         config={"llm": server.block()})
            self.assertEqual(reply_faults(r, "generate_feynman_intuition"), [])
            self.assertIn("HTTP 500", r["model_error"])
            self.assertNotIn(KEY, json.dumps(r))
            err = self.cli("deliverable-outline", "--case-id", CASE,
                           config={"vlm": server.block(), "options": {"thinking": "disabled"}, "params": None,
                                   "lawyer_profile": {}}, expect=1)
            self.assertIn("HTTP 500", err)
            self.assertNotIn(KEY, err)
        with ModelServer(delay_s=5) as server:
            import time
            start = time.monotonic()
            err = self.cli("deliverable-outline", "--case-id", CASE,
                           config={"vlm": server.block(), "options": {}, "params": None, "lawyer_profile": {}},
                           env={"VANTREL_MODEL_TIMEOUT_S": "1"}, expect=1)
            self.assertLess(time.monotonic() - start, 4.5)
            self.assertIn("秒内没有答复", err)
            self.assertNotIn(KEY, err)

    def test_drafts_on_the_loopback_model_and_word_exports(self):
        conn = sqlite3.connect(self.db)
        conn.execute("INSERT INTO case_deliverables (id, case_id, doc_kind, title) VALUES "
                     "('dlv_000000000001', ?, 'legal_opinion', '意见书')", (CASE,))
        conn.commit()
        conn.close()
        card = {"lawyer_name": "林研", "lawyer_title": "博士研究生", "law_firm_cn": "某大学", "law_firm_en": "",
                "law_firm_address": "", "law_firm_phone": "", "lawyer_license_no": "", "lawyer_phone": ""}
        payload = {"vlm": None, "options": {"thinking": "disabled"}, "lawyer_profile": card, "params": {"a": 1}}
        outline = json.dumps({"title": "大纲", "sections": [{"heading": "一、背景", "points": ["p"]}]})
        with ModelServer([outline, "```markdown\n# 正文\n\n论证 [[cite:doc_a|1|a]]\n```", "# 修订稿"]) as server:
            payload["vlm"] = {k: v for k, v in server.block().items() if k != "llm_model"}
            r = self.cli("deliverable-outline", "--case-id", CASE, config=payload)
            self.assertEqual(reply_faults(r, "generate_deliverable_outline"), [])
            self.assertEqual(r["outline"]["sections"][0]["heading"], "一、背景")
            self.assertEqual((r["model_id"], r["total_tokens"]), ("m-test", 15))
            r = self.cli("deliverable-draft", "--case-id", CASE, "--deliverable-id", "dlv_000000000001", config=payload)
            self.assertEqual(reply_faults(r, "generate_deliverable_draft"), [])
            self.assertEqual((r["status"], r["model_id"], r["total_tokens"]), ("draft", "m-test", 15))
            self.assertEqual(r["content_markdown"], "# 正文\n\n论证 [[cite:doc_a|1|a]]")
            self.assertIn("[文献编号 doc_a", server.requests[1]["body"]["messages"][1]["content"])
            payload["params"] = {"instruction": "更简洁"}
            r = self.cli("deliverable-revise", "--case-id", CASE, "--deliverable-id", "dlv_000000000001", config=payload)
            self.assertEqual(reply_faults(r, "revise_deliverable_draft"), [])
            self.assertEqual((r["content_markdown"], r["total_tokens"]), ("# 修订稿", 30))
            self.assertIn("更简洁", server.requests[2]["body"]["messages"][1]["content"])
            err = self.cli("deliverable-draft", "--case-id", CASE, "--deliverable-id", "dlv_none", config=payload,
                           expect=1)
            self.assertIn("未找到学术交付文稿: dlv_none", err)
        path = os.path.join(self.out, "d.docx")
        r = self.cli("deliverable-export-docx", "--deliverable-id", "dlv_000000000001", "--output", path,
                     config={"lawyer_profile": card})
        self.assertEqual(reply_faults(r, "export_deliverable_docx"), [])
        text = docx_text(path)
        self.assertTrue(text.index("林研") < text.index("修订稿"))
        self.assertIn("姓名", text)
        # The card's labels follow the interface's language the core passes.
        for lang, name, title in (("en", "Name", "Position"), ("ja", "氏名", "身分")):
            path = os.path.join(self.out, f"d-{lang}.docx")
            self.cli("deliverable-export-docx", "--deliverable-id", "dlv_000000000001", "--output", path,
                     config={"lawyer_profile": card, "ui_lang": lang})
            text = docx_text(path)
            self.assertIn(name, text)
            self.assertIn(title, text)
            self.assertNotIn("姓名", text)
        path = os.path.join(self.out, "m.docx")
        md = self.cli("deliverable-export-markdown", "--case-id", CASE, "--output", path,
                      config={"doc_kind": "x", "title": "T", "content_markdown": "正文段落", "lawyer_profile": card})
        self.assertEqual(reply_faults(md, "export_markdown_deliverable_docx"), [])
        self.assertIn("正文段落", docx_text(path))
        lint = self.cli("deliverable-lint", "--case-id", CASE,
                        config={"doc_kind": "x", "content_markdown": "#\n$$a", "table_rows": None})
        self.assertEqual(reply_faults(lint, "lint_deliverable"), [])
        self.assertEqual({i["code"] for i in lint["issues"]}, {"empty_heading", "unbalanced_math"})

    def test_lint_never_passes_claims_it_did_not_check(self):
        """`deliverable-lint` answered `passed: true` for a well-formed draft whose claims were never checked."""
        cases = [  # (draft, passed, status, verified, unchecked)
            ("# 综述\n\n神经网络由多层组成 [[cite:doc_a|1|a]]。", False, "unchecked", 0, 1),
            ("# 综述\n\n没有任何引注的一段话。", False, "nothing_to_check", 0, 0),
            ("# 综述\n\n“A neural network is defined as a composition of layers” [[cite:doc_a|1|a]]。",
             True, "passed", 1, 0),
            ("# 综述\n\n“A neural network is a stack of caches” [[cite:doc_a|1|a]]。", False, "blocked", 0, 0),
            ("#\n\n“A neural network is defined as a composition of layers” [[cite:doc_a|1|a]]。",
             False, "format_issues", 1, 0),
        ]
        for draft, passed, status, verified, unchecked in cases:
            with self.subTest(draft=draft[8:30]):
                r = self.cli("deliverable-lint", "--case-id", CASE,
                             config={"doc_kind": "literature_review", "content_markdown": draft, "table_rows": None})
                self.assertEqual(reply_faults(r, "lint_deliverable"), [])
                self.assertEqual(r["checked"], ["format", "citations"])
                self.assertEqual((r["passed"], r["status"]), (passed, status))
                self.assertEqual((r["citations"]["verified_citation_count"], r["citations"]["unchecked_count"]),
                                 (verified, unchecked))
                self.assertEqual(len(r["unchecked"]), unchecked)


class Synthesis(AcademicFixture):
    def test_run_and_get(self):
        r = self.cli("academic-synthesis-run", "--case-id", CASE)
        self.assertEqual(reply_faults(r, "run_academic_synthesis"), [])
        self.assertEqual(r["doc_count"], 2)
        self.assertGreater(r["claim_count"], 0)
        self.assertEqual(len({m["topic_cluster"] for m in r["matrix_rows"]}), len(r["matrix_rows"]))
        graph = r["concept_graph"]
        self.assertTrue(graph["is_dag"])
        self.assertEqual(graph["node_count"], len(graph["nodes"]))
        self.assertGreater(graph["node_count"], 1)
        self.assertEqual(len(r["literature_ledger"]), 2)
        self.assertTrue(all(isinstance(n["term"], str) for n in graph["nodes"]))
        g = self.cli("academic-synthesis-get", "--case-id", CASE)
        self.assertEqual(reply_faults(g, "get_academic_synthesis"), [])
        self.assertEqual((g["claim_count"], g["concept_graph"]["node_count"]), (r["claim_count"], graph["node_count"]))
        again = self.cli("academic-synthesis-run", "--case-id", CASE, "--no-rebuild")
        self.assertEqual(reply_faults(again, "run_academic_synthesis"), [])
        self.assertEqual(again["claim_count"], r["claim_count"])

    def test_empty_project(self):
        conn = sqlite3.connect(self.db)
        conn.execute("INSERT INTO cases (id, name) VALUES ('case_empty', '空')")
        conn.commit()
        conn.close()
        g = self.cli("academic-synthesis-get", "--case-id", "case_empty")
        self.assertEqual(reply_faults(g, "get_academic_synthesis"), [])
        self.assertEqual((g["doc_count"], g["claim_count"], g["matrix_rows"], g["literature_ledger"]), (0, 0, [], []))
        self.assertEqual(g["concept_graph"], {"node_count": 0, "is_dag": True, "nodes": [], "edges": []})

    def test_layers_find_cycles(self):
        from core import synthesis
        layer, dag = synthesis.layers(["a", "b", "c"], [("a", "b"), ("b", "c")])
        self.assertEqual((layer, dag), ({"a": 0, "b": 1, "c": 2}, True))
        self.assertFalse(synthesis.layers(["a", "b"], [("a", "b"), ("b", "a")])[1])


if __name__ == "__main__":
    unittest.main()


class MatrixSummaries(unittest.TestCase):
    def test_the_rule_sentences_are_the_ones_the_interface_words(self):
        # The interface's test reads the same fixture.
        from core import synthesis
        path = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "data", "matrix_summaries.json")
        with open(path, encoding="utf-8") as f:
            cases = json.load(f)["cases"]
        for c in cases:
            with self.subTest(topic=c["topic"]):
                self.assertEqual(synthesis.matrix_summaries(c["topic"], c["consensus"], c["debate"], c["limits"]), c["zh"])
