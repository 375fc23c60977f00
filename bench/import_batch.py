#!/usr/bin/env python3
"""A batch of many small real PDFs, and one large one, imported through the browser bridge of the
built `vantrel --serve`, each against the floor of the page tools the import runs.

1. The batch: 40 small PDFs (3 to 12 pages) that TeX Live installs under /usr/share/doc or
   /usr/share/texlive, other than those the runtime's tests and the other benches read, imported
   as one batch (create_case, start_batch_import, the "import-progress" events up to the
   batch's end). Its floor: the same tools page by page, `workers` at a time by `xargs -P`: for
   every page `pdftotext -bbox-layout` and `pdftoppm -jpeg` at the settings' DPI, as the import
   runs them.
2. The large PDF: pages 1-100 of the ctex manual as one item, against one `pdftoppm -r 300
   -jpeg` and one `pdftotext -bbox-layout` over the same pages, one after the other (the floor
   of bench/import_pdf_pages.py).
3. The peak memory of the whole process tree of the core while the batch runs: the sum of the
   resident sizes of the core and every process below it (an upper bound: pages shared between
   forked interpreters count once per process), sampled every 20 ms, and the same sum of the
   proportional sizes (PSS, shared pages divided among their sharers).

Each round imports into a new project, then times the floor, so that both are measured under the
same load. Every round is checked: every item completed, each item's events in order (its first
event "init", its last three "ingest_start", "extract_start", "item_completed"), and the project
holds one document per item with the pages of its PDF. With --compare the batch is imported once
more at workers 1 and the stored rows (ids and times left out, the bibliographic keys compared as
one set: keys told apart by a letter get it in the order the documents are stored) must be the
same.

With --others the batch is the next 40 such PDFs in path order, none of those the bench lists by
default (other producers' PDFs than the bench was tuned on).

Usage: python3 bench/import_batch.py [BUILD_DIR] [--files N] [--others] [--rounds R] [--workers W]
                                     [--skip-large] [--compare] [--keep-rows FILE]
"""

import argparse
import json
import os
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from import_small_files import ROOT, Core, check_events, run_batch, timed_in_folder  # noqa: E402
import import_pdf_pages  # noqa: E402

SEARCH = ("/usr/share/doc/texlive-doc", "/usr/share/texlive")
GOAL_BATCH = 1.3
GOAL_LARGE = 1.0


def used_elsewhere():
    """The PDFs the runtime's tests and the other benches read from the system, as the path
    fragments they name them by ("latex/ctex/ctex.pdf")."""
    found = set()
    for folder in (os.path.join(ROOT, "runtime", "tests"), os.path.join(ROOT, "tests"), os.path.join(ROOT, "bench")):
        for base, _dirs, files in os.walk(folder):
            for f in files:
                if not f.endswith((".py", ".json", ".cpp", ".h", ".mjs", ".ts")) or f == "import_batch.py":
                    continue
                try:
                    with open(os.path.join(base, f), encoding="utf-8", errors="replace") as fh:
                        found.update(re.findall(r"[\w.+-]+/[\w./+-]*\.pdf", fh.read()))
                except OSError:
                    pass
    return found


def page_count(path):
    try:
        out = subprocess.run(["pdfinfo", path], capture_output=True, timeout=30).stdout.decode("utf-8", "replace")
    except (OSError, subprocess.SubprocessError):
        return 0
    m = re.search(r"^Pages:\s+(\d+)", out, re.M)
    if not m or "Encrypted:       yes" in out:
        return 0
    return int(m.group(1))


def choose_pdfs(count, after=0):
    """`count` PDFs of 3 to 12 pages, the first in path order after the first `after` of them,
    one per base name."""
    skip = used_elsewhere()
    seen, chosen = set(), []

    def skipped(path):
        return any(path.endswith("/" + frag.lstrip("/")) or path == frag for frag in skip)

    for root in SEARCH:
        for base, dirs, files in os.walk(root):
            dirs.sort()
            for f in sorted(files):
                if not f.lower().endswith(".pdf") or f in seen:
                    continue
                path = os.path.join(base, f)
                if os.path.islink(path) or skipped(path):
                    continue
                n = page_count(path)
                if 3 <= n <= 12 and not any(c.isspace() for c in path):
                    seen.add(f)
                    chosen.append((path, n))
                    if len(chosen) == after + count:
                        return chosen[after:]
    raise SystemExit(f"only {len(chosen)} PDFs of 3-12 pages found under {', '.join(SEARCH)}")


class TreeMemory:
    """Samples the summed RSS and PSS of a process and everything below it."""

    def __init__(self, pid):
        self.pid, self.peak_rss, self.peak_pss, self.peak_procs = pid, 0, 0, 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    @staticmethod
    def _children():
        kids = {}
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                with open(f"/proc/{name}/stat") as f:
                    stat = f.read()
                ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            except (OSError, ValueError):
                continue
            kids.setdefault(ppid, []).append(int(name))
        return kids

    def _sample(self):
        kids = self._children()
        todo, tree = [self.pid], []
        while todo:
            p = todo.pop()
            tree.append(p)
            todo.extend(kids.get(p, []))
        rss = pss = 0
        for p in tree:
            try:
                with open(f"/proc/{p}/smaps_rollup") as f:
                    for line in f:
                        if line.startswith("Rss:"):
                            rss += int(line.split()[1]) * 1024
                        elif line.startswith("Pss:"):
                            pss += int(line.split()[1]) * 1024
            except OSError:
                pass
        self.peak_rss = max(self.peak_rss, rss)
        self.peak_pss = max(self.peak_pss, pss)
        self.peak_procs = max(self.peak_procs, len(tree))

    def _run(self):
        while not self._stop.is_set():
            self._sample()
            self._stop.wait(0.02)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def stored_rows(db, case_id, out):
    """What the import stored for the project, with every id replaced by what it names (a file
    by its name, a document by its title, a page by its number in it, a block by its index on
    that page) and the project and times left out, each table's rows sorted: two imports of the
    same files compare equal exactly when they stored the same."""
    conn = sqlite3.connect(db)
    conn.row_factory = sqlite3.Row
    names = {}
    for r in conn.execute("SELECT id, file_name FROM raw_files WHERE case_id = ?", (case_id,)):
        names[r["id"]] = f"<file {r['file_name']}>"
    for r in conn.execute("SELECT id, doc_title FROM documents WHERE case_id = ?", (case_id,)):
        names[r["id"]] = f"<doc {r['doc_title']}>"
    for r in conn.execute("SELECT p.id, d.doc_title, p.seq_page_num FROM pages p JOIN documents d ON d.id = p.doc_id"
                          " WHERE p.case_id = ?", (case_id,)):
        names[r["id"]] = f"<page {r['doc_title']} {r['seq_page_num']}>"
    for r in conn.execute("SELECT b.id, d.doc_title, p.seq_page_num, b.block_index FROM blocks b"
                          " JOIN pages p ON p.id = b.page_id JOIN documents d ON d.id = b.doc_id"
                          " WHERE b.case_id = ?", (case_id,)):
        names[r["id"]] = f"<block {r['doc_title']} {r['seq_page_num']} {r['block_index']}>"
    result = {}
    # Documents whose keys differ only by the letter that tells them apart get those letters in
    # the order they are stored, which is the order their readings end: the keys are compared as
    # one set, the records without them.
    result["cite_keys"] = sorted(r[0] for r in conn.execute(
        "SELECT cite_key FROM academic_citations WHERE case_id = ?", (case_id,)))
    for table in ("raw_files", "documents", "pages", "blocks", "entities_events", "entities_persons",
                  "pending_verifications", "academic_citations"):
        rows = []
        for row in conn.execute(f"SELECT * FROM {table} WHERE case_id = ?", (case_id,)):
            rec = {}
            for k in row.keys():
                v = row[k]
                if k in ("id", "case_id") or k.endswith("_at") or (table == "academic_citations" and k == "cite_key"):
                    continue
                if isinstance(v, str):
                    v = names.get(v, re.sub(r"case_[0-9a-f]+", "<case>", v))
                rec[k] = v
            rows.append(json.dumps(rec, ensure_ascii=False, sort_keys=True))
        result[table] = sorted(rows)
    # The search form each block is indexed by, and whether it is folded yet.
    result["blocks_search"] = sorted(
        json.dumps([names.get(r[0]), r[1], r[2]], ensure_ascii=False)
        for r in conn.execute("SELECT b.id, s.search_text, s.folded FROM blocks b JOIN blocks_search s"
                              " ON s.block_rowid = b.rowid WHERE b.case_id = ?", (case_id,)))
    conn.close()
    with open(out, "w", encoding="utf-8") as f:
        json.dump(result, f, ensure_ascii=False, indent=1)


def set_workers(core, workers):
    core.invoke("update_settings", {"payload": {"workers": workers}})
    got = core.invoke("get_settings", {})
    have = got.get("workers") if isinstance(got, dict) else None
    if have != workers:
        raise RuntimeError(f"the settings hold workers {have}, not {workers}")
    return got


def batch_round(core, pdfs, round_no, memory=False):
    case = core.invoke("create_case", {"name": f"批量基准 {round_no}", "securityLevel": "local_only"})
    items = [{"item_id": f"it_{i:02d}", "pdf_path": p, "replace": True} for i, (p, _n) in enumerate(pdfs)]
    mem = TreeMemory(core.proc.pid) if memory else None
    if mem:
        mem.__enter__()
    try:
        elapsed, seen = run_batch(core, {"case_id": case["id"], "resume": False, "items": items})
    finally:
        if mem:
            mem.__exit__()
    check_batch(core, case["id"], seen, pdfs)
    return elapsed, case["id"], mem


def check_batch(core, case_id, seen, pdfs):
    n = len(pdfs)
    check_events(seen, n)
    per_item = {}
    for e in seen[:-1]:
        per_item.setdefault(e["item_index"], []).append(e["event"])
    for idx in range(n):
        done = [e for e in per_item.get(idx, []) if e == "page_done"]
        if len(done) != pdfs[idx][1]:
            raise RuntimeError(f"item {idx}: {len(done)} pages done of {pdfs[idx][1]}")
    docs = core.invoke("list_documents", {"caseId": case_id})
    if len(docs) != n:
        raise RuntimeError(f"{len(docs)} documents, expected {n}")


def tools_floor(pdfs, workers, dpi, tmp):
    """Every page of every PDF through the import's two page tools, `workers` runs at a time by
    `xargs -P` (one tool run a line of its job list)."""
    out = os.path.join(tmp, "floor")
    jobs = []
    for i, (path, n) in enumerate(pdfs):
        for page in range(1, n + 1):
            jobs.append(["pdftotext", "-bbox-layout", "-f", str(page), "-l", str(page), path,
                         os.path.join(out, f"{i}-{page}.html")])
            jobs.append(["pdftoppm", "-r", str(dpi), "-jpeg", "-jpegopt", "quality=90", "-f", str(page),
                         "-l", str(page), path, os.path.join(out, f"{i}-{page}")])
    return timed_xargs(jobs, workers, out, tmp)


def timed_xargs(jobs, workers, out, tmp, env=()):
    """Seconds `xargs -P workers` takes to run the tool runs `jobs` (argument lists, no argument
    holding white space), each with the variables `env` ("NAME=value"), `out` made before and
    emptied after."""
    listing = os.path.join(tmp, "floor-jobs.txt")
    with open(listing, "w", encoding="utf-8") as f:
        f.write("".join(" ".join(a) + "\n" for a in jobs))

    def run():
        with open(listing, "rb") as f:
            r = subprocess.run(["xargs", "-P", str(workers), "-L", "1", "env", *env], stdin=f,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if r.returncode != 0:
            raise RuntimeError(f"a tool run failed (xargs exit {r.returncode})")
    return timed_in_folder(out, run)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("--files", type=int, default=40)
    ap.add_argument("--others", action="store_true",
                    help="the next --files PDFs in path order, none of those the bench lists by default")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--workers", type=int, default=5)
    ap.add_argument("--large-pages", type=int, default=100)
    ap.add_argument("--skip-large", action="store_true")
    ap.add_argument("--compare", action="store_true")
    ap.add_argument("--keep-rows", help="with --compare: where to keep the stored rows of the batch, to compare builds")
    args = ap.parse_args()
    pdfs = choose_pdfs(args.files, after=args.files if args.others else 0)
    total_pages = sum(n for _p, n in pdfs)
    print(f"batch: {len(pdfs)} PDFs, {total_pages} pages; workers {args.workers}; "
          f"nproc {os.cpu_count()}, cpus here {len(os.sched_getaffinity(0))}", flush=True)
    print("load before: " + subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip(), flush=True)
    with tempfile.TemporaryDirectory(prefix="vantrel-batch-bench-") as tmp:
        core = Core(os.path.abspath(args.build), tmp)
        try:
            settings = set_workers(core, args.workers)
            dpi = settings.get("dpi") or 300
            imports, floors, mems = [], [], []
            first_case = None
            for r in range(args.rounds):
                elapsed, case_id, mem = batch_round(core, pdfs, r, memory=True)
                first_case = first_case or case_id
                imports.append(elapsed)
                mems.append(mem)
                floors.append(tools_floor(pdfs, args.workers, dpi, tmp))
                print(f"round {r}: batch {elapsed:.2f} s, tools {floors[-1]:.2f} s, "
                      f"tree peak RSS {mem.peak_rss / 2**20:.0f} MiB, PSS {mem.peak_pss / 2**20:.0f} MiB, "
                      f"{mem.peak_procs} processes", flush=True)
            large = None
            if not args.skip_large:
                li, lf = [], []
                for r in range(args.rounds):
                    li.append(import_pdf_pages.import_round(core, import_pdf_pages.DEFAULT_PDF, args.large_pages, r))
                    lf.append(import_pdf_pages.floor_round(import_pdf_pages.DEFAULT_PDF, args.large_pages, tmp))
                    print(f"round {r}: {args.large_pages}-page PDF {li[-1]:.2f} s, tools {lf[-1]:.2f} s", flush=True)
                large = (statistics.median(li), statistics.median(lf))
            same = None
            if args.compare:
                stored_rows(core.db_path(), first_case, os.path.join(tmp, "side_by_side.json"))
                set_workers(core, 1)
                one, case_one, _ = batch_round(core, pdfs, "w1")
                stored_rows(core.db_path(), case_one, os.path.join(tmp, "one_by_one.json"))
                with open(os.path.join(tmp, "side_by_side.json"), "rb") as a, \
                        open(os.path.join(tmp, "one_by_one.json"), "rb") as b:
                    same = a.read() == b.read()
                if args.keep_rows:
                    shutil.copy(os.path.join(tmp, "side_by_side.json"), args.keep_rows)
                if not same:
                    for name in ("side_by_side.json", "one_by_one.json"):
                        shutil.copy(os.path.join(tmp, name), os.path.join(tempfile.gettempdir(), "import_batch_" + name))
                print(f"workers 1: batch {one:.2f} s", flush=True)
                set_workers(core, args.workers)
        finally:
            core.stop()
    imp, flo = statistics.median(imports), statistics.median(floors)
    print("load after: " + subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    print(f"batch of {len(pdfs)} PDFs ({total_pages} pages), median of {args.rounds}: import {imp:.2f} s "
          f"({total_pages / imp:.1f} pages/s), tools {args.workers} at a time {flo:.2f} s; "
          f"ratio {imp / flo:.2f}x (goal <= {GOAL_BATCH}x)")
    if large:
        print(f"{args.large_pages}-page PDF, median: import {large[0]:.2f} s, tools {large[1]:.2f} s; "
              f"ratio {large[0] / large[1]:.2f}x (goal <= {GOAL_LARGE}x)")
    print(f"peak memory of the core's process tree during the batch: RSS {max(m.peak_rss for m in mems) / 2**20:.0f} MiB, "
          f"PSS {max(m.peak_pss for m in mems) / 2**20:.0f} MiB, up to {max(m.peak_procs for m in mems)} processes "
          f"(bound: workers x 512 MiB per tool = {args.workers * 512} MiB)")
    if same is not None:
        print("stored rows at workers {} and at workers 1: {}".format(args.workers, "the same" if same else "DIFFERENT"))
        if not same:
            print(f"the rows are in {tempfile.gettempdir()}/import_batch_*.json")
            sys.exit(1)


if __name__ == "__main__":
    main()
