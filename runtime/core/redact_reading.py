"""Reading text as a reader sees it, for the redaction dictionary's matching: what a reader
does not see between the characters of a name (spacing, zero-width and control characters,
emphasis markers, line-break tags), case, width and compatibility forms, Chinese characters in
their traditional, simplified and Japanese variant forms, and the copies of a text that the
matching searches (the scan copy, the shape copy) with the reading key of a dictionary text.
"""

import functools
import os
import re
import sys
import unicodedata

from core.lookalikes import OTHER_SCRIPTS_CLASS, unmixed


# What a reader does not see between the characters of a name: white space of any kind (line
# breaks of a PDF column, ideographic and no-break spaces), zero-width and control characters,
# Markdown emphasis markers, HTML line breaks (a table cell's paragraphs), Arabic vowel marks and
# the tatweel that stretches a word, Hebrew points (written or left out alike); between two digits
# also a hyphen or dash (a phone number written in groups).
_GAP_CHARS = (r"\s\x00-\x1f\x7f-\x9f\u00ad\u180e\u200b-\u200f\u202a-\u202e\u2060-\u2064\ufeff*_~\uff0a\uff3f\uff5e"
              r"\u0640\u064b-\u065f\u0670\u0591-\u05bd\u05bf\u05c1\u05c2\u05c4\u05c5\u05c7")
_DASHES = r"\-\u2010-\u2015\u2212\uff0d"
_GAP = "(?:[" + _GAP_CHARS + "]|<br\\s*/?>)*"
_DIGIT_GAP = "(?:[" + _GAP_CHARS + _DASHES + "]|<br\\s*/?>)*"
_GAP_RE = re.compile("(?:[" + _GAP_CHARS + "]|<br\\s*/?>)+", re.IGNORECASE)
_DIGIT_DASH_RE = re.compile("(?<=[0-9])[" + _DASHES + "]+(?=[0-9])")
_FULLWIDTH_RE = re.compile("[\uff01-\uff5e]")


def _class_of(chars):
    """A character class of the given characters, runs written as ranges."""
    cps = sorted({ord(c) for c in chars})
    out, i = [], 0
    while i < len(cps):
        j = i
        while j + 1 < len(cps) and cps[j + 1] == cps[j] + 1:
            j += 1
        first, last = re.escape(chr(cps[i])), re.escape(chr(cps[j]))
        out.append(first if i == j else first + last if j == i + 1 else first + "-" + last)
        i = j + 1
    return "[" + "".join(out) + "]"


# The dictionary's pattern is searched in a copy of the text where every gap character above
# U+00FF is U+0000 (itself a gap), every dash is "-" and every traditional character its
# simplified form, one character for one: so the pattern needs only classes of Latin-1
# characters, which compile at once, where the full classes made compiling a pattern of 1,000
# entries take half a second.
@functools.lru_cache(maxsize=None)
def _simplified():
    """{traditional character: its simplified form}, from hanzi_simplified.txt (made by
    tools/gen_hanzi_simplified.py from the Unihan variants): 張偉 reads as 张伟."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "hanzi_simplified.txt"),
              encoding="utf-8") as f:
        pairs = [line.rstrip("\n") for line in f if not line.startswith("#")]
    return {ord(p[0]): p[1] for p in pairs if len(p) == 2}


@functools.lru_cache(maxsize=None)
def _compat():
    """{character: the one letter, digit or mark it reads as}, from fold_compat.txt (made by
    tools/gen_fold_compat.py from the search form of text): ｶ reads as カ, ⼈ as 人, ① as 1,
    𝐙 as z; none of them is changed by _simplified or by lower case."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "fold_compat.txt"), encoding="utf-8") as f:
        pairs = [line.rstrip("\n") for line in f if not line.startswith("#")]
    return {ord(p[0]): p[1] for p in pairs if len(p) == 2}


# Arabic letters written one for another: alef with or without hamza or madda, alef maksura and
# yeh, teh marbuta and heh, and the Persian forms of yeh and kaf ("الأحمد" as "الاحمد").
_ARABIC_FOLD = {ord(a): b for a, b in (("أ", "ا"), ("إ", "ا"), ("آ", "ا"), ("ٱ", "ا"), ("ى", "ي"), ("ة", "ه"),
                                       ("ی", "ي"), ("ک", "ك"))}


# The apostrophes a name is typed with ("O’Brien", "O'Brien", "Oʼ Brien"), read as one.
_APOSTROPHES = {ord("\u2019"): "'", ord("\u02bc"): "'"}


@functools.lru_cache(maxsize=None)
def _fold_table():
    """The translation of fold after lower case: _simplified, _compat, _ARABIC_FOLD and
    _APOSTROPHES (whose characters differ)."""
    table = dict(_compat())
    table.update(_plain_table())
    table.update(_APOSTROPHES)
    return table


@functools.lru_cache(maxsize=None)
def _plain_table():
    """The translation of fold without _compat: _simplified and _ARABIC_FOLD."""
    table = dict(_simplified())
    table.update(_ARABIC_FOLD)
    return table


def gap_characters():
    """The characters of the Basic Multilingual Plane that matching passes over between two
    characters of a text (_GAP_CHARS), and the dashes it passes over between two digits."""
    bmp = "".join(map(chr, range(0x10000)))
    return frozenset(re.findall("[" + _GAP_CHARS + _DASHES + "]", bmp))


@functools.lru_cache(maxsize=None)
def _traditional():
    """{folded character: the other characters that fold to it}: traditional and variant forms of
    a Chinese character, and the characters of _compat."""
    out = {}
    for t, simple in _fold_table().items():
        out.setdefault(simple, []).append(chr(t))
    return out


@functools.lru_cache(maxsize=None)
def _scan_parts():
    """((translation table, pattern of a character it may change, of runs of them, of runs of
    them and of characters above the BMP), gap, gap between digits)."""
    bmp = "".join(map(chr, range(0x10000)))
    gaps = re.findall("[" + _GAP_CHARS + "]", bmp)
    low = [c for c in gaps if ord(c) < 0x100]
    table = {ord(c): "\x00" for c in gaps if ord(c) >= 0x100}
    table.update({ord(c): "-" for c in re.findall("[" + _DASHES + "]", bmp) if c != "-"})
    table.update(_fold_table())
    # A class of characters of the Basic Multilingual Plane compiles to a bitmap and is searched
    # at once; one that holds any character above it is tested range by range, so characters
    # up there (a few traditional ones among them) are one range beside it.
    bmp = _class_of(chr(c) for c in table if c <= 0xFFFF)
    # The mark of a text the copy may change holds the letters of scripts whose words may be
    # read as one script (unmixed) as well.
    return ((table, re.compile("[" + bmp[1:-1] + OTHER_SCRIPTS_CLASS + "]"), re.compile(bmp + "+"),
             re.compile("(?:" + bmp + "|" + _ABOVE_BMP.pattern + ")+"),
             re.compile("[" + _CONTROL_CHARS + bmp[1:-1] + "]")),
            "(?:" + _class_of(low) + "|<br\\s*/?>)*", "(?:" + _class_of(low + ["-"]) + "|<br\\s*/?>)*")


_ABOVE_BMP = re.compile("[\U00010000-\U0010FFFF]")
_UTF16_SLICE = 1 << 20  # characters encoded at a time by _above_bmp
# CPython keeps a text that holds a character above the Basic Multilingual Plane at four bytes a
# character and any other at one or two; sys.getsizeof counts a cached UTF-8 copy as well, so a
# text that takes less than four bytes a character holds none.
_WIDE_BASE = sys.getsizeof("\U00010000") - 8 if sys.implementation.name == "cpython" else None


def _above_bmp(text):
    """Whether the text holds a character above the Basic Multilingual Plane: UTF-16 writes it
    as two units, every other character (a lone surrogate too) as one. Encoding, a slice at a
    time, is several times quicker than searching for such a character; a text stored narrow
    needs neither."""
    if _WIDE_BASE is not None and sys.getsizeof(text) < _WIDE_BASE + 4 * (len(text) + 1):
        return False
    for i in range(0, len(text), _UTF16_SLICE):
        part = text[i:i + _UTF16_SLICE]
        if len(part.encode("utf-16-le", "surrogatepass")) != 2 * len(part):
            return True
    return False


def _scan_copy(text):
    """The text as the dictionary's pattern searches it (see _scan_parts); same length. Only
    the runs of characters that may change are translated: a long text holds few, and a text
    of ASCII alone none."""
    if text.isascii():
        return text
    table, mark, runs, any_runs, _ = _scan_parts()[0]
    if _above_bmp(text):
        runs = any_runs
    elif mark.search(text) is None:
        return text
    return runs.sub(lambda m: m.group().translate(table), unmixed(text))


@functools.lru_cache(maxsize=None)
def _kept_parts():
    """(pattern of a character that cleaning, the scan copy or the shape copy changes; of one
    that either copy changes), of the Basic Multilingual Plane."""
    chars = _class_of(chr(c) for c in [*_scan_parts()[0][0], *_shape_parts()[0]] if c <= 0xFFFF)[1:-1]
    chars += OTHER_SCRIPTS_CLASS  # a letter of a word of two scripts may be read as another (unmixed)
    return re.compile("[" + _CONTROL_CHARS + chars + "]"), re.compile("[" + chars + "]")


def _as_scanned(text):
    """Whether cleaning (clean_controls), the scan copy and the shape copy all leave the text as
    it is: one search for what any would change, where they would read the text thrice."""
    if text.isascii():
        return _CONTROL_RE.search(text) is None
    return not _above_bmp(text) and _kept_parts()[0].search(text) is None


def _copies(text):
    """(the scan copy, the shape copy) of a text, with one search where both are the text."""
    if text.isascii() or (not _above_bmp(text) and _kept_parts()[1].search(text) is None):
        return text, text
    return _scan_copy(text), _shape_copy(text)


def _scan_atom_chars(ch):
    """The characters of the scan copy that the pattern of one folded character names (in any
    case): its full-width form too."""
    table = _scan_parts()[0][0]
    if "!" <= ch <= "~":
        return [c.translate(table) for c in (ch, chr(ord(ch) + 0xFEE0))]
    return [ch.translate(table)]


def _scan_atom(ch):
    """The pattern of one folded character in the scan copy: its capital and full-width forms too."""
    chars = _scan_atom_chars(ch)
    return _class_of(chars) if len(chars) > 1 else re.escape(chars[0])


@functools.lru_cache(maxsize=None)
def _gap_run_chars():
    """The characters a gap of the scan copy is made of, but for a line-break tag: the gap
    characters of Latin-1 (those above are U+0000 there) and the hyphen, between digits."""
    return [chr(c) for c in range(0x100) if re.fullmatch("[" + _GAP_CHARS + "]", chr(c))] + ["-"]


def fold(text, compat=True):
    """Lower case, full-width ASCII as ASCII, traditional Chinese as simplified, and the other
    forms that the search form of text reads as one letter, digit or mark (_compat: half-width
    katakana, Kangxi radicals, circled and mathematical letters); one character for one.
    `compat` False leaves out the last (the table's own generator)."""
    low = text.lower()
    if len(low) != len(text):  # a capital whose small form is two characters: "İ", read as "i"
        low = "".join(c.lower() if len(c.lower()) == 1 else c.lower()[0] for c in text)
    if _FULLWIDTH_RE.search(low):
        low = _FULLWIDTH_RE.sub(lambda m: chr(ord(m.group()) - 0xFEE0), low)
    if not low.isascii():
        low = low.translate(_fold_table() if compat else _plain_table())
    return low


def reading_key(text):
    """The text as matching compares it: composed (NFC), folded, and without what a reader does
    not see."""
    text = text or ""
    if not text.isascii():
        text = unmixed(unicodedata.normalize("NFC", text))
    return _DIGIT_DASH_RE.sub("", _GAP_RE.sub("", fold(text)))


def _atom(ch):
    """The pattern of one folded character: its capital, full-width, traditional and other forms
    (_traditional) too."""
    others = _traditional().get(ch, [])
    if "!" <= ch <= "~":
        return _class_of([ch, chr(ord(ch) + 0xFEE0), *others])
    return _class_of([ch, *others]) if others else re.escape(ch)


def _ascii_letter(ch):
    cp = ord(ch)
    if 0xFF21 <= cp <= 0xFF3A or 0xFF41 <= cp <= 0xFF5A:
        ch = chr(cp - 0xFEE0)
    return ch if ("a" <= ch <= "z" or "A" <= ch <= "Z") else None


# The letters that may glue a match to a word (_glued): ASCII and full-width ones. Other forms of
# a letter (circled, mathematical) do not, so reading them as letters finds no less than before.
_LATIN_LETTERS = frozenset("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                           + "".join(chr(c) for c in range(0xFF21, 0xFF3B)) + "".join(chr(c) for c in range(0xFF41, 0xFF5B)))
_SURFACE_CACHE = 1 << 16


@functools.lru_cache(maxsize=None)
def _latin_forms():
    """{a character that reads as a Latin letter (full-width, circled, mathematical...): the
    letter in its own case, as compatibility normalisation writes it}."""
    out = {chr(c): chr(c - 0xFEE0) for c in [*range(0xFF21, 0xFF3B), *range(0xFF41, 0xFF5B)]}
    for c, read in _compat().items():
        if "a" <= read <= "z":
            plain = unicodedata.normalize("NFKC", chr(c))
            out[chr(c)] = plain if len(plain) == 1 and plain.lower() == read else read
    return out


@functools.lru_cache(maxsize=None)
def _shape_parts():
    """(translation of every character that reads as a Latin letter into it, case kept, and of
    the full-width dot, hyphen and low line; pattern of runs of those of the Basic Multilingual
    Plane; of runs of them and of characters above it). The full-width comma, which Chinese
    text is full of, is left: the shapes know it."""
    table = {ord(c): letter for c, letter in _latin_forms().items()}
    table.update({0xFF0D: "-", 0xFF0E: ".", 0xFF3F: "_"})
    bmp = _class_of(chr(c) for c in table if c <= 0xFFFF)
    return table, re.compile(bmp + "+"), re.compile("(?:" + bmp + "|" + _ABOVE_BMP.pattern + ")+")


def _shape_copy(text):
    """The text as the shapes of a name (name_parts.NameShapes, written in ASCII) are searched
    in it: "Ｄｒ． Ｚｈａｎｇ" and "𝐃𝐫. 𝐙𝐡𝐚𝐧𝐠" as "Dr. Zhang"; same length. Only the runs of
    characters that change are translated."""
    if text.isascii():
        return text
    text = unmixed(text)
    table, runs, any_runs = _shape_parts()
    if _above_bmp(text):
        runs = any_runs
    elif runs.search(text) is None:
        return text
    return runs.sub(lambda m: m.group().translate(table), text)


# Scripts that write no space between words (Chinese, Japanese, Korean with its particles, Thai,
# Lao, Khmer, Myanmar): a name there runs on into the next word, and no letter glues to it.
_SPACELESS = re.compile("[\u0e00-\u0eff\u1000-\u109f\u1100-\u11ff\u1780-\u17ff\u2e80-\u2fdf\u3040-\u30ff"
                        "\u3130-\u318f\u31f0-\u31ff\u3400-\u4dbf\u4e00-\u9fff\ua960-\ua97f\uac00-\ud7ff"
                        "\uf900-\ufaff\uff66-\uff9f\U00020000-\U0003ffff]")


def _word_letter(ch):
    """Whether the character is a letter of a script that writes words apart (Latin, full-width
    Latin, Greek, Cyrillic, Arabic, Hebrew...), which may glue a match to a longer word."""
    if ch in _LATIN_LETTERS:
        return True
    # Other forms of a letter (mathematical, above the Basic Multilingual Plane) glue nothing.
    return "\u00c0" <= ch <= "\uffff" and ch.isalpha() and _SPACELESS.match(ch) is None


def _glued(before, after):
    """Whether two neighbouring characters are letters of one word ("Wei" in "Weiss", "Иванов"
    in "Ивановский"); a small letter followed by a capital starts a new word ("ZhangWeiInterview")."""
    a, b = _ascii_letter(before), _ascii_letter(after)
    if a is None or b is None:
        if not (_word_letter(before) and _word_letter(after)):
            return False
        a, b = before, after
    return not (a.islower() and b.isupper())


# Characters that no output keeps: C0 controls but tab, line feed and carriage return (a vertical
# tab or form feed, Word's manual line and page breaks, becomes a line feed), and the two
# non-characters XML cannot hold.
_CONTROL_CHARS = "\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff"
_CONTROL_RE = re.compile("[" + _CONTROL_CHARS + "]")


def clean_controls(text):
    """The text composed (NFC: "Mu" and a combining diaeresis as "Mü", as a file name from macOS
    or a zip tool writes it) and without the control characters no output keeps."""
    text = text or ""
    if not text.isascii() and not unicodedata.is_normalized("NFC", text):
        text = unicodedata.normalize("NFC", text)
    if _CONTROL_RE.search(text) is None:
        return text
    return _CONTROL_RE.sub(lambda m: "\n" if m.group() in "\x0b\x0c" else "", text)
