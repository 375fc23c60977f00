"""The redaction verbs as the core runs them: scan, export, backup and restore, each a real
child process on a real database."""

import json
import os
import re
import sqlite3
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path

from core import redact_match, redact_reading, redaction
from core.store import UserError
from tests import fixtures as fx
from tests.test_redaction_golden import MemoryForms

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"


def run_stdin(db, vault, stdin_bytes, *verb_args):
    env = dict(os.environ, PYTHONUTF8="1", PYTHONIOENCODING="utf-8", PM_EDITION="vantrel")
    proc = subprocess.run([sys.executable, "-m", "core.cli", "--db", db, "--vault-root", vault, *verb_args],
                          input=stdin_bytes, capture_output=True, cwd=fx.RUNTIME, env=env, timeout=120)
    return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr.decode("utf-8", "replace")


def docx_paragraphs(path):
    """The text of each paragraph, read with an XML parser (not the writer's own reader)."""
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None
        for name in z.namelist():
            if name.endswith(".xml") or name.endswith(".rels"):
                ET.fromstring(z.read(name))  # every part is well-formed XML
        root = ET.fromstring(z.read("word/document.xml"))
    return ["".join(t.text or "" for t in p.iter(W + "t")) for p in root.iter(W + "p")]


class TokenFormatTest(unittest.TestCase):
    def test_language_and_labels(self):
        cases = [("person", "Zhang Wei", "PERSON"), ("person", "张伟", "人物"), ("person", "田中さん", "人物"),
                 ("org", "京都大学", "机构"), ("org", "京都大学の研究室", "機関"), ("org", "张\u30fb伟", "機関"),
                 ("phone", "13812345678", "电话"), ("person", "José", "PERSON"), ("person", "Ü", "人物"),
                 ("custom", "secret", "REDACTED"), ("case_number", "NSFC 123", "PROJ_NO"),
                 ("account_id", "メール", "ID"), ("nonsense", "abc", "REDACTED")]
        for category, text, label in cases:
            with self.subTest(text=text):
                self.assertEqual(redaction.token_label(category, text), label)

    def test_code_golden_and_clashes(self):
        fixed = lambda: bytes.fromhex("0a1b2c3d" + "00" * 12)
        self.assertEqual(redaction.new_token("person", "Zhang Wei", set(), fixed), "[PERSON_CVEX]")
        with self.assertRaises(UserError) as e:
            redaction.new_token("person", "Zhang Wei", {"[PERSON_CVEX]"}, fixed)
        self.assertEqual(str(e.exception), "无法生成唯一脱敏代号")

    def test_redactor_longest_first_one_pass(self):
        entries = [redaction.Entry(r) for r in [
            ("red_1", "person", "张伟", '["伟哥"]', "[人物_2222]", 1, "manual", 0),
            ("red_2", "person", "张伟明", "[]", "[人物_3333]", 1, "manual", 0),
            ("red_3", "custom", "人物", "[]", "[敏感词_4444]", 1, "manual", 0),
            ("red_4", "phone", "13800000000", "[]", "[电话_5555]", 0, "manual", 0),
        ]]
        r = redaction.Redactor(entries)
        out = r("张伟明与张伟、伟哥谈人物，电话 13800000000")
        self.assertEqual(out, "[人物_3333]与[人物_2222]、[人物_2222]谈[敏感词_4444]，电话 13800000000")
        self.assertEqual(r.replacements, 4)
        self.assertEqual(len(r.tokens_used), 3)


class MatchingTest(unittest.TestCase):
    ENTRIES = [("张伟", "A"), ("Zhang Wei", "B"), ("北京大学医学部", "C"), ("Peking University", "D"), ("Wei", "E"),
               ("13912345679", "F"), ("北京大学", "G"), ("Wei Zhang", "H")]

    def test_a_name_is_found_however_a_reader_sees_it(self):
        m = redaction.Matcher(self.ENTRIES)
        cases = [
            ("见张\n伟。", [("张\n伟", "A")]),
            ("北京\n大学医学部", [("北京\n大学医学部", "C")]),  # the longest text wins
            ("北京大学的", [("北京大学", "G")]),
            ("Peking\r\nUniversity", [("Peking\r\nUniversity", "D")]),
            ("张\u3000伟 张 伟 张\u00a0伟", [("张\u3000伟", "A"), ("张 伟", "A"), ("张\u00a0伟", "A")]),
            ("Zhang  Wei", [("Zhang  Wei", "B")]),
            ("ZHANG WEI", [("ZHANG WEI", "B")]),
            ("ｚｈａｎｇ　ＷＥＩ", [("ｚｈａｎｇ　ＷＥＩ", "B")]),
            # The emphasis markers that pair with those inside go with the name.
            ("**Zhang** Wei", [("**Zhang** Wei", "B")]),
            ("| 张<br>伟 | 张<BR/>伟 |", [("张<br>伟", "A"), ("张<BR/>伟", "A")]),
            ("张\u200b伟 张\x0b伟 张\u00ad伟", [("张\u200b伟", "A"), ("张\x0b伟", "A"), ("张\u00ad伟", "A")]),
            ("001_Zhang_Wei_interview.md", [("Zhang_Wei", "B")]),
            ("ZhangWeiInterview", [("ZhangWei", "B")]),
            ("139 1234 5679 / 139-1234-5679 / +8613912345679", [("139 1234 5679", "F"), ("139-1234-5679", "F"),
                                                                 ("13912345679", "F")]),
            # A Latin name does not run on into a longer word.
            ("Zhang Weiss, weight, Weibo", []),
            ("Mr Wei.", [("Wei", "E")]),
            # The longest text runs on into a word; the shorter one that stands alone is taken.
            ("Wei Zhangsan", [("Wei", "E")]),
            ("ſa", []),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual([(text[a:b], v) for a, b, v in m.finditer(text)], want)

    def test_the_forms_scholarly_text_gives_a_name(self):
        m = redaction.Matcher([("Zhang Wei", "B"), ("张伟", "A"), ("Li Na", "L"), ("pku", "P"), ("Wei", "E")],
                              [("Zhang Wei", "B"), ("张伟", "A"), ("Wei", "E")])
        cases = [
            ("Zhang, Wei (2020) and Zhang，Wei", [("Zhang, Wei", "B"), ("Zhang，Wei", "B")]),
            ("Zhang-Wei; Wei-Zhang; Wei Zhang", [("Zhang-Wei", "B"), ("Wei-Zhang", "B"), ("Wei Zhang", "B")]),
            ("W. Zhang, W.Zhang and Z. Wei", [("W. Zhang", "B"), ("W.Zhang", "B"), ("Z. Wei", "B")]),
            ("Zhang W, Li N. Zhang W. et al.", [("Zhang W", "B"), ("Zhang W.", "B")]),
            ("zhang,\nwei", [("zhang,\nwei", "B")]),
            # A form does not run on into a longer word either.
            ("Zhang Wu; Zhang Wen", []),
            # Traditional and simplified characters are one name.
            ("張偉、张偉与張伟", [("張偉", "A"), ("张偉", "A"), ("張伟", "A")]),
            # An address that holds the name is taken whole; one that does not keeps its own matches.
            ("zhang.wei@pku.edu.cn wzhang@lab.org weizhang2020@x.cn Zhang_Wei@x.cn",
             [("zhang.wei@pku.edu.cn", "B"), ("wzhang@lab.org", "B"), ("weizhang2020@x.cn", "B"),
              ("Zhang_Wei@x.cn", "B")]),
            ("wei@x.cn li.si@pku.edu.cn zhangwu@x.cn", [("wei@x.cn", "E"), ("pku", "P")]),
            # Emphasis around a name stays balanced.
            ("*Zhang* _Wei_ said", [("*Zhang* _Wei_", "B")]),
            ("Zhang *Wei* and ~~Zhang~~ Wei", [("Zhang *Wei*", "B"), ("~~Zhang~~ Wei", "B")]),
            ("**Zhang Wei**", [("Zhang Wei", "B")]),
            ("*张* 伟", [("*张* 伟", "A")]),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual([(text[a:b], v) for a, b, v in m.finditer(text)], want)
        self.assertEqual(redaction.name_forms("Zhang"), [])
        self.assertIn("Zhang, Wei", redaction.name_forms("Zhang Wei"))

    def test_an_address_of_the_family_name_alone_or_without_its_marks_is_the_person(self):
        names = [("Tobias Oetiker", "T"), ("Mugurel Ciobîcă", "C"), ("Hans Müller", "M"), ("Hubert Partl", "P")]
        m = redaction.Matcher(names, names)
        cases = [
            # The family name alone, in any of its spellings, and initials with a name without marks.
            ("<oetiker@ee.ethz.ch> mueller@uni.de muller@uni.de", [("oetiker@ee.ethz.ch", "T"), ("mueller@uni.de", "M"),
                                                                   ("muller@uni.de", "M")]),
            ("mciobica@x.ro ciobicam@x.ro ciobica@x.ro", [("mciobica@x.ro", "C"), ("ciobicam@x.ro", "C"), ("ciobica@x.ro", "C")]),
            # Written with a Cyrillic і, in the name or the domain, as a translation's converter wrote them.
            ("<oet\u0456ker@ee.ethz.ch> <partl@ma\u0456l.boku.ac.at>", [("oet\u0456ker@ee.ethz.ch", "T"),
                                                                    ("partl@ma\u0456l.boku.ac.at", "P")]),
            # A given name alone, or a longer word, is no address of theirs.
            ("hans@x.de oetikers@x.ch tobiasz@x.pl", []),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual([(text[a:b], v) for a, b, v in m.finditer(text)], want)
        self.assertIn("W. Zhang", redaction.name_forms("Zhang Wei"))

    def test_redacting_the_forms_leaves_balanced_emphasis_and_restores_them(self):
        entries = [redaction.Entry(("red_1", "person", "Zhang Wei", "[]", "[PERSON_7K2Q]", 1, "manual", 0)),
                   redaction.Entry(("red_2", "person", "张伟", "[]", "[人物_2345]", 1, "manual", 0))]

        forms = MemoryForms()
        r = redaction.Redactor(entries, forms)
        text = "*Zhang* _Wei_ 与張偉；Zhang, W.; zhang.wei@pku.edu.cn"
        out = r(text)
        self.assertEqual(out, "[PERSON_7K2Q-1] 与[人物_2345-1]；[PERSON_7K2Q-2]; [PERSON_7K2Q-3]")
        book = {e: {n: t for t, n in f.items()} for e, f in forms.numbers.items()}
        restorer = redaction.Restorer(entries, book)
        self.assertEqual(restorer.restore(out), text)

    def test_an_entry_written_with_a_dash_or_traditional_characters(self):
        m = redaction.Matcher([("NSFC—2021", "A"), ("張偉", "B")])
        cases = [("NSFC—2021", [("NSFC—2021", "A")]), ("NSFC-2021", []), ("张伟 張偉", [("张伟", "B"), ("張偉", "B")])]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual([(text[a:b], v) for a, b, v in m.finditer(text)], want)

    def test_the_leak_check_reads_written_text_as_the_matching_does(self):
        entries = [redaction.Entry(("red_1", "person", "张伟", "[]", "[人物_2345]", 1, "manual", 0)),
                   redaction.Entry(("red_2", "custom", "人物", "[]", "[敏感词_4444]", 1, "manual", 0))]
        r = redaction.Redactor(entries)
        for written, leaks in (("见張偉——与[人物_2345]", True), ("张\u3000伟", True), ("见[人物_2345]——", False),
                               ("[人物_2345] 与 [敏感词_4444]", False), ("人物", True)):
            with self.subTest(written=written):
                self.assertEqual(r.leaks(written), leaks)

    def test_the_leak_check_reads_stand_ins_as_it_reads_what_was_written(self):
        from core import redact_export
        pages = [  # (blocks, a name left, warnings, replaced in one pass)
            # A name cut by a block join is left; numbers, addresses and staff numbers beside tokens.
            (["见张伟。结尾张", "伟开头", "北京大学13812345678张伟"], True, 2, True),
            (["张伟110105199001011234北京大学", "13912345679张伟、学号：2019001234张伟"], False, 3, True),
            (["北京大学zw@example.edu.cn张伟", "人物 17712345678 张伟"], False, 2, None),
            (["张伟", "人", "物"], True, 1, True),
            (["\\张伟与北京大学", "[人物_2345]13712345678"], False, 1, True),
            (["張偉与张伟", "北京大学\u3000"], False, 0, False),  # characters the scan copy changes
        ]
        for category in ("person", "custom"):  # an address may hold a person's name
            entries = [redaction.Entry(("red_1", category, "张伟", "[]", "[人物_2345]", 1, "manual", 0)),
                       redaction.Entry(("red_2", "custom", "人物", "[]", "[敏感词_4444]", 1, "manual", 0)),
                       redaction.Entry(("red_3", "org", "北京大学", "[]", "[机构_ABCD]", 1, "manual", 0))]
            r = redaction.Redactor(entries, MemoryForms())
            r("张伟 人物 北京大学")  # every form met once, so pages can take the one pass
            for blocks, leaks, count, one_pass in pages:
                with self.subTest(category=category, blocks=blocks):
                    out = r.many(blocks)
                    stand = redaction.stand_ins(out)
                    self.assertEqual(out, [r(b) for b in blocks])
                    self.assertEqual(stand != out, category == "custom" if one_pass is None else one_pass)
                    written, stood = "\n\n".join(out), "\n\n".join(stand)
                    want = redact_export.residual_warnings(["x.md", written], r)
                    self.assertEqual(redact_export.residual_warnings(["x.md", written], r, ["x.md", stood]), want)
                    self.assertEqual(any("敏感词" in w for w in want), leaks)
                    self.assertEqual(len(want), count, want)
        self.assertEqual(redaction.stand_ins(r.many(["张伟与北京大学", "人物"])), ["\uffff与\uffff", "\uffff"])

    def test_the_numbers_found_apart_are_those_found_here(self):
        # Where the dictionary's matching is read in this process, the numbers and addresses are
        # found by a child meanwhile; the warnings are the same, in the same order, where no child
        # can be had or the child fails.
        from unittest import mock
        from core import redact_child, redact_export, redact_residual
        r = redaction.Redactor([redaction.Entry(("red_1", "person", "张伟", "[]", "[人物_2345]", 1, "manual", 0))])
        texts = ["x.md", "张伟 13812345678，身份证 110105199001011234；学号：2019001234 li.na@example.org 张伟 13812345678",
                 "王芳 13912345679 wang@example.org 张伟"]
        with mock.patch.object(redact_residual, "readers", return_value=1):
            want = redact_export.residual_warnings(texts, r)
        self.assertEqual(len(want), 7, want)
        self.assertTrue(want[0].startswith("疑似未脱敏的敏感词") and want[5].startswith("疑似未脱敏的手机号"), want)
        parent, real = os.getpid(), redact_export._number_findings

        def fails_in_child(text):
            if os.getpid() != parent:
                raise RuntimeError("no reading here")
            return real(text)

        with mock.patch.object(redact_residual, "readers", return_value=2):
            self.assertEqual(redact_export.residual_warnings(texts, r), want)
            with mock.patch.object(redact_child, "start", return_value=None):
                self.assertEqual(redact_export.residual_warnings(texts, r), want)
            with mock.patch.object(redact_export, "_number_findings", fails_in_child):
                self.assertEqual(redact_export.residual_warnings(texts, r), want)

    def test_control_characters_are_cleaned_before_replacing(self):
        entries = [redaction.Entry(("red_1", "person", "张伟", "[]", "[人物_2222]", 1, "manual", 0))]
        r = redaction.Redactor(entries)
        self.assertEqual(r("甲张\x0b伟乙\x01"), "甲[人物_2222]乙")
        self.assertEqual(r.replacements, 1)
        self.assertEqual(redaction.Redactor([])("张\x0b伟\x0c丙\x02"), "张\n伟\n丙")

    def test_numbers_in_common_spellings(self):
        cases = [
            ("电话 139 1234 5679。", [("phone", "13912345679")]),
            ("138-1234-5670", [("phone", "13812345670")]),
            ("+8613712345678 与 +86 137 1234 5678、0086-13712345678", [("phone", "13712345678")] * 3),
            ("１３９１２３４５６７９", [("phone", "13912345679")]),
            ("身份证 110105 19900101 123x", [("id_number", "11010519900101123X")]),
            ("110105199001011234", [("id_number", "110105199001011234")]),
            ("订单 1391234567890 与 A13912345679", []),
            ("12912345679", []),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual([(k, d) for k, _, _, d in redaction.find_numbers(text)], want)


class PatternShapeTest(unittest.TestCase):
    """The dictionary's pattern writes a gap once before branches that it cannot take the start
    of; it must find exactly what the plain trie finds, with a gap inside every branch."""

    ALPHABET = list("王李五六甲乙臺台br<>/aB129-–_* \u3000\u00adKkſ") + ["<br>", "<BR />", "\n"]

    @staticmethod
    def plain(words):
        trie = {}
        for w in words:
            node = trie
            for ch in w:
                node = node.setdefault(ch, {})
            node[""] = True
        letter_gap, digit_gap = redact_reading._scan_parts()[1:]

        def build(node, prev):
            branches = [("" if prev is None else digit_gap if "0" <= prev <= "9" and "0" <= ch <= "9" else letter_gap)
                        + redact_reading._scan_atom(ch) + build(child, ch) for ch, child in sorted(node.items()) if ch]
            if not branches:
                return ""
            body = branches[0] if len(branches) == 1 else "(?:" + "|".join(branches) + ")"
            return "(?:" + body + ")?" if "" in node else body

        return re.compile("(" + build(trie, None) + ")", re.IGNORECASE)

    def test_same_matches_as_the_plain_trie(self):
        import random
        rng = random.Random(11)
        for alphabet in (self.ALPHABET, list("王李五六甲乙 12-_*")):
            for _ in range(150):
                words = {k for k in (redaction.reading_key("".join(rng.choice(alphabet) for _ in range(rng.randint(1, 5))))
                                     for _ in range(rng.randint(1, 10))) if k}
                if not words:
                    continue
                shaped = re.compile("(" + redact_match._trie_pattern(words) + ")", re.IGNORECASE)
                plain = self.plain(words)
                for _ in range(30):
                    text = redact_reading._scan_copy("".join(rng.choice(alphabet) for _ in range(rng.randint(0, 30))))
                    self.assertEqual(shaped.split(text), plain.split(text), (sorted(words), text))

    def test_the_gap_is_written_once_where_it_cannot_take_what_follows(self):
        shaped = redact_match._trie_pattern({"王五", "王六", "王五六"})
        self.assertEqual(shaped.count("<br"), 2)  # after 王 and after 五
        self.assertGreater(redact_match._trie_pattern({"ab", "a<"}).count("<br"), 1)  # "<" may start a gap


class AboveBmpTest(unittest.TestCase):
    def test_texts_above_the_basic_plane_are_told_apart(self):
        mixed = "中文混合 abc " * 5
        sqlite3.connect(":memory:").execute("SELECT ?", (mixed,)).fetchall()  # may cache its UTF-8 copy
        for text, want in (("", False), ("abc", False), ("é", False), ("中文", False), ("\ud800x", False),
                           (mixed, False), ("中\U0001F600", True), ("x" * 10 + "\U00020000", True),
                           ("\U00020000" * 3, True)):
            with self.subTest(text=text):
                self.assertIs(redact_reading._above_bmp(text), want)


class ModulesTest(unittest.TestCase):
    """The redaction's modules each import on their own, in a fresh interpreter (no circle of
    imports), and the check after an export imports none of the matching's."""

    MODULES = ("redact_tokens", "redact_reading", "redact_names", "redact_match", "redact_replace", "redact_numbers",
               "redaction", "redact_residual", "redact_export", "redact_scan", "redact_restore", "mcp_redaction")
    MATCHING = ("redaction", "redact_tokens", "redact_reading", "redact_names", "redact_match", "redact_replace",
                "name_parts")

    def test_each_module_imports_alone_and_the_check_stays_apart(self):
        runtime = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        for module in self.MODULES:
            with self.subTest(module=module):
                code = (f"import sys, core.{module}; print(' '.join(sorted(m[5:] for m in sys.modules"
                        " if m.startswith('core.'))))")
                proc = subprocess.run([sys.executable, "-c", code], cwd=runtime, capture_output=True, text=True)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                if module == "redact_residual":
                    self.assertFalse(set(proc.stdout.split()) & set(self.MATCHING), proc.stdout)
        # What callers reach through the dictionary's module.
        for name in ("Entry", "load_entries", "Restorer", "Matcher", "Redactor", "FormBook", "TOKEN_RE", "new_token",
                     "fold", "reading_key", "name_forms", "EMAIL_RE", "find_numbers", "stand_ins", "junction"):
            self.assertTrue(hasattr(redaction, name), name)


class VerbCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.vault = self.tmp.name
        self.db = fx.new_db(self.vault, "case_t1")
        self.exec("""
        UPDATE cases SET name = 'Zhang Wei 的课题' WHERE id = 'case_t1';
        INSERT INTO documents (id, case_id, doc_title, entity_scope_status, pending_entity_count) VALUES
          ('d1', 'case_t1', 'Zhang Wei 访谈 / 记录', 'approved', 0),
          ('d2', 'case_t1', '引文汇编', 'auto', 2),
          ('d3', 'case_t1', '参考书目', 'excluded', 0),
          ('d4', 'case_t1', '会议纪要', 'auto', 0);
        INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES
          ('p1', 'case_t1', 'd1', 1), ('p2', 'case_t1', 'd1', 2), ('p3', 'case_t1', 'd2', 1),
          ('p4', 'case_t1', 'd3', 1), ('p5', 'case_t1', 'd4', 1);
        INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) VALUES
          ('b1', 'case_t1', 'd1', 'p1', 0, 'Zhang Wei（小张）的手机 13812345678，邮箱 zw@example.edu.cn。'),
          ('b2', 'case_t1', 'd1', 'p2', 0, '身份证 110105199001011234，学号：2019001234，北京大学。'),
          ('b3', 'case_t1', 'd2', 'p3', 0, '王五 曾引用 Zhang Wei。'),
          ('b4', 'case_t1', 'd3', 'p4', 0, '赵六 编著'),
          ('b5', 'case_t1', 'd4', 'p5', 0, '钱七 主持会议');
        INSERT INTO entities_persons (id, case_id, name, person_role, first_seen_doc_id) VALUES
          ('pe1', 'case_t1', 'Zhang Wei', 'other', 'd1'),
          ('pe2', 'case_t1', '王五', 'other', 'd2'),
          ('pe3', 'case_t1', '赵六', 'other', 'd3'),
          ('pe4', 'case_t1', '钱七', 'other', 'd4'),
          ('pe5', 'case_t1', '孙八', 'excluded', NULL),
          ('pe6', 'case_t1', '北京大学', 'other', NULL);
        INSERT INTO entities_events (id, case_id, event_date_raw, event_date_sort, event_title, event_summary, block_id)
          VALUES ('e1', 'case_t1', '2020年3月1日', '2020-03-01', 'Zhang Wei 访谈', '与小张面谈', 'b1');
        """)

    def tearDown(self):
        self.tmp.cleanup()

    def exec(self, sql):
        conn = sqlite3.connect(self.db)
        conn.executescript(sql)
        conn.commit()
        conn.close()

    def cli(self, *args):
        code, out, err = fx.run_cli(self.db, self.vault, *args)
        return code, (json.loads(out) if code == 0 else None), err

    def entries(self):
        return {t: (c, tok, en, src) for c, t, tok, en, src in fx.query(
            self.db, "SELECT category, original_text, token, enabled, source FROM case_redaction_entries")}


class ScanTest(VerbCase):
    def test_scan_follows_entity_scope_and_keeps_tokens(self):
        code, reply, err = self.cli("redact-scan", "--case-id", "case_t1")
        self.assertEqual(code, 0, err)
        found = self.entries()
        self.assertEqual(set(found), {"Zhang Wei", "钱七", "北京大学", "13812345678", "zw@example.edu.cn",
                                      "110105199001011234"})
        self.assertEqual(found["Zhang Wei"][0], "person")
        self.assertEqual(found["北京大学"][0], "org")
        self.assertEqual(found["13812345678"][0], "phone")
        self.assertEqual(found["110105199001011234"][0], "id_number")
        self.assertEqual(found["zw@example.edu.cn"][0], "account_id")
        for text, (_, token, enabled, source) in found.items():
            self.assertRegex(token, r"^\[[^\]_]+(?:_NO)?_[23456789A-HJ-NP-Z]{4}\]$")
            self.assertEqual((enabled, source), (1, "auto"))
        self.assertEqual(reply, {"case_id": "case_t1", "added": 6, "updated": 0, "total_entries": 6,
                                 "enabled_entries": 6})

        self.exec("UPDATE case_redaction_entries SET enabled = 0 WHERE original_text = '13812345678'")
        code, reply, err = self.cli("redact-scan", "--case-id", "case_t1")
        self.assertEqual(code, 0, err)
        again = self.entries()
        self.assertEqual({t: v[1] for t, v in again.items()}, {t: v[1] for t, v in found.items()})
        self.assertEqual(again["13812345678"][2], 0)
        self.assertEqual((reply["added"], reply["updated"], reply["enabled_entries"]), (0, 0, 5))

    def test_hits_are_what_every_export_then_replaces(self):
        # Names in a title, the chronology, Markdown and the forms of a reference list count too.
        self.exec("""
        UPDATE blocks SET content_markdown = '**Zhang** Wei 与 Zhang, W. 及 zhang.wei@example.edu.cn' WHERE id = 'b3';
        """)
        code, reply, err = self.cli("redact-scan", "--case-id", "case_t1")
        self.assertEqual(code, 0, err)
        self.exec("UPDATE case_redaction_entries SET enabled = 0 WHERE original_text = '钱七'")
        code, _, err = self.cli("redact-scan", "--case-id", "case_t1")
        self.assertEqual(code, 0, err)
        hits = lambda: dict(fx.query(self.db, "SELECT original_text, hit_count FROM case_redaction_entries"))
        enabled = lambda: {t for (t,) in fx.query(
            self.db, "SELECT original_text FROM case_redaction_entries WHERE enabled = 1")}
        scanned = hits()
        self.assertEqual(scanned["Zhang Wei"], 7)  # name, title, event, b1, and three forms in b3
        self.assertEqual(scanned["钱七"], 1)  # off: what it would replace
        for mode, name in (("single_md", "a.md"), ("single_docx", "a.docx"), ("folder_md", "a")):
            with self.subTest(mode=mode):
                out = os.path.join(self.vault, name)
                code, reply, err = self.cli("redact-export", "--case-id", "case_t1", "--mode", mode, "--output", out)
                self.assertEqual(code, 0, err)
                self.assertEqual(hits(), scanned)
                # A folder also names its files after the (already counted) titles.
                self.assertEqual(reply["total_replacements"], sum(scanned[t] for t in enabled()))
        # An entry added by hand after the scan gets its hits from the next export.
        self.exec("""INSERT INTO case_redaction_entries (id, case_id, category, original_text, token, enabled, source)
                     VALUES ('red_m', 'case_t1', 'custom', '主持会议', '[敏感词_MMMM]', 1, 'manual')""")
        code, reply, err = self.cli("redact-export", "--case-id", "case_t1", "--mode", "single_md",
                                    "--output", os.path.join(self.vault, "b.md"))
        self.assertEqual(code, 0, err)
        self.assertEqual(hits()["主持会议"], 1)
        self.assertEqual(reply["total_replacements"], sum(hits()[t] for t in enabled()))

    def test_unknown_project_fails_with_a_sentence(self):
        code, _, err = self.cli("redact-scan", "--case-id", "case_none")
        self.assertEqual(code, 1)
        self.assertEqual(err.strip().splitlines()[-1], "研究课题不存在: case_none")


class ExportTest(VerbCase):
    def setUp(self):
        super().setUp()
        self.exec("""
        INSERT INTO case_redaction_entries (id, case_id, category, original_text, aliases_json, token, enabled, source)
        VALUES ('red_a', 'case_t1', 'person', 'Zhang Wei', '["小张"]', '[PERSON_7K2Q]', 1, 'manual'),
               ('red_b', 'case_t1', 'phone', '13812345678', '[]', '[电话_2345]', 0, 'manual'),
               ('red_c', 'case_t1', 'org', '北京大学', '[]', '[机构_ABCD]', 1, 'auto'),
               ('red_d', 'case_t1', 'id_number', '110105199001011234', '[]', '[证件号_WXYZ]', 1, 'auto');
        """)
        self.secrets = ["Zhang Wei", "小张", "北京大学", "110105199001011234"]

    def assert_clean(self, texts):
        for t in texts:
            for s in self.secrets:
                self.assertNotIn(s, t)

    def check_reply(self, reply, mode, out):
        self.assertEqual(reply["export_mode"], mode)
        self.assertEqual(reply["output_path"], out)
        self.assertEqual((reply["docs_exported"], reply["pages_exported"]), (4, 5))
        self.assertEqual(reply["enabled_rules"], 3)
        self.assertEqual(reply["unique_tokens_used"], 4 - 1)
        warnings = reply["residual_warnings"]
        self.assertIn("疑似未脱敏的手机号: 138****5678", warnings)
        self.assertIn("疑似未脱敏的学号/工号: 20******34", warnings)
        self.assertFalse(any("13812345678" in w for w in warnings))

    def test_every_mode_leaves_no_enabled_text_anywhere(self):
        out = os.path.join(self.vault, "bundle.md")
        code, reply, err = self.cli("redact-export", "--case-id", "case_t1", "--mode", "single_md", "--output", out)
        self.assertEqual(code, 0, err)
        self.check_reply(reply, "single_md", out)
        text = Path(out).read_text(encoding="utf-8")
        self.assert_clean([text])
        for token in ("[PERSON_7K2Q]", "[机构_ABCD]", "[证件号_WXYZ]"):
            self.assertIn(token, text)
        self.assertIn("13812345678", text)  # disabled: left in the clear
        self.assertEqual(reply["size_bytes"], os.path.getsize(out))

        out = os.path.join(self.vault, "bundle.docx")
        code, reply, err = self.cli("redact-export", "--case-id", "case_t1", "--mode", "single_docx", "--output", out)
        self.assertEqual(code, 0, err)
        self.check_reply(reply, "single_docx", out)
        paragraphs = docx_paragraphs(out)
        with zipfile.ZipFile(out) as z:
            self.assert_clean([z.read(n).decode("utf-8") for n in z.namelist()])
        self.assertIn("[PERSON_7K2Q] 访谈 / 记录", "\n".join(paragraphs))

        out = os.path.join(self.vault, "bundle")
        code, reply, err = self.cli("redact-export", "--case-id", "case_t1", "--mode", "folder_md", "--output", out)
        self.assertEqual(code, 0, err)
        self.check_reply(reply, "folder_md", out)
        names = sorted(os.listdir(out))
        self.assertIn("index.md", names)
        self.assertEqual(len(names), 5)
        self.assert_clean(names + [open(os.path.join(out, n), encoding="utf-8").read() for n in names])
        self.assertTrue(any(n.startswith("001_[PERSON_7K2Q]") for n in names), names)
        self.assertEqual(os.listdir(self.vault).count("bundle"), 1)
        self.assertFalse([n for n in os.listdir(self.vault) if n.endswith(".part")])

    def test_word_line_breaks_and_number_spellings_are_neither_joined_nor_missed(self):
        conn = sqlite3.connect(self.db)
        conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text)"
                     " VALUES ('b6', 'case_t1', 'd4', 'p5', 1, ?)",
                     ("ZHANG\x0bWEI 与北京\n大学；电话 139 1234 5679、+86 138-1234-5678。",))
        conn.commit()
        conn.close()
        out = os.path.join(self.vault, "breaks.docx")
        code, reply, err = self.cli("redact-export", "--case-id", "case_t1", "--mode", "single_docx", "--output", out)
        self.assertEqual(code, 0, err)
        text = "\n".join(docx_paragraphs(out))
        self.assertRegex(text, r"\n\[PERSON_7K2Q-\d\] 与\[机构_ABCD-1\]；电话 139 1234 5679")
        self.assertNotIn("ZHANG", text)
        self.assertNotIn("北京", text)
        self.assertIn("疑似未脱敏的手机号: 139****5679", reply["residual_warnings"])
        self.assertIn("疑似未脱敏的手机号: 138****5678", reply["residual_warnings"])
        with zipfile.ZipFile(out) as z:
            self.assertRegex(z.read("word/document.xml").decode(),
                             r'<w:t xml:space="preserve">\[PERSON_7K2Q-\d\] 与\[机构_ABCD-1\]；')

    def test_a_name_cut_by_a_block_join_is_replaced_in_both_halves_in_every_mode(self):
        # Written one after the other, "小" ending a block and "张" beginning the next read as
        # the alias: each half is replaced by a token of the entry, and nothing is left.
        self.exec("""INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) VALUES
                     ('b6', 'case_t1', 'd4', 'p5', 1, '与小张通话，末尾是小'),
                     ('b7', 'case_t1', 'd4', 'p5', 2, '张三到场，北京大学')""")
        for mode, name in (("single_md", "cut.md"), ("single_docx", "cut.docx"), ("folder_md", "cut")):
            with self.subTest(mode=mode):
                out = os.path.join(self.vault, name)
                code, reply, err = self.cli("redact-export", "--case-id", "case_t1", "--mode", mode, "--output", out)
                self.assertEqual(code, 0, err)
                self.assertFalse(any("敏感词" in w or "姓名" in w for w in reply["residual_warnings"]),
                                 reply["residual_warnings"])
                if mode == "single_md":
                    written = Path(out).read_text(encoding="utf-8")
                    self.assertRegex(written, r"末尾是\[PERSON_7K2Q-\d+\]\n\n\[PERSON_7K2Q-\d+\]三到场")
        self.exec("UPDATE blocks SET content_text = '与小张通话，末尾是' WHERE id = 'b6'")
        code, reply, err = self.cli("redact-export", "--case-id", "case_t1", "--mode", "single_md", "--output",
                                    os.path.join(self.vault, "whole.md"))
        self.assertEqual(code, 0, err)
        self.assertFalse(any("敏感词" in w for w in reply["residual_warnings"]), reply["residual_warnings"])

    def test_a_project_without_enabled_rules_says_so(self):
        self.exec("UPDATE case_redaction_entries SET enabled = 0")
        out = os.path.join(self.vault, "clear.md")
        code, reply, err = self.cli("redact-export", "--case-id", "case_t1", "--mode", "single_md", "--output", out)
        self.assertEqual(code, 0, err)
        self.assertEqual((reply["enabled_rules"], reply["total_replacements"]), (0, 0))
        self.assertEqual(reply["residual_warnings"][0], "本课题没有启用的脱敏规则：导出内容未做任何替换，姓名与编号均为明文")

    def test_a_name_left_by_hand_in_a_file_name_is_reported_by_its_token(self):
        out = os.path.join(self.vault, "小张 bundle.md")
        code, reply, err = self.cli("redact-export", "--case-id", "case_t1", "--mode", "single_md", "--output", out)
        self.assertEqual(code, 0, err)
        self.assertIn("疑似未脱敏的敏感词: [PERSON_7K2Q]", reply["residual_warnings"])
        self.assertFalse(any("小张" in w for w in reply["residual_warnings"]))

    def test_no_summary_and_unknown_mode(self):
        out = os.path.join(self.vault, "plain.md")
        code, _, err = self.cli("redact-export", "--case-id", "case_t1", "--mode", "single_md", "--output", out,
                                "--no-summary")
        self.assertEqual(code, 0, err)
        self.assertNotIn("## 年表", Path(out).read_text(encoding="utf-8"))
        code, _, err = self.cli("redact-export", "--case-id", "case_t1", "--mode", "pdf", "--output",
                                os.path.join(self.vault, "x.pdf"))
        self.assertEqual(code, 1)
        self.assertIn("不支持的脱敏导出格式: pdf", err.strip().splitlines()[-1])
        self.assertFalse(os.path.exists(os.path.join(self.vault, "x.pdf")))

    def test_an_existing_folder_is_refused_and_left_alone(self):
        out = os.path.join(self.vault, "taken")
        os.makedirs(out)
        fx.write(os.path.join(out, "mine.txt"), "keep")
        code, _, err = self.cli("redact-export", "--case-id", "case_t1", "--mode", "folder_md", "--output", out)
        self.assertEqual(code, 1)
        self.assertIn("输出文件夹已存在", err)
        self.assertEqual(os.listdir(out), ["mine.txt"])
        self.assertFalse([n for n in os.listdir(self.vault) if n.startswith(".taken")])

    def test_backup_is_owner_only_from_the_start_and_complete(self):
        out = os.path.join(self.vault, "map.json")
        fx.write(out, "old")
        os.chmod(out, 0o644)
        for mask in (0o022, 0o277):
            with self.subTest(umask=oct(mask)):
                old = os.umask(mask)
                try:
                    code, reply, err = self.cli("redact-backup", "--case-id", "case_t1", "--output", out)
                finally:
                    os.umask(old)
                self.assertEqual(code, 0, err)
                self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o600)
                doc = json.load(open(out, encoding="utf-8"))
                got = {e["token"]: (e["original_text"], e["aliases"], e["category"], e["enabled"])
                       for e in doc["entries"]}
                self.assertEqual(got["[PERSON_7K2Q]"], ("Zhang Wei", ["小张"], "person", True))
                self.assertEqual(got["[电话_2345]"], ("13812345678", [], "phone", False))
                self.assertEqual(reply, {"case_id": "case_t1", "output_path": out, "entry_count": 4,
                                         "size_bytes": os.path.getsize(out)})
        self.assertEqual(sorted(os.listdir(self.vault)), sorted(["map.json", "out"]))

    def test_backup_into_a_missing_folder_fails_without_a_trace(self):
        code, _, err = self.cli("redact-backup", "--case-id", "case_t1", "--output",
                                os.path.join(self.vault, "nowhere", "map.json"))
        self.assertEqual(code, 1)
        self.assertIn("输出目录不存在", err)
        self.assertNotIn("Zhang", err)


class RestoreTest(VerbCase):
    def setUp(self):
        super().setUp()
        self.exec("""
        INSERT INTO case_redaction_entries (id, case_id, category, original_text, aliases_json, token, enabled, source)
        VALUES ('red_a', 'case_t1', 'person', 'Zhang Wei', '["小张"]', '[PERSON_7K2Q]', 1, 'manual'),
               ('red_b', 'case_t1', 'phone', '13812345678', '[]', '[电话_2345]', 0, 'manual'),
               ('red_c', 'case_t1', 'case_number', 'NSFC-62176001', '[]', '[PROJ_NO_ABCD]', 1, 'manual');
        """)

    def restore_text(self, text):
        code, out, err = run_stdin(self.db, self.vault, json.dumps({"text": text}, ensure_ascii=False).encode(),
                                   "redact-restore-text", "--case-id", "case_t1")
        self.assertEqual(code, 0, err)
        return json.loads(out)

    def test_pasted_text_comes_back_byte_for_byte(self):
        original = "甲\r\n\tZhang Wei 说：😀 电话 13812345678；项目 NSFC-62176001。\r\n末行\t"
        pasted = original.replace("Zhang Wei", "[PERSON_7K2Q]").replace("13812345678", "[电话_2345]") \
            .replace("NSFC-62176001", "[PROJ_NO_ABCD]")
        reply = self.restore_text(pasted)
        self.assertEqual(reply["restored_text"].encode("utf-8"), original.encode("utf-8"))
        self.assertEqual((reply["exact_replacements"], reply["fuzzy_replacements"]), (3, 0))
        self.assertEqual(reply["unique_tokens_restored"], 3)
        self.assertEqual(reply["unresolved_tokens"], [])

    def test_damaged_tokens_and_unknown_ones(self):
        cases = [("PERSON_7K2Q 到了", "Zhang Wei 到了"), ("［PERSON_7K2Q］", "Zhang Wei"),
                 ("【PERSON_7K2Q】", "Zhang Wei"), ("[ PERSON _ 7K2Q ]", "Zhang Wei"),
                 ("\\[PERSON\\_7K2Q\\]", "Zhang Wei"), ("XPERSON_7K2QY", "XPERSON_7K2QY"),
                 ("[PROJ_NO_ABCD]", "NSFC-62176001")]
        for given, want in cases:
            with self.subTest(given):
                reply = self.restore_text(given)
                self.assertEqual(reply["restored_text"], want)
        reply = self.restore_text("见 [PERSON_ZZZZ] 与 [PERSON_ZZZZ]、[PERSON_7K2Q]")
        self.assertEqual(reply["unresolved_tokens"], ["[PERSON_ZZZZ]"])
        self.assertEqual(reply["restored_text"], "见 [PERSON_ZZZZ] 与 [PERSON_ZZZZ]、Zhang Wei")

    def test_tokens_in_any_case_and_numbered_forms_restore_what_they_replaced(self):
        conn = sqlite3.connect(self.db)
        conn.executemany("INSERT INTO case_redaction_forms (entry_id, form_no, form_text) VALUES (?, ?, ?)",
                         [("red_a", 1, "ZHANG\nWEI"), ("red_a", 2, "小张")])
        conn.commit()
        conn.close()
        reply = self.restore_text("[person_7k2q]|[PERSON_7K2Q-1]|[PERSON_7K2Q-2]|[PERSON_7K2Q-9]|[proj_no_abcd]|"
                                  "[person_zzzz]|[PERSON_7K2Q]")
        self.assertEqual(reply["restored_text"],
                         "Zhang Wei|ZHANG\nWEI|小张|Zhang Wei|NSFC-62176001|[person_zzzz]|Zhang Wei")
        self.assertEqual((reply["exact_replacements"], reply["fuzzy_replacements"]), (3, 3))
        self.assertEqual(reply["unique_tokens_restored"], 2)
        self.assertEqual(reply["unresolved_tokens"], ["[PERSON_ZZZZ]"])

    def test_docx_properties_are_restored_too(self):
        src = os.path.join(self.vault, "props.docx")
        fx.make_docx(src, '<w:p><w:r><w:t>[PERSON_7K2Q]</w:t></w:r></w:p>')
        with zipfile.ZipFile(src, "a") as z:
            z.writestr("docProps/core.xml", '<?xml version="1.0"?><cp:coreProperties xmlns:cp="c" xmlns:dc="d">'
                                            '<dc:title>访谈 [person_7k2q] &amp; 记录</dc:title>'
                                            '<dc:creator>Vantrel</dc:creator></cp:coreProperties>')
        dst = os.path.join(self.vault, "props_out.docx")
        code, reply, err = self.restore_file(src, dst)
        self.assertEqual(code, 0, err)
        self.assertEqual((reply["exact_replacements"], reply["fuzzy_replacements"]), (1, 1))
        with zipfile.ZipFile(dst) as z:
            core = z.read("docProps/core.xml").decode()
        self.assertIn("<dc:title>访谈 Zhang Wei &amp; 记录</dc:title><dc:creator>Vantrel</dc:creator>", core)

    def test_large_text_both_ways(self):
        text = ("[PERSON_7K2Q] 行文\n" * 700_000)[: 10 * 1024 * 1024]
        reply = self.restore_text(text)
        self.assertEqual(reply["restored_text"], text.replace("[PERSON_7K2Q]", "Zhang Wei"))

    def restore_file(self, src, dst):
        return self.cli("redact-restore-file", "--case-id", "case_t1", "--input", src, "--output", dst)

    def test_markdown_keeps_encoding_bom_and_line_endings(self):
        original = "\ufeff# 访谈\r\n\r\nZhang Wei：NSFC-62176001\r\n"
        for encoding in ("utf-8", "gb18030", "utf-16"):
            with self.subTest(encoding):
                data = original.encode(encoding)
                redacted = original.replace("Zhang Wei", "[PERSON_7K2Q]").replace("NSFC-62176001", "[PROJ_NO_ABCD]")
                src = fx.write(os.path.join(self.vault, f"in-{encoding}.md"), redacted.encode(encoding))
                before = Path(src).read_bytes()
                dst = os.path.join(self.vault, f"out-{encoding}.md")
                code, reply, err = self.restore_file(src, dst)
                self.assertEqual(code, 0, err)
                self.assertEqual(open(dst, "rb").read(), data)
                self.assertEqual(Path(src).read_bytes(), before)
                self.assertEqual((reply["format"], reply["exact_replacements"], reply["size_bytes"]),
                                 ("md", 2, len(data)))

    def test_output_naming_the_input_is_refused(self):
        src = fx.write(os.path.join(self.vault, "in.txt"), "[PERSON_7K2Q]")
        link = os.path.join(self.vault, "link.txt")
        os.symlink(src, link)
        hard = os.path.join(self.vault, "hard.txt")
        os.link(src, hard)
        for dst in (src, link, hard, os.path.join(self.vault, ".", "in.txt")):
            with self.subTest(dst):
                code, _, err = self.restore_file(src, dst)
                self.assertEqual(code, 1)
                self.assertIn("输出文件不能是输入文件本身", err)
                self.assertEqual(open(src, encoding="utf-8").read(), "[PERSON_7K2Q]")

    def test_inputs_that_are_not_regular_files_are_refused_at_once(self):
        # A FIFO with no writer would keep a read waiting forever; a folder or a link to a FIFO is
        # no file either. Each is refused by what it is, at once, and nothing is written.
        fifo = os.path.join(self.vault, "pipe.md")
        os.mkfifo(fifo)
        os.mkfifo(os.path.join(self.vault, "pipe.docx"))
        os.mkdir(os.path.join(self.vault, "folder.txt"))
        os.symlink(fifo, os.path.join(self.vault, "link.md"))
        cases = [("pipe.md", "管道 (FIFO)"), ("pipe.docx", "管道 (FIFO)"), ("folder.txt", "文件夹"),
                 ("link.md", "管道 (FIFO)")]
        for name, kind in cases:
            with self.subTest(name):
                src = os.path.join(self.vault, name)
                dst = os.path.join(self.vault, "out-" + name.replace("/", "_"))
                started = time.monotonic()
                code, _, err = self.restore_file(src, dst)
                self.assertLess(time.monotonic() - started, 20)
                self.assertEqual(code, 1)
                self.assertIn(f"输入文件是{kind}，不是普通文件，已拒绝读取: {src}", err)
                self.assertFalse(os.path.exists(dst))
        code, _, err = self.restore_file(os.path.join(self.vault, "absent.md"), os.path.join(self.vault, "o.md"))
        self.assertEqual(code, 1)
        self.assertIn("输入文件不存在", err)

    def test_other_formats_are_refused(self):
        src = fx.write(os.path.join(self.vault, "in.pdf"), b"%PDF")
        code, _, err = self.restore_file(src, os.path.join(self.vault, "out.pdf"))
        self.assertEqual(code, 1)
        self.assertIn("不支持的还原文件格式: .pdf", err)

    def test_docx_restores_only_run_text(self):
        body = ('<w:p><w:r><w:t>见 [PER</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>SON_7K</w:t></w:r>'
                '<w:r><w:t>2Q] 与 &amp; </w:t></w:r><w:proofErr w:type="x"/></w:p>'
                '<w:p><w:r><w:t xml:space="preserve">项目 [PROJ_NO_ABCD]</w:t></w:r></w:p>'
                '<w:p><w:r><w:t>[PERSON_</w:t></w:r></w:p><w:p><w:r><w:t>7K2Q]</w:t></w:r></w:p>')
        src = os.path.join(self.vault, "in.docx")
        fx.make_docx(src, body)
        with zipfile.ZipFile(src, "a") as z:
            z.writestr("word/media/image1.bin", bytes(range(256)))
            z.writestr("customXml/item1.xml", "<x>[PERSON_7K2Q]</x>")
        dst = os.path.join(self.vault, "out.docx")
        code, reply, err = self.restore_file(src, dst)
        self.assertEqual(code, 0, err)
        self.assertEqual((reply["format"], reply["exact_replacements"]), ("docx", 2))
        self.assertEqual(docx_paragraphs(dst), ["见 Zhang Wei 与 & ", "项目 NSFC-62176001", "[PERSON_", "7K2Q]"])
        with zipfile.ZipFile(src) as a, zipfile.ZipFile(dst) as b:
            self.assertEqual(a.namelist(), b.namelist())
            for name in a.namelist():
                if name != "word/document.xml":
                    self.assertEqual(a.read(name), b.read(name), name)
            before, after = a.read("word/document.xml").decode(), b.read("word/document.xml").decode()
        strip = lambda x: re.sub(r"<w:t(?:\s[^>]*)?>[^<]*</w:t>", "<w:t/>", x)
        self.assertEqual(strip(before), strip(after))
        self.assertIn('<w:proofErr w:type="x"/>', after)


class ReportTest(VerbCase):
    def test_six_reports_in_every_format(self):
        self.exec("""
        INSERT INTO entities_finance (id, case_id, trans_date, payer_name, payee_name, amount_cents, currency, doc_id)
          VALUES ('f1', 'case_t1', '2020-01-02', '甲|乙', '丙', 123456, 'CNY', 'd1');
        INSERT INTO entities_stamps (id, case_id, entity_name, stamp_type, doc_id) VALUES ('s1', 'case_t1', '北京大学', '公章', 'd1');
        INSERT INTO pending_verifications (id, case_id, doc_id, page_id, item_category, prompt_message)
          VALUES ('v1', 'case_t1', 'd1', 'p1', 'low_confidence', '核对 "金额"');
        """)
        expected_rows = {"evidence_catalog": 4, "timeline": 1, "finance": 1, "pending": 1, "persons_stamps": 5 + 1}
        for kind in ("dossier", "evidence_catalog", "timeline", "finance", "pending", "persons_stamps"):
            for fmt in ("docx", "md", "csv"):
                with self.subTest(kind=kind, fmt=fmt):
                    out = os.path.join(self.vault, f"{kind}.{fmt}")
                    code, reply, err = self.cli("export", "--case-id", "case_t1", "--report", kind, "--format", fmt,
                                                "--output", out)
                    if kind == "dossier" and fmt == "csv":
                        self.assertEqual(code, 1)
                        self.assertIn("不支持 CSV", err)
                        self.assertFalse(os.path.exists(out))
                        continue
                    self.assertEqual(code, 0, err)
                    self.assertEqual(reply["size_bytes"], os.path.getsize(out))
                    if kind in expected_rows:
                        self.assertEqual(reply["row_count"], expected_rows[kind])
                    data = Path(out).read_bytes()
                    if fmt == "csv":
                        self.assertTrue(data.startswith(b"\xef\xbb\xbf"))
                    elif fmt == "md":
                        self.assertIn("| --- |", data.decode())
                    else:
                        docx_paragraphs(out)
                        with zipfile.ZipFile(out) as z:
                            self.assertIn('w:orient="landscape"', z.read("word/document.xml").decode())
        md = Path(self.vault, "finance.md").read_text(encoding="utf-8")
        self.assertIn("| 甲\\|乙 |", md)
        self.assertIn("甲\\|乙", md)
        self.assertIn("1234.56", md)


class CsvFormulaGuardTest(VerbCase):
    def test_cells_a_spreadsheet_would_compute_get_an_apostrophe(self):
        titles = ["=1+cmd|calc", "+SUM(A1)", "-2+3", "@HYPERLINK(x)", "\tTab", "\rCR", "普通标题", "a=b"]
        self.exec("DELETE FROM documents WHERE id != 'd1'")
        conn = sqlite3.connect(self.db)
        conn.executemany("INSERT INTO documents (id, case_id, doc_title, semantic_order) VALUES (?, 'case_t1', ?, ?)",
                         [(f"g{i}", t, i + 1) for i, t in enumerate(titles)])
        conn.commit()
        conn.close()
        out = os.path.join(self.vault, "catalog.csv")
        code, reply, err = self.cli("export", "--case-id", "case_t1", "--report", "evidence_catalog", "--format", "csv",
                                    "--output", out)
        self.assertEqual(code, 0, err)
        import csv
        with open(out, encoding="utf-8-sig", newline="") as f:
            rows = list(csv.reader(f))
        self.assertEqual(len(rows), 1 + 1 + len(titles))
        got = [r[1] for r in rows[2:]]
        self.assertEqual(got, ["'=1+cmd|calc", "'+SUM(A1)", "'-2+3", "'@HYPERLINK(x)", "'\tTab", "'\rCR", "普通标题",
                               "a=b"])
        self.assertEqual([r[0] for r in rows[1:4]], ["1", "2", "3"])  # numbers are no formulas
        md = os.path.join(self.vault, "catalog.md")
        code, _, err = self.cli("export", "--case-id", "case_t1", "--report", "evidence_catalog", "--format", "md",
                                "--output", md)
        self.assertEqual(code, 0, err)
        self.assertIn("| =1+cmd\\|calc |", Path(md).read_text(encoding="utf-8"))


if __name__ == "__main__":
    unittest.main()
