"""The page gate: one check of the text a page is stored with, whichever reader made it (a PDF's
text layer, OCR, a decoder, an office reader, a speech transcript).

It looks at the text itself, never at how it was read, and asks whether it reads as text of some
script:
- no NUL characters beyond a stray one (text in a wide encoding read as a narrower one);
- no replacement characters, private-use glyphs or control characters beyond a small share
  (glyphs a font or a decoder could not map to text);
- no runs of Latin-1 letters standing for the letters of another script (a font without a map
  to text whose codes are a Cyrillic or Greek code page's, as a TeX Type 3 font gives them; text
  in a single-byte code page read as another);
- no pairs of Latin-1 characters standing for UTF-8 bytes (UTF-8 read as a single-byte code
  page);
- letters of the script the page was found to be written in, where OCR found it and had no
  model of that script to read it with: a page of Cyrillic read by a model of other letters
  comes out as Latin and CJK junk.

judge() answers None for text that passes, else a Verdict with the cause's stable name, which
the import words in the interface's language (UNREAD_CAUSES). judge_page() judges a page record
of the engines (its blocks' text, and the script it was found to be written in). The engine
calls mark_pages() on every page of a run before it writes them, and the store judges each page
again as it stores it: a page is reported passed only when its stored text passed here.
"""

import re
import unicodedata

# The stable names of why a page's text failed the gate; the interface words each one.
NUL_CHARACTERS = "text_nul_characters"
UNMAPPED_GLYPHS = "text_unmapped_glyphs"
UNMAPPED_LETTERS = "text_unmapped_letters"
MISDECODED_UTF8 = "text_misdecoded_utf8"
WRONG_SCRIPT = "text_wrong_script"
CAUSES = (NUL_CHARACTERS, UNMAPPED_GLYPHS, UNMAPPED_LETTERS, MISDECODED_UTF8, WRONG_SCRIPT)

# NUL characters: more than this share of the visible characters, and at least NUL_MIN.
NUL_SHARE = 0.01
NUL_MIN = 2
# Replacement characters, private-use glyphs and control characters inside words: more than this
# share of the visible characters, and at least BAD_MIN of them (a few unmapped symbols on a page
# of text stay within it); or, wherever they stand, more than BAD_ALONE_SHARE of them (a page of
# nothing else). Such glyphs standing alone are a figure or a formula drawn with a font's glyphs
# (a picture of line segments, large delimiters), beside text that reads.
BAD_SHARE = 0.03
BAD_MIN = 5
BAD_ALONE_SHARE = 0.5
# A word (a run of three letters or more) is of Latin-1 letters standing for others when this
# share of its letters lies in À..ÿ (a word of Cyrillic or Greek so read has all of them); a page
# fails with MOJIBAKE_MIN such words, whatever else it holds (an index of Latin terms under a
# heading of such words). No French, German, Icelandic or Portuguese word reaches three quarters
# (été, æði, ação, größe).
MOJIBAKE_LETTERS = 0.75
MOJIBAKE_MIN = 2
MOJIBAKE_SHARE = 0.0
# UTF-8 read as Latin-1 or Windows-1252: a lead byte's letter (Â..ô) followed by a continuation
# byte's character, which no language writes; a page fails with UTF8_PAIRS_MIN such pairs that
# are UTF8_PAIRS_SHARE of its visible characters (German text read so holds 1 %, with one pair
# an umlaut).
UTF8_PAIRS_MIN = 4
UTF8_PAIRS_SHARE = 0.005
# A page found to be written in one script fails when fewer than this share of its letters are
# of that script, once it holds SCRIPT_LETTERS_MIN letters.
SCRIPT_SHARE = 0.5
SCRIPT_LETTERS_MIN = 20

_WORD = re.compile(r"[^\W\d_]{3,}")
# The characters Windows-1252 puts at 0x80..0x9F, as continuation bytes of UTF-8 read by it.
_CP1252_HIGH = "€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ"
_UTF8_PAIR = re.compile("[\u00c2-\u00f4][\u0080-\u00bf" + re.escape(_CP1252_HIGH) + "]")


class Verdict:
    """Why a page's text failed: `cause` (one of CAUSES), and the script the page was found to be
    written in for WRONG_SCRIPT."""

    def __init__(self, cause, script=None):
        self.cause, self.script = cause, script

    def as_record(self):
        out = {"cause": self.cause}
        if self.script:
            out["script"] = self.script
        return out

    def __repr__(self):
        return f"Verdict({self.cause!r}, {self.script!r})"


# Scripts by code point: (first, last, name) of the letters of each, in code point order.
_SCRIPT_RANGES = (
    (0x0041, 0x024F, "Latin"), (0x0370, 0x03FF, "Greek"), (0x0400, 0x052F, "Cyrillic"),
    (0x0530, 0x058F, "Armenian"), (0x0590, 0x05FF, "Hebrew"), (0x0600, 0x06FF, "Arabic"),
    (0x0700, 0x074F, "Syriac"), (0x0750, 0x077F, "Arabic"), (0x0780, 0x07BF, "Thaana"),
    (0x08A0, 0x08FF, "Arabic"), (0x0900, 0x097F, "Devanagari"), (0x0980, 0x09FF, "Bengali"),
    (0x0A00, 0x0DFF, "Indic"), (0x0E00, 0x0E7F, "Thai"), (0x0E80, 0x0EFF, "Lao"),
    (0x0F00, 0x0FFF, "Tibetan"), (0x1000, 0x109F, "Myanmar"), (0x10A0, 0x10FF, "Georgian"),
    (0x1100, 0x11FF, "Hangul"), (0x1200, 0x139F, "Ethiopic"), (0x1E00, 0x1EFF, "Latin"),
    (0x1F00, 0x1FFF, "Greek"), (0x3040, 0x30FF, "Kana"), (0x3130, 0x318F, "Hangul"),
    (0x31F0, 0x31FF, "Kana"), (0x3400, 0x4DBF, "Han"), (0x4E00, 0x9FFF, "Han"),
    (0xAC00, 0xD7AF, "Hangul"), (0xF900, 0xFAFF, "Han"), (0xFB1D, 0xFB4F, "Hebrew"),
    (0xFB50, 0xFDFF, "Arabic"), (0xFE70, 0xFEFF, "Arabic"), (0xFF21, 0xFF5A, "Latin"),
    (0xFF66, 0xFF9F, "Kana"), (0x20000, 0x3FFFF, "Han"),
)
_STARTS = [r[0] for r in _SCRIPT_RANGES]

# The letters a page of a script (as OCR's detection names it) is written in.
SCRIPT_LETTERS = {
    "Latin": {"Latin"}, "Cyrillic": {"Cyrillic"}, "Greek": {"Greek"}, "Hangul": {"Hangul", "Han"},
    "Korean": {"Hangul", "Han"}, "Arabic": {"Arabic"}, "Hebrew": {"Hebrew"},
    "Han": {"Han", "Kana"}, "Japanese": {"Han", "Kana"}, "Katakana": {"Han", "Kana"},
    "Hiragana": {"Han", "Kana"}, "Devanagari": {"Devanagari"}, "Bengali": {"Bengali"},
    "Thai": {"Thai"}, "Armenian": {"Armenian"}, "Georgian": {"Georgian"}, "Ethiopic": {"Ethiopic"},
}


def script_of(ch):
    """The script of a letter by its code point (None for a character outside the table)."""
    import bisect
    cp = ord(ch)
    i = bisect.bisect_right(_STARTS, cp) - 1
    if i >= 0:
        first, last, name = _SCRIPT_RANGES[i]
        if first <= cp <= last:
            if name == "Latin" and cp < 0x00C0 and not ("A" <= ch <= "Z" or "a" <= ch <= "z"):
                return None
            return name
    return None


def _bad(ch):
    """A replacement character, a private-use glyph or a control character (not a line end, a
    tab or a form feed)."""
    cp = ord(ch)
    if ch == "\ufffd" or 0xE000 <= cp <= 0xF8FF or cp >= 0xF0000:
        return True
    return (cp < 0x20 and ch not in "\t\n\r\f\x00") or 0x7F <= cp <= 0x9F


# The characters _bad() is true of, for finding them without a look at every character.
_BAD_CHAR = re.compile("[\ufffd\ue000-\uf8ff\U000f0000-\U0010ffff\x01-\x08\x0b\x0e-\x1f\x7f-\x9f]")


def _bad_glyphs(text):
    """(glyphs that are no text, those of them inside words): replacement characters, private-use
    glyphs and control characters; inside a word when a letter stands beside them, or when they
    are private-use glyphs beside each other (a word set in glyphs a font maps to no text). A
    figure or a formula drawn with a font's glyphs leaves them standing alone."""
    bad = in_words = 0
    last = len(text) - 1
    for m in _BAD_CHAR.finditer(text):
        i = m.start()
        c = text[i]
        bad += 1
        before = text[i - 1] if i else " "
        after = text[i + 1] if i < last else " "
        if before.isalpha() or after.isalpha() or (_private(c) and (_private(before) or _private(after))):
            in_words += 1
    return bad, in_words


def _private(ch):
    cp = ord(ch)
    return 0xE000 <= cp <= 0xF8FF or cp >= 0xF0000


def _latin1_letter(ch):
    return "\u00c0" <= ch <= "\u00ff" and ch not in "\u00d7\u00f7"


# The Latin-1 letters (_latin1_letter) and white space (str.isspace), found without a look at
# every character.
_LATIN1_LETTER = re.compile("[\u00c0-\u00d6\u00d8-\u00f6\u00f8-\u00ff]")
_SPACE = re.compile(r"\s")


# A line (a title, a heading) is judged by the same rules with the counts a line can reach: two
# words of Latin-1 letters standing for others that are half its words, two pairs of UTF-8 read
# as single bytes, two glyphs that are no text.
LINE_MIN = 2
LINE_MOJIBAKE_SHARE = 0.5


def judge(text, script=None, line=False):
    """None when `text` reads as text of some script, else the Verdict saying why not. `script` is
    the script the page was found to be written in (OCR's detection, SCRIPT_LETTERS), if known;
    `line` judges a line of text (a title) by the counts a line can reach (LINE_MIN)."""
    if not text:
        return None
    visible = len(text) - len(_SPACE.findall(text))
    if not visible:
        return None
    least = LINE_MIN if line else None
    nul = text.count("\x00")
    if nul >= (least or NUL_MIN) and nul > NUL_SHARE * visible:
        return Verdict(NUL_CHARACTERS)
    pairs = len(_UTF8_PAIR.findall(text))
    if pairs >= (least or UTF8_PAIRS_MIN) and pairs >= UTF8_PAIRS_SHARE * visible:
        return Verdict(MISDECODED_UTF8)
    bad, in_words = _bad_glyphs(text)
    if (in_words >= (least or BAD_MIN) and in_words > BAD_SHARE * visible) or bad > BAD_ALONE_SHARE * visible:
        return Verdict(UNMAPPED_GLYPHS)
    # A word of Latin-1 letters standing for others needs a Latin-1 letter.
    words = _WORD.findall(text) if _LATIN1_LETTER.search(text) else None
    if words:
        foreign = sum(1 for w in words if sum(1 for c in w if _latin1_letter(c)) >= MOJIBAKE_LETTERS * len(w))
        share = LINE_MOJIBAKE_SHARE if line else MOJIBAKE_SHARE
        if foreign >= (least or MOJIBAKE_MIN) and foreign >= share * len(words):
            return Verdict(UNMAPPED_LETTERS)
    wanted = SCRIPT_LETTERS.get(script or "")
    if wanted:
        letters = [script_of(c) for c in text if c.isalpha()]
        letters = [s for s in letters if s is not None]
        if len(letters) >= SCRIPT_LETTERS_MIN and sum(1 for s in letters if s in wanted) < SCRIPT_SHARE * len(letters):
            return Verdict(WRONG_SCRIPT, script)
    return None


def page_text(rec):
    """The text a page record would be stored with: its blocks' texts in composed form (NFC), as
    the store writes them, one block a line."""
    texts = [b.get("content_text") for b in rec.get("blocks", []) if isinstance(b, dict)]
    return unicodedata.normalize("NFC", "\n".join(t for t in texts if isinstance(t, str)))


def judge_page(rec):
    """judge() of a page record: its stored text, and the script OCR found it to be written in
    ("script") when no installed model reads that script ("ocr_missing_model"): models of other
    letters read such a page as junk of their own. A page read by its script's model may hold
    more Latin letters than its own (code, names, a bibliography), and is not asked for them. A
    page whose content could not be extracted has no text to judge (it is listed for that)."""
    if rec.get("unextracted"):
        return None
    script = rec.get("script") if rec.get("ocr") is True and rec.get("ocr_missing_model") else None
    return judge(page_text(rec), script if isinstance(script, str) else None)


def mark_pages(pages):
    """Every page judged: a page whose text fails carries the verdict as "unreadable" ({"cause"}
    and, for WRONG_SCRIPT, "script"); a page that passes carries none. Answers the pages that
    failed."""
    failed = []
    for rec in pages:
        verdict = judge_page(rec)
        if verdict is None:
            rec.pop("unreadable", None)
        else:
            rec["unreadable"] = verdict.as_record()
            failed.append(rec)
    return failed
