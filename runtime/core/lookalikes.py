"""Letters of one script written for the like-looking letters of another inside one word, read
as the letters of the word's own script: the Ukrainian "і" for the Latin "i" ("Tobіas Oetіker",
as a translation's converter wrote a whole manual), a Latin "a" or "o" in a Cyrillic name typed
on the other keyboard, Greek capitals in a Latin one. The dictionary's matching reads text so, and
so does the comparison of a quotation with its page."""

import functools
import re
import unicodedata


# In a word of two scripts the letters read as those of the script its other letters are of; a
# word of one script reads as it is written. (Latin, Cyrillic, Greek) of each letter.
_LOOKALIKE_ROWS = ("aаα", "AАΑ", "BВΒ", "cс-", "CС-", "eе-", "EЕΕ", "hһ-", "HНΗ", "iіι", "IІΙ", "jј-", "JЈ-", "k-κ",
                   "KКΚ", "MМΜ", "N-Ν", "oоο", "OОΟ", "pрρ", "PРΡ", "sѕ-", "SЅ-", "TТΤ", "u-υ", "v-ν", "xхχ", "XХΧ",
                   "yу-", "YУΥ", "Z-Ζ", "dԁ-", "qԛ-", "QԚ-", "wԝ-", "WԜ-", "ëё-", "ËЁ-", "ïї-", "ÏЇ-")
_SCRIPT_OF = re.compile("([A-Za-z\u00c0-\u00d6\u00d8-\u00f6\u00f8-\u024f\u1e00-\u1eff])|"
                        "([\u0400-\u052f])|([\u0370-\u03ff\u1f00-\u1fff])")
# Any Cyrillic or Greek letter, written as what it is not: the engine searches a negated class
# far faster than one of three ranges.
_OTHER_SCRIPTS = re.compile("[^\x00-\u036f\u0530-\u1eff\u2000-\U0010ffff]")
_LATIN_CLASS = "A-Za-z\u00c0-\u00d6\u00d8-\u00f6\u00f8-\u024f\u1e00-\u1eff"
OTHER_SCRIPTS_CLASS = "\u0370-\u03ff\u0400-\u052f\u1f00-\u1fff"
# Where a letter of one script stands beside one of another: each pattern begins with the
# letters of one side, which the engine skips to at once where they are few; the side is chosen
# by the text's count of ASCII letters. (A Cyrillic letter beside a Greek one is looked for only
# where Latin letters are many.)
_MEETS = (re.compile("[" + _LATIN_CLASS + "](?:(?=[" + OTHER_SCRIPTS_CLASS + "])|(?<=[" + OTHER_SCRIPTS_CLASS +
                     "].))"),
          re.compile("[" + OTHER_SCRIPTS_CLASS + "](?:(?=[" + _LATIN_CLASS + "])|(?<=[" + _LATIN_CLASS + "].)|"
                     "(?<=[\u0400-\u052f])(?=[\u0370-\u03ff\u1f00-\u1fff])|"
                     "(?<=[\u0370-\u03ff\u1f00-\u1fff])(?=[\u0400-\u052f]))"))
_NOT_ASCII_LETTER = bytes(c for c in range(256) if not (65 <= c <= 90 or 97 <= c <= 122))


@functools.lru_cache(maxsize=None)
def _lookalikes():
    """([{letter: its like-looking letter of script s} for s in Latin, Cyrillic, Greek],
    the letters that have a like-looking one in another script)."""
    into = [{}, {}, {}]
    for row in _LOOKALIKE_ROWS:
        for s, target in enumerate(row):
            if target != "-":
                into[s].update({c: target for c in row if c not in ("-", target)})
    return into, frozenset(c for row in _LOOKALIKE_ROWS for c in row if c != "-")


def _script(ch):
    m = _SCRIPT_OF.match(ch)
    return None if m is None else m.lastindex - 1


def _word_unmixed(word):
    """A word of letters of two or three scripts, with each letter that looks like one of the
    script most of its other letters are of written as that one; the word where none is."""
    into, alike = _lookalikes()
    own, every = [0, 0, 0], [0, 0, 0]
    for ch in word:
        s = _script(ch)
        if s is not None:
            every[s] += 1
            own[s] += ch not in alike
    for counts in (own, every):
        best = max(counts)
        if best and counts.count(best) == 1:
            target = into[counts.index(best)]
            return "".join(target.get(ch, ch) for ch in word)
    return word


def _in_word(ch):
    return ch.isalpha() or unicodedata.combining(ch)


def unmixed(text):
    """The text with its words of two scripts read as one (_word_unmixed); one character for one,
    the text itself where it holds none."""
    if text.isascii() or _OTHER_SCRIPTS.search(text) is None:
        return text
    latin = len(text.encode("ascii", "ignore").translate(None, _NOT_ASCII_LETTER))
    meets = _MEETS[1] if 2 * latin > len(text) else _MEETS[0]
    out, last, pos = [], 0, 0
    while True:
        m = meets.search(text, pos)
        if m is None:
            break
        start = m.start()
        while start > last and _in_word(text[start - 1]):
            start -= 1
        end = m.end()
        while end < len(text) and _in_word(text[end]):
            end += 1
        word = text[start:end]
        read = _word_unmixed(word)
        if read != word:
            out += [text[last:start], read]
            last = end
        pos = end
    if not out:
        return text
    out.append(text[last:])
    return "".join(out)
