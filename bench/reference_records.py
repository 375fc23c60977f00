"""Imports the PDFs of runtime/tests/data/title_pages.json (their first pages, as the import reads
them) into one project, makes their bibliographic records and prints, per file, what a record
gets wrong against its title page; then reads the project's .bib with bibtexparser, bibtool,
BibTeX (plain style) and biber (biblatex's data model) and prints their warnings. Times the
bibliography sync against its floor: the poppler runs it makes (pdfinfo, and pdftotext's box
layout of two pages) for the same files.

    python3 bench/reference_records.py [--all]

With --all every PDF under /usr/share/doc is imported too, and the records whose title is not
on the first two pages, whose year is neither there nor the file's own date, or whose authors
break the rules are counted and listed (no title page was read by hand for these).
"""

import argparse
import glob
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "runtime"))

from core import academic_records, bib_names, title_page  # noqa: E402
from tests import reference_corpus as rc  # noqa: E402


def sync_times(db, vault, runs=3):
    times = []
    for _ in range(runs):
        started = time.monotonic()
        rc.records(db, vault)
        times.append(time.monotonic() - started)
    return statistics.median(times)


def floor_times(paths, runs=3):
    times = []
    for _ in range(runs):
        started = time.monotonic()
        for p in paths:
            subprocess.run(["pdfinfo", "-isodates", "-enc", "UTF-8", p], capture_output=True)
            for n in ("1", "2"):
                subprocess.run(["pdftotext", "-bbox-layout", "-f", n, "-l", n, p, "-"], capture_output=True)
        times.append(time.monotonic() - started)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--all", action="store_true")
    args = ap.parse_args()
    entries = rc.available()
    if not entries:
        print("no file of the table is installed")
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        db, vault, docs = rc.import_all(entries, tmp)
        recs = rc.records(db, vault)
        wrong = fields = 0
        for doc_id, entry in docs.items():
            found = rc.problems(entry, recs[doc_id])
            wrong += bool(found)
            fields += len(found)
            print(f"{'ok  ' if not found else 'MISS'} {entry['file']:60} {recs[doc_id]['year']:4} {recs[doc_id]['title'][:50]}")
            for p in found:
                print(f"       {p}")
        out = os.path.join(tmp, "bib")
        os.makedirs(out)
        path, count = rc.export_bib(db, vault, out)
        bt, bb = rc.bibtex_warnings(out), rc.biber_warnings(path)
        print(f"TABLE: {len(docs)} files, {wrong} with a record that differs from its title page ({fields} wrong "
              f"fields); .bib {count} entries, "
              f"bibtexparser {len(rc.bibtexparser_keys(path))}, bibtool {len(rc.bibtool_keys(path))}, "
              f"BibTeX warnings {len(bt)}, biber warnings {len(bb)}")
        for line in bt + bb:
            print(f"  {line}")
        sync = sync_times(db, vault)
        floor = floor_times([rc.path_of(e) for e in docs.values()])
        print(f"bibliography sync of {len(docs)} files: {sync * 1000:.0f} ms median of 3 "
              f"({sync * 1000 / len(docs):.1f} ms a file); floor (pdfinfo + two pages of pdftotext box layout "
              f"per file, run one after another): {floor * 1000:.0f} ms")
    if args.all:
        paths = sorted(set(glob.glob("/usr/share/doc/**/*.pdf", recursive=True)))
        with tempfile.TemporaryDirectory() as tmp:
            all_entries = [{"file": os.path.relpath(p, rc.DOC)} for p in paths]
            db, vault, docs = rc.import_all(all_entries, tmp, workers=4)
            recs = rc.records(db, vault)
            off_title = off_year = bad_names = remade = 0
            for doc_id, entry in docs.items():
                r = recs[doc_id]
                page = rc.title_page_text(entry)
                notes = []
                if page.strip() and not title_page.shows(page, r["title"]):
                    off_title += 1
                    notes.append("title not on pages 1-2")
                if r["year"] and not re.search(rf"(?<!\d){r['year']}(?!\d)", page) and r["year"] != rc.metadata_year(entry):
                    off_year += 1
                    notes.append("year neither on pages 1-2 nor the file's date")
                if academic_records.outdated(r):
                    remade += 1
                    notes.append("taken for a record of older rules")
                if not all(bib_names.author_ok(a) for a in r["authors"]):
                    bad_names += 1
                    notes.append("authors")
                if notes:
                    print(f"  {entry['file']:70} {r['year']:4} {r['title'][:40]!r}: {'; '.join(notes)}")
            print(f"ALL: {len(docs)} PDFs; titles not on their first two pages {off_title} (many are figures and "
                  f"samples with no title page: their file name stands in); years neither there nor the file's "
                  f"own date {off_year}; records with an author the rules refuse {bad_names}; records the rules would "
                  f"make again {remade} (floor 0)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
