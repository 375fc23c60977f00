"""The tool budget shared by the engines of one batch: with VANTREL_TOOL_SLOTS naming a folder of
N slot files, no more than N tools run at once across every thread of every engine, a slot
held by an engine that is killed is free again at once, and without the variable nothing waits."""

import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import unittest

from core import parsers

RUNTIME = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# A tool that notes how many tools run at once: it makes its own entry in a folder, counts the
# entries, waits and removes its entry.
PROBE = 'mkdir "$1/$$" && ls "$1" | wc -l >> "$2" && sleep 0.25 && rmdir "$1/$$"'


def slots(folder, n):
    os.makedirs(folder, exist_ok=True)
    for i in range(n):
        open(os.path.join(folder, f"slot-{i}"), "w").close()


class ToolBudgetTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.tmp]))
        self.running = os.path.join(self.tmp, "running")
        os.makedirs(self.running)
        self.log = os.path.join(self.tmp, "log")
        self.slots = os.path.join(self.tmp, "slots")

    def counts(self):
        with open(self.log) as f:
            return [int(line) for line in f if line.strip()]

    def engine(self, threads):
        """A process that runs `threads` probes at once through run_tool."""
        code = textwrap.dedent(f"""
            import threading
            from core import parsers
            ts = [threading.Thread(target=parsers.run_tool,
                                   args=(["sh", "-c", {PROBE!r}, "probe", {self.running!r}, {self.log!r}],))
                  for _ in range({threads})]
            for t in ts: t.start()
            for t in ts: t.join()
        """)
        return subprocess.Popen([sys.executable, "-c", code], cwd=RUNTIME,
                                env={**os.environ, parsers.TOOL_SLOTS_ENV: self.slots})

    def test_engines_side_by_side_share_the_budget(self):
        slots(self.slots, 2)
        procs = [self.engine(3) for _ in range(3)]
        for p in procs:
            self.assertEqual(p.wait(120), 0)
        counts = self.counts()
        self.assertEqual(len(counts), 9)
        self.assertLessEqual(max(counts), 2)
        self.assertEqual(max(counts), 2)  # the budget is used, not only one at a time

    def test_page_runs_share_it_too(self):
        slots(self.slots, 1)
        os.environ[parsers.TOOL_SLOTS_ENV] = self.slots
        self.addCleanup(os.environ.pop, parsers.TOOL_SLOTS_ENV, None)
        args = ["sh", "-c", PROBE, "probe", self.running, self.log]
        ts = [threading.Thread(target=parsers.run_paged, args=(args, lambda out: 0)) for _ in range(3)]
        ts += [threading.Thread(target=parsers.run_tool, args=(args,)) for _ in range(2)]
        for t in ts:
            t.start()
        for t in ts:
            t.join()
        self.assertEqual(self.counts(), [1] * 5)

    def test_a_killed_holder_frees_its_slot(self):
        slots(self.slots, 1)
        holder = subprocess.Popen(
            [sys.executable, "-c", "from core import parsers; import sys, time\n"
             "with parsers.tool_slot():\n    print('held', flush=True); time.sleep(60)"],
            cwd=RUNTIME, stdout=subprocess.PIPE, env={**os.environ, parsers.TOOL_SLOTS_ENV: self.slots})
        self.assertEqual(holder.stdout.readline().strip(), b"held")
        got = []
        os.environ[parsers.TOOL_SLOTS_ENV] = self.slots
        self.addCleanup(os.environ.pop, parsers.TOOL_SLOTS_ENV, None)

        def take():
            with parsers.tool_slot() as s:
                got.append(s.fd is not None)

        t = threading.Thread(target=take, daemon=True)
        t.start()
        t.join(0.3)
        self.assertTrue(t.is_alive())  # the one slot is held
        holder.send_signal(signal.SIGKILL)
        holder.wait()
        holder.stdout.close()
        t.join(10)
        self.assertFalse(t.is_alive())
        self.assertEqual(got, [True])

    def test_the_share_of_an_engine_is_the_slots_divided_among_the_documents(self):
        os.environ[parsers.TOOL_SLOTS_ENV] = self.slots
        self.addCleanup(os.environ.pop, parsers.TOOL_SLOTS_ENV, None)
        lanes = os.path.join(self.slots, parsers.TOOL_LANES_FILE)
        # (slots, what the lanes file holds or None without one, share)
        cases = [(5, "5\n", 1), (5, "2\n", 3), (12, "12", 1), (5, "1", 5), (4, "8", 1),
                 (5, None, None), (5, "many", None), (5, "0", None)]
        for n, text, share in cases:
            with self.subTest(slots=n, lanes=text):
                subprocess.run(["rm", "-rf", self.slots], check=True)
                slots(self.slots, n)
                if text is not None:
                    with open(lanes, "w") as f:
                        f.write(text)
                self.assertEqual(parsers.budget_share(), share)
        os.environ.pop(parsers.TOOL_SLOTS_ENV)
        self.assertIsNone(parsers.budget_share())  # an engine on its own

    def test_without_a_budget_or_once_it_is_gone_nothing_waits(self):
        os.environ.pop(parsers.TOOL_SLOTS_ENV, None)
        with parsers.tool_slot() as s:
            self.assertIsNone(s.fd)
        slots(self.slots, 1)
        os.environ[parsers.TOOL_SLOTS_ENV] = self.slots
        self.addCleanup(os.environ.pop, parsers.TOOL_SLOTS_ENV, None)
        with parsers.tool_slot() as outer:
            self.assertIsNotNone(outer.fd)
            subprocess.run(["rm", "-rf", self.slots], check=True)
            started = time.monotonic()
            with parsers.tool_slot() as inner:
                self.assertIsNone(inner.fd)
            self.assertLess(time.monotonic() - started, 5)

    def waiting_file(self):
        path = os.path.join(self.slots, parsers.TOOL_WAITING_FILE)
        open(path, "w").close()
        return path

    def test_a_spare_slot_is_one_no_tool_holds_and_no_thread_waits_for(self):
        os.environ[parsers.TOOL_SLOTS_ENV] = self.slots
        self.addCleanup(os.environ.pop, parsers.TOOL_SLOTS_ENV, None)
        slots(self.slots, 2)
        self.assertIsNone(parsers.spare_slot())  # a budget without the waiting file: none spared
        waiting = self.waiting_file()
        first, second = parsers.spare_slot(), parsers.spare_slot()
        self.assertIsNotNone(first)
        self.assertIsNotNone(second)
        self.assertIsNone(parsers.spare_slot())  # both held
        got = []

        def take():
            with parsers.tool_slot() as s:
                got.append(s.fd is not None)
                time.sleep(0.3)

        t = threading.Thread(target=take)
        t.start()
        import fcntl
        fd = os.open(waiting, os.O_RDONLY)
        try:
            until = time.monotonic() + 10
            while time.monotonic() < until:  # till the thread waits
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    fcntl.flock(fd, fcntl.LOCK_UN)
                    time.sleep(0.005)
                except OSError:
                    break
        finally:
            os.close(fd)
        os.close(first)
        # A slot let go of while a thread waits goes to it, not to one who asks for a spare.
        self.assertIsNone(parsers.spare_slot())
        t.join(10)
        self.assertEqual(got, [True])
        spared = parsers.spare_slot()
        self.assertIsNotNone(spared)  # nobody waits, a slot is free
        os.close(spared)
        os.close(second)
        os.environ.pop(parsers.TOOL_SLOTS_ENV)
        self.assertIsNone(parsers.spare_slot())  # an engine on its own

    def test_work_with_a_spare_slot_runs_its_tools_in_that_slot(self):
        os.environ[parsers.TOOL_SLOTS_ENV] = self.slots
        self.addCleanup(os.environ.pop, parsers.TOOL_SLOTS_ENV, None)
        slots(self.slots, 1)
        self.waiting_file()
        fd = parsers.spare_slot()
        self.assertIsNotNone(fd)

        def work(x):
            with parsers.tool_slot() as s:  # the one slot is this thread's own: no wait
                return x, s.fd

        started = time.monotonic()
        self.assertEqual(parsers.with_slot(fd, work, 7), (7, None))
        self.assertLess(time.monotonic() - started, 5)
        with parsers.tool_slot() as s:  # let go of once the work is done
            self.assertIsNotNone(s.fd)


class SpareSlotRenderTest(unittest.TestCase):
    """A document's long run of pages is rendered in two halves side by side when a slot of the
    shared budget stands free and no engine waits for one; its pages and their images are those
    of one run."""

    def run_engine(self, budget, hold_waiting, pages=8):
        import fcntl
        from tests import fixtures
        tmp = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", tmp]))
        pdf = os.path.join(tmp, "eight.pdf")
        with open(pdf, "wb") as f:
            f.write(fixtures.make_pdf([f"Page {n} of {pages}" for n in range(1, pages + 1)]))
        log = os.path.join(tmp, "runs.log")
        shim = os.path.join(tmp, "bin")
        os.makedirs(shim)
        with open(os.path.join(shim, "pdftoppm"), "w") as f:
            f.write(f'#!/bin/sh\necho "$*" >> {log}\nexec {shutil_which("pdftoppm")} "$@"\n')
        os.chmod(os.path.join(shim, "pdftoppm"), 0o755)
        slots(budget, 2)
        with open(os.path.join(budget, parsers.TOOL_LANES_FILE), "w") as f:
            f.write("2\n")  # two documents share it: this one's pages in one run
        waiting = os.path.join(budget, parsers.TOOL_WAITING_FILE)
        open(waiting, "w").close()
        held = os.open(waiting, os.O_RDONLY)
        if hold_waiting:
            fcntl.flock(held, fcntl.LOCK_SH)  # another engine's thread waits for a slot
        try:
            run = os.path.join(tmp, "run")
            code, _events, _out, err = fixtures.run_engine(
                "vlm", pdf, run, env={parsers.TOOL_SLOTS_ENV: budget, "PATH": shim + os.pathsep + os.environ["PATH"]})
        finally:
            os.close(held)
        self.assertEqual(code, 0, err)
        with open(log) as f:
            ranges = sorted(" ".join(a for a in line.split() if a.isdigit() and len(a) < 3) for line in f
                            if "-jpeg" in line)
        pages = sorted(os.listdir(os.path.join(run, "_pages")))
        images = {}
        for name in pages:
            with open(os.path.join(run, "_pages", name), "rb") as f:
                images[name] = f.read()
        return ranges, fixtures.read_blocks(run), images

    def test_a_long_run_is_rendered_in_halves_only_while_a_slot_stands_spare(self):
        if not shutil_which("pdftoppm"):
            self.skipTest("poppler-utils is missing")
        tmp = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", tmp]))
        halves, blocks_halves, images_halves = self.run_engine(os.path.join(tmp, "a"), hold_waiting=False)
        whole, blocks_whole, images_whole = self.run_engine(os.path.join(tmp, "b"), hold_waiting=True)
        self.assertEqual(halves, ["1 4", "5 8"])
        self.assertEqual(whole, ["1 8"])
        self.assertEqual(sorted(images_halves), [f"page-{n:04d}.jpg" for n in range(1, 9)])
        self.assertEqual(images_halves, images_whole)
        strip = lambda bs: [{k: v for k, v in b.items() if k not in ("created_at",)} for b in bs]
        self.assertEqual(strip(blocks_halves), strip(blocks_whole))

    def test_a_document_made_in_several_runs_is_not_rendered_in_halves(self):
        if not shutil_which("pdftoppm"):
            self.skipTest("poppler-utils is missing")
        tmp = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", tmp]))
        # 16 pages in runs of at most 12: side by side already, each run one start of the tool.
        ranges, _blocks, images = self.run_engine(os.path.join(tmp, "a"), hold_waiting=False, pages=16)
        self.assertEqual(ranges, ["1 12", "13 16"])
        self.assertEqual(len(images), 16)


def shutil_which(name):
    import shutil
    return shutil.which(name)


if __name__ == "__main__":
    unittest.main()


class WorkersFollowAffinityTest(unittest.TestCase):
    """An engine runs no more pages at once than the processors it may run on, whatever the
    settings ask (taskset, cgroups and containers narrow them)."""

    def workers_with(self, cpus, asked):
        code = textwrap.dedent(f"""
            import os
            os.sched_setaffinity(0, {sorted(cpus)!r})
            from core import engine
            args = engine.parse_args(["--input", "x.pdf", "--output", "run"])
            print(engine.Ctx(args, {{"options": {{"workers": {asked!r}}}}}, "vlm").workers)
        """)
        out = subprocess.run([sys.executable, "-c", code], cwd=RUNTIME, capture_output=True, text=True, check=True)
        return int(out.stdout.strip())

    def test_the_engine_workers_are_bounded_by_its_affinity(self):
        have = sorted(os.sched_getaffinity(0))
        self.assertEqual(self.workers_with(have[:1], 5), 1)
        self.assertEqual(self.workers_with(have[:1], None), 1)
        if len(have) >= 2:
            self.assertEqual(self.workers_with(have[:2], 12), 2)
            self.assertEqual(self.workers_with(have[:2], 1), 1)
