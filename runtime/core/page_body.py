"""What of a page is its running text, what its notes, and what the furniture printed around them.

A page's text is its blocks, one a line. Furniture is what the printer puts on every page: page
numbers ("12", "- 12 -", "第 12 页", "xii") and running heads and feet (a short line at the top or
the bottom that comes back on other pages, page numbers aside). Notes are the lines at the foot
of the page that start with a note mark ("1", "*", "†", "①", "[2]", "注1") which the running
text above carries as a reference ("…software,1 and"); a note may go on over a few unmarked
lines. The running text is also read without the marks of those notes, so that "if you1 wish"
reads "if you wish".

The running text of one page and that of the next are one flow: a passage that starts at the
foot of a page goes on at the head of the next, past its furniture and notes. Workbooks have no
furniture: their sheets are read whole."""

import re

from core import matchtext

EDGE_LINES = 3        # lines at the top and at the foot of a page where furniture is looked for
SHORT_LINE = 16       # a running head or foot has at most this many words
NOTE_GOES_ON = 3      # unmarked lines a note may run on for

_PAGE_NUMBER = re.compile(
    r"^\s*(?:[-–—]\s*)?(?:第\s*\d{1,4}\s*页|(?:page|p\.)\s*\d{1,4}(?:\s*(?:of|/)\s*\d{1,4})?|\d{1,4}"
    r"(?:\s*/\s*\d{1,4})?|[ivxlcdm]{1,7})(?:\s*[-–—])?\s*$", re.IGNORECASE)
_ROMAN = re.compile(r"^m{0,3}(cm|cd|d?c{0,3})(xc|xl|l?x{0,3})(ix|iv|v?i{0,3})$")
_NOTE_MARK = re.compile(r"^\s*(?P<mark>\d{1,3}|[*†‡§¶]{1,3}|[\u2460-\u2473\u2776-\u277f]|\[\d{1,3}\]|注\s*\d{1,3})"
                        r"(?:[.:：)]?\s*)(?=\S)")
_MARK_ALONE = re.compile(r"^\s*(?P<mark>\d{1,3}|[*†‡§¶]{1,3}|[\u2460-\u2473\u2776-\u277f]|\[\d{1,3}\])\s*$")
# What a note's reference stands right after in the running text: a letter or CJK character, or
# the punctuation that closes a word or a sentence.
_AFTER = r"(?<=[^\W\d_]|[.,;:!?)\]\u201d\u2019\"'。，；：！？）」』、])"


def _is_number_line(line):
    m = _PAGE_NUMBER.match(line)
    if not m:
        return False
    word = line.strip().strip("-–— ").lower()
    return not word.isalpha() or bool(_ROMAN.match(word))


def _edge_key(line):
    """A line as a running head is recognised: its words without numbers; None when it is too
    long to be one."""
    units = [w for w in matchtext.words(matchtext.fold(line)) if not w.isdigit() and not _ROMAN.match(w)]
    if not units or len(units) > SHORT_LINE:
        return None
    return " ".join(units)


def _reference(mark):
    """The pattern of a note's mark where the running text refers to it."""
    plain = mark.strip("[]")
    if plain.isdigit():
        return re.compile(_AFTER + r"(?:\[" + plain + r"\]|" + plain + r")(?!\d)")
    return re.compile(re.escape(mark))


class PageParts:
    """One page cut into its running text (`body`, lines; `plain`, the same without the marks
    that refer to its notes), notes (`notes`, lines without their marks) and furniture
    (`furniture`, lines). Both forms of the running text are kept: "共3个" may be a number, not
    a note's mark."""
    __slots__ = ("body", "plain", "notes", "furniture")

    def __init__(self, body, plain, notes, furniture):
        self.body, self.plain, self.notes, self.furniture = body, plain, notes, furniture


def _lines(page):
    return [line for line in (page.text or "").split("\n") if line.strip()]


def split_pages(pages, sheets=False):
    """The parts of each page of one source, in order."""
    all_lines = [_lines(p) for p in pages]
    if sheets:
        return [PageParts(lines, lines, [], []) for lines in all_lines]
    # Running heads and feet: a short line near an edge that comes back near the same edge of
    # another page.
    seen, keys = ({}, {}), {}
    for n, lines in enumerate(all_lines):
        edge = set(range(min(EDGE_LINES, len(lines)))) | set(range(max(0, len(lines) - EDGE_LINES), len(lines)))
        for i in edge:
            keys[n, i] = key = _edge_key(lines[i])
            if key:
                for side in (0, 1):
                    if (i < EDGE_LINES) if side == 0 else (i >= len(lines) - EDGE_LINES):
                        seen[side].setdefault(key, set()).add(n)
    out = []
    for n, lines in enumerate(all_lines):
        furniture = [False] * len(lines)

        def running(i, side):
            key = keys.get((n, i))
            return bool(key) and len(seen[side].get(key, ())) >= 2

        for i in range(min(EDGE_LINES, len(lines))):
            if _is_number_line(lines[i]) or running(i, 0):
                furniture[i] = True
            else:
                break
        for i in range(len(lines) - 1, max(-1, len(lines) - 1 - EDGE_LINES), -1):
            if not furniture[i] and (_is_number_line(lines[i]) or running(i, 1)):
                furniture[i] = True
            else:
                break
        kept = [i for i in range(len(lines)) if not furniture[i]]
        notes, note_marks = _notes(lines, kept)
        body = [lines[i] for i in kept if i not in notes]
        out.append(PageParts(body, _without_marks(body, note_marks), [notes[i] for i in sorted(notes)],
                             [lines[i] for i in range(len(lines)) if furniture[i]]))
    return out


def _notes(lines, kept):
    """{line index: note text without its mark} of the notes at the foot of the running text,
    and the marks of those notes. A mark may stand on a line of its own, its note on the lines
    after it."""
    notes, marks, pending = {}, [], []
    for pos in range(len(kept) - 1, 0, -1):
        i = kept[pos]
        m = _NOTE_MARK.match(lines[i]) or (_MARK_ALONE.match(lines[i]) if pending else None)
        above = "\n".join(lines[j] for j in kept[:pos])
        if m and not lines[i][m.end():m.end() + 1].isdigit() and _reference(m.group("mark")).search(above):
            notes[i] = lines[i][m.end():]
            for j in pending:
                notes[j] = lines[j]
            pending = []
            marks.append(m.group("mark"))
        elif len(pending) < NOTE_GOES_ON and (notes or pos == len(kept) - 1 or pending):
            pending.append(i)
        else:
            break
    return notes, marks


def _without_marks(body, marks):
    if not marks:
        return body
    out = []
    for line in body:
        for mark in marks:
            line = _reference(mark).sub("", line)
        out.append(line)
    return out
