"""PDF manuals that Debian packages install, read page by page as the import reads them and
compared with poppler's own plain text (`pdftotext`, same page), for the corpus test and
bench/pdf_text_corpus.py.

Figures, per page that has a text layer (pdftotext gives characters other than white space):
- in-order character share: the characters of pdftotext's text and of the stored blocks (joined
  in block order) are normalised alike (ligatures folded, controls and bidi marks dropped, as
  stored text is: textlayout.reader_text; white space and other invisible format characters
  dropped), and the share is the number of characters difflib's longest matching (in order)
  pairs up, over the length of the longer of the two. Where that share is under the floor,
  characters the stored text has beyond pdftotext's that pdftotext's raw mode (`-raw`, every
  glyph the page draws) does give are not counted against it: the plain mode drops some drawn
  glyphs alone (a rule drawn as "-" over a formula), and on a page of a few characters one of
  them moves the share by a tenth (`reference` is "raw" where that was done);
- whether the page was left without blocks (the import would hand it to OCR);
- exact-search recall on phrases that cross a line break of pdftotext's text where the text
  was wrapped: after a line that fills its column (its right end within two line heights of
  the right edge of the lines beside it above and below, and no gap of cells inside it) and
  does not end a sentence (a paragraph may end there), before a line that is no list item.
  The phrase is the last three
  and first three characters of two lines of CJK text, or three words around the break of
  Latin text (a hyphen at the end of the line joins its word when the next line goes on in
  lower case; the phrase is also found with the hyphen kept). A phrase is found when a quoted
  FTS5 query over a trigram index of the page's blocks (the index and the quoting exact search
  uses) finds it, that is when it lies inside one block.
"""

import difflib
from collections import Counter
import os
import re
import sqlite3
import subprocess
import unicodedata
from concurrent.futures import ThreadPoolExecutor

from core import parsers, textlayout

DOC = "/usr/share/doc/texlive-doc/"

# (path, pages always taken, kind). Kinds: zh, ja, en, rtl; "bad glyph" files have pages whose
# box layout does not parse; dvipdfmx-special is a two-column TUGboat article.
CORPUS = [
    (DOC + "latex/ctex/ctex.pdf", [], "zh"),
    (DOC + "latex/lshort-chinese/lshort-zh-cn.pdf", [57, 60], "zh"),
    (DOC + "latex/ctex-faq/ctex-faq.pdf", [], "zh"),
    (DOC + "texlive/texlive-zh-cn/texlive-zh-cn.pdf", [], "zh"),
    (DOC + "latex/install-latex-guide-zh-cn/install-latex-guide-zh-cn.pdf", [], "zh"),
    (DOC + "latex/zhlipsum/zhlipsum.pdf", [], "zh"),
    (DOC + "support/asymptote-faq-zh-cn/asymptote-faq-zh-cn.pdf", [], "zh"),
    (DOC + "plain/impatient-cn/cnbook.pdf", [], "zh"),
    (DOC + "xelatex/xecjk/xeCJK.pdf", [], "zh"),
    (DOC + "xelatex/exam-zh/doc/exam-zh-doc.pdf", [], "zh"),
    (DOC + "latex/fduthesis/fduthesis.pdf", [], "zh"),
    (DOC + "generic/latex-notes-zh-cn/latex-notes-zh-cn.pdf", [], "zh"),
    (DOC + "luatex/luatexja/luatexja-ja.pdf", [2, 4], "ja"),
    (DOC + "texlive/texlive-ja/texlive-ja.pdf", [], "ja"),
    (DOC + "latex/lshort-japanese/jlshort.pdf", [16], "ja"),
    (DOC + "latex/jlreq/jlreq-ja.pdf", [], "ja"),
    (DOC + "platex/base/pldoc.pdf", [], "ja"),
    (DOC + "platex/jsclasses/jsclasses.pdf", [], "ja"),
    (DOC + "latex/zxjafont/zxjafont.pdf", [], "ja"),
    (DOC + "texlive/texlive-en/texlive-en.pdf", [], "en"),
    (DOC + "kpathsea/kpathsea.pdf", [], "en"),
    (DOC + "dvips/dvips.pdf", [], "en"),
    (DOC + "web2c/web2c.pdf", [], "en"),
    (DOC + "etex/base/etex_man.pdf", [], "en"),
    (DOC + "bibtex/base/btxdoc.pdf", [], "en"),
    (DOC + "latex/koma-script/scrguide-en.pdf", [], "en"),
    ("/usr/share/doc/fonts-lmodern/lm-info.pdf", [20], "en"),
    (DOC + "fonts/amsfonts/amsfndoc.pdf", [16], "en"),
    (DOC + "generic/fixjfm/fixjfm-doc.pdf", [1], "en"),
    (DOC + "dvipdfmx/dvipdfmx-special.pdf", [2, 6], "en"),
    (DOC + "support/makeindex/makeindex.pdf", [6], "en"),
    ("/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", [], "en"),
    ("/usr/share/doc/bibtool/bibtool.pdf", [], "en"),
    (DOC + "latex/xebaposter/poster-fa.pdf", [1], "rtl"),
    (DOC + "xelatex/na-position/na-positiondocAR.pdf", [], "rtl"),
    (DOC + "xelatex/bidipresentation/sample.pdf", [32], "rtl"),
]

MIN_FILES = 30


def available():
    """The corpus entries whose file is installed."""
    return [c for c in CORPUS if os.path.isfile(c[0])]


def _run(args):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)


def page_count(path):
    out = _run(["pdfinfo", path]).stdout.decode("utf-8", "replace")
    m = re.search(r"^Pages:\s+(\d+)", out, re.M)
    return int(m.group(1)) if m else 0


def sample_pages(path, always, per_file):
    """The pages always taken and up to `per_file` more, spread evenly over the file; every
    page when per_file is None."""
    total = page_count(path)
    if per_file is None or per_file >= total:
        return list(range(1, total + 1))
    picked = {p for p in always if 1 <= p <= total}
    for i in range(per_file):
        picked.add(1 + (i * total) // per_file + (total // (2 * per_file)))
    return sorted(p for p in picked if 1 <= p <= total)


def norm(text):
    text = unicodedata.normalize("NFC", textlayout.reader_text(text))
    return "".join(c for c in text if not c.isspace() and unicodedata.category(c) != "Cf")


# The lowest in-order share a page with a text layer may have.
SHARE_FLOOR = 0.98


def in_order_share(ref, got, drawn=None):
    """The in-order share of `got` against `ref`; with `drawn` (the page's every drawn glyph),
    characters of `got` beyond those of `ref` that `drawn` holds are left out of its length."""
    a, b = norm(ref), norm(got)
    if not a and not b:
        return 1.0
    if a == b:
        matched = len(a)  # what the matcher finds in two equal texts, without its quadratic search
    else:
        matcher = difflib.SequenceMatcher(None, a, b, autojunk=False)
        matched = sum(m.size for m in matcher.get_matching_blocks())
    b_len = len(b)
    if drawn is not None:
        b_len -= sum(((Counter(b) - Counter(a)) & Counter(norm(drawn))).values())
    return matched / max(len(a), b_len)


EMBEDDING_MARKS = "\u202a\u202b\u202c"


def _poppler_drawn(line):
    """A line of pdftotext's plain text back in the order it is drawn: pdftotext writes a
    right-to-left run between U+202B and U+202C with its characters reversed from the drawn
    order (brackets not turned round), and a left-to-right run inside it between U+202A and
    U+202C; undoing that gives the drawn characters, left to right."""
    stack = [(False, [])]
    for c in line:
        if c in "\u202a\u202b":
            stack.append((c == "\u202b", []))
        elif c == "\u202c" and len(stack) > 1:
            rtl, items = stack.pop()
            stack[-1][1].append("".join(reversed(items) if rtl else items))
        elif c not in "\u200e\u200f":
            stack[-1][1].append(c)
    while len(stack) > 1:
        rtl, items = stack.pop()
        stack[-1][1].append("".join(reversed(items) if rtl else items))
    return "".join(stack[0][1])


def _line_boxes(raw_blocks):
    """(block number, line) of every line of the box layout."""
    return [(k, l) for k, b in enumerate(raw_blocks) for l in b if l]


def reference_in_reading_order(ref, raw_blocks):
    """pdftotext's text with its lines that hold right-to-left letters read by the rule the
    import reads a line by (textlayout.bidi_line): pdftotext orders the neutral characters
    and numbers of such a line by a rule of its own, and gives the pieces of one line that
    stand apart (a slide's line built up step by step) left piece first. Here the pieces of
    one line (lines of one block of the box layout `raw_blocks` that the import joins: the
    second goes on where the first ends, on its baseline) are read as one line, in the order
    the import reads it; a line of no right-to-left letters that pdftotext read right to left
    is read as drawn; other lines are kept as they are. When the plain text's lines and the
    box layout's do not pair up one to one, the lines are read one by one. Only the order of
    characters changes, never the characters."""
    page_rtl = textlayout.text_direction([ref]) == "rtl"
    lines = ref.split("\n")
    filled = [i for i, l in enumerate(lines) if l.strip()]
    boxes = _line_boxes(raw_blocks)
    paired = len(boxes) == len(filled)
    out = list(lines)
    k = 0
    while k < len(filled):
        i = filled[k]
        group = [k]
        if paired:
            while (group[-1] + 1 < len(filled) and filled[group[-1] + 1] == filled[group[-1]] + 1
                   and _one_baseline(boxes[group[-1]], boxes[group[-1] + 1])):
                group.append(group[-1] + 1)
        texts = [lines[filled[g]] for g in group]
        if any(textlayout.is_rtl(c) for t in texts for c in t):
            drawn = " ".join(_poppler_drawn(t).strip() for t in texts)
            out[i] = textlayout.bidi_line(drawn.split(), page_rtl)
            for g in group[1:]:
                out[filled[g]] = ""
        elif any(c in EMBEDDING_MARKS for c in texts[0]):
            # A line of no right-to-left letters that pdftotext still read right to left
            # (code on a right-to-left page) is read as drawn, as the import reads it.
            out[i] = _poppler_drawn(texts[0])
            group = [k]
        k = group[-1] + 1
    return "\n".join(out)


def _one_baseline(a, b):
    """Whether two lines of the box layout are one line to the import: in one block, the
    second going on where the first ends on its baseline (textlayout.goes_on)."""
    return a[0] == b[0] and textlayout.goes_on(sorted(a[1], key=lambda w: w[1]), sorted(b[1], key=lambda w: w[1]))


SENTENCE_END = ".!?:;。！？：；．"
LIST_MARKS = "•⋆–—·●○■□◦▪*"


def _latin(word):
    return bool(re.search(r"[A-Za-z\u00c0-\u024f]", word)) and not any(textlayout.is_cjk(c) for c in word)


def wrapped_lines(raw_blocks):
    """The texts (normalised) of the lines of a box layout that fill their column: the text
    was wrapped after them."""
    lines = [l for b in raw_blocks for l in b if l]
    boxes = [(min(w[1] for w in l), min(w[2] for w in l), max(w[3] for w in l), max(w[4] for w in l)) for l in lines]
    out = set()
    for line, (x0, y0, x1, y1) in zip(lines, boxes):
        size = y1 - y0
        if size <= 0 or any(b[1] - a[3] > 1.5 * size for a, b in zip(line, line[1:])):
            continue
        # The lines beside it: overlapping it across, within twelve lines above or below.
        mates = [b[2] for b in boxes if min(b[2], x1) - max(b[0], x0) > 0 and abs(b[1] - y0) < 12 * size]
        if mates and x1 >= max(mates) - 2 * size:
            out.add(norm("".join(w[0] for w in line)))
    return out


def phrases(ref, wrapped):
    """Phrases of pdftotext's text that cross one of its line breaks where the text was
    wrapped (`wrapped`: the normalised texts of the lines that fill their column): a list of
    alternatives (any one found counts), each a string."""
    out = []
    lines = [textlayout.reader_text(l).strip() for l in ref.replace("\f", "\n\n").split("\n")]
    for a, b in zip(lines, lines[1:]):
        if not a or not b or a[-1] in SENTENCE_END or b[0] in LIST_MARKS or norm(a) not in wrapped:
            continue
        if len(a) >= 3 and len(b) >= 3 and all(textlayout.is_cjk(c) for c in a[-3:] + b[:3]):
            out.append([a[-3:] + b[:3]])
            continue
        wa, wb = a.split(), b.split()
        if not (_latin(wa[-1]) and _latin(wb[0])):
            continue
        if len(wa) >= 2:
            left, right = wa[-2:], wb[:1]
        elif len(wb) >= 2:
            left, right = wa[-1:], wb[:2]
        else:
            continue
        if not all(_latin(w) or w.isdigit() for w in left + right):
            continue
        head = " ".join(left)
        tail = " ".join(right)
        if head.endswith(("-", "\u2010")) and len(head) > 1 and head[-2].isalpha() and tail[:1].islower():
            out.append([head[:-1] + tail, head + tail])
        else:
            out.append([head + " " + tail])
    return out


class _Ctx:
    def __init__(self, path):
        self.input = path
        self.tool_errors = []


def measure_page(path, num):
    """The figures of one page (a dict)."""
    ref = _run(["pdftotext", "-enc", "UTF-8", "-f", str(num), "-l", str(num), path, "-"]).stdout.decode("utf-8", "replace")
    proc = _run(["pdftotext", "-bbox-layout", "-f", str(num), "-l", str(num), path, "-"])
    xhtml = proc.stdout.decode("utf-8", "replace") if proc.returncode == 0 else None
    layer = parsers.pdf_text_layer(_Ctx(path), num, xhtml)
    blocks = layer.blocks()
    texts = [b["content_text"] for b in blocks]
    has_text = bool(norm(ref))
    raw = textlayout.read_bbox_layout(xhtml).blocks if xhtml is not None else []
    reading = reference_in_reading_order(ref, raw)
    rec = {"file": path, "page": num, "has_text": has_text, "repaired": layer.repaired.note if layer.repaired else None,
           "plain": layer.layout is None, "blocks": len(blocks),
           "to_ocr": has_text and not any(t.strip() for t in texts),
           "share": in_order_share(reading, "\n".join(texts)) if has_text else None,
           "plain_share": in_order_share(ref, "\n".join(texts)) if has_text else None,
           "direction": textlayout.text_direction(texts), "phrases": 0, "found": 0, "missed": [],
           "reference": "plain"}
    if has_text and rec["share"] < SHARE_FLOOR:
        raw_ref = _run(["pdftotext", "-raw", "-enc", "UTF-8", "-f", str(num), "-l", str(num), path, "-"]).stdout.decode("utf-8", "replace")
        raw_share = in_order_share(reading, "\n".join(texts), drawn=raw_ref)
        if raw_share > rec["share"]:
            rec["share"], rec["reference"] = raw_share, "raw"
    wanted = phrases(ref, wrapped_lines(raw)) if has_text else []
    if wanted:
        conn = sqlite3.connect(":memory:")
        conn.execute("CREATE VIRTUAL TABLE f USING fts5(t, tokenize='trigram')")
        conn.executemany("INSERT INTO f(t) VALUES (?)", [(t,) for t in texts])
        for alternatives in wanted:
            rec["phrases"] += 1
            if any(conn.execute("SELECT 1 FROM f WHERE f MATCH ? LIMIT 1",
                                ('"' + p.replace('"', '""') + '"',)).fetchone() for p in alternatives):
                rec["found"] += 1
            else:
                rec["missed"].append(alternatives[0])
        conn.close()
    return rec


def measure(entries, per_file, workers=2):
    """The page figures of every sampled page of the entries, in order."""
    jobs = [(path, n) for path, always, _ in entries for n in sample_pages(path, always, per_file)]
    with ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(lambda j: measure_page(*j), jobs))


def summary(pages):
    with_text = [p for p in pages if p["has_text"]]
    shares = [p["share"] for p in with_text]
    phrases_n = sum(p["phrases"] for p in pages)
    found = sum(p["found"] for p in pages)
    return {"files": len({p["file"] for p in pages}), "pages": len(pages), "pages_with_text": len(with_text),
            "min_share": min(shares) if shares else 1.0,
            "mean_share": sum(shares) / len(shares) if shares else 1.0,
            "to_ocr": sum(1 for p in with_text if p["to_ocr"]),
            "repaired": sum(1 for p in pages if p["repaired"]),
            "plain": sum(1 for p in pages if p["plain"] and p["has_text"]),
            "raw_reference": sum(1 for p in with_text if p["reference"] == "raw"),
            "phrases": phrases_n, "recall": found / phrases_n if phrases_n else 1.0}
