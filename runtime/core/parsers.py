"""Turning one source file into pages of text blocks, for the import engines.

Every reader answers page records:
  {"page": 1, "printed_page_label": "1", "image": "_pages/page-0001.png" or None,
   "width": 0, "height": 0, "orientation": 0, "reading_direction": "ltr",
   "layout_overview": text or None, "ocr": bool, "blocks": [block, ...]}
and a block is
  {"block_index": 1, "section_key": "verbatim_text", "block_type": "paragraph",
   "content_text": ..., "content_markdown": ... or None, "bbox": None,
   "timestamp_start_ms": None, "timestamp_end_ms": None}
"""

import errno
import json
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import zipfile
import zlib
import xml.etree.ElementTree as ET

from core import jsonlimit, page_gate, textlayout, wordml
# The tool runner (bounds, budget, runs): every name of it stays importable from here.
from core.tool_bounds import (  # noqa: F401
    TOOL_MEMORY_BYTES, PAGE_SECONDS, PAGE_SECONDS_ENV, page_seconds, ToolOverLimit, _WRAPPERS,
    _wrapper, _STILL_OURS, bounded, TOOL_SLOTS_ENV, SLOT_POLL_FIRST, SLOT_POLL_MAX, _slot_paths,
    TOOL_LANES_FILE, budget_share, tool_slot, _OUT_OF_MEMORY_SIGNALS, out_of_memory,
    _KNOWN_OUTPUTS, _output_key, remember_output, forget_outputs, run_tool, run_paged)

PAGE_CHARS = 4000
TABLE_ROWS_PER_BLOCK = 200
MAX_XML_BYTES = 64 * 1024 * 1024

IMAGE_EXTS = {"png", "jpg", "jpeg", "webp", "tif", "tiff"}
AUDIO_EXTS = {"mp3", "wav", "m4a", "aac", "flac", "ogg", "opus", "amr", "wma"}
VIDEO_EXTS = {"mp4", "mov", "mkv", "avi", "webm", "m4v"}
SHEET_EXTS = {"xlsx", "xlsm", "xls", "xlsb", "ods"}
TEXT_EXTS = {"txt", "md", "markdown", "json", "log"}


class EngineError(Exception):
    """A failure of the whole run: code for the error event, message for the user."""

    def __init__(self, code, message, exit_code=2, category=None):
        super().__init__(message)
        self.code = code
        self.message = message
        self.exit_code = exit_code
        self.category = category


# The category of a source that is damaged or cannot be read (a broken PDF, a bad archive, an
# image no decoder accepts). The interface words it in its own language; the message of such an
# error is only the reading tool's own line, shown after those words as detail.
FILE_UNREADABLE = "FILE_UNREADABLE"


def tool_line(tool, err, code=None):
    """The first meaningful line a tool wrote to standard error, named after the tool."""
    for line in (err or "").splitlines():
        line = " ".join(line.split())
        if line:
            return f"{tool}: {line}"[:300]
    return f"{tool}: exit status {code}" if code is not None else f"{tool}: failed"


# A PDF that opens only with a password: code and category, with the reading tool's line as the
# message, which the interface shows as detail after its own words.
PDF_ENCRYPTED = "PDF_ENCRYPTED"


def unreadable(code, line):
    return EngineError(code, line, category=FILE_UNREADABLE)


def source_kind(ext):
    if ext == "pdf":
        return "pdf"
    if ext in IMAGE_EXTS:
        return "image"
    if ext == "docx":
        return "docx"
    if ext in SHEET_EXTS:
        return "spreadsheet"
    if ext in ("csv", "tsv"):
        return "delimited"
    if ext in TEXT_EXTS:
        return "text"
    if ext in AUDIO_EXTS:
        return "audio"
    if ext in VIDEO_EXTS:
        return "video"
    return "unknown"


def block(index, text, markdown=None, section="verbatim_text", btype="paragraph", start=None, end=None):
    return {"block_index": index, "section_key": section, "block_type": btype,
            "content_text": text, "content_markdown": markdown, "bbox": None,
            "timestamp_start_ms": start, "timestamp_end_ms": end}


# The block type of a page's stand-in text where its content could not be had (a recording not
# transcribed, an image not read): its markdown is the engine's Chinese note, its `note` the
# cause by a stable name (and the kind of source), which the interface words itself.
PLACEHOLDER = "placeholder"


def placeholder(note_text, cause, source=None):
    b = block(1, "", note_text, btype=PLACEHOLDER)
    b["note"] = {"kind": "untranscribed", "cause": cause, **({"source": source} if source else {})}
    return b


def page(num, blocks, image=None, size=(0, 0), overview=None, ocr=False):
    return {"page": num, "printed_page_label": str(num), "image": image,
            "width": size[0], "height": size[1], "orientation": 0, "reading_direction": "ltr",
            "layout_overview": overview, "ocr": ocr, "blocks": blocks}


def have(tool):
    return shutil.which(tool) is not None


# ---------------------------------------------------------------- images and OCR

def image_size(path):
    """(width, height) of a PNG, JPEG, WebP or binary PGM/PPM file; (0, 0) when unknown."""
    try:
        with open(path, "rb") as f:
            head = f.read(64 * 1024)
    except OSError:
        return 0, 0
    if head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR":
        return struct.unpack(">II", head[16:24])
    if head[:2] == b"\xff\xd8":
        i = 2
        while i + 9 < len(head):
            if head[i] != 0xFF:
                i += 1
                continue
            marker = head[i + 1]
            if marker in (0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF):
                h, w = struct.unpack(">HH", head[i + 5:i + 9])
                return w, h
            if marker in (0xD8, 0x01) or 0xD0 <= marker <= 0xD7:
                i += 2
                continue
            i += 2 + struct.unpack(">H", head[i + 2:i + 4])[0]
        return 0, 0
    pnm = re.match(rb"P[56]\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s", head)
    if pnm:
        return int(pnm.group(1)), int(pnm.group(2))
    if head[:4] == b"RIFF" and head[8:12] == b"WEBP":
        kind = head[12:16]
        if kind == b"VP8X":
            w = 1 + int.from_bytes(head[24:27], "little")
            h = 1 + int.from_bytes(head[27:30], "little")
            return w, h
        if kind == b"VP8L":
            bits = int.from_bytes(head[21:25], "little")
            return (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1
        if kind == b"VP8 ":
            w, h = struct.unpack("<HH", head[26:30])
            return w & 0x3FFF, h & 0x3FFF
    return 0, 0


_INSTALLED = None


def installed_ocr_languages():
    """The languages tesseract has installed (an empty set without tesseract)."""
    global _INSTALLED
    if _INSTALLED is None:
        if not have("tesseract"):
            _INSTALLED = frozenset()
        else:
            try:
                _, out, _ = run_tool(["tesseract", "--list-langs"], timeout=30)
                # The first line is a heading ("List of available languages in ..."); then one a line.
                lines = out.decode("utf-8", "replace").splitlines()[1:]
                _INSTALLED = frozenset(l.strip() for l in lines if l.strip())
            except (OSError, subprocess.SubprocessError):
                _INSTALLED = frozenset()
    return _INSTALLED


# The model of each script OCR's detection names, other than those the CJK rules read (Han,
# Japanese, and Latin, which a CJK page dense with Latin words is named too): a page of one of
# these scripts is read by its model (with English), when that is installed.
SCRIPT_MODELS = {"Cyrillic": "rus", "Greek": "ell", "Korean": "kor", "Hangul": "kor", "Arabic": "ara",
                 "Hebrew": "heb", "Devanagari": "hin", "Thai": "tha", "Bengali": "ben", "Tamil": "tam",
                 "Armenian": "hye", "Georgian": "kat", "Ethiopic": "amh", "Gujarati": "guj",
                 "Kannada": "kan", "Malayalam": "mal", "Telugu": "tel", "Myanmar": "mya", "Khmer": "khm",
                 "Lao": "lao", "Sinhala": "sin", "Tibetan": "bod"}


def missing_model(script):
    """The model of a page's script (SCRIPT_MODELS) when tesseract is there without it, else
    None: the page cannot be read in its own script."""
    model = SCRIPT_MODELS.get(script or "")
    if model is None or not have("tesseract") or model in installed_ocr_languages():
        return None
    return model


def ocr_languages(script=None):
    """The tesseract languages for a page of the given script (OSD's name of it): the script's
    own model (SCRIPT_MODELS) where one is installed, Japanese for "Japanese", Simplified Chinese
    otherwise, each with English, as far as they are installed; None without tesseract. The
    characters read may still turn the choice (read_in_script)."""
    if not have("tesseract"):
        return None
    installed = installed_ocr_languages()
    model = SCRIPT_MODELS.get(script or "")
    if model in installed:
        first = model
    else:
        first = "jpn" if script == "Japanese" and "jpn" in installed else "chi_sim"
    picked = [l for l in (first, "eng") if l in installed]
    return "+".join(picked) if picked else "eng"


def other_cjk_languages(langs):
    """The languages of the other CJK model than the one `langs` leads with (Japanese for
    Chinese and the other way round), with English; None when it is not installed."""
    installed = installed_ocr_languages()
    other = "chi_sim" if langs.startswith("jpn") else "jpn"
    if other not in installed or not langs.startswith(("jpn", "chi_sim")):
        return None
    return "+".join(l for l in (other, "eng") if l in installed)


# The Chinese model reads the kana of a Japanese page as junk of low confidence (OSD names a
# Japanese page with many words in Latin letters "Latin", one dense with kanji "Han"): a
# line it read below DOUBTFUL_LINE is read again by the Japanese model, up to PROBE_LINES of
# them, to see whether they hold kana.
DOUBTFUL_LINE = 70.0
PROBE_LINES = 8
# A reading holds CJK text when CJK characters are KANA_MIN at least and OCR_CJK_SHARE of all
# it read (a page of code with Japanese comments holds 8 %, an English page read by a CJK model
# 0.1 %), and is Japanese when kana make up KANA_SHARE of its CJK characters (a Japanese text
# holds 40 % and more, a Chinese page read by the Japanese model 1 %).
KANA_SHARE = 0.15
KANA_MIN = 5
OCR_CJK_SHARE = 0.05
# The Japanese model reads lines of other letters (Latin, Greek, Vietnamese, a Chinese page's
# junk lines) as a few kana it is unsure of, and lines of Japanese as words of kana it is sure of:
# kana make Japanese only when KANA_MIN of them lie in words read with this confidence at least
# (pages of Japanese give 18 and more such kana, of those letters 3 at most).
SURE_KANA = 80.0


def _tsv_rows(tsv):
    for row in tsv.splitlines()[1:]:
        cols = row.split("\t")
        if len(cols) >= 12:
            yield cols


def _tsv_words(tsv):
    """(text, confidence) of the words of tesseract's TSV."""
    for cols in _tsv_rows(tsv):
        if cols[0] == "5" and cols[11].strip():
            try:
                yield cols[11], float(cols[10])
            except ValueError:
                continue


def _line_confidences(tsv):
    """(mean confidence per character, line key, box) of every line of a reading with three
    characters or more, the least confident first; the key is the line's page, block,
    paragraph and line numbers as text, the box (left, top, width, height)."""
    boxes, confs = {}, {}
    for cols in _tsv_rows(tsv):
        key = tuple(cols[1:5])
        try:
            if cols[0] == "4":
                boxes[key] = tuple(int(v) for v in cols[6:10])
            elif cols[0] == "5" and cols[11].strip() and float(cols[10]) >= 0:
                total, count = confs.get(key, (0.0, 0))
                n = len(cols[11].strip())
                confs[key] = (total + float(cols[10]) * n, count + n)
        except ValueError:
            continue
    return sorted((total / count, key, boxes[key]) for key, (total, count) in confs.items()
                  if count >= 3 and key in boxes)


def _mean_confidence(words):
    """The mean confidence per character of words (rows of tesseract's TSV), or None without a
    word read."""
    total = count = 0
    for cols in words:
        try:
            conf = float(cols[10])
        except ValueError:
            continue
        if conf >= 0:
            total += conf * len(cols[11].strip())
            count += len(cols[11].strip())
    return total / count if count else None


def doubtful_lines(tsv, limit=PROBE_LINES):
    """The boxes (left, top, width, height) of the lines of a reading whose characters were read
    with a mean confidence below DOUBTFUL_LINE, the least confident first, at most `limit`."""
    return [box for mean, _, box in _line_confidences(tsv) if mean < DOUBTFUL_LINE][:limit]


def _is_kana(c):
    return "\u3041" <= c <= "\u30ff" and c not in "\u30fb\u30fc"


def _char_counts(chars):
    """(CJK characters, kana, visible characters) of a text."""
    cjk = sum(1 for c in chars if textlayout.is_cjk(c))
    kana = sum(1 for c in chars if _is_kana(c))
    return cjk, kana, sum(1 for c in chars if not c.isspace())


def _script_counts(tsv):
    return _char_counts("".join(text for text, _ in _tsv_words(tsv)))


def _is_cjk_share(cjk, visible):
    """Whether CJK characters among visible ones make CJK text (KANA_MIN of them and
    OCR_CJK_SHARE of all)."""
    return cjk >= KANA_MIN and cjk >= OCR_CJK_SHARE * visible


def holds_cjk(tsv):
    """Whether a reading holds CJK text (_is_cjk_share)."""
    cjk, _, visible = _script_counts(tsv)
    return _is_cjk_share(cjk, visible)


def japanese_kana(tsv):
    """Whether the kana of a reading make Japanese: KANA_MIN of them at least, KANA_SHARE of its
    CJK characters, and KANA_MIN of them in words read with SURE_KANA."""
    cjk, kana, _ = _script_counts(tsv)
    if kana < KANA_MIN or kana < KANA_SHARE * cjk:
        return False
    sure = sum(sum(1 for c in text if _is_kana(c)) for text, conf in _tsv_words(tsv) if conf >= SURE_KANA)
    return sure >= KANA_MIN


def reads_japanese(tsv):
    """Whether a reading is of Japanese text: CJK text (holds_cjk) whose kana make Japanese
    (japanese_kana)."""
    return holds_cjk(tsv) and japanese_kana(tsv)


def read_in_script(tesseract, langs, probe=None):
    """The TSV of read_in_languages (which see)."""
    return read_in_languages(tesseract, langs, probe)[0]


def read_in_languages(tesseract, langs, probe=None):
    """The TSV of an image read by `tesseract(langs)` (which answers the TSV text, or None when
    the tool failed) in the language of the script its characters show, first in `langs`
    (ocr_languages of the script OSD named).
    - A Japanese reading that holds no kana but CJK text is read again with the Chinese model,
      and that reading is taken.
    - A Chinese reading with doubtful lines (doubtful_lines) has those lines read by the
      Japanese model, `probe(langs, boxes)` (the TSV of an image of those lines), or, without
      a probe, the whole image; when their kana make Japanese (japanese_kana), the whole image
      is read by the Japanese model, and that reading is taken when it is Japanese
      (reads_japanese).
    - A Simplified Chinese reading doubtful as a whole is checked for Traditional Chinese
      (traditional_or_simplified).
    A second reading that fails or runs past its time bound leaves the first. Answers (TSV or
    None, the languages of the reading taken)."""
    tsv, langs = _japanese_or_chinese(tesseract, langs, probe)
    return traditional_or_simplified(tesseract, tsv, langs, probe)


def _japanese_or_chinese(tesseract, langs, probe):
    first = tesseract(langs)
    other = other_cjk_languages(langs) if first is not None else None
    if other is None:
        return first, langs
    try:
        if langs.startswith("jpn"):
            if reads_japanese(first) or not holds_cjk(first):
                return first, langs
            second = tesseract(other)
            return (second, other) if second else (first, langs)
        lines = doubtful_lines(first)
        if not lines:
            return first, langs
        if probe is not None and not japanese_kana(probe(other, lines) or ""):
            return first, langs
        second = tesseract(other)
    except ToolOverLimit:
        return first, langs
    return (second, other) if second is not None and reads_japanese(second) else (first, langs)


# The Simplified Chinese model reads a page of Traditional Chinese as junk it is unsure of (34,
# where the Traditional model reads the page at 85), and a page of Simplified Chinese at 80 and
# more (the Traditional model at 74): a Simplified reading of CJK text below TRADITIONAL_DOUBT
# has its doubtful lines read by the Traditional model, and when that reads them TRADITIONAL_GAIN
# more confidently, the whole page; that reading is taken when it is the more confident.
TRADITIONAL_DOUBT = 60.0
TRADITIONAL_GAIN = 15.0


def traditional_languages(langs):
    """The Traditional Chinese model with English for a reading led by the Simplified one, when
    installed; else None."""
    installed = installed_ocr_languages()
    if not langs.startswith("chi_sim") or "chi_tra" not in installed:
        return None
    return "+".join(l for l in ("chi_tra", "eng") if l in installed)


def _reading_confidence(tsv):
    """The mean confidence per character of every word of a reading, or None without one."""
    return _mean_confidence(cols for cols in _tsv_rows(tsv) if cols[0] == "5" and cols[11].strip())


def traditional_or_simplified(tesseract, tsv, langs, probe=None):
    """(TSV, languages) of a reading `tsv` in `langs`, or of the page read by the Traditional
    Chinese model (above) where `tsv` is a doubtful Simplified reading of CJK text and that
    model reads the page more confidently. `probe(langs, boxes)` reads the doubtful lines; a
    page is read again only when the lines were read better. A reading that fails or runs past
    its time bound leaves `tsv`. Pages read well by the Simplified model read nothing more."""
    other = traditional_languages(langs) if tsv is not None else None
    if other is None or not holds_cjk(tsv):
        return tsv, langs
    mean = _reading_confidence(tsv)
    if mean is None or mean >= TRADITIONAL_DOUBT:
        return tsv, langs
    lines = [(line_mean, box) for line_mean, _, box in _line_confidences(tsv) if line_mean < DOUBTFUL_LINE]
    lines = lines[:PROBE_LINES]
    if not lines:
        return tsv, langs
    try:
        if probe is not None:
            again = _reading_confidence(probe(other, [box for _, box in lines]) or "")
            if again is None or again < sum(m for m, _ in lines) / len(lines) + TRADITIONAL_GAIN:
                return tsv, langs
        second = tesseract(other)
    except ToolOverLimit:
        return tsv, langs
    if second is not None and holds_cjk(second) and (_reading_confidence(second) or 0.0) > mean:
        return second, other
    return tsv, langs


def lines_image(image, boxes, out):
    """The lines of an image at `boxes` (left, top, width, height), one under the other, written
    to `out`; answers `out`, or None when ImageMagick fails or is missing."""
    if not have("convert"):
        return None
    args = ["convert", image]
    for left, top, width, height in boxes:
        pad = max(2, height // 4)
        args += ["(", "-clone", "0", "-crop", f"{width + 2 * pad}x{height + 2 * pad}+{max(0, left - pad)}+{max(0, top - pad)}",
                 "+repage", ")"]
    args += ["-delete", "0", "-background", "white", "-append", out]
    code, _, _ = run_tool(args, timeout=page_seconds())
    return out if code == 0 and os.path.isfile(out) else None


# tesseract reading a page in a CJK language with English carries the language of one line into
# the next: a Chinese line under a line of code, or one that opens with a brace, may come out as
# Latin junk of low confidence, while the same pixels read alone, or by the CJK model alone, read
# as Chinese. So on a page that holds CJK text, the lines read below DOUBTFUL_LINE without CJK
# text in them (the least confident first, REREAD_LINES of them at most, level lines only) are
# read again each on its own: in the page's languages and by its CJK model alone, each in one
# tesseract run over the images of the lines. A second reading takes the line's place only where
# it is CJK text (more than half its characters), is the more confident and is itself confident
# (REREAD_CONFIDENCE): a line in Latin letters, or of code with a few Chinese words, is left as
# the page read it (a line of code read alone loses its backslashes and braces).
REREAD_LINES = 16
# A second reading less confident than this is no better a guess than the first, however much
# above it (a line of a page tesseract reads badly throughout: 8 against 25); a line read right
# alone scores 65 and more.
REREAD_CONFIDENCE = 50.0


def _line_crops(image, boxes, folder):
    """The images of the lines at `boxes` (left, top, width, height), each with a margin, written
    by one ImageMagick run into `folder`: [(path, left, top)] of each crop, or [] when it fails."""
    args, crops = ["convert", image], []
    for i, (left, top, width, height) in enumerate(boxes):
        pad = max(2, height // 4)
        x, y = max(0, left - pad), max(0, top - pad)
        path = os.path.join(folder, f"line-{i:02d}.png")
        args += ["(", "-clone", "0", "-crop", f"{width + left - x + pad}x{height + top - y + pad}+{x}+{y}", "+repage",
                 "-write", path, "+delete", ")"]
        crops.append((path, x, y))
    args.append("null:")
    code, _, _ = run_tool(args, timeout=page_seconds())
    return crops if code == 0 and all(os.path.isfile(p) for p, _, _ in crops) else []


def _words_cjk(words):
    """(CJK characters, visible characters) of words (rows of tesseract's TSV)."""
    cjk, _, visible = _char_counts("".join(cols[11] for cols in words))
    return cjk, visible


def _words_hold_cjk(words):
    """Whether words hold CJK text, as holds_cjk tells a reading."""
    return _is_cjk_share(*_words_cjk(words))


def _words_mostly_cjk(words):
    """Whether words are CJK text: KANA_MIN CJK characters at least, and more than half of all."""
    cjk, visible = _words_cjk(words)
    return cjk >= KANA_MIN and 2 * cjk > visible


def _lines_read(listing, langs, args):
    """{line number from 1: its words} of the images listed in `listing` read by tesseract in
    `langs` as single lines; {} when the tool fails."""
    second = tesseract_tsv(listing, langs, args=("--psm", "7", *args))
    read = {}
    # tesseract numbers the images of a list as its pages, from 1.
    for cols in _tsv_rows(second or ""):
        if cols[0] == "5" and cols[11].strip():
            read.setdefault(int(cols[1]), []).append(cols)
    return read


def reread_doubtful_lines(image, tsv, langs, args=()):
    """The reading `tsv` of `image` in `langs` with its doubtful lines without CJK text read again
    (above; `args` as for the page) and, where a second reading is CJK text and is the more
    confident, put in the line's place (its words' boxes in pixels of the page). Answers the TSV;
    the first where nothing was read better, on a page without CJK text, or when the tools are
    missing or fail or run past their bound."""
    cjk = langs.split("+")[0]
    if cjk not in ("chi_sim", "chi_tra", "jpn") or not holds_cjk(tsv) or not have("convert"):
        return tsv
    words = {}
    for cols in _tsv_rows(tsv):
        if cols[0] == "5" and cols[11].strip():
            words.setdefault(tuple(cols[1:5]), []).append(cols)
    lines = [(mean, key, box) for mean, key, box in _line_confidences(tsv)
             if mean < DOUBTFUL_LINE and box[2] >= box[3] > 0 and not _words_hold_cjk(words.get(key, []))]
    lines = lines[:REREAD_LINES]
    if not lines:
        return tsv
    passes = [langs] + ([cjk] if cjk != langs else [])
    with tempfile.TemporaryDirectory(prefix="lines-") as folder:
        try:
            crops = _line_crops(image, [box for _, _, box in lines], folder)
            if not crops:
                return tsv
            listing = os.path.join(folder, "lines.txt")
            with open(listing, "w", encoding="utf-8") as f:
                f.write("".join(p + "\n" for p, _, _ in crops))
            readings = []
            for pass_langs in passes:
                try:
                    readings.append(_lines_read(listing, pass_langs, args))
                except ToolOverLimit:
                    break
        except (OSError, subprocess.SubprocessError):
            return tsv
    better = {}
    for i, ((mean, key, _), (_, x, y)) in enumerate(zip(lines, crops), 1):
        best = mean
        for read in readings:
            again_words = read.get(i, [])
            again = _mean_confidence(again_words)
            if again is not None and again > max(best, REREAD_CONFIDENCE) and _words_mostly_cjk(again_words):
                best, better[key] = again, [(w, x, y) for w in again_words]
    if not better:
        return tsv
    out = []
    for row in tsv.splitlines():
        cols = row.split("\t")
        key = tuple(cols[1:5]) if len(cols) >= 12 else None
        if key in better and cols[0] == "5":
            continue
        out.append(row)
        if key in better and cols[0] == "4":
            for n, (w, x, y) in enumerate(better[key], 1):
                left, top = int(w[6]) + x, int(w[7]) + y
                out.append("\t".join(["5", *cols[1:5], str(n), str(left), str(top), *w[8:12]]))
    return "\n".join(out) + "\n"


# OSD's orientation guess is taken only from this confidence up: an upright page that OSD is
# unsure about is read as it is, rather than turned by a guess (sideways scans of a page of
# text score 3 and more).
MIN_ORIENTATION_CONFIDENCE = 2.0


def detect_orientation(path, args=()):
    """(clockwise degrees that turn the image upright, script name) from tesseract's orientation
    and script detection; (0, None) when the image has too little text for it, OSD is not
    installed or the tool fails: the page is then read as it is, in the default languages."""
    if "osd" not in installed_ocr_languages():
        return 0, None
    try:
        code, out, _ = run_tool(["tesseract", path, "stdout", "--psm", "0", *args], timeout=page_seconds())
    except (OSError, subprocess.SubprocessError):
        return 0, None
    if code != 0:
        return 0, None
    found = {}
    for line in out.decode("utf-8", "replace").splitlines():
        key, sep, value = line.partition(":")
        if sep:
            found[key.strip()] = value.strip()
    try:
        rotate = int(found.get("Rotate", "0")) % 360
        confidence = float(found.get("Orientation confidence", "0"))
    except ValueError:
        rotate, confidence = 0, 0.0
    if rotate not in (90, 180, 270) or confidence < MIN_ORIENTATION_CONFIDENCE:
        rotate = 0
    return rotate, found.get("Script") or None


# A page read in the default languages as it stands is taken as upright and written in the
# scripts those languages read, without orientation and script detection (which takes a third of
# a page's reading time), when that reading is sure of itself:
# - its characters read with UPRIGHT_CONFIDENCE on average (a sideways or upside-down page of
#   text reads at 40 and below, a page of Russian read by these models at 57 at most, an upright
#   page of a manual at 55 to 95), UPRIGHT_CHARACTERS of them at least;
# - UPRIGHT_LEVEL of them in lines that lie level (wider than tall): tesseract reads the lines of
#   a sideways page of Latin letters turned, and sure of them, in boxes that stand;
# - fewer than UPRIGHT_ODD_WORDS of its words of three letters and digits or more mix a capital
#   after a small letter or letters with digits, as Cyrillic read by a Latin model comes out
#   ("cBoeM", "4TO6bI": 0.26 to 0.62 of the words of a page of Russian, an index or a bibliography
#   among them; under 0.1 of most pages of a manual, 0.3 of one of commands);
# - its text passes the page gate.
# Any other page has its orientation and script detected first.
UPRIGHT_CONFIDENCE = 60.0
UPRIGHT_CHARACTERS = 50
UPRIGHT_LEVEL = 0.9
UPRIGHT_ODD_WORDS = 0.2
_ODD_WORD = re.compile(r"[a-z][A-Z]|\d[A-Za-z]|[A-Za-z]\d")


def reads_upright(tsv):
    """Whether a reading of a page as it stands is sure of itself, upright and of the scripts
    it was read in (above)."""
    boxes, chars = {}, {}
    for cols in _tsv_rows(tsv):
        key = tuple(cols[1:5])
        try:
            if cols[0] == "4":
                boxes[key] = (int(cols[8]), int(cols[9]))
            elif cols[0] == "5" and cols[11].strip():
                chars[key] = chars.get(key, 0) + len(cols[11].strip())
        except ValueError:
            continue
    total = sum(chars.values())
    if total < UPRIGHT_CHARACTERS:
        return False
    level = sum(n for key, n in chars.items() if key in boxes and boxes[key][0] >= boxes[key][1])
    if level < UPRIGHT_LEVEL * total or (_reading_confidence(tsv) or 0.0) < UPRIGHT_CONFIDENCE:
        return False
    words = [text for text, _ in _tsv_words(tsv)]
    spelled = [w for w in (re.sub(r"\W", "", w) for w in words) if len(w) >= 3 and any(c.isalpha() for c in w)]
    if sum(1 for w in spelled if _ODD_WORD.search(w)) >= UPRIGHT_ODD_WORDS * max(1, len(spelled)):
        return False
    return page_gate.judge(" ".join(words)) is None


def ocr_layout(path, errors=None, turn_in_place=False, dpi=None, found=None):
    """The raw layout tesseract reads from an image (blocks of lines of words with boxes in
    pixels, core.textlayout), or None when tesseract is not installed or fails; a failure's line
    goes to `errors` when given. The page is read first as it stands in the default languages,
    and that reading kept when it is sure of itself (reads_upright); otherwise a sideways or
    upside-down scan is turned upright and read in the languages of its script
    (detect_orientation), the first reading serving again where the image and the languages
    are the same; with `turn_in_place` the image itself
    is turned (the run's own page image, so that it and the boxes stand upright), else a copy.
    The language is that of the script the characters read show (read_in_script). `dpi` is
    the image's resolution when it is known and the file does not say it (a PPM rendering):
    tesseract would guess it, and reads worse for a wrong guess. `found`, when given, gets the
    script the page was found to be written in ("script") and, when no installed model reads
    it, that model's name ("missing_model")."""
    if not ocr_languages():
        return None
    args = ("--dpi", str(round(dpi))) if dpi else ()
    # The page as it stands, in the default languages: the reading kept when it is sure of
    # itself, and detection asked only when it is not (reads_upright).
    default = ocr_languages()
    first = tesseract_tsv(path, default, errors, args)
    if first is None:
        return None
    if reads_upright(first):
        rotate, script = 0, "Han" if holds_cjk(first) else "Latin"
    else:
        rotate, script = detect_orientation(path, args)
    langs = ocr_languages(script)
    if found is not None:
        found["rotate"] = rotate
    if found is not None and script:
        found["script"] = script
        if missing_model(script):
            found["missing_model"] = missing_model(script)
    target = path
    tmp = None
    turned = False
    if rotate and have("convert"):
        if turn_in_place:
            # Beside the image, in its format, then put in its place whole.
            base, ext = os.path.splitext(path)
            tmp = base + ".turning" + ext
        else:
            fd, tmp = tempfile.mkstemp(suffix=".png")
            os.close(fd)
        code, _, _ = run_tool(["convert", path, "-rotate", str(rotate), tmp], timeout=page_seconds())
        if code == 0 and os.path.isfile(tmp) and os.path.getsize(tmp) > 0:
            turned = True
            if turn_in_place:
                os.replace(tmp, path)
                tmp = None
            else:
                target = tmp
    def probe(langs, boxes):
        fd, strip = tempfile.mkstemp(suffix=".png")
        os.close(fd)
        try:
            return tesseract_tsv(strip, langs, args=args) if lines_image(target, boxes, strip) else None
        finally:
            os.remove(strip)

    # The reading made already serves again where the image was not turned and is read in the
    # same languages.
    made = {} if turned else {default: first}

    def read(l):
        return made[l] if l in made else tesseract_tsv(target, l, errors, args)

    try:
        tsv, langs = read_in_languages(read, langs, probe)
        if tsv is not None:
            try:
                tsv = reread_doubtful_lines(target, tsv, langs, args)
            except ToolOverLimit:
                pass
    finally:
        if tmp:
            try:
                os.remove(tmp)
            except OSError:
                pass
    if found is not None and tsv is not None:
        found["confidence"] = _reading_confidence(tsv)
    return None if tsv is None else textlayout.parse_tesseract_tsv(tsv)


def tesseract_tsv(image, langs, errors=None, args=()):
    """tesseract's TSV of an image read in `langs` (with `args` before the output format), or
    None when the tool fails (its line goes to `errors` when given); raises ToolOverLimit past
    the page's time bound or out of memory."""
    try:
        # One page is read by one thread: tesseract's own threads only contend with each other.
        code, out, err = run_tool(["tesseract", image, "stdout", "-l", langs, *args, "tsv"], timeout=page_seconds())
    except ToolOverLimit:
        raise
    except (OSError, subprocess.SubprocessError) as e:
        if errors is not None:
            errors.append(f"tesseract: {e}")
        return None
    if code != 0:
        if out_of_memory(code, err):
            raise ToolOverLimit("tesseract", "out of memory")
        if errors is not None:
            errors.append(tool_line("tesseract", err, code))
        return None
    return out.decode("utf-8", "replace")


def numbered(blocks):
    """Text blocks of core.textlayout as the page's block records, numbered from 1."""
    out = []
    for b in blocks:
        rec = block(len(out) + 1, b["content_text"], b["content_markdown"], b["section_key"], b["block_type"])
        rec["bbox"] = b["bbox"]
        if "layout_hint" in b:  # for the reading of the whole document (core.page_body)
            rec["layout_hint"] = b["layout_hint"]
        out.append(rec)
    return out


# What a page without extracted text tells the user, and what to set up for it (the import
# reports such a page as needing attention, Chinese like the core's own messages).
OCR_SETUP = "请安装本机离线 OCR（tesseract 及其 chi_sim 中文语言包）后重新导入此文件。"


# The stable names of why a page's content could not be extracted; the interface words each one
# (tests/data/import_log_lines.json lists them for both sides' tests).
UNREAD_CAUSES = ("speech_service_missing", "speech_service_refused", "speech_service_not_local",
                 "image_without_ocr",
                 "page_without_ocr", "page_too_large", "page_without_text_or_image")


def unextracted(reason, setup, cause):
    """A page stored without its content: the reason and what to set up, in the core's words, and
    the cause as a stable name the interface words in its own language."""
    return {"reason": reason, "setup": setup, "cause": cause}


NO_OCR_NOTE = "> 未转录：本机未安装离线 OCR（tesseract），此页图像未识别文字。"


IMAGE_MAGIC = {
    "png": (b"\x89PNG\r\n\x1a\n",),
    "jpg": (b"\xff\xd8\xff",),
    "jpeg": (b"\xff\xd8\xff",),
    "tif": (b"II*\x00", b"MM\x00*"),
    "tiff": (b"II*\x00", b"MM\x00*"),
}


def check_image_header(path, ext):
    """Refuses an image whose first bytes are not those of its format."""
    with open(path, "rb") as f:
        head = f.read(16)
    if ext == "webp":
        ok = head[:4] == b"RIFF" and head[8:12] == b"WEBP"
    else:
        ok = any(head.startswith(m) for m in IMAGE_MAGIC.get(ext, (b"",)))
    if not ok:
        raise unreadable("IMAGE_UNREADABLE", f"image: not a valid .{ext} file (unrecognised header)")


# A page beyond the memory or time bound of its tools: stored with this note, as needing
# attention, and the import goes on with the next page.
TOO_LARGE_REASON = "此页内容过大，未能在限定的内存与时间内渲染或读取"
TOO_LARGE_SETUP = "请在原文件中查看此页；如需检索其内容，可将此页另存为图片后单独导入。"
TOO_LARGE_NOTE = "> 未转录：此页内容过大，未能渲染。"


def too_large_page(num):
    rec = page(num, [placeholder(TOO_LARGE_NOTE, "page_too_large")], overview="未渲染：页面内容过大")
    rec["unextracted"] = unextracted(TOO_LARGE_REASON, TOO_LARGE_SETUP, "page_too_large")
    return rec


def image_frames(src, ext):
    """How many pages an image file holds: the frames of a TIFF (as ImageMagick counts them; an
    archive scanner writes a document as one multi-page TIFF), 1 for any other image or when the
    count fails."""
    if ext not in ("tif", "tiff") or not have("identify"):
        return 1
    try:
        code, out, _ = run_tool(["identify", "-format", "%p\n", src], timeout=page_seconds())
    except (OSError, subprocess.SubprocessError):
        return 1
    if code != 0:
        return 1
    return max(1, sum(1 for line in out.decode("utf-8", "replace").splitlines() if line.strip()))


def ocr_found_fields(rec, found):
    """What OCR found of a page into its record: the script it is written in ("script") and the
    model that would read it when none is installed ("ocr_missing_model")."""
    if found.get("script"):
        rec["script"] = found["script"]
    if found.get("missing_model"):
        rec["ocr_missing_model"] = found["missing_model"]
    return rec


def read_image(ctx):
    """An image file's pages, each read by OCR: one for a PNG, JPEG or WebP file, one a frame for
    a TIFF."""
    check_image_header(ctx.input, ctx.ext)
    frames = image_frames(ctx.input, ctx.ext)
    if hasattr(ctx, "inventory"):
        ctx.inventory = {"pages": frames}
    return [read_image_frame(ctx, num) for num in range(1, frames + 1)]


def read_image_frame(ctx, num):
    src = ctx.input
    ext = ctx.ext
    pages_dir = ctx.pages_dir()
    image_rel = None
    target = None
    errors = []
    if ext in ("png", "jpg", "jpeg", "webp"):
        target = os.path.join(pages_dir, f"page-{num:04d}.{ext}")
        shutil.copyfile(src, target)
    elif have("convert"):
        target = os.path.join(pages_dir, f"page-{num:04d}.png")
        try:
            code, _, err = run_tool(["convert", f"{src}[{num - 1}]", target], timeout=page_seconds())
        except ToolOverLimit:
            return too_large_page(num)
        if code != 0 and out_of_memory(code, err):
            return too_large_page(num)
        if code != 0 or not os.path.isfile(target):
            errors.append(tool_line("convert", err, code))
            target = None
    if target:
        image_rel = os.path.relpath(target, ctx.run_dir).replace(os.sep, "/")
    found = {}
    try:
        layout = ocr_layout(target or src, errors=errors, turn_in_place=target is not None, found=found)
    except ToolOverLimit:
        rec = too_large_page(num)
        rec["image"], rec["width"], rec["height"] = image_rel, *(image_size(target) if target else (0, 0))
        return rec
    size = image_size(target) if target else (0, 0)
    if layout is None and errors:
        if num == 1:
            # A decoder was there and could not read the image: the file is damaged.
            raise unreadable("IMAGE_UNREADABLE", errors[0])
        rec = page(num, [block(1, "", f"> 未转录：{NO_TEXT_NO_IMAGE}。")], None, size, "未识别：图像页无法解码")
        rec["unextracted"] = unextracted(NO_TEXT_NO_IMAGE, TOO_LARGE_SETUP, "page_without_text_or_image")
        return rec
    if layout is None:
        blocks = [placeholder(NO_OCR_NOTE, "image_without_ocr")]
        rec = page(num, blocks, image_rel, size, "未识别：缺少本机 OCR")
        rec["unextracted"] = unextracted("本机未安装离线 OCR（tesseract），图像中的文字未能识别", OCR_SETUP, "image_without_ocr")
        return rec
    blocks = numbered(textlayout.layout_blocks(layout, ocr=True)) or [block(1, "")]
    return ocr_found_fields(page(num, blocks, image_rel, size, ocr=True), found)


# ---------------------------------------------------------------- PDF

# How the metadata of a PDF is read, by the engine for its page count and by the bibliographic
# record for its title, authors and date: one run serves both (see remember_output).
def pdfinfo_args(path):
    return ["pdfinfo", "-isodates", "-enc", "UTF-8", path]


# The pages whose box layout the bibliographic record reads (its title page and the next).
TITLE_PAGES = (1, 2)


def pdf_layout_args(path, num):
    return ["pdftotext", "-bbox-layout", "-f", str(num), "-l", str(num), path, "-"]


def pdf_page_count(path, outputs=None):
    """The page count of a PDF; its metadata output goes to `outputs` ("pdfinfo") when given."""
    if not have("pdfinfo") or not have("pdftotext"):
        raise EngineError("TOOL_MISSING", "本机未安装 poppler-utils（pdfinfo/pdftotext），无法解析 PDF")
    code, out, err = run_tool(pdfinfo_args(path), timeout=120)
    if code == 0 and outputs is not None:
        outputs["pdfinfo"] = out
    if code != 0:
        line = tool_line("pdfinfo", err, code)
        if "incorrect password" in line.lower():
            # Not damaged: it opens only with its password, which the user must remove first.
            raise EngineError(PDF_ENCRYPTED, line, category=PDF_ENCRYPTED)
        raise unreadable("PDF_UNREADABLE", line)
    for line in out.decode("utf-8", "replace").splitlines():
        if line.startswith("Pages:"):
            try:
                return int(line.split(":", 1)[1].strip())
            except ValueError:
                break
    raise unreadable("PDF_UNREADABLE", "pdfinfo: no page count in its answer")


# ---------------------------------------------------------------- PDF annotations and form values
# A PDF's notes (sticky notes, free-text boxes, the comments of highlights and other markup) and
# the values filled into its form fields are not the page's body: each is kept as a block of its
# own, in the section of notes and seals, findable like any text. qpdf reads the document's
# objects (its JSON output); without it they cannot be read, and the inventory says so.
NOTE_SECTION = "stamp_signature"
# Annotations whose /Contents is a note a reader wrote (links, pop-ups and widgets are not).
NOTE_KINDS = {"/Text", "/FreeText", "/Highlight", "/Underline", "/StrikeOut", "/Squiggly", "/Square", "/Circle",
              "/Polygon", "/PolyLine", "/Line", "/Ink", "/Stamp", "/Caret", "/FileAttachment", "/Sound", "/Redact"}


def _qpdf_text(value):
    """A string of qpdf's JSON ("u:" Unicode text, "b:" bytes as hexadecimal) as text; None for
    anything else."""
    if not isinstance(value, str):
        return None
    if value.startswith("u:"):
        return value[2:]
    if value.startswith("b:"):
        try:
            return bytes.fromhex(value[2:]).decode("latin-1")
        except ValueError:
            return None
    return None


# The last document qpdf read, by the file's identity (_output_key): the notes of a PDF and their
# count (count_notes) are read from one run of it.
_QPDF_LAST = {}


def _qpdf_document(path):
    """qpdf's JSON of a PDF's pages, form and objects, or None when qpdf is missing or fails (it
    exits 3 on a file it read with warnings); read once for the same version of the file."""
    key = _output_key([os.path.abspath(path)])
    if key in _QPDF_LAST:
        return _QPDF_LAST[key]
    _QPDF_LAST.clear()
    _QPDF_LAST[key] = doc = _qpdf_read(path)
    return doc


def _qpdf_read(path):
    if not have("qpdf"):
        return None
    try:
        code, out, _ = run_tool(["qpdf", "--json=2", "--json-key=pages", "--json-key=acroform", "--json-key=qpdf", path],
                                timeout=page_seconds())
    except (OSError, subprocess.SubprocessError):
        return None
    if code not in (0, 3):
        return None
    try:
        doc = jsonlimit.loads(out.decode("utf-8", "replace"))
    except ValueError:
        return None
    return doc if isinstance(doc, dict) else None


def _objects(doc):
    found = doc.get("qpdf") if isinstance(doc.get("qpdf"), list) else []
    objects = found[1] if len(found) > 1 and isinstance(found[1], dict) else {}
    return {key[4:]: v.get("value") for key, v in objects.items() if key.startswith("obj:") and isinstance(v, dict)}


def pdf_notes(path):
    """{page number: [(kind, author, text)]} of a PDF's notes, and {page number: [(field name,
    value)]} of its filled form fields; two empty maps when there are none or qpdf cannot read
    them."""
    doc = _qpdf_document(path)
    if doc is None:
        return {}, {}
    objects = _objects(doc)
    notes, values = {}, {}
    for pg in doc.get("pages") if isinstance(doc.get("pages"), list) else []:
        num = pg.get("pageposfrom1")
        obj = objects.get(pg.get("object")) if isinstance(pg.get("object"), str) else None
        annots = obj.get("/Annots") if isinstance(obj, dict) else None
        if isinstance(annots, str):
            annots = objects.get(annots)
        for ref in annots if isinstance(annots, list) else []:
            annot = objects.get(ref) if isinstance(ref, str) else ref
            if not isinstance(annot, dict) or annot.get("/Subtype") not in NOTE_KINDS:
                continue
            text = (_qpdf_text(annot.get("/Contents")) or "").strip()
            if text:
                author = (_qpdf_text(annot.get("/T")) or "").strip()
                notes.setdefault(num, []).append((annot["/Subtype"][1:], author, text))
    form = doc.get("acroform") if isinstance(doc.get("acroform"), dict) else {}
    for field in form.get("fields") if isinstance(form.get("fields"), list) else []:
        if not isinstance(field, dict):
            continue
        value = _qpdf_text(field.get("value"))
        if value is None and isinstance(field.get("value"), str) and field["value"].startswith("/"):
            value = field["value"][1:]  # a check box's or a choice's name
        if value is None or not value.strip() or value == "Off":
            continue
        name = (_qpdf_text(field.get("fullname")) or field.get("fullname") or "").strip() if isinstance(field.get("fullname"), str) else ""
        values.setdefault(field.get("pageposfrom1") or 1, []).append((name, value.strip()))
    return notes, values


NOTE_WORDS = {"Text": "便笺", "FreeText": "文本框批注", "Highlight": "高亮批注", "Underline": "下划线批注",
              "StrikeOut": "删除线批注", "Squiggly": "波浪线批注", "Stamp": "图章批注", "Caret": "插入批注",
              "Ink": "手写批注"}


def note_blocks(notes, values):
    """The blocks of a page's notes and form values (pdf_notes), each its own: the note's or the
    value's text, with what it is (and who wrote it) in its Markdown."""
    out = []
    for kind, author, text in notes:
        what = NOTE_WORDS.get(kind, "批注") + (f"（{author}）" if author else "")
        out.append(block(0, text, f"> **{what}**：{text}", section=NOTE_SECTION, btype="annotation"))
    for name, value in values:
        label = f"{name}：{value}" if name else value
        out.append(block(0, label, f"> **表单填写**：{label}", section=NOTE_SECTION, btype="form_field"))
    return out


def with_notes(rec, notes, values):
    """A page record with its notes and form values after its body (renumbered); a free-text
    note the page draws is left out of the body, where the text layer holds it too."""
    extra = note_blocks(notes, values)
    if not extra:
        return rec
    drawn = {" ".join(t.split()) for kind, _, t in notes if kind == "FreeText"}
    body = [b for b in rec["blocks"] if " ".join((b.get("content_text") or "").split()) not in drawn
            or b.get("section_key") == NOTE_SECTION]
    if len(body) == 1 and not (body[0].get("content_text") or "").strip() and not rec.get("unextracted"):
        body = []  # an empty page's placeholder block
    rec["blocks"] = body + extra
    for i, b in enumerate(rec["blocks"], 1):
        b["block_index"] = i
    return rec


def count_notes(path):
    """The inventory's count of a PDF's notes and filled form values, made apart from their
    reading: (notes, values), from qpdf's objects when it reads them, else from the file's bytes
    (annotation dictionaries of note kinds with contents, fields with values, as far as they
    stand uncompressed)."""
    doc = _qpdf_document(path)
    if doc is not None:
        objects = _objects(doc)
        notes = sum(1 for v in objects.values() if isinstance(v, dict) and v.get("/Subtype") in NOTE_KINDS
                    and (_qpdf_text(v.get("/Contents")) or "").strip())
        form = doc.get("acroform") if isinstance(doc.get("acroform"), dict) else {}
        fields = form.get("fields") if isinstance(form.get("fields"), list) else []
        values = 0
        for f in fields:
            v = f.get("value") if isinstance(f, dict) else None
            text = _qpdf_text(v) if isinstance(v, str) and not v.startswith("/") else (v[1:] if isinstance(v, str) else None)
            if text and text.strip() and text != "Off":
                values += 1
        return notes, values
    try:
        with open(path, "rb") as f:
            data = f.read(256 * 1024 * 1024)
    except OSError:
        return 0, 0
    kinds = b"|".join(k[1:].encode() for k in NOTE_KINDS)
    notes = len(re.findall(rb"/Subtype\s*/(?:" + kinds + rb")\b[^>]*?/Contents\s*[(<]", data))
    notes += len(re.findall(rb"/Contents\s*[(<][^>]*?/Subtype\s*/(?:" + kinds + rb")\b", data))
    values = len(re.findall(rb"/FT\s*/(?:Tx|Ch|Btn)\b[^>]*?/V\s*[(<]", data))
    return notes, values


# Page images are JPEG; a page larger than this many pixels at the configured DPI is rendered
# at a lower DPI that fits.
JPEG_QUALITY = 90
MAX_PAGE_PIXELS = 50_000_000
# Pages of a PDF made by one run of each tool, at most.
RANGE_PAGES = 12
# Blank-page test: a gray rendering at this DPI with no more than this many dark pixels.
BLANK_DPI = 50
BLANK_DARK_BELOW = 160
BLANK_MAX_DARK = 3
_DARK = bytes(1 if v < BLANK_DARK_BELOW else 0 for v in range(256))


def pdf_ranges(nums, workers, share=None):
    """The pages to make, in runs of consecutive pages: enough runs for every worker to have
    work (two each when there are pages enough), none longer than RANGE_PAGES. With `share`
    (other documents use the same tool budget at once: budget_share), as many runs as the
    share: each run of a tool pays its start (opening the file, its fonts) again, which costs
    more than a page, and the budget is kept busy by the other documents."""
    if share:
        size = max(1, min(RANGE_PAGES, -(-len(nums) // share)))
    else:
        size = max(1, min(RANGE_PAGES, -(-len(nums) // (2 * max(1, workers)))))
    runs, cur = [], []
    for n in nums:
        if cur and (n != cur[-1] + 1 or len(cur) >= size):
            runs.append(cur)
            cur = []
        cur.append(n)
    if cur:
        runs.append(cur)
    return runs


def _split_bbox_pages(xml):
    """poppler's -bbox-layout document of several pages as one document per page (the head and
    tail around the pages repeated around each)."""
    starts = [m.start() for m in re.finditer(r"<page\b", xml)]
    if not starts:
        return []
    tail_at = xml.rfind("</page>")
    head = xml[:starts[0]]
    tail = xml[tail_at + len("</page>"):] if tail_at >= 0 else ""
    out = []
    for i, st in enumerate(starts):
        end = starts[i + 1] if i + 1 < len(starts) else (tail_at + len("</page>") if tail_at >= st else len(xml))
        body = xml[st:end]
        close = body.rfind("</page>")
        if close < 0:
            break  # the run ended inside this page
        out.append(head + body[:close + len("</page>")] + tail)
    return out


def _count_closed_pages():
    """pages_done of run_paged for pdftotext: the pages closed in its output so far."""
    state = {"at": 0, "n": 0}

    def count(out):
        i = out.find(b"</page>", state["at"])
        while i >= 0:
            state["n"] += 1
            state["at"] = i + 7
            i = out.find(b"</page>", state["at"])
        state["at"] = max(state["at"], len(out) - 6)
        return state["n"]
    return count


def pdf_text_layers(ctx, nums, notes):
    """The -bbox-layout XML of each page of a run of consecutive pages, read by one pdftotext
    run: {page: xml}. A page past its bound goes to `notes` as "too_large"; a page the tool
    failed on has no entry and its line goes to ctx.tool_errors."""
    found = {}
    first, last = nums[0], nums[-1]
    while first <= last:
        # Line-buffered output, so that each page's end is seen as soon as the tool writes it.
        unbuffered = ["stdbuf", "-oL"] if have("stdbuf") else []
        code, out, err, done, over = run_paged(
            [*unbuffered, "pdftotext", "-bbox-layout", "-f", str(first), "-l", str(last), ctx.input, "-"],
            _count_closed_pages(), out_limit=MAX_XML_BYTES)
        pages = _split_bbox_pages(out.decode("utf-8", "replace"))
        for i, xml in enumerate(pages[:done] if (code != 0 or over) else pages):
            found[first + i] = xml
            if first + i in TITLE_PAGES and hasattr(ctx, "tool_outputs"):
                # A page's part of a run's output is the output of a run of that page alone.
                ctx.tool_outputs.setdefault("layout", {})[first + i] = xml.encode("utf-8")
        if code == 0 and not over:
            return found
        stuck = first + min(done, len(pages))
        if over or out_of_memory(code, err):
            notes[stuck] = "too_large"
        else:
            ctx.tool_errors.append(tool_line("pdftotext", err, code))
            if done == 0 and stuck == first and first == nums[0] and not found:
                # The tool failed before any page: it fails alike on every page.
                for n in range(first, last + 1):
                    notes.setdefault(n, "failed")
                return found
            notes.setdefault(stuck, "failed")
        first = stuck + 1
    return found


def _rendered(folder, ext):
    """{page: path} of the complete page images pdftoppm has written into `folder`."""
    out = {}
    try:
        names = os.listdir(folder)
    except OSError:
        return out
    for name in names:
        m = re.fullmatch(r".*-(\d+)\." + ext, name)
        if m:
            out[int(m.group(1))] = os.path.join(folder, name)
    return out


def _jpeg_complete(path):
    try:
        with open(path, "rb") as f:
            f.seek(-2, os.SEEK_END)
            return f.read(2) == b"\xff\xd9"
    except OSError:
        return False


# What pdftoppm says, exiting 0, when it could not decode a JPEG 2000 image within its memory
# bound and drew the page without it.
IMAGE_GIVEN_UP = "Did no succeed opening JPX Stream"


def render_pages(ctx, nums, dpi, folder, notes, fmt="jpeg"):
    """Renders a run of consecutive pages with one pdftoppm run into `folder`, as JPEG, gray PGM
    ("gray") or lossless colour PPM ("ppm"): {page: path}. A
    page past its bound, or drawn without an image the tool gave up, goes to `notes` as
    "too_large"; a page the tool failed on goes there as "failed" and its line to
    ctx.tool_errors."""
    ext, opts = {"jpeg": ("jpg", ["-jpeg", "-jpegopt", f"quality={JPEG_QUALITY}"]), "gray": ("pgm", ["-gray"]),
                 "ppm": ("ppm", [])}[fmt]
    os.makedirs(folder, exist_ok=True)
    done_pages = {}
    first, last = nums[0], nums[-1]
    while first <= last:
        code, _, err, _, over = run_paged(
            ["pdftoppm", "-r", f"{dpi:.4f}".rstrip("0").rstrip("."), *opts, "-f", str(first), "-l", str(last), ctx.input,
             os.path.join(folder, "p")],
            lambda _out: len(_rendered(folder, ext)))
        have_now = _rendered(folder, ext)
        if code == 0 and not over:
            if IMAGE_GIVEN_UP in err:
                if first < last:
                    # The tool does not say on which page: each page again on its own.
                    for n in range(first, last + 1):
                        done_pages.update(render_pages(ctx, [n], dpi, folder, notes, fmt))
                    return done_pages
                notes[first] = "too_large"
            done_pages.update(have_now)
            return done_pages
        # The page the run stopped on: the first one without a complete image.
        stuck = first
        while stuck in have_now and (fmt != "jpeg" or _jpeg_complete(have_now[stuck])):
            stuck += 1
        done_pages.update({n: p for n, p in have_now.items() if n < stuck})
        if stuck > last:
            return done_pages
        if over or out_of_memory(code, err):
            notes[stuck] = "too_large"
        else:
            notes.setdefault(stuck, "failed")
            ctx.tool_errors.append(tool_line("pdftoppm", err, code))
        first = stuck + 1
    return done_pages


def read_pgm(path):
    """(width, height, pixel bytes) of a binary gray PGM (P5, 8 bits), or None."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    m = re.match(rb"P5\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+(\d+)\s", data)
    if not m or int(m.group(3)) != 255:
        return None
    w, h = int(m.group(1)), int(m.group(2))
    pixels = data[m.end():m.end() + w * h]
    return (w, h, pixels) if len(pixels) == w * h else None


def is_blank(pgm_path):
    """Whether a gray rendering of a page shows nothing: at most BLANK_MAX_DARK dark pixels."""
    img = read_pgm(pgm_path)
    return img is not None and img[2].translate(_DARK).count(1) <= BLANK_MAX_DARK


# An image-only page (a scan) is rendered at the resolution of its image, within these bounds;
# the image must cover this share of the page to count as its scan.
OWN_DPI_MIN = 72
OWN_DPI_MAX = 400
SCAN_COVER = 0.5


def pdf_image_resolutions(ctx, nums, sizes):
    """{page: DPI} of the pages among `nums` that a scanned image covers (SCAN_COVER of the page
    size in points `sizes[page]`): the lower of the image's two resolutions as `pdfimages -list`
    gives them, of the image that covers most, within OWN_DPI_MIN..OWN_DPI_MAX. Rendered at it,
    the scan is read as it was made: a higher DPI only scales its pixels up, which OCR reads
    worse. Empty when the tool is missing or fails."""
    if not nums or not have("pdfimages"):
        return {}
    try:
        code, out, _ = run_tool(["pdfimages", "-list", "-f", str(nums[0]), "-l", str(nums[-1]), ctx.input],
                                timeout=page_seconds())
    except (OSError, subprocess.SubprocessError):
        return {}
    if code != 0:
        return {}
    best = {}
    for line in out.decode("utf-8", "replace").splitlines()[2:]:
        cols = line.split()
        if len(cols) < 14 or cols[2] != "image":
            continue
        try:
            num, w, h, xppi, yppi = int(cols[0]), int(cols[3]), int(cols[4]), float(cols[12]), float(cols[13])
        except ValueError:
            continue
        if num not in sizes or xppi <= 0 or yppi <= 0:
            continue
        cover = (w / xppi * 72.0) * (h / yppi * 72.0)
        if cover > best.get(num, (0.0, 0))[0]:
            best[num] = (cover, min(xppi, yppi))
    out_dpi = {}
    for num, (cover, ppi) in best.items():
        pw, ph = sizes[num]
        if pw > 0 and ph > 0 and cover >= SCAN_COVER * pw * ph:
            dpi = min(OWN_DPI_MAX, max(OWN_DPI_MIN, ppi))
            # poppler smooths an image it draws at exactly one pixel per pixel of its own (OCR
            # then reads a 200 dpi scan 2 % worse) and draws it as it is a hair below that:
            # a quarter of a pixel less over the page's longer side keeps its size in pixels.
            out_dpi[num] = dpi * (1 - 0.25 / (max(pw, ph) * dpi / 72.0))
    return out_dpi


# What a horizontal rule is, as a page draws it: a stroke or a filled box this thin (points), and a
# fill that is not white.
RULE_THICKNESS = 2.0
_SVG_HIDDEN = re.compile(r"<(defs|clipPath|mask|pattern|symbol)\b.*?</\1>", re.S)
_SVG_SHAPE = re.compile(r"<(path|rect)\b([^>]*)/?>")
_SVG_ATTR = re.compile(r'([\w:-]+)="([^"]*)"')
_SVG_NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")
_SVG_WHITE = ("rgb(100%,100%,100%)", "#ffffff", "#fff", "white", "none")


def _svg_matrix(text):
    """The (a, b, c, d, e, f) of a shape's transform: the identity when it has none, None when it
    is not one matrix."""
    if not text:
        return (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)
    m = re.match(r"\s*matrix\(([^)]*)\)\s*$", text)
    vals = [float(v) for v in _SVG_NUMBER.findall(m.group(1))] if m else []
    return tuple(vals) if len(vals) == 6 else None


def _svg_rule(tag, attrs):
    """(x0, y, x1) of a horizontal rule drawn by one SVG shape of pdftocairo's, or None: a stroked
    straight horizontal line, or a filled box no higher than RULE_THICKNESS (a path of straight
    segments, or a rect), in the page's points."""
    a = dict(_SVG_ATTR.findall(attrs))
    style = dict(kv.split(":", 1) for kv in (a.get("style") or "").split(";") if ":" in kv)
    matrix = _svg_matrix(a.get("transform"))
    if matrix is None:
        return None
    if tag == "rect":
        try:
            x, y, w, h = (float(a.get(k) or 0) for k in ("x", "y", "width", "height"))
        except ValueError:
            return None
        points = [(x, y), (x + w, y), (x + w, y + h), (x, y + h)]
    else:
        d = a.get("d") or ""
        if not d.strip() or re.search(r"[^MLHVZmlhvz0-9eE.,+\-\s]", d) or re.search(r"[mlhvz]", d):
            return None  # curves (a glyph, a drawing) or relative moves: no rule of straight lines
        points, cur = [], (0.0, 0.0)
        for cmd, args in re.findall(r"([MLHVZ])([^MLHVZ]*)", d):
            vals = [float(v) for v in _SVG_NUMBER.findall(args)]
            if cmd in "ML":
                for i in range(0, len(vals) - 1, 2):
                    cur = (vals[i], vals[i + 1])
                    points.append(cur)
            elif cmd == "H" and vals:
                cur = (vals[-1], cur[1])
                points.append(cur)
            elif cmd == "V" and vals:
                cur = (cur[0], vals[-1])
                points.append(cur)
    if len(points) < 2:
        return None
    ma, mb, mc, md, me, mf = matrix
    page = [(ma * x + mc * y + me, mb * x + md * y + mf) for x, y in points]
    x0, x1 = min(p[0] for p in page), max(p[0] for p in page)
    y0, y1 = min(p[1] for p in page), max(p[1] for p in page)
    stroke, fill = style.get("stroke", "none").strip(), style.get("fill", "rgb(0%,0%,0%)").strip()
    if fill not in _SVG_WHITE and (tag == "rect" or "Z" in (a.get("d") or "")):
        thick = y1 - y0
    elif stroke not in _SVG_WHITE:
        try:
            width = float(style.get("stroke-width", "1")) * (abs(md) or 1.0)
        except ValueError:
            return None
        thick = (y1 - y0) + width
    else:
        return None
    if thick > RULE_THICKNESS or x1 - x0 <= 4 * max(thick, 0.1):
        return None
    return (round(x0, 2), round((y0 + y1) / 2, 2), round(x1, 2))


def svg_rules(svg):
    """The horizontal rules of each page of pdftocairo's SVG of a run of pages: a list per page,
    in order (the document of one page is one page)."""
    body = _SVG_HIDDEN.sub("", svg)
    pages = body.split("<page>")[1:] if "<page>" in body else [body]
    return [[r for r in (_svg_rule(tag, attrs) for tag, attrs in _SVG_SHAPE.findall(page)) if r] for page in pages]


# The pixels of the images a page may draw for its rules to be looked for: pdftocairo writes every
# image into its SVG (a figure of 60,000 x 60,000 pixels takes minutes), pdfimages only lists them.
RULES_IMAGE_PIXELS = 4_000_000
RULES_SPAN_GAP = 3


def _image_pixels(ctx, nums):
    """{page: pixels of the images it draws} of the pages `nums` (`pdfimages -list`, which
    decodes none), or None when the tool is missing or fails."""
    if not have("pdfimages"):
        return None
    try:
        code, out, _ = run_tool(["pdfimages", "-list", "-f", str(nums[0]), "-l", str(nums[-1]), ctx.input],
                                timeout=page_seconds())
    except (OSError, subprocess.SubprocessError, ToolOverLimit):
        return None
    if code != 0:
        return None
    pixels = {}
    for line in out.decode("utf-8", "replace").splitlines()[2:]:
        cols = line.split()
        try:
            pixels[int(cols[0])] = pixels.get(int(cols[0]), 0) + int(cols[3]) * int(cols[4])
        except (IndexError, ValueError):
            continue
    return pixels


def pdf_rules(ctx, nums):
    """{page: its horizontal rules (x0, y, x1) in points, top-down}, drawn by the pages `nums`
    (pdftocairo's SVG of each run of pages). A page whose images hold more than
    RULES_IMAGE_PIXELS, or whose images could not be listed, and a run the tool fails on or that
    goes past its bound, have none: those pages are read without them."""
    found = {}
    if not nums or not have("pdftocairo"):
        return found
    pixels = _image_pixels(ctx, nums)
    if pixels is None:
        return found
    # Runs of the pages asked for, with up to RULES_SPAN_GAP pages between them drawn along: a run
    # of the tool costs its start (the file, its fonts) again, as much as a few pages.
    runs = []
    for n in nums:
        if pixels.get(n, 0) > RULES_IMAGE_PIXELS:
            continue
        if (runs and n - runs[-1][-1] <= RULES_SPAN_GAP + 1 and n - runs[-1][0] < RANGE_PAGES
                and all(pixels.get(k, 0) <= RULES_IMAGE_PIXELS for k in range(runs[-1][-1] + 1, n))):
            runs[-1].append(n)
        else:
            runs.append([n])
    for run in runs:
        try:
            code, out, _ = run_tool(["pdftocairo", "-svg", "-f", str(run[0]), "-l", str(run[-1]), ctx.input, "-"],
                                    timeout=page_seconds() * len(run))
        except (OSError, subprocess.SubprocessError, ToolOverLimit):
            continue
        if code != 0 or len(out) > MAX_XML_BYTES * len(run):
            continue
        pages = svg_rules(out.decode("utf-8", "replace"))
        # The tool draws every page from the first to the last; only the pages asked for are kept.
        for n, rules in zip(range(run[0], run[-1] + 1), pages):
            if n in run:
                found[n] = rules
    return found


def read_pdf_pages(ctx, nums, deliver):
    """Makes a run of consecutive pages: their text layers first (one pdftotext run), then their
    images (pdftoppm, JPEG at the configured DPI; a scanned page at its scan's own), then OCR of
    the pages without a text layer that are not blank. A page's text and its image are separate
    results: an image past its bound or failed costs the page its image, never its text. Calls
    deliver(page, record, ok) for every page, in order."""
    pages_dir = ctx.pages_dir()
    work = os.path.join(pages_dir, f".run-{nums[0]:05d}-{os.getpid()}")
    text_notes, image_notes = {}, {}
    try:
        layers = pdf_text_layers(ctx, nums, text_notes)
        # Each page's text layer is read once, before its image: its size bounds the rendering,
        # whether it holds text decides the blank test, and the page's blocks are made from it.
        texts = {}
        for n in nums:
            if text_notes.get(n) == "too_large":
                continue
            try:
                texts[n] = pdf_text_layer(ctx, n, layers.get(n))
            except ToolOverLimit:
                text_notes[n] = "too_large"
        # The rules drawn on the pages where they may set notes apart from the body.
        ruled = [n for n in nums if n in texts and texts[n].layout and textlayout.wants_rules(texts[n].layout)]
        for n, found in pdf_rules(ctx, ruled).items():
            texts[n].rules = found
        images, page_dpi, grays, own, sandwich = {}, {}, {}, {}, {}
        if have("pdftoppm"):
            textless = [n for n in nums if n in texts and not texts[n].has_text()]
            own = pdf_image_resolutions(ctx, textless, {n: (texts[n].width, texts[n].height) for n in textless})
            # Scans with a recognised text layer drawn invisibly over them are read as scans too.
            sandwich = invisible_layers(ctx, nums, texts)
            own.update(sandwich)
            # Runs of consecutive pages rendered at one DPI; a page larger than the pixel bound
            # at its DPI alone, at a DPI that fits.
            # A scan is rendered without loss (PPM) for OCR to read the scan's own pixels, and
            # made a JPEG once it is read (and turned upright).
            runs = []
            for n in nums:
                if n not in texts:
                    continue
                dpi = own.get(n, ctx.dpi)
                fmt = "ppm" if n in own and have("convert") else "jpeg"
                w, h = texts[n].width, texts[n].height
                pixels = (w * dpi / 72.0) * (h * dpi / 72.0)
                if pixels > MAX_PAGE_PIXELS:
                    page_dpi[n] = max(1, int(dpi * (MAX_PAGE_PIXELS / pixels) ** 0.5))
                    runs.append(([n], page_dpi[n], fmt))
                elif runs and runs[-1][0][-1] == n - 1 and runs[-1][1:] == (dpi, fmt) and runs[-1][0][0] not in page_dpi:
                    runs[-1][0].append(n)
                else:
                    runs.append(([n], dpi, fmt))
            for run, dpi, fmt in runs:
                images.update(render_pages(ctx, run, dpi, work, image_notes, fmt))
            # The pages without a text layer, for the blank test, in runs of consecutive pages.
            textless = [n for n in textless if n in images and n not in image_notes]
            for run in pdf_ranges(textless, 1):
                grays.update(render_pages(ctx, run, BLANK_DPI, os.path.join(work, "gray"), {}, fmt="gray"))
        for n in nums:
            image_rel = None
            # An image drawn without a picture the renderer gave up is not the page's image.
            if n in images and image_notes.get(n) != "too_large":
                final = os.path.join(pages_dir, f"page-{n:04d}" + os.path.splitext(images[n])[1])
                os.replace(images[n], final)
                image_rel = os.path.relpath(final, ctx.run_dir).replace(os.sep, "/")
            if text_notes.get(n) == "too_large":
                deliver(n, too_large_page(n), True)
                continue
            blank = n in grays and is_blank(grays[n]) if image_rel else False
            image_note = None if image_rel else image_notes.get(n, "failed" if have("pdftoppm") else "no_tool")
            try:
                # A box layout that could not be read is no fault when the plain text layer stood in.
                text_ok = layers.get(n) is not None or texts[n].plain is not None
                rec, ok = read_pdf_page(ctx, n, texts[n], text_ok, image_rel, blank, image_note,
                                        page_dpi.get(n) or own.get(n) or ctx.dpi, ocr_layer=n in sandwich)
            except ToolOverLimit:
                rec, ok = too_large_page(n), True
                rec["image"] = image_rel
            if image_rel and not rec.get("ocr") and not rec.get("unextracted"):
                verdict = page_gate.judge_page(rec)
                if verdict is not None:
                    read_layer_again(ctx, n, rec, verdict, work)
            if image_rel and image_rel.endswith(".ppm"):
                ok = as_page_jpeg(ctx, rec) and ok
            notes = getattr(ctx, "pdf_notes", None) or ({}, {})
            rec = with_notes(rec, notes[0].get(n, []), notes[1].get(n, []))
            if n in page_dpi and rec.get("layout_overview") is None:
                rec["layout_overview"] = f"页面尺寸过大，页面图像按 {page_dpi[n]} DPI 渲染"
            deliver(n, rec, ok and text_notes.get(n) != "failed")
    finally:
        shutil.rmtree(work, ignore_errors=True)


# A page whose text layer fails the page gate is read again by OCR at this resolution (its page
# image stays the one made at the configured resolution, for the reader's eye).
REREAD_DPI = 300
# OCR's reading takes the failed layer's place only when it passes the page gate itself and its
# characters were read with this mean confidence at least (a table of contents, its dotted
# leaders read as junk letters, scores 55 to 60).
REREAD_ACCEPT = 45.0


def read_layer_again(ctx, num, rec, verdict, folder):
    """A page whose text layer fails the page gate (`verdict`), read again by OCR in the model of
    the script OCR finds it written in. When that reading passes the gate (and is read with
    REREAD_ACCEPT), it takes the layer's place: the page is OCR's, "text_layer" "unreadable" and
    "text_layer_cause" the gate's cause. Otherwise the layer's text stays, with the cause, and,
    when no installed model reads the page's script, the model that would ("ocr_missing_model");
    the gate lists the page."""
    rec["text_layer_cause"] = verdict.cause
    if not ocr_languages() or not have("pdftoppm"):
        return
    images = render_pages(ctx, [num], REREAD_DPI, os.path.join(folder, "reread"), {}, fmt="gray")
    if num not in images:
        return
    found = {}
    try:
        size = image_size(images[num])
        read = ocr_layout(images[num], dpi=REREAD_DPI, found=found)
    except ToolOverLimit:
        read = None
    finally:
        try:
            os.remove(images[num])
        except OSError:
            pass
    if found.get("missing_model"):
        ocr_found_fields(rec, found)
        return
    if read is None or not size[0] or not size[1]:
        return
    sx = rec["width"] / size[0] if rec.get("width") else 1.0
    sy = rec["height"] / size[1] if rec.get("height") else 1.0
    blocks = numbered(textlayout.layout_blocks(read, lambda b: (b[0] * sx, b[1] * sy, b[2] * sx, b[3] * sy), ocr=True))
    again = {"blocks": blocks, "ocr": True, "script": found.get("script")}
    if not blocks or page_gate.judge_page(again) is not None or (found.get("confidence") or 0.0) < REREAD_ACCEPT:
        return
    rec["blocks"], rec["ocr"], rec["text_layer"] = blocks, True, "unreadable"
    rec["reading_direction"] = textlayout.text_direction(b["content_text"] for b in blocks)
    for key in ("text_layer_note", "text_layer_repair", "text_layer_glyphs"):
        rec.pop(key, None)
    ocr_found_fields(rec, found)


def as_page_jpeg(ctx, rec):
    """The page's lossless image (PPM, read by OCR and turned upright) made the page's JPEG in
    its place; answers whether that was done (else the page has no image and says so)."""
    source = os.path.join(ctx.run_dir, rec["image"])
    final = os.path.splitext(source)[0] + ".jpg"
    try:
        code, _, err = run_tool(["convert", source, "-quality", str(JPEG_QUALITY), final], timeout=page_seconds())
    except (OSError, subprocess.SubprocessError) as e:
        code, err = -1, str(e)
    finally:
        done = os.path.isfile(final) and _jpeg_complete(final)
        try:
            os.remove(source)
        except OSError:
            pass
    if code == 0 and done:
        rec["image"] = os.path.relpath(final, ctx.run_dir).replace(os.sep, "/")
        return True
    ctx.tool_errors.append(tool_line("convert", err, code))
    rec["image"] = None
    if not rec.get("unextracted"):
        rec["image_missing"], rec["image_missing_kind"] = IMAGE_MISSING["failed"], "failed"
    return False


class TextLayer:
    """The text layer of one PDF page: its size in points, the raw layout of its words (or None
    when only its plain text could be read), its plain-text blocks in that case, and `repaired`,
    None or the note on what had to be done to read it."""

    def __init__(self, width=0.0, height=0.0, layout=None, plain=None, repaired=None):
        self.width, self.height = width, height
        self.layout, self.plain, self.repaired = layout, plain, repaired
        self.rules = None  # the horizontal rules the page draws, when they were looked for (pdf_rules)

    def has_text(self):
        return bool(self.layout) or bool(self.plain)

    def blocks(self, to_page=None, ocr=False):
        """The layer's blocks; `ocr` when the layer is an OCR tool's reading (invisible_layers),
        whose CJK characters stand apart as OCR's own do."""
        if self.layout is not None:
            return textlayout.layout_blocks(self.layout, to_page, ocr=ocr, rules=None if ocr else self.rules)
        return list(self.plain or [])


PLAIN_TEXT_LAYER = textlayout.PLAIN_TEXT_LAYER


def pdf_plain_text(ctx, num):
    """The page's plain text layer (pdftotext in reading order), or None when it fails."""
    code, out, err = run_tool(["pdftotext", "-enc", "UTF-8", "-f", str(num), "-l", str(num), ctx.input, "-"],
                              timeout=page_seconds())
    if code != 0:
        ctx.tool_errors.append(tool_line("pdftotext", err, code))
        return None
    return out.decode("utf-8", "replace")


def pdf_text_layer(ctx, num, xhtml):
    """The text layer of one page from poppler's box layout of it (text, or None when
    `pdftotext -bbox-layout` failed). A layout that had to be repaired is checked against the
    page's plain text layer, and replaced by it when the repair lost text; a page is never
    left without the text its PDF holds."""
    box = textlayout.read_bbox_layout(xhtml) if xhtml is not None else textlayout.BoxLayout()
    if box.found and box.repaired is None:
        return TextLayer(box.width, box.height, box.blocks)
    plain = pdf_plain_text(ctx, num)
    plain_chars = textlayout.visible_chars(textlayout.reader_text(plain or ""))
    if box.found and textlayout.layout_chars(box.blocks) >= textlayout.TEXT_LAYER_KEPT * plain_chars:
        return TextLayer(box.width, box.height, box.blocks, repaired=box.repaired)
    if plain_chars:
        return TextLayer(box.width, box.height, None, textlayout.plain_blocks(plain), PLAIN_TEXT_LAYER)
    return TextLayer(box.width, box.height, box.blocks if box.found else [],
                     repaired=box.repaired if box.found and box.blocks else None)


BLANK_OVERVIEW = "空白页"


# A page that keeps its text without its image says why (the note stored, in Chinese, and its kind
# as "image_missing_kind", by which the interface words it), and is put on the verification list.
IMAGE_MISSING = {
    "too_large": "此页图像过大，未能在限定的内存与时间内渲染，页面图像缺失；文字已按文字层保存，图表请在原文件中查看",
    "failed": "此页图像未能渲染，页面图像缺失；文字已按文字层保存",
    "no_tool": "本机未安装 pdftoppm，页面图像缺失；文字已按文字层保存",
}
IMAGE_MISSING_OVERVIEW = "页面图像缺失"
NO_TEXT_NO_IMAGE = "此页没有文字层，页面图像也未能渲染，内容未能提取"


# A text layer is drawn invisibly when poppler's HTML output, which leaves invisible text out,
# holds at most this share of its characters.
INVISIBLE_SHARE = 0.1


def _html_visible_chars(ctx, first, last):
    """{page: visible characters} of the text poppler draws visibly on pages first..last (its
    HTML output leaves text drawn invisibly out); {} when the tool is missing or fails."""
    if not have("pdftohtml"):
        return {}
    try:
        code, out, _ = run_tool(["pdftohtml", "-xml", "-i", "-q", "-stdout", "-f", str(first), "-l", str(last), ctx.input],
                                timeout=page_seconds())
    except (OSError, subprocess.SubprocessError):
        return {}
    if code != 0:
        return {}
    counts = {}
    for m in re.finditer(r'<page number="(\d+)".*?</page>', out.decode("utf-8", "replace"), re.S):
        body = "".join(re.findall(r"<text\b[^>]*>(.*?)</text>", m.group(0), re.S))
        counts[int(m.group(1))] = textlayout.visible_chars(re.sub(r"<[^>]+>", "", body))
    return counts


def invisible_layers(ctx, nums, texts):
    """{page: DPI of its scan} of the pages among `nums` whose text layer is an OCR tool's
    reading drawn invisibly over a scan of the page (ocrmypdf, a scanner's or tesseract's own
    PDF): a scanned image covers the page (pdf_image_resolutions) and the text drawn visibly is
    at most INVISIBLE_SHARE of the layer's."""
    with_text = [n for n in nums if n in texts and texts[n].has_text()]
    covered = pdf_image_resolutions(ctx, with_text, {n: (texts[n].width, texts[n].height) for n in with_text})
    if not covered:
        return {}
    visible = _html_visible_chars(ctx, min(covered), max(covered))
    out = {}
    for n, dpi in covered.items():
        layer = texts[n]
        chars = (textlayout.layout_chars(layer.layout) if layer.layout is not None
                 else sum(textlayout.visible_chars(b["content_text"]) for b in layer.plain or []))
        if n in visible and chars and visible[n] <= INVISIBLE_SHARE * chars:
            out[n] = dpi
    return out


def reading_agreement(a, b):
    """How far two readings of a page agree: the F1 of their character bigrams, white space left
    out (1.0 for two empty readings); one character read otherwise costs two bigrams, which a
    line of CJK text, one word a character, feels as a line of Latin letters does."""
    from collections import Counter
    a, b = "".join(a.split()), "".join(b.split())
    if not a and not b:
        return 1.0
    ga = Counter(a[i:i + 2] for i in range(len(a) - 1))
    gb = Counter(b[i:i + 2] for i in range(len(b) - 1))
    common = sum((ga & gb).values())
    if not common:
        return 0.0
    recall, precision = common / sum(ga.values()), common / sum(gb.values())
    return 2 * recall * precision / (recall + precision)


# Readings of a scan with its own OCR layer. The program's reading takes the layer's place where
# it reads the page as the layer does (LAYER_AGREEMENT; its lines then come laid out by the
# program's rules, which an OCR tool's invisible words, set apart in a font of one width, do not
# follow) and is itself sure (REREAD_ACCEPT), where it is sure of a page the layer reads otherwise
# (LAYER_REREAD_CONFIDENCE: a layer another tool read from a turned or noisy scan), and where the
# scan had to be turned upright first; elsewhere the layer is kept.
LAYER_AGREEMENT = 0.9
LAYER_REREAD_CONFIDENCE = 80.0


def read_pdf_page(ctx, num, layer, text_ok, image_rel, blank=False, image_note=None, dpi=None, ocr_layer=False):
    """One page from its text layer (pdf_text_layer; `text_ok` False when it could not be read)
    and its rendered image (`image_note` says why there is none: "too_large", "failed",
    "no_tool"): the blocks of its text layer (one per paragraph, heading or table row, with boxes
    in pixels of the page image), or OCR of the image when the page has no text layer and is not
    blank (`dpi`: the image's resolution). A page without its image keeps its text and says the
    image is missing ("image_missing"). Answers (page record, ok) where ok is False when a step
    failed."""
    ok = text_ok
    page_w, page_h = layer.width, layer.height
    size = image_size(os.path.join(ctx.run_dir, image_rel)) if image_rel else (0, 0)
    if not image_rel and image_note != "too_large":
        ok = False

    def to_page(box):
        # Points of the PDF page to pixels of its image; fractions of the page without an image.
        x0, y0, x1, y1 = box
        if size[0] and size[1] and page_w and page_h:
            sx, sy = size[0] / page_w, size[1] / page_h
        elif page_w and page_h:
            sx, sy = 1.0 / page_w, 1.0 / page_h
        else:
            sx = sy = 1.0
        return x0 * sx, y0 * sy, x1 * sx, y1 * sy

    blocks = numbered(layer.blocks(to_page, ocr=ocr_layer))
    if not blocks and blank:
        return page(num, [block(1, "")], image_rel, size, BLANK_OVERVIEW), ok
    ocr = False
    found = {}
    layer_kind = None
    if blocks and ocr_layer and image_rel:
        # Another tool's OCR: read as OCR is, and read again by the program's own.
        ocr, layer_kind = True, "kept"
        try:
            read = ocr_layout(os.path.join(ctx.run_dir, image_rel), turn_in_place=True, dpi=dpi, found=found)
        except ToolOverLimit:
            read = None
        turned = bool(found.get("rotate"))
        size = image_size(os.path.join(ctx.run_dir, image_rel))
        mine = numbered(textlayout.layout_blocks(read, ocr=True)) if read is not None else []
        if mine and page_gate.judge_page({"blocks": mine, "ocr": True, "script": found.get("script")}) is None:
            agree = reading_agreement("".join(b["content_text"] for b in blocks), "".join(b["content_text"] for b in mine))
            sure = found.get("confidence") or 0.0
            if turned or sure >= LAYER_REREAD_CONFIDENCE or (agree >= LAYER_AGREEMENT and sure >= REREAD_ACCEPT):
                blocks, layer_kind = mine, "reread"
        if layer_kind == "kept":
            found = {}
    if not blocks and image_rel:
        read = ocr_layout(os.path.join(ctx.run_dir, image_rel), turn_in_place=True, dpi=dpi, found=found)
        size = image_size(os.path.join(ctx.run_dir, image_rel))
        if read is not None:
            blocks, ocr = numbered(textlayout.layout_blocks(read, ocr=True)) or [block(1, "")], True
    if blocks:
        rec = ocr_found_fields(page(num, blocks, image_rel, size, None if image_rel else IMAGE_MISSING_OVERVIEW, ocr), found)
        rec["reading_direction"] = textlayout.text_direction(b["content_text"] for b in blocks)
        if layer_kind:
            rec["ocr_layer"] = layer_kind
        if layer.repaired and not ocr:
            rec["text_layer"] = "repaired"
            rec["text_layer_note"] = layer.repaired
            rec.update(textlayout.repair_fields(layer.repaired))
        if not image_rel:
            missing = image_note if image_note in IMAGE_MISSING else "failed"
            rec["image_missing"], rec["image_missing_kind"] = IMAGE_MISSING[missing], missing
        return rec, ok
    if not image_rel and image_note == "too_large":
        return too_large_page(num), ok
    if not image_rel:
        rec = page(num, [placeholder(f"> 未转录：{NO_TEXT_NO_IMAGE}。", "page_without_text_or_image")], None, size,
                   "未识别：无文字层、无页面图像")
        rec["unextracted"] = unextracted(NO_TEXT_NO_IMAGE, TOO_LARGE_SETUP, "page_without_text_or_image")
        return rec, ok
    rec = page(num, [placeholder("> 未转录：此页没有文字层，且本机未安装离线 OCR（tesseract）。", "page_without_ocr")],
               image_rel, size, "未识别：无文字层")
    rec["unextracted"] = unextracted("此页没有文字层，且本机未安装离线 OCR（tesseract）", OCR_SETUP, "page_without_ocr")
    return rec, ok


# ---------------------------------------------------------------- Office Open XML

PR = "{http://schemas.openxmlformats.org/package/2006/relationships}"


def read_zip_xml(zf, name, required=True):
    """Parses one XML part with a bound on its inflated size; documents with a DOCTYPE are
    refused, so no entity declaration is ever looked at."""
    try:
        info = zf.getinfo(name)
    except KeyError:
        if required:
            raise unreadable("OFFICE_UNREADABLE", f"zip: missing part {name}")
        return None
    if info.file_size > MAX_XML_BYTES:
        raise EngineError("OFFICE_TOO_LARGE", f"文件内容解压后过大，已拒绝解析: {name}")
    try:
        with zf.open(info) as f:
            data = f.read(MAX_XML_BYTES + 1)
    except (zipfile.BadZipFile, zlib.error, EOFError, OSError) as e:
        raise unreadable("OFFICE_UNREADABLE", f"zip: {name}: {e}")
    if len(data) > MAX_XML_BYTES:
        raise EngineError("OFFICE_TOO_LARGE", f"文件内容解压后过大，已拒绝解析: {name}")
    if b"<!DOCTYPE" in data:
        raise EngineError("OFFICE_UNSAFE", f"文件含 DOCTYPE 声明，已拒绝解析: {name}")
    try:
        return ET.fromstring(data)
    except ET.ParseError as e:
        raise unreadable("OFFICE_UNREADABLE", f"xml: {name}: {e}")


def open_ooxml(path):
    try:
        return zipfile.ZipFile(path)
    except (zipfile.BadZipFile, OSError) as e:
        raise unreadable("OFFICE_UNREADABLE", f"zip: {e}")


def md_cell(text):
    return text.replace("|", "\\|").replace("\r", "").replace("\n", "<br>").strip()


def table_markdown(rows):
    if not rows:
        return ""
    width = max(len(r) for r in rows)
    norm = [list(r) + [""] * (width - len(r)) for r in rows]
    lines = ["| " + " | ".join(md_cell(c) for c in norm[0]) + " |",
             "|" + "---|" * width]
    lines += ["| " + " | ".join(md_cell(c) for c in r) + " |" for r in norm[1:]]
    return "\n".join(lines)


def table_text(rows):
    return "\n".join("\t".join(c.strip() for c in r) for r in rows)


class Pager:
    """Collects blocks into pages of about PAGE_CHARS characters."""

    def __init__(self):
        self.pages = []
        self.current = []
        self.chars = 0

    def add(self, text, markdown=None, section="verbatim_text", btype="paragraph"):
        if self.current and self.chars + len(text) > PAGE_CHARS:
            self.flush()
        self.current.append(block(len(self.current) + 1, text, markdown, section, btype))
        self.chars += len(text)

    def flush(self):
        if self.current:
            self.pages.append(page(len(self.pages) + 1, self.current))
        self.current, self.chars = [], 0

    def finish(self, empty_note):
        self.flush()
        if not self.pages:
            self.pages.append(page(1, [block(1, "", empty_note)]))
        return self.pages


class NotesPager(Pager):
    """A pager that puts the footnotes of a page after its last block."""

    def __init__(self):
        super().__init__()
        self.notes = []

    def note(self, text):
        self.notes.append(text)

    def place_notes(self):
        """The waiting footnotes after the page's blocks so far."""
        for text in self.notes:
            self.current.append(block(len(self.current) + 1, text, None, btype="footnote"))
            self.chars += len(text)
        self.notes = []

    def flush(self):
        self.place_notes()
        super().flush()


def _part_by_relation(rels, kind, default):
    """The part a relationship of `kind` names (…/relationships/footnotes), else `default`."""
    for rel in rels:
        if (rel.get("Type") or "").endswith(kind):
            target = rel.get("Target") or ""
            if target.startswith("/"):
                return target.lstrip("/")
            return os.path.normpath(os.path.join("word", target)).replace(os.sep, "/")
    return default


def _parts_by_relation(rels, kind):
    """Every part a relationship of `kind` names, in the order the relationships list them."""
    out = []
    for rel in rels:
        if (rel.get("Type") or "").endswith(kind) and rel.get("TargetMode") != "External":
            target = rel.get("Target") or ""
            name = target.lstrip("/") if target.startswith("/") else \
                os.path.normpath(os.path.join("word", target)).replace(os.sep, "/")
            if name not in out:
                out.append(name)
    return out


def read_docx(ctx):
    """A Word document's text (core/wordml.py): headings with their levels, list items with
    their markers, tables, footnotes after their page and endnotes where the document puts
    them, comments and text boxes after their paragraph, headers before the body and footers
    after it, each a block of its own kind. What the file holds that was not stored (core/
    office_inventory.py) is named on the first page."""
    with open_ooxml(ctx.input) as zf:
        root = read_zip_xml(zf, "word/document.xml")
        rels_root = read_zip_xml(zf, "word/_rels/document.xml.rels", required=False)
        rels = rels_root.findall(PR + "Relationship") if rels_root is not None else []

        def part(kind, default):
            return read_zip_xml(zf, _part_by_relation(rels, kind, default), required=False)

        def parts(kind):
            found = [read_zip_xml(zf, name, required=False) for name in _parts_by_relation(rels, kind)]
            return [r for r in found if r is not None]

        reader = wordml.Reader(root, part(wordml.REL_STYLES, "word/styles.xml"),
                               part(wordml.REL_NUMBERING, "word/numbering.xml"),
                               part(wordml.REL_FOOTNOTES, "word/footnotes.xml"),
                               part(wordml.REL_ENDNOTES, "word/endnotes.xml"),
                               part(wordml.REL_SETTINGS, "word/settings.xml"),
                               part(wordml.REL_COMMENTS, "word/comments.xml"),
                               parts(wordml.REL_HEADER), parts(wordml.REL_FOOTER))
    pager = NotesPager()

    def emit(kind, text, markdown, level):
        if kind == "page_break":
            if pager.current:
                pager.flush()
        elif kind == "table":
            pager.add(table_text(text), table_markdown(text), section="table", btype="table")
        elif kind == "footnote":
            pager.note(text)
        elif kind == "endnote":
            pager.place_notes()
            pager.add(text, markdown, btype=kind)
        else:
            pager.add(text, markdown, btype=kind)

    reader.blocks(emit)
    pages = pager.finish("> 文档没有可提取的正文。")
    from core import office_inventory
    missing = office_inventory.word_left_out(ctx.input, pages)
    if missing:
        pages[0]["omitted"] = missing
    return pages


def read_sheets_json(path):
    """The sheets file the core writes for a workbook or a delimited file: a JSON array of sheets with
    "name" and "rows" (a grid of cell texts)."""
    try:
        with open(path, encoding="utf-8") as f:
            data = jsonlimit.load(f)
    except (OSError, ValueError) as e:
        raise EngineError("SHEETS_UNREADABLE", f"无法读取工作表文件: {e}")
    if not isinstance(data, list):
        raise EngineError("SHEETS_UNREADABLE", "工作表文件格式无效")
    sheets = []
    for i, sh in enumerate(data):
        if not isinstance(sh, dict) or not isinstance(sh.get("rows"), list):
            continue
        rows = [[c if isinstance(c, str) else ("" if c is None else str(c)) for c in r]
                for r in sh["rows"] if isinstance(r, list)]
        notes = [n for n in sh.get("notes") or [] if isinstance(n, dict) and isinstance(n.get("text"), str)]

        def count(key):
            v = sh.get(key)
            return v if isinstance(v, int) and not isinstance(v, bool) and v > 0 else 0

        sheets.append({"name": str(sh.get("name") or f"Sheet{i + 1}"), "rows": rows,
                       "merges": sh.get("merges") or [], "notes": notes,
                       "unreadable": sh.get("unreadable") if isinstance(sh.get("unreadable"), str) else "",
                       "cells_left_out": count("cells_left_out"), "notes_unread": count("notes_unread"),
                       "formulas_without_value": count("formulas_without_value")})
    return sheets


def sheets_to_pages(sheets, empty_note):
    """One page per sheet; its rows go into table blocks of TABLE_ROWS_PER_BLOCK rows, each
    repeating the sheet's first row as the header so a block reads on its own; its cells'
    comments follow as blocks of their own ("comment"). What the core's reading of the sheet
    left out (a sheet it could not read, cells past the rows and columns a sheet carries,
    comments it could not read, formulas saved without a result) is named on the page
    ("omitted", core/office_inventory.py's kinds)."""
    pages = []
    for sh in sheets:
        rows = [r for r in sh["rows"] if any(c.strip() for c in r)]
        blocks, omitted = [], []
        if sh.get("unreadable"):
            blocks.append(block(1, "", f"> 工作表无法读取：{sh['unreadable']}", "table", "table"))
            omitted.append({"part": "sheet", "count": 1, "detail": sh["unreadable"]})
        elif rows:
            header, body = rows[0], rows[1:]
            chunks = [body[i:i + TABLE_ROWS_PER_BLOCK] for i in range(0, len(body), TABLE_ROWS_PER_BLOCK)] or [[]]
            for chunk in chunks:
                part = [header] + chunk
                blocks.append(block(len(blocks) + 1, table_text(part), table_markdown(part), "table", "table"))
        else:
            blocks.append(block(1, "", "> 工作表为空。", "table", "table"))
        for n in sh.get("notes", []):
            ref, author = str(n.get("ref") or ""), str(n.get("author") or "").strip()
            who = f"（{author}）" if author else ""
            blocks.append(block(len(blocks) + 1, n["text"], f"> **批注 {ref}**{who}：{n['text']}", btype="comment"))
        for key, part in (("cells_left_out", "cells"), ("notes_unread", "cell_comments"),
                          ("formulas_without_value", "formula_values")):
            if sh.get(key):
                omitted.append({"part": part, "count": sh[key], "detail": ""})
        p = page(len(pages) + 1, blocks, overview=f"工作表：{sh['name']}")
        p["printed_page_label"] = sh["name"]
        if omitted:
            p["omitted"] = omitted
        pages.append(p)
    if not pages:
        pages.append(page(1, [block(1, "", empty_note)]))
    return pages


def read_spreadsheet(ctx):
    """A workbook's sheets as the core read them (--sheets-json), one page a sheet."""
    if not ctx.sheets_json:
        raise EngineError("SHEETS_MISSING", f"{ctx.ext} 工作簿需要核心提供的工作表文件（--sheets-json）")
    return sheets_to_pages(read_sheets_json(ctx.sheets_json), "> 工作簿没有工作表。")


def read_delimited(ctx):
    """A CSV or TSV file's one sheet as the core read it (--sheets-json): decoded, its delimiter
    told from its extension or its first lines."""
    if not ctx.sheets_json:
        raise EngineError("SHEETS_MISSING", f"{ctx.ext} 表格文件需要核心提供的工作表文件（--sheets-json）")
    return sheets_to_pages(read_sheets_json(ctx.sheets_json), "> 表格为空。")


def read_decoded_text(ctx):
    """A text file's text as the core decoded it (--decoded-text); its encoding goes into the
    quality report, marked when the core's choice was doubtful."""
    if not ctx.decoded_text:
        raise EngineError("TEXT_MISSING", f"{ctx.ext} 文本文件需要核心提供的解码文本（--decoded-text）")
    try:
        with open(ctx.decoded_text, encoding="utf-8") as f:
            handed = jsonlimit.load(f)
    except (OSError, ValueError) as e:
        raise EngineError("TEXT_MISSING", f"无法读取解码文本文件: {e}") from None
    if not isinstance(handed, dict) or not isinstance(handed.get("text"), str):
        raise EngineError("TEXT_MISSING", "解码文本文件格式无效")
    encoding = handed.get("encoding") if isinstance(handed.get("encoding"), str) else ""
    if encoding:
        ctx.text_encoding = encoding + (DOUBTFUL_MARK if handed.get("doubtful") is True else "")
    return handed["text"]


# The mark the core puts after the label of an encoding it chose with doubt.
DOUBTFUL_MARK = " (存疑)"


def read_plain_text(ctx):
    text = read_decoded_text(ctx)
    pager = Pager()
    if ctx.ext == "json":
        text = text.replace("\r\n", "\n").replace("\r", "\n")
        try:
            text = json.dumps(jsonlimit.loads(text), ensure_ascii=False, indent=2)
        except ValueError:
            pass
        for start in range(0, len(text), PAGE_CHARS):
            chunk = text[start:start + PAGE_CHARS]
            pager.add(chunk, "```json\n" + chunk + "\n```")
        return pager.finish("> 文件为空。")
    for b in text_blocks(text, ctx.ext):
        add_long(pager, b)
    return pager.finish("> 文件为空。")


def add_long(pager, b):
    """A text block into the pager; one longer than PAGE_CHARS goes in pieces, cut at a line end
    where it has one (its Markdown kept only where it is the text itself)."""
    text, markdown, btype = b["content_text"], b["content_markdown"], b["block_type"]
    same = markdown == text
    while len(text) > PAGE_CHARS:
        cut = text.rfind("\n", PAGE_CHARS // 2, PAGE_CHARS)
        cut = cut + 1 if cut > 0 else PAGE_CHARS
        piece, text = text[:cut], text[cut:]
        pager.add(piece.rstrip("\n"), piece.rstrip("\n") if same else None, btype=btype)
        markdown = text if same else None
    pager.add(text, markdown, btype=btype)


# ---------------------------------------------------------------- paragraphs of plain text
# A text file is cut into paragraphs as a PDF page is (core/textlayout.py): a blank line ends
# one, and the lines that the writer's editor or formatter wrapped are joined by the one joining
# rule (no space between CJK characters, one between Latin words, a hyphenated word put back
# together), except that CJK neighbours are joined as the file's own lines write them
# (TextHabits: a letter-spaced text keeps its spaces). A line was wrapped when the first word of
# the next line would not have fit on it: the file's wrap width is the width its longest lines
# reach, in columns (a formatter's) and in characters (an editor's fill of Japanese or Chinese to
# so many characters, where a line with Latin words is narrower in columns), and a line full by
# either was wrapped. A line that ends short of both ends a paragraph, and so does the line before
# one that starts a list item. Lines indented with no-break or ideographic spaces are indented. Spaces stretched by
# justification become one; indentation is dropped. A group of lines (between blank lines) most of
# whose lines end short is kept line by line with its indentation: verse, code, an address, a
# table drawn with spaces. Markdown is read as Markdown: a paragraph's lines are soft breaks
# (joined), a line ending in two spaces or a backslash breaks, headings are blocks with their
# level, lists, quotes and tables are kept line by line, fenced and indented code is kept.
# A log file is kept line by line.

TAB_WIDTH = 8
WRAP_SLACK = 0.1          # share of the wrap width a wrapped line may end short of it
WRAP_WIDTH_RANK = 0.05    # the wrap width: the width this share of the lines reach or pass
MIN_WRAP_WIDTH = 20       # columns: narrower files are not taken as wrapped
KEPT_SHARE = 0.5          # a group with more than this share of its line ends short is kept
MAX_HEADS = 3             # headings or terms split off the top of one group
CODE_LINE_END = re.compile(r"[;{}\\]\s*$|^\s*(?:[$#>] |//|/\*|\*/|#include\b|def |class |import |return\b)")
MD_FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
MD_HEADING = re.compile(r"^ {0,3}(#{1,6})[ \t]+(.*?)[ \t]*#*[ \t]*$")
MD_KEPT_LINE = re.compile(r"^ {0,3}(?:[-+*][ \t]|\d{1,9}[.)][ \t]|>|\|)")
TEXT_LIST_MARK = re.compile(r"[-+](?:\s|$)")


# East Asian wide and full-width characters (two columns on a terminal), and combining marks
# (none).
_WIDE = re.compile("[\u1100-\u115f\u2e80-\u303e\u3041-\u33ff\u3400-\u4dbf\u4e00-\u9fff\ua000-\ua4cf"
                   "\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6\U00020000-\U0003fffd]")
_COMBINING = re.compile("[\u0300-\u036f\u1ab0-\u1aff\u1dc0-\u1dff\u20d0-\u20ff\ufe20-\ufe2f\u3099\u309a]")


def display_width(text):
    """Columns on a terminal: East Asian wide and full-width characters take two, combining marks
    none."""
    if text.isascii():
        return len(text)
    return len(text) + len(_WIDE.findall(text)) - len(_COMBINING.findall(text))


def _expand(line):
    return line.expandtabs(TAB_WIDTH).rstrip()


# Spaces a line may be indented with besides the ASCII one: the no-break spaces (an indent copied
# from a web page or a word processor) take one column each, the ideographic space two.
_INDENT_RUN = re.compile("^[ \u00a0\u2007\u202f\u3000]+")


def _plain_indent(line):
    """`line` with its indentation in ASCII spaces, column for column: no-break spaces are
    indents too."""
    m = _INDENT_RUN.match(line)
    if not m or m.group().isascii():
        return line
    return " " * display_width(m.group()) + line[m.end():]


def _indent(line):
    return len(line) - len(line.lstrip(" "))


class WrapWidth:
    """The widths a file's longest lines reach (a few overlong ones, a URL, say, left out), in
    columns and in characters: a formatter fills lines to a number of columns (man, fmt), an
    editor or a script may fill them to a number of characters, and text that mixes CJK with
    Latin letters shows which by the measure its full lines share."""

    def __init__(self, lines):
        kept = [l for l in lines if l.strip()]
        self.columns = self._rank([display_width(l) for l in kept])
        self.chars = self._rank([len(l) for l in kept])

    @staticmethod
    def _rank(widths):
        if not widths:
            return 0
        widths.sort(reverse=True)
        return widths[min(len(widths) - 1, int(len(widths) * WRAP_WIDTH_RANK))]


def wrap_width(lines):
    return WrapWidth(lines)


def _first_word(line):
    stripped = line.strip()
    if not stripped:
        return ""
    if textlayout.is_cjk(stripped[0]):
        return stripped[0]
    return stripped.split()[0]


def _wrapped(line, following, width):
    """Whether `line` ends because the first word of `following` would not have fit on it, in
    the columns or in the characters the file's lines are filled to. Between two CJK characters
    a line breaks without a space; elsewhere the word would have needed one."""
    first = _first_word(following)
    stripped = line.rstrip()
    glue = 0 if stripped and first and textlayout.is_cjk(stripped[-1]) and textlayout.is_cjk(first[0]) else 1
    for measure, full in ((display_width, width.columns), (len, width.chars)):
        if full < (MIN_WRAP_WIDTH if measure is display_width else MIN_WRAP_WIDTH // 2):
            continue
        if measure(line) + glue + measure(first) > full * (1 - WRAP_SLACK):
            return True
    return False


def _starts_item(line):
    stripped = line.lstrip()
    return bool(textlayout.LIST_MARK.match(stripped) or TEXT_LIST_MARK.match(stripped))


class TextHabits:
    """What a file's own lines show of how its writer spaces, for joining its wrapped lines:
    its words (hyphenated compounds and their parts among them), whether it puts a space between
    CJK characters (letter-spaced text) and between CJK and Latin letters, digits or ASCII marks
    (told from its first HABIT_SAMPLE characters), and whether a hyphen at the end of its lines
    cuts words or ends the first part of a compound. A wrapped line boundary between such
    neighbours is joined as the lines themselves write them; every other boundary by the one
    joining rule (core/textlayout.py)."""

    def __init__(self, text):
        words = {w.lower() for w in text.split()}
        for w in [w for w in words if "-" in w]:
            parts = w.split("-")
            words.update("-".join(parts[i:i + 2]) for i in range(len(parts) - 1))
        self.vocab = words
        self.bare = {w.strip(_WORD_MARKS) for w in words}
        self.compounds = self._breaks_compounds(text)
        sample = text[:HABIT_SAMPLE]

        def count(pattern):
            return len(re.findall(pattern, sample))

        self.cjk_space = count(f"{_CJK} (?={_CJK})") > count(f"{_CJK}(?={_CJK})")
        self.mixed_space = (count(f"{_CJK} (?={_ASCII})|{_ASCII} (?={_CJK})")
                            > count(f"{_CJK}(?={_ASCII})|{_ASCII}(?={_CJK})"))

    def _hyphen_break(self, left, right):
        """(the word before a hyphen at the end of `left`, the word `right` starts with), for a
        hyphen the one joining rule would drop (before a lower-case letter); else None."""
        if not left.endswith("-") or len(left) < 2 or not left[-2].isalpha() or not right[:1].islower():
            return None
        head, tail = _LAST_WORD.search(left[:-1]), _FIRST_WORD.match(right)
        return (head.group().lower(), tail.group().lower()) if head and tail else None

    def _breaks_compounds(self, text):
        """Whether the hyphens at the file's line ends are those of compounds: more of them join
        a compound the file writes elsewhere on one line than a word it writes whole. Formatters
        that never hyphenate (man, fmt, an editor's fill) break a line only there; typeset text
        cut into lines hyphenates words."""
        compound = cut = 0
        lines = text.split("\n")
        for a, b in zip(lines, lines[1:]):
            pair = self._hyphen_break(a.rstrip(), b.strip())
            if pair is None:
                continue
            if f"{pair[0]}-{pair[1]}" in self.bare:
                compound += 1
            elif pair[0] + pair[1] in self.bare:
                cut += 1
        return compound > cut

    def join(self, lines):
        out = ""
        for line in lines:
            if out and line and self.compounds:
                pair = self._hyphen_break(out, line)
                if pair is not None and pair[0] + pair[1] not in self.bare:
                    # A compound cut at its hyphen: kept whole.
                    out += line
                    continue
            if out and line:
                a, b = _char_kind(out[-1]), _char_kind(line[0])
                if a == b == "cjk":
                    out += (" " if self.cjk_space else "") + line
                    continue
                if "cjk" in (a, b) and "other" not in (a, b):
                    out += (" " if self.mixed_space else "") + line
                    continue
            out = textlayout.join_text([(out, None), (line, None)], self.vocab)
        return out


HABIT_SAMPLE = 1 << 20
# What a word of plain text may carry on either side that is not part of it.
_WORD_MARKS = ".,;:!?()[]{}<>\"'`“”‘’«»"
_LAST_WORD = re.compile(r"[^\W\d_]+$")
_FIRST_WORD = re.compile(r"[^\W\d_]+")
# Ideographs, kana and full-width letters and digits; ASCII marks, letters and digits.
_CJK = "[\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff10-\uff19\uff21-\uff3a\uff41-\uff5a]"
_ASCII = "[!-~]"
_CJK_CHAR = re.compile(_CJK)


def _char_kind(ch):
    """"cjk" for ideographs, kana and full-width letters and digits, "latin" for ASCII marks,
    letters and digits, "other" for the rest (spaces, CJK punctuation, Hangul: Korean is
    written with spaces, as the one rule joins it)."""
    if _CJK_CHAR.fullmatch(ch):
        return "cjk"
    return "latin" if "!" <= ch <= "~" else "other"


def _prose_block(lines, habits, markdown=None):
    """One paragraph: its lines stripped, stretched spaces made one, joined as the file's own
    lines write such neighbours (TextHabits)."""
    text = habits.join([" ".join(l.split()) for l in lines])
    return {"content_text": text, "content_markdown": markdown if markdown is not None else None,
            "block_type": "paragraph"}


def _looks_like_code(lines):
    hits = sum(1 for l in lines if CODE_LINE_END.search(l))
    return hits * 3 >= len(lines)


def _kept_block(lines, markdown_source=False):
    """A group kept line by line, its common indentation removed."""
    base = min(_indent(l) for l in lines if l.strip())
    kept = [l[base:] for l in lines]
    text = "\n".join(kept)
    if markdown_source:
        md = text
    elif _looks_like_code(kept):
        fence = "~~~" if "```" in text else "```"
        md = f"{fence}\n{text}\n{fence}"
    else:
        # Verse: each line its own, its indentation kept as spaces that do not collapse.
        md = "  \n".join(_md_line(l) for l in kept)
    return {"content_text": text, "content_markdown": md, "block_type": "paragraph"}


def _md_line(line):
    body = line.lstrip(" ")
    lead = len(line) - len(body)
    if re.match(r"[#>*+\-|=`~]|\d+[.)]", body):
        body = "\\" + body
    return "\u00a0" * lead + body


def _text_group_blocks(group, width, vocab):
    """The blocks of one group of lines between blank lines of a plain text file."""
    heads = []
    # A heading or a term above its indented text (a section name above an option, say); a full
    # first line is a hanging paragraph's.
    while (len(heads) < MAX_HEADS and len(group) > 1 and _indent(group[1]) > _indent(group[0])
           and all(_indent(l) > _indent(group[0]) for l in group[1:])
           and not _wrapped(group[0], group[1], width)):
        heads.append(_prose_block(group[:1], vocab))
        group = group[1:]
    return heads + _group_body_blocks(group, width, vocab)


def _group_body_blocks(group, width, vocab):
    if len(group) == 1:
        return [_prose_block(group, vocab)]
    breaks = [(group[i], group[i + 1]) for i in range(len(group) - 1)]
    joined = [_wrapped(a, b, width) and not _starts_item(b) for a, b in breaks]
    if joined.count(False) > KEPT_SHARE * len(joined) or _looks_like_code(group):
        return [_kept_block(group)]
    blocks, start = [], 0
    for i, join in enumerate(joined):
        # A line indented further than the paragraph's own lines starts the next one (the
        # second line of a hanging paragraph is indented further than its first).
        deeper = i > start and _indent(group[i + 1]) > _indent(group[i]) + 1
        if not join or deeper:
            blocks.append(_prose_block(group[start:i + 1], vocab))
            start = i + 1
    blocks.append(_prose_block(group[start:], vocab))
    return blocks


def _markdown_blocks(lines, vocab):
    """The blocks of a Markdown file."""
    blocks, para, i = [], [], 0

    def flush():
        if para:
            pieces, start = [], 0
            for j, l in enumerate(para):
                if l.endswith(("  ", "\\")) and j + 1 < len(para):
                    pieces.append(para[start:j + 1])
                    start = j + 1
            pieces.append(para[start:])
            text = "\n".join(_prose_block([l.rstrip().rstrip("\\") for l in p], vocab)["content_text"]
                             for p in pieces)
            blocks.append({"content_text": text, "content_markdown": text, "block_type": "paragraph"})
            para.clear()

    while i < len(lines):
        line = lines[i]
        fence = MD_FENCE.match(line)
        if fence:
            flush()
            end = i + 1
            while end < len(lines) and not lines[end].lstrip().startswith(fence.group(1)):
                end += 1
            body = lines[i + 1:end]
            source = "\n".join(lines[i:end + 1])
            blocks.append({"content_text": "\n".join(body), "content_markdown": source, "block_type": "paragraph"})
            i = end + 1
            continue
        heading = MD_HEADING.match(line)
        if heading:
            flush()
            title = heading.group(2)
            blocks.append({"content_text": title, "content_markdown": "#" * len(heading.group(1)) + " " + title,
                           "block_type": "heading"})
            i += 1
            continue
        if not line.strip():
            flush()
            i += 1
            continue
        if not para and (_indent(line) >= 4 or MD_KEPT_LINE.match(line)):
            # An indented code block, or a list, quote or table: kept line by line.
            end = i
            while end < len(lines) and lines[end].strip():
                end += 1
            group = lines[i:end]
            kept = _kept_block(group, markdown_source=True)
            if _indent(line) >= 4 and not MD_KEPT_LINE.match(line):
                kept["content_markdown"] = "```\n" + kept["content_text"] + "\n```"
            blocks.append(kept)
            i = end
            continue
        para.append(line)
        i += 1
    flush()
    return blocks


def text_blocks(text, ext="txt"):
    """The paragraph blocks of a text file's decoded text (rules above), as
    {"content_text", "content_markdown", "block_type"}."""
    text = text.replace("\r\n", "\n").replace("\r", "\n").replace("\f", "\n\n")
    vocab = TextHabits(text)
    if ext in ("md", "markdown"):
        # Trailing spaces are kept: two of them break a Markdown line.
        lines = [l.expandtabs(TAB_WIDTH) for l in text.split("\n")]
        return [b for b in _markdown_blocks(lines, vocab) if b["content_text"].strip()]
    lines = [_plain_indent(_expand(l)) for l in text.split("\n")]
    groups, group = [], []
    for line in lines + [""]:
        if line.strip():
            group.append(line)
        elif group:
            groups.append(group)
            group = []
    if ext == "log":
        return [_kept_block(g) | {"content_markdown": None} for g in groups]
    width = wrap_width(lines)
    blocks = []
    for g in groups:
        blocks.extend(_text_group_blocks(g, width, vocab))
    return [b for b in blocks if b["content_text"].strip()]
