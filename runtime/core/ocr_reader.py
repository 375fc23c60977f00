"""Reading images by OCR: image sizes and headers, tesseract's installed languages, orientation
and script detection (OSD), the choice of the model that reads a page (Chinese, Japanese,
Traditional Chinese, a script's own), the lines read again one by one, and the pages of an image
file (PNG, JPEG, WebP, every frame of a TIFF)."""

import os
import re
import shutil
import struct
import subprocess
import tempfile

from core import page_gate, textlayout
from core.page_records import (
    NO_TEXT_NO_IMAGE, OCR_SETUP, TOO_LARGE_SETUP, block, have, numbered, page, placeholder, too_large_page,
    tool_line, unextracted, unreadable)
from core.tool_bounds import ToolOverLimit, in_order, out_of_memory, page_seconds, run_tool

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


def ocr_layout(path, errors=None, turn_in_place=False, dpi=None, found=None, detect_first=False):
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
    it, that model's name ("missing_model"). `detect_first`: detection is asked before any
    reading, and where it names a script the default languages do not read (the page of a PDF
    whose text layer failed, in Greek or Cyrillic), the page is read in that script's languages
    alone; otherwise as above, detection not asked again."""
    if not ocr_languages():
        return None
    args = ("--dpi", str(round(dpi))) if dpi else ()
    default = ocr_languages()
    detected = detect_orientation(path, args) if detect_first else None
    first = None
    if detected is not None and ocr_languages(detected[1]) != default:
        rotate, script = detected
    else:
        # The page as it stands, in the default languages: the reading kept when it is sure of
        # itself, and detection asked only when it is not (reads_upright).
        first = tesseract_tsv(path, default, errors, args)
        if first is None:
            return None
        if reads_upright(first):
            rotate, script = 0, "Han" if holds_cjk(first) else "Latin"
        else:
            rotate, script = detected or detect_orientation(path, args)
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
    made = {} if turned or first is None else {default: first}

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
    # A TIFF's frames are read side by side, `workers` at a time, and answered in order.
    side = max(1, min(frames, getattr(ctx, "workers", 1)))
    return list(in_order(lambda num: read_image_frame(ctx, num), range(1, frames + 1), side))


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
