"""Bibliographic records of a project's sources (table academic_citations): title, authors and
year from the file's metadata (pdfinfo, .docx core properties), else the document's title; a
cite key unique in the project; the chapter tree from the headings with both page numbers."""

import json
import re
import unicodedata

from core import academic_sources as src

_NUMBERED = src.lazy_re(
    r"^(?P<num>第[一二三四五六七八九十百零〇两\d]+[章节编部篇]|chapter\s+\d+|part\s+[ivx\d]+|\d+(?:\.\d+){0,3})"
    r"[\s、.．:：]*(?P<title>\S.{0,60})$", re.IGNORECASE)
ENTRY_TYPES = {"article": "article", "conference": "inproceedings", "book": "book", "thesis": "phdthesis",
               "report": "techreport", "dataset": "misc", "primary_source": "misc", "notes": "misc",
               "lecture_audio": "misc", "lecture_video": "misc"}


def parse_authors(text):
    """Authors from a metadata text: "Family, Given; …", "Given Family and …", or CJK names."""
    text = (text or "").strip()
    if not text:
        return []
    parts = [p.strip() for p in re.split(r"\s*(?:;|；|、|\band\b|&)\s*", text) if p.strip()]
    if len(parts) == 1 and "," in text and not src.has_cjk(text) and text.count(",") > 1:
        parts = [p.strip() for p in text.split(",") if p.strip()]
    out = []
    for p in parts[:20]:
        if src.has_cjk(p):
            out.append({"family": p, "given": "", "literal": p})
        elif "," in p:
            family, given = [x.strip() for x in p.split(",", 1)]
            out.append({"family": family, "given": given, "literal": None})
        else:
            words = p.split()
            out.append({"family": words[-1], "given": " ".join(words[:-1]), "literal": None})
    return out


def _ascii(text):
    folded = unicodedata.normalize("NFKD", text or "").encode("ascii", "ignore").decode("ascii")
    return re.sub(r"[^A-Za-z0-9]", "", folded)


def cite_key_base(authors, year, title):
    first = authors[0]["family"] if authors else ""
    name = _ascii(first).lower()
    word = ""
    for w in re.findall(r"[A-Za-z]{4,}", unicodedata.normalize("NFKD", title or "")):
        if w.lower() not in ("this", "that", "with", "from", "their", "about"):
            word = w.lower()
            break
    base = (name or "ref") + (year or "nd") + word
    return re.sub(r"[^A-Za-z0-9_:-]", "", base)[:48] or "ref"


def unique_key(base, taken):
    if base not in taken:
        return base
    for suffix in "abcdefghijklmnopqrstuvwxyz":
        if base + suffix not in taken:
            return base + suffix
    n = 2
    while f"{base}_{n}" in taken:
        n += 1
    return f"{base}_{n}"


def chapter_tree(pages):
    entries = []
    for p in pages:
        candidates = list(p.headings)
        if not candidates:
            for line in (p.text or "").splitlines()[:40]:
                line = " ".join(line.split())
                m = _NUMBERED.match(line) if 3 <= len(line) <= 60 else None
                if m and not re.search(r"[。，,;；]$", line):
                    num = m.group("num")
                    if re.match(r"^\d+(\.\d+)*$", num) and not re.match(r"^[A-Z\u4e00-\u9fff]", m.group("title")):
                        continue
                    level = 2 if "节" in num else 1
                    if re.match(r"^\d", num):
                        level = num.count(".") + 1
                    candidates.append((level, line))
        for level, text in candidates:
            m = _NUMBERED.match(text)
            number = m.group("num") if m else ""
            title = m.group("title").strip() if m else text
            entries.append({"level": level, "number": number, "title": title, "label": text[:120],
                            "seq_page": p.seq, "printed_page": p.printed if p.verified else ""})
    return entries[:500]


def build_record(conn, case_id, doc, pages, vault_root, taken):
    path = src.raw_file_path(conn, vault_root, doc["raw_file_id"])
    meta = {}
    if path and path.lower().endswith(".pdf"):
        meta = src.pdf_metadata(path)
    elif path and path.lower().endswith(".docx"):
        meta = src.docx_metadata(path)
    title = (meta.get("title") or "").strip() or (doc["doc_title"] or "").strip() or doc["id"]
    authors = parse_authors(meta.get("author", ""))
    year = meta.get("year", "")
    key = unique_key(cite_key_base(authors, year, title), taken)
    taken.add(key)
    printed = [p.printed for p in pages if p.verified and p.printed]
    pages_range = f"{printed[0]}-{printed[-1]}" if len(printed) > 1 else (printed[0] if printed else "")
    return {
        "doc_id": doc["id"], "case_id": case_id, "cite_key": key,
        "entry_type": ENTRY_TYPES.get(doc["doc_type"] or "", "misc" if not meta.get("title") else "article"),
        "title": title, "authors": authors, "year": year, "container_title": "", "volume": "", "issue": "",
        "pages_range": pages_range, "publisher": "", "place": "", "doi": "", "arxiv_id": "", "isbn_issn": "",
        "lang": "zh" if src.has_cjk(title) else "en", "chapter_tree": chapter_tree(pages),
        "metadata_confidence": 0.9 if meta.get("title") or meta.get("author") else 0.5,
    }


def _store(conn, rec):
    conn.execute(
        "INSERT OR REPLACE INTO academic_citations (doc_id, case_id, cite_key, entry_type, title, authors_json, "
        "year, container_title, volume, issue, pages_range, publisher, place, doi, arxiv_id, isbn_issn, lang, "
        "chapter_tree_json, metadata_confidence, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)",
        (rec["doc_id"], rec["case_id"], rec["cite_key"], rec["entry_type"], rec["title"],
         json.dumps(rec["authors"], ensure_ascii=False), rec["year"], rec["container_title"], rec["volume"],
         rec["issue"], rec["pages_range"], rec["publisher"], rec["place"], rec["doi"], rec["arxiv_id"],
         rec["isbn_issn"], rec["lang"], json.dumps(rec["chapter_tree"], ensure_ascii=False),
         rec["metadata_confidence"]))


def row_to_record(row):
    rec = dict(row)
    rec["authors"] = [a for a in src.json_list(rec.pop("authors_json", "[]")) if isinstance(a, dict)]
    rec["chapter_tree"] = [c for c in src.json_list(rec.pop("chapter_tree_json", "[]")) if isinstance(c, dict)]
    for k in ("year", "container_title", "volume", "issue", "pages_range", "publisher", "place", "doi",
              "arxiv_id", "isbn_issn"):
        rec[k] = "" if rec.get(k) is None else str(rec[k])
    return rec


def stored_records(conn, case_id):
    rows = conn.execute("SELECT * FROM academic_citations WHERE case_id = ?", (case_id,)).fetchall()
    return {r["doc_id"]: row_to_record(r) for r in rows}


def ensure_records(conn, case_id, vault_root, docs, rebuild=False):
    """The project's records by document id; documents without one get one now."""
    from core.academic_sources import _pages
    records = {} if rebuild else stored_records(conn, case_id)
    missing = [d for d in docs if d["id"] not in records]
    if not missing:
        return records
    taken = {r["cite_key"] for r in records.values()}
    conn.execute("BEGIN IMMEDIATE")
    try:
        for d in missing:
            rec = build_record(conn, case_id, d, _pages(conn, d["id"]), vault_root, taken)
            _store(conn, rec)
            records[d["id"]] = rec
        conn.execute("COMMIT")
    except BaseException:
        conn.execute("ROLLBACK")
        raise
    return records


def bib_sync(db_path, vault_root, case_id):
    conn = src.open_project(db_path, case_id)
    try:
        docs = conn.execute("SELECT id, doc_title, doc_type, raw_file_id FROM documents WHERE case_id = ? "
                            "ORDER BY rowid", (case_id,)).fetchall()
        records = ensure_records(conn, case_id, vault_root, docs, rebuild=True)
        out = [records[d["id"]] for d in docs]
        return {"case_id": case_id, "synced_count": len(out), "records": out}
    finally:
        conn.close()


def record_new_documents(db_path, vault_root, case_id):
    """After an import: records for the project's documents that have none yet, so that the
    reader's chapter outline has them at once. Never fails the caller."""
    try:
        conn = src.open_project(db_path, case_id)
        try:
            docs = conn.execute("SELECT id, doc_title, doc_type, raw_file_id FROM documents WHERE case_id = ? "
                                "ORDER BY rowid", (case_id,)).fetchall()
            ensure_records(conn, case_id, vault_root, docs)
        finally:
            conn.close()
    except Exception:  # the record is made again by the next academic verb
        pass
