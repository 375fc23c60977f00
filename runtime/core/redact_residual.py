"""The check after a redacted export for what is left in the clear, made apart from the replacing
(redaction.Matcher and name_parts share no code with it): it reads back every byte the export
wrote — each file's name and text, every part of a .docx, the index — as an outside reader
would, composed and case-folded (NFKC), and looks for

- each enabled entry's text and aliases, across spacing, emphasis and dashes, in the spellings
  people and tools give letters with marks (Müller as Mueller and Muller, Mueller as Müller), and
  not inside a longer word;
- each word of a person's name, in every script that writes words apart (Latin, Cyrillic, Greek,
  Arabic with its prefixes و ب ل ال...), in the same spellings, with a plural or genitive "s",
  and not inside a longer word ("Wangen", "Müllerian" are no leftover of Wang or Müller); for an
  entry that was a person before its category changed as well;
- for a Chinese, Japanese or Korean name, the name, its family name before the first character
  of its given name, and its family name before a title (张伟, 張偉, 张老师, 高橋さん); a family
  name of one character alone is no finding ("王国").

Tokens set aside, one warning per entry and piece as written, its letters masked.
"""

import bisect
import functools
import json
import os
import re
import sys
import unicodedata
import zipfile

from core import redact_child

PIECE_WARNING = "疑似未脱敏的姓名片段: {token}（{piece}）"
TEXT_WARNING = "疑似未脱敏的敏感词: {token}"
WARNING = PIECE_WARNING

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "name_tables.json"), encoding="utf-8") as _f:
    _TABLES = json.load(_f)
ZH_TITLES = tuple(_TABLES["chinese_titles"])
JA_TITLES = tuple(_TABLES["japanese_titles"])
COMPOUND_FAMILIES = frozenset(_TABLES["compound_chinese_family_names"])  # Chinese, in simplified characters

# Scripts that write no space between words: a piece there is read without word bounds.
_SPACELESS = ("\u0e00-\u0eff\u1000-\u109f\u1100-\u11ff\u1780-\u17ff\u2e80-\u2fdf\u3040-\u30ff\u3130-\u318f"
              "\u31f0-\u31ff\u3400-\u4dbf\u4e00-\u9fff\ua960-\ua97f\uac00-\ud7ff\uf900-\ufaff\uff66-\uff9f"
              "\U00020000-\U0003ffff")
_IDEOGRAPH = re.compile("[\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\U00020000-\U0003ffff]")
_KANA_HANGUL = re.compile("[\u3040-\u30ff\u31f0-\u31ff\uac00-\ud7af\u1100-\u11ff]")
# A letter of a script that writes words apart, which makes a longer word of a piece beside it.
_LETTER = "[^\\W\\d_" + _SPACELESS + "]"


# The marks a word's letters carry (the vowel signs of Devanagari and the other Indic scripts,
# points and vowels read apart): part of the word they stand in. Made when first asked for: the
# class takes a pass over the Basic Multilingual Plane, which no process pays that checks nothing.
@functools.lru_cache(maxsize=None)
def _word_patterns():
    """(a word: letters and the marks they carry, joined by hyphens or apostrophes; a letter or
    mark after a letter or mark of the same word, masked in a piece reported)."""
    mark = "[" + "".join(re.escape(chr(c)) for c in range(0x300, 0x10000)
                         if unicodedata.category(chr(c)) in ("Mn", "Mc", "Me")) + "]"
    in_word = _LETTER + "(?:" + _LETTER + "|" + mark + ")*"
    return (re.compile(in_word + "(?:[-'\u2019]" + in_word + ")*"),
            re.compile("(?<=" + _LETTER + "|" + mark + ")(?:" + _LETTER + "|" + mark + ")"))


_BOUND_AFTER = "(?!" + _LETTER + ")"
# What a reader passes over inside a name or a text: spacing, soft hyphens and zero-width
# characters, emphasis markers; inside a text of the dictionary also dashes.
_GAP = "[\\s\u00ad\u200b-\u200f\u2060\ufeff*_~\uff0a\uff3f\uff5e]*"
_TEXT_GAP = "[\\s\u00ad\u200b-\u200f\u2060\ufeff*_~\\-\u2010-\u2015.,\uff0a\uff3f\uff5e\uff0d\uff0e\uff0c]*"
_SKIPPED = re.compile("[\\s\u00ad\u200b-\u200f\u2060\ufeff*_~\\-\u2010-\u2015.,\uff0a\uff3f\uff5e\uff0d\uff0e"
                      "\uff0c]+")
# Anything shaped like a token, as the export writes it or another tool left it (read folded).
_TOKEN = re.compile("\\\\?[\\[\uff3b\u3010\u3014][^\\[\\]\\s]{1,16}?\\\\?[_\uff3f][2-9a-hj-np-z]{4}(?:-[0-9]{1,6})?"
                    "\\\\?[\\]\uff3d\u3011\u3015]")
_TOKEN_MARK = "\ufffc"
# Arabic: the prefixes a word takes (conjunctions و ف, prepositions ب ل ك), the letters written
# one for another (alef with or without hamza, alef maksura and yeh, teh marbuta and heh, the
# Persian yeh and kaf), and the vowel marks and tatweel a writer may leave out.
_ARABIC = re.compile("[\u0600-\u06ff]")
_ARABIC_READ = str.maketrans({**{a: b for a, b in zip("أإآٱىةیک", "اااايهيك")},
                              **{chr(c): None for c in [0x0640, *range(0x064B, 0x0660), 0x0670]}})
# How people and tools write Latin letters with marks (read folded: ß is already "ss").
_WRITTEN_OUT = str.maketrans({"ä": "ae", "ö": "oe", "ü": "ue", "ő": "oe", "ű": "ue", "ø": "oe", "å": "aa", "æ": "ae",
                              "œ": "oe"})
# Letters written for others like them: the Hungarian double acute as the umlaut, the Romanian
# comma below as the cedilla and back.
_LIKE = str.maketrans({"ő": "ö", "ű": "ü", "ș": "ş", "ş": "ș", "ț": "ţ", "ţ": "ț"})
_NO_MARK = str.maketrans({"ø": "o", "æ": "ae", "œ": "oe", "ł": "l", "đ": "d", "ð": "d", "þ": "th", "ı": "i",
                          "ё": "е"})
# Hebrew points (vowels, dagesh, shin and sin dots, cantillation), which a writer may leave out.
_HEBREW_POINTS = str.maketrans({c: None for c in [*range(0x0591, 0x05BE), 0x05BF, 0x05C1, 0x05C2, 0x05C4, 0x05C5,
                                                  0x05C7]})
_MARKED_OUT = re.compile("([aou])e")
_MARKED = {"a": "ä", "o": "ö", "u": "ü"}


_ABOVE_BMP = re.compile("[\U00010000-\U0010ffff]")
# CPython keeps a text that holds a character above the Basic Multilingual Plane at four bytes a
# character, any other at one or two: its size tells without reading it.
_WIDE_BASE = sys.getsizeof("\U00010000") - 8 if sys.implementation.name == "cpython" else None


def _above_bmp(text):
    if _WIDE_BASE is not None:
        return sys.getsizeof(text) >= _WIDE_BASE + 4 * (len(text) + 1)
    return _ABOVE_BMP.search(text) is not None


@functools.lru_cache(maxsize=None)
def _compat_runs(above_bmp):
    """A pattern of runs of the characters of _compat_chars: a class of characters of the Basic
    Multilingual Plane alone is searched as a bitmap, many times quicker."""
    return re.compile("[" + "".join(map(re.escape, _compat_chars(above_bmp))) + "]+")


@functools.lru_cache(maxsize=None)
def _compat_chars(above_bmp):
    """The characters that compatibility normalisation makes other letters or digits of
    (full-width letters, ligatures, circled letters...), with `above_bmp` those above the Basic
    Multilingual Plane too (mathematical letters), and the combining marks. Punctuation it
    changes (the full-width comma of every Chinese sentence) is read as it is: no name is made
    of it."""
    ranges = [range(0x80, 0xD800), range(0xE000, 0x10000)]
    if above_bmp:
        ranges += [range(0x10000, 0x110000)]
    chars = []
    for r in ranges:
        for c in r:
            ch = chr(c)
            read = unicodedata.normalize("NFKC", ch)
            if (read != ch and any(x.isalnum() for x in read)) or unicodedata.combining(ch):
                chars.append(ch)
    return chars


# Letters of Latin, Cyrillic and Greek that look alike, as read (case-folded): a word written
# in two scripts ("tobіas" with the Ukrainian і, "иbahob" typed on a Latin keyboard) reads as the
# script its other letters are of. Each row: (Latin, Cyrillic, Greek), "-" where none.
_ALIKE_ROWS = ("aаα", "bвβ", "cс-", "eеε", "hнη", "hһ-", "iіι", "jј-", "kкκ", "mмμ", "n-ν", "oоο", "pрρ", "sѕ-",
               "tтτ", "u-υ", "xхχ", "yу-", "z-ζ", "dԁ-", "qԛ-", "wԝ-", "ëё-", "ïї-")
_IN_SCRIPT = (re.compile("[a-z\u00df-\u00f6\u00f8-\u024f\u1e00-\u1eff]"), re.compile("[\u0400-\u052f]"),
              re.compile("[\u0370-\u03ff\u1f00-\u1fff]"))
# Any Cyrillic or Greek letter, as what it is not (a negated class is searched far faster).
_NOT_LATIN = re.compile("[^\x00-\u036f\u0530-\u1eff\u2000-\U0010ffff]")
_LATIN_LETTERS = "A-Za-z\u00c0-\u00d6\u00d8-\u00f6\u00f8-\u024f\u1e00-\u1eff"
_OTHER_LETTERS = "\u0370-\u03ff\u0400-\u052f\u1f00-\u1fff"
# A Latin letter beside a Cyrillic or Greek one, found from either side: the side of the fewer
# letters is searched, which the engine skips to at once.
_MEETING = (re.compile("[" + _LATIN_LETTERS + "](?:(?=[" + _OTHER_LETTERS + "])|(?<=[" + _OTHER_LETTERS + "].))"),
            re.compile("[" + _OTHER_LETTERS + "](?:(?=[" + _LATIN_LETTERS + "])|(?<=[" + _LATIN_LETTERS + "].))"))
_NOT_ASCII_LETTERS = bytes(c for c in range(256) if not chr(c).isascii() or not chr(c).isalpha())


@functools.lru_cache(maxsize=None)
def _alike():
    """([{letter: the letter of script s it looks like}] for Latin, Cyrillic, Greek; the letters of
    the rows)."""
    into = [{}, {}, {}]
    for row in _ALIKE_ROWS:
        for s, target in enumerate(row):
            if target != "-":
                for c in row:
                    if c not in ("-", target):
                        into[s].setdefault(c, target)
    return into, frozenset(c for row in _ALIKE_ROWS for c in row if c != "-")


def _mixed_words(text):
    """[(start, end)] of the words of the text that hold a Latin letter beside a Cyrillic or
    Greek one."""
    if text.isascii() or _NOT_LATIN.search(text) is None:
        return []
    latin = len(text.encode("ascii", "ignore").translate(None, _NOT_ASCII_LETTERS))
    meeting = _MEETING[1] if 2 * latin > len(text) else _MEETING[0]
    out, pos = [], 0
    while True:
        m = meeting.search(text, pos)
        if m is None:
            return out
        start, end = m.start(), m.end()
        while start > pos and (text[start - 1].isalpha() or unicodedata.combining(text[start - 1])):
            start -= 1
        while end < len(text) and (text[end].isalpha() or unicodedata.combining(text[end])):
            end += 1
        out.append((start, end))
        pos = end


def _one_script(read):
    """The read form with each word of two scripts written in the script most of its other letters
    are of, the letters that look alike; one character for one."""
    words = _mixed_words(read)
    if not words:
        return read
    into, alike = _alike()
    out, last = [], 0
    for start, end in words:
        word = read[start:end]
        for counts in ([sum(1 for c in word if p.match(c) and c not in alike) for p in _IN_SCRIPT],
                       [sum(1 for c in word if p.match(c)) for p in _IN_SCRIPT]):
            best = max(counts)
            if best and counts.count(best) == 1:
                table = into[counts.index(best)]
                out += [read[last:start], "".join(table.get(c, c) for c in word)]
                last = end
                break
    out.append(read[last:])
    return "".join(out)


def has_mixed_words(text):
    """Whether the text holds a word of two scripts (_one_script)."""
    return bool(_mixed_words(text))


def read_form(text, arabic=True):
    """The text as the check reads it: composed and case-folded (NFKC), Hebrew points left out,
    Arabic letters as one (`arabic` False: no entry holds one, they are left). Only the runs of letters and digits
    that compatibility normalisation changes are normalised: most of a long export is left as
    it is."""
    text = text or ""
    if not text.isascii():
        # Asked of the text as given: what composing brings above the plane (the unified forms of
        # compatibility ideographs) holds no compatibility form.
        wide = _above_bmp(text)
        if not unicodedata.is_normalized("NFC", text):
            text = unicodedata.normalize("NFC", text)
        runs = _compat_runs(wide)
        text = runs.sub(lambda m: unicodedata.normalize("NFKC", unicodedata.normalize(
            "NFKC", m.group()).casefold()).translate(_HEBREW_POINTS), text)
    text = text.casefold()
    if not text.isascii() and not unicodedata.is_normalized("NFC", text):
        text = unicodedata.normalize("NFC", text)  # case folding writes a few letters apart ("ẗ")
    if arabic and _ARABIC.search(text):
        text = text.translate(_ARABIC_READ)
    return _one_script(text)


def _without_marks(word):
    """Latin and Greek letters without their marks (Greek capitals are written without them);
    the dotted capital I, which case folding writes as i and a dot above, as i."""
    out = []
    for ch in word.translate(_NO_MARK).replace("i\u0307", "i"):
        if "\u00c0" <= ch <= "\u024f" or "\u1e00" <= ch <= "\u1fff" or "\u0386" <= ch <= "\u03ce":
            base = "".join(c for c in unicodedata.normalize("NFD", ch) if not unicodedata.combining(c))
            out.append(base if base.isascii() or "\u03b1" <= base <= "\u03c9" else ch)
        else:
            out.append(ch)
    return "".join(out)


def spellings(word):
    """A folded word in the spellings of its letters with marks: written out, left off, written
    as a letter like it, and for one written out in plain letters, with the marks (mueller,
    muller, müller; erdős, erdoes, erdos, erdös)."""
    out = {word, _without_marks(word.translate(_WRITTEN_OUT)), _without_marks(word), word.translate(_LIKE)}
    if word.isascii() and _MARKED_OUT.search(word):
        marked = _MARKED_OUT.sub(lambda m: _MARKED[m.group(1)], word)
        out |= {marked, _without_marks(marked)}
    if _ARABIC.search(word):
        if word.startswith("ال"):
            out |= {"لل" + word[2:]}
        elif len(word) > 2:
            out |= {"ال" + word, "لل" + word}
    return out


@functools.lru_cache(maxsize=None)
def _to_simplified():
    """{character: its simplified form}: traditional Chinese and Japanese old and variant forms,
    from the data file hanzi_simplified.txt."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "hanzi_simplified.txt"),
              encoding="utf-8") as f:
        pairs = [line.rstrip("\n") for line in f if not line.startswith("#")]
    return {p[0]: p[1] for p in pairs if len(p) == 2}


@functools.lru_cache(maxsize=None)
def _forms_of():
    """{simplified character: every character read as it, itself included}."""
    out = {}
    for other, simple in _to_simplified().items():
        out.setdefault(simple, {simple}).add(other)
    return out


def _simplified(ch):
    return _to_simplified().get(ch, ch)


def _char_class(ch):
    chars = sorted(_forms_of().get(ch, {ch}))
    return re.escape(chars[0]) if len(chars) == 1 else "[" + "".join(map(re.escape, chars)) + "]"


def _trie(words, atom, between=lambda before, ch: ""):
    """A pattern of the words shaped as a trie, each character written by `atom`, what may
    stand between two characters of a word by `between(before, ch)`."""
    root = {}
    for w in words:
        node = root
        for ch in w:
            node = node.setdefault(ch, {})
        node[""] = {}

    def build(node, before):
        end = "" in node
        kids = [(ch, child) for ch, child in sorted(node.items()) if ch]
        if not kids:
            return ""
        branches = [("" if before is None else between(before, ch)) + atom(ch) + build(child, ch) for ch, child in kids]
        body = branches[0] if len(branches) == 1 else "(?:" + "|".join(branches) + ")"
        return "(?:" + body + ")?" if end else body

    return build(root, None)


_SPACELESS_RE = re.compile("[" + _SPACELESS + "]")


def _text_gap(before, ch):
    """Between two characters of a Chinese, Japanese or Korean text only what a reader does not
    see; between others also dashes, dots and commas ("Peking-University", "Zhang, Wei")."""
    if _SPACELESS_RE.match(before) and _SPACELESS_RE.match(ch):
        return _GAP
    return _TEXT_GAP


class _Person:
    __slots__ = ("token",)

    def __init__(self, token):
        self.token = token


def _was_person(entry):
    return entry.category == "person" or any(c == "person" for _, c in getattr(entry, "former", ()))


def _entry_texts(entry):
    out = []
    for t in [entry.original_text, *getattr(entry, "aliases", [])]:
        t = (t or "").strip()
        if t and t not in out:
            out.append(t)
    return out


class _Scan:
    """Where the read form of a text holds one of some keys: a first pass for a character that
    may begin a key followed by one that may come second (one class each, searched at the
    engine's speed), then at each such place the keys of its first character, as a trie."""

    def __init__(self, keys, atom, between, bounded):
        """`keys`: {key: value}; `atom(ch)`: the pattern of a character; `between(a, b)`: what
        may stand between two characters; `bounded`: the key is a word, no letter beside it (a
        plural "s" may follow)."""
        self.keys, self.atom, self.between, self.bounded = keys, atom, between, bounded
        self.by_first = {}  # first character of a key: [keys]
        for k in keys:
            self.by_first.setdefault(k[0], []).append(k)
        self.first_of = {}  # character of a text: the first characters of keys it reads as
        firsts, seconds, gaps = set(), set(), set()
        for f, ks in self.by_first.items():
            for v in self._chars(f):
                self.first_of.setdefault(v, []).append(f)
                firsts.add(v)
            for k in ks:
                seconds.update(self._chars(k[1]))
                gaps.add(between(k[0], k[1]))
        self.gap = "(?:" + "|".join(sorted(g for g in gaps if g)) + ")?" if any(gaps) else ""
        self.firsts, self.seconds = firsts, seconds
        self.first = re.compile(_class(firsts) + ("(?<!" + _LETTER + ".)" if bounded else "") + "(?=" + self.gap +
                                _class(seconds) + ")")
        self.longest = max(map(len, keys))
        self._at = {}
        self._raw = {}  # above the Basic Multilingual Plane or not: the first pass over a text as written
        self._raw_first_of = {}  # the same: {character written: the keys' first characters it reads as}
        self._raw_at = {}  # (character written, the same): the pattern of the keys it may begin

    def _chars(self, ch):
        return sorted(_forms_of().get(ch, {ch})) if _IDEOGRAPH.match(ch) else [ch]

    def _pattern(self, ch):
        pattern = self._at.get(ch)
        if pattern is None:
            keys = [k for f in self.first_of.get(ch, ()) for k in self.by_first[f]]
            body = _trie(keys, self.atom, self.between)
            pattern = self._at[ch] = re.compile("(?:" + body + ")" + ("s?" + _BOUND_AFTER if self.bounded else ""))
        return pattern

    def _raw_first(self, above_bmp):
        """The first pass over a text as written: a character that reads as one that may begin
        a key (in any case, width or compatibility form), followed by one that reads as one that
        may come second, or one that reads as both (a ligature)."""
        pattern = self._raw.get(above_bmp)
        if pattern is None:
            readers, multi = _raw_readers(above_bmp)
            firsts = {c for f in self.firsts for c in _cased(f) | readers.get(f, set())}
            # A combining mark may come second: the text is written in decomposed form.
            seconds = {c for f in self.seconds for c in _cased(f) | readers.get(f, set())} | _marks(above_bmp)
            doubles = {c for c in firsts & multi}
            pattern = self._raw[above_bmp] = re.compile(
                _class(firsts) + ("(?<!" + _LETTER + ".)" if self.bounded else "") + "(?:(?=" + self.gap +
                _class(seconds) + ")" + ("|(?<=" + _class(doubles) + ")" if doubles else "") + ")")
        return pattern

    def _raw_atom(self, ch, wide):
        """The class of the characters written that read as the character `ch` alone."""
        readers, _ = _raw_readers(wide)
        chars = set(self._chars(ch)) | _cased(ch) - {unicodedata.normalize("NFD", ch)[0]} | {ch}
        chars |= {c for c in readers.get(ch, ()) if read_form(c) == ch}
        return _class(chars)

    def _raw_pattern(self, ch, wide):
        """The pattern of the keys a character written may begin, or None where it begins none
        as one character (a decomposed letter's base, a ligature)."""
        key = (ch, wide)
        if key not in self._raw_at:
            if self._raw_first_of.get(wide) is None:
                readers, multi = _raw_readers(wide)
                first_of = {}
                for f in self.by_first:
                    forms = set(self._chars(f))
                    for c in forms | _cased(f) | {r for r in readers.get(f, ()) if r not in multi}:
                        if c in forms or read_form(c) == f:
                            first_of.setdefault(c, []).append(f)
                self._raw_first_of[wide] = first_of
            firsts = self._raw_first_of[wide].get(ch)
            pattern = None
            if firsts:
                keys = [k for f in firsts for k in self.by_first[f]]
                body = _trie(keys, lambda c: self._raw_atom(c, wide), self.between)
                pattern = re.compile("(?:" + body + ")" + ("[sSｓＳ]?" + _BOUND_AFTER if self.bounded else ""))
            self._raw_at[key] = pattern
        return self._raw_at[key]

    def may_hold(self, text, arabic, irregular=None):
        """Whether the text as written may hold a key: false only where the read form holds
        none. Each place the first pass finds is read (read_form) a window at a time.
        `irregular`: where the text holds a character of _irregular(), in order (irregular_at)."""
        window = 4 * self.longest + 32
        wide = _above_bmp(text)
        if irregular is None:
            irregular = irregular_at(text, arabic)
        pattern_of = {}  # each character's _raw_pattern, looked up once
        for m in self._raw_first(wide).finditer(text):
            start = m.start()
            ch = text[start]
            pattern = pattern_of.get(ch, pattern_of)
            if pattern is pattern_of:
                pattern = pattern_of[ch] = self._raw_pattern(ch, wide)
            if pattern is not None:
                # The keys in every case, width and compatibility form that reads as one
                # character: where they match, or nothing in the window reads otherwise (as
                # more than one character, a combining mark, an Arabic letter), that is the answer.
                found = pattern.match(text, start)
                if found is not None and found.end() > start + 1:
                    return True
                at = bisect.bisect_left(irregular, start)
                if at == len(irregular) or irregular[at] >= start + window:
                    continue
            read = read_form(text[start:start + window], arabic)
            found = self._pattern(read[0]).match(read) if read else None
            if found is not None and found.end() > 1:
                return True
        return False

    def find(self, read):
        """[(start, end, found text)] of the keys in the read form, left to right."""
        out, after = [], 0
        for m in self.first.finditer(read):
            start = m.start()
            if start < after:
                continue
            found = self._pattern(read[start]).match(read, start)
            if found is not None and found.end() > start + 1:
                out.append((start, found.end(), found.group()))
                after = found.end()
        return out


def _class(chars):
    return "[" + "".join(map(re.escape, sorted(chars))) + "]" if chars else "(?!)"


def _cased(ch):
    """The character and its capital and title forms, where they are one character, and the
    letter it is written with in decomposed form ("u" of "ü")."""
    base = unicodedata.normalize("NFD", ch)[0]
    return {v for v in (ch, ch.upper(), ch.title(), base, base.upper()) if len(v) == 1}


def irregular_at(text, arabic):
    """Where the text holds a character that reads otherwise than as one (_irregular), in order:
    found once for every first pass over it."""
    return [m.start() for m in _irregular(_above_bmp(text), arabic).finditer(text)]


@functools.lru_cache(maxsize=None)
def _irregular(above_bmp, arabic):
    """A pattern of a character that reads as more than one, or changes the reading of its
    neighbours (a combining mark), or with `arabic` an Arabic letter (read as another, its vowel
    marks left out)."""
    _, multi = _raw_readers(above_bmp)
    pattern = _class(set(multi) | _marks(above_bmp))
    return re.compile(pattern + ("|" + _ARABIC.pattern if arabic else ""))


@functools.lru_cache(maxsize=None)
def _marks(above_bmp):
    return frozenset(c for c in _compat_chars(above_bmp) if unicodedata.combining(c))


@functools.lru_cache(maxsize=None)
def _raw_readers(above_bmp):
    """({character read: the characters written that read as it first}, the characters written
    that read as more than one): the compatibility forms of letters and digits (of the Basic
    Multilingual Plane, and with `above_bmp` above it too), and the letters case folding writes
    otherwise than lower case does (ß, ſ, ς)."""
    readers, multi = {}, set()
    chars = list(_compat_chars(above_bmp))
    chars += [chr(c) for c in range(0x80, 0x10000) if not 0xD800 <= c <= 0xDFFF and
              chr(c).casefold() != chr(c).lower()]
    for c in chars:
        read = read_form(c)
        if read:
            readers.setdefault(read[0], set()).add(c)
            if len(read) > 1:
                multi.add(c)
    return readers, multi


_ARABIC_PREFIXES = ("و", "ف", "ب", "ل", "ك", "وب", "ول", "فب", "فل", "وك")


class ResidualCheck:
    """The patterns of one project's enabled entries (see the module's text)."""

    def __init__(self, entries):
        parts, pieces, wholes = {}, {}, {}  # read form: (token, kind)
        self.initials = {}  # token: the first letters of its name's words
        for e in entries:
            if not e.enabled:
                continue
            person = _was_person(e)
            for text in _entry_texts(e):
                read = read_form(text)
                named = False
                if person:
                    named = self._name(read, e.token, parts, pieces)
                    self.initials.setdefault(e.token, set()).update(
                        i for w in _word_patterns()[0].findall(read) for i in spellings(w[0]))
                if named:
                    continue  # its words or pieces hold the whole
                key = "".join(_simplified(c) for c in _SKIPPED.sub("", read))
                if len(key) >= 2:
                    for spelled in {key, _without_marks(key), _without_marks(key.translate(_WRITTEN_OUT))}:
                        wholes.setdefault(spelled, (e.token, "piece" if person else "text"))
        self.parts, self.pieces, self.wholes = parts, pieces, wholes
        self.arabic = any(_ARABIC.search(k) for table in (parts, pieces, wholes) for k in table)
        self.scans = [(kind, _Scan(keys, atom, between, bounded)) for kind, keys, atom, between, bounded in (
            ("parts", parts, re.escape, lambda a, b: "", True),
            ("pieces", pieces, _char_class, lambda a, b: _GAP, False),
            ("wholes", wholes, self._whole_atom, _text_gap, False)) if keys]

    @staticmethod
    def _whole_atom(ch):
        return _char_class(ch) if _IDEOGRAPH.match(ch) else re.escape(ch)

    @staticmethod
    def _name(read, token, parts, pieces):
        """Puts the name's words or pieces into the tables; whether it gave any."""
        words = [w for w in _word_patterns()[0].findall(read) if not _IDEOGRAPH.search(w)]
        given = False
        for w in words:
            found = [w]
            if "-" in w or "'" in w or "\u2019" in w:
                found.append(re.sub("[-'\u2019]", "", w))
                found += re.split("[-'\u2019]", w)
                found += [w.replace("'", "\u2019"), w.replace("\u2019", "'")]  # either apostrophe
            for f in found:
                if sum(c.isalpha() for c in f) >= 2:
                    for spelled in spellings(f):
                        given = True
                        parts.setdefault(spelled, (token, "piece"))
                        if _ARABIC.search(spelled):
                            for p in _ARABIC_PREFIXES:
                                parts.setdefault(p + spelled, (token, "piece"))
        name = "".join(read.split())
        if 2 <= len(name) <= 4 and all(_IDEOGRAPH.match(c) for c in name):
            name = "".join(_simplified(c) for c in name)
            # The family name: the first character, or the first two of a compound family name
            # and of a name of four characters (Chinese 欧阳娜娜, Japanese 高橋一郎).
            families = [name[:2]] if len(name) == 4 or name[:2] in COMPOUND_FAMILIES else [name[:1]]
            for f in families:
                if len(name) > len(f):
                    pieces.setdefault(name[:len(f) + 1], (token, "piece"))
                for t in ZH_TITLES + JA_TITLES:
                    pieces.setdefault(f + t, (token, "piece"))
            return True
        if (_KANA_HANGUL.search(name) or _IDEOGRAPH.search(name)) and len(name) >= 2:
            pieces.setdefault(name, (token, "piece"))
            if len(name) == 3 and all("\uac00" <= c <= "\ud7af" for c in name):
                pieces.setdefault(name[:2], (token, "piece"))  # a Korean family name and given syllable
            return True
        return given and not any(c.isdigit() for c in name)

    def __bool__(self):
        return bool(self.scans)

    def _lookup(self, kind, found):
        """(token, kind) of a found piece, read as the table's keys are."""
        if kind == "parts":
            return self.parts.get(found) or (self.parts.get(found[:-1]) if found.endswith("s") else None)
        key = "".join(_simplified(c) for c in _SKIPPED.sub("", found))
        return (self.pieces if kind == "pieces" else self.wholes).get(key)

    def findings(self, texts, stand_ins=None, first_pass=True):
        """[(token, kind, piece as written)] in the texts, each once, in the order met. `kind`:
        "piece" (of a person's name) or "text" (an entry's text). `stand_ins` is accepted and
        not read: the check reads what was written. `first_pass` False reads every text whole,
        the way the first pass stands in for."""
        out, seen = [], set()
        for text in texts:
            if not text:
                continue
            # Most texts of a clean export hold nothing: the first passes over the text as written
            # tell so without reading it whole.
            if first_pass and not has_mixed_words(text):
                irregular = irregular_at(text, self.arabic)
                if not any(scan.may_hold(text, self.arabic, irregular) for _, scan in self.scans):
                    continue
            read = read_form(text, self.arabic)
            spans = []
            for kind, scan in self.scans:
                for start, end, found in scan.find(read):
                    if kind == "wholes" and not _bounded(read, start, end):
                        continue
                    hit = self._lookup(kind, found)
                    if hit is not None and not _in_token(read, start, end):
                        spans.append((start, end, hit))
            if not spans:
                continue
            # One finding where pieces of the same entry overlap: the longest.
            spans.sort(key=lambda s: (s[0], -s[1]))
            kept, reach = [], {}
            for start, end, hit in spans:
                if reach.get(hit[0], -1) >= end:
                    continue
                reach[hit[0]] = max(reach.get(hit[0], -1), end)
                kept.append((start, end, hit))
            written = _Written(text, read, self.arabic)
            for start, end, (token, kind) in _joined(read, kept, self.initials):
                piece = written.piece(start, end)
                if (token, piece) not in seen:
                    seen.add((token, piece))
                    out.append((token, kind, piece))
        return out


def _in_token(read, start, end):
    """Whether the span lies in a token (read folded): "person" of "[person_7k2q]"."""
    lo = max(0, start - 24)
    return any(m.start() < end and start < m.end() for m in _TOKEN.finditer(read, lo, end + 24))


# What may stand between two pieces of one name for them to be shown as one ("Wei J. Zhang",
# "Zhang, W."): spacing, punctuation, a token, up to two initials.
_BETWEEN = re.compile("(?:[\\s,.\\-_'’]|" + _TOKEN_MARK + ")*(?:[^\\W\\d_]\\.?(?:[\\s,.\\-_]|" + _TOKEN_MARK +
                      ")+){0,2}")
_TITLE_BEFORE = re.compile("(?:dr|prof|professor|mr|mrs|ms|miss|mx|herr|frau|mme|mlle|sr|sra|dott)\\.?[\\s_]*$")
_SPACING_BEFORE = re.compile("[\\s_]*$")


_INITIALS_AFTER = re.compile("[\\s,]*([^\\W\\d_])\\.(?:[\\s\\-]*([^\\W\\d_])\\.)?")
_INITIALS_BEFORE = re.compile("([^\\W\\d_])\\.[\\s\\-]*(?:([^\\W\\d_])\\.[\\s\\-]*)?$")
_POSSESSIVE = re.compile("['’]s(?![^\\W\\d_])")


def _token_before(read, marked, start):
    """Where a token that ends right before `start` (spacing between) begins, or None; of a run
    of tokens, the last."""
    spacing = _SPACING_BEFORE.search(marked, max(0, start - 8), start)
    at = spacing.start() if spacing is not None else start
    if at == 0 or marked[at - 1] != _TOKEN_MARK:
        return None
    for opener in "[\uff3b\u3010\u3014":
        begin = read.rfind(opener, max(0, at - 40), at)
        if begin >= 0 and _TOKEN.fullmatch(read, begin - (begin > 0 and read[begin - 1] == "\\"), at):
            return begin
    return None


def _joined(read, spans, initials):
    """The findings with the pieces of one entry that stand together joined, and what stands
    with a piece taken along (a title or the token right before it, its own initials before or
    after it, a possessive after it), so that each shows as a reader sees it. `read`: the read
    form with tokens kept, `initials`: {token: the initials of its name's words}."""
    marked = _TOKEN.sub(lambda m: _TOKEN_MARK * len(m.group()), read)
    out = []
    for start, end, hit in spans:
        own = initials.get(hit[0], ())
        before = _TITLE_BEFORE.search(read, max(0, start - 24), start)
        token = _token_before(read, marked, start) if before is None else None
        if token is not None:
            start = token
        elif before is None:
            before = _INITIALS_BEFORE.search(read, max(0, start - 8), start)
            if before is not None and not all(g in own for g in before.groups() if g):
                before = None
        if before is not None and (not out or out[-1][1] <= before.start()):
            start = before.start()
        after = _INITIALS_AFTER.match(read, end)
        if after is not None and all(g in own for g in after.groups() if g):
            end = after.end()
        possessive = _POSSESSIVE.match(read, end)
        if possessive is not None:
            end = possessive.end()
        if out and out[-1][2] == hit and 0 <= start - out[-1][1] <= 12:
            gap = _BETWEEN.fullmatch(marked, out[-1][1], start)
            if gap is not None:
                out[-1] = (out[-1][0], max(end, out[-1][1]), hit)
                continue
        out.append((start, end, hit))
    return out


def _bounded(read, start, end):
    """Whether a found text is no part of a longer word: a letter at either end of it has no
    letter beside it."""
    letter = _LETTER_RE.match
    return not ((start > 0 and letter(read[start]) and letter(read[start - 1])) or
                (end < len(read) and letter(read[end - 1]) and letter(read[end])))


_LETTER_RE = re.compile(_LETTER)


class _Written:
    """Maps spans of a text's read form back to the text as written: each end by its line (the
    read form has the text's line feeds) and, in the line, by the shortest prefix that reads as
    far; where the lines do not agree, the read form itself is shown."""

    def __init__(self, text, read, arabic):
        self.text, self.read, self.arabic = text, read, arabic
        self._starts = None  # (offsets of the text's lines, of the read form's lines)

    def piece(self, start, end):
        a, b = self._offset(start, True), self._offset(end, False)
        shown = self.text[a:b] if a is not None and b is not None and a < b else self.read[start:end]
        return " ".join(unicodedata.normalize("NFC", shown).split())

    def _offset(self, at, opening):
        if self._starts is None:
            starts = [[0] + [m.end() for m in re.finditer("\n", t)] for t in (self.text, self.read)]
            self._starts = starts if len(starts[0]) == len(starts[1]) else False
        if not self._starts:
            return None
        text_starts, read_starts = self._starts
        line = bisect.bisect_right(read_starts, at) - 1
        source_start = text_starts[line]
        source_end = text_starts[line + 1] - 1 if line + 1 < len(text_starts) else len(self.text)
        if source_end - source_start > _LONGEST_LINE:
            return None
        source = self.text[source_start:source_end]
        col = at - read_starts[line]
        # The shortest prefix of the line as written that reads as far as the end sought.
        reads_to = lambda i: len(read_form(source[:i], self.arabic))
        found = _first_reaching(reads_to, col + 1, len(source)) - 1 if opening else \
            _first_reaching(reads_to, col, len(source))
        return source_start + max(found, 0)


_LONGEST_LINE = 1 << 16


def _first_reaching(reads_to, length, n):
    """The smallest i in 0..n with reads_to(i) >= length (n where none does)."""
    lo, hi = 0, n
    while lo < hi:
        mid = (lo + hi) // 2
        if reads_to(mid) >= length:
            hi = mid
        else:
            lo = mid + 1
    return lo


_WRITTEN_TOKEN = re.compile(_TOKEN.pattern, re.IGNORECASE)


def _mask_piece(piece):
    """The piece with all but the first letter of each word, or the first character of a
    Chinese, Japanese or Korean piece, as "*"; tokens as written."""
    out, pos = [], 0
    for m in _WRITTEN_TOKEN.finditer(piece):
        out += [_mask_text(piece[pos:m.start()]), m.group()]
        pos = m.end()
    out.append(_mask_text(piece[pos:]))
    return "".join(out)


def _mask_text(piece):
    # Marks set on letters (Hebrew points, Arabic vowels) are left out: a mark between two letters
    # would otherwise keep the letter after it in the clear.
    piece = "".join(c for c in piece if not unicodedata.combining(c))
    if re.search("[" + _SPACELESS + "]", piece):
        first = next((i for i, c in enumerate(piece) if not c.isspace()), 0)
        return piece[:first + 1] + "".join(c if c.isspace() else "*" for c in piece[first + 1:])
    return _word_patterns()[1].sub("*", piece)


def warnings(entries, texts, stand_ins=None):
    """One warning per piece of a name, and per entry whose text is left, found in the texts;
    named by the entry's token."""
    check = ResidualCheck(entries)
    if not check:
        return []
    return _warnings_of(check.findings(texts))


def _warnings_of(findings):
    out = []
    for token, kind, piece in findings:
        warning = PIECE_WARNING.format(token=token, piece=_mask_piece(piece)) if kind == "piece" \
            else TEXT_WARNING.format(token=token)
        if warning not in out:
            out.append(warning)
    return out


# A text is cut into runs read apart only where a line begins with "#" (a heading of the
# export): no key of a name holds it and nothing a finding takes along reaches over it, so the
# runs give the findings of the whole. Texts shorter than this are not cut.
_CUT_FROM = 1 << 20


def _runs(texts, count):
    """The texts in `count` groups of about equal length, in order, a long text cut where a line
    begins with "#" (see _CUT_FROM); the findings of the groups one after another are the
    findings of the texts."""
    total = sum(len(t or "") for t in texts)
    share = max(total // count, 1)
    pieces = []
    for text in texts:
        text = text or ""
        if len(text) < max(_CUT_FROM, share):
            pieces.append(text)
            continue
        pos = 0
        while len(text) - pos > share:
            cut = text.find("\n#", pos + share)
            if cut < 0:
                break
            pieces.append(text[pos:cut + 1])
            pos = cut + 1
        pieces.append(text[pos:])
    groups, size = [[]], 0
    for piece in pieces:
        if size >= share * len(groups) and len(groups) < count:
            groups.append([])
        groups[-1].append(piece)
        size += len(piece)
    return groups


def readers():
    """How many processes read an export at once (its pages, its output): one per core this
    process may run on, at most four."""
    try:
        return max(1, min(4, len(os.sched_getaffinity(0))))
    except (AttributeError, OSError):
        return max(1, min(4, os.cpu_count() or 1))


class Running:
    """The check of `start`, running in child processes (redact_child); `result()` waits for its
    warnings."""

    def __init__(self, entries, texts, children=()):
        self.entries, self.texts, self.children = entries, texts, list(children)

    def discard(self):
        """Ends the children, their answers unread."""
        children, self.children = self.children, []
        for child in children:
            child.discard(stop=True)

    def result(self):
        if not self.children:
            return warnings(self.entries, self.texts())
        findings, failed = [], False
        for child in self.children:
            data = child.read()
            try:
                found = json.loads(data.decode("utf-8")) if data is not None else None
            except ValueError:
                found = None
            if isinstance(found, list) and all(isinstance(f, list) and len(f) == 3 and all(isinstance(x, str)
                                                                                       for x in f) for f in found):
                findings += [tuple(f) for f in found]
            else:
                failed = True
        if failed:
            # A child failed: the check runs here, so no export goes out unchecked.
            return warnings(self.entries, self.texts())
        seen, out = set(), []
        for token, kind, piece in findings:
            if (token, piece) not in seen:
                seen.add((token, piece))
                out.append((token, kind, piece))
        return _warnings_of(out)


def start(entries, texts, stand_ins=None):
    """Starts the check of the texts that `texts()` gives in child processes of their own (one
    per core, each reading a run of the texts, see _runs), so that they read the output while
    this process runs its other checks; where no child can be made it runs at `result()`."""
    entries = [e for e in entries if e.enabled]
    if not entries:
        return Running(entries, texts)
    check, groups = None, None
    count = readers()
    try:
        if count > 1:
            check = ResidualCheck(entries)
            if not check:
                return Running(entries, texts)
            groups = _runs(texts(), count)
            if any("#" in key for table in (check.parts, check.pieces, check.wholes) for key in table):
                groups = None  # a key that holds "#" may run over a cut
    except Exception:
        groups = None  # read again in the child, whose failure is handled there

    def findings(mine):
        found = (check or ResidualCheck(entries)).findings(mine() if callable(mine) else mine)
        return json.dumps(found, ensure_ascii=False).encode("utf-8")

    children = []
    for group in groups or [texts]:
        child = redact_child.start(lambda group=group: findings(group))
        if child is None:  # some could not be started: the check runs at result()
            for started in children:
                started.discard()
            return Running(entries, texts)
        children.append(child)
    return Running(entries, texts, children)


# ------------------------------------------------------------------ reading the output back

_XML_TAG = re.compile(r"<(/?)([A-Za-z_][\w.:-]*)[^>]*?(/?)>")
_ENTITY = re.compile(r"&(#x[0-9A-Fa-f]+|#[0-9]+|amp|lt|gt|quot|apos);")
_NAMED = {"amp": "&", "lt": "<", "gt": ">", "quot": '"', "apos": "'"}


def xml_text(xml):
    """The text of an XML part as a reader sees it: a paragraph end, a line break or the end of
    any element outside WordprocessingML runs starts a new line, run boundaries join."""
    def tag(m):
        closing, name = m.group(1), m.group(2)
        if name in ("w:br", "w:cr") or (closing and name == "w:p"):
            return "\n"
        if name == "w:tab":
            return "\t"
        if closing and not name.startswith("w:"):
            return "\n"
        return ""

    def entity(m):
        ref = m.group(1)
        if ref.startswith("#x"):
            return chr(int(ref[2:], 16))
        if ref.startswith("#"):
            return chr(int(ref[1:]))
        return _NAMED[ref]

    return _ENTITY.sub(entity, _XML_TAG.sub(tag, xml))


def docx_texts(path):
    """The text of every part of a .docx file (the body, its metadata and any other XML part),
    as an independent reader sees it, each part's name first; a part of another kind is read as
    text too, so that nothing it holds goes unread."""
    out = []
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            out.append(name)
            data = z.read(name)
            if name.endswith(".xml") or name.endswith(".rels"):
                out.append(xml_text(data.decode("utf-8", "replace")))
            else:
                out.append(data.decode("utf-8", "replace"))
    return out


def folder_texts(path):
    """The folder's name, and every file's name and text under it."""
    out = [os.path.basename(os.path.normpath(path))]
    for folder, dirs, files in os.walk(path):
        dirs.sort()
        out += sorted(dirs)
        for name in sorted(files):
            out.append(name)
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                out.append(f.read())
    return out
