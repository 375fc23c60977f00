"""What an office file holds, counted apart from the readers that store it, and what of it the
stored pages lack: the check behind "nothing left out" for Word files.

A Word file's parts are walked on their own: the body's paragraphs and tables, its footnotes and
endnotes, its comments, its headers and footers, the text boxes of any of them (the newer form
of a box only, as Word shows it), and what no reader here takes text from (charts, SmartArt
diagrams, embedded objects). Every piece that holds text is looked for in the stored text; a
piece not found, or a part that is never read, is named as an omission:
  {"part": kind, "count": n, "detail": the first words of the first piece missed}
with kind one of OMITTED_PARTS. Letters and digits are compared only (list markers, note marks,
spacing and line breaks are the reader's), in the composed form text is stored in."""

import re
import unicodedata
import zipfile
import xml.etree.ElementTree as ET

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
MC = "{http://schemas.openxmlformats.org/markup-compatibility/2006}"
PR = "{http://schemas.openxmlformats.org/package/2006/relationships}"
A = "{http://schemas.openxmlformats.org/drawingml/2006/main}"

# The kinds an omission names; the stand-in's review words and the interface word each.
OMITTED_PARTS = ("body", "footnotes", "endnotes", "comments", "headers", "footers", "text_boxes",
                 "charts", "diagrams", "embedded", "sheet", "cells", "cell_comments", "formula_values")

MAX_PART_BYTES = 64 << 20
DETAIL_CHARS = 40


def _letters(text):
    """The letters and decimal digits of a text, composed and in lower case: what a reader keeps
    of it whatever it adds (markers, marks) or respaces."""
    text = unicodedata.normalize("NFC", text)
    return "".join(c for c in text.lower() if unicodedata.category(c) in ("Lu", "Ll", "Lt", "Lo", "Nd"))


def _xml(zf, name):
    try:
        info = zf.getinfo(name)
    except KeyError:
        return None
    if info.file_size > MAX_PART_BYTES:
        return None
    try:
        data = zf.read(info)
    except (zipfile.BadZipFile, OSError, EOFError):
        return None
    if b"<!DOCTYPE" in data:
        return None
    try:
        return ET.fromstring(data)
    except ET.ParseError:
        return None


def _rel_targets(zf, rels_name, folder="word"):
    """(type suffix, part name) of a relationship part's internal targets."""
    root = _xml(zf, rels_name)
    out = []
    if root is None:
        return out
    for rel in root.findall(PR + "Relationship"):
        if rel.get("TargetMode") == "External":
            continue
        target = rel.get("Target") or ""
        name = target.lstrip("/") if target.startswith("/") else f"{folder}/{target}"
        parts = []
        for piece in name.split("/"):
            if piece == "..":
                parts = parts[:-1]
            elif piece not in ("", "."):
                parts.append(piece)
        out.append(((rel.get("Type") or "").rsplit("/", 1)[-1], "/".join(parts)))
    return out


def _text(el):
    """The text of the runs under `el` as Word shows it: its w:t, tabs and breaks, leaving out
    deleted text, field codes and the fallback copies of content."""
    out = []
    stack = [iter([el])]
    while stack:
        node = next(stack[-1], None)
        if node is None:
            stack.pop()
            continue
        if node.tag in (MC + "Fallback", W + "delText", W + "instrText", W + "txbxContent") and node is not el:
            continue
        if node.tag == W + "t" and node.text:
            out.append(node.text)
        elif node.tag in (W + "tab", W + "br", W + "cr"):
            out.append(" ")
        stack.append(iter(list(node)))
    return "".join(out)


def _boxes(root):
    """The text boxes of a part that Word shows: those not in a fallback copy."""
    out = []
    stack = [root]
    while stack:
        node = stack.pop()
        for child in node:
            if child.tag == MC + "Fallback":
                continue
            if child.tag == W + "txbxContent":
                out.append(child)
            stack.append(child)
    return out


def _paragraphs(root):
    """The paragraphs of a part outside its text boxes, in document order."""
    out = []
    stack = [iter(root)]
    while stack:
        child = next(stack[-1], None)
        if child is None:
            stack.pop()
        elif child.tag in (MC + "Fallback", W + "txbxContent"):
            continue
        elif child.tag == W + "p":
            out.append(child)
        else:
            stack.append(iter(child))
    return out


def word_pieces(path):
    """{kind: [text of each piece]} of a Word file, and the counts of the parts no reader takes
    text from ({"charts": n, ...}, counted only where they hold text or are embedded files)."""
    pieces = {k: [] for k in ("body", "footnotes", "endnotes", "comments", "headers", "footers", "text_boxes")}
    unread = {}
    try:
        zf = zipfile.ZipFile(path)
    except (zipfile.BadZipFile, OSError):
        return pieces, unread
    with zf:
        rels = _rel_targets(zf, "word/_rels/document.xml.rels")
        by_kind = {}
        for kind, name in rels:
            by_kind.setdefault(kind, []).append(name)
        doc = _xml(zf, "word/document.xml")
        parts = [("body", doc)]
        parts += [("footnotes", _xml(zf, n)) for n in by_kind.get("footnotes", ["word/footnotes.xml"])]
        parts += [("endnotes", _xml(zf, n)) for n in by_kind.get("endnotes", ["word/endnotes.xml"])]
        parts += [("comments", _xml(zf, n)) for n in by_kind.get("comments", ["word/comments.xml"])]
        parts += [("headers", _xml(zf, n)) for n in dict.fromkeys(by_kind.get("header", []))]
        parts += [("footers", _xml(zf, n)) for n in dict.fromkeys(by_kind.get("footer", []))]
        for kind, root in parts:
            if root is None:
                continue
            if kind in ("footnotes", "endnotes"):
                tag = W + kind[:-1]
                items = [n for n in root.findall(tag)
                         if n.get(W + "type") not in ("separator", "continuationSeparator", "continuationNotice")]
                pieces[kind] += [" ".join(_text(p) for p in _paragraphs(n)) for n in items]
            elif kind == "comments":
                pieces[kind] += [" ".join(_text(p) for p in _paragraphs(n)) for n in root.findall(W + "comment")]
            elif kind in ("headers", "footers"):
                pieces[kind].append(" ".join(_text(p) for p in _paragraphs(root)))
            else:
                pieces[kind] += [_text(p) for p in _paragraphs(root)]
            pieces["text_boxes"] += [" ".join(_text(p) for p in _paragraphs(box)) for box in _boxes(root)]
        for kind, name in rels:
            if kind == "chart":
                root = _xml(zf, name)
                if root is not None and any((t.text or "").strip() for t in root.iter(A + "t")):
                    unread["charts"] = unread.get("charts", 0) + 1
            elif kind == "diagramData":
                root = _xml(zf, name)
                if root is not None and any((t.text or "").strip() for t in root.iter(A + "t")):
                    unread["diagrams"] = unread.get("diagrams", 0) + 1
            elif kind in ("oleObject", "package"):
                unread["embedded"] = unread.get("embedded", 0) + 1
    return pieces, unread


def stored_letters(pages):
    """The letters of every block of the pages, in order, as one text."""
    return "".join(_letters(b.get("content_text") or "") for p in pages for b in p.get("blocks", []))


def word_left_out(path, pages):
    """The omissions of a Word file whose stored pages are `pages` (a list, possibly empty)."""
    pieces, unread = word_pieces(path)
    stored = stored_letters(pages)
    out = []
    for kind, texts in pieces.items():
        missed, at = [], 0
        for text in texts:
            want = _letters(text)
            if not want:
                continue
            # Pieces of a kind are stored in their order: look on from the last one found.
            found = stored.find(want, at)
            if found < 0:
                found = stored.find(want)
            if found < 0:
                missed.append(text)
            else:
                at = found + len(want)
        if missed:
            out.append({"part": kind, "count": len(missed), "detail": _first_words(missed[0])})
    for kind, n in unread.items():
        out.append({"part": kind, "count": n, "detail": ""})
    return out


def _first_words(text):
    text = re.sub(r"\s+", " ", text).strip()
    return text if len(text) <= DETAIL_CHARS else text[:DETAIL_CHARS] + "…"
