"""A project's sources as the academic verbs see them: documents, their page texts and printed
page numbers, and their bibliographic records (table academic_citations)."""

import json
import os
import re
import sqlite3
import time
import zipfile
from xml.etree import ElementTree

from core.store import UserError, connect, require_case



def no_such_page(title, seq, page_count):
    """The refusal of a page number the document does not hold: one wording for every verb."""
    return UserError(f"《{title}》没有第 {seq} 页（共 {page_count} 页）")


class lazy_re:
    """A pattern compiled on first use: the sidecar is one short process per call, and
    compiling the CJK classes up front costs more than a quote citation itself."""

    def __init__(self, pattern, flags=0):
        self._args = (pattern, flags)
        self._compiled = None

    def __getattr__(self, name):
        if self._compiled is None:
            self._compiled = re.compile(*self._args)
        return getattr(self._compiled, name)

# A line that is nothing but a page number ("12", "- 12 -", "xiv", "第 12 页", "Page 12", "p. 12").
_PAGE_LINE = lazy_re(
    r"^\s*(?:[-–—]\s*)?(?:第\s*(?P<zh>\d{1,4})\s*页|(?:page|p\.)\s*(?P<en>\d{1,4})|"
    r"(?P<num>\d{1,4})|(?P<roman>[ivxlcdm]{1,7}))(?:\s*[-–—])?\s*$", re.IGNORECASE)
_ROMAN = lazy_re(r"^m{0,3}(cm|cd|d?c{0,3})(xc|xl|l?x{0,3})(ix|iv|v?i{0,3})$", re.IGNORECASE)


class Page:
    __slots__ = ("seq", "printed", "verified", "text", "headings", "label", "blocks")

    def __init__(self, seq, printed, verified, text, headings, label="", blocks=None):
        self.seq = seq
        self.printed = printed      # the printed page number, "" when none is known
        self.verified = verified    # the printed number was read from the page itself
        self.text = text
        self.headings = headings    # [(level, text)] of heading blocks
        self.label = label or ""    # the importer's label of the page (a workbook's sheet name)
        self.blocks = blocks        # [(block type, text)] when the layout typed some (core.page_body)


def _column(row, key):
    try:
        return row[key]
    except (KeyError, IndexError):
        return None


class Source:
    """One document of a project with its pages and record, and the file it was cut from: its
    raw file, digest, kind ("pdf", "text", "spreadsheet", "image", … as the importer names it),
    extension, and the span of its pages in that file."""

    def __init__(self, row, pages, record, index):
        self.doc_id = row["id"]
        self.title = row["doc_title"] or ""
        self.doc_type = row["doc_type"] or ""
        self.pages = pages
        self.record = record
        self.index = index  # 1-based position in the project (reference numbers)
        self.raw_file_id = _column(row, "raw_file_id") or ""
        self.file_hash = _column(row, "file_hash") or ""
        self.file_kind = _column(row, "file_type") or ""
        self.file_ext = os.path.splitext(_column(row, "file_name") or "")[1].lstrip(".").lower()
        self.span = (_column(row, "page_start"), _column(row, "page_end"))

    @property
    def page_count(self):
        return len(self.pages)

    def require_page(self, seq):
        """The page numbered `seq`; refused in words when the source has none (a page number
        the document does not hold never reaches a model or a stored note)."""
        page = self.page(seq)
        if page is None:
            raise no_such_page(self.title, seq, self.page_count)
        return page

    def page(self, seq):
        for p in self.pages:
            if p.seq == seq:
                return p
        return None

    def page_by_sheet(self, name):
        name = (name or "").strip().lower()
        for p in self.pages:
            if p.label.lower() == name:
                return p
        return next((p for p in self.pages if str(p.seq) == name), None)

    def page_by_printed(self, label):
        label = (label or "").strip().lower()
        for p in self.pages:
            if p.printed and p.printed.lower() == label:
                return p
        return None

    def text(self, limit=None):
        out = "\n\n".join(p.text for p in self.pages if p.text)
        return out if limit is None else out[:limit]


def printed_candidates(text):
    """The page numbers a page's text may print: its last two and first two lines that are a page
    number alone, in that order; each (label, value, "arabic" | "roman")."""
    lines = [l for l in (text or "").splitlines() if l.strip()]
    out = []
    for line in lines[-2:][::-1] + lines[:2]:
        m = _PAGE_LINE.match(line)
        if not m:
            continue
        value = m.group("zh") or m.group("en") or m.group("num")
        if value:
            out.append((str(int(value)), int(value), "arabic"))
            continue
        roman = m.group("roman")
        if roman and _ROMAN.match(roman):
            from core.page_body import _roman
            out.append((roman.lower(), _roman(roman), "roman"))
    return out


def detect_printed_label(text):
    """The page number printed in the page's first or last two lines, or ""."""
    found = printed_candidates(text)
    return found[0][0] if found else ""


def printed_numbers(texts):
    """The printed number of each page of a document from its text alone (pages stored before
    the import knew their furniture): of a page's candidates, the first whose distance from the
    page's place in the document the most other pages' numbers share (a note's mark alone at the
    foot, "11" on the page printed 7, shares it with fewer), else its first; "" when it has none."""
    found = [printed_candidates(t) for t in texts]
    offsets = {}
    for n, candidates in enumerate(found):
        for _, value, kind in candidates:
            offsets.setdefault((kind, value - n), set()).add(n)
    out = []
    for n, candidates in enumerate(found):
        if not candidates:
            out.append("")
            continue
        # The distance most pages share: the notes' marks may go up with the pages for a while.
        best = max(candidates, key=lambda c: len(offsets[(c[2], c[1] - n)]))
        out.append(best[0] if len(offsets[(best[2], best[1] - n)]) >= 2 else candidates[0][0])
    return out


def page_printed(seq, stored, text, furniture=None, found=None):
    """(printed label, verified): the page number among the page's furniture when the import
    typed it (`furniture`, its lines; core.page_body), else read from the text (`found`, when the
    document's pages were read together: printed_numbers); else a stored label that an importer
    took from the file (the plain sequence number is only a stand-in and not trusted)."""
    if furniture is None:
        found = detect_printed_label(text) if found is None else found
    else:
        from core.page_body import edge_page_number
        found = next((n[0] for n in map(edge_page_number, furniture) if n), "")
    if found:
        return found, True
    stored = (stored or "").strip()
    if stored and stored != str(seq):
        return stored, True
    return "", False


def open_project(db_path, case_id):
    conn = connect(db_path)
    conn.row_factory = sqlite3.Row
    require_case(conn, case_id)
    return conn


def case_row(conn, case_id):
    return conn.execute("SELECT * FROM cases WHERE id = ?", (case_id,)).fetchone()


def _pages(conn, doc_id):
    from core import page_body
    rows = conn.execute(
        "SELECT id, seq_page_num, printed_page_label FROM pages WHERE doc_id = ? "
        "AND seq_page_num IS NOT NULL ORDER BY seq_page_num", (doc_id,)).fetchall()
    blocks = {}
    for b in conn.execute(
            "SELECT page_id, block_type, content_text, content_markdown FROM blocks WHERE doc_id = ? "
            "ORDER BY page_id, block_index", (doc_id,)):
        blocks.setdefault(b["page_id"], []).append(b)
    made = []
    for r in rows:
        texts, headings, kinds = [], [], []
        for b in blocks.get(r["id"], []):
            text = b["content_text"] or ""
            kinds.append((b["block_type"] or "", text))
            if b["block_type"] == "heading" or (b["content_markdown"] or "").startswith("#"):
                md = b["content_markdown"] or ""
                level = len(md) - len(md.lstrip("#")) if md.startswith("#") else 1
                # A Markdown source keeps its heading marks in the text: "# Title" is "Title"; a
                # block that runs on past its heading line is headed by that line alone.
                title = (text.strip().lstrip("#").strip().splitlines() or [""])[0].strip()
                if title:
                    headings.append((max(1, min(level, 6)), title))
            texts.append(text)
        text = "\n".join(texts)
        typed = any(k in page_body.FURNITURE or k == page_body.NOTE for k, _ in kinds)
        made.append((r, text, headings, kinds if typed else None))
    numbers = printed_numbers([text for _, text, _, _ in made])
    out = []
    for (r, text, headings, kinds), number in zip(made, numbers):
        furniture = [t for k, t in kinds if k in page_body.FURNITURE] if kinds else None
        printed, verified = page_printed(r["seq_page_num"], r["printed_page_label"], text, furniture, number)
        out.append(Page(r["seq_page_num"], printed, verified, text, headings, r["printed_page_label"], kinds))
    return out


def document_rows(conn, case_id):
    """The project's documents in import order, with their raw files' hash, type and name."""
    return conn.execute(
        "SELECT d.id, d.doc_title, d.doc_type, d.raw_file_id, d.page_start, d.page_end, r.file_hash, r.file_type,"
        " r.file_name FROM documents d LEFT JOIN raw_files r ON r.id = d.raw_file_id WHERE d.case_id = ?"
        " ORDER BY d.rowid", (case_id,)).fetchall()


def sources_of(conn, docs, records, only_doc=None):
    """The documents `docs` (document_rows) with pages and their records by document id (none
    for a document `records` lacks), or only those named by `only_doc`, one id or a set of ids,
    keeping their positions. academic_records.load_sources gives them their synced records."""
    wanted = None if only_doc is None else {only_doc} if isinstance(only_doc, str) else set(only_doc)
    return [Source(d, _pages(conn, d["id"]), records.get(d["id"]), i + 1) for i, d in enumerate(docs)
            if wanted is None or d["id"] in wanted]


def load_sources(conn, case_id, only_doc=None):
    """Every document of the project in import order (or only those named by `only_doc`), with
    pages and without records."""
    return sources_of(conn, document_rows(conn, case_id), {}, only_doc)


def utc_now_text(offset_seconds=0):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(time.time() + offset_seconds))


# ---------------------------------------------------------------- sentences and terms

_SENT_SPLIT = lazy_re(r"(?<=[。！？!?；;])|(?<=\.)\s+(?=[A-Z\u4e00-\u9fff])|\n{2,}")


def sentences(text, min_len=8, max_len=400):
    out = []
    for raw in _SENT_SPLIT.split(text or ""):
        s = " ".join((raw or "").split())
        if min_len <= len(s) <= max_len and not _PAGE_LINE.match(s):
            out.append(s)
    return out


_STOP = set("the a an of and or to in on for with by as is are was were be this that these those it its "
            "from at which we our can not".split())
_CJK_RUN = lazy_re(r"[\u4e00-\u9fff]{2,}")
_WORD = lazy_re(r"[A-Za-z][A-Za-z\-]{3,}")


def key_terms(text, limit=12):
    """Frequent words (Latin words of 4+ letters, CJK bigrams), most frequent first."""
    counts = {}
    for w in _WORD.findall(text or ""):
        w = w.lower()
        if w not in _STOP:
            counts[w] = counts.get(w, 0) + 1
    for run in _CJK_RUN.findall(text or ""):
        for i in range(len(run) - 1):
            bg = run[i:i + 2]
            counts[bg] = counts.get(bg, 0) + 1
    ranked = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))
    return [w for w, n in ranked if n >= 1][:limit]


_DEFINITION = lazy_re(
    r"(?P<term>[\u4e00-\u9fffA-Za-z][\u4e00-\u9fffA-Za-z0-9\- ]{0,30}?)\s*(?:是指|指的是|定义为|被定义为|称为|即为|"
    r"is defined as|refers to|is called|denotes)", re.IGNORECASE)
# A formula: TeX math with an operator in it ($L = (y - f(x))^2$, \[…\], an equation environment),
# or an equation written out whose left side is a variable (one letter, a subscript, arguments:
# "E = mc^2", "f(x) = x^2", "𝑆1 = 240"), or a sum, integral or root over an operand. Not an
# option of code ("width=3cm", "scale=hratioi"), a variable only mentioned ("use $\beta$"), a
# price ("$5 and $10") or a size ("5 dm × 12 dm").
_MATH_LETTER = "A-Za-zα-ωΑ-Ω\U0001d400-\U0001d7ff"
_OPERATOR = r"[=<>≤≥≈≠+\-*/^_]|\\(?:frac|sum|int|sqrt|prod|lim|partial|cdot|times|le|ge|neq|approx)\b"
_TEX_MATH = lazy_re(r"\$\$(.+?)\$\$|\$(?=\S)([^$\n]{1,300}?)(?<=\S)\$|\\\((.+?)\\\)|\\\[(.+?)\\\]", re.S)
_ENVIRONMENT = lazy_re(r"\\begin\{(?:equation|align|gather|multline|eqnarray)\*?\}")
_EQUATION = lazy_re(rf"(?<![\w\\{{@])[{_MATH_LETTER}](?:_?\d|_\{{\w+\}}|\^\{{?\w+\}}?|')?(?:\([^()=\n]{{1,20}}\))?"
                    rf"\s*(?:=|≈|≤|≥|≠)\s*[-+−]?(?:[0-9(√∑∫∞{_MATH_LETTER}]|\\[a-z])")
_BIG_OPERATOR = lazy_re(rf"[∑∫∮√∂∏]\s*[\w(𝑎-𝑧{_MATH_LETTER}]|[\w)]\s*[≤≥≈≠]\s*[\w(]")


def is_formula(sentence):
    text = sentence or ""
    if _ENVIRONMENT.search(text):
        return True
    for m in _TEX_MATH.finditer(text):
        inner = next((g for g in m.groups() if g), "")
        if re.search(_OPERATOR, inner) and not re.fullmatch(r"[\d.,\s]+(?:and|or|to|-)?\s*", inner):
            return True
    return bool(_EQUATION.search(text) or _BIG_OPERATOR.search(text))


def definition_term(sentence):
    m = _DEFINITION.search(sentence)
    if not m:
        return None
    term = m.group("term").strip(" ，,：:“”\"'（(")
    # "X 是指" keeps the last clause before the verb.
    term = re.split(r"[，,：:；;。]", term)[-1].strip()
    return term if 1 <= len(term) <= 30 else None


def has_cjk(text):
    return bool(re.search(r"[\u3040-\u30ff\u3400-\u9fff\uac00-\ud7af\uf900-\ufaff]", text or ""))


# ---------------------------------------------------------------- file metadata

def raw_file_path(conn, vault_root, raw_file_id):
    if not raw_file_id:
        return None
    row = conn.execute("SELECT file_rel_path FROM raw_files WHERE id = ?", (raw_file_id,)).fetchone()
    if row is None or not row["file_rel_path"]:
        return None
    p = row["file_rel_path"]
    if not os.path.isabs(p):
        if not vault_root:
            return None
        p = os.path.join(vault_root, p)
    return p if os.path.isfile(p) else None


def raw_file_name(conn, raw_file_id):
    if not raw_file_id:
        return ""
    row = conn.execute("SELECT file_name FROM raw_files WHERE id = ?", (raw_file_id,)).fetchone()
    return (row["file_name"] or "") if row is not None else ""


def pdf_metadata(path):
    from core.parsers import have, run_tool
    if not have("pdfinfo"):
        return {}
    try:
        code, out, _ = run_tool(["pdfinfo", "-isodates", "-enc", "UTF-8", path], timeout=60)
    except Exception:  # a broken or slow file only loses its metadata
        return {}
    if code != 0:
        return {}
    meta = {}
    for line in out.decode("utf-8", "replace").splitlines():
        key, sep, value = line.partition(":")
        if sep:
            meta[key.strip().lower()] = value.strip()
    return {"title": meta.get("title", ""), "author": meta.get("author", ""), "date": meta.get("creationdate", "")}


def docx_metadata(path):
    ns = {"dc": "http://purl.org/dc/elements/1.1/", "dcterms": "http://purl.org/dc/terms/"}
    try:
        with zipfile.ZipFile(path) as z:
            info = z.getinfo("docProps/core.xml")
            if info.file_size > 1 << 20:
                return {}
            data = z.read(info)
        if b"<!DOCTYPE" in data or b"<!ENTITY" in data:
            return {}
        root = ElementTree.fromstring(data)
    except (KeyError, OSError, zipfile.BadZipFile, ElementTree.ParseError, RuntimeError):
        return {}

    def text(tag):
        el = root.find(tag, ns)
        return (el.text or "").strip() if el is not None else ""

    return {"title": text("dc:title"), "author": text("dc:creator"), "date": text("dcterms:created")}


def json_list(text):
    try:
        v = json.loads(text or "[]")
    except ValueError:
        return []
    return v if isinstance(v, list) else []
