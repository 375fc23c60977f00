import hashlib
import json
import os
import sqlite3
import tempfile
import unicodedata
import unittest
import zipfile

from tests import fixtures as fx

# The document listing as the core runs it.
DOCUMENT_QUERY = """
SELECT d.id AS doc_id, d.doc_title, d.doc_type, d.page_start, d.page_end, d.markdown_rel_path,
       rf.file_name, rf.file_rel_path,
       (SELECT COUNT(*) FROM pages p WHERE p.doc_id = d.id) AS page_count,
       (SELECT COUNT(*) FROM pending_verifications v WHERE v.doc_id = d.id AND v.status = 'pending'),
       COALESCE(NULLIF(TRIM(d.entity_scope_status), ''), 'auto'),
       COALESCE(d.pending_entity_count, 0), COALESCE(d.pending_entity_preview, '[]')
FROM documents d LEFT JOIN raw_files rf ON rf.id = d.raw_file_id
WHERE d.case_id = ? ORDER BY d.doc_title
"""


def sha_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class IngestTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.vault = os.path.join(self.tmp.name, "vault")
        self.db = fx.new_db(self.vault, "case_t1")
        self.runs = os.path.join(self.vault, "out", "vault", "runs", "case_t1")

    def tearDown(self):
        self.tmp.cleanup()

    def engine_then_ingest(self, name, data, *ingest_flags, engine="office", case_id="case_t1"):
        src = fx.write(os.path.join(self.tmp.name, "in", name), data)
        run_dir = os.path.join(self.runs, os.path.splitext(name)[0])
        code, _, _, err = fx.run_engine(engine, src, run_dir)
        self.assertEqual(code, 0, err)
        return src, run_dir, fx.run_cli(self.db, self.vault, "ingest", "--case-id", case_id, "--output-dir", run_dir,
                                        "--source-file", src, *ingest_flags)

    def test_ingest_writes_rows_as_the_core_reads_them(self):
        src, run_dir, (code, out, err) = self.engine_then_ingest(
            "notes.md", "# 研究笔记\n\n2021年3月5日 开题报告通过。".encode(), "--replace",
            "--submitting-party", "张老师", "--material-role", "primary")
        self.assertEqual(code, 0, err)
        reply = json.loads(out)
        digest = sha_of(src)

        docs = fx.query(self.db, DOCUMENT_QUERY, ("case_t1",))
        self.assertEqual(len(docs), 1)
        doc_id, title, doc_type, start, end, md_rel, file_name, file_rel, page_count, pending, scope, pec, prev = docs[0]
        self.assertEqual((doc_id, title, doc_type, start, end), (reply["doc_id"], "notes", "notes", 1, 1))
        self.assertEqual((file_name, page_count, pending, scope, pec, prev), ("notes.md", 1, 0, "auto", 0, "[]"))
        self.assertEqual(file_rel, f"out/vault/sources/case_t1/{digest[:12]}/notes.md")
        with open(os.path.join(self.vault, file_rel), "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest)
        # The transcript's folder holds the run's quality report naming the input.
        with open(os.path.join(self.vault, os.path.dirname(md_rel), "qa_report.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["run_config"]["input"], src)

        raw = fx.query(self.db, "SELECT file_hash, file_size, file_type, created_at FROM raw_files")[0]
        self.assertEqual(raw[:3], (digest, os.path.getsize(src), "text"))
        self.assertIsNotNone(raw[3])
        prov = fx.query(self.db, "SELECT submitting_party, material_role, party_reason FROM documents")[0]
        self.assertEqual(prov, ("张老师", "primary", ""))
        page = fx.query(self.db, "SELECT seq_page_num, printed_page_label, image_rel_path, width, height, orientation,"
                                 " reading_direction FROM pages")[0]
        self.assertEqual(page, (1, "1", "", 0, 0, 0, "ltr"))
        blocks = fx.query(self.db, "SELECT block_index, section_key, block_type, content_text, bbox_x1 FROM blocks"
                                   " ORDER BY block_index")
        # The Markdown heading is a heading block.
        self.assertEqual(blocks[0][:3], (1, "verbatim_text", "heading"))
        hits = fx.query(self.db, "SELECT b.content_text FROM blocks_fts f JOIN blocks b ON b.rowid = f.rowid"
                                 " WHERE blocks_fts MATCH ?", ('"开题报告"',))
        self.assertEqual(len(hits), 1)

    @unittest.skipUnless(all(__import__("shutil").which(t) for t in ("pdfinfo", "pdftotext", "pdftoppm")),
                         "poppler-utils not installed")
    def test_pdf_pages_point_at_images_inside_the_vault(self):
        _, _, (code, _, err) = self.engine_then_ingest("paper.pdf", fx.make_pdf(["alpha", "beta"]), engine="vlm")
        self.assertEqual(code, 0, err)
        rows = fx.query(self.db, "SELECT seq_page_num, image_rel_path, width FROM pages ORDER BY seq_page_num")
        self.assertEqual([r[0] for r in rows], [1, 2])
        for _, rel, width in rows:
            self.assertEqual(rel, f"out/vault/runs/case_t1/paper/_pages/page-000{_}.jpg")
            self.assertTrue(os.path.isfile(os.path.join(self.vault, rel)))
            self.assertGreater(width, 0)
        self.assertEqual(fx.query(self.db, "SELECT page_start, page_end FROM documents")[0], (1, 2))

    def test_replace_swaps_the_document_and_without_it_nothing_doubles(self):
        args = ("a.csv", "x,y\n1,2\n".encode())
        self.assertEqual(self.engine_then_ingest(*args, "--replace")[2][0], 0)
        first = fx.query(self.db, "SELECT id FROM documents")
        code, out, _ = self.engine_then_ingest(*args)[2]
        self.assertEqual((code, json.loads(out)["status"]), (0, "already_ingested"))
        self.assertEqual(fx.query(self.db, "SELECT id FROM documents"), first)
        self.assertEqual(self.engine_then_ingest(*args, "--replace")[2][0], 0)
        second = fx.query(self.db, "SELECT id FROM documents")
        self.assertEqual(len(second), 1)
        self.assertNotEqual(first, second)
        self.assertEqual(fx.query(self.db, "SELECT COUNT(*) FROM raw_files")[0][0], 1)
        self.assertEqual(fx.query(self.db, "SELECT COUNT(*) FROM blocks")[0][0], 1)
        self.assertEqual(fx.query(self.db, "SELECT COUNT(*) FROM blocks_fts")[0][0], 1)

    def start_ingests(self, count, run_dir, src, *flags):
        """`count` real sidecar processes ingesting one run at once; answers their replies."""
        import subprocess, sys
        env = dict(os.environ, PYTHONUTF8="1", PYTHONIOENCODING="utf-8", PM_EDITION="vantrel")
        args = [sys.executable, "-m", "core.cli", "--db", self.db, "--vault-root", self.vault, "ingest",
                "--case-id", "case_t1", "--output-dir", run_dir, "--source-file", src, *flags]
        procs = [subprocess.Popen(args, cwd=fx.RUNTIME, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                 for _ in range(count)]
        replies = []
        for proc in procs:
            out, err = proc.communicate(timeout=120)
            self.assertEqual(proc.returncode, 0, err.decode("utf-8", "replace"))
            replies.append(json.loads(out))
        return replies

    def test_concurrent_imports_of_one_file_make_one_document(self):
        # A file large enough that copying it into the vault takes a while: every process has
        # read what the project holds before the first has written.
        src = fx.write(os.path.join(self.tmp.name, "in", "big.txt"), ("研究资料 " * 1_500_000).encode())
        run_dir = os.path.join(self.runs, "big")
        fx.write(os.path.join(run_dir, "blocks.jsonl"),
                 json.dumps({"page": 1, "blocks": [{"content_text": "研究资料"}]}, ensure_ascii=False) + "\n")
        for flags, statuses in (((), {"ingested": 1, "already_ingested": 3}),
                                (("--replace",), {"ingested": 4})):
            with self.subTest(flags=flags):
                replies = self.start_ingests(4, run_dir, src, *flags)
                got = {}
                for r in replies:
                    got[r["status"]] = got.get(r["status"], 0) + 1
                if flags:
                    # Each import replaced the one before it (the first, the previous round's).
                    self.assertEqual(sum(r["replaced_documents"] for r in replies), 4)
                else:
                    self.assertEqual(got, statuses)
                self.assertEqual(fx.query(self.db, "SELECT COUNT(*) FROM raw_files")[0][0], 1)
                self.assertEqual(fx.query(self.db, "SELECT COUNT(*) FROM documents")[0][0], 1)
                self.assertEqual(fx.query(self.db, "SELECT COUNT(*) FROM blocks")[0][0], 1)
                folder = os.path.join(self.vault, "out", "vault", "sources", "case_t1")
                left = [n for d in os.listdir(folder) for n in os.listdir(os.path.join(folder, d))]
                self.assertEqual(left, ["big.txt"])

    def test_a_page_selection_reads_those_pages_again_and_keeps_the_others(self):
        src = fx.write(os.path.join(self.tmp.name, "in", "book.pdf"), b"%PDF-1.4 stand-in")
        run_dir = os.path.join(self.runs, "book")

        def run(numbers, word, selection):
            pages = [{"page": n, "blocks": [{"content_text": f"{word} 第{n}页"}], "ocr": n == 2} for n in numbers]
            fx.write(os.path.join(run_dir, "blocks.jsonl"),
                     "".join(json.dumps(p, ensure_ascii=False) + "\n" for p in pages))
            fx.write(os.path.join(run_dir, "qa_report.json"),
                     json.dumps({"run_config": {"input": src, "pages": selection}}))
            code, out, err = fx.run_cli(self.db, self.vault, "ingest", "--case-id", "case_t1", "--output-dir",
                                        run_dir, "--source-file", src, "--replace")
            self.assertEqual(code, 0, err)
            return json.loads(out)

        first = run([1, 2, 3, 4], "初读本", None)
        conn = sqlite3.connect(self.db)
        conn.execute("INSERT INTO academic_claims (id, case_id, doc_id, page_id, topic_cluster, claim_summary)"
                     " SELECT 'clm_1', case_id, doc_id, id, '主题', '页 3 的论点' FROM pages WHERE seq_page_num = 3")
        conn.commit()
        conn.close()
        pages_before = dict(fx.query(self.db, "SELECT seq_page_num, id FROM pages"))

        again = run([2, 3], "重读本", " 2-3 ")
        self.assertEqual((again["status"], again["doc_id"], again["replaced_pages"]), ("pages_replaced", first["doc_id"], [2, 3]))
        rows = fx.query(self.db, "SELECT p.seq_page_num, p.id, b.content_text FROM pages p JOIN blocks b ON b.page_id = p.id"
                                 " ORDER BY p.seq_page_num")
        self.assertEqual([(n, t) for n, _, t in rows], [(1, "初读本 第1页"), (2, "重读本 第2页"), (3, "重读本 第3页"), (4, "初读本 第4页")])
        # The pages keep their ids, so what refers to them stays.
        self.assertEqual({n: i for n, i, _ in rows}, pages_before)
        self.assertEqual(fx.query(self.db, "SELECT page_id FROM academic_claims"), [(pages_before[3],)])
        self.assertEqual(fx.query(self.db, "SELECT COUNT(*) FROM documents")[0][0], 1)
        self.assertEqual(fx.query(self.db, "SELECT COUNT(*) FROM pending_verifications")[0][0], 1)
        self.assertEqual(len(fx.query(self.db, "SELECT rowid FROM blocks_fts WHERE blocks_fts MATCH '\"初读本\"'")), 2)

        # A page the document did not hold joins it.
        run([6], "补读", "6")
        self.assertEqual(fx.query(self.db, "SELECT page_start, page_end FROM documents"), [(1, 6)])
        self.assertEqual(fx.query(self.db, "SELECT COUNT(*) FROM pages")[0][0], 5)
        # A whole run replaces the document as before.
        whole = run([1, 2], "全读", None)
        self.assertEqual((whole["status"], whole["replaced_documents"]), ("ingested", 1))
        self.assertEqual(fx.query(self.db, "SELECT COUNT(*) FROM pages")[0][0], 2)

    def test_a_page_without_its_content_is_filed_as_such_with_its_cause_and_its_placeholder_says_why(self):
        run_dir = os.path.join(self.runs, "talk")
        src = fx.write(os.path.join(self.tmp.name, "in", "talk.mp3"), b"ID3 stand-in")
        note = {"kind": "untranscribed", "cause": "speech_service_missing", "source": "audio"}
        pages = [{"page": 1, "blocks": [{"content_text": "", "content_markdown": "> 未转录：未配置语音转写服务，本音频文件未生成文字稿。",
                                         "block_type": "placeholder", "note": note}],
                  "unextracted": {"reason": "未配置语音转写服务", "setup": "请配置", "cause": "speech_service_missing"}}]
        fx.write(os.path.join(run_dir, "blocks.jsonl"), "".join(json.dumps(p, ensure_ascii=False) + "\n" for p in pages))
        code, out, err = fx.run_cli(self.db, self.vault, "ingest", "--case-id", "case_t1", "--output-dir", run_dir,
                                    "--source-file", src, "--replace")
        self.assertEqual(code, 0, err)
        rows = fx.query(self.db, "SELECT item_category, prompt_kind, prompt_fields_json FROM pending_verifications")
        self.assertEqual([(r[0], r[1]) for r in rows], [("content_unavailable", "review.content_unavailable")])
        self.assertEqual(json.loads(rows[0][2]), {"cause": "speech_service_missing", "reason": "未配置语音转写服务"})
        blocks = fx.query(self.db, "SELECT block_type, note_json FROM blocks")
        self.assertEqual(blocks[0][0], "placeholder")
        self.assertEqual(json.loads(blocks[0][1]), note)

    def test_a_repair_and_a_missing_image_carry_their_kinds_for_the_interface_to_word(self):
        run_dir = os.path.join(self.runs, "kinds")
        src = fx.write(os.path.join(self.tmp.name, "in", "kinds.pdf"), b"%PDF-1.4 stand-in")
        from core import textlayout
        repaired = textlayout.Repair("glyphs", 3)
        pages = [{"page": 1, "blocks": [{"content_text": "Words stay"}], "text_layer": "repaired",
                  "text_layer_note": repaired.note, **repaired.fields(),
                  "image_missing": "此页图像未能渲染，页面图像缺失；文字已按文字层保存", "image_missing_kind": "failed"}]
        fx.write(os.path.join(run_dir, "blocks.jsonl"), "".join(json.dumps(p, ensure_ascii=False) + "\n" for p in pages))
        code, out, err = fx.run_cli(self.db, self.vault, "ingest", "--case-id", "case_t1", "--output-dir", run_dir,
                                    "--source-file", src, "--replace")
        self.assertEqual(code, 0, err)
        rows = fx.query(self.db, "SELECT prompt_kind, prompt_fields_json FROM pending_verifications ORDER BY prompt_kind")
        self.assertEqual([(k, json.loads(f)) for k, f in rows], [
            ("review.image_missing", {"reason": "此页图像未能渲染，页面图像缺失；文字已按文字层保存", "why": "failed"}),
            ("review.text_layer_repaired", {"note": textlayout.REPAIRED_GLYPHS.format(3), "repair": "glyphs", "glyphs": "3"}),
        ])

    def test_repaired_and_ocr_pages_are_listed_for_review(self):
        run_dir = os.path.join(self.runs, "manual")
        src = fx.write(os.path.join(self.tmp.name, "in", "manual.pdf"), b"%PDF-1.4 stand-in")
        pages = [
            {"page": 1, "blocks": [{"content_text": "第I部 ユーザーズマニュアル"}], "text_layer": "repaired",
             "text_layer_note": "文字层含无法映射的字形，已按纯文本层恢复"},
            {"page": 2, "blocks": [{"content_text": "OCR 文字"}], "ocr": True},
            {"page": 3, "blocks": [{"content_text": "正常文字层"}], "ocr": False},
            {"page": 4, "blocks": [{"content_text": "修复且说明为空"}], "text_layer": "repaired", "ocr": True},
        ]
        fx.write(os.path.join(run_dir, "blocks.jsonl"), "".join(json.dumps(p, ensure_ascii=False) + "\n" for p in pages))
        code, out, err = fx.run_cli(self.db, self.vault, "ingest", "--case-id", "case_t1", "--output-dir", run_dir,
                                    "--source-file", src, "--replace")
        self.assertEqual(code, 0, err)
        self.assertEqual((json.loads(out)["review_pages"], json.loads(out)["replaced_documents"]), (3, 0))
        rows = fx.query(self.db, "SELECT p.seq_page_num, v.item_category, v.status, v.prompt_message, v.block_id,"
                                 " v.prompt_kind, v.prompt_fields_json"
                                 " FROM pending_verifications v JOIN pages p ON p.id = v.page_id ORDER BY 1")
        # Each item is filed under what it is about: a repaired text layer, or text read by OCR.
        self.assertEqual([r[:3] for r in rows], [(1, "text_layer", "pending"), (2, "low_confidence", "pending"),
                                                 (4, "text_layer", "pending")])
        self.assertEqual([r[5] for r in rows], ["review.text_layer_repaired", "review.ocr_text", "review.text_layer_repaired"])
        # A note the engine gave no kind (an older run folder's) is kept as it is, without a kind.
        self.assertEqual(json.loads(rows[0][6]), {"note": "文字层含无法映射的字形，已按纯文本层恢复", "repair": "", "glyphs": ""})
        self.assertIn("文字层含无法映射的字形，已按纯文本层恢复", rows[0][3])
        self.assertIn("OCR", rows[1][3])
        self.assertIn("文字层经修复", rows[2][3])
        self.assertIsNone(rows[0][4])
        # A second import of the same file replaces them, and says that it replaced a document.
        code, out, err = fx.run_cli(self.db, self.vault, "ingest", "--case-id", "case_t1", "--output-dir", run_dir,
                                    "--source-file", src, "--replace")
        self.assertEqual((code, json.loads(out)["replaced_documents"]), (0, 1), err)
        self.assertEqual(fx.query(self.db, "SELECT COUNT(*) FROM pending_verifications")[0][0], 3)

    def test_text_is_stored_composed_whatever_kind_of_document_and_nothing_else_changes(self):
        # "für" written as "u" and a combining diaeresis, Vietnamese in decomposed letters, as
        # a producer may write them; beside them characters NFC leaves as they are.
        decomposed = unicodedata.normalize("NFD", "Prüfung für Übersetzer. Tiếng Việt có dấu.")
        kept = "ﬁ ＡＢ ² 한국어"
        want = unicodedata.normalize("NFC", decomposed) + " " + kept
        text = decomposed + " " + kept
        cases = [
            ("notes.txt", (text + "\n").encode("utf-8"), "office"),
            ("table.csv", ("a,b\n" + text.replace(",", "") + ",1\n").encode("utf-8"), "office"),
        ]
        for name, data, engine in cases:
            with self.subTest(name):
                _, _, (code, out, err) = self.engine_then_ingest(name, data, "--replace", engine=engine)
                self.assertEqual(code, 0, err)
                stored = " ".join(r[0] for r in fx.query(self.db, "SELECT content_text FROM blocks WHERE doc_id = ?",
                                                        (json.loads(out)["doc_id"],)))
                self.assertIn(want, stored)
                self.assertTrue(unicodedata.is_normalized("NFC", stored))
        # A run folder of any producer: its text and Markdown are stored composed.
        run_dir = os.path.join(self.runs, "paper")
        src = fx.write(os.path.join(self.tmp.name, "in", "paper.pdf"), b"%PDF-1.4 stand-in")
        page = {"page": 1, "layout_overview": decomposed,
                "blocks": [{"content_text": text, "content_markdown": "## " + text}]}
        fx.write(os.path.join(run_dir, "blocks.jsonl"), json.dumps(page, ensure_ascii=False) + "\n")
        code, out, err = fx.run_cli(self.db, self.vault, "ingest", "--case-id", "case_t1", "--output-dir", run_dir,
                                    "--source-file", src, "--replace")
        self.assertEqual(code, 0, err)
        doc = json.loads(out)["doc_id"]
        self.assertEqual(fx.query(self.db, "SELECT content_text, content_markdown FROM blocks WHERE doc_id = ?", (doc,)),
                         [(want, "## " + want)])
        self.assertEqual(fx.query(self.db, "SELECT layout_overview FROM pages WHERE doc_id = ?", (doc,)),
                         [(unicodedata.normalize("NFC", decomposed),)])
        # Found by the composed word, as typed.
        self.assertEqual(fx.query(self.db, "SELECT COUNT(*) FROM blocks_fts WHERE blocks_fts MATCH '\"für Übersetzer\"'")[0][0], 3)

    def test_ingest_failures_exit_non_zero_with_a_chinese_last_line(self):
        src = fx.write(os.path.join(self.tmp.name, "in", "x.txt"), "内容")
        good_run = os.path.join(self.runs, "x")
        fx.run_engine("office", src, good_run)
        garbage_run = fx.write(os.path.join(self.runs, "bad", "blocks.jsonl"), "{oops\n")
        cases = [
            ("unknown_case", "case_nope", good_run, src, "研究课题不存在: case_nope"),
            ("no_blocks", "case_t1", os.path.join(self.runs, "empty"), src, "未找到解析结果 blocks.jsonl"),
            ("garbage", "case_t1", os.path.dirname(garbage_run), src, "解析结果文件格式无效"),
            ("missing_source", "case_t1", good_run, src + ".gone", "原始文件不存在"),
        ]
        for label, case_id, run_dir, source, message in cases:
            with self.subTest(label):
                code, out, err = fx.run_cli(self.db, self.vault, "ingest", "--case-id", case_id,
                                            "--output-dir", run_dir, "--source-file", source, "--replace")
                self.assertEqual(code, 1)
                self.assertEqual(out, "")
                self.assertIn(message, err.strip().splitlines()[-1])
        self.assertEqual(fx.query(self.db, "SELECT COUNT(*) FROM documents")[0][0], 0)

    def test_case_id_never_becomes_a_path_component_unchecked(self):
        conn = sqlite3.connect(self.db)
        conn.execute("INSERT INTO cases (id, name) VALUES ('../../evil', 'x')")
        conn.commit()
        conn.close()
        src = fx.write(os.path.join(self.tmp.name, "in", "y.txt"), "内容")
        run_dir = os.path.join(self.runs, "y")
        fx.run_engine("office", src, run_dir)
        code, _, err = fx.run_cli(self.db, self.vault, "ingest", "--case-id", "../../evil", "--output-dir", run_dir,
                                  "--source-file", src)
        self.assertEqual(code, 1)
        self.assertIn("课题编号不合法", err)
        self.assertFalse(os.path.exists(os.path.join(self.vault, "out", "evil")))

    def test_run_files_outside_the_run_folder_are_not_linked(self):
        src = fx.write(os.path.join(self.tmp.name, "in", "z.txt"), "内容")
        run_dir = os.path.join(self.runs, "z")
        outside = fx.write(os.path.join(self.vault, "secret.png"), fx.make_png(2, 2))
        fx.write(os.path.join(run_dir, "blocks.jsonl"), json.dumps(
            {"page": 1, "image": "../../../../../secret.png", "blocks": [{"content_text": "t"}]}) + "\n")
        code, _, err = fx.run_cli(self.db, self.vault, "ingest", "--case-id", "case_t1", "--output-dir", run_dir,
                                  "--source-file", src)
        self.assertEqual(code, 0, err)
        self.assertTrue(os.path.exists(outside))
        self.assertEqual(fx.query(self.db, "SELECT image_rel_path FROM pages"), [("",)])


class RuleFindersTest(unittest.TestCase):
    def test_texts_with_and_without_what_the_rules_look_for(self):
        from core import extract_rules as er
        cases = [
            ("", [], [], []),
            ("plain words only", [], [], []),
            ("原告：张三", [], [("张三", "plaintiff")], []),
            ("原告 张三 没有冒号", [], [], []),
            ("Defendant: Beta Works", [], [("Beta Works", "defendant")], []),
            ("２０１９年５月４日 开庭", ["2019-05-04"], [], []),
            ("2020-01-15", ["2020-01-15"], [], []),
            ("编号 123 年 5 月", [], [], []),
            ("2021年7月 结题", ["2021-07"], [], []),
            ("[illegible] here", [], [], ["low_confidence"]),
            ("（印） 处", [], [], ["stamp_overlap"]),
            ("续表 2", [], [], ["logic_conflict"]),
            ("TABLE (CONTINUED)", [], [], ["logic_conflict"]),
            ("(?) 与 [seal]", [], [], ["low_confidence", "stamp_overlap"]),
        ]
        for text, dates, parties, checks in cases:
            self.assertEqual([d[3] for d in er.find_dates(text)], dates, text)
            self.assertEqual(er.find_parties(text), parties, text)
            self.assertEqual([c[0] for c in er.find_checks(text)], checks, text)


class ExtractAndScanTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.vault = os.path.join(self.tmp.name, "vault")
        self.db = fx.new_db(self.vault, "case_t1")

    def tearDown(self):
        self.tmp.cleanup()

    def add_block(self, text):
        conn = sqlite3.connect(self.db)
        conn.execute("INSERT INTO documents (id, case_id, doc_title) VALUES ('doc_1', 'case_t1', 'd')")
        conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('pg_1', 'case_t1', 'doc_1', 1)")
        conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, content_text) VALUES ('blk_1', 'case_t1', 'doc_1', 'pg_1', ?)", (text,))
        conn.execute("INSERT INTO entities_events (id, case_id, event_title, block_id) VALUES ('ev_llm', 'case_t1', 'kept', 'blk_1')")
        conn.commit()
        conn.close()

    def test_rules_extract_dates_into_the_timeline_repeatably(self):
        self.add_block("2019年5月4日 召开研讨会。随后于 2020-01-15 发表论文；2021年7月 结题。编号 12345-99-99 不是日期。")
        for _ in range(2):
            code, out, err = fx.run_cli(self.db, self.vault, "extract", "--case-id", "case_t1", "--mode", "rules",
                                        with_vault=False)
            self.assertEqual(code, 0, err)
        rows = fx.query(self.db, "SELECT event_date_sort, date_precision, event_title, involved_persons, doc_id, page_id"
                                 " FROM entities_events WHERE id LIKE 'evr_%' ORDER BY event_date_sort")
        self.assertEqual([(r[0], r[1]) for r in rows], [("2019-05-04", "day"), ("2020-01-15", "day"), ("2021-07", "month")])
        self.assertEqual(rows[0][3:], ("[]", "doc_1", "pg_1"))
        self.assertIn("研讨会", rows[0][2])
        self.assertEqual(fx.query(self.db, "SELECT COUNT(*) FROM entities_events WHERE id = 'ev_llm'")[0][0], 1)

    def test_a_rerun_keeps_the_events_that_stand_and_mends_the_rest(self):
        self.add_block("2019年5月4日 召开研讨会。随后于 2020-01-15 发表论文。")

        def extract():
            code, _, err = fx.run_cli(self.db, self.vault, "extract", "--case-id", "case_t1", "--mode", "rules",
                                      with_vault=False)
            self.assertEqual(code, 0, err)

        def events():
            return fx.query(self.db, "SELECT id, event_date_raw, event_date_sort, date_precision, event_time,"
                                     " event_location, involved_persons, event_title, event_summary, event_type,"
                                     " doc_id, page_id, block_id FROM entities_events WHERE id LIKE 'evr_%'"
                                     " ORDER BY id")

        extract()
        first = events()
        rowids = fx.query(self.db, "SELECT id, rowid FROM entities_events WHERE id LIKE 'evr_%' ORDER BY id")
        self.assertEqual(len(first), 2)
        extract()
        self.assertEqual(events(), first)
        # Events that stand are left in place, not written again.
        self.assertEqual(fx.query(self.db, "SELECT id, rowid FROM entities_events WHERE id LIKE 'evr_%' ORDER BY id"),
                         rowids)
        conn = sqlite3.connect(self.db)
        # An event changed by hand is made again as the rules make it; one whose block is gone goes;
        # a new block's dates come.
        conn.execute("UPDATE entities_events SET event_location = 'x', event_title = 'y' WHERE id = ?",
                     (first[0][0],))
        conn.execute("INSERT INTO entities_events (id, case_id, event_title, block_id)"
                     " VALUES ('evr_gone', 'case_t1', 'old', 'blk_gone')")
        conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, content_text)"
                     " VALUES ('blk_2', 'case_t1', 'doc_1', 'pg_1', '2022年3月1日 答辩。')")
        conn.commit()
        conn.close()
        extract()
        after = events()
        self.assertEqual([e for e in after if e[-1] == "blk_1"], first)
        self.assertEqual([(e[2], e[-1]) for e in after if e[-1] != "blk_1"], [("2022-03-01", "blk_2")])
        self.assertEqual(fx.query(self.db, "SELECT COUNT(*) FROM entities_events WHERE id = 'ev_llm'")[0][0], 1)

    def test_party_refresh_and_stream_mode(self):
        code, _, err = fx.run_cli(self.db, self.vault, "extract", "--case-id", "case_t1", "--mode", "rules",
                                  "--parties-only", "--reconcile", with_vault=False)
        self.assertEqual(code, 0, err)
        self.assertEqual(fx.query(self.db, "SELECT party_rules_version FROM cases")[0][0], 8)
        code, out, _ = fx.run_cli(self.db, self.vault, "extract", "--case-id", "case_t1", "--mode", "rules",
                                  "--event-stream")
        lines = [json.loads(l) for l in out.splitlines()]
        self.assertEqual(code, 0)
        self.assertTrue(all("message" in l and "done" in l and "total" in l for l in lines))
        code, _, err = fx.run_cli(self.db, self.vault, "extract", "--case-id", "case_t1", "--mode", "llm")
        self.assertEqual(code, 1)

    def test_incremental_scan_lists_new_files_only(self):
        folder = os.path.join(self.tmp.name, "project")
        fx.write(os.path.join(folder, "new.pdf"), b"%PDF new")
        done = fx.write(os.path.join(folder, "sub", "done.txt"), "imported")
        ignored = fx.write(os.path.join(folder, "ignored.csv"), "a,b")
        fx.write(os.path.join(folder, ".hidden.pdf"), b"x")
        fx.write(os.path.join(folder, "tool.exe"), b"x")
        with zipfile.ZipFile(os.path.join(folder, "sub", "pack.zip"), "w") as z:
            z.writestr("inner.md", "# 内")
        os.symlink(folder, os.path.join(folder, "loop"))
        conn = sqlite3.connect(self.db)
        conn.execute("UPDATE cases SET source_dir = ?", (folder,))
        conn.execute("INSERT INTO raw_files (id, case_id, file_hash) VALUES ('raw_1', 'case_t1', ?)", (sha_of(done),))
        conn.execute("INSERT INTO case_ignored_files (case_id, file_hash, file_name) VALUES ('case_t1', ?, 'ignored.csv')", (sha_of(ignored),))
        conn.commit()
        conn.close()
        code, out, err = fx.run_cli(self.db, self.vault, "filing-scan-incremental", "--case-id", "case_t1")
        self.assertEqual(code, 0, err)
        reply = json.loads(out)
        by_name = {c["file_name"]: c for c in reply["candidates"]}
        self.assertEqual(sorted(by_name), ["inner.md", "new.pdf"])
        self.assertEqual((reply["skipped_ingested"], reply["skipped_ignored"], reply["counts"]["total"]), (1, 1, 2))
        self.assertEqual(by_name["inner.md"]["zone"], "subfolder")
        self.assertTrue(by_name["inner.md"]["zip_source"].endswith("pack.zip"))
        self.assertEqual(by_name["new.pdf"]["zone"], "unsorted")
        self.assertEqual(by_name["new.pdf"]["cloud_status"], "local")
        code, out, _ = fx.run_cli(self.db, self.vault, "filing-finalize-incremental", "--case-id", "case_t1")
        self.assertEqual((code, json.loads(out)["filing_dir"]), (0, ""))

    def test_incremental_scan_never_offers_what_the_program_wrote_but_offers_the_users_own_files(self):
        folder = os.path.join(self.tmp.name, "project")
        fx.write(os.path.join(folder, "paper.pdf"), b"%PDF paper")
        fx.write(os.path.join(folder, "notes.txt"), "读书笔记")
        # The default export folder inside the bound source folder, after a few Word exports.
        for i in range(7):
            fx.write(os.path.join(folder, "Tamsard学术交付", f"综述_{i}.docx"), f"docx {i}")
        # An export written next to the sources, listed in the folder's export manifest.
        fx.write(os.path.join(folder, "导出稿.docx"), "written by an export")
        fx.write(os.path.join(folder, ".vantrel-manifest.json"),
                 json.dumps({"exports": {"导出稿.docx": {"sha256": "x"}}}, ensure_ascii=False))
        fx.write(os.path.join(folder, "work", "scratch.pdf"), b"%PDF work")
        # The user's own README.md and notes named like the program's old transcripts are offered;
        # Word's lock file beside an open document and an empty file are not.
        fx.write(os.path.join(folder, "README.md"), "# readme")
        fx.write(os.path.join(folder, "paper_转录.md"), "transcript")
        fx.write(os.path.join(folder, "~$导出稿.docx"), b" " * 162)
        fx.write(os.path.join(folder, "empty.md"), b"")
        for i in range(20):
            fx.write(os.path.join(folder, "drafts", f"chapter{i}.odt"), f"odt {i}")
        fx.write(os.path.join(folder, "copy", "paper.pdf"), b"%PDF paper")
        with open(os.path.join(folder, "broken.zip"), "wb") as f:
            f.write(b"PK not an archive")
        conn = sqlite3.connect(self.db)
        conn.execute("UPDATE cases SET source_dir = ?", (folder,))
        conn.commit()
        conn.close()
        code, out, err = fx.run_cli(self.db, self.vault, "filing-scan-incremental", "--case-id", "case_t1")
        self.assertEqual(code, 0, err)
        reply = json.loads(out)
        self.assertEqual(sorted(c["file_name"] for c in reply["candidates"]),
                         ["README.md", "notes.txt", "paper.pdf", "paper_转录.md"])
        by_kind = {}
        for f in reply["left_out"]:
            by_kind.setdefault(f["kind"], []).append(os.path.relpath(f["path"], os.path.realpath(folder)))
        self.assertEqual(sorted(by_kind["program_folder"]), ["Tamsard学术交付", "work"])
        self.assertEqual(by_kind["exported"], ["导出稿.docx"])
        self.assertEqual(by_kind["office_owner_file"], ["~$导出稿.docx"])
        self.assertEqual(by_kind["empty_file"], ["empty.md"])
        self.assertEqual(len(by_kind["unsupported_type"]), 20)
        self.assertEqual(by_kind["duplicate"], [os.path.join("copy", "paper.pdf")])
        self.assertEqual(by_kind["archive_unreadable"], ["broken.zip"])
        broken = next(f for f in reply["left_out"] if f["kind"] == "archive_unreadable")
        self.assertEqual((broken["detail"], broken["member"]), ("not_a_zip", None))
        self.assertEqual(reply["left_out_counts"]["unsupported_type"], 20)
        self.assertEqual(reply["left_out_total"], len(reply["left_out"]))
        odt = next(f for f in reply["left_out"] if f["kind"] == "unsupported_type")
        self.assertEqual((odt["detail"], odt["zip_source"]), ("odt", None))
        # Every kind either scan answers is one of the shared table's.
        with open(os.path.join(fx.RUNTIME, "core", "scan_rules.json"), encoding="utf-8") as f:
            kinds = set(json.load(f)["left_out_kinds"])
        self.assertLessEqual(set(reply["left_out_counts"]), kinds)


if __name__ == "__main__":
    unittest.main()
