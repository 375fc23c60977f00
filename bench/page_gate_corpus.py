"""The page gate over every page of the PDF manuals TeX Live installs (Chinese, Japanese, Korean,
Greek, Cyrillic, Persian, Vietnamese, Western languages...): the text layer of each page as
pdftotext reads it, judged as the store judges a page's text. Prints the pages that fail by file
and cause, and the totals: on these manuals only the pages whose layer is gibberish should fail
(the Russian manual's Type 3 fonts); a good page listed is a fault of the gate.

  python3 bench/page_gate_corpus.py [--root DIR] [--jobs N] [--show N]
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys
from collections import Counter

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "runtime"))
from core import page_gate  # noqa: E402

ROOT = "/usr/share/doc/texlive-doc"


def pages_of(pdf):
    try:
        out = subprocess.run(["pdftotext", "-enc", "UTF-8", pdf, "-"], capture_output=True, timeout=300).stdout
    except subprocess.TimeoutExpired:
        return []
    return out.decode("utf-8", "replace").split("\f")


def judge_file(pdf):
    failed = []
    pages = pages_of(pdf)
    for num, text in enumerate(pages, 1):
        verdict = page_gate.judge(text)
        if verdict is not None:
            failed.append((num, verdict.cause, " ".join(text.split())[:80]))
    return pdf, len(pages), failed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=ROOT)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--show", type=int, default=2)
    args = ap.parse_args()
    pdfs = sorted(os.path.join(d, f) for d, _, fs in os.walk(args.root) for f in fs if f.lower().endswith(".pdf"))
    pages = failed_pages = 0
    causes = Counter()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for pdf, n, failed in pool.map(judge_file, pdfs):
            pages += n
            failed_pages += len(failed)
            if failed:
                causes.update(c for _, c, _ in failed)
                print(f"{os.path.relpath(pdf, args.root)}: {len(failed)} of {n} pages fail "
                      f"({', '.join(f'{c} {k}' for c, k in Counter(c for _, c, _ in failed).items())})")
                for num, cause, text in failed[:args.show]:
                    print(f"    p{num} {cause}: {text}")
    print(f"{len(pdfs)} files, {pages} pages, {failed_pages} fail: {dict(causes)}")


if __name__ == "__main__":
    main()
