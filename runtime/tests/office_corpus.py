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

The whole corpus (--all) adds: the manual pages of Russian and Ukrainian in CP1251 and of Chinese
and Japanese in GBK and Shift_JIS as `iconv` names them (a file that writes the same bytes as one
already made is left out); an encoding the import has no rule for is marked `outside_rules`.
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
import unicodedata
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
]
ENCODINGS = {  # language -> (iconv charset, the label the core gives a clean reading of it)
    "ko": [("EUC-KR", "EUC-KR"), ("CP949", None)],
    "tw": [("BIG5", "Big5")],
    "zh": [("GB18030", "GB18030")],
    "ja": [("CP932", "Shift_JIS"), ("EUC-JP", "EUC-JP")],
    "en": [("UTF-16LE", "UTF-16LE")],
}
# Only in the whole corpus: more languages and encodings (the label is what a clean reading would
# be called; the import's decoding rules name no Cyrillic encoding).
EXTRA_MAN_PAGES = [
    ("ru", "/usr/share/man/ru/man1/man.1.gz", "/usr/share/man/ru/man1/passwd.1.gz", "/usr/share/man/ru/man1/vim.1.gz"),
    ("uk", "/usr/share/man/uk/man1/free.1.gz", "/usr/share/man/uk/man1/kill.1.gz", "/usr/share/man/uk/man1/login.1.gz"),
]
EXTRA_ENCODINGS = {
    "zh": [("GBK", "GB18030")],
    "ja": [("SHIFT_JIS", "Shift_JIS")],
    "ru": [("CP1251", "CP1251")],
    "uk": [("CP1251", "CP1251")],
}
RULED_LABELS = {"UTF-8", "UTF-8-BOM", "UTF-16LE", "UTF-16BE", "GB18030", "Shift_JIS", "EUC-JP", "EUC-KR", "CP949", "Big5"}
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
            if charset == "UTF-16LE":
                path = os.path.join(folder, f"{name}_utf16le_bom.txt")
                data = b"\xff\xfe" + data
            else:
                path = os.path.join(folder, f"{name}_{charset.lower().replace('-', '')}.txt")
            with open(path, "wb") as f:
                f.write(data)
            src = charset if charset != "UTF-16LE" else "UTF-16"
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
        # A Word file from the same page.
        fodt, expect = word_source(paras, lang)
        src = os.path.join(work, f"{name}.fodt")
        with open(src, "w", encoding="utf-8") as f:
            f.write(fodt)
        fodts.append(src)
        manifest["files"].append({"file": f"{name}.docx", "kind": "docx", "lang": lang, "expect": expect})
    soffice(fodts, "docx", folder)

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


def check(folder, db, case_id, runs_dir=None):
    with open(os.path.join(folder, "manifest.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    got = stored(db, case_id)
    result = {"files": [], "totals": {}}
    totals = {"phrases": 0, "phrases_found": 0, "notes": 0, "notes_found": 0, "paragraphs": 0,
              "paragraphs_found": 0, "items": 0, "items_found": 0, "headings": 0, "headings_found": 0,
              "encoded": 0, "encoded_exact": 0, "labels_right": 0, "date_cells": 0, "date_cells_found": 0,
              "missing_files": 0, "outside_rules": 0, "outside_rules_stored": 0}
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
        if kind == "wrapped":
            found = [p for p in entry["phrases"] if p in flat]
            row.update(phrases=len(entry["phrases"]), found=len(found),
                       missed=[p for p in entry["phrases"] if p not in flat][:10])
            totals["phrases"] += len(entry["phrases"])
            totals["phrases_found"] += len(found)
        elif kind == "encoded":
            exact = visible(whole) == visible(entry["text"])
            label = read_label(runs_dir, name)
            row.update(exact=exact, label=label, want_label=entry["label"])
            totals["encoded"] += 1
            totals["encoded_exact"] += int(exact)
            totals["labels_right"] += int(label == entry["label"])
            if not exact:
                row["first_difference"] = first_difference(visible(whole), visible(entry["text"]))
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
