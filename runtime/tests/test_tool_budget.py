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
