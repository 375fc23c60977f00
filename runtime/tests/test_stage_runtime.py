import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
STAGE = os.path.join(ROOT, "tools", "stage_runtime.py")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class StageRuntimeTest(unittest.TestCase):
    def make_runtime(self, base):
        src = os.path.join(base, "runtime")
        write(os.path.join(src, "core", "schema.sql"), "-- schema\n")
        write(os.path.join(src, "core", "__pycache__", "x.pyc"), "junk")
        write(os.path.join(src, "engines", "e", "runner.py"), "print(1)\n")
        return src

    def stage(self, src, dst, version="1.0"):
        subprocess.run([sys.executable, STAGE, src, dst, version], check=True)
        with open(os.path.join(dst, "runtime_stamp.txt"), encoding="utf-8") as f:
            return f.read().strip()

    def test_stamp_follows_content_and_caches_are_left_behind(self):
        with tempfile.TemporaryDirectory() as base:
            src = self.make_runtime(base)
            dst = os.path.join(base, "out")
            first = self.stage(src, dst)
            self.assertTrue(first.startswith("1.0+"))
            self.assertTrue(os.path.exists(os.path.join(dst, "core", "schema.sql")))
            self.assertFalse(os.path.exists(os.path.join(dst, "core", "__pycache__")))
            self.assertEqual(first, self.stage(src, dst))
            write(os.path.join(src, "engines", "e", "runner.py"), "print(2)\n")
            self.assertNotEqual(first, self.stage(src, dst))

    def test_the_version_the_build_stamps_is_the_stamps_and_the_sidecars(self):
        with tempfile.TemporaryDirectory() as base:
            src = self.make_runtime(base)
            dst = os.path.join(base, "out")
            self.assertTrue(self.stage(src, dst, "0.1.3").startswith("0.1.3+"))
            with open(os.path.join(dst, "core", "release_version.txt"), encoding="utf-8") as f:
                self.assertEqual(f.read().strip(), "0.1.3")
            self.assertFalse(os.path.exists(os.path.join(src, "core", "release_version.txt")))


if __name__ == "__main__":
    unittest.main()
