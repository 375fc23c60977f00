"""Citation styles (gbt7714, apa7, clsci, ieee, bibtex) and the citation gate: every citation
form the system writes (and the legal style's footnotes) is recognised and checked against the
project's sources and pages; forms that name no checkable page (author-year, numeric, pandoc)
are listed as unverified. "Verified" means one thing: a quoted passage the citation stands for
was found on its page (quote_check). A citation of an unquoted claim whose page is found is
"unchecked": the claim itself is not checked."""

import re
import unicodedata

from core import academic_sources as src
from core import matchtext, quote_check

STYLES = ("gbt7714", "apa7", "clsci", "ieee", "bibtex")
GBT_TYPE = {"article": "J", "book": "M", "phdthesis": "D", "techreport": "R", "inproceedings": "C", "online": "EB/OL"}


def normalise_style(style, fallback="gbt7714"):
    s = (style or "").strip().lower()
    if s in STYLES:
        return s
    f = (fallback or "").strip().lower()
    return f if f in STYLES else "gbt7714"


def _rec(source):
    return source.record or {"title": source.title, "authors": [], "year": "", "cite_key": source.doc_id,
                             "entry_type": "misc", "container_title": "", "volume": "", "issue": "",
                             "pages_range": "", "publisher": "", "place": "", "doi": ""}


def _initials(given, dots=True):
    """"Ada Byron" -> "A. B." ("A B" without dots); "Jean-Paul" -> "J.-P."."""
    out = []
    for word in (given or "").split():
        parts = [p for p in word.split("-") if p]
        if dots:
            out.append("-".join(p[0] + "." for p in parts))
        else:
            out.append(" ".join(p[0] for p in parts))
    return " ".join(out)


def is_western(a):
    name = a.get("literal") or (a.get("family", "") + a.get("given", ""))
    return bool(name) and not src.has_cjk(name)


def author_name(a, western_initials=False):
    if a.get("literal"):
        return a["literal"]
    family, given = a.get("family", ""), a.get("given", "")
    if western_initials and given:
        return f"{family}, {_initials(given)}"
    return " ".join(x for x in (given, family) if x) if not western_initials else family


def _gbt_name(a):
    """GB/T 7714: family name first; a Western given name as initials without full stops."""
    if a.get("literal"):
        return a["literal"]
    family, given = a.get("family", ""), a.get("given", "")
    if not given:
        return family
    if src.has_cjk(family + given):
        return family + given
    return f"{family} {_initials(given, dots=False)}".strip()


def _ieee_name(a):
    if a.get("literal"):
        return a["literal"]
    return " ".join(x for x in (_initials(a.get("given", "")), a.get("family", "")) if x)


def _apa_names(authors):
    """APA 7: up to 20 names, "&" before the last; 21 or more: the first 19, "…", the last."""
    names = [author_name(a, True) for a in authors]
    if len(names) > 20:
        return ", ".join(names[:19]) + ", . . . " + names[-1]
    if len(names) == 1:
        return names[0]
    if names:
        return ", ".join(names[:-1]) + ", & " + names[-1]
    return ""


def _ieee_names(authors):
    """IEEE: up to six names ("A, B, and C"); seven or more: the first author and "et al."."""
    names = [_ieee_name(a) for a in authors]
    if len(names) > 6:
        return names[0] + " et al."
    if len(names) <= 2:
        return " and ".join(names)
    return ", ".join(names[:-1]) + ", and " + names[-1]


def _dash(pages):
    """A page range with an en dash, as APA and IEEE print it."""
    return re.sub(r"(?<=\w)\s*[-–—]+\s*(?=\w)", "\u2013", str(pages))


def year_text(rec):
    return (rec.get("year") or "").strip() or "n.d."


def first_author_short(rec):
    authors = rec.get("authors") or []
    if not authors:
        return ""
    a = authors[0]
    return a.get("literal") or a.get("family") or ""


def _apa_short(rec):
    """APA 7 in-text: one or two family names ("A & B"), three or more "A et al."."""
    authors = rec.get("authors") or []
    names = [a.get("literal") or a.get("family") or "" for a in authors]
    if len(names) >= 3:
        return f"{names[0]} et al."
    return " & ".join(n for n in names if n)


def _short_title(rec):
    t = rec.get("title") or ""
    return t if len(t) <= 40 else t[:40] + "…"


# Sources whose pages are not places a reader would look up (a picture, a recording), and
# sources whose pages are the sheets of a workbook.
NO_LOCATION = ("image", "audio", "video")
SHEETS = ("spreadsheet", "delimited")


def file_label(source):
    """What a file page is called by: "PDF" for a PDF (and a source of unknown kind), else the
    file's extension ("TXT p. 2", "DOCX p. 3")."""
    kind = getattr(source, "file_kind", "") or "pdf"
    ext = getattr(source, "file_ext", "") or ""
    if kind == "pdf" or not re.fullmatch(r"[a-z0-9]{2,5}", ext):
        return "PDF"
    return ext.upper()


def page_part(page, style, source=None):
    """Where in the source a citation points: the printed page number when the page shows one;
    the sheet of a workbook; the file's own page, named for the file ("PDF p. 3", "TXT p. 1");
    nothing for a picture or a recording."""
    if page is None:
        return ""
    kind = getattr(source, "file_kind", "") if source is not None else ""
    if kind in NO_LOCATION:
        return ""
    if kind in SHEETS:
        name = page.label or str(page.seq)
        if style == "bibtex":
            from core.bibtex import escape
            return f"sheet~{escape(name)}"
        return f"工作表 {name}" if style == "clsci" else f"sheet {name}"
    if page.verified and page.printed:
        printed = page.printed
        if style == "bibtex":
            from core.bibtex import escape
            printed = escape(printed)
        return {"gbt7714": printed, "apa7": f"p. {printed}", "clsci": f"第{printed}页",
                "ieee": f"p. {printed}", "bibtex": f"p.~{printed}"}[style]
    label = file_label(source)
    return {"gbt7714": f"{label} p. {page.seq}", "apa7": f"{label} p. {page.seq}", "clsci": f"{label} 第{page.seq}页",
            "ieee": f"{label} p. {page.seq}", "bibtex": f"{label} p.~{page.seq}"}[style]


def inline_citation(source, page, style, number=None, key=None):
    """The in-text citation. `number` is the IEEE reference number (the source's position in the
    project when not given); `key` the BibTeX key (the record's when not given)."""
    rec = _rec(source)
    year = year_text(rec)
    pp = page_part(page, style, source)
    if style == "gbt7714":
        head = first_author_short(rec) or _short_title(rec)
        return f"（{head}，{year}：{pp}）" if pp else f"（{head}，{year}）"
    if style == "apa7":
        head = _apa_short(rec) or _short_title(rec)
        return f"({head}, {year}, {pp})" if pp else f"({head}, {year})"
    if style == "clsci":
        who = first_author_short(rec)
        head = f"{who}：" if who else ""
        title = rec.get("title") or source.title
        return f"（{head}《{title}》，{pp}）" if pp else f"（{head}《{title}》）"
    if style == "ieee":
        n = number if number is not None else source.index
        return f"[{n}, {pp}]" if pp else f"[{n}]"
    opt = f"[{pp}]" if pp else ""
    return f"\\cite{opt}{{{key or rec.get('cite_key') or source.doc_id}}}"


def full_reference(source, style, number=None, key=None):
    rec = _rec(source)
    authors = rec.get("authors") or []
    year = (rec.get("year") or "").strip()
    title = rec.get("title") or source.title
    container = rec.get("container_title") or ""
    etype = rec.get("entry_type") or "misc"
    if style == "gbt7714":
        names = ", ".join(_gbt_name(a) for a in authors[:3])
        if len(authors) > 3:
            names += ", et al." if is_western(authors[0]) else ", 等"
        code = GBT_TYPE.get(etype, "Z")
        tail = []
        if container:
            tail.append(container)
        if rec.get("publisher"):
            tail.append((rec["place"] + ": " if rec.get("place") else "") + rec["publisher"])
        if year:
            tail.append(year)
        out = ((names if names.endswith(".") else names + ".") + " " if names else "") + f"{title}[{code}]"
        if tail:
            out += ". " + ", ".join(tail)
        if rec.get("pages_range"):
            out += f": {rec['pages_range']}"
        return out + "."
    if style == "apa7":
        names = _apa_names(authors)
        head = f"{names} " if names else ""
        out = f"{head}({year or 'n.d.'}). {title}."
        if container:
            out += f" {container}"
            if rec.get("volume"):
                out += f", {rec['volume']}" + (f"({rec['issue']})" if rec.get("issue") else "")
            if rec.get("pages_range"):
                out += f", {_dash(rec['pages_range'])}"
            out += "."
        if rec.get("publisher"):
            out += f" {rec['publisher']}."
        if rec.get("doi"):
            out += f" https://doi.org/{rec['doi']}"
        return out
    if style == "clsci":
        names = "、".join(author_name(a) for a in authors[:3])
        head = f"{names}：" if names else ""
        if container:
            where = f"载《{container}》" + (f"{year}年" if year else "") + \
                (f"第{rec['issue']}期" if rec.get("issue") else "")
            return f"{head}《{title}》，{where}。"
        pub = "".join(p for p in (rec.get("publisher") or "", f"{year}年版" if year else "") if p)
        return f"{head}《{title}》" + (f"，{pub}" if pub else "") + "。"
    if style == "ieee":
        names = _ieee_names(authors)
        n = number if number is not None else source.index
        out = f"[{n}] " + (f"{names}, " if names else "") + f"\u201c{title},\u201d"
        if container:
            out += f" {container},"
        if rec.get("volume"):
            out += f" vol. {rec['volume']},"
        if rec.get("pages_range"):
            out += f" pp. {_dash(rec['pages_range'])},"
        # "n.d." carries its own full stop.
        return out + (f" {year}." if year else " n.d.")
    from core.bibtex import entry
    return entry(source, key)


_MD_SPECIAL = set("\\`*_[]<>$|~^&")


def markdown_text(text):
    """Text that Markdown (pandoc's and CommonMark) shows as it is: no emphasis, math, links,
    HTML or escapes; a line cannot start a heading, quote or list."""
    out = "".join("\\" + c if c in _MD_SPECIAL else c for c in str(text or ""))
    return re.sub(r"(?m)^(\s*)([#>+\-]|\d+[.)])", lambda m: m.group(1) + m.group(2)[:-1] + "\\" + m.group(2)[-1],
                  out)


# ---------------------------------------------------------------- the gate

MARKER = src.lazy_re(r"\[\[cite(?::|\\?\|)\s*(?P<doc>[^|\\:\]\s]+)\s*(?::|\\?\|)\s*(?P<page>[^|\\:\]]*?)\s*"
                    r"(?:(?::|\\?\|)(?P<label>[^\]]*))?\]\]")
TEX_CITE = src.lazy_re(r"\\cite[pt]?\*?(?:\[(?P<opt>[^\]]*)\])?\{(?P<keys>[^}]*)\}")
APA = src.lazy_re(r"\((?P<who>[^()\n]{1,120}?), (?P<year>\d{4}[a-z]?|n\.d\.), "
                  r"(?P<page>[A-Z][A-Z0-9]{1,4} p\. \d+|sheet [^()\n]{1,40}|pp?\. [^()\n]{1,20})\)")
GBT = src.lazy_re(r"（(?P<who>[^（）\n，]{1,80})，(?P<year>\d{4}[a-z]?|n\.d\.)：(?P<page>[^（）\n]{1,20})）")
CLSCI = src.lazy_re(r"（(?:(?P<who>[^（）\n：《]{1,80})：)?《(?P<title>[^》\n]{1,200})》，(?P<page>[A-Z][A-Z0-9]{1,4} 第\d+页|工作表 [^（）\n]{1,40}|第[^（）\n]{1,20}页)）")
# The legal style as its footnotes write it: no brackets, the page last ("张三：《书名》（第二版），出版社2016年版，第25页。").
CLSCI_NOTE = src.lazy_re(r"(?:(?P<who>[^（）\n：《》。；;]{1,80})：)?《(?P<title>[^》\n]{1,200})》[^。；;\n]{0,120}?[，,]\s*"
                         r"(?P<page>[A-Z][A-Z0-9]{1,4} 第\d+页|工作表 [^，。；\n]{1,40}|第\s*[^，。；\n页]{1,20}?\s*页)")
IEEE = src.lazy_re(r"\[(?P<n>\d{1,4}), (?P<page>[A-Z][A-Z0-9]{1,4} p\. \d+|sheet [^\[\]\n]{1,40}|pp?\. [^\[\]\n]{1,20})\]")

# Forms that name no page the gate could check: listed as unverified, never counted as verified.
AUTHOR_YEAR = src.lazy_re(
    r"\((?P<who>[^()\n]{0,120}?[^\W\d_][^()\n]{0,120}?)[,，]?\s+(?:(?:1[5-9]|20)\d\d[a-z]?|n\.d\.)"
    r"(?:\s*;[^()\n]{1,200})?\)"
    r"|（(?P<zwho>[^（）\n]{0,80}?[^\W\d_][^（）\n]{0,80}?)[，,]\s*(?:1[5-9]|20)\d\d[a-z]?(?:\s*[；;][^（）\n]{1,200})?）")
NUMERIC = src.lazy_re(r"(?<![\]\w!\\])\[\s*\d{1,4}(?:\s*(?:[,，;]|[-–—])\s*\d{1,4})*\s*\](?![(\[:])")
PANDOC = src.lazy_re(r"(?<!\\)\[[^\[\]\n]*?(?<![\w.@])-?@[A-Za-z0-9_][\w:.#$%&+?<>~/-]*[^\[\]\n]*\]")
# Code and math, where brackets and parentheses are not citations.
_CODE_OR_MATH = src.lazy_re(r"```.*?```|~~~.*?~~~|`[^`\n]*`|\$\$.*?\$\$|\$(?=\S)[^$\n]*?(?<=\S)\$", re.S)

_PAGE_NUMBER = src.lazy_re(r"^\d+$")
_PAGE_RANGE = src.lazy_re(r"^(\d+)\s*[-–—]\s*(\d+)$")


def marker_pages(text):
    """(first, last) file pages of a marker's page text ("3" or "3-5"), or None when it is not
    a page number or range."""
    t = (text or "").strip()
    if _PAGE_NUMBER.match(t):
        return int(t), int(t)
    m = _PAGE_RANGE.match(t)
    if m:
        return int(m.group(1)), int(m.group(2))
    return None


def _page_from_text(text):
    """("seq", (first, last)) for a file page, ("sheet", name) for a workbook's sheet, ("printed",
    label) for a printed page, else None."""
    t = (text or "").strip()
    m = re.match(r"^[A-Z][A-Z0-9]{1,4}\s*(?:p\.\s*~?|第)\s*(\d+)\s*页?$", t)
    if m:
        return ("seq", (int(m.group(1)), int(m.group(1))))
    m = re.match(r"^(?:sheet\s*~?|工作表\s*)(\S.*)$", t)
    if m:
        return ("sheet", m.group(1).strip())
    m = re.match(r"^(?:pp?\.\s*~?|第)?\s*([^\s~]+?)\s*页?$", t)
    if m:
        return ("printed", m.group(1))
    return None


class Finding:
    """One citation of a text: where it stands (`text` is the citation as written), the source
    and pages it names (`pages` from first to last; None when it names no page), and what the
    check made of it: `state` "verified" (a quoted passage stands on its pages), "unchecked"
    (the pages exist; what the text says there is no quotation, so it was not checked; `note`
    tells why) or "flagged" (`issue`: code, message, values)."""
    __slots__ = ("start", "end", "snippet", "source", "pages", "issue", "text", "form", "state", "note")

    def __init__(self, start, end, snippet, source=None, pages=None, issue=None, form="marker"):
        self.start, self.end, self.snippet = start, end, snippet
        self.source, self.pages, self.issue = source, pages, issue
        self.text, self.form, self.state, self.note = snippet, form, None, None

    @property
    def page(self):
        return self.pages[0] if self.pages else None


def _unknown_page(source, text):
    return ("unknown_page", f"引用《{source.title}》的页码「{text}」无法识别（unknown page）："
                            f"页码须为 1 到 {source.page_count} 之间的整数或此范围内的页码区间",
            {"title": source.title, "page": text, "page_count": source.page_count})


def _check_page(source, kind, value):
    """(pages or None, issue or None): the pages a citation spans (first to last), or why it
    names no page of the source; a range is checked at both ends."""
    if kind == "seq":
        first, last = value
        if first > last:
            return None, _unknown_page(source, f"{first}-{last}")
        for n in (first, last):
            if n < 1 or n > source.page_count:
                shown = str(first) if first == last else f"{first}-{last}"
                return None, ("page_out_of_range",
                              f"《{source.title}》只有 {source.page_count} 页，引用的第 {shown} 页超出范围",
                              {"title": source.title, "page": shown, "page_count": source.page_count})
        return [p for p in source.pages if first <= p.seq <= last] or [source.page(first)], None
    if kind == "sheet":
        page = source.page_by_sheet(value)
        if page is None:
            return None, ("unknown_printed_page", f"《{source.title}》中找不到工作表 {value}",
                          {"title": source.title, "page": value, "sheet": True})
        return [page], None
    labels = [x.strip() for x in re.split(r"\s*[-–—~]+\s*", value) if x.strip()]
    pages = []
    for label in labels or [value]:
        page = source.page_by_printed(label)
        if page is None:
            return None, ("unknown_printed_page", f"《{source.title}》中找不到原书页码 {label}",
                          {"title": source.title, "page": label})
        pages.append(page)
    if len(pages) > 1 and pages[0].seq > pages[-1].seq:
        return None, ("unknown_printed_page", f"《{source.title}》中原书页码区间 {value} 首尾颠倒",
                      {"title": source.title, "page": value, "reversed": True})
    return [p for p in source.pages if pages[0].seq <= p.seq <= pages[-1].seq], None


def _match_author_year(sources, who, year):
    who = (who or "").strip().lower()
    for s in sources:
        rec = _rec(s)
        y = rec.get("year") or "n.d."
        if y.lower() != year.lower().rstrip("abcdefghijklmnopqrstuvwxyz") and y.lower() != year.lower():
            continue
        names = [(a.get("literal") or a.get("family") or "").lower() for a in rec.get("authors") or []]
        title = (rec.get("title") or s.title or "").lower()
        head = who.split(" et al")[0].split(" 等")[0].split(" & ")[0].strip().rstrip(".")
        if head and (head in names or title.startswith(head.rstrip("…")) or head == _short_title(rec).lower()):
            return s
    return None


def _masked(text):
    """The text with code and math blanked out (same length, so positions still match)."""
    return _CODE_OR_MATH.sub(lambda m: " " * len(m.group(0)), text)


UNVERIFIED = {
    "author_year": "作者-年份引注没有标注可对照本课题文献原页核验的页码，未核验",
    "numeric": "编号引注无法对应到本课题文献的具体原页，未核验",
    "pandoc": "pandoc 引注未经原页核验，请改用带原页标记的引注",
}


def find_citations(text, sources):
    by_id = {s.doc_id: s for s in sources}
    by_key = {(_rec(s).get("cite_key") or ""): s for s in sources}
    found = []
    taken = []

    def free(a, b):
        return all(b <= x or a >= y for x, y in taken)

    for m in MARKER.finditer(text):
        taken.append((m.start(), m.end()))
        s = by_id.get(m.group("doc"))
        if s is None:
            found.append(Finding(m.start(), m.end(), m.group(0), issue=(
                "unknown_source", f"引用的文献 {m.group('doc')} 不在本课题的文献库中",
                {"source": m.group("doc")})))
            continue
        pages = marker_pages(m.group("page"))
        if pages is None:  # never read as some page: an unreadable page is an error
            found.append(Finding(m.start(), m.end(), m.group(0), s, issue=_unknown_page(s, m.group("page"))))
            continue
        page, issue = _check_page(s, "seq", pages)
        found.append(Finding(m.start(), m.end(), m.group(0), s, page, issue))

    for m in TEX_CITE.finditer(text):
        if not free(m.start(), m.end()):
            continue
        taken.append((m.start(), m.end()))
        keys = [k.strip() for k in m.group("keys").split(",") if k.strip()]
        for k in keys or [""]:
            s = by_key.get(k)
            if s is None:
                found.append(Finding(m.start(), m.end(), m.group(0), issue=(
                    "unknown_cite_key", f"引用键 {k or '（空）'} 不属于本课题的任何文献",
                    {"key": k}), form="tex"))
                continue
            page, issue = None, None
            if m.group("opt") is not None:
                where = _page_from_text(m.group("opt"))
                page, issue = _check_page(s, *where) if where else (None, _unknown_page(s, m.group("opt")))
            found.append(Finding(m.start(), m.end(), m.group(0), s, page, issue, form="tex"))

    notes = notes_of(text)
    forms = [(APA, "apa", None), (GBT, "gbt", None), (CLSCI, "clsci", None), (IEEE, "ieee", None)]
    forms += [(CLSCI_NOTE, "clsci", (n.start, n.end)) for n in notes]
    for pattern, kind, region in forms:
        for m in (pattern.finditer(text) if region is None else pattern.finditer(text, *region)):
            if not free(m.start(), m.end()):
                continue
            taken.append((m.start(), m.end()))
            if kind == "ieee":
                n = int(m.group("n"))
                s = sources[n - 1] if 1 <= n <= len(sources) else None
            elif kind == "clsci":
                title = m.group("title").strip().rstrip("…")
                s = next((x for x in sources if (_rec(x).get("title") or x.title).startswith(title)), None)
            else:
                s = _match_author_year(sources, m.group("who"), m.group("year"))
            if s is None:
                found.append(Finding(m.start(), m.end(), m.group(0), issue=(
                    "unknown_source", "引注所指的文献不在本课题的文献库中", {}), form=kind))
                continue
            where = _page_from_text(m.group("page"))
            page, issue = _check_page(s, *where) if where else (None, _unknown_page(s, m.group("page")))
            found.append(Finding(m.start(), m.end(), m.group(0), s, page, issue, form=kind))

    masked = _masked(text)
    for pattern, kind in ((PANDOC, "pandoc"), (AUTHOR_YEAR, "author_year"), (NUMERIC, "numeric")):
        for m in pattern.finditer(masked):
            if not free(m.start(), m.end()):
                continue
            taken.append((m.start(), m.end()))
            found.append(Finding(m.start(), m.end(), text[m.start():m.end()],
                                 issue=("unverified_citation", UNVERIFIED[kind], {"kind": kind}), form=kind))
    found.sort(key=lambda f: f.start)
    return found


# ---------------------------------------------------------------- notes

_NOTE_DEF = src.lazy_re(r"(?m)^[ \t]{0,3}\[\^(?P<id>[^\]\s]+)\]:[ \t]*(?P<body>[^\n]*(?:\n(?:[ \t]{2,}|\t)[^\n]*)*)")
_NOTE_REF = src.lazy_re(r"\[\^(?P<id>[^\]\s]+)\](?!:)")


class Note:
    """A footnote: its text (`start`, `end`) and the places that refer to it (`refs`, spans)."""
    __slots__ = ("start", "end", "refs")

    def __init__(self, start, end, refs):
        self.start, self.end, self.refs = start, end, refs


def notes_of(text):
    """The text's footnotes: "[^1]" … "[^1]: …" and inline "^[…]"."""
    masked = _masked(text)
    notes, by_id = [], {}
    for m in _NOTE_DEF.finditer(masked):
        note = Note(m.start("body"), m.end("body"), [])
        by_id.setdefault(m.group("id"), note)
        notes.append(note)
    for m in _NOTE_REF.finditer(masked):
        note = by_id.get(m.group("id"))
        if note is not None and not note.start <= m.start() < note.end:
            note.refs.append((m.start(), m.end()))
    i = masked.find("^[")
    while i >= 0:
        depth, j = 0, i + 1
        while j < len(masked):
            if masked[j] == "[":
                depth += 1
            elif masked[j] == "]":
                depth -= 1
                if depth == 0:
                    break
            elif masked[j] == "\n" and masked[j - 1:j + 1] == "\n\n":
                break
            j += 1
        if depth == 0 and j < len(masked):
            notes.append(Note(i + 2, j, [(i, i + 2)]))
            i = masked.find("^[", j)
        else:
            i = masked.find("^[", i + 2)
    return notes


# ---------------------------------------------------------------- what a citation claims

# Quotation marks as the languages a scholar writes set them: each opening mark and the marks
# that may close it. “…” and ‘…’ (English, Chinese); „…“ and ‚…‘ (German, Czech), „…” and ‚…’
# (Polish, Hungarian, Dutch); «…» (French, Russian, Spanish); »…« and ›…‹ (German, Danish), »…»
# and ”…” (Swedish, Finnish); ‹…›; 「…」 and 『…』 (Chinese, Japanese); straight quotes.
_CLOSING = {"\u201c": "\u201d", "\u2018": "\u2019", "\u201e": "\u201c\u201d", "\u201a": "\u2018\u2019",
            "\u00ab": "\u00bb", "\u00bb": "\u00ab\u00bb", "\u2039": "\u203a", "\u203a": "\u2039\u203a",
            "\u201d": "\u201d", "\u300c": "\u300d", "\u300e": "\u300f", '"': '"', "'": "'"}
_MARKS = frozenset("".join(_CLOSING) + "".join(_CLOSING.values()))
# Marks that close a quotation in one language and open one in another (»…« and «…», ”…”), and
# the straight single quote: such a mark opens only with no letter, digit or closing punctuation
# before it and no space after it ("Er kam.« Dann" closes; "»Er" opens).
_ALSO_CLOSING = frozenset("\u00bb\u203a\u201d'")
_ENDS_BEFORE = frozenset(".,;:!?…)]")
# Marks that also stand inside a word as an apostrophe ("don’t", "students'"): such a mark opens
# a quotation only with no letter before it, and closes one only with no letter after it.
_APOSTROPHES = frozenset("\u2019\u2018'")


def _opens(text, i):
    c = text[i]
    if c not in _CLOSING:
        return False
    before = text[i - 1] if i > 0 else " "
    if c in _APOSTROPHES and before.isalnum():
        return False
    if c in _ALSO_CLOSING:
        after = text[i + 1] if i + 1 < len(text) else " "
        return not (before.isalnum() or before in _ENDS_BEFORE or after.isspace())
    return True


# What may stand between a quoted passage and its citation: blanks (a blank line too), punctuation
# and emphasis.
_BETWEEN = set(" \t\u3000\n，,：:；;。.、*_")
_SENTENCE_END = src.lazy_re(r"[。！？!?]|\.(?=\s)|\n")
_MARKDOWN = src.lazy_re(r"[*_`#>|~]+|^\s*(?:[-+]|\d+[.)])\s+", re.M)
ATTRIBUTION_WORDS = 8   # words that may stand between a passage and its citation ("Doe argues")
ATTRIBUTION_CJK = 16    # ... or CJK characters ("张三指出")
LEAD_IN_WORDS = 4       # words between a citation and the passage it introduces ("writes that")
LEAD_IN_CJK = 8


class Quote:
    __slots__ = ("start", "end", "inner")

    def __init__(self, start, end, inner):
        self.start, self.end, self.inner = start, end, inner


_CLOSERS = {}


def _closing_mark(text, start, opener):
    """Where the mark that closes the quotation opened by `opener` stands from `start` on, or -1
    when a blank line or the length a quotation may have comes first. A mark that may be an
    apostrophe does not close inside a word ("don’t"); after a word and before another one
    ("the developers’ rights are") it closes only when no later mark closes before a new
    quotation of the same kind opens."""
    closes = _CLOSING[opener]
    pattern = _CLOSERS.get(opener)
    if pattern is None:
        marks = closes + (opener if any(c in _APOSTROPHES for c in closes) else "")
        pattern = _CLOSERS[opener] = re.compile("[" + re.escape("".join(sorted(set(marks)))) + "]|\n[ \t]*\n")
    provisional = -1
    for m in pattern.finditer(text, start, min(len(text), start + quote_check.QUOTE_LIMIT + 1)):
        j = m.start()
        c = text[j]
        if c == "\n":
            break
        if c in _APOSTROPHES and any(x in _APOSTROPHES for x in closes):
            before, after = text[j - 1], text[j + 1:j + 2] or " "
            if after.isalnum() and before.isalnum():
                continue  # inside a word
            if before.isspace() or c not in closes:
                if c == opener:
                    break  # a new quotation of the same kind
                continue
            if before.isalpha() and after.isspace() and text[j + 2:j + 3].isalpha():
                provisional = j if provisional < 0 else provisional
                continue
        elif c not in closes:
            continue
        return j
    return provisional


def quotes_of(text):
    """Passages in quotation marks (not across a blank line) and block quotes, in order."""
    masked = _masked(text)
    out, i, n = [], 0, len(masked)
    while i < n:
        c = masked[i]
        if not _opens(masked, i):
            i += 1
            continue
        j = _closing_mark(masked, i + 1, c)
        if j < 0 or j - i > quote_check.QUOTE_LIMIT or "\n\n" in masked[i:j] or "[[cite" in masked[i:j]:
            i += 1
            continue
        out.append(Quote(i, j + 1, text[i + 1:j]))
        i = j + 1
    run = []
    for m in list(re.finditer(r"(?m)^[ \t]*>[^\n]*$", masked)) + [None]:
        if run and (m is None or m.start() != run[-1].end() + 1):
            body = "\n".join(re.sub(r"^\s*(?:>\s?)+", "", text[x.start():x.end()]) for x in run)
            out.append(Quote(run[0].start(), run[-1].end(), body))
            run = []
        if m is not None:
            run.append(m)
    out.sort(key=lambda q: q.start)
    return out


def _words_between(segment):
    latin = len(re.findall(r"[^\W\d_]+", re.sub(rf"[{matchtext.CJK_RANGES}]", " ", segment)))
    return latin, len(re.findall(rf"[{matchtext.CJK_RANGES}]", segment))


_STOP = src.lazy_re(r"[。！？!?]|\.(?:\s|$)|\n")


def _short(segment, words, cjk):
    if not segment.strip() or _STOP.search(segment.strip(" \t，,：:；;")) or \
            any(c in _MARKS for c in segment):
        return False
    latin, han = _words_between(segment)
    return latin <= words and han <= cjk


class _Places:
    """Where the text's citations, quotations and notes stand, for finding which passage or
    sentence each citation speaks for."""

    def __init__(self, text, found):
        self.text, self.found = text, found
        self.quotes = quotes_of(text)
        self.notes = notes_of(text)
        self.cited = sorted((f.start, f.end) for f in found)

    def note_of(self, f):
        return next((n for n in self.notes if n.start <= f.start < n.end), None)

    def _cited_between(self, a, b):
        return any(a <= s < b for s, _ in self.cited)

    def quote_ending_at(self, pos):
        return next((q for q in self.quotes if q.end == pos and self.text[q.start] in _CLOSING), None)

    def before(self, start, end, floor):
        """The passages a citation at text[start:end] speaks for that stand before it."""
        text = self.text
        i, newlines = start, 0
        while i > floor and text[i - 1] in _BETWEEN:
            newlines += text[i - 1] == "\n"
            i -= 1
        if newlines <= 2:
            q = self.quote_ending_at(i)
            if q is not None and q.start >= floor:
                return [q]
        # A passage, then a short attribution ("，张三指出", " Doe argues"), then the citation.
        for q in reversed(self.quotes):
            if q.end > start or q.start < floor:
                continue
            if text[q.start] in _CLOSING and _short(text[q.end:start], ATTRIBUTION_WORDS, ATTRIBUTION_CJK) \
                    and not self._cited_between(q.end, start):
                return [q]
            break
        block = _block_quote(text, start, floor)
        return [Quote(start, start, block)] if block is not None else []

    def after(self, start, end, ceiling):
        """The passage a citation introduces ("As Doe writes [[cite:…]]: “…”"), unless a
        citation right after that passage claims it."""
        text = self.text
        for q in self.quotes:
            if q.start < end:
                continue
            if q.start >= ceiling:
                break
            lead = text[end:q.start]
            is_block = text[q.start:q.end].lstrip().startswith(">")
            ok = (not lead.strip(" \t，,：:") or _short(lead, LEAD_IN_WORDS, LEAD_IN_CJK)) if not is_block \
                else (not lead.strip(" \t，,：:\n") and "\n" in lead)
            if not ok or (not is_block and "\n\n" in lead):
                return []
            i = q.end
            while i < len(text) and text[i] in _BETWEEN:
                i += 1
            if any(s == i for s, _ in self.cited):
                return []  # that passage is the next citation's
            return [q]
        return []

    def claimed(self, f):
        """(passages, claim text) a citation speaks for: its own passages; for a citation in a
        footnote with none of its own, those of the sentence the note is attached to; for one
        right after another citation ("“…”[[cite:a]][[cite:b]]"), that citation's."""
        previous = next((g for g in reversed(self.found) if g.end <= f.start), None)
        if previous is not None and all(c in _BETWEEN for c in self.text[previous.end:f.start]) and \
                "\n\n" not in self.text[previous.end:f.start]:
            return self.claimed(previous)
        note = self.note_of(f)
        sites = [(f.start, f.end)]
        if note is not None:
            sites += note.refs
        for n, (start, end) in enumerate(sites):
            inside = n == 0 and note is not None
            floor = note.start if inside else self._floor(start)
            ceiling = note.end if inside else self._ceiling(end)
            quotes = [q for q in self.before(start, end, floor) or self.after(start, end, ceiling)
                      if quote_check.checkable(quote_check.pieces(q.inner))]
            if quotes:  # a term in quotation marks ("the “freedom” clause") is part of a claim
                return quotes, ""
            if n == 0 and note is not None and note.refs:
                continue  # a note's own text is no claim: its sentence in the text is
            claim = _claim_before(self.text, start, floor)
            if claim or n == len(sites) - 1:
                return [], claim
        return [], ""

    def _floor(self, pos):
        ends = [e for s, e in self.cited if e <= pos] + [n.end for n in self.notes if n.end <= pos]
        ends += [e for n in self.notes for s, e in n.refs if e <= pos]
        return max(ends, default=0)

    def _ceiling(self, pos):
        starts = [s for s, e in self.cited if s >= pos] + [n.start for n in self.notes if n.start >= pos]
        return min(starts, default=len(self.text))


def _block_quote(text, start, floor):
    """The block quote the citation stands in, or that ends right before the paragraph the
    citation opens; its text without the quote marks; or None."""
    line_start = text.rfind("\n", 0, start) + 1
    head = text[max(line_start, floor):start]
    lines = []
    if head.lstrip().startswith(">"):
        lines.append(head)
        pos = line_start
    elif not head.strip() and line_start >= floor:
        pos = line_start
        while pos > floor:  # blank lines between the quote and its citation
            prev = text.rfind("\n", 0, pos - 1) + 1
            if text[prev:pos].strip():
                break
            pos = prev
    else:
        return None
    while pos > floor:
        prev = text.rfind("\n", 0, pos - 1) + 1
        line = text[max(prev, floor):pos - 1]
        if not line.lstrip().startswith(">"):
            break
        lines.insert(0, line)
        pos = prev
    body = "\n".join(re.sub(r"^\s*(?:>\s?)+", "", line) for line in lines)
    return body if body.strip() and len(body) <= quote_check.QUOTE_LIMIT else None


def _claim_before(text, start, floor):
    """The words of the sentence that ends with the citation (unquoted)."""
    seg = text[floor:start]
    ends = [m.end() for m in _SENTENCE_END.finditer(seg.rstrip(" \t，,：:；;。.、"))]
    return _MARKDOWN.sub(" ", seg[ends[-1]:] if ends else seg).strip()


def _page_name(page):
    return f"{page.seq}" + (f"（原书 p. {page.printed}）" if page.verified and page.printed else "")


def _shorten(text, limit=60):
    short = " ".join((text or "").split())
    return short if len(short) <= limit else short[:limit] + "…"


def _quote_issue(reading, source, pages, quote, seq, shown):
    """The issue of one quoted passage, or None when it stands on the cited pages (or, for a
    citation of the whole work, anywhere in it)."""
    parts = quote_check.pieces(quote)
    seqs = None if pages is None else [p.seq for p in pages]
    hit = reading.find(parts, seqs)
    if hit is not None and hit[0] != "dropped":
        return None
    short = _shorten(quote)
    if hit is not None:
        word = hit[1]
        return ("quote_drops_words",
                f"引文「{short}」用省略号略去了原文中的「{word}」，改变了原意（《{source.title}》第 {shown} 页）",
                {"title": source.title, "page": seq, "quote": short, "dropped": word})
    elsewhere = reading.find(parts, None) if seqs is not None else None
    if elsewhere is not None and elsewhere[0] != "dropped":
        where = source.page(elsewhere[0])
        return ("quote_on_other_page",
                f"引文「{short}」不在《{source.title}》第 {shown} 页上，而在第 {_page_name(where)} 页",
                {"title": source.title, "page": seq, "found_page": where.seq, "quote": short})
    if seqs is None:
        return ("quote_not_found", f"引文「{short}」在《{source.title}》中找不到（quote not found）",
                {"title": source.title, "quote": short})
    return ("quote_not_found",
            f"引文「{short}」不在《{source.title}》第 {shown} 页上，全书中也找不到这段文字（quote not found）",
            {"title": source.title, "page": seq, "quote": short})


def verify_claims(text, found):
    """Reads what each citation that names its source says there. A quoted passage it speaks
    for (in quotation marks or a block quote, before it, after it, or before the note it stands
    in) must stand on its pages (see quote_check): then it is verified. An unquoted claim is
    not checked, whatever words it shares with its page: its state is "unchecked"; only when
    another page clearly says it while the cited pages do not is it flagged
    (claim_on_other_page). Sets each finding's state, and its issue where it fails."""
    readings = {}
    places = _Places(text, found)

    def reading_of(source):
        if source.doc_id not in readings:
            readings[source.doc_id] = quote_check.reading(source, getattr(source, "file_kind", "") in SHEETS)
        return readings[source.doc_id]

    for f in found:
        if f.issue:
            f.state = "flagged"
            continue
        source, pages = f.source, f.pages
        seq = pages and (str(pages[0].seq) if len(pages) == 1 else f"{pages[0].seq}-{pages[-1].seq}")
        shown = pages and (_page_name(pages[0]) if len(pages) == 1 else seq)
        title = source.title if source is not None else ""
        quotes, claim = places.claimed(f)
        passages = [q.inner for q in quotes]
        if source is not None and source.pages and passages:
            reading = reading_of(source)
            issue = next((i for i in (_quote_issue(reading, source, pages, p, seq, shown) for p in passages) if i), None)
            if issue is None:
                f.state = "verified"
                continue
            f.issue, f.state = issue, "flagged"
            f.snippet = f"“{_shorten(passages[0])}”{f.text}"
            continue
        terms = quote_check.claim_terms(claim)
        shared = None
        if source is not None and source.pages and pages is not None and len(terms) >= 3:
            reading = reading_of(source)
            seqs = [p.seq for p in pages]
            shared = reading.page_share(terms, seqs) >= quote_check.SHARES_WORDS
            other = reading.clear_page(terms, seqs) if len(source.pages) > 1 else None
            if other is not None:
                best = source.page(other)
                f.snippet = f"{_shorten(claim)}{f.text}"
                f.issue, f.state = ("claim_on_other_page",
                                    f"《{title}》第 {shown} 页没有所引的内容，与之相符的是第 {_page_name(best)} 页",
                                    {"title": title, "page": seq, "found_page": best.seq}), "flagged"
                continue
        f.state = "unchecked"
        where = f"《{title}》第 {shown} 页" if pages else f"《{title}》"
        tail = "；此页也不含这句话的大部分词语" if shared is False else ""
        f.note = ("claim_unchecked", f"{where}已找到，论断未核对：这句话不是引文，是否与原文所述相符未经核对{tail}",
                  {"title": title, "page": seq or None, "claim": _shorten(claim), "shared": shared})
        if claim:
            f.snippet = f"{_shorten(claim)}{f.text}"
    return found


def _entry(f):
    code, message, args = f.issue or f.note or (None, None, None)
    return {"form": f.form, "text": f.text, "doc_id": f.source.doc_id if f.source is not None else None,
            "page": f.pages[0].seq if f.pages else None, "last_page": f.pages[-1].seq if f.pages else None,
            "state": f.state, "code": code, "message": message, "args": args}


def check(text, sources):
    """The gate's verdict. `status` is "passed" only when every citation was verified (each
    stands for a quoted passage found on its pages); "blocked" when some citation is wanting;
    "unchecked" when none is wanting but some speak for claims that were not checked; and
    "nothing_to_check" when no citation was found. `citations` holds every citation in the
    order of the text with its state."""
    found = verify_claims(text or "", find_citations(text or "", sources))
    # `message` is the core's Chinese text; `args` carries its values, so that the interface
    # can word the same finding in its own language.
    issues = [{"code": f.issue[0], "message": f.issue[1], "snippet": f.snippet[:200], "args": f.issue[2]}
              for f in found if f.issue]
    unchecked = [{"code": f.note[0], "message": f.note[1], "snippet": f.snippet[:200], "args": f.note[2]}
                 for f in found if f.state == "unchecked"]
    verified = sum(1 for f in found if f.state == "verified")
    unverified = sum(1 for f in found if f.issue and f.issue[0] == "unverified_citation")
    if issues:
        status = "blocked"
    elif unchecked:
        status = "unchecked"
    else:
        status = "passed" if verified else "nothing_to_check"
    return {"passed": status == "passed", "status": status, "verified_citation_count": verified,
            "unchecked_count": len(unchecked), "error_count": len(issues), "unverified_count": unverified,
            "citation_count": len(found), "issues": issues, "unchecked": unchecked,
            "citations": [_entry(f) for f in found]}, found


def _canonical(sources):
    from core.bibtex import canonical
    return canonical(sources)


def render(text, sources, style, markdown=True):
    """The text with every chat marker in the style's in-text form, and the cited sources (one
    per distinct work, in order of first citation). IEEE numbers follow that order; BibTeX keys
    are those of the entries the .bib holds. With `markdown`, inserted citations are escaped
    so that Markdown shows them as written."""
    found = find_citations(text or "", sources)
    same = _canonical(sources)
    keys = {}
    if style == "bibtex":
        from core.bibtex import entry_keys
        keys = entry_keys(sources)
    out, last, cited = [], 0, []
    for f in found:
        source = same.get(f.source.doc_id, f.source) if f.source is not None else None
        if source is not None and source not in cited:
            cited.append(source)
        if f.form == "marker":
            out.append(text[last:f.start])
            if source is not None:
                piece = inline_citation(source, f.page, style, number=cited.index(source) + 1,
                                        key=keys.get(source.doc_id))
                out.append(markdown_text(piece) if markdown and style != "bibtex" else piece)
            else:  # only when the gate was told not to block: the marker's label alone
                m = MARKER.match(f.snippet)
                label = (m.group("label") or "").strip() if m else ""
                out.append(markdown_text(label) if markdown else label)
            last = f.end
    out.append(text[last:])
    return "".join(out), cited
