"""PDF manuals that Debian packages install, imported as a scholar imports them (the page engine
on their first pages, then the ingest), and the bibliographic records the project makes of them
compared with what their title pages say, and with the tools a scholar builds a bibliography
with: python3-bibtexparser, bibtool, BibTeX (plain style) and biber (its check of the biblatex
data model). For the corpus test (a sample) and bench/reference_records.py (every entry).

tests/data/title_pages.json holds, for each file, what its title page says, read by hand from
the page: the title and year the record must carry, its language, and its authors: as the
document's own metadata names them once addresses, roles and defaults are left out, and where the
metadata names none, as the title page names them (below the title, or above it on a cover;
editors and translators are no authors). `title_from` is "title page" when the title stands on
the first two pages as their text layer reads, and "metadata" when it does not (the title page's
text layer is unreadable or is no title page); `year_from` likewise. An entry with "man" is a
manual page, printed with `man -Tpdf` at test time to man-<name>.pdf: its title is the page's
name and section from its header line, its year that of the date its last line prints."""

import json
import os
import re
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

from core import title_page
from tests import fixtures as fx

HERE = os.path.dirname(os.path.abspath(__file__))
DOC = "/usr/share/doc/"
CASE = "case_refs"
PAGES = "1-3"
MIN_FILES = 30

with open(os.path.join(HERE, "data", "title_pages.json"), encoding="utf-8") as _f:
    TABLE = json.load(_f)


_MAN_FOLDER = []


def _man_pdf(name):
    """man-<name>.pdf printed by man -Tpdf (groff) into a folder of this process, made once."""
    if not _MAN_FOLDER:
        import atexit
        import tempfile
        folder = tempfile.TemporaryDirectory(prefix="vt-man-")
        atexit.register(folder.cleanup)
        _MAN_FOLDER.append(folder)
    path = os.path.join(_MAN_FOLDER[0].name, f"man-{name}.pdf")
    if not os.path.exists(path) and shutil.which("man"):
        proc = subprocess.run(["man", "-Tpdf", name], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        if proc.returncode == 0 and proc.stdout.startswith(b"%PDF"):
            with open(path, "wb") as f:
                f.write(proc.stdout)
    return path


def path_of(entry):
    if entry.get("man"):
        return _man_pdf(entry["man"])
    return os.path.join(DOC, entry["file"])


def available(entries=None):
    return [e for e in (TABLE if entries is None else entries) if os.path.isfile(path_of(e))]


def shown_authors(rec):
    return [a.get("literal") or (a["family"] + (", " + a["given"] if a.get("given") else "")) for a in rec["authors"]]


def _import_one(db, vault, entry, n):
    src = path_of(entry)
    run_dir = os.path.join(vault, "out", "vault", "runs", CASE, f"r{n}")
    code, _, _, err = fx.run_engine("vlm", src, run_dir, extra=["--pages", PAGES], timeout=300)
    if code not in (0, 1):
        raise AssertionError(f"{src}: engine {code}: {err[-800:]}")
    return run_dir


def import_all(entries, tmp, workers=2):
    """A project holding the entries' files (their first pages), in the entries' order; answers
    (database, vault, {doc_id: entry})."""
    vault = os.path.join(tmp, "vault")
    db = fx.new_db(vault, CASE)
    with ThreadPoolExecutor(max_workers=workers) as pool:
        runs = list(pool.map(lambda p: _import_one(db, vault, *p), [(e, i) for i, e in enumerate(entries)]))
    docs = {}
    for entry, run_dir in zip(entries, runs):
        code, out, err = fx.run_cli(db, vault, "ingest", "--case-id", CASE, "--output-dir", run_dir,
                                    "--source-file", path_of(entry))
        if code != 0:
            raise AssertionError(f"{entry['file']}: ingest: {err[-800:]}")
        doc_id = json.loads(out).get("doc_id")
        if doc_id:  # a file the project holds already (the same bytes elsewhere) is no new document
            docs[doc_id] = entry
    return db, vault, docs


def records(db, vault):
    """The project's records as the bibliography sync makes them: {doc_id: record}."""
    code, out, err = fx.run_cli(db, vault, "academic-bib-sync", "--case-id", CASE)
    if code != 0:
        raise AssertionError(err)
    return {r["doc_id"]: r for r in json.loads(out)["records"]}


def _run(args):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)


def title_page_text(entry):
    """The first two pages as poppler's plain text reads them (the page a reader looks at)."""
    return _run(["pdftotext", "-enc", "UTF-8", "-l", "2", path_of(entry), "-"]).stdout.decode("utf-8", "replace")


def metadata_year(entry):
    out = _run(["pdfinfo", "-isodates", path_of(entry)]).stdout.decode("utf-8", "replace")
    line = re.search(r"^CreationDate:(.*)$", out, re.M)
    m = re.search(r"(?<!\d)(1[6-9]\d\d|20\d\d)(?!\d)", line.group(1)) if line else None  # ISO or "Sun Feb 17 … 2008"
    return m.group(1) if m else ""


def problems(entry, rec):
    """What the record gets wrong against the table and the title page itself ([] when nothing)."""
    out = []
    for field in ("title", "year", "lang"):
        if rec[field] != entry[field]:
            out.append(f"{field}: {rec[field]!r}, the title page: {entry[field]!r}")
    if shown_authors(rec) != entry["authors"]:
        out.append(f"authors: {shown_authors(rec)!r}, wanted {entry['authors']!r}")
    page = title_page_text(entry)
    if entry["title_from"] == "title page" and not title_page.shows(page, rec["title"]):
        out.append(f"title {rec['title']!r} is not on the title page")
    if entry["year_from"] == "title page" and not re.search(rf"(?<!\d){re.escape(rec['year'] or '#')}(?!\d)", page):
        out.append(f"year {rec['year']!r} is not on the title page")
    if entry["year_from"] == "metadata" and rec["year"] != metadata_year(entry):
        out.append(f"year {rec['year']!r} is not the document's own date {metadata_year(entry)!r}")
    for a in rec["authors"]:
        name = json.dumps(a, ensure_ascii=False)
        if "@" in name or re.search(r"(?i)\b(?:revised|edited|translated) by\b|administrator|Ã", name):
            out.append(f"author {name}")
    if not re.fullmatch(r"[A-Za-z0-9_:-]+", rec["cite_key"]) or re.search(r"(?i)gmail|163com|mailto", rec["cite_key"]):
        out.append(f"cite key {rec['cite_key']!r}")
    return out


def export_bib(db, vault, folder):
    path = os.path.join(folder, "refs.bib")
    code, out, err = fx.run_cli(db, vault, "academic-export-bibtex", "--case-id", CASE, "--output", path)
    if code != 0:
        raise AssertionError(err)
    return path, json.loads(out)["entry_count"]


def bibtexparser_keys(path):
    from tests.test_academic import bib_entries
    return [e["ID"] for e in bib_entries(path)]


def bibtool_keys(path):
    proc = _run(["bibtool", "-q", "-r", "/dev/null", "--", "print.line.length=1000", path])
    err = proc.stderr.decode("utf-8", "replace")
    if proc.returncode != 0 or "ERROR" in err or "WARNING" in err:
        raise AssertionError(f"bibtool: {proc.returncode} {err}")
    return re.findall(r"(?m)^@\w+\{\s*([^,\s]+)\s*,", proc.stdout.decode("utf-8", "replace"))


def bibtex_warnings(folder, bib_name="refs"):
    """BibTeX's warnings and errors with the plain style on an .aux that cites every entry."""
    with open(os.path.join(folder, "all.aux"), "w", encoding="utf-8") as f:
        f.write(f"\\relax\n\\citation{{*}}\n\\bibstyle{{plain}}\n\\bibdata{{{bib_name}}}\n")
    proc = subprocess.run(["bibtex", "all"], cwd=folder, capture_output=True, timeout=120)
    with open(os.path.join(folder, "all.blg"), encoding="utf-8", errors="replace") as f:
        log = f.read()
    if proc.returncode not in (0, 1):
        raise AssertionError(log)
    return [line for line in log.splitlines() if "Warning" in line or "error" in line.lower()]


def biber_warnings(path):
    """biber's warnings and errors reading the .bib against biblatex's data model."""
    proc = subprocess.run(["biber", "--tool", "--validate-datamodel", "--output-file", "checked.bib",
                           os.path.basename(path)], cwd=os.path.dirname(path), capture_output=True, timeout=300)
    log = proc.stdout.decode("utf-8", "replace") + proc.stderr.decode("utf-8", "replace")
    found = [line for line in log.splitlines() if re.search(r"\b(?:WARN|ERROR)\b", line)]
    if proc.returncode != 0 and not found:
        found.append(f"biber exited {proc.returncode}: {log[-500:]}")
    return found


def have_tools():
    return all(shutil.which(t) for t in ("pdftotext", "pdfinfo", "bibtool", "bibtex", "biber")) and \
        subprocess.run(["/usr/bin/python3", "-c", "import bibtexparser"], capture_output=True).returncode == 0


if __name__ == "__main__":  # python3 -m tests.reference_corpus: the records of every entry, one a line
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        entries = available()
        db, vault, docs = import_all(entries, tmp)
        recs = records(db, vault)
        for doc_id, entry in docs.items():
            r = recs[doc_id]
            print(json.dumps({"file": entry["file"], "title": r["title"], "year": r["year"], "lang": r["lang"],
                              "authors": shown_authors(r), "problems": problems(entry, r)}, ensure_ascii=False))
    sys.exit(0)
