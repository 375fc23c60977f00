#!/usr/bin/env python3
"""Word export of a 200-page Markdown manuscript: the sidecar verb deliverable-export-markdown
(Markdown -> pandoc JSON -> images as alt text -> .docx, written atomically, scholar card at the
head) against pandoc alone (Markdown -> .docx). Reports the median of RUNS runs of each.
Usage: python3 bench/word_export_bench.py [RUNS]"""

import json
import os
import resource
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed(argv, stdin=None, cwd=None):
    """(wall seconds, CPU seconds of the child and everything it started)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(argv, input=stdin, cwd=cwd, check=True, capture_output=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    with tempfile.TemporaryDirectory() as tmp:
        vault = os.path.join(tmp, "vault")
        shutil.copytree(os.path.join(ROOT, "runtime", "core"), os.path.join(vault, "core"))
        db = os.path.join(vault, "out", "vault", "vantrel.db")
        sys.path.insert(0, os.path.join(ROOT, "runtime"))
        from core import store
        conn = store.connect(db)
        conn.execute("INSERT INTO cases (id, name) VALUES ('case_bench', '基准')")
        conn.close()
        md = os.path.join(tmp, "long.md")
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_long_markdown.py"), md, "200"], check=True)
        with open(md, encoding="utf-8") as f:
            text = f.read()
        config = json.dumps({"doc_kind": "literature_review", "title": "基准", "content_markdown": text,
                             "lawyer_profile": {"lawyer_name": "林研"}}).encode("utf-8")
        ours, alone = [], []
        for i in range(runs):
            out = os.path.join(tmp, f"ours{i}.docx")
            ours.append(timed([sys.executable, "-m", "core.cli", "--db", db, "--vault-root", vault,
                               "deliverable-export-markdown", "--case-id", "case_bench", "--output", out,
                               "--config-stdin"], config, cwd=vault))
            alone.append(timed(["pandoc", "-f", "markdown", "-t", "docx", "-o", os.path.join(tmp, f"p{i}.docx"), md]))
        print(f"200-page Markdown ({len(text) // 1024} KiB) to Word, median of {runs} (wall / CPU):")
        for name, k in (("wall", 0), ("CPU", 1)):
            a = statistics.median(t[k] for t in ours)
            b = statistics.median(t[k] for t in alone)
            print(f"  {name:4}  export verb {a * 1000:7.0f} ms   pandoc alone {b * 1000:7.0f} ms   "
                  f"ratio {a / b:.2f}x (target 1.3x)")


if __name__ == "__main__":
    main()
