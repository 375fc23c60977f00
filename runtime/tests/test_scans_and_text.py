"""Scans read upright in the language of their script, and a page cache that never outlives the
code that made it. (Undeclared text is decoded by the core, which hands the engine the text:
tests/importing/scans_and_text_import_test.cpp.)"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from core import parsers
from tests import fixtures as fx

HAVE_OCR = (shutil.which("tesseract") is not None and shutil.which("convert") is not None
            and {"osd", "chi_sim", "jpn"} <= parsers.installed_ocr_languages())
CJK_FONT = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc"

ZH_LINES = ["第三章 研究设计与方法", "本研究采用工具变量方法估计教育回报率", "张伟教授负责数据分析和模型检验工作"]
JA_LINES = ["第一部 ユーザーズマニュアル", "このマニュアルでは用語と記法を説明します", "テキストファイルの文字コードを判定します"]


def scan(path, lines, rotate=0):
    """A page of text as a scanner gives it: lines drawn in a CJK font, turned by `rotate`."""
    args = ["convert", "-size", "1200x500", "xc:white", "-font", CJK_FONT, "-pointsize", "48", "-fill", "black"]
    for i, line in enumerate(lines):
        args += ["-annotate", f"+50+{100 + 100 * i}", line]
    if rotate:
        args += ["-rotate", str(rotate)]
    subprocess.run(args + [path], check=True, timeout=60)
    return path


def squeezed(text):
    return "".join(text.split())


class Case(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name

    def page_text(self, run_dir):
        return "".join(b["content_text"] for p in fx.read_blocks(run_dir) for b in p["blocks"])


@unittest.skipUnless(HAVE_OCR and os.path.isfile(CJK_FONT), "tesseract (osd, chi_sim, jpn), ImageMagick or the CJK font missing")
class ScanTest(Case):
    def test_a_sideways_scan_is_read_upright_and_its_image_stands_upright(self):
        for rotate in (90, 270):
            with self.subTest(rotate=rotate):
                src = scan(os.path.join(self.dir, f"scan{rotate}.png"), ZH_LINES, rotate)
                run_dir = os.path.join(self.dir, f"run{rotate}")
                code, events, _, err = fx.run_engine("vlm", src, run_dir)
                self.assertEqual(code, 0, err)
                page = fx.read_blocks(run_dir)[0]
                text = squeezed(self.page_text(run_dir))
                for line in ZH_LINES[1:]:
                    self.assertIn(squeezed(line), text)
                # The stored page image is the upright one, and the boxes lie on it.
                self.assertEqual((page["width"], page["height"]), (1200, 500))
                self.assertEqual(parsers.image_size(os.path.join(run_dir, page["image"])), (1200, 500))
                self.assertTrue(page["ocr"])
                for b in page["blocks"]:
                    x1, y1, x2, y2 = b["bbox"]
                    self.assertTrue(0 <= x1 < x2 <= 1200 and 0 <= y1 < y2 <= 500, b["bbox"])
                # The source itself is never turned.
                self.assertEqual(parsers.image_size(src), (500, 1200))

    def test_a_japanese_scan_is_read_with_the_japanese_model(self):
        src = scan(os.path.join(self.dir, "manual.png"), JA_LINES, 180)
        run_dir = os.path.join(self.dir, "run")
        code, _, _, err = fx.run_engine("vlm", src, run_dir)
        self.assertEqual(code, 0, err)
        text = squeezed(self.page_text(run_dir))
        for line in JA_LINES:
            self.assertIn(squeezed(line), text)

    def test_images_too_small_or_empty_for_orientation_are_read_as_they_are(self):
        cases = [("tiny.png", fx.make_png(40, 20)), ("blank.png", fx.make_png(800, 800, gray=255))]
        for name, data in cases:
            with self.subTest(name):
                src = fx.write(os.path.join(self.dir, name), data)
                self.assertEqual(parsers.detect_orientation(src), (0, None))
                run_dir = os.path.join(self.dir, "run_" + name)
                code, _, _, err = fx.run_engine("vlm", src, run_dir)
                self.assertEqual(code, 0, err)
                self.assertEqual(fx.read_blocks(run_dir)[0]["blocks"][0]["content_text"], "")

    def test_a_region_of_a_japanese_page_is_read_with_the_japanese_model(self):
        page = scan(os.path.join(self.dir, "page.png"), JA_LINES)
        script = os.path.join(fx.RUNTIME, "engines", "vlm-scan-transcription", "scripts", "local_ocr.py")
        proc = subprocess.run([sys.executable, script, "--image", page, "--crop", "0,0.3,1,0.5", "--rotation", "0",
                               "--direction", "ltr", "--engine", "auto"], stdin=subprocess.DEVNULL,
                              capture_output=True, cwd=fx.RUNTIME, timeout=120)
        reply = json.loads(proc.stdout)
        self.assertTrue(reply["ok"], reply)
        self.assertIn(squeezed(JA_LINES[1]), squeezed(reply["text"]))

    def test_languages_follow_the_script(self):
        self.assertEqual(parsers.ocr_languages("Japanese"), "jpn+eng")
        for script in ("Han", "Latin", None):
            self.assertEqual(parsers.ocr_languages(script), "chi_sim+eng")


class PageCacheTest(Case):
    def test_a_change_of_the_reading_code_makes_the_pages_again(self):
        # A copy of the runtime whose plain-text reader marks its paragraphs, as an updated
        # engine would read them differently.
        runtime = os.path.join(self.dir, "runtime")
        for part in ("core", "engines"):
            shutil.copytree(os.path.join(fx.RUNTIME, part), os.path.join(runtime, part))
        script = os.path.join(runtime, "engines", "office-parsing", "scripts", "office_runner.py")
        src = fx.write(os.path.join(self.dir, "notes.txt"), "第一段文字。\n".encode())
        run_dir = os.path.join(self.dir, "run")
        handed = fx.core_handoff(src, run_dir)

        def run():
            proc = subprocess.run([sys.executable, script, "--input", src, "--output", run_dir, "--config-stdin",
                                   "--event-stream", "--resume", *handed], input=b"{}", capture_output=True, cwd=runtime,
                                  env=dict(os.environ, PYTHONUTF8="1"), timeout=120)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            events = [json.loads(l) for l in proc.stdout.splitlines() if l.strip()]
            cached = [e["cached"] for e in events if e["event"] == "page_done"]
            return cached, self.page_text(run_dir)

        self.assertEqual(run(), ([False], "第一段文字。"))
        self.assertEqual(run(), ([True], "第一段文字。"))
        parsers_py = os.path.join(runtime, "core", "parsers.py")
        with open(parsers_py, encoding="utf-8") as f:
            code = f.read()
        old = "    pager.add(text, markdown, btype=btype)"
        self.assertIn(old, code)
        with open(parsers_py, "w", encoding="utf-8") as f:
            f.write(code.replace(old, "    pager.add(text + '（新版）', markdown, btype=btype)"))
        self.assertEqual(run(), ([False], "第一段文字。（新版）"))


if __name__ == "__main__":
    unittest.main()
