"""The PDF engine against hostile and large PDFs made at test time: every page is made within
the memory and time bounds of its tools, a page beyond them is stored with a note (one whose
image alone is beyond them keeps its text) and the import goes on, blank pages skip OCR, and
pages come out in order whatever the workers."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

from core import parsers
from tests import fixtures as fx

HAVE_POPPLER = all(shutil.which(t) for t in ("pdfinfo", "pdftotext", "pdftoppm"))
GB = 1024 ** 3


def tree_rss(root):
    """Resident bytes of a process and all its descendants, read from /proc (each process lists
    the children its threads started, so only the tree is read, not every process of the machine)."""
    tree, level = {root}, [root]
    while level:
        level = [c for pid in level for c in fx.child_pids(pid) if c not in tree]
        tree.update(level)
    total = 0
    for pid in tree:
        try:
            with open(f"/proc/{pid}/statm") as f:
                total += int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        except (OSError, ValueError, IndexError):
            pass
    return total


def run_measured(pdf, run_dir, config, env=None, timeout=120):
    """Runs the PDF engine the way the core does, polling the resident size of its process tree;
    answers (exit code, events, stderr, peak bytes, seconds)."""
    full_env = dict(os.environ, PYTHONUTF8="1", PYTHONIOENCODING="utf-8")
    full_env.pop("VANTREL_ENGINE_SCRIPT", None)
    full_env.update(env or {})
    started = time.monotonic()
    proc = subprocess.Popen([sys.executable, fx.ENGINES["vlm"], "--input", pdf, "--output", run_dir,
                             "--config-stdin", "--event-stream"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=fx.RUNTIME, env=full_env)
    peak = [0]
    stop = threading.Event()

    def poll():
        while not stop.is_set():
            peak[0] = max(peak[0], tree_rss(proc.pid))
            stop.wait(0.01)

    watcher = threading.Thread(target=poll, daemon=True)
    watcher.start()
    try:
        out, err = proc.communicate(json.dumps(config).encode(), timeout=timeout)
    finally:
        stop.set()
        watcher.join()
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    events = [json.loads(line) for line in out.decode("utf-8").splitlines() if line.startswith("{")]
    return proc.returncode, events, err.decode("utf-8", "replace"), peak[0], time.monotonic() - started


TEXT = b"BT /F1 24 Tf 20 100 Td (after the hard page) Tj ET"


class _Ctx:
    def __init__(self, run_dir):
        self.run_dir = run_dir
        self.input = None
        self.tool_errors = []


@unittest.skipUnless(HAVE_POPPLER, "poppler-utils not installed")
class PdfBoundsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.run_dir = os.path.join(self.tmp.name, "run")

    def tearDown(self):
        self.tmp.cleanup()

    def pdf(self, pages):
        return fx.write(os.path.join(self.tmp.name, "src", "doc.pdf"), fx.make_pdf_pages(pages))

    def figure_pdf(self, n, words):
        """A journal page: a line of text, and a figure of an n x n image (all zero bits, black)
        over the lower half of the page; then a page of text."""
        figure = {"content": b"BT /F1 12 Tf 20 150 Td (" + words + b") Tj ET\nq 400 0 0 100 0 0 cm /Im1 Do Q",
                  "image": (n, n, 1, fx.deflated_zeros(n * n // 8))}
        return self.pdf([figure, {"content": TEXT}])

    def assert_noted_and_went_on(self, code, events, err):
        self.assertEqual(code, 0, err)
        pages = fx.read_blocks(self.run_dir)
        self.assertEqual([p["page"] for p in pages], [1, 2])
        self.assertIn("过大", pages[0]["unextracted"]["reason"])
        self.assertEqual(pages[0]["unextracted"]["cause"], "page_too_large")
        self.assertIn("未能渲染", pages[0]["blocks"][0]["content_markdown"])
        self.assertNotIn("unextracted", pages[1])
        self.assertEqual(pages[1]["blocks"][0]["content_text"], "after the hard page")
        self.assertEqual([e["page"] for e in events if e["event"] == "content_unavailable"], [1])
        with open(os.path.join(self.run_dir, "qa_report.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["unextracted_pages"], [1])

    def test_page_with_a_100_mb_content_stream_is_noted_with_the_tree_under_1_gb(self):
        op = b"BT /F1 12 Tf 10 10 Td (x) Tj ET\n"
        big = op * (100 * 1024 * 1024 // len(op))
        pdf = self.pdf([{"content": big, "deflate": True}, {"content": TEXT}])
        code, events, err, peak, _ = run_measured(pdf, self.run_dir, {"options": {"dpi": 150}},
                                                  env={parsers.PAGE_SECONDS_ENV: "20"})
        self.assert_noted_and_went_on(code, events, err)
        self.assertLess(peak, GB, f"peak resident size of the engine's process tree: {peak} bytes")

    def test_image_bomb_page_is_noted_within_its_time_bound(self):
        # A 60,000 x 60,000 image in 450 KB: the renderer needs over ten seconds to scale it down.
        n = 60000
        bomb = {"content": b"q 400 0 0 200 0 0 cm /Im1 Do Q", "image": (n, n, 1, fx.deflated_zeros(n * n // 8))}
        pdf = self.pdf([bomb, {"content": TEXT}])
        code, events, err, _, seconds = run_measured(pdf, self.run_dir, {"options": {"dpi": 150}},
                                                     env={parsers.PAGE_SECONDS_ENV: "1"})
        self.assert_noted_and_went_on(code, events, err)
        self.assertLess(seconds, 6, "the bomb page took longer than its bound allows")

    def test_a_page_whose_image_runs_past_its_bound_keeps_its_text_and_is_listed(self):
        # A journal page: its text layer reads at once, its figure (a 60,000 x 60,000 image)
        # takes the renderer over ten seconds; the bound is one second.
        pdf = self.figure_pdf(60000, b"Results of the heavy figure page")
        code, events, err, _, seconds = run_measured(pdf, self.run_dir, {"options": {"dpi": 150}},
                                                     env={parsers.PAGE_SECONDS_ENV: "1"})
        self.assertEqual(code, 0, err)
        self.assertLess(seconds, 8, "the figure page took longer than its bound allows")
        heavy, after = fx.read_blocks(self.run_dir)
        self.assertEqual([b["content_text"] for b in heavy["blocks"]], ["Results of the heavy figure page"])
        self.assertNotIn("unextracted", heavy)
        self.assertIsNone(heavy["image"])
        self.assertIn("页面图像缺失", heavy["image_missing"])
        self.assertIsNotNone(after["image"])
        self.assertNotIn("image_missing", after)
        # Counted in the check, never passed, and not reported as content unavailable.
        done = [e for e in events if e["event"] == "qa_completed"][0]
        self.assertEqual((done["imageless_pages"], done["unextracted_pages"]), (1, 0))
        self.assertEqual([e for e in events if e["event"] == "content_unavailable"], [])
        with open(os.path.join(self.run_dir, "qa_report.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["imageless_pages"], [1])
        # Stored with its text, findable, and on the verification list with the reason.
        vault = os.path.join(self.tmp.name, "vault")
        db = fx.new_db(vault)
        code, _, err = fx.run_cli(db, vault, "ingest", "--case-id", "case_t1", "--output-dir", self.run_dir,
                                  "--source-file", pdf, "--replace")
        self.assertEqual(code, 0, err)
        rows = fx.query(db, "SELECT p.seq_page_num, v.prompt_message FROM pending_verifications v"
                            " JOIN pages p ON p.id = v.page_id")
        self.assertEqual([r[0] for r in rows], [1])
        self.assertIn("缺少页面图像", rows[0][1])
        self.assertEqual(fx.query(db, "SELECT COUNT(*) FROM blocks_fts WHERE blocks_fts MATCH '\"heavy figure\"'")[0][0], 1)

    def test_a_page_whose_large_figure_renders_within_its_bound_keeps_its_image_with_the_figure(self):
        # The same kind of page under the engine's own bound: a 20,000 x 20,000 figure takes the
        # renderer a second or two, and the page is stored with its image, the figure drawn on it.
        pdf = self.figure_pdf(20000, b"Results of the large figure page")
        code, events, err, _, _ = run_measured(pdf, self.run_dir, {"options": {"dpi": 150}})
        self.assertEqual(code, 0, err)
        heavy, after = fx.read_blocks(self.run_dir)
        self.assertEqual([b["content_text"] for b in heavy["blocks"]], ["Results of the large figure page"])
        self.assertIsNotNone(heavy["image"])
        self.assertNotIn("image_missing", heavy)
        self.assertIsNotNone(after["image"])
        done = [e for e in events if e["event"] == "qa_completed"][0]
        self.assertEqual((done["status"], done["imageless_pages"], done["unextracted_pages"]), ("done", 0, 0))
        # The figure (all zero bits: black) fills the lower half of the page image.
        gray = os.path.join(self.tmp.name, "page.pgm")
        subprocess.run(["convert", os.path.join(self.run_dir, heavy["image"]), "-colorspace", "Gray", "-depth", "8", gray],
                       check=True, timeout=60)
        w, h, pixels = parsers.read_pgm(gray)
        lower = pixels[(h * 3 // 4) * w:]
        self.assertLess(sum(lower) / len(lower), 40)

    def test_a_page_without_its_image_keeps_its_text_or_says_it_has_none(self):
        # Why the image is missing, and whether the page has a text layer: a page with text
        # keeps it and says its image is missing; one without says it has neither, rather than
        # being stored empty without a word.
        words = [[[("Words", 10.0, 10.0, 50.0, 22.0), ("stay", 54.0, 10.0, 80.0, 22.0)]]]
        cases = [  # (layout, why, ok, text, image note, reason not extracted)
            (words, "too_large", True, "Words stay", parsers.IMAGE_MISSING["too_large"], None),
            (words, "failed", False, "Words stay", parsers.IMAGE_MISSING["failed"], None),
            ([], "too_large", True, "", None, parsers.TOO_LARGE_REASON),
            ([], "failed", False, "", None, parsers.NO_TEXT_NO_IMAGE),
        ]
        for layout, why, want_ok, text, note, reason in cases:
            with self.subTest(text=bool(layout), why=why):
                rec, ok = parsers.read_pdf_page(_Ctx(self.run_dir), 1, parsers.TextLayer(400.0, 200.0, layout), True,
                                                None, False, why)
                self.assertEqual(ok, want_ok)
                self.assertEqual(" ".join(b["content_text"] for b in rec["blocks"]), text)
                self.assertIsNone(rec["image"])
                self.assertEqual(rec.get("image_missing"), note)
                self.assertEqual(rec.get("image_missing_kind"), why if note else None)
                self.assertEqual((rec.get("unextracted") or {}).get("reason"), reason)

    def jpx_bomb_pdf(self, n):
        """A page drawing an n x n JPEG 2000 image of under a hundred bytes, and a page of text."""
        bomb = {"content": b"q 400 0 0 200 0 0 cm /Im1 Do Q", "image": (n, n, 8, fx.j2k_codestream(n, n)),
                "image_filter": "JPXDecode"}
        return self.pdf([bomb, {"content": TEXT}])

    def test_jpeg_2000_bomb_page_is_noted_within_its_time_bound_with_the_tree_under_1_gb(self):
        # 60,000 x 60,000: the decoder cannot hold it within the memory bound (unbounded, it
        # takes 14 GB), and the renderer then takes over ten seconds over the page without it.
        pdf = self.jpx_bomb_pdf(60000)
        code, events, err, peak, seconds = run_measured(pdf, self.run_dir, {"options": {"dpi": 150}},
                                                        env={parsers.PAGE_SECONDS_ENV: "2"})
        self.assert_noted_and_went_on(code, events, err)
        self.assertLess(seconds, 7, "the bomb page took longer than its bound allows")
        self.assertLess(peak, GB, f"peak resident size of the engine's process tree: {peak} bytes")

    def test_jpeg_2000_image_the_decoder_cannot_hold_is_noted_not_stored_blank(self):
        # 20,000 x 20,000 needs 1.6 GB to decode: the renderer gives the image up within its time
        # bound and draws the page without it, which must not pass for a blank page.
        code, events, err, _, _ = run_measured(self.jpx_bomb_pdf(20000), self.run_dir, {"options": {"dpi": 150}})
        self.assert_noted_and_went_on(code, events, err)

    def test_blank_pages_are_stored_blank_without_ocr(self):
        # 300 blank A4 pages at 300 dpi, and one page of ink without a text layer among them.
        blank = {"content": b"", "media": (595, 842)}
        ink = {"content": b"0 0 0 rg 100 100 300 300 re f", "media": (595, 842)}
        pdf = self.pdf([blank] * 150 + [ink] + [blank] * 149)
        bare = os.path.join(self.tmp.name, "bin")  # a PATH without tesseract: OCR cannot run at all
        os.makedirs(bare)
        for tool in ("pdfinfo", "pdftotext", "pdftoppm", "stdbuf"):
            if shutil.which(tool):
                os.symlink(shutil.which(tool), os.path.join(bare, tool))
        code, events, err, _, seconds = run_measured(pdf, self.run_dir, {"options": {"dpi": 300, "workers": 4}},
                                                     env={"PATH": bare})
        self.assertEqual(code, 0, err)
        pages = fx.read_blocks(self.run_dir)
        self.assertEqual(len(pages), 300)
        self.assertEqual([p["page"] for p in pages if p["layout_overview"] != parsers.BLANK_OVERVIEW], [151])
        self.assertEqual([e["page"] for e in events if e["event"] == "content_unavailable"], [151])
        self.assertTrue(all(p["image"] == f"_pages/page-{p['page']:04d}.jpg" for p in pages))
        self.assertLess(seconds, 60)

    def test_pages_come_in_order_across_workers_and_resume_reuses_them(self):
        texts = [f"Page number {i}" for i in range(1, 41)]
        pdf = fx.write(os.path.join(self.tmp.name, "src", "doc.pdf"), fx.make_pdf(texts))
        code, events, _, err = fx.run_engine("vlm", pdf, self.run_dir, {"options": {"dpi": 72, "workers": 3}})
        self.assertEqual(code, 0, err)
        steps = [(e["event"], e["page"]) for e in events if e["event"] in ("page_started", "page_done")]
        self.assertEqual(steps, [(kind, n) for n in range(1, 41) for kind in ("page_started", "page_done")])
        pages = fx.read_blocks(self.run_dir)
        self.assertEqual([p["blocks"][0]["content_text"] for p in pages], texts)
        self.assertEqual({p["image"].rsplit(".", 1)[1] for p in pages}, {"jpg"})
        self.assertEqual(sorted(os.listdir(os.path.join(self.run_dir, "_pages"))),
                         [f"page-{n:04d}.jpg" for n in range(1, 41)])
        code, events, _, err = fx.run_engine("vlm", pdf, self.run_dir, {"options": {"dpi": 72, "workers": 3}},
                                             extra=["--resume"])
        self.assertEqual(code, 0, err)
        self.assertEqual({e["cached"] for e in events if e["event"] == "page_done"}, {True})

    def test_page_beyond_the_pixel_bound_is_rendered_at_a_lower_dpi(self):
        pdf = self.pdf([{"content": TEXT, "media": (5000, 5000)}, {"content": TEXT}])
        code, _, _, err = fx.run_engine("vlm", pdf, self.run_dir, {"options": {"dpi": 300}})
        self.assertEqual(code, 0, err)
        big, small = fx.read_blocks(self.run_dir)
        self.assertLessEqual(big["width"] * big["height"], parsers.MAX_PAGE_PIXELS)
        self.assertGreater(big["width"], 1000)
        self.assertIn("DPI", big["layout_overview"])
        self.assertEqual((small["width"], small["height"]), (1667, 834))
        self.assertIsNone(small["layout_overview"])
        # The text layer's boxes follow the smaller image.
        self.assertLess(big["blocks"][0]["bbox"][2], big["width"])


@unittest.skipUnless(shutil.which("tesseract"), "tesseract not installed")
class DeflatedZerosTest(unittest.TestCase):
    def test_the_stream_holds_exactly_that_many_zeros_and_its_checksum(self):
        piece = 1 << 20
        for size in (0, 1, 65521, piece - 1, piece, piece + 1, 3 * piece + 17):
            with self.subTest(size=size):
                d = zlib.decompressobj()
                self.assertEqual(d.decompress(fx.deflated_zeros(size)), bytes(size))  # checks the checksum too
                self.assertTrue(d.eof)
                self.assertEqual(d.unused_data, b"")


class ImageBoundsTest(unittest.TestCase):
    def test_image_whose_ocr_runs_past_its_bound_is_noted(self):
        with tempfile.TemporaryDirectory() as tmp:
            png = fx.write(os.path.join(tmp, "scan.png"), fx.make_png(2000, 2000))
            run_dir = os.path.join(tmp, "run")
            code, events, _, err = fx.run_engine("vlm", png, run_dir, env={parsers.PAGE_SECONDS_ENV: "0.001"})
            self.assertEqual(code, 0, err)
            page = fx.read_blocks(run_dir)[0]
            self.assertEqual((page["image"], page["width"]), ("_pages/page-0001.png", 2000))
            self.assertIn("过大", page["unextracted"]["reason"])
            self.assertEqual([e["event"] for e in events if e["event"] == "content_unavailable"], ["content_unavailable"])


class ToolThreadsTest(unittest.TestCase):
    def test_every_tool_runs_on_one_thread_unless_told_otherwise(self):
        show = [sys.executable, "-c", "import os; print(os.environ.get('OMP_THREAD_LIMIT'))"]
        for env, expected in [(None, b"1"), ({"OTHER": "x"}, b"1"), ({"OMP_THREAD_LIMIT": "3"}, b"3")]:
            code, out, _ = parsers.run_tool(show, timeout=30, env=env)
            self.assertEqual((code, out.strip()), (0, expected), env)


class PdfRangesTest(unittest.TestCase):
    def test_runs_of_consecutive_pages(self):
        cases = [
            (list(range(1, 101)), 5, [list(range(i, i + 10)) for i in range(1, 101, 10)]),
            (list(range(1, 1001)), 5, [list(range(i, min(i + 12, 1001))) for i in range(1, 1001, 12)]),
            ([1, 2, 3, 7, 8], 1, [[1, 2, 3], [7, 8]]),
            ([4], 5, [[4]]),
            ([], 5, []),
        ]
        for nums, workers, want in cases:
            with self.subTest(n=len(nums), workers=workers):
                self.assertEqual(parsers.pdf_ranges(nums, workers), want)

    def test_with_a_shared_budget_a_document_makes_as_many_runs_as_its_share(self):
        cases = [
            (list(range(1, 6)), 5, 1, [[1, 2, 3, 4, 5]]),
            (list(range(1, 13)), 5, 1, [list(range(1, 13))]),
            (list(range(1, 13)), 5, 3, [[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12]]),
            (list(range(1, 31)), 5, 1, [list(range(1, 13)), list(range(13, 25)), list(range(25, 31))]),
            ([1, 2, 3, 7, 8], 5, 1, [[1, 2, 3], [7, 8]]),
            ([4], 5, 2, [[4]]),
            ([], 5, 1, []),
        ]
        for nums, workers, share, want in cases:
            with self.subTest(n=len(nums), share=share):
                self.assertEqual(parsers.pdf_ranges(nums, workers, share), want)

    def test_a_run_of_pages_is_split_into_one_document_per_page(self):
        head = '<html><body><doc>\n'
        pages = ['<page width="10" height="20"><flow/></page>\n', '<page width="30" height="40"></page>\n']
        xml = head + "".join(pages) + "</doc></body></html>\n"
        split = parsers._split_bbox_pages(xml)
        self.assertEqual(split, [head + p.rstrip("\n") + "\n</doc></body></html>\n" for p in pages])
        # A run that ended inside its second page gives only the first.
        self.assertEqual(len(parsers._split_bbox_pages(head + pages[0] + '<page width="1"')), 1)


if __name__ == "__main__":
    unittest.main()
