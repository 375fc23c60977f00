"""A corpus of office and text files that nobody here wrote, made from text Debian installs, and
the comparison of what an import stored with the text the files were made from.

  make DIR [--all]   writes the files into DIR and DIR/manifest.json (the sample by default)
  check DIR DB CASE  prints, as JSON, how the stored text of project CASE in the database DB
                     compares with the manifest

The sources are the manual pages of several languages (man renders each one twice: unwrapped,
one paragraph a line, which is the source text, and wrapped at 72 columns as a user's terminal
shows it) and the Debian changelogs of installed packages (the dates of their uploads):

- Word files: LibreOffice headless (one start for all of them) converts OpenDocument text made
  from a manual page (its section names as headings, its paragraphs, its options as a numbered
  list and the names of its files as a bulleted one, a footnote on every third paragraph and an
  endnote on every fifth, each taking the text of a later paragraph) into .docx.
- Legacy encodings: `iconv` writes the wrapped manual page of a language in its encodings
  (EUC-KR and CP949 for Korean, Big5 for traditional Chinese, GB18030 for simplified, Shift_JIS
  and EUC-JP for Japanese, UTF-16 with and without a byte-order mark for any); what the file
  holds is what `iconv` reads back from it.
- Plain text with hard wraps: the wrapped manual pages in UTF-8; the phrases that cross a
  wrapped line are the last words of one line and the first of the next as the unwrapped text
  writes them.
- Workbooks with date cells: a table of the uploads of a package (version, day, date and time,
  time of day, days since the one before), as OpenDocument made by LibreOffice, and as .xlsx in
  the 1900 and in the 1904 date system and as .xls converted from it by LibreOffice.
- Legacy encodings of Western and Cyrillic text: the French page in Windows-1252, the Russian
  one in KOI8-R and Windows-1251; UTF-32 with its byte-order mark in both orders.
- Word files with parts beside the body ("docx_parts"): LibreOffice converting OpenDocument with
  a header, a footer, a comment and a text box, and pandoc writing Markdown with a comment
  through a reference document (pandoc's own, given a header and a footer), all of their text
  taken from a manual page; every part must be stored as a block of its own kind.
- Workbooks with number formats ("workbook_formats"): percent, currency (a quoted symbol and a
  currency symbol), thousands, decimals, a written-out date and a clock time, and a cell comment,
  from the uploads of a package, written by LibreOffice (.xlsx, .xls) and by gnumeric (its own
  .xlsx and .xls writers, where gnumeric is installed); what each cell should show is what
  LibreOffice shows of the same file, by its own CSV export of the cells as shown. A copy of the
  LibreOffice workbook has one formula saved without its result (as programs that never
  calculate write it).
- CJK text filled to 20 characters a line ("wrapped_chars": a line with Latin words is narrower
  in columns), and the Chinese page indented with no-break spaces ("wrapped_nbsp").

The whole corpus (--all) adds: the manual pages of Ukrainian in Windows-1251 and KOI8-U, German
in Windows-1252, and of Chinese and Japanese in GBK and Shift_JIS as `iconv` names them (a file
that writes the same bytes as one already made is left out); an encoding the import has no rule
for is marked `outside_rules`.
"""

import argparse
import email.utils
import gzip
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import textwrap
import unicodedata
import zipfile
from xml.sax.saxutils import escape

# Manual pages per language: (language, glob of the pages, how many the sample takes).
MAN_PAGES = [
    ("en", "/usr/share/man/man1/xz.1.gz", "/usr/share/man/man1/gzip.1.gz", "/usr/share/man/man1/tar.1.gz"),
    ("zh", "/usr/share/man/zh_CN/man1/man.1.gz", "/usr/share/man/zh_CN/man1/apropos.1.gz",
     "/usr/share/man/zh_CN/man8/mandb.8.gz"),
    ("tw", "/usr/share/man/zh_TW/man8/useradd.8.gz", "/usr/share/man/zh_TW/man5/passwd.5.gz",
     "/usr/share/man/zh_TW/man8/usermod.8.gz"),
    ("ja", "/usr/share/man/ja/man1/vim.1.gz", "/usr/share/man/ja/man1/man.1.gz", "/usr/share/man/ja/man1/xxd.1.gz"),
    ("ko", "/usr/share/man/ko/man1/xz.1.gz", "/usr/share/man/ko/man1/man.1.gz", "/usr/share/man/ko/man1/fuser.1.gz"),
    ("ru", "/usr/share/man/ru/man1/apropos.1.gz", "/usr/share/man/ru/man1/passwd.1.gz", "/usr/share/man/ru/man1/vim.1.gz"),
    ("fr", "/usr/share/man/fr/man1/apropos.1.gz", "/usr/share/man/fr/man1/dpkg-deb.1.gz", "/usr/share/man/fr/man1/chage.1.gz"),
]
ENCODINGS = {  # language -> (iconv charset, the label the core gives a clean reading of it)
    "ko": [("EUC-KR", "EUC-KR"), ("CP949", None)],
    "tw": [("BIG5", "Big5")],
    "zh": [("GB18030", "GB18030")],
    "ja": [("CP932", "Shift_JIS"), ("EUC-JP", "EUC-JP"), ("UTF-32BE", "UTF-32BE")],
    "en": [("UTF-16LE", "UTF-16LE"), ("UTF-32LE", "UTF-32LE")],
    "ru": [("KOI8-R", "KOI8-R"), ("CP1251", "Windows-1251")],
    "fr": [("CP1252", "Windows-1252")],
}
# The byte-order marks written before text in these encodings.
BYTE_ORDER_MARKS = {"UTF-16LE": b"\xff\xfe", "UTF-32LE": b"\xff\xfe\x00\x00", "UTF-32BE": b"\x00\x00\xfe\xff"}
# Only in the whole corpus: more languages and encodings (the label is what a clean reading would
# be called).
EXTRA_MAN_PAGES = [
    ("uk", "/usr/share/man/uk/man1/free.1.gz", "/usr/share/man/uk/man1/kill.1.gz", "/usr/share/man/uk/man1/login.1.gz"),
    ("de", "/usr/share/man/de/man1/apropos.1.gz", "/usr/share/man/de/man1/dpkg-deb.1.gz", "/usr/share/man/de/man1/chage.1.gz"),
]
EXTRA_ENCODINGS = {
    "zh": [("GBK", "GB18030")],
    "ja": [("SHIFT_JIS", "Shift_JIS")],
    "uk": [("CP1251", "Windows-1251"), ("KOI8-U", "KOI8-U")],
    "de": [("CP1252", "Windows-1252")],
}
RULED_LABELS = {"UTF-8", "UTF-8-BOM", "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE", "GB18030", "Shift_JIS",
                "EUC-JP", "EUC-KR", "CP949", "Big5", "Windows-1252", "Windows-1251", "KOI8-R", "KOI8-U"}
# The languages whose text is filled to a number of characters and indented with no-break spaces.
FILLED_LANGS = ("ja", "zh")
FILL_CHARS = 20
CHANGELOGS = ["bash", "coreutils", "dpkg", "tar", "gzip", "xz-utils", "sqlite3", "libc6", "python3", "poppler-utils"]
WRAP = 72
CJK_RANGES = ((0x3040, 0x30FF), (0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF), (0xFF00, 0xFFEF),
              (0x3000, 0x303F))


def is_cjk(ch):
    cp = ord(ch)
    return any(a <= cp <= b for a, b in CJK_RANGES)


def squeeze(text):
    """Runs of white space as one space, ends trimmed."""
    return " ".join(text.split())


def run(args, **kw):
    return subprocess.run(args, capture_output=True, check=True, timeout=300, **kw)


def render_man(page, width):
    env = dict(os.environ, MANWIDTH=str(width), MAN_KEEP_FORMATTING="0", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    out = run(["man", "-l", page], env=env).stdout
    text = run(["col", "-b"], input=out, env=env).stdout.decode("utf-8", "replace")
    lines = text.split("\n")
    # Leave out the header and footer lines man draws.
    body = [l for l in lines[1:-2]]
    return "\n".join(body).strip("\n") + "\n"


def paragraphs(unwrapped):
    """(kind, text) of an unwrapped manual page: "heading" for a section name (a short line
    without indent), "item" for an option line, "para" for a paragraph."""
    out = []
    for line in unwrapped.split("\n"):
        if not line.strip():
            continue
        text = squeeze(line)
        if not line.startswith(" ") and len(text) <= 40 and not text.endswith(tuple("。.:：)")):
            out.append(("heading", text))
        elif text.startswith("-") and len(text) < 60:
            out.append(("item", text))
        else:
            out.append(("para", text))
    return out


# ---------------------------------------------------------------- Word files

FODT_HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
<text:list-style style:name="Num"><text:list-level-style-number text:level="1" style:num-format="1" style:num-suffix=".">
<style:list-level-properties text:list-level-position-and-space-mode="label-alignment">
<style:list-level-label-alignment text:label-followed-by="space"/></style:list-level-properties>
</text:list-level-style-number></text:list-style>
<text:list-style style:name="Bul"><text:list-level-style-bullet text:level="1" text:bullet-char="•">
<style:list-level-properties text:list-level-position-and-space-mode="label-alignment">
<style:list-level-label-alignment text:label-followed-by="space"/></style:list-level-properties>
</text:list-level-style-bullet></text:list-style>
</office:automatic-styles>
<office:body><office:text>
"""


def word_source(page_paras, lang):
    """The OpenDocument text of a manual page and what the import must keep of it."""
    body, expect = [], {"paragraphs": [], "headings": [], "items": [], "footnotes": [], "endnotes": []}
    paras = [t for k, t in page_paras if k == "para" and len(t) > 20]
    notes = iter(paras[len(paras) // 2:])
    count = {"para": 0}
    items = []

    def flush_items():
        if not items:
            return
        body.append('<text:list text:style-name="Num">' + "".join(
            f"<text:list-item><text:p>{escape(t)}</text:p></text:list-item>" for t in items) + "</text:list>")
        items.clear()

    for kind, text in page_paras[: len(page_paras) // 2 + 1]:
        if kind != "item":
            flush_items()
        if kind == "heading":
            body.append(f'<text:h text:outline-level="1">{escape(text)}</text:h>')
            expect["headings"].append(text)
        elif kind == "item":
            items.append(text)
            expect["items"].append(text)
        else:
            count["para"] += 1
            n = count["para"]
            note = ""
            if n % 3 == 0:
                t = next(notes, None)
                if t:
                    note += (f'<text:note text:note-class="footnote"><text:note-body><text:p>{escape(t)}'
                             "</text:p></text:note-body></text:note>")
                    expect["footnotes"].append(t)
            if n % 5 == 0:
                t = next(notes, None)
                if t:
                    note += (f'<text:note text:note-class="endnote"><text:note-body><text:p>{escape(t)}'
                             "</text:p></text:note-body></text:note>")
                    expect["endnotes"].append(t)
            body.append(f"<text:p>{escape(text)}{note}</text:p>")
            expect["paragraphs"].append(text)
    flush_items()
    # The names the page mentions under FILES, or its first words, as a bulleted list.
    bullets = [w for w in re.findall(r"/[\w./-]+", " ".join(t for _, t in page_paras))][:4] or ["—"]
    body.append('<text:list text:style-name="Bul">' + "".join(
        f"<text:list-item><text:p>{escape(b)}</text:p></text:list-item>" for b in bullets) + "</text:list>")
    expect["bullets"] = bullets
    return FODT_HEAD + "\n".join(body) + "\n</office:text></office:body></office:document>\n", expect


def soffice(files, target, outdir):
    """One LibreOffice start converting every file to `target`, in a profile of its own."""
    profile = tempfile.mkdtemp(prefix="lo-profile-")
    try:
        run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--norestore",
             "--convert-to", target, "--outdir", outdir, *files])
    finally:
        shutil.rmtree(profile, ignore_errors=True)


# ---------------------------------------------------------------- workbooks

FODS = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
<number:date-style style:name="D"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/></number:date-style>
<number:date-style style:name="DT"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/><number:text> </number:text><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/><number:text>:</number:text><number:seconds number:style="long"/></number:date-style>
<number:time-style style:name="T"><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/><number:text>:</number:text><number:seconds number:style="long"/></number:time-style>
<style:style style:name="cD" style:family="table-cell" style:data-style-name="D"/>
<style:style style:name="cDT" style:family="table-cell" style:data-style-name="DT"/>
<style:style style:name="cT" style:family="table-cell" style:data-style-name="T"/>
</office:automatic-styles>
<office:body><office:spreadsheet>{settings}
{tables}
</office:spreadsheet></office:body></office:document>
"""
NULL_DATE_1904 = ('<table:calculation-settings><table:null-date table:date-value="1904-01-01"/>'
                  "</table:calculation-settings>")


def uploads(package, limit):
    """(version, datetime) of a package's Debian uploads, newest first."""
    path = f"/usr/share/doc/{package}/changelog.Debian.gz"
    if not os.path.isfile(path):
        return []
    out, version = [], None
    with gzip.open(path, "rt", encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"^\S+ \(([^)]+)\)", line)
            if m:
                version = m.group(1)
            m = re.match(r"^ -- .*?>  (.+)$", line.rstrip("\n"))
            if m and version:
                try:
                    when = email.utils.parsedate_to_datetime(m.group(1)).replace(tzinfo=None)
                except (TypeError, ValueError):
                    continue
                out.append((version, when))
                version = None
                if len(out) >= limit:
                    break
    return out


def cell(value_type, value, style, shown):
    attr = {"date": "office:date-value", "time": "office:time-value", "float": "office:value"}[value_type]
    return (f'<table:table-cell table:style-name="{style}" office:value-type="{value_type}" {attr}="{value}">'
            f"<text:p>{escape(shown)}</text:p></table:table-cell>")


def workbook_source(rows_by_package, null_1904):
    tables, expect = [], []
    for package, rows in rows_by_package:
        trs = ["<table:table-row>" + "".join(f'<table:table-cell office:value-type="string"><text:p>{h}</text:p>'
                                             "</table:table-cell>" for h in ("版本", "日期", "日期时间", "时刻", "间隔天数"))
               + "</table:table-row>"]
        previous = None
        for version, when in rows:
            day = when.strftime("%Y-%m-%d")
            stamp = when.strftime("%Y-%m-%dT%H:%M:%S")
            shown_dt = when.strftime("%Y-%m-%d %H:%M:%S")
            clock = when.strftime("%H:%M:%S")
            gap = (previous - when).days if previous else 0
            previous = when
            trs.append("<table:table-row>"
                       f'<table:table-cell office:value-type="string"><text:p>{escape(version)}</text:p></table:table-cell>'
                       + cell("date", day, "cD", day) + cell("date", stamp, "cDT", shown_dt)
                       + cell("time", when.strftime("PT%HH%MM%SS"), "cT", clock)
                       + cell("float", str(gap), "Default", str(gap)) + "</table:table-row>")
            expect.append({"version": version, "day": day, "datetime": shown_dt if clock != "00:00:00" else day,
                           "clock": clock, "gap": str(gap)})
        tables.append(f'<table:table table:name="{escape(package)}">' + "".join(trs) + "</table:table>")
    return FODS.format(settings=NULL_DATE_1904 if null_1904 else "", tables="\n".join(tables)), expect


# ---------------------------------------------------------------- Word files with parts

FODT_PARTS = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:dc="http://purl.org/dc/elements/1.1/"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles><style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm"/></style:page-layout></office:automatic-styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1">
<style:header><text:p>{header}</text:p></style:header><style:footer><text:p>{footer}</text:p></style:footer>
</style:master-page></office:master-styles>
<office:body><office:text>
<text:p>{p1}<office:annotation><dc:creator>{author}</dc:creator><text:p>{comment}</text:p></office:annotation></text:p>
<text:p><draw:frame draw:name="Box" text:anchor-type="paragraph" svg:width="6cm" svg:height="3cm"><draw:text-box><text:p>{box}</text:p></draw:text-box></draw:frame>{p2}</text:p>
<text:p>{p3}</text:p>
</office:text></office:body></office:document>
"""
REVIEWER = {"en": "Reviewer", "zh": "审稿人", "ja": "査読者"}


def _first_words(text, n=12):
    """The first words of a text (CJK: its first characters)."""
    if sum(is_cjk(c) for c in text) * 2 > len(text):
        return text[:n * 2].rstrip("，、。；：,.;: ")
    return " ".join(text.split()[:n]).rstrip(",.;:")


def _md_escape(text):
    return re.sub(r"([\\`*_{}\[\]()#+\-.!<>|~^$\"'@%&=])", r"\\\1", text)


def pandoc_reference(work, header, footer):
    """pandoc's own reference document given a header and a footer part (pandoc carries the
    reference's headers and footers into what it writes)."""
    ref = os.path.join(work, "pandoc_reference.docx")
    run(["pandoc", "-o", ref, "--print-default-data-file", "reference.docx"])
    made = os.path.join(work, "pandoc_reference_margins.docx")
    w = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
         'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    with zipfile.ZipFile(ref) as src, zipfile.ZipFile(made, "w", zipfile.ZIP_DEFLATED) as out:
        for item in src.infolist():
            data = src.read(item.filename)
            if item.filename == "word/document.xml":
                t = data.decode("utf-8")
                refs = ('<w:headerReference w:type="default" r:id="rIdVtHead"/>'
                        '<w:footerReference w:type="default" r:id="rIdVtFoot"/>')
                if re.search(r"<w:sectPr\s*/>", t):
                    t = re.sub(r"<w:sectPr\s*/>", "<w:sectPr>" + refs + "</w:sectPr>", t, count=1)
                else:
                    t = re.sub(r"<w:sectPr[^>]*>", lambda m: m.group(0) + refs, t, count=1)
                head = t[:t.index(">", t.index("<w:document"))]
                if "xmlns:r=" not in head:
                    t = t.replace("<w:document ", '<w:document xmlns:r="http://schemas.openxmlformats.org/'
                                  'officeDocument/2006/relationships" ', 1)
                data = t.encode("utf-8")
            elif item.filename == "word/_rels/document.xml.rels":
                data = data.decode("utf-8").replace(
                    "</Relationships>",
                    f'<Relationship Id="rIdVtHead" Type="{rel}header" Target="header1.xml"/>'
                    f'<Relationship Id="rIdVtFoot" Type="{rel}footer" Target="footer1.xml"/></Relationships>').encode("utf-8")
            elif item.filename == "[Content_Types].xml":
                ct = "application/vnd.openxmlformats-officedocument.wordprocessingml."
                data = data.decode("utf-8").replace(
                    "</Types>", f'<Override PartName="/word/header1.xml" ContentType="{ct}header+xml"/>'
                    f'<Override PartName="/word/footer1.xml" ContentType="{ct}footer+xml"/></Types>').encode("utf-8")
            out.writestr(item, data)
        out.writestr("word/header1.xml", f'<?xml version="1.0" encoding="UTF-8"?><w:hdr {w}><w:p><w:r><w:t>{escape(header)}'
                     "</w:t></w:r></w:p></w:hdr>")
        out.writestr("word/footer1.xml", f'<?xml version="1.0" encoding="UTF-8"?><w:ftr {w}><w:p><w:r><w:t>{escape(footer)}'
                     "</w:t></w:r></w:p></w:ftr>")
    return made


def word_parts_files(folder, work, pages):
    """Word files whose header, footer, comments and text boxes hold text of a manual page:
    LibreOffice's from OpenDocument, pandoc's from Markdown (where pandoc is installed)."""
    out = []
    chosen = {}
    for lang, page in pages:
        if lang in ("en", "zh", "ja") and lang not in chosen:
            chosen[lang] = page
    fodts = []
    for lang, page in chosen.items():
        paras = [t for k, t in paragraphs(render_man(page, 10000)) if k == "para" and len(t) > 30]
        if len(paras) < 8:
            continue
        header, footer = _first_words(paras[0]), _first_words(paras[-1])
        comment, box, body = paras[3], paras[4], [paras[1], paras[2], paras[5]]
        name = f"{lang}_{os.path.basename(page).split('.')[0]}_parts"
        src = os.path.join(work, name + ".fodt")
        with open(src, "w", encoding="utf-8") as f:
            f.write(FODT_PARTS.format(header=escape(header), footer=escape(footer), author=REVIEWER[lang],
                                      comment=escape(comment), box=escape(box), p1=escape(body[0]),
                                      p2=escape(body[1]), p3=escape(body[2])))
        fodts.append(src)
        out.append({"file": name + ".docx", "kind": "docx_parts", "lang": lang, "producer": "libreoffice",
                    "expect": {"paragraphs": body, "parts": [{"type": "header", "text": header},
                                                            {"type": "footer", "text": footer},
                                                            {"type": "comment", "text": comment},
                                                            {"type": "text_box", "text": box}]}})
        if shutil.which("pandoc"):
            md_name = f"{lang}_{os.path.basename(page).split('.')[0]}_pandoc"
            md = os.path.join(work, md_name + ".md")
            anchored = _first_words(paras[6], 6)
            with open(md, "w", encoding="utf-8") as f:
                f.write(f"{_md_escape(paras[1])}\n\n"
                        f'{_md_escape(paras[2])} [{_md_escape(comment)}]{{.comment-start id="0" author="{REVIEWER[lang]}" '
                        f'date="2024-01-01T00:00:00Z"}}{_md_escape(anchored)}[]{{.comment-end id="0"}}\n\n'
                        f"{_md_escape(paras[5])}\n")
            ref = pandoc_reference(work, header, footer)
            run(["pandoc", md, "-f", "markdown", "--reference-doc", ref, "-o", os.path.join(folder, md_name + ".docx")])
            out.append({"file": md_name + ".docx", "kind": "docx_parts", "lang": lang, "producer": "pandoc",
                        "expect": {"paragraphs": [paras[1], paras[5]], "parts": [{"type": "header", "text": header},
                                                                                {"type": "footer", "text": footer},
                                                                                {"type": "comment", "text": comment}]}})
    soffice(fodts, "docx", folder)
    return out


# ---------------------------------------------------------------- workbooks with number formats

FODS_FORMATS = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:dc="http://purl.org/dc/elements/1.1/"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
<number:date-style style:name="Nday"><number:day/><number:text> </number:text><number:month number:textual="true" number:style="long"/><number:text> </number:text><number:year number:style="long"/></number:date-style>
<number:percentage-style style:name="Npct"><number:number number:decimal-places="1" number:min-decimal-places="1" number:min-integer-digits="1"/><number:text>%</number:text></number:percentage-style>
<number:number-style style:name="Neur"><number:text>€</number:text><number:number number:decimal-places="2" number:min-decimal-places="2" number:min-integer-digits="1" number:grouping="true"/></number:number-style>
<number:currency-style style:name="Nyen"><number:currency-symbol>¥</number:currency-symbol><number:number number:decimal-places="0" number:min-decimal-places="0" number:min-integer-digits="1" number:grouping="true"/></number:currency-style>
<number:number-style style:name="Nthou"><number:number number:decimal-places="0" number:min-decimal-places="0" number:min-integer-digits="1" number:grouping="true"/></number:number-style>
<number:number-style style:name="Ndec"><number:number number:decimal-places="3" number:min-decimal-places="3" number:min-integer-digits="1"/></number:number-style>
<number:time-style style:name="Nclock"><number:hours/><number:text>:</number:text><number:minutes number:style="long"/><number:text> </number:text><number:am-pm/></number:time-style>
<style:style style:name="cday" style:family="table-cell" style:data-style-name="Nday"/>
<style:style style:name="cpct" style:family="table-cell" style:data-style-name="Npct"/>
<style:style style:name="ceur" style:family="table-cell" style:data-style-name="Neur"/>
<style:style style:name="cyen" style:family="table-cell" style:data-style-name="Nyen"/>
<style:style style:name="cthou" style:family="table-cell" style:data-style-name="Nthou"/>
<style:style style:name="cdec" style:family="table-cell" style:data-style-name="Ndec"/>
<style:style style:name="cclock" style:family="table-cell" style:data-style-name="Nclock"/>
</office:automatic-styles>
<office:body><office:spreadsheet><table:table table:name="{name}">{rows}</table:table></office:spreadsheet></office:body></office:document>
"""
FORMAT_COLUMNS = ["版本", "日期", "份额", "欧元", "日元", "秒数", "周数", "时刻"]


def _fcell(kind, value, style, shown, note=""):
    attrs = {"float": f'office:value-type="float" office:value="{value}"',
             "percentage": f'office:value-type="percentage" office:value="{value}"',
             "currency": f'office:value-type="currency" office:currency="JPY" office:value="{value}"',
             "date": f'office:value-type="date" office:date-value="{value}"',
             "time": f'office:value-type="time" office:time-value="{value}"'}[kind]
    return f'<table:table-cell table:style-name="{style}" {attrs}>{note}<text:p>{escape(shown)}</text:p></table:table-cell>'


def first_changes(package, limit):
    """The first change line ("  * ...") of each of a package's Debian uploads, newest first."""
    path = f"/usr/share/doc/{package}/changelog.Debian.gz"
    out, taken = [], False
    with gzip.open(path, "rt", encoding="utf-8", errors="replace") as f:
        for line in f:
            if re.match(r"^\S+ \(", line):
                taken = False
            m = re.match(r"^\s+\*\s+(.*\S)", line)
            if m and not taken:
                out.append(m.group(1))
                taken = True
                if len(out) >= limit:
                    break
    return out


def as_shown(csv_path):
    """The rows of a CSV file a spreadsheet program wrote of its cells as shown."""
    import csv
    with open(csv_path, encoding="utf-8-sig", newline="") as f:
        return [[shown_cell(c) for c in r] for r in csv.reader(f)]


def shown_cell(text):
    """A cell's text as compared: the minus sign and no-break spaces some programs show as the
    plain ones, its ends trimmed."""
    return text.replace("\u2212", "-").replace("\u00a0", " ").replace("\u202f", " ").strip()


def format_workbooks(folder, work, rows_by_package):
    """Workbooks of number formats: LibreOffice's .xlsx and .xls and gnumeric's (where it is
    installed), one with a formula saved without its result; each with what LibreOffice (and
    gnumeric, for its own files) shows of its cells."""
    if not rows_by_package:
        return []
    package, rows = rows_by_package[0]
    rows = rows[:20]
    changes = first_changes(package, 1) or [f"{package} {rows[0][0]}"]
    trs = ["<table:table-row>" + "".join(f'<table:table-cell office:value-type="string"><text:p>{h}</text:p></table:table-cell>'
                                         for h in FORMAT_COLUMNS) + "</table:table-row>"]
    previous = None
    for i, (version, when) in enumerate(rows):
        gap = (previous - when).days if previous else 0
        previous = when
        note = (f'<office:annotation><dc:creator>{REVIEWER["zh"]}</dc:creator><text:p>{escape(changes[0])}</text:p>'
                "</office:annotation>" if i == 0 else "")
        share = (i + 1) / len(rows)
        trs.append("<table:table-row>"
                   f'<table:table-cell office:value-type="string">{note}<text:p>{escape(version)}</text:p></table:table-cell>'
                   + _fcell("date", when.strftime("%Y-%m-%d"), "cday", when.strftime("%d %B %Y").lstrip("0"))
                   + _fcell("percentage", f"{share:.6f}", "cpct", f"{share * 100:.1f}%")
                   + _fcell("float", f"{gap * 12.5 + 0.75:.2f}", "ceur", f"€{gap * 12.5 + 0.75:,.2f}")
                   + _fcell("currency", str(gap * 1000 + 7), "cyen", f"¥{gap * 1000 + 7:,}")
                   + _fcell("float", str(gap * 86400 + when.hour * 3600), "cthou", f"{gap * 86400 + when.hour * 3600:,}")
                   + _fcell("float", f"{gap / 7:.6f}", "cdec", f"{gap / 7:.3f}")
                   + _fcell("time", when.strftime("PT%HH%MM%SS"), "cclock", when.strftime("%I:%M %p").lstrip("0"))
                   + "</table:table-row>")
    src = os.path.join(work, "numbers_lo.fods")
    with open(src, "w", encoding="utf-8") as f:
        f.write(FODS_FORMATS.format(name=escape(package), rows="".join(trs)))
    made = []
    soffice([src], "xlsx", folder)
    made.append(("numbers_lo.xlsx", "libreoffice"))
    xls_src = os.path.join(work, "numbers_lo97.fods")
    shutil.copy(src, xls_src)
    soffice([xls_src], "xls", folder)
    made.append(("numbers_lo97.xls", "libreoffice"))
    if shutil.which("ssconvert"):
        for target in ("numbers_gn.xlsx", "numbers_gn97.xls"):
            out_path = os.path.join(folder, target)
            subprocess.run(["ssconvert", os.path.join(folder, "numbers_lo.xlsx"), out_path], capture_output=True,
                           timeout=300)
            if os.path.isfile(out_path):
                made.append((target, "gnumeric"))
    # A copy whose last bytes cell is a formula saved without its result.
    uncalc = os.path.join(folder, "numbers_uncalc.xlsx")
    formula = uncalc_copy(os.path.join(folder, "numbers_lo.xlsx"), uncalc, len(rows) + 1)
    if formula:
        made.append(("numbers_uncalc.xlsx", "libreoffice"))
    # What LibreOffice shows of each, by its own export of the cells as shown.
    shown_dir = os.path.join(work, "shown")
    os.makedirs(shown_dir, exist_ok=True)
    soffice([os.path.join(folder, n) for n, _ in made], "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true",
            shown_dir)
    out = []
    for name, producer in made:
        stem = os.path.splitext(name)[0]
        lo = os.path.join(shown_dir, stem + ".csv")
        entry = {"file": name, "kind": "workbook_formats", "producer": producer,
                 "shown": {"libreoffice": as_shown(lo) if os.path.isfile(lo) else None},
                 "comments": [changes[0]] if has_comment(os.path.join(folder, name)) else [],
                 "formulas": [formula] if name == "numbers_uncalc.xlsx" else []}
        if producer == "gnumeric":
            gn = os.path.join(shown_dir, stem + "_gnumeric.csv")
            subprocess.run(["ssconvert", "--export-type=Gnumeric_stf:stf_assistant", "-O", "format=preserve separator=,",
                            os.path.join(folder, name), gn], capture_output=True, timeout=300)
            entry["shown"]["gnumeric"] = as_shown(gn) if os.path.isfile(gn) else None
        out.append(entry)
    return out


def uncalc_copy(src, dst, row):
    """A copy of an .xlsx whose cell F<row> is the formula SUM over the cells above it, saved
    without its result; answers (row, col, the cell's formula text) or None."""
    name = "xl/worksheets/sheet1.xml"
    with zipfile.ZipFile(src) as z:
        if name not in z.namelist():
            return None
        sheet = z.read(name).decode("utf-8")
        pattern = re.compile(rf'<c r="F{row}"([^>]*?)(?: t="n")?>\s*<v>[^<]*</v>\s*</c>')
        if not pattern.search(sheet):
            return None
        sheet = pattern.sub(rf'<c r="F{row}"\1><f>SUM(F2:F{row - 1})</f></c>', sheet, count=1)
        with zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as out:
            for item in z.infolist():
                out.writestr(item, sheet if item.filename == name else z.read(item.filename))
    return [row - 1, 5, f"=SUM(F2:F{row - 1})"]


def has_comment(path):
    """Whether a workbook holds a cell comment (an .xlsx its comments part, an .xls a NOTE
    record), read apart from the reader under test."""
    if path.endswith(".xlsx"):
        with zipfile.ZipFile(path) as z:
            return any(re.match(r"xl/comments\d*\.xml$", n) for n in z.namelist())
    with open(path, "rb") as f:
        data = f.read()
    return b"\x1c\x00" in data and REVIEWER["zh"].encode("utf-16-le") in data


def crossing_lines(lines, truth):
    """The phrases that cross the lines of a filled text: the last characters of one line and the
    first of the next as the unwrapped paragraphs write them."""
    joined = "\n".join(squeeze(t) for t in truth)
    out = []
    for a, b in zip(lines, lines[1:]):
        a, b = a.rstrip(), b.strip()
        if not a.strip() or not b:
            continue
        tail, head = squeeze(a)[-6:].lstrip(), squeeze(b)[:6].rstrip()
        if len(tail) < 3 or len(head) < 3:
            continue
        phrase = tail + _glue(tail, head) + head
        if phrase in joined:
            out.append(phrase)
    return out


# ---------------------------------------------------------------- the corpus

def make(folder, sample=True):
    os.makedirs(folder, exist_ok=True)
    work = os.path.join(folder, "_sources")
    os.makedirs(work, exist_ok=True)
    manifest = {"files": []}
    take = 1 if sample else 3
    pages = []
    for lang, *candidates in MAN_PAGES + ([] if sample else EXTRA_MAN_PAGES):
        found = [c for c in candidates if os.path.isfile(c)][:take]
        for page in found:
            pages.append((lang, page))
    fodts = []
    for lang, page in pages:
        name = f"{lang}_{os.path.basename(page).split('.')[0]}"
        unwrapped = render_man(page, 10000)
        wrapped = render_man(page, WRAP)
        paras = paragraphs(unwrapped)
        truth = [t for _, t in paras]
        # Hard-wrapped plain text, UTF-8.
        txt = os.path.join(folder, f"{name}_wrapped.txt")
        with open(txt, "w", encoding="utf-8") as f:
            f.write(wrapped)
        manifest["files"].append({"file": os.path.basename(txt), "kind": "wrapped", "lang": lang,
                                  "phrases": crossing_phrases(wrapped, truth), "label": "UTF-8"})
        # The same in the language's legacy encodings (a second encoding that writes the same
        # bytes, CP949 for text EUC-KR holds whole, would be the same file).
        written = set()
        for charset, label in ENCODINGS.get(lang, []) + ([] if sample else EXTRA_ENCODINGS.get(lang, [])):
            data = run(["iconv", "-c", "-f", "UTF-8", "-t", charset], input=wrapped.encode("utf-8")).stdout
            if data in written:
                continue
            written.add(data)
            if charset in BYTE_ORDER_MARKS:
                path = os.path.join(folder, f"{name}_{charset.lower().replace('-', '')}_bom.txt")
                data = BYTE_ORDER_MARKS[charset] + data
            else:
                path = os.path.join(folder, f"{name}_{charset.lower().replace('-', '')}.txt")
            with open(path, "wb") as f:
                f.write(data)
            src = charset[:6] if charset in BYTE_ORDER_MARKS else charset
            back = run(["iconv", "-f", src, "-t", "UTF-8"], input=data).stdout.decode("utf-8")
            if label is None:
                label = "CP949" if uses_cp949_extension(data) else "EUC-KR"
            manifest["files"].append({"file": os.path.basename(path), "kind": "encoded", "lang": lang,
                                      "charset": charset, "label": label, "text": back,
                                      "outside_rules": label not in RULED_LABELS})
        if lang == "ja":
            data = run(["iconv", "-c", "-f", "UTF-8", "-t", "UTF-16BE"], input=wrapped.encode("utf-8")).stdout
            path = os.path.join(folder, f"{name}_utf16be.txt")
            with open(path, "wb") as f:
                f.write(data)
            manifest["files"].append({"file": os.path.basename(path), "kind": "encoded", "lang": lang,
                                      "charset": "UTF-16BE", "label": "UTF-16BE",
                                      "text": data.decode("utf-16-be")})
        if lang in FILLED_LANGS:
            # Filled to so many characters a line, as an editor fills CJK text.
            lines = []
            for para in (squeeze(l) for l in unwrapped.split("\n") if l.strip()):
                lines += textwrap.wrap(para, width=FILL_CHARS) + [""]
            path = os.path.join(folder, f"{name}_chars{FILL_CHARS}.txt")
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(lines))
            manifest["files"].append({"file": os.path.basename(path), "kind": "wrapped_chars", "lang": lang,
                                      "phrases": crossing_lines(lines, truth), "label": "UTF-8"})
        if lang == "zh":
            # The page as man wraps it, indented with no-break spaces: stored as the same blocks.
            nbsp = "\n".join(re.sub(r"^( +)", lambda m: "\u00a0" * len(m.group(1)), l) for l in wrapped.split("\n"))
            path = os.path.join(folder, f"{name}_nbsp.txt")
            with open(path, "w", encoding="utf-8") as f:
                f.write(nbsp)
            manifest["files"].append({"file": os.path.basename(path), "kind": "wrapped_nbsp", "lang": lang,
                                      "phrases": crossing_phrases(wrapped, truth), "same_as": f"{name}_wrapped.txt",
                                      "label": "UTF-8"})
        # A Word file from the same page.
        fodt, expect = word_source(paras, lang)
        src = os.path.join(work, f"{name}.fodt")
        with open(src, "w", encoding="utf-8") as f:
            f.write(fodt)
        fodts.append(src)
        manifest["files"].append({"file": f"{name}.docx", "kind": "docx", "lang": lang, "expect": expect})
    soffice(fodts, "docx", folder)
    manifest["files"] += word_parts_files(folder, work, pages)

    # Workbooks: the uploads of some packages, in both date systems.
    packages = [p for p in CHANGELOGS if os.path.isfile(f"/usr/share/doc/{p}/changelog.Debian.gz")]
    packages = packages[:2] if sample else packages
    rows = [(p, uploads(p, 30 if sample else 200)) for p in packages]
    rows = [(p, r) for p, r in rows if r]
    fods = []
    for system, null_1904 in (("1900", False), ("1904", True)):
        book, expect = workbook_source(rows, null_1904)
        path = os.path.join(work, f"uploads_{system}.fods")
        with open(path, "w", encoding="utf-8") as f:
            f.write(book)
        fods.append(path)
        manifest["files"].append({"file": f"uploads_{system}.xlsx", "kind": "workbook", "system": system,
                                  "expect": expect})
        manifest["files"].append({"file": f"uploads_{system}.ods", "kind": "workbook_viewer", "system": system,
                                  "expect": expect})
    soffice(fods, "xlsx", folder)
    soffice(fods, "ods", folder)
    if not sample:
        soffice([os.path.join(folder, "uploads_1904.xlsx")], "xls", folder)
        manifest["files"].append({"file": "uploads_1904.xls", "kind": "workbook", "system": "1904",
                                  "expect": manifest["files"][-4]["expect"]})
    manifest["files"] += format_workbooks(folder, work, rows[:1])
    manifest["files"] = [f for f in manifest["files"] if os.path.isfile(os.path.join(folder, f["file"]))]
    shutil.rmtree(work, ignore_errors=True)
    with open(os.path.join(folder, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False, indent=1)
    return manifest


def uses_cp949_extension(data):
    """Whether Korean bytes hold a character that only CP949 has (a lead or trail byte below
    0xA1), so that EUC-KR cannot read them."""
    i = 0
    while i < len(data):
        if data[i] < 0x81:
            i += 1
            continue
        if i + 1 >= len(data) or data[i] < 0xA1 or data[i + 1] < 0xA1:
            return True
        i += 2
    return False


def _glue(left, right):
    return "" if is_cjk(left[-1]) or is_cjk(right[0]) else " "


def crossing_phrases(wrapped, truth):
    """The phrases that cross a wrapped line of `wrapped`: the end of a line and the start of the
    next as the unwrapped paragraphs `truth` write them (pairs the truth does not hold, where a
    word was hyphenated or justified apart, are left out)."""
    joined = "\n".join(squeeze(t) for t in truth)
    lines = wrapped.split("\n")
    out = []
    for a, b in zip(lines, lines[1:]):
        a, b = a.rstrip(), b.strip()
        if not a.strip() or not b or len(a) < WRAP // 2:
            continue
        tail = squeeze(a)[-12:].lstrip()
        head = squeeze(b)[:12].rstrip()
        if len(tail) < 4 or len(head) < 4:
            continue
        for glue in (_glue(tail, head), "" if _glue(tail, head) else " "):
            phrase = tail + glue + head
            if phrase in joined:
                out.append(phrase)
                break
    return out


# ---------------------------------------------------------------- the comparison

def stored(db, case_id):
    """{file name: [(block type, text)]} of the project's documents, in page and block order."""
    conn = sqlite3.connect(db)
    try:
        rows = conn.execute(
            "SELECT r.file_name, b.block_type, b.content_text FROM blocks b JOIN pages p ON p.id = b.page_id"
            " JOIN raw_files r ON r.id = b.raw_file_id WHERE b.case_id = ?"
            " ORDER BY r.file_name, p.seq_page_num, b.block_index", (case_id,)).fetchall()
    finally:
        conn.close()
    out = {}
    for name, btype, text in rows:
        out.setdefault(name, []).append((btype, text or ""))
    return out


def visible(text):
    """The characters of a text without white space and hyphens (a word hyphenated at a wrapped
    line is stored whole), to compare what was read with what was written."""
    return "".join(c for c in unicodedata.normalize("NFC", text) if not c.isspace() and c not in "-\u2010\u00ad")


def pending(db, case_id):
    """{file name: [the prompt of each item of the verification list]} of the project."""
    conn = sqlite3.connect(db)
    try:
        rows = conn.execute(
            "SELECT r.file_name, v.prompt_message FROM pending_verifications v JOIN documents d ON d.id = v.doc_id"
            " JOIN raw_files r ON r.id = d.raw_file_id WHERE v.case_id = ?", (case_id,)).fetchall()
    finally:
        conn.close()
    out = {}
    for name, prompt in rows:
        out.setdefault(name, []).append(prompt or "")
    return out


# What the verification list says of a part not stored (core/ingest.py's words of its kind).
NAMED_PART = {"header": "页眉", "footer": "页脚", "comment": "批注", "text_box": "文本框", "formula": "公式的计算结果"}


def stored_rows(blocks):
    """The rows of a sheet's stored table blocks, each once (the header a block repeats left out
    after the first)."""
    rows, seen_header = [], None
    for btype, text in blocks:
        if btype != "table":
            continue
        for i, line in enumerate(text.split("\n")):
            cells = [shown_cell(c) for c in line.split("\t")]
            if i == 0:
                if seen_header == cells:
                    continue
                seen_header = cells
            rows.append(cells)
    return rows


def compare_shown(rows, shown, skip):
    """(cells compared, cells as shown, the first few that differ) of stored rows against a
    program's rows as shown, matched by their first cell; `skip` holds (row, col) not compared."""
    by_key = {r[0]: r for r in rows if r}
    compared = same = 0
    wrong = []
    for i, want in enumerate(shown[1:], 1):
        have = by_key.get(want[0] if want else None)
        for col in range(1, len(want)):
            if (i, col) in skip:
                continue
            compared += 1
            if have is not None and col < len(have) and have[col] == want[col]:
                same += 1
            elif len(wrong) < 5:
                wrong.append({"row": i, "col": col, "stored": have[col] if have and col < len(have) else None,
                              "shown": want[col]})
    return compared, same, wrong


def check(folder, db, case_id, runs_dir=None):
    with open(os.path.join(folder, "manifest.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    got = stored(db, case_id)
    prompts = pending(db, case_id)
    result = {"files": [], "totals": {}}
    totals = {"phrases": 0, "phrases_found": 0, "notes": 0, "notes_found": 0, "paragraphs": 0,
              "paragraphs_found": 0, "items": 0, "items_found": 0, "headings": 0, "headings_found": 0,
              "encoded": 0, "encoded_exact": 0, "labels_right": 0, "date_cells": 0, "date_cells_found": 0,
              "missing_files": 0, "outside_rules": 0, "outside_rules_stored": 0,
              "filled_phrases": 0, "filled_phrases_found": 0, "nbsp_files": 0, "nbsp_same_blocks": 0,
              "parts": 0, "parts_stored": 0, "parts_named": 0, "parts_dropped": 0,
              "format_cells": 0, "format_cells_as_shown": 0, "gnumeric_cells": 0, "gnumeric_cells_as_shown": 0,
              "files_right": 0, "good_pages_listed": 0}
    for entry in manifest["files"]:
        name, kind = entry["file"], entry["kind"]
        if kind == "workbook_viewer":
            continue
        blocks = got.get(name)
        row = {"file": name, "kind": kind}
        if entry.get("outside_rules"):
            totals["outside_rules"] += 1
            totals["outside_rules_stored"] += int(blocks is not None)
        if blocks is None:
            totals["missing_files"] += 1
            row["missing"] = True
            result["files"].append(row)
            continue
        whole = "\n".join(t for _, t in blocks)
        flat = squeeze(whole)
        listed = prompts.get(name, [])
        right = None  # whether everything checked of the file is right, for the listed pages
        if kind in ("wrapped_chars", "wrapped_nbsp"):
            found = [p for p in entry["phrases"] if p in flat]
            row.update(phrases=len(entry["phrases"]), found=len(found),
                       missed=[p for p in entry["phrases"] if p not in flat][:10])
            totals["filled_phrases"] += len(entry["phrases"])
            totals["filled_phrases_found"] += len(found)
            right = len(found) == len(entry["phrases"])
            if kind == "wrapped_nbsp":
                same = [squeeze(t) for _, t in blocks] == [squeeze(t) for _, t in got.get(entry["same_as"], [])]
                row["same_blocks"] = same
                totals["nbsp_files"] += 1
                totals["nbsp_same_blocks"] += int(same)
                right = right and same
        elif kind == "docx_parts":
            e = entry["expect"]
            parts_row = []
            for part in e["parts"]:
                want = squeeze(part["text"])
                if any(bt == part["type"] and want in squeeze(t) for bt, t in blocks):
                    state = "stored"
                elif any(NAMED_PART[part["type"]] in pr for pr in listed):
                    state = "named"
                else:
                    state = "dropped"
                parts_row.append({"type": part["type"], "state": state})
                totals["parts"] += 1
                totals["parts_" + state] += 1
            paras = sum(1 for t in e["paragraphs"] if squeeze(t) in flat)
            totals["paragraphs"] += len(e["paragraphs"])
            totals["paragraphs_found"] += paras
            row.update(parts=parts_row, paragraphs=len(e["paragraphs"]), paragraphs_found=paras)
            right = paras == len(e["paragraphs"]) and all(p["state"] == "stored" for p in parts_row)
        elif kind == "workbook_formats":
            rows = stored_rows(blocks)
            skip = {(f[0], f[1]) for f in entry["formulas"]}
            shown = entry["shown"]
            if shown.get("libreoffice"):
                compared, same, wrong = compare_shown(rows, shown["libreoffice"], skip)
                totals["format_cells"] += compared
                totals["format_cells_as_shown"] += same
                row.update(cells=compared, as_shown=same, not_as_shown=wrong)
                right = same == compared
            if shown.get("gnumeric"):
                compared, same, wrong = compare_shown(rows, shown["gnumeric"], skip)
                totals["gnumeric_cells"] += compared
                totals["gnumeric_cells_as_shown"] += same
                row.update(gnumeric_cells=compared, gnumeric_as_shown=same, gnumeric_not_as_shown=wrong)
            by_key = {r[0]: r for r in rows if r}
            for text in entry["comments"]:
                totals["parts"] += 1
                state = ("stored" if any(bt == "comment" and squeeze(text) in squeeze(t) for bt, t in blocks)
                         else "named" if any(NAMED_PART["comment"] in pr for pr in listed) else "dropped")
                totals["parts_" + state] += 1
                row.setdefault("parts", []).append({"type": "comment", "state": state})
                right = right and state == "stored"
            for r_i, col, formula in entry["formulas"]:
                # The formula's result is no part the file holds: it must show the formula and be named.
                key = shown["libreoffice"][r_i][0] if shown.get("libreoffice") else None
                cell = by_key.get(key, [])
                shows = col < len(cell) and cell[col] == formula
                named = any(NAMED_PART["formula"] in pr for pr in listed)
                totals["parts"] += 1
                state = "named" if shows and named else "dropped"
                totals["parts_" + state] += 1
                row.setdefault("parts", []).append({"type": "formula", "state": state, "cell": cell[col] if col < len(cell) else None})
                right = False
        if kind == "wrapped":
            found = [p for p in entry["phrases"] if p in flat]
            row.update(phrases=len(entry["phrases"]), found=len(found),
                       missed=[p for p in entry["phrases"] if p not in flat][:10])
            totals["phrases"] += len(entry["phrases"])
            totals["phrases_found"] += len(found)
            right = len(found) == len(entry["phrases"])
        elif kind == "encoded":
            exact = visible(whole) == visible(entry["text"])
            label = read_label(runs_dir, name)
            row.update(exact=exact, label=label, want_label=entry["label"])
            totals["encoded"] += 1
            totals["encoded_exact"] += int(exact)
            totals["labels_right"] += int(label == entry["label"])
            if not exact:
                row["first_difference"] = first_difference(visible(whole), visible(entry["text"]))
            right = exact and label == entry["label"]
        elif kind == "docx":
            e = entry["expect"]
            notes = {"footnote": e["footnotes"], "endnote": e["endnotes"]}
            found_notes = sum(1 for k, texts in notes.items() for t in texts
                              if any(bt == k and squeeze(t) in squeeze(bt_text) for bt, bt_text in blocks))
            n_notes = len(e["footnotes"]) + len(e["endnotes"])
            paras = sum(1 for t in e["paragraphs"] if squeeze(t) in flat)
            items = sum(1 for i, t in enumerate(e["items"]) if re.search(r"\b\d+\. " + re.escape(squeeze(t)), flat))
            items += sum(1 for t in e["bullets"] if "• " + t in flat)
            heads = sum(1 for t in e["headings"] if ("heading", squeeze(t)) in [(bt, squeeze(x)) for bt, x in blocks])
            row.update(notes=n_notes, notes_found=found_notes, paragraphs=len(e["paragraphs"]), paragraphs_found=paras,
                       items=len(e["items"]) + len(e["bullets"]), items_found=items, headings=len(e["headings"]),
                       headings_found=heads)
            for k in ("notes", "paragraphs", "items", "headings"):
                totals[k] += row[k]
                totals[k + "_found"] += row[k + "_found"]
            right = all(row[k] == row[k + "_found"] for k in ("notes", "paragraphs", "items", "headings"))
        elif kind == "workbook":
            cells = set()
            for _, t in blocks:
                for line in t.split("\n"):
                    cells.update(line.split("\t"))
            wanted = [(c["day"], c["datetime"], c["clock"]) for c in entry["expect"]]
            found = sum(1 for day, dt, clock in wanted for v in (day, dt, clock) if v in cells)
            row.update(date_cells=3 * len(wanted), found=found,
                       missed=[v for day, dt, clock in wanted for v in (day, dt, clock) if v not in cells][:10])
            totals["date_cells"] += 3 * len(wanted)
            totals["date_cells_found"] += found
            right = found == 3 * len(wanted)
        if listed:
            row["listed"] = listed[:3]
        if right:
            # A file stored right has nothing a reader needs to check: a page listed is a good one.
            totals["files_right"] += 1
            totals["good_pages_listed"] += len(listed)
        result["files"].append(row)
    result["totals"] = totals
    return result


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return {"at": i, "stored": a[max(0, i - 10):i + 20], "source": b[max(0, i - 10):i + 20]}
    return {"at": min(len(a), len(b)), "stored_len": len(a), "source_len": len(b)}


def read_label(runs_dir, name):
    if not runs_dir:
        return None
    path = os.path.join(runs_dir, os.path.splitext(name)[0], "qa_report.json")
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f).get("text_encoding")
    except (OSError, ValueError):
        return None


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    m = sub.add_parser("make")
    m.add_argument("folder")
    m.add_argument("--all", action="store_true")
    c = sub.add_parser("check")
    c.add_argument("folder")
    c.add_argument("db")
    c.add_argument("case_id")
    c.add_argument("--runs")
    args = ap.parse_args()
    if args.cmd == "make":
        manifest = make(args.folder, sample=not args.all)
        print(json.dumps({"files": [f["file"] for f in manifest["files"]]}, ensure_ascii=False))
    else:
        print(json.dumps(check(args.folder, args.db, args.case_id, args.runs), ensure_ascii=False, indent=1))


if __name__ == "__main__":
    sys.exit(main())
