"""The redaction dictionary as the sidecar reads it: entries, the token format, replacing
enabled texts by their tokens and finding tokens again.

A token is "[" label "_" code "]": the label follows the entry's category and the language of
its text, the code is four characters of CODE_ALPHABET taken from a fresh UUID4 (the same form
the core makes for entries added by hand). Texts from the dictionary are confidential: no
function here puts one into an exception or a log line.
"""

import collections
import functools
import json
import os
import re
import sys
import unicodedata
import uuid

import _sre

from core import name_parts
from core.store import UserError

CATEGORIES = ("person", "org", "authority", "id_number", "phone", "bank_account", "case_number",
              "address", "account_id", "custom")
CODE_ALPHABET = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ"
TOKEN_ATTEMPTS = 200

LABELS = {  # category: (en, zh, ja)
    "person": ("PERSON", "人物", "人物"),
    "org": ("ORG", "机构", "機関"),
    "authority": ("AUTHORITY", "机关", "機関"),
    "id_number": ("ID", "证件号", "番号"),
    "phone": ("PHONE", "电话", "電話"),
    "bank_account": ("ACCOUNT", "经费账号", "口座"),
    "case_number": ("PROJ_NO", "项目编号", "課題番号"),
    "address": ("ADDRESS", "地址", "住所"),
    "account_id": ("HANDLE", "账号", "ID"),
    "custom": ("REDACTED", "敏感词", "機密"),
}
ALL_LABELS = sorted({l for row in LABELS.values() for l in row}, key=lambda l: (-len(l), l))


def text_language(text):
    kana = ideograph = latin = False
    for ch in text:
        cp = ord(ch)
        if 0x3040 <= cp <= 0x30FF:
            kana = True
        elif 0x3400 <= cp <= 0x4DBF or 0x4E00 <= cp <= 0x9FFF:
            ideograph = True
        elif ch.isascii() and ch.isalpha():
            latin = True
    if kana:
        return "ja"
    if latin and not ideograph:
        return "en"
    return "zh"


def token_label(category, text):
    en, zh, ja = LABELS.get(category, LABELS["custom"])
    return {"en": en, "ja": ja}.get(text_language(text), zh)


def token_code(uuid_bytes):
    return "".join(CODE_ALPHABET[b & 0x1F] for b in uuid_bytes[:4])


def new_token(category, text, taken, uuid_source=None):
    """A token not in `taken` (a set of the project's tokens), or UserError after 200 draws."""
    label = token_label(category, text)
    for _ in range(TOKEN_ATTEMPTS):
        raw = (uuid_source or (lambda: uuid.uuid4().bytes))()
        token = f"[{label}_{token_code(raw)}]"
        if token not in taken:
            return token
    raise UserError("无法生成唯一脱敏代号")


class Entry:
    __slots__ = ("id", "category", "original_text", "aliases", "token", "enabled", "source", "hit_count", "former")

    def __init__(self, row, former=()):
        """`former`: (token, category) the entry had before a change of its category."""
        self.id, self.category, self.original_text, aliases_json, self.token, enabled, self.source, \
            self.hit_count = row
        self.enabled = enabled == 1
        self.aliases = parse_aliases(aliases_json)
        self.former = list(former)

    def categories(self):
        """Every category the entry has had, its own first."""
        return list(dict.fromkeys([self.category, *(c for _, c in self.former)]))

    def texts(self):
        """The entry's text and aliases, each once, blanks left out."""
        seen, out = set(), []
        for t in [self.original_text, *self.aliases]:
            t = (t or "").strip()
            if t and t not in seen:
                seen.add(t)
                out.append(t)
        return out


def parse_aliases(text):
    try:
        value = json.loads(text or "[]")
    except ValueError:
        return []
    if not isinstance(value, list) or not all(isinstance(a, str) for a in value):
        return []
    return value


def load_entries(conn, case_id):
    rows = conn.execute(
        "SELECT id, category, original_text, aliases_json, token, enabled, source, hit_count"
        " FROM case_redaction_entries WHERE case_id = ? ORDER BY created_at, id", (case_id,)).fetchall()
    former = load_former_tokens(conn, case_id)
    return [Entry(r, former.get(r[0], ())) for r in rows]


def load_former_tokens(conn, case_id):
    """{entry id: [(token, category)]} of the tokens the project's entries had before a change of
    category; empty in a database made before the table was."""
    if conn.execute("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'case_redaction_former_tokens'"
                    ).fetchone() is None:
        return {}
    out = {}
    for entry_id, token, category in conn.execute(
            "SELECT entry_id, token, category FROM case_redaction_former_tokens WHERE case_id = ?"
            " ORDER BY replaced_at, token", (case_id,)):
        out.setdefault(entry_id, []).append((token, category))
    return out


def taken_tokens(entries):
    """The tokens no new entry of the project may draw: those its entries have and had."""
    return {e.token for e in entries} | {t for e in entries for t, _ in e.former}


# ------------------------------------------------------------------ reading text as a reader sees it

# What a reader does not see between the characters of a name: white space of any kind (line
# breaks of a PDF column, ideographic and no-break spaces), zero-width and control characters,
# Markdown emphasis markers, HTML line breaks (a table cell's paragraphs), Arabic vowel marks and
# the tatweel that stretches a word (written or left out alike); between two digits also a hyphen
# or dash (a phone number written in groups).
_GAP_CHARS = (r"\s\x00-\x1f\x7f-\x9f\u00ad\u180e\u200b-\u200f\u202a-\u202e\u2060-\u2064\ufeff*_~\uff0a\uff3f\uff5e"
              r"\u0640\u064b-\u065f\u0670")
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


@functools.lru_cache(maxsize=None)
def _fold_table():
    """The translation of fold after lower case: _simplified, _compat and _ARABIC_FOLD (whose
    characters differ)."""
    table = dict(_compat())
    table.update(_plain_table())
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
    return ((table, re.compile(bmp), re.compile(bmp + "+"), re.compile("(?:" + bmp + "|" + _ABOVE_BMP.pattern + ")+"),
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
    return runs.sub(lambda m: m.group().translate(table), text)


@functools.lru_cache(maxsize=None)
def _kept_parts():
    """(pattern of a character that cleaning, the scan copy or the shape copy changes; of one
    that either copy changes), of the Basic Multilingual Plane."""
    chars = [chr(c) for c in [*_scan_parts()[0][0], *_shape_parts()[0]] if c <= 0xFFFF]
    return re.compile("[" + _CONTROL_CHARS + _class_of(chars)[1:-1] + "]"), re.compile(_class_of(chars))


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
    if len(low) != len(text):  # a capital whose small form is two characters ("İ")
        low = "".join(c if len(c.lower()) != 1 else c.lower() for c in text)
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
        text = unicodedata.normalize("NFC", text)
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


# ------------------------------------------------------------------ how scholarly text writes a name

# An e-mail address; its parts are bounded, so a long run of dotted words costs little.
EMAIL_RE = re.compile(r"(?<![A-Za-z0-9._%+-])[A-Za-z0-9._%+-]{1,64}@[A-Za-z0-9-]{1,63}(?:\.[A-Za-z0-9-]{1,63}){0,8}"
                      r"\.[A-Za-z]{2,24}(?![A-Za-z0-9-])")
_LETTERS_ONLY = re.compile(r"[^a-z]+")


def name_forms(text):
    """The other ways scholarly text writes a person's name (name_parts.name_forms): for "Zhang
    Wei" or "Zhang, Wei" the comma, initial and joined forms ("Wei Zhang", "W. Zhang", "Zhang,
    W.", "Zhang.Wei"...); for 高橋一郎 "高橋さん"... Spacing, case, line breaks and the joining "_"
    are the matcher's; a title before the family name and initials the entry lacks are found by
    their shape (name_parts.NameShapes)."""
    return name_parts.name_forms(text, fold)


# How people and tools write letters with marks in plain letters: German, Scandinavian and
# ligature spellings (Müller as Mueller, Ørsted as Oersted, Åberg as Aaberg, Strauß as Strauss),
# and every Latin letter without its mark (Muller, Orsted, Aberg, José as Jose); ё as е.
_EXPANDED = str.maketrans({"ä": "ae", "ö": "oe", "ü": "ue", "Ä": "Ae", "Ö": "Oe", "Ü": "Ue", "ß": "ss", "ẞ": "SS",
                           "ø": "oe", "Ø": "Oe", "å": "aa", "Å": "Aa", "æ": "ae", "Æ": "Ae", "œ": "oe", "Œ": "Oe"})
_PLAIN = str.maketrans({"ß": "ss", "ẞ": "SS", "ø": "o", "Ø": "O", "æ": "ae", "Æ": "Ae", "œ": "oe", "Œ": "Oe",
                        "ł": "l", "Ł": "L", "đ": "d", "Đ": "D", "ð": "d", "Ð": "D", "þ": "th", "Þ": "Th", "ı": "i",
                        "ё": "е", "Ё": "Е"})
_MARKED_LATIN = re.compile("[\u00c0-\u024f\u1e00-\u1eff\u0401\u0451]")
# A German vowel written out, for a name typed without its mark ("Mueller" for Müller).
_WRITTEN_OUT = re.compile("([AaOoUu])e")
_UMLAUT = {"A": "Ä", "a": "ä", "O": "Ö", "o": "ö", "U": "Ü", "u": "ü"}
# Arabic words take the conjunctions و and ف, the prepositions ب, ل and ك, and the article ال
# before them, written as one word ("والأحمد", "بالأحمد", "للأحمد").
_ARABIC_LETTER = re.compile("[\u0621-\u064a\u0671-\u06d3]")
_ARABIC_PREFIXES = ("و", "ف", "ب", "ل", "ك", "وب", "ول", "فب", "فل", "وك")


def _plain_latin(text):
    """Latin letters without their marks, the other letters as they are."""
    text = text.translate(_PLAIN)
    out = []
    for ch in text:
        if _MARKED_LATIN.match(ch):
            base = "".join(c for c in unicodedata.normalize("NFD", ch) if not unicodedata.combining(c))
            out.append(base if base.isascii() or ch in "ёЁ" else ch)
        else:
            out.append(ch)
    return "".join(out)


def _arabic_prefixed(text):
    if not text or _ARABIC_LETTER.match(text) is None:
        return []
    out = []
    articled = text.startswith("ال")
    for p in _ARABIC_PREFIXES:
        # ل before the article drops its alef: لل (li-l-).
        out.append(p + text[1:] if articled and p.endswith("ل") else p + text)
    if not articled and len(text) > 2:
        out += ["ال" + text, "وال" + text, "بال" + text, "فال" + text, "كال" + text, "لل" + text, "ولل" + text]
    return out


def other_spellings(text, prefixed=True):
    """The other ways a text is written by people and tools that lack its letters: with marks
    written out or left off (Mueller and Muller for Müller, Müller for Mueller), and with
    `prefixed` an Arabic word with the prefixes it takes (a text of the dictionary, a family
    name; not every other form of a name, which would multiply them). The text itself left out."""
    text = unicodedata.normalize("NFC", text or "")
    out = []
    if not text.isascii():
        out += [_plain_latin(text.translate(_EXPANDED)), _plain_latin(text)]
    elif _WRITTEN_OUT.search(text):
        marked = _WRITTEN_OUT.sub(lambda m: _UMLAUT[m.group(1)], text)
        out += [marked, _plain_latin(marked)]
    if prefixed:
        for t in [text, *out]:
            out += _arabic_prefixed(t)
    return [t for t in dict.fromkeys(out) if t != text]


class _Family:
    """The value of a family name standing alone (name_parts.family_names): taken only where it
    reads as the name (Matcher._accept)."""

    __slots__ = ("value",)

    def __init__(self, value):
        self.value = value


# What may follow a family name alone for it to be one: a possessive ("Zhang's", "Smiths'"),
# "et al.".
_FAMILY_AFTER = re.compile(r"['\u2019](?:s|S)?(?![^\W\d_])|\s+et\.?\s+al\b")
_SLUG = frozenset("_-./\\+0123456789")
# A capitalised word beside a family name alone makes it another person's name ("Zhang Wu", "said
# Anna Müller"), unless it opens the sentence ("In Müller's view") or is what an institution is
# named with after a person ("the Zhang Lab": Matcher._beside_a_name).
_WORD_AFTER = re.compile(r"(?:[^\S\n]+|[^\S\n]*\n[^\S\n]*)([^\W\d_][^\W\d_'’\-]*)")
_WORD_BEFORE = re.compile(r"([^\W\d_][^\W\d_'’\-]*)[^\S\n]+$")
_NAMED_AFTER = frozenset("lab laboratory group team center centre institute school foundation prize award building hall "
                         "family papers collection archive archives street road house college".split())
_FAMILY_ALONE = 4  # letters a family name needs to stand alone, with a capital or in a file name
_PLURAL_FROM = 3  # letters a name needs before a plural or genitive "s" of its own


# ------------------------------------------------------------------ emphasis around a name

_MARKERS = "*_~"
_MARKER_RUN = re.compile(r"[*_~]+")


def _balanced(text, start, end, lo, hi):
    """(start, end) of a match widened over the emphasis markers that pair with markers inside
    it, so that replacing it leaves none unbalanced: "*Zhang* _Wei_" is taken whole, where
    "Zhang* _Wei" would leave "*" before the token and "_" after it. Runs between two letters
    or between two blanks are left as they are; the match never grows past lo or hi."""
    openers, need_before = [], []
    for m in _MARKER_RUN.finditer(text, start, end):
        a, b = m.span()
        left_blank = a == 0 or text[a - 1].isspace()
        right_blank = b >= len(text) or text[b].isspace()
        if left_blank == right_blank:
            continue
        if right_blank:  # closes
            if openers and openers[-1] == m.group():
                openers.pop()
            else:
                need_before.append(m.group())
        else:
            openers.append(m.group())
    if need_before:
        before = "".join(reversed(need_before))
        if start - len(before) >= lo and text.startswith(before, start - len(before)):
            start -= len(before)
    if openers:
        after = "".join(reversed(openers))
        if end + len(after) <= hi and text.startswith(after, end):
            end += len(after)
    return start, end


class Matcher:
    """Finds dictionary texts in a text as a reader sees it: across any run of what a reader
    does not see (see _GAP_CHARS), with Latin letters (full-width ones too) in any case and
    Chinese characters in their traditional, simplified or Japanese variant forms. At each
    place the longest text wins; a text that begins or ends with a Latin letter must not run on
    into a longer word. A person's name is also found in the forms of name_forms, in the shapes
    of name_parts.NameShapes and inside an e-mail address, which is then taken whole; a match
    takes the emphasis markers that pair with its own along (_balanced). This is the one matching rule of the dictionary: exports, the leak
    check, the scan's hit counts and the MCP answers all use it."""

    def __init__(self, pairs, names=()):
        """`pairs`: (text, value); the first value given for a key is kept. `names`: (text,
        value) of persons' names, whose other forms are found too (after every text of
        `pairs`, so no form takes the place of a dictionary text)."""
        self.values = {}
        pairs = list(pairs)
        for text, value in pairs:
            key = reading_key(text).replace("\ufffc", "")  # the mark of a token set aside, never a text
            if key:
                self.values.setdefault(key, value)
        for text, value in pairs:
            for other in other_spellings(text):
                key = reading_key(other).replace("\ufffc", "")
                if key:
                    self.values.setdefault(key, value)
        self._inside, self._whole, self._persons = {}, {}, set()
        names = list(names)
        for text, value in names:
            self._persons.add(value)
            text = (text or "").strip()
            for form in name_forms(text):
                for written in [form, *other_spellings(form, prefixed=False)]:
                    key = reading_key(written)
                    if key:
                        self.values.setdefault(key, value)
        for text, value in names:
            family = _Family(value)
            for name in name_parts.family_names((text or "").strip()):
                for written in [name, *other_spellings(name)]:
                    key = reading_key(written)
                    if key:
                        self.values.setdefault(key, family)
            inside, whole = name_parts.address_stems(text)
            for stem in inside:
                self._inside.setdefault(stem, value)
            for stem in whole:
                self._whole.setdefault(stem, value)
        self._stem_lengths = sorted({len(k) for k in self._inside}, reverse=True)
        shapes = name_parts.NameShapes(names)
        self._shapes = shapes if shapes.pattern is not None else None
        self._lengths = sorted({len(k) for k in self.values}, reverse=True)
        self._surfaces = {}
        self._kinds()

    def __bool__(self):
        return bool(self.values)

    def _kinds(self):
        """Sorts the texts into the two kinds that are searched apart (see _Anchors): a text is of
        the kind set apart where any text that begins with a character read as its first is."""
        by_first = {}
        for key in self.values:
            by_first.setdefault(_key_rep(key[0]), []).append(key)
        apart, fast = [], []
        for keys in by_first.values():
            (apart if any(map(_sets_apart, keys)) else fast).extend(keys)
        taken = {_key_rep(c) for key in fast for c in key}
        self._anchors = _Anchors(apart, self._shapes.families if self._shapes is not None else (), taken)
        self._fast = _Reading(fast)
        unanchored = self._anchors.unanchored
        self._unanchored = re.compile("(" + _trie_pattern(unanchored) + ")", re.IGNORECASE) if unanchored else None
        self._last_apart = (None, (None, False))
        self._all_apart = None  # patterns made when first needed (_group)
        self._unanchored_only = False

    @functools.cached_property
    def _reference(self):
        """The one trie of all the texts (see _Anchors), which the two kinds stand in for."""
        return _Reading(list(self.values))

    @property
    def pattern(self):
        """The dictionary's pattern (_trie_pattern), searched in the scan copy of a text; None
        without texts. One group around the whole: split() then gives the texts between matches
        and the matches. Matching reads the texts in two kinds (_Anchors), which find what it
        finds."""
        return self._reference.pattern if self.values else None

    @property
    def _gapless(self):
        """The dictionary's pattern without gaps, or None where a text holds a gap character."""
        return self._reference.gapless if self.values else None

    def _apart(self, scan):
        """(the pattern of the texts set apart whose anchor stands in the scan copy, or None;
        whether a shape of a name may stand in it), for the last scan copy asked about again."""
        last, found = self._last_apart
        if last is not None and (last is scan or last == scan):
            return found
        anchors, shaped = self._anchors.hits(scan)
        found = (self._group(anchors), self._shapes is not None and (shaped or self._anchors.shapes_unanchored))
        self._last_apart = (scan, found)
        return found

    def _group(self, anchors):
        """The pattern to look for texts set apart with where `anchors` (found in a text) stand:
        that of every text set apart, made once, which finds them as the one trie does where no
        text of the other kind stands; where none stands, that of the texts with no anchor, or
        None. (A pattern made for the few texts an anchor tells of would be quicker to search, but
        texts mention many names, and making a pattern costs more than searching with a larger one.)"""
        if anchors:
            if self._all_apart is None:
                self._all_apart = self._compiled(self._anchors.keys)
            return self._all_apart
        if self._unanchored_only is False:
            texts = self._anchors.unanchored
            self._unanchored_only = self._compiled(texts) if texts else None
        return self._unanchored_only

    @staticmethod
    def _compiled(texts):
        return re.compile("(" + _trie_pattern(texts) + ")", re.IGNORECASE)

    def _hidden(self, scan, text):
        """Whether a text of the kind set apart, or a shape of a name, stands in the scan copy of
        `text`; else the fast pattern alone finds what the one trie finds. Where no anchor stands
        (_Anchors.may_hold, one search), none does; where one does, the texts it tells of are
        looked for."""
        if self._anchors.may_hold(scan) or self._unanchored is not None:
            apart, shaped = self._apart(scan)
            if apart is not None and apart.search(scan) is not None:
                return True
            if shaped and self._shapes.finditer(_shape_copy(text)):
                return True
        elif self._shapes is not None and self._anchors.shapes_unanchored:
            return bool(self._shapes.finditer(_shape_copy(text)))
        return False

    @functools.cached_property
    def _pairs(self):
        """The pairs of characters that stand next to each other in a text (reading keys)."""
        return frozenset((k[i], k[i + 1]) for k in self.values for i in range(len(k) - 1))

    @functools.cached_property
    def join_chars(self):
        """(the characters that may end a text that a name runs on from, those that may begin the
        text it runs on into): every form of the characters of _pairs, in any case and width."""
        def forms(chars):
            out = set()
            for c in chars:
                for v in [c, *_traditional().get(c, [])]:
                    out.update([v, v.upper(), v.lower()])
                    if "!" <= v <= "~":
                        out.add(chr(ord(v) + 0xFEE0))
            return frozenset(out)

        return forms({a for a, _ in self._pairs}), forms({b for _, b in self._pairs})

    def may_join(self, before, after):
        """Whether a text may run on from the end of `before` into the start of `after`: the
        last character of the one and the first of the other stand together in a text."""
        b = before.rstrip()
        a = after.lstrip(" \t\r\n*_~")
        return bool(a) and bool(b) and (fold(b[-1]), fold(a[0])) in self._pairs

    def pattern_for(self, scan):
        """The dictionary's pattern to search the scan copy `scan` with: the gapless one where it
        finds what the pattern finds (_Reading.pattern_for)."""
        return self._reference.pattern_for(scan)

    def _stands_alone(self, text, start, end):
        # Only a match that begins or ends with a letter of a script that writes words apart can
        # run on into a word.
        return not ((start > 0 and _word_letter(text[start]) and _glued(text[start - 1], text[start]))
                    or (end < len(text) and _word_letter(text[end - 1]) and _glued(text[end - 1], text[end])))

    def _accept(self, text, start, end, value, lo=0):
        """(end, value) of a match of `value` at start:end that reads as its text, or None: it
        must not run on into a longer word, but a person's name may take a plural or genitive
        "s" ("the Zhangs", "Müllers Buch"); a family name alone must read as a name (a capital
        and four letters, a file name's word, or a possessive or "et al." after it). `lo`: where
        the match before it ended; what lies before is no neighbour of it."""
        if start > 0 and _word_letter(text[start]) and _glued(text[start - 1], text[start]):
            return None
        family = type(value) is _Family
        if family:
            value = value.value
        plural = False
        if end < len(text) and _word_letter(text[end - 1]) and _glued(text[end - 1], text[end]):
            if not (value in self._persons and text[end] in "sS" and end - start >= _PLURAL_FROM and
                    not (end + 1 < len(text) and _word_letter(text[end + 1]) and _glued(text[end], text[end + 1]))):
                return None
            end, plural = end + 1, True
        if family and not self._reads_as_family(text, start, end, plural, lo):
            return None
        return end, value

    @staticmethod
    def _reads_as_family(text, start, end, plural, lo=0):
        if _FAMILY_AFTER.match(text, end) is not None:
            return True
        letters = sum(1 for c in text[start:end - plural] if c.isalpha())
        if plural:
            return letters >= _PLURAL_FROM and not text[start].islower()
        if letters < _FAMILY_ALONE:
            return False
        if text[start].islower():
            return (start > 0 and text[start - 1] in _SLUG) or (end < len(text) and text[end] in _SLUG)
        return not (text[start].isupper() and Matcher._beside_a_name(text, start, end, lo))

    @staticmethod
    def _beside_a_name(text, start, end, lo=0):
        """Whether a capitalised word stands right before or after the family name at
        start:end, making it another person's (see _WORD_BEFORE)."""
        after = _WORD_AFTER.match(text, end)
        if after is not None and after.group(1)[0].isupper() and len(after.group(1)) > 1 and \
                after.group(1).lower() not in _NAMED_AFTER:
            return True
        line_start = max(text.rfind("\n", 0, start) + 1, start - 40, lo)
        before = text[line_start:start]
        m = _WORD_BEFORE.search(before)
        if m is None or not m.group(1)[0].isupper() or len(m.group(1)) < 2:
            return False
        head = before[:m.start()].rstrip()
        return not (head == "" or head[-1] in ".!?:;([\"“«„")

    def _value(self, surface):
        """The value of the dictionary text that `surface` reads as, or None; the same few
        surfaces make most matches of a long export, so each is read once."""
        try:
            return self._surfaces[surface]
        except KeyError:
            value = self.values.get(reading_key(surface))
            if len(self._surfaces) < _SURFACE_CACHE:
                self._surfaces[surface] = value
            return value

    def _shorter(self, text, start, end, lo=0):
        """The longest shorter dictionary text at `start` that reads as its text (_accept), as
        (end, value)."""
        if start > 0 and _word_letter(text[start]) and _glued(text[start - 1], text[start]):
            return None  # a word runs on into its start: no shorter text at it stands alone
        span = text[start:end]
        for length in self._lengths:
            m = re.match(_key_pattern(reading_key(span)[:length]), span, re.IGNORECASE)
            if m is None or m.end() == len(span):
                continue
            key = reading_key(span[:m.end()])
            if key in self.values:
                accepted = self._accept(text, start, start + m.end(), self.values[key], lo)
                if accepted is not None:
                    return accepted
        return None

    def left_in(self, written, stand_in=None, probe=None):
        """The matches in a written text with its tokens set aside (mask_tokens). Setting them
        aside only takes matches away, so a text where the pattern finds nothing, and no address
        can hold a name, is done without it. `stand_in`: the written text with tokens written
        by Redactor.many replaced by U+FFFF (Redacted); each match left in the text is a match
        in it, so it is searched in the text's place, and the text only when it holds one.
        `probe`: the stand-in made of the texts' probes (Redacted.probes), which leave out only
        what the pattern finds nothing in; the pattern searches it in the stand-in's place."""
        stand_in = written if stand_in is None else stand_in
        if not self.values:
            return []
        scan = _scan_copy(stand_in if probe is None else probe)
        if (self._fast.pattern_for(scan).search(scan) is None and not (self._persons and "@" in stand_in)
                and not self._hidden(scan, stand_in)):
            return []
        return self.finditer(mask_tokens(written))

    def finditer(self, text):
        """[(start, end, value)] of the matches in `text`, left to right, none overlapping."""
        if not text or not self.values:
            return []
        scan = _scan_copy(text)
        found = self._texts(text, scan)
        if self._apart(scan)[1]:  # a family name of a shape may stand in it
            found = self._with_shapes(text, scan, found)
        if self._persons and "@" in text:
            found = self._addresses(text, found)
        if found and any(c in text for c in _MARKERS):
            found = self._balance(text, found)
        return found

    def _with_shapes(self, text, scan, found):
        """The matches with the names of a shape (name_parts.NameShapes: "Wei J. Zhang", "Dr.
        Zhang") taken as the matching takes any text: the leftmost wins, and the longer where
        two begin together. One that a match begun before it runs into is left to that match;
        matches it runs into are dropped, and the text after it is read again."""
        extra = [m for m in self._shapes.finditer(_shape_copy(text)) if self._stands_alone(text, m[0], m[1])]
        if not extra:
            return found
        out, i, e = [], 0, 0
        while e < len(extra):
            start, end, value = extra[e]
            e += 1
            while i < len(found) and found[i][1] <= start:
                out.append(found[i])
                i += 1
            if i < len(found) and (found[i][0] < start or (found[i][0] == start and found[i][1] >= end)):
                continue  # a match begun before it, or as long from the same place, wins
            out.append((start, end, value))
            if i < len(found) and found[i][0] < end and found[i][1] > end:
                # It cuts a match short: what follows is read again from its end.
                found = [f for f in self._texts(text, scan, end) if f[0] >= end]
                i = 0
            else:
                while i < len(found) and found[i][0] < end:
                    i += 1
            while e < len(extra) and extra[e][0] < end:
                e += 1
        out += found[i:]
        return out

    def _address_value(self, address, found):
        """The value an e-mail address stands for: the person whose name its local part holds,
        or whose name (or a form of it) the matcher found in it; None when it holds no name."""
        letters = _LETTERS_ONLY.sub("", address.split("@", 1)[0].lower())
        if letters in self._whole:
            return self._whole[letters]
        for n in self._stem_lengths:
            for i in range(len(letters) - n + 1):
                value = self._inside.get(letters[i:i + n])
                if value is not None:
                    return value
        for _, _, value in found:
            if value in self._persons:
                return value
        return None

    def _addresses(self, text, found):
        """The matches with every e-mail address that holds a name taken whole."""
        out, i = [], 0
        for m in EMAIL_RE.finditer(text):
            a, b = m.span()
            while i < len(found) and found[i][1] <= a:
                out.append(found[i])
                i += 1
            inside = []
            while i < len(found) and found[i][0] < b:
                inside.append(found[i])
                i += 1
            whole = len(inside) == 1 and inside[0][:2] == (a, b)  # the address is a dictionary text
            value = None if whole else self._address_value(m.group(), inside)
            if value is None:
                out += inside
            else:
                out.append((min([a] + [f[0] for f in inside]), max([b] + [f[1] for f in inside]), value))
        return out + found[i:]

    def _balance(self, text, found):
        out = []
        for n, (start, end, value) in enumerate(found):
            lo = out[-1][1] if out else 0
            hi = found[n + 1][0] if n + 1 < len(found) else len(text)
            start, end = _balanced(text, start, end, lo, hi)
            out.append((start, end, value))
        return out

    def _texts(self, text, scan=None, pos=0):
        """The dictionary texts (and name forms) in `text`, from `pos` on: the texts of both kinds
        (see _Anchors), as the one trie of them all finds them. `scan`: the text's scan copy."""
        scan = _scan_copy(text) if scan is None else scan
        out = []
        fast = self._fast.pattern_for(scan)
        apart = self._apart(scan)[0]
        if apart is None:
            while True:
                for m in fast.finditer(scan, pos):
                    pos = self._take(text, m, out)
                    if pos is not None:
                        break
                else:
                    return out
        # Both kinds, the next match of each kept while it lies ahead: at a place only one can
        # match, as no text of the one kind begins with a character read as a first of the other.
        # (Kept by place, not in a dict keyed by the patterns: a pattern's hash reads its whole code.)
        patterns, ahead = (fast, apart), [False, False]

        def after(i, at):
            m = ahead[i]
            if m is False or (m is not None and m.start() < at):
                m = ahead[i] = patterns[i].search(scan, at)
            return m

        while True:
            a, b = after(0, pos), after(1, pos)
            m = a if b is None or (a is not None and a.start() < b.start()) else b
            if m is None:
                return out
            taken = self._take(text, m, out)
            pos = m.end() if taken is None else taken

    def _take(self, text, m, out):
        """Reads the match `m` of the pattern as a text of the dictionary, onto `out`: None where
        it is taken whole, so the search goes on after it; else where to search again from (after
        a plural "s" taken along, a shorter text taken, or the next place)."""
        start, end = m.span()
        surface = text[start:end]
        # The engine's case folding knows a few more pairs than reading_key ("ſ" for "s"): such a
        # match is no dictionary text.
        surfaces = self._surfaces
        value = surfaces[surface] if surface in surfaces else self._value(surface)
        lo = out[-1][1] if out else 0
        accepted = None if value is None else self._accept(text, start, end, value, lo)
        if accepted is not None and accepted[0] == end:
            out.append((start, end, accepted[1]))
            return None
        if accepted is not None:  # a plural "s" taken along: read on after it
            out.append((start, accepted[0], accepted[1]))
            return accepted[0]
        shorter = self._shorter(text, start, end, lo)
        if shorter is None:
            return start + 1
        out.append((start, shorter[0], shorter[1]))
        return shorter[0]


def _is_digit(ch):
    return "0" <= ch <= "9"


def _key_pattern(key):
    out = []
    for i, ch in enumerate(key):
        if i:
            out.append(_DIGIT_GAP if _is_digit(key[i - 1]) and _is_digit(ch) else _GAP)
        out.append(_atom(ch))
    return "".join(out)


# ------------------------------------------------------------------ replacing texts by tokens

def _trie_pattern(words, gaps=True):
    """One regular expression for the folded words, shaped as a trie so that the engine branches
    on each character instead of trying every word at every position; between two characters
    it lets pass what a reader does not see (`gaps` False: nothing). Longer words win where one
    is a prefix of another. It is searched in the scan copy of a text (_scan_copy)."""
    trie = {}
    for w in words:
        node = trie
        for ch in w:
            node = node.setdefault(ch, {})
        node[""] = True
    letter_gap, digit_gap = _scan_parts()[1:] if gaps else ("", "")

    def build(node, prev):
        end = "" in node
        kids = [(ch, child) for ch, child in sorted(node.items()) if ch != ""]
        if not kids:
            return ""
        between = ["" if prev is None else (digit_gap if _is_digit(prev) and _is_digit(ch) else letter_gap)
                   for ch, _ in kids]
        if between[0] and all(g == between[0] for g in between) and \
                not any(_gap_may_take(ch, between[0] == digit_gap) for ch, _ in kids):
            # No character that may follow can be taken by the gap: a match can only go on where
            # the gap ends, so the gap is written once, before the branches, and never gives back.
            branches = [_scan_atom(ch) + build(child, ch) for ch, child in kids]
            body = between[0] + "+" + (branches[0] if len(branches) == 1 else "(?:" + "|".join(branches) + ")")
        else:
            branches = [gap + _scan_atom(ch) + build(child, ch) for gap, (ch, child) in zip(between, kids)]
            body = branches[0] if len(branches) == 1 else "(?:" + "|".join(branches) + ")"
        if end:
            return "(?:" + body + ")?"
        return body

    return build(trie, None)


@functools.lru_cache(maxsize=None)
def _gap_takes():
    """(the characters of the scan copy that a gap between letters may take, in any case; those
    a gap between digits may take): its class, the characters of a line-break tag and any
    white space."""
    low = [chr(c) for c in range(0x100) if re.fullmatch("[" + _GAP_CHARS + "]", chr(c))]
    taken = set(low) | set("<>/bBrR") | {chr(c) for c in range(0x10000) if chr(c).isspace()}
    taken |= {v for c in list(taken) for v in (c.lower(), c.upper(), c.casefold()) if len(v) == 1}
    return frozenset(taken), frozenset(taken | {"-"})


def _gap_may_take(ch, between_digits):
    """Whether a character of the scan copy that the pattern of `ch` matches (in any case) may be
    taken by the gap before it."""
    table = _scan_parts()[0][0]
    members = [ch.translate(table)]
    if "!" <= ch <= "~":
        members.append(chr(ord(ch) + 0xFEE0).translate(table))
    taken = _gap_takes()[1 if between_digits else 0]
    return any(v in taken for m in members for v in (m, m.lower(), m.upper(), m.casefold(), m.swapcase()))


# ------------------------------------------------------------------ where a text of the dictionary may stand

# The dictionary's pattern is one trie of all its texts, searched in the scan copy of a text, in
# any case (Matcher.pattern). The engine skips at once to the places where a text may begin only
# when each branch of the trie's first level begins with a character that case does not matter
# for; a single Latin, Cyrillic or Greek first character makes it try the whole pattern at every
# place of a long text, and a dictionary with names in those scripts has thousands of them (every
# form and spelling of each name), whose trie also takes seconds to build. So the texts are read
# in two kinds. Those that begin with a character case does not matter for (Chinese, Japanese,
# digits...) are searched by their own trie (_Reading). The others (Latin, Cyrillic, Greek,
# Arabic..., and every text with a hyphen, which the gapless reading cannot take) are looked for
# only where one of them may stand, which a few characters of each tell (_Anchors), and there by
# a trie of those alone. No text of the one kind begins with a character read as the first of a
# text of the other (the kinds are told by the first character's reading), so at a place at most
# one kind matches, and together they find exactly what the one trie finds.

@functools.lru_cache(maxsize=None)
def _case_groups():
    """{small letter: the small letters that the engine's case-insensitive matching reads as the
    same letter (i and ı, s and ſ, σ and ς...), itself included}: the engine's own table."""
    try:
        from re import _casefix
        extra = _casefix._EXTRA_CASES
    except ImportError:  # before Python 3.11
        import sre_compile
        extra = sre_compile._ignorecase_fixes
    parent = {}

    def root(c):
        while parent.get(c, c) != c:
            c = parent[c]
        return c

    for a, others in extra.items():
        for b in others:
            ra, rb = root(chr(a)), root(chr(b))
            if ra != rb:
                parent[rb] = ra
    groups = {}
    for c in set(parent) | set(parent.values()):
        groups.setdefault(root(c), set()).add(c)
    return {c: frozenset(g) for g in groups.values() for c in g}


@functools.lru_cache(maxsize=1 << 16)
def _coarse(ch):
    """The letter a character reads as in any case and width: its small form (the engine's own),
    full-width ASCII as ASCII, and of a group of small letters the engine reads alike the first.
    A character that a pattern of the dictionary takes for one of a text, in any case, reads as
    that one does (_coarse_members)."""
    if "\uff01" <= ch <= "\uff5e":
        ch = chr(ord(ch) - 0xFEE0)
    low = chr(_sre.unicode_tolower(ord(ch)))
    group = _case_groups().get(low)
    return min(group) if group else low


@functools.lru_cache(maxsize=None)
def _inverse_lower():
    """{small letter: the characters of the Basic Multilingual Plane whose small form it is}. No
    character above the plane has its small form in it, nor one in it above (a test holds this)."""
    out = {}
    for cp, low in enumerate(map(_sre.unicode_tolower, range(0x10000))):
        if low != cp:
            out.setdefault(chr(low), []).append(chr(cp))
    return out


@functools.lru_cache(maxsize=None)
def _coarse_members(rep):
    """Every character of the Basic Multilingual Plane that reads as `rep` (_coarse)."""
    out = set()
    for g in _case_groups().get(rep, (rep,)):
        for v in (g, chr(ord(g) + 0xFEE0)) if "!" <= g <= "~" else (g,):
            out.add(v)
            out.update(_inverse_lower().get(v, ()))
    return frozenset(out)


def _coarse_atom(rep):
    """A pattern of the characters that read as `rep`."""
    if rep > "\uffff":
        return "(?i:" + re.escape(rep) + ")"
    return _class_of(_coarse_members(rep))


@functools.lru_cache(maxsize=1 << 16)
def _key_rep(ch):
    """What a character of a reading key reads as in the scan copy, in any case and width."""
    return _coarse(ch.translate(_scan_parts()[0][0]))


def _sets_apart(key):
    """Whether a text is of the kind looked for where its anchor stands (see above): it begins
    with a character case matters for, or with a letter of a script that writes words apart, or
    it holds a hyphen (which the gapless reading of the texts cannot take, _Reading)."""
    scanned = key.translate(_scan_parts()[0][0])
    return bool(_sre.unicode_iscased(ord(scanned[0]))) or _word_letter(key[0]) or "-" in scanned


# How often letters stand in running text, in hundredths (English, Russian; digits and the
# commonest marks of punctuation): a text is anchored where few places of a text read alike.
_FREQUENCY = {**dict(zip("etaoinshrdlcumwfgypbvkjxqz", (12.7, 9.1, 8.2, 7.5, 7.0, 6.7, 6.3, 6.1, 6.0, 4.3, 4.0, 2.8,
                                                         2.8, 2.4, 2.4, 2.2, 2.0, 2.0, 1.9, 1.5, 1.0, 0.8, 0.15, 0.15,
                                                         0.1, 0.07))),
              **dict(zip("оеаинтсрвлкмдпуяыьгзбчйхжшюцщэфъё",
                         (11.0, 8.5, 8.0, 7.4, 6.7, 6.3, 5.5, 4.7, 4.5, 4.4, 3.5, 3.2, 3.0, 2.8, 2.6, 2.0, 1.9, 1.7,
                          1.7, 1.6, 1.6, 1.4, 1.2, 1.0, 0.9, 0.7, 0.6, 0.5, 0.4, 0.3, 0.3, 0.04, 0.04))),
              **{d: 0.5 for d in "0123456789"}}
_OTHER_FREQUENCY = 1.0  # letters of other scripts and with marks
_ANCHOR_LENGTH = 4
_ANCHOR_SLACK = 20  # an anchor other texts share may be this many times as likely as the least
# Characters no anchor holds: a hyphen may stand between two digits as a gap, and the others may
# be part of a line-break tag, which the scan copy reads as a gap; the anchor mark of a token.
_UNANCHORED = frozenset("-<>/\ufffc")


def _frequency(rep):
    return _FREQUENCY.get(rep, _OTHER_FREQUENCY)


class _Windows:
    """The runs of a text's readings (_key_rep) that may be its anchor: the longest it has, up to
    _ANCHOR_LENGTH, of letters and digits (a mark of punctuation differs between the forms of a
    name), beginning with a reading no text of the other kind holds (`taken`), each with how
    likely it is to stand in a text. Runs of the same readings are read once."""

    def __init__(self, taken):
        self.taken = taken
        self._table = {}  # character: its reading, or U+0000 where no anchor may hold it
        self._runs = {}  # (run of readings, length): [(how likely, window)]

    def of(self, text):
        table = self._table
        for ch in set(text):
            if ord(ch) not in table:
                rep = _key_rep(ch)
                table[ord(ch)] = rep if rep.isalnum() and ch not in _UNANCHORED and not unicodedata.combining(ch) \
                    else "\x00"
        runs = text.translate(table).split("\x00")
        length = min(_ANCHOR_LENGTH, max(map(len, runs)))
        out = []
        for run in runs:
            if len(run) >= length:
                found = self._runs.get((run, length))
                if found is None:
                    found = self._runs[(run, length)] = self._windows(run, length)
                out += found
        return out

    def _windows(self, run, length):
        out = []
        for i in range(len(run) - length + 1):
            window = run[i:i + length]
            if window[0] in self.taken or window[0] > "\uffff":
                continue
            likely = 1.0
            for r in window:
                likely *= _frequency(r) / 100
            out.append((likely, window))
        return out


def _choose_anchors(windows):
    """{text: its anchor} of texts given with their windows (_Windows). The search stops at each
    place of an anchor's first reading, so the anchors begin with few of them: each text's rarest
    first reading is one. Then each text takes the least likely of its windows that begin with
    one, and of those at most _ANCHOR_SLACK times as likely, the one most texts took, so that the
    forms and spellings of a name share the few anchors its words give."""
    firsts = {min(runs, key=lambda w: (_frequency(w[1][0]), w[0]))[1][0] for runs in windows.values() if runs}
    usable = {text: [w for w in runs if w[1][0] in firsts] for text, runs in windows.items() if runs}
    least = {text: min(runs) for text, runs in usable.items()}
    taken = collections.Counter(run for _, run in least.values())
    return {text: max((taken[run], -likely, run) for likely, run in usable[text]
                      if likely <= least[text][0] * _ANCHOR_SLACK)[2] for text in usable}


# Between two characters of an anchor: what a reader does not see and a hyphen (a gap between
# digits), more than any text's own gaps take; a line-break tag is taken out of a text before
# its anchors are looked for, where it holds one.
_ANCHOR_GAP = _class_of([chr(c) for c in range(0x100) if re.fullmatch("[" + _GAP_CHARS + "]", chr(c))] + ["-"]) + "*+"
_ANCHOR_GAP_RE = re.compile(_ANCHOR_GAP[:-2] + "+")
_TAG_RE = re.compile("<br\\s*/?>", re.IGNORECASE)


class _Anchors:
    """The places of a text where a text of the kind set apart (_sets_apart) may stand: each such
    text holds an anchor (_choose_anchors), and so does each family name by which a shape of a
    name is found (name_parts.NameShapes: "Dr. Zhang", "Zhang, W. J."); a text where no anchor
    stands, read in any case and width and across what a reader does not see, holds none of them
    and no such shape. A text with no character an anchor may begin with is kept apart
    (`unanchored`), and looked for wherever the anchors are."""

    def __init__(self, keys, families, taken):
        """`keys`: reading keys of the texts set apart; `families`: the family names of the
        shapes, as NameShapes compares them; `taken`: the readings of the characters of the other
        texts, which no anchor may begin with."""
        self.keys = list(keys)
        windows = _Windows(taken)
        of = {key: windows.of(key) for key in keys}
        families = {unicodedata.normalize("NFC", f) for f in families if f}
        for family in families:
            if family not in of:
                of[family] = windows.of(family)
        anchors = _choose_anchors(of)
        found = {}  # anchor: [texts, whether a family name of a shape holds it]
        self.unanchored = {key for key in keys if key not in anchors}
        for key in keys:
            if key in anchors:
                found.setdefault(anchors[key], [set(), False])[0].add(key)
        self.shapes_unanchored = any(f not in anchors for f in families)
        for family in families:
            if family in anchors:
                found.setdefault(anchors[family], [set(), False])[1] = True
        # No anchor begins another: the texts of the longer one hold the shorter one too.
        for anchor in sorted(found, key=len):
            for n in range(1, len(anchor)):
                shorter = found.get(anchor[:n])
                if shorter is not None:
                    texts, shaped = found.pop(anchor)
                    shorter[0] |= texts
                    shorter[1] = shorter[1] or shaped
                    break
        self.texts = {a: frozenset(t) for a, (t, _) in found.items()}
        self.shaped = frozenset(a for a, (_, s) in found.items() if s)
        by_first = {}
        for anchor in found:
            by_first.setdefault(anchor[0], []).append(anchor[1:])
        # Each character read as an anchor's first begins a branch of its own, so that the engine
        # skips to them at once, the commonest first; the rest of the anchors follow as a trie.
        alternatives = []
        for first in sorted(by_first, key=lambda r: (-_frequency(r), r)):
            rest = _anchor_trie(by_first[first])
            members = sorted(_coarse_members(first), key=lambda c: (c != first, c != first.upper(), c))
            alternatives += [re.escape(ch) + rest for ch in members]
        self.pattern = re.compile("|".join(alternatives)) if alternatives else None

    def may_hold(self, scan):
        """Whether an anchor may stand in the scan copy of a text."""
        if self.pattern is None:
            return False
        return self.pattern.search(scan) is not None or \
            ("<" in scan and self.pattern.search(_TAG_RE.sub("", scan)) is not None)

    def hits(self, scan):
        """(the anchors of texts that stand in the scan copy of a text, whether one of a shape's
        family names does): each place of the anchors' pattern read, one after another."""
        found, shaped = set(), False
        if self.pattern is None:
            return found, shaped
        if "<" in scan:
            scan = _TAG_RE.sub("", scan)
        pos = 0
        while True:
            m = self.pattern.search(scan, pos)
            if m is None:
                return found, shaped
            read = "".join(map(_coarse, _ANCHOR_GAP_RE.sub("", m.group())))
            if self.texts[read]:
                found.add(read)
            shaped = shaped or read in self.shaped
            pos = m.start() + 1


def _anchor_trie(tails):
    """A pattern of the rests of anchors (readings), as a trie, across what a reader does not see."""
    trie = {}
    for tail in tails:
        node = trie
        for rep in tail:
            node = node.setdefault(rep, {})

    def build(node):
        branches = [_coarse_atom(rep) + build(child) for rep, child in sorted(node.items())]
        if not branches:
            return ""
        return _ANCHOR_GAP + (branches[0] if len(branches) == 1 else "(?:" + "|".join(branches) + ")")

    return build(trie)


class _Reading:
    """The pattern of some of the dictionary's texts (reading keys), searched in the scan copy of
    a text (_trie_pattern), and the same without gaps, with what tells where it reads a text as
    the pattern does (see pattern_for)."""

    def __init__(self, keys):
        self.keys = keys
        self.gapless = self.border = self.clean = None
        self._gapless_parts()

    @functools.cached_property
    def pattern(self):
        """The pattern with gaps; one group around the whole: split() then gives the texts between
        matches and the matches."""
        return re.compile("(" + (_trie_pattern(self.keys) if self.keys else "(?!)") + ")", re.IGNORECASE)

    def _gapless_parts(self):
        """The pattern without gaps between characters, and what tells where it finds what the
        pattern finds. The pattern can only take a gap between a character that a longer text
        goes on from (firsts) and one that follows another in a text (seconds); a scan copy
        where no run of gap characters stands between two such, and no "<" begins a line-break
        tag, is read alike by both. None of this is made when a gap character may itself be
        part of a text (a text with a hyphen): every text is then read with the pattern."""
        firsts, seconds, every = set(), set(), set()
        for key in self.keys:
            for i, ch in enumerate(key):
                chars = _scan_atom_chars(ch)
                every.update(chars)
                if i + 1 < len(key):
                    firsts.update(chars)
                if i:
                    seconds.update(chars)
        run = _gap_run_chars()
        if every and re.search("(?i:" + _class_of(every) + ")", "".join(run)):
            return
        self.gapless = re.compile("(" + (_trie_pattern(self.keys, gaps=False) if self.keys else "(?!)") + ")",
                                  re.IGNORECASE)
        kept = _kept_parts()[0].pattern[1:-1]
        gap = _class_of(run)
        if not firsts:  # texts of one character: no gap is ever taken
            self.clean = re.compile("[" + kept + "]")
            return
        # A run of gap characters (its first, the one before it a first; then the rest of the
        # run, a second after it). Written to begin with a class, so that the engine skips to
        # such a character at once.
        tail = "(?<=(?i:" + _class_of(firsts) + ")" + gap + ")" + gap + "*+(?=(?i:" + _class_of(seconds) + "))"
        self.border = re.compile(gap + tail)
        # Either that run, or a character that cleaning, the scan copy or the shape copy changes
        # (_as_scanned): a text where this finds nothing is read with the gapless pattern as it is.
        self.clean = re.compile("[" + kept + gap[1:-1] + "](?:" + tail + "|(?<=[" + kept + "]))")

    def pattern_for(self, scan):
        """The pattern to search the scan copy `scan` with: the gapless one where it finds
        what the pattern finds (_gapless_parts)."""
        if self.gapless is not None and "<" not in scan and (self.border is None or
                                                              self.border.search(scan) is None):
            return self.gapless
        return self.pattern


def form_token(token, form_no):
    """The token of the entry's form number `form_no`: "[PERSON_7K2Q-2]"; form 0, the entry's
    own text, is the token itself."""
    return token if not form_no else f"{token[:-1]}-{form_no}]"


class FormBook:
    """The forms in which an entry's text was met (an alias, other spacing, case or line breaks),
    numbered per entry and kept in the project's database, so that restoring gives back exactly
    what a token replaced. Form numbers never change once given."""

    def __init__(self, conn, case_id):
        self.conn = conn
        self.numbers = {entry_id: {text: no for no, text in forms.items()}
                        for entry_id, forms in load_forms(conn, case_id).items()}

    def number(self, entry, form):
        known = self.numbers.setdefault(entry.id, {})
        if form in known:
            return known[form]
        # One short write per new form: a concurrent export numbering the same entry waits.
        self.conn.execute("BEGIN IMMEDIATE")
        try:
            row = self.conn.execute("SELECT form_no FROM case_redaction_forms WHERE entry_id = ? AND form_text = ?",
                                    (entry.id, form)).fetchone()
            if row is None:
                no = self.conn.execute("SELECT COALESCE(MAX(form_no), 0) + 1 FROM case_redaction_forms"
                                       " WHERE entry_id = ?", (entry.id,)).fetchone()[0]
                self.conn.execute("INSERT INTO case_redaction_forms (entry_id, form_no, form_text) VALUES (?, ?, ?)",
                                  (entry.id, no, form))
            else:
                no = row[0]
            self.conn.execute("COMMIT")
        except BaseException:
            self.conn.execute("ROLLBACK")
            raise
        known[form] = no
        return no


def load_forms(conn, case_id):
    """{entry id: {form number: form text}} of the project; empty when no export made any."""
    out = {}
    for entry_id, no, text in conn.execute(
            "SELECT f.entry_id, f.form_no, f.form_text FROM case_redaction_forms f"
            " JOIN case_redaction_entries e ON e.id = f.entry_id WHERE e.case_id = ?", (case_id,)):
        out.setdefault(entry_id, {})[no] = text
    return out


_JOIN = "\ufffc"
# What stands for a written token in a stand-in (Redacted): a character that no cleaned text
# holds (clean_controls takes it out), that no gap is, and at which a number, an address or a
# staff number ends as at a token's bracket.
_MASK = "\uffff"


class _Joined:
    """The stand-ins and probes of texts replaced in one pass, from `joined`: the texts and their
    stand-ins as the pass gave them, joined by U+FFFC (see Redacted)."""

    @property
    def stand_ins(self):
        if self._stand_ins is None:
            self._stand_ins = self.joined[1].split(_JOIN) if self.joined is not None else list(self)
        return self._stand_ins

    @property
    def probes(self):
        if self._probes is None:
            self._probes = self.joined_text(2).split(_JOIN) if self.joined is not None else self.stand_ins
        return self._probes

    def joined_text(self, kind):
        """The texts (kind 0), their stand-ins (1) or their probes (2), joined by U+FFFC."""
        if kind == 2 and len(self.joined) == 2:
            self.joined = (*self.joined, _INNER_RE.sub(_MASK, self.joined[1]))
        return self.joined[kind]


class Redacted(_Joined, list):
    """Texts as Redactor.many gives them back, with `stand_ins`: for each, the text with every
    token that the pattern's one pass wrote replaced by U+FFFF, or the text itself. A stand-in
    holds every number, address and staff number that its text holds (none can take in part of
    a token, and U+FFFF borders them as a bracket does), and the pattern finds a match in it
    wherever one is left in the text with the tokens set aside, as no match takes in part of a
    token then. The leak check reads stand-ins in place of what was written, which is shorter
    by the tokens (see Matcher.left_in). `joined`: the texts and their stand-ins as the one pass
    gave them, joined by U+FFFC; the lists of stand-ins and probes are made from them when asked
    for, and joined_text gives them whole."""

    def __init__(self, texts, stand_ins=None, probes=None, joined=None):
        super().__init__(texts)
        self._stand_ins, self._probes, self.joined = stand_ins, probes, joined


class OnePass(_Joined):
    """Texts replaced in one pass (Redactor.page), kept joined: a sequence whose list of texts
    is made when first asked for, as a Markdown export never needs it."""

    def __init__(self, joined):
        self.joined, self._stand_ins, self._probes, self._texts = joined, None, None, None

    @property
    def texts(self):
        if self._texts is None:
            self._texts = self.joined[0].split(_JOIN)
        return self._texts

    def __iter__(self):
        return iter(self.texts)

    def __len__(self):
        return len(self.texts)

    def __getitem__(self, i):
        return self.texts[i]

    def __eq__(self, other):
        return self.texts == (other.texts if isinstance(other, OnePass) else other)

    __hash__ = None


# From the first to the last U+FFFF of a text of a stand-in joined by many: what lies between two
# tokens that the pattern's one pass wrote holds no match (the pass found none beginning there,
# and the pattern looks neither behind nor ahead), so its probe keeps one U+FFFF in its place.
_INNER_RE = re.compile(_MASK + "[^" + _JOIN + "]*" + _MASK)


def stand_ins(texts):
    """The stand-ins of texts (Redacted), or the texts themselves."""
    return getattr(texts, "stand_ins", texts)


def probes(texts):
    """The probes of texts (Redacted): each stand-in with what lies between its first and its
    last U+FFFF left out, which the pattern searches in its place (Matcher.left_in); or the
    texts themselves."""
    return getattr(texts, "probes", texts)


def markdown_lines(texts, kind=0):
    """The lines that write texts one after another in Markdown, each followed by a blank line:
    the texts (kind 0), their stand-ins (1) or their probes (2). Texts replaced in one pass are
    written as one line, their joins as the blank lines between them."""
    if getattr(texts, "joined", None) is not None:
        return [texts.joined_text(kind).replace(_JOIN, "\n\n"), ""]
    out = []
    for t in (list, stand_ins, probes)[kind](texts):
        out += [t, ""]
    return out


class Redactor:
    """Replaces every enabled text and alias by its entry's token in one left-to-right pass
    (Matcher): at each place the longest text wins, and what was written is never looked at
    again. Control characters are cleaned first, so that nothing after the replacing can join
    the parts of a name. With a FormBook, a form other than the entry's own text gets the token
    of its form number; without one (the MCP answers), every form gets the entry's token."""

    def __init__(self, entries, forms=None):
        self.enabled = [e for e in entries if e.enabled]
        ordered = sorted(self.enabled, key=lambda e: e.id)
        self.matcher = Matcher([(t, e) for e in ordered for t in e.texts()],
                               [(t, e) for e in ordered if e.category == "person" for t in e.texts()])
        self.forms = forms
        self.replacements = 0
        self.one_pass = 0  # texts replaced in one pass with others (many), which have stand-ins
        self.tokens_used = set()
        # Replacements counted by the token written: a token names one entry (the project's
        # tokens are unique), and counting the same few objects is quicker than counting as many
        # new strings; a page's are counted while they are at hand.
        self._counted = collections.Counter()
        self._entry_of = {}  # token written: its entry
        self._token_of = {}  # form as met: the token written for it
        # Forms that the matcher takes wherever the pattern finds them: no Latin letter at
        # either end (so no neighbour can glue them into a word), no emphasis marker inside.
        self._anywhere = {}

    @property
    def hits(self):
        """{entry id: replacements counted}."""
        out = {}
        for token, n in self._counted.items():
            entry_id = self._entry_of[token].id
            out[entry_id] = out.get(entry_id, 0) + n
        return out

    def _token(self, form, entry):
        no = 0 if self.forms is None or form == entry.original_text else self.forms.number(entry, form)
        token = self._token_of[form] = form_token(entry.token, no)
        self._entry_of[token] = entry
        if not _word_letter(form[0]) and not _word_letter(form[-1]) and \
                not any(c in form for c in _MARKERS):
            self._anywhere[form] = token
        self.tokens_used.add(entry.token)
        return token

    def _at_once(self, text, count, scanned=False, pattern=None):
        """(the text replaced by the pattern's own split, its stand-in: the same with every token
        written by the split as U+FFFF), or None where a match needs a look at its neighbours (a
        form not yet met, a Latin-letter edge, emphasis, an e-mail address, a character the scan
        copy changes, a place where a text of the kind set apart or a shape of a name may stand):
        most texts of a long export take this way, which does the per-match work in the engine
        instead of in Python. `scanned`: the text is known to be its scan copy and its shape copy
        (_as_scanned); `pattern`: the one to split it with, known to read it as the fast pattern
        does (_Reading.pattern_for)."""
        matcher = self.matcher
        if matcher._persons and "@" in text:
            return None
        if not scanned and _scan_copy(text) is not text:
            return None
        if matcher._hidden(text, text):
            return None
        pieces = (pattern or matcher._fast.pattern_for(text)).split(text)
        forms = pieces[1::2]
        try:
            tokens = list(map(self._anywhere.__getitem__, forms))
        except KeyError:
            return None
        if count:
            self._counted.update(tokens)
            self.replacements += len(forms)
        rest = pieces[0::2]
        pieces[1::2] = tokens
        return "".join(pieces), _MASK.join(rest)

    def many(self, texts, count=True):
        """[self(t) for t in texts] as a Redacted list, with one pass of the pattern over them
        all where every match can be taken at once (see _at_once): the blocks of a page. They
        are joined by U+FFFC, which no match can cross, as no dictionary text holds it and no
        gap is it."""
        out = self.page(texts, count)
        return Redacted(out.texts, joined=out.joined) if isinstance(out, OnePass) else out

    def page(self, texts, count=True):
        """many(texts), as a OnePass where the pass took them all."""
        matcher = self.matcher
        if len(texts) > 1 and matcher:
            try:
                joined = _JOIN.join(texts)
            except TypeError:  # a text that is None
                joined = _JOIN.join(t or "" for t in texts)
            # No text holds the joining character, and all are composed (else each is composed
            # on its own, below).
            if joined.count(_JOIN) == len(texts) - 1 and (joined.isascii() or unicodedata.is_normalized("NFC", joined)):
                fast = matcher._fast
                if fast.gapless is not None and "<" not in joined and not _above_bmp(joined) and \
                        fast.clean.search(joined) is None:
                    # One search tells that the texts are as scanned and read alike without gaps.
                    quick = self._at_once(joined, count, scanned=True, pattern=fast.gapless)
                elif _as_scanned(joined):
                    quick = self._at_once(joined, count, scanned=True)
                else:
                    quick = self._at_once(clean_controls(joined), count)
                if quick is not None:
                    self.one_pass += len(texts)
                    return OnePass(quick)
        out = [self(t, count) for t in texts]
        return Redacted(out, out)

    def __call__(self, text, count=True):
        """The text with its matches replaced; `count` False leaves them out of the counts (a
        file name made from a title already counted)."""
        text = clean_controls(text)
        if not self.matcher:
            return text
        quick = self._at_once(text, count)
        if quick is not None:
            return quick[0]
        found = self.matcher.finditer(text)
        if not found:
            return text
        out, pos = [], 0
        token_of, counted = self._token_of, self._counted
        for start, end, entry in found:
            form = text[start:end]
            out.append(text[pos:start])
            # A form always reads as the same entry, so its token is made once.
            token = token_of[form] if form in token_of else self._token(form, entry)
            out.append(token)
            pos = end
            if count:
                counted[token] += 1
        if count:
            self.replacements += len(found)
        out.append(text[pos:])
        return "".join(out)

    def leaks(self, text):
        """Whether an enabled text or alias still stands in `text`, tokens set aside."""
        return bool(self.matcher.left_in(text))

    def _piece(self, piece, entry, count):
        token = self._token_of[piece] if piece in self._token_of else self._token(piece, entry)
        if count:
            self._counted[token] += 1
            self.replacements += 1
        return token

    def joined(self, text, before=None, after=None, count=True):
        """The text replaced as self(text), and where a name runs on from the end of the text
        `before` into its start, or from its end into the start of `after` (a page or paragraph
        break inside "Wei-Ming ‖ Zhang"), its half replaced by the entry's token as well."""
        text = clean_controls(text)
        head = junction(self.matcher, clean_controls(before), text) if before else None
        tail = junction(self.matcher, text, clean_controls(after)) if after else None
        if head is None and tail is None:
            return self(text, count)
        return rejoin_halves(text, head, tail, lambda t: self(t, count), lambda p, e: self._piece(p, e, count))

    def document(self, parts):
        """[(heading, replaced texts)] of a document's [(heading, texts)] (its pages): each page
        as page() replaces it, and a name split between two texts that follow each other, on a
        page or across a page break, replaced in both (joined)."""
        if not self.matcher:
            return [(heading, self.page(texts)) for heading, texts in parts]
        ends, starts = self.matcher.join_chars
        # Most documents hold no text that ends with a character a name may run on from.
        last = {t[-1] for _, texts in parts for t in texts if t}
        if last.isdisjoint(ends) and not any(c.isspace() for c in last):
            return [(heading, self.page(texts)) for heading, texts in parts]
        flat = [(i, j) for i, (_, texts) in enumerate(parts) for j, t in enumerate(texts) if t]
        text_at = [parts[i][1][j] for i, j in flat]
        split = set()  # n: a name runs on from the n-th text into the next
        if len(flat) > 1:
            for n in range(len(flat) - 1):
                # Most texts end with a character no text has before another (a stop): one look.
                last = text_at[n][-1]
                if last not in ends and not (last.isspace() and text_at[n].rstrip()[-1:] in ends):
                    continue
                after = text_at[n + 1]
                if (after[0] in starts or after.lstrip(" \t\r\n*_~")[:1] in starts) and \
                        junction(self.matcher, clean_controls(text_at[n]), clean_controls(after)):
                    split.add(n)
        if not split:
            return [(heading, self.page(texts)) for heading, texts in parts]
        place = {at: n for n, at in enumerate(flat)}
        touched = {flat[n][0] for n in split} | {flat[n + 1][0] for n in split}
        out = []
        for i, (heading, texts) in enumerate(parts):
            if i not in touched:
                out.append((heading, self.page(texts)))
                continue
            replaced = []
            for j, t in enumerate(texts):
                n = place.get((i, j))
                before = text_at[n - 1] if n is not None and n - 1 in split else None
                after = text_at[n + 1] if n is not None and n in split else None
                replaced.append(self.joined(t, before, after) if before or after else self(t))
            out.append((heading, Redacted(replaced, replaced)))
        return out


# ------------------------------------------------------------------ a name split between two texts

_JUNCTION_WINDOW = 64


def _may_run_on(before, after):
    """Whether a name may run on from the end of one text into the start of the next: a letter
    (or an initial's dot, a hyphen) ends the one, a letter begins the other. Most texts end
    with a stop, so few pairs are read further."""
    b = before.rstrip() if before else ""
    a = after.lstrip(" \t\r\n*_~") if after else ""
    return bool(b) and bool(a) and (b[-1].isalpha() or b[-1] in "-\u2010.") and a[0].isalpha()


def junction(matcher, before, after):
    """((start of the half in `before`, end of that half), (start of the half in `after`, its
    end), value) of a name that the matcher finds only across the break between the two texts
    ("Wei-Ming" ending a page, "Zhang" beginning the next), or None. A match of either text on
    its own that the name would cut in two wins."""
    if not matcher or not _may_run_on(before, after) or not matcher.may_join(before, after):
        return None
    b_end = len(before.rstrip())
    a_start = len(after) - len(after.lstrip())
    tail = before[max(0, b_end - _JUNCTION_WINDOW):b_end]
    head = after[a_start:a_start + _JUNCTION_WINDOW]
    joined = tail + "\n" + head
    for start, end, value in matcher.finditer(joined):
        if start < len(tail) < end - 1:
            cut = end - len(tail) - 1
            if any(s < start < e for s, e, _ in matcher.finditer(tail)) or \
                    any(s < cut < e for s, e, _ in matcher.finditer(head)):
                return None
            offset = b_end - len(tail)
            return (offset + start, b_end), (a_start, a_start + end - len(tail) - 1), value
    return None


def rejoin_halves(text, head, tail, replace, piece):
    """The text with the half of a name at its start (head, see junction: its span in `after`)
    and at its end (tail: its span in `before`) replaced by piece(half, value), the rest by
    replace(rest)."""
    start, end = 0, len(text)
    out_head = out_tail = ""
    if head is not None:
        (_, (a, b), value) = head
        out_head = text[:a] + piece(text[a:b], value)
        start = b
    if tail is not None:
        ((a, b), _, value) = tail
        if a >= start:
            out_tail = piece(text[a:b], value) + text[b:]
            end = a
    return out_head + replace(text[start:end]) + out_tail


# ------------------------------------------------------------------ finding tokens again

_CODE = r"[23456789ABCDEFGHJKLMNPQRSTUVWXYZ]{4}"
_LABEL = "|".join(re.escape(l) for l in ALL_LABELS)
_LABEL_BY_FOLD = {l.upper(): l for l in ALL_LABELS}
_SP = r"[ \t\u3000]*"
# A token as written ("[PERSON_7K2Q]", or "[PERSON_7K2Q-2]" for the entry's second other form)
# and the forms it takes after other tools had it: in any case, without brackets, with
# full-width brackets, with blanks inside, Markdown-escaped ("\[PERSON\_7K2Q\]").
TOKEN_RE = re.compile(
    r"(?:(?P<open>\\?\[|［|【|〔)" + _SP + r")?(?P<label>" + _LABEL + r")" + _SP + r"(?:\\?_|＿)" + _SP +
    r"(?P<code>" + _CODE + r")(?:-(?P<form>[1-9][0-9]{0,5}))?(?:" + _SP + r"(?P<close>\\?\]|］|】|〕))?",
    re.IGNORECASE)
_WORD = re.compile(r"[A-Za-z0-9_]")
_FORM_SUFFIX = re.compile(r"-[0-9]+\]$")


# Every token holds an underscore and four code characters: a pattern that begins with a
# character class lets the engine skip ahead quickly; the whole token is then read around it.
_TOKEN_HINT = re.compile(r"[_＿][ \t\u3000]*[23456789A-HJ-NP-Za-hj-np-z]{4}")


_LABELS_FOLDED = [(l.upper(), len(l)) for l in ALL_LABELS]  # longest first
_OPENERS = ("\\[", "[", "［", "【", "〔")


def _token_start(text, lo, underscore):
    """Where a token whose underscore (or escaped underscore) is at `underscore` begins: its
    label, blanks, and a bracket when there is one; None when no label ends there."""
    end = underscore
    while end > lo and text[end - 1] in " \t\u3000\\":
        end -= 1
    upper = text[max(lo, end - 12):end].upper()
    for label, n in _LABELS_FOLDED:
        if upper.endswith(label):
            start = end - n
            break
    else:
        return None
    before = start
    while before > lo and text[before - 1] in " \t\u3000":
        before -= 1
    for opener in _OPENERS:
        if text.startswith(opener, before - len(opener)) and before - len(opener) >= lo:
            return before - len(opener)
    return start


def find_tokens(text):
    """The tokens in the text as TOKEN_RE reads them, left to right, not overlapping."""
    text = text or ""
    out, last = [], 0
    for hint in _TOKEN_HINT.finditer(text):
        if hint.start() < last:
            continue
        lo = max(last, hint.start() - 24)
        # Most tokens stand as written: try the nearest bracket before the label first.
        bracket = text.rfind("[", lo, hint.start())
        if bracket > lo and text[bracket - 1] == "\\":
            bracket -= 1
        m = TOKEN_RE.match(text, bracket) if bracket >= 0 else None
        if m is None or m.end() < hint.end():
            start = _token_start(text, lo, hint.start())
            if start is None:
                continue
            m = TOKEN_RE.match(text, start)
        if m is not None and m.end() >= hint.end():
            out.append(m)
            last = m.end()
    return out


# A token as the export writes it, not after a backslash (find_tokens takes "\\[" with it).
_WRITTEN_TOKEN_RE = re.compile(r"(?<!\\)\[(?:" + _LABEL + r")_" + _CODE + r"(?:-[1-9][0-9]{0,5})?\]")


def mask_tokens(text):
    """The text with every token (as TOKEN_RE finds them) replaced by U+FFFC, which no
    dictionary text holds, so a label such as "人物" inside a token is not taken for a name.
    Tokens as written are masked first in one pass: an export holds thousands."""
    text = _WRITTEN_TOKEN_RE.sub("\ufffc", text or "")
    out, pos = [], 0
    for m in find_tokens(text):
        out += [text[pos:m.start()], "\ufffc"]
        pos = m.end()
    out.append(text[pos:])
    return "".join(out)


# Anything that looks like a token: a label of the token table and a code of letters and digits,
# in brackets (any length, any case), or bare with a capital code of three to eight characters.
_TOKEN_LIKE_RE = re.compile(
    r"(?:\\?[\[［【〔]" + _SP + r"(?:" + _LABEL + r")" + _SP + r"(?:\\?_|＿|-)" + _SP +
    r"[0-9A-Za-z]{1,16}(?:-[0-9]{1,6})?" + _SP + r"\\?[\]］】〕])"
    r"|(?<![0-9A-Za-z_])(?P<bare>" + _LABEL + r")(?:_|＿)(?P<bcode>[0-9A-Za-z]{3,8})(?![0-9A-Za-z_])",
    re.IGNORECASE)
_SPACES = re.compile(r"[ \t\u3000]+")


class Restorer:
    """Puts back in place of each token what it replaced: the form that its number names, else
    the entry's text. Every entry of the project resolves, enabled or not."""

    def __init__(self, entries, forms=None):
        # A token the entry had before its category changed still names it.
        self.by_token = {t: e for e in entries for t, _ in e.former}
        self.by_token.update({e.token: e for e in entries})
        self.forms = forms or {}
        self.exact = 0
        self.fuzzy = 0
        self.restored = set()
        self.unresolved = []
        self._unresolved_seen = set()

    def find(self, text):
        """[(start, end, replacement or None, canonical token, exact)] of the tokens in text."""
        found = []
        for m in find_tokens(text):
            opened, closed = m.group("open"), m.group("close")
            start, end = m.start(), m.end()
            if not opened and not closed:
                # A bare token must stand on its own, not inside a longer word.
                if start > 0 and _WORD.match(text[start - 1]):
                    continue
                if end < len(text) and _WORD.match(text[end]):
                    continue
            if not closed and end < len(text) and _WORD.match(text[end]) and text[end] != "_":
                # The code runs on ("[PERSON_7K2QX]"): a token another tool lengthened, which no
                # entry can be taken for; the check for leftovers reports it.
                continue
            base = f"[{_LABEL_BY_FOLD.get(m.group('label').upper(), m.group('label'))}_{m.group('code').upper()}]"
            form_no = int(m.group("form")) if m.group("form") else 0
            canonical = form_token(base, form_no)
            entry = self.by_token.get(base)
            replacement = None
            exact = m.group(0) == canonical
            if entry is not None:
                replacement = self.forms.get(entry.id, {}).get(form_no) if form_no else entry.original_text
                if replacement is None:
                    # A form this project never numbered: the entry's own text is the best answer.
                    replacement, exact = entry.original_text, False
            elif opened and not closed:
                # "[PROJ_NO" read as far as it goes: leave it, it is no whole token.
                continue
            found.append((start, end, replacement, canonical, exact))
        return found

    def leftovers(self, restored):
        """Notes as unresolved every token-like text left in a restored text: a token with a
        code too long, too short or of other characters ("[PERSON_ZZZZZZ]", "[人物_7K2]"), a
        form number no export gave, a label of the token table with no code it knows."""
        for m in _TOKEN_LIKE_RE.finditer(restored):
            if m.group("bare") is not None and (m.group("bare") == "ID" or not m.group("bcode").isupper()):
                continue  # "ID_2024" in prose is no token
            shown = _SPACES.sub("", m.group())
            key = shown.upper()
            if key not in self._unresolved_seen:
                self._unresolved_seen.add(key)
                self.unresolved.append(shown)

    def note(self, replacement, canonical, exact, bracketed=True):
        if replacement is None:
            if bracketed and canonical not in self._unresolved_seen:
                self._unresolved_seen.add(canonical)
                self.unresolved.append(canonical)
            return
        if exact:
            self.exact += 1
        else:
            self.fuzzy += 1
        self.restored.add(_FORM_SUFFIX.sub("]", canonical))

    def restore(self, text):
        restored = self._restore(text)
        self.leftovers(restored)
        return restored

    def _restore(self, text):
        out, pos = [], 0
        for start, end, replacement, canonical, exact in self.find(text):
            bracketed = any(c in text[start:end] for c in "[]［］【】〔〕")
            self.note(replacement, canonical, exact, bracketed)
            if replacement is None:
                continue
            out.append(text[pos:start])
            out.append(replacement)
            pos = end
        out.append(text[pos:])
        return "".join(out)


# ------------------------------------------------------------------ phone and identity numbers

_FULLWIDTH_NUMBER_RE = re.compile("[\uff0b\uff0d\uff10-\uff19\u3000]")
_SEP = r"[ \u00a0\-\u2010-\u2015]?"
# A mainland mobile number in its common spellings: 11 digits, or 3-4-4 with blanks or hyphens,
# with or without +86 / 0086 / 86 before it. Both patterns begin with a character class, which
# lets the engine skip quickly through a long text; the look-behind after it checks that the
# number does not continue a word.
_MOBILE_RE = re.compile(r"[+018](?<![0-9A-Za-z].)"
                        r"(?:(?<=\+)(?:00)?86" + _SEP + r"1|(?<=0)086" + _SEP + r"1|(?<=8)6" + _SEP + r"1|(?<=1))"
                        r"[3-9][0-9]" + _SEP + r"[0-9]{4}" + _SEP + r"[0-9]{4}(?![0-9A-Za-z])")
# An identity number: 17 digits and a digit or X, whole or as 6-8-4 with blanks or hyphens.
_IDENTITY_RE = re.compile(r"[0-9](?<![0-9A-Za-z].)[0-9]{5}" + _SEP + r"[0-9]{8}" + _SEP + r"[0-9]{3}[0-9Xx]"
                          r"(?![0-9A-Za-z])")
_NOT_DIGIT = re.compile(r"[^0-9Xx]")


def find_numbers(text):
    """[(kind, start, end, digits)] of the mobile ("phone") and identity ("id_number") numbers in
    the text, in any of their common spellings (full-width digits included); `digits` is the
    number alone (an identity number's X in capitals)."""
    folded = text or ""
    if _FULLWIDTH_NUMBER_RE.search(folded):
        folded = _FULLWIDTH_NUMBER_RE.sub(lambda m: " " if m.group() == "\u3000" else chr(ord(m.group()) - 0xFEE0),
                                          folded)
    found = []
    taken = []
    for m in _IDENTITY_RE.finditer(folded):
        found.append(("id_number", m.start(), m.end(), _NOT_DIGIT.sub("", m.group()).upper()))
        taken.append((m.start(), m.end()))
    for m in _MOBILE_RE.finditer(folded):
        if any(a < m.end() and m.start() < b for a, b in taken):
            continue
        found.append(("phone", m.start(), m.end(), _NOT_DIGIT.sub("", m.group())[-11:]))
    found.sort(key=lambda f: f[1])
    return found
