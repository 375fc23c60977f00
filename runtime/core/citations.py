"""Citation styles (gbt7714, apa7, clsci, ieee, bibtex) and the citation gate: every citation
form the system writes is recognised and checked against the project's sources and pages."""

import re

from core import academic_sources as src

STYLES = ("gbt7714", "apa7", "clsci", "ieee", "bibtex")
GBT_TYPE = {"article": "J", "book": "M", "phdthesis": "D", "techreport": "R", "inproceedings": "C"}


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


def author_name(a, western_initials=False):
    if a.get("literal"):
        return a["literal"]
    family, given = a.get("family", ""), a.get("given", "")
    if western_initials and given:
        initials = " ".join(g[0] + "." for g in given.split() if g)
        return f"{family}, {initials}"
    return " ".join(x for x in (given, family) if x) if not western_initials else family


def first_author_short(rec):
    authors = rec.get("authors") or []
    if not authors:
        return ""
    a = authors[0]
    return a.get("literal") or a.get("family") or ""


def _short_title(rec):
    t = rec.get("title") or ""
    return t if len(t) <= 40 else t[:40] + "…"


def page_part(page, style):
    """The page in an in-text citation: the printed number, else the file's page."""
    if page is None:
        return ""
    if page.verified and page.printed:
        return {"gbt7714": page.printed, "apa7": f"p. {page.printed}", "clsci": f"第{page.printed}页",
                "ieee": f"p. {page.printed}", "bibtex": f"p.~{page.printed}"}[style]
    return {"gbt7714": f"PDF p. {page.seq}", "apa7": f"PDF p. {page.seq}", "clsci": f"PDF 第{page.seq}页",
            "ieee": f"PDF p. {page.seq}", "bibtex": f"PDF p.~{page.seq}"}[style]


def inline_citation(source, page, style):
    rec = _rec(source)
    year = rec.get("year") or "n.d."
    who = first_author_short(rec)
    pp = page_part(page, style)
    if style == "gbt7714":
        head = who or _short_title(rec)
        return f"（{head}，{year}：{pp}）" if pp else f"（{head}，{year}）"
    if style == "apa7":
        head = who or _short_title(rec)
        return f"({head}, {year}, {pp})" if pp else f"({head}, {year})"
    if style == "clsci":
        head = f"{who}：" if who else ""
        return f"（{head}《{rec.get('title') or source.title}》，{pp}）" if pp else f"（{head}《{rec.get('title')}》）"
    if style == "ieee":
        return f"[{source.index}, {pp}]" if pp else f"[{source.index}]"
    opt = f"[{pp}]" if pp else ""
    return f"\\cite{opt}{{{rec.get('cite_key')}}}"


def full_reference(source, style):
    rec = _rec(source)
    authors = rec.get("authors") or []
    year = rec.get("year") or ""
    title = rec.get("title") or source.title
    container = rec.get("container_title") or ""
    etype = rec.get("entry_type") or "misc"
    if style == "gbt7714":
        names = ", ".join(author_name(a) for a in authors[:3]) + (", 等" if len(authors) > 3 else "")
        code = GBT_TYPE.get(etype, "Z")
        tail = []
        if container:
            tail.append(container)
        if rec.get("publisher"):
            tail.append((rec["place"] + ": " if rec.get("place") else "") + rec["publisher"])
        if year:
            tail.append(year)
        out = (f"{names}. " if names else "") + f"{title}[{code}]"
        if tail:
            out += ". " + ", ".join(tail)
        if rec.get("pages_range"):
            out += f": {rec['pages_range']}"
        return out + "."
    if style == "apa7":
        names = ", ".join(author_name(a, True) for a in authors[:20])
        head = f"{names} " if names else ""
        out = f"{head}({year or 'n.d.'}). {title}."
        if container:
            out += f" {container}"
            if rec.get("volume"):
                out += f", {rec['volume']}" + (f"({rec['issue']})" if rec.get("issue") else "")
            if rec.get("pages_range"):
                out += f", {rec['pages_range']}"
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
            return f"{head}《{title}》，载《{container}》{year}年第{rec.get('issue') or '?'}期。" if year else \
                f"{head}《{title}》，载《{container}》。"
        pub = rec.get("publisher") or ""
        return f"{head}《{title}》，{pub}{year + '年版' if year else ''}。"
    if style == "ieee":
        names = ", ".join((" ".join(g[0] + "." for g in a.get("given", "").split() if g) + " " +
                           a.get("family", "")).strip() if not a.get("literal") else a["literal"]
                          for a in authors[:6])
        out = f"[{source.index}] " + (f"{names}, " if names else "") + f"\u201c{title},\u201d"
        if container:
            out += f" {container},"
        if rec.get("volume"):
            out += f" vol. {rec['volume']},"
        if rec.get("pages_range"):
            out += f" pp. {rec['pages_range']},"
        return out + (f" {year}." if year else " n.d.")
    from core.bibtex import entry
    return entry(source)


# ---------------------------------------------------------------- the gate

MARKER = src.lazy_re(r"\[\[cite(?::|\\?\|)\s*(?P<doc>[^|\\:\]\s]+)\s*(?::|\\?\|)\s*(?P<page>[^|\\:\]]*?)\s*"
                    r"(?:(?::|\\?\|)(?P<label>[^\]]*))?\]\]")
TEX_CITE = src.lazy_re(r"\\cite[pt]?\*?(?:\[(?P<opt>[^\]]*)\])?\{(?P<keys>[^}]*)\}")
APA = src.lazy_re(r"\((?P<who>[^()\n]{1,120}?), (?P<year>\d{4}[a-z]?|n\.d\.), (?P<page>PDF p\. \d+|pp?\. [^()\n]{1,20})\)")
GBT = src.lazy_re(r"（(?P<who>[^（）\n，]{1,80})，(?P<year>\d{4}[a-z]?|n\.d\.)：(?P<page>[^（）\n]{1,20})）")
CLSCI = src.lazy_re(r"（(?:(?P<who>[^（）\n：《]{1,80})：)?《(?P<title>[^》\n]{1,200})》，(?P<page>PDF 第\d+页|第[^（）\n]{1,20}页)）")
IEEE = src.lazy_re(r"\[(?P<n>\d{1,4}), (?P<page>PDF p\. \d+|pp?\. [^\[\]\n]{1,20})\]")


def _page_from_text(text):
    """("seq", n) for a file page, ("printed", label) for a printed page, else None."""
    t = (text or "").strip()
    m = re.match(r"^PDF\s*(?:p\.\s*~?|第)\s*(\d+)\s*页?$", t)
    if m:
        return ("seq", int(m.group(1)))
    m = re.match(r"^(?:pp?\.\s*~?|第)?\s*([^\s~]+?)\s*页?$", t)
    if m:
        return ("printed", m.group(1))
    return None


class Finding:
    __slots__ = ("start", "end", "snippet", "source", "page", "issue")

    def __init__(self, start, end, snippet, source=None, page=None, issue=None):
        self.start, self.end, self.snippet = start, end, snippet
        self.source, self.page, self.issue = source, page, issue


def _check_page(source, kind, value):
    """(page or None, issue or None) for a page of a source."""
    if kind == "seq":
        if not isinstance(value, int) or value < 1 or value > source.page_count:
            return None, ("page_out_of_range",
                          f"《{source.title}》只有 {source.page_count} 页，引用的第 {value} 页超出范围")
        return source.page(value), None
    labels = [x.strip() for x in re.split(r"\s*[-–—~]+\s*", value) if x.strip()]
    pages = []
    for label in labels or [value]:
        page = source.page_by_printed(label)
        if page is None:
            return None, ("unknown_printed_page", f"《{source.title}》中找不到原书页码 {label}")
        pages.append(page)
    return pages[0], None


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
        page_text = m.group("page").strip()
        try:
            seq = int(page_text)
        except ValueError:
            seq = 1  # an unreadable page reads as page 1
        if s is None:
            found.append(Finding(m.start(), m.end(), m.group(0), issue=(
                "unknown_source", f"引用的文献 {m.group('doc')} 不在本课题的文献库中")))
            continue
        page, issue = _check_page(s, "seq", seq)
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
                    "unknown_cite_key", f"引用键 {k or '（空）'} 不属于本课题的任何文献")))
                continue
            page, issue = None, None
            if m.group("opt"):
                where = _page_from_text(m.group("opt"))
                if where:
                    page, issue = _check_page(s, *where)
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
                    "unknown_source", "引注所指的文献不在本课题的文献库中")))
                continue
            where = _page_from_text(m.group("page"))
            page, issue = _check_page(s, *where) if where else (None, None)
            found.append(Finding(m.start(), m.end(), m.group(0), s, page, issue))
    found.sort(key=lambda f: f.start)
    return found


def check(text, sources):
    found = find_citations(text or "", sources)
    issues = [{"code": f.issue[0], "message": f.issue[1], "snippet": f.snippet[:200]} for f in found if f.issue]
    verified = sum(1 for f in found if not f.issue)
    return {"passed": not issues, "verified_citation_count": verified, "error_count": len(issues),
            "citation_count": len(found), "issues": issues}, found


def render(text, sources, style):
    """The text with every chat marker in the style's in-text form, and the cited sources."""
    found = find_citations(text or "", sources)
    out, last, cited = [], 0, []
    for f in found:
        if f.source is not None and f.source not in cited:
            cited.append(f.source)
        if f.snippet.startswith("[[cite"):
            out.append(text[last:f.start])
            if f.source is not None:
                out.append(inline_citation(f.source, f.page, style))
            else:  # only when the gate was told not to block: the marker's label alone
                m = MARKER.match(f.snippet)
                out.append((m.group("label") or "").strip() if m else "")
            last = f.end
    out.append(text[last:])
    return "".join(out), cited
