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
from core import bib_names, langid, page_gate, store
from core.store import UserError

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


def parse_authors(text):
    """Authors from a metadata text (see bib_names)."""
    return bib_names.parse_authors(text)


def _ascii(text):
    folded = unicodedata.normalize("NFKD", text or "").encode("ascii", "ignore").decode("ascii")
    return re.sub(r"[^A-Za-z0-9]", "", folded)


def cite_key_base(authors, year, title, doc_id="", lang=""):
    """"doe2020same": the first author's family name, the year and the title's first word, in
    ASCII (a Chinese name in pinyin, a Cyrillic one letter by letter: bib_names.romanised). A
    part that is unknown is left out; a work without authors gives "anon", one whose author's
    name has no reading in Latin letters here no name; when neither year nor word is known, a
    stable mark of the document follows."""
    first = bib_names.key_name(authors[0]) if authors else ""
    name = bib_names.romanised(first, lang)
    word = ""
    for w in re.findall(r"[A-Za-z]{4,}", unicodedata.normalize("NFKD", title or "")):
        if w.lower() not in ("this", "that", "with", "from", "their", "about"):
            word = w.lower()
            break
    tail = ""
    if not (year or word):
        tail = hashlib.sha1((doc_id or title or "").encode("utf-8")).hexdigest()[:6]
    base = (name or ("" if authors else "anon")) + (year or "") + word + tail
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


_EXTENSIONS = (r"pdf|docx?|odt|rtf|html?|xhtml|txt|md|markdown|tex|ltx|dtx|ins|sty|cls|bib|bst|log|aux|dvi|ps|eps|"
               r"ai|psd|indd|pptx?|key|xlsx?|xls|ods|csv|tsv|epub|djvu|png|jpe?g|tiff?|gif|webp|bmp|svg|emf|wmf|"
               r"tmp|mp3|m4a|wav|mp4|mov")
_FILE_NAME = src.lazy_re(r"^(?:.*[/\\])?[^/\\\s]{1,200}\.(?:" + _EXTENSIONS + r")$", re.IGNORECASE)
_PATH = src.lazy_re(r"^(?:[A-Za-z]:)?[/\\]|[/\\].*[/\\]")
_PLACEHOLDER_TITLE = src.lazy_re(r"^(?:microsoft (?:word|powerpoint|excel) - .*|untitled.*|无标题.*|document\d*|"
                                 r"文档\d*|title|insert\b.*\btitle\b.*|your title here|title of (?:the )?(?:paper|thesis))$",
                                 re.IGNORECASE)
_NUMBER_ONLY = src.lazy_re(r"^[\divxlcdm]{1,8}[.)]?$", re.IGNORECASE)


def is_file_name(title, file_name=""):
    """Whether a metadata title is only a file name of any type ("paper1.html", "makeindex.dvi",
    "fm.bmp", a path, the stored file's own name or stem) or a placeholder ("Untitled")."""
    t = " ".join((title or "").split())
    if not t:
        return True
    if _FILE_NAME.match(t) or _PATH.search(t) or _PLACEHOLDER_TITLE.match(t):
        return True
    if file_name:
        base = os.path.basename(file_name)
        if t.lower() in (base.lower(), os.path.splitext(base)[0].lower()):
            return True
    return False


def is_garbage(title):
    """Whether a title says nothing: no letter at all (a page number "1", punctuation only such
    as a lone "︐"), a replacement character, control or private-use characters, or one Chinese
    character glued to Latin letters in a Latin title (a ligature read as a wrong glyph, "吀e")."""
    t = unicodedata.normalize("NFKC", title or "").strip()
    if not any(c.isalpha() for c in t) or _NUMBER_ONLY.match(t):
        return True
    if any(c == "\ufffd" or unicodedata.category(c) in ("Cc", "Co", "Cs") for c in t):
        return True
    han = re.findall(r"[\u3400-\u9fff]", t)
    if len(han) == 1 and re.search(r"[\u3400-\u9fff][a-z]", t):
        return True
    letters = [c for c in t if c.isalpha()]
    if len(letters) <= 10:  # a few letters of three scripts: glyphs of a font read as the wrong code
        scripts = {_script(c) for c in letters} - {"GREEK"}
        return len(scripts - {"han", "kana"}) + bool(scripts & {"han", "kana"}) >= 3
    return False


def _script(ch):
    """The script of a letter, as far as telling a broken title apart needs."""
    cp = ord(ch)
    if cp < 0x250 or 0x1E00 <= cp <= 0x1EFF:
        return "latin"
    if 0x3040 <= cp <= 0x30FF:
        return "kana"
    if 0x3400 <= cp <= 0x9FFF or 0xF900 <= cp <= 0xFAFF:
        return "han"
    if 0xAC00 <= cp <= 0xD7AF:
        return "hangul"
    return unicodedata.name(ch, "X").split()[0]


def usable_title(title, file_name=""):
    # A title in letters a font or a decoder never mapped to text (the page check's rule for a
    # line) is no title either.
    return bool((title or "").strip()) and not is_file_name(title, file_name) and not is_garbage(title) \
        and bib_names.unmangle(title) == title and page_gate.judge(title, line=True) is None


def _strip_extension(title):
    t = (title or "").strip()
    return os.path.splitext(t)[0] if _FILE_NAME.match(t) else t


def _names_an_author(text, authors):
    from core import title_page  # its tables are made on load: only where a record is built
    folded = title_page.fold(text)
    return any(folded in (title_page.fold(a.get("literal") or ""),
                          title_page.fold(f"{a.get('given', '')}{a.get('family', '')}"),
                          title_page.fold(f"{a.get('family', '')}{a.get('given', '')}")) for a in authors or [])


def choose_title(meta_title, pages, doc_title, file_name="", page=None, authors=None):
    """The document's title as its title page shows it: the metadata title when it is a title
    (no file name, placeholder or garbage; mojibake put right) and the title page shows it (or
    there is no title page to read); else the title set in the title page's largest type; else
    a metadata title the title page shows even though it looks like a file name; else the first
    heading of the first page that is no numbered heading; else the document's file name
    without its extension."""
    from core import title_page  # its tables are made on load: only where a record is built
    meta = " ".join((bib_names.unmangle(meta_title or "") or "").split())
    page_text = page.text if page is not None else ""
    if usable_title(meta, file_name) and (not page_text.strip() or title_page.shows(page_text, meta)):
        return meta
    printed = page.title() if page is not None else ""
    if printed and usable_title(printed) and not _names_an_author(printed, authors):
        return printed
    if usable_title(meta, file_name):
        return meta
    if meta and page_text and not is_garbage(meta) and title_page.shows(page_text, meta):
        return meta
    if page is None or not page.sized:
        # Without type sizes (a scan's recognised text, a Word file) the first heading stands in.
        for _, heading in (pages[0].headings if pages else []):
            heading = title_page.clean_title(heading)
            if usable_title(heading) and title_page.could_be_title(heading):
                return heading[:300]
    fallback = _strip_extension(doc_title)
    # A file name stands in as it is ("4-1"), unless it is a number alone (a page number).
    plain = unicodedata.normalize("NFKC", fallback).strip()
    if not any(c.isalnum() for c in plain) or _NUMBER_ONLY.match(plain) or is_garbage(plain) and \
            any(c.isalpha() for c in plain):
        return ""
    return fallback


def _file_dates(path):
    """The calendar days (UTC and local) of a file's modification time."""
    try:
        mtime = os.stat(path).st_mtime
    except OSError:
        return set()
    return {time.strftime("%Y-%m-%d", time.gmtime(mtime)), time.strftime("%Y-%m-%d", time.localtime(mtime))}


def choose_year(meta_date, first_page_text, path=None, page=None):
    """The year the title page states (a publication line, a date, a copyright, a volume line;
    never a year in running text); else the year of the document's own metadata date, unless
    the file was written lately on that very day (a conversion stamps the day it ran, not the
    work's). "" when unknown (shown as "n.d.")."""
    from core import title_page  # its tables are made on load: only where a record is built
    year = (page if page is not None else title_page.from_text(first_page_text)).year()
    if year:
        return year
    m = re.match(r"^\s*((?:1[6-9]|20)\d\d)(?:-(\d\d)-(\d\d))?", meta_date or "") or \
        re.search(r"(?<!\d)((?:1[6-9]|20)\d\d)(?!\d)()()", meta_date or "")  # "Sun Feb 17 21:19:26 2008"
    if not m or int(m.group(1)) > time.gmtime().tm_year + 1:
        return ""
    day = f"{m.group(1)}-{m.group(2)}-{m.group(3)}" if m.group(2) else ""
    if day and path and day in _file_dates(path) and _recent(day):
        return ""  # a file made lately and dated the day it was written: a conversion, not the work
    return m.group(1)


RECENT_DAYS = 60


def _recent(day):
    try:
        then = time.mktime(time.strptime(day, "%Y-%m-%d"))
    except ValueError:
        return False
    return time.time() - then < RECENT_DAYS * 86400


def text_language(text, default="en"):
    """The language of the text itself (langid): "zh", "ja", "en", "ru", "de", …"""
    return langid.language(text, default)


def page_range(pages):
    """First and last printed page numbers ("12-14", or "12"); "" when the printed labels are
    not page numbers (sheet names, sections)."""
    nums = [int(p.printed) for p in pages if p.verified and re.fullmatch(r"\d{1,5}", p.printed or "")]
    if not nums:
        return ""
    if len(nums) == 1 or nums[0] == nums[-1]:
        return str(nums[0])
    return f"{nums[0]}-{nums[-1]}" if nums[0] < nums[-1] else ""


def _span(conn, doc_id):
    """The first and last page of its file a document was cut from (1, None when whole)."""
    row = conn.execute("SELECT page_start, page_end FROM documents WHERE id = ?", (doc_id,)).fetchone()
    start = row["page_start"] if row is not None and isinstance(row["page_start"], int) and row["page_start"] > 0 else 1
    end = row["page_end"] if row is not None and isinstance(row["page_end"], int) else None
    return start, end


def read_title_page(conn, doc_id, path, pages):
    """The title page of a document: read from its PDF when there is one (its own first two
    pages when it was cut from a larger file), else from its first two stored pages."""
    from core import title_page  # its tables are made on load: only where a record is built
    if path and path.lower().endswith(".pdf"):
        start, end = _span(conn, doc_id)
        found = title_page.from_pdf(path, start, end)
        if found is not None and found.text.strip():
            return found  # a scan has no text layer: its stored (recognised) text stands in
    return title_page.from_text(pages[0].text if pages else "", pages[1].text if len(pages) > 1 else "")


def title_page_is_man(page):
    from core import title_page  # its tables are made on load: only where a record is built
    return bool(page is not None and title_page.man_page(page.first))


def build_record(conn, case_id, doc, pages, vault_root, taken):
    rec, base = unkeyed_record(conn, case_id, doc, pages, vault_root)
    rec["cite_key"] = unique_key(base, taken)
    taken.add(rec["cite_key"])
    return rec


def unkeyed_record(conn, case_id, doc, pages, vault_root):
    """(the record of a document with "cite_key" None, the key it is made unique from): all of
    build_record() that reads the document, none of what depends on the other records."""
    path = src.raw_file_path(conn, vault_root, doc["raw_file_id"])
    meta = {}
    if path and path.lower().endswith(".pdf"):
        meta = src.pdf_metadata(path)
    elif path and path.lower().endswith(".docx"):
        meta = src.docx_metadata(path)
    if _span(conn, doc["id"])[0] > 1:
        meta.pop("title", None)  # the file's title names the whole file, not this part of it
    file_name = src.raw_file_name(conn, doc["raw_file_id"]) or (os.path.basename(path) if path else "")
    meta_title = (meta.get("title") or "").strip()
    page = read_title_page(conn, doc["id"], path, pages)
    # The document's own metadata names its authors; else an "Author: …" line of its title page.
    # The document's own metadata names its authors; else an "Author: …" line of its title page,
    # else the lines of names below its title.
    authors = parse_authors(meta.get("author", "")) or parse_authors(page.authors()) or page.names()
    title = choose_title(meta_title, pages, doc["doc_title"] or "", file_name, page, authors) or doc["id"]
    first_text = pages[0].text if pages else ""
    year = choose_year(meta.get("date", ""), first_text, path, page)
    body = "\n".join(p.text for p in pages[:10] if p.text)
    lang = text_language(body, text_language(title, ""))
    base = cite_key_base(authors, year, title, doc["id"], lang)
    has_title = usable_title(meta_title, file_name) or bool(page.title())
    ext = os.path.splitext(file_name)[1].lstrip(".").lower()
    return {
        "doc_id": doc["id"], "case_id": case_id, "cite_key": None,
        # A manual page is a manual when it is dated (biblatex's manual has a date).
        "entry_type": "manual" if title_page_is_man(page) and year else entry_type(doc["doc_type"], title, "", "", ext),
        "title": title, "authors": authors, "year": year, "container_title": "", "volume": "", "issue": "",
        "pages_range": page_range(pages), "publisher": "", "place": "", "doi": "", "arxiv_id": "", "isbn_issn": "",
        "lang": lang, "chapter_tree": chapter_tree(pages),
        "metadata_confidence": 0.9 if has_title and (authors or year) else 0.5,
    }, base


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


# File names that never name a work (a DVI, an image, a temporary file) and paths: older rules
# took such metadata titles as they stood.
_NEVER_A_TITLE = src.lazy_re(r"^\S+\.(?:dvi|bmp|ai|eps|ps|psd|png|jpe?g|gif|tiff?|emf|wmf|tmp)$|^(?:[A-Za-z]:)?[/\\]",
                             re.IGNORECASE)


def _refused_title(title):
    """A stored title these rules would never give: a page number, no letter or digit at all, a
    broken encoding, a file name of another kind. (Looser than usable_title: a title these rules
    make, such as a file's own name "4-1", is never refused, or it would be made again on every
    call.)"""
    t = unicodedata.normalize("NFKC", title or "").strip()
    if not any(c.isalnum() for c in t) or _NUMBER_ONLY.match(t) or _NEVER_A_TITLE.search(t):
        return True
    return bib_names.unmangle(t) != t or any(c == "\ufffd" or unicodedata.category(c) in ("Cc", "Co", "Cs") for c in t)


# What outdated() answered, by the fields it reads: an import checks every stored record of the
# project again after each document, and those records rarely change between two checks.
_OUTDATED_SEEN = {}
_OUTDATED_FIELDS = ("entry_type", "container_title", "title", "cite_key", "authors")


def outdated(rec):
    """_outdated(rec), remembered for records with the same fields."""
    try:
        key = json.dumps([rec.get(k) for k in _OUTDATED_FIELDS], ensure_ascii=False, sort_keys=True)
    except (TypeError, ValueError):
        return _outdated(rec)
    found = _OUTDATED_SEEN.get(key)
    if found is None:
        if len(_OUTDATED_SEEN) >= 4096:
            _OUTDATED_SEEN.clear()
        found = _OUTDATED_SEEN[key] = _outdated(rec)
    return found


def _outdated(rec):
    """Whether a stored record was made by rules this version no longer follows, judged by what
    these rules never give: an article without its journal, a title that is a page number, a
    file name of another kind or mojibake, an author that is an address, a role, a producer's
    default or mojibake, an organisation split as a person, two people as one, several Chinese
    names kept as one author, a key made of no known part ("refnd"). (A year or a language read
    by older rules is made again by the next bibliography sync, which reads the file.)"""
    if rec.get("entry_type") == "article" and not rec.get("container_title"):
        return True
    if _refused_title(rec.get("title")) or _OLD_FALLBACK_KEY.match(rec.get("cite_key") or ""):
        return True
    authors = rec.get("authors") or []
    if not all(bib_names.author_ok(a) for a in authors):
        return True
    return any(len(parse_authors(a.get("literal") or "")) > 1 for a in authors
               if src.has_cjk(a.get("literal") or ""))


def _key_was_the_fault(rec):
    """Whether a stored key was made of what the rules now refuse: no known part ("refnd"), or
    a first author that is no author (an address, a default name)."""
    key = rec.get("cite_key") or ""
    if _OLD_FALLBACK_KEY.match(key):
        return True
    authors = rec.get("authors") or []
    if not authors or bib_names.author_ok(authors[0]):
        return False
    name = _ascii(authors[0].get("family") or authors[0].get("literal") or "").lower()
    return bool(name) and key.lower().startswith(name)


def ensure_records(conn, case_id, vault_root, docs, rebuild=False):
    """The project's records by document id; documents without one, or with an outdated one,
    get one now. An outdated record keeps its key unless the key itself was the fault, so
    that what a text already cites stays cited."""
    def plan():
        records = {} if rebuild else stored_records(conn, case_id)
        redo = {d["id"]: records.pop(d["id"]) for d in docs if d["id"] in records and outdated(records[d["id"]])}
        return records, redo, [d for d in docs if d["id"] not in records]

    records, redo, missing = plan()
    if not missing:
        return records
    store.begin_write(conn)
    try:
        # Read again under the write lock: what another import of the project stored meanwhile
        # (a batch stores its documents side by side) is neither built twice nor given a key
        # that is taken.
        records, redo, missing = plan()
        kept = {d: r["cite_key"] for d, r in redo.items() if not _key_was_the_fault(r)}
        taken = {r["cite_key"] for r in records.values()} | set(kept.values())
        for d in missing:
            keep = kept.get(d["id"])
            rec = build_record(conn, case_id, d, src._pages(conn, d["id"]), vault_root, set(taken) if keep else taken)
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


def record_new_documents(db_path, vault_root, case_id, doc_ids):
    """After an import: records for the documents it stored (`doc_ids`) that have none yet, so
    that the reader's chapter outline has them at once. Only those documents are read, never the
    project's other records: a document left without one, or with one made by older rules, gets
    it from the academic verbs (ensure_records). Each record is built before the write lock is
    taken, and only its key is chosen under it, against the keys stored by then (imports store
    side by side). Never fails the caller."""
    try:
        conn = src.open_project(db_path, case_id)
        try:
            def unrecorded():
                marks = ", ".join("?" * len(doc_ids))
                return conn.execute(
                    "SELECT d.id, d.doc_title, d.doc_type, d.raw_file_id FROM documents d WHERE d.case_id = ?"
                    f" AND d.id IN ({marks}) AND NOT EXISTS (SELECT 1 FROM academic_citations a WHERE a.doc_id = d.id)"
                    " ORDER BY d.rowid", (case_id, *doc_ids)).fetchall()

            from core.academic_sources import _pages
            made = {d["id"]: unkeyed_record(conn, case_id, d, _pages(conn, d["id"]), vault_root)
                    for d in (unrecorded() if doc_ids else [])}
            if not made:
                return
            store.begin_write(conn)
            try:
                taken = {r[0] for r in conn.execute("SELECT cite_key FROM academic_citations WHERE case_id = ?",
                                                    (case_id,))}
                # Read again under the write lock: a document removed or recorded meanwhile is left.
                for d in unrecorded():
                    rec, base = made[d["id"]]
                    rec["cite_key"] = unique_key(base, taken)
                    taken.add(rec["cite_key"])
                    _store(conn, rec)
                conn.execute("COMMIT")
            except BaseException:
                conn.execute("ROLLBACK")
                raise
        finally:
            conn.close()
    except Exception:  # the record is made again by the next academic verb
        pass


def load_sources(conn, case_id, vault_root=None, only_doc=None):
    """Every document of the project in import order (or only those named by `only_doc`, one
    id or a set of ids, keeping their positions), with pages and (synced) records."""
    docs = src.document_rows(conn, case_id)
    return src.sources_of(conn, docs, ensure_records(conn, case_id, vault_root, docs), only_doc)


def load_source(conn, doc_id, vault_root=None):
    """One document (any project) with its project's position and record; UserError if unknown."""
    row = conn.execute("SELECT case_id FROM documents WHERE id = ?", (doc_id,)).fetchone()
    if row is None:
        raise UserError(f"文献不存在: {doc_id}")
    found = load_sources(conn, row["case_id"], vault_root=vault_root, only_doc=doc_id)
    if not found:
        raise UserError(f"文献不存在: {doc_id}")
    return row["case_id"], found[0]
