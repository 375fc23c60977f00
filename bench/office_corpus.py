#!/usr/bin/env python3
"""The whole office corpus (runtime/tests/office_corpus.py: Word files made by LibreOffice from
the manual pages Debian installs, the same pages in legacy encodings written by iconv and
hard-wrapped in UTF-8 (filled by columns or characters, indented with no-break spaces), Word
files with headers, footers, comments and text boxes by LibreOffice and pandoc, workbooks of
Debian upload dates in both date systems and with number formats by LibreOffice and gnumeric)
imported as one batch through the browser bridge of the built `vantrel --serve`, the way the
interface does it.

Prints how the stored text compares with the sources (notes, list items, headings, exact
decodes and their labels, phrases across wrapped lines, date cells, cells as LibreOffice and
gnumeric show them, parts beside the body stored, named or dropped, files stored right whose
pages were put up for review anyway), the same counts of the Word files in LibreOffice's own
text export of them, every file the import refused with its message
(an encoding the decoding rules name no rule for among them), and the import's time per
file of each kind beside its floor: the engines are Python, so a bare `python3 -c pass` per file,
and, for the Word files and workbooks, one LibreOffice start converting all of them to text
(what a user would run to read them without the application).

Usage: python3 bench/office_corpus.py [BUILD_DIR] [--rounds R] [--sample]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.path.insert(0, os.path.join(ROOT, "runtime", "tests"))

import import_small_files as bridge  # noqa: E402
import office_corpus  # noqa: E402


def import_batch(core, paths, round_no):
    """Imports the files as one batch; answers (seconds, case id, {item index: seconds},
    {item index: the message of its failure})."""
    case = core.invoke("create_case", {"name": f"办公文件基准 {round_no}", "securityLevel": "local_only"})
    items = [{"item_id": f"it_{i:03d}", "pdf_path": p, "replace": True} for i, p in enumerate(paths)]
    started = time.perf_counter()
    answer = core.invoke("start_batch_import", {"req": {"case_id": case["id"], "resume": False, "items": items}})
    job = answer["job_id"]
    begun, took, failed = {}, {}, {}
    while True:
        e = core.events.get(timeout=1800)
        if e.get("job_id") != job:
            continue
        now = time.perf_counter()
        if e["event"] == "init":
            begun[e["item_index"]] = now
        elif e["stage"] in ("completed", "failed"):
            took[e["item_index"]] = now - begun.get(e["item_index"], started)
            if e["stage"] == "failed":
                failed[e["item_index"]] = e["message"]
        if e["stage"] in ("batch_completed", "batch_cancelled"):
            break
    return time.perf_counter() - started, case["id"], took, failed


def soffice_floor(files, target, keep=None):
    """Seconds of one LibreOffice start converting the files; with `keep` a folder, the converted
    files are left in it."""
    out = keep or tempfile.mkdtemp(prefix="lo-floor-")
    try:
        t = time.perf_counter()
        office_corpus.soffice(files, target, out)
        return time.perf_counter() - t
    finally:
        if keep is None:
            shutil.rmtree(out, ignore_errors=True)


def libreoffice_text(folder, entry):
    """LibreOffice's text export of a Word file, its white space squeezed; None without one."""
    try:
        with open(os.path.join(folder, os.path.splitext(entry["file"])[0] + ".txt"), encoding="utf-8-sig") as t:
            return office_corpus.squeeze(t.read())
    except OSError:
        return None


def libreoffice_parts(entries, folder):
    """What LibreOffice's text export of each Word file with parts holds of them: (parts found,
    parts); a part counts wherever it stands in the text."""
    found = total = 0
    for f in entries:
        flat = libreoffice_text(folder, f)
        if flat is None:
            continue
        for part in f["expect"]["parts"]:
            total += 1
            found += office_corpus.squeeze(part["text"]) in flat
    return found, total


def libreoffice_counts(entries, folder):
    """What LibreOffice's text export of each Word file holds of it: {file: (paragraphs found,
    paragraphs, notes found, notes)}; a note counts wherever it stands in the text."""
    out = {}
    for f in entries:
        flat = libreoffice_text(folder, f)
        if flat is None:
            continue
        e = f["expect"]
        notes = e["footnotes"] + e["endnotes"]
        out[f["file"]] = (sum(1 for p in e["paragraphs"] if office_corpus.squeeze(p) in flat), len(e["paragraphs"]),
                          sum(1 for n in notes if office_corpus.squeeze(n) in flat), len(notes))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--sample", action="store_true", help="the sample `make test` imports")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="vantrel-office-bench-") as tmp:
        corpus = os.path.join(tmp, "corpus")
        t = time.perf_counter()
        manifest = office_corpus.make(corpus, sample=args.sample)
        print(f"corpus made in {time.perf_counter() - t:.1f} s", flush=True)
        entries = [f for f in manifest["files"] if f["kind"] != "workbook_viewer"]
        paths = [os.path.join(corpus, f["file"]) for f in entries]
        kinds = sorted({f["kind"] for f in entries})
        print(f"{len(paths)} files: " + ", ".join(f"{k} {sum(1 for f in entries if f['kind'] == k)}" for k in kinds))
        core = bridge.Core(args.build, tmp)
        per_kind = {k: [] for k in kinds}
        totals, starts = [], []
        try:
            for r in range(args.rounds):
                elapsed, case_id, took, failed = import_batch(core, paths, r)
                totals.append(elapsed)
                for i, f in enumerate(entries):
                    per_kind[f["kind"]].append(took.get(i, 0.0))
                if r == 0:
                    refused = {entries[i]["file"]: m for i, m in failed.items()}
                    runs = os.path.join(os.path.dirname(core.db_path()), "runs", case_id)
                    result = office_corpus.check(corpus, core.db_path(), case_id, runs)
                for _ in paths:
                    t = time.perf_counter()
                    subprocess.run([os.path.realpath(sys.executable), "-c", "pass"], check=True)
                    starts.append(time.perf_counter() - t)
                print(f"round {r + 1}: {elapsed:.1f} s for {len(paths)} files", flush=True)
        finally:
            core.stop()
        word = [os.path.join(corpus, f["file"]) for f in entries if f["kind"] in ("docx", "docx_parts")]
        books = [os.path.join(corpus, f["file"]) for f in entries if f["kind"] in ("workbook", "workbook_formats")]
        lo_text = os.path.join(tmp, "lo-text")
        os.makedirs(lo_text)
        lo_word = soffice_floor(word, "txt:Text (encoded):UTF8", keep=lo_text) if word else 0.0
        lo = libreoffice_counts([f for f in entries if f["kind"] == "docx"], lo_text)
        lo_parts = libreoffice_parts([f for f in entries if f["kind"] == "docx_parts"], lo_text)
        lo_books = soffice_floor(books, "csv") if books else 0.0

    t = result["totals"]

    def share(found, of):
        return f"{t[found]} / {t[of]}" + (f" ({t[found] / t[of]:.4f})" if t[of] else "")

    print("\nstored text against the sources:")
    print(f"  footnotes and endnotes      {share('notes_found', 'notes')}")
    print(f"  paragraphs of Word files    {share('paragraphs_found', 'paragraphs')}")
    print(f"  list items with markers     {share('items_found', 'items')}")
    print(f"  headings with their level   {share('headings_found', 'headings')}")
    print(f"  encoded files read exactly  {share('encoded_exact', 'encoded')}, labels right {t['labels_right']}")
    print(f"  phrases across wrapped lines {share('phrases_found', 'phrases')}")
    print(f"  date cells as dates         {share('date_cells_found', 'date_cells')}")
    print(f"  cells as LibreOffice shows  {share('format_cells_as_shown', 'format_cells')}")
    print(f"  cells as gnumeric shows     {share('gnumeric_cells_as_shown', 'gnumeric_cells')}")
    print(f"  phrases across filled lines {share('filled_phrases_found', 'filled_phrases')}")
    print(f"  no-break-space indents      {share('nbsp_same_blocks', 'nbsp_files')} stored as the space-indented page")
    print(f"  parts beside the body       {t['parts']}: stored as their own blocks {t['parts_stored']}, "
          f"named for review {t['parts_named']}, dropped without a word {t['parts_dropped']}")
    print(f"  files stored right          {t['files_right']}, their pages put up for review {t['good_pages_listed']}")
    print(f"  files not stored            {t['missing_files']} (in encodings without a rule: "
          f"{t['outside_rules'] - t['outside_rules_stored']} of {t['outside_rules']}; stored anyway: {t['outside_rules_stored']})")
    for name, message in sorted(refused.items()):
        print(f"    refused {name}: {' '.join(message.split())[:200]}")
    if lo:
        found, of, nfound, nof = (sum(v[i] for v in lo.values()) for i in range(4))
        print(f"LibreOffice's text export of the {len(lo)} Word files: paragraphs {found} / {of}, "
              f"footnotes and endnotes {nfound} / {nof}")
    if lo_parts[1]:
        print(f"LibreOffice's text export of the Word files with parts: headers, footers, comments and text boxes "
              f"{lo_parts[0]} / {lo_parts[1]}")
    for row in result["files"]:
        if row.get("missed") or row.get("exact") is False or row.get("missing"):
            print("   ", json.dumps(row, ensure_ascii=False)[:300])
    start = statistics.median(starts)
    print(f"\nimport time per file (medians of {args.rounds} rounds) against python3 -c pass ({start * 1000:.0f} ms):")
    for k in kinds:
        m = statistics.median(per_kind[k])
        print(f"  {k:9s} {m * 1000:7.0f} ms  ({m / start:.2f}x)")
    print(f"whole batch: {statistics.median(totals):.1f} s for {len(paths)} files, "
          f"{statistics.median(totals) / len(paths) * 1000:.0f} ms per file")
    if word:
        print(f"LibreOffice converting the {len(word)} Word files to text in one start: {lo_word:.1f} s "
              f"({lo_word / len(word) * 1000:.0f} ms per file)")
    if books:
        print(f"LibreOffice converting the {len(books)} workbooks to CSV in one start: {lo_books:.1f} s "
              f"({lo_books / len(books) * 1000:.0f} ms per file)")


if __name__ == "__main__":
    main()
