"""The bounds every tool run gets (the parent-death signal and the address space), set by the
child itself through exec wrappers: the engine starts tools from up to twelve pool threads, and
code run in the child between fork and exec (preexec_fn) can deadlock there."""

import os
import resource
import signal
import subprocess
import sys
import textwrap
import time
import unittest
from unittest import mock

from core import parsers, writers
from tests import fixtures as fx

POOL = 12


tool_children = fx.child_pids


def address_space_limit(pid):
    with open(f"/proc/{pid}/limits") as f:
        line = next(l for l in f if l.startswith("Max address space"))
    return line.split()[3]


def command(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return f.read().split(b"\0")[0].decode()


@unittest.skipUnless(parsers._wrapper("setpriv") and parsers._wrapper("prlimit"),
                     "util-linux's setpriv and prlimit are not installed")
class ToolBoundsTest(unittest.TestCase):
    def test_no_tool_is_started_with_code_run_between_fork_and_exec(self):
        seen = []
        real = subprocess.Popen.__init__

        def record(self, args, *a, **kw):
            seen.append((args, kw.get("preexec_fn")))
            return real(self, args, *a, **kw)

        with mock.patch.object(subprocess.Popen, "__init__", record):
            parsers.run_tool([sys.executable, "-c", "pass"], timeout=30)
            parsers.run_paged([sys.executable, "-c", "print('x')"], lambda out: 1)
            writers._run_pandoc(["--version"], b"") if parsers.have("pandoc") else None
        self.assertGreaterEqual(len(seen), 2)
        for args, preexec in seen:
            self.assertIsNone(preexec, args)
            self.assertEqual(os.path.basename(args[0]), "setpriv", args)

    def test_the_address_space_bound_is_the_tools_and_never_above_the_engines(self):
        probe = [sys.executable, "-c",
                 "import resource; print(resource.getrlimit(resource.RLIMIT_AS)[0])"]
        code, out, err = parsers.run_tool(probe, timeout=30)
        self.assertEqual((code, int(out)), (0, parsers.TOOL_MEMORY_BYTES), err)
        code, out, _ = parsers.run_tool(probe, timeout=30, memory=None)
        self.assertEqual(int(out), resource.getrlimit(resource.RLIMIT_AS)[0])
        # A tool that needs more than its bound is stopped by it, as before.
        hog = [sys.executable, "-c", "b = bytearray(1 << 30)"]
        code, _, err = parsers.run_tool(hog, timeout=30, memory=256 << 20)
        self.assertNotEqual(code, 0)
        self.assertIn("MemoryError", err)
        with self.assertRaises(FileNotFoundError):
            parsers.run_tool(["vt-no-such-tool"], timeout=5)

    def test_a_tool_whose_engine_is_already_gone_never_starts(self):
        """An engine killed between the fork and the child's parent-death signal can never send
        it: the child sees it has another parent and ends before the tool starts."""
        started = time.monotonic()
        with mock.patch.object(os, "getpid", return_value=os.getpid() + 100000):
            code, out, _ = parsers.run_tool(["sh", "-c", "echo ran; sleep 30"], timeout=60)
        self.assertEqual((code, out), (127, b""))
        self.assertLess(time.monotonic() - started, 20)

    def test_a_pool_of_twelve_tools_dies_with_its_engine(self):
        engine = textwrap.dedent(f"""
            import sys, threading
            sys.path.insert(0, {fx.RUNTIME!r})
            from core import parsers
            threads = [threading.Thread(target=parsers.run_tool, args=(["sleep", "600"],),
                                        kwargs={{"timeout": 600}}) for _ in range({POOL})]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        """)
        proc = subprocess.Popen([sys.executable, "-c", engine], stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 30
            tools = []
            while time.monotonic() < deadline:
                tools = [p for p in tool_children(proc.pid) if command(p).endswith("sleep")]
                if len(tools) == POOL:
                    break
                time.sleep(0.02)
            self.assertEqual(len(tools), POOL, "the pool did not start every tool")
            for pid in tools:
                self.assertEqual(address_space_limit(pid), str(parsers.TOOL_MEMORY_BYTES))
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait(timeout=10)
            deadline = time.monotonic() + 10
            while not all(fx.process_gone(p) for p in tools) and time.monotonic() < deadline:
                time.sleep(0.02)
            left = [p for p in tools if not fx.process_gone(p)]
            self.assertEqual(left, [], "tools kept running after their engine was killed")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stderr.close()


if __name__ == "__main__":
    unittest.main()
