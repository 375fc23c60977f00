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


# The fields BibTeX's standard styles need for each entry type; an entry that lacks one is
# written as @misc, which needs none, so that BibTeX warns of nothing. A thesis names its school,
# a report its institution and a manual its organisation by the record's publisher.
_REQUIRED = {"article": ("author", "title", "journal", "year"), "book": ("author", "title", "publisher", "year"),
             "inproceedings": ("author", "title", "booktitle", "year"),
             "phdthesis": ("author", "title", "school", "year"),
             "techreport": ("author", "title", "institution", "year"), "manual": ("title",)}
_PUBLISHER_FIELD = {"phdthesis": "school", "techreport": "institution", "manual": "organization"}


_PART_TYPES = ("article", "inproceedings", "incollection", "inbook")
# The record's language (ISO 639-1) as BibTeX styles and biblatex name it (babel's names).
LANGUAGE_NAMES = {"en": "english", "zh": "chinese", "ja": "japanese", "ko": "korean", "ru": "russian",
                  "uk": "ukrainian", "sr": "serbian", "de": "german", "fr": "french", "es": "spanish",
                  "it": "italian", "pt": "portuguese", "nl": "dutch", "pl": "polish", "cs": "czech",
                  "sv": "swedish", "lv": "latvian", "el": "greek", "ar": "arabic", "fa": "persian",
                  "he": "hebrew", "th": "thai", "hi": "hindi"}


def bib_type(etype, fields):
    """The entry type the .bib writes: the record's, when the entry has what that type needs;
    else misc (a saved web page too: the standard styles know no @online)."""
    need = _REQUIRED.get(etype)
    if need is None or not all(fields.get(f) for f in need):
        return "misc"
    return etype


def entry(source, key=None):
    rec = source.record or {}
    key = key or _base_key(source)
    etype = re.sub(r"[^a-z]", "", (rec.get("entry_type") or "misc").lower()) or "misc"
    title = rec.get("title") or source.title
    container = rec.get("container_title") or ""
    fields = {"title": "{" + escape(title) + "}", "author": _authors(rec)}
    if container:
        fields["booktitle" if etype == "inproceedings" else "journal"] = escape(container)
    publisher = escape(rec.get("publisher") or "")
    fields[_PUBLISHER_FIELD.get(etype, "publisher")] = publisher
    fields["year"] = escape((rec.get("year") or "").strip())
    btype = bib_type(etype, fields)
    if btype != etype:  # what only the record's type names goes back to what misc prints
        if container:
            fields["howpublished"] = fields.pop("booktitle", None) or fields.pop("journal", "")
        if publisher and _PUBLISHER_FIELD.get(etype):
            fields["publisher"] = fields.pop(_PUBLISHER_FIELD[etype])
    for name, column in (("volume", "volume"), ("number", "issue")):
        fields[name] = escape(rec.get(column) or "")
    if btype in _PART_TYPES:
        fields["pages"] = _pages(rec.get("pages_range"))  # a span of its journal or book, never the whole work's
    for name, column in (("address", "place"), ("doi", "doi"), ("isbn", "isbn_issn"), ("eprint", "arxiv_id")):
        fields[name] = escape(rec.get(column) or "")
    fields["language"] = LANGUAGE_NAMES.get((rec.get("lang") or "").strip().lower(), "")
    if not fields["author"] and not fields.get("organization"):
        fields["key"] = escape(title[:40])  # what the styles sort an entry without author by
    body = ",\n".join(f"  {k} = {{{v}}}" for k, v in fields.items() if v)
    return f"@{btype}{{{key},\n{body}\n}}"


def _identity(source):
    """What makes two sources one work: the same file (the same raw file, or another with the
    same digest) and the same pages of it. A same title, author and year does not: two papers
    may share all three. None for a source without a file (a work of its own)."""
    if not (source.file_hash or source.raw_file_id):
        return None
    return (source.file_hash or "raw:" + source.raw_file_id, source.span)


def canonical(sources):
    """doc_id -> the source that stands for its work: the first of the sources cut from the
    same pages of the same file. Every caller (entries, keys, in-text citations, reference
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


def merges(sources):
    """The works among `sources` that stand for more than one source, as the replies report
    them: the kept document, the others it stands for, and why (the same file)."""
    same = canonical(sources)
    groups = {}
    for s in sources:
        groups.setdefault(same[s.doc_id].doc_id, []).append(s)
    return [{"doc_id": kept, "title": members[0].title, "merged_doc_ids": [m.doc_id for m in members[1:]],
             "merged_titles": [m.title for m in members[1:]], "reason": "same_file"}
            for kept, members in groups.items() if len(members) > 1]


def merge_note(merged):
    """The reply's sentence on merged sources, or "" when nothing was merged."""
    if not merged:
        return ""
    parts = "；".join(f"《{g['title']}》与" + "、".join(f"《{t}》" for t in g["merged_titles"]) for g in merged)
    n = sum(len(g["merged_doc_ids"]) + 1 for g in merged)
    return f"{n} 份文献出自同一文件的相同页面，合为 {len(merged)} 条：{parts}"


def _base_key(source):
    rec = source.record or {}
    key = _KEY_CHARS.sub("", str(rec.get("cite_key") or ""))
    return key or (_KEY_CHARS.sub("", source.doc_id) or "ref")


def entry_keys(sources):
    """doc_id -> the key of the entry that stands for it: one key per work, unique among the
    entries, stable (the record's key; on a clash a letter, as the records give them)."""
    from core.academic_records import unique_key
    same = canonical(sources)
    keys, taken = {}, set()
    for s in unique_sources(sources):
        key = unique_key(_base_key(s), taken)
        taken.add(key)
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
