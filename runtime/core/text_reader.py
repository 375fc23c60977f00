"""Reading plain text files: the text and encoding the core decoded, its cutting into
paragraphs (wrapped lines joined, verse, code and logs kept line by line, Markdown read as
Markdown) and into pages (a JSON file pretty-printed in pieces)."""

import json
import re

from core import jsonlimit, textlayout
from core.page_records import PAGE_CHARS, EngineError, Pager

def read_decoded_text(ctx):
    """A text file's text as the core decoded it (--decoded-text); its encoding goes into the
    quality report, marked when the core's choice was doubtful."""
    if not ctx.decoded_text:
        raise EngineError("TEXT_MISSING", f"{ctx.ext} 文本文件需要核心提供的解码文本（--decoded-text）")
    try:
        with open(ctx.decoded_text, encoding="utf-8") as f:
            handed = jsonlimit.load(f)
    except (OSError, ValueError) as e:
        raise EngineError("TEXT_MISSING", f"无法读取解码文本文件: {e}") from None
    if not isinstance(handed, dict) or not isinstance(handed.get("text"), str):
        raise EngineError("TEXT_MISSING", "解码文本文件格式无效")
    encoding = handed.get("encoding") if isinstance(handed.get("encoding"), str) else ""
    if encoding:
        ctx.text_encoding = encoding + (DOUBTFUL_MARK if handed.get("doubtful") is True else "")
    return handed["text"]


# The mark the core puts after the label of an encoding it chose with doubt.
DOUBTFUL_MARK = " (存疑)"


# ---------------------------------------------------------------- paragraphs of plain text
# A text file is cut into paragraphs as a PDF page is (core/textlayout.py): a blank line ends
# one, and the lines that the writer's editor or formatter wrapped are joined by the one joining
# rule (no space between CJK characters, one between Latin words, a hyphenated word put back
# together), except that CJK neighbours are joined as the file's own lines write them
# (TextHabits: a letter-spaced text keeps its spaces). A line was wrapped when the first word of
# the next line would not have fit on it: the file's wrap width is the width its longest lines
# reach, in columns (a formatter's) and in characters (an editor's fill of Japanese or Chinese to
# so many characters, where a line with Latin words is narrower in columns), and a line full by
# either was wrapped. A line that ends short of both ends a paragraph, and so does the line before
# one that starts a list item. Lines indented with no-break or ideographic spaces are indented. Spaces stretched by
# justification become one; indentation is dropped. A group of lines (between blank lines) most of
# whose lines end short is kept line by line with its indentation: verse, code, an address, a
# table drawn with spaces. Markdown is read as Markdown: a paragraph's lines are soft breaks
# (joined), a line ending in two spaces or a backslash breaks, headings are blocks with their
# level, lists, quotes and tables are kept line by line, fenced and indented code is kept.
# A log file is kept line by line.

TAB_WIDTH = 8
WRAP_SLACK = 0.1          # share of the wrap width a wrapped line may end short of it
WRAP_WIDTH_RANK = 0.05    # the wrap width: the width this share of the lines reach or pass
MIN_WRAP_WIDTH = 20       # columns: narrower files are not taken as wrapped
KEPT_SHARE = 0.5          # a group with more than this share of its line ends short is kept
MAX_HEADS = 3             # headings or terms split off the top of one group
CODE_LINE_END = re.compile(r"[;{}\\]\s*$|^\s*(?:[$#>] |//|/\*|\*/|#include\b|def |class |import |return\b)")
MD_FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
MD_HEADING = re.compile(r"^ {0,3}(#{1,6})[ \t]+(.*?)[ \t]*#*[ \t]*$")
MD_KEPT_LINE = re.compile(r"^ {0,3}(?:[-+*][ \t]|\d{1,9}[.)][ \t]|>|\|)")
TEXT_LIST_MARK = re.compile(r"[-+](?:\s|$)")


# East Asian wide and full-width characters (two columns on a terminal), and combining marks
# (none).
_WIDE = re.compile("[\u1100-\u115f\u2e80-\u303e\u3041-\u33ff\u3400-\u4dbf\u4e00-\u9fff\ua000-\ua4cf"
                   "\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6\U00020000-\U0003fffd]")
_COMBINING = re.compile("[\u0300-\u036f\u1ab0-\u1aff\u1dc0-\u1dff\u20d0-\u20ff\ufe20-\ufe2f\u3099\u309a]")


def display_width(text):
    """Columns on a terminal: East Asian wide and full-width characters take two, combining marks
    none."""
    if text.isascii():
        return len(text)
    return len(text) + len(_WIDE.findall(text)) - len(_COMBINING.findall(text))


def _expand(line):
    return line.expandtabs(TAB_WIDTH).rstrip()


# Spaces a line may be indented with besides the ASCII one: the no-break spaces (an indent copied
# from a web page or a word processor) take one column each, the ideographic space two.
_INDENT_RUN = re.compile("^[ \u00a0\u2007\u202f\u3000]+")


def _plain_indent(line):
    """`line` with its indentation in ASCII spaces, column for column: no-break spaces are
    indents too."""
    m = _INDENT_RUN.match(line)
    if not m or m.group().isascii():
        return line
    return " " * display_width(m.group()) + line[m.end():]


def _indent(line):
    return len(line) - len(line.lstrip(" "))


class WrapWidth:
    """The widths a file's longest lines reach (a few overlong ones, a URL, say, left out), in
    columns and in characters: a formatter fills lines to a number of columns (man, fmt), an
    editor or a script may fill them to a number of characters, and text that mixes CJK with
    Latin letters shows which by the measure its full lines share."""

    def __init__(self, lines):
        kept = [l for l in lines if l.strip()]
        self.columns = self._rank([display_width(l) for l in kept])
        self.chars = self._rank([len(l) for l in kept])

    @staticmethod
    def _rank(widths):
        if not widths:
            return 0
        widths.sort(reverse=True)
        return widths[min(len(widths) - 1, int(len(widths) * WRAP_WIDTH_RANK))]


def wrap_width(lines):
    return WrapWidth(lines)


def _first_word(line):
    stripped = line.strip()
    if not stripped:
        return ""
    if textlayout.is_cjk(stripped[0]):
        return stripped[0]
    return stripped.split()[0]


def _wrapped(line, following, width):
    """Whether `line` ends because the first word of `following` would not have fit on it, in
    the columns or in the characters the file's lines are filled to. Between two CJK characters
    a line breaks without a space; elsewhere the word would have needed one."""
    first = _first_word(following)
    stripped = line.rstrip()
    glue = 0 if stripped and first and textlayout.is_cjk(stripped[-1]) and textlayout.is_cjk(first[0]) else 1
    for measure, full in ((display_width, width.columns), (len, width.chars)):
        if full < (MIN_WRAP_WIDTH if measure is display_width else MIN_WRAP_WIDTH // 2):
            continue
        if measure(line) + glue + measure(first) > full * (1 - WRAP_SLACK):
            return True
    return False


def _starts_item(line):
    stripped = line.lstrip()
    return bool(textlayout.LIST_MARK.match(stripped) or TEXT_LIST_MARK.match(stripped))


class TextHabits:
    """What a file's own lines show of how its writer spaces, for joining its wrapped lines:
    its words (hyphenated compounds and their parts among them), whether it puts a space between
    CJK characters (letter-spaced text) and between CJK and Latin letters, digits or ASCII marks
    (told from its first HABIT_SAMPLE characters), and whether a hyphen at the end of its lines
    cuts words or ends the first part of a compound. A wrapped line boundary between such
    neighbours is joined as the lines themselves write them; every other boundary by the one
    joining rule (core/textlayout.py)."""

    def __init__(self, text):
        words = {w.lower() for w in text.split()}
        for w in [w for w in words if "-" in w]:
            parts = w.split("-")
            words.update("-".join(parts[i:i + 2]) for i in range(len(parts) - 1))
        self.vocab = words
        self.bare = {w.strip(_WORD_MARKS) for w in words}
        self.compounds = self._breaks_compounds(text)
        sample = text[:HABIT_SAMPLE]

        def count(pattern):
            return len(re.findall(pattern, sample))

        self.cjk_space = count(f"{_CJK} (?={_CJK})") > count(f"{_CJK}(?={_CJK})")
        self.mixed_space = (count(f"{_CJK} (?={_ASCII})|{_ASCII} (?={_CJK})")
                            > count(f"{_CJK}(?={_ASCII})|{_ASCII}(?={_CJK})"))

    def _hyphen_break(self, left, right):
        """(the word before a hyphen at the end of `left`, the word `right` starts with), for a
        hyphen the one joining rule would drop (before a lower-case letter); else None."""
        if not left.endswith("-") or len(left) < 2 or not left[-2].isalpha() or not right[:1].islower():
            return None
        head, tail = _LAST_WORD.search(left[:-1]), _FIRST_WORD.match(right)
        return (head.group().lower(), tail.group().lower()) if head and tail else None

    def _breaks_compounds(self, text):
        """Whether the hyphens at the file's line ends are those of compounds: more of them join
        a compound the file writes elsewhere on one line than a word it writes whole. Formatters
        that never hyphenate (man, fmt, an editor's fill) break a line only there; typeset text
        cut into lines hyphenates words."""
        compound = cut = 0
        lines = text.split("\n")
        for a, b in zip(lines, lines[1:]):
            pair = self._hyphen_break(a.rstrip(), b.strip())
            if pair is None:
                continue
            if f"{pair[0]}-{pair[1]}" in self.bare:
                compound += 1
            elif pair[0] + pair[1] in self.bare:
                cut += 1
        return compound > cut

    def join(self, lines):
        out = ""
        for line in lines:
            if out and line and self.compounds:
                pair = self._hyphen_break(out, line)
                if pair is not None and pair[0] + pair[1] not in self.bare:
                    # A compound cut at its hyphen: kept whole.
                    out += line
                    continue
            if out and line:
                a, b = _char_kind(out[-1]), _char_kind(line[0])
                if a == b == "cjk":
                    out += (" " if self.cjk_space else "") + line
                    continue
                if "cjk" in (a, b) and "other" not in (a, b):
                    out += (" " if self.mixed_space else "") + line
                    continue
            out = textlayout.join_text([(out, None), (line, None)], self.vocab)
        return out


HABIT_SAMPLE = 1 << 20
# What a word of plain text may carry on either side that is not part of it.
_WORD_MARKS = ".,;:!?()[]{}<>\"'`“”‘’«»"
_LAST_WORD = re.compile(r"[^\W\d_]+$")
_FIRST_WORD = re.compile(r"[^\W\d_]+")
# Ideographs, kana and full-width letters and digits; ASCII marks, letters and digits.
_CJK = "[\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff10-\uff19\uff21-\uff3a\uff41-\uff5a]"
_ASCII = "[!-~]"
_CJK_CHAR = re.compile(_CJK)


def _char_kind(ch):
    """"cjk" for ideographs, kana and full-width letters and digits, "latin" for ASCII marks,
    letters and digits, "other" for the rest (spaces, CJK punctuation, Hangul: Korean is
    written with spaces, as the one rule joins it)."""
    if _CJK_CHAR.fullmatch(ch):
        return "cjk"
    return "latin" if "!" <= ch <= "~" else "other"


def _prose_block(lines, habits, markdown=None):
    """One paragraph: its lines stripped, stretched spaces made one, joined as the file's own
    lines write such neighbours (TextHabits)."""
    text = habits.join([" ".join(l.split()) for l in lines])
    return {"content_text": text, "content_markdown": markdown if markdown is not None else None,
            "block_type": "paragraph"}


def _looks_like_code(lines):
    hits = sum(1 for l in lines if CODE_LINE_END.search(l))
    return hits * 3 >= len(lines)


def _kept_block(lines, markdown_source=False):
    """A group kept line by line, its common indentation removed."""
    base = min(_indent(l) for l in lines if l.strip())
    kept = [l[base:] for l in lines]
    text = "\n".join(kept)
    if markdown_source:
        md = text
    elif _looks_like_code(kept):
        fence = "~~~" if "```" in text else "```"
        md = f"{fence}\n{text}\n{fence}"
    else:
        # Verse: each line its own, its indentation kept as spaces that do not collapse.
        md = "  \n".join(_md_line(l) for l in kept)
    return {"content_text": text, "content_markdown": md, "block_type": "paragraph"}


def _md_line(line):
    body = line.lstrip(" ")
    lead = len(line) - len(body)
    if re.match(r"[#>*+\-|=`~]|\d+[.)]", body):
        body = "\\" + body
    return "\u00a0" * lead + body


def _text_group_blocks(group, width, vocab):
    """The blocks of one group of lines between blank lines of a plain text file."""
    heads = []
    # A heading or a term above its indented text (a section name above an option, say); a full
    # first line is a hanging paragraph's.
    while (len(heads) < MAX_HEADS and len(group) > 1 and _indent(group[1]) > _indent(group[0])
           and all(_indent(l) > _indent(group[0]) for l in group[1:])
           and not _wrapped(group[0], group[1], width)):
        heads.append(_prose_block(group[:1], vocab))
        group = group[1:]
    return heads + _group_body_blocks(group, width, vocab)


def _group_body_blocks(group, width, vocab):
    if len(group) == 1:
        return [_prose_block(group, vocab)]
    breaks = [(group[i], group[i + 1]) for i in range(len(group) - 1)]
    joined = [_wrapped(a, b, width) and not _starts_item(b) for a, b in breaks]
    if joined.count(False) > KEPT_SHARE * len(joined) or _looks_like_code(group):
        return [_kept_block(group)]
    blocks, start = [], 0
    for i, join in enumerate(joined):
        # A line indented further than the paragraph's own lines starts the next one (the
        # second line of a hanging paragraph is indented further than its first).
        deeper = i > start and _indent(group[i + 1]) > _indent(group[i]) + 1
        if not join or deeper:
            blocks.append(_prose_block(group[start:i + 1], vocab))
            start = i + 1
    blocks.append(_prose_block(group[start:], vocab))
    return blocks


def _markdown_blocks(lines, vocab):
    """The blocks of a Markdown file."""
    blocks, para, i = [], [], 0

    def flush():
        if para:
            pieces, start = [], 0
            for j, l in enumerate(para):
                if l.endswith(("  ", "\\")) and j + 1 < len(para):
                    pieces.append(para[start:j + 1])
                    start = j + 1
            pieces.append(para[start:])
            text = "\n".join(_prose_block([l.rstrip().rstrip("\\") for l in p], vocab)["content_text"]
                             for p in pieces)
            blocks.append({"content_text": text, "content_markdown": text, "block_type": "paragraph"})
            para.clear()

    while i < len(lines):
        line = lines[i]
        fence = MD_FENCE.match(line)
        if fence:
            flush()
            end = i + 1
            while end < len(lines) and not lines[end].lstrip().startswith(fence.group(1)):
                end += 1
            body = lines[i + 1:end]
            source = "\n".join(lines[i:end + 1])
            blocks.append({"content_text": "\n".join(body), "content_markdown": source, "block_type": "paragraph"})
            i = end + 1
            continue
        heading = MD_HEADING.match(line)
        if heading:
            flush()
            title = heading.group(2)
            blocks.append({"content_text": title, "content_markdown": "#" * len(heading.group(1)) + " " + title,
                           "block_type": "heading"})
            i += 1
            continue
        if not line.strip():
            flush()
            i += 1
            continue
        if not para and (_indent(line) >= 4 or MD_KEPT_LINE.match(line)):
            # An indented code block, or a list, quote or table: kept line by line.
            end = i
            while end < len(lines) and lines[end].strip():
                end += 1
            group = lines[i:end]
            kept = _kept_block(group, markdown_source=True)
            if _indent(line) >= 4 and not MD_KEPT_LINE.match(line):
                kept["content_markdown"] = "```\n" + kept["content_text"] + "\n```"
            blocks.append(kept)
            i = end
            continue
        para.append(line)
        i += 1
    flush()
    return blocks


def text_blocks(text, ext="txt"):
    """The paragraph blocks of a text file's decoded text (rules above), as
    {"content_text", "content_markdown", "block_type"}."""
    text = text.replace("\r\n", "\n").replace("\r", "\n").replace("\f", "\n\n")
    vocab = TextHabits(text)
    if ext in ("md", "markdown"):
        # Trailing spaces are kept: two of them break a Markdown line.
        lines = [l.expandtabs(TAB_WIDTH) for l in text.split("\n")]
        return [b for b in _markdown_blocks(lines, vocab) if b["content_text"].strip()]
    lines = [_plain_indent(_expand(l)) for l in text.split("\n")]
    groups, group = [], []
    for line in lines + [""]:
        if line.strip():
            group.append(line)
        elif group:
            groups.append(group)
            group = []
    if ext == "log":
        return [_kept_block(g) | {"content_markdown": None} for g in groups]
    width = wrap_width(lines)
    blocks = []
    for g in groups:
        blocks.extend(_text_group_blocks(g, width, vocab))
    return [b for b in blocks if b["content_text"].strip()]


# ---------------------------------------------------------------- pages of plain text
def read_plain_text(ctx):
    text = read_decoded_text(ctx)
    pager = Pager()
    if ctx.ext == "json":
        text = text.replace("\r\n", "\n").replace("\r", "\n")
        try:
            text = json.dumps(jsonlimit.loads(text), ensure_ascii=False, indent=2)
        except ValueError:
            pass
        for start in range(0, len(text), PAGE_CHARS):
            chunk = text[start:start + PAGE_CHARS]
            pager.add(chunk, "```json\n" + chunk + "\n```")
        return pager.finish("> 文件为空。")
    for b in text_blocks(text, ctx.ext):
        add_long(pager, b)
    return pager.finish("> 文件为空。")


def add_long(pager, b):
    """A text block into the pager; one longer than PAGE_CHARS goes in pieces, cut at a line end
    where it has one (its Markdown kept only where it is the text itself)."""
    text, markdown, btype = b["content_text"], b["content_markdown"], b["block_type"]
    same = markdown == text
    while len(text) > PAGE_CHARS:
        cut = text.rfind("\n", PAGE_CHARS // 2, PAGE_CHARS)
        cut = cut + 1 if cut > 0 else PAGE_CHARS
        piece, text = text[:cut], text[cut:]
        pager.add(piece.rstrip("\n"), piece.rstrip("\n") if same else None, btype=btype)
        markdown = text if same else None
    pager.add(text, markdown, btype=btype)
