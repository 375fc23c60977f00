#!/usr/bin/env python3
"""A batch of page scans imported through the browser bridge of the built `vantrel --serve`,
against tesseract run on the same images with the same languages, as many at a time.

The scans: 30 pages of PDF manuals TeX Live installs (English and Chinese, none the tests read),
rendered to 300 dpi greyscale PNG images by pdftoppm, each one image file as a scanner gives it.
The batch: the 30 images as one import at the settings' `workers`. Its floor: for every image one
`tesseract IMAGE OUT -l chi_sim+eng tsv` (the languages the import reads a page of Latin or Han
script in, one thread a run as the import runs it), `workers` at a time by `xargs -P`.

Each round imports into a new project, then times the floor, so that both are measured under the
same load; every round is checked (every item completed, one document per image). Prints the
medians and their ratio.

Usage: python3 bench/import_scans.py [BUILD_DIR] [--scans N] [--rounds R] [--workers W]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from import_small_files import ROOT, Core, run_batch  # noqa: E402
from import_batch import page_count, set_workers, timed_xargs, used_elsewhere  # noqa: E402

GOAL = 1.2
DPI = 300
LANGS = "chi_sim+eng"
SOURCES = ("/usr/share/texlive/texmf-dist/doc/latex/ctex", "/usr/share/doc/texlive-doc/latex",
           "/usr/share/texlive/texmf-dist/doc/latex")


def choose_pages(count):
    """`count` (pdf, page) pairs: the second and third page of PDF manuals in path order, no PDF
    the tests or other benches read, half of them from the Chinese folder when it has enough."""
    skip = used_elsewhere()
    chosen = []
    for root in SOURCES:
        for base, dirs, files in os.walk(root):
            dirs.sort()
            for f in sorted(files):
                path = os.path.join(base, f)
                if not f.endswith(".pdf") or os.path.islink(path) or any(c.isspace() for c in path):
                    continue
                if any(path.endswith("/" + frag.lstrip("/")) for frag in skip):
                    continue
                if page_count(path) < 4 or any(p == path for p, _ in chosen):
                    continue
                chosen += [(path, 2), (path, 3)]
                if len(chosen) >= count or (root == SOURCES[0] and len(chosen) >= count // 2):
                    break
            if len(chosen) >= count or (root == SOURCES[0] and len(chosen) >= count // 2):
                break
    if len(chosen) < count:
        raise SystemExit(f"only {len(chosen)} pages found")
    return chosen[:count]


def render(pages, folder):
    os.makedirs(folder, exist_ok=True)
    out = []
    for i, (pdf, n) in enumerate(pages):
        stem = os.path.join(folder, f"scan_{i:02d}")
        subprocess.run(["pdftoppm", "-r", str(DPI), "-gray", "-png", "-singlefile", "-f", str(n), "-l", str(n), pdf, stem],
                       check=True)
        out.append(stem + ".png")
    return out


def tesseract_floor(images, workers, tmp):
    out = os.path.join(tmp, "floor")
    jobs = [["tesseract", img, os.path.join(out, f"o{i}"), "-l", LANGS, "tsv"] for i, img in enumerate(images)]
    return timed_xargs(jobs, workers, out, tmp, env=("OMP_THREAD_LIMIT=1",))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("--scans", type=int, default=30)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--workers", type=int, default=5)
    args = ap.parse_args()
    print(f"{args.scans} scans at {DPI} dpi, workers {args.workers}; cpus here {len(os.sched_getaffinity(0))}", flush=True)
    print("load before: " + subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip(), flush=True)
    with tempfile.TemporaryDirectory(prefix="vantrel-scan-bench-") as tmp:
        images = render(choose_pages(args.scans), os.path.join(tmp, "scans"))
        core = Core(os.path.abspath(args.build), tmp)
        try:
            set_workers(core, args.workers)
            imports, floors = [], []
            for r in range(args.rounds):
                case = core.invoke("create_case", {"name": f"扫描基准 {r}", "securityLevel": "local_only"})
                items = [{"item_id": f"it_{i:02d}", "pdf_path": p} for i, p in enumerate(images)]
                elapsed, seen = run_batch(core, {"case_id": case["id"], "resume": False, "items": items})
                end = seen[-1]
                if not end["message"].startswith(f"批量任务结束：成功 {len(images)} / {len(images)} 份"):
                    raise RuntimeError(f"the batch did not complete every scan: {end['message']}")
                docs = core.invoke("list_documents", {"caseId": case["id"]})
                if len(docs) != len(images):
                    raise RuntimeError(f"{len(docs)} documents, expected {len(images)}")
                imports.append(elapsed)
                floors.append(tesseract_floor(images, args.workers, tmp))
                print(f"round {r}: batch {imports[-1]:.2f} s, tesseract {args.workers} at a time {floors[-1]:.2f} s", flush=True)
        finally:
            core.stop()
    imp, flo = statistics.median(imports), statistics.median(floors)
    print("load after: " + subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    print(f"{len(images)} scans, median of {args.rounds}: import {imp:.2f} s ({imp / len(images):.2f} s a scan), "
          f"tesseract {args.workers} at a time {flo:.2f} s; ratio {imp / flo:.2f}x (goal <= {GOAL}x)")


if __name__ == "__main__":
    main()
