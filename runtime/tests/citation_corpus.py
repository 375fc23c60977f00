"""Real PDFs for the citation gate's tests, made at test time with XeLaTeX from text that Debian
installs (the GPL's own words, TeX Live's Chinese introduction to LaTeX): small pages, so that
paragraphs run across page breaks; running heads, printed page numbers that are not the
sequence numbers, and footnotes whose text stands at the foot of the page between the halves of
a paragraph. They are imported the way a user imports them (the PDF engine, then ingest).

What stands on which page is read apart from the system: `pdftotext` page by page, cut into
words by this module's own simple rules (`Truth`)."""

import glob
import gzip
import os
import random
import re
import shutil
import subprocess

from tests import fixtures as fx

GPL = "/usr/share/common-licenses/GPL-3"
APACHE = "/usr/share/common-licenses/Apache-2.0"
LSHORT_ZH = "/usr/share/doc/texlive-doc/latex/lshort-chinese/src/chap"


def available():
    return (shutil.which("xelatex") and shutil.which("pdftotext") and os.path.exists(GPL)
            and os.path.exists(APACHE) and os.path.isdir(LSHORT_ZH))


def english_paragraphs(limit=64):
    with open(GPL, encoding="utf-8") as f:
        body = f.read().split("Preamble", 1)[1].split("END OF TERMS")[0]
    return [" ".join(p.split()) for p in re.split(r"\n\s*\n", body) if p.strip()][:limit]


def note_sentences():
    """Sentences of another license, as the text of footnotes."""
    with open(APACHE, encoding="utf-8") as f:
        text = " ".join(f.read().split())
    return [s for s in re.split(r"(?<=\.) ", text) if 60 <= len(s) <= 200 and '"' not in s][:40]


def chinese_paragraphs():
    out = []
    for path in sorted(glob.glob(os.path.join(LSHORT_ZH, "*"))):
        opener = gzip.open if path.endswith(".gz") else open
        with opener(path, "rt", encoding="utf-8") as f:
            text = f.read()
        for p in re.split(r"\n\s*\n", text):
            if "\\begin" in p or "\\item" in p or p.lstrip().startswith("%"):
                continue
            q = re.sub(r"\\[a-zA-Z]+\*?(\[[^\]]*\])?(\{[^{}]*\})*", "", p)
            q = "".join(re.sub(r"[{}~$\\%#&_^|]", "", q).split())
            cjk = len(re.findall(r"[\u4e00-\u9fff]", q))
            if cjk > 100 and cjk / len(q) > 0.8:
                out.append(q)
    return out


def _tex_escape(text):
    return re.sub(r"([&%$#_{}])", r"\\\1", text).replace("~", "\\textasciitilde{}").replace("^", "\\^{}")


ENGLISH_HEAD = "GNU General Public License"
CHINESE_HEAD = "一份不太简短的介绍"


def english_tex(paragraphs, notes):
    """The license in A6 pages from printed page 101, a running head with the page number, a
    page number at the foot, and a footnote after the second sentence of every third paragraph."""
    out = []
    for i, p in enumerate(paragraphs):
        p = _tex_escape(p)
        if i % 3 == 1 and notes:
            cut = [m.end() for m in re.finditer(r"\. ", p)]
            if len(cut) >= 2:
                p = p[:cut[1] - 1] + "\\footnote{" + _tex_escape(notes[(i // 3) % len(notes)]) + "}" + p[cut[1] - 1:]
        out.append(p)
    return ("\\documentclass[10pt]{article}\n\\usepackage[a6paper,margin=11mm,headheight=14pt]{geometry}\n"
            "\\usepackage{fancyhdr}\n\\pagestyle{fancy}\\fancyhf{}\n"
            f"\\fancyhead[L]{{{ENGLISH_HEAD}}}\\fancyhead[R]{{\\thepage}}\\fancyfoot[C]{{-- \\thepage{{}} --}}\n"
            "\\begin{document}\n\\setcounter{page}{101}\n" + "\n\n".join(out) + "\n\\end{document}\n")


def chinese_tex(paragraphs):
    out = []
    for i, p in enumerate(paragraphs):
        if i % 3 == 1:
            k = p.find("。", len(p) // 3)
            if k > 0:
                p = p[:k + 1] + "\\footnote{此注为测试页脚注释而加，位于页面底部。}" + p[k + 1:]
        out.append(p)
    return ("\\documentclass[UTF8,zihao=5]{ctexart}\n\\usepackage[a6paper,margin=12mm,headheight=14pt]{geometry}\n"
            "\\usepackage{fancyhdr}\n\\pagestyle{fancy}\\fancyhf{}\n"
            f"\\fancyhead[L]{{{CHINESE_HEAD}}}\\fancyhead[R]{{\\thepage}}\\fancyfoot[C]{{第 \\thepage{{}} 页}}\n"
            "\\begin{document}\n\\setcounter{page}{31}\n" + "\n\n".join(out) + "\n\\end{document}\n")


def build_pdf(tex, folder, name):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name + ".tex"), "w", encoding="utf-8") as f:
        f.write(tex)
    proc = subprocess.run(["xelatex", "-interaction=nonstopmode", "-halt-on-error", name + ".tex"], cwd=folder,
                          capture_output=True, timeout=300)
    if proc.returncode != 0:
        raise AssertionError(proc.stdout.decode("utf-8", "replace")[-3000:])
    return os.path.join(folder, name + ".pdf")


def import_pdf(db, vault, case_id, pdf):
    run_dir = os.path.join(vault, "runs", os.path.basename(pdf))
    code, _, _, err = fx.run_engine("vlm", pdf, run_dir)
    if code != 0:
        raise AssertionError(err)
    code, _, err = fx.run_cli(db, vault, "ingest", "--case-id", case_id, "--output-dir", run_dir, "--source-file", pdf)
    if code != 0:
        raise AssertionError(err)
    [(doc_id,)] = fx.query(db, "SELECT d.id FROM documents d JOIN raw_files r ON r.id = d.raw_file_id "
                               "WHERE r.file_name = ?", (os.path.basename(pdf),))
    return doc_id


def pdf_pages(pdf):
    proc = subprocess.run(["pdfinfo", pdf], capture_output=True, timeout=60, check=True)
    count = int(re.search(rb"Pages:\s+(\d+)", proc.stdout).group(1))
    return [subprocess.run(["pdftotext", "-enc", "UTF-8", "-f", str(n), "-l", str(n), pdf, "-"],
                           capture_output=True, timeout=60, check=True).stdout.decode("utf-8") for n in range(1, count + 1)]


# ---- what stands where, read apart from the system

NEGATIONS = {"not", "no", "never", "nor", "none", "cannot", "without", "neither", "nothing"}
NUMBERS = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "first", "second", "third"}


def words_en(text):
    t = text.lower().replace("\u2019", "").replace("'", "")
    t = re.sub(r"(?<=[a-z])-\s*\n\s*(?=[a-z])", "", t)
    t = re.sub(r"(?<=[a-z])-(?=[a-z])", "", t)
    t = re.sub(r"(?<=[.,;:])\d{1,3}(?=\s)", " ", t)  # a footnote's mark after a sentence or clause
    return re.findall(r"[a-z0-9]+", t)


def words_zh(text):
    t = re.sub(r"(?<=[。，；：！？])\d{1,3}", " ", text.lower())
    return re.findall(r"[\u4e00-\u9fff\u3040-\u30ff]|[a-z0-9]+", t)


class Truth:
    """The words of each page of a PDF as pdftotext gives them."""

    def __init__(self, pages, words):
        self.words = words
        self.pages = [" " + " ".join(words(p)) + " " for p in pages]

    def holding(self, units):
        needle = " " + " ".join(units) + " "
        return [n for n, text in enumerate(self.pages, 1) if needle in text]

    def anywhere(self, units):
        """Whether the words stand one after another on one page or across two."""
        return bool(self.holding(units)) or self.across(units) is not None

    def across(self, units):
        """(page, split) when the first words end on one page and the rest go on on the next."""
        if self.holding(units):
            return None
        for s in range(3, len(units) - 2):
            head, tail = " " + " ".join(units[:s]) + " ", " " + " ".join(units[s:]) + " "
            for n in range(1, len(self.pages)):
                if head in self.pages[n - 1] and tail in self.pages[n]:
                    return n, s
        return None


# ---- reports of many pages: chapters, roman and arabic page numbers, running heads, notes of two
# digits and notes that go on onto the next page

ZHLIPSUM = "/usr/share/texlive/texmf-dist/tex/latex/zhlipsum/zhlipsum-utf8.def"


def reports_available():
    return available() and os.path.exists(ZHLIPSUM)


NOTE_LICENSES = [APACHE, "/usr/share/common-licenses/MPL-2.0", "/usr/share/common-licenses/Artistic"]


def note_texts(limit=400):
    """Sentences of other licenses (each once), as the text of footnotes."""
    out = []
    for path in NOTE_LICENSES:
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            text = " ".join(f.read().split())
        for s in re.split(r"(?<=[.;]) ", text):
            if 30 <= len(s) <= 300 and '"' not in s and "--" not in s and s not in out:
                out.append(s)
    return out[:limit]


def zhlipsum_paragraphs():
    """The Chinese filler text of TeX Live's zhlipsum package, paragraph by paragraph."""
    with open(ZHLIPSUM, encoding="utf-8") as f:
        text = f.read()
    return [p.strip() for p in re.findall(r"<([^<>]+)>", text) if re.fullmatch(r"[\u4e00-\u9fff，。；：！？、]+", p.strip())]


REPORT_HEAD = "The General Public License"
ZH_REPORT_HEAD = "中文排版入门报告"


def _with_notes(paragraphs, notes, first_sentence, long_every=3, joiner=" ", long=4):
    """The paragraphs, each with a footnote after its first sentence; every `long_every`th note
    is `long` sentences long, so that it goes on onto the next page. Answers (paragraphs, the
    notes as set, in order)."""
    out, set_notes, used = [], [], 0
    for p in paragraphs:
        cut = first_sentence(p)
        if cut is None:
            out.append(p)
            continue
        take = long if len(set_notes) % long_every == long_every - 1 else 1
        note = joiner.join(notes[(used + j) % len(notes)] for j in range(take))
        used += take
        set_notes.append(note)
        out.append((p[:cut], note, p[cut:]))
    return out, set_notes


# Notes set in the body's size: their size alone does not tell them from the body.
BODY_SIZE_NOTES = "\\renewcommand{\\footnotesize}{\\normalsize}\n"


def english_report_tex(paragraphs, notes, body_size_notes=False):
    """The license as a report in A6 pages: a preface and contents numbered i, ii, …, chapters
    from page 1, the running head (the chapter, and the page number) of LaTeX's own headings,
    notes numbered through the report (so most are of two digits), some long enough to go on
    onto the next page; with `body_size_notes`, the notes set in the body's size."""
    def first(p):
        m = re.search(r"\. ", p)
        return m.start() + 1 if m and m.start() > 20 else None

    body, set_notes = _with_notes(paragraphs[6:], notes, first, long_every=2, long=8)
    parts = []
    for i, item in enumerate(body):
        if i % 12 == 0:
            parts.append("\\chapter{Terms, part %d}" % (i // 12 + 1))
        if isinstance(item, tuple):
            a, note, b = item
            parts.append(_tex_escape(a) + "\\footnote{" + _tex_escape(note) + "}" + _tex_escape(b))
        else:
            parts.append(_tex_escape(item))
    preface = "\n\n".join(_tex_escape(p) for p in paragraphs[:6])
    tex = ("\\documentclass[10pt,openany]{report}\n\\usepackage[a6paper,margin=11mm,headheight=12pt]{geometry}\n"
           "\\pagestyle{headings}\n\\counterwithout{footnote}{chapter}\n" + (BODY_SIZE_NOTES if body_size_notes else "")
           + "\\begin{document}\n\\pagenumbering{roman}\n"
           "\\tableofcontents\n\\chapter*{Preface}\n" + preface + "\n\\clearpage\\pagenumbering{arabic}\n"
           + "\n\n".join(parts) + "\n\\end{document}\n")
    return tex, set_notes


def chinese_report_tex(paragraphs, notes, body_size_notes=False):
    """Chinese filler text as a ctex report in A6 pages from page 7, a running head of the
    report's title set close above the text (with no room between them) and the page number at
    the foot, notes numbered through the report, some long enough to go on onto the next page;
    with `body_size_notes`, the notes set in the body's size."""
    def first(p):
        k = p.find("。", 10)
        return k + 1 if 0 < k < len(p) - 10 else None

    body, set_notes = _with_notes(paragraphs, notes, first, long_every=2, joiner="", long=10)
    parts = []
    for i, item in enumerate(body):
        if i % 10 == 0:
            parts.append("\\chapter{第%d部分}" % (i // 10 + 1))
        parts.append(item[0] + "\\footnote{" + item[1] + "}" + item[2] if isinstance(item, tuple) else item)
    return ("\\documentclass[UTF8,zihao=5,openany]{ctexrep}\n"
            "\\usepackage[a6paper,margin=12mm,headheight=11pt,headsep=0pt]{geometry}\n"
            "\\usepackage{fancyhdr}\n\\pagestyle{fancy}\\fancyhf{}\n"
            f"\\fancyhead[L]{{{ZH_REPORT_HEAD}}}\\fancyfoot[C]{{\\thepage}}\n"
            "\\renewcommand{\\headrulewidth}{0pt}\n\\fancypagestyle{plain}{\\fancyhf{}"
            f"\\fancyhead[L]{{{ZH_REPORT_HEAD}}}\\fancyfoot[C]{{\\thepage}}}}\n"
            "\\counterwithout{footnote}{chapter}\n" + (BODY_SIZE_NOTES if body_size_notes else "")
            + "\\begin{document}\n\\setcounter{page}{7}\n"
            + "\n\n".join(parts) + "\n\\end{document}\n"), set_notes


def build_report_pdf(tex, folder, name):
    """A report compiled twice (its contents need the second run)."""
    build_pdf(tex, folder, name)
    return build_pdf(tex, folder, name)


def note_places(truth, notes):
    """What the notes do at each page break, read from pdftotext's pages: {page: set of "two
    digits" (a note numbered 10 or more stands at the foot of the page) and "goes on" (a note
    that starts on the page ends on the next one)}."""
    out = {}
    for k, note in enumerate(notes, 1):
        units = truth.words(note)
        head, tail = units[:6], units[-6:]
        first = next((n for n, text in enumerate(truth.pages, 1) if " " + " ".join(head) + " " in text), None)
        last = next((n for n, text in enumerate(truth.pages, 1) if " " + " ".join(tail) + " " in text), None)
        if first is None:
            continue
        if k >= 10:
            out.setdefault(first, set()).add("two digits")
        if last == first + 1:
            out.setdefault(first, set()).add("goes on")
    return out


# ---- passages of the source text and changes of them, for right and wrong citations

def windows(paragraphs, truth, zh, across=False, size=(10, 14), seed=None, banned='"'):
    """Passages of the source text (in its own words and marks) that stand on one page (or run
    across two), each (text, page, split): the page pdftotext finds them on (the first of the
    two) and, across, how many words stand before the break. `banned`: characters a passage
    may not hold."""
    out, seen = [], set()
    rnd = random.Random((11 if zh else 7) if seed is None else seed)
    for p in paragraphs:
        units = list(p) if zh else p.split(" ")
        step = 3 if zh else 2
        lo, hi = (size[0] * 2, size[1] * 2) if zh else size
        for i in range(0, max(0, len(units) - lo), step):
            piece = units[i:i + rnd.randint(lo, hi)]
            text = ("" if zh else " ").join(piece).strip(" ,;:")
            if not text or any(c in text for c in banned) or "--" in text or "/" in text or text in seen:
                continue
            words = truth.words(text)
            if len(words) < (lo if zh else lo - 1):
                continue
            pages = truth.holding(words)
            if across:
                hit = truth.across(words)
                if hit is not None:
                    seen.add(text)
                    out.append((text, hit[0], hit[1]))
            elif len(pages) == 1:
                seen.add(text)
                out.append((text, pages[0], None))
    return out


ENGLISH_CHANGES = ("not", "replace", "delete", "swap", "join", "split")


def changed(truth, zh, text, rnd, changes=ENGLISH_CHANGES):
    """The passage with one change a reader would notice, that stands nowhere in the source (or
    None): in Chinese a character put in, replaced, left out or two swapped; in English one of
    `changes` ("not" put in, a word replaced, left out, two swapped, two joined as one, one split)."""
    for _ in range(20):
        if zh:
            chars = list(text)
            k = rnd.randrange(2, len(chars) - 2)
            how = rnd.choice(("insert", "replace", "delete", "swap"))
            if how == "insert":
                chars.insert(k, "不")
            elif how == "replace":
                chars[k] = rnd.choice("甲乙丙丁戊己庚辛壬癸山水火木")
            elif how == "delete":
                del chars[k]
            else:
                chars[k], chars[k + 1] = chars[k + 1], chars[k]
            out = "".join(chars)
        else:
            words = text.split(" ")
            k = rnd.randrange(1, len(words) - 1)
            how = rnd.choice(changes)
            if how == "not":
                words.insert(k, "not")
            elif how == "join":  # two words read as one ("not able" is not "notable")
                words[k:k + 2] = [words[k] + words[k + 1]]
            elif how == "split":
                w = words[k]
                words[k] = w[:len(w) // 2] + " " + w[len(w) // 2:] if len(w) >= 6 else w
            elif how == "replace":
                words[k] = rnd.choice(("freedom", "software", "license", "patents", "program", "copyright"))
            elif how == "delete":
                del words[k]
            else:
                words[k], words[k + 1] = words[k + 1], words[k]
            out = " ".join(words)
        if out != text and not truth.anywhere(truth.words(out)):
            return out
    return None
