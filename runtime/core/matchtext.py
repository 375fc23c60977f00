"""Text as a quotation is compared with a page.

`fold` is the one fold: compatibility forms as their plain letters (full-width forms, ligatures
such as "ﬁ"), the evidence search's white space and full lower-case mapping, white-space runs as
one space; soft hyphens and zero-width characters dropped, a word hyphenated at a line break (or
written with a hyphen) as one word; apostrophes dropped inside a word ("aren’t" is "arent"),
quotation marks and dashes as word breaks. Diacritics are kept. Word boundaries are kept: "not
able" never reads as "notable".

`words` cuts folded text into the units a quotation is compared by: each run of letters and
digits, and each CJK character on its own (CJK text has no spaces to keep, so a passage broken
between two characters reads as one). Punctuation is no unit: a quotation may end with a comma
where its page has a full stop."""

import re
import unicodedata

from core.embedding import WHITE_SPACE

_DROPPED = str.maketrans(dict.fromkeys([0xad, 0x200b, 0x200c, 0x200d, 0x2060, 0xfeff]))
_SPACE = str.maketrans(dict.fromkeys(WHITE_SPACE, " "))
_HYPHEN = "-\u2010\u2011"
# A hyphen that joins two letters, with or without a line break after it.
_JOINING_HYPHEN = re.compile(rf"(?<=[^\W\d_])[{_HYPHEN}][ \t]*(?:\n[ \t]*)?(?=[^\W\d_])")
_APOSTROPHE = re.compile(r"(?<=\w)['\u2019\u02bc](?=\w)")
_BREAKS = str.maketrans(dict.fromkeys(
    [*map(ord, "\"'`\u2018\u2019\u201a\u201b\u2032\u201c\u201d\u201e\u201f\u2033\u300c\u300d\u300e\u300f\u00ab\u00bb"),
     *range(0x2012, 0x2016), 0x2212, 0x2e3a, 0x2e3b], " "))

CJK_RANGES = "\u3040-\u30ff\u31f0-\u31ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\U00020000-\U0002fa1f"
_WORD = re.compile(rf"[{CJK_RANGES}]|[^\W_{CJK_RANGES}]+")
_CJK_SPANS = ((0x3040, 0x30ff), (0x31f0, 0x31ff), (0x3400, 0x4dbf), (0x4e00, 0x9fff), (0xf900, 0xfaff),
              (0x20000, 0x2fa1f))


def fold(text):
    """The text as matching compares it (see the module's note)."""
    t = unicodedata.normalize("NFKC", text or "").translate(_DROPPED).lower()
    if "-" in t or "\u2010" in t or "\u2011" in t:
        t = _JOINING_HYPHEN.sub("", t).replace("--", " ")
    if "'" in t or "\u2019" in t or "\u02bc" in t:
        t = _APOSTROPHE.sub("", t)
    return " ".join(t.translate(_BREAKS).translate(_SPACE).split())


def words(text):
    """The units of folded text, in order: letter-and-digit runs and single CJK characters."""
    return _WORD.findall(text)


def is_cjk(unit):
    """Whether a unit (its first character) is CJK."""
    c = ord(unit[0]) if unit else 0
    return any(lo <= c <= hi for lo, hi in _CJK_SPANS)
