"""Reads the PDF corpus of runtime/tests/pdf_corpus.py as the import reads it and prints, against
pdftotext: in-order character share (lowest, mean; lines with right-to-left letters compared
with pdftotext's text read in the import's order, and also as pdftotext orders them), pages
with a text layer left without blocks (they would go to OCR), repaired pages, and exact-search
recall of phrases that cross a line break, for the whole corpus and per file.

    python3 bench/pdf_text_corpus.py [--pages-per-file N] [--workers N] [--misses]

Without --pages-per-file every page of every file is read.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "runtime"))

from tests import pdf_corpus  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pages-per-file", type=int, default=None)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--misses", action="store_true", help="print the phrases not found and the worst pages")
    args = ap.parse_args()
    entries = pdf_corpus.available()
    if not entries:
        print("no corpus PDF is installed")
        return 1
    started = time.monotonic()
    pages = pdf_corpus.measure(entries, args.pages_per_file, args.workers)
    elapsed = time.monotonic() - started
    for path, _, kind in entries:
        mine = [p for p in pages if p["file"] == path]
        s = pdf_corpus.summary(mine)
        print(f"{kind:4} {os.path.basename(path):40} pages {s['pages']:4} share min {s['min_share']:.4f} "
              f"mean {s['mean_share']:.4f} to-OCR {s['to_ocr']} repaired {s['repaired']} "
              f"recall {s['recall']:.4f} ({s['phrases']})")
    s = pdf_corpus.summary(pages)
    print(f"ALL: {s['files']} files, {s['pages']} pages ({s['pages_with_text']} with a text layer) in {elapsed:.1f} s; "
          f"share min {s['min_share']:.4f} mean {s['mean_share']:.4f} (floors 0.98 / 0.995); "
          f"pages with a text layer left to OCR {s['to_ocr']} (floor 0); repaired {s['repaired']} "
          f"(plain text layer {s['plain']}); measured against pdftotext -raw {s['raw_reference']}; recall {s['recall']:.4f} over {s['phrases']} phrases (floor 0.98)")
    plain = [p["plain_share"] for p in pages if p["has_text"]]
    kinds = {path: kind for path, _, kind in entries}
    rtl = [p["plain_share"] for p in pages if p["has_text"] and kinds[p["file"]] == "rtl"]
    print(f"against pdftotext's own order (lines with right-to-left letters not re-read): share min "
          f"{min(plain):.4f} mean {sum(plain) / len(plain):.4f}"
          + (f"; right-to-left files min {min(rtl):.4f}" if rtl else ""))
    if args.misses:
        for p in sorted(pages, key=lambda p: p["share"] if p["share"] is not None else 1)[:15]:
            print(f"  share {p['share']} {p['file']} p.{p['page']}")
        for p in pages:
            for m in p["missed"]:
                print(f"  missed {os.path.basename(p['file'])} p.{p['page']}: {m!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
