#!/usr/bin/env python3
"""Importing small text files through the browser bridge of the built `vantrel --serve`, the way
the interface does it (create_case, then start_batch_import with every file as one batch, then
the "import-progress" events up to the batch's end), against bare `python3 -c pass` starts.

Each round imports N fresh tiny .txt files into a new project and then times N interpreter
starts, so the two are measured alternately under the same load. The interpreter is the one the
core runs its sidecar with (the vault's .venv/bin/python, pointing at this Python), so both sides
start the same program. Prints the median time per file, the median start and their ratio, and
checks every round: each item completed, in request order, and the project holds N documents.

Usage: python3 bench/import_small_files.py [BUILD_DIR] [--files N] [--rounds R]
                                          [--dump-rows FILE]
  --dump-rows writes the database rows of the first round's import (ids and times left out) as
  JSON, to compare two builds on the same inputs.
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

# Texts with dates, party labels and marks, so that the rules extraction has work to do.
LINES = [
    "原告：张{n}三诉被告：李{n}四借款合同纠纷一案，于2024年3月{d}日立案。",
    "Plaintiff: Acme Holdings filed on 2023-0{m}-1{d} against Defendant: Beta Works.",
    "本页第{n}段文字[无法辨认]，需对照原件（存疑）。",
    "续表：{n} 项数据接上页。",
    "A plain paragraph number {n} without any date or party.",
]


def tiny_text(n):
    d = n % 9 + 1
    m = n % 8 + 1
    return "\n\n".join(line.format(n=n, d=d, m=m) for line in LINES[: 2 + n % 4]) + "\n"


class Core:
    def __init__(self, build, tmp):
        self.vault = os.path.join(tmp, "vault")
        runtime = os.path.join(build, "runtime")
        if not os.path.isdir(runtime):
            runtime = os.path.join(ROOT, "runtime")
        for part in ("core", "engines"):
            shutil.copytree(os.path.join(runtime, part), os.path.join(self.vault, part),
                            ignore=shutil.ignore_patterns("__pycache__"))
        venv_bin = os.path.join(self.vault, ".venv", "bin")
        os.makedirs(venv_bin)
        os.symlink(os.path.realpath(sys.executable), os.path.join(venv_bin, "python"))
        with open(os.path.join(self.vault, ".vantrel.secret.json"), "w", encoding="utf-8") as f:
            json.dump({"onboarding_completed": True, "ui_lang": "zh"}, f)
        home = os.path.join(tmp, "home")
        os.makedirs(home)
        env = dict(os.environ, VANTREL_VAULT_ROOT=self.vault, HOME=home,
                   VANTREL_GATEWAY_BASE="http://127.0.0.1:9")
        for key in ("PM_VAULT_ROOT", "PM_DB_PATH", "VANTREL_DB_PATH", "VANTREL_ENGINE_SCRIPT", "DISPLAY",
                    "WAYLAND_DISPLAY"):
            env.pop(key, None)
        self.proc = subprocess.Popen([os.path.join(build, "vantrel"), "--serve", "--port", "0"], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode().strip()
        m = re.match(r"^serving (http://127\.0\.0\.1:\d+)/\?token=(\S+)$", line)
        if not m:
            self.stop()
            raise RuntimeError(f"unexpected first line from the core: {line!r}")
        self.base, self.token = m.group(1), m.group(2)
        self.events = queue.Queue()
        self._listen()

    def _listen(self):
        resp = urllib.request.urlopen(f"{self.base}/events?token={self.token}", timeout=3600)
        resp.readline()  # ": connected"

        def pump():
            name, data = None, []
            try:
                for raw in resp:
                    line = raw.decode("utf-8").rstrip("\n")
                    if line.startswith("event: "):
                        name = line[7:]
                    elif line.startswith("data: "):
                        data.append(line[6:])
                    elif line == "":
                        if name == "import-progress" and data:
                            self.events.put(json.loads("\n".join(data)))
                        name, data = None, []
            except (OSError, ValueError):
                pass

        threading.Thread(target=pump, daemon=True).start()

    def invoke(self, name, args):
        req = urllib.request.Request(f"{self.base}/invoke/{name}", data=json.dumps(args).encode(),
                                     headers={"X-Vantrel-Token": self.token,
                                              "Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(req, timeout=600) as resp:
            answer = json.loads(resp.read())
        if not answer.get("ok"):
            raise RuntimeError(f"{name}: {answer.get('error')}")
        return answer["value"]

    def db_path(self):
        return os.path.join(self.vault, "out", "vault", "vantrel.db")

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def run_batch(core, req, timeout=3600):
    """Starts a batch import and follows its events to the batch's end: (seconds, its events)."""
    started = time.perf_counter()
    job = core.invoke("start_batch_import", {"req": req})["job_id"]
    seen = []
    while True:
        e = core.events.get(timeout=timeout)
        if e.get("job_id") != job:
            continue
        seen.append(e)
        if e["stage"] in ("batch_completed", "batch_cancelled"):
            return time.perf_counter() - started, seen


def timed_in_folder(folder, run):
    """Seconds run() takes, with `folder` made before and emptied after (a floor's outputs)."""
    os.makedirs(folder, exist_ok=True)
    started = time.perf_counter()
    run()
    elapsed = time.perf_counter() - started
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    return elapsed


def import_round(core, folder, files, round_no):
    """Imports `files` new text files as one batch; answers (seconds, case id)."""
    os.makedirs(folder)
    paths = []
    for i in range(files):
        p = os.path.join(folder, f"note_{round_no:02d}_{i:02d}.txt")
        with open(p, "w", encoding="utf-8") as f:
            f.write(tiny_text(i))
        paths.append(p)
    case = core.invoke("create_case", {"name": f"小文件基准 {round_no}", "securityLevel": "local_only"})
    items = [{"item_id": f"it_{i:02d}", "pdf_path": p, "replace": True} for i, p in enumerate(paths)]
    elapsed, seen = run_batch(core, {"case_id": case["id"], "resume": True, "items": items}, timeout=600)
    check_events(seen, files)
    docs = core.invoke("list_documents", {"caseId": case["id"]})
    if len(docs) != files:
        raise RuntimeError(f"round {round_no}: {len(docs)} documents, expected {files}")
    return elapsed, case["id"]


def check_events(seen, files):
    end = seen[-1]
    if end["stage"] != "batch_completed" or not end["message"].startswith(f"批量任务结束：成功 {files} / {files} 份"):
        raise RuntimeError(f"the batch did not complete every item: {end['message']}")
    order = []
    for e in seen:
        if e["stage"] == "failed":
            raise RuntimeError(f"item {e['item_id']} failed: {e['message']}")
        if e["event"] == "init":
            order.append(e["item_index"])
    if order != list(range(files)):
        raise RuntimeError(f"items started out of order: {order}")
    per_item = {}
    for e in seen[:-1]:
        per_item.setdefault(e["item_index"], []).append(e["event"])
    for idx, events in per_item.items():
        if events[0] != "init" or events[-3:] != ["ingest_start", "extract_start", "item_completed"]:
            raise RuntimeError(f"item {idx} had the events {events}")


def dump_rows(db, case_id, out):
    """The rows the import wrote for the case, ids and times replaced by their order of
    appearance so that two runs can be compared."""
    conn = sqlite3.connect(db)
    conn.row_factory = sqlite3.Row
    ids = {}

    def norm(table, row):
        rec = {}
        for k in row.keys():
            v = row[k]
            if k in ("created_at", "updated_at", "ingested_at", "verified_at"):
                continue
            if isinstance(v, str) and re.match(r"^(raw|doc|pg|blk|evr|pvr|perr|cit|case)_[0-9a-f]{6,}", v):
                v = ids.setdefault(v, f"<{v.split('_')[0]}#{len(ids)}>")
            if k == "file_rel_path" and isinstance(v, str):
                v = re.sub(r"case_[^/]+", "<case>", v)
            rec[k] = v
        return rec

    order = {
        "raw_files": "file_name",
        "documents": "doc_title",
        "pages": "(SELECT doc_title FROM documents d WHERE d.id = pages.doc_id), seq_page_num",
        "blocks": "(SELECT doc_title FROM documents d WHERE d.id = blocks.doc_id), block_index",
        "entities_events": "event_date_sort, event_summary",
        "entities_persons": "name",
        "pending_verifications": "prompt_message",
    }
    result = {}
    for table, by in order.items():
        rows = conn.execute(f"SELECT * FROM {table} WHERE case_id = ? ORDER BY {by}", (case_id,)).fetchall()
        result[table] = [norm(table, r) for r in rows]
    conn.close()
    with open(out, "w", encoding="utf-8") as f:
        json.dump(result, f, ensure_ascii=False, indent=1, sort_keys=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("--files", type=int, default=20)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--dump-rows")
    args = ap.parse_args()
    per_file, starts = [], []
    with tempfile.TemporaryDirectory(prefix="vantrel-import-bench-") as tmp:
        core = Core(args.build, tmp)
        try:
            for r in range(args.rounds):
                elapsed, case_id = import_round(core, os.path.join(tmp, f"files_{r}"), args.files, r)
                per_file.append(elapsed / args.files)
                if r == 0 and args.dump_rows:
                    dump_rows(core.db_path(), case_id, args.dump_rows)
                for _ in range(args.files):
                    t = time.perf_counter()
                    subprocess.run([os.path.realpath(sys.executable), "-c", "pass"], check=True)
                    starts.append(time.perf_counter() - t)
                print(f"round {r + 1}: {elapsed * 1000 / args.files:.1f} ms per file, "
                      f"python3 -c pass {statistics.median(starts[-args.files:]) * 1000:.1f} ms", flush=True)
        finally:
            core.stop()
    a, b = statistics.median(per_file), statistics.median(starts)
    print(f"import of {args.files} tiny .txt files as one batch, median per file over {args.rounds} rounds: "
          f"{a * 1000:.1f} ms")
    print(f"python3 -c pass, median of {len(starts)}: {b * 1000:.1f} ms")
    print(f"ratio {a / b:.2f}x (target 2x)")


if __name__ == "__main__":
    main()
