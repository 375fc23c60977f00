"""Mainland mobile and identity numbers in a text, in their common spellings (full-width digits,
groups with blanks or hyphens), for the redaction scan and the checks after an export.
"""

import re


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
