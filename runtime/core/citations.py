"""Citation styles (gbt7714, apa7, clsci, ieee, bibtex) and the citation gate: every citation
form the system writes is recognised and checked against the project's sources and pages;
forms that name no checkable page (author-year, numeric, pandoc) are listed as unverified."""

import re
import unicodedata

from core import academic_sources as src
from core import matchtext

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
        return out + f" {year or 'n.d.'}."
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
    """One citation of a text: where it stands, the source and pages it names (`pages` from
    first to last; None when it names no page), and its issue (code, message, values) or None."""
    __slots__ = ("start", "end", "snippet", "source", "pages", "issue")

    def __init__(self, start, end, snippet, source=None, pages=None, issue=None):
        self.start, self.end, self.snippet = start, end, snippet
        self.source, self.pages, self.issue = source, pages, issue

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
                          {"title": source.title, "page": value})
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
                    {"key": k})))
                continue
            page, issue = None, None
            if m.group("opt") is not None:
                where = _page_from_text(m.group("opt"))
                page, issue = _check_page(s, *where) if where else (None, _unknown_page(s, m.group("opt")))
            found.append(Finding(m.start(), m.end(), m.group(0), s, page, issue))

    for pattern, kind in ((APA, "apa"), (GBT, "gbt"), (CLSCI, "clsci"), (IEEE, "ieee")):
        for m in pattern.finditer(text):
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
                    "unknown_source", "引注所指的文献不在本课题的文献库中", {})))
                continue
            where = _page_from_text(m.group("page"))
            page, issue = _check_page(s, *where) if where else (None, _unknown_page(s, m.group("page")))
            found.append(Finding(m.start(), m.end(), m.group(0), s, page, issue))

    masked = _masked(text)
    for pattern, kind in ((PANDOC, "pandoc"), (AUTHOR_YEAR, "author_year"), (NUMERIC, "numeric")):
        for m in pattern.finditer(masked):
            if not free(m.start(), m.end()):
                continue
            taken.append((m.start(), m.end()))
            found.append(Finding(m.start(), m.end(), text[m.start():m.end()],
                                 issue=("unverified_citation", UNVERIFIED[kind], {"kind": kind})))
    found.sort(key=lambda f: f.start)
    return found


# ---------------------------------------------------------------- what a citation claims

# The closing quotation marks a passage may end with, and their opening marks.
_OPENING = {"\u201d": "\u201c", "\u300d": "\u300c", "\u300f": "\u300e", '"': '"', "\u00bb": "\u00ab"}
# What may stand between a quoted passage and its citation.
_BETWEEN = set(" \t\u3000，,：:；;。.、*_")
_ELLIPSIS = src.lazy_re(r"\[?\s*(?:…+|\.{3,})\s*\]?")
_SENTENCE_END = src.lazy_re(r"[。！？!?]|\.(?=\s)|\n")
_MARKDOWN = src.lazy_re(r"[*_`#>|~]+|^\s*(?:[-+]|\d+[.)])\s+", re.M)
_TERM = src.lazy_re(r"[\u3040-\u30ff\u3400-\u9fff\uf900-\ufaff]+|[^\W\d_]+|\d{2,}")
_CLAIM_STOP = set("the and for are was were but not with that this these those from into onto also its their "
                  "has have had been which who whom what when where how than then there here such says said "
                  "shows show notes note argues argue writes according about can may might will would should".split())
QUOTE_LIMIT = 4000  # characters of a quoted passage that are compared
CLAIM_TERMS = 40    # terms of a claim that are looked up
SHARED = 0.34       # share of a claim's terms that a page must hold to bear it
ELSEWHERE = 0.6     # share another page must hold for the citation to name that page instead


def _quote_before(text, start, floor):
    """The passage in quotation marks that ends right before `start` (only blanks and
    punctuation between), within text[floor:start]; or None."""
    i = start
    while i > floor and text[i - 1] in _BETWEEN:
        i -= 1
    if i <= floor or text[i - 1] not in _OPENING:
        return None
    j = text.rfind(_OPENING[text[i - 1]], floor, i - 1)
    if j < 0:
        return None
    inner = text[j + 1:i - 1]
    return inner if inner.strip() and "\n\n" not in inner and len(inner) <= QUOTE_LIMIT else None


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
    return body if body.strip() and len(body) <= QUOTE_LIMIT else None


def _claim_before(text, start, floor):
    """The words of the sentence that ends with the citation (unquoted)."""
    seg = text[floor:start]
    ends = [m.end() for m in _SENTENCE_END.finditer(seg.rstrip(" \t，,：:；;。.、"))]
    return _MARKDOWN.sub(" ", seg[ends[-1]:] if ends else seg).strip()


def claim_terms(claim):
    """The words a claim is recognised by: Latin words of three letters or more (their first
    letters, so that "weighs" finds "weighted"), numbers, and each two characters of CJK."""
    terms = []
    for m in _TERM.finditer(unicodedata.normalize("NFKC", claim or "").lower()):
        w = m.group()
        if src.has_cjk(w):
            grams = [w[i:i + 2] for i in range(len(w) - 1)]
        elif w.isdigit():
            grams = [w]
        elif len(w) >= 3 and w not in _CLAIM_STOP:
            grams = [w[:-2] if len(w) > 6 else w[:-1] if len(w) > 4 and w.endswith("s") else w]
        else:
            grams = []
        terms += [g for g in grams if g not in terms]
        if len(terms) >= CLAIM_TERMS:
            return terms[:CLAIM_TERMS]
    return terms


def _share(terms, folded):
    return sum(1 for t in terms if t in folded) / len(terms)


def _in_order(pieces, folded, before=None):
    """Whether the pieces occur in this order in `folded`, the first starting before `before`."""
    at = 0
    for n, piece in enumerate(pieces):
        i = folded.find(piece, at)
        if i < 0 or (n == 0 and before is not None and i >= before):
            return False
        at = i + len(piece)
    return True


def _page_name(page):
    return f"{page.seq}" + (f"（原书 p. {page.printed}）" if page.verified and page.printed else "")


def verify_claims(text, found):
    """Checks what each citation that names its pages claims: a quoted passage before it (in
    quotation marks, or a block quote) must be on those pages (a passage may run on to the next
    page; "…" leaves out text); an unquoted claim that the cited pages do not bear, while another
    page of the source does, names that page. Sets the finding's issue where it fails."""
    folded = {}

    def fold_of(pages):
        key = tuple(id(p) for p in pages)
        if key not in folded:
            folded[key] = matchtext.fold("\n".join(p.text for p in pages))
        return folded[key]

    floor = 0
    for f in found:
        start, floor_here = f.start, floor
        floor = f.end
        if f.issue or f.source is None or not f.source.pages:
            continue
        source, pages = f.source, f.pages
        quote = _quote_before(text, start, floor_here)
        if quote is None:
            quote = _block_quote(text, start, floor_here)
        cited = f.snippet
        seq = pages and (str(pages[0].seq) if len(pages) == 1 else f"{pages[0].seq}-{pages[-1].seq}")
        shown = pages and (_page_name(pages[0]) if len(pages) == 1 else seq)
        if quote is not None:
            pieces = [p for p in (matchtext.fold(x) for x in _ELLIPSIS.split(_MARKDOWN.sub("", quote))) if p]
            if sum(len(p) for p in pieces) < 2:
                continue
            if pages is None:  # a citation of the whole work: anywhere in it
                if _in_order(pieces, fold_of(source.pages)):
                    continue
                where = None
            else:
                def starts_on(span):  # the passage starts on these pages and may run on to the next
                    nxt = source.page(span[-1].seq + 1)
                    return _in_order(pieces, fold_of(span + ([nxt] if nxt else [])), len(fold_of(span)))
                if starts_on(pages):
                    continue
                where = next((p for p in source.pages if p not in pages and starts_on([p])), None)
            short = " ".join(quote.split())
            short = short if len(short) <= 60 else short[:60] + "…"
            snippet = f"“{short}”{cited}"
            if where is not None:
                f.issue = ("quote_on_other_page",
                           f"引文「{short}」不在《{source.title}》第 {shown} 页上，而在第 {_page_name(where)} 页",
                           {"title": source.title, "page": seq, "found_page": where.seq, "quote": short})
            elif pages is None:
                f.issue = ("quote_not_found", f"引文「{short}」在《{source.title}》中找不到（quote not found）",
                           {"title": source.title, "quote": short})
            else:
                f.issue = ("quote_not_found",
                           f"引文「{short}」不在《{source.title}》第 {shown} 页上，全书中也找不到这段文字（quote not found）",
                           {"title": source.title, "page": seq, "quote": short})
            f.snippet = snippet
            continue
        if pages is None or len(source.pages) < 2:
            continue
        terms = claim_terms(_claim_before(text, start, floor_here))
        if len(terms) < 3:
            continue
        here = _share(terms, fold_of(pages))
        if here >= SHARED:
            continue
        best, best_share = None, 0.0
        for p in source.pages:
            if p not in pages:
                share = _share(terms, fold_of([p]))
                if share > best_share:
                    best, best_share = p, share
        if best is not None and best_share >= ELSEWHERE and best_share - here >= ELSEWHERE - SHARED:
            claim = " ".join(_claim_before(text, start, floor_here).split())
            claim = claim if len(claim) <= 60 else claim[:60] + "…"
            f.snippet = f"{claim}{cited}"
            f.issue = ("claim_on_other_page",
                       f"《{source.title}》第 {shown} 页没有所引的内容，与之相符的是第 {_page_name(best)} 页",
                       {"title": source.title, "page": seq, "found_page": best.seq})
    return found


def check(text, sources):
    """The gate's verdict. `passed` only when at least one citation was verified and none is
    wanting; `status` says which: "passed", "blocked" (some citation is wanting) or
    "nothing_to_check" (no citation was found)."""
    found = verify_claims(text or "", find_citations(text or "", sources))
    # `message` is the core's Chinese text; `args` carries its values, so that the interface
    # can word the same finding in its own language.
    issues = [{"code": f.issue[0], "message": f.issue[1], "snippet": f.snippet[:200], "args": f.issue[2]}
              for f in found if f.issue]
    verified = sum(1 for f in found if not f.issue)
    unverified = sum(1 for f in found if f.issue and f.issue[0] == "unverified_citation")
    status = "blocked" if issues else ("passed" if verified else "nothing_to_check")
    return {"passed": status == "passed", "status": status, "verified_citation_count": verified,
            "error_count": len(issues), "unverified_count": unverified, "citation_count": len(found),
            "issues": issues}, found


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
        if f.snippet.startswith("[[cite"):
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
