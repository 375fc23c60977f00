"""Reading office files: the bounded XML parts of an Office Open XML package, a Word document's
pages (core/wordml.py reads its body), and the sheets of a workbook or a delimited file as the
core read them, one page a sheet, with tables in text and Markdown."""

import os
import zipfile
import zlib
import xml.etree.ElementTree as ET

from core import jsonlimit, wordml
from core.page_records import EngineError, MAX_XML_BYTES, TABLE_ROWS_PER_BLOCK, Pager, block, page, unreadable

PR = "{http://schemas.openxmlformats.org/package/2006/relationships}"


def read_zip_xml(zf, name, required=True):
    """Parses one XML part with a bound on its inflated size; documents with a DOCTYPE are
    refused, so no entity declaration is ever looked at."""
    try:
        info = zf.getinfo(name)
    except KeyError:
        if required:
            raise unreadable("OFFICE_UNREADABLE", f"zip: missing part {name}")
        return None
    if info.file_size > MAX_XML_BYTES:
        raise EngineError("OFFICE_TOO_LARGE", f"文件内容解压后过大，已拒绝解析: {name}")
    try:
        with zf.open(info) as f:
            data = f.read(MAX_XML_BYTES + 1)
    except (zipfile.BadZipFile, zlib.error, EOFError, OSError) as e:
        raise unreadable("OFFICE_UNREADABLE", f"zip: {name}: {e}")
    if len(data) > MAX_XML_BYTES:
        raise EngineError("OFFICE_TOO_LARGE", f"文件内容解压后过大，已拒绝解析: {name}")
    if b"<!DOCTYPE" in data:
        raise EngineError("OFFICE_UNSAFE", f"文件含 DOCTYPE 声明，已拒绝解析: {name}")
    try:
        return ET.fromstring(data)
    except ET.ParseError as e:
        raise unreadable("OFFICE_UNREADABLE", f"xml: {name}: {e}")


def open_ooxml(path):
    try:
        return zipfile.ZipFile(path)
    except (zipfile.BadZipFile, OSError) as e:
        raise unreadable("OFFICE_UNREADABLE", f"zip: {e}")


def md_cell(text):
    return text.replace("|", "\\|").replace("\r", "").replace("\n", "<br>").strip()


def table_markdown(rows):
    if not rows:
        return ""
    width = max(len(r) for r in rows)
    norm = [list(r) + [""] * (width - len(r)) for r in rows]
    lines = ["| " + " | ".join(md_cell(c) for c in norm[0]) + " |",
             "|" + "---|" * width]
    lines += ["| " + " | ".join(md_cell(c) for c in r) + " |" for r in norm[1:]]
    return "\n".join(lines)


def table_text(rows):
    return "\n".join("\t".join(c.strip() for c in r) for r in rows)


class NotesPager(Pager):
    """A pager that puts the footnotes of a page after its last block."""

    def __init__(self):
        super().__init__()
        self.notes = []

    def note(self, text):
        self.notes.append(text)

    def place_notes(self):
        """The waiting footnotes after the page's blocks so far."""
        for text in self.notes:
            self.current.append(block(len(self.current) + 1, text, None, btype="footnote"))
            self.chars += len(text)
        self.notes = []

    def flush(self):
        self.place_notes()
        super().flush()


def _part_by_relation(rels, kind, default):
    """The part a relationship of `kind` names (…/relationships/footnotes), else `default`."""
    for rel in rels:
        if (rel.get("Type") or "").endswith(kind):
            target = rel.get("Target") or ""
            if target.startswith("/"):
                return target.lstrip("/")
            return os.path.normpath(os.path.join("word", target)).replace(os.sep, "/")
    return default


def _parts_by_relation(rels, kind):
    """Every part a relationship of `kind` names, in the order the relationships list them."""
    out = []
    for rel in rels:
        if (rel.get("Type") or "").endswith(kind) and rel.get("TargetMode") != "External":
            target = rel.get("Target") or ""
            name = target.lstrip("/") if target.startswith("/") else \
                os.path.normpath(os.path.join("word", target)).replace(os.sep, "/")
            if name not in out:
                out.append(name)
    return out


def read_docx(ctx):
    """A Word document's text (core/wordml.py): headings with their levels, list items with
    their markers, tables, footnotes after their page and endnotes where the document puts
    them, comments and text boxes after their paragraph, headers before the body and footers
    after it, each a block of its own kind. What the file holds that was not stored (core/
    office_inventory.py) is named on the first page."""
    with open_ooxml(ctx.input) as zf:
        root = read_zip_xml(zf, "word/document.xml")
        rels_root = read_zip_xml(zf, "word/_rels/document.xml.rels", required=False)
        rels = rels_root.findall(PR + "Relationship") if rels_root is not None else []

        def part(kind, default):
            return read_zip_xml(zf, _part_by_relation(rels, kind, default), required=False)

        def parts(kind):
            found = [read_zip_xml(zf, name, required=False) for name in _parts_by_relation(rels, kind)]
            return [r for r in found if r is not None]

        reader = wordml.Reader(root, part(wordml.REL_STYLES, "word/styles.xml"),
                               part(wordml.REL_NUMBERING, "word/numbering.xml"),
                               part(wordml.REL_FOOTNOTES, "word/footnotes.xml"),
                               part(wordml.REL_ENDNOTES, "word/endnotes.xml"),
                               part(wordml.REL_SETTINGS, "word/settings.xml"),
                               part(wordml.REL_COMMENTS, "word/comments.xml"),
                               parts(wordml.REL_HEADER), parts(wordml.REL_FOOTER))
    pager = NotesPager()

    def emit(kind, text, markdown, level):
        if kind == "page_break":
            if pager.current:
                pager.flush()
        elif kind == "table":
            pager.add(table_text(text), table_markdown(text), section="table", btype="table")
        elif kind == "footnote":
            pager.note(text)
        elif kind == "endnote":
            pager.place_notes()
            pager.add(text, markdown, btype=kind)
        else:
            pager.add(text, markdown, btype=kind)

    reader.blocks(emit)
    pages = pager.finish("> 文档没有可提取的正文。")
    from core import office_inventory
    missing = office_inventory.word_left_out(ctx.input, pages)
    if missing:
        pages[0]["omitted"] = missing
    return pages


def read_sheets_json(path):
    """The sheets file the core writes for a workbook or a delimited file: a JSON array of sheets with
    "name" and "rows" (a grid of cell texts)."""
    try:
        with open(path, encoding="utf-8") as f:
            data = jsonlimit.load(f)
    except (OSError, ValueError) as e:
        raise EngineError("SHEETS_UNREADABLE", f"无法读取工作表文件: {e}")
    if not isinstance(data, list):
        raise EngineError("SHEETS_UNREADABLE", "工作表文件格式无效")
    sheets = []
    for i, sh in enumerate(data):
        if not isinstance(sh, dict) or not isinstance(sh.get("rows"), list):
            continue
        rows = [[c if isinstance(c, str) else ("" if c is None else str(c)) for c in r]
                for r in sh["rows"] if isinstance(r, list)]
        notes = [n for n in sh.get("notes") or [] if isinstance(n, dict) and isinstance(n.get("text"), str)]

        def count(key):
            v = sh.get(key)
            return v if isinstance(v, int) and not isinstance(v, bool) and v > 0 else 0

        sheets.append({"name": str(sh.get("name") or f"Sheet{i + 1}"), "rows": rows,
                       "merges": sh.get("merges") or [], "notes": notes,
                       "unreadable": sh.get("unreadable") if isinstance(sh.get("unreadable"), str) else "",
                       "cells_left_out": count("cells_left_out"), "notes_unread": count("notes_unread"),
                       "formulas_without_value": count("formulas_without_value")})
    return sheets


def sheets_to_pages(sheets, empty_note):
    """One page per sheet; its rows go into table blocks of TABLE_ROWS_PER_BLOCK rows, each
    repeating the sheet's first row as the header so a block reads on its own; its cells'
    comments follow as blocks of their own ("comment"). What the core's reading of the sheet
    left out (a sheet it could not read, cells past the rows and columns a sheet carries,
    comments it could not read, formulas saved without a result) is named on the page
    ("omitted", core/office_inventory.py's kinds)."""
    pages = []
    for sh in sheets:
        rows = [r for r in sh["rows"] if any(c.strip() for c in r)]
        blocks, omitted = [], []
        if sh.get("unreadable"):
            blocks.append(block(1, "", f"> 工作表无法读取：{sh['unreadable']}", "table", "table"))
            omitted.append({"part": "sheet", "count": 1, "detail": sh["unreadable"]})
        elif rows:
            header, body = rows[0], rows[1:]
            chunks = [body[i:i + TABLE_ROWS_PER_BLOCK] for i in range(0, len(body), TABLE_ROWS_PER_BLOCK)] or [[]]
            for chunk in chunks:
                part = [header] + chunk
                blocks.append(block(len(blocks) + 1, table_text(part), table_markdown(part), "table", "table"))
        else:
            blocks.append(block(1, "", "> 工作表为空。", "table", "table"))
        for n in sh.get("notes", []):
            ref, author = str(n.get("ref") or ""), str(n.get("author") or "").strip()
            who = f"（{author}）" if author else ""
            blocks.append(block(len(blocks) + 1, n["text"], f"> **批注 {ref}**{who}：{n['text']}", btype="comment"))
        for key, part in (("cells_left_out", "cells"), ("notes_unread", "cell_comments"),
                          ("formulas_without_value", "formula_values")):
            if sh.get(key):
                omitted.append({"part": part, "count": sh[key], "detail": ""})
        p = page(len(pages) + 1, blocks, overview=f"工作表：{sh['name']}")
        p["printed_page_label"] = sh["name"]
        if omitted:
            p["omitted"] = omitted
        pages.append(p)
    if not pages:
        pages.append(page(1, [block(1, "", empty_note)]))
    return pages


def read_spreadsheet(ctx):
    """A workbook's sheets as the core read them (--sheets-json), one page a sheet."""
    if not ctx.sheets_json:
        raise EngineError("SHEETS_MISSING", f"{ctx.ext} 工作簿需要核心提供的工作表文件（--sheets-json）")
    return sheets_to_pages(read_sheets_json(ctx.sheets_json), "> 工作簿没有工作表。")


def read_delimited(ctx):
    """A CSV or TSV file's one sheet as the core read it (--sheets-json): decoded, its delimiter
    told from its extension or its first lines."""
    if not ctx.sheets_json:
        raise EngineError("SHEETS_MISSING", f"{ctx.ext} 表格文件需要核心提供的工作表文件（--sheets-json）")
    return sheets_to_pages(read_sheets_json(ctx.sheets_json), "> 表格为空。")
