"""Bibliographic records of a project's sources (table academic_citations): title, authors and
year from the document itself (metadata that is not a file name, the first heading, a year
printed on the first page; never the file's timestamp); the language from the text; a
cite key unique in the project; the chapter tree from the headings with both page numbers."""

import hashlib
import json
import os
import re
import time
import unicodedata

from core import academic_sources as src

_NUMBERED = src.lazy_re(
    r"^(?P<num>第[一二三四五六七八九十百零〇两\d]+[章节编部篇]|chapter\s+\d+|part\s+[ivx\d]+|\d+(?:\.\d+){0,3})"
    r"[\s、.．:：]*(?P<title>\S.{0,60})$", re.IGNORECASE)
# What a document type says about the work; an article needs its journal (see entry_type).
ENTRY_TYPES = {"article": "article", "conference": "inproceedings", "book": "book", "thesis": "phdthesis",
               "report": "techreport"}
_MANUAL = src.lazy_re(r"\b(?:manual|user'?s? guide|reference guide)\b|手册|使用说明|说明书|マニュアル|取扱説明書",
                      re.IGNORECASE)
WEB_EXTS = ("html", "htm", "xhtml", "mht", "mhtml")


def entry_type(doc_type, title, container, isbn, ext):
    """The kind of entry from what is known of the work: an article or a paper in proceedings
    only with the journal or proceedings named; a book by its document type or ISBN; a thesis
    or report by its type; a manual by its title; a saved web page as online; else misc."""
    kind = ENTRY_TYPES.get(doc_type or "")
    if container:
        return "inproceedings" if kind == "inproceedings" else "article"
    if kind in ("book", "phdthesis", "techreport"):
        return kind
    if isbn:
        return "book"
    if _MANUAL.search(title or ""):
        return "manual"
    if ext in WEB_EXTS:
        return "online"
    return "misc"


_CJK_NAME = src.lazy_re(r"^[\u3400-\u9fff\uf900-\ufaff·•]{2,4}$")
_INITIALS = src.lazy_re(r"^(?:[A-Z]\.?[ -]?){1,4}$")


def parse_authors(text):
    """Authors from a metadata text. Names are parted by "；", ";", "、", "，", "&" and "and";
    a field of Chinese names parted only by spaces ("张林波  孙文昌") holds several; Latin names
    are "Family, Given" or "Given Family"; "Doe, J., Roe, K." is two of the first form and "Ada
Lovelace, Alan Turing" two of the second."""
    text = " ".join((text or "").split())
    if not text:
        return []
    parts = [p.strip() for p in re.split(r"\s*(?:;|；|、|，|\band\b|&)\s*", text) if p.strip()]
    out_parts = []
    for p in parts:
        if src.has_cjk(p):
            pieces = [x.strip() for x in re.split(r"[,\s]+", p) if x.strip()]
            if len(pieces) > 1 and all(_CJK_NAME.match(x) for x in pieces):
                out_parts += pieces  # several Chinese names parted by spaces or commas
                continue
        elif "," in p:
            pieces = [x.strip() for x in p.split(",") if x.strip()]
            if len(pieces[0].split()) > 1:  # "Ada Lovelace, Alan Turing": names in their own order
                out_parts += pieces
                continue
            if len(pieces) > 2 and len(pieces) % 2 == 0 and \
                    all(_INITIALS.match(g) or len(g.split()) == 1 for g in pieces[1::2]):
                out_parts += [f"{a}, {b}" for a, b in zip(pieces[::2], pieces[1::2])]
                continue
            if len(pieces) > 2:
                out_parts += pieces
                continue
        out_parts.append(p)
    out = []
    for p in out_parts[:20]:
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


def cite_key_base(authors, year, title, doc_id=""):
    """"doe2020same": the first author's family name, the year and the title's first word, in
    ASCII. A part that is unknown is left out; a name or title without Latin letters (Chinese)
    gives "anon"; when neither year nor word is known, a stable mark of the document follows."""
    first = authors[0]["family"] if authors else ""
    name = _ascii(first).lower()
    word = ""
    for w in re.findall(r"[A-Za-z]{4,}", unicodedata.normalize("NFKD", title or "")):
        if w.lower() not in ("this", "that", "with", "from", "their", "about"):
            word = w.lower()
            break
    tail = ""
    if not (year or word):
        tail = hashlib.sha1((doc_id or title or "").encode("utf-8")).hexdigest()[:6]
    base = (name or "anon") + (year or "") + word + tail
    return re.sub(r"[^A-Za-z0-9_:-]", "", base)[:48]


def unique_key(base, taken):
    """`base`, or `base` with the first letter ("a", "b", …, then "_2", "_3", …) that makes it
    a key `taken` does not hold; compared without case, as BibTeX compares keys."""
    low = {t.lower() for t in taken}
    if base.lower() not in low:
        return base
    for suffix in "abcdefghijklmnopqrstuvwxyz":
        if (base + suffix).lower() not in low:
            return base + suffix
    n = 2
    while f"{base}_{n}".lower() in low:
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


_FILE_NAME = src.lazy_re(
    r"^(?:.*[/\\])?[^/\\]{1,200}\.(?:pdf|docx?|odt|rtf|html?|xhtml|txt|md|markdown|tex|pptx?|key|xlsx?|xls|"
    r"ods|csv|tsv|epub|djvu|png|jpe?g|tiff?|gif|webp|mp3|m4a|wav|mp4|mov)$", re.IGNORECASE)
_PLACEHOLDER_TITLE = src.lazy_re(r"^(?:microsoft (?:word|powerpoint|excel) - .*|untitled.*|无标题.*|document\d*|"
                                 r"文档\d*|title)$", re.IGNORECASE)


def is_file_name(title, file_name=""):
    """Whether a metadata title is only a file name ("paper1.html", "Microsoft Word - x.docx",
    the stored file's own name or stem) or a placeholder ("Untitled")."""
    t = " ".join((title or "").split())
    if not t:
        return True
    if _FILE_NAME.match(t) or _PLACEHOLDER_TITLE.match(t):
        return True
    if file_name:
        base = os.path.basename(file_name)
        if t.lower() in (base.lower(), os.path.splitext(base)[0].lower()):
            return True
    return False


def is_garbage(title):
    """Whether a title says nothing: no letter or digit at all (punctuation only, such as a
    lone "︐"), a replacement character, control or private-use characters (a broken encoding)."""
    t = unicodedata.normalize("NFKC", title or "")
    if not any(c.isalnum() for c in t):
        return True
    return any(c == "\ufffd" or unicodedata.category(c) in ("Cc", "Co", "Cs") for c in t)


def usable_title(title, file_name=""):
    return bool((title or "").strip()) and not is_file_name(title, file_name) and not is_garbage(title)


def _strip_extension(title):
    t = (title or "").strip()
    return os.path.splitext(t)[0] if _FILE_NAME.match(t) else t


def choose_title(meta_title, pages, doc_title, file_name=""):
    """The metadata title unless it is a file name, a placeholder or garbage; else the first
    heading of the first page; else the document's title (the file name) without its extension."""
    if usable_title(meta_title, file_name):
        return " ".join(meta_title.split())
    for _, heading in (pages[0].headings if pages else []):
        if not is_garbage(heading):
            return " ".join(heading.split())[:300]
    fallback = _strip_extension(doc_title)
    return "" if is_garbage(fallback) else fallback


_MONTHS = r"(?:jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)[a-z]*\.?"
_YEAR = r"(1[6-9]\d\d|20\d\d)"
_PRINTED_YEAR = [src.lazy_re(p, re.IGNORECASE) for p in (
    r"(?:©|\(c\)|copyright)\s*(?:©\s*)?" + _YEAR + r"(?!\d)",
    r"(?:published|publication date|received|accepted|available online)\b[^\n]{0,40}?(?<!\d)" + _YEAR + r"(?!\d)",
    r"(?<!\d)" + _YEAR + r"\s*年",
    r"\b" + _MONTHS + r"\s+(?:\d{1,2},?\s+)?" + _YEAR + r"(?!\d)",
)]
_ANY_YEAR = src.lazy_re(r"(?<![\d.])" + _YEAR + r"(?![\d.])")


def printed_year(text):
    """A year printed on a first page: a copyright, publication or dated line first, else a year
    in its first six lines (a journal's header). "" when none is found."""
    limit = time.gmtime().tm_year + 1
    for pattern in _PRINTED_YEAR:
        for m in pattern.finditer(text or ""):
            if int(m.group(1)) <= limit:
                return m.group(1)
    head = [line for line in (text or "").splitlines() if line.strip()][:6]
    for line in head:
        for m in _ANY_YEAR.finditer(line):
            if int(m.group(1)) <= limit:
                return m.group(1)
    return ""


def _file_dates(path):
    """The calendar days (UTC and local) of a file's modification time."""
    try:
        mtime = os.stat(path).st_mtime
    except OSError:
        return set()
    return {time.strftime("%Y-%m-%d", time.gmtime(mtime)), time.strftime("%Y-%m-%d", time.localtime(mtime))}


def choose_year(meta_date, first_page_text, path=None):
    """The year printed on the first page; else the year of the document's own metadata date,
    unless that date is only the day the file was written (the file's timestamp). "" when
    unknown (shown as "n.d.")."""
    year = printed_year(first_page_text)
    if year:
        return year
    m = re.match(r"^\s*((?:1[6-9]|20)\d\d)(?:-(\d\d)-(\d\d))?", meta_date or "")
    if not m or int(m.group(1)) > time.gmtime().tm_year + 1:
        return ""
    if m.group(2) and path and f"{m.group(1)}-{m.group(2)}-{m.group(3)}" in _file_dates(path):
        return ""
    return m.group(1)


def text_language(text):
    """"zh", "ja", "ko" or "en" from the script of the text itself."""
    sample = (text or "")[:20000]
    han = len(re.findall(r"[\u3400-\u9fff\uf900-\ufaff]", sample))
    kana = len(re.findall(r"[\u3040-\u30ff]", sample))
    hangul = len(re.findall(r"[\uac00-\ud7af]", sample))
    latin = len(re.findall(r"[A-Za-z\u00c0-\u024f]", sample))
    cjk = han + kana + hangul
    if cjk == 0 or cjk * 3 < latin:  # a CJK character carries about a word of three letters
        return "en" if latin or not cjk else "zh"
    if hangul > han + kana:
        return "ko"
    if kana * 10 >= cjk:
        return "ja"
    return "zh"


def page_range(pages):
    """First and last printed page numbers ("12-14", or "12"); "" when the printed labels are
    not page numbers (sheet names, sections)."""
    nums = [int(p.printed) for p in pages if p.verified and re.fullmatch(r"\d{1,5}", p.printed or "")]
    if not nums:
        return ""
    if len(nums) == 1 or nums[0] == nums[-1]:
        return str(nums[0])
    return f"{nums[0]}-{nums[-1]}" if nums[0] < nums[-1] else ""


def build_record(conn, case_id, doc, pages, vault_root, taken):
    path = src.raw_file_path(conn, vault_root, doc["raw_file_id"])
    meta = {}
    if path and path.lower().endswith(".pdf"):
        meta = src.pdf_metadata(path)
    elif path and path.lower().endswith(".docx"):
        meta = src.docx_metadata(path)
    file_name = src.raw_file_name(conn, doc["raw_file_id"]) or (os.path.basename(path) if path else "")
    meta_title = (meta.get("title") or "").strip()
    title = choose_title(meta_title, pages, doc["doc_title"] or "", file_name) or doc["id"]
    authors = parse_authors(meta.get("author", ""))
    first_text = pages[0].text if pages else ""
    year = choose_year(meta.get("date", ""), first_text, path)
    key = unique_key(cite_key_base(authors, year, title, doc["id"]), taken)
    taken.add(key)
    body = "\n".join(p.text for p in pages[:10] if p.text)
    has_title = usable_title(meta_title, file_name)
    ext = os.path.splitext(file_name)[1].lstrip(".").lower()
    return {
        "doc_id": doc["id"], "case_id": case_id, "cite_key": key,
        "entry_type": entry_type(doc["doc_type"], title, "", "", ext),
        "title": title, "authors": authors, "year": year, "container_title": "", "volume": "", "issue": "",
        "pages_range": page_range(pages), "publisher": "", "place": "", "doi": "", "arxiv_id": "", "isbn_issn": "",
        "lang": text_language(body or title), "chapter_tree": chapter_tree(pages),
        "metadata_confidence": 0.9 if has_title or meta.get("author") else 0.5,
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


_OLD_FALLBACK_KEY = src.lazy_re(r"^refnd(?:[a-z]|_\d+)?$")


def outdated(rec):
    """Whether a stored record was made by rules this version no longer follows: an article
    without its journal, a title that says nothing, several Chinese names kept as one author,
    a key made of no known part ("refnd")."""
    if rec.get("entry_type") == "article" and not rec.get("container_title"):
        return True
    if is_garbage(rec.get("title")) or _OLD_FALLBACK_KEY.match(rec.get("cite_key") or ""):
        return True
    return any(len(parse_authors(a.get("literal") or "")) > 1 for a in rec.get("authors") or []
               if src.has_cjk(a.get("literal") or ""))


def ensure_records(conn, case_id, vault_root, docs, rebuild=False):
    """The project's records by document id; documents without one, or with an outdated one,
    get one now. An outdated record keeps its key unless the key itself was the fault, so
    that what a text already cites stays cited."""
    from core.academic_sources import _pages
    records = {} if rebuild else stored_records(conn, case_id)
    redo = {d["id"]: records.pop(d["id"])["cite_key"] for d in docs
            if d["id"] in records and outdated(records[d["id"]])}
    missing = [d for d in docs if d["id"] not in records]
    if not missing:
        return records
    kept = {d: k for d, k in redo.items() if not _OLD_FALLBACK_KEY.match(k)}
    taken = {r["cite_key"] for r in records.values()} | set(kept.values())
    conn.execute("BEGIN IMMEDIATE")
    try:
        for d in missing:
            keep = kept.get(d["id"])
            rec = build_record(conn, case_id, d, _pages(conn, d["id"]), vault_root, set(taken) if keep else taken)
            if keep:
                rec["cite_key"] = keep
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
