"""What of a page is its running text, what its notes, and what the furniture printed around them.

A page's text is its blocks, one a line. Furniture is what the printer puts on every page: page
numbers ("12", "- 12 -", "第 12 页", "xii") and running heads and feet (a short line at the top or
the bottom that comes back on other pages, page numbers aside). Notes are the lines at the foot
of the page that start with a note mark ("1", "12", "*", "†", "①", "[2]", "注1") which the running
text above carries as a reference ("…software,1 and"); a note may go on over a few unmarked
lines, and onto the next page. The running text is also read without the marks of those notes, so
that "if you1 wish" reads "if you wish".

Pages imported from a layout carry what it knew (`settle_document` decides it for the whole
document at import): blocks of type "page_header" and "page_footer" are furniture, blocks of type
"footnote" are notes (a mark alone, a note, or the rest of a note from the page before). The
rules on the text alone serve what the layout left untyped, and pages stored before it knew.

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
_NOTE_MARK = re.compile(r"^\s*(?P<mark>\d{1,3}(?!\d)|[*†‡§¶]{1,3}|[\u2460-\u2473\u2776-\u277f]|\[\d{1,3}\]|注\s*\d{1,3})"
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


FURNITURE = ("page_header", "page_footer")
NOTE = "footnote"


def _lines(page):
    return [line for line in (page.text or "").split("\n") if line.strip()]


def _typed(page):
    """(furniture lines, note lines, other lines) of a page by the types of its blocks."""
    blocks = getattr(page, "blocks", None)
    if not blocks:
        return [], [], _lines(page)
    furniture, notes, rest = [], [], []
    for kind, text in blocks:
        lines = [line for line in (text or "").split("\n") if line.strip()]
        (furniture if kind in FURNITURE else notes if kind == NOTE else rest).extend(lines)
    return furniture, notes, rest


def _typed_notes(lines):
    """Note texts and marks of the lines of a page's typed notes: a mark alone is no text."""
    texts, marks = [], []
    for line in lines:
        m = _MARK_ALONE.match(line) or _NOTE_MARK.match(line)
        if m:
            marks.append(m.group("mark"))
            line = line[m.end():]
        if line.strip():
            texts.append(line)
    return texts, marks


def split_pages(pages, sheets=False):
    """The parts of each page of one source, in order."""
    if sheets:
        return [PageParts(lines, lines, [], []) for lines in (_lines(p) for p in pages)]
    typed = [_typed(p) for p in pages]
    all_lines = [rest for _, _, rest in typed]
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
        typed_furniture, typed_notes, _ = typed[n]
        if typed_notes:  # the layout has read this page's foot
            note_texts, note_marks = _typed_notes(typed_notes)
            body = [lines[i] for i in kept]
        else:
            notes, note_marks = _notes(lines, kept)
            note_texts = [notes[i] for i in sorted(notes) if notes[i].strip()]  # a mark alone is no text
            body = [lines[i] for i in kept if i not in notes]
        out.append(PageParts(body, _without_marks(body, note_marks), note_texts,
                             typed_furniture + [lines[i] for i in range(len(lines)) if furniture[i]]))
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
            # A reference that a line begins with (the mark set after the sentence before it).
            line = re.sub(r"^\s*(?:\[" + re.escape(mark) + r"\]|" + re.escape(mark) + r")(?![\d.,])\s?", "", line) \
                if mark.strip("[]").isdigit() else line
        out.append(line)
    return out


# ---------------------------------------------------------------- at import: the whole document

SAME_PLACE = 0.03     # share of the page's height: running heads of one document stand this close
_ROMAN_VALUES = {"i": 1, "v": 5, "x": 10, "l": 50, "c": 100, "d": 500, "m": 1000}
_NUMBER_VALUE = re.compile(r"(?i)(?:第\s*(\d{1,4})\s*页|(?:page|p\.)\s*(\d{1,4})|(?<![\d/])(\d{1,4})(?!\s*[/\d])|"
                           r"^\s*(?:[-–—]\s*)?(\d{1,4})\s*/|\b([ivxlcdm]{1,7})\b)")


def _roman(text):
    total, last = 0, 0
    for c in reversed(text.lower()):
        v = _ROMAN_VALUES[c]
        total, last = (total - v, last) if v < last else (total + v, v)
    return total


def page_number(line):
    """(label, value, "arabic" | "roman") of a line that is a page number, else None: "12",
    "- 12 -", "第 12 页", "Page 3 of 10" and "3 / 10" read 12 and 3; "xii" reads xii."""
    if not _is_number_line(line):
        return None
    m = _NUMBER_VALUE.search(line.strip())
    if m is None:
        return None
    digits = next((g for g in m.groups()[:4] if g), None)
    if digits is not None:
        return str(int(digits)), int(digits), "arabic"
    roman = m.group(5).lower()
    return (roman, _roman(roman), "roman") if _ROMAN.match(roman) else None


def edge_page_number(line):
    """page_number of a line at a page's edge, or of the number that starts or ends it beside a
    running head ("CHAPTER 2. METHODS 17", "xii Preface")."""
    found = page_number(line)
    if found is not None:
        return found
    words = line.split()
    if len(words) < 2:
        return None
    for word in (words[-1], words[0]):
        found = page_number(word)
        if found is not None:
            return found
    return None


def _height_share(rec, block, side):
    box = block.get("bbox")
    if not box:
        return None
    y = box[1] if side == "top" else box[3]
    height = rec.get("height") or 0
    return y / height if height else y


def _edge_text(block):
    hint = block.get("layout_hint") or {}
    return (hint.get("line") or block).get("content_text") or ""


def _edge_place(rec, block, side):
    hint = block.get("layout_hint") or {}
    return _height_share(rec, hint.get("line") or block, side)


def _text_fields(block):
    return {k: block.get(k) for k in ("content_text", "content_markdown", "block_type", "bbox")}


def settle_document(pages):
    """Decides, for the page records of one document as its import made them (core.textlayout),
    what the layout could not know of one page alone, and writes it into the records:

    - a line at the top or the foot of pages that comes back at the same place of another page
      (its numbers aside) is a running head or foot, and a page number is one whose value goes
      with the page's place in the document as another page's does (arabic or roman): they
      become blocks of their own, of type "page_header" or "page_footer" (taken out of the
      paragraph they were set in, if the page gave them no room of their own), and the page
      number is the page's printed label;
    - unmarked lines at the foot of a page are the rest of a note from the page before when that
      page has notes, else running text again.

    The hints the layout left ("layout_hint") are removed. Answers the records."""
    edges = []  # (page index, block, side)
    for n, rec in enumerate(pages):
        for b in rec.get("blocks") or []:
            side = (b.get("layout_hint") or {}).get("edge")
            if side and b.get("block_type") not in ("heading", "table"):  # a heading or a table row is none
                edges.append((n, b, side))
    furniture = set()
    # Running heads and feet: the same words at the same edge and place on two pages or more.
    by_key = {}
    for n, b, side in edges:
        key = _edge_key(_edge_text(b))
        if key:
            by_key.setdefault((side, key), []).append((n, b, _edge_place(pages[n], b, side)))
    for seen in by_key.values():
        places = sorted(y for _, _, y in seen if y is not None)
        middle = places[len(places) // 2] if places else None
        near = [(n, b) for n, b, y in seen if y is None or middle is None or abs(y - middle) <= SAME_PLACE]
        if len({n for n, _ in near}) >= 2:
            furniture.update(id(b) for _, b in near)
    # Page numbers: an edge number whose distance from the page's place is another page's too.
    numbers = []
    for n, b, side in edges:
        found = edge_page_number(_edge_text(b))
        if found is not None:
            numbers.append((n, b, found))
    offsets = {}
    for n, _, (_, value, kind) in numbers:
        offsets.setdefault((kind, value - n), set()).add(n)
    labels = {}
    for n, b, (label, value, kind) in numbers:
        if len(offsets[(kind, value - n)]) >= 2:
            furniture.add(id(b))
            labels.setdefault(n, label)
    for n, rec in enumerate(pages):
        settled, continued = [], []
        for b in rec.get("blocks") or []:
            hint = b.pop("layout_hint", None) or {}
            if id(b) in furniture:
                kind = "page_header" if hint["edge"] == "top" else "page_footer"
                if hint.get("line") is not None:  # set in a paragraph: take it out
                    line, rest = (dict(b, **_text_fields(hint[k])) for k in ("line", "rest"))
                    line["block_type"] = kind
                    settled += [line, rest] if hint["edge"] == "top" else [rest, line]
                    continue
                b["block_type"] = kind
            elif hint.get("note"):
                continued.append(b)
            settled.append(b)
        if continued:
            before = pages[n - 1].get("blocks") if n > 0 else []
            if not any(x.get("block_type") == NOTE for x in before or []):
                for b in continued:
                    b["block_type"] = "paragraph"
        for i, b in enumerate(settled):
            b["block_index"] = i + 1
        rec["blocks"] = settled
        if n in labels:
            rec["printed_page_label"] = labels[n]
    return pages
