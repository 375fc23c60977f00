"""The organisation verbs: dossier proposals and apply, filing plans, export, audit and
re-filing, semantic plans by rules and by a model on a loopback OpenAI-compatible server."""

import hashlib
import http.server
import json
import os
import shutil
import sqlite3
import tempfile
import threading
import unittest

from tests import fixtures as fx
from tests.reply_types import reply_faults

KEY = "sk-loopback-secret-4242"


def sha(data):
    return hashlib.sha256(data).hexdigest()


class Project:
    """A vault with one project of five documents, their pages, text and originals."""

    def __init__(self, tmp):
        self.vault = os.path.join(tmp, "vault")
        self.db = fx.new_db(self.vault, "case_t1")
        self.conn = sqlite3.connect(self.db)
        self.n = 0

    def doc(self, title, doc_type, pages, original=None):
        self.n += 1
        doc_id, raw_id = f"doc_{self.n}", f"raw_{self.n}"
        if original is not None:
            rel = f"out/vault/sources/case_t1/{self.n}/{title}.pdf"
            fx.write(os.path.join(self.vault, rel), original)
            self.conn.execute("INSERT INTO raw_files (id, case_id, file_name, file_rel_path, file_hash) VALUES (?, ?, ?, ?, ?)",
                              (raw_id, "case_t1", title + ".pdf", rel, sha(original)))
        self.conn.execute("INSERT INTO documents (id, case_id, raw_file_id, doc_title, doc_type) VALUES (?, ?, ?, ?, ?)",
                          (doc_id, "case_t1", raw_id, title, doc_type))
        for i, md in enumerate(pages, 1):
            pid = f"pg_{self.n}_{i}"
            self.conn.execute("INSERT INTO pages (id, case_id, doc_id, raw_file_id, seq_page_num, printed_page_label)"
                              " VALUES (?, ?, ?, ?, ?, ?)", (pid, "case_t1", doc_id, raw_id, i, str(i)))
            self.conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, content_text, content_markdown)"
                              " VALUES (?, ?, ?, ?, ?, ?)", (f"blk_{pid}", "case_t1", doc_id, pid, md.replace("#", "").strip(), md))
        self.conn.commit()
        return doc_id

    def run(self, *args, stdin=None):
        code, out, err = fx.run_cli(self.db, self.vault, *args, stdin=stdin)
        return code, (json.loads(out) if code == 0 else None), err

    def rows(self, sql, params=()):
        return fx.query(self.db, sql, params)


BODY = ("Attention based models for reading comprehension use a query and a passage encoder and the "
        "attention weights align tokens across both sequences to answer the question accurately. ") * 4


def survey_pdf(date, version):
    """A paper's PDF: its title page, and the title, author and date its metadata names."""
    page = f"BT /F1 20 Tf 40 160 Td (Attention Survey) Tj ET BT /F1 10 Tf 40 130 Td (Jane Smith, {version}) Tj ET"
    return fx.make_pdf_pages([{"content": page.encode()}],
                             info=f"/Title (Attention Survey) /Author (Jane Smith) /CreationDate ({date})")


def sample(p):
    volume = p.doc("Collected Papers", "book", [
        "# 目录\n\nIntroduction ........ 1\nMethods ........ 2\nResults ........ 4",
        "## 2 Methods\nWe measure things.", "More methods.", "## 3 Results\nIt works."])
    draft = p.doc("Attention Survey v1", "article", ["Author: Jane Smith\n" + BODY + " draft 2021"],
                  survey_pdf("D:20210301000000Z", "draft"))
    final = p.doc("Attention Survey final 2021", "article", ["Author: Jane Smith\n" + BODY + " final"],
                  survey_pdf("D:20210601000000Z", "final"))
    s1 = p.doc("scan_001", "other", ["Lecture notes page one"])
    s2 = p.doc("scan_002", "other", ["Lecture notes page two"])
    return volume, draft, final, s1, s2


class DossierTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.p = Project(self.tmp.name)
        self.volume, self.draft, self.final, self.s1, self.s2 = sample(self.p)

    def tearDown(self):
        self.p.conn.close()
        self.tmp.cleanup()

    def test_catalogs_split_merge_and_keep(self):
        code, out, err = self.p.run("organize-catalogs", "--case-id", "case_t1", "--config-stdin", stdin={"doc_ids": None})
        self.assertEqual(code, 0, err)
        [cat] = out["catalogs"]
        self.assertEqual(reply_faults(out, "detect_dossier_catalogs"), [])
        self.assertEqual((cat["doc_id"], cat["kind"], len(cat["entries"])), (self.volume, "toc", 3))

        config = {"doc_ids": None, "use_catalog": True, "catalog_ids": [cat["catalog_id"]],
                  "split_granularity": "document", "explicit_party": ""}
        code, out, err = self.p.run("organize-propose", "--case-id", "case_t1", "--mode", "rules", "--config-stdin",
                                    stdin=config)
        self.assertEqual(code, 0, err)
        self.assertEqual(reply_faults(out, "propose_dossier_organization"), [])
        by_action = {}
        for prop in out["proposals"]:
            by_action.setdefault(prop["action"], []).append(prop)
        splits = [[pg["seq_page_num"] for pg in s["pages"]] for s in by_action["split"]]
        self.assertEqual(splits, [[1], [2, 3], [4]])
        self.assertEqual(by_action["split"][1]["suggested_title"], "2 Methods")
        # Sections of one volume by their numbered headings: proposed, and said to be doubtful.
        self.assertEqual({(s["uncertain"], s["uncertain_reason"]) for s in by_action["split"]},
                         {(True, "numbered_heading")})
        [merge] = by_action["merge"]
        self.assertEqual([pg["source_doc_id"] for pg in merge["pages"]], [self.s1, self.s2])
        self.assertEqual(merge["suggested_title"], "scan")
        # "scan_001" and "scan_002" may be two works as well as two pages of one.
        self.assertEqual((merge["uncertain"], merge["uncertain_reason"]), (True, "name_only"))

        code, out, _ = self.p.run("organize-propose", "--case-id", "case_t1", "--mode", "rules", "--config-stdin",
                                  stdin={"doc_ids": [self.s2, self.draft]})
        [only] = out["proposals"]
        self.assertEqual((only["action"], [pg["source_doc_id"] for pg in only["pages"]]), ("merge", [self.s2, self.draft]))

    def test_apply_regroups_pages_in_one_transaction(self):
        groups = [{"title": "Methods", "doc_type": "book", "confidence": None, "page_ids": ["pg_1_2", "pg_1_3"],
                   "submitting_party": None, "party_reason": None, "material_role": None, "evidence_no": None,
                   "bundle_parent": "Collected Papers"},
                  {"title": "Lecture notes", "doc_type": "notes", "page_ids": ["pg_4_1", "pg_5_1"]}]
        code, out, err = self.p.run("organize-apply", "--case-id", "case_t1", stdin={"groups": groups})
        self.assertEqual(code, 0, err)
        # volume keeps pages 1 and 4, two new documents, the two scans are gone: 5 - 2 + 2.
        self.assertEqual(out["docs_after"], 5)
        self.assertEqual(reply_faults(out, "apply_dossier_organization"), [])
        rows = self.p.rows("SELECT d.doc_title, p.id, p.seq_page_num FROM pages p JOIN documents d ON d.id = p.doc_id"
                           " WHERE d.doc_title IN ('Methods', 'Lecture notes', 'Collected Papers')"
                           " ORDER BY d.doc_title, p.seq_page_num")
        self.assertEqual(rows, [("Collected Papers", "pg_1_1", 1), ("Collected Papers", "pg_1_4", 2),
                                ("Lecture notes", "pg_4_1", 1), ("Lecture notes", "pg_5_1", 2),
                                ("Methods", "pg_1_2", 1), ("Methods", "pg_1_3", 2)])
        self.assertEqual(self.p.rows("SELECT COUNT(*) FROM documents WHERE id IN (?, ?)", (self.s1, self.s2)), [(0,)])

    def test_a_group_without_a_title_is_named_in_the_interfaces_language(self):
        for lang, page, title in (("en", "pg_4_1", "Untitled document"), ("ja", "pg_5_1", "無題の文献"),
                                  (None, "pg_1_2", "未命名整理文献")):
            args = ["--ui-lang", lang] if lang else []
            code, _, err = self.p.run("organize-apply", "--case-id", "case_t1", *args,
                                      stdin={"groups": [{"title": " ", "doc_type": "other", "page_ids": [page]}]})
            self.assertEqual(code, 0, err)
            self.assertEqual(self.p.rows("SELECT d.doc_title FROM pages p JOIN documents d ON d.id = p.doc_id"
                                         " WHERE p.id = ?", (page,)), [(title,)], lang)

    def test_apply_refuses_foreign_or_repeated_pages_changing_nothing(self):
        self.p.conn.execute("INSERT INTO cases (id, name) VALUES ('case_t2', 'other')")
        self.p.conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('pg_x', 'case_t2', 'doc_x', 1)")
        self.p.conn.commit()
        before = self.p.rows("SELECT id, doc_id, seq_page_num FROM pages ORDER BY id")
        for groups in ([{"title": "a", "doc_type": "other", "page_ids": ["pg_1_1", "pg_x"]}],
                       [{"title": "a", "doc_type": "other", "page_ids": ["pg_1_1"]},
                        {"title": "b", "doc_type": "other", "page_ids": ["pg_1_1"]}],
                       [{"title": "a", "doc_type": "other", "page_ids": ["pg_missing"]}]):
            code, _, err = self.p.run("organize-apply", "--case-id", "case_t1", stdin={"groups": groups})
            self.assertEqual(code, 1)
            self.assertTrue(err.strip().splitlines()[-1].startswith("页面"), err)
        self.assertEqual(self.p.rows("SELECT id, doc_id, seq_page_num FROM pages ORDER BY id"), before)


# A manual as TeX writes one: a title page, then pages opening with numbered section headings.
MANUAL_TEX_PATH = os.path.join(fx.RUNTIME, "..", "tests", "data", "manual_with_numbered_sections.tex")


def paper_tex(title):
    return (r"\documentclass{article}\title{%s}\author{Ada Lovelace}\date{March 1, 2020}\begin{document}\maketitle"
            r"\begin{abstract}We study loose ends and how they are tied in practice.\end{abstract}"
            r"\section{Introduction}Loose ends appear in every manual; this paper counts them.\end{document}" % title)


def pdflatex(folder, name, tex):
    import subprocess
    with open(os.path.join(folder, name + ".tex"), "w", encoding="utf-8") as f:
        f.write(tex)
    subprocess.run(["pdflatex", "-interaction=batchmode", name + ".tex"], cwd=folder, capture_output=True, timeout=120)
    path = os.path.join(folder, name + ".pdf")
    if not os.path.isfile(path):
        raise AssertionError(f"pdflatex made no {name}.pdf")
    return path


def import_pdf(db, vault, path, n):
    run_dir = os.path.join(vault, "out", "vault", "runs", "case_t1", f"r{n}")
    code, _, _, err = fx.run_engine("vlm", path, run_dir)
    if code != 0:
        raise AssertionError(err[-800:])
    code, out, err = fx.run_cli(db, vault, "ingest", "--case-id", "case_t1", "--output-dir", run_dir,
                                "--source-file", path)
    if code != 0:
        raise AssertionError(err[-800:])
    return json.loads(out)["doc_id"]


@unittest.skipUnless(shutil.which("pdflatex") and shutil.which("pdfunite"), "TeX Live's pdflatex and poppler-utils")
class DossierSaysWhatItKnows(unittest.TestCase):
    """A manual whose second page opens "2 Changes" was proposed as two papers with `uncertain`
    false, one click from cutting it in two."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.vault = os.path.join(self.tmp.name, "vault")
        self.db = fx.new_db(self.vault, "case_t1")
        tex = os.path.join(self.tmp.name, "tex")
        os.makedirs(tex)
        with open(MANUAL_TEX_PATH, encoding="utf-8") as f:
            self.manual = import_pdf(self.db, self.vault, pdflatex(tex, "btx", f.read()), 1)
        import subprocess
        volume = os.path.join(tex, "volume.pdf")
        subprocess.run(["pdfunite", pdflatex(tex, "a", paper_tex("Tying Loose Ends")),
                        pdflatex(tex, "b", paper_tex("Counting Loose Ends")), volume], check=True, timeout=60)
        self.volume = import_pdf(self.db, self.vault, volume, 2)

    def tearDown(self):
        self.tmp.cleanup()

    def propose(self, mode="rules", **config):
        code, out, err = fx.run_cli(self.db, self.vault, "organize-propose", "--case-id", "case_t1", "--mode", mode,
                                    "--config-stdin", stdin={"doc_ids": None, **config})
        self.assertEqual(code, 0, err)
        answer = json.loads(out)
        self.assertEqual(reply_faults(answer, "propose_dossier_organization"), [])
        return answer["proposals"]

    def test_a_cut_at_a_numbered_heading_is_uncertain_and_one_at_a_title_page_is_not(self):
        by_doc = {}
        for prop in self.propose():
            by_doc.setdefault(prop["pages"][0]["source_doc_id"], []).append(prop)
        manual = by_doc[self.manual]
        self.assertEqual([p["suggested_title"] for p in manual], ["BIBTEXing", "2 Changes", "3 The entries"])
        for prop in manual:
            self.assertEqual((prop["action"], prop["uncertain"], prop["uncertain_reason"]),
                             ("split", True, "numbered_heading"))
        self.assertEqual([(p["uncertain_page"], p["uncertain_heading"]) for p in manual][:2], [(2, "2 Changes")] * 2)
        volume = by_doc[self.volume]
        self.assertEqual([(p["action"], p["suggested_title"], p["uncertain"]) for p in volume],
                         [("split", "Tying Loose Ends", False), ("split", "Counting Loose Ends", False)])

    def test_a_models_cut_rests_on_the_same_evidence(self):
        from tests.model_server import ModelServer
        pages = [r[0] for r in fx.query(self.db, "SELECT id FROM pages WHERE doc_id = ? ORDER BY seq_page_num",
                                        (self.manual,))]
        vol = [r[0] for r in fx.query(self.db, "SELECT id FROM pages WHERE doc_id = ? ORDER BY seq_page_num",
                                      (self.volume,))]
        answer = json.dumps({"proposals": [
            {"action": "split", "title": "BIBTEXing", "doc_type": "other", "page_ids": pages[:1]},
            {"action": "split", "title": "Changes", "doc_type": "other", "page_ids": pages[1:]},
            {"action": "split", "title": "Tying", "doc_type": "article", "page_ids": vol[:1]},
            {"action": "split", "title": "Counting", "doc_type": "article", "page_ids": vol[1:]}]})
        with ModelServer([answer]) as server:
            block = {k: v for k, v in server.block().items() if k != "llm_model"}
            props = self.propose("llm", vlm=block, options={"thinking": "disabled"})
        self.assertEqual([(p["suggested_title"], p["uncertain"]) for p in props],
                         [("BIBTEXing", True), ("Changes", True), ("Tying", False), ("Counting", False)])
        self.assertEqual({p.get("uncertain_reason") for p in props[:2]}, {"model_unchecked"})


class FilingTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.p = Project(self.tmp.name)
        self.volume, self.draft, self.final, self.s1, self.s2 = sample(self.p)
        self.target = os.path.join(self.tmp.name, "filed")

    def tearDown(self):
        self.p.conn.close()
        self.tmp.cleanup()

    def test_plan_folders_items_and_versions(self):
        code, out, err = self.p.run("filing-propose", "--case-id", "case_t1", "--profile", "academic", "--lang", "en")
        self.assertEqual(code, 0, err)
        self.assertEqual(out["profiles"], [{"id": "academic", "name": "Academic Literature (01–05)", "group": "academic"}])
        self.assertEqual([f["key"] for f in out["folders"]], ["01_core", "02_books", "03_reports", "04_notes", "05_other"])
        keys = {i["doc_id"]: i["target_key"] for i in out["items"]}
        self.assertEqual(keys[self.volume], "02_books")
        self.assertEqual(keys[self.final], "01_core")
        self.assertEqual(keys[self.draft], "05_other")
        [group] = out["version_groups"]
        self.assertEqual((group["latest_doc_id"], group["suggested_target_key"], group["old_target_key"]),
                         (self.final, "01_core", "05_other"))
        self.assertEqual(reply_faults(out, "propose_case_filing"), [])
        code, out, _ = self.p.run("filing-propose", "--case-id", "case_t1", "--minimal")
        self.assertEqual([f["key"] for f in out["folders"]], ["01_core", "02_books", "05_other"])
        self.assertEqual(reply_faults(out, "propose_case_filing"), [])

    def test_export_writes_inside_the_target_only_and_never_overwrites(self):
        self.p.conn.execute("UPDATE documents SET doc_title = '../../escape' WHERE id = ?", (self.s1,))
        self.p.conn.commit()
        fx.write(os.path.join(self.target, "01_核心论文", "Attention Survey v1.md"), "mine")
        overrides = {"folder_overrides": {self.s1: "03_reports"},
                     "version_resolutions": {f"ver_{self.final}": {"choice": "latest", "latest_doc_id": self.draft}}}
        code, out, err = self.p.run("filing-export", "--case-id", "case_t1", "--target-dir", self.target,
                                    "--config-stdin", "--lang", "zh", stdin=overrides)
        self.assertEqual(code, 0, err)
        self.assertEqual((out["status"], out["exported_docs"]), ("ok", 5))
        self.assertEqual(reply_faults(out, "export_case_folders"), [])
        files = {os.path.relpath(os.path.join(d, f), self.target) for d, _, fs in os.walk(self.target) for f in fs}
        self.assertIn("03_报告与数据/_.._escape.md", files)  # one component, inside the target
        self.assertIn("05_其他与旧版本/Attention Survey final 2021.pdf", files)  # marked an old version
        self.assertIn("01_核心论文/Attention Survey v1.pdf", files)
        self.assertEqual(open(os.path.join(self.target, "01_核心论文", "Attention Survey v1.md")).read(), "mine")
        self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "escape.md")))
        self.assertFalse(any(".vt_tmp_" in f for f in files))
        self.assertEqual(self.p.rows("SELECT filing_dir FROM cases")[0][0], os.path.realpath(self.target))
        # A second export brings the tree up to date without doubles.
        code, out, _ = self.p.run("filing-export", "--case-id", "case_t1", "--target-dir", self.target,
                                  "--config-stdin", "--md-only", stdin=overrides)
        self.assertEqual(out["status"], "ok")
        again = {os.path.relpath(os.path.join(d, f), self.target) for d, _, fs in os.walk(self.target) for f in fs}
        self.assertEqual(len(again), len(files))

    def test_export_refusals_conflicts_and_links(self):
        code, _, err = self.p.run("filing-export", "--case-id", "case_t1", "--target-dir", "relative/dir", "--config-stdin", stdin={})
        self.assertEqual(code, 1)
        self.assertIn("绝对路径", err)
        os.makedirs(os.path.join(self.target, "01 Clients"))
        code, out, _ = self.p.run("filing-export", "--case-id", "case_t1", "--target-dir", self.target, "--config-stdin", stdin={})
        self.assertEqual((out["status"], os.listdir(self.target)), ("conflicts", ["01 Clients"]))
        self.assertEqual(reply_faults(out, "export_case_folders"), [])
        linked = os.path.join(self.tmp.name, "linked")
        outside = os.path.join(self.tmp.name, "outside")
        os.makedirs(outside)
        os.makedirs(linked)
        os.symlink(outside, os.path.join(linked, "01_核心论文"))
        code, out, err = self.p.run("filing-export", "--case-id", "case_t1", "--target-dir", linked, "--config-stdin", stdin={})
        self.assertEqual(code, 0, err)
        self.assertEqual(os.listdir(outside), [])

    def test_audit_reads_only_unless_asked_for_a_report(self):
        fx.write(os.path.join(self.target, "01_x", "a.pdf"), b"a")
        fx.write(os.path.join(self.target, "loose.txt"), "l")
        before = sorted(os.listdir(self.target))
        code, out, err = self.p.run("filing-audit", "--target-dir", self.target)
        self.assertEqual(code, 0, err)
        self.assertEqual((out["total_files"], out["report_path"]), (2, None))
        self.assertEqual(reply_faults(out, "audit_case_folder"), [])
        self.assertEqual(sorted(os.listdir(self.target)), before)
        code, out, _ = self.p.run("filing-audit", "--target-dir", self.target, "--write-report")
        self.assertTrue(os.path.isfile(out["report_path"]))
        self.assertEqual(reply_faults(out, "audit_case_folder"), [])

    def test_scan_skips_exported_files_and_refiling_moves_new_imports(self):
        source = os.path.join(self.tmp.name, "source")
        os.makedirs(source)
        self.p.conn.execute("UPDATE cases SET source_dir = ?", (source,))
        self.p.conn.commit()
        target = os.path.join(source, "filed")
        code, out, err = self.p.run("filing-export", "--case-id", "case_t1", "--target-dir", target, "--config-stdin", stdin={})
        self.assertEqual(code, 0, err)
        new_pdf = b"%PDF new arrival"
        fx.write(os.path.join(target, "00_待归类", "arrival.pdf"), new_pdf)
        code, scan, err = self.p.run("filing-scan-incremental", "--case-id", "case_t1")
        self.assertEqual(code, 0, err)
        self.assertEqual([c["file_name"] for c in scan["candidates"]], ["arrival.pdf"])
        self.assertEqual((scan["candidates"][0]["zone"], scan["candidates"][0]["folder_display"]), ("unsorted", "00_待归类"))
        self.assertGreater(scan["skipped_exported"], 0)
        self.assertEqual(reply_faults(scan, "scan_incremental_case_folder"), [])
        # The import (stand-in): the file becomes a report of the project.
        self.p.conn.execute("INSERT INTO raw_files (id, case_id, file_hash, file_rel_path) VALUES ('raw_n', 'case_t1', ?, ?)",
                            (sha(new_pdf), os.path.join(target, "00_待归类", "arrival.pdf")))
        self.p.conn.execute("INSERT INTO documents (id, case_id, raw_file_id, doc_title, doc_type) VALUES"
                            " ('doc_n', 'case_t1', 'raw_n', 'arrival', 'report')")
        self.p.conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('pg_n', 'case_t1', 'doc_n', 1)")
        self.p.conn.commit()
        code, out, err = self.p.run("filing-finalize-incremental", "--case-id", "case_t1")
        self.assertEqual(code, 0, err)
        self.assertEqual((out["moved_files"], out["exported_docs"]), (1, 1))
        self.assertEqual(reply_faults(out, "finalize_incremental_sync"), [])
        self.assertTrue(os.path.isfile(os.path.join(target, "03_报告与数据", "arrival.pdf")))
        self.assertTrue(os.path.isfile(os.path.join(target, "03_报告与数据", "arrival.md")))
        self.assertFalse(os.path.exists(os.path.join(target, "00_待归类", "arrival.pdf")))
        code, scan, _ = self.p.run("filing-scan-incremental", "--case-id", "case_t1")
        self.assertEqual(scan["candidates"], [])


class FilingTreeTest(unittest.TestCase):
    """An existing filing tree is read in its own terms: its language, and, without a manifest,
    its folder names."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.p = Project(self.tmp.name)
        sample(self.p)
        self.target = os.path.join(self.tmp.name, "filed")

    def tearDown(self):
        self.p.conn.close()
        self.tmp.cleanup()

    def export(self, lang):
        return self.p.run("filing-export", "--case-id", "case_t1", "--target-dir", self.target,
                          "--config-stdin", "--lang", lang, stdin={})

    def test_sync_keeps_the_trees_language_whatever_the_interface_speaks(self):
        code, out, err = self.export("zh")
        self.assertEqual((code, out["status"]), (0, "ok"), err)
        before = sorted(os.listdir(self.target))
        for lang in ("en", "ja"):
            code, out, err = self.export(lang)
            self.assertEqual((code, out["status"]), (0, "ok"), err)
            self.assertEqual(sorted(os.listdir(self.target)), before)
        # Without its manifest the folder names tell the language.
        os.remove(os.path.join(self.target, ".vantrel_filing.json"))
        code, out, err = self.export("en")
        self.assertEqual((code, out["status"]), (0, "ok"), err)
        self.assertEqual(sorted(os.listdir(self.target)), before)
        # A new place takes the language asked for.
        self.target = os.path.join(self.tmp.name, "filed_en")
        code, out, _ = self.export("en")
        self.assertIn("01_Core Papers", os.listdir(self.target))

    def test_manifestless_filing_folder_zones_keys_and_the_users_files_named_like_reports(self):
        # Files named like the program's reports are the user's unless a manifest lists them (the
        # core lists the audit's report in its folder's export manifest: tests/organize).
        filing = os.path.join(self.tmp.name, "bound")
        self.p.conn.execute("UPDATE cases SET filing_dir = ?", (filing,))
        self.p.conn.commit()
        fx.write(os.path.join(filing, "00_待归类", "waiting.pdf"), b"%PDF waiting")
        fx.write(os.path.join(filing, "02_专著与章节", "book.pdf"), b"%PDF book")
        fx.write(os.path.join(filing, "03 Data", "table.csv"), b"a,b\n1,2\n")
        fx.write(os.path.join(filing, "misc", "other.pdf"), b"%PDF other")
        fx.write(os.path.join(filing, "文献目录体检报告.md"), "# report")
        fx.write(os.path.join(filing, "01_核心论文", "整理说明.md"), "# notes")
        fx.write(os.path.join(filing, "exports", "导出稿.md"), "# written by an export")
        fx.write(os.path.join(filing, "exports", ".vantrel-manifest.json"),
                 json.dumps({"exports": {"导出稿.md": {"sha256": "x"}}}, ensure_ascii=False))
        code, scan, err = self.p.run("filing-scan-incremental", "--case-id", "case_t1")
        self.assertEqual(code, 0, err)
        got = {c["file_name"]: (c["zone"], c["folder_display"], c["detected_folder_key"]) for c in scan["candidates"]}
        self.assertEqual(got, {"waiting.pdf": ("unsorted", "00_待归类", ""),
                               "book.pdf": ("subfolder", "02_专著与章节", "02_books"),
                               "table.csv": ("subfolder", "03 Data", "03_reports"),
                               "other.pdf": ("subfolder", "misc", ""),
                               "文献目录体检报告.md": ("unsorted", "", ""),
                               "整理说明.md": ("subfolder", "01_核心论文", "01_core")})
        self.assertIn("导出稿.md", [f["file_name"] for f in scan["left_out"] if f["kind"] == "exported"])


class LoopbackModel:
    """An OpenAI-compatible chat endpoint on 127.0.0.1 answering with a fixed content."""

    def __init__(self, content):
        outer = self
        self.content = content
        self.auth = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", 0))
                outer.request = json.loads(self.rfile.read(length))
                outer.auth.append(self.headers.get("Authorization"))
                body = json.dumps({"choices": [{"message": {"role": "assistant", "content": outer.content}}]}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.vlm = {"provider": "openai", "model": "loop-1", "api_key": KEY, "network_scope": "loopback",
                    "base_url": f"http://127.0.0.1:{self.server.server_address[1]}/v1"}

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class SemanticTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.p = Project(self.tmp.name)
        self.volume, self.draft, self.final, self.s1, self.s2 = sample(self.p)

    def tearDown(self):
        self.p.conn.close()
        self.tmp.cleanup()

    def propose(self, **config):
        base = {"mode": "rules", "instruction": "", "profile": None, "lang": "zh", "side": None, "minimal": False}
        base.update(config)
        code, plan, err = self.p.run("semantic-organize-propose", "--case-id", "case_t1", "--config-stdin", stdin=base)
        if code == 0:
            self.assertEqual(reply_faults(plan, "propose_semantic_organization"), [])
        return code, plan, err

    def test_rules_plan_titles_folders_pairs_and_saved_copy(self):
        code, plan, err = self.propose(instruction="请按 Attention、Lecture、方法 分类")
        self.assertEqual(code, 0, err)
        self.assertTrue(plan["use_custom_folders"])
        self.assertEqual([f["display"] for f in plan["custom_folders"]], ["Attention", "Lecture", "方法", "其他"])
        items = {i["doc_id"]: i for i in plan["items"]}
        self.assertEqual(items[self.final]["canonical_title"], "2021_Smith_Attention_Survey")
        self.assertEqual(items[self.final]["target_folder_display"], "Attention")
        self.assertEqual(items[self.s1]["target_folder_display"], "Lecture")
        [pair] = plan["cross_format_pairs"]
        self.assertEqual((pair["signed_doc_id"], pair["draft_doc_id"]), (self.final, self.draft))
        self.assertGreater(pair["similarity"], 0.5)
        self.assertEqual(plan["mode_used"], "rules")
        code, saved, _ = self.p.run("semantic-organize-saved", "--case-id", "case_t1")
        self.assertEqual(saved["plan"], plan)
        self.assertEqual(reply_faults(saved, "get_saved_semantic_plan"), [])

    def test_apply_and_export(self):
        _, plan, _ = self.propose()
        items = [dict(i, apply_rename=i["doc_id"] == self.final) for i in plan["items"]]
        code, out, err = self.p.run("semantic-organize-apply", "--case-id", "case_t1",
                                    stdin={"items": items, "apply_renames": True, "lock_standard_folders": True,
                                           "use_custom_folders": False})
        self.assertEqual(code, 0, err)
        self.assertEqual(out, {"updated_docs": 5, "renamed_docs": 1, "filed_docs": 5})
        self.assertEqual(reply_faults(out, "apply_semantic_organization"), [])
        self.assertEqual(self.p.rows("SELECT doc_title FROM documents WHERE id = ?", (self.final,)),
                         [("2021_Smith_Attention_Survey",)])
        self.assertEqual(self.p.rows("SELECT year FROM academic_citations WHERE doc_id = ?", (self.final,)), [("2021",)])
        target = os.path.join(self.tmp.name, "sem")
        code, out, err = self.p.run("semantic-organize-export", "--case-id", "case_t1", "--target-dir", target,
                                    "--config-stdin", stdin={"custom_folders": plan["folders"], "items": items,
                                                             "plan_summary": "s", "instruction": "", "include_source": True})
        self.assertEqual(code, 0, err)
        self.assertEqual((out["status"], out["exported_docs"]), ("ok", 5))
        self.assertEqual(reply_faults(out, "export_semantic_folders"), [])
        self.assertTrue(os.path.isfile(os.path.join(target, "01_核心论文", "2021_Smith_Attention_Survey.pdf")))

    def test_a_folder_chosen_for_an_item_files_it_there_or_says_why_not(self):
        """A plan applied with a folder chosen for an item said `renamed_docs: 1` and left the
        document in 05_other: the standard-folder lock dropped the choice."""
        _, plan, _ = self.propose()
        chosen = {self.s1: "01_core", self.draft: "03_reports", self.s2: "c01"}
        items = []
        for it in plan["items"]:
            it = dict(it, apply_rename=it["doc_id"] == self.s1, canonical_title="Lecture notes one")
            if it["doc_id"] in chosen:
                it["target_folder_key"] = chosen[it["doc_id"]]
            items.append(it)
        code, out, err = self.p.run("semantic-organize-apply", "--case-id", "case_t1",
                                    stdin={"items": items, "apply_renames": True, "lock_standard_folders": True,
                                           "use_custom_folders": False})
        self.assertEqual(code, 0, err)
        self.assertEqual((out["renamed_docs"], out["filed_docs"]), (1, 4))
        self.assertEqual(out["not_filed"], [{"doc_id": self.s2, "folder_key": "c01", "reason": "not_standard_folder"}])
        self.assertEqual(reply_faults(out, "apply_semantic_organization"), [])
        code, filing_plan, err = self.p.run("filing-propose", "--case-id", "case_t1", "--lang", "zh")
        self.assertEqual(code, 0, err)
        filed = {i["doc_id"]: i["target_key"] for i in filing_plan["items"]}
        # The scan typed "other" is in the core papers, and the draft (an old version of the
        # final) in the reports, as chosen.
        self.assertEqual((filed[self.s1], filed[self.draft], filed[self.s2]), ("01_core", "03_reports", "05_other"))

    def test_apply_refuses_documents_of_another_project(self):
        self.p.conn.execute("INSERT INTO cases (id, name) VALUES ('case_t2', 'other')")
        self.p.conn.execute("INSERT INTO documents (id, case_id, doc_title) VALUES ('doc_x', 'case_t2', 'theirs')")
        self.p.conn.commit()
        items = [{"doc_id": self.final, "canonical_title": "New", "apply_rename": True},
                 {"doc_id": "doc_x", "canonical_title": "Hijacked", "apply_rename": True}]
        code, _, err = self.p.run("semantic-organize-apply", "--case-id", "case_t1", stdin={"items": items})
        self.assertEqual(code, 1)
        self.assertIn("文献不属于本课题", err)
        self.assertEqual(self.p.rows("SELECT doc_title FROM documents WHERE id IN (?, 'doc_x') ORDER BY id", (self.final,)),
                         [("Attention Survey final 2021",), ("theirs",)])

    def test_auto_mode_without_an_answering_model_falls_back_to_the_rules_and_says_so(self):
        import socket
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        # Nothing listens there now: the default local plan of a fresh install.
        vlm = {"provider": "ollama", "model": "qwen", "api_key": "", "network_scope": "loopback",
               "base_url": f"http://127.0.0.1:{port}/v1"}
        code, plan, err = self.propose(mode="auto", vlm=vlm)
        self.assertEqual(code, 0, err)
        self.assertEqual(plan["mode_used"], "rules")
        self.assertIn("无法连接模型服务", plan["model_fallback"])
        self.assertEqual(len(plan["items"]), 5)
        code, saved, _ = self.p.run("semantic-organize-saved", "--case-id", "case_t1")
        self.assertEqual(saved["plan"]["mode_used"], "rules")
        # A demanded model is still an error.
        code, _, err = self.propose(mode="llm", vlm=vlm)
        self.assertEqual(code, 1)
        self.assertIn("无法连接模型服务", err)

    def test_model_mode_on_a_loopback_server(self):
        answer = {"custom_folders": [{"key": "t1", "display": "Transformers"}],
                  "items": [{"doc_id": self.final, "canonical_title": "2021_Smith_Attention", "target_folder_key": "t1",
                             "semantic_summary": "A survey.", "proof_purpose": "Background"}],
                  "plan_summary": "One topic."}
        model = LoopbackModel("```json\n" + json.dumps(answer) + "\n```")
        try:
            code, plan, err = self.propose(mode="auto", vlm=model.vlm, options={"thinking": "disabled"})
            self.assertEqual(code, 0, err)
            self.assertEqual(model.auth, ["Bearer " + KEY])
            self.assertEqual(model.request["model"], "loop-1")
            self.assertEqual((plan["mode_used"], plan["plan_summary"]), ("llm", "One topic."))
            items = {i["doc_id"]: i for i in plan["items"]}
            self.assertEqual((items[self.final]["canonical_title"], items[self.final]["target_folder_display"]),
                             ("2021_Smith_Attention", "Transformers"))
            self.assertNotIn(KEY, json.dumps(plan))

            model.content = "I cannot help with that."
            code, _, err = self.propose(mode="llm", vlm=model.vlm)
            self.assertEqual(code, 1)
            self.assertEqual(err.strip().splitlines()[-1], "模型返回的内容不是有效的 JSON")
            self.assertNotIn(KEY, err)

            model.content = json.dumps({"proposals": [{"action": "merge", "title": "Notes", "doc_type": "notes",
                                                       "page_ids": ["pg_4_1", "pg_5_1"]}]})
            code, out, err = self.p.run("organize-propose", "--case-id", "case_t1", "--mode", "llm", "--config-stdin",
                                        stdin={"doc_ids": None, "vlm": model.vlm, "options": {"thinking": "disabled"}})
            self.assertEqual(code, 0, err)
            self.assertEqual([pg["page_id"] for pg in out["proposals"][0]["pages"]], ["pg_4_1", "pg_5_1"])
            self.assertEqual(reply_faults(out, "propose_dossier_organization"), [])
            model.content = json.dumps({"proposals": [{"action": "keep", "page_ids": ["pg_elsewhere"]}]})
            code, _, err = self.p.run("organize-propose", "--case-id", "case_t1", "--mode", "llm", "--config-stdin",
                                      stdin={"doc_ids": None, "vlm": model.vlm})
            self.assertEqual(code, 1)
        finally:
            model.close()


# The first page of a manual that teaches BibTeX: its example entry is markup, not its author.
MANUAL_PAGE = ("# Using the Bibliography Package\n\nAn entry looks like this:\n"
               "@book{taro1997,\n  author = {Taro and Jiro}},\n  title = {Vancouver},\n  year = {2021}\n}\n"
               "and the style prints it in the order the journal asks for.")


class SemanticPlansChangeOnlyWhatIsTicked(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.p = Project(self.tmp.name)
        self.addCleanup(self.p.conn.close)
        self.volume, self.draft, self.final, self.s1, self.s2 = sample(self.p)
        self.manual = self.p.doc("vancouver", "book", [MANUAL_PAGE], fx.make_pdf_pages(
            [{"content": b"BT /F1 10 Tf 20 100 Td (Uniform Requirements) Tj ET"}],
            info="/Title (Uniform Requirements for Manuscripts) /Author (International Committee of Medical Journal "
                 "Editors) /CreationDate (D:19970101000000Z)"))

    def propose(self):
        code, plan, err = self.p.run("semantic-organize-propose", "--case-id", "case_t1", "--config-stdin",
                                     stdin={"mode": "rules", "instruction": "", "lang": "en", "minimal": False})
        self.assertEqual(code, 0, err)
        self.assertEqual(reply_faults(plan, "propose_semantic_organization"), [])
        return plan

    def apply(self, items):
        code, out, err = self.p.run("semantic-organize-apply", "--case-id", "case_t1",
                                    stdin={"items": items, "apply_renames": True, "lock_standard_folders": True,
                                           "use_custom_folders": False})
        self.assertEqual(code, 0, err)
        return out

    def snapshot(self):
        return (self.p.rows("SELECT * FROM academic_citations ORDER BY doc_id"),
                self.p.rows("SELECT id, doc_title, IFNULL(canonical_title, '') FROM documents ORDER BY id"))

    def test_a_plan_applied_with_no_rename_ticked_leaves_every_citation_record_as_it_was(self):
        plan = self.propose()
        self.assertTrue(any(i["recommend_rename"] for i in plan["items"]))
        before = self.snapshot()
        self.assertEqual(len(before[0]), 6)
        # Unticked, or not marked at all (a recommendation is not a choice): nothing is renamed.
        items = [dict(i, apply_rename=False) if n % 2 else {k: v for k, v in i.items() if k != "apply_rename"}
                 for n, i in enumerate(plan["items"])]
        out = self.apply(items)
        self.assertEqual((out["updated_docs"], out["renamed_docs"]), (6, 0))
        self.assertEqual(self.snapshot(), before)
        # The records still cite what the documents say.
        [(title, year, authors)] = self.p.rows("SELECT title, year, authors_json FROM academic_citations WHERE doc_id = ?",
                                               (self.manual,))
        self.assertEqual((title, year), ("Uniform Requirements for Manuscripts", "1997"))
        self.assertEqual(json.loads(authors)[0]["literal"], "International Committee of Medical Journal Editors")

    def test_a_rename_the_user_chose_keeps_the_records_title_key_and_checked_metadata(self):
        plan = self.propose()
        items = {i["doc_id"]: i for i in plan["items"]}
        manual = items[self.manual]
        self.assertEqual((manual["canonical_title"], manual["recommend_rename"]),
                         ("1997_ICMJE_Uniform_Requirements_for_Manuscripts", True))
        self.assertTrue(all("Jiro" not in json.dumps(i["bib_meta"]) and "}" not in i["canonical_title"]
                            for i in plan["items"]))
        self.assertEqual(manual["bib_meta"]["year"], "1997")
        [(key, title)] = self.p.rows("SELECT cite_key, title FROM academic_citations WHERE doc_id = ?", (self.manual,))
        # The user ticks the manual's rename; the plan it sends back was tampered with on the way.
        sent = dict(manual, apply_rename=True, bib_meta=dict(manual["bib_meta"], year="2021",
                                                             authors=[{"literal": "Jiro}}"}]))
        markup = dict(items[self.final], apply_rename=True, canonical_title="2021_Jiro}}_Vancouver")
        out = self.apply([sent, markup])
        self.assertEqual((out["renamed_docs"], out["refused_renames"]), (1, [self.final]))
        self.assertEqual(self.p.rows("SELECT doc_title FROM documents WHERE id = ?", (self.final,)),
                         [("Attention Survey final 2021",)])
        [(key2, title2, year, authors)] = self.p.rows(
            "SELECT cite_key, title, year, authors_json FROM academic_citations WHERE doc_id = ?", (self.manual,))
        self.assertEqual((key2, title2, year), (key, title, "2021"))  # the year passes the checks; the name does not
        self.assertEqual(json.loads(authors)[0]["literal"], "International Committee of Medical Journal Editors")

    def test_a_manuals_bibtex_example_is_never_recommended_as_a_name(self):
        conn = sqlite3.connect(self.p.db)
        conn.execute("DELETE FROM documents WHERE id <> ?", (self.manual,))
        conn.execute("UPDATE raw_files SET file_rel_path = 'gone.pdf'")  # no metadata: the page alone speaks
        conn.commit()
        conn.close()
        [item] = self.propose()["items"]
        self.assertEqual(item["bib_meta"]["authors"], [])
        self.assertFalse(item["recommend_rename"])
        self.assertNotIn("}", item["canonical_title"])
        # A plan an older version kept, recommending a name of markup, is no longer recommended.
        old = dict(item, recommend_rename=True, canonical_title="2021_Jiro}}_vancouver",
                   bib_meta={"year": "2021", "authors": [{"literal": "Jiro}}"}]})
        self.p.conn.execute("UPDATE case_semantic_plans SET plan_json = ?", (json.dumps({"items": [old],
                                                                                         "use_custom_folders": True}),))
        self.p.conn.commit()
        code, saved, err = self.p.run("semantic-organize-saved", "--case-id", "case_t1")
        self.assertEqual(code, 0, err)
        self.assertFalse(saved["plan"]["items"][0]["recommend_rename"])
        self.assertEqual(reply_faults(saved, "get_saved_semantic_plan"), [])
        # Parts an older version kept of another kind, or did not keep, read as a plan without them;
        # the instruction is the row's.
        older = {"items": [{"doc_id": self.final, "canonical_title": 7, "bib_meta": {"authors": ["x", {"family": "Li"}]}},
                           "not an item", {"canonical_title": "no id"}],
                 "folders": [{"key": "a"}, 3], "use_custom_folders": "yes", "mode_used": "model",
                 "cross_format_pairs": [{"signed_doc_id": self.final}], "stray": 1}
        self.p.conn.execute("UPDATE case_semantic_plans SET plan_json = ?, instruction = '按课程'",
                            (json.dumps(older),))
        self.p.conn.commit()
        code, saved, err = self.p.run("semantic-organize-saved", "--case-id", "case_t1")
        self.assertEqual(code, 0, err)
        self.assertEqual(reply_faults(saved, "get_saved_semantic_plan"), [])
        kept = saved["plan"]
        self.assertEqual([i["doc_id"] for i in kept["items"]], [self.final])
        self.assertEqual(kept["items"][0]["canonical_title"], "")
        self.assertEqual(kept["items"][0]["bib_meta"]["authors"], [{"family": "Li", "given": "", "literal": None}])
        self.assertEqual(kept["folders"], [{"key": "a", "display": ""}])
        self.assertEqual((kept["use_custom_folders"], kept["instruction"], kept["mode_used"]), (False, "按课程", "rules"))
        self.assertEqual(kept["cross_format_pairs"], [])
        self.assertNotIn("stray", kept)


if __name__ == "__main__":
    unittest.main()
