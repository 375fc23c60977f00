#!/usr/bin/env python3
"""Importing the pages of a real text PDF through the browser bridge of the built
`vantrel --serve` (create_case, start_batch_import with one item and a page selection, then the
"import-progress" events up to the batch's end), against the floor of its two page tools: one
`pdftoppm -r 300 -jpeg` and then one `pdftotext -bbox-layout` over the same pages, one process
each, one after the other.

Each round imports the pages into a new project and then times the floor, so the two are
measured alternately under the same load. Prints the median import time, the median floor,
pages per second of each and their ratio, and checks every round: the item completed with the
number of pages asked for. Run it under `taskset -c 0-3` to measure on four cores.

Usage: python3 bench/import_pdf_pages.py [BUILD_DIR] [--pdf FILE] [--pages N] [--rounds R]
  The PDF defaults to the 175-page manual of a Chinese LaTeX package that TeX Live installs.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from import_small_files import ROOT, Core, run_batch, timed_in_folder  # noqa: E402

DEFAULT_PDF = "/usr/share/doc/texlive-doc/latex/ctex/ctex.pdf"


def import_round(core, pdf, pages, round_no):
    case = core.invoke("create_case", {"name": f"PDF 页面基准 {round_no}", "securityLevel": "local_only"})
    items = [{"item_id": "it_0", "pdf_path": pdf, "pages": f"1-{pages}", "replace": True}]
    elapsed, seen = run_batch(core, {"case_id": case["id"], "resume": False, "items": items})
    failed = [e for e in seen if e["stage"] == "failed"]
    if failed:
        raise RuntimeError(f"the import failed: {failed[0]['message']}")
    done = sum(1 for e in seen if e["event"] == "page_done")
    if not seen[-1]["message"].startswith("批量任务结束：成功 1 / 1 份") or done != pages:
        raise RuntimeError(f"round {round_no}: {done} pages done; {seen[-1]['message']}")
    return elapsed


def floor_round(pdf, pages, tmp):
    out = os.path.join(tmp, "floor")

    def run():
        subprocess.run(["pdftoppm", "-r", "300", "-jpeg", "-f", "1", "-l", str(pages), pdf, os.path.join(out, "p")],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["pdftotext", "-bbox-layout", "-f", "1", "-l", str(pages), pdf, os.path.join(out, "t.html")],
                       check=True)
    return timed_in_folder(out, run)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("--pdf", default=DEFAULT_PDF)
    ap.add_argument("--pages", type=int, default=100)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="pdf-bench-") as tmp:
        core = Core(os.path.abspath(args.build), tmp)
        try:
            imports, floors = [], []
            for r in range(args.rounds):
                imports.append(import_round(core, args.pdf, args.pages, r))
                floors.append(floor_round(args.pdf, args.pages, tmp))
                print(f"round {r}: import {imports[-1]:.2f} s, floor {floors[-1]:.2f} s", flush=True)
        finally:
            core.stop()
    imp, flo = statistics.median(imports), statistics.median(floors)
    print(f"{args.pages} pages of {os.path.basename(args.pdf)}, cpus {len(os.sched_getaffinity(0))}")
    print(f"import  median {imp:.2f} s  ({args.pages / imp:.1f} pages/s)")
    print(f"floor   median {flo:.2f} s  ({args.pages / flo:.1f} pages/s)")
    print(f"ratio   {imp / flo:.2f}x")


if __name__ == "__main__":
    main()
