import hashlib
import json
import os
import stat
import tempfile
import unittest
import zipfile

from core import zip_extract
from core.zip_extract import ZipRefused
from tests import fixtures as fx


def build_zip(path, members):
    """members: [(name, data)] or [(ZipInfo, data)]."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            z.writestr(name, data)
    return path


def symlink_info(name):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = (stat.S_IFLNK | 0o777) << 16
    return info


class ZipExtractTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.staging = os.path.join(self.dir, "staging")

    def tearDown(self):
        self.tmp.cleanup()

    def test_unpacks_files_with_digests_and_leaves_hidden_entries_out(self):
        z = build_zip(os.path.join(self.dir, "papers.zip"), [
            ("a.txt", "第一篇"), ("sub/b.csv", "x,y\n1,2\n"), ("sub/", ""),
            ("__MACOSX/._a.txt", "junk"), (".DS_Store", "junk"), ("sub/.hidden", "junk")])
        files = zip_extract.extract_zip(z, self.staging)
        names = sorted(f["file_name"] for f in files)
        self.assertEqual(names, ["a.txt", "b.csv"])
        for f in files:
            with open(f["path"], "rb") as fh:
                self.assertEqual(hashlib.sha256(fh.read()).hexdigest(), f["sha256"])
            self.assertEqual(os.path.getsize(f["path"]), f["size_bytes"])
            self.assertEqual(f["zip_source"], os.path.abspath(z))
            self.assertTrue(os.path.realpath(f["path"]).startswith(os.path.realpath(self.staging) + os.sep))
        # A second call answers the same, still complete unpacking.
        self.assertEqual(files, zip_extract.extract_zip(z, self.staging))

    def test_unsafe_archives_are_refused_whole_and_leave_nothing(self):
        bomb = b"\0" * (3 * 1024 * 1024)
        # Each with the cause and the member it names.
        cases = [
            ("absolute", [("ok.txt", "x"), ("/etc/evil.txt", "x")], "absolute_member", "/etc/evil.txt"),
            ("dotdot", [("ok.txt", "x"), ("../evil.txt", "x")], "parent_member", "../evil.txt"),
            ("nested_dotdot", [("a/../../evil.txt", "x")], "parent_member", "a/../../evil.txt"),
            ("backslash_dotdot", [("..\\evil.txt", "x")], "parent_member", "..\\evil.txt"),
            ("drive_letter", [("C:/evil.txt", "x")], "absolute_member", "C:/evil.txt"),
            ("symlink", [("ok.txt", "x"), (symlink_info("link"), "/etc/passwd")], "symlink_member", "link"),
            ("ratio_bomb", [("zeros.bin", bomb)], "ratio_member", "zeros.bin"),
        ]
        with open(os.path.join(fx.RUNTIME, "core", "scan_rules.json"), encoding="utf-8") as f:
            causes = set(json.load(f)["archive_refusals"])
        for label, members, cause, member in cases:
            with self.subTest(label):
                z = build_zip(os.path.join(self.dir, f"{label}.zip"), members)
                with self.assertRaises(ZipRefused) as refused:
                    zip_extract.extract_zip(z, self.staging)
                self.assertEqual((refused.exception.cause, refused.exception.member), (cause, member))
                self.assertIn(cause, causes)
                left = [n for n in os.listdir(self.staging)] if os.path.isdir(self.staging) else []
                self.assertEqual(left, [], label)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "evil.txt")))

    def test_total_inflated_size_and_member_count_are_bounded(self):
        z = build_zip(os.path.join(self.dir, "big.zip"), [(f"f{i}.txt", "y" * 1000) for i in range(5)])
        with self.assertRaises(ZipRefused) as refused:
            zip_extract.extract_zip(z, self.staging, max_total=4000)
        self.assertEqual(refused.exception.cause, "too_large")
        with self.assertRaises(ZipRefused) as refused:
            zip_extract.extract_zip(z, self.staging, max_members=4)
        self.assertEqual((refused.exception.cause, refused.exception.count), ("too_many_members", 5))
        self.assertEqual(len(zip_extract.extract_zip(z, self.staging, max_total=5000)), 5)

    def test_cli_reply_and_refusal(self):
        vault = os.path.join(self.dir, "vault")
        good = build_zip(os.path.join(self.dir, "good.zip"), [("doc.md", "# 标题\n")])
        code, out, err = fx.run_cli(os.path.join(vault, "out", "vault", "vantrel.db"), vault,
                                    "unpack-zip", "--zip-path", good, "--staging-dir", self.staging)
        self.assertEqual(code, 0, err)
        reply = json.loads(out)
        self.assertEqual([f["file_name"] for f in reply["files"]], ["doc.md"])
        self.assertEqual(set(reply["files"][0]), {"path", "file_name", "size_bytes", "sha256", "zip_source"})
        # The database named by --db is never created or touched by an unpack.
        self.assertFalse(os.path.exists(os.path.join(vault, "out", "vault", "vantrel.db")))

        bad = build_zip(os.path.join(self.dir, "bad.zip"), [("../x.md", "x")])
        code, out, err = fx.run_cli("/nonexistent/db", vault, "unpack-zip", "--zip-path", bad,
                                    "--staging-dir", self.staging)
        # A refusal is an answer with its cause and member; the log line stays.
        self.assertEqual(code, 0, err)
        reply = json.loads(out)
        self.assertEqual(reply["files"], [])
        self.assertEqual((reply["refused"]["cause"], reply["refused"]["member"]), ("parent_member", "../x.md"))
        self.assertIn("已拒绝解包", err.strip().splitlines()[-1])

        code, out, err = fx.run_cli("/nonexistent/db", vault, "unpack-zip", "--zip-path",
                                    fx.write(os.path.join(self.dir, "not.zip"), b"plain"), "--staging-dir", self.staging)
        self.assertEqual(code, 0, err)
        self.assertEqual(json.loads(out)["refused"]["cause"], "not_a_zip")
        self.assertIn("无法读取压缩包", err)


if __name__ == "__main__":
    unittest.main()
