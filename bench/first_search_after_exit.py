#!/usr/bin/env python3
"""The first meaning search of a new core, when the core before it was ended right after its own
first meaning search: by SIGTERM (as a logout, `kill` or a service manager ends it) and by
SIGKILL (a crash). Real cores (`vantrel --serve`) on a copy of each project made by
bench/make_search_project.py, asked through the browser bridge as the interface asks.

For each project and each way of ending, R rounds of: a fresh copy of the database with no copy
of its vectors on disk; core A answers one meaning search and is ended at once; core B is
started and its first meaning search is timed. The floor is a warm search of core B (its fifth).
Prints medians with their ranges, the goal (<= 500 ms at 1,000,000 blocks after SIGTERM), and
whether B found the copy A left.

Usage: python3 bench/first_search_after_exit.py [--build BUILD] [--rounds R] DB...
"""

import argparse
import json
import os
import re
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASE = "case_bench"
QUERY = "借款合同 违约金"


class Core:
    def __init__(self, build, vault, db, home):
        env = dict(os.environ, VANTREL_VAULT_ROOT=vault, VANTREL_DB_PATH=db, HOME=home,
                   VANTREL_GATEWAY_BASE="http://127.0.0.1:9")
        for key in ("PM_VAULT_ROOT", "PM_DB_PATH", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(key, None)
        self.proc = subprocess.Popen([os.path.join(build, "vantrel"), "--serve", "--port", "0"], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode().strip()
        m = re.match(r"^serving (http://127\.0\.0\.1:\d+)/\?token=(\S+)$", line)
        if not m:
            self.proc.kill()
            raise RuntimeError(f"unexpected first line from the core: {line!r}")
        self.base, self.token = m.group(1), m.group(2)

    def search(self):
        args = {"caseId": CASE, "query": QUERY, "mode": "semantic", "limit": 40}
        req = urllib.request.Request(f"{self.base}/invoke/search_evidence", data=json.dumps(args).encode(),
                                     headers={"X-Vantrel-Token": self.token, "Content-Type": "application/json"},
                                     method="POST")
        t0 = time.perf_counter()
        with urllib.request.urlopen(req, timeout=600) as resp:
            answer = json.loads(resp.read())
        ms = (time.perf_counter() - t0) * 1000
        if not answer.get("ok") or not answer["value"]["hits"]:
            raise RuntimeError(f"search_evidence: {json.dumps(answer, ensure_ascii=False)[:300]}")
        return ms

    def end(self, sig):
        self.proc.send_signal(sig)
        self.proc.wait(120)


def copies(db):
    folder = db + ".vectors"  # where the core keeps the copies of a database's vectors
    return sorted(n for n in os.listdir(folder) if ".vcopy" in n) if os.path.isdir(folder) else []


def rounds(build, given, sig, count, tmp):
    firsts, floors, found = [], [], 0
    vault = os.path.join(tmp, "vault")
    home = os.path.join(tmp, "home")
    for _ in range(count):
        shutil.rmtree(tmp, ignore_errors=True)
        os.makedirs(home)
        runtime = os.path.join(build, "runtime")
        for part in ("core", "engines"):
            shutil.copytree(os.path.join(runtime, part), os.path.join(vault, part),
                            ignore=shutil.ignore_patterns("__pycache__"))
        db = os.path.join(tmp, "db", "vantrel.db")
        os.makedirs(os.path.dirname(db))
        shutil.copyfile(given, db)
        a = Core(build, vault, db, home)
        a.search()
        a.end(sig)
        if any(".tmp-" not in n for n in copies(db)):
            found += 1
        b = Core(build, vault, db, home)
        firsts.append(b.search())
        for _ in range(4):
            floor = b.search()
        floors.append(floor)
        b.end(signal.SIGTERM)
    return firsts, floors, found


def blocks_of(db):
    conn = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
    try:
        return conn.execute("SELECT COUNT(*) FROM block_vectors").fetchone()[0]
    finally:
        conn.close()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("dbs", nargs="+")
    args = p.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        for given in args.dbs:
            n = blocks_of(given)
            for name, sig in (("SIGTERM", signal.SIGTERM), ("SIGKILL", signal.SIGKILL)):
                firsts, floors, found = rounds(args.build, given, sig, args.rounds, os.path.join(scratch, "r"))
                goal = " (goal <= 500 ms at 1,000,000 after SIGTERM)" if sig == signal.SIGTERM else ""
                print(f"{n:>9,} blocks, the core before ended by {name}: first search "
                      f"{statistics.median(firsts):8.1f} ms ({min(firsts):.1f}-{max(firsts):.1f}){goal}; "
                      f"floor, a warm search {statistics.median(floors):.1f} ms; "
                      f"a whole copy left in {found} of {len(firsts)} rounds", flush=True)


if __name__ == "__main__":
    sys.exit(main())
