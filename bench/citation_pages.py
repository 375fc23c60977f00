#!/usr/bin/env python3
"""Right and wrong citations of each kind on two reports made with XeLaTeX at run time (see
runtime/tests/citation_pages.py): quotations across a page break past a note of two digits, a
note that goes on onto the next page, and a running head; quotations in each quotation mark.
Prints, per kind, how many right ones were verified and how many wrong ones were; the cases the
gate judged wrongly; the time the checks took.

    python3 bench/citation_pages.py [--limit N]
"""

import argparse
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "runtime"))

from tests import citation_corpus as corpus  # noqa: E402
from tests import citation_pages as pages  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--limit", type=int, default=None, help="cases of each side of each kind (default: all)")
    args = ap.parse_args()
    if not corpus.reports_available():
        print("xelatex, ctex, pdftotext or the texts the reports are made of are missing")
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        started = time.monotonic()
        reports = pages.Reports(tmp)
        built = time.monotonic() - started
        cases = dict(reports.across_cases())
        cases.update(reports.mark_cases())
        started = time.monotonic()
        counts, bad = pages.tally(reports, cases, args.limit)
        checked = time.monotonic() - started
        total = {"right": 0, "right_refused": 0, "wrong": 0, "wrong_verified": 0}
        print(f"{'kind':18} {'right':>6} {'refused':>8} {'wrong':>6} {'passed':>7}  outcomes")
        for kind, got in counts.items():
            right = sum(got["right"].values())
            wrong = sum(got["wrong"].values())
            refused = right - got["right"].get("verified", 0)
            passed = got["wrong"].get("verified", 0)
            total["right"] += right
            total["right_refused"] += refused
            total["wrong"] += wrong
            total["wrong_verified"] += passed
            print(f"{kind:18} {right:6} {refused:8} {wrong:6} {passed:7}  {json.dumps(got, ensure_ascii=False)}")
        print(f"ALL: {total['right']} right citations, {total['right_refused']} refused; {total['wrong']} wrong "
              f"citations, {total['wrong_verified']} verified (false passes)")
        for kind, side, text, states in bad:
            print(f"  {kind} {side}: {text[:160]} -> {states}")
        pdfs = {zh: d.source.page_count for zh, d in reports.docs.items()}
        print(f"reports: English {pdfs[False]} pages, Chinese {pdfs[True]} pages, built and imported in {built:.1f} s; "
              f"{sum(sum(g['right'].values()) + sum(g['wrong'].values()) for g in counts.values())} checks "
              f"in {checked:.1f} s")
    return 0 if not bad else 2


if __name__ == "__main__":
    sys.exit(main())
