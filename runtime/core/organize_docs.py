"""A project's documents, pages and text as the organisation verbs read them."""

import json
import os
import re
import sys

from core import store
from core.store import UserError

ACADEMIC_TYPES = ["article", "conference", "book", "thesis", "report", "primary_source", "dataset",
                  "lecture_audio", "lecture_video", "notes", "other"]

_HEADING = re.compile(r"^\s{0,3}#{1,6}\s+(.+?)\s*#*\s*$")


def read_config():
    """The one JSON object on standard input ({} when it is empty)."""
    text = sys.stdin.read()
    if not text.strip():
        return {}
    try:
        value = json.loads(text)
    except ValueError as e:
        raise UserError(f"标准输入不是有效的 JSON：{e}")
    if not isinstance(value, dict):
        raise UserError("标准输入必须是一个 JSON 对象")
    return value


def load_case(conn, case_id):
    row = conn.execute("SELECT id, name, source_dir, filing_dir, filing_profile FROM cases WHERE id = ?",
                       (case_id,)).fetchone()
    if row is None:
        raise UserError(f"研究课题不存在: {case_id}")
    return {"id": row[0], "name": row[1], "source_dir": row[2] or "", "filing_dir": row[3] or "",
            "filing_profile": row[4] or ""}


def load_documents(conn, case_id, doc_ids=None, text=True):
    """Documents in a stable order (their first page's position, then title), each with its
    pages (id, seq_page_num, printed label, text, markdown) in page order; with `text` false the
    pages' text and markdown are left empty (what a filing plan needs reads none)."""
    docs = {}
    for r in conn.execute(
            "SELECT d.id, d.doc_title, IFNULL(d.doc_type, 'other'), d.raw_file_id, IFNULL(d.bundle_parent, ''),"
            " IFNULL(d.pinned_folder_key, ''), IFNULL(d.semantic_group, ''), IFNULL(d.semantic_summary, ''),"
            " IFNULL(d.semantic_diff_note, ''), IFNULL(d.canonical_title, ''), IFNULL(d.submitting_party, ''),"
            " IFNULL(d.material_role, ''), IFNULL(d.evidence_no, ''), IFNULL(d.markdown_rel_path, ''),"
            " rf.file_rel_path, rf.file_name, rf.file_hash, d.rowid"
            " FROM documents d LEFT JOIN raw_files rf ON rf.id = d.raw_file_id"
            " WHERE d.case_id = ? ORDER BY d.rowid", (case_id,)):
        docs[r[0]] = {"doc_id": r[0], "doc_title": r[1] or "", "doc_type": r[2] or "other", "raw_file_id": r[3],
                      "bundle_parent": r[4], "pinned_folder_key": r[5], "semantic_group": r[6],
                      "semantic_summary": r[7], "semantic_diff_note": r[8], "canonical_title": r[9],
                      "submitting_party": r[10], "material_role": r[11], "evidence_no": r[12],
                      "markdown_rel_path": r[13], "file_rel_path": r[14] or "", "file_name": r[15] or "",
                      "file_hash": r[16] or "", "order": r[17], "pages": []}
    if doc_ids is not None:
        wanted = [d for d in doc_ids if isinstance(d, str)]
        docs = {d: docs[d] for d in wanted if d in docs}
    if not docs:
        return []
    marks = ",".join("?" * len(docs))
    pages = {}
    for r in conn.execute(
            f"SELECT id, doc_id, IFNULL(seq_page_num, 0), IFNULL(printed_page_label, ''), IFNULL(image_rel_path, '')"
            f" FROM pages WHERE case_id = ? AND doc_id IN ({marks}) ORDER BY doc_id, seq_page_num, rowid",
            (case_id, *docs)):
        page = {"page_id": r[0], "doc_id": r[1], "seq_page_num": r[2], "printed_page_label": r[3],
                "image_rel_path": r[4], "text": "", "markdown": ""}
        pages[r[0]] = page
        docs[r[1]]["pages"].append(page)
    if pages and text:
        texts, mds = {}, {}
        for r in conn.execute(
                f"SELECT page_id, IFNULL(content_text, ''), IFNULL(content_markdown, '') FROM blocks"
                f" WHERE case_id = ? AND doc_id IN ({marks}) ORDER BY page_id, block_index, rowid", (case_id, *docs)):
            texts.setdefault(r[0], []).append(r[1])
            mds.setdefault(r[0], []).append(r[2] or r[1])
        for pid, page in pages.items():
            page["text"] = "\n".join(t for t in texts.get(pid, []) if t)
            page["markdown"] = "\n\n".join(t for t in mds.get(pid, []) if t)
    ordered = list(docs.values()) if doc_ids is not None else sorted(docs.values(), key=lambda d: d["order"])
    for d in ordered:
        d["page_count"] = len(d["pages"])
    return ordered


def doc_text(doc, limit=None):
    text = "\n".join(p["text"] for p in doc["pages"])
    return text if limit is None else text[:limit]


def page_heading(page):
    """The Markdown heading that opens a page, when it does."""
    for line in (page["markdown"] or "").splitlines():
        if not line.strip():
            continue
        m = _HEADING.match(line)
        return m.group(1).strip() if m else None
    return None


def excerpt(page, n=120):
    text = (page["markdown"] or page["text"] or "").strip()
    return text[:n]


def source_path(doc, vault_root):
    """The imported original of a document as an absolute path, or None."""
    rel = doc.get("file_rel_path") or ""
    if not rel:
        return None
    path = rel if os.path.isabs(rel) else os.path.join(vault_root or "", rel)
    return path if os.path.isfile(path) else None


def transcript(doc):
    """A Markdown transcript of a document: its title, then each page under its number."""
    out = [f"# {doc['doc_title']}", ""]
    for p in doc["pages"]:
        label = p["printed_page_label"] or str(p["seq_page_num"])
        out.append(f"## P{p['seq_page_num']} ({label})")
        out.append("")
        out.append(p["markdown"] or p["text"] or "")
        out.append("")
    return "\n".join(out).encode("utf-8")


def connect_case(db_path, case_id):
    conn = store.connect(db_path)
    try:
        case = load_case(conn, case_id)
    except BaseException:
        conn.close()
        raise
    return conn, case
