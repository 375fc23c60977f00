"""Scans read upright in the language of their script, and a page cache that never outlives the
code that made it. (Undeclared text is decoded by the core, which hands the engine the text:
tests/importing/scans_and_text_import_test.cpp.)"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

from core import ocr_reader, parsers, textlayout
from tests import fixtures as fx

HAVE_OCR = (shutil.which("tesseract") is not None and shutil.which("convert") is not None
            and {"osd", "chi_sim", "jpn"} <= parsers.installed_ocr_languages())
CJK_FONT = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc"
ZH_MANUAL = "/usr/share/doc/texlive-doc/latex/lshort-chinese/lshort-zh-cn.pdf"

ZH_LINES = ["第三章 研究设计与方法", "本研究采用工具变量方法估计教育回报率", "张伟教授负责数据分析和模型检验工作"]
JA_LINES = ["第一部 ユーザーズマニュアル", "このマニュアルでは用語と記法を説明します", "テキストファイルの文字コードを判定します"]
# A Japanese page mostly in Latin letters, which OSD names "Latin".
JA_LATIN_LINES = ["LaTeX document class jsarticle の使い方", "Use \\documentclass{jsarticle} と書きます",
                  "The option dvipdfmx は PDF を作るときに使います", "Font settings: \\usepackage{otf} で指定します",
                  "See README and the manual for more details です", "Version 2.1 (2023) changes: bug fixes など"]


def scan(path, lines, rotate=0):
    """A page of text as a scanner gives it: lines drawn in a CJK font, turned by `rotate`."""
    height = max(500, 100 + 100 * len(lines))
    args = ["convert", "-size", f"1200x{height}", "xc:white", "-font", CJK_FONT, "-pointsize", "48", "-fill", "black"]
    for i, line in enumerate(lines):
        args += ["-annotate", f"+50+{100 + 100 * i}", line]
    if rotate:
        args += ["-rotate", str(rotate)]
    subprocess.run(args + [path], check=True, timeout=60)
    return path


def squeezed(text):
    return "".join(text.split())


def cjk_spaces(text):
    """Spaces between two CJK characters."""
    return sum(1 for a, b, c in zip(text, text[1:], text[2:]) if b == " " and textlayout.is_cjk(a) and textlayout.is_cjk(c))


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

    def test_a_japanese_page_osd_names_latin_is_read_with_the_japanese_model(self):
        src = scan(os.path.join(self.dir, "jsclasses.png"), JA_LATIN_LINES)
        self.assertEqual(parsers.detect_orientation(src), (0, "Latin"))
        run_dir = os.path.join(self.dir, "run")
        code, _, _, err = fx.run_engine("vlm", src, run_dir)
        self.assertEqual(code, 0, err)
        text = squeezed(self.page_text(run_dir))
        for words in ("の使い方", "と書きます", "を作るときに使います", "で指定します"):
            self.assertIn(words, text)

    @unittest.skipUnless(os.path.isfile(ZH_MANUAL), "texlive-lang-chinese's lshort-zh-cn manual not installed")
    def test_ocr_of_a_chinese_page_has_no_spaces_the_page_has_not(self):
        # A page of a Chinese manual scanned at 200 dpi: tesseract boxes each character's ink
        # and leaves a space wherever a narrow glyph stands apart ("以 实例来直观 地").
        src = os.path.join(self.dir, "page")
        subprocess.run(["pdftoppm", "-r", "200", "-gray", "-png", "-singlefile", "-f", "20", "-l", "20", ZH_MANUAL, src],
                       check=True, timeout=60)
        run_dir = os.path.join(self.dir, "run")
        code, _, _, err = fx.run_engine("vlm", src + ".png", run_dir)
        self.assertEqual(code, 0, err)
        source = subprocess.run(["pdftotext", "-f", "20", "-l", "20", ZH_MANUAL, "-"], capture_output=True,
                                check=True, timeout=60).stdout.decode()
        stored = "\n".join(b["content_text"] for p in fx.read_blocks(run_dir) for b in p["blocks"])
        self.assertGreater(len(squeezed(stored)), 0.9 * len(squeezed(source)))
        self.assertLessEqual(cjk_spaces(stored), cjk_spaces(source) + 5, stored)

    def test_an_image_only_pdf_is_rendered_at_its_scan_resolution(self):
        # A page scanned at 200 dpi, and a page of text: the scan is rendered at 200 dpi whatever
        # the configured DPI (never scaled up past its pixels), the text page at the configured.
        png = scan(os.path.join(self.dir, "page.png"), ZH_LINES)
        jpeg = os.path.join(self.dir, "page.jpg")
        subprocess.run(["convert", png, "-colorspace", "Gray", "-quality", "85", jpeg], check=True, timeout=60)
        w, h = parsers.image_size(jpeg)
        with open(jpeg, "rb") as f:
            data = f.read()
        pw, ph = w * 72 / 200, h * 72 / 200
        scanned = {"content": f"q {pw} 0 0 {ph} 0 0 cm /Im1 Do Q".encode(), "media": (pw, ph),
                   "image": (w, h, 8, data), "image_filter": "DCTDecode"}
        pdf = fx.write(os.path.join(self.dir, "scan.pdf"),
                       fx.make_pdf_pages([scanned, {"content": b"BT /F1 24 Tf 20 100 Td (text page) Tj ET"}]))
        for dpi in (300, 100):
            with self.subTest(dpi=dpi):
                run_dir = os.path.join(self.dir, f"run{dpi}")
                code, _, _, err = fx.run_engine("vlm", pdf, run_dir, {"options": {"dpi": dpi}})
                self.assertEqual(code, 0, err)
                first, text_page = fx.read_blocks(run_dir)
                self.assertTrue(first["ocr"])
                self.assertLessEqual(abs(first["width"] - w), 1)
                self.assertLessEqual(abs(first["height"] - h), 1)
                self.assertEqual(text_page["width"], round(400 * dpi / 72))
                self.assertIn(squeezed(ZH_LINES[1]), squeezed(self.page_text(run_dir)))
                # Read from the scan's own pixels, stored as the JPEG of the page.
                self.assertEqual(first["image"], "_pages/page-0001.jpg")
                self.assertEqual(parsers.image_size(os.path.join(run_dir, first["image"])), (first["width"], first["height"]))
                self.assertEqual(sorted(os.listdir(os.path.join(run_dir, "_pages"))), ["page-0001.jpg", "page-0002.jpg"])


MONO_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
# A page of a manual with a listing: Chinese lines under lines of code, which tesseract reading
# the whole page in Chinese with English reads as Latin junk ("CARRTHAA CG, 3, atta."), while
# each read on its own reads as Chinese.
CODE_PAGE = [("zh", "声明新的假文。假文名称区分大小写。"), ("code", "\\newzhlipsum{jingyesi}{%"),
             ("zh", "{床前明月光，}，{疑是地上霜。}}"), ("code", "\\zhlipsum*[-][name=jingyesi] %"),
             ("zh", "一般而言，第二节中列出的命令足够使用。")]
CODE_PAGE_SIZE = (1200, 450)


def code_page(path, rotate=0):
    """CODE_PAGE drawn as a scanner gives it (Chinese in a CJK font, code in a monospaced one),
    turned by `rotate`."""
    args = ["convert", "-size", "%dx%d" % CODE_PAGE_SIZE, "xc:white", "-fill", "black", "-pointsize", "40"]
    for i, (kind, line) in enumerate(CODE_PAGE):
        # ImageMagick reads a backslash in the text as an escape.
        text = line.replace("\\", "\\\\")
        args += ["-font", MONO_FONT if kind == "code" else CJK_FONT, "-annotate", f"+50+{80 + 70 * i}", text]
    if rotate:
        args += ["-rotate", str(rotate)]
    subprocess.run(args + [path], check=True, timeout=60)
    return path


# What of the Chinese lines must be read (a brace may be read as a character).
CODE_PAGE_WORDS = ("声明新的假文", "床前明月光", "地上霜", "一般而言，第二节中列出的命")


@unittest.skipUnless(HAVE_OCR and os.path.isfile(CJK_FONT) and os.path.isfile(MONO_FONT),
                     "tesseract (osd, chi_sim, jpn), ImageMagick or the fonts missing")
class DoubtfulLineTest(Case):
    def test_chinese_lines_under_lines_of_code_are_read_as_chinese(self):
        # Turned a quarter, as a sideways scan is: read upright, and no worse than tesseract
        # reads the same image directly.
        src = code_page(os.path.join(self.dir, "listing.png"), 90)
        run_dir = os.path.join(self.dir, "run")
        code, _, _, err = fx.run_engine("vlm", src, run_dir)
        self.assertEqual(code, 0, err)
        text = squeezed(self.page_text(run_dir))
        for words in CODE_PAGE_WORDS:
            self.assertIn(words, text)
        direct = subprocess.run(["tesseract", src, "stdout", "-l", "chi_sim+eng"], capture_output=True, timeout=120,
                                env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout.decode("utf-8", "replace")
        source = "".join(squeezed(line) for _, line in CODE_PAGE)
        self.assertGreaterEqual(in_order_share(source, text), in_order_share(source, squeezed(direct)))
        page = fx.read_blocks(run_dir)[0]
        self.assertEqual((page["width"], page["height"]), CODE_PAGE_SIZE)
        for b in page["blocks"]:
            x1, y1, x2, y2 = b["bbox"]
            self.assertTrue(0 <= x1 < x2 <= CODE_PAGE_SIZE[0] and 0 <= y1 < y2 <= CODE_PAGE_SIZE[1], b["bbox"])

    def test_a_line_read_better_alone_takes_the_place_of_the_first_reading(self):
        page = code_page(os.path.join(self.dir, "listing.png"))
        # The first reading: the page's first line read well, the poem (the third line, drawn
        # at 80 + 2 * 70 = 220 on its base line) read as junk.
        first = tsv(("声明新的假文", 91), ("CRAAA SH, +, (HME. 3", 30))
        first = first.replace("\t10\t50\t300\t30\t", "\t50\t184\t600\t46\t")
        got = parsers.reread_doubtful_lines(page, first, "chi_sim+eng")
        words = [r for r in (row.split("\t") for row in got.splitlines()[1:]) if r[0] == "5"]
        self.assertEqual(words[0][11], "声明新的假文")
        poem = "".join(r[11] for r in words if r[4] == "2")
        self.assertIn("床前明月", poem)
        self.assertIn("地上霜", poem)
        for r in words:
            if r[4] == "2":
                left, top, width, height = (int(v) for v in r[6:10])
                # Boxes in pixels of the page, on the poem's line and its margin (a quarter of
                # its height, 11 pixels).
                self.assertTrue(39 <= left and left + width <= 661 and 173 <= top and top + height <= 241, r)
        # A line of code read with doubt is read again in Latin letters: it stays as the page
        # read it (read alone it would lose its backslash and brackets).
        code = tsv(("声明新的假文", 91), ("\\zhlipsum*[-]", 30))
        code = code.replace("\t10\t50\t300\t30\t", "\t50\t258\t720\t42\t")
        self.assertEqual(parsers.reread_doubtful_lines(page, code, "chi_sim+eng"), code)
        # Nothing doubtful, or a page without CJK text: the reading stays as it was, and no
        # tool runs.
        sure, latin = tsv(("声明新的假文", 91)), tsv(("Results", 95), ("CRAAA SH", 30))
        with mock.patch.object(ocr_reader, "run_tool", side_effect=AssertionError("no tool runs")):
            self.assertEqual(parsers.reread_doubtful_lines(page, sure, "chi_sim+eng"), sure)
            self.assertEqual(parsers.reread_doubtful_lines(page, latin, "chi_sim+eng"), latin)
            self.assertEqual(parsers.reread_doubtful_lines(page, first, "eng"), first)


def in_order_share(line, text):
    """The share of the characters of `line` found in order in `text` (a longest common
    subsequence)."""
    prev = [0] * (len(text) + 1)
    for a in line:
        cur = [0]
        for j, b in enumerate(text):
            cur.append(prev[j] + 1 if a == b else max(prev[j + 1], cur[j]))
        prev = cur
    return prev[-1] / len(line) if line else 1.0


def tsv(*words):
    """tesseract's TSV of lines of one word each, (text, confidence)."""
    rows = ["level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext"]
    for i, (text, conf) in enumerate(words):
        rows.append(f"4\t1\t1\t1\t{i + 1}\t0\t10\t{10 + 40 * i}\t300\t30\t-1\t")
        rows.append(f"5\t1\t1\t1\t{i + 1}\t1\t10\t{10 + 40 * i}\t{30 * len(text)}\t30\t{conf}\t{text}")
    return "\n".join(rows) + "\n"


class ScriptChoiceTest(unittest.TestCase):
    """Which reading of a page is taken, from what the two CJK models read of it."""

    READINGS = {
        # A Chinese page: the Chinese model reads it well but for a formula line; the Japanese
        # model finds no kana in that line, nor on the page.
        "zh": {"chi_sim+eng": tsv(("本研究采用", 92), ("工具变量方法", 90), ("x=y+1", 40)),
               "jpn+eng": tsv(("本研究采用", 60), ("工具変量方法", 55)), "probe": tsv(("x=y+1", 50))},
        # A Japanese page: the Chinese model reads its kana as junk, the Japanese one as kana.
        "ja": {"chi_sim+eng": tsv(("用语", 62), ("说明", 58), ("#%&*", 30)),
               "jpn+eng": tsv(("このマニュアルでは", 93), ("用語と記法を", 91), ("説明します", 94)),
               "probe": tsv(("このマニュアルでは", 90))},
        # A page in Latin letters read well: nothing to doubt.
        "en": {"chi_sim+eng": tsv(("The", 95), ("manual", 94), ("describes", 96)),
               "jpn+eng": tsv(("The", 95), ("manual", 94))},
        # A Chinese page and a Vietnamese one whose doubtful lines the Japanese model reads as a
        # few kana it is unsure of (strokes and accents), as it reads the whole page: no Japanese.
        "zh-junk": {"chi_sim+eng": tsv(("本研究采用", 92), ("工具变量方法", 90), ("─┼──┼─", 35)),
                    "jpn+eng": tsv(("本研究采用", 60), ("ーーレレし", 31), ("リュレレー", 26)),
                    "probe": tsv(("ししリュレレ", 28), ("ーーにに", 25))},
        "vi-junk": {"chi_sim+eng": tsv(("Chương", 62), ("này", 58), ("trình", 55), ("bày", 57)),
                    "jpn+eng": tsv(("Chương", 66), ("なしし", 29), ("trình", 60), ("にし", 31)),
                    "probe": tsv(("しし", 28), ("にしなし", 29))},
        # A Traditional Chinese page: the Simplified model reads it as junk it is unsure of, the
        # Traditional one reads it (and its doubtful lines) well.
        "zh-tw": {"chi_sim+eng": tsv(("劳仑衣普", 35), ("AMR,aOROC", 25), ("认至将指", 30), ("最你更枝", 40)),
                  "chi_tra+eng": tsv(("勞侖衣普桑", 88), ("認至將指點", 86), ("最你更枝", 90)),
                  "probe": tsv(("勞侖衣普桑", 87), ("認至將指點", 85))},
        # A poor scan of a Simplified page: doubtful, and no better read by the Traditional model.
        "zh-poor": {"chi_sim+eng": tsv(("本研究采用", 55), ("工具变量方法", 50), ("x=y+1", 30)),
                    "chi_tra+eng": tsv(("本研究採用", 45), ("工具變量方法", 40)),
                    "probe": tsv(("本研究採用", 52), ("工具變量方", 48))},
    }

    def choose(self, page, first, fail_second=None, with_probe=True, installed=("chi_sim", "jpn", "eng", "osd")):
        asked = []

        def tesseract(langs):
            asked.append(langs)
            if len(asked) == 2 and fail_second == "time":
                raise parsers.ToolOverLimit("tesseract", "no answer")
            if len(asked) == 2 and fail_second == "fail":
                return None
            return self.READINGS[page][langs]

        def probe(langs, boxes):
            asked.append("probe " + langs)
            self.assertTrue(boxes)
            return self.READINGS[page]["probe"]
        with mock.patch.object(ocr_reader, "_INSTALLED", frozenset(installed)):
            got = parsers.read_in_script(tesseract, first, probe if with_probe else None)
        return [k for k, v in self.READINGS[page].items() if v == got], asked

    def test_the_reading_with_kana_is_japanese_and_kana_read_unsure_make_no_japanese(self):
        cases = [  # (page, first languages, second fails, probe, readings taken, what was read)
            ("zh", "chi_sim+eng", None, True, ["chi_sim+eng"], ["chi_sim+eng", "probe jpn+eng"]),
            ("ja", "chi_sim+eng", None, True, ["jpn+eng"], ["chi_sim+eng", "probe jpn+eng", "jpn+eng"]),
            ("ja", "chi_sim+eng", None, False, ["jpn+eng"], ["chi_sim+eng", "jpn+eng"]),
            ("zh", "chi_sim+eng", None, False, ["chi_sim+eng"], ["chi_sim+eng", "jpn+eng"]),
            ("en", "chi_sim+eng", None, True, ["chi_sim+eng"], ["chi_sim+eng"]),
            ("ja", "jpn+eng", None, True, ["jpn+eng"], ["jpn+eng"]),
            ("zh", "jpn+eng", None, True, ["chi_sim+eng"], ["jpn+eng", "chi_sim+eng"]),
            ("en", "jpn+eng", None, True, ["jpn+eng"], ["jpn+eng"]),
            ("ja", "chi_sim+eng", "time", False, ["chi_sim+eng"], ["chi_sim+eng", "jpn+eng"]),
            ("zh", "jpn+eng", "fail", True, ["jpn+eng"], ["jpn+eng", "chi_sim+eng"]),
            # Kana the Japanese model is unsure of make no Japanese: no second reading.
            ("zh-junk", "chi_sim+eng", None, True, ["chi_sim+eng"], ["chi_sim+eng", "probe jpn+eng"]),
            ("vi-junk", "chi_sim+eng", None, True, ["chi_sim+eng"], ["chi_sim+eng", "probe jpn+eng"]),
            ("zh-junk", "chi_sim+eng", None, False, ["chi_sim+eng"], ["chi_sim+eng", "jpn+eng"]),
        ]
        for page, first, fail, with_probe, taken, asked in cases:
            with self.subTest(page=page, first=first, fail=fail, probe=with_probe):
                self.assertEqual(self.choose(page, first, fail, with_probe), (taken, asked))


    def test_a_traditional_chinese_page_is_read_with_the_traditional_model_and_a_simplified_one_never(self):
        installed = ("chi_sim", "chi_tra", "jpn", "eng", "osd")
        cases = [  # (page, readings taken, what was read)
            ("zh-tw", ["chi_tra+eng"], ["chi_sim+eng", "probe jpn+eng", "probe chi_tra+eng", "chi_tra+eng"]),
            # Read well by the Simplified model: the Traditional one reads nothing of it.
            ("zh", ["chi_sim+eng"], ["chi_sim+eng", "probe jpn+eng"]),
            ("en", ["chi_sim+eng"], ["chi_sim+eng"]),
            ("zh-poor", ["chi_sim+eng"], ["chi_sim+eng", "probe jpn+eng", "probe chi_tra+eng"]),
            ("ja", ["jpn+eng"], ["chi_sim+eng", "probe jpn+eng", "jpn+eng"]),
        ]
        for page, taken, asked in cases:
            with self.subTest(page=page):
                self.assertEqual(self.choose(page, "chi_sim+eng", installed=installed), (taken, asked))
        # Without the Traditional model the page stays as the Simplified one read it.
        self.assertEqual(self.choose("zh-tw", "chi_sim+eng"), (["chi_sim+eng"], ["chi_sim+eng", "probe jpn+eng"]))


ZHLIPSUM = "/usr/share/texlive/texmf-dist/tex/latex/zhlipsum/zhlipsum-utf8.def"
TC_FONT, SC_FONT = "Noto-Serif-CJK-TC", "Noto-Serif-CJK-SC"


def zhlipsum_text(kind, chars=288):
    """The first `chars` characters of the dummy text of zhlipsum (texlive-lang-chinese) in its
    "trad" (Traditional) or "simp" (Simplified) paragraphs."""
    with open(ZHLIPSUM, encoding="utf-8") as f:
        text = f.read()
    part = text[text.index(f"+newzhlipsum < {kind} >"):]
    return "".join(re.findall(r"<([^<>\n]{50,})>", part))[:chars]


def text_scan(path, text, font, per_line=24):
    """A 300 dpi scan of `text` set in `font` (an ImageMagick font name), `per_line` characters a
    line."""
    lines = [text[i:i + per_line] for i in range(0, len(text), per_line)]
    subprocess.run(["convert", "-units", "PixelsPerInch", "-density", "300", "-font", font, "-pointsize", "12",
                    "-background", "white", "-fill", "black", "label:" + "\n".join(lines), "-bordercolor", "white",
                    "-border", "90x90", "-colorspace", "Gray", "-depth", "8", path], check=True, timeout=60)
    return path


def have_fonts(*names):
    if shutil.which("convert") is None:
        return False
    listed = subprocess.run(["convert", "-list", "font"], capture_output=True, timeout=60).stdout.decode("utf-8", "replace")
    return all(f"Font: {n}\n" in listed for n in names)


@unittest.skipUnless(HAVE_OCR and "chi_tra" in parsers.installed_ocr_languages() and os.path.isfile(ZHLIPSUM)
                     and have_fonts(TC_FONT, SC_FONT), "tesseract's chi_tra, zhlipsum or the Noto CJK TC/SC fonts missing")
class TraditionalChineseScanTest(Case):
    def read_with_languages(self, image):
        """ocr_layout's text of an image, and the languages of every tesseract reading it made."""
        langs = []
        real = parsers.run_tool

        def run_tool(args, *a, **k):
            if args[0] == "tesseract" and "-l" in args:
                langs.append(args[args.index("-l") + 1])
            return real(args, *a, **k)
        with mock.patch.object(ocr_reader, "run_tool", run_tool):
            layout = parsers.ocr_layout(image)
        return squeezed("".join(b["content_text"] for b in textlayout.layout_blocks(layout, ocr=True))), langs

    def test_a_traditional_chinese_scan_is_stored_as_the_traditional_model_reads_it(self):
        source = zhlipsum_text("trad")
        src = text_scan(os.path.join(self.dir, "trad.png"), source, TC_FONT)
        run_dir = os.path.join(self.dir, "run")
        code, _, _, err = fx.run_engine("vlm", src, run_dir)
        self.assertEqual(code, 0, err)
        stored = squeezed(self.page_text(run_dir))
        # The Simplified model reads a fifth of it; the Traditional one all but a few characters.
        self.assertGreater(in_order_share(source, stored), 0.75, stored)
        for words in ("認至將指點效則機", "段然取向使張規軍證回"):
            self.assertIn(words, stored)

    def test_a_simplified_chinese_scan_is_never_read_by_the_traditional_model(self):
        source = zhlipsum_text("simp")
        text, langs = self.read_with_languages(text_scan(os.path.join(self.dir, "simp.png"), source, SC_FONT))
        self.assertGreater(in_order_share(source, text), 0.85, text)
        self.assertTrue(langs, "tesseract read the page")
        self.assertFalse([l for l in langs if "chi_tra" in l], langs)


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
        reader_py = os.path.join(runtime, "core", "text_reader.py")
        with open(reader_py, encoding="utf-8") as f:
            code = f.read()
        old = "    pager.add(text, markdown, btype=btype)"
        self.assertIn(old, code)
        with open(reader_py, "w", encoding="utf-8") as f:
            f.write(code.replace(old, "    pager.add(text + '（新版）', markdown, btype=btype)"))
        self.assertEqual(run(), ([False], "第一段文字。（新版）"))


if __name__ == "__main__":
    unittest.main()
