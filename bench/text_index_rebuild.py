#!/usr/bin/env python3
"""An import while a project's text indexes are rebuilt, against the same import without the
rebuild; the rebuild's own time and the write-ahead log it leaves. Real cores (`vantrel --serve`)
on copies of a project made by bench/make_search_project.py, asked through the browser bridge as
the interface asks.

The project is taken in one of two states that make a core rebuild its text indexes at start:
"removed" (the search form, the trigram and the character-gram index dropped, with their views
and triggers: nothing to search with until the rebuild ends) and "earlier" (the one trigram index
over the block text that the first releases made, which searches use meanwhile). Each round, in
turn: a core on a copy of the whole project imports one small text file (the floor); a core on a
copy of the project in that state imports the same file right after its start, while the rebuild
runs. An import is timed from the request to its "batch_completed" event. The rebuild is timed
from the core's start to its "done" report, and the write-ahead log's size is read while the
core still runs (its largest size during the rebuild, and right after it). Prints medians with
their ranges, the ratio to the floor (goal <= 2x) and the load average before and after.

Usage: python3 bench/text_index_rebuild.py [--build BUILD] [--rounds R] [--state removed|earlier]
       PROJECT_DB
"""

import argparse
import json
import os
import queue
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASE = "case_bench"
EARLIER = os.path.join(ROOT, "tests", "data", "earlier_text_indexes.sql")


class Core:
    """A core on its own vault and database copy, with its events read as they come."""

    def __init__(self, build, tmp, db):
        self.vault = os.path.join(tmp, "vault")
        home = os.path.join(tmp, "home")
        os.makedirs(home, exist_ok=True)
        if not os.path.isdir(self.vault):
            for part in ("core", "engines"):
                shutil.copytree(os.path.join(build, "runtime", part), os.path.join(self.vault, part),
                                ignore=shutil.ignore_patterns("__pycache__"))
            with open(os.path.join(self.vault, ".vantrel.secret.json"), "w") as f:
                json.dump({"onboarding_completed": True, "ui_lang": "zh"}, f)
        env = dict(os.environ, VANTREL_VAULT_ROOT=self.vault, VANTREL_DB_PATH=db, HOME=home,
                   VANTREL_GATEWAY_BASE="http://127.0.0.1:9")
        for key in ("PM_VAULT_ROOT", "PM_DB_PATH", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(key, None)
        self.started = time.perf_counter()
        self.proc = subprocess.Popen([os.path.join(build, "vantrel"), "--serve", "--port", "0"], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode().strip()
        m = re.match(r"^serving (http://127\.0\.0\.1:\d+)/\?token=(\S+)$", line)
        if not m:
            self.proc.kill()
            raise RuntimeError(f"unexpected first line from the core: {line!r}")
        self.base, self.token = m.group(1), m.group(2)
        self.events = queue.Queue()
        threading.Thread(target=self._listen, daemon=True).start()

    def _listen(self):
        try:
            with urllib.request.urlopen(f"{self.base}/events?token={self.token}", timeout=3600) as r:
                name, data = None, []
                for raw in r:
                    line = raw.decode().rstrip("\n")
                    if line.startswith("event: "):
                        name = line[7:]
                    elif line.startswith("data: "):
                        data.append(line[6:])
                    elif line == "":
                        if data:
                            self.events.put((time.perf_counter(), name, json.loads("\n".join(data))))
                        name, data = None, []
        except OSError:
            pass

    def invoke(self, command, args):
        req = urllib.request.Request(f"{self.base}/invoke/{command}", data=json.dumps(args).encode(),
                                     headers={"X-Vantrel-Token": self.token, "Content-Type": "application/json"},
                                     method="POST")
        with urllib.request.urlopen(req, timeout=3600) as resp:
            answer = json.loads(resp.read())
        if not answer.get("ok"):
            raise RuntimeError(f"{command}: {json.dumps(answer, ensure_ascii=False)[:300]}")
        return answer["value"]

    def end(self):
        self.proc.terminate()
        self.proc.wait(120)


def wal_size(db):
    try:
        return os.path.getsize(db + "-wal")
    except OSError:
        return 0


def one_run(build, tmp, source, note, rebuilding):
    """One core on a fresh copy of `source`: the import's seconds, and with a rebuild its seconds,
    the largest log during it and the log right after it."""
    db = os.path.join(tmp, "db", "vantrel.db")
    shutil.rmtree(os.path.dirname(db), ignore_errors=True)
    os.makedirs(os.path.dirname(db))
    shutil.copyfile(source, db)
    core = Core(build, tmp, db)
    try:
        t0 = time.perf_counter()
        core.invoke("start_batch_import", {"req": {"case_id": CASE, "items": [{"pdf_path": note}]}})
        imported = rebuilt = None
        largest = after = 0
        deadline = time.perf_counter() + 3600
        while time.perf_counter() < deadline and (imported is None or (rebuilding and rebuilt is None)):
            largest = max(largest, wal_size(db))
            try:
                at, name, e = core.events.get(timeout=0.05)
            except queue.Empty:
                continue
            if name == "import-progress" and e.get("stage") in ("batch_completed", "batch_cancelled"):
                imported = at - t0
            if name == "search-index-progress" and e.get("stage") == "failed":
                raise RuntimeError(f"the rebuild failed: {e}")
            if name == "search-index-progress" and e.get("stage") == "done" and rebuilding and rebuilt is None:
                rebuilt = at - core.started
                time.sleep(0.2)
                after = wal_size(db)
        if imported is None or (rebuilding and rebuilt is None):
            raise RuntimeError("the import or the rebuild never ended")
        return imported, rebuilt, largest, after
    finally:
        core.end()


def make_state(source, state, out):
    shutil.copyfile(source, out)
    conn = sqlite3.connect(out)
    try:
        with open(EARLIER, encoding="utf-8") as f:
            script = f.read()
        if state == "removed":
            script += "\nDROP TRIGGER blocks_fts_after_insert; DROP TRIGGER blocks_fts_after_delete;" \
                      " DROP TRIGGER blocks_fts_after_update; DROP TABLE blocks_fts;"
        conn.executescript(script)
        conn.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    finally:
        conn.close()


def fmt(values, unit=" s", scale=1.0, digits=1):
    vals = [v * scale for v in values]
    return f"{statistics.median(vals):.{digits}f}{unit} ({min(vals):.{digits}f}-{max(vals):.{digits}f})"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--state", choices=("removed", "earlier"), default="removed")
    p.add_argument("db")
    args = p.parse_args()
    conn = sqlite3.connect(f"file:{args.db}?mode=ro", uri=True)
    blocks = conn.execute("SELECT COUNT(*) FROM blocks").fetchone()[0]
    conn.close()
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(args.db))) as scratch:
        base = os.path.join(scratch, "rebuilding.db")
        make_state(args.db, args.state, base)
        note = os.path.join(scratch, "note.txt")
        with open(note, "w", encoding="utf-8") as f:
            f.write("借款合同约定年利率，逾期支付违约金。\n")
        load_before = os.getloadavg()
        floors, during, rebuilds, largest, after = [], [], [], [], []
        for r in range(args.rounds):
            floors.append(one_run(args.build, os.path.join(scratch, "plain"), args.db, note, False)[0])
            imported, rebuilt, big, left = one_run(args.build, os.path.join(scratch, "rb"), base, note, True)
            during.append(imported)
            rebuilds.append(rebuilt)
            largest.append(big)
            after.append(left)
            print(f"round {r + 1}: import {floors[-1]:.2f} s alone, {imported:.2f} s during the rebuild "
                  f"({imported / floors[-1]:.2f}x); rebuild {rebuilt:.1f} s, log at most "
                  f"{big / 2**20:.1f} MiB, {left / 2**20:.2f} MiB after", flush=True)
        load_after = os.getloadavg()
    ratios = [d / f for d, f in zip(during, floors)]
    print(f"{blocks:,} blocks, indexes {args.state}: import during the rebuild {fmt(during)} against "
          f"{fmt(floors)} alone: {statistics.median(ratios):.2f}x ({min(ratios):.2f}-{max(ratios):.2f}x; "
          f"goal <= 2x); rebuild {fmt(rebuilds)}; write-ahead log at most {fmt(largest, ' MiB', 2**-20)}, "
          f"after it {fmt(after, ' MiB', 2**-20, 2)}; load average {load_before[0]:.1f} before, "
          f"{load_after[0]:.1f} after, on {os.cpu_count()} cores")


if __name__ == "__main__":
    sys.exit(main())
