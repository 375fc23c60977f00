"""Text blocks from the layout of a page: words with boxes, grouped in lines and blocks.

Both readers of page text feed this module: the PDF text layer (poppler's `pdftotext
-bbox-layout`, which gives flows, blocks, lines and words with boxes) and OCR (tesseract's TSV,
which gives blocks, paragraphs, lines and words with boxes). Both are turned into the same
raw layout, a list of blocks, each a list of lines, each a list of words (text, x0, y0, x1, y1),
and `layout_blocks` makes the page's text blocks from it, with one joining rule (`join_text`):

- within a line, two CJK characters (ideographs, kana, CJK punctuation) are joined with nothing
  between them, and so are pieces that touch on the page; other neighbours with a space
  (between CJK and Latin only when the gap on the page is wide enough to be one);
- at a line break, nothing between a CJK character and its neighbour, a space between Latin
  words; a soft hyphen ends a split word (dropped, joined), and a plain hyphen before a
  lower-case letter is dropped as well, unless the page writes the hyphenated form elsewhere
  on one line (then it is a compound: kept, joined without a space).

A block is one paragraph: a poppler or tesseract block is cut into paragraphs where the line
pitch opens up, where a line is indented after an unindented one, or after a short line that
ends a sentence. Lines of a larger size than the page's body text are headings; lines that hold
cells apart by wide gaps, aligned with their neighbours, are table rows, one block each.
"""

import statistics
import xml.etree.ElementTree as ET

# Versions of the rules above; a run's page cache is kept only for the same version.
LAYOUT_VERSION = 1

SOFT_HYPHEN = "\u00ad"
HYPHENS = ("-", "\u2010")
SENTENCE_END = "。！？!?.…．"


def is_cjk(ch):
    """Ideographs, kana, bopomofo, CJK punctuation and full-width forms; not Hangul, whose
    words are written with spaces."""
    cp = ord(ch)
    return (0x4E00 <= cp <= 0x9FFF or 0x3400 <= cp <= 0x4DBF or 0x20000 <= cp <= 0x3FFFF
            or 0xF900 <= cp <= 0xFAFF or 0x3000 <= cp <= 0x30FF or 0x3100 <= cp <= 0x312F
            or 0x31A0 <= cp <= 0x31FF or 0x3200 <= cp <= 0x33FF or 0xFF00 <= cp <= 0xFFEF
            or 0xFE30 <= cp <= 0xFE4F)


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
    if is_cjk(a) and is_cjk(b) or gap < 0.08:
        # Touching pieces are one word cut by the producer (a hyphen drawn apart, say).
        return left + right
    if is_cjk(a) or is_cjk(b):
        return left + (" " if gap >= 0.2 else "") + right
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

def _word_em(word):
    text, x0, _, x1, _ = word
    n = len(text)
    if n == 0 or x1 <= x0:
        return None
    cjk = sum(1 for c in text if is_cjk(c))
    per_char = (x1 - x0) / n
    # A CJK character is one em wide; a Latin letter about half of one.
    return per_char if cjk * 2 >= n else per_char * 1.9


def _line_em(line):
    ems = [e for e in (_word_em(w) for w in line) if e]
    return statistics.median(ems) if ems else None


def _line_size(line):
    """The height of the line's words: the font size as the page draws it."""
    return statistics.median([w[4] - w[2] for w in line])


def _box(words):
    return (min(w[1] for w in words), min(w[2] for w in words),
            max(w[3] for w in words), max(w[4] for w in words))


def _line_text(line, em, vocab):
    parts = []
    prev = None
    for w in line:
        gap = 0.0 if prev is None else max(0.0, w[1] - prev[3]) / (em or 1.0)
        parts.append((w[0], gap))
        prev = w
    return join_text(parts, vocab)


def _cells(line, em):
    """The line's words grouped into cells: a gap of at least one em separates two cells."""
    cells = [[line[0]]]
    for prev, w in zip(line, line[1:]):
        if em and w[1] - prev[3] >= em:
            cells.append([w])
        else:
            cells[-1].append(w)
    return cells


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

def layout_blocks(raw_blocks, to_page=None):
    """The page's text blocks from its raw layout (blocks of lines of words (text, x0, y0, x1,
    y1), top-down coordinates, in reading order). `to_page` maps a box (x0, y0, x1, y1) to the
    stored coordinates (identity when None). Answers dicts with "content_text",
    "content_markdown", "section_key", "block_type" and "bbox" [x1, y1, x2, y2]."""
    blocks = []
    for raw in raw_blocks:
        lines = []
        for line in raw:
            words = [w for w in line if w[0] and w[0].strip()]
            words = [(w[0].strip(),) + tuple(float(v) for v in w[1:5]) for w in words]
            if words:
                words.sort(key=lambda w: w[1])
                lines.append(words)
        if lines:
            blocks.append(lines)
    if not blocks:
        return []
    all_lines = [l for b in blocks for l in b]
    ems = [e for e in (_line_em(l) for l in all_lines) if e]
    page_em = statistics.median(ems) if ems else 10.0
    pitches = []
    for b in blocks:
        for prev, line in zip(b, b[1:]):
            d = _box(line)[1] - _box(prev)[1]
            if d > 0:
                pitches.append(d)
    page_pitch = statistics.median(pitches) if pitches else page_em * 1.6
    page_size = statistics.median([_line_size(l) for l in all_lines])
    vocab = set()
    for line in all_lines:
        for w in line:
            token = w[0].strip(".,;:!?()[]{}\"'“”‘’，。；：！？（）")
            if token:
                vocab.add(token.lower())

    blocks = _rejoin_split_blocks(blocks, page_em, page_pitch)
    out = []
    for lines in blocks:
        ems_here = [_line_em(l) or page_em for l in lines]
        cells = [_cells(l, em) for l, em in zip(lines, ems_here)]
        row = [False] * len(lines)
        for i in range(len(lines) - 1):
            em = max(ems_here[i], ems_here[i + 1])
            if _aligned(cells[i], cells[i + 1], em):
                row[i] = row[i + 1] = True
        x_left = min(_box(l)[0] for l in lines)
        x_right = max(_box(l)[2] for l in lines)
        para = []

        def flush():
            if para:
                out.append(_paragraph(para, page_em, page_size, vocab, to_page))
                para.clear()

        for i, line in enumerate(lines):
            em = ems_here[i]
            if row[i]:
                flush()
                out.append(_table_row(cells[i], em, vocab, to_page))
                continue
            if para:
                prev = para[-1]
                pitch = _box(line)[1] - _box(prev)[1]
                indented = _box(line)[0] - x_left >= 1.5 * em and _box(prev)[0] - x_left < 0.5 * em
                prev_text = prev[-1][0]
                short_end = (_box(prev)[2] < x_right - 3 * em and prev_text
                             and prev_text[-1] in SENTENCE_END)
                # A line that fills less than 60 % of the column, without a sentence mark, before
                # a line that starts a sentence, is a title line of its own (a wrapped line is
                # short only before a word longer than the rest of the column).
                title_line = (_box(prev)[2] - x_left < 0.6 * (x_right - x_left) and prev_text
                              and prev_text[-1] not in ",;:，；：、-‐" and line[0][0][:1].isupper())
                if title_line:
                    short_end = True
                resized = abs(_line_size(line) - _line_size(prev)) > 0.25 * page_size
                if pitch > 1.45 * page_pitch or indented or short_end or resized:
                    flush()
            para.append(line)
        flush()
    return out


def _rejoin_split_blocks(blocks, page_em, page_pitch):
    """Consecutive blocks that read as one column of text at the line pitch (some producers make
    every line a block of its own) are put back together; the paragraph rules then cut them
    where the text says so."""
    out = [blocks[0]]
    for blk in blocks[1:]:
        prev = out[-1]
        a, b = _box(prev[-1]), _box(blk[0])
        left_a = min(_box(l)[0] for l in prev)
        left_b = min(_box(l)[0] for l in blk)
        pitch = b[1] - a[1]
        same_size = abs(_line_size(prev[-1]) - _line_size(blk[0])) <= 0.25 * _line_size(prev[-1])
        if 0 < pitch <= 1.2 * page_pitch and abs(left_a - left_b) <= 2 * page_em and same_size:
            out[-1] = prev + blk
        else:
            out.append(blk)
    return out


def _mapped(box, to_page):
    x0, y0, x1, y1 = to_page(box) if to_page else box
    return [round(x0, 2), round(y0, 2), round(x1, 2), round(y1, 2)]


def _paragraph(lines, page_em, page_size, vocab, to_page):
    ems = [_line_em(l) or page_em for l in lines]
    parts = []
    for line, em in zip(lines, ems):
        parts.append((_line_text(line, em, vocab), None))
    text = join_text(parts, vocab)
    box = _box([w for l in lines for w in l])
    heading = (len(lines) <= 2 and min(_line_size(l) for l in lines) >= 1.3 * page_size
               and len(text) <= 120)
    if heading:
        return {"content_text": text, "content_markdown": "## " + text, "section_key": "verbatim_text",
                "block_type": "heading", "bbox": _mapped(box, to_page)}
    return {"content_text": text, "content_markdown": None, "section_key": "verbatim_text",
            "block_type": "paragraph", "bbox": _mapped(box, to_page)}


def _table_row(cells, em, vocab, to_page):
    texts = [_line_text(c, em, vocab) for c in cells]
    md_cells = [t.replace("|", "\\|") for t in texts]
    markdown = "| " + " | ".join(md_cells) + " |\n|" + "---|" * len(md_cells)
    box = _box([w for c in cells for w in c])
    return {"content_text": "\t".join(texts), "content_markdown": markdown, "section_key": "table",
            "block_type": "table", "bbox": _mapped(box, to_page)}


# ---------------------------------------------------------------- readers of layouts

def parse_bbox_layout(xhtml):
    """poppler's -bbox-layout document (one page asked for) as (page width, page height, raw
    blocks) in points; (0, 0, []) when it holds no page."""
    try:
        root = ET.fromstring(xhtml)
    except ET.ParseError:
        return 0.0, 0.0, []
    page = next((el for el in root.iter() if el.tag.rsplit("}", 1)[-1] == "page"), None)
    if page is None:
        return 0.0, 0.0, []

    def f(el, key):
        try:
            return float(el.get(key, "0"))
        except ValueError:
            return 0.0

    def local(el):
        return el.tag.rsplit("}", 1)[-1]

    blocks = []
    for blk in page.iter():
        if local(blk) != "block":
            continue
        lines = []
        for line in blk:
            if local(line) != "line":
                continue
            words = [(w.text or "", f(w, "xMin"), f(w, "yMin"), f(w, "xMax"), f(w, "yMax"))
                     for w in line if local(w) == "word"]
            if words:
                lines.append(words)
        if lines:
            blocks.append(lines)
    return f(page, "width"), f(page, "height"), blocks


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
