"""A Word document's body as text blocks, read the way Word lays it out in words.

- Headings carry their level: the paragraph's own outline level, else its style's (following the
  style's `basedOn` chain), else a style named "heading N" (or "Title", level 1).
- List paragraphs carry their marker as Word numbers them: the numbering instance and level of
  the paragraph (or of its style), counted as Word counts (instances of one abstract numbering
  continue one another, an instance with a `startOverride` counts on its own from that start, a
  deeper level starts again after a shallower one unless its `lvlRestart` says otherwise), in the
  level's number format (decimal, letters, Roman, East Asian counting, circled numbers, ...),
  through its `lvlText` ("%1.%2"), followed by a space unless the level's suffix is nothing.
  Bullets drawn from a symbol font's private-use characters become the Unicode bullet they show.
- Footnotes and endnotes are kept: the reference stands in the text as its mark (superscript
  where Unicode has the characters, else in brackets; a custom mark as written), and the note
  itself is a block of its own ("footnote" or "endnote") that starts with the same mark. Footnotes follow the page of text
  that refers to them; endnotes follow the end of their section when the document collects them
  there, else the end of the document. Marks are counted in the order of the references, in the
  section's number format (footnotes decimal and endnotes lower-case Roman unless the document
  says otherwise), restarting in each section when the document says so.
- Paragraphs inside content controls and custom XML are read too; the fallback copy of content
  that a newer form also holds (mc:Fallback) is not, so a text box is not read twice.
- Comments, headers and footers and text boxes are blocks of their own, never body text: a
  comment ("comment", its author before its text in the Markdown) follows the paragraph that
  refers to it, a text box ("text_box") the paragraph that anchors it; the headers and footers of
  the document's sections ("header", "footer"), each distinct text once, stand before the body
  and after it. A comment no paragraph refers to follows the end of the document.
"""

import re

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
MC = "{http://schemas.openxmlformats.org/markup-compatibility/2006}"
PR = "{http://schemas.openxmlformats.org/package/2006/relationships}"
REL_FOOTNOTES = "/footnotes"
REL_ENDNOTES = "/endnotes"
REL_NUMBERING = "/numbering"
REL_STYLES = "/styles"
REL_SETTINGS = "/settings"
REL_COMMENTS = "/comments"
REL_HEADER = "/header"
REL_FOOTER = "/footer"

MAX_STYLE_DEPTH = 32  # basedOn chains longer than this (or circular ones) stop there
MAX_LEVEL = 8
MAX_LETTER_NUMBER = 26 * 40  # letters repeated past 40 (AAAA…) read as the number

SUPERSCRIPT = str.maketrans("0123456789abcdeghijklmnoprstuvwxyz", "⁰¹²³⁴⁵⁶⁷⁸⁹ᵃᵇᶜᵈᵉᵍʰⁱʲᵏˡᵐⁿᵒᵖʳˢᵗᵘᵛʷˣʸᶻ")
SUPERSCRIPT_CHARS = set("0123456789abcdeghijklmnoprstuvwxyz")

# What the private-use characters of the Symbol and Wingdings fonts that bullets are drawn with
# show.
SYMBOL_BULLETS = {"\uf0b7": "•", "\uf0a7": "▪", "\uf0a8": "◆", "\uf0d8": "➢", "\uf0fc": "✓",
                  "\uf076": "❖", "\uf06e": "■", "\uf06f": "□", "\uf0e0": "➔", "\uf0a1": "○",
                  "\uf0b2": "◇", "\uf0fe": "☑", "\uf0ad": "❒"}


def _val(el, default=None):
    if el is None:
        return default
    v = el.get(W + "val")
    return default if v is None else v


def _int(text, default=None):
    try:
        return int(text)
    except (TypeError, ValueError):
        return default


def _on(el):
    """A WordprocessingML switch element: on when present, unless its value says off."""
    return el is not None and _val(el, "true") not in ("0", "false", "off")


def note_mark(mark):
    """A note's mark as it stands in the text: superscript where Unicode has every character."""
    if mark and all(c in SUPERSCRIPT_CHARS for c in mark.lower()) and mark == mark.lower():
        return mark.translate(SUPERSCRIPT)
    return f"[{mark}]"


# ---------------------------------------------------------------- numbers in their formats

CJK_DIGITS = "〇一二三四五六七八九"
CJK_UNITS = ["", "十", "百", "千"]
HEAVENLY_STEMS = "甲乙丙丁戊己庚辛壬癸"
EARTHLY_BRANCHES = "子丑寅卯辰巳午未申酉戌亥"
CIRCLED = "①②③④⑤⑥⑦⑧⑨⑩⑪⑫⑬⑭⑮⑯⑰⑱⑲⑳"
PARENTHESIZED = "⑴⑵⑶⑷⑸⑹⑺⑻⑼⑽⑾⑿⒀⒁⒂⒃⒄⒅⒆⒇"
FULL_STOP = "⒈⒉⒊⒋⒌⒍⒎⒏⒐⒑⒒⒓⒔⒕⒖⒗⒘⒙⒚⒛"
AIUEO = "アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワヲン"
IROHA = "イロハニホヘトチリヌルヲワカヨタレソツネナラムウヰノオクヤマケフコエテアサキユメミシヱヒモセス"


def roman(n):
    if n <= 0 or n >= 4000:
        return str(n)
    out = ""
    for value, sym in ((1000, "M"), (900, "CM"), (500, "D"), (400, "CD"), (100, "C"), (90, "XC"),
                       (50, "L"), (40, "XL"), (10, "X"), (9, "IX"), (5, "V"), (4, "IV"), (1, "I")):
        while n >= value:
            out += sym
            n -= value
    return out


def cjk_counting(n):
    """一, 二, ... 十, 十一, 二十, 一百零一: East Asian counting with units, up to 9,999."""
    if n <= 0 or n > 9999:
        return str(n)
    digits = [int(d) for d in str(n)]
    out, zero = "", False
    for i, d in enumerate(digits):
        unit = CJK_UNITS[len(digits) - 1 - i]
        if d == 0:
            zero = True
            continue
        if zero and out:
            out += "零"
        zero = False
        out += CJK_DIGITS[d] + unit
    if 10 <= n <= 19:
        out = out[1:]  # 十一, not 一十一
    return out


def format_number(n, fmt):
    """The number `n` in a numbering format of WordprocessingML."""
    if fmt in ("decimal", None, ""):
        return str(n)
    if fmt == "decimalZero":
        return f"{n:02d}"
    if fmt in ("upperRoman", "lowerRoman"):
        r = roman(n)
        return r if fmt == "upperRoman" else r.lower()
    if fmt in ("upperLetter", "lowerLetter"):
        if n <= 0 or n > MAX_LETTER_NUMBER:
            return str(n)
        # Word repeats the letter: Z, AA, BB, ...
        letter = chr(ord("A") + (n - 1) % 26) * ((n - 1) // 26 + 1)
        return letter if fmt == "upperLetter" else letter.lower()
    if fmt == "ordinal":
        suffix = "th" if 10 <= n % 100 <= 20 else {1: "st", 2: "nd", 3: "rd"}.get(n % 10, "th")
        return f"{n}{suffix}"
    if fmt in ("decimalFullWidth", "decimalFullWidth2"):
        return "".join(chr(0xFF10 + int(d)) if d.isdigit() else d for d in str(n))
    if fmt in ("decimalEnclosedCircle", "decimalEnclosedCircleChinese"):
        return CIRCLED[n - 1] if 1 <= n <= 20 else str(n)
    if fmt == "decimalEnclosedParen":
        return PARENTHESIZED[n - 1] if 1 <= n <= 20 else f"({n})"
    if fmt == "decimalEnclosedFullstop":
        return FULL_STOP[n - 1] if 1 <= n <= 20 else f"{n}."
    if fmt in ("chineseCounting", "ideographDigital", "japaneseDigitalTenThousand"):
        return "".join(CJK_DIGITS[int(d)] for d in str(n)) if n >= 0 else str(n)
    if fmt in ("chineseCountingThousand", "japaneseCounting", "taiwaneseCounting",
               "taiwaneseCountingThousand", "chineseLegalSimplified", "ideographLegalTraditional",
               "japaneseLegal"):
        return cjk_counting(n)
    if fmt in ("ideographTraditional",):
        return HEAVENLY_STEMS[(n - 1) % 10] if n >= 1 else str(n)
    if fmt in ("ideographZodiac",):
        return EARTHLY_BRANCHES[(n - 1) % 12] if n >= 1 else str(n)
    if fmt in ("aiueo", "aiueoFullWidth"):
        return AIUEO[(n - 1) % len(AIUEO)] if n >= 1 else str(n)
    if fmt in ("iroha", "irohaFullWidth"):
        return IROHA[(n - 1) % len(IROHA)] if n >= 1 else str(n)
    return str(n)


# ---------------------------------------------------------------- styles

class Styles:
    """Paragraph styles: their names, outline levels and numbering, through basedOn."""

    def __init__(self, root):
        self.styles = {}
        if root is None:
            return
        for st in root.findall(W + "style"):
            if st.get(W + "type") not in (None, "paragraph"):
                continue
            sid = st.get(W + "styleId")
            if not sid:
                continue
            ppr = st.find(W + "pPr")
            num = ppr.find(W + "numPr") if ppr is not None else None
            self.styles[sid] = {
                "name": (_val(st.find(W + "name"), "") or "").lower(),
                "based_on": _val(st.find(W + "basedOn")),
                "outline": _int(_val(ppr.find(W + "outlineLvl")) if ppr is not None else None),
                "num_id": _val(num.find(W + "numId")) if num is not None else None,
                "ilvl": _int(_val(num.find(W + "ilvl"))) if num is not None else None,
            }

    def _chain(self, sid):
        seen = 0
        while sid in self.styles and seen < MAX_STYLE_DEPTH:
            yield sid, self.styles[sid]
            sid = self.styles[sid]["based_on"]
            seen += 1

    def heading_level(self, sid):
        for _, st in self._chain(sid):
            if st["outline"] is not None:
                return st["outline"] + 1 if 0 <= st["outline"] < 9 else 0
        for name in [st["name"] for _, st in self._chain(sid)] + [(sid or "").lower()]:
            m = re.fullmatch(r"(?:heading|标题|見出し)\s*(\d)", name)
            if m:
                return max(1, int(m.group(1)))
            if name == "title":
                return 1
        return 0

    def numbering(self, sid):
        """(numId, ilvl or None) of the style or the style it is based on, or None."""
        for _, st in self._chain(sid):
            if st["num_id"] is not None:
                return st["num_id"], st["ilvl"]
        return None


# ---------------------------------------------------------------- numbering

class Numbering:
    """List markers as Word counts them."""

    def __init__(self, root, styles):
        self.abstract = {}   # abstractNumId -> {ilvl: level}
        self.nums = {}       # numId -> (abstractNumId, {ilvl: start override})
        self.counters = {}   # abstractNumId -> {ilvl: count}
        self.started = set()  # numIds used so far
        self.styles = styles
        if root is None:
            return
        links = {}
        for an in root.findall(W + "abstractNum"):
            aid = an.get(W + "abstractNumId")
            levels = {}
            for lvl in an.findall(W + "lvl"):
                levels[_int(lvl.get(W + "ilvl"), 0)] = self._level(lvl)
            self.abstract[aid] = levels
            link = _val(an.find(W + "numStyleLink"))
            if link:
                links[aid] = link
        for num in root.findall(W + "num"):
            nid = num.get(W + "numId")
            aid = _val(num.find(W + "abstractNumId"))
            overrides = {}
            for ov in num.findall(W + "lvlOverride"):
                ilvl = _int(ov.get(W + "ilvl"), 0)
                start = _int(_val(ov.find(W + "startOverride")))
                if start is not None:
                    overrides[ilvl] = start
                lvl = ov.find(W + "lvl")
                if lvl is not None and aid in self.abstract:
                    self.abstract.setdefault(f"{aid}/{nid}", dict(self.abstract[aid]))[ilvl] = self._level(lvl)
            if f"{aid}/{nid}" in self.abstract:
                aid = f"{aid}/{nid}"
            self.nums[nid] = (aid, overrides)
        # A numbering that only names a numbering style takes that style's list.
        for aid, style in links.items():
            target = styles.numbering(style)
            if target and target[0] in self.nums:
                linked = self.nums[target[0]][0]
                if linked in self.abstract and linked != aid:
                    self.abstract[aid] = self.abstract[linked]

    @staticmethod
    def _level(lvl):
        return {"start": _int(_val(lvl.find(W + "start")), 1),
                "fmt": _val(lvl.find(W + "numFmt"), "decimal"),
                "text": _val(lvl.find(W + "lvlText"), ""),
                "restart": _int(_val(lvl.find(W + "lvlRestart"))),
                "legal": _on(lvl.find(W + "isLgl")),
                "suffix": _val(lvl.find(W + "suff"), "tab"),
                "style": _val(lvl.find(W + "pStyle"))}

    def _ilvl_for_style(self, aid, sid):
        for ilvl, lvl in self.abstract.get(aid, {}).items():
            if sid and lvl["style"] == sid:
                return ilvl
        return 0

    def marker(self, ppr, sid):
        """The marker of a paragraph (its text and what follows it), counting it; None when the
        paragraph is no list item."""
        num = ppr.find(W + "numPr") if ppr is not None else None
        num_id = _val(num.find(W + "numId")) if num is not None else None
        ilvl = _int(_val(num.find(W + "ilvl"))) if num is not None else None
        if num_id is None:
            from_style = self.styles.numbering(sid)
            if from_style is None:
                return None
            num_id, style_ilvl = from_style
            ilvl = style_ilvl if ilvl is None else ilvl
        if num_id in (None, "0") or num_id not in self.nums:
            return None
        aid, overrides = self.nums[num_id]
        levels = self.abstract.get(aid)
        if not levels:
            return None
        if ilvl is None:
            ilvl = self._ilvl_for_style(aid, sid)
        ilvl = max(0, min(MAX_LEVEL, ilvl))
        lvl = levels.get(ilvl)
        if lvl is None:
            return None
        # Instances of one abstract numbering share their count, as Word continues a list across
        # them; an instance that overrides a start counts on its own, from that start.
        counts = self.counters.setdefault(f"num {num_id}" if overrides else aid, {})
        if num_id not in self.started:
            self.started.add(num_id)
            for o_ilvl, start in overrides.items():
                counts[o_ilvl] = start - 1
        counts[ilvl] = counts.get(ilvl, lvl["start"] - 1) + 1
        for deeper in list(counts):
            if deeper <= ilvl:
                continue
            restart = levels.get(deeper, {}).get("restart")
            # lvlRestart names the (1-based) level after which the deeper level starts again;
            # 0 means never.
            if restart is None or (restart != 0 and ilvl < restart):
                del counts[deeper]
        if lvl["fmt"] == "none":
            return None
        if lvl["fmt"] == "bullet":
            text = "".join(SYMBOL_BULLETS.get(c, "•" if "\ue000" <= c <= "\uf8ff" else c) for c in lvl["text"])
        else:
            def number(m):
                k = int(m.group(1)) - 1
                level_k = levels.get(k, {"start": 1, "fmt": "decimal"})
                value = counts.get(k, level_k["start"])
                return format_number(value, "decimal" if lvl["legal"] else level_k["fmt"])
            text = re.sub(r"%([1-9])", number, lvl["text"])
        if not text.strip():
            return None
        return text, "" if lvl["suffix"] == "nothing" else " "


# ---------------------------------------------------------------- notes

class Notes:
    """The notes of one kind (footnotes or endnotes): their texts by id, their marks as they
    are referred to, and the notes waiting to be placed."""

    def __init__(self, kind, root, default_fmt, fmt=None, start=1, restart=False, at_section_end=False):
        self.kind = kind
        self.fmt = fmt or default_fmt
        self.start = start
        self.restart = restart
        self.at_section_end = at_section_end
        self.count = 0
        self.bodies = {}
        self.waiting = []
        if root is None:
            return
        for note in root.findall(W + kind):
            if note.get(W + "type") in ("separator", "continuationSeparator", "continuationNotice"):
                continue
            self.bodies[note.get(W + "id")] = note

    def new_section(self):
        if self.restart:
            self.count = 0

    def refer(self, ref, reader, custom=None):
        """The mark standing in the text for a reference; the note waits to be placed. A custom
        mark (the text the document writes after the reference) is the note's mark as written
        and takes no number."""
        if custom is None:
            self.count += 1
            mark = note_mark(format_number(self.start + self.count - 1, self.fmt))
        else:
            mark = custom
        body = self.bodies.get(ref.get(W + "id"))
        if body is not None:
            paras = [reader.paragraph_text(p, in_note=True).strip() for p in body.iter(W + "p")]
            self.waiting.append((mark, "\n".join(p for p in paras if p)))
        return mark if custom is None else ""

    def take(self):
        out, self.waiting = self.waiting, []
        return out


class Comments:
    """The comments of a document by id: author and text; the ones referred to wait to be placed
    after their paragraph."""

    def __init__(self, root):
        self.bodies = {}
        self.waiting = []
        self.placed = set()
        if root is None:
            return
        for c in root.findall(W + "comment"):
            self.bodies[c.get(W + "id")] = c

    def refer(self, ref):
        cid = ref.get(W + "id")
        if cid in self.bodies and cid not in self.placed:
            self.placed.add(cid)
            self.waiting.append(cid)

    def text(self, reader, cid):
        body = self.bodies[cid]
        paras = [reader.paragraph_text(p, in_note=True).strip() for p in body.iter(W + "p")]
        return (body.get(W + "author") or "").strip(), "\n".join(p for p in paras if p)

    def take(self):
        out, self.waiting = self.waiting, []
        return out

    def unplaced(self):
        return [cid for cid in self.bodies if cid not in self.placed]


def _note_settings(sect, settings, tag):
    """(numFmt, numStart, restart per section, collected at section end) of a note kind, from
    the section's properties, else the document's settings."""
    fmt = start = restart = pos = None
    for holder in (sect, settings):
        pr = holder.find(W + tag) if holder is not None else None
        if pr is None:
            continue
        fmt = fmt or _val(pr.find(W + "numFmt"))
        start = start if start is not None else _int(_val(pr.find(W + "numStart")))
        restart = restart or _val(pr.find(W + "numRestart"))
        pos = pos or _val(pr.find(W + "pos"))
    return fmt, start or 1, restart == "eachSect", pos == "sectEnd"


# ---------------------------------------------------------------- the body

class Reader:
    """Walks a document body; `emit(kind, text, markdown, level)` receives each block in order,
    kind one of "paragraph", "heading", "table" (text: the rows of cell texts), "footnote" (right
    after the block that refers to it; the caller places it at the end of that block's page),
    "endnote", "page_break"."""

    def __init__(self, document, styles_root, numbering_root, footnotes_root, endnotes_root, settings_root,
                 comments_root=None, headers=(), footers=()):
        self.styles = Styles(styles_root)
        self.comments = Comments(comments_root)
        # The roots of the header and footer parts, in the order the document names them.
        self.headers = list(headers)
        self.footers = list(footers)
        # The text boxes met in the paragraph being read: their paragraphs' texts.
        self.boxes = []
        self.numbering = Numbering(numbering_root, self.styles)
        body = document.find(W + "body")
        self.body = body
        last_sect = body.find(W + "sectPr") if body is not None else None
        settings = settings_root
        f_fmt, f_start, f_restart, _ = _note_settings(last_sect, settings, "footnotePr")
        e_fmt, e_start, e_restart, e_sect = _note_settings(last_sect, settings, "endnotePr")
        self.footnotes = Notes("footnote", footnotes_root, "decimal", f_fmt, f_start, f_restart)
        self.endnotes = Notes("endnote", endnotes_root, "lowerRoman", e_fmt, e_start, e_restart, e_sect)

    # Text of one paragraph, in document order.
    def paragraph_text(self, p, in_note=False):
        out = []
        self._walk(p, out, in_note)
        return "".join(out)

    def _walk(self, el, out, in_note):
        # Walked with a stack of its own: a file can nest elements far deeper than Python
        # recurses.
        stack = [(list(el), 0)]
        while stack:
            children, at = stack.pop()
            if at >= len(children):
                continue
            stack.append((children, at + 1))
            child = children[at]
            tag = child.tag
            if tag in SKIPPED:
                continue
            if tag == W + "t":
                out.append(child.text or "")
            elif tag == W + "tab":
                out.append("\t")
            elif tag in (W + "br", W + "cr"):
                if child.get(W + "type") != "page":
                    out.append("\n")
            elif tag == W + "noBreakHyphen":
                out.append("-")
            elif tag == W + "sym":
                out.append(_symbol(child.get(W + "char") or ""))
            elif tag == W + "commentReference":
                if not in_note:
                    self.comments.refer(child)
            elif tag == W + "txbxContent":
                # A text box is a block of its own after its paragraph, not a line of it.
                box = [self.paragraph_text(p, in_note).strip() for p in child if p.tag == W + "p"]
                self.boxes.append("\n".join(t for t in box if t))
            elif tag in (W + "footnoteReference", W + "endnoteReference"):
                if in_note:
                    continue
                notes = self.footnotes if tag == W + "footnoteReference" else self.endnotes
                custom = None
                if _on_attr(child, "customMarkFollows"):
                    # The mark is the text that follows in the run, and stays in the text.
                    custom = next((c.text or "" for c in children[at + 1:] if c.tag == W + "t"), "")
                out.append(notes.refer(child, self, custom))
            else:
                if tag == W + "p" and out and not out[-1].endswith("\n"):
                    # A paragraph inside this one (a text box) reads as a line of its own.
                    out.append("\n")
                stack.append((list(child), 0))

    def blocks(self, emit):
        self._margin_blocks("header", self.headers, emit)
        if self.body is not None:
            for el in self._items(self.body):
                if el.tag == W + "p":
                    self._paragraph(el, emit)
                else:
                    rows = self._table_rows(el)
                    if rows:
                        emit("table", rows, None, 0)
                    self._place_asides(emit)
                    self._place_footnotes(emit)
        self._place_endnotes(emit)
        self.comments.waiting.extend(self.comments.unplaced())
        self._place_comments(emit)
        self._margin_blocks("footer", self.footers, emit)

    def _margin_blocks(self, kind, roots, emit):
        """The distinct texts of the header or footer parts, each once."""
        seen = set()
        for root in roots:
            saved, self.boxes = self.boxes, []
            paras = [self.paragraph_text(p, in_note=True).strip() for p in root.iter(W + "p")
                     if not _inside_text_box(p, root)]
            texts = [t for t in paras if t] + [b for b in self.boxes if b]
            self.boxes = saved
            text = "\n".join(texts)
            if text and text not in seen:
                seen.add(text)
                emit(kind, text, None, 0)

    def _place_asides(self, emit):
        """The text boxes and comments of the paragraph or table just read."""
        boxes, self.boxes = self.boxes, []
        for text in boxes:
            if text:
                emit("text_box", text, None, 0)
        self._place_comments(emit)

    def _place_comments(self, emit):
        for cid in self.comments.take():
            author, text = self.comments.text(self, cid)
            if text:
                emit("comment", text, f"> **批注**（{author}）：{text}" if author else f"> **批注**：{text}", 0)

    def _items(self, el):
        """The paragraphs and tables of the body in order, those inside content controls, custom
        XML and the newer form of alternate content among them (walked with a stack)."""
        stack = [iter(el)]
        while stack:
            child = next(stack[-1], None)
            if child is None:
                stack.pop()
            elif child.tag in (W + "p", W + "tbl"):
                yield child
            elif child.tag in CONTAINERS:
                stack.append(iter(child))

    def _paragraph(self, p, emit):
        ppr = p.find(W + "pPr")
        if _page_break_before(p, ppr):
            emit("page_break", None, None, 0)
        sid = _val(ppr.find(W + "pStyle")) if ppr is not None else None
        text = self.paragraph_text(p).strip()
        marker = self.numbering.marker(ppr, sid) if text else None
        level = _int(_val(ppr.find(W + "outlineLvl")) if ppr is not None else None)
        level = level + 1 if level is not None and 0 <= level < 9 else self.styles.heading_level(sid)
        if text:
            if marker:
                mark, sep = marker
                text = mark + sep + text
            if level:
                emit("heading", text, "#" * min(6, level) + " " + text, level)
            else:
                emit("paragraph", text, _list_markdown(marker, text) if marker else None, 0)
        self._place_asides(emit)
        self._place_footnotes(emit)
        if ppr is not None and ppr.find(W + "sectPr") is not None:
            if self.endnotes.at_section_end:
                self._place_endnotes(emit)
            self.footnotes.new_section()
            self.endnotes.new_section()

    def _table_rows(self, tbl):
        rows = []
        for tr in tbl.iter(W + "tr"):
            cells = []
            for tc in tr.findall(W + "tc"):
                cells.append("\n".join(self.paragraph_text(p) for p in tc.findall(".//" + W + "p")).strip())
            rows.append(cells)
        return rows

    def _place_footnotes(self, emit):
        for mark, text in self.footnotes.take():
            emit("footnote", f"{mark} {text}".strip(), None, 0)

    def _place_endnotes(self, emit):
        for mark, text in self.endnotes.take():
            emit("endnote", f"{mark} {text}".strip(), None, 0)


# What holds no text of the paragraph: properties, field codes, deleted text, the note's own
# mark, and the fallback copy of content a newer form holds too.
CONTAINERS = frozenset(W + t for t in ("sdt", "sdtContent", "customXml", "ins", "moveTo")) | {
    MC + "AlternateContent", MC + "Choice"}
SKIPPED = frozenset(W + t for t in ("pPr", "rPr", "instrText", "delText", "footnoteRef", "endnoteRef",
                                    "tabs")) | {MC + "Fallback"}


def _symbol(code):
    """The character of a w:sym, as its symbol font shows it ("" for one it cannot name)."""
    try:
        ch = chr(int(code, 16))
    except (ValueError, OverflowError):
        return ""
    return SYMBOL_BULLETS.get(ch, "" if "\ue000" <= ch <= "\uf8ff" else ch)


def _inside_text_box(p, root):
    """Whether paragraph `p` of a header or footer lies in one of its text boxes (read with the
    box)."""
    for box in root.iter(W + "txbxContent"):
        if any(q is p for q in box.iter(W + "p")):
            return True
    return False


def _on_attr(el, name):
    v = el.get(W + name)
    return v is not None and v not in ("0", "false", "off")


def _page_break_before(p, ppr):
    if ppr is not None and _on(ppr.find(W + "pageBreakBefore")):
        return True
    for br in p.iter(W + "br"):
        if br.get(W + "type") == "page":
            return True
    return False


def _list_markdown(marker, text):
    """A list item as Markdown that keeps its marker as written (never renumbered)."""
    mark, _ = marker
    escaped = re.sub(r"^(\d+)([.)])", r"\1\\\2", text)
    return escaped if escaped != text else (text if not text.startswith(("-", "+", "*", "#")) else "\\" + text)
