"""The forms and spellings in which scholarly text writes a person's name of the dictionary, as
the matching takes them: the forms of name_parts, the spellings of letters with marks (ü, ue,
u), Arabic prefixes, e-mail addresses, and how a family name standing alone is read (a
possessive, "et al.", a plural, the word after it).
"""

import itertools
import re
import unicodedata

from core import name_parts
from core.redact_reading import fold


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


# How people and tools write letters with marks in plain letters: German, Hungarian, Scandinavian
# and ligature spellings (Müller as Mueller, Erdős as Erdoes, Ørsted as Oersted, Åberg as Aaberg,
# Strauß as Strauss), and every Latin or Greek letter without its mark (Muller, Orsted, Aberg,
# José as Jose; Παπαδόπουλος as Παπαδοπουλος, as Greek capitals are written); ё as е.
_EXPANDED = str.maketrans({"ä": "ae", "ö": "oe", "ü": "ue", "Ä": "Ae", "Ö": "Oe", "Ü": "Ue", "ß": "ss", "ẞ": "SS",
                           "ő": "oe", "Ő": "Oe", "ű": "ue", "Ű": "Ue",
                           "ø": "oe", "Ø": "Oe", "å": "aa", "Å": "Aa", "æ": "ae", "Æ": "Ae", "œ": "oe", "Œ": "Oe"})
# Letters written one for another by tools that lack one of them: the Hungarian double acute as
# the German umlaut (Erdős as Erdös), the Romanian comma below as the cedilla and back (Ștefan as
# Ştefan, which older fonts and keyboards give).
_LOOKALIKE = str.maketrans({"ő": "ö", "Ő": "Ö", "ű": "ü", "Ű": "Ü", "ș": "ş", "ş": "ș", "Ș": "Ş", "Ş": "Ș",
                            "ț": "ţ", "ţ": "ț", "Ț": "Ţ", "Ţ": "Ț"})
_PLAIN = str.maketrans({"ß": "ss", "ẞ": "SS", "ø": "o", "Ø": "O", "æ": "ae", "Æ": "Ae", "œ": "oe", "Œ": "Oe",
                        "ł": "l", "Ł": "L", "đ": "d", "Đ": "D", "ð": "d", "Ð": "D", "þ": "th", "Þ": "Th", "ı": "i",
                        "ё": "е", "Ё": "Е"})
_MARKED_LATIN = re.compile("[\u00c0-\u024f\u1e00-\u1eff\u0401\u0451\u0386-\u03ce\u1f00-\u1fff]")
_GREEK = re.compile("[\u0391-\u03c9]")
# A German vowel written out, for a name typed without its mark ("Mueller" for Müller).
_WRITTEN_OUT = re.compile("([AaOoUu])e")
_UMLAUT = {"A": "Ä", "a": "ä", "O": "Ö", "o": "ö", "U": "Ü", "u": "ü"}
# Arabic words take the conjunctions و and ف, the prepositions ب, ل and ك, and the article ال
# before them, written as one word ("والأحمد", "بالأحمد", "للأحمد").
_ARABIC_LETTER = re.compile("[\u0621-\u064a\u0671-\u06d3]")
_ARABIC_PREFIXES = ("و", "ف", "ب", "ل", "ك", "وب", "ول", "فب", "فل", "وك")


def _plain_latin(text):
    """Latin and Greek letters without their marks, the other letters as they are."""
    text = text.translate(_PLAIN)
    out = []
    for ch in text:
        if _MARKED_LATIN.match(ch):
            base = "".join(c for c in unicodedata.normalize("NFD", ch) if not unicodedata.combining(c))
            out.append(base if base.isascii() or ch in "ёЁ" or _GREEK.fullmatch(base) else ch)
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


# A name's words with marks, some written with them and some without ("Jose Müller", "José
# Muller" for José Müller): looked for where the name has at most this many such words.
_SPELT_APART_WORDS = 3
_WORD_SPLIT = re.compile(r"([^\W\d_]+)")


def _spelt_apart(text):
    """The spellings of a text whose words with marks are each written with them or without, one
    word differently from another (the spellings of the whole are other_spellings')."""
    parts = _WORD_SPLIT.split(text)
    marked = [i for i in range(1, len(parts), 2) if not parts[i].isascii()]
    if not 2 <= len(marked) <= _SPELT_APART_WORDS:
        return []
    out = []
    for choice in itertools.product(*[list(dict.fromkeys([parts[i], _plain_latin(parts[i])])) for i in marked]):
        spelt = list(parts)
        for i, word in zip(marked, choice):
            spelt[i] = word
        out.append("".join(spelt))
    return out


def address_stems(text):
    """(stems the local part of a person's address may contain, stems it may be): those of
    name_parts.address_stems, and the family name alone in each of its spellings, of
    _FAMILY_ALONE letters or more ("oetiker@ee.ethz.ch", "mueller@uni.de")."""
    inside, whole = name_parts.address_stems(text)
    for name in name_parts.family_names((text or "").strip()):
        for written in [name, *other_spellings(name)]:
            stem = name_parts.address_letters(written)
            if len(stem) >= _FAMILY_ALONE:
                whole.append(stem)
    return inside, list(dict.fromkeys(whole))


def other_spellings(text, prefixed=True):
    """The other ways a text is written by people and tools that lack its letters: with marks
    written out, left off or written as a letter like them (Mueller and Muller for Müller, Müller
    for Mueller, Erdös for Erdős, Ştefan for Ștefan), each word of a name its own way (Jose
    Müller for José Müller), and with
    `prefixed` an Arabic word with the prefixes it takes (a text of the dictionary, a family
    name; not every other form of a name, which would multiply them). The text itself left out."""
    text = unicodedata.normalize("NFC", text or "")
    out = []
    if not text.isascii():
        out += [_plain_latin(text.translate(_EXPANDED)), _plain_latin(text), text.translate(_LOOKALIKE)]
        out += _spelt_apart(text)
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
# Anna Müller"), unless it opens the sentence ("In Müller's view"), is a title written without its
# stop before it ("met Herr Mueller", "Mr Smith"), or is what an institution is named with after a
# person ("the Zhang Lab": Matcher._beside_a_name).
_WORD_AFTER = re.compile(r"(?:[^\S\n]+|[^\S\n]*\n[^\S\n]*)([^\W\d_][^\W\d_'’\-]*)")
_WORD_BEFORE = re.compile(r"([^\W\d_][^\W\d_'’\-]*)[^\S\n]+$")
_TITLE_BEFORE = frozenset(t.rstrip(".").lower() for t in name_parts.LATIN_TITLES)
_NAMED_AFTER = frozenset("lab laboratory group team center centre institute school foundation prize award building hall "
                         "family papers collection archive archives street road house college".split())
_FAMILY_ALONE = 4  # letters a family name needs to stand alone, with a capital or in a file name
_PLURAL_FROM = 3  # letters a name needs before a plural or genitive "s" of its own
