"""BibTeX entries of a project's sources: UTF-8, LaTeX specials escaped, one entry per source."""

import re

_SPECIAL = {"\\": r"\textbackslash{}", "{": r"\{", "}": r"\}", "$": r"\$", "&": r"\&", "%": r"\%",
            "#": r"\#", "_": r"\_", "^": r"\^{}", "~": r"\~{}"}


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


def entry(source):
    rec = source.record or {}
    etype = re.sub(r"[^a-z]", "", (rec.get("entry_type") or "misc").lower()) or "misc"
    key = rec.get("cite_key") or source.doc_id
    fields = [("title", "{" + escape(rec.get("title") or source.title) + "}"),
              ("author", _authors(rec))]
    container = rec.get("container_title") or ""
    if container:
        fields.append(("booktitle" if etype == "inproceedings" else "journal", escape(container)))
    for name in ("year", "volume", "pages", "publisher", "address", "doi", "isbn"):
        column = {"number": "issue", "pages": "pages_range", "address": "place", "isbn": "isbn_issn"}.get(name, name)
        value = rec.get(column) or ""
        if name == "pages":
            value = str(value).replace("-", "--") if value and "--" not in str(value) else value
        fields.append((name, escape(value)))
    if rec.get("issue"):
        fields.append(("number", escape(rec["issue"])))
    if rec.get("arxiv_id"):
        fields.append(("eprint", escape(rec["arxiv_id"])))
    if rec.get("lang"):
        fields.append(("language", escape(rec["lang"])))
    body = ",\n".join(f"  {k} = {{{v}}}" for k, v in fields if v)
    return f"@{etype}{{{key},\n{body}\n}}"


def _identity(source):
    rec = source.record or {}
    authors = rec.get("authors") or []
    first = (authors[0].get("literal") or authors[0].get("family") or "") if authors else ""
    title = re.sub(r"\W+", "", (rec.get("title") or source.title or "").lower())
    return (title, (rec.get("year") or "").strip(), first.lower())


def unique_sources(sources):
    """The sources with one per work: the same title, year and first author count once."""
    seen, out = set(), []
    for s in sources:
        ident = _identity(s)
        key = (s.record or {}).get("cite_key") or s.doc_id
        if ident in seen or key in seen:
            continue
        seen.add(ident)
        seen.add(key)
        out.append(s)
    return out


def document(sources):
    entries = [entry(s) for s in unique_sources(sources)]
    return ("\n\n".join(entries) + "\n") if entries else "", len(entries)
