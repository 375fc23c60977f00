"""Reading PDF files: the page count and metadata (pdfinfo), notes and form values (qpdf), the
text layer of each page with its box layout (pdftotext), the horizontal rules a page draws
(pdftocairo), page images and the blank-page test (pdftoppm), scans and OCR layers drawn
invisibly over them, and the page record made of all these."""

import concurrent.futures
import os
import re
import shutil
import subprocess

from core import jsonlimit, page_gate, textlayout
from core.ocr_reader import image_size, ocr_found_fields, ocr_languages, ocr_layout
from core.page_records import (
    MAX_XML_BYTES, NO_TEXT_NO_IMAGE, OCR_SETUP, PDF_ENCRYPTED, TOO_LARGE_SETUP, EngineError, block, have, numbered,
    page, placeholder, too_large_page, tool_line, unextracted, unreadable)
from core.tool_bounds import (ToolOverLimit, _output_key, budget_share, in_order, out_of_memory, page_seconds, run_paged,
                              run_tool, spare_slot, with_slot)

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


# A document made in one run of this many pages or more is rendered in two halves side by side
# when a slot of the shared tool budget is spare as it begins: its second half by one more start
# of the tool. (A document made in several runs has its pages made side by side already, and a
# long one pays each start of the tool again: a file of 30,000 pages is read whole by each.)
SPLIT_RENDER_PAGES = 8


def _render_runs(ctx, runs, work, notes):
    """{page: path} of the runs [(pages, dpi, format)] rendered one after another (render_pages);
    in a document made in one run (ctx.pdf_runs), a run of SPLIT_RENDER_PAGES pages or more in two
    halves side by side while a slot of the shared budget stands free (spare_slot): the later
    half in a thread holding that slot, into a folder of its own. The budget's slots are never
    more than they are: a document taken late in a batch is no longer rendered alone in one long
    run once the others' are done."""
    images = {}
    alone = getattr(ctx, "pdf_runs", 1) == 1
    for run, dpi, fmt in runs:
        fd = spare_slot() if alone and len(run) >= SPLIT_RENDER_PAGES else None
        if fd is None:
            images.update(render_pages(ctx, run, dpi, work, notes, fmt))
            continue
        half = len(run) // 2
        with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
            later = pool.submit(with_slot, fd, render_pages, ctx, run[half:], dpi,
                                os.path.join(work, f"half-{run[half]:05d}"), notes, fmt)
            images.update(render_pages(ctx, run[:half], dpi, work, notes, fmt))
            images.update(later.result())
    return images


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
            images.update(_render_runs(ctx, runs, work, image_notes))
            # The pages without a text layer, for the blank test, in runs of consecutive pages.
            textless = [n for n in textless if n in images and n not in image_notes]
            for run in pdf_ranges(textless, 1):
                grays.update(render_pages(ctx, run, BLANK_DPI, os.path.join(work, "gray"), {}, fmt="gray"))

        def finish(n):
            image_rel = None
            # An image drawn without a picture the renderer gave up is not the page's image.
            if n in images and image_notes.get(n) != "too_large":
                final = os.path.join(pages_dir, f"page-{n:04d}" + os.path.splitext(images[n])[1])
                os.replace(images[n], final)
                image_rel = os.path.relpath(final, ctx.run_dir).replace(os.sep, "/")
            if text_notes.get(n) == "too_large":
                return too_large_page(n), True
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
            return rec, ok and text_notes.get(n) != "failed"

        # A page read again by OCR takes a tool slot of its own: with a shared budget, the
        # pages of this run are finished side by side as slots come free (a document whose
        # pages all need OCR is not read one page at a time while the others' slots stand
        # idle), and delivered in order.
        side = max(1, min(len(nums), ctx.workers)) if budget_share() is not None else 1
        for n, (rec, ok) in zip(nums, in_order(finish, nums, side)):
            deliver(n, rec, ok)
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
    images = render_pages(ctx, [num], REREAD_DPI, os.path.join(folder, f"reread-{num}"), {}, fmt="gray")
    if num not in images:
        return
    found = {}
    try:
        size = image_size(images[num])
        read = ocr_layout(images[num], dpi=REREAD_DPI, found=found, detect_first=True)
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
    None or the Repair that had to be done to read it (textlayout.Repair)."""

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
        return TextLayer(box.width, box.height, None, textlayout.plain_blocks(plain), textlayout.Repair("plain"))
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
            rec["text_layer_note"] = layer.repaired.note
            rec.update(layer.repaired.fields())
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
