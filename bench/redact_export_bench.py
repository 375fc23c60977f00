#!/usr/bin/env python3
"""Redacted export of a large project: `redact-export --mode single_md` of a 200,000-block
project with 1,000 enabled dictionary entries, against the same export with none.

    python3 bench/redact_export_bench.py [--blocks 200000] [--entries 1000] [--runs 3] [--project PATH]
                                         [--against RUNTIME] [--other-scripts SHARE]

Uses the project database of bench/make_search_project.py (built or reused), copied so the
original stays untouched (one copy with the entries, one without), each brought up to the
stand-in's schema. After one untimed export of each copy, the two exports run in turn, RUNS
times each. With --against (another runtime folder, e.g. a copy of runtime/ from an earlier
commit), both runtimes export the same copies, alternating within every round. With
--other-scripts, that share of the entries are persons' names in Latin (with marks), Cyrillic and
Arabic letters, each of which the matching reads in many forms and spellings. Prints the
median wall time of each export, their ratio (target: within 2x), the same of the CPU time the
exports used, every run's wall and CPU time, and the load average before and after.
"""

import argparse
import os
import random
import resource
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
RUNTIME = os.path.join(os.path.dirname(HERE), "runtime")
sys.path.insert(0, HERE)
sys.path.insert(0, RUNTIME)

import make_search_project as gen  # noqa: E402
from core import redaction  # noqa: E402

SURNAMES = "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈"
GOAL = 2.0  # the export with entries within twice the export without, in wall and in CPU time
GIVEN = "伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华玉兰萍红建文辉力晨宇浩然子轩梓涵一诺欣怡"


LATIN_GIVEN = ["Hans", "Anna", "José", "Søren", "Wei", "John", "Marie", "Jürgen", "Åsa", "Chloé"]
LATIN_FAMILY = (["Mül", "Schrö", "Gar", "Øs", "Zha", "Smi", "Du", "Strö", "Naka", "Kowa"],
                ["ler", "der", "cía", "ter", "ng", "th", "bois", "m", "mura", "lski"])
CYRILLIC = (["Иван", "Пётр", "Анна", "Ольга"], ["Ива", "Пет", "Смир", "Кузне", "Соко", "Попо"],
            ["нов", "ров", "нова", "цова", "лов", "ва"], ["Иванович", "Петровна"])
ARABIC = (["محمد", "أحمد", "فاطمة"], ["الأ", "الح", "الع", "الن"], ["حمد", "سن", "لي", "جار"])


def other_script_name(rng):
    """A person's name in Latin letters with marks, in Cyrillic with a patronymic, or in Arabic."""
    kind = rng.random()
    if kind < 0.5:
        head, tail = LATIN_FAMILY
        return f"{rng.choice(LATIN_GIVEN)} {rng.choice('ABCDEFGHJK')}. {rng.choice(head)}{rng.choice(tail)}"
    if kind < 0.8:
        given, head, tail, patronymic = CYRILLIC
        return f"{rng.choice(head)}{rng.choice(tail)} {rng.choice(given)} {rng.choice(patronymic)}"
    given, head, tail = ARABIC
    return f"{rng.choice(given)} {rng.choice(head)}{rng.choice(tail)}"


def entries(n, rng, other_scripts=0.0):
    texts = list(dict.fromkeys(gen.TERMS + gen.PARTIES))
    while len(texts) < int(n * other_scripts):
        name = other_script_name(rng)
        if name not in texts:
            texts.append(name)
    while len(texts) < n:
        name = rng.choice(SURNAMES) + "".join(rng.choice(GIVEN) for _ in range(rng.choice((1, 2))))
        if name not in texts:
            texts.append(name)
    taken = set()
    rows = []
    for t in texts[:n]:
        token = redaction.new_token("person", t, taken)
        taken.add(token)
        rows.append(("red_" + uuid.uuid4().hex[:12], gen.CASE_ID, "person", t, token))
    return rows


def export_once(db, out, runtime=RUNTIME):
    env = dict(os.environ, PYTHONUTF8="1", PYTHONIOENCODING="utf-8")
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    proc = subprocess.run([sys.executable, "-m", "core.cli", "--db", db, "redact-export", "--case-id", gen.CASE_ID,
                           "--mode", "single_md", "--output", out], cwd=runtime, env=env, capture_output=True)
    elapsed = time.monotonic() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if proc.returncode != 0:
        sys.exit(proc.stderr.decode("utf-8", "replace"))
    return elapsed, after.ru_utime + after.ru_stime - used.ru_utime - used.ru_stime


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--blocks", type=int, default=200_000)
    p.add_argument("--entries", type=int, default=1000)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--project", help="project database to make or reuse (default: make_search_project.py's)")
    p.add_argument("--against", help="another runtime folder, run alternating with this one")
    p.add_argument("--other-scripts", type=float, default=0.0,
                   help="share of the entries that are names in Latin, Cyrillic and Arabic letters")
    a = p.parse_args()
    runtimes = {"this": RUNTIME}
    if a.against:
        runtimes["against"] = os.path.abspath(a.against)
    make = [sys.executable, os.path.join(HERE, "make_search_project.py"), "--blocks", str(a.blocks)]
    if a.project:
        make += ["--out", a.project]
    made = subprocess.run(make, check=True, capture_output=True)
    source = made.stdout.decode().strip().splitlines()[-1]
    with tempfile.TemporaryDirectory() as tmp:
        dbs = {}
        for kind in ("none", "full"):
            dbs[kind] = os.path.join(tmp, f"{kind}.db")
            # A copy through SQLite's backup, reading the shared database without writing to it.
            src = sqlite3.connect(f"file:{source}?mode=ro", uri=True)
            conn = sqlite3.connect(dbs[kind])
            src.backup(conn)
            src.close()
            # A project made before a table was added gets it, as the core's migration would.
            with open(os.path.join(RUNTIME, "core", "schema.sql"), encoding="utf-8") as f:
                conn.executescript(f.read())
            conn.execute("DELETE FROM case_redaction_entries WHERE case_id = ?", (gen.CASE_ID,))
            if kind == "full":
                conn.executemany("INSERT INTO case_redaction_entries (id, case_id, category, original_text, token,"
                                 " enabled, source) VALUES (?, ?, ?, ?, ?, 1, 'manual')",
                                 entries(a.entries, random.Random(7), a.other_scripts))
            conn.commit()
            conn.close()
        outs = {kind: os.path.join(tmp, f"{kind}.md") for kind in dbs}
        for kind in dbs:  # untimed: the first export with entries numbers the forms it meets
            export_once(dbs[kind], outs[kind])
        load_before = os.getloadavg()
        times = {(rt, kind): [] for rt in runtimes for kind in dbs}
        for _ in range(a.runs):
            for rt, folder in runtimes.items():
                for kind in ("none", "full"):
                    times[rt, kind].append(export_once(dbs[kind], outs[kind], folder))
        load_after = os.getloadavg()
        size_none, size_full = os.path.getsize(outs["none"]), os.path.getsize(outs["full"])
    for rt, folder in runtimes.items():
        wall = {kind: [w for w, _ in times[rt, kind]] for kind in dbs}
        cpu = {kind: statistics.median(c for _, c in times[rt, kind]) for kind in dbs}
        m0, m1 = statistics.median(wall["none"]), statistics.median(wall["full"])
        ratio, cpu_ratio = m1 / m0, cpu["full"] / cpu["none"]
        print(f"{folder}: single_md export, {a.blocks} blocks: no entries {m0:.2f} s ({size_none / 1e6:.1f} MB), "
              f"{a.entries} enabled entries {m1:.2f} s ({size_full / 1e6:.1f} MB), ratio {ratio:.2f}x "
              f"(goal <= {GOAL:g}x{'' if ratio <= GOAL else ', OVER'}); "
              f"CPU {cpu['none']:.2f} s against {cpu['full']:.2f} s ({cpu_ratio:.2f}x, goal <= {GOAL:g}x"
              f"{'' if cpu_ratio <= GOAL else ', OVER'}); "
              f"runs {' '.join(f'{x:.2f}' for x in wall['none'])} / {' '.join(f'{x:.2f}' for x in wall['full'])}; "
              f"CPU runs {' '.join(f'{c:.2f}' for _, c in times[rt, 'none'])} / "
              f"{' '.join(f'{c:.2f}' for _, c in times[rt, 'full'])}")
    print(f"load average {load_before[0]:.1f} before, {load_after[0]:.1f} after")


if __name__ == "__main__":
    main()
