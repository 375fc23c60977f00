"""How the import's commands start: the command line builds only the sub-parser of its verb, and
the warm interpreter (core.fork_server) runs a command as a started interpreter would."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import unittest

from core import cli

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


if __name__ == "__main__":
    unittest.main()
