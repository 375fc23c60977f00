#!/usr/bin/env python3
"""Safety probe of a core build (the sanitizer build by default): kill -9 in the middle of long
operations, malformed calls over the bridge, and commands beside 2,000 idle connections. Real
cores (`vantrel --serve --port 0`) on fresh temporary vaults, real SQLite files, real HTTP on
127.0.0.1 only. Prints figures; exits 1 when a part found a fault.

  kills  kill -9 at a seeded random moment inside a batch import, a Word export, a mirror sync,
         the one-time rebuild of an older project's text indexes, or an update being installed
         (offered from a local HTTPS server and signed with a key made here); then a new core on
         the same vault must answer, the database must pass `PRAGMA integrity_check`, what was
         stored before the kill must still be there, and neither core's stderr may hold a
         sanitizer report.
  calls  seeded malformed calls to the real command names (wrong, missing, mistyped, huge,
         deeply nested, NUL-holding, invalid UTF-8 arguments, unknown commands, broken bodies).
  idle   2,000 TCP connections that send nothing, and 50 timed commands beside them and without.

Usage: python3 bench/safety_probe.py [BIN] [--part kills|calls|idle|all] [--runs N] [--seed S]
       [--calls N] [--jobs J] [--scratch DIR]
"""

import argparse
import glob
import http.client
import json
import os
import random
import resource
import shutil
import socket
import statistics
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import probe_core as pc  # noqa: E402
import probe_release as pr  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KINDS = ("import", "export", "sync", "rebuild", "update")
PRINT_LOCK = threading.Lock()


def say(*a):
    with PRINT_LOCK:
        print(*a, flush=True)


def wait_for(pred, limit, step=0.05):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(step)
    return pred()


# ---------------------------------------------------------------------------------------------
# Shared material, made once per probe run.

class Material:
    def __init__(self, bin_path, scratch, rng):
        self.bin = bin_path
        self.scratch = scratch
        self.papers = self._papers()
        self.nas = self._nas()
        self.markdown = "\n\n".join(f"## 第 {i} 节\n\n" + "这是一段很长的正文，用来让转换持续一段时间。" * 40
                                    for i in range(1000))
        self.rebuild_template = None
        self.release = None
        self.windows = {}

    def _papers(self):
        d = os.path.join(self.scratch, "papers")
        os.makedirs(d, exist_ok=True)
        texts = []
        for p in sorted(glob.glob("/usr/share/doc/*/copyright")):
            try:
                with open(p, encoding="utf-8") as f:
                    t = f.read().strip()
            except (OSError, UnicodeDecodeError):
                continue
            if len(t) > 400 and t[:4000] not in texts:
                texts.append(t[:4000])
            if len(texts) == 7:
                break
        files = []
        for i, t in enumerate(texts):
            p = os.path.join(d, f"note{i}.txt")
            with open(p, "w", encoding="utf-8") as f:
                f.write(f"{t}\n\n({i})\n")
            files.append(p)
        pdfs = sorted(p for p in glob.glob("/usr/share/doc/texlive-doc/**/*.pdf", recursive=True)
                      if 20_000 < os.path.getsize(p) < 200_000)[:3]
        for i, p in enumerate(pdfs):
            dst = os.path.join(d, f"paper{i}.pdf")
            shutil.copyfile(p, dst)
            files.append(dst)
        return files

    def _nas(self):
        d = os.path.join(self.scratch, "nas")
        for i in range(1500):
            sub = os.path.join(d, f"d{i % 30}")
            os.makedirs(sub, exist_ok=True)
            with open(os.path.join(sub, f"f{i}.txt"), "wb") as f:
                f.write(random.Random(i).randbytes(16384))
        return d

    def make_rebuild_template(self, blocks=30000):
        """An older project, as index_rebuild_test.sh makes it: a case made by a core, then the
        one trigram index of the first releases and many blocks written in."""
        root = os.path.join(self.scratch, "rebuild_template")
        home, vault = pc.make_vault(self.bin, root)
        a = pc.Core(self.bin, root, "a", home, vault)
        case_id = a.value("create_case", {"name": "旧课题", "securityLevel": "local_only"})["id"]
        a.kill9()
        a.children_gone()
        import sqlite3
        c = sqlite3.connect(pc.db_path(vault))
        with open(os.path.join(ROOT, "tests", "data", "earlier_text_indexes.sql"), encoding="utf-8") as f:
            c.executescript(f.read())
        c.execute("INSERT INTO documents (id, case_id, doc_title) VALUES ('doc_old', ?, '账簿')", (case_id,))
        c.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('pg_old', ?, 'doc_old', 1)",
                  (case_id,))
        texts = ["第%d条 借款利息按月支付", "Loan agreement %d", "ＬＯＡＮ　ＡＧＲＥＥＭＥＮＴ 利 %d"]
        c.executemany("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) "
                      "VALUES (?, ?, 'doc_old', 'pg_old', ?, ?)",
                      [("blk_%d" % i, case_id, i, texts[i % 3] % i) for i in range(blocks)])
        c.commit()
        with_interest = c.execute("SELECT COUNT(*) FROM blocks WHERE content_text LIKE '%借款利息%'").fetchone()[0]
        c.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        c.close()
        self.rebuild_template = (vault, case_id, with_interest)


# ---------------------------------------------------------------------------------------------
# One kill run of each kind. Each answers a dict of findings.

def under_way_rebuild(db):
    import sqlite3
    try:
        c = sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=5)
        try:
            return c.execute("SELECT COUNT(*) FROM sqlite_master WHERE name = 'rebuild_text_indexes'"
                             ).fetchone()[0] == 1
        finally:
            c.close()
    except Exception:
        return None


class Run:
    """One kill run: its folder, its cores and what it found."""

    def __init__(self, mat, kind, index, delay):
        self.mat, self.kind, self.index, self.delay = mat, kind, index, delay
        self.root = os.path.join(mat.scratch, "runs", f"{kind}{index:03d}")
        os.makedirs(self.root, exist_ok=True)
        self.home, self.vault = pc.make_vault(mat.bin, self.root)
        self.db = pc.db_path(self.vault)
        self.cores = []
        self.found = {"kind": kind, "index": index, "delay": round(delay, 3), "start_failed": False,
                      "integrity": "ok", "lost": [], "sanitizer": [], "note": [], "in_operation": None}
        self.env = {}

    def core(self, name, **kw):
        c = pc.Core(self.mat.bin, self.root, name, self.home, self.vault, extra_env=self.env, **kw)
        self.cores.append(c)
        return c

    def lose(self, what):
        self.found["lost"].append(what)

    def finish(self):
        for c in self.cores:
            if c.alive():
                c.stop()
            c.kill_children()
            self.found["sanitizer"] += [f"{c.name}: {ln}" for ln in c.sanitizer()]
        return self.found

    def check_integrity(self, when):
        r = pc.integrity(self.db)
        if r != "ok":
            self.found["integrity"] = f"{when}: {r}"

    def restart(self):
        """The core after the kill: it must start and answer its first command."""
        try:
            b = self.core("after")
            s = b.call("get_settings", {}, timeout=60)
            if not s.get("ok"):
                raise pc.CoreFailed(f"first command: {json.dumps(s, ensure_ascii=False)[:300]}")
            return b
        except (pc.CoreFailed, OSError) as e:
            self.found["start_failed"] = True
            self.found["note"].append(f"restart: {e}")
            return None


def kill_at(run, core, started, before_kill=None, in_operation=None):
    """Waits for the run's delay after `started`, takes the last snapshot, kills the core."""
    left = started + run.delay - time.monotonic()
    if left > 0:
        time.sleep(left)
    snap = None
    if before_kill is not None and core.alive():
        try:
            snap = before_kill()
        except Exception as e:  # the snapshot is best effort; the kill comes regardless
            run.found["note"].append(f"snapshot: {e}")
    alive = core.alive() and (in_operation is None or bool(in_operation()))
    core.kill9()
    run.found["in_operation"] = alive
    core.children_gone(30) or core.kill_children()
    return snap


def run_import(mat, idx, delay, measure=False):
    run = Run(mat, "import", idx, delay)
    a = run.core("first")
    case_id = a.value("create_case", {"name": "课题甲", "securityLevel": "local_only"})["id"]
    items = [{"item_id": f"q{i}", "pdf_path": p, "pages": None} for i, p in enumerate(mat.papers)]
    a.value("start_batch_import", {"req": {"case_id": case_id, "items": items}})
    t0 = time.monotonic()
    jobs = os.path.join(run.vault, "out", "jobs")
    if measure:
        wait_for(lambda: not glob.glob(os.path.join(jobs, "*.job")), 300, 0.1)
        ended = time.monotonic() - t0
        n = len(a.value("list_documents", {"caseId": case_id}))
        a.stop()
        run.finish()
        return ended, f"{n} of {len(items)} documents"

    def snapshot():
        return sorted(d["doc_id"] for d in a.value("list_documents", {"caseId": case_id}, timeout=10))
    before = kill_at(run, a, t0, snapshot, lambda: glob.glob(os.path.join(jobs, "*.job"))) or []
    run.found["note"].append(f"{len(before)} documents listed before the kill")
    run.check_integrity("after the kill")
    b = run.restart()
    if b:
        cases = [c["id"] for c in b.value("list_cases")]
        if case_id not in cases:
            run.lose("the case")
        after = {d["doc_id"] for d in b.value("list_documents", {"caseId": case_id})}
        missing = [d for d in before if d not in after]
        if missing:
            run.lose(f"documents {missing}")
        b.call("list_interrupted_imports")
        b.stop()
    run.check_integrity("after the next core")
    return run.finish()


def stored_deliverable(core, case_id):
    return core.value("save_deliverable", {"payload": {"case_id": case_id, "doc_kind": "legal_opinion", "title": "底稿",
                                                       "content_markdown": "# 底稿\n\n保存过的正文。"}})


def deliverable_ids(core, case_id):
    return sorted(d["id"] for d in core.value("list_deliverables", {"caseId": case_id}))


def run_export(mat, idx, delay, measure=False):
    run = Run(mat, "export", idx, delay)
    out_dir = os.path.join(run.root, "导出")
    os.makedirs(out_dir)
    a = run.core("first")
    case_id = a.value("create_case", {"name": "课题甲", "securityLevel": "local_only"})["id"]
    stored_deliverable(a, case_id)
    before = deliverable_ids(a, case_id)
    body = {"caseId": case_id, "docKind": "paper", "title": "稿件", "contentMarkdown": mat.markdown,
            "outputPath": os.path.join(out_dir, "稿件.docx")}
    answer = {}
    t = threading.Thread(target=lambda: answer.update(r=_quiet_call(a, "export_markdown_deliverable_docx", body)),
                         daemon=True)
    t0 = time.monotonic()
    t.start()
    if measure:
        t.join(600)
        ended = time.monotonic() - t0
        a.stop()
        run.finish()
        return ended, json.dumps(answer.get("r"), ensure_ascii=False)[:120]
    kill_at(run, a, t0, None, lambda: "r" not in answer)
    run.check_integrity("after the kill")
    temps = lambda: glob.glob(os.path.join(out_dir, ".vt-export-*.part"))  # noqa: E731
    b = run.restart()
    if b:
        if case_id not in [c["id"] for c in b.value("list_cases")]:
            run.lose("the case")
        missing = [d for d in before if d not in deliverable_ids(b, case_id)]
        if missing:
            run.lose(f"deliverables {missing}")
        if not wait_for(lambda: not temps(), 30, 0.1):
            run.found["note"].append(f"LEFTOVER temporaries after the restart: {temps()}")
            run.found["leftover"] = True
        b.stop()
    run.check_integrity("after the next core")
    return run.finish()


def _quiet_call(core, name, body, timeout=600):
    try:
        return core.call(name, body, timeout)
    except OSError as e:
        return {"transport": repr(e)}


def run_sync(mat, idx, delay, measure=False):
    run = Run(mat, "sync", idx, delay)
    mirror = os.path.join(run.root, "mirror")
    a = run.core("first")
    case_id = a.value("create_case", {"name": "课题甲", "securityLevel": "local_only", "sourceDir": mat.nas})["id"]
    stored_deliverable(a, case_id)
    before = deliverable_ids(a, case_id)
    answer = {}
    body = {"caseId": case_id, "customMirrorDir": mirror}
    t = threading.Thread(target=lambda: answer.update(r=_quiet_call(a, "sync_case_offline_mirror", body)),
                         daemon=True)
    t0 = time.monotonic()
    t.start()
    if measure:
        t.join(600)
        ended = time.monotonic() - t0
        a.stop()
        run.finish()
        return ended, json.dumps(answer.get("r"), ensure_ascii=False)[:120]
    kill_at(run, a, t0, None, lambda: "r" not in answer)
    run.check_integrity("after the kill")
    temps = lambda: glob.glob(os.path.join(mirror, "**", ".vt_sync_tmp_*"), recursive=True)  # noqa: E731
    b = run.restart()
    if b:
        if case_id not in [c["id"] for c in b.value("list_cases")]:
            run.lose("the case")
        missing = [d for d in before if d not in deliverable_ids(b, case_id)]
        if missing:
            run.lose(f"deliverables {missing}")
        st = b.call("get_case_mirror_status", {"caseId": case_id})
        if not st.get("ok"):
            run.found["note"].append(f"mirror status: {json.dumps(st, ensure_ascii=False)[:200]}")
        if not wait_for(lambda: not temps(), 30, 0.1):
            run.found["note"].append(f"LEFTOVER temporaries after the restart: {len(temps())}")
            run.found["leftover"] = True
        b.stop()
    if glob.glob(os.path.join(mat.nas, "**", ".vt_sync_tmp_*"), recursive=True):
        run.found["note"].append("LEFTOVER temporaries in the source folder")
        run.found["leftover"] = True
    run.check_integrity("after the next core")
    return run.finish()


def search_count(core, case_id, query):
    v = core.value("search_evidence", {"caseId": case_id, "query": query, "mode": "exact", "limit": 1,
                                       "offset": 0}, timeout=120)
    return v.get("total_matches")


def run_rebuild(mat, idx, delay, measure=False):
    run = Run(mat, "rebuild", idx, delay)
    tvault, case_id, with_interest = mat.rebuild_template
    shutil.rmtree(run.vault)
    shutil.copytree(tvault, run.vault)
    t0 = time.monotonic()
    a = run.core("first")
    if measure:
        wait_for(lambda: under_way_rebuild(run.db), 120, 0.01)
        mat.rebuild_begins = time.monotonic() - t0
        wait_for(lambda: under_way_rebuild(run.db) is False, 600, 0.02)
        ended = time.monotonic() - t0
        n = search_count(a, case_id, "借款利息")
        a.stop()
        run.finish()
        return ended, f"search finds {n} of {with_interest}"
    snap = kill_at(run, a, t0, lambda: under_way_rebuild(run.db), lambda: under_way_rebuild(run.db))
    run.found["note"].append(f"rebuild under way at the kill: {snap}")
    run.check_integrity("after the kill")
    b = run.restart()
    if b:
        n = search_count(b, case_id, "借款利息")
        if n != with_interest:
            run.lose(f"search found {n} of {with_interest} blocks")
        docs = [d["doc_id"] for d in b.value("list_documents", {"caseId": case_id})]
        if "doc_old" not in docs:
            run.lose("the older project's document")
        b.stop()
    run.check_integrity("after the next core")
    return run.finish()


def swap_running(home):
    """Whether a process of this run (the detached swap script, the started version) still runs."""
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open(f"/proc/{p}/cmdline", "rb") as f:
                cmd = f.read()
        except OSError:
            continue
        if home.encode() in cmd:
            return True
    return False


def run_update(mat, idx, delay, measure=False):
    run = Run(mat, "update", idx, delay)
    rel = mat.release
    run.env = rel.env()
    target = os.path.join(run.home, ".local", "opt", "Vantrel")
    rel.install_old(target)
    a = run.core("first")
    case_id = a.value("create_case", {"name": "课题甲", "securityLevel": "local_only"})["id"]
    checked = a.value("check_app_update")
    if not checked.get("update_available") or not checked.get("manifest"):
        raise pc.CoreFailed(f"no update offered: {json.dumps(checked, ensure_ascii=False)[:300]}")
    old_version = checked["current_version"]
    a.value("start_app_update", {"manifest": checked["manifest"]})
    t0 = time.monotonic()
    if measure:
        a.proc.wait(600)
        ended = time.monotonic() - t0
        wait_for(lambda: not swap_running(run.home), 60, 0.1)
        v = pr.runnable_version(target)
        run.finish()
        return ended, f"core ended itself ({a.proc.returncode}); installed {v}"
    kill_at(run, a, t0)
    # The swap script, once started, runs on detached: its end is waited for.
    if not wait_for(lambda: not swap_running(run.home), 60, 0.1):
        run.found["note"].append("the swap script still ran after 60 s")
    run.check_integrity("after the kill")
    b = run.restart()
    if b:
        if case_id not in [c["id"] for c in b.value("list_cases")]:
            run.lose("the case")
        again = b.call("check_app_update")
        reported = (again.get("value") or {}).get("current_version")
        if reported not in (old_version, rel.new_version):
            run.found["note"].append(f"VERSION the core reports: {reported!r}")
            run.found["bad_version"] = True
        wait_for(lambda: not swap_running(run.home), 30, 0.1)
        b.stop()
    installed = pr.runnable_version(target)
    run.found["note"].append(f"installed {installed}")
    if installed not in (rel.old_version, rel.new_version):
        run.found["bad_version"] = True
        run.found["note"].append(f"HALF-INSTALLED: {target}: {sorted(os.listdir(os.path.dirname(target)))}")
    run.check_integrity("after the next core")
    return run.finish()


RUNNERS = {"import": run_import, "export": run_export, "sync": run_sync, "rebuild": run_rebuild,
           "update": run_update}


def part_kills(mat, runs, rng, jobs):
    say(f"== kills: {runs} runs over {', '.join(KINDS)}")
    mat.make_rebuild_template()
    mat.release = pr.Release(os.path.join(mat.scratch, "release"), mat.bin)
    try:
        for kind in KINDS:  # one whole run each: how long the operation lasts here
            seconds, what = RUNNERS[kind](mat, 0, 0.0, measure=True)
            mat.windows[kind] = seconds
            say(f"  {kind}: the whole operation takes {seconds:.2f} s ({what})"
                + (f"; the rebuild begins {mat.rebuild_begins:.2f} s after the start" if kind == "rebuild" else ""))
        plan = []
        for i in range(runs):
            kind = KINDS[i % len(KINDS)]
            # The kill comes at a random moment inside the operation (a tenth of it kept at its end).
            low = getattr(mat, "rebuild_begins", 0.0) if kind == "rebuild" else 0.0
            plan.append((kind, i + 1, rng.uniform(low, max(low, mat.windows[kind] * 0.95))))
        results = []

        def one(p):
            kind, idx, delay = p
            try:
                r = RUNNERS[kind](mat, idx, delay)
            except Exception as e:  # a run that could not even be set up
                r = {"kind": kind, "index": idx, "delay": round(delay, 3), "start_failed": False,
                     "integrity": "ok", "lost": [], "sanitizer": [], "note": [f"SETUP FAILED: {e!r}"],
                     "in_operation": None, "setup_failed": True}
            bad = (r["start_failed"] or r["integrity"] != "ok" or r["lost"] or r["sanitizer"]
                   or r.get("setup_failed") or r.get("bad_version") or r.get("leftover"))
            say(f"  {'FAULT' if bad else 'ok   '} {kind}#{idx} kill at {delay:.2f} s"
                f"{'' if r['in_operation'] is not False else ' (had ended)'}: "
                + "; ".join(r["note"] + r["lost"] + r["sanitizer"][:3] + ([r["integrity"]] if r["integrity"] != "ok" else [])))
            return r
        with ThreadPoolExecutor(jobs) as ex:
            results = list(ex.map(one, plan))
    finally:
        mat.release.close()
    faults = 0
    say("  kind     runs  in-op  no-start  integrity  lost  sanitizer  other")
    for kind in KINDS:
        rs = [r for r in results if r["kind"] == kind]
        row = (len(rs), sum(1 for r in rs if r["in_operation"]), sum(r["start_failed"] for r in rs),
               sum(r["integrity"] != "ok" for r in rs), sum(bool(r["lost"]) for r in rs),
               sum(bool(r["sanitizer"]) for r in rs),
               sum(bool(r.get("setup_failed") or r.get("bad_version") or r.get("leftover")) for r in rs))
        faults += sum(row[2:])
        say(f"  {kind:<8} {row[0]:>4}  {row[1]:>5}  {row[2]:>8}  {row[3]:>9}  {row[4]:>4}  {row[5]:>9}  {row[6]:>5}")
    say(f"kills: {len(results)} runs, {sum(r['start_failed'] for r in results)} cores failed to start, "
        f"{sum(r['integrity'] != 'ok' for r in results)} integrity failures, "
        f"{sum(bool(r['lost']) for r in results)} with data lost, "
        f"{sum(bool(r['sanitizer']) for r in results)} with sanitizer reports")
    return faults


# ---------------------------------------------------------------------------------------------
# Malformed calls.

def load_commands():
    with open(os.path.join(ROOT, "src", "app", "commands.json"), encoding="utf-8") as f:
        return json.load(f)["commands"]


# Commands that could reach a model or a gateway with well-formed arguments: they get only
# arguments that cannot pass the reader (and every client in the core goes to a closed proxy).
REMOTE = ("auth_", "model", "chat", "analysis", "translate", "generate_", "revise_", "feynman", "synthesis",
          "test_mcp", "live", "transcribe", "ocr_", "discover_", "_app_update", "embeddings", "evaluate_",
          "propose_", "validate_academic", "reveal_in_finder", "open_doc_in_system_app", "lint_")


class Raw:
    """JSON text put in place as it is (nesting deeper than Python's encoder goes)."""

    def __init__(self, text):
        self.text = text


def nested_text(depth, leaf='"深"'):
    opens, closes = [], []
    for i in range(depth):
        if i % 2:
            opens.append("["), closes.append("]")
        else:
            opens.append('{"k":'), closes.append("}")
    return "".join(opens) + leaf + "".join(reversed(closes))


def dump(args):
    raws = []

    def walk(v):
        if isinstance(v, Raw):
            raws.append(v.text)
            return f"\x01RAW{len(raws) - 1}\x01"
        if isinstance(v, dict):
            return {k: walk(x) for k, x in v.items()}
        if isinstance(v, list):
            return [walk(x) for x in v]
        return v
    text = json.dumps(walk(args), ensure_ascii=False)
    for i, r in enumerate(raws):
        text = text.replace(f'"\\u0001RAW{i}\\u0001"', r)
    return text.encode("utf-8", "surrogatepass")


def wrong_value(rng, typ, depth_max):
    pick = rng.randrange(14)
    if pick == 0:
        return None
    if pick == 1:
        return rng.choice([0, -1, 2**63, -2**63 - 1, 1e308, 3.5, 2**64])
    if pick == 2:
        return rng.choice([True, False])
    if pick == 3:
        return [rng.randrange(10)] * rng.randrange(5)
    if pick == 4:
        return {"x": 1}
    if pick == 5:
        return "a\u0000b" * rng.randrange(1, 50)
    if pick == 6:
        return "x" * rng.choice([10_000, 200_000, 900_000])
    if pick == 7:
        return Raw(nested_text(rng.randrange(50, depth_max)))
    if pick == 8:
        return "\ud800"  # a lone surrogate, written out as \ud800
    if pick == 9:
        return rng.choice(["", " ", "../../../etc/passwd", "/dev/zero", "%s%n%x", "null", "case_" * 20])
    if pick == 10:
        return rng.choice(["1", "true", "[]", "{}", "0x10"])
    if pick == 11:
        return ["a\u0000", None, {"": []}]
    if pick == 12:
        return -rng.randrange(1, 2**31)
    return "正常文本"


def malformed_body(rng, cmd, case_id, remote):
    """(command name, body bytes, what it is)."""
    params = cmd["params"] if cmd else []
    name = cmd["name"] if cmd else None
    kinds = ["wrong", "missing", "extra", "nested", "nul", "huge", "badutf8", "notobject", "badjson", "empty"]
    kind = rng.choice(kinds)
    required = [p for p in params if not p["type"].endswith("?") and not p.get("client", {}).get("optional")]
    if remote and kind in ("missing", "extra", "nul", "huge") and required:
        kind = "wrong"
    if remote and not required and kind not in ("badutf8", "notobject", "badjson"):
        kind = rng.choice(["badutf8", "notobject", "badjson"])
    args = {}
    for p in params:
        if rng.random() < 0.5 and "case" in p["key"].lower():
            args[p["key"]] = case_id
        else:
            args[p["key"]] = wrong_value(rng, p["type"], 3000)
    if kind == "missing":
        for p in list(args):
            if rng.random() < 0.6:
                del args[p]
    elif kind == "extra":
        args[rng.choice(["__proto__", "constructor", "", "caseId\u0000", "é" * 300])] = wrong_value(rng, "", 500)
    elif kind == "nested" and params:
        args[rng.choice(params)["key"]] = Raw(nested_text(rng.choice([100, 1000, 5000, 20000, 100000]), "1"))
    elif kind == "nul" and params:
        args[rng.choice(params)["key"]] = "前\u0000后" + "\u0000" * rng.randrange(1, 10)
    elif kind == "huge" and params:
        args[rng.choice(params)["key"]] = "长" * rng.choice([100_000, 400_000])
    elif kind == "wrong" and required:
        p = rng.choice(required)
        args[p["key"]] = rng.choice([{"x": [1]}, [None], 12345, True, None] if p["type"] != "bool" else [
            "true", 1, [], {}])
    if kind == "badutf8":
        body = dump(args)[:2000]
        body = (b'{"' + (params[0]["key"].encode() if params else b"x") + b'": "\xff\xfe\xc0\xaf\xed\xa0\x80"}'
                if rng.random() < 0.7 else body + b"\xff\x80")
    elif kind == "notobject":
        body = rng.choice([b"[]", b"null", b"1", b'"s"', b"true", b"[{}]"])
    elif kind == "badjson":
        body = rng.choice([b"{", b'{"a":}', b"{'a': 1}", b'{"a": 1,}', b"\x00", b'{"a": NaN}', b"[" * 100000,
                           b'{"a": "\\u00"}', b'{"a": 1e99999}', b"{}}"])
    elif kind == "empty":
        body = b""
    else:
        body = dump(args)
    return name, body, kind


def unknown_name(rng):
    return rng.choice(["nosuch", "get_settings_", "GET_SETTINGS", "../get_settings", "%00", "get%00settings",
                       "a" * 5000, "list_cases/extra", "命令", "", "__proto__", "get settings", "list_cases\x7f"])


def part_calls(bin_path, scratch, n_calls, rng):
    say(f"== calls: {n_calls} malformed calls")
    root = os.path.join(scratch, "calls")
    home, vault = pc.make_vault(bin_path, root)
    commands = load_commands()
    core = pc.Core(bin_path, root, "calls", home, vault)
    cores = [core]
    case_id = core.value("create_case", {"name": "课题甲", "securityLevel": "local_only"})["id"]
    statuses, kinds, crashes, not_error, transport, accepted_bare = {}, {}, 0, [], 0, 0
    t0 = time.monotonic()
    for i in range(n_calls):
        if rng.random() < 0.06:
            name, body, kind = unknown_name(rng), b"{}", "unknown"
            no_params = False
        else:
            cmd = rng.choice(commands)
            remote = any(m in cmd["name"] for m in REMOTE)
            name, body, kind = malformed_body(rng, cmd, case_id, remote)
            no_params = not cmd["params"]
        kinds[kind] = kinds.get(kind, 0) + 1
        try:
            status, answer = core.raw(name, body, timeout=120)
        except (OSError, http.client.HTTPException) as e:
            transport += 1
            if not core.alive():
                crashes += 1
                say(f"  CRASH at call {i} ({name}, {kind}, {len(body)} bytes): exit {core.proc.returncode}; "
                    f"{core.err_tail(800)}")
                core = pc.Core(bin_path, root, f"calls{len(cores)}", home, vault)
                cores.append(core)
            else:
                not_error.append((name, kind, f"transport: {e!r}"))
            continue
        statuses[status] = statuses.get(status, 0) + 1
        try:
            j = json.loads(answer)
        except ValueError:
            j = None
        if status == 413:
            continue  # a body over the command's bound
        if not isinstance(j, dict):
            not_error.append((name, kind, f"{status} not JSON: {answer[:120].decode('utf-8', 'replace')}"))
        elif j.get("ok") is True:
            if no_params:
                accepted_bare += 1
            elif kind not in ("missing", "extra", "nul", "huge", "nested"):
                not_error.append((name, kind, f"{status} ok: {answer[:120].decode('utf-8', 'replace')}"))
        elif not j.get("kind"):
            not_error.append((name, kind, f"{status} error without a kind: {answer[:160].decode('utf-8', 'replace')}"))
        if (i + 1) % 2000 == 0:
            say(f"  {i + 1} calls, {time.monotonic() - t0:.0f} s")
    alive = core.alive()
    for c in cores:
        c.stop()
    san = [f"{c.name}: {ln}" for c in cores for ln in c.sanitizer()]
    say(f"  by kind of malformation: {json.dumps(dict(sorted(kinds.items())))}")
    say(f"  answers by HTTP status: {json.dumps(dict(sorted(statuses.items())))}")
    groups = {}
    for name, kind, what in not_error:
        key = (kind, what.split(":")[0][:60])
        groups.setdefault(key, []).append((name, what))
    say(f"  answered ok by a command that takes no arguments (its body ignored): {accepted_bare}")
    say(f"  answers that were not a JSON error with a kind: {len(not_error)}")
    for (kind, head), items in sorted(groups.items(), key=lambda kv: -len(kv[1]))[:15]:
        names = sorted({n[:40] for n, _ in items})
        say(f"    {len(items):>5}  {kind:<9} {head}: e.g. {items[0][1][:200]} (commands: {', '.join(names[:6])}"
            f"{'…' if len(names) > 6 else ''})")
    say(f"calls: {n_calls} calls in {time.monotonic() - t0:.0f} s, {crashes} crashes, {transport} without an answer, "
        f"core up at the end: {alive}, {len(san)} sanitizer lines")
    for ln in san[:10]:
        say(f"  SANITIZER {ln}")
    return crashes + len(san)


# ---------------------------------------------------------------------------------------------
# Idle connections.

def timed_commands(core, n=50):
    times, failed = [], []
    for i in range(n):
        name = ("get_settings", "list_cases")[i % 2]
        t = time.monotonic()
        try:
            status, body = core.raw(name, b"{}", timeout=30)
            ok = status == 200 and json.loads(body).get("ok")
        except (OSError, ValueError, http.client.HTTPException) as e:
            ok, body = False, repr(e).encode()
        times.append(time.monotonic() - t)
        if not ok:
            failed.append(f"{name}: {body[:120]!r}")
    return times, failed


def part_idle(bin_path, scratch, want=2000):
    say(f"== idle: {want} connections that send nothing")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < want + 200:
        say(f"  cannot: the descriptor limit is {hard}")
        return 1
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, want + 200), hard))
    root = os.path.join(scratch, "idle")
    home, vault = pc.make_vault(bin_path, root)
    core = pc.Core(bin_path, root, "idle", home, vault)
    core.value("create_case", {"name": "课题甲", "securityLevel": "local_only"})
    quiet_times, quiet_failed = timed_commands(core)
    silent, refused = [], 0
    for _ in range(want):
        try:
            silent.append(socket.create_connection(("127.0.0.1", core.port), timeout=10))
        except OSError:
            refused += 1
    time.sleep(1.0)
    busy_times, busy_failed = timed_commands(core)
    # How many of the idle connections the core had closed meanwhile.
    closed = 0
    for s in silent:
        s.setblocking(False)
        try:
            if s.recv(1) == b"":
                closed += 1
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
    for s in silent:
        s.close()
    after_times, after_failed = timed_commands(core, 10)
    alive = core.alive()
    code = core.stop()
    san = core.sanitizer()

    def fmt(ts):
        return f"median {statistics.median(ts) * 1000:.1f} ms, slowest {max(ts) * 1000:.1f} ms"
    say(f"  without idle connections: 50 commands, {50 - len(quiet_failed)} answered, {fmt(quiet_times)}")
    say(f"  beside {len(silent)} idle connections ({refused} not opened, {closed} closed by the core by then): "
        f"50 commands, {50 - len(busy_failed)} answered, {fmt(busy_times)}")
    say(f"  after closing them: 10 commands, {10 - len(after_failed)} answered, {fmt(after_times)}")
    for f in (quiet_failed + busy_failed + after_failed)[:5]:
        say(f"  UNANSWERED {f}")
    say(f"idle: core stayed up: {alive} (exit on SIGTERM: {code}), sanitizer lines: {len(san)}")
    for ln in san[:10]:
        say(f"  SANITIZER {ln}")
    return len(busy_failed) + len(quiet_failed) + len(san) + (0 if alive else 1)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("bin", nargs="?", default=os.path.join(ROOT, "build-asan", "vantrel"))
    p.add_argument("--part", choices=("kills", "calls", "idle", "all"), default="all")
    p.add_argument("--runs", type=int, default=80)
    p.add_argument("--calls", type=int, default=10000)
    p.add_argument("--seed", type=int, default=None)
    p.add_argument("--jobs", type=int, default=3, help="kill runs at once")
    p.add_argument("--scratch", default=None, help="folder for the vaults (default: a temporary one)")
    p.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = p.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 31)
    bin_path = os.path.abspath(args.bin)
    say(f"safety probe of {bin_path}, seed {seed}, cpus {sorted(os.sched_getaffinity(0))}")
    if args.scratch:
        os.makedirs(args.scratch, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="safety_probe_", dir=args.scratch)
    faults = 0
    try:
        if args.part in ("kills", "all"):
            mat = Material(bin_path, scratch, random.Random(seed))
            faults += part_kills(mat, args.runs, random.Random(seed), args.jobs)
        if args.part in ("calls", "all"):
            faults += part_calls(bin_path, scratch, args.calls, random.Random(seed + 1))
        if args.part in ("idle", "all"):
            faults += part_idle(bin_path, scratch)
    finally:
        if args.keep:
            say(f"scratch kept in {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    say(f"seed {seed}: {faults} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
