"""Imports the whole corpus of runtime/tests/import_corpus.py (documents made at run time from
real text that Debian installs: browser-printed manuals, scans turned and noised, image-only
PDFs at 200 dpi, two-column articles with a figure that takes the renderer over ten seconds) as
the core imports a file, and prints for every document and for every kind: how well the stored text holds
the source beside the tool the import wraps (pdftotext; tesseract run directly on the same
image), spaces between CJK characters per 1,000 characters (stored, tool, source), the pages
lost, left without their image, repaired and read by OCR, whether any page was reported passed
that does not hold its text, and the seconds of the import beside those of its tools run
directly (pdftotext -bbox-layout and pdftoppm over the whole file; tesseract once per image).

    python3 bench/import_corpus.py [--kinds browser,scan,image_pdf,journal,gibberish,sandwich,tiff,notes]
                                   [--only NAME,...] [--workers N] [--page-seconds S] [--gibberish-pages A-B]

The kinds of pages the page check judges: "gibberish", the Russian manual TeX Live installs
(Type 3 fonts without a map to text; its source is its text layer's codes read as Windows-1251)
and a page made with the same fault; "sandwich", scans tesseract read and drew its reading over
invisibly, upright and read sideways (its tool is that layer); "tiff", multi-page TIFFs of scans;
"notes", a PDF with a sticky note, a free-text note and a form value. For these it prints too the
pages passed with text that does not read, the pages read as Cyrillic, the pages and parts of the
source not stored and not named.

--only keeps the documents whose name (as printed: "zhlipsum-p3-sideways", "journal-en") is
listed, or whose entry is: "zhlipsum-p3" keeps its five scans and its image-only PDF.
--page-seconds imports the journals under a shorter time bound a page than the engine's own (5
puts the figure's page past it, which then keeps its text without its image).

Documents are imported one after another, each with the engine's `workers` runs of pages; the
load average is printed before and after.
"""

import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "runtime"))
os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "runtime"))

from tests import import_corpus as ic  # noqa: E402


def median(values):
    values = sorted(values)
    if not values:
        return 0.0
    mid = len(values) // 2
    return values[mid] if len(values) % 2 else (values[mid - 1] + values[mid]) / 2


def totals(figures):
    pages = sum(f["pages"] for f in figures)
    seconds = sum(f["seconds"] for f in figures)
    tool = [f["tool_seconds"] for f in figures if f["tool_seconds"] is not None]
    return {
        "documents": len(figures), "pages": pages,
        "share": sum(f["share"] for f in figures) / len(figures), "tool_share": sum(f["tool_share"] for f in figures) / len(figures),
        "min_margin": min(f["share"] - f["tool_share"] for f in figures),
        "worse": [f["name"] for f in figures if f["share"] < f["tool_share"] - 0.01],
        "cjk_spaces": median([f["cjk_spaces"] for f in figures]), "tool_cjk_spaces": median([f["tool_cjk_spaces"] for f in figures]),
        "source_cjk_spaces": median([f["source_cjk_spaces"] for f in figures]),
        "lost": sum(f["lost"] for f in figures), "imageless": sum(f["imageless"] for f in figures),
        "repaired": sum(f["repaired"] for f in figures), "ocr": sum(f["ocr"] for f in figures),
        "passed_wrong": sum(len(f["passed_wrong"]) for f in figures),
        "unreadable": sum(f["unreadable"] for f in figures),
        "left_out": sum(p["count"] for f in figures for p in f["left_out"]),
        "listed": sum(len(f["listed"]) for f in figures),
        "unlisted": sum(len(set(f["flagged"]) - set(f["listed"])) for f in figures),
        "not_nfc": [f["name"] for f in figures if not f["nfc"]],
        "bare_outline": sum(len(f["bare_outline"]) for f in figures),
        "seconds": seconds, "tool_seconds": sum(tool) if tool else None,
        "per_page": seconds / pages if pages else 0.0,
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kinds", default="browser,scan,image_pdf,journal,gibberish,sandwich,tiff,notes")
    ap.add_argument("--gibberish-pages", default=None, help="pages of the Russian manual to import (all when left out)")
    ap.add_argument("--only", default="", help="names of documents or entries to keep (all when empty)")
    ap.add_argument("--workers", type=int, default=2, help="the engine's runs of pages at once")
    ap.add_argument("--page-seconds", default=None, help="the journals' time bound a page (the engine's own when left out)")
    args = ap.parse_args()
    only = {n.strip() for n in args.only.split(",") if n.strip()}

    def chosen(*names):
        return not only or any(n in only for n in names)

    missing = ic.have_tools()
    if missing:
        print(f"tools missing: {missing}")
        return 1
    kinds = args.kinds.split(",")
    ic.WORKERS = args.workers
    print(f"load average before: {' '.join(f'{v:.1f}' for v in os.getloadavg())}", flush=True)
    started = time.monotonic()
    figures = []
    with tempfile.TemporaryDirectory() as folder:
        vault = ic.Vault(folder)

        def add(f):
            figures.append(f)
            extra = {k: f[k] for k in ("layer_share", "cyrillic_pages", "tesseract_share", "source_pages", "parts_stored")
                     if k in f}
            print(ic.summary_line(f) + f"  unreadable {f['unreadable']} passed-wrong {len(f['passed_wrong'])} "
                  f"listed {len(f['listed'])} left out {f['left_out']} {extra}", flush=True)

        if "browser" in kinds:
            for e in ic.available(ic.BROWSER):
                if chosen(e[0]):
                    add(ic.measure_browser(e, folder, vault))
        if "scan" in kinds:
            for e in ic.available(ic.SCANS):
                for spoil in ic.SPOILS:
                    if chosen(e[0], f"{e[0]}-{spoil[0]}"):
                        add(ic.measure_scan(e, spoil, folder, vault))
        if "image_pdf" in kinds:
            for e in ic.available(ic.SCANS):
                if chosen(e[0]):
                    add(ic.measure_image_pdf(e, folder, vault))
        if "journal" in kinds:
            for e in ic.available(ic.JOURNALS):
                if chosen(e[0]):
                    add(ic.measure_journal(e, folder, vault, page_seconds=args.page_seconds))
        if "gibberish" in kinds:
            if chosen("type3-ru"):
                add(ic.measure_type3(folder, vault))
            for e in ic.available(ic.GIBBERISH):
                if chosen(e[0]):
                    add(ic.measure_gibberish(e, folder, vault, pages=args.gibberish_pages))
        if "sandwich" in kinds:
            for e in ic.available(ic.SANDWICHES):
                for turned in (False, True):
                    if chosen(e[0], f"{e[0]}-sandwich" + ("-turned" if turned else "")):
                        add(ic.measure_sandwich(e, folder, vault, turned=turned))
        if "tiff" in kinds:
            for e in ic.available(ic.TIFFS):
                if chosen(e[0]):
                    add(ic.measure_tiff(e, folder, vault))
        if "notes" in kinds and chosen("notes"):
            add(ic.measure_notes(folder, vault))
    print()
    for kind in kinds + ["all"]:
        mine = [f for f in figures if kind in ("all", f["kind"])]
        if not mine:
            continue
        t = totals(mine)
        tools = "n/a" if t["tool_seconds"] is None else f"{t['tool_seconds']:.1f} s"
        print(f"{kind:9} {t['documents']:3} documents, {t['pages']:4} pages: holds the source {t['share']:.3f} "
              f"(tool {t['tool_share']:.3f}; lowest margin {t['min_margin']:+.3f}; worse than the tool: {t['worse'] or 'none'}); "
              f"CJK spaces/1000 median {t['cjk_spaces']:.1f} (tool {t['tool_cjk_spaces']:.1f}, source {t['source_cjk_spaces']:.1f}); "
              f"pages lost {t['lost']}, without image {t['imageless']}, repaired {t['repaired']}, read by OCR {t['ocr']}; "
              f"passed but wrong {t['passed_wrong']}, to check but unlisted {t['unlisted']}; listed {t['listed']} "
              f"(unreadable text {t['unreadable']}); parts not stored (named) {t['left_out']}; not NFC {t['not_nfc'] or 'none'}; "
              f"bare outline numbers {t['bare_outline']}; import {t['seconds']:.1f} s ({t['per_page']:.2f} s a page) "
              f"beside the tools' {tools}")
    print(f"\nload average after: {' '.join(f'{v:.1f}' for v in os.getloadavg())}; {time.monotonic() - started:.0f} s in all")
    return 0


if __name__ == "__main__":
    sys.exit(main())
