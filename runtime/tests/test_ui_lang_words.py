"""The program's own words of the case reports, the dossier's rationale and the skeleton of a
generated deliverable follow the interface's language (`--ui-lang`): no Chinese program word in
English or Japanese, the same sections, columns and lines in each, and the Chinese exactly as it
was. What the user or a model wrote stays as written."""

import json
import os
import re
import sqlite3
import unittest
import zipfile
from pathlib import Path

from core import academic, analyze, chat_agent, dossier, drafts, extract_rules, feynman, filing, flashcards
from core import live_companion, redact_export, redact_residual, reports, semantic, synthesis, writers
from tests import fixtures as fx
from tests import test_academic, test_analysis, test_live_companion, test_organize, test_redaction
from tests.redaction_project import MODES, SUFFIX, docx_parts

HAN = re.compile(r"[\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff]")
KANA = re.compile(r"[\u3040-\u30ff]")
# A quoted passage with its citation marker, or a marker alone: the source's words.
QUOTED = re.compile(r"“[^”]*”\[\[cite:[^\]]*\]\]|\[\[cite:[^\]]*\]\]")
# What the skeleton quotes (a key term): the source's words as well.
TERM = re.compile(r"“[^”]*”|「[^」]*」")


def _pieces(entry):
    for text in (entry if isinstance(entry, tuple) else (entry,)):
        for t in (text if isinstance(text, list) else [text]):
            yield from (p for p in re.split(r"\{[a-z]+\}", t) if HAN.search(p) and len(p) >= 2)


def zh_words(*tables):
    """The Chinese of the tables' entries, cut at their placeholders, but for words Japanese
    writes alike (印章, 方向): the words no other language may show."""
    zh = {p for table in tables for entry in table.values() for p in _pieces(entry["zh"])}
    ja = "\n".join(p for table in tables for entry in table.values() for p in _pieces(entry["ja"]))
    return {w for w in zh if w not in ja}


class TheTables(unittest.TestCase):
    def test_every_entry_has_the_three_languages_and_english_has_no_chinese(self):
        for name, table in (("reports.TITLES", reports.TITLES), ("reports.SECTIONS", reports.SECTIONS),
                            ("reports.WORDS", reports.WORDS), ("dossier.RATIONALES", dossier.RATIONALES),
                            ("academic.KIND_TITLES", academic.KIND_TITLES), ("academic.SKELETON", academic.SKELETON),
                            ("redact_export.WORDS", redact_export.WORDS), ("live_companion.WORDS", live_companion.WORDS),
                            ("feynman.WORDS", feynman.WORDS), ("flashcards.WORDS", flashcards.WORDS),
                            ("synthesis.WORDS", synthesis.WORDS), ("filing.WORDS", filing.WORDS),
                            ("semantic.TEXTS", semantic.TEXTS), ("semantic.PURPOSE", semantic.PURPOSE),
                            ("filing.folders", {"unsorted": filing.UNSORTED, "profile": filing.PROFILE_NAMES,
                                                **{k: names for k, names in filing.FOLDERS}}),
                            ("dossier.UNTITLED", {"untitled": dossier.UNTITLED}),
                            ("writers.CARD_LABELS", writers.CARD_LABELS), ("chat_agent.WORDS", chat_agent.WORDS),
                            ("chat_agent.SKILL_WORDS", chat_agent.SKILL_WORDS), ("drafts.LINT_WORDS", drafts.LINT_WORDS),
                            ("academic.FALLBACK_WARNING", {"warning": academic.FALLBACK_WARNING}),
                            ("analyze.WORDS", analyze.WORDS), ("extract_rules.WORDS", extract_rules.WORDS)):
            for key, entry in table.items():
                with self.subTest(table=name, key=key):
                    self.assertEqual(set(entry), {"zh", "en", "ja"})
                    self.assertNotRegex(json.dumps(entry["en"], ensure_ascii=False), HAN)
                    if isinstance(entry["zh"], tuple):  # a section: its heading and as many columns
                        self.assertEqual({len(entry[lang][1]) for lang in ("en", "ja")}, {len(entry["zh"][1])})
                    placeholders = {lang: set(re.findall(r"\{[a-z]+\}", json.dumps(entry[lang], ensure_ascii=False)))
                                    for lang in entry}
                    self.assertEqual(placeholders["en"], placeholders["zh"])
                    self.assertEqual(placeholders["ja"], placeholders["zh"])


class Reports(test_redaction.VerbCase):
    def setUp(self):
        super().setUp()
        self.exec("""
        INSERT INTO entities_finance (id, case_id, trans_date, payer_name, payee_name, amount_cents, currency, doc_id)
          VALUES ('f1', 'case_t1', '2020-01-02', '甲|乙', '丙', 123456, 'CNY', 'd1');
        INSERT INTO entities_stamps (id, case_id, entity_name, stamp_type, doc_id, is_cross_page)
          VALUES ('s1', 'case_t1', '北京大学', '公章', 'd1', 1);
        UPDATE entities_persons SET is_our_client = 1 WHERE id = 'pe1';
        UPDATE entities_events SET involved_persons = '["甲", "乙"]';
        INSERT INTO pending_verifications (id, case_id, doc_id, page_id, item_category, prompt_message)
          VALUES ('v1', 'case_t1', 'd1', 'p1', 'low_confidence', '核对 "金额"');
        """)

    def report(self, kind, fmt, *lang):
        out = os.path.join(self.vault, f"{kind}-{'-'.join(lang) or 'none'}.{fmt}")
        code, _, err = self.cli("export", "--case-id", "case_t1", "--report", kind, "--format", fmt, "--output", out,
                                *lang)
        self.assertEqual(code, 0, err)
        return Path(out).read_text(encoding="utf-8-sig")

    def data(self):
        """Every text the project's rows hold, longest first (as a Markdown cell, too)."""
        conn = sqlite3.connect(self.db)
        values = set()
        for table in ("cases", "documents", "entities_persons", "entities_events", "entities_finance",
                      "entities_stamps", "pending_verifications"):
            for row in conn.execute(f"SELECT * FROM {table}"):
                values.update(v for v in row if isinstance(v, str))
        conn.close()
        values.update(["甲", "乙"])
        shown = {reports._cell_md(v) for v in values} | {v.replace('"', '""') for v in values}
        return sorted(values | shown, key=len, reverse=True)

    def test_every_report_in_english_and_japanese_has_no_chinese_word_of_its_own(self):
        data = self.data()
        forbidden = zh_words(reports.TITLES, reports.SECTIONS, reports.WORDS)
        for kind in reports.KINDS:
            for fmt in ("md", "csv"):
                if kind == "dossier" and fmt == "csv":
                    continue
                zh = self.report(kind, fmt)
                for lang in ("en", "ja"):
                    with self.subTest(kind=kind, fmt=fmt, lang=lang):
                        text = self.report(kind, fmt, f"--ui-lang={lang}")
                        self.assertEqual(len(text.splitlines()), len(zh.splitlines()))  # same rows and sections
                        own = text
                        for v in data:
                            own = own.replace(v, "")
                        if lang == "en":
                            self.assertNotRegex(own, HAN)
                        else:
                            self.assertRegex(own, KANA)
                            self.assertEqual([w for w in forbidden if w in own], [])

    def test_the_chinese_reports_are_as_they_were(self):
        self.assertEqual(self.report("timeline", "md"), "\n".join([
            "# Zhang Wei 的课题 · 时间线", "", "## 时间线（1 条）", "",
            "| 日期 | 时间 | 事件 | 摘要 | 相关人物 | 来源文献 | 页码 |", "| --- | --- | --- | --- | --- | --- | --- |",
            "| 2020年3月1日 |  | Zhang Wei 访谈 | 与小张面谈 | 甲、乙 |  |  |", ""]))
        self.assertEqual(self.report("persons_stamps", "csv").splitlines()[:3], [
            "分组,字段1,字段2,字段3,字段4,字段5,字段6", "人物与机构,名称,角色,证件号/机构代码,联系方式,首次出现,核心关注",
            "人物与机构,Zhang Wei,other,,,Zhang Wei 访谈 / 记录,是"])
        self.assertIn("印章,北京大学,公章,,是,Zhang Wei 访谈 / 记录,", self.report("persons_stamps", "csv"))
        for kind in reports.KINDS:
            with self.subTest(kind=kind):
                self.assertEqual(self.report(kind, "md", "--ui-lang=zh"), self.report(kind, "md"))
        # An unknown language reads as Chinese, as an older caller's.
        self.assertEqual(self.report("finance", "md", "--ui-lang=fr"), self.report("finance", "md"))

    def test_the_english_headings_and_columns(self):
        md = self.report("persons_stamps", "md", "--ui-lang=en")
        self.assertIn("# Zhang Wei 的课题 · People, organisations and seals", md)
        self.assertIn("## People and organisations (5)", md)
        self.assertIn("| Name | Type | Colour | Across pages | Source |", md)
        self.assertIn("| 北京大学 | 公章 |  | Yes | Zhang Wei 访谈 / 记录 |", md)


ZH_RATIONALES = [
    "第 2 页以编号标题「2 Methods」开头，更像同一文献的一节：拆分前请核对原页",
    "第 2 页以编号标题「2 Methods」开头，更像同一文献的一节：拆分前请核对原页",
    "第 4 页以编号标题「3 Results」开头，更像同一文献的一节：拆分前请核对原页",
    "未发现章节边界，保持原文献不变",
    "未发现章节边界，保持原文献不变",
    "仅凭文件名相近而合并，未核对内容：合并前请核对原页",
]


def without_ids(proposals, *more):
    return [{k: v for k, v in p.items() if k not in ("group_id", *more)} for p in proposals]


class DossierRationale(unittest.TestCase):
    def setUp(self):
        import tempfile
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.p = test_organize.Project(tmp.name)
        self.addCleanup(self.p.conn.close)
        _, self.draft, _, _, self.s2 = test_organize.sample(self.p)

    def propose(self, *lang, **config):
        code, out, err = self.p.run("organize-propose", "--case-id", "case_t1", "--mode", "rules", *lang,
                                    "--config-stdin", stdin={"doc_ids": None, **config})
        self.assertEqual(code, 0, err)
        return out["proposals"]

    def test_the_rules_rationale_in_each_language(self):
        code, out, _ = self.p.run("organize-catalogs", "--case-id", "case_t1", "--config-stdin", stdin={"doc_ids": None})
        config = {"use_catalog": True, "catalog_ids": [out["catalogs"][0]["catalog_id"]]}
        zh = self.propose(**config)
        self.assertEqual([p["rationale"] for p in zh], ZH_RATIONALES)
        self.assertEqual(without_ids(self.propose("--ui-lang=zh", **config)), without_ids(zh))
        forbidden = zh_words(dossier.RATIONALES)
        for lang in ("en", "ja"):
            with self.subTest(lang=lang):
                props = self.propose(f"--ui-lang={lang}", **config)
                # The same proposals; only the words of why differ.
                self.assertEqual(without_ids(props, "rationale"), without_ids(zh, "rationale"))
                selected = self.propose(f"--ui-lang={lang}", doc_ids=[self.s2, self.draft])
                for p in props + selected:
                    own = p["rationale"].replace(p.get("uncertain_heading") or "\0", "")
                    if lang == "en":
                        self.assertNotRegex(own, HAN)
                    else:
                        self.assertRegex(own, KANA)
                        self.assertEqual([w for w in forbidden if w in own], [])
        self.assertIn("“2 Methods”", self.propose("--ui-lang=en", **config)[0]["rationale"])
        self.assertEqual(self.propose("--ui-lang=en", doc_ids=[self.s2, self.draft])[0]["rationale"],
                         "The 2 selected documents are joined into one")


class FolderReports(unittest.TestCase):
    """The audit's report and the semantic export's notes file, with the names given where the
    plan names none, through the real CLI."""

    def setUp(self):
        import tempfile
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.p = test_organize.Project(tmp.name)
        self.addCleanup(self.p.conn.close)
        self.docs = test_organize.sample(self.p)

    def audit(self, name, *lang):
        target = os.path.join(self.tmp, name)
        fx.write(os.path.join(target, "01_x", "a (1).pdf"), b"a")
        fx.write(os.path.join(target, "loose.txt"), "l")
        code, out, err = self.p.run("filing-audit", "--target-dir", target, "--write-report", *lang)
        self.assertEqual(code, 0, err)
        return os.path.basename(out["report_path"]), Path(out["report_path"]).read_text(encoding="utf-8"), target

    def test_the_audit_report_in_each_language(self):
        name, text, root = self.audit("zh")
        self.assertEqual(name, "文献目录体检报告.md")
        self.assertEqual(text, f"# 文献目录体检报告\n\n- 目录：{root}\n- 文件：2\n- 问题：2\n\n"
                               "- numbered_copy: 01_x/a (1).pdf\n- loose_file: loose.txt")
        self.assertEqual(self.audit("zh2", "--ui-lang=zh")[:2], (name, text.replace(root, os.path.join(self.tmp, "zh2"))))
        name, text, root = self.audit("en", "--ui-lang=en")
        self.assertEqual(name, "Literature folder check.md")
        self.assertEqual(text, f"# Literature folder check\n\n- Folder: {root}\n- Files: 2\n- Issues: 2\n\n"
                               "- numbered_copy: 01_x/a (1).pdf\n- loose_file: loose.txt")
        name, text, _ = self.audit("ja", "--ui-lang=ja")
        self.assertEqual(name, "文献フォルダー点検レポート.md")
        self.assertEqual([w for w in zh_words(filing.WORDS) if w in text], [])
        self.assertIn("- ファイル：2", text)

    def export(self, name, **config):
        volume, draft, final, s1, s2 = self.docs
        self.p.conn.execute("UPDATE documents SET doc_title = '' WHERE id = ?", (s2,))
        self.p.conn.commit()
        target = os.path.join(self.tmp, name)
        items = [{"doc_id": final, "target_folder_key": "c01"}, {"doc_id": s2, "target_folder_key": "c01"},
                 {"doc_id": s1}]
        code, out, err = self.p.run("semantic-organize-export", "--case-id", "case_t1", "--target-dir", target,
                                    "--config-stdin", stdin={"custom_folders": [{"key": "c01", "display": "Attention"}],
                                                             "items": items, "plan_summary": "S", "instruction": "I",
                                                             "include_source": False, **config})
        self.assertEqual((code, out and out["exported_docs"]), (0, 3), err)
        return {os.path.relpath(os.path.join(d, f), target): Path(d, f).read_text(encoding="utf-8")
                for d, _, files in os.walk(target) for f in files if not f.startswith(".")}

    def test_the_semantic_export_names_and_notes_in_each_language(self):
        zh = self.export("zh")
        self.assertEqual(sorted(zh), ["Attention/Attention Survey final 2021.md", "Attention/文献.md",
                                      "其他/scan_001.md", "整理说明.md"])
        self.assertEqual(zh["整理说明.md"], "# 整理说明\n\nS\n\nI")
        self.assertEqual(self.export("zh2", ui_lang="zh"), zh)
        en = self.export("en", ui_lang="en")
        self.assertEqual(sorted(en), ["Attention/Attention Survey final 2021.md", "Attention/Document.md",
                                      "Organisation notes.md", "Other/scan_001.md"])
        self.assertEqual(en["Organisation notes.md"], "# Organisation notes\n\nS\n\nI")
        ja = self.export("ja", ui_lang="ja")
        self.assertEqual(sorted(ja), ["Attention/Attention Survey final 2021.md", "Attention/文献.md",
                                      "その他/scan_001.md", "整理メモ.md"])

    def plan(self, **config):
        base = {"mode": "rules", "instruction": "", "profile": None, "lang": "zh", "side": None, "minimal": False}
        code, plan, err = self.p.run("semantic-organize-propose", "--case-id", "case_t1", "--config-stdin",
                                     stdin={**base, **config})
        self.assertEqual(code, 0, err)
        return plan

    def test_the_semantic_plans_own_words_follow_the_interface_and_its_folders_their_language(self):
        zh = self.plan()
        self.assertEqual(zh["plan_summary"], "共 5 篇文献，归入 3 个文件夹；发现 1 对预印本与修订稿。")
        self.assertEqual(self.plan(ui_lang="zh"), zh)
        self.assertEqual(self.plan(lang="en")["plan_summary"], "5 papers in 3 folders; 1 preprint/final pair(s) found.")
        for lang in ("en", "ja"):
            with self.subTest(lang=lang):
                plan = self.plan(ui_lang=lang)
                self.assertEqual(plan["folders"], zh["folders"])  # named in the folders' language
                self.assertEqual([i["target_folder_display"] for i in plan["items"]],
                                 [i["target_folder_display"] for i in zh["items"]])
                own = [plan["plan_summary"], plan["cross_format_pairs"][0]["diff_note"]]
                own += [i[k] for i in plan["items"] for k in ("semantic_rel_badge", "proof_purpose")]
                text = "\n".join(own).replace("Attention Survey final 2021", "")
                self.assertEqual([w for w in zh_words(semantic.TEXTS, semantic.PURPOSE) if w in text], [])
                if lang == "en":
                    self.assertNotRegex(text, HAN)
        custom = self.plan(ui_lang="en", instruction="请按 Attention、方法 分类")
        self.assertEqual([f["display"] for f in custom["custom_folders"]], ["Attention", "方法", "其他"])

    def test_a_blank_title_in_a_filing_tree_is_named_in_the_trees_language(self):
        self.p.conn.execute("UPDATE documents SET doc_title = '' WHERE id = ?", (self.docs[4],))
        self.p.conn.commit()
        for lang, stem in (("zh", "文献"), ("en", "Document")):
            target = os.path.join(self.tmp, "tree-" + lang)
            code, out, err = self.p.run("filing-export", "--case-id", "case_t1", "--target-dir", target, "--lang", lang,
                                        "--md-only", "--config-stdin", stdin={})
            self.assertEqual(code, 0, err)
            other = filing.FOLDERS[-1][1][lang]
            self.assertIn(stem + ".md", os.listdir(os.path.join(target, other)), lang)


class DeliverableSkeleton(test_academic.AcademicFixture):
    def generate(self, kind, *lang):
        return self.cli("academic-generate-deliverable", "--case-id", test_academic.CASE, "--doc-kind", kind, *lang)

    def test_every_kind_in_english_and_japanese_has_the_chinese_lines_in_other_words(self):
        conn = sqlite3.connect(self.db)
        conn.execute("UPDATE cases SET research_question = '法律解释的边界何在？' WHERE id = ?", (test_academic.CASE,))
        conn.commit()
        data = sorted({r[0] for r in conn.execute("SELECT doc_title FROM documents WHERE doc_title IS NOT NULL")}
                      | {r[0] for r in conn.execute("SELECT name FROM cases")} | {"法律解释的边界何在？"},
                      key=len, reverse=True)
        conn.close()
        forbidden = zh_words(academic.SKELETON, academic.KIND_TITLES)
        for kind in academic.KIND_TITLES:
            zh = self.generate(kind)
            self.assertEqual(self.generate(kind, "--ui-lang=zh"), zh)
            zh_lines = zh["content_markdown"].splitlines()
            for lang in ("en", "ja"):
                with self.subTest(kind=kind, lang=lang):
                    got = self.generate(kind, f"--ui-lang={lang}")
                    lines = got["content_markdown"].splitlines()
                    self.assertEqual(len(lines), len(zh_lines))  # the same skeleton, line for line
                    for mine, theirs in zip(lines, zh_lines):
                        if mine == theirs:
                            continue  # the sources' own words (a reference, a key term)
                        own = TERM.sub("", QUOTED.sub("", mine))
                        for v in data:
                            own = own.replace(v, "")
                        if lang == "en":
                            self.assertNotRegex(own, HAN, mine)
                        else:
                            self.assertEqual([w for w in forbidden if w in own], [], mine)
                    self.assertTrue(got["title"].startswith("测试课题 · "))
                    if lang == "ja":
                        self.assertRegex(got["content_markdown"], KANA)
                    self.assertEqual(QUOTED.findall(got["content_markdown"]), QUOTED.findall(zh["content_markdown"]))

    def test_the_exported_deliverable_keeps_the_language_down_to_its_list_of_works(self):
        for lang, heading in (("en", "## References"), ("ja", "## 参考文献"), ("zh", "## 参考文献"), (None, "## 参考文献")):
            with self.subTest(lang=lang):
                draft = self.generate("literature_review", *([f"--ui-lang={lang}"] if lang else []))
                path = os.path.join(self.out, f"review-{lang}.md")
                config = {"doc_kind": "literature_review", "title": draft["title"],
                          "content_markdown": draft["content_markdown"], "citation_style": "apa7"}
                if lang:
                    config["ui_lang"] = lang
                self.cli("academic-export-deliverable", "--case-id", test_academic.CASE, "--output", path,
                         "--format", "md", config=config)
                headings = [line for line in Path(path).read_text(encoding="utf-8").splitlines()
                            if line.startswith("#")]
                self.assertEqual(headings[-1], heading)
                if lang == "en":
                    self.assertEqual(headings, ["# 测试课题 · Literature review", "## 1. How the research developed",
                                                "## 2. Core issues", "## 3. Research gaps", "## References"])

    def test_the_chinese_skeleton_is_as_it_was(self):
        md = self.generate("research_proposal")["content_markdown"]
        self.assertTrue(md.startswith("# 测试课题 · 开题报告与研究设计框架\n\n## 一、选题背景与意义\n\n- “1 Introduction”"), md)
        self.assertTrue(md.endswith("\n## 二、研究问题\n\n（请在课题设置中填写研究问题）\n\n## 三、研究设计与方法\n\n"
                                    "- 文献研究：以本课题已入库文献为基础，逐页核验引注。\n- 比较分析：梳理各文献观点的共识与分歧。\n\n"
                                    "## 四、预期成果\n\n- 学术论文一篇及配套文献库。\n"), md)
        en = self.generate("research_proposal", "--ui-lang=en")["content_markdown"]
        self.assertIn("\n## 2. Research question\n\n(Enter the research question in the project's settings)\n", en)


TOKEN = re.compile(r"\[[^\[\]]+_[2-9A-HJ-NP-Z]{4}(?:-[0-9]+)?\]")


class RedactedExport(test_redaction.VerbCase):
    """The bundle's own words in each language; the project's words and the tokens as they are."""

    def setUp(self):
        super().setUp()
        self.exec("""
        INSERT INTO entities_finance (id, case_id, trans_date, payer_name, payee_name, amount_cents, currency, doc_id)
          VALUES ('f1', 'case_t1', '2020-01-02', '甲', '丙', 123456, 'CNY', 'd1');
        INSERT INTO documents (id, case_id, doc_title) VALUES ('d5', 'case_t1', '');
        INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('p6', 'case_t1', 'd5', 1);
        INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text)
          VALUES ('b6', 'case_t1', 'd5', 'p6', 0, 'Zhang Wei 的补充说明。');
        INSERT INTO entities_events (id, case_id, event_title, block_id) VALUES ('e2', 'case_t1', '未记日期的会面', 'b6');
        """)
        code, _, err = self.cli("redact-scan", "--case-id", "case_t1")
        self.assertEqual(code, 0, err)
        self.out = os.path.join(self.vault, "bundles")
        os.makedirs(self.out)

    def enable(self, on):
        self.exec(f"UPDATE case_redaction_entries SET enabled = {int(on)}")

    def export(self, mode, kind, *lang):
        path = os.path.join(self.out, f"{kind}-{'-'.join(lang) or 'none'}{SUFFIX[mode]}")
        code, reply, err = self.cli("redact-export", "--case-id", "case_t1", "--mode", mode, "--output", path, *lang)
        self.assertEqual(code, 0, err)
        return reply

    @staticmethod
    def texts(mode, path):
        """Every text the export wrote: the file's, each .docx part's, each file's of the folder
        and its name."""
        if mode == "single_md":
            return [Path(path).read_text(encoding="utf-8")]
        if mode == "single_docx":
            return redact_residual.docx_texts(path)
        return [t for name in sorted(os.listdir(path)) for t in (name, Path(path, name).read_text(encoding="utf-8"))]

    def data(self):
        conn = sqlite3.connect(self.db)
        values = {"甲", "丙"}
        for table in ("cases", "documents", "blocks", "entities_events", "case_redaction_entries"):
            for row in conn.execute(f"SELECT * FROM {table}"):
                values.update(v for v in row if isinstance(v, str))
        conn.close()
        values |= {redact_export._UNSAFE_NAME.sub("_", v) for v in values}  # a title as a file name
        return sorted(values, key=len, reverse=True)

    def own(self, text, data):
        for v in data:
            text = text.replace(v, "")
        return TOKEN.sub("", text)

    def test_in_english_and_japanese_the_bundle_is_worded_so_and_restores_byte_for_byte(self):
        data = self.data()
        forbidden = zh_words(redact_export.WORDS)
        for lang in ("en", "ja"):
            flag = f"--ui-lang={lang}"
            self.enable(False)
            clear = {m: self.export(m, "clear", flag) for m in MODES}
            self.enable(True)
            redacted = {m: self.export(m, "redacted", flag) for m in MODES}
            for mode in MODES:
                with self.subTest(lang=lang, mode=mode):
                    own = self.own("\n".join(self.texts(mode, clear[mode]["output_path"])), data)
                    if lang == "en":
                        self.assertNotRegex(own, HAN)
                    else:
                        self.assertRegex(own, KANA)
                        self.assertEqual([w for w in forbidden if w in own], [])
                    # The words of the export are no finding of the check after it.
                    self.assertEqual([w for w in redacted[mode]["residual_warnings"] if "姓名" in w or "敏感词" in w],
                                     [])
            md = Path(clear["single_md"]["output_path"]).read_text(encoding="utf-8")
            zh = Path(self.export("single_md", "clear-zh")["output_path"]).read_text(encoding="utf-8")
            self.assertEqual(len(md.splitlines()), len(zh.splitlines()))  # the same lines in other words
            if lang == "en":
                headings = [line for line in md.splitlines() if line.startswith("#")]
                self.assertEqual(headings[:6], ["# Redacted export: Zhang Wei 的课题", "## Bibliography", "## Chronology",
                                                "## Key figures", "## Text of the documents",
                                                "### 1. Untitled document"])
                self.assertIn("#### Page 1", headings)
                self.assertIn("- Total amount CNY: 1234.56 (1 payments)", md)
                self.assertIn("- Date unknown 未记日期的会面", md)
            # Restoring the redacted bundle gives the clear one of the same language.
            for mode in ("single_md", "single_docx"):
                src = redacted[mode]["output_path"]
                dst = os.path.join(self.out, f"restored-{lang}{SUFFIX[mode]}")
                code, reply, err = self.cli("redact-restore-file", "--case-id", "case_t1", "--input", src,
                                            "--output", dst)
                self.assertEqual((code, reply and reply["unresolved_tokens"]), (0, []), err)
                if mode == "single_md":
                    self.assertEqual(Path(dst).read_bytes(), Path(clear[mode]["output_path"]).read_bytes())
                else:
                    self.assertEqual(docx_parts(dst), docx_parts(clear[mode]["output_path"]))
            folder, clear_folder = redacted["folder_md"]["output_path"], clear["folder_md"]["output_path"]
            names = sorted(os.listdir(folder))
            code, out, err = fx.run_cli(self.db, self.vault, "redact-restore-text", "--case-id", "case_t1",
                                        stdin={"text": "\n".join(names)})
            self.assertEqual(code, 0, err)
            clear_names = json.loads(out)["restored_text"].split("\n")
            self.assertEqual(sorted(clear_names), sorted(os.listdir(clear_folder)))
            for name, clear_name in zip(names, clear_names, strict=True):
                dst = os.path.join(self.out, f"f-{lang}-{name}")
                code, _, err = self.cli("redact-restore-file", "--case-id", "case_t1", "--input",
                                        os.path.join(folder, name), "--output", dst)
                self.assertEqual(code, 0, err)
                self.assertEqual(Path(dst).read_bytes(), Path(clear_folder, clear_name).read_bytes(), name)
            self.assertIn("## Document files" if lang == "en" else "## 文献ファイル",
                          Path(clear_folder, "index.md").read_text(encoding="utf-8"))

    def test_the_chinese_bundle_is_as_it_was(self):
        self.enable(False)
        for mode in MODES:
            with self.subTest(mode=mode):
                none = self.texts(mode, self.export(mode, "none")["output_path"])
                self.assertEqual(self.texts(mode, self.export(mode, "zh", "--ui-lang=zh")["output_path"]), none)
                self.assertEqual(self.texts(mode, self.export(mode, "fr", "--ui-lang=fr")["output_path"]), none)
        md = Path(self.export("single_md", "golden")["output_path"]).read_text(encoding="utf-8")
        self.assertTrue(md.startswith("# 脱敏导出：Zhang Wei 的课题\n\n> 本文件中的敏感信息已替换为脱敏代号，对照表不随文件提供。\n\n"
                                      "## 文献目录\n\n1. 未命名文献\n"), md[:300])
        for line in ("## 年表", "- 日期不详 未记日期的会面", "## 关键数据", "- 文献：5", "- 页：6", "- 时间线事件：2",
                     "- 人物与机构：5", "- 金额合计 CNY：1234.56（1 笔）", "## 文献正文", "#### 第 1 页"):
            self.assertIn("\n" + line + "\n", md)

    def test_the_token_map_notice_in_each_language(self):
        for lang, notice in ((None, "本文件是脱敏代号与敏感原文的对照表，请仅保存在本机，切勿随脱敏材料外发。"),
                             ("en", redact_export.WORDS["map_notice"]["en"]),
                             ("ja", redact_export.WORDS["map_notice"]["ja"])):
            path = os.path.join(self.out, f"map-{lang}.json")
            code, _, err = self.cli("redact-backup", "--case-id", "case_t1", "--output", path,
                                    *([f"--ui-lang={lang}"] if lang else []))
            self.assertEqual(code, 0, err)
            self.assertEqual(json.loads(Path(path).read_text(encoding="utf-8"))["notice"], notice)


class LiveCompanion(test_live_companion.LiveCompanionFixture):
    """The companion's own words in each language; what was said and the pages' text as they are."""

    SAID = ["奇异值分解为什么对任意矩阵成立", "又回到特征值", "没锚定的疑难", "作业下周交"]

    def data(self):
        values = {t for *_, texts in self.PAGES for t in texts} | {"线性代数", "习题", "测试课题"} | set(self.SAID)
        values |= {s for t in list(values) for s in live_companion._sentences(t, 10)}  # as the opening quotes them
        return sorted(values, key=len, reverse=True)

    def own(self, text):
        for v in self.data():
            text = text.replace(v, "")
        return text

    def explain(self, *lang, page="2", said=""):
        config = {"utterance_text": said, "llm": None, **({"ui_lang": lang[0]} if lang else {})}
        return self.ok("live-companion-quick-explain", "--case-id", test_live_companion.CASE, "--doc-id", "doc_book",
                       "--page-no", page, "--config-stdin", stdin=config)["quick_explain"]

    def finalize(self, *lang, cards=True):
        segs = [test_live_companion.segment(self.SAID[0], "doc_book", 3, flagged=True),
                test_live_companion.segment(self.SAID[1], "doc_book", 2, flagged=True),
                test_live_companion.segment(self.SAID[2], flagged=True),
                test_live_companion.segment(self.SAID[3])]
        config = {"session_title": "", "segments": segs, "save_to_reading_notes": True, "auto_create_flashcards": cards,
                  **({"ui_lang": lang[0]} if lang else {})}
        return self.ok("live-companion-finalize", "--case-id", test_live_companion.CASE, "--config-stdin", stdin=config)

    def stored(self):
        return fx.query(self.db, "SELECT deck_name, front_md, back_md FROM academic_flashcards ORDER BY rowid")

    def test_the_explanation_digest_items_and_cards_in_english_and_japanese(self):
        forbidden = zh_words(live_companion.WORDS)
        zh_explain = self.explain(said="为什么")
        for lang in ("en", "ja"):
            with self.subTest(lang=lang):
                texts = [self.explain(lang, said=self.SAID[1]), self.explain(lang, page="1")]
                self.assertEqual(len(texts[0].splitlines()), len(zh_explain.splitlines()))
                before = len(self.stored())
                for cards in (True, False):
                    reply = self.finalize(lang, cards=cards)
                    texts += [reply["digest_markdown"], reply["deck_name"], *reply["action_items"]]
                    texts += [t for row in self.stored()[before:] for t in row]
                    before = len(self.stored())
                self.assertEqual(reply["action_item_codes"][2]["code"], "do_todo")
                self.assertEqual(self.ok("live-companion-match", "--case-id", test_live_companion.CASE, "--limit", "1",
                                         "--config-stdin", stdin={"utterance_text": "特征值分解", "ui_lang": lang})
                                 ["primary_anchor"]["display_badge"], "《线性代数》 p.12")
                for text in texts:
                    own = self.own(text)
                    if lang == "en":
                        self.assertNotRegex(own, HAN, text)
                    else:
                        self.assertEqual([w for w in forbidden if w in own], [], text)
                if lang == "ja":
                    self.assertRegex("\n".join(texts), KANA)
        en = self.finalize("en")
        self.assertEqual(en["deck_name"], "Lecture difficult points")
        self.assertTrue(en["digest_markdown"].startswith("## Lecture companion digest · "))
        self.assertEqual(en["action_items"][0], "Within 24 hours, re-derive the 2 difficult points from "
                                                "\"奇异值分解为什么对任意矩阵成立\" on, and write your own explanation")
        self.assertEqual(self.stored()[-1][1], "Difficult point in class: 又回到特征值\n\n(《线性代数》 p.2)")
        self.assertIn("_No language model is set up:", self.explain("en"))

    def test_the_chinese_words_are_as_they_were(self):
        self.assertEqual(self.explain(said="为什么"), "\n".join([
            "**《线性代数》 p.12**", "", "> 老师刚讲到：为什么", "", "这一页开头讲的是：", "",
            "- 特征值分解把矩阵写成特征向量与特征值的乘积。", "- Eigenvalues describe how a linear map stretches space.", "",
            "_未配置可用的语言模型：以上摘自原页开头，供 30 秒速览。_"]))
        self.assertEqual(self.explain("zh", said="为什么"), self.explain(said="为什么"))
        reply = self.finalize()
        self.assertEqual(reply["deck_name"], "课堂伴学疑难卡组")
        self.assertEqual(reply["action_items"], [
            "课后 24 小时内重新推导课堂疑难点「奇异值分解为什么对任意矩阵成立」等 2 处，写出自己的解释",
            "精读教材原页 《线性代数》 p.3、《线性代数》 p.2，在精读笔记中补充批注",
            "用「课堂伴学疑难卡组」复习新建的 2 张闪卡（15 分钟后首轮自测）"])
        digest = reply["digest_markdown"].splitlines()
        self.assertEqual(digest[:8], ["## 课堂伴学纪要 · " + digest[0].split(" · ", 1)[1], "", "**① 教材原页讲授轨迹**", "",
                                      "1. 《线性代数》 p.3", "2. 《线性代数》 p.2", "", "**② 疑难盲点**"])
        self.assertIn("**③ 三大课后待办**", digest)
        self.assertEqual(self.stored()[-1], ("课堂伴学疑难卡组", "课堂疑难：又回到特征值\n\n（《线性代数》 p.2）",
                                             "回到原页 《线性代数》 p.2 重读这段讲授，并用自己的话解释。"))
        self.assertEqual(self.finalize("zh", cards=False)["action_items"][2], "落实课堂提到的待办：作业下周交")
        self.assertEqual(self.finalize("fr")["deck_name"], "课堂伴学疑难卡组")


if __name__ == "__main__":
    unittest.main()


class StudyAidsFixture(test_academic.AcademicFixture):
    CASE = test_academic.CASE

    def own(self, text, *data):
        """`text` without what the pages, titles and terms say (longest first) and what it quotes."""
        for v in sorted((d for d in data if d), key=len, reverse=True):
            text = text.replace(v, "")
        return TERM.sub("", text)

    def exec_sql(self, sql):
        conn = sqlite3.connect(self.db)
        conn.execute(sql)
        conn.commit()
        conn.close()

    def assert_worded(self, lang, text, forbidden):
        if lang == "en":
            self.assertNotRegex(text, HAN)
        else:
            self.assertRegex(text, KANA)
            self.assertEqual([w for w in forbidden if w in text], [])


class FeynmanWords(StudyAidsFixture):
    def intuition(self, doc, **config):
        return self.cli("academic-feynman-intuition", "--case-id", self.CASE, "--doc-id", doc, "--page-start", "1",
                        config={"llm": None, **config})

    def teachback(self, **config):
        return self.cli("academic-feynman-teachback", "--case-id", self.CASE, "--doc-id", "doc_b", "--page-no", "1",
                        config={"llm": None, "learner_explanation": "法律解释就是阐明法律文本", **config})

    def test_the_handout_without_a_model_in_each_language(self):
        forbidden = zh_words(feynman.WORDS)
        for doc in ("doc_a", "doc_b"):
            zh = self.intuition(doc)
            self.assertEqual(self.intuition(doc, ui_lang="zh"), zh)
            self.assertEqual(self.intuition(doc, ui_lang="fr"), zh)  # an unknown language reads as Chinese
            parts = zh["rules_parts"]
            # The Chinese lines as they were (tests/data/feynman_rules.json holds more of them).
            self.assertEqual(zh["derivation_steps"], [f"第 {i + 1} 步：{s}" for i, s in enumerate(parts["steps"])])
            self.assertTrue(zh["intuition_analogy"].startswith(f"**一句话本质**：{parts['essence']}\n\n**生活类比**：把「"))
            for lang in ("en", "ja"):
                with self.subTest(doc=doc, lang=lang):
                    r = self.intuition(doc, ui_lang=lang)
                    self.assertEqual(r["rules_parts"], parts)
                    self.assertEqual([len(r[k]) for k in ("derivation_steps", "misconceptions")],
                                     [len(zh[k]) for k in ("derivation_steps", "misconceptions")])
                    lines = [r["intuition_analogy"], *r["derivation_steps"], *r["misconceptions"], r["socratic_check"]]
                    own = self.own("\n".join(lines), parts["essence"], *parts["steps"], *parts["terms"])
                    self.assert_worded(lang, own, forbidden)
        self.assertEqual(self.intuition("doc_a", ui_lang="en")["derivation_steps"][0][:8], "Step 1: ")

    def test_the_model_is_asked_to_answer_in_the_interface_language(self):
        from tests.model_server import ModelServer
        answer = json.dumps({"intuition_analogy": "a", "derivation_steps": ["s"], "misconceptions": ["m"],
                             "socratic_check": "q?"})
        systems = {}
        for lang in (None, "zh", "en", "ja"):
            with ModelServer([answer, json.dumps({"mastery_score": 50})]) as server:
                config = {"llm": server.block(), **({"ui_lang": lang} if lang else {})}
                self.intuition("doc_a", **config)
                self.teachback(auto_create_flashcard=False, **config)
                systems[lang] = [r["body"]["messages"][0]["content"] for r in server.requests]
        # Chinese as it was; English and Japanese add what to write in.
        self.assertEqual(systems[None], [feynman.INTUITION_SYSTEM, feynman.TEACHBACK_SYSTEM])
        self.assertEqual(systems["zh"], systems[None])
        for lang in ("en", "ja"):
            self.assertEqual(systems[lang], [p + feynman.ANSWER_IN[lang] for p in systems[None]])

    def test_the_shared_lines_in_english_and_japanese(self):
        # The interface's test reads the same lines: both word the rules' parts alike.
        with open(os.path.join(os.path.dirname(__file__), "..", "..", "tests", "data", "feynman_rules.json"),
                  encoding="utf-8") as f:
            cases = json.load(f)["cases"]
        for c in cases:
            for lang in ("en", "ja"):
                with self.subTest(essence=c["parts"]["essence"], lang=lang):
                    analogy, steps, misconceptions, check = feynman.intuition_words(c["parts"], lang)
                    self.assertEqual({"analogy": analogy, "steps": steps, "misconceptions": misconceptions,
                                      "check": check}, c[lang])

    def test_the_blind_spots_card_in_each_language_and_its_deck(self):
        self.teachback()
        self.assertEqual(self.q("SELECT deck_name, front_md FROM academic_flashcards"), [
            ("默认复习卡组", "费曼自述盲区（法律解释方法研究 · 1）：这些步骤与条件你漏掉了什么？")])
        # On an English screen the card goes to the deck the project already has.
        self.teachback(ui_lang="en")
        self.assertEqual(self.q("SELECT deck_name, front_md FROM academic_flashcards ORDER BY rowid")[1], (
            "默认复习卡组", "Blind spots of your Feynman retelling (法律解释方法研究 · 1): which of these steps and "
                           "conditions did you leave out?"))
        # A project's first deck is named in the language of its time.
        self.exec_sql("DELETE FROM academic_flashcards")
        self.teachback(ui_lang="ja")
        self.teachback()
        self.assertEqual([r[0] for r in self.q("SELECT deck_name FROM academic_flashcards")], ["既定の復習カード"] * 2)
        self.assertRegex(self.q("SELECT front_md FROM academic_flashcards ORDER BY rowid")[0][0], KANA)

class FlashcardWords(StudyAidsFixture):
    def harvest(self, *lang):
        return self.cli("academic-flashcards-autogen", "--case-id", self.CASE, *lang)

    def quote(self, **config):
        return self.cli("academic-create-flashcard", "--case-id", self.CASE, "--doc-id", "doc_a", "--page-no", "2",
                        config={"quote_text": "critics question", "front_prompt": "", "style": None, **config})["card"]

    def test_the_chinese_fronts_and_decks_are_as_they_were(self):
        cards = self.harvest()["cards"]
        self.assertEqual({c["deck_name"] for c in cards}, {"默认复习卡组"})
        fronts = [c["front_md"] for c in cards]
        self.assertIn("什么是「The gradient」？", fronts)
        self.assertIn("写出并解释这一公式的含义与推导前提（a.pdf）", fronts)
        card = self.quote()
        self.assertEqual((card["deck_name"], card["front_md"]),
                         ("精读摘录卡组", "这段原文的核心论点是什么？为什么成立？\n\n> critics question"))
        self.assertEqual(self.quote(ui_lang="zh", deck_name="精读摘录卡组")["front_md"], card["front_md"])

    def test_the_harvest_in_each_language_and_no_sentence_twice(self):
        forbidden = zh_words(flashcards.WORDS)
        for lang in ("en", "ja"):
            with self.subTest(lang=lang):
                self.exec_sql("DELETE FROM academic_flashcards")
                r = self.harvest(f"--ui-lang={lang}")
                self.assertEqual({c["deck_name"] for c in r["cards"]}, {flashcards.WORDS["default_deck"][lang]})
                titles = [r[0] for r in self.q("SELECT doc_title FROM documents")]
                for c in r["cards"]:
                    self.assert_worded(lang, self.own(c["front_md"], *titles), forbidden)
                # A harvest in another language makes no card of a sentence harvested before, and
                # keeps to the deck the project has.
                again = self.harvest()
                self.assertEqual((again["created_count"], again["total_count"]), (0, r["total_count"]))
                self.assertEqual(self.harvest("--deck-name", "D", "--ui-lang=zh")["created_count"], 0)
        self.exec_sql("DELETE FROM academic_flashcards")
        fronts = [c["front_md"] for c in self.harvest("--ui-lang=en")["cards"]]
        self.assertIn("What is “The gradient”?", fronts)
        self.assertIn("Write out this formula and explain its meaning and the premises of its derivation (a.pdf)", fronts)

    def test_a_quote_card_in_each_language_and_its_deck(self):
        en = self.quote(ui_lang="en")
        self.assertEqual((en["deck_name"], en["front_md"]), (
            "Close-reading quotes", "What is the core claim of this passage, and why does it hold?\n\n> critics question"))
        ja = self.quote(ui_lang="ja")
        self.assertEqual(ja["deck_name"], "Close-reading quotes")  # the deck the project made first
        self.assert_worded("ja", self.own(ja["front_md"], "critics question"), zh_words(flashcards.WORDS))
        self.assertEqual(self.quote(ui_lang="ja", deck_name="")["deck_name"], "既定の復習カード")
        self.assertEqual(self.quote(ui_lang="en", deck_name="Mine")["deck_name"], "Mine")
        self.assertEqual(len(self.cli("academic-flashcards-list", "--case-id", self.CASE,
                                      "--deck-name", "Close-reading quotes")["cards"]), 2)

    def test_the_anki_note_type_is_named_in_the_language_asked_for(self):
        self.harvest()
        for lang, name in ((None, "Vantrel 闪卡"), ("zh", "Vantrel 闪卡"), ("en", "Vantrel flashcard"),
                           ("ja", "Vantrel フラッシュカード")):
            with self.subTest(lang=lang):
                apkg = os.path.join(self.out, f"{lang}.apkg")
                self.cli("academic-flashcards-export", "--case-id", self.CASE, "--output", apkg, "--format", "apkg",
                         *([f"--ui-lang={lang}"] if lang else []))
                with zipfile.ZipFile(apkg) as z:
                    z.extract("collection.anki2", os.path.join(self.tmp.name, str(lang)))
                col = sqlite3.connect(os.path.join(self.tmp.name, str(lang), "collection.anki2"))
                models = json.loads(col.execute("SELECT models FROM col").fetchone()[0])
                col.close()
                self.assertEqual([m["name"] for m in models.values()], [name])

class SynthesisWords(StudyAidsFixture):
    KEYS = ("consensus_summary", "debate_summary", "methodology_diff", "research_gap")

    def summaries(self, reply):
        return [{k: row[k] for k in ("topic_cluster", *self.KEYS)} for row in reply["matrix_rows"]]

    def without_summaries(self, reply):
        return {**reply, "matrix_rows": [{k: v for k, v in row.items() if k not in self.KEYS}
                                         for row in reply["matrix_rows"]]}

    def test_the_matrix_summaries_in_each_language(self):
        self.cli("academic-synthesis-run", "--case-id", self.CASE)
        zh = self.cli("academic-synthesis-get", "--case-id", self.CASE)
        self.assertEqual(self.cli("academic-synthesis-get", "--case-id", self.CASE, "--ui-lang=zh"), zh)
        self.assertEqual(self.cli("academic-synthesis-get", "--case-id", self.CASE, "--ui-lang=fr"), zh)
        # The Chinese sentences as they were, the empirical method note among them.
        self.assertEqual([r["methodology_diff"] for r in zh["matrix_rows"]][:2], ["实证方法", "实证方法"])
        self.assertEqual([r[0] for r in self.q("SELECT DISTINCT methodology_note FROM academic_claims "
                                                "WHERE methodology_note != ''")], ["实证方法"])
        forbidden = zh_words(synthesis.WORDS)
        for verb in ("academic-synthesis-get", "academic-synthesis-run"):
            for lang in ("en", "ja"):
                with self.subTest(lang=lang, verb=verb):
                    r = self.cli(verb, "--case-id", self.CASE, f"--ui-lang={lang}")
                    self.assertEqual((r["claim_count"], r["concept_graph"]["node_count"]),
                                     (zh["claim_count"], zh["concept_graph"]["node_count"]))
                    if verb == "academic-synthesis-get":  # the same synthesis; only its summaries' words differ
                        self.assertEqual(self.without_summaries(r), self.without_summaries(zh))
                    rows = self.summaries(r)
                    self.assertEqual([x["topic_cluster"] for x in rows], [x["topic_cluster"] for x in self.summaries(zh)])
                    for row in rows:
                        self.assert_worded(lang, self.own(" ".join(row[k] for k in self.KEYS), row["topic_cluster"]),
                                           forbidden)
                    self.assertEqual(rows[0]["methodology_diff"], synthesis.WORDS["empirical"][lang])
        # The stored notes stay as the rules wrote them.
        self.assertEqual([r[0] for r in self.q("SELECT DISTINCT methodology_note FROM academic_claims "
                                                "WHERE methodology_note != ''")], ["实证方法"])

    def test_the_shared_sentences_in_english_and_japanese(self):
        path = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "data", "matrix_summaries.json")
        with open(path, encoding="utf-8") as f:
            cases = json.load(f)["cases"]
        for c in cases:
            for lang in ("en", "ja"):
                with self.subTest(topic=c["topic"], lang=lang):
                    self.assertEqual(synthesis.matrix_summaries(c["topic"], c["consensus"], c["debate"], c["limits"],
                                                                ui_lang=lang), c[lang])


class QuoteCitationWarning(test_academic.AcademicFixture):
    def cite(self, **config):
        return self.cli("academic-cite-page", "--doc-id", "doc_b", "--page-no", "2", "--style", "apa7",
                        config={"quote_text": "", "style": None, "indirect": False, **config})

    def test_the_warning_of_a_page_without_its_printed_number_in_each_language(self):
        zh = self.cite()
        self.assertEqual(zh["fallback_warning"],
                         "本页未识别到原书印制页码，已回退为文件的第 2 页（PDF）；正式引用前请对照原书核对页码")
        self.assertEqual(self.cite(ui_lang="zh"), zh)
        self.assertEqual(self.cite(ui_lang="fr"), zh)
        for lang in ("en", "ja"):
            with self.subTest(lang=lang):
                r = self.cite(ui_lang=lang)
                self.assertEqual({k: v for k, v in r.items() if k != "fallback_warning"},
                                 {k: v for k, v in zh.items() if k != "fallback_warning"})
                self.assertEqual(r["fallback_warning"], academic.FALLBACK_WARNING[lang].format(page=2, file="PDF"))
                if lang == "en":
                    self.assertNotRegex(r["fallback_warning"], HAN)
                else:
                    self.assertRegex(r["fallback_warning"], KANA)
        # A page with its printed number has no warning, in any language.
        r = self.cli("academic-cite-page", "--doc-id", "doc_a", "--page-no", "2",
                     config={"quote_text": "", "style": None, "indirect": False, "ui_lang": "en"})
        self.assertIsNone(r["fallback_warning"])


class DraftWords(test_academic.AcademicFixture):
    DRAFT = "#\n$$a\n" + "x" * 2001 + "\n[[cite:doc_a"

    def lint(self, **config):
        return self.cli("deliverable-lint", "--case-id", test_academic.CASE,
                        config={"doc_kind": "x", "content_markdown": self.DRAFT, "table_rows": {}, **config})

    def test_the_format_check_in_each_language(self):
        zh = self.lint()
        self.assertEqual([(i["code"], i["message"]) for i in zh["issues"]], [
            ("empty_heading", "第 1 行是空标题"), ("long_paragraph", "第 3 行段落过长（2001 字）"),
            ("unbalanced_math", "$$ 数学公式定界符不成对"), ("broken_marker", "存在未闭合的引注标记"),
            ("table_rows", "表格行应为数组")])
        self.assertEqual(self.lint(ui_lang="zh"), zh)
        empty = self.cli("deliverable-lint", "--case-id", test_academic.CASE,
                         config={"doc_kind": "x", "content_markdown": " ", "table_rows": None, "ui_lang": "en"})
        self.assertEqual([i["message"] for i in empty["issues"]], ["The draft has no text"])
        for lang in ("en", "ja"):
            with self.subTest(lang=lang):
                r = self.lint(ui_lang=lang)
                self.assertEqual([(i["code"], i["snippet"]) for i in r["issues"]],
                                 [(i["code"], i["snippet"]) for i in zh["issues"]])
                messages = "\n".join(i["message"] for i in r["issues"])
                if lang == "en":
                    self.assertNotRegex(messages, HAN)
                    self.assertIn("Line 1 is an empty heading", messages)
                    self.assertIn("The paragraph on line 3 is too long (2001 characters)", messages)
                else:
                    self.assertRegex(messages, KANA)
                    self.assertEqual([w for w in zh_words(drafts.LINT_WORDS) if w in messages], [])

    def test_the_model_is_asked_to_answer_in_the_interface_language(self):
        from tests.model_server import ModelServer
        conn = sqlite3.connect(self.db)
        conn.execute("INSERT INTO case_deliverables (id, case_id, doc_kind, title) VALUES "
                     "('dlv_000000000001', ?, 'legal_opinion', '综述')", (test_academic.CASE,))
        conn.commit()
        conn.close()
        outline = json.dumps({"title": "T", "sections": [{"heading": "H", "points": ["p"]}]})
        systems = {}
        for lang in (None, "zh", "en", "ja"):
            with ModelServer([outline, "# Text", "# Revised"]) as server:
                payload = {"vlm": server.block(), "options": {"thinking": "disabled"}, "lawyer_profile": {},
                           "params": None, **({"ui_lang": lang} if lang else {})}
                self.cli("deliverable-outline", "--case-id", test_academic.CASE, config=payload)
                self.cli("deliverable-draft", "--case-id", test_academic.CASE, "--deliverable-id",
                         "dlv_000000000001", config=payload)
                self.cli("deliverable-revise", "--case-id", test_academic.CASE, "--deliverable-id",
                         "dlv_000000000001", config={**payload, "params": {"instruction": "shorter"}})
                systems[lang] = [r["body"]["messages"][0]["content"] for r in server.requests]
        # Chinese as it was; English and Japanese add what to write in.
        self.assertEqual(systems[None], [drafts.OUTLINE_SYSTEM, drafts.DRAFT_SYSTEM, drafts.REVISE_SYSTEM])
        self.assertEqual(systems["zh"], systems[None])
        for lang in ("en", "ja"):
            self.assertEqual(systems[lang], [p + feynman.ANSWER_IN[lang] for p in systems[None]])
class AnalysisWords(unittest.TestCase):
    """The rules' findings and the progress lines of the case analysis, through the real CLI."""
    setUpClass = classmethod(test_analysis.AnalysisTest.setUpClass.__func__)
    tearDownClass = classmethod(test_analysis.AnalysisTest.tearDownClass.__func__)
    setUp = test_analysis.AnalysisTest.setUp
    tearDown = test_analysis.AnalysisTest.tearDown
    cli = test_analysis.AnalysisTest.cli
    config = test_analysis.AnalysisTest.config
    # The project's own words the findings quote: a document's title, an event's title, its dates.
    DATA = ("空白扫描", "签订合同")

    def add_conflicting_dates(self):
        conn = sqlite3.connect(self.db)
        conn.execute("INSERT INTO entities_events (id, case_id, event_title, event_date_sort, doc_id, page_id,"
                     " block_id) VALUES ('ev1', 'case_t1', '签订合同', '2020-03-01', 'doc_a', 'pg_a1', 'blk_1'),"
                     " ('ev2', 'case_t1', '签订合同', '2020-03-02', 'doc_a', 'pg_a1', 'blk_1')")
        conn.commit()
        conn.close()

    def run_lang(self, verb, *lang):
        code, out, err = self.cli(verb, "--case-id", test_analysis.CASE, "--mode", "rules", "--event-stream", *lang)
        self.assertEqual(code, 0, err)
        return [l["message"] for l in fx.json_lines(out)]

    def findings(self):
        return fx.query(self.db, "SELECT id, anomaly_type, title, description, status FROM case_anomalies"
                                 " ORDER BY anomaly_type")

    def test_chinese_is_as_it_was(self):
        self.add_conflicting_dates()
        self.assertEqual(self.run_lang("extract"), [
            "正在按规则提取时间线…", "已扫描 4 / 4 个文本块", "规则提取完成：1 条时间线事件，新增 2 位主体，2 个待核对点"])
        self.assertEqual(self.run_lang("analyze", "--ui-lang=zh"), ["正在按规则体检本课题…", "规则体检完成：3 条发现"])
        self.assertEqual([f[1:4] for f in self.findings()], [
            ("date_conflict", "「签订合同」的日期不一致", "同一事件在不同位置记为：2020-03-01、2020-03-02。"),
            ("evidence_gap", "《空白扫描》没有可读文本",
             "该文献已有页面但没有识别出任何文字，检索、问答与时间线都不会用到它。请检查原件或重新识别。"),
            ("procedural_risk", "仍有 2 个转写待核对点",
             "核验队列中仍有未处理的转写存疑点，引用相关页面前请先在核验队列中确认或忽略。")])
        # The verification items keep their Chinese prompt and carry its kind and excerpt.
        self.assertEqual(fx.query(self.db, "SELECT item_category, prompt_message, prompt_kind, prompt_fields_json"
                                           " FROM pending_verifications ORDER BY item_category"), [
            ("low_confidence", "转写存疑，请对照原件核对：约定利率为[无法辨认]%，落款处有[印章]。",
             "review.transcription_doubtful", '{"excerpt": "约定利率为[无法辨认]%，落款处有[印章]。"}'),
            ("stamp_overlap", "印章或批注压字，请核对被覆盖的文字：约定利率为[无法辨认]%，落款处有[印章]。",
             "review.mark_overlap", '{"excerpt": "约定利率为[无法辨认]%，落款处有[印章]。"}')])

    def test_english_and_japanese(self):
        self.add_conflicting_dates()
        forbidden = zh_words(analyze.WORDS, extract_rules.WORDS)
        expected = {"en": (["Extracting the timeline by rules…", "Scanned 4 / 4 text blocks",
                             "Rule extraction finished: timeline events 1, new persons 0, points to check 2"],
                            ["Checking the project by rules…", "Rule check finished, findings: 3"],
                            ["Dates of “签订合同” disagree", "“空白扫描” has no readable text",
                             "2 transcription checks still pending"]),
                    "ja": (["ルールでタイムラインを抽出しています…", "4 / 4 個のテキストブロックを走査しました",
                            "ルール抽出が完了しました：タイムラインの出来事 1 件、新しい人物 0 名、確認箇所 2 件"],
                           ["ルールでプロジェクトを点検しています…", "ルール点検が完了しました：3 件の所見"],
                           ["「签订合同」の日付が一致しません", "『空白扫描』に読み取れる文字がありません",
                            "文字起こしの確認待ちが 2 件残っています"])}
        self.run_lang("extract")
        self.run_lang("analyze")
        zh_ids = [r[0] for r in self.findings()]
        for lang, (extract_lines, analyze_lines, titles) in expected.items():
            with self.subTest(lang=lang):
                self.assertEqual(self.run_lang("extract", "--ui-lang=" + lang), extract_lines)
                self.assertEqual(self.run_lang("analyze", "--ui-lang=" + lang), analyze_lines)
                rows = self.findings()
                self.assertEqual([r[2] for r in rows], titles)
                shown = "\n".join(extract_lines + analyze_lines + [r[2] + r[3] for r in rows])
                for word in self.DATA:
                    shown = shown.replace(word, "")
                if lang == "en":
                    self.assertNotRegex(shown, HAN)
                for word in forbidden:
                    self.assertNotIn(word, shown)
                self.assertIn("2020-03-01", rows[0][3])
                # A finding keeps its Chinese id in every language: a run in another replaces it.
                ids = [r[0] for r in rows]
                self.assertEqual(ids, zh_ids)

    def test_an_item_stored_without_a_kind_gets_one_and_keeps_its_verdict(self):
        self.run_lang("extract")
        conn = sqlite3.connect(self.db)
        conn.execute("UPDATE pending_verifications SET prompt_kind = '', prompt_fields_json = '{}',"
                     " status = CASE item_category WHEN 'low_confidence' THEN 'confirmed' ELSE status END")
        conn.commit()
        conn.close()
        before = fx.query(self.db, "SELECT id, prompt_message, status FROM pending_verifications ORDER BY id")
        self.run_lang("extract", "--ui-lang=en")
        self.assertEqual(fx.query(self.db, "SELECT id, prompt_message, status FROM pending_verifications ORDER BY id"),
                         before)
        self.assertEqual(fx.query(self.db, "SELECT item_category, prompt_kind FROM pending_verifications"
                                           " ORDER BY item_category"),
                         [("low_confidence", "review.transcription_doubtful"), ("stamp_overlap", "review.mark_overlap")])

    def test_a_verdict_holds_in_another_language(self):
        self.run_lang("extract")
        self.run_lang("analyze")
        conn = sqlite3.connect(self.db)
        conn.execute("UPDATE case_anomalies SET status = 'dismissed' WHERE anomaly_type = 'evidence_gap'")
        conn.commit()
        conn.close()
        self.run_lang("analyze", "--ui-lang=en")
        rows = self.findings()
        self.assertEqual([(r[1], r[4]) for r in rows], [("evidence_gap", "dismissed"), ("procedural_risk", "open")])
        self.assertEqual(rows[0][2], "《空白扫描》没有可读文本")  # the reviewed record as it was
        self.assertEqual(rows[1][2], "2 transcription checks still pending")

    def test_the_model_is_asked_for_the_interface_language(self):
        reply = '{"anomalies": [{"type": "amount_mismatch", "title": "Rates differ", "description": "x"}]}'
        systems = {}
        for lang in ("zh", "en", "ja"):
            self.server.reset()
            self.server.cue(content=reply)
            code, out, err = self.cli("analyze", "--case-id", test_analysis.CASE, "--mode", "llm", "--event-stream",
                                      "--config-stdin", "--ui-lang=" + lang, stdin=self.config())
            self.assertEqual(code, 0, err)
            systems[lang] = self.server.requests()[0]["body"]["messages"][0]["content"]
            messages = [l["message"] for l in fx.json_lines(out)]
            if lang == "en":
                self.assertEqual(messages, ["Asking the model to review documents: 2…",
                                            "Model review finished, findings: 1"])
        self.assertEqual(systems["zh"], analyze.SYSTEM)
        self.assertEqual(systems["en"], analyze.SYSTEM + analyze.ANSWER_IN["en"])
        self.assertEqual(systems["ja"], analyze.SYSTEM + analyze.ANSWER_IN["ja"])
        self.assertEqual(fx.query(self.db, "SELECT title FROM case_anomalies"), [("Rates differ",)])
