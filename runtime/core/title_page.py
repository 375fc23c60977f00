"""What a document's title page says of it: the title (the largest type on the first page, when
it stands out from the rest) and the year (a date, a copyright or a publication line on the first
two pages, never a year inside running text). Read from poppler's box layout of the PDF itself,
or from the stored text of the first pages when there is no PDF."""

import re
import statistics
import time
import unicodedata

from core import textlayout

_CJK = r"\u3040-\u30ff\u3400-\u9fff\uf900-\ufaff\uac00-\ud7af"
_YEAR = r"(1[6-9]\d\d|20\d\d)"
_MONTHS = (r"(?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|sep(?:t(?:ember)?)?|"
           r"oct(?:ober)?|nov(?:ember)?|dec(?:ember)?|januar|februar|märz|mai|juni|juli|oktober|dezember|"
           r"janvier|février|mars|avril|juin|juillet|août|septembre|octobre|novembre|décembre|"
           r"января|февраля|марта|апреля|мая|июня|июля|августа|сентября|октября|ноября|декабря|"
           r"январь|февраль|март|апрель|май|июнь|июль|август|сентябрь|октябрь|ноябрь|декабрь|"
           r"spring|summer|autumn|fall|winter)\.?")
# A line longer than this is running text, where a year is what the text is about, not its date.
DATE_LINE_CHARS = 80

# Kinds of year statements, strongest first; each is (kind, pattern, whether the pattern may stand
# in a line of any length).
_STATEMENTS = [
    ("published", re.compile(r"(?:published|publication date|first published|date of publication|出版|发行|発行|"
                             r"发布|初版|刊行)[^\n]{0,30}?(?<!\d)" + _YEAR + r"(?!\d)", re.IGNORECASE), False),
    ("date", re.compile(r"(?<![\w.])" + _MONTHS + r"\s*(?:\d{1,2}(?:st|nd|rd|th)?,?\s*)?" + _YEAR + r"(?!\d)"
                        r"|(?<!\d)\d{1,2}\.?\s+" + _MONTHS + r",?\s+" + _YEAR + r"(?!\d)", re.IGNORECASE), False),
    ("date", re.compile(r"(?<![\d.])" + _YEAR + r"\s*[-/.]\s*(?:0?[1-9]|1[0-2])\s*[-/.]\s*(?:0?[1-9]|[12]\d|3[01])(?![\d])"
                        r"|(?<![\d.])(?:0?[1-9]|[12]\d|3[01])\s*[./]\s*(?:0?[1-9]|1[0-2])\s*[./]\s*" + _YEAR + r"(?!\d)"), False),
    ("date", re.compile(r"(?<!\d)" + _YEAR + r"\s*年\s*(?:\d{1,2}\s*月|第\s*\d+\s*[期卷号]|版|出版|[春夏秋冬])"), False),
    # A line that is a year alone: not one before 1800 (a number of that size is more often a count).
    ("date", re.compile(r"^\s*(?:(?:" + _MONTHS + r")\s+)?(1[89]\d\d|20\d\d)\s*年?\s*$", re.IGNORECASE), False),
    ("copyright", re.compile(r"(?:©|\(c\)|copyright|版权所有)\s*(?:©\s*)?(?:\(c\)\s*)?"
                             r"((?:1[6-9]\d\d|20\d\d)(?:\s*[-–—,、]\s*(?:1[6-9]\d\d|20\d\d|\d\d))*)", re.IGNORECASE), True),
    ("issue", re.compile(r"(?:vol(?:ume)?\.?|no\.|issue|卷|期)[^\n]{0,30}?\((?:[a-z]+\.?\s+)?" + _YEAR + r"\)"
                         r"|\d+\s*\((?:[a-z]+\.?\s+)?" + _YEAR + r"\)\s*[,:]?\s*\d+(?:\s*[-–]\s*\d+)?"
                         r"|(?<!\d)" + _YEAR + r"\s*[,;]\s*(?:vol(?:ume)?\.?|no\.)\s*\d+", re.IGNORECASE), False),
    ("received", re.compile(r"(?:received|accepted|submitted|revised)[^\n]{0,40}?(?<!\d)" + _YEAR + r"(?!\d)",
                            re.IGNORECASE), True),
]
_RANK = {"published": 0, "date": 1, "copyright": 2, "issue": 3, "received": 4}
_RECEIVED_LINE = re.compile(r"\b(?:received|accepted|submitted)\b", re.IGNORECASE)


def _latest(text):
    years = [int(y) for y in re.findall(r"(?<!\d)(1[6-9]\d\d|20\d\d)(?!\d)", text)]
    return max(years) if years else None


def year_of(lines):
    """The year the title page's lines state ("" when none does): a publication line, else a
    date of the document, else a copyright, else a journal's volume line, else the day it was
    received; of several of one kind the latest. A date inside running text, or a year in the
    future, is none."""
    limit = time.gmtime().tm_year + 1
    best = None
    for line in lines:
        text = " ".join((line or "").split())
        if not text:
            continue
        for kind, pattern, any_length in _STATEMENTS:
            if not any_length and len(text) > DATE_LINE_CHARS:
                continue
            if kind == "date" and _RECEIVED_LINE.search(text):
                kind = "received"
            for m in pattern.finditer(text):
                found = _latest(m.group(0)) if kind == "copyright" else int(next(g for g in m.groups() if g))
                if found is None or found > limit:
                    continue
                # The strongest kind of statement wins; of several, the latest (the title page of
                # a revised edition keeps its first date beside the date of the revision).
                if best is None or _RANK[kind] < best[0] or _RANK[kind] == best[0] and found > best[1]:
                    best = (_RANK[kind], found)
    return str(best[1]) if best else ""


class Line:
    __slots__ = ("text", "size", "top", "bottom", "left", "right")

    def __init__(self, text, size, top, bottom, left, right):
        self.text, self.size, self.top, self.bottom, self.left, self.right = text, size, top, bottom, left, right


_UNSPACED = r"\u3040-\u30ff\u3400-\u9fff\uf900-\ufaff\uff00-\uffef\u3000-\u303f"  # not Hangul: Korean spaces words


def _join(words):
    text = " ".join(words)
    return re.sub(rf"(?<=[{_UNSPACED}])\s+(?=[{_UNSPACED}])", "", text)


_MARK_WORD = re.compile(r"^[\d∗*†‡§¶,]{1,3}$")


def _spaced(words, size):
    """The words of a line as text: a space where the layout leaves one, none inside a word that
    poppler cut in pieces (the letters of a logo set in two sizes, "B IB TEX")."""
    words = sorted(words, key=lambda w: w[1])
    pieces = [words[0][0]]
    for prev, w in zip(words, words[1:]):
        if w[1] - prev[3] < 0.04 * size:
            pieces[-1] += w[0]
        else:
            pieces.append(w[0])
    if any(textlayout.has_rtl(p) for p in pieces):
        return textlayout.bidi_line(pieces, True)  # drawn left to right, read right to left
    return _join(pieces)


def layout_lines(xhtml):
    """The lines of one page of poppler's box layout, top to bottom, each with its type size
    (the median height of its words)."""
    layout = textlayout.read_bbox_layout(xhtml)
    out = []
    for block in layout.blocks:
        for words in block:
            words = [w for w in words if (w[0] or "").strip()]
            if not words:
                continue
            size = statistics.median(w[4] - w[2] for w in words)
            # A footnote mark set small after the last word ("…介绍 ¹", "Title∗") is no part of it.
            while len(words) > 1 and words[-1][4] - words[-1][2] < 0.75 * size and _MARK_WORD.match(words[-1][0]):
                words = words[:-1]
            text = textlayout.reader_text(_spaced(words, size)).strip()
            if not text:
                continue
            out.append(Line(text, size, min(w[2] for w in words), max(w[4] for w in words),
                            min(w[1] for w in words), max(w[3] for w in words)))
    out.sort(key=lambda l: (round(l.top), l.left))
    return out


_NUMBERED = re.compile(r"^(?:第\s*[一二三四五六七八九十百零〇两\d]+\s*[章节编部篇回]|(?i:chapter|part|section|appendix)\s+"
                       r"[\dIVXLCivxlc]+|\d{1,3}(?:\.\d{1,3})*\.?(?:\s|$)|(?:[IVXLC]+|[ivxlc]+)[.)](?:\s|$)|[A-Z]\.\d*\s)")
_PAGE_NUMBER = re.compile(r"^\s*(?:[-–—]\s*)?(?:page\s*|p\.\s*|第\s*)?[\divxlc]{1,6}(?:\s*页)?(?:\s*[-–—])?\s*$",
                          re.IGNORECASE)
_MARKS = re.compile(rf"(?:[\s∗*†‡§¶#]+|(?<=[{_CJK}])\d{{1,2}})+$")


def is_section_heading(text):
    """A numbered heading of the body ("1 Introduction", "第1章", "Chapter 2"), a page number,
    or a number alone: never a document's title."""
    t = " ".join((text or "").split())
    return bool(_PAGE_NUMBER.match(t) or _NUMBERED.match(t))


def clean_title(text):
    """A title without the footnote marks set after it ("The fixjfm package∗†", "介绍1")."""
    return _MARKS.sub("", " ".join((text or "").split())).strip(" :：,，;")


def _letters(text):
    return sum(1 for c in text if c.isalpha())


def title_of(lines):
    """The title set in the largest type of the page, when that type stands out from the body
    (at least 1.15 times its size) and is not a numbered heading; "" otherwise. Lines of that
    size that follow each other make one title."""
    group = _title_group(lines)
    text = clean_title(_join([l.text for l in group]))
    return text[:300] if group and could_be_title(text) else ""


def _title_group(lines):
    """The lines of the title set in the largest type of the page (see title_of), or []."""
    shown = [l for l in lines if _letters(l.text) >= 2 or re.search(rf"[{_CJK}]", l.text)]
    if not shown:
        return []
    # Vertical or stacked text (a rotated credit line) has narrow glyph boxes for its height.
    upright = [l for l in shown if (l.right - l.left) >= 0.3 * l.size * max(1, len(l.text.replace(" ", "")) // 2)]
    if not upright:
        return []
    weights = []
    for l in lines:
        weights += [l.size] * max(1, len(l.text))
    body = statistics.median(weights)
    if body <= 0:
        return []  # stored text has no type sizes
    big = max(l.size for l in upright)
    if big < 1.15 * body:
        return []
    group = []
    for l in lines:
        if l not in upright:
            continue
        if l.size >= 0.88 * big:
            if group and l.top - group[-1].bottom > 1.6 * big:
                break
            group.append(l)
        elif group:
            break
    return group


# Headings every document may have, which name a part of it and never the document itself.
_GENERIC = re.compile(r"^(?:contents|table of contents|index|abstract|preface|foreword|introduction|chapter|"
                      r"references|bibliography|appendix|acknowledg(?:e)?ments?|summary|overview|"
                      r"目录|目次|索引|摘要|前言|序言|引言|简介|簡介|概述|附录|参考文献|はじめに|まえがき|概要|"
                      r"оглавление|содержание|введение|предисловие)$", re.IGNORECASE)
_ADDRESS = re.compile(r"\S+@\S+\.\w+")


def could_be_title(text):
    """Whether a line could name a document: three letters or more once addresses are left
    out, not a numbered heading, a page number or a heading every document has."""
    t = " ".join(_ADDRESS.sub(" ", text or "").split())
    return _letters(t) >= 3 and not is_section_heading(t) and not _GENERIC.match(t.strip(" .:：")) \
        and t == " ".join((text or "").split())


def fold(text):
    """Text as compared with a title page: letters and digits only, case and width folded."""
    t = unicodedata.normalize("NFKC", text or "").casefold()
    return "".join(c for c in t if c.isalnum())


def shows(page_text, title):
    """Whether a title page's text shows a title: all of it at one place, or its words in their
    order within a stretch not much longer than the title (a line break or a logo set apart)."""
    page = fold(page_text)
    whole = fold(title)
    if not whole:
        return False
    if whole in page:
        return True
    words = [w for w in (fold(w) for w in re.findall(rf"[{_CJK}]|[^\s{_CJK}]+", title)) if w]
    start = page.find(words[0]) if words else -1
    while start >= 0:
        at, ok = start + len(words[0]), True
        for w in words[1:]:
            at = page.find(w, at)
            if at < 0 or at - start > 2 * len(whole) + 10:
                ok = False
                break
            at += len(w)
        if ok:
            return True
        start = page.find(words[0], start + 1)
    return False


_LEADERS = re.compile(r"(?:\.\s?){4,}|…{2,}|·{4,}")


def front_matter(lines):
    """The lines of a page before its body begins: up to the first heading every document has
    ("Contents", "Abstract", "Introduction") or the first entry of a table of contents. (A
    numbered heading does not end it: "17 February 1987" and "94 分 …" start with numbers too.)"""
    out = []
    for line in lines:
        t = " ".join(line.split())
        if out and (_GENERIC.match(re.sub(r"^[\d.\s]+", "", t).strip(" .:：")) or _LEADERS.search(t)):
            break
        out.append(t)
    return out


# Only a line that says it names the authors: "by …" often names one of several, set on two lines.
_AUTHOR_LINE = re.compile(r"^\s*(?:authors?|作者|著者)\s*[:：]\s*(\S.{0,98})$", re.IGNORECASE)


def author_line(lines):
    """The names of an "Author: …" (作者：…) line of the front matter, or "". A line with markup
    in it (a BibTeX or LaTeX example: "author = {Taro and Jiro}}") names nobody."""
    for line in front_matter(lines):
        m = _AUTHOR_LINE.match(line)
        if m and not re.search(r"[={}\\<>\[\]$]", line):
            return m.group(1).strip()
    return ""


def names_below_title(lines):
    """The authors the lines below the title name, before the abstract or the first heading (see
    bib_names.name_line): lines of names, skipping a subtitle, a date, a version or an address,
    and leaving out editors and translators; [] when none is named there."""
    from core import bib_names
    group = _title_group(lines)
    if not group:
        return []
    out = []
    for line in lines[lines.index(group[-1]) + 1:][:12]:
        t = " ".join(line.text.split())
        if _GENERIC.match(re.sub(r"^[\d.\s]+", "", t).strip(" .:：")) or _LEADERS.search(t):
            break
        found = bib_names.name_line(t)
        if found is None:
            if not t.endswith((":", "：")) and (len(t) > DATE_LINE_CHARS * 3 // 4 or _RUNNING_CJK.search(t)):
                break  # running text: the front matter has ended
            continue
        out += [a for a in found if a not in out]
    if not out:
        # A cover may set its authors above the title; there, only a line of names with an
        # initial ("B. Jackowski and J. M. Nowacki") is taken for one.
        for line in lines[:lines.index(group[0])]:
            found = bib_names.name_line(line.text) if re.search(r"(?:^|\s)[^\W\d_]\.\s", line.text) else None
            out += [a for a in found or [] if a not in out]
    return out


_RUNNING_CJK = re.compile(r"[\u3400-\u9fff\u3040-\u30ff][，。；、]|[，。；、][\u3400-\u9fff\u3040-\u30ff]")


# A man page's first line: its name and section at both ends, its manual between them
# ("LS(1)   User Commands   LS(1)"); the page's date stands on its last line.
_MAN_HEADER = re.compile(r"^(?P<page>[^\s()]+\((?P<section>\d\w{0,6})\))\s+(?:.*?\s+)?(?P=page)$")


def _bands(lines):
    """The page's lines that stand at one height joined, left to right, top to bottom."""
    out = []
    for line in lines:
        if out and abs(line.top - out[-1][0].top) <= 0.3 * max(line.size, 1.0):
            out[-1].append(line)
        else:
            out.append([line])
    return [" ".join(l.text for l in sorted(band, key=lambda l: l.left)) for band in out]


def man_page(lines):
    """The name and section of a man page ("LS(1)") from its header line, or ""."""
    bands = _bands(lines)
    m = _MAN_HEADER.match(" ".join(bands[0].split())) if bands else None
    return m.group("page") if m else ""


class TitlePage:
    """The first two pages of a document as lines: `first` and `second` (lists of Line, without
    type sizes when read from stored text)."""

    def __init__(self, first, second=()):
        self.first = list(first)
        self.second = list(second)

    @property
    def sized(self):
        """Whether the lines carry type sizes (read from the PDF's layout)."""
        return any(l.size > 0 for l in self.first + self.second)

    @property
    def text(self):
        return "\n".join(l.text for l in self.first + self.second)

    def title(self):
        return man_page(self.first) or title_of(self.first) or (title_of(self.second) if not self.first else "")

    def authors(self):
        return author_line([l.text for l in self.first])

    def names(self):
        """The authors named below the title (names_below_title)."""
        return names_below_title(self.first) if self.sized else []

    def year(self):
        if man_page(self.first):  # its date is on its last line
            return year_of(_bands(self.first)[-1:])
        return year_of(front_matter([l.text for l in self.first])) or \
            year_of(front_matter([l.text for l in self.second]))


def from_pdf(path, first=1, last=None):
    """The title page of a PDF (its pages `first` and the one after, up to `last`) read with
    poppler, or None when it cannot be read."""
    from core.parsers import ToolOverLimit, have, run_tool
    if not have("pdftotext"):
        return None
    pages = []
    for n in (first, first + 1) if last is None or last > first else (first,):
        try:
            code, out, _ = run_tool(["pdftotext", "-bbox-layout", "-f", str(n), "-l", str(n), path, "-"], timeout=60)
        except (ToolOverLimit, OSError):
            return None if not pages else TitlePage(pages[0])
        if code != 0:
            if not pages:
                return None
            break
        pages.append(layout_lines(out.decode("utf-8", "replace")))
    return TitlePage(*pages)


def from_text(first_text, second_text=""):
    """The title page of stored text: each line (block) of the first two pages, no type sizes."""
    def lines(text):
        return [Line(t.strip(), 0.0, 0.0, 0.0, 0.0, 0.0) for t in (text or "").splitlines() if t.strip()]
    return TitlePage(lines(first_text), lines(second_text))
