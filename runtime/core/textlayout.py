"""Text blocks from the layout of a page: words with boxes, grouped in lines and blocks.

Both readers of page text feed this module: the PDF text layer (poppler's `pdftotext
-bbox-layout`, which gives flows, blocks, lines and words with boxes) and OCR (tesseract's TSV,
which gives blocks, paragraphs, lines and words with boxes). Both are turned into the same
raw layout, a list of blocks, each a list of lines, each a list of words (text, x0, y0, x1, y1),
and `layout_blocks` makes the page's text blocks from it, with one joining rule (`join_text`):

- within a line, two CJK characters (ideographs, kana, CJK punctuation) are joined with nothing
  between them unless the page leaves a word space between them (on a page read by OCR, whose
  boxes hold only a character's ink, a gap that would hold a character), and so are pieces that
  touch on the page; other neighbours with a space (between CJK and Latin only when the gap on
  the page is wide enough to be one);
- at a line break, nothing between a CJK character and its neighbour, a space between Latin
  words; a soft hyphen ends a split word (dropped, joined), and a plain hyphen before a
  lower-case letter is dropped as well, unless the page writes the hyphenated form elsewhere
  on one line (then it is a compound: kept, joined without a space).

A block set in vertical lines (CJK written top-down, its lines from right to left) is read
turned a quarter left, so that its lines run across and follow one another down; its boxes
are turned back.

A block is one paragraph: a poppler or tesseract block is cut into paragraphs where the line
pitch opens up, where a line is indented after an unindented one, or after a short line that
ends a sentence; the blocks of one paragraph that poppler gives apart (one a line, or the rest
of a run-in heading's line) are put back together first, and a section number that poppler
gives apart from its heading on the same line ("1.2" | "Organization as author") goes with it. A line's size is that of the words
that take most of its room. Lines of a larger size than the page's body text are headings;
lines that hold cells apart by wide gaps, aligned with their neighbours, are table rows, one
block each (a gap after a comma, stretched by justification, is wider before it parts cells).

Text is stored as a reader reads it: the compatibility ligatures U+FB00-U+FB06 and the Arabic
presentation forms are folded to their letters (NFKC of those characters only), control characters that name no character are
dropped, and a line that holds right-to-left letters (Arabic, Persian, Hebrew) is put in logical
order from the order the PDF draws it in by the bidirectional algorithm's rules (bidi.py); the
line is read right to left when the letters at both its ends are, and as its page otherwise;
`text_direction` tells the page's direction.

When the box layout cannot be read as XML (one unmappable glyph makes poppler write characters
XML forbids), `read_bbox_layout` strips those characters, or failing that reads the words
leniently, and says that it repaired the layer; `plain_blocks` makes paragraph blocks from the
plain text layer when no layout is left at all.
"""

import collections
import html
import re
import statistics
import threading
import unicodedata
import xml.etree.ElementTree as ET

from core import bidi

# Versions of the rules above; a run's page cache is kept only for the same version.
LAYOUT_VERSION = 8

SOFT_HYPHEN = "\u00ad"
HYPHENS = ("-", "\u2010")
SENTENCE_END = "。！？!?.…．"
# Marks after which a list goes on (an index entry's page numbers, say).
LIST_COMMA = ",;，；"
# The mark that starts a list item: a bullet, or a number or letter with its stop or brackets,
# before a space; or the reference mark that starts a note in Japanese, with or without one.
LIST_MARK = re.compile(r"(?:[•⋆‣◦▪●○■□►✓–—*]|\d{1,3}[.)．、]|[（(\[]\d{1,3}[)）\]]|[（(][a-z][)）]|[①-⑳])(?:\s|$)|※")

# A section number alone: "2", "1.2", "1.2.3.", "A.1", "IV.", "§ 3", "第三章", "二、".
SECTION_NUMBER = re.compile(r"(?:§\s*)?(?:\d{1,3}(?:\.\d{1,3})*\.?|[A-Z](?:\.\d{1,3})+\.?|[A-Z]\.|[IVXLC]{1,6}\.?"
                            r"|第[一二三四五六七八九十百零〇\d]{1,4}[章节部篇编]|[一二三四五六七八九十]{1,3}、)")

# ---------------------------------------------------------------- thresholds
# Every measure the rules use, in one place. An em is the line's character width (a CJK
# character, or two Latin letters); a pitch is the page's usual distance between line tops.

TOUCH_GAP = 0.08          # ems: pieces closer than this on a line are one word
CJK_LATIN_SPACE_GAP = 0.2  # ems: a gap between CJK and Latin that is a space
CJK_WORD_GAP = 0.3        # ems: a gap between two CJK characters that is a word space
OCR_CJK_WORD_GAP = 1.2    # character pitches: the same, between the ink boxes OCR gives
LETTER_SPACED_MIN = 3     # CJK gaps that wide in one line, half of its CJK gaps or more: spaced out
CELL_GAP = 1.0            # ems: a gap that separates two table cells
PARAGRAPH_PITCH = 1.45    # pitches: a wider line distance starts a paragraph
INDENT_MIN = 1.5          # ems: a first line indented this far starts a paragraph ...
INDENT_FLUSH = 0.5        # ems: ... after a line that starts within this of the margin
SHORT_LINE_END = 3.0      # ems short of the column's end: a sentence ending there ends a paragraph
TITLE_LINE_FILL = 0.6     # share of the column: a shorter line before a new sentence is a title
CJK_BOX = 1.45            # how much higher than its size a CJK font's box may be
SIZE_CHANGE = 0.25        # share of the body size: a change of line height starts a block
HEADING_SIZE = 1.3        # times the body size: a heading
HEADING_MAX_CHARS = 120
REJOIN_PITCH = 1.2        # pitches: blocks this close, in one column, are one block
REJOIN_LEFT = 2.0         # ems: ... when their left edges are this close
INDENT_MAX = 4.0          # ems: ... or the first starts this much further right (an indent)
PITCH_MIN = 0.9           # line sizes: the shortest distance of two lines that counts as a pitch ...
PITCH_MIN_TALL = 0.75     # ... or, on a page where most lines stand closer, this (a producer that gives
                          # each word the box of its font's whole line: LibreOffice sets lines 0.9 of it apart)
PITCH_MAX = 2.5           # line sizes: the longest
SAME_LINE_BASE = 0.3      # line heights: two lines whose bottoms are this close stand on one baseline ...
SAME_LINE_REACH = 2.0     # ... the second starting at most this many line heights after the first
VERTICAL_LINE = 1.5       # times its width: a line of CJK this tall is a vertical line
NOTE_SIZE = 0.92          # times the body size: the largest size of the notes at the foot of a page
EDGE_WORDS = 16           # words (a CJK character counts as one) of a line that may be a running head
TEXT_LAYER_KEPT = 0.9     # share of the plain text layer a repaired layout must keep


# ---------------------------------------------------------------- characters

# The compatibility ligatures of Latin (U+FB00-U+FB06) and the Arabic presentation forms
# (contextual shapes and ligatures of Arabic letters, U+FB50-U+FDFF and U+FE70-U+FEFF, which
# some PDFs store for Persian and Arabic text), each folded by NFKC to the letters a reader
# types: "خرد" is found whether the PDF holds its letters or their shapes.
LIGATURES = {chr(cp): unicodedata.normalize("NFKC", chr(cp))
             for cp in [*range(0xFB00, 0xFB07), *range(0xFB50, 0xFE00), *range(0xFE70, 0xFF00)]
             if unicodedata.normalize("NFKC", chr(cp)) != chr(cp)}
_LIGATURE_CHARS = re.compile("[" + "".join(re.escape(c) for c in sorted(LIGATURES)) + "]")
# Characters XML 1.0 forbids, which poppler writes for glyphs it cannot map.
XML_FORBIDDEN = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff\ud800-\udfff]")
# Controls that name no character (C0 and C1), and the bidi embedding marks poppler's plain text
# wraps right-to-left runs in.
_DROPPED = re.compile("[\x00-\x08\x0b-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069\u200e\u200f]")


def reader_text(text):
    """Text as a reader reads it: the compatibility ligatures and Arabic presentation forms
    folded, invisible controls dropped; every other character kept as it is."""
    text = _DROPPED.sub("", text)
    if _LIGATURE_CHARS.search(text):
        text = "".join(LIGATURES.get(c, c) for c in text)
    return text


def _drawn_word_text(text):
    """reader_text of a word as the box layout gives it. A word with right-to-left letters
    stands there in the order it is drawn, to be turned round later: a ligature of several
    letters (lam-alef) is folded to its letters in that order too, so that they read right
    once the word is turned."""
    if not has_rtl(text):
        return reader_text(text)
    return reader_text("".join(LIGATURES.get(c, c)[::-1] if is_rtl(c) else c for c in text))


def is_rtl(ch):
    """A letter of a script written right to left (Hebrew, Arabic, Syriac, Thaana, N'Ko and
    their presentation forms); not their digits, which are written left to right."""
    cp = ord(ch)
    return ((0x0590 <= cp <= 0x08FF or 0xFB1D <= cp <= 0xFDFF or 0xFE70 <= cp <= 0xFEFF
             or 0x10800 <= cp <= 0x10FFF or 0x1E800 <= cp <= 0x1EFFF) and not ch.isdigit())


def _is_ltr_strong(ch):
    return ch.isalpha() and not is_rtl(ch)


def is_cjk(ch):
    """Ideographs, kana, bopomofo, CJK punctuation and full-width forms; not Hangul, whose
    words are written with spaces."""
    cp = ord(ch)
    return (0x4E00 <= cp <= 0x9FFF or 0x3400 <= cp <= 0x4DBF or 0x20000 <= cp <= 0x3FFFF
            or 0xF900 <= cp <= 0xFAFF or 0x3000 <= cp <= 0x30FF or 0x3100 <= cp <= 0x312F
            or 0x31A0 <= cp <= 0x31FF or 0x3200 <= cp <= 0x33FF or 0xFF00 <= cp <= 0xFFEF
            or 0xFE30 <= cp <= 0xFE4F)


def _char_class(ranges, keep):
    """A regular expression matching exactly the characters of `ranges` (pairs of first and
    last code point) for which keep(ch) holds: the per-character tests above, at the speed of
    the expression engine over whole words."""
    spans, start, prev = [], None, None
    for lo, hi in ranges:
        for cp in range(lo, hi + 1):
            if keep(chr(cp)):
                if start is None or cp != prev + 1:
                    if start is not None:
                        spans.append((start, prev))
                    start = cp
                prev = cp
    if start is not None:
        spans.append((start, prev))
    return re.compile("[" + "".join(re.escape(chr(a)) + ("-" + re.escape(chr(b)) if b > a else "")
                                    for a, b in spans) + "]")


_RTL_CHARS = _char_class([(0x0590, 0x08FF), (0xFB1D, 0xFDFF), (0xFE70, 0xFEFF), (0x10800, 0x10FFF),
                          (0x1E800, 0x1EFFF)], is_rtl)
# Every character of these ranges is_cjk, so they are not gone through one by one.
_CJK_CHARS = re.compile("[\u3000-\u30ff\u3100-\u312f\u31a0-\u33ff\u3400-\u4dbf\u4e00-\u9fff"
                        "\uf900-\ufaff\ufe30-\ufe4f\uff00-\uffef\U00020000-\U0003ffff]")
_BELOW_2000 = re.compile("[\x00-\u1fff]")


def has_rtl(text):
    """Whether any character of `text` is_rtl."""
    return _RTL_CHARS.search(text) is not None


def cjk_count(text):
    """How many characters of `text` are is_cjk."""
    return len(_CJK_CHARS.findall(text))


def text_direction(texts):
    """"rtl" when most strong letters of the texts are written right to left, else "ltr"."""
    texts = list(texts)
    if not any(has_rtl(t) for t in texts):
        return "ltr"  # no right-to-left letter: they cannot be the most
    rtl = ltr = 0
    for t in texts:
        for c in t:
            if is_rtl(c):
                rtl += 1
            elif _is_ltr_strong(c):
                ltr += 1
    return "rtl" if rtl > ltr else "ltr"


def _trailing_word(text):
    i = len(text)
    while i > 0 and text[i - 1].isalpha():
        i -= 1
    return text[i:]


def _leading_word(text):
    i = 0
    while i < len(text) and text[i].isalpha():
        i += 1
    return text[:i]


def _glue(left, right, gap, vocab):
    """`left` and `right` joined; `gap` is None at a line break, else the space between the two
    on the line in ems."""
    if not left:
        return right
    if not right:
        return left
    if gap is None:
        # A soft hyphen (often followed by the hyphen glyph drawn for it) ends a split word.
        stripped = left.rstrip("".join(HYPHENS))
        if stripped.endswith(SOFT_HYPHEN):
            return stripped.rstrip(SOFT_HYPHEN) + right
        if left.endswith(HYPHENS) and len(left) >= 2 and left[-2].isalpha():
            head = _trailing_word(left[:-1])
            tail = _leading_word(right)
            if tail and tail[0].islower() and head:
                if (head + "-" + tail).lower() in vocab:
                    return left + right
                return left[:-1] + right
            return left + right
        if left.endswith(HYPHENS):
            return left + right
        if is_cjk(left[-1]) or is_cjk(right[0]):
            return left + right
        return left + " " + right
    a, b = left[-1], right[0]
    if gap < TOUCH_GAP:
        # Touching pieces are one word cut by the producer (a hyphen drawn apart, say).
        return left + right
    if is_cjk(a) and is_cjk(b):
        # CJK is written without spaces; a gap as wide as a word space is one the text has.
        return left + (" " if gap >= CJK_WORD_GAP else "") + right
    if is_cjk(a) or is_cjk(b):
        return left + (" " if gap >= CJK_LATIN_SPACE_GAP else "") + right
    return left + " " + right


def join_text(parts, vocab=frozenset()):
    """The one joining rule. `parts` is a list of (text, gap): gap None puts the part on a new
    line, a number is its distance on the same line from the part before, in ems. `vocab`
    holds the page's words in lower case (hyphenated compounds among them)."""
    out = ""
    for text, gap in parts:
        out = _glue(out, text, gap, vocab)
    return out


# ---------------------------------------------------------------- measures

class _Measures(threading.local):
    """The measures of the lines of the page being laid out on this thread, each taken once:
    {id(line): (line, value)} per measure while layout_blocks runs (None otherwise). A line is
    never changed once it is measured (a sort of its words changes none of its measures), and
    holding it keeps its id its own."""
    size = em = box = top = text = None


_measures = _Measures()


def _measured(memo, line, measure):
    if memo is None:
        return measure(line)
    hit = memo.get(id(line))
    if hit is not None and hit[0] is line:
        return hit[1]
    value = measure(line)
    memo[id(line)] = (line, value)
    return value


def _word_em(word):
    text, x0, _, x1, _ = word
    n = len(text)
    if n == 0 or x1 <= x0:
        return None
    cjk = cjk_count(text)
    per_char = (x1 - x0) / n
    # A CJK character is one em wide; a Latin letter about half of one.
    return per_char if cjk * 2 >= n else per_char * 1.9


def _line_em(line):
    return _measured(_measures.em, line, _line_em_of)


def _line_em_of(line):
    ems = [e for e in (_word_em(w) for w in line) if e]
    return statistics.median(ems) if ems else None


def _word_size(word):
    """The font size of a word as the page draws it: the height of its box, or for CJK, whose
    fonts' boxes are up to CJK_BOX times higher than the size, the advance of one character
    (a Latin letter or digit among them half of one) when that is more."""
    text, x0, y0, x1, y1 = word
    cjk = cjk_count(text)
    if text and cjk * 2 >= len(text) and x1 > x0:
        ems = len(text) - 0.5 * len(_BELOW_2000.findall(text))
        return max((x1 - x0) / ems, (y1 - y0) / CJK_BOX)
    return y1 - y0


def _line_size(line):
    """The size of the line's words, each counted by the room it takes on the line (a CJK
    character twice a Latin letter): the font size as the page draws it (a short word in
    another font does not change it)."""
    return _measured(_measures.size, line, _line_size_of)


def _line_size_of(line):
    heights = sorted((_word_size(w), len(w[0]) + cjk_count(w[0])) for w in line)
    half = sum(n for _, n in heights) / 2
    seen = 0
    for h, n in heights:
        seen += n
        if seen >= half:
            return h
    return heights[-1][0]


def _line_top_size(line):
    return _measured(_measures.top, line, _line_top_size_of)


def _line_top_size_of(line):
    return max(w[4] - w[2] for w in line)


def _resized(a, b, size):
    """Whether line b is set in another size than line a (by more than SIZE_CHANGE of `size`).
    Word boxes are as high as their font's, which differ between fonts of one size: a line
    is of another size when both its usual and its highest word are."""
    return (abs(_line_size(a) - _line_size(b)) > SIZE_CHANGE * size
            and abs(_line_top_size(a) - _line_top_size(b)) > SIZE_CHANGE * size)


def _box(words):
    return _measured(_measures.box, words, _box_of)


def _box_of(words):
    return (min(w[1] for w in words), min(w[2] for w in words),
            max(w[3] for w in words), max(w[4] for w in words))


def _vertical(line):
    """Whether the line is a vertical line of CJK text: much taller than wide, two characters
    or more, most of them CJK."""
    text = "".join(w[0] for w in line)
    x0, y0, x1, y1 = _box(line)
    return (len(text) >= 2 and cjk_count(text) * 2 > len(text)
            and y1 - y0 > VERTICAL_LINE * (x1 - x0))


class _Turned(tuple):
    """A word of a vertical line turned a quarter left: (text, x0, y0, x1, y1) of the turned page."""


def _turned(word):
    text, x0, y0, x1, y1 = word
    return _Turned((text, y0, -x1, y1, -x0))


def _page_box(words):
    """The box of words on the page, turned back when they were turned."""
    x0, y0, x1, y1 = _box(words)
    if any(isinstance(w, _Turned) for w in words):
        return (-y1, x0, -y0, x1)
    return (x0, y0, x1, y1)


def _cjk_word(text):
    return bool(text) and cjk_count(text) == len(text)


def _grid_pitch(line):
    """The distance from one CJK character of a line to the next: the median of the distances
    of the centres of neighbouring words of CJK characters, per character (ink boxes are of any
    width, their centres keep the pitch), and of the widths per character of words of several
    CJK characters (which a gap between two words does not widen); None when the line has
    neither."""
    steps = [((b[1] + b[3]) - (a[1] + a[3])) / (len(a[0]) + len(b[0]))
             for a, b in zip(line, line[1:]) if _cjk_word(a[0]) and _cjk_word(b[0])]
    steps += [(w[3] - w[1]) / len(w[0]) for w in line if len(w[0]) >= 2 and _cjk_word(w[0])]
    steps = [s for s in steps if s > 0]
    return statistics.median(steps) if steps else None


def _line_text(line, em, vocab, page_rtl=False, ocr=False):
    """The line's text in reading order (its words are in the order they stand on the page).
    On a line read by OCR, two CJK characters are apart by a word space only when the gap
    between them would hold a character (OCR_CJK_WORD_GAP): OCR's boxes hold only a
    character's ink, which leaves a narrow glyph (一, 人, a comma) far from its neighbours,
    and some of them stand off their glyph, though the type sets them edge to edge."""
    # While a page is laid out its vocabulary, direction and reader are the same for every
    # line: a line's text is made once for each em it is measured by.
    memo = _measures.text
    if memo is None:
        return _line_text_of(line, em, vocab, page_rtl, ocr)
    hit = memo.get(id(line))
    if hit is not None and hit[0] is line and hit[1] == em and hit[2] is vocab and hit[3:5] == (page_rtl, ocr):
        return hit[5]
    text = _line_text_of(line, em, vocab, page_rtl, ocr)
    memo[id(line)] = (line, em, vocab, page_rtl, ocr, text)
    return text


def _line_text_of(line, em, vocab, page_rtl, ocr):
    parts = []
    prev = None
    pitch = (_grid_pitch(line) or em) if ocr else None
    for w in line:
        if prev is None:
            gap = 0.0
        elif pitch and prev[0] and w[0] and is_cjk(prev[0][-1]) and is_cjk(w[0][0]):
            gap = max(0.0, w[1] - prev[3]) / pitch * (CJK_WORD_GAP / OCR_CJK_WORD_GAP)
        else:
            gap = max(0.0, w[1] - prev[3]) / (em or 1.0)
        parts.append((w[0], gap))
        prev = w
    if any(has_rtl(w[0]) for w in line):
        return _bidi_line_text(line, em, page_rtl)
    # A line whose CJK characters mostly stand apart is spaced out to fill its width, not
    # written with word spaces.
    cjk_gaps = [g for (a, _), (b, g) in zip(parts, parts[1:]) if a and b and is_cjk(a[-1]) and is_cjk(b[0])]
    wide = sum(1 for g in cjk_gaps if g >= CJK_WORD_GAP)
    if wide >= LETTER_SPACED_MIN and wide * 2 >= len(cjk_gaps):
        parts = [(t, min(g, TOUCH_GAP) if i and is_cjk(t[:1] or " ") and is_cjk(parts[i - 1][0][-1:] or " ") else g)
                 for i, (t, g) in enumerate(parts)]
    return join_text(parts, vocab)


def _bidi_line_text(line, em, page_rtl):
    """The text of a line that holds right-to-left words, in reading order (bidi.py). Its words
    stand in the order they are drawn, each word's letters too; words that touch on the page are
    one word."""
    words = []
    for w in line:
        if words and (w[1] - words[-1][3]) / (em or 1.0) < TOUCH_GAP:
            p = words[-1]
            words[-1] = (p[0] + w[0], p[1], p[2], w[3], p[4])
        else:
            words.append(w)
    return bidi_line([w[0] for w in words], page_rtl)


def bidi_line(words, page_rtl):
    """The reading order of a line given as the texts of its words as drawn, left to right,
    on a page read right to left or not."""
    return bidi.visual_to_logical(words, _reads_rtl([(w,) for w in words], page_rtl))


def _reads_rtl(words, page_rtl):
    """Whether a line (its words as drawn) is read right to left: when the strong letters at
    both its ends are written so, not when both are Latin, and as the page is read otherwise."""
    strong = [t for t in (bidi.char_type(c) for w in words for c in w[0]) if t in ("L", "R", "AL")]
    ends = {strong[0] != "L", strong[-1] != "L"} if strong else {page_rtl}
    return ends.pop() if len(ends) == 1 else page_rtl


def _cells(line, em):
    """The line's words grouped into cells: a gap of at least one em separates two cells. Dot
    leaders (an index or a table of contents) tie what stands on their two sides together."""
    cells = [[line[0]]]
    for prev, w in zip(line, line[1:]):
        # Justified text stretches the space after a sentence, or a comma of a list, most:
        # there a cell gap is twice as wide.
        wide = CELL_GAP * em * (2 if prev[0][-1:] in SENTENCE_END + LIST_COMMA else 1)
        leader = _is_leader(prev[0]) or _is_leader(w[0])
        if em and w[1] - prev[3] >= wide and not leader:
            cells.append([w])
        else:
            cells[-1].append(w)
    return cells


def _is_leader(text):
    return len(text) >= 1 and all(c in ".·…․‥" for c in text)


def _aligned(a, b, em):
    """Whether two rows of cells stand in the same columns (starts or ends within one em)."""
    if len(a) < 2 or len(b) < 2:
        return False
    edges_a = [(_box(c)[0], _box(c)[2]) for c in a[1:]]
    hits = 0
    for c in b[1:]:
        x0, _, x1, _ = _box(c)
        if any(abs(x0 - s) <= em or abs(x1 - e) <= em for s, e in edges_a):
            hits += 1
    return hits >= 1 and (len(a) == len(b) or hits >= 2)


# ---------------------------------------------------------------- blocks

def layout_blocks(raw_blocks, to_page=None, ocr=False, rules=None):
    """The page's text blocks from its raw layout (blocks of lines of words (text, x0, y0, x1,
    y1), top-down coordinates, in reading order). `to_page` maps a box (x0, y0, x1, y1) to the
    stored coordinates (identity when None). `rules`: the horizontal rules the page draws, (x0,
    y, x1) in the layout's coordinates, when they were looked for (a rule over the notes at its
    foot sets them apart from the body, whatever their size). Answers dicts with
    "content_text", "content_markdown", "section_key", "block_type" and "bbox" [x1, y1, x2, y2]."""
    m = _measures
    if m.size is not None:  # laid out inside another page's layout: its measures serve both
        return _layout_blocks(raw_blocks, to_page, ocr, rules)
    m.size, m.em, m.box, m.top, m.text = {}, {}, {}, {}, {}
    try:
        return _layout_blocks(raw_blocks, to_page, ocr, rules)
    finally:
        m.size = m.em = m.box = m.top = m.text = None


def _layout_blocks(raw_blocks, to_page, ocr, rules=None):
    blocks = []
    for raw in raw_blocks:
        lines = []
        for line in raw:
            words = [(_drawn_word_text(w[0] or "").strip(),) + tuple(float(v) for v in w[1:5]) for w in line]
            # A word of invisible format characters alone (a joiner drawn apart) is no text.
            words = [w for w in words if any(unicodedata.category(c) != "Cf" for c in w[0])]
            if words:
                lines.append(words)
        # A block set in vertical lines is read turned a quarter left: its lines, right to
        # left on the page, then run top-down, each from left to right.
        if lines and all(_vertical(l) for l in lines):
            lines = [[_turned(w) for w in l] for l in lines]
        for words in lines:
            words.sort(key=lambda w: w[1])
        if lines:
            blocks.append(_merge_same_line(lines))
    if not blocks:
        return []
    blocks = _marks_to_their_lines(blocks)
    all_lines = [l for b in blocks for l in b]
    ems = [e for e in (_line_em(l) for l in all_lines) if e]
    page_em = statistics.median(ems) if ems else 10.0
    page_size = statistics.median([_line_size(l) for l in all_lines])
    # The line pitch, as a multiple of the line's size, for each size of text on the page (a
    # page sets text of several sizes, each with its own leading): distances between the tops
    # of lines that follow one another in the reading order (within a block or across), of the
    # same size and in one column; distances shorter than the line (pieces of a formula) or far
    # longer (a gap) do not count, nor do those of vertical lines when the page has others.
    upright = [l for l in all_lines if not isinstance(l[0], _Turned)] or all_lines
    pitches, tall = _pitches(upright, PITCH_MIN), _pitches(upright, PITCH_MIN_TALL)
    if len(tall) - len(pitches) > len(pitches):
        pitches = tall  # most lines stand closer than their boxes are high
    page_pitch = _Pitch(pitches)
    vocab = set()
    for line in all_lines:
        for w in line:
            token = w[0].strip(".,;:!?()[]{}\"'“”‘’，。；：！？（）")
            if token:
                vocab.add(token.lower())

    page_rtl = text_direction([w[0] for l in all_lines for w in l]) == "rtl"
    foot = _foot_lines(all_lines) or _ruled_foot(all_lines, rules or (), page_em, page_pitch)
    if foot and len(foot) < len(all_lines):  # the body's size, which headings are measured by
        page_size = statistics.median([_line_size(l) for l in all_lines if id(l) not in foot])
    edges = {k: side for k, side in _edge_lines(all_lines).items() if k not in foot}
    blocks = _rejoin_split_blocks(_join_section_numbers(blocks), page_em, page_pitch, foot)
    out = []  # [block, its lines]
    for lines in blocks:
        ems_here = [_line_em(l) or page_em for l in lines]
        cells = [_cells(l, em) for l, em in zip(lines, ems_here)]
        row = [False] * len(lines)
        for i in range(len(lines) - 1):
            em = max(ems_here[i], ems_here[i + 1])
            if _aligned(cells[i], cells[i + 1], em):
                row[i] = row[i + 1] = True
        # The measures of a right-to-left block are taken on its mirror image, so that its
        # lines start at the left edge as in a left-to-right one.
        rtl = text_direction([w[0] for l in lines for w in l]) == "rtl"
        boxes = [_box(l) for l in lines]
        if rtl:
            boxes = [(-x1, y0, -x0, y1) for x0, y0, x1, y1 in boxes]
        texts = [_line_text(l, em, vocab, page_rtl, ocr) for l, em in zip(lines, ems_here)]
        x_left = min(b[0] for b in boxes)
        x_right = max(b[2] for b in boxes)
        para = []
        prev_i = para_start = None

        def flush():
            if para:
                out.append([_paragraph(para, page_em, page_size, vocab, to_page, page_rtl, ocr), list(para)])
                para.clear()

        for i, line in enumerate(lines):
            em = ems_here[i]
            if row[i]:
                flush()
                out.append([_table_row(cells[i], em, vocab, to_page, page_rtl, ocr), [line]])
                continue
            if para:
                prev = para[-1]
                box, prev_box = boxes[i], boxes[prev_i]
                pitch = box[1] - prev_box[1]
                indented = (box[0] - x_left >= INDENT_MIN * em
                            and prev_box[0] - x_left < INDENT_FLUSH * em)
                prev_text = texts[prev_i]
                short_end = (prev_box[2] < x_right - SHORT_LINE_END * em and prev_text
                             and prev_text[-1] in SENTENCE_END and not _is_leader(prev[-1][0]))
                # A line that fills less than 60 % of the column, without a sentence mark, before
                # a line that starts a sentence, is a title line of its own (a wrapped line is
                # short only before a word longer than the rest of the column); not so in a list
                # item, whose lines may be set ragged.
                title_line = (prev_box[2] - x_left < TITLE_LINE_FILL * (x_right - x_left) and prev_text
                              and prev_text[-1] not in ",;:，；：、-‐" and texts[i][:1].isupper()
                              and not LIST_MARK.match(texts[para_start]))
                if title_line:
                    short_end = True
                # The notes at the foot are apart from the body, whatever their size.
                resized = _resized(prev, line, page_size) or (id(prev) in foot) != (id(line) in foot)
                if indented and _hanging(texts, boxes, para_start, i, em):
                    indented = False
                # Each note at the foot starts with its mark.
                next_note = id(line) in foot and NOTE_STARTS.match(texts[i])
                if (pitch > PARAGRAPH_PITCH * page_pitch(_line_size(line)) or indented or short_end
                        or resized or LIST_MARK.match(texts[i]) or next_note):
                    flush()
            if not para:
                para_start = i
            para.append(line)
            prev_i = i
        flush()
    return _edge_and_note_hints(out, edges, foot, page_em, page_size, vocab, to_page, page_rtl, ocr)


def _words_of(text):
    return re.findall(r"[\u3040-\u30ff\u3400-\u9fff\uf900-\ufaff]|[^\W_]+", text)


def _edge_lines(lines):
    """The lines of the page's top and of its foot that stand on a line of their own (no other
    line reaches into their height) and could be a running head or foot or a page number: of a
    few words, and either ending short of the right edge of the page's text, starting well right
    of its left edge, or holding a gap as wide as one between cells ("Title      12"); not a line
    of running text that fills its column. {id(line): "top" | "bottom"}; a page of one line has none."""
    upright = [l for l in lines if not isinstance(l[0], _Turned)]
    if len(upright) < 2:
        return {}
    left, right = min(_box(l)[0] for l in upright), max(_box(l)[2] for l in upright)

    def could_be_furniture(line):
        em = _line_em(line) or 1.0
        if len(_words_of(" ".join(w[0] for w in line))) > EDGE_WORDS:
            return False
        return (_box(line)[2] < right - SHORT_LINE_END * em or _box(line)[0] > left + SHORT_LINE_END * em
                or any(b[1] - a[3] >= CELL_GAP * em for a, b in zip(line, line[1:])))

    out = {}
    for side in ("bottom", "top"):
        if side == "top":
            first = min(upright, key=lambda l: _box(l)[1])
            band = [l for l in upright if _box(l)[1] < _box(first)[3]]
            reach = max(_box(l)[3] for l in band)
            rest_ok = all(_box(l)[1] >= reach - 0.2 * _line_size(l) for l in upright if l not in band)
        else:
            last = max(upright, key=lambda l: _box(l)[3])
            band = [l for l in upright if _box(l)[3] > _box(last)[1]]
            reach = min(_box(l)[1] for l in band)
            rest_ok = all(_box(l)[3] <= reach + 0.2 * _line_size(l) for l in upright if l not in band)
        if not rest_ok or len(band) == len(upright):
            continue
        for l in band:
            if could_be_furniture(l):
                out[id(l)] = side
    return out


FOOT_GAP = 0.6            # line sizes: the room above the foot of a page that has no note mark
BODY_LINES = 3            # lines of one size above a page's foot: the body its notes belong to
SAME_SIZE = 0.06          # share of a size: lines this close in size are of one size


def _body_above(sizes, biggest):
    """Whether lines of these sizes hold a body of text set clearly larger than `biggest` (the
    largest line of a foot below them): BODY_LINES of them or more of the size most of them
    have. Headings and a title above small type are no body."""
    if len(sizes) < BODY_LINES:
        return False
    usual = statistics.median(sizes)
    alike = sum(1 for x in sizes if abs(x - usual) <= SAME_SIZE * usual)
    return alike >= BODY_LINES and biggest <= NOTE_SIZE * usual


def _marked(text):
    """Whether a line of a page's foot starts a note: its mark alone, or a mark set before the
    note's first word ("12", "3You", "2 Chinese", "*Corresponding")."""
    return bool(NOTE_MARK_ALONE.match(text) or NOTE_MARK_CLOSE.match(text))


def _foot_lines(lines):
    """The ids of the lines of the page's foot: the run of lines that ends its reading order,
    each set clearly smaller than the line above the run and than most of the text above it (at
    least three lines), standing below that text: notes, with a mark alone or a mark set close
    before a note's first word ("12", "3You"), or, with room above them as above notes, the
    rest of a note from the page before. The page's last line or two may be larger than the run
    (a page number, a running foot) and are not part of it. None when there is no such run."""
    upright = [l for l in lines if not isinstance(l[0], _Turned)]
    sizes = [_line_size(l) for l in upright]
    texts = [" ".join(w[0] for w in l) for l in upright]

    def above(k):  # the sizes of the three lines of text before line k, marks alone aside
        return [sizes[j] for j in range(k - 1, -1, -1) if not NOTE_MARK_ALONE.match(texts[j])][:3] or [sizes[k]]

    end = len(upright)
    while end > max(1, len(upright) - 2) and sizes[end - 1] * NOTE_SIZE > statistics.median(above(end - 1)) and \
            len(_words_of(texts[end - 1])) <= EDGE_WORDS:
        end -= 1
    start, biggest = end, 0.0
    while start > 0 and (start == end or sizes[start - 1] * NOTE_SIZE <= biggest):
        start -= 1
        biggest = max(biggest, sizes[start])
    if start >= end or not _body_above(sizes[:start], biggest):
        return frozenset()
    feet = upright[start:end]
    top = min(_box(l)[1] for l in feet)
    left, right = min(_box(l)[0] for l in feet), max(_box(l)[2] for l in feet)
    for l in upright[:start]:
        b = _box(l)
        if b[2] > left and b[0] < right and b[3] > top + 0.2 * _line_size(l):
            return frozenset()  # text beside or below: not the foot of the page
    feet_texts = texts[start:end]
    if all(NOTE_MARK_ALONE.match(t) for t in feet_texts):
        return frozenset()  # a number alone set small at the foot: the page's number, no note
    marked = any(_marked(t) for t in feet_texts)
    above = upright[start - 1]
    if not marked and top - _box(above)[3] < FOOT_GAP * sizes[start - 1]:
        return frozenset()
    return frozenset(id(l) for l in feet)


RULE_TOUCH = 0.5          # points: a line's box reaching this far past a rule's height crosses it
RULE_MIN = 3.0            # ems: the shortest rule over notes
RULE_LEFT = 1.0           # ems: a rule over notes starts this close to the left edge of the text above it
RULE_ROOM = 1.1           # line pitches: the room between two lines that may hold a rule


def _ruled_foot(lines, rules, page_em, page_pitch):
    """The ids of the lines of the page's foot under a rule: notes that a horizontal rule drawn
    in the room between two lines sets apart from the body above it (LaTeX's short rule over its
    notes, a word processor's separator, or its full-width one over a note continued from the
    page before), whatever their size. The rule stands under BODY_LINES lines of text at least,
    the page's top aside (a rule under the running head sets that apart), starts at their left
    edge (within RULE_LEFT em), is RULE_MIN em long at least and no longer than they are wide,
    and no line crosses it; the lines under it, in its column, end the page, but for its last
    line or two set apart below them (a page number, a running foot). The lowest such rule
    counts. None when there is none."""
    upright = [l for l in lines if not isinstance(l[0], _Turned)]
    if len(upright) < 2:
        return frozenset()
    # The lines of the page's top (its running head), which a rule under them sets apart too.
    first = min(upright, key=lambda l: _box(l)[1])
    head = {id(l) for l in upright if _box(l)[1] < _box(first)[3]}
    for x0, y, x1 in sorted(rules, key=lambda r: -r[1]):
        if x1 - x0 < RULE_MIN * page_em:
            continue
        over = [l for l in upright if _box(l)[2] > x0 and _box(l)[0] < x1]
        if any(_box(l)[1] < y - RULE_TOUCH and _box(l)[3] > y + RULE_TOUCH for l in over):
            continue  # a line crosses it: struck through or underlined, not set apart
        above = [l for l in over if _box(l)[3] <= y + RULE_TOUCH and id(l) not in head]
        if len(above) < BODY_LINES:
            continue
        left, right = min(_box(l)[0] for l in above), max(_box(l)[2] for l in above)
        if abs(x0 - left) > RULE_LEFT * page_em or x1 > right + RULE_LEFT * page_em:
            continue
        feet = sorted((l for l in upright if _box(l)[1] >= y - RULE_TOUCH and _box(l)[2] > left and _box(l)[0] < right),
                      key=lambda l: _box(l)[1])
        for _ in range(2):  # the page's number or running foot, set apart below the notes
            if len(feet) > 1 and (_box(feet[-1])[1] - _box(feet[-2])[1] > PARAGRAPH_PITCH * page_pitch(
                    _line_size(feet[-1])) and len(_words_of(" ".join(w[0] for w in feet[-1]))) <= EDGE_WORDS):
                feet.pop()
        if feet:
            return frozenset(id(l) for l in feet)
    return frozenset()


def wants_rules(raw_blocks):
    """Whether the rules a page draws may tell its notes from its body (layout_blocks `rules`):
    a line of a column stands RULE_ROOM further from the line above it than that one from its
    own, with room for a rule, and it and every line below it is set in the size of the text
    above, headings aside: not as small as notes are (NOTE_SIZE: those are told by their size),
    nor larger (a heading there starts a section, no notes); the page's last line of a word or
    two (its page number) and marks alone aside. A cheap test on the raw layout, so that the
    rules are looked for on such pages only."""
    lines = []
    for b in raw_blocks:
        for l in b:
            text = " ".join(w[0] or "" for w in l)
            if l and not NOTE_MARK_ALONE.match(text):
                lines.append((min(w[1] for w in l), min(w[2] for w in l), max(w[3] for w in l), max(w[4] for w in l),
                              len(_words_of(text))))
    lines.sort(key=lambda b: b[1])
    if lines and lines[-1][4] <= 2:
        lines.pop()
    if not lines:
        return False
    # Headings aside, whose size is no measure of the text's.
    page = statistics.median(x[3] - x[1] for x in lines)
    step, above_of = {}, {}
    for i, b in enumerate(lines):  # from the line above it in its column
        a = next((j for j in range(i - 1, -1, -1) if min(lines[j][2], b[2]) > max(lines[j][0], b[0])), None)
        if a is not None and b[1] > lines[a][3] - 1:
            step[i], above_of[i] = b[1] - lines[a][1], a
    if not step:
        return False
    usual = statistics.median(step.values())  # for a column's first line, whose own step is not known
    for i, a in above_of.items():
        if step[i] >= RULE_ROOM * step.get(a, usual):
            above = [x[3] - x[1] for x in lines[:i]]
            body = statistics.median([h for h in above if h <= HEADING_SIZE * page] or above)
            below = [x[3] - x[1] for x in lines[i:]]
            if NOTE_SIZE * body < min(below) and max(below) <= (1 + SIZE_CHANGE) * body:
                return True
    return False


# The mark a note starts with, or stands alone as, at the foot of a page: a number, a symbol, a
# circled number, a number in brackets, 注 and a number.
NOTE_MARK = re.compile(r"^\s*(?:\d{1,3}(?!\d)|[*∗†‡§¶]{1,3}|[\u2460-\u2473\u2776-\u277f]|\[\d{1,3}\]|注\s*\d{1,3})")
# ... where it starts a line of the foot (a number with a full stop is a list's: "1. Definitions").
NOTE_STARTS = re.compile(NOTE_MARK.pattern + r"(?!\s*[.)．])")
NOTE_MARK_ALONE = re.compile(NOTE_MARK.pattern + r"\s*$")
NOTE_MARK_CLOSE = re.compile(NOTE_MARK.pattern + r" ?(?=[^\W\d_])")


def _edge_and_note_hints(made, edges, foot, page_em, page_size, vocab, to_page, page_rtl, ocr):
    """The page's blocks, with what the layout knows of its edges and foot for the reading of
    the whole document (page_body.settle_document). A block that holds a line at the top or the
    foot that may be a running head, foot or page number carries "layout_hint" {"edge": "top" |
    "bottom"}; when that line opens or closes a paragraph of more lines, the hint also holds the
    line as a block of its own ("line") and the paragraph without it ("rest"), should the pages
    around say it is one. The blocks of the notes at the foot are of type "footnote"; when none
    of them starts with a note's mark they are the rest of a note from the page before only if
    that page has notes: {"note": "continued"}."""
    out = []
    for blk, lines in made:
        ends = [(i, edges[id(l)]) for i, l in enumerate(lines) if id(l) in edges]
        ends = [(i, side) for i, side in ends if i == (0 if side == "top" else len(lines) - 1)]
        if ends:
            i, side = ends[0]
            hint = {"edge": side}
            if len(lines) > 1:
                rest = lines[1:] if i == 0 else lines[:-1]
                hint["line"] = _paragraph([lines[i]], page_em, page_size, vocab, to_page, page_rtl, ocr)
                hint["rest"] = _paragraph(rest, page_em, page_size, vocab, to_page, page_rtl, ocr)
            blk["layout_hint"] = hint
        out.append(blk)
    notes = [n for n, (_, lines) in enumerate(made) if all(id(l) in foot for l in lines)]
    if notes:
        marked = any(_marked(out[n]["content_text"]) for n in notes)
        for n in notes:
            out[n]["block_type"] = "footnote"
            if not marked:
                out[n].setdefault("layout_hint", {})["note"] = "continued"
    return out


def _pitches(lines, shortest):
    """(size, distance of line tops over the size) of the lines that follow one another in the
    reading order, of one size and column, between `shortest` and PITCH_MAX sizes apart."""
    out = []
    for prev, line in zip(lines, lines[1:]):
        a, b = _box(prev), _box(line)
        size = _line_size(line)
        if (abs(_line_size(prev) - size) <= SIZE_CHANGE * size and min(a[2], b[2]) > max(a[0], b[0])
                and shortest * size <= b[1] - a[1] <= PITCH_MAX * size):
            out.append((size, (b[1] - a[1]) / size))
    return out


def _marks_to_their_lines(blocks):
    """A note's mark set raised and small just before the first word of a line, which poppler
    gives as a line of its own (often after that line), is put at the start of that line: "4"
    and "You are solely …" are "4 You are solely …"."""
    lines = [l for b in blocks for l in b if not isinstance(l[0], _Turned)]
    moved = {}
    for mark in lines:
        text = "".join(w[0] for w in mark)
        if len(mark) != 1 or not NOTE_MARK_ALONE.match(text):
            continue
        m = _box(mark)
        for line in lines:
            if line is mark or id(line) in moved:
                continue
            b, size = _box(line), _line_size(line)
            if (_line_size(mark) < 0.8 * size and m[1] >= b[1] - 0.3 * size and m[3] <= b[3] - 0.15 * size
                    and 0 <= b[0] - m[2] <= (_line_em(line) or size)):
                moved[id(mark)] = line
                break
    if not moved:
        return blocks
    out = []
    for blk in blocks:
        kept = []
        for line in blk:
            if id(line) in moved:
                continue
            marks = [l for l in lines if moved.get(id(l)) is line]
            kept.append(sorted([w for l in marks for w in l] + line, key=lambda w: w[1]) if marks else line)
        if kept:
            out.append(kept)
    return out


def _merge_same_line(lines):
    """Lines that stand on one baseline, one going on where the other ends, are one line:
    poppler starts a new line where a glyph overlaps the one before it (CJK punctuation drawn
    into the preceding character's box, say)."""
    out = [lines[0]]
    for line in lines[1:]:
        if goes_on(out[-1], line):
            out[-1] = sorted(out[-1] + line, key=lambda w: w[1])
        else:
            out.append(line)
    return out


def goes_on(first, second):
    """Whether the line `second` stands on the baseline of `first` and goes on where it ends
    (it may reach back into the first's last glyph, not further)."""
    a, b = _box(first), _box(second)
    height = min(_line_size(first), _line_size(second))
    return (height > 0 and abs(a[3] - b[3]) <= SAME_LINE_BASE * height and a[2] - height <= b[0]
            and b[0] - a[2] <= SAME_LINE_REACH * height)


class _Pitch:
    """The usual distance of line tops for text of a size: the median of the pitches measured
    for lines of about that size (within SIZE_CHANGE), else of all, times the size."""

    def __init__(self, measured):
        self.measured = measured
        self.all = statistics.median([r for _, r in measured]) if measured else 1.5
        self._of = {}

    def __call__(self, size):
        pitch = self._of.get(size)
        if pitch is None:
            near = [r for s, r in self.measured if abs(s - size) <= SIZE_CHANGE * size / 2]
            pitch = self._of[size] = (statistics.median(near) if near else self.all) * size
        return pitch


def _hanging(texts, boxes, start, i, em):
    """Whether the indented line i goes on with the paragraph that started at line `start`
    rather than starting one: the paragraph is a list item or a term with its description
    (its first line starts with a list mark, or the lines after it keep the indent), or the
    line before does not end a sentence."""
    if LIST_MARK.match(texts[start]):
        return True
    if i + 1 < len(boxes) and abs(boxes[i + 1][0] - boxes[i][0]) < INDENT_FLUSH * em:
        return True
    before = texts[i - 1]
    return bool(before) and before[-1] not in SENTENCE_END + ":：" and not LIST_MARK.match(texts[i])


def _join_section_numbers(blocks):
    """A section number that stands alone at the end of a block, on the baseline of the next
    block's first line and just before it, is put on that line: producers set the number and
    its heading apart (a quad between them) and poppler then gives them as two blocks. The
    heading is set in the number's size and starts with a letter."""
    out = [list(b) for b in blocks]
    i = 0
    while i + 1 < len(out):
        number, follower = out[i][-1], out[i + 1][0]
        title = follower[0][0][:1]
        if (SECTION_NUMBER.fullmatch("".join(w[0] for w in number)) and (title.isalpha() or is_cjk(title))
                and goes_on(number, follower) and not _resized(number, follower, _line_size(follower))):
            out[i + 1][0] = sorted(number + follower, key=lambda w: w[1])
            out[i].pop()
            if not out[i]:
                del out[i]
                continue
        i += 1
    return out


def _rejoin_split_blocks(blocks, page_em, page_pitch, apart=frozenset()):
    """Consecutive blocks that read as one column of text at the line pitch (some producers make
    every line a block of its own) are put back together; the paragraph rules then cut them
    where the text says so. The lines of the page's foot (`apart`, ids) are never joined to the
    body above them."""
    out = [blocks[0]]
    for blk in blocks[1:]:
        prev = out[-1]
        if (id(prev[-1]) in apart) != (id(blk[0]) in apart):
            out.append(blk)
            continue
        a, b = _box(prev[-1]), _box(blk[0])
        left_a = min(_box(l)[0] for l in prev)
        left_b = min(_box(l)[0] for l in blk)
        pitch = b[1] - a[1]
        same_size = not _resized(prev[-1], blk[0], _line_size(prev[-1]))
        # The block before, or its last line, may start further right (a paragraph's indented
        # first line) or further left (a list item's or a run-in heading's hanging first line).
        reach = max(REJOIN_LEFT, INDENT_MAX) * page_em
        column = abs(left_a - left_b) <= reach or abs(a[0] - left_b) <= reach
        # A block that goes on the line of a run-in heading (a block of its own) starts where
        # the heading does.
        if not column and len(out) > 1 and goes_on(out[-2][-1], prev[0]):
            column = abs(min(left_a, _box(out[-2][-1])[0]) - left_b) <= reach
        if 0 < pitch <= REJOIN_PITCH * page_pitch(_line_size(blk[0])) and column and same_size:
            out[-1] = prev + blk
        else:
            out.append(blk)
    return out


def _mapped(box, to_page):
    x0, y0, x1, y1 = to_page(box) if to_page else box
    return [round(x0, 2), round(y0, 2), round(x1, 2), round(y1, 2)]


def _paragraph(lines, page_em, page_size, vocab, to_page, page_rtl=False, ocr=False):
    ems = [_line_em(l) or page_em for l in lines]
    parts = []
    for line, em in zip(lines, ems):
        parts.append((_line_text(line, em, vocab, page_rtl, ocr), None))
    text = join_text(parts, vocab)
    box = _page_box([w for l in lines for w in l])
    heading = (len(lines) <= 2 and min(_line_size(l) for l in lines) >= HEADING_SIZE * page_size
               and len(text) <= HEADING_MAX_CHARS)
    if heading:
        return {"content_text": text, "content_markdown": "## " + text, "section_key": "verbatim_text",
                "block_type": "heading", "bbox": _mapped(box, to_page)}
    return {"content_text": text, "content_markdown": None, "section_key": "verbatim_text",
            "block_type": "paragraph", "bbox": _mapped(box, to_page)}


def _table_row(cells, em, vocab, to_page, page_rtl=False, ocr=False):
    texts = [_line_text(c, em, vocab, page_rtl, ocr) for c in cells]
    # The cells of a row read right to left follow one another from the right.
    if any(has_rtl(w[0]) for c in cells for w in c) and _reads_rtl([w for c in cells for w in c], page_rtl):
        texts.reverse()
    md_cells = [t.replace("|", "\\|") for t in texts]
    markdown = "| " + " | ".join(md_cells) + " |\n|" + "---|" * len(md_cells)
    box = _page_box([w for c in cells for w in c])
    return {"content_text": "\t".join(texts), "content_markdown": markdown, "section_key": "table",
            "block_type": "table", "bbox": _mapped(box, to_page)}


# ---------------------------------------------------------------- readers of layouts

class BoxLayout:
    """What poppler's box layout of one page gave: its size in points, its raw blocks, and
    `repaired`, None when the document read as written, else the Repair that had to be done to
    read it."""

    def __init__(self, width=0.0, height=0.0, blocks=None, repaired=None, found=False):
        self.width, self.height = width, height
        self.blocks = blocks or []
        self.repaired = repaired
        self.found = found  # whether a page was found in the document at all


def _number(value):
    try:
        return float(value or "0")
    except ValueError:
        return 0.0


def _from_tree(root):
    def local(el):
        return el.tag.rsplit("}", 1)[-1]

    def is_word(el):  # local(el) == "word", without splitting every tag
        tag = el.tag
        return tag == "word" or tag.endswith("}word")

    page = next((el for el in root.iter() if local(el) == "page"), None)
    if page is None:
        return None
    blocks = []
    for blk in page.iter():
        if local(blk) != "block":
            continue
        lines = []
        for line in blk:
            if local(line) != "line":
                continue
            words = [(w.text or "", _number(w.get("xMin")), _number(w.get("yMin")),
                      _number(w.get("xMax")), _number(w.get("yMax")))
                     for w in line if is_word(w)]
            if words:
                lines.append(words)
        if lines:
            blocks.append(lines)
    return _number(page.get("width")), _number(page.get("height")), blocks


_TAG = re.compile(r"<(/?)(page|block|line|word)\b([^>]*)>|([^<]+)")
_ATTR = re.compile(r'(\w+)="([^"]*)"')


def _lenient(text):
    """The page's words read tag by tag, without an XML parser: whatever stands between a word's
    tags is its text. For a document no parser accepts."""
    width = height = None
    blocks, lines, words = [], [], []
    word = None
    for m in _TAG.finditer(text):
        closing, tag, attrs, chars = m.groups()
        if chars is not None:
            if word is not None:
                word[0] += html.unescape(chars)
            continue
        if tag == "page" and not closing:
            if width is not None:
                break  # one page only
            kv = dict(_ATTR.findall(attrs))
            width, height = _number(kv.get("width")), _number(kv.get("height"))
        elif tag == "word" and not closing:
            kv = dict(_ATTR.findall(attrs))
            word = ["", _number(kv.get("xMin")), _number(kv.get("yMin")),
                    _number(kv.get("xMax")), _number(kv.get("yMax"))]
        elif tag == "word" and word is not None:
            words.append(tuple(word))
            word = None
        elif tag == "line" and closing:
            if words:
                lines.append(words)
            words = []
        elif tag == "block" and closing:
            if lines:
                blocks.append(lines)
            lines = []
    if width is None:
        return None
    return width, height, blocks


# The notes on what had to be done to read a page's text layer, stored with the page (Chinese, as
# every stored note), by their kinds, by which the interface words them in its language.
REPAIRED_GLYPHS = "文字层含 {} 个无法映射的字形，已略去后读取"
REPAIRED_LENIENT = "文字层的版面数据不完整，已逐词读取"
PLAIN_TEXT_LAYER = "文字层的版面数据无法读取，已改用纯文本文字层（无文字位置）"


class Repair(collections.namedtuple("Repair", "kind glyphs", defaults=(0,))):
    """What had to be done to read a page's text layer: its kind ("glyphs": characters XML
    forbids left out, `glyphs` of them; "lenient": read word by word; "plain": its plain text
    taken for want of a layout)."""

    @property
    def note(self):
        """The note stored with the page."""
        if self.kind == "glyphs":
            return REPAIRED_GLYPHS.format(self.glyphs)
        return REPAIRED_LENIENT if self.kind == "lenient" else PLAIN_TEXT_LAYER

    def fields(self):
        """The page record's fields of the repair: "text_layer_repair" its kind and, for glyphs
        left out, "text_layer_glyphs" how many."""
        out = {"text_layer_repair": self.kind}
        if self.kind == "glyphs":
            out["text_layer_glyphs"] = self.glyphs
        return out


def read_bbox_layout(xhtml):
    """poppler's -bbox-layout document of one page (text) as a BoxLayout. A document that does
    not parse is read again without the characters XML forbids, and failing that word by
    word; either way the layout says it was repaired."""
    try:
        found = _from_tree(ET.fromstring(xhtml))
        repaired = None
    except ET.ParseError:
        found = None
        cleaned, removed = XML_FORBIDDEN.subn("", xhtml)
        try:
            found = _from_tree(ET.fromstring(cleaned)) if removed else None
            repaired = Repair("glyphs", removed)
        except ET.ParseError:
            found = None
        if found is None:
            found = _lenient(cleaned)
            repaired = Repair("lenient")
    if found is None:
        return BoxLayout(repaired=repaired)
    width, height, blocks = found
    return BoxLayout(width, height, blocks, repaired, True)


def parse_bbox_layout(xhtml):
    """poppler's -bbox-layout document (one page asked for) as (page width, page height, raw
    blocks) in points, repaired where it does not parse (read_bbox_layout); (0, 0, []) when it
    holds no page."""
    layout = read_bbox_layout(xhtml)
    return layout.width, layout.height, layout.blocks


def layout_chars(raw_blocks):
    """The number of characters other than white space the raw layout holds, as stored."""
    return sum(visible_chars(reader_text(w[0] or "")) for b in raw_blocks for l in b for w in l)


def visible_chars(text):
    return sum(1 for c in text if not c.isspace())


def plain_blocks(text):
    """Paragraph blocks of a page's plain text layer (pdftotext without -bbox-layout): a blank
    line or a form feed ends a paragraph, the lines of one are joined by the one joining rule.
    The blocks have no box."""
    out = []
    text = reader_text(text.replace("\f", "\n\n").replace("\r\n", "\n"))
    vocab = {w.lower() for w in text.split()}
    for para in re.split(r"\n[ \t]*\n", text):
        lines = [l.strip() for l in para.split("\n") if l.strip()]
        if not lines:
            continue
        joined = join_text([(l, None) for l in lines], vocab)
        out.append({"content_text": joined, "content_markdown": None, "section_key": "verbatim_text",
                    "block_type": "paragraph", "bbox": None})
    return out


def parse_tesseract_tsv(tsv, min_conf=0.0):
    """tesseract's TSV as raw blocks in pixels of the image: one block per paragraph of
    tesseract, its lines and words in order. Words of negative or lower confidence are left out."""
    paragraphs = {}
    order = []
    for row in tsv.splitlines()[1:]:
        cols = row.split("\t")
        if len(cols) < 12 or cols[0] != "5":
            continue
        text = cols[11]
        try:
            block, par, line = int(cols[2]), int(cols[3]), int(cols[4])
            left, top, width, height = (int(cols[i]) for i in range(6, 10))
            conf = float(cols[10])
        except ValueError:
            continue
        if not text.strip() or conf < min_conf:
            continue
        key = (block, par)
        if key not in paragraphs:
            paragraphs[key] = {}
            order.append(key)
        paragraphs[key].setdefault(line, []).append((text, left, top, left + width, top + height))
    return [[paragraphs[k][n] for n in sorted(paragraphs[k])] for k in order]
