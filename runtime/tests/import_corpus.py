"""Documents nobody here wrote, made at test time from real text that Debian installs, imported
as the core imports a file (the page engine as a child process, then `ingest` into a real SQLite
file) and compared with their source text and with the tool the import wraps, for the corpus
test and bench/import_corpus.py.

Kinds of document:
- "browser": an HTML manual (texlive's, Python's, man pages through pandoc) printed to PDF by
  headless Chromium. Source: the text of the HTML; tool: pdftotext of the printed PDF.
- "scan": a page of a PDF manual rendered to a gray image at 200 dpi, turned and noised with
  ImageMagick as a scanner or phone leaves it. Source: pdftotext of that page; tool: tesseract
  run directly on the same image in the page's language.
- "image_pdf": the same page's image (not turned) in a PDF of its own at 200 dpi, a scanner's
  image-only PDF. Source and tool as for a scan (tesseract on the embedded image).
- "journal": a two-column article set by xelatex from a manual's text, with numbered sections
  and a figure whose picture takes the renderer over ten seconds (within the engine's own time
  bound a page; past the shortened bound the sample test sets). Source: the text set; tool:
  pdftotext.

Figures of a document (document_figures): how well the stored text and the tool's text hold the
source (match: the F1 of their character trigrams, white space left out),
spaces between two CJK characters per 1,000 characters (stored, tool, source), the pages lost
(content not extracted), left without their image, repaired and read by OCR, whether the quality
check passed every page, the pages it passed that do not hold their text (a page passed must
read as pdftotext reads it, pdf_corpus.SHARE_FLOOR), the outline entries that are bare section
numbers, and the seconds of the import beside those of the tools it wraps run directly.
"""

import gzip
import html
import html.parser
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unicodedata
import zlib

from core import textlayout
from tests import fixtures as fx
from tests import pdf_corpus

DOC = "/usr/share/doc/texlive-doc/"
MAN = "/usr/share/man/"

# (name, kind, language, source, pages): HTML files and man pages for the browser; PDF pages for
# scans and image-only PDFs; PDFs whose text sets a journal article.
BROWSER = [
    ("texlive-en", "en", DOC + "texlive/texlive-en/texlive-en.html"),
    ("kpathsea", "en", DOC + "kpathsea/kpathsea.html"),
    ("web2c", "en", DOC + "web2c/web2c.html"),
    ("dvips", "en", DOC + "dvips/dvips.html"),
    ("etex-ref", "en", DOC + "etex/base/etex_ref.html"),
    ("python-policy", "en", "/usr/share/doc/python3/python-policy.html"),
    ("jlreq-ja", "ja", DOC + "latex/jlreq/jlreq-ja.html"),
    ("man-passwd-ja", "ja", MAN + "ja/man1/passwd.1.gz"),
    ("man-vim-ja", "ja", MAN + "ja/man1/vim.1.gz"),
    ("man-apropos-zh", "zh", MAN + "zh_CN/man1/apropos.1.gz"),
    ("man-mandb-zh", "zh", MAN + "zh_CN/man8/mandb.8.gz"),
    ("man-whatis-zh", "zh", MAN + "zh_CN/man1/whatis.1.gz"),
    ("lshort-zh", "zh", (DOC + "latex/lshort-chinese/lshort-zh-cn.pdf", range(18, 26))),
    # Written in decomposed letters (NFD), as some producers write accented text.
    ("man-passwd-de-nfd", "de", MAN + "de/man1/passwd.1.gz"),
]
SCANS = [
    ("lshort-zh-p20", "zh", DOC + "latex/lshort-chinese/lshort-zh-cn.pdf", 20),
    ("ctex-faq-p6", "zh", DOC + "latex/ctex-faq/ctex-faq.pdf", 6),
    ("zhlipsum-p3", "zh", DOC + "latex/zhlipsum/zhlipsum.pdf", 3),
    ("jlshort-p5", "ja", DOC + "latex/lshort-japanese/jlshort.pdf", 5),
    ("texlive-ja-p12", "ja", DOC + "texlive/texlive-ja/texlive-ja.pdf", 12),
    # Japanese pages with many words in Latin letters, which orientation detection names "Latin".
    ("jsclasses-p4", "ja", DOC + "platex/jsclasses/jsclasses.pdf", 4),
    ("pldoc-p5", "ja", DOC + "platex/base/pldoc.pdf", 5),
    ("jlshort-p22", "ja", DOC + "latex/lshort-japanese/jlshort.pdf", 22),
    ("texlive-en-p3", "en", DOC + "texlive/texlive-en/texlive-en.pdf", 3),
    ("kpathsea-p10", "en", DOC + "kpathsea/kpathsea.pdf", 10),
]
# How a scan is spoilt: degrees turned, then Gaussian noise of this strength (ImageMagick's
# -attenuate) and a slight skew.
SPOILS = [("upright", 0, 0.0, 0.0), ("sideways", 90, 0.4, 0.0), ("upside-down", 180, 0.0, 0.0),
          ("noised", 0, 0.6, 0.7), ("turned-left", 270, 0.3, 0.0)]
JOURNALS = [
    ("journal-en", "en", DOC + "texlive/texlive-en/texlive-en.pdf", range(4, 9)),
    ("journal-zh", "zh", DOC + "latex/lshort-chinese/lshort-zh-cn.pdf", range(18, 23)),
]

SCAN_DPI = 200
TESSERACT_LANG = {"zh": "chi_sim+eng", "ja": "jpn+eng", "en": "eng"}
CJK_FONTS = {"zh": "Noto Serif CJK SC", "ja": "Noto Serif CJK JP"}


def _run(args, timeout=300, **kw):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout, check=True, **kw)


def have_tools():
    """What is missing to make the corpus, as a list of names (empty when nothing is)."""
    tools = ["pdftotext", "pdftoppm", "pdfinfo", "tesseract", "convert", "chromium", "pandoc", "xelatex"]
    return [t for t in tools if shutil.which(t) is None]


# ---------------------------------------------------------------- source text

class _Blocks(html.parser.HTMLParser):
    """The blocks of an HTML document (headings, paragraphs, items, cells, preformatted text)
    as (tag, text), text as the browser shows it; scripts, styles and images left out."""

    BLOCK = {"h1", "h2", "h3", "h4", "h5", "h6", "p", "li", "dt", "dd", "pre", "td", "th", "caption",
             "blockquote", "div", "title"}
    SKIP = {"script", "style", "head", "noscript", "svg", "math"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.blocks, self.stack, self.text, self.skip, self.pre = [], [], [], 0, 0

    def flush(self, tag):
        raw = "".join(self.text)
        text = raw.strip("\n") if self.pre else " ".join(raw.split())
        if text.strip():
            self.blocks.append((tag, text))
        self.text = []

    def handle_starttag(self, tag, attrs):
        if tag in self.SKIP:
            self.skip += 1
        elif tag in self.BLOCK or tag == "br":
            if tag == "br":
                self.text.append("\n" if self.pre else " ")
                return
            self.flush(self.stack[-1] if self.stack else "p")
            self.stack.append(tag)
            if tag == "pre":
                self.pre += 1

    def handle_endtag(self, tag):
        if tag in self.SKIP:
            self.skip = max(0, self.skip - 1)
        elif tag in self.BLOCK and tag in self.stack:
            self.flush(tag)
            while self.stack and self.stack.pop() != tag:
                pass
            if tag == "pre":
                self.pre = max(0, self.pre - 1)

    def handle_data(self, data):
        if not self.skip:
            self.text.append(data)


def html_blocks(text):
    parser = _Blocks()
    parser.feed(text)
    parser.close()
    parser.flush("p")
    return [(t if t != "div" else "p", b) for t, b in parser.blocks if t != "title"]


def man_html(path):
    """A man page (gzip) as HTML, by pandoc."""
    with gzip.open(path, "rb") as f:
        roff = f.read()
    return subprocess.run(["pandoc", "-f", "man", "-t", "html"], input=roff, capture_output=True, timeout=120,
                          check=True).stdout.decode("utf-8", "replace")


def _join_lines(lines):
    out = ""
    for line in lines:
        line = line.strip()
        if not line:
            continue
        if out and not (textlayout.is_cjk(out[-1]) or textlayout.is_cjk(line[0])):
            out += " "
        out += line
    return out


def pdf_paragraphs(path, pages):
    """The paragraphs of PDF pages as pdftotext reads them (a blank line ends one), lines joined."""
    out = []
    for n in pages:
        text = _run(["pdftotext", "-enc", "UTF-8", "-f", str(n), "-l", str(n), path, "-"]).stdout.decode("utf-8", "replace")
        for para in re.split(r"\n\s*\n|\f", text):
            joined = _join_lines(para.split("\n"))
            if len(joined) >= 20:
                out.append(joined)
    return out


def source_blocks(source):
    """The blocks (tag, text) of a browser document's source."""
    if isinstance(source, tuple):
        return [("p", p) for p in pdf_paragraphs(*source)]
    if source.endswith(".gz"):
        return html_blocks(man_html(source))
    with open(source, "rb") as f:
        raw = f.read()
    return html_blocks(raw.decode("utf-8", "replace"))


def available(entries, at=2):
    """The entries whose source file is installed (the path at position `at`)."""
    def path(e):
        p = e[at]
        return p[0] if isinstance(p, tuple) else p
    return [e for e in entries if os.path.isfile(path(e))]


# ---------------------------------------------------------------- making documents

# Nothing a printed page holds may be fetched: the page's own policy forbids it, and every host
# name resolves nowhere.
CSP = "default-src 'none'; style-src 'unsafe-inline'; font-src 'none'; img-src 'none'"


def page_html(blocks, lang, nfd=False):
    """A clean HTML page of the blocks, in the language's fonts."""
    font = CJK_FONTS.get(lang, "DejaVu Serif")
    parts = [f'<!doctype html><html lang="{lang}"><head><meta charset="utf-8">'
             f'<meta http-equiv="Content-Security-Policy" content="{CSP}">'
             f'<style>body{{font-family:"{font}",serif;font-size:11pt;margin:0}}'
             f'ul,ol{{list-style:none;padding-left:1.5em}}pre{{white-space:pre-wrap}}</style></head><body>']
    for tag, text in blocks:
        tag = tag if tag in ("h1", "h2", "h3", "h4", "pre") else "p"
        if nfd:
            text = unicodedata.normalize("NFD", text)
        parts.append(f"<{tag}>{html.escape(text)}</{tag}>")
    parts.append("</body></html>")
    return "\n".join(parts)


def chromium_args(profile, pdf, url):
    args = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--host-resolver-rules=MAP * ~NOTFOUND", f"--user-data-dir={profile}", "--no-pdf-header-footer",
            f"--print-to-pdf={pdf}", url]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    return args


def print_pdf(html_text, folder, name):
    """The HTML printed to PDF by headless Chromium; answers the PDF's path."""
    page = os.path.join(folder, name + ".html")
    pdf = os.path.join(folder, name + ".pdf")
    with open(page, "w", encoding="utf-8") as f:
        f.write(html_text)
    profile = tempfile.mkdtemp(prefix="chromium-", dir=folder)
    try:
        _run(chromium_args(profile, pdf, "file://" + page), timeout=180)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    if not os.path.isfile(pdf):
        raise RuntimeError(f"chromium printed no PDF for {name}")
    return pdf


def browser_document(entry, folder, max_blocks=None):
    """(PDF path, source text) of a browser entry."""
    name, lang, source = entry
    blocks = source_blocks(source)
    if max_blocks:
        blocks = blocks[:max_blocks]
    nfd = name.endswith("-nfd")
    pdf = print_pdf(page_html(blocks, lang, nfd), folder, name)
    return pdf, "\n".join(t for _, t in blocks)


def page_text(pdf, num, raw=False):
    args = ["pdftotext", "-enc", "UTF-8", *(["-raw"] if raw else []), "-f", str(num), "-l", str(num), pdf, "-"]
    return _run(args).stdout.decode("utf-8", "replace")


def noise_seed(name):
    """The seed of a scan's noise: the same for the same document in every run, so that two runs
    (before and after a change) read the same pixels."""
    return zlib.crc32(name.encode("utf-8")) & 0x7FFFFFFF


def scan_image(pdf, num, folder, name, rotate=0, noise=0.0, skew=0.0):
    """A page rendered to a gray PNG at SCAN_DPI, turned by `rotate`, skewed by `skew` degrees and
    noised (noise_seed of `name`); answers the path."""
    base = os.path.join(folder, name + "-clean")
    _run(["pdftoppm", "-r", str(SCAN_DPI), "-gray", "-png", "-singlefile", "-f", str(num), "-l", str(num), pdf, base])
    out = os.path.join(folder, name + ".png")
    args = ["convert", base + ".png"]
    if skew:
        args += ["-background", "white", "-rotate", str(skew)]
    if noise:
        args += ["-seed", str(noise_seed(name)), "-attenuate", str(noise), "+noise", "Gaussian", "-blur", "0x0.5"]
    if rotate:
        args += ["-rotate", str(rotate)]
    args += ["-colorspace", "Gray", "-depth", "8", out]
    _run(args)
    return out


def image_pdf(png, folder, name, dpi=SCAN_DPI):
    """An image-only PDF of one page: the image as a gray JPEG at `dpi`; answers (PDF, JPEG)."""
    jpeg = os.path.join(folder, name + ".jpg")
    _run(["convert", png, "-colorspace", "Gray", "-quality", "80", jpeg])
    with open(jpeg, "rb") as f:
        data = f.read()
    from core.parsers import image_size
    w, h = image_size(jpeg)
    pw, ph = round(w * 72 / dpi, 2), round(h * 72 / dpi, 2)
    page = {"content": f"q {pw} 0 0 {ph} 0 0 cm /Im1 Do Q".encode(), "media": (pw, ph),
            "image": (w, h, 8, data), "image_filter": "DCTDecode"}
    return fx.write(os.path.join(folder, name + ".pdf"), fx.make_pdf_pages([page])), jpeg


def heavy_figure(folder, side=60000):
    """A one-page PDF holding a side x side image: a figure whose picture takes the renderer
    many seconds, while its page has text that reads at once."""
    page = {"content": b"q 400 0 0 200 0 0 cm /Im1 Do Q", "image": (side, side, 1, fx.deflated_zeros(side * side // 8))}
    return fx.write(os.path.join(folder, "heavy-figure.pdf"), fx.make_pdf_pages([page]))


_TEX_SPECIAL = {"\\": r"\textbackslash{}", "{": r"\{", "}": r"\}", "$": r"\$", "&": r"\&", "#": r"\#",
                "^": r"\^{}", "_": r"\_", "%": r"\%", "~": r"\~{}"}


def tex_escape(text):
    return "".join(_TEX_SPECIAL.get(c, c) for c in text)


def journal_pdf(entry, folder, heavy=True):
    """A two-column article set by xelatex from a manual's paragraphs, with numbered sections
    and subsections and, with `heavy`, a figure (heavy_figure) on its second page; answers
    (PDF, source text, section titles)."""
    name, lang, pdf, pages = entry
    paras = [p for p in pdf_paragraphs(pdf, pages) if len(p) >= 60][:24]
    head = [r"\documentclass[twocolumn,10pt]{article}", r"\usepackage{graphicx}", r"\usepackage{fontspec}",
            r"\pagestyle{plain}"]
    if lang in CJK_FONTS:
        head += [r"\usepackage{xeCJK}", r"\setCJKmainfont{%s}" % CJK_FONTS[lang]]
    title = {"en": "Notes on a Software Distribution", "zh": "排版系统使用说明"}.get(lang, "Notes")
    sections = {"en": ["Introduction", "Organization as author", "Installation and setup", "Methods and materials",
                       "Results of the survey", "Discussion"],
                "zh": ["引言", "组织与作者", "安装与设置", "方法与材料", "调查结果", "讨论"]}[lang if lang == "zh" else "en"]
    body = [r"\begin{document}", r"\title{%s}" % tex_escape(title), r"\author{}", r"\date{}", r"\maketitle"]
    source = [title]
    titles = []
    for i, para in enumerate(paras):
        if i % 4 == 0:
            sec = sections[(i // 4) % len(sections)]
            body.append((r"\section{%s}" if i % 8 == 0 else r"\subsection{%s}") % tex_escape(sec))
            titles.append(sec)
            source.append(sec)
        if heavy and i == 6:
            body.append(r"\begin{figure}[t]\centering\includegraphics[width=\columnwidth]{heavy-figure.pdf}"
                        r"\caption{%s}\end{figure}" % tex_escape("Survey responses by region and year."))
            source.append("Figure 1: Survey responses by region and year.")
        body.append(tex_escape(para) + "\n")
        source.append(para)
    body.append(r"\end{document}")
    if heavy:
        heavy_figure(folder)
    tex = os.path.join(folder, name + ".tex")
    with open(tex, "w", encoding="utf-8") as f:
        f.write("\n".join(head + body))
    _run(["xelatex", "-interaction=batchmode", "-halt-on-error", name + ".tex"], cwd=folder, timeout=300)
    return os.path.join(folder, name + ".pdf"), "\n".join(source), titles


# ---------------------------------------------------------------- importing and measuring

CASE = "case_corpus"


class Vault:
    """A vault with one project in a real SQLite file."""

    def __init__(self, folder):
        self.root = os.path.join(folder, "vault")
        self.db = fx.new_db(self.root, CASE)

    def run_dir(self, stem):
        return os.path.join(self.root, "out", "vault", "runs", CASE, stem)


# The engine's runs of pages at once.
WORKERS = 2


def import_file(vault, path, env=None, workers=None, dpi=150, pages=None):
    """The file imported as the core imports it: the page engine (of the pages `pages`, "1-3",
    when given), then `ingest` (replacing an earlier import). Answers {"seconds", "events", "qa",
    "pages": [(page, text)], "doc_id", "review", "outline", "answer"}."""
    stem = os.path.splitext(os.path.basename(path))[0]
    run_dir = vault.run_dir(stem)
    started = time.monotonic()
    code, events, _, err = fx.run_engine("vlm", path, run_dir, {"options": {"dpi": dpi, "workers": workers or WORKERS}},
                                         extra=["--pages", pages] if pages else (), env=env, timeout=3600)
    if code not in (0, 1):
        raise RuntimeError(f"engine failed on {path} ({code}): {err[-500:]}")
    code, out, err = fx.run_cli(vault.db, vault.root, "ingest", "--case-id", CASE, "--output-dir", run_dir,
                                "--source-file", path, "--replace")
    if code != 0:
        raise RuntimeError(f"ingest failed on {path}: {err[-500:]}")
    seconds = time.monotonic() - started
    doc_id = json.loads(out)["doc_id"]
    with open(os.path.join(run_dir, "qa_report.json"), encoding="utf-8") as f:
        qa = json.load(f)
    rows = fx.query(vault.db, "SELECT p.seq_page_num, b.content_text FROM blocks b JOIN pages p ON p.id = b.page_id"
                              " WHERE b.doc_id = ? ORDER BY p.seq_page_num, b.block_index", (doc_id,))
    pages = {}
    for num, text in rows:
        pages.setdefault(num, []).append(text or "")
    review = {r[0] for r in fx.query(vault.db, "SELECT p.seq_page_num FROM pending_verifications v JOIN pages p"
                                               " ON p.id = v.page_id WHERE v.doc_id = ?", (doc_id,))}
    outline = fx.query(vault.db, "SELECT chapter_tree_json FROM academic_citations WHERE doc_id = ?", (doc_id,))
    return {"seconds": seconds, "events": events, "qa": qa, "doc_id": doc_id, "review": review, "answer": json.loads(out),
            "pages": [(n, "\n".join(t)) for n, t in sorted(pages.items())],
            "outline": json.loads(outline[0][0]) if outline and outline[0][0] else []}


def match(source, got, n=3):
    """How well `got` holds the text of `source`: the F1 of their character n-grams (multisets,
    both normalised as pdf_corpus.norm: white space and invisible characters left out). Order
    within a few characters counts, the order of whole paragraphs not: a two-column page or a
    float read in another order than the source was written loses nothing."""
    from collections import Counter
    a, b = pdf_corpus.norm(source), pdf_corpus.norm(got)
    if not a and not b:
        return 1.0
    ga = Counter(a[i:i + n] for i in range(len(a) - n + 1))
    gb = Counter(b[i:i + n] for i in range(len(b) - n + 1))
    common = sum((ga & gb).values())
    total_a, total_b = sum(ga.values()), sum(gb.values())
    if not common:
        return 0.0
    recall, precision = common / total_a, common / total_b
    return 2 * recall * precision / (recall + precision)


def cjk_spaces(text):
    """Spaces between two CJK characters."""
    return sum(1 for a, b, c in zip(text, text[1:], text[2:]) if b == " " and textlayout.is_cjk(a) and textlayout.is_cjk(c))


def per_thousand(n, text):
    visible = sum(1 for c in text if not c.isspace())
    return 1000.0 * n / visible if visible else 0.0


BARE_NUMBER = re.compile(r"\d+(?:\.\d+)*\.?")


def document_figures(kind, name, lang, imported, source, tool_text, tool_seconds, pdf=None):
    """The figures of one imported document (see the module's docstring)."""
    qa = imported["qa"]
    stored = "\n".join(t for _, t in imported["pages"])
    flagged = set(qa.get("unextracted_pages", [])) | set(qa.get("imageless_pages", [])) | \
        set(qa.get("repaired_pages", [])) | set(qa.get("ocr_page_numbers", [])) | set(qa.get("problem_pages", []))
    passed_wrong = []
    if pdf is not None:
        for num, text in imported["pages"]:
            if num in flagged:
                continue
            ref = page_text(pdf, num)
            if pdf_corpus.norm(ref) and pdf_corpus.in_order_share(ref, text, drawn=page_text(pdf, num, raw=True)) < pdf_corpus.SHARE_FLOOR:
                passed_wrong.append(num)
    # A page passed (not on the verification list) whose stored text does not read as text is
    # passed wrong too.
    from core import page_gate
    passed_wrong += [num for num, text in imported["pages"]
                     if num not in imported["review"] and num not in passed_wrong and page_gate.judge(text) is not None]
    done = [e for e in imported["events"] if e.get("event") == "qa_completed"]
    check = done[-1] if done else {}
    all_passed = (check.get("status") == "done" and not any(
        check.get(k) for k in ("repaired_pages", "ocr_pages", "unextracted_pages", "imageless_pages", "unreadable_pages",
                               "transcript_pages")))
    return {
        "kind": kind, "name": name, "lang": lang, "pages": len(imported["pages"]),
        "share": match(source, stored), "tool_share": match(source, tool_text),
        "cjk_spaces": per_thousand(cjk_spaces(stored), stored), "tool_cjk_spaces": per_thousand(cjk_spaces(tool_text), tool_text),
        "source_cjk_spaces": per_thousand(cjk_spaces(source), source),
        "lost": len(qa.get("unextracted_pages", [])), "imageless": len(qa.get("imageless_pages", [])),
        "repaired": len(qa.get("repaired_pages", [])), "ocr": len(qa.get("ocr_page_numbers", [])),
        "flagged": sorted(flagged), "listed": sorted(imported["review"]), "all_passed": all_passed,
        "passed_wrong": passed_wrong, "nfc": unicodedata.is_normalized("NFC", stored),
        "unreadable": len(qa.get("unreadable_pages", [])),
        "left_out": imported.get("answer", {}).get("left_out", []),
        "bare_outline": [e.get("label") for e in imported["outline"] if BARE_NUMBER.fullmatch((e.get("title") or "").strip())],
        "seconds": imported["seconds"], "tool_seconds": tool_seconds,
    }


def pdf_tool(pdf, dpi=150, render=True):
    """What the PDF tools give run directly over the whole file: (pdftotext's text, seconds of
    pdftotext -bbox-layout and, with `render`, pdftoppm at `dpi`, one run each; None without)."""
    started = time.monotonic()
    with tempfile.TemporaryDirectory() as tmp:
        _run(["pdftotext", "-bbox-layout", pdf, os.path.join(tmp, "layout.html")], timeout=1200)
        if render:
            _run(["pdftoppm", "-r", str(dpi), "-jpeg", pdf, os.path.join(tmp, "p")], timeout=1200)
    seconds = time.monotonic() - started if render else None
    return _run(["pdftotext", "-enc", "UTF-8", pdf, "-"]).stdout.decode("utf-8", "replace"), seconds


def tesseract_tool(image, lang):
    """tesseract run directly on an image in the page's language with English (English alone
    for an English page), as the import reads a page once it knows its script: (text, seconds)."""
    started = time.monotonic()
    out = _run(["tesseract", image, "stdout", "-l", TESSERACT_LANG[lang]], timeout=600,
               env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout.decode("utf-8", "replace")
    return out, time.monotonic() - started


def measure_browser(entry, folder, vault, max_blocks=None, render=True):
    pdf, source = browser_document(entry, folder, max_blocks)
    tool, seconds = pdf_tool(pdf, render=render)
    imported = import_file(vault, pdf)
    return document_figures("browser", entry[0], entry[1], imported, unicodedata.normalize("NFC", source), tool, seconds, pdf)


def measure_scan(entry, spoil, folder, vault):
    name, lang, pdf, num = entry
    label, rotate, noise, skew = spoil
    source = page_text(pdf, num)
    image = scan_image(pdf, num, folder, f"{name}-{label}", rotate, noise, skew)
    tool, seconds = tesseract_tool(image, lang)
    imported = import_file(vault, image)
    return document_figures("scan", f"{name}-{label}", lang, imported, source, tool, seconds)


def measure_image_pdf(entry, folder, vault, dpi=300):
    """An image-only PDF imported with the configured DPI `dpi` (the user's setting; a scan is
    read at its own resolution whatever it is)."""
    name, lang, pdf, num = entry
    source = page_text(pdf, num)
    image = scan_image(pdf, num, folder, f"{name}-page", 0, 0.3, 0.0)
    made, jpeg = image_pdf(image, folder, f"{name}-image")
    tool, seconds = tesseract_tool(jpeg, lang)
    imported = import_file(vault, made, dpi=dpi)
    return document_figures("image_pdf", name, lang, imported, source, tool, seconds)


def measure_journal(entry, folder, vault, page_seconds=None, render=True):
    """A journal article whose figure's picture takes the renderer many seconds (over ten on one
    core): imported under the engine's own time bound a page, or under `page_seconds` (text) when
    given, which the figure's page runs past at "5"."""
    pdf, source, _ = journal_pdf(entry, folder)
    tool, seconds = pdf_tool(pdf, render=render)
    imported = import_file(vault, pdf, env={"VANTREL_PAGE_TIME_LIMIT": page_seconds} if page_seconds else None)
    return document_figures("journal", entry[0], entry[1], imported, source, tool, seconds, pdf)


def summary_line(f):
    return (f"{f['kind']:9} {f['name']:26} {f['lang']} pages {f['pages']:3}  share {f['share']:.3f} "
            f"(tool {f['tool_share']:.3f})  CJK spaces/1000 {f['cjk_spaces']:5.1f} (tool {f['tool_cjk_spaces']:5.1f}, "
            f"source {f['source_cjk_spaces']:4.1f})  lost {f['lost']} imageless {f['imageless']} repaired {f['repaired']} "
            f"OCR {f['ocr']}  passed {'all' if f['all_passed'] else 'not all'}  {f['seconds']:6.1f} s "
            f"(tools {f['tool_seconds'] if f['tool_seconds'] is None else round(f['tool_seconds'], 1)} s)")


# ---------------------------------------------------------------- pages no producer maps, OCR layers, notes

# Documents whose text layer is a font's codes and no text: the Russian manual TeX Live installs
# (Type 3 bitmap fonts whose codes are Windows-1251), and a page made here with the same fault.
# Source: the text layer's codes read back as Windows-1251, which they are; tool: tesseract run
# directly in Russian on the page rendered at 300 dpi.
GIBBERISH = [("lshortru", "ru", DOC + "latex/lshort-russian/lshortru.pdf")]
# Scans that another tool read and drew its reading invisibly over (tesseract's PDF, as ocrmypdf
# makes them): upright, and turned a quarter so that the tool read it sideways.
SANDWICHES = [("lshort-zh-p20", "zh", DOC + "latex/lshort-chinese/lshort-zh-cn.pdf", 20),
              ("texlive-ja-p12", "ja", DOC + "texlive/texlive-ja/texlive-ja.pdf", 12),
              ("texlive-en-p3", "en", DOC + "texlive/texlive-en/texlive-en.pdf", 3)]
# Multi-page TIFFs of scanned pages (an archive scanner's delivery).
TIFFS = [("kpathsea-p10-12", "en", DOC + "kpathsea/kpathsea.pdf", (10, 11, 12)),
         ("jlshort-p5-7", "ja", DOC + "latex/lshort-japanese/jlshort.pdf", (5, 6, 7))]


def cp1251_source(pdf, num):
    """The text a Windows-1251 font's codes stand for: the page's text layer (Latin-1 letters)
    read back as the bytes they are."""
    return page_text(pdf, num).encode("latin-1", "replace").decode("cp1251", "replace")


def cyrillic_share(text):
    letters = [c for c in text if c.isalpha()]
    return sum(1 for c in letters if "\u0400" <= c <= "\u04ff") / len(letters) if letters else 0.0


def measure_gibberish(entry, folder, vault, pages=None):
    """The Russian manual (all pages, or `pages` as "18-21"): the import's stored text against
    the cp1251 source, the text layer as pdftotext reads it and tesseract run directly; pages
    passed with gibberish; pages stored in Cyrillic."""
    name, lang, pdf = entry
    count = int(re.search(r"Pages:\s+(\d+)", _run(["pdfinfo", pdf]).stdout.decode()).group(1))
    nums = list(range(1, count + 1))
    if pages:
        a, _, b = pages.partition("-")
        nums = list(range(int(a), int(b or a) + 1))
    source = "\n".join(cp1251_source(pdf, n) for n in nums)
    layer = "\n".join(page_text(pdf, n) for n in nums)
    started = time.monotonic()
    tool = []
    with tempfile.TemporaryDirectory() as tmp:
        for n in nums:
            base = os.path.join(tmp, f"p{n}")
            _run(["pdftoppm", "-r", "300", "-gray", "-png", "-singlefile", "-f", str(n), "-l", str(n), pdf, base])
            tool.append(_run(["tesseract", base + ".png", "stdout", "-l", "rus+eng"], timeout=600,
                             env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout.decode("utf-8", "replace"))
    tool_seconds = time.monotonic() - started
    imported = import_file(vault, pdf, pages=pages)
    f = document_figures("gibberish", name, lang, imported, source, "\n".join(tool), tool_seconds)
    f["layer_share"] = match(source, layer)
    f["cyrillic_pages"] = sum(1 for _, t in imported["pages"] if cyrillic_share(t) >= 0.5)
    return f


def measure_type3(folder, vault):
    """A page made here with the manual's fault (tests/page_fixtures.py)."""
    from tests import page_fixtures as pf
    lines = pf.man_lines(pf.RU_MAN, 8)
    pdf = pf.type3_pdf(os.path.join(folder, "type3-ru.pdf"), lines, folder)
    started = time.monotonic()
    with tempfile.TemporaryDirectory() as tmp:
        _run(["pdftoppm", "-r", "300", "-gray", "-png", "-singlefile", pdf, os.path.join(tmp, "p")])
        tool = _run(["tesseract", os.path.join(tmp, "p.png"), "stdout", "-l", "rus+eng"]).stdout.decode()
    f = document_figures("gibberish", "type3-ru", "ru", import_file(vault, pdf), "\n".join(lines), tool,
                         time.monotonic() - started)
    f["layer_share"] = match("\n".join(lines), page_text(pdf, 1))
    return f


def measure_sandwich(entry, folder, vault, turned=False):
    """A scan that tesseract read and drew its reading invisibly over, upright or (`turned`) read
    sideways: the stored text against the page's own text, against the OCR layer (pdftotext of
    the sandwich, the tool) and tesseract's own reading of the page upright."""
    from tests import page_fixtures as pf
    name, lang, pdf, num = entry
    label = f"{name}-sandwich" + ("-turned" if turned else "")
    source = page_text(pdf, num)
    image = scan_image(pdf, num, folder, label, 90 if turned else 0, 0.3, 0.0)
    sandwich = pf.tesseract_pdf(image, TESSERACT_LANG[lang], os.path.join(folder, label))
    started = time.monotonic()
    layer = page_text(sandwich, 1)
    seconds = time.monotonic() - started
    f = document_figures("sandwich", label, lang, import_file(vault, sandwich), source, layer, seconds)
    upright = scan_image(pdf, num, folder, label + "-upright", 0, 0.3, 0.0)
    f["tesseract_share"] = match(source, tesseract_tool(upright, lang)[0])
    return f


def measure_tiff(entry, folder, vault):
    """A multi-page TIFF of scanned pages: every page stored, against tesseract on each frame."""
    from tests import page_fixtures as pf
    name, lang, pdf, nums = entry
    images = [scan_image(pdf, n, folder, f"{name}-{n}", 0, 0.3, 0.0) for n in nums]
    tiff = pf.multipage_tiff(os.path.join(folder, name + ".tif"), images)
    source = "\n".join(page_text(pdf, n) for n in nums)
    started = time.monotonic()
    tool = "\n".join(tesseract_tool(i, lang)[0] for i in images)
    f = document_figures("tiff", name, lang, import_file(vault, tiff), source, tool, time.monotonic() - started)
    f["source_pages"] = len(nums)
    return f


def measure_notes(folder, vault):
    """A PDF with a sticky note, a free-text note and a filled form field: every part stored as
    its own block, none dropped without a word."""
    from tests import page_fixtures as pf
    body = [page_text(DOC + "texlive/texlive-en/texlive-en.pdf", 3).split("\n")[i][:60] for i in range(3)]
    body = [l.encode("cp1252", "replace").decode("cp1252") for l in body if l.strip()] or ["Notes"]
    note, free, value = "check folio nine against the Utrecht copy", "Compare the watermark", "Anna K."
    pdf = pf.annotated_pdf(os.path.join(folder, "notes.pdf"), body, note, free, "Reviewer", value)
    imported = import_file(vault, pdf)
    f = document_figures("notes", "notes", "en", imported, "\n".join(body + [note, free, "Reviewer：" + value]),
                         page_text(pdf, 1), 0.0)
    stored = "\n".join(t for _, t in imported["pages"])
    f["parts_stored"] = sum(1 for t in (note, free, value) if t in stored)
    return f


if __name__ == "__main__":
    sys.exit("run bench/import_corpus.py")
