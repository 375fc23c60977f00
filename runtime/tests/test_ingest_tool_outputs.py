"""The store of a run folder reads again what the engine's tools answered for the file (its
metadata, the box layout of its title pages), instead of running the tools a second time, and
builds the same bibliographic record as when it runs them itself."""

import json
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

from tests import fixtures as fx

# A stand-in for one poppler tool: notes its run, then runs the real tool.
WRAPPER = """#!/bin/sh
echo "$(basename "$0") $*" >> "{log}"
exec "{real}" "$@"
"""


class StoreReusesToolOutputsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.log = os.path.join(self.tmp, "tools.log")
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin)
        for tool in ("pdfinfo", "pdftotext"):
            real = shutil.which(tool)
            if real is None:
                self.skipTest("poppler is missing")
            path = os.path.join(self.bin, tool)
            with open(path, "w") as f:
                f.write(WRAPPER.format(log=self.log, real=real))
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        self.pdf = os.path.join(self.tmp, "paper.pdf")
        fx.write(self.pdf, fx.make_pdf_pages(
            [{"content": b"BT /F1 24 Tf 20 150 Td (A Study of Things) Tj 0 -40 Td (Jane Doe) Tj ET"},
             {"content": b"BT /F1 12 Tf 20 150 Td (Published 2019 by nobody) Tj ET"},
             {"content": b"BT /F1 12 Tf 20 150 Td (Chapter one) Tj ET"}],
            info="/Title (A Study of Things) /Author (Jane Doe)"))

    def store(self, name, keep_outputs):
        vault = os.path.join(self.tmp, name)
        db = fx.new_db(vault)
        run = os.path.join(vault, "run")
        code, events, _, err = fx.run_engine("vlm", self.pdf, run, {"options": {"dpi": 72, "workers": 2}})
        self.assertEqual(code, 0, err)
        self.assertTrue(os.path.isfile(os.path.join(run, "_tool_outputs.json")))
        if not keep_outputs:
            os.remove(os.path.join(run, "_tool_outputs.json"))
        if os.path.exists(self.log):
            os.remove(self.log)
        env = {"PATH": self.bin + os.pathsep + os.environ["PATH"]}
        code, out, err = fx.run_cli(db, vault, "ingest", "--case-id", "case_t1", "--output-dir", run,
                                    "--source-file", self.pdf, "--replace", env=env)
        self.assertEqual(code, 0, err)
        runs = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                runs = f.read().split("\n")
        rows = fx.query(db, "SELECT cite_key, entry_type, title, authors_json, year, lang, chapter_tree_json,"
                            " metadata_confidence FROM academic_citations")
        return [r for r in runs if r], rows

    def test_the_record_is_the_same_without_running_the_tools_again(self):
        reused_runs, reused = self.store("reused", keep_outputs=True)
        own_runs, own = self.store("own", keep_outputs=False)
        self.assertEqual(reused_runs, [])
        self.assertTrue(any(r.startswith("pdfinfo") for r in own_runs), own_runs)
        self.assertTrue(any(r.startswith("pdftotext -bbox-layout") for r in own_runs), own_runs)
        self.assertEqual(len(own), 1)
        self.assertEqual(reused, own)
        self.assertIn("Study", own[0][2])

    def test_a_source_changed_since_the_engine_read_it_runs_the_tools(self):
        vault = os.path.join(self.tmp, "changed")
        db = fx.new_db(vault)
        run = os.path.join(vault, "run")
        code, _, _, err = fx.run_engine("vlm", self.pdf, run, {"options": {"dpi": 72}})
        self.assertEqual(code, 0, err)
        st = os.stat(self.pdf)
        os.utime(self.pdf, ns=(st.st_atime_ns, st.st_mtime_ns + 1_000_000_000))
        env = {"PATH": self.bin + os.pathsep + os.environ["PATH"]}
        code, _, err = fx.run_cli(db, vault, "ingest", "--case-id", "case_t1", "--output-dir", run,
                                  "--source-file", self.pdf, "--replace", env=env)
        self.assertEqual(code, 0, err)
        self.assertTrue(os.path.exists(self.log))
        with open(self.log) as f:
            self.assertIn("pdfinfo", f.read())


if __name__ == "__main__":
    unittest.main()
