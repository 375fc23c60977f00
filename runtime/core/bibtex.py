"""BibTeX entries of a project's sources: UTF-8, one entry per distinct work with a unique key,
every field escaped so that its braces balance (BibTeX counts braces even after a backslash, so
a literal brace is written as a command, never as "\\{")."""

import re

_SPECIAL = {"\\": r"\textbackslash{}", "{": r"\textbraceleft{}", "}": r"\textbraceright{}", "$": r"\$",
            "&": r"\&", "%": r"\%", "#": r"\#", "_": r"\_", "^": r"\^{}", "~": r"\~{}"}
_KEY_CHARS = re.compile(r"[^A-Za-z0-9_:.-]")


def escape(text):
    return "".join(_SPECIAL.get(c, c) for c in " ".join(str(text or "").split()))


def _authors(rec):
    names = []
    for a in rec.get("authors") or []:
        if a.get("literal"):
            names.append("{" + escape(a["literal"]) + "}")
        elif a.get("given"):
            names.append(f"{escape(a.get('family', ''))}, {escape(a['given'])}")
        elif a.get("family"):
            names.append(escape(a["family"]))
    return " and ".join(names)


def _pages(value):
    """A page range as BibTeX writes it ("12--14"); anything but page numbers is left out."""
    m = re.fullmatch(r"\s*([0-9]+|[ivxlcdm]+)\s*(?:[-–—]+\s*([0-9]+|[ivxlcdm]+))?\s*", str(value or ""), re.I)
    if not m:
        return ""
    return m.group(1) + (f"--{m.group(2)}" if m.group(2) else "")


def entry(source, key=None):
    rec = source.record or {}
    etype = re.sub(r"[^a-z]", "", (rec.get("entry_type") or "misc").lower()) or "misc"
    key = key or _base_key(source)
    fields = [("title", "{" + escape(rec.get("title") or source.title) + "}"),
              ("author", _authors(rec))]
    container = rec.get("container_title") or ""
    if container:
        fields.append(("booktitle" if etype == "inproceedings" else "journal", escape(container)))
    year = (rec.get("year") or "").strip()
    fields.append(("year", escape(year)))
    for name, column in (("volume", "volume"), ("number", "issue")):
        fields.append((name, escape(rec.get(column) or "")))
    fields.append(("pages", _pages(rec.get("pages_range"))))
    for name, column in (("publisher", "publisher"), ("address", "place"), ("doi", "doi"), ("isbn", "isbn_issn"),
                         ("eprint", "arxiv_id"), ("language", "lang")):
        fields.append((name, escape(rec.get(column) or "")))
    body = ",\n".join(f"  {k} = {{{v}}}" for k, v in fields if v)
    return f"@{etype}{{{key},\n{body}\n}}"


def _identity(source):
    """Title, year and first author: the same three name the same work. None when the title
    is unknown (then nothing is taken for the same)."""
    rec = source.record or {}
    authors = rec.get("authors") or []
    first = (authors[0].get("literal") or authors[0].get("family") or "") if authors else ""
    title = re.sub(r"\W+", "", (rec.get("title") or source.title or "").lower())
    if not title:
        return None
    return (title, (rec.get("year") or "").strip(), first.lower())


def canonical(sources):
    """doc_id -> the source that stands for its work: the first of the sources with the same
    title, year and first author. Every caller (entries, keys, in-text citations, reference
    lists) goes through this one decision."""
    first_of, out = {}, {}
    for s in sources:
        ident = _identity(s)
        if ident is not None and ident in first_of:
            out[s.doc_id] = first_of[ident]
            continue
        if ident is not None:
            first_of[ident] = s
        out[s.doc_id] = s
    return out


def unique_sources(sources):
    """The sources with one per work, in their order."""
    same = canonical(sources)
    out = []
    for s in sources:
        c = same[s.doc_id]
        if c not in out:
            out.append(c)
    return out


def _base_key(source):
    rec = source.record or {}
    key = _KEY_CHARS.sub("", str(rec.get("cite_key") or ""))
    return key or (_KEY_CHARS.sub("", source.doc_id) or "ref")


def entry_keys(sources):
    """doc_id -> the key of the entry that stands for it: one key per work, unique among the
    entries, stable (the record's key, a suffix only on a clash)."""
    same = canonical(sources)
    keys, taken = {}, set()
    for s in unique_sources(sources):
        key = base = _base_key(s)
        n = 2
        while key.lower() in taken:  # BibTeX compares keys without case
            key = f"{base}_{n}"
            n += 1
        taken.add(key.lower())
        keys[s.doc_id] = key
    return {s.doc_id: keys[same[s.doc_id].doc_id] for s in sources}


def document(sources, project_sources=None):
    """The .bib text of the distinct works among `sources` and the number of entries in it.
    Keys are given over `project_sources` (all of the project's, when only some are cited), so
    that they are the keys the in-text citations use."""
    keys = entry_keys(project_sources or sources)
    entries = [entry(s, keys[s.doc_id]) for s in unique_sources(sources)]
    text = ("\n\n".join(entries) + "\n") if entries else ""
    return text, count_entries(text)


def count_entries(text):
    """Entries of a .bib text as BibTeX reads them: "@type{" up to its matching brace.
    Raises ValueError when an entry's braces do not close."""
    n, i = 0, 0
    for m in re.finditer(r"@\s*([A-Za-z]+)\s*\{", text):
        if m.start() < i:
            continue
        depth, j = 1, m.end()
        while j < len(text) and depth:
            depth += {"{": 1, "}": -1}.get(text[j], 0)
            j += 1
        if depth:
            raise ValueError(f"BibTeX 条目的花括号不配对（第 {n + 1} 条）")
        if m.group(1).lower() not in ("comment", "preamble", "string"):
            n += 1
        i = j
    return n


def read_back(path):
    """The number of entries in a written .bib file, read from the file itself."""
    with open(path, encoding="utf-8") as f:
        return count_entries(f.read())
