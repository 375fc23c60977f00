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

import csv
import io
import json
import os
import shutil
import signal
import struct
import subprocess
import zipfile
import zlib
import xml.etree.ElementTree as ET

from core import jsonlimit, textlayout
from core.textdecode import decode_text_bytes

PAGE_CHARS = 4000
TABLE_ROWS_PER_BLOCK = 200
MAX_COLS = 256
MAX_ROWS = 50000
MAX_XML_BYTES = 64 * 1024 * 1024
MAX_TEXT_BYTES = 32 * 1024 * 1024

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


def page(num, blocks, image=None, size=(0, 0), overview=None, ocr=False):
    return {"page": num, "printed_page_label": str(num), "image": image,
            "width": size[0], "height": size[1], "orientation": 0, "reading_direction": "ltr",
            "layout_overview": overview, "ocr": ocr, "blocks": blocks}


def have(tool):
    return shutil.which(tool) is not None


def _load_prctl():
    """libc's prctl where there is one (Linux), else None."""
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        return libc.prctl
    except (ImportError, OSError, AttributeError):
        return None


_PRCTL = _load_prctl()
_PR_SET_PDEATHSIG = 1


def _dies_with_parent(parent):
    """The code a tool's process runs between fork and exec: the tool is ended (SIGKILL) when
    the engine ends, however the engine ends, just as the core ends the engine."""
    def prepare():
        if _PRCTL(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0) != 0:
            os._exit(127)
        # The engine may have ended before the line above; then no signal will ever come.
        if os.getppid() != parent:
            os._exit(127)
    return prepare


def run_tool(args, timeout=600, env=None):
    """Runs a tool (argument list, never a shell); answers (exit code, stdout bytes, stderr text).
    `env` adds variables to the engine's environment."""
    prepare = _dies_with_parent(os.getpid()) if _PRCTL is not None else None
    full_env = dict(os.environ, **env) if env else None
    proc = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                          preexec_fn=prepare, env=full_env)
    return proc.returncode, proc.stdout, proc.stderr.decode("utf-8", "replace")


# ---------------------------------------------------------------- images and OCR

def image_size(path):
    """(width, height) of a PNG, JPEG or WebP file; (0, 0) when unknown."""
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


_LANGS = None


def ocr_languages():
    """The tesseract languages to use ("chi_sim+eng" when installed), or None without tesseract."""
    global _LANGS
    if _LANGS is None:
        if not have("tesseract"):
            _LANGS = ""
        else:
            try:
                _, out, _ = run_tool(["tesseract", "--list-langs"], timeout=30)
                installed = set(out.decode("utf-8", "replace").split())
            except (OSError, subprocess.SubprocessError):
                installed = set()
            picked = [l for l in ("chi_sim", "eng") if l in installed]
            _LANGS = "+".join(picked) if picked else "eng"
    return _LANGS or None


def ocr_layout(path, errors=None):
    """The raw layout tesseract reads from an image (blocks of lines of words with boxes in
    pixels, core.textlayout), or None when tesseract is not installed or fails; a failure's line
    goes to `errors` when given."""
    langs = ocr_languages()
    if not langs:
        return None
    args = ["tesseract", path, "stdout", "-l", langs, "tsv"]
    try:
        # One page is read by one thread: tesseract's own threads only contend with each other.
        code, out, err = run_tool(args, env={"OMP_THREAD_LIMIT": "1"})
    except (OSError, subprocess.SubprocessError) as e:
        if errors is not None:
            errors.append(f"tesseract: {e}")
        return None
    if code != 0:
        if errors is not None:
            errors.append(tool_line("tesseract", err, code))
        return None
    return textlayout.parse_tesseract_tsv(out.decode("utf-8", "replace"))


def numbered(blocks):
    """Text blocks of core.textlayout as the page's block records, numbered from 1."""
    out = []
    for b in blocks:
        rec = block(len(out) + 1, b["content_text"], b["content_markdown"], b["section_key"], b["block_type"])
        rec["bbox"] = b["bbox"]
        out.append(rec)
    return out


# What a page without extracted text tells the user, and what to set up for it (the import
# reports such a page as needing attention, Chinese like the core's own messages).
OCR_SETUP = "请安装本机离线 OCR（tesseract 及其 chi_sim 中文语言包）后重新导入此文件。"


def unextracted(reason, setup):
    return {"reason": reason, "setup": setup}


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


def read_image(ctx):
    src = ctx.input
    ext = ctx.ext
    check_image_header(src, ext)
    pages_dir = ctx.pages_dir()
    image_rel = None
    target = None
    errors = []
    if ext in ("png", "jpg", "jpeg", "webp"):
        target = os.path.join(pages_dir, f"page-0001.{ext}")
        shutil.copyfile(src, target)
    elif have("convert"):
        target = os.path.join(pages_dir, "page-0001.png")
        code, _, err = run_tool(["convert", src + "[0]", target])
        if code != 0 or not os.path.isfile(target):
            errors.append(tool_line("convert", err, code))
            target = None
    if target:
        image_rel = os.path.relpath(target, ctx.run_dir).replace(os.sep, "/")
    layout = ocr_layout(target or src, errors=errors)
    size = image_size(target) if target else (0, 0)
    if layout is None and errors:
        # A decoder was there and could not read the image: the file is damaged.
        raise unreadable("IMAGE_UNREADABLE", errors[0])
    if layout is None:
        blocks = [block(1, "", NO_OCR_NOTE)]
        rec = page(1, blocks, image_rel, size, "未识别：缺少本机 OCR")
        rec["unextracted"] = unextracted("本机未安装离线 OCR（tesseract），图像中的文字未能识别", OCR_SETUP)
        return [rec]
    blocks = numbered(textlayout.layout_blocks(layout)) or [block(1, "")]
    return [page(1, blocks, image_rel, size, ocr=True)]


# ---------------------------------------------------------------- PDF

def pdf_page_count(path):
    if not have("pdfinfo") or not have("pdftotext"):
        raise EngineError("TOOL_MISSING", "本机未安装 poppler-utils（pdfinfo/pdftotext），无法解析 PDF")
    code, out, err = run_tool(["pdfinfo", path], timeout=120)
    if code != 0:
        raise unreadable("PDF_UNREADABLE", tool_line("pdfinfo", err, code))
    for line in out.decode("utf-8", "replace").splitlines():
        if line.startswith("Pages:"):
            try:
                return int(line.split(":", 1)[1].strip())
            except ValueError:
                break
    raise unreadable("PDF_UNREADABLE", "pdfinfo: no page count in its answer")


class TextLayer:
    """The text layer of one PDF page: its size in points, the raw layout of its words (or None
    when only its plain text could be read), its plain-text blocks in that case, and `repaired`,
    None or the note on what had to be done to read it."""

    def __init__(self, width=0.0, height=0.0, layout=None, plain=None, repaired=None):
        self.width, self.height = width, height
        self.layout, self.plain, self.repaired = layout, plain, repaired

    def blocks(self, to_page=None):
        if self.layout is not None:
            return textlayout.layout_blocks(self.layout, to_page)
        return list(self.plain or [])


PLAIN_TEXT_LAYER = "文字层的版面数据无法读取，已改用纯文本文字层（无文字位置）"


def pdf_plain_text(ctx, num):
    """The page's plain text layer (pdftotext in reading order), or None when it fails."""
    code, out, err = run_tool(["pdftotext", "-enc", "UTF-8", "-f", str(num), "-l", str(num), ctx.input, "-"])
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


def read_pdf_page(ctx, num):
    """One page: the blocks of its text layer (one per paragraph, heading or table row, with
    boxes in pixels of the page image), its rendered image, and OCR of the image when the page
    has no text layer. Answers (page record, ok) where ok is False when a step failed."""
    ok = True
    code, out, err = run_tool(["pdftotext", "-bbox-layout", "-f", str(num), "-l", str(num), ctx.input, "-"])
    if code != 0:
        ctx.tool_errors.append(tool_line("pdftotext", err, code))
    layer = pdf_text_layer(ctx, num, out.decode("utf-8", "replace") if code == 0 else None)
    if code != 0 and layer.plain is None:
        ok = False
    page_w, page_h = layer.width, layer.height
    image_rel, size = None, (0, 0)
    if have("pdftoppm"):
        base = os.path.join(ctx.pages_dir(), f"page-{num:04d}")
        code, _, err = run_tool(["pdftoppm", "-r", str(ctx.dpi), "-png", "-f", str(num), "-l", str(num),
                                 "-singlefile", ctx.input, base])
        if code == 0 and os.path.isfile(base + ".png"):
            image_rel = os.path.relpath(base + ".png", ctx.run_dir).replace(os.sep, "/")
            size = image_size(base + ".png")
        else:
            ok = False
            ctx.tool_errors.append(tool_line("pdftoppm", err, code))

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

    blocks = numbered(layer.blocks(to_page))
    ocr = False
    if not blocks and image_rel:
        read = ocr_layout(os.path.join(ctx.run_dir, image_rel))
        if read is not None:
            blocks, ocr = numbered(textlayout.layout_blocks(read)) or [block(1, "")], True
    if blocks:
        rec = page(num, blocks, image_rel, size, None, ocr)
        rec["reading_direction"] = textlayout.text_direction(b["content_text"] for b in blocks)
        if layer.repaired and not ocr:
            rec["text_layer"] = "repaired"
            rec["text_layer_note"] = layer.repaired
        return rec, ok
    rec = page(num, [block(1, "", "> 未转录：此页没有文字层，且本机未安装离线 OCR（tesseract）。")],
               image_rel, size, "未识别：无文字层")
    if image_rel:
        rec["unextracted"] = unextracted("此页没有文字层，且本机未安装离线 OCR（tesseract）", OCR_SETUP)
    return rec, ok


# ---------------------------------------------------------------- Office Open XML

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
S = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
R = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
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


def _para_text(p):
    out = []
    for el in p.iter():
        if el.tag == W + "t" and el.text:
            out.append(el.text)
        elif el.tag == W + "tab":
            out.append("\t")
        elif el.tag in (W + "br", W + "cr") and el.get(W + "type") != "page":
            out.append("\n")
    return "".join(out)


def _has_page_break(p):
    for el in p.iter():
        if el.tag == W + "br" and el.get(W + "type") == "page":
            return True
        if el.tag == W + "pageBreakBefore" and el.get(W + "val", "true") not in ("0", "false"):
            return True
    return False


def _heading_level(p):
    style = p.find(f"{W}pPr/{W}pStyle")
    if style is None:
        return 0
    val = (style.get(W + "val") or "").lower()
    for prefix in ("heading", "标题", "title"):
        if val.startswith(prefix):
            digits = "".join(c for c in val[len(prefix):] if c.isdigit())
            return max(1, min(6, int(digits))) if digits else 1
    return 0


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


def _table_rows(tbl):
    rows = []
    for tr in tbl.findall(f"{W}tr"):
        cells = []
        for tc in tr.findall(f"{W}tc"):
            cells.append("\n".join(_para_text(p) for p in tc.iter(W + "p")).strip())
        rows.append(cells)
    return rows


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


def read_docx(ctx):
    with open_ooxml(ctx.input) as zf:
        root = read_zip_xml(zf, "word/document.xml")
    body = root.find(W + "body")
    pager = Pager()
    for el in list(body) if body is not None else []:
        if el.tag == W + "p":
            if _has_page_break(el) and pager.current:
                pager.flush()
            text = _para_text(el).strip()
            if not text:
                continue
            level = _heading_level(el)
            if level:
                pager.add(text, "#" * level + " " + text, btype="heading")
            else:
                pager.add(text)
        elif el.tag == W + "tbl":
            rows = _table_rows(el)
            if rows:
                pager.add(table_text(rows), table_markdown(rows), section="table", btype="table")
    return pager.finish("> 文档没有可提取的正文。")


def _col_index(ref):
    n = 0
    for c in ref:
        if "A" <= c <= "Z":
            n = n * 26 + (ord(c) - 64)
        else:
            break
    return n - 1


def _cell_ref(ref):
    letters = "".join(c for c in ref if c.isalpha()).upper()
    digits = "".join(c for c in ref if c.isdigit())
    return (int(digits) - 1 if digits else -1), _col_index(letters)


def read_xlsx_sheets(path):
    """The sheets of an .xlsx/.xlsm workbook as {"name", "rows", "merges"} (cell texts)."""
    with open_ooxml(path) as zf:
        wb = read_zip_xml(zf, "xl/workbook.xml")
        rels = read_zip_xml(zf, "xl/_rels/workbook.xml.rels")
        shared_root = read_zip_xml(zf, "xl/sharedStrings.xml", required=False)
        shared = []
        if shared_root is not None:
            for si in shared_root.findall(S + "si"):
                shared.append("".join(t.text or "" for t in si.iter(S + "t")))
        targets = {r.get("Id"): r.get("Target", "") for r in rels.findall(PR + "Relationship")}
        sheets = []
        for sh in wb.iter(S + "sheet"):
            target = targets.get(sh.get(R + "id"), "")
            if not target:
                continue
            part = target.lstrip("/") if target.startswith("/") else "xl/" + target
            root = read_zip_xml(zf, os.path.normpath(part).replace(os.sep, "/"), required=False)
            if root is None:
                continue
            grid = {}
            max_r = max_c = -1
            for c in root.iter(S + "c"):
                r_idx, c_idx = _cell_ref(c.get("r", ""))
                if r_idx < 0 or c_idx < 0 or c_idx >= MAX_COLS or r_idx >= MAX_ROWS:
                    continue
                kind = c.get("t", "n")
                v = c.find(S + "v")
                if kind == "inlineStr":
                    text = "".join(t.text or "" for t in c.iter(S + "t"))
                elif v is None or v.text is None:
                    continue
                elif kind == "s":
                    try:
                        text = shared[int(v.text)]
                    except (ValueError, IndexError):
                        text = ""
                elif kind == "b":
                    text = "TRUE" if v.text.strip() == "1" else "FALSE"
                else:
                    text = v.text
                if text == "":
                    continue
                grid[(r_idx, c_idx)] = text
                max_r, max_c = max(max_r, r_idx), max(max_c, c_idx)
            rows = [[grid.get((r, c), "") for c in range(max_c + 1)] for r in range(max_r + 1)]
            merges = []
            for m in root.iter(S + "mergeCell"):
                a, _, b = (m.get("ref") or "").partition(":")
                if a and b:
                    (r1, c1), (r2, c2) = _cell_ref(a), _cell_ref(b)
                    merges.append({"start_row": r1, "start_col": c1, "end_row": r2, "end_col": c2})
            sheets.append({"name": sh.get("name") or f"Sheet{len(sheets) + 1}", "rows": rows, "merges": merges})
        return sheets


def read_sheets_json(path):
    """The sheets file the core writes for legacy workbooks: a JSON array of sheets with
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
        sheets.append({"name": str(sh.get("name") or f"Sheet{i + 1}"), "rows": rows,
                       "merges": sh.get("merges") or []})
    return sheets


def sheets_to_pages(sheets, empty_note):
    """One page per sheet; its rows go into table blocks of TABLE_ROWS_PER_BLOCK rows, each
    repeating the sheet's first row as the header so a block reads on its own."""
    pages = []
    for sh in sheets:
        rows = [r for r in sh["rows"] if any(c.strip() for c in r)]
        blocks = []
        if rows:
            header, body = rows[0], rows[1:]
            chunks = [body[i:i + TABLE_ROWS_PER_BLOCK] for i in range(0, len(body), TABLE_ROWS_PER_BLOCK)] or [[]]
            for chunk in chunks:
                part = [header] + chunk
                blocks.append(block(len(blocks) + 1, table_text(part), table_markdown(part), "table", "table"))
        else:
            blocks.append(block(1, "", "> 工作表为空。", "table", "table"))
        p = page(len(pages) + 1, blocks, overview=f"工作表：{sh['name']}")
        p["printed_page_label"] = sh["name"]
        pages.append(p)
    if not pages:
        pages.append(page(1, [block(1, "", empty_note)]))
    return pages


def read_spreadsheet(ctx):
    if ctx.sheets_json:
        return sheets_to_pages(read_sheets_json(ctx.sheets_json), "> 工作簿没有工作表。")
    if ctx.ext in ("xlsx", "xlsm"):
        return sheets_to_pages(read_xlsx_sheets(ctx.input), "> 工作簿没有工作表。")
    raise EngineError("SHEETS_MISSING", f"{ctx.ext} 工作簿需要核心提供的工作表文件（--sheets-json）")


def read_text_file(path):
    with open(path, "rb") as f:
        data = f.read(MAX_TEXT_BYTES)
    return decode_text_bytes(data)[0]


def read_delimited(ctx):
    text = read_text_file(ctx.input)
    delim = "\t" if ctx.ext == "tsv" else ","
    reader = csv.reader(io.StringIO(text, newline=""), delimiter=delim)
    try:
        rows = [r[:MAX_COLS] for r in reader][:MAX_ROWS]
    except csv.Error as e:
        # An unterminated quote swallows the rest of the file into one field, past the reader's
        # field limit: the table cannot be read as written.
        raise unreadable("CSV_UNREADABLE", f"csv: line {reader.line_num}: {e}") from None
    name = os.path.splitext(os.path.basename(ctx.input))[0]
    return sheets_to_pages([{"name": name, "rows": rows, "merges": []}], "> 表格为空。")


def read_plain_text(ctx):
    text = read_text_file(ctx.input).replace("\r\n", "\n").replace("\r", "\n")
    pager = Pager()
    if ctx.ext == "json":
        try:
            text = json.dumps(jsonlimit.loads(text), ensure_ascii=False, indent=2)
        except ValueError:
            pass
        for start in range(0, len(text), PAGE_CHARS):
            chunk = text[start:start + PAGE_CHARS]
            pager.add(chunk, "```json\n" + chunk + "\n```")
        return pager.finish("> 文件为空。")
    markdown = ctx.ext in ("md", "markdown")
    for para in text.split("\n\n"):
        para = para.strip("\n")
        if not para.strip():
            continue
        while len(para) > PAGE_CHARS:
            pager.add(para[:PAGE_CHARS], para[:PAGE_CHARS] if markdown else None)
            para = para[PAGE_CHARS:]
        pager.add(para, para if markdown else None)
    return pager.finish("> 文件为空。")
