import codecs
import json
import os
import shutil
import tempfile
import threading
import unittest
from http.server import BaseHTTPRequestHandler, HTTPServer

from core import asr, parsers
from tests import fixtures as fx

HAVE_POPPLER = all(shutil.which(t) for t in ("pdfinfo", "pdftotext", "pdftoppm"))
HAVE_TESSERACT = shutil.which("tesseract") is not None


class EngineCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.run_dir = os.path.join(self.dir, "run")

    def tearDown(self):
        self.tmp.cleanup()

    def src(self, name, data):
        return fx.write(os.path.join(self.dir, "src", name), data)

    def names(self, events):
        return [e["event"] for e in events]

    def all_text(self):
        return "\n".join(b["content_text"] for p in fx.read_blocks(self.run_dir) for b in p["blocks"])


@unittest.skipUnless(HAVE_POPPLER, "poppler-utils not installed")
class PdfEngineTest(EngineCase):
    def test_pdf_pages_give_text_images_and_events(self):
        pdf = self.src("paper.pdf", fx.make_pdf(["Hello page one", "Second page 2024"]))
        code, events, _, err = fx.run_engine("vlm", pdf, self.run_dir, {"options": {"dpi": 72}})
        self.assertEqual(code, 0, err)
        self.assertEqual(self.names(events), ["render_done", "page_started", "page_done", "page_started",
                                              "page_done", "qa_completed"])
        self.assertEqual(events[0]["total"], 2)
        self.assertTrue(all(isinstance(e.get("total_tokens", 0), int) for e in events))
        # The pages of a PDF are made in runs and arrive together: no page claims a time of its
        # own (each but the first would read 0.0 s).
        self.assertFalse(any("elapsed_ms" in e for e in events if e["event"] == "page_done"))
        pages = fx.read_blocks(self.run_dir)
        self.assertEqual([p["page"] for p in pages], [1, 2])
        self.assertEqual(pages[0]["blocks"][0]["content_text"], "Hello page one")
        self.assertEqual(pages[0]["blocks"][0]["section_key"], "verbatim_text")
        self.assertEqual(pages[0]["image"], "_pages/page-0001.jpg")
        self.assertEqual((pages[0]["width"], pages[0]["height"]), (400, 200))  # 72 dpi: one pixel a point
        self.assertTrue(os.path.isfile(os.path.join(self.run_dir, "_pages", "page-0002.jpg")))
        with open(os.path.join(self.run_dir, "qa_report.json"), encoding="utf-8") as f:
            qa = json.load(f)
        self.assertEqual(qa["run_config"]["input"], pdf)
        self.assertTrue(os.path.isfile(os.path.join(self.run_dir, qa["markdown"])))

    def test_text_layer_blocks_carry_boxes_in_pixels_of_the_page_image(self):
        pdf = self.src("paper.pdf", fx.make_pdf(["Hello page one"]))
        code, events, _, err = fx.run_engine("vlm", pdf, self.run_dir, {"options": {"dpi": 144}})
        self.assertEqual(code, 0, err)
        self.assertEqual(events[0]["source_kind"], "pdf")
        page = fx.read_blocks(self.run_dir)[0]
        self.assertEqual((page["width"], page["height"]), (800, 400))
        block = page["blocks"][0]
        self.assertEqual((block["block_type"], block["content_text"]), ("paragraph", "Hello page one"))
        x1, y1, x2, y2 = block["bbox"]
        # The line stands at x 20 pt and its baseline at 100 pt from the bottom of a 200 pt page.
        self.assertAlmostEqual(x1, 40, delta=2)
        self.assertTrue(0 < y1 < 200 < y2 < 260, block["bbox"])
        self.assertTrue(x1 < x2 <= 800)

    def test_page_selection_and_resume_reuse_finished_pages(self):
        pdf = self.src("paper.pdf", fx.make_pdf(["one", "two", "three"]))
        code, events, _, err = fx.run_engine("vlm", pdf, self.run_dir, extra=["--pages", " 2-3 "])
        self.assertEqual(code, 0, err)
        self.assertEqual([p["page"] for p in fx.read_blocks(self.run_dir)], [2, 3])
        code, events, _, _ = fx.run_engine("vlm", pdf, self.run_dir, extra=["--resume", "--pages", "2-3"])
        self.assertEqual([e["cached"] for e in events if e["event"] == "page_done"], [True, True])
        code, events, _, _ = fx.run_engine("vlm", pdf, self.run_dir, extra=["--pages", "2-3"])
        self.assertEqual([e["cached"] for e in events if e["event"] == "page_done"], [False, False])
        code, events, _, err = fx.run_engine("vlm", pdf, self.run_dir, extra=["--pages", "x-y"])
        self.assertEqual(code, 2)
        self.assertEqual(events[-1]["error_category"], "BAD_PAGES")

    def test_broken_pdf_fails_with_category_and_removes_stale_blocks(self):
        fx.write(os.path.join(self.run_dir, "blocks.jsonl"), '{"page": 1, "blocks": []}\n')
        pdf = self.src("broken.pdf", b"%PDF-1.4 not really")
        code, events, _, err = fx.run_engine("vlm", pdf, self.run_dir)
        self.assertEqual(code, 2)
        self.assertEqual(events[-1]["event"], "error")
        self.assertEqual(events[-1]["code"], "PDF_UNREADABLE")
        self.assertEqual(events[-1]["error_category"], "FILE_UNREADABLE")
        self.assertFalse(os.path.exists(os.path.join(self.run_dir, "blocks.jsonl")),
                         "a failed run must not leave an earlier run's blocks.jsonl behind")
        # The message is the reading tool's own line; the interface puts its words before it.
        self.assertTrue(err.strip().splitlines()[-1].startswith("pdfinfo: "), err)
        self.assertEqual(events[-1]["message"], err.strip().splitlines()[-1])

    def test_a_pdf_with_a_password_is_named_as_such_not_as_damaged(self):
        pdf = self.src("locked.pdf", fx.make_encrypted_pdf("s3cret"))
        code, events, _, err = fx.run_engine("vlm", pdf, self.run_dir)
        self.assertEqual(code, 2, err)
        last = events[-1]
        self.assertEqual((last["event"], last["code"], last["error_category"]),
                         ("error", "PDF_ENCRYPTED", "PDF_ENCRYPTED"))
        self.assertEqual(last["message"], "pdfinfo: Command Line Error: Incorrect password")
        self.assertNotIn("Traceback", err)

    def test_truncated_pdf_is_classified_unreadable_with_the_tool_line(self):
        whole = fx.make_pdf(["Hello page one"])
        pdf = self.src("cut.pdf", whole[: len(whole) // 3])
        code, events, _, err = fx.run_engine("vlm", pdf, self.run_dir)
        self.assertEqual(code, 2, err)
        self.assertEqual(events[-1]["error_category"], "FILE_UNREADABLE")
        line = events[-1]["message"]
        self.assertRegex(line, r"^(pdfinfo|pdftotext|pdftoppm): \S")
        self.assertNotIn("\n", line)

    @unittest.skipUnless(HAVE_TESSERACT, "tesseract not installed")
    def test_scanned_image_is_read_by_local_ocr(self):
        pdf = self.src("scan.pdf", fx.make_pdf(["OCR READS THIS"]))
        fx.run_engine("vlm", pdf, os.path.join(self.dir, "render"), {"options": {"dpi": 200}})
        jpg = os.path.join(self.dir, "render", "_pages", "page-0001.jpg")
        code, events, _, err = fx.run_engine("vlm", jpg, self.run_dir)
        self.assertEqual(code, 0, err)
        self.assertIn("local_ocr_done", self.names(events))
        page = fx.read_blocks(self.run_dir)[0]
        self.assertIn("OCR READS THIS", page["blocks"][0]["content_text"].upper())
        self.assertEqual(page["image"], "_pages/page-0001.jpg")

    @unittest.skipUnless(HAVE_TESSERACT and shutil.which("convert"), "tesseract or ImageMagick not installed")
    def test_region_ocr_reads_a_cropped_region(self):
        import subprocess
        import sys
        pdf = self.src("scan.pdf", fx.make_pdf(["REGION TEXT"]))
        fx.run_engine("vlm", pdf, self.run_dir, {"options": {"dpi": 200}})
        image = os.path.join(self.run_dir, "_pages", "page-0001.jpg")
        script = os.path.join(fx.RUNTIME, "engines", "vlm-scan-transcription", "scripts", "local_ocr.py")
        cases = [("0.00000,0.20000,1.00000,0.80000", True, "REGION TEXT"), ("0.5,0.5,0.5,0.5", False, ""),
                 ("a,b", False, "")]
        for crop, ok, text in cases:
            with self.subTest(crop):
                proc = subprocess.run([sys.executable, script, "--image", image, "--crop", crop, "--rotation", "0",
                                       "--direction", "ltr", "--engine", "auto"], stdin=subprocess.DEVNULL,
                                      capture_output=True, cwd=fx.RUNTIME, timeout=120)
                reply = json.loads(proc.stdout)
                self.assertEqual(reply["ok"], ok, reply)
                self.assertIn(text, reply["text"].upper())
                if ok:
                    self.assertGreater(reply["mean_confidence"], 0)
                    self.assertEqual(reply["char_count"], len(text.replace(" ", "")))
                else:
                    self.assertTrue(reply["error"])

    @unittest.skipUnless(HAVE_TESSERACT and shutil.which("convert"), "tesseract or ImageMagick not installed")
    def test_region_ocr_detects_a_page_once_and_reads_no_region_of_one_colour(self):
        import subprocess
        import sys
        pdf = self.src("scan.pdf", fx.make_pdf(["REGION TEXT", "SECOND LINE"]))
        fx.run_engine("vlm", pdf, self.run_dir, {"options": {"dpi": 200}})
        image = os.path.join(self.run_dir, "_pages", "page-0001.jpg")
        script = os.path.join(fx.RUNTIME, "engines", "vlm-scan-transcription", "scripts", "local_ocr.py")
        # tesseract as a wrapper that notes each run, and a temporary folder of the test's own.
        bin_dir, temp = os.path.join(self.dir, "bin"), os.path.join(self.dir, "temp")
        os.makedirs(bin_dir)
        os.makedirs(temp)
        runs = os.path.join(self.dir, "runs.txt")
        wrapper = os.path.join(bin_dir, "tesseract")
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\necho "$*" >> {runs}\nexec {shutil.which("tesseract")} "$@"\n')
        os.chmod(wrapper, 0o755)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], TMPDIR=temp)

        def region(crop, rotation=0):
            open(runs, "w").close()
            proc = subprocess.run([sys.executable, script, "--image", image, "--crop", crop, "--rotation",
                                   str(rotation), "--direction", "ltr", "--engine", "auto"], stdin=subprocess.DEVNULL,
                                  capture_output=True, cwd=fx.RUNTIME, env=env, timeout=120)
            with open(runs) as f:
                return json.loads(proc.stdout), [line.split() for line in f]

        def detections(lines):
            return sum(1 for args in lines if args[-2:] == ["--psm", "0"])

        first, lines = region("0,0.1,1,0.9")
        self.assertIn("REGION TEXT", first["text"].upper())
        self.assertEqual(detections(lines), 1)
        again, lines = region("0,0.1,1,0.9")
        self.assertEqual(again, first)
        self.assertEqual(detections(lines), 0)
        self.assertTrue(any("tsv" in args for args in lines))
        # A region of one colour (the page's white corner, also turned) is answered without tesseract.
        for rotation in (0, 90):
            with self.subTest(rotation=rotation):
                blank, lines = region("0.97,0.97,1,1", rotation)
                self.assertEqual(blank, {"ok": True, "engine": "tesseract", "text": "", "mean_confidence": 0.0,
                                         "char_count": 0, "error": None})
                self.assertEqual(lines, [])
        # A page image written again is detected again.
        with open(image, "rb") as f:
            data = f.read()
        os.remove(image)
        with open(image, "wb") as f:
            f.write(data + b"\0")
        _, lines = region("0,0.1,1,0.9")
        self.assertEqual(detections(lines), 1)
        kept = os.listdir(os.path.join(temp, f"vantrel-page-script-{os.getuid()}"))
        self.assertEqual(len([k for k in kept if not k.startswith(".")]), 2)


def load_local_ocr():
    import importlib.util
    path = os.path.join(fx.RUNTIME, "engines", "vlm-scan-transcription", "scripts", "local_ocr.py")
    spec = importlib.util.spec_from_file_location("local_ocr_under_test", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class PageScriptFolderTest(EngineCase):
    """The folder of kept page scripts of region OCR stays within its bound."""

    def setUp(self):
        super().setUp()
        self.ocr = load_local_ocr()
        self.folder = os.path.join(self.dir, "scripts")
        os.mkdir(self.folder, 0o700)
        self.now = int(__import__("time").time())

    def put(self, name, age, text='{"script": "Han"}'):
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            f.write(text)
        os.utime(path, (self.now - age, self.now - age))
        return path

    def key(self, i):
        import hashlib
        return hashlib.sha256(str(i).encode()).hexdigest()

    def test_past_the_cap_the_least_recently_used_go(self):
        for i in range(12):
            self.put(self.key(i), age=1000 * (i + 1))  # key(11) is the oldest
        removed = self.ocr.sweep_scripts(self.folder, keep=(self.key(11),), most=10, now=self.now)
        left = set(os.listdir(self.folder)) - {".swept"}
        # Down to three quarters of the cap; the entry in use stays though it is the oldest.
        self.assertEqual(left, {self.key(i) for i in range(6)} | {self.key(11)})
        self.assertEqual(sorted(removed), sorted(self.key(i) for i in range(6, 11)))
        # Within the cap and looked over today, the next sweep reads only the names.
        self.put(self.key(40), age=40 * 86400)
        self.assertEqual(self.ocr.sweep_scripts(self.folder, most=10, now=self.now), [])
        self.assertTrue(os.path.exists(os.path.join(self.folder, self.key(40))))

    def test_old_entries_and_stopped_writes_go_and_other_files_stay(self):
        cases = [  # (name, age in seconds, stays)
            (self.key(1), 29 * 86400, True),
            (self.key(2), 31 * 86400, False),
            (".kept-fresh", 60, True),  # another reader may be writing it
            (".kept-left", 7200, False),
            ("notes.txt", 400 * 86400, True),
            (self.key(3).upper(), 400 * 86400, True),
        ]
        for name, age, _ in cases:
            self.put(name, age)
        self.ocr.sweep_scripts(self.folder, most=100, days=30, now=self.now)
        for name, _, stays in cases:
            with self.subTest(name=name):
                self.assertEqual(os.path.exists(os.path.join(self.folder, name)), stays)

    def test_a_link_is_removed_and_never_followed(self):
        outside = os.path.join(self.dir, "outside")
        os.mkdir(outside)
        target = os.path.join(outside, "precious.txt")
        with open(target, "w") as f:
            f.write("mine")
        os.utime(target, (self.now - 400 * 86400,) * 2)
        os.symlink(target, os.path.join(self.folder, self.key(1)))
        os.symlink(outside, os.path.join(self.folder, self.key(2)))
        for i in range(3, 8):
            self.put(self.key(i), age=i)
        self.ocr.sweep_scripts(self.folder, most=2, now=self.now)
        self.assertFalse(os.path.lexists(os.path.join(self.folder, self.key(1))))
        self.assertFalse(os.path.lexists(os.path.join(self.folder, self.key(2))))
        with open(target) as f:
            self.assertEqual(f.read(), "mine")
        self.assertEqual(os.listdir(outside), ["precious.txt"])
        self.assertEqual(os.stat(target).st_mtime, self.now - 400 * 86400)

    def test_a_page_read_again_is_used_now_and_a_new_page_sweeps(self):
        import tempfile as tf
        temp = os.path.join(self.dir, "temp")
        os.mkdir(temp)
        images = [self.src(f"page-{i}.png", fx.make_png(10 + i, 10)) for i in range(4)]
        saved = (tf.tempdir, self.ocr.parsers.detect_orientation, self.ocr.PAGE_SCRIPTS_KEPT)
        detected = []
        try:
            tf.tempdir = temp
            self.ocr.parsers.detect_orientation = lambda path: detected.append(path) or (0, "Japanese")
            self.ocr.PAGE_SCRIPTS_KEPT = 3
            folder = os.path.join(temp, f"vantrel-page-script-{os.getuid()}")
            kept = []
            for image, age in zip(images, (5000, 9000, 7000)):
                self.assertEqual(self.ocr.page_script(image), "Japanese")
                kept.append(os.path.join(folder, self.ocr._script_key(image)))
                os.utime(kept[-1], (self.now - age,) * 2)
            # The oldest page is read again from its kept answer, which makes it the newest.
            os.utime(kept[0], (self.now - 20000,) * 2)
            self.assertEqual(self.ocr.page_script(images[0]), "Japanese")
            self.assertEqual(len(detected), 3)
            self.assertGreaterEqual(os.stat(kept[0]).st_mtime, self.now)
            # A fourth page passes the cap of three: down to two, the new one and the one in use.
            self.assertEqual(self.ocr.page_script(images[3]), "Japanese")
            self.assertEqual(len(detected), 4)
            self.assertTrue(os.path.exists(os.path.join(folder, self.ocr._script_key(images[3]))))
            self.assertEqual([os.path.exists(k) for k in kept], [True, False, False])
            self.assertEqual(stat_mode(folder), 0o700)
        finally:
            tf.tempdir, self.ocr.parsers.detect_orientation, self.ocr.PAGE_SCRIPTS_KEPT = saved


def stat_mode(path):
    return os.lstat(path).st_mode & 0o777


class ImageAndOfficeEngineTest(EngineCase):
    def test_image_is_its_own_page_image(self):
        png = self.src("photo.png", fx.make_png(30, 20))
        code, events, _, err = fx.run_engine("vlm", png, self.run_dir)
        self.assertEqual(code, 0, err)
        page = fx.read_blocks(self.run_dir)[0]
        self.assertEqual((page["image"], page["width"], page["height"]), ("_pages/page-0001.png", 30, 20))
        if not HAVE_TESSERACT:
            self.assertEqual(page["blocks"][0]["content_text"], "")
            self.assertIn("未转录", page["blocks"][0]["content_markdown"])

    def test_an_image_without_ocr_says_why_and_what_to_install(self):
        png = self.src("photo.png", fx.make_png(30, 20))
        bare = os.path.join(self.dir, "bin")  # a PATH without tesseract
        os.makedirs(bare)
        code, events, _, err = fx.run_engine("vlm", png, self.run_dir, env={"PATH": bare})
        self.assertEqual(code, 0, err)
        self.assertEqual(events[0]["source_kind"], "image")
        missing = [e for e in events if e["event"] == "content_unavailable"]
        self.assertEqual(len(missing), 1)
        self.assertIn("tesseract", missing[0]["reason"])
        self.assertIn("chi_sim", missing[0]["setup"])
        self.assertEqual(missing[0]["cause"], "image_without_ocr")
        block = fx.read_blocks(self.run_dir)[0]["blocks"][0]
        self.assertIn("未转录", block["content_markdown"])
        # The stand-in text says what it is by its type and cause, for the interface to word.
        self.assertEqual((block["block_type"], block["note"]), ("placeholder", {"kind": "untranscribed", "cause": "image_without_ocr"}))

    def test_docx_paragraphs_headings_tables_and_page_breaks(self):
        path = os.path.join(self.dir, "src", "thesis.docx")
        os.makedirs(os.path.dirname(path))
        fx.make_docx(path, fx.para("第一章 绪论", style="Heading1") + fx.para("正文第一段。")
                     + fx.table([["姓名", "年份"], ["张三", "2021"]])
                     + fx.para("第二页正文", page_break=True))
        code, events, _, err = fx.run_engine("office", path, self.run_dir)
        self.assertEqual(code, 0, err)
        pages = fx.read_blocks(self.run_dir)
        self.assertEqual(len(pages), 2)
        first = pages[0]["blocks"]
        self.assertEqual([b["block_type"] for b in first], ["heading", "paragraph", "table"])
        self.assertEqual(first[0]["content_markdown"], "# 第一章 绪论")
        self.assertEqual(first[2]["section_key"], "table")
        self.assertIn("| 张三 | 2021 |", first[2]["content_markdown"])
        self.assertEqual(pages[1]["blocks"][0]["content_text"], "第二页正文")

    def test_docx_with_doctype_is_refused(self):
        path = os.path.join(self.dir, "evil.docx")
        fx.make_docx(path, fx.para("&x;"), doctype=True)
        code, events, _, err = fx.run_engine("office", path, self.run_dir)
        self.assertEqual(code, 2)
        self.assertEqual(events[-1]["error_category"], "OFFICE_UNSAFE")
        self.assertFalse(os.path.exists(os.path.join(self.run_dir, "blocks.jsonl")))

    def test_workbooks_are_read_from_the_core_sheets_file_and_fail_clearly_without_it(self):
        sheets = fx.write(os.path.join(self.run_dir, "_xls_sheets.json"), json.dumps([
            {"name": "Sheet1", "total_rows": 2, "total_cols": 2, "truncated": False, "header_row_idx": 0,
             "col_widths_px": [80, 80], "rows": [["年份", "人数"], ["2020", "12"]], "merges": []}]))
        for name in ("old.XLS", "grades.xlsx", "book.ods"):
            with self.subTest(name):
                book = self.src(name, b"PK not read by the engine")
                run_dir = os.path.join(self.dir, "run_" + name)
                code, _, _, err = fx.run_engine("office", book, run_dir, extra=["--sheets-json", sheets])
                self.assertEqual(code, 0, err)
                text = "\n".join(b["content_text"] for p in fx.read_blocks(run_dir) for b in p["blocks"])
                self.assertIn("2020\t12", text)
                code, events, _, _ = fx.run_engine("office", book, os.path.join(self.dir, "bare_" + name))
                self.assertEqual(code, 2)
                self.assertEqual(events[-1]["error_category"], "SHEETS_MISSING")

    def test_what_a_workbook_holds_beyond_its_grid_is_stored_or_named_for_review(self):
        # Cell comments, a sheet the core could not read, cells past the carried grid and
        # formulas saved without a result were dropped or passed without a word.
        sheets = fx.write(os.path.join(self.run_dir, "_xls_sheets.json"), json.dumps([
            {"name": "账目", "rows": [["项目", "金额"], ["抄本", "€2,469.00"], ["合计", "=SUM(B2:B3)"]],
             "merges": [], "notes": [{"row": 1, "col": 1, "ref": "B2", "author": "审稿人",
                                      "text": "check folio nine against the Utrecht copy"}],
             "cells_left_out": 3, "formulas_without_value": 1},
            {"name": "图表", "rows": [], "merges": [], "unreadable": "Xls error: not a worksheet"}], ensure_ascii=False))
        book = self.src("book.xlsx", b"PK not read by the engine")
        code, events, _, err = fx.run_engine("office", book, self.run_dir, extra=["--sheets-json", sheets])
        self.assertEqual(code, 0, err)
        pages = fx.read_blocks(self.run_dir)
        self.assertIn(("comment", "check folio nine against the Utrecht copy"),
                      [(b["block_type"], b["content_text"]) for b in pages[0]["blocks"]])
        self.assertEqual(pages[0]["omitted"], [{"part": "cells", "count": 3, "detail": ""},
                                               {"part": "formula_values", "count": 1, "detail": ""}])
        self.assertEqual(pages[1]["omitted"], [{"part": "sheet", "count": 1, "detail": "Xls error: not a worksheet"}])
        done = [e for e in events if e["event"] == "qa_completed"][0]
        self.assertEqual(done["left_out"], [{"part": "cells", "count": 3}, {"part": "formula_values", "count": 1},
                                            {"part": "sheet", "count": 1}])
        vault = os.path.join(self.dir, "vault_book")
        db = fx.new_db(vault)
        code, _, err = fx.run_cli(db, vault, "ingest", "--case-id", "case_t1", "--output-dir", self.run_dir,
                                  "--source-file", book, "--replace")
        self.assertEqual(code, 0, err)
        prompts = sorted(r[0] for r in fx.query(db, "SELECT prompt_message FROM pending_verifications"))
        self.assertEqual(prompts, [
            "此页未存入原文件中的以下内容：3 个超出可存入范围（256 列、50,000 行）的单元格、1 个公式的计算结果（文件未保存计算结果，单元格按公式原文存入）。请在原文件中查看。",
            "此页未存入原文件中的以下内容：整张工作表（无法读取：Xls error: not a worksheet）。请在原文件中查看。"])

    def test_text_kinds_are_read_from_what_the_core_hands_never_from_the_file(self):
        # The core decoded the file (its choice was doubtful); the engine takes that text, and the
        # encoding goes into the quality report.
        src = self.src("korean.txt", "패키지는 제공하지만".encode("euc-kr"))
        handed = fx.write(os.path.join(self.run_dir, "_decoded_text.json"), json.dumps(
            {"encoding": "EUC-KR", "doubtful": True, "text": "패키지는 제공하지만"}, ensure_ascii=False))
        code, _, _, err = fx.run_engine("office", src, self.run_dir, extra=["--decoded-text=" + handed])
        self.assertEqual(code, 0, err)
        self.assertEqual(self.all_text(), "패키지는 제공하지만")
        with open(os.path.join(self.run_dir, "qa_report.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["text_encoding"], "EUC-KR (存疑)")
        cases = [("korean.txt", "TEXT_MISSING"), ("gbk.csv", "SHEETS_MISSING"), ("utf16.tsv", "SHEETS_MISSING")]
        data = {"gbk.csv": "课题,年份\n".encode("gb18030"), "utf16.tsv": codecs.BOM_UTF16_LE + "名\t值\n".encode("utf-16-le")}
        for name, category in cases:
            with self.subTest(name):
                path = self.src(name, data[name]) if name in data else src
                code, events, _, _ = fx.run_engine("office", path, os.path.join(self.dir, "bare_" + name))
                self.assertEqual(code, 2)
                self.assertEqual(events[-1]["error_category"], category)

    def test_pages_of_a_doubtfully_decoded_text_are_counted_and_put_up_for_a_check(self):
        # A doubtful choice of encoding is never reported as passed: every page read from it is
        # counted in the check, labelled, and put on the verification list with the reason.
        cases = [  # (doubtful, pages counted, prompt)
            (True, 1, "此页文字按 EUC-KR 编码读出，这一选择存疑，请在原文件中核对此页。"),
            (False, 0, None),
        ]
        for doubtful, counted, prompt in cases:
            with self.subTest(doubtful=doubtful):
                run_dir = os.path.join(self.dir, f"run_{doubtful}")
                src = self.src("korean.txt", "패키지는 제공하지만".encode("euc-kr"))
                handed = fx.write(os.path.join(run_dir, "_decoded_text.json"), json.dumps(
                    {"encoding": "EUC-KR", "doubtful": doubtful, "text": "패키지는 제공하지만"}, ensure_ascii=False))
                code, events, _, err = fx.run_engine("office", src, run_dir, extra=["--decoded-text=" + handed])
                self.assertEqual(code, 0, err)
                done = [e for e in events if e["event"] == "qa_completed"][0]
                self.assertEqual(done["doubtful_pages"], counted)
                with open(os.path.join(run_dir, "qa_report.json"), encoding="utf-8") as f:
                    self.assertEqual(json.load(f)["doubtful_pages"], [1] * counted)
                pages = fx.read_blocks(run_dir)
                self.assertEqual(pages[0].get("encoding_doubtful"), "EUC-KR" if doubtful else None)
                vault = os.path.join(self.dir, f"vault_{doubtful}")
                db = fx.new_db(vault)
                code, _, err = fx.run_cli(db, vault, "ingest", "--case-id", "case_t1", "--output-dir", run_dir,
                                          "--source-file", src, "--replace")
                self.assertEqual(code, 0, err)
                rows = fx.query(db, "SELECT prompt_message FROM pending_verifications")
                self.assertEqual([r[0] for r in rows], [prompt] if prompt else [])

    def test_damaged_sources_are_classified_unreadable_with_the_tool_line(self):
        import zipfile
        good = os.path.join(self.dir, "good.docx")
        fx.make_docx(good, fx.para("正文"))
        with open(good, "rb") as f:
            docx_bytes = f.read()
        # A docx whose document part is not XML.
        bad_xml = os.path.join(self.dir, "badxml.docx")
        with zipfile.ZipFile(bad_xml, "w") as zf:
            zf.writestr("word/document.xml", "<w:document><unclosed>")
        cases = [
            ("not_a_zip.docx", b"this is not a zip archive", "office", "OFFICE_UNREADABLE", "zip: "),
            ("cut.docx", docx_bytes[: len(docx_bytes) // 2], "office", "OFFICE_UNREADABLE", "zip: "),
            ("badxml.docx", None, "office", "OFFICE_UNREADABLE", "xml: word/document.xml: "),
            ("fake.png", b"GIF89a not a png at all", "vlm", "IMAGE_UNREADABLE", "image: "),
            ("fake.jpg", b"\x89PNG\r\n\x1a\n wrong kind", "vlm", "IMAGE_UNREADABLE", "image: "),
            ("fake.webp", b"RIFF\x00\x00\x00\x00WAVE", "vlm", "IMAGE_UNREADABLE", "image: "),
            ("fake.tiff", b"not a tiff", "vlm", "IMAGE_UNREADABLE", "image: "),
        ]
        for name, data, engine, code_name, prefix in cases:
            with self.subTest(name):
                path = bad_xml if data is None else self.src(name, data)
                run_dir = os.path.join(self.dir, "run_" + name)
                code, events, _, err = fx.run_engine(engine, path, run_dir)
                self.assertEqual(code, 2, err)
                last = events[-1]
                self.assertEqual((last["event"], last["code"], last["error_category"]), ("error", code_name, "FILE_UNREADABLE"))
                self.assertTrue(last["message"].startswith(prefix), last["message"])
                self.assertEqual(err.strip().splitlines()[-1], last["message"])
                self.assertFalse(os.path.exists(os.path.join(run_dir, "blocks.jsonl")))

    @unittest.skipUnless(HAVE_TESSERACT, "tesseract not installed")
    def test_png_with_a_good_header_and_broken_data_is_unreadable(self):
        png = fx.make_png(30, 20)
        broken = self.src("torn.png", png[:40] + b"\x00" * 20)
        code, events, _, err = fx.run_engine("vlm", broken, self.run_dir)
        self.assertEqual(code, 2, err)
        self.assertEqual(events[-1]["error_category"], "FILE_UNREADABLE")
        self.assertTrue(events[-1]["message"].startswith("tesseract: "), events[-1]["message"])

    def test_a_tool_line_is_one_trimmed_line_named_after_the_tool(self):
        cases = [
            (("pdfinfo", "Syntax Error: Couldn't find trailer dictionary\nSyntax Error: again\n", 1),
             "pdfinfo: Syntax Error: Couldn't find trailer dictionary"),
            (("pdftoppm", "\n   \n  Bad   spacing  \n", 1), "pdftoppm: Bad spacing"),
            (("convert", "", 1), "convert: exit status 1"),
            (("tesseract", None, None), "tesseract: failed"),
        ]
        for (tool, err, code), want in cases:
            self.assertEqual(parsers.tool_line(tool, err, code), want)
        self.assertLessEqual(len(parsers.tool_line("x", "y" * 1000)), 300)

    def test_unsupported_type_fails(self):
        code, events, _, _ = fx.run_engine("vlm", self.src("x.exe", b"MZ"), self.run_dir)
        self.assertEqual(code, 2)
        self.assertEqual(events[-1]["code"], "UNSUPPORTED_TYPE")


class AsrHandler(BaseHTTPRequestHandler):
    status = 200
    seen = []

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        AsrHandler.seen.append((self.path, self.headers.get("Authorization"), body))
        self.send_response(AsrHandler.status)
        self.send_header("Content-Type", "application/json")
        self.end_headers()
        if AsrHandler.status == 200:
            self.wfile.write(json.dumps({"text": "大家好 今天讲导数", "segments": [
                {"start": 0.0, "end": 1.5, "text": "大家好"}, {"start": 1.5, "end": 3.25, "text": "今天讲导数"}],
                "usage": {"total_tokens": 42}}).encode())
        else:
            self.wfile.write(b'{"error": {"message": "nope"}}')

    def log_message(self, *a):
        pass


class MediaEngineTest(EngineCase):
    def setUp(self):
        super().setUp()
        self.mp3 = self.src("lecture.mp3", b"ID3\x03\x00fake audio")
        self.server = HTTPServer(("127.0.0.1", 0), AsrHandler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        AsrHandler.status, AsrHandler.seen = 200, []

    def tearDown(self):
        self.server.shutdown()
        self.server.server_close()
        super().tearDown()

    def config(self, level="local_only", base=None, scope="loopback"):
        base = base or f"http://127.0.0.1:{self.server.server_port}/v1"
        return {"security_level": level, "asr": {"provider": "local", "base_url": base, "model": "whisper-x",
                                                 "api_key": "sk-test", "network_scope": scope}}

    def test_without_an_allowed_endpoint_the_page_says_it_is_untranscribed(self):
        for label, config in [("none", {}),
                              ("public_host_the_core_refused", self.config(base="https://asr.example.com/v1", scope=None)),
                              ("loopback_host_the_core_refused", self.config(scope=None)),
                              ("no_scope_from_the_core", {"asr": {"base_url": self.config()["asr"]["base_url"]}})]:
            with self.subTest(label):
                run_dir = os.path.join(self.dir, label)
                code, events, _, err = fx.run_engine("media", self.mp3, run_dir, config)
                self.assertEqual(code, 0, err)
                block = fx.read_blocks(run_dir)[0]["blocks"][0]
                self.assertEqual(block["content_text"], "")
                self.assertIn("未转录", block["content_markdown"])
                self.assertEqual(block["block_type"], "placeholder")
                self.assertEqual(block["note"]["kind"], "untranscribed")
                self.assertEqual(block["note"]["source"], "audio")
                self.assertIn(block["note"]["cause"], ("speech_service_missing", "speech_service_refused", "speech_service_not_local"))
        self.assertEqual(AsrHandler.seen, [])

    def test_local_whisper_only_sends_the_recording_to_this_computer_only(self):
        # The scope is the core's reading of the host: a service it reads as elsewhere is never
        # called, even where the level would allow it.
        for scope, sent in [("private", False), ("public", False), ("loopback", True)]:
            with self.subTest(scope):
                AsrHandler.seen = []
                config = self.config(level="saas", scope=scope)
                config["asr"]["provider"] = "local_whisper"
                run_dir = os.path.join(self.dir, "local-" + scope)
                code, events, _, err = fx.run_engine("media", self.mp3, run_dir, config)
                self.assertEqual(code, 0, err)
                self.assertEqual(bool(AsrHandler.seen), sent)
                missing = [e for e in events if e["event"] == "content_unavailable"]
                if sent:
                    self.assertEqual(missing, [])
                    self.assertEqual(fx.read_blocks(run_dir)[0]["blocks"][0]["content_text"], "大家好")
                else:
                    self.assertEqual([(e["cause"], e["reason"]) for e in missing],
                                     [("speech_service_not_local", asr.REASONS["speech_service_not_local"])])
                    self.assertIn("127.0.0.1", missing[0]["setup"])

    def test_allowed_endpoint_transcribes_with_time_spans_and_tokens(self):
        code, events, _, err = fx.run_engine("media", self.mp3, self.run_dir, self.config())
        self.assertEqual(code, 0, err)
        path, auth, body = AsrHandler.seen[0]
        self.assertEqual(path, "/v1/audio/transcriptions")
        self.assertEqual(auth, "Bearer sk-test")
        self.assertIn(b'filename="lecture.mp3"', body)
        self.assertIn(b"whisper-x", body)
        blocks = fx.read_blocks(self.run_dir)[0]["blocks"]
        self.assertEqual([(b["content_text"], b["timestamp_start_ms"], b["timestamp_end_ms"]) for b in blocks],
                         [("大家好", 0, 1500), ("今天讲导数", 1500, 3250)])
        self.assertEqual(sum(e.get("total_tokens", 0) for e in events), 42)
        self.assertNotIn("sk-test", err)

    def test_a_recording_without_a_service_says_why_and_is_transcribed_once_one_is_set_up(self):
        code, events, _, err = fx.run_engine("media", self.mp3, self.run_dir, {}, extra=["--resume"])
        self.assertEqual(code, 0, err)
        self.assertEqual(events[0], {"event": "render_done", "total": 1, "source_kind": "audio"})
        missing = [e for e in events if e["event"] == "content_unavailable"]
        self.assertEqual(len(missing), 1)
        self.assertEqual((missing[0]["page"], missing[0]["reason"]), (1, "未配置语音转写服务"))
        self.assertIn("语音转写 (ASR)", missing[0]["setup"])
        self.assertEqual(missing[0]["cause"], "speech_service_missing")
        with open(os.path.join(self.run_dir, "qa_report.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["unextracted_pages"], [1])
        # The empty page is not kept: the same run, resumed once a service is set up, transcribes.
        code, events, _, err = fx.run_engine("media", self.mp3, self.run_dir, self.config(), extra=["--resume"])
        self.assertEqual(code, 0, err)
        self.assertNotIn("content_unavailable", self.names(events))
        self.assertEqual(fx.read_blocks(self.run_dir)[0]["blocks"][0]["content_text"], "大家好")
        self.assertNotIn("unextracted", fx.read_blocks(self.run_dir)[0])

    def test_endpoint_failures_map_to_exit_codes(self):
        for status, want in [(401, 6), (429, 4), (503, 5)]:
            with self.subTest(status):
                AsrHandler.status = status
                code, events, _, err = fx.run_engine("media", self.mp3, os.path.join(self.dir, str(status)), self.config())
                self.assertEqual(code, want)
                self.assertEqual(events[-1]["event"], "error")
                self.assertNotIn("sk-test", err)
        code, _, _, _ = fx.run_engine("media", self.mp3, os.path.join(self.dir, "down"),
                                      self.config(base="http://127.0.0.1:9/v1"))
        self.assertEqual(code, 5)

    def test_the_endpoint_is_the_one_the_core_admitted(self):
        # Which level admits which host is the core's decision (it passes the scope, or null);
        # the sidecar only obeys it.
        base = "http://127.0.0.1:9/v1/"
        refused = "当前课题的保密级别不允许调用该语音转写服务"
        cases = [
            ({"base_url": base, "network_scope": "loopback"}, None),
            ({"base_url": "http://10.0.0.5/v1", "network_scope": "private"}, None),
            ({"base_url": "https://asr.example.com/v1", "network_scope": "public"}, None),
            ({"base_url": base, "network_scope": None}, refused),
            ({"base_url": base}, refused),
            ({"base_url": base, "network_scope": "invalid"}, refused),
            ({"base_url": base, "network_scope": "lan"}, refused),
            ({"base_url": "  ", "network_scope": "loopback"}, "未配置语音转写服务"),
            ({}, "未配置语音转写服务"),
            # "Local Whisper Only" keeps the recording on this computer whatever the level allows.
            ({"provider": "local_whisper", "base_url": base, "network_scope": "loopback"}, None),
            ({"provider": "local_whisper", "base_url": "http://10.0.0.5/v1", "network_scope": "private"}, asr.REASONS["speech_service_not_local"]),
            ({"provider": "local_whisper", "base_url": "https://asr.example.com/v1", "network_scope": "public"}, asr.REASONS["speech_service_not_local"]),
            ({"provider": "local_whisper", "base_url": base, "network_scope": None}, refused),
            ({"provider": "local_whisper", "base_url": ""}, "未配置语音转写服务"),
            ({"provider": "auto", "base_url": "https://asr.example.com/v1", "network_scope": "public"}, None),
        ]
        for block, reason in cases:
            with self.subTest(block=block):
                endpoint, cause = asr.endpoint_decision({"security_level": "saas", "asr": block})
                self.assertEqual(asr.REASONS.get(cause), reason)
                if reason is not None:
                    self.assertIn(cause, parsers.UNREAD_CAUSES)
                if reason is None:
                    self.assertEqual(endpoint["network_scope"], block["network_scope"])
                    self.assertEqual(endpoint["base_url"], block["base_url"].rstrip("/"))
                else:
                    self.assertIsNone(endpoint)
        self.assertFalse(hasattr(asr, "host_scope"))
        self.assertFalse(hasattr(asr, "allowed_for_level"))

    def test_no_proxy_of_the_environment_for_a_loopback_endpoint(self):
        proxied = []

        class Proxy(BaseHTTPRequestHandler):
            def do_POST(self):
                proxied.append(self.path)
                self.send_response(502)
                self.send_header("Content-Length", "0")
                self.end_headers()

            do_GET = do_CONNECT = do_POST

            def log_message(self, *a):
                pass

        proxy = HTTPServer(("127.0.0.1", 0), Proxy)
        threading.Thread(target=proxy.serve_forever, daemon=True).start()
        self.addCleanup(proxy.server_close)
        self.addCleanup(proxy.shutdown)
        url = f"http://127.0.0.1:{proxy.server_port}"
        env = {n: url for n in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")}
        env.update(no_proxy="", NO_PROXY="")
        code, _, _, err = fx.run_engine("media", self.mp3, self.run_dir, self.config(), env=env)
        self.assertEqual(code, 0, err)
        self.assertEqual([p for p, _, _ in AsrHandler.seen], ["/v1/audio/transcriptions"])
        self.assertEqual(proxied, [])


class TestHookTest(EngineCase):
    """The scripted engine that the core's import tests drive."""

    def hook(self, script, name="paper.pdf", extra=()):
        src = self.src(name, b"%PDF-1.4")
        return fx.run_engine("vlm", src, self.run_dir, {"case_id": "case_x", "asr": {"api_key": "k"}},
                             extra=extra, env={"VANTREL_ENGINE_SCRIPT": json.dumps(script)})

    def test_scripted_exit_codes_events_and_junk(self):
        for code in (0, 1, 2, 4, 5, 6):
            with self.subTest(code):
                got, events, out, _ = self.hook({"steps": [
                    {"event": {"event": "page_started", "page": 1, "total": 3}},
                    {"stdout": "not json at all"}, {"stdout": ""}, {"stdout": "[1, 2]"},
                    {"stdout_hex": "fffe"},
                    {"event": {"event": "error", "error_category": "NETWORK_ERROR", "message": "x"}}], "exit": code})
                self.assertEqual(got, code)
                self.assertEqual([e["event"] for e in events], ["page_started", "error"])
                self.assertIn(b"not json at all\n", out)
                self.assertIn(b"\xff\xfe\n", out)

    def test_stub_blocks_stderr_flood_and_dump(self):
        dump = os.path.join(self.dir, "dump.json")
        code, _, _, err = self.hook({"steps": [{"stderr_flood": 2_000_000}, {"stderr": "最后一行", "repeat": 2},
                                               {"write_blocks": "stub"}, {"dump_run": dump}], "exit": 1},
                                    extra=["--resume", "--pages", "1-2"])
        self.assertEqual(code, 1)
        self.assertGreater(len(err), 2_000_000)
        self.assertTrue(err.endswith("最后一行\n最后一行\n"))
        self.assertEqual(len(fx.read_blocks(self.run_dir)), 1)
        with open(dump, encoding="utf-8") as f:
            run = json.load(f)
        self.assertEqual(run["config"]["case_id"], "case_x")
        self.assertIn("--resume", run["argv"])
        self.assertEqual(run["edition"], "vantrel")

    def test_kill_hang_and_per_input_scripts(self):
        code, _, _, _ = self.hook({"steps": [{"kill": True}]})
        self.assertEqual(code, -9)
        script = {"by_input": {"b.pdf": {"steps": [], "exit": 4}, "*": {"steps": [{"write_blocks": "stub"}]}}}
        self.assertEqual(self.hook(script, name="b.pdf")[0], 4)
        self.assertEqual(self.hook(script, name="a.pdf")[0], 0)
        import subprocess
        import sys
        import time
        proc = subprocess.Popen([sys.executable, fx.ENGINES["vlm"], "--input", "x.pdf", "--output", self.run_dir],
                                cwd=fx.RUNTIME, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=dict(os.environ, VANTREL_ENGINE_SCRIPT='{"steps": [{"event": {"event": "hanging"}}, {"hang": true}]}'))
        # The engine says it reached the step that hangs (its line read whole, within a bound).
        import select
        ready, _, _ = select.select([proc.stdout], [], [], 30)
        self.assertTrue(ready, "the engine said nothing")
        self.assertIn(b'"hanging"', proc.stdout.readline())
        self.assertIsNone(proc.poll())
        proc.kill()
        proc.communicate(timeout=10)
        self.assertEqual(proc.returncode, -9)

    def test_a_tool_never_outlives_its_engine(self):
        import subprocess
        import sys
        import time
        proc = subprocess.Popen([sys.executable, fx.ENGINES["vlm"], "--input", "x.pdf", "--output", self.run_dir],
                                cwd=fx.RUNTIME, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=dict(os.environ, VANTREL_ENGINE_SCRIPT='{"steps": [{"run_tool": ["sleep", "600"]}]}'))

        def children():
            try:
                with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
                    return [int(p) for p in f.read().split()]
            except OSError:
                return []

        gone = fx.process_gone

        deadline = time.monotonic() + 20
        while not children() and time.monotonic() < deadline:
            time.sleep(0.02)
        tools = children()
        self.assertEqual(len(tools), 1)
        proc.kill()
        proc.wait(timeout=10)
        deadline = time.monotonic() + 5
        while not gone(tools[0]) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertTrue(gone(tools[0]), "the tool kept running after its engine was killed")

    def test_continue_runs_the_real_import_after_the_steps(self):
        src = self.src("n.txt", "真实内容".encode())
        code, events, _, err = fx.run_engine("office", src, self.run_dir, env={
            "VANTREL_ENGINE_SCRIPT": json.dumps({"steps": [{"event": {"event": "hook"}}], "continue": True})})
        self.assertEqual(code, 0, err)
        self.assertEqual(events[0]["event"], "hook")
        self.assertIn("qa_completed", [e["event"] for e in events])

    def test_script_file_path_form(self):
        path = fx.write(os.path.join(self.dir, "script.json"), json.dumps({"steps": [], "exit": 6}))
        src = self.src("p.pdf", b"%PDF")
        code, _, _, _ = fx.run_engine("vlm", src, self.run_dir, env={"VANTREL_ENGINE_SCRIPT": path})
        self.assertEqual(code, 6)


class ImageSizeTest(unittest.TestCase):
    def test_png_dimensions(self):
        with tempfile.NamedTemporaryFile(suffix=".png") as f:
            f.write(fx.make_png(7, 3))
            f.flush()
            self.assertEqual(parsers.image_size(f.name), (7, 3))


if __name__ == "__main__":
    unittest.main()
