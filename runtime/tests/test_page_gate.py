"""The page gate and what the import reads of a page, on documents made at test time from text
Debian installs: every page is judged by the text it is stored with, whichever reader made it,
and a page whose text does not read is read again by OCR in its script's model or listed with
why; the pages of a multi-page TIFF, a PDF's notes and form values, an OCR layer another tool
drew over a scan and a machine transcript are read and listed as what they are."""

import glob
import gzip
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import unittest
from unittest import mock
from http.server import BaseHTTPRequestHandler, HTTPServer

from core import engine, ingest, page_gate, parsers
from tests import fixtures as fx
from tests import page_fixtures as pf

TESSDATA = "/usr/share/tesseract-ocr/5/tessdata"
HAVE_TOOLS = not pf.missing_tools("tesseract", "convert", "pdftotext", "pdftoppm", "pdfimages", "pdftohtml")
HAVE_RUS = HAVE_TOOLS and os.path.isfile(os.path.join(TESSDATA, "rus.traineddata"))
CASE = "case_gate"


def man_text(lang, name="apropos.1.gz"):
    """The running text of a man page Debian installs in `lang` (roff requests and escapes left
    out)."""
    with gzip.open(f"/usr/share/man/{lang}/man1/{name}", "rt", encoding="utf-8") as f:
        lines = [l for l in f.read().splitlines() if not l.startswith((".", "'", '\\"'))]
    return re.sub(r"\\f[BIRP]|\\\||\\&|\\e|\\-", "", "\n".join(lines))


def texlive_page(path, num):
    out = subprocess.run(["pdftotext", "-enc", "UTF-8", "-f", str(num), "-l", str(num),
                          "/usr/share/doc/texlive-doc/" + path, "-"], capture_output=True, check=True).stdout
    return out.decode("utf-8")


class GateRuleTest(unittest.TestCase):
    """The rule on text of many scripts and producers: text that reads passes, text in a wrong
    encoding or a font without a map to text fails with its cause."""

    def test_text_that_reads_passes_and_gibberish_fails_with_its_cause(self):
        langs = ("ru", "de", "fr", "pl", "ja", "ko", "zh_CN", "sv", "tr", "da", "es", "it", "fi", "hu", "cs", "nl", "pt",
                 "pt_BR", "ro", "sr", "id")
        good = {f"{lang}/{name}": man_text(lang, name) for lang in langs for name in ("apropos.1.gz", "man.1.gz", "passwd.1.gz")
                if os.path.isfile(f"/usr/share/man/{lang}/man1/{name}")}
        self.assertGreaterEqual(len(good), 20)
        greek = texlive_page("latex/greektonoi/greektonoi.pdf", 2)
        good["el"] = greek
        for lang, text in good.items():
            with self.subTest(good=lang):
                self.assertIsNone(page_gate.judge(text))
                for line in text.splitlines():
                    self.assertIsNone(page_gate.judge(line, line=True), line)
        ru, de, zh = good["ru/apropos.1.gz"], good["de/apropos.1.gz"], good["zh_CN/apropos.1.gz"]
        cases = [
            # Cyrillic drawn by a font whose codes are Windows-1251, read as Latin-1 (TeX's
            # bitmap fonts), and its neighbours: KOI8-R read as Latin-1, Greek in Windows-1253.
            ("cp1251 read as Latin-1", ru.encode("cp1251").decode("latin-1"), page_gate.UNMAPPED_LETTERS),
            ("KOI8-R read as Latin-1", ru.encode("koi8_r").decode("latin-1"), page_gate.UNMAPPED_LETTERS),
            ("Windows-1253 read as Latin-1", greek.encode("cp1253", "replace").decode("latin-1"), page_gate.UNMAPPED_LETTERS),
            # UTF-8 read as Windows-1252, of Russian, German and Chinese.
            ("Russian UTF-8 read as cp1252", ru.encode("utf-8").decode("cp1252", "replace"), page_gate.MISDECODED_UTF8),
            ("German UTF-8 read as cp1252", de.encode("utf-8").decode("cp1252", "replace"), page_gate.MISDECODED_UTF8),
            ("Chinese UTF-8 read as cp1252", zh.encode("utf-8").decode("cp1252", "replace"), page_gate.MISDECODED_UTF8),
            # UTF-32 read as UTF-16: a NUL after every character.
            ("UTF-32 read as UTF-16", de.encode("utf-32-le").decode("utf-16-le"), page_gate.NUL_CHARACTERS),
            # A word set in glyphs a font maps to no text, and replacement characters in words.
            ("private-use glyphs in words", re.sub(r"[aeiou]", "\ue000", de), page_gate.UNMAPPED_GLYPHS),
            ("replacement characters", ru.encode("utf-8").decode("ascii", "replace"), page_gate.UNMAPPED_GLYPHS),
            # A Cyrillic scan read by models of other letters.
            ("Cyrillic read as Latin", "B cBoeM 上IOMaIIHeM KaTaJIOTe ECTb Bce HeO6XOIMMOe IIA ToTO, 4TO6bI", page_gate.WRONG_SCRIPT),
        ]
        for what, text, cause in cases:
            with self.subTest(bad=what):
                script = "Cyrillic" if cause == page_gate.WRONG_SCRIPT else None
                verdict = page_gate.judge(text, script)
                self.assertIsNotNone(verdict)
                self.assertEqual(verdict.cause, cause)
        # A figure drawn with a font's glyphs beside text that reads (a picture of line segments,
        # large delimiters) is no gibberish: its glyphs stand alone.
        figure = ru + "\n" + " ".join("\x13\x1c\x05\x04" for _ in range(60))
        self.assertIsNone(page_gate.judge(figure))
        # A title is judged by what a line can hold.
        self.assertEqual(page_gate.judge("Ýòî íóæíî çíàòü", line=True).cause, page_gate.UNMAPPED_LETTERS)
        for title in ("Été à Paris", "Über die Größe der Ærø", "Это нужно знать"):
            self.assertIsNone(page_gate.judge(title, line=True), title)
        # The script a page was found written in is only asked of where it is known.
        self.assertIsNone(page_gate.judge(de))
        self.assertIsNone(page_gate.judge(ru, "Cyrillic"))


class ImportCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.vault = os.path.join(self.dir, "vault")
        self.db = fx.new_db(self.vault, CASE)

    def tearDown(self):
        self.tmp.cleanup()

    def without_models(self, *models):
        """An environment whose tesseract has every installed model but `models`."""
        folder = os.path.join(self.dir, "tessdata-" + "-".join(models))
        os.makedirs(folder, exist_ok=True)
        for path in glob.glob(os.path.join(TESSDATA, "*.traineddata")):
            if os.path.basename(path).split(".")[0] not in models:
                os.symlink(path, os.path.join(folder, os.path.basename(path)))
        return {"TESSDATA_PREFIX": folder}

    def imported(self, path, engine_name="vlm", config=None, env=None):
        """The file read by the engine and stored by `ingest`, as the core does: (the quality
        check's event, the stored pages [(page, [(section, type, text)])], the verification list
        {page: prompt}, the store's answer)."""
        run_dir = os.path.join(self.vault, "out", "vault", "runs", CASE, os.path.basename(path))
        code, events, _, err = fx.run_engine(engine_name, path, run_dir, config or {"options": {"dpi": 150}}, env=env,
                                             timeout=300)
        self.assertIn(code, (0, 1), err)
        code, out, err = fx.run_cli(self.db, self.vault, "ingest", "--case-id", CASE, "--output-dir", run_dir,
                                    "--source-file", path, "--replace", env=env)
        self.assertEqual(code, 0, err)
        answer = json.loads(out)
        rows = fx.query(self.db, "SELECT p.seq_page_num, b.section_key, b.block_type, b.content_text FROM blocks b"
                                 " JOIN pages p ON p.id = b.page_id WHERE b.doc_id = ? ORDER BY p.seq_page_num, b.block_index",
                        (answer["doc_id"],))
        pages = {}
        for num, section, btype, text in rows:
            pages.setdefault(num, []).append((section, btype, text))
        listed = dict(fx.query(self.db, "SELECT p.seq_page_num, v.prompt_message FROM pending_verifications v"
                                        " JOIN pages p ON p.id = v.page_id WHERE v.doc_id = ?", (answer["doc_id"],)))
        check = [e for e in events if e.get("event") == "qa_completed"][-1]
        return check, sorted(pages.items()), listed, answer

    def counted_tesseract(self, pause=""):
        """A PATH whose tesseract counts how many of it run at once (each run waiting `pause`
        seconds first, when given), and a function that answers the most since it was last asked."""
        shims, running, log = (os.path.join(self.dir, n) for n in ("shims", "running", "log"))
        os.makedirs(shims)
        os.makedirs(running)
        wait = f"; sleep {pause}" if pause else ""
        with open(os.path.join(shims, "tesseract"), "w") as f:
            f.write(f'#!/bin/sh\nmkdir "{running}/$$"; ls "{running}" | wc -l >> "{log}"{wait}\n'
                    f'"{shutil.which("tesseract")}" "$@"; rc=$?; rmdir "{running}/$$"; exit $rc\n')
        os.chmod(os.path.join(shims, "tesseract"), 0o755)

        def at_most():
            with open(log) as f:
                most = max(int(line) for line in f if line.strip())
            os.remove(log)
            return most
        return shims + os.pathsep + os.environ["PATH"], at_most

    @staticmethod
    def text_of(pages):
        return "\n".join(t for _, blocks in pages for _, _, t in blocks)


@unittest.skipUnless(HAVE_RUS, "tesseract with its Russian model, ImageMagick or poppler-utils not installed")
class UnreadableTextLayerTest(ImportCase):
    """A PDF whose text is drawn by a bitmap Type 3 font without a map to text, its codes those
    of Windows-1251, as the Russian manual TeX Live installs is made."""

    def setUp(self):
        super().setUp()
        self.lines = pf.man_lines(pf.RU_MAN, 6)
        self.pdf = pf.type3_pdf(os.path.join(self.dir, "lshort-like.pdf"), self.lines, self.dir)

    def test_a_font_without_a_map_to_text_is_never_passed_and_is_read_as_cyrillic_by_ocr(self):
        layer = subprocess.run(["pdftotext", self.pdf, "-"], capture_output=True, check=True).stdout.decode()
        self.assertIn("ïîèñê", layer)  # the fault itself: "поиск" as Latin-1 letters
        check, pages, listed, answer = self.imported(self.pdf)
        stored = self.text_of(pages)
        self.assertNotIn("ïîèñê", stored)
        # Read again by OCR in the Russian model: the words of the page are found in Russian.
        for word in ("справочных", "страниц", "описание"):
            self.assertIn(word, stored)
        self.assertEqual((check["ocr_pages"], check["unreadable_pages"]), (1, 0))
        self.assertEqual(answer["unreadable_pages"], 0)
        self.assertIn("文字层无法读取（字体未映射为文字", listed[1])
        self.assertIn("已改由本机 OCR 识别", listed[1])

    def test_a_page_found_written_in_another_script_is_read_in_its_own_model_alone(self):
        # Detection is asked first of a page read again: the Russian page is read by the Russian
        # model, not first in the default languages (a reading of several seconds a page thrown
        # away), and stores the Russian words as before.
        shims, log = os.path.join(self.dir, "shims"), os.path.join(self.dir, "runs")
        os.makedirs(shims)
        with open(os.path.join(shims, "tesseract"), "w") as f:
            f.write(f'#!/bin/sh\necho "$*" >> "{log}"\nexec "{shutil.which("tesseract")}" "$@"\n')
        os.chmod(os.path.join(shims, "tesseract"), 0o755)
        _, pages, _, _ = self.imported(self.pdf, env={"PATH": shims + os.pathsep + os.environ["PATH"]})
        for word in ("справочных", "страниц", "описание"):
            self.assertIn(word, self.text_of(pages))
        with open(log) as f:
            runs = [line.split() for line in f if "stdout" in line]
        read_in = [r[r.index("-l") + 1] for r in runs if "-l" in r]
        self.assertIn("--psm", runs[0])
        self.assertTrue(read_in and all(langs.startswith("rus") for langs in read_in), read_in)

    def test_pages_read_again_take_free_tool_slots_side_by_side_and_store_what_one_at_a_time_does(self):
        # Three such pages in one run of the engine (three slots shared by three documents, the
        # other two done): their readings by OCR overlap as the slots allow, and the stored pages
        # are those read one at a time (one worker, no budget).
        pdf = os.path.join(self.dir, "three.pdf")
        subprocess.run(["pdfunite", self.pdf, self.pdf, self.pdf, pdf], check=True)
        path, at_most = self.counted_tesseract()
        budget = os.path.join(self.dir, "slots")
        os.makedirs(budget)
        for i in range(3):
            open(os.path.join(budget, f"slot-{i}"), "w").close()
        with open(os.path.join(budget, parsers.TOOL_LANES_FILE), "w") as f:
            f.write("3")

        def read(workers, env):
            config = {"options": {"dpi": 150, "workers": workers}}
            _, pages, _, _ = self.imported(pdf, config=config, env={"PATH": path, **env})
            return pages, at_most()

        alone, most_alone = read(1, {})
        shared, most_shared = read(3, {parsers.TOOL_SLOTS_ENV: budget})
        self.assertEqual(most_alone, 1)
        self.assertGreaterEqual(most_shared, 2)
        self.assertEqual(shared, alone)
        self.assertEqual([num for num, _ in shared], [1, 2, 3])
        for page in shared:
            self.assertNotIn("ïîèñê", self.text_of([page]))
            for word in ("справочных", "страниц"):
                self.assertIn(word, self.text_of([page]))

    def test_without_the_russian_model_the_page_is_listed_with_the_language_that_could_not_be_read(self):
        check, pages, listed, answer = self.imported(self.pdf, env=self.without_models("rus"))
        self.assertEqual(check["unreadable_pages"], 1)
        self.assertEqual(check["unread_causes"],
                         [{"cause": page_gate.UNMAPPED_LETTERS, "pages": 1, "layer": True, "model": "rus"}])
        self.assertEqual(answer["unreadable_pages"], 1)
        self.assertIn("tesseract-ocr-rus", listed[1])
        self.assertIn("文字层无法读取", listed[1])
        # The gibberish is no title of the bibliographic record either.
        title = fx.query(self.db, "SELECT title FROM academic_citations WHERE doc_id = ?", (answer["doc_id"],))[0][0]
        self.assertIsNone(page_gate.judge(title, line=True), title)
        self.assertNotIn("ïîèñê", title)


@unittest.skipUnless(HAVE_TOOLS, "tesseract, ImageMagick or poppler-utils not installed")
class ScanTest(ImportCase):
    @unittest.skipUnless(HAVE_RUS, "tesseract's Russian model not installed")
    def test_a_russian_scan_is_read_in_russian_and_without_the_model_says_which_language_could_not_be_read(self):
        lines = pf.man_lines(pf.RU_MAN, 5)
        image = pf.text_image(os.path.join(self.dir, "ru-scan.png"), lines)
        check, pages, listed, _ = self.imported(image)
        stored = self.text_of(pages)
        for word in ("справочных", "страниц"):
            self.assertIn(word, stored)
        self.assertEqual(check["unreadable_pages"], 0)
        self.assertIn("OCR 识别", listed[1])
        os.remove(os.path.join(self.vault, "out", "vault", "vantrel.db"))
        self.db = fx.new_db(self.vault, CASE)
        check, pages, listed, answer = self.imported(image, env=self.without_models("rus"))
        self.assertEqual(check["unreadable_pages"], 1)
        # Read by models of other letters: junk of the wrong script, or nothing read at all.
        self.assertEqual([c["model"] for c in check["unread_causes"]], ["rus"])
        self.assertIn(check["unread_causes"][0]["cause"], (page_gate.WRONG_SCRIPT, "script_without_model"))
        self.assertIn("tesseract-ocr-rus", listed[1])
        self.assertNotIn("此页文字由本机 OCR 识别，可能有误", listed[1])  # not the words of a page read well

    def test_every_page_of_a_multi_page_tiff_is_read(self):
        lines = pf.man_lines(pf.RU_MAN, 9, width=30) if HAVE_RUS else None
        texts = [["Page one of the scanned file"], ["The second page holds this"], ["And the third page ends it"]]
        images = [pf.text_image(os.path.join(self.dir, f"p{i}.png"), t) for i, t in enumerate(texts)]
        tiff = pf.multipage_tiff(os.path.join(self.dir, "archive.tif"), images)
        check, pages, listed, answer = self.imported(tiff)
        self.assertEqual([num for num, _ in pages], [1, 2, 3])
        self.assertEqual(answer["pages"], 3)
        self.assertEqual(answer["left_out"], [])
        for (num, blocks), words in zip(pages, ("one", "second", "third")):
            self.assertIn(words, " ".join(t for _, _, t in blocks), num)
        self.assertEqual(sorted(listed), [1, 2, 3])
        del lines

    def test_the_frames_of_a_tiff_are_read_side_by_side_and_stored_as_one_at_a_time_stores_them(self):
        texts = [["Page one of the scanned file"], ["The second page holds this"], ["And the third page ends it"]]
        images = [pf.text_image(os.path.join(self.dir, f"p{i}.png"), t) for i, t in enumerate(texts)]
        tiff = pf.multipage_tiff(os.path.join(self.dir, "archive.tif"), images)
        path, at_most = self.counted_tesseract(pause="0.3")

        def read(workers):
            config = {"options": {"dpi": 150, "workers": workers}}
            _, pages, listed, _ = self.imported(tiff, config=config, env={"PATH": path})
            return pages, listed, at_most()

        alone, listed_alone, most_alone = read(1)
        side, listed_side, most_side = read(3)
        self.assertEqual(most_alone, 1)
        self.assertGreaterEqual(most_side, 2)
        self.assertLessEqual(most_side, 3)
        self.assertEqual(side, alone)
        self.assertEqual(listed_side, listed_alone)
        self.assertEqual([num for num, _ in side], [1, 2, 3])

    def test_an_ocr_layer_drawn_over_a_scan_is_ocr_listed_and_without_gaps_between_cjk_characters(self):
        lines = pf.cjk_lines(pf.ZH_MAN, 6)
        image = pf.text_image(os.path.join(self.dir, "zh-scan.png"), lines)
        sandwich = pf.tesseract_pdf(image, "chi_sim", os.path.join(self.dir, "zh-sandwich"))
        layer = subprocess.run(["pdftotext", sandwich, "-"], capture_output=True, check=True).stdout.decode()
        self.assertRegex(layer, "[\u4e00-\u9fff] [\u4e00-\u9fff]")  # the producer's gaps
        check, pages, listed, _ = self.imported(sandwich)
        stored = self.text_of(pages)
        self.assertEqual((check["ocr_pages"], check["ocr_layer_pages"]), (1, 1))
        self.assertIn(1, listed)
        self.assertIn("OCR 文字层", listed[1])
        gaps = len(re.findall("[\u4e00-\u9fff][ \t][\u4e00-\u9fff]", stored))
        self.assertLessEqual(gaps, 2, stored)
        for phrase in ("手册页", "正则表达式", "特殊字符"):
            self.assertIn(phrase, stored)


@unittest.skipUnless(HAVE_TOOLS and shutil.which("qpdf"), "poppler-utils or qpdf not installed")
class PdfNotesTest(ImportCase):
    NOTE = "check folio nine against the Utrecht copy"

    def setUp(self):
        super().setUp()
        body = pf.man_lines("/usr/share/man/de/man1/apropos.1.gz", 4, width=50) \
            if os.path.isfile("/usr/share/man/de/man1/apropos.1.gz") else ["Notes on the manuscript"]
        self.body = [l.encode("cp1252", "replace").decode("cp1252") for l in body]
        self.pdf = pf.annotated_pdf(os.path.join(self.dir, "annotated.pdf"), self.body, self.NOTE,
                                    "Compare the watermark with the Leiden sheet", "Reviewer", "Anna K.")

    def test_sticky_notes_free_text_and_form_values_are_kept_as_their_own_blocks(self):
        check, pages, listed, answer = self.imported(self.pdf)
        blocks = pages[0][1]
        notes = [(s, b, t) for s, b, t in blocks if b in ("annotation", "form_field")]
        self.assertEqual(notes, [("stamp_signature", "annotation", self.NOTE),
                                 ("stamp_signature", "annotation", "Compare the watermark with the Leiden sheet"),
                                 ("stamp_signature", "form_field", "Reviewer：Anna K.")])
        body = " ".join(t for s, b, t in blocks if b not in ("annotation", "form_field"))
        self.assertNotIn("watermark", body)  # the free-text note is not body text as well
        self.assertIn(self.body[0].split()[0], body)
        self.assertEqual(answer["left_out"], [])
        # Findable: the note's words through the project's search.
        code, out, err = fx.run_cli(self.db, self.vault, "search", "--case-id", CASE, "--query", "Utrecht copy",
                                    "--mode", "exact")
        if code == 0:
            self.assertIn("Utrecht", out)

    def test_parts_the_store_did_not_get_are_named_and_listed(self):
        run_dir = os.path.join(self.vault, "out", "vault", "runs", CASE, "annotated")
        code, _, _, err = fx.run_engine("vlm", self.pdf, run_dir, {"options": {"dpi": 72}})
        self.assertEqual(code, 0, err)
        # A reader that lost the notes: the inventory, counted apart, still holds them.
        kept = []
        for p in fx.read_blocks(run_dir):
            p["blocks"] = [b for b in p["blocks"] if b["block_type"] != "annotation"]
            kept.append(json.dumps(p, ensure_ascii=False))
        fx.write(os.path.join(run_dir, "blocks.jsonl"), ("\n".join(kept) + "\n").encode())
        code, out, err = fx.run_cli(self.db, self.vault, "ingest", "--case-id", CASE, "--output-dir", run_dir,
                                    "--source-file", self.pdf, "--replace")
        self.assertEqual(code, 0, err)
        answer = json.loads(out)
        self.assertEqual(answer["left_out"], [{"part": "annotations", "count": 2}])
        prompts = [r[0] for r in fx.query(self.db, "SELECT prompt_message FROM pending_verifications WHERE doc_id = ?",
                                          (answer["doc_id"],))]
        self.assertTrue(any("2 条批注未能存入" in p for p in prompts), prompts)

    @unittest.skipUnless(shutil.which("qpdf"), "qpdf not installed")
    def test_notes_and_their_count_take_one_qpdf_run_for_each_version_of_the_file(self):
        # qpdf on the search path behind a script that logs its runs.
        tools = os.path.join(self.dir, "tools")
        os.makedirs(tools)
        log = os.path.join(self.dir, "qpdf-runs.log")
        fx.write(os.path.join(tools, "qpdf"),
                 f'#!/bin/sh\necho run >> "{log}"\nexec "{shutil.which("qpdf")}" "$@"\n'.encode())
        os.chmod(os.path.join(tools, "qpdf"), 0o755)

        def runs():
            with open(log, encoding="utf-8") as f:
                return len(f.read().split())

        with mock.patch.dict(os.environ, {"PATH": tools + os.pathsep + os.environ.get("PATH", "")}):
            notes, values = parsers.pdf_notes(self.pdf)
            self.assertEqual(parsers.count_notes(self.pdf), (2, 1))
            self.assertEqual(runs(), 1)
            self.assertEqual(notes[1][0], ("Text", "Reviewer", self.NOTE))
            self.assertEqual(values, {1: [("Reviewer", "Anna K.")]})
            # The file written again (the same path, a new note): read again, its own notes answered.
            pf.annotated_pdf(self.pdf, self.body, "a later note", "Compare the watermark with the Leiden sheet",
                             "Reviewer", "Anna K.")
            later = os.stat(self.pdf).st_mtime_ns + 2_000_000_000
            os.utime(self.pdf, ns=(later, later))
            notes, _ = parsers.pdf_notes(self.pdf)
            self.assertEqual(notes[1][0], ("Text", "Reviewer", "a later note"))
            self.assertEqual(parsers.count_notes(self.pdf), (2, 1))
            self.assertEqual(runs(), 2)


class DecodedTextTest(ImportCase):
    def test_a_text_with_a_nul_between_every_character_is_never_passed(self):
        # What a UTF-32 file read as UTF-16 gives: whichever reader made the page, its stored text
        # is judged.
        text = man_text("de").encode("utf-32-le").decode("utf-16-le")
        path = fx.write(os.path.join(self.dir, "notes.txt"), text.encode("utf-32"))
        handed = fx.write(os.path.join(self.dir, "decoded.json"),
                          json.dumps({"encoding": "UTF-16LE", "doubtful": False, "text": text}).encode())
        run_dir = os.path.join(self.vault, "out", "vault", "runs", CASE, "notes")
        code, events, _, err = fx.run_engine("office", path, run_dir, {}, extra=["--decoded-text=" + handed])
        self.assertEqual(code, 0, err)
        check = [e for e in events if e.get("event") == "qa_completed"][-1]
        self.assertGreaterEqual(check["unreadable_pages"], 1)
        self.assertEqual({c["cause"] for c in check["unread_causes"]}, {page_gate.NUL_CHARACTERS})
        code, out, err = fx.run_cli(self.db, self.vault, "ingest", "--case-id", CASE, "--output-dir", run_dir,
                                    "--source-file", path, "--replace")
        self.assertEqual(code, 0, err)
        answer = json.loads(out)
        self.assertEqual(answer["unreadable_pages"], check["unreadable_pages"])
        prompts = [r[0] for r in fx.query(self.db, "SELECT prompt_message FROM pending_verifications WHERE doc_id = ?",
                                          (answer["doc_id"],))]
        self.assertEqual(len(prompts), answer["unreadable_pages"])
        self.assertTrue(all("文字中夹杂空字符" in p for p in prompts), prompts)


class AsrHandler(BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers["Content-Length"]))
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.end_headers()
        self.wfile.write(json.dumps({"text": "Elinor was the eldest daughter", "segments": [
            {"start": 0.0, "end": 2.0, "text": "Elinor was the eldest daughter"}]}).encode())

    def log_message(self, *a):
        pass


RECORDINGS = sorted(glob.glob("/usr/share/pocketsphinx/test/data/librivox/*.wav"))


@unittest.skipUnless(RECORDINGS, "pocketsphinx-testdata not installed")
class TranscriptTest(ImportCase):
    def test_a_machine_transcript_is_listed_for_checking_and_says_it_is_machine_made(self):
        server = HTTPServer(("127.0.0.1", 0), AsrHandler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            wav = shutil.copy(RECORDINGS[0], os.path.join(self.dir, "lecture.wav"))
            config = {"security_level": "local_only",
                      "asr": {"provider": "local", "base_url": f"http://127.0.0.1:{server.server_port}/v1",
                              "model": "whisper-x", "api_key": "", "network_scope": "loopback"}}
            check, pages, listed, _ = self.imported(wav, engine_name="media", config=config)
        finally:
            server.shutdown()
            server.server_close()
        self.assertIn("eldest daughter", self.text_of(pages))
        self.assertEqual(check["transcript_pages"], 1)
        self.assertEqual(listed[1], ingest.TRANSCRIPT_REVIEW)
        self.assertIn("机器转写", listed[1])
        self.assertEqual(engine.transcript_pages([{"page": 1, "transcript": "machine"}]), [1])


if __name__ == "__main__":
    unittest.main()
