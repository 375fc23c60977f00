#!/usr/bin/env python3
"""Word export of a 200-page Markdown manuscript: the sidecar verb deliverable-export-markdown
(Markdown -> .docx, images as alt text and raw TeX as text where the text holds any, by a filter
in the pandoc run that reads it and a second run that writes the .docx from its JSON; written
atomically, scholar card at the head) against pandoc alone (Markdown ->
.docx), for the manuscript as it is and with an image and a raw TeX command on every page (the
cleaned path). Reports the median and range of RUNS runs of each, run in turn (the sidecar with its compiled modules kept, as on a user's machine), and the load average.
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


def timed(argv, stdin=None, cwd=None, env=None):
    """(wall seconds, CPU seconds of the child and everything it started)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(argv, input=stdin, cwd=cwd, env=env, check=True, capture_output=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def span(times, k):
    """The range of the runs' figure `k`, in milliseconds."""
    return f"{min(t[k] for t in times) * 1000:.0f}-{max(t[k] for t in times) * 1000:.0f}"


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
        plain = os.path.join(tmp, "long.md")
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_long_markdown.py"), plain, "200"],
                       check=True)
        with open(plain, encoding="utf-8") as f:
            text = f.read()
        cleaned = os.path.join(tmp, "long-images.md")
        with open(cleaned, "w", encoding="utf-8") as f:
            f.write(text.replace("\n## 第", "\n![插图](figure.png) 见 \\ref{fig}\n\n## 第"))
        # The sidecar as it runs on a user's machine: its modules compiled at the first start and
        # kept, whatever this shell asks (a test environment may ask for no compiled files).
        verb_env = {k: v for k, v in os.environ.items() if k != "PYTHONDONTWRITEBYTECODE"}
        verb_env["PYTHONPYCACHEPREFIX"] = os.path.join(tmp, "pycache")
        load = os.getloadavg()[0]
        for label, md in (("as it is", plain), ("with an image and raw TeX on every page", cleaned)):
            with open(md, encoding="utf-8") as f:
                body = f.read()
            config = json.dumps({"doc_kind": "literature_review", "title": "基准", "content_markdown": body,
                                 "lawyer_profile": {"lawyer_name": "林研"}}).encode("utf-8")
            ours, alone = [], []
            for i in range(runs):
                out = os.path.join(tmp, f"ours{i}.docx")
                ours.append(timed([sys.executable, "-m", "core.cli", "--db", db, "--vault-root", vault,
                                   "deliverable-export-markdown", "--case-id", "case_bench", "--output", out,
                                   "--config-stdin"], config, cwd=vault, env=verb_env))
                alone.append(timed(["pandoc", "-f", "markdown", "-t", "docx", "-o",
                                    os.path.join(tmp, f"p{i}.docx"), md]))
            print(f"200-page Markdown ({len(body) // 1024} KiB) {label} to Word, median of {runs} (wall / CPU):")
            for name, k in (("wall", 0), ("CPU", 1)):
                a = statistics.median(t[k] for t in ours)
                b = statistics.median(t[k] for t in alone)
                print(f"  {name:4}  export verb {a * 1000:7.0f} ms ({span(ours, k)})   pandoc alone {b * 1000:7.0f} ms "
                      f"({span(alone, k)})   ratio {a / b:.2f}x (target 1.3x)")
        print(f"load average {load:.1f} before, {os.getloadavg()[0]:.1f} after, on {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
