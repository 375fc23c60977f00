"""How the import's commands start: the command line builds only the sub-parser of its verb, and
the warm interpreter (core.fork_server) runs a command as a started interpreter would."""

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from core import cli
from tests import fixtures as fx

RUNTIME = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class VerbParserTest(unittest.TestCase):
    def test_one_verb_parses_as_the_whole_parser(self):
        cases = [
            ("ingest", ["--db", "d", "--vault-root", "v", "ingest", "--case-id", "c", "--output-dir", "o",
                        "--source-file", "s", "--replace", "--party-reason", "r"]),
            ("extract", ["--db=d", "extract", "--case-id", "c", "--mode", "rules"]),
            ("unpack-zip", ["--db", "d", "unpack-zip", "--zip-path", "z", "--staging-dir", "s"]),
            ("academic-cite-page", ["--db", "d", "academic-cite-page", "--doc-id", "x", "--config-stdin"]),
        ]
        for verb, argv in cases:
            with self.subTest(argv=argv):
                self.assertEqual(cli._verb_of(argv), verb)
                self.assertEqual(len(cli._parser(verb)._subparsers._group_actions[0].choices), 1)
                self.assertEqual(vars(cli._parser(verb).parse_args(argv)), vars(cli._parser().parse_args(argv)))

    def test_unknown_verb_and_help_get_the_whole_list(self):
        for argv in (["--db", "d", "no-such-verb"], ["-h"], []):
            with self.subTest(argv=argv):
                verb = cli._verb_of(argv)
                self.assertGreater(len(cli._parser(verb)._subparsers._group_actions[0].choices), 40)


class ModelClientLoadTest(unittest.TestCase):
    def test_a_verb_without_a_model_call_or_an_archive_loads_no_http_client_nor_the_unpacker(self):
        code = ("import sys\nfrom core import cli\n"
                "cli.run = lambda args: None\n"
                "sys.exit(7 if cli.main(['--db', 'd', 'academic-cite-page', '--doc-id', 'x', '--config-stdin']) else "
                "3 if [m for m in ('core.llm', 'urllib.request', 'core.zip_extract')"
                " if m in sys.modules] else 0)\n")
        done = subprocess.run([sys.executable, "-c", code], cwd=RUNTIME, capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr.decode())

    def test_a_failed_model_call_or_a_refused_archive_is_shown_as_its_text_and_fails_the_verb(self):
        from core import llm, zip_extract
        cases = [llm.ModelError("模型端点拒绝了请求"),
                 zip_extract.ZipRefused("parent_member", "压缩包含越界路径成员（..），已拒绝解包: ../a", "../a")]
        for failure in cases:
            with self.subTest(failure=type(failure).__name__):
                saved = cli.run
                cli.run = lambda args: (_ for _ in ()).throw(failure)
                try:
                    from io import StringIO
                    err, sys.stderr = sys.stderr, StringIO()
                    try:
                        status = cli.main(["--db", "d", "academic-cite-page", "--doc-id", "x", "--config-stdin"])
                    finally:
                        text, sys.stderr = sys.stderr.getvalue(), err
                finally:
                    cli.run = saved
                self.assertEqual((status, text), (1, f"{failure}\n"))


class ForkServerTest(unittest.TestCase):
    def test_runs_scripts_and_modules_with_their_exit_status(self):
        with tempfile.TemporaryDirectory() as tmp:
            sock_path = os.path.join(tmp, "s")
            with open(os.path.join(tmp, "probe.py"), "w") as f:
                f.write("import os, sys\nprint(sys.argv[1:], os.getcwd(), os.environ.get('P'), sys.stdin.read())\n"
                        "sys.exit(3)\n")
            server = subprocess.Popen([sys.executable, "-m", "core.fork_server", "--socket", sock_path],
                                      cwd=RUNTIME, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
            try:
                self.assertEqual(server.stdout.readline(), b"ready\n")
                conn = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
                conn.settimeout(60)  # each reply is one whole message; a silent server fails the test
                conn.connect(sock_path)

                def run(args, data=b""):
                    i_r, i_w = os.pipe()
                    o_r, o_w = os.pipe()
                    req = {"args": args, "cwd": tmp, "env": [["P", "v"]]}
                    socket.send_fds(conn, [json.dumps(req).encode()], [i_r, o_w, o_w])
                    os.close(i_r)
                    os.close(o_w)
                    reply = json.loads(conn.recv(65536))
                    if "error" in reply:
                        os.close(i_w)
                        os.close(o_r)
                        return reply, None
                    os.write(i_w, data)
                    os.close(i_w)
                    with os.fdopen(o_r, "rb") as f:
                        out = f.read()
                    return json.loads(conn.recv(65536)), out

                status, out = run(["probe.py", "a", "b"], b"in")
                self.assertEqual((status["code"], status["signal"]), (3, 0))
                self.assertEqual(out.decode().strip(), f"['a', 'b'] {os.path.realpath(tmp)} v in")
                status, out = run(["-m", "core.cli", "--db", os.path.join(tmp, "x.db"), "extract",
                                   "--case-id", "case_none", "--mode", "rules"])
                self.assertEqual(status["code"], 1)
                self.assertIn("研究课题不存在: case_none", out.decode())
                reply, _ = run(["-c", "pass"])
                self.assertIn("error", reply)
                conn.close()
                self.assertEqual(server.wait(30), 0)
            finally:
                if server.poll() is None:
                    server.kill()
                    server.wait()


def _runs(pid):
    """Whether the process runs (a zombie waiting for its reaper does not)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class ForkServerWorkerTest(unittest.TestCase):
    """Commands run one after another in one worker, each as in a process of its own; a command
    that leaves the process changed (or is killed) is followed by a new worker."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.tmp]))
        sock_path = os.path.join(self.tmp, "s")
        self.server = subprocess.Popen([sys.executable, "-m", "core.fork_server", "--socket", sock_path],
                                       cwd=RUNTIME, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        self.addCleanup(self._stop)
        self.assertEqual(self.server.stdout.readline(), b"ready\n")
        self.conn = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.conn.settimeout(60)  # each reply is one whole message; a silent server fails the test
        self.conn.connect(sock_path)

    def _stop(self):
        self.conn.close()
        try:
            self.server.wait(30)
        finally:
            if self.server.poll() is None:
                self.server.kill()
                self.server.wait()
            self.server.stdout.close()

    def start(self, source, data=b"", env=()):
        """Sends a script; answers (pid, output read end, status reader)."""
        script = os.path.join(self.tmp, f"cmd{len(os.listdir(self.tmp))}.py")
        with open(script, "w") as f:
            f.write(source)
        i_r, i_w = os.pipe()
        o_r, o_w = os.pipe()
        req = {"args": [script], "cwd": self.tmp, "env": [list(e) for e in env]}
        socket.send_fds(self.conn, [json.dumps(req).encode()], [i_r, o_w, o_w])
        os.close(i_r)
        os.close(o_w)
        pid = json.loads(self.conn.recv(65536))["pid"]
        os.write(i_w, data)
        os.close(i_w)
        return pid, o_r

    def finish(self, o_r):
        # The status first: a process a command left behind holds the output open until the
        # server has killed it. (The scripts here write far less than a pipe holds.)
        status = json.loads(self.conn.recv(65536))
        with os.fdopen(o_r, "rb") as f:
            out = f.read().decode()
        return (status["code"], status["signal"]), out

    def run_script(self, source, data=b"", env=()):
        pid, o_r = self.start(source, data, env)
        status, out = self.finish(o_r)
        return pid, status, out

    def test_a_command_sees_only_its_own_environment_input_and_arguments(self):
        first, status, out = self.run_script(
            "import os, sys\nprint(sys.stdin.readline().strip(), os.environ.get('P'))\nsys.exit(3)\n",
            b"one\nleft over\n", env=[("P", "v")])
        self.assertEqual((status, out), ((3, 0), "one v\n"))
        second, status, out = self.run_script(
            "import os, sys\nprint(repr(sys.stdin.read()), os.environ.get('P'), sys.argv[0].endswith('.py'))\n",
            b"two\n")
        self.assertEqual((status, out), ((0, 0), "'two\\n' None True\n"))
        self.assertEqual(first, second)  # the same worker ran both

    def test_a_command_that_leaves_the_process_changed_is_followed_by_a_new_worker(self):
        cases = [
            ("a thread", "import threading, time\nthreading.Thread(target=time.sleep, args=(30,), daemon=True).start()\n", 0),
            ("a signal handler", "import signal\nsignal.signal(signal.SIGUSR1, lambda *a: None)\n", 0),
            ("an open descriptor", "import os\nkept = os.open(os.devnull, os.O_RDONLY)\n", 0),
            ("a timer", "import signal\nsignal.signal(signal.SIGALRM, signal.SIG_IGN)\nsignal.alarm(60)\n", 0),
            ("an exit handler", "import atexit\natexit.register(print, 'bye')\n", 0),
            ("an exception", "raise RuntimeError('broken')\n", 1),
        ]
        for what, source, code in cases:
            with self.subTest(what):
                before, _, _ = self.run_script("pass\n")
                pid, status, out = self.run_script(source)
                self.assertEqual((pid, status), (before, (code, 0)))
                if code:
                    self.assertIn("RuntimeError: broken", out)
                after, status, _ = self.run_script("pass\n")
                self.assertEqual(status, (0, 0))
                self.assertNotEqual(after, before)

    def test_processes_a_command_leaves_behind_are_killed_with_its_worker(self):
        for how in ("child", "grandchild"):
            with self.subTest(how):
                spawn = ("subprocess.Popen(['sleep', '30'], stdout=subprocess.DEVNULL).pid" if how == "child" else
                         "int(subprocess.run(['sh', '-c', 'sleep 30 >/dev/null 2>&1 & echo $!'], capture_output=True).stdout)")
                before, _, _ = self.run_script("pass\n")
                pid, status, out = self.run_script(f"import subprocess\nprint({spawn}, flush=True)\n")
                self.assertEqual((pid, status), (before, (0, 0)))
                left = int(out)
                deadline = time.monotonic() + 10
                while _runs(left) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertFalse(_runs(left), f"{how} {left} still runs")
                after, status, _ = self.run_script("pass\n")
                self.assertNotEqual(after, before)

    def test_a_killed_command_is_reported_with_its_signal_and_the_next_one_runs(self):
        before, _, _ = self.run_script("pass\n")
        pid, o_r = self.start("import time\nprint('started', flush=True)\ntime.sleep(30)\n")
        self.assertEqual(pid, before)
        self.assertEqual(fx.read_line(o_r), b"started\n")
        os.killpg(pid, signal.SIGKILL)  # what a cancel does
        status, _ = self.finish(o_r)
        self.assertEqual(status, (-1, signal.SIGKILL))
        after, status, out = self.run_script("print('again')\n")
        self.assertEqual((status, out), ((0, 0), "again\n"))
        self.assertNotEqual(after, before)

    def test_a_process_forked_by_a_command_does_not_take_over_the_worker(self):
        pid, status, out = self.run_script(
            "import os\nchild = os.fork()\nif child == 0:\n    print('child', flush=True)\n"
            "else:\n    os.waitpid(child, 0)\n    print('parent', flush=True)\n")
        self.assertEqual((status, sorted(out.split())), ((0, 0), ["child", "parent"]))
        again, status, out = self.run_script("print('next')\n")
        self.assertEqual((again, status, out), (pid, (0, 0), "next\n"))


if __name__ == "__main__":
    unittest.main()


class ForkServerLanesTest(unittest.TestCase):
    """With --lanes N one server serves N connections, each running its commands side by side
    with the others', in processes forked from the one interpreter that started."""

    def test_lanes_run_side_by_side_and_the_server_ends_with_them(self):
        with tempfile.TemporaryDirectory() as tmp:
            sock_path = os.path.join(tmp, "s")
            with open(os.path.join(tmp, "nap.py"), "w") as f:
                # Each waits, to a deadline, until all three have begun: one after another,
                # the first would wait alone.
                f.write("import glob, os, time\n"
                        "open('started-%d' % os.getpid(), 'w').close()\n"
                        "until = time.monotonic() + 30\n"
                        "while len(glob.glob('started-*')) < 3 and time.monotonic() < until:\n"
                        "    time.sleep(0.01)\n"
                        "print(os.getpid(), os.getpgid(0), len(glob.glob('started-*')))\n")
            server = subprocess.Popen([sys.executable, "-m", "core.fork_server", "--socket", sock_path,
                                       "--lanes", "3"],
                                      cwd=RUNTIME, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
            try:
                self.assertEqual(server.stdout.readline(), b"ready\n")
                conns = []
                for _ in range(3):
                    c = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
                    c.settimeout(60)
                    c.connect(sock_path)
                    conns.append(c)
                reads = []
                for c in conns:
                    o_r, o_w = os.pipe()
                    null = os.open(os.devnull, os.O_RDONLY)
                    req = {"args": ["nap.py"], "cwd": tmp, "env": []}
                    socket.send_fds(c, [json.dumps(req).encode()], [null, o_w, o_w])
                    os.close(null)
                    os.close(o_w)
                    self.assertIn("pid", json.loads(c.recv(65536)))
                    reads.append(o_r)
                outs = []
                for c, o_r in zip(conns, reads):
                    self.assertEqual(json.loads(c.recv(65536))["code"], 0)
                    with os.fdopen(o_r, "rb") as f:
                        outs.append(f.read().decode().split())
                self.assertEqual(len({o[0] for o in outs}), 3)
                for pid, group, seen in outs:
                    self.assertEqual(seen, "3")  # all three ran at once
                    self.assertEqual(pid, group)  # each leads a process group of its own
                for c in conns:
                    c.close()
                self.assertEqual(server.wait(30), 0)
            finally:
                if server.poll() is None:
                    server.kill()
                    server.wait()
                server.stdout.close()

    def test_bad_lane_counts_are_refused(self):
        for lanes in ("0", "x", "65"):
            with self.subTest(lanes=lanes):
                r = subprocess.run([sys.executable, "-m", "core.fork_server", "--socket", "/nonexistent/s",
                                    "--lanes", lanes], cwd=RUNTIME, capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 2)
