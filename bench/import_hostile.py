#!/usr/bin/env python3
"""A batch of hostile files, with good ones among them, imported through the browser bridge of the
built `vantrel --serve`: whether the batch ends, how long it takes, the peak memory of the core's
process tree and how many events it sends.

The batch: one file of each hostile kind tests/importing/fixtures/make_hostile_files.py makes at
full scale (a 30,000-page empty PDF, a page drawing a 60,000 x 60,000 image, images declaring
60,000 x 60,000 pixels, a WAV whose header lies, a 1,000,000-row workbook, broken, empty and
expanding files, a pipe, a folder and a device under importable names), six small real PDFs that
TeX Live installs, a Word file pandoc writes and a text file; then a copy of a good PDF that is
deleted as soon as the batch has started (missing at its turn), and a stale cloud placeholder
(an iCloud stub whose file never arrives). Each item is laid at its own place in the batch, the
large ones first.

Prints the time to the batch's end (or that it did not end within --limit seconds), the peak RSS
and PSS of the whole process tree, the events sent (in all, per item, the most for one item),
every item's last stage and event, and checks: every item has one last stage (completed,
needs_attention, failed or cancelled), the good files are stored, the deleted one is reported
missing at once (not as a cloud placeholder), and the placeholder ends by its time bound.

Usage: python3 bench/import_hostile.py [BUILD_DIR] [--workers W] [--limit S] [--scale full|small]
"""

import argparse
import collections
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from import_small_files import ROOT, Core  # noqa: E402
from import_batch import TreeMemory, choose_pdfs, set_workers  # noqa: E402

MAKER = os.path.join(ROOT, "tests", "importing", "fixtures", "make_hostile_files.py")
ENDED = ("completed", "needs_attention", "failed", "cancelled")


def lay_files(folder, scale):
    made = json.loads(subprocess.run([sys.executable, MAKER, folder, "--scale", scale], check=True,
                                     capture_output=True, text=True).stdout)
    good = []
    for i, (path, _n) in enumerate(choose_pdfs(6)):
        dest = os.path.join(folder, f"good_{i}_{os.path.basename(path)}")
        shutil.copyfile(path, dest)
        good.append(dest)
    md = os.path.join(folder, "notes.md")
    with open(md, "w", encoding="utf-8") as f:
        f.write("# 说明\n\n第一段，2024年3月5日。\n\nA second paragraph.\n")
    docx = os.path.join(folder, "good_word.docx")
    subprocess.run(["pandoc", md, "-o", docx], check=True)
    good.append(docx)
    txt = os.path.join(folder, "good_text.txt")
    with open(txt, "w", encoding="utf-8") as f:
        f.write("原告：张三\n被告：李四\n于2024年3月5日立案。\n")
    good.append(txt)
    gone = os.path.join(folder, "gone_later.pdf")
    shutil.copyfile(good[0], gone)
    with open(os.path.join(folder, ".ghost.pdf.icloud"), "wb") as f:
        f.write(b"bplist00 stub")
    ghost = os.path.join(folder, "ghost.pdf")
    order = ["empty_pages.pdf", "rows.xlsx", "huge_image_page.pdf", "one_line.txt", "bomb.zip"]
    hostile = order + sorted(n for n in made if n not in order)
    paths = [os.path.join(folder, n) for n in hostile]
    # The good ones spread among the hostile ones, the missing one and the placeholder late.
    batch = []
    for i, p in enumerate(paths):
        batch.append(p)
        if i % 4 == 3 and good:
            batch.append(good.pop(0))
    batch += good + [ghost, gone]
    return batch, gone, ghost, made


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("--workers", type=int, default=12)
    ap.add_argument("--limit", type=float, default=900.0)
    ap.add_argument("--scale", choices=("full", "small"), default="full")
    args = ap.parse_args()
    print("load before: " + subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip(), flush=True)
    with tempfile.TemporaryDirectory(prefix="vantrel-hostile-bench-") as tmp:
        folder = os.path.join(tmp, "files")
        batch, gone, ghost, made = lay_files(folder, args.scale)
        core = Core(os.path.abspath(args.build), tmp)
        try:
            set_workers(core, args.workers)
            case = core.invoke("create_case", {"name": "敌意文件批次", "securityLevel": "local_only"})
            items = [{"item_id": f"it_{i:02d}", "pdf_path": p} for i, p in enumerate(batch)]
            mem = TreeMemory(core.proc.pid)
            mem.__enter__()
            started = time.perf_counter()
            job = core.invoke("start_batch_import", {"req": {"case_id": case["id"], "resume": False, "items": items}})
            os.remove(gone)
            seen, end, first_at = [], None, {}
            deadline = started + args.limit
            while time.perf_counter() < deadline:
                try:
                    e = core.events.get(timeout=max(0.1, deadline - time.perf_counter()))
                except Exception:
                    break
                if e.get("job_id") != job["job_id"]:
                    continue
                seen.append(e)
                if e["stage"] in ENDED and e["item_id"] not in first_at:
                    first_at[e["item_id"]] = time.perf_counter() - started
                if e["stage"] in ("batch_completed", "batch_cancelled"):
                    end = e
                    break
            elapsed = time.perf_counter() - started
            mem.__exit__()
            docs = core.invoke("list_documents", {"caseId": case["id"]})
        finally:
            core.stop()
    last = {}
    per_item = collections.Counter()
    for e in seen:
        if e["item_id"]:
            per_item[e["item_id"]] += 1
            last[e["item_id"]] = e
    print("load after: " + subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    print(f"{len(batch)} items, workers {args.workers}, scale {args.scale}")
    for i, p in enumerate(batch):
        e = last.get(f"it_{i:02d}")
        what = f"{e['stage']:15} {e['event']:28} {e.get('error_kind', '')}" if e else "(no event)"
        t = first_at.get(f"it_{i:02d}")
        print(f"  {i:2d} {os.path.basename(p):34} {what} {'' if t is None else f'{t:7.1f} s'} "
              f"{per_item[f'it_{i:02d}']} events")
    stages = collections.Counter(e["stage"] if e else "none" for e in (last.get(f"it_{i:02d}") for i in range(len(batch))))
    print(f"ended: {'yes' if end else 'NO'} in {elapsed:.1f} s; items by last stage: {dict(stages)}")
    if end:
        print(f"end message: {end['message']}")
    print(f"events sent: {len(seen)} ({len(seen) / max(1, len(batch)):.0f} per item, the most for one item "
          f"{max(per_item.values()) if per_item else 0})")
    print(f"peak memory of the core's process tree: RSS {mem.peak_rss / 2**20:.0f} MiB, "
          f"PSS {mem.peak_pss / 2**20:.0f} MiB, up to {mem.peak_procs} processes")
    problems = []
    if not end:
        problems.append("the batch did not end")
    for i in range(len(batch)):
        e = last.get(f"it_{i:02d}")
        if not e or e["stage"] not in ENDED:
            problems.append(f"item {i} ({os.path.basename(batch[i])}) has no outcome")
    titles = {d.get("doc_title") for d in docs}
    for p in batch:
        name = os.path.basename(p)
        if name.startswith("good_") and os.path.splitext(name)[0] not in titles:
            problems.append(f"{name} was not stored")
    g = last.get(f"it_{batch.index(gone):02d}")
    if not g or g.get("error_kind") != "import.file_gone" or first_at.get(f"it_{batch.index(gone):02d}", 1e9) > 30:
        problems.append("the deleted file was not reported missing at once: " + (json.dumps(g, ensure_ascii=False) if g else "no event"))
    h = last.get(f"it_{batch.index(ghost):02d}")
    if not h or h.get("error_kind") != "import.cloud_timeout":
        problems.append("the placeholder did not end by its time bound")
    print("checks: " + ("all hold" if not problems else "; ".join(problems)))
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
