"""Text as the search indexes it, and as a quotation is compared with a page.

`search_fold` is the one search form of text, the same as the core's (common/text_fold.h;
tests/data/text_fold.json holds the cases both sides agree on), in order: soft hyphens and
zero-width characters dropped; compatibility normalisation (NFKC: full and half width as one,
ligatures and mathematical letters as plain ones, composed and decomposed letters as one), full
case folding for every script, then NFKC again; a hyphen after a letter and before a letter,
with white space between holding at most one line break, dropped with that white space
("read-\nable" is "readable"); white-space runs (Unicode White_Space) as one space, none at
either end. Diacritics stay: "resume" and "résumé" differ. A letter is a character of general
category L or M.

`fold` is the form a quotation is compared in: the search form, then a word of two scripts read
as one (lookalikes: "oetіker" with a Cyrillic і as "oetiker"), apostrophes dropped inside a word
("aren’t" is "arent"), quotation marks, dashes and a doubled hyphen as word breaks. Word
boundaries are kept: "not able" never reads as "notable".

`words` cuts folded text into the units a quotation is compared by: each run of letters and
digits, and each CJK character on its own (CJK text has no spaces to keep, so a passage broken
between two characters reads as one). Punctuation is no unit: a quotation may end with a comma
where its page has a full stop."""

import re
import unicodedata

from core.embedding import WHITE_SPACE
from core.lookalikes import unmixed

_DROPPED = str.maketrans(dict.fromkeys([0xad, 0x200b, 0x200c, 0x200d, 0x2060, 0xfeff]))
_SPACE = str.maketrans(dict.fromkeys(WHITE_SPACE, " "))
_HYPHENS = re.compile("[-\u2010\u2011]")
_LINE_BREAKS = frozenset([0x0a, 0x0b, 0x0c, 0x0d, 0x85, 0x2028, 0x2029])
_APOSTROPHE = re.compile(r"(?<=\w)['\u2019\u02bc](?=\w)")
_BREAKS = str.maketrans(dict.fromkeys(
    [*map(ord, "\"'`\u2018\u2019\u201a\u201b\u2032\u201c\u201d\u201e\u201f\u2033\u300c\u300d\u300e\u300f\u00ab\u00bb"),
     *range(0x2012, 0x2016), 0x2212, 0x2e3a, 0x2e3b], " "))


def _is_letter(ch):
    return unicodedata.category(ch)[0] in "LM"


def _fold_chars(text):
    if text.isascii():
        return text.lower()
    return unicodedata.normalize("NFKC", unicodedata.normalize("NFKC", text).casefold())


def _joined_hyphens(t):
    """The places of the hyphens to drop, each with the end of the white space after it."""
    out = []
    for m in _HYPHENS.finditer(t):
        i = m.start()
        if i == 0 or not _is_letter(t[i - 1]) or (out and out[-1][1] > i):
            continue
        j, breaks = i + 1, 0
        while j < len(t) and ord(t[j]) in WHITE_SPACE:
            if ord(t[j]) in _LINE_BREAKS and not (t[j] == "\r" and t[j + 1:j + 2] == "\n"):
                breaks += 1
            j += 1
        if j < len(t) and breaks <= 1 and _is_letter(t[j]):
            out.append((i, j))
    return out


def _join_and_collapse(chars, sources=None, ends=None):
    """Steps three and four of the search form over folded characters (a string, or a list of
    characters with the source index of each in `sources` and the end of its source in `ends`)."""
    t = "".join(chars) if sources is not None else chars
    cut = _joined_hyphens(t) if ("-" in t or "\u2010" in t or "\u2011" in t) else []
    if sources is None:
        if cut:
            parts, at = [], 0
            for i, j in cut:
                parts.append(t[at:i])
                at = j
            parts.append(t[at:])
            t = "".join(parts)
        return " ".join(t.translate(_SPACE).split())
    keep = [True] * len(t)
    for i, j in cut:
        for k in range(i, j):
            keep[k] = False
    out, src, end, last = [], [], [], None
    k, n = 0, len(t)
    while k < n:
        if not keep[k]:
            k += 1
            continue
        if ord(t[k]) in WHITE_SPACE:
            j = k
            while j < n and (ord(t[j]) in WHITE_SPACE or not keep[j]):
                j += 1
            if last is not None and j < n:
                out.append(" ")
                src.append(sources[k])
                # the run's last white-space character (a dropped hyphen in it is not its end)
                e = j - 1
                while e > k and not keep[e]:
                    e -= 1
                end.append(ends[e])
                last = " "
            k = j
            continue
        out.append(t[k])
        src.append(sources[k])
        end.append(ends[k])
        last = t[k]
        k += 1
    return "".join(out), src, end


def search_fold(text):
    """The search form of the text (see the module's note)."""
    return _join_and_collapse(_fold_chars((text or "").translate(_DROPPED)))


def _starts_run(ch):
    """Whether normalisation never joins the character to the one before it (close enough for
    placing a match: composing vowel and final jamo, and marks that decompose to combining ones,
    join)."""
    c = ord(ch)
    if c < 0x80:
        return True
    if 0x1161 <= c <= 0x1175 or 0x11a8 <= c <= 0x11c2:
        return False
    return unicodedata.combining(unicodedata.normalize("NFKD", ch)[:1] or ch) == 0


def _mapped(text):
    """The search form, the source index of each of its characters and the end of that source."""
    text = text or ""
    chars, sources, ends = [], [], []
    i, n = 0, len(text)
    while i < n:
        if ord(text[i]) in _DROPPED:
            i += 1
            continue
        j = i + 1
        while j < n and (ord(text[j]) in _DROPPED or not _starts_run(text[j])):
            j += 1
        last = j - 1
        while last > i and ord(text[last]) in _DROPPED:
            last -= 1
        for ch in _fold_chars(text[i:j].translate(_DROPPED)):
            chars.append(ch)
            sources.append(i)
            ends.append(last + 1)
        i = j
    return _join_and_collapse(chars, sources, ends)


def search_fold_mapped(text):
    """The search form with, for each of its characters, the index of the character of `text` it
    came from: a match in the form can be shown in the text as stored."""
    folded, sources, _ = _mapped(text)
    return folded, sources


def match_ranges(text, folded_needles):
    """Where the needles (each already in the search form) occur in the search form of `text`, as
    stretches [start, end) of `text` as stored, in order: every occurrence of every needle,
    overlapping ones joined, and ones with nothing but white space of `text` between them joined
    into one ("Version 2.0, January" for the needles "version", "2.0," and "january"). The core's
    common::match_ranges; tests/data/match_ranges.json holds the cases both sides agree on."""
    needles = [n for n in folded_needles if n]
    if not needles or not text:
        return []
    folded, sources, ends = _mapped(text)
    found = []
    for needle in needles:
        at = folded.find(needle)
        while at >= 0:
            found.append((sources[at], ends[at + len(needle) - 1]))
            at = folded.find(needle, at + 1)
    found.sort(key=lambda r: (r[0], -r[1]))
    out = []
    for start, end in found:
        if out and (start <= out[-1][1] or all(ord(ch) in WHITE_SPACE for ch in text[out[-1][1]:start])):
            out[-1][1] = max(out[-1][1], end)
        else:
            out.append([start, end])
    return out


def has_word(text):
    """Whether the text holds a letter of any script: a lone number, page label or mark has none."""
    return isinstance(text, str) and any(ch.isalpha() for ch in text)


def fold(text):
    """The text as a quotation is compared (see the module's note)."""
    t = unmixed(search_fold(text))
    if "--" in t:
        t = t.replace("--", " ")
    if "'" in t or "\u2019" in t or "\u02bc" in t:
        t = _APOSTROPHE.sub("", t)
    return " ".join(t.translate(_BREAKS).translate(_SPACE).split())


CJK_RANGES = "\u3040-\u30ff\u31f0-\u31ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\U00020000-\U0002fa1f"
_WORD = re.compile(rf"[{CJK_RANGES}]|[^\W_{CJK_RANGES}]+")
_CJK_SPANS = ((0x3040, 0x30ff), (0x31f0, 0x31ff), (0x3400, 0x4dbf), (0x4e00, 0x9fff), (0xf900, 0xfaff),
              (0x20000, 0x2fa1f))


def words(text):
    """The units of folded text, in order: letter-and-digit runs and single CJK characters."""
    return _WORD.findall(text)


def is_cjk(unit):
    """Whether a unit (its first character) is CJK."""
    c = ord(unit[0]) if unit else 0
    return any(lo <= c <= hi for lo, hi in _CJK_SPANS)
