"""Input that is not what a reader expects: JSON nested past the core's bound, a table with an
unterminated quote, and the lock an export holds on its temporary file."""

import fcntl
import os
import random
import re
import tempfile
import unittest

from core import jsonlimit, writers
from tests import fixtures as fx

HERE = os.path.dirname(os.path.abspath(__file__))


class JsonLimitTest(unittest.TestCase):
    def test_the_bound_is_the_cores(self):
        with open(os.path.join(HERE, "..", "..", "src", "common", "json_parse.h"), encoding="utf-8") as f:
            core = re.search(r"kMaxJsonDepth = (\d+);", f.read())
        self.assertIsNotNone(core)
        self.assertEqual(jsonlimit.MAX_DEPTH, int(core.group(1)))

    def test_deep_text_is_refused_as_malformed_json(self):
        cases = [
            ("at the bound", "[" * 256 + "]" * 256, False),
            ("one past", "[" * 257 + "]" * 257, True),
            ("objects one past", '{"a":' * 257 + "1" + "}" * 257, True),
            ("brackets in a string", '["' + "[" * 5000 + '"]', False),
            ("escaped quote", '["\\"' + "{" * 5000 + '"]', False),
            ("a manuscript in one string", '{"a": "' + '\\u6cd5 [[cite:x|1]] \\"q\\" {\\n' * 2000 + '"}', False),
            ("past the bound after a long string", '["' + '\\u6cd5 [[' * 2000 + '", ' + "[" * 256 + "]" * 257, True),
            ("a hundred thousand", "[" * 100000 + "]" * 100000, True),
        ]
        for name, text, refused in cases:
            with self.subTest(name):
                if refused:
                    with self.assertRaises(ValueError) as e:
                        jsonlimit.loads(text)
                    self.assertEqual(str(e.exception), "JSON 嵌套超过 256 层")
                    self.assertEqual(jsonlimit.nesting_fault(text.encode()), "JSON 嵌套超过 256 层")
                else:
                    jsonlimit.loads(text)

    def test_the_depth_counts_brackets_outside_strings_as_a_decoder_reads_them(self):
        def reference(text):
            # One character at a time, as the decoder meets them.
            depth, deepest, in_string, escaped = 0, 0, False, False
            for c in text:
                if in_string:
                    if escaped:
                        escaped = False
                    elif c == "\\":
                        escaped = True
                    elif c == '"':
                        in_string = False
                elif c == '"':
                    in_string = True
                elif c in "[{":
                    depth += 1
                    deepest = max(deepest, depth)
                elif c in "]}" and depth:
                    depth -= 1
            return deepest > jsonlimit.MAX_DEPTH

        pieces = ["[", "]", "{", "}", '"', "\\", '\\"', "\\\\", "a", "\n", "利", "[" * 250, "]" * 250]
        cases = ['"[' + "[" * 300, '"\\', '["\\\\"' + "[" * 300, "]" * 10 + "[" * 257, '"\\"' + "{" * 300]
        rng = random.Random(7)
        for _ in range(3000):
            cases.append("".join(rng.choice(pieces) for _ in range(rng.randint(0, 40))))
        for text in cases:
            with self.subTest(text=text[:60]):
                self.assertEqual(jsonlimit.nesting_fault(text) is not None, reference(text))


class HostileFileEngineTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def test_deep_json_is_imported_as_its_text(self):
        src = fx.write(os.path.join(self.dir, "src", "deep.json"), ("[" * 100000 + "]" * 100000).encode())
        run_dir = os.path.join(self.dir, "run")
        code, events, _, err = fx.run_engine("office", src, run_dir)
        self.assertEqual(code, 0, err)
        self.assertNotIn("Traceback", err)
        text = "".join(b["content_text"] for p in fx.read_blocks(run_dir) for b in p["blocks"])
        self.assertTrue(text.startswith("[[[["), text[:20])


class StagedExportLockTest(unittest.TestCase):
    def test_the_temporary_is_locked_until_committed_or_discarded(self):
        with tempfile.TemporaryDirectory() as d:
            target = os.path.join(d, "out.md")

            def locked(path):
                fd = os.open(path, os.O_RDONLY)
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    return False
                except OSError:
                    return True
                finally:
                    os.close(fd)

            s = writers.Staged(target)
            self.assertTrue(os.path.basename(s.path).startswith(".vt-export-"))
            self.assertTrue(locked(s.path))
            s.commit()
            self.assertFalse(locked(target))
            s = writers.Staged(target)
            temp = s.path
            s.discard()
            self.assertFalse(os.path.exists(temp))
            self.assertEqual(os.listdir(d), ["out.md"])


if __name__ == "__main__":
    unittest.main()


class UnexpectedFailureTest(unittest.TestCase):
    """A failure nobody foresaw reaches the user as the step's words and a detail line, never
    as a traceback; a database failure likewise."""

    def test_the_first_line_is_the_systems_words_and_the_raw_text_is_the_detail(self):
        with tempfile.TemporaryDirectory() as vault:
            db = fx.new_db(vault)
            cases = [
                ("NUL in a title", ["deliverable-export-markdown", "--case-id", "case_t1", "--output",
                                    os.path.join(vault, "o.docx"), "--config-stdin"],
                 {"doc_kind": "memo", "title": "a\u0000b", "content_markdown": "# x", "lawyer_profile": {}},
                 "导出 Word 失败: 程序内部出错，请重试；如果再次出现，请把下方的详情发给我们",
                 "详情：ValueError: embedded null byte"),
            ]
            broken = os.path.join(vault, "broken.db")
            with open(broken, "wb") as f:
                f.write(b"not a database at all" * 100)
            cases.append(("a damaged database", ["redact-scan", "--case-id", "case_t1"], None,
                          "扫描出错: 课题文献库读写出错，请稍后重试", "详情：DatabaseError"))
            for name, verb_args, stdin, head, detail in cases:
                with self.subTest(name):
                    target = broken if name == "a damaged database" else db
                    code, _, err = fx.run_cli(target, vault, *verb_args, stdin=stdin)
                    self.assertEqual(code, 1, err)
                    lines = err.strip().splitlines()
                    self.assertEqual(lines[0], head, err)
                    self.assertEqual(lines[1:], [detail], err)
                    self.assertNotIn("Traceback", err)
