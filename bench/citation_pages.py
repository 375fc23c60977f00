#!/usr/bin/env python3
"""Right and wrong citations of each kind on two reports made with XeLaTeX at run time (see
runtime/tests/citation_pages.py), and on the same two with their notes set in the body's size
(the kinds marked "(notes in body size)"): quotations across a page break past a note of two
digits, a note that goes on onto the next page, and a running head; quotations in each quotation
mark. Prints, per kind, how many right ones were refused and how many wrong ones were verified
(false passes); the cases the gate judged wrongly; the time the checks took.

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
from tests.citation_pages import BODY_SIZE  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--limit", type=int, default=None, help="cases of each side of each kind (default: all)")
    args = ap.parse_args()
    if not corpus.reports_available():
        print("xelatex, ctex, pdftotext or the texts the reports are made of are missing")
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        counts, bad, built, checked, sizes = {}, [], {}, 0.0, {}
        for body_size in (False, True):
            started = time.monotonic()
            reports = pages.Reports(os.path.join(tmp, "body" if body_size else "small"), body_size)
            built[body_size] = time.monotonic() - started
            cases = dict(reports.across_cases())
            cases.update(reports.mark_cases())
            started = time.monotonic()
            got, wrongly = pages.tally(reports, cases, args.limit)
            checked += time.monotonic() - started
            counts.update(got)
            bad += wrongly
            sizes[body_size] = {zh: d.source.page_count for zh, d in reports.docs.items()}
        total = {"right": 0, "right_refused": 0, "wrong": 0, "wrong_verified": 0}
        print(f"{'kind':38} {'right':>6} {'refused':>8} {'wrong':>6} {'passed':>7}  outcomes")
        for kind, got in counts.items():
            right = sum(got["right"].values())
            wrong = sum(got["wrong"].values())
            refused = right - got["right"].get("verified", 0)
            passed = got["wrong"].get("verified", 0)
            total["right"] += right
            total["right_refused"] += refused
            total["wrong"] += wrong
            total["wrong_verified"] += passed
            print(f"{kind:38} {right:6} {refused:8} {wrong:6} {passed:7}  {json.dumps(got, ensure_ascii=False)}")
        print(f"ALL: {total['right']} right citations, {total['right_refused']} refused; {total['wrong']} wrong "
              f"citations, {total['wrong_verified']} verified (false passes)")
        for kind, side, text, states in bad:
            print(f"  {kind} {side}: {text[:160]} -> {states}")
        for body_size, pdfs in sizes.items():
            print(f"reports{BODY_SIZE if body_size else ''}: English {pdfs[False]} pages, Chinese {pdfs[True]} pages, "
                  f"built and imported in {built[body_size]:.1f} s")
        print(f"{sum(sum(g['right'].values()) + sum(g['wrong'].values()) for g in counts.values())} checks "
              f"in {checked:.1f} s")
    return 0 if not bad else 2


if __name__ == "__main__":
    sys.exit(main())
