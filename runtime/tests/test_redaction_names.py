"""Persons' names in every form a text gives them: the forms each entry's parts give, however the
entry was typed, gone from every export mode and restored byte for byte; the check made apart
from the replacing reports a piece left in the output; a restore reports every token-like
leftover."""

import json
import os
import re
import sqlite3
import tempfile
import unittest
import zipfile

from core import mcp_redaction, redact_residual, redaction
from tests import fixtures as fx
from tests import redaction_project

CASE = "case_n1"

ENTRIES = [  # id, typed text, aliases, token
    ("red_zw", "Zhang, Wei", [], "[PERSON_7K2Q]"),
    ("red_js", "John A. Smith", [], "[PERSON_3M4N]"),
    ("red_lw", "Wei-Ming Li", [], "[PERSON_5P6R]"),
    ("red_wj", "Zhao, W. J.", [], "[PERSON_8S9T]"),
    ("red_tk", "高橋一郎", [], "[人物_2A3B]"),
    ("red_cz", "张伟", [], "[人物_4C5D]"),
    ("red_sm", "Smith, Mary", [], "[PERSON_6E7F]"),
]

# (entry id, texts in which every word of the name must be replaced by the entry's token)
FORMS = [
    ("red_zw", ["Zhang Wei", "Wei Zhang", "Zhang, Wei", "ZHANG, WEI", "Wei J. Zhang", "Zhang, W. J.", "W. Zhang",
                "Zhang W", "Zhang W.", "Zhang-Wei", "Zhang.Wei", "W_Zhang_letter", "Zhang_Wei", "Dr. Zhang",
                "Prof Zhang", "Zhang，Wei", "Zhang\nWei", "W J. Zhang"]),
    ("red_js", ["Smith, John A.", "J. A. Smith", "Smith, J. A.", "John Smith", "J.A. Smith", "Smith JA",
                "Smith J", "John A Smith", "Smith, John", "J. Smith", "Mr. Smith", "John_Smith"]),
    ("red_lw", ["W.-M. Li", "Li Weiming", "Weiming Li", "Li W-M", "Li, W. M.", "Wei-Ming Li", "Li, Wei-Ming",
                "WM Li", "Li_Weiming"]),
    ("red_wj", ["W. J. Zhao", "WJ Zhao", "Zhao W.J.", "Zhao WJ", "Zhao, W.", "W. Zhao"]),
    ("red_tk", ["高橋一郎", "髙橋一郎", "高橋 一郎", "髙橋さん", "高橋先生"]),
    ("red_cz", ["張偉", "张 伟", "张\n伟"]),
    ("red_sm", ["Mary Smith", "M. Smith", "Smith M", "Smith, M."]),
]
# Words that must stay: no name runs on into them, and a title stays when no name follows.
KEPT = ["Smithson", "Weiss", "Zhangjiakou", "A study", "Dr. Brown", "Li Na"]


def entry_rows():
    return [redaction.Entry((i, "person", t, json.dumps(a, ensure_ascii=False), tok, 1, "manual", 0))
            for i, t, a, tok in ENTRIES]


def name_words(entry_id):
    """The letters and characters a reader would recognise of the entry: its words (Latin) or
    its characters (CJK), folded."""
    text = next(t for i, t, _, _ in ENTRIES if i == entry_id)
    words = re.findall(r"[A-Za-z]{2,}", text)
    if "-" in text:
        words.append(re.sub(r"[^A-Za-z]", "", text.split()[0]))
    return [redaction.fold(w) for w in words] or [redaction.fold(text[:2])]


class NameFormsTest(unittest.TestCase):
    def test_every_form_of_every_entry_is_replaced_by_its_token(self):
        r = redaction.Redactor(entry_rows())
        tokens = {i: tok for i, _, _, tok in ENTRIES}
        for entry_id, texts in FORMS:
            for text in texts:
                with self.subTest(entry=entry_id, text=text):
                    out = r(f"见 {text} 一文")
                    self.assertIn(tokens[entry_id][:-1], out)
                    left = redaction.fold(redaction.mask_tokens(out))
                    for word in name_words(entry_id):
                        self.assertNotIn(word, left)
                    self.assertTrue(out.startswith("见 ") and out.endswith(" 一文"), out)

    def test_what_is_no_name_stays(self):
        r = redaction.Redactor(entry_rows())
        for text in KEPT:
            with self.subTest(text=text):
                self.assertEqual(r(text), text)
        # A capital after a name is an initial only before a stop or punctuation.
        self.assertEqual(r("Zhang Wei A study"), "[PERSON_7K2Q] A study")
        self.assertEqual(r("Dear Dr. Zhang, Wei Zhang here"), "Dear [PERSON_7K2Q], [PERSON_7K2Q] here")

    def test_a_title_before_a_family_name_in_any_spelling_takes_nothing_away(self):
        # A title written without its stop mid-sentence is no other person's given name, and a
        # title read with a given name leaves no family name after it, in every spelling.
        r = redaction.Redactor([redaction.Entry(("m", "person", "Hans Müller", "[]", "[PERSON_H2MX]", 1, "manual", 0)),
                                redaction.Entry(("s", "person", "John A. Smith", "[]", "[PERSON_S3TX]", 1, "manual", 0))])
        for text in ["Later Herr Mueller came", "then Frau Muller came", "then Mr Mueller came", "then Prof Müller came",
                     "then Herr Hans Müller came", "then Herr Hans Mueller came", "then Dr Hans Muller came",
                     "then Mr Smith came", "then Mrs Smith came"]:
            with self.subTest(text=text):
                left = redaction.fold(redaction.mask_tokens(r(text)))
                for word in ("muller", "mueller", "müller", "smith"):
                    self.assertNotIn(word, left)
        self.assertEqual(r("said Anna Müller"), "said Anna Müller")  # another person of the name

    def test_forms_as_the_parts_give_them(self):
        cases = [
            ("Zhang, Wei", ["Wei Zhang", "Zhang Wei", "W. Zhang", "Zhang, W.", "Zhang.Wei"], ["Wei, Zhang"]),
            ("John A. Smith", ["Smith, John A.", "J. A. Smith", "Smith, J. A.", "John Smith"], ["A. Smith", "Smith, A."]),
            ("W.-M. Li", ["Li W.-M.", "W. M. Li", "WM Li"], ["Li, Wei-Ming"]),
            ("Zhang Wei", ["Zhang, Wei", "Wei, Zhang", "W. Zhang", "Z. Wei"], []),  # either end may be the family
            ("张伟", [], ["张老师", "张さん"]),  # a one-character family name is left to the check
            ("欧阳修", ["欧阳老师"], ["欧老师"]),
            ("高橋一郎", ["高橋さん"], ["高老师"]),
        ]
        for typed, present, absent in cases:
            with self.subTest(typed=typed):
                forms = redaction.name_forms(typed)
                for f in present:
                    self.assertIn(f, forms)
                for f in absent:
                    self.assertNotIn(f, forms)
        for typed in ("Zhang", "J.", "Zhang, Wei, Jr.", "A. B.", "张", "123 456"):
            self.assertEqual(redaction.name_forms(typed), [], typed)

    def test_mcp_answers_hide_the_same_forms(self):
        rows = [(t, json.dumps(a), tok, "person") for _, t, a, tok in ENTRIES]
        r = mcp_redaction.Redactor(rows)
        out = r.redact("Wei Zhang (2020); Zhang, W. J.; J. A. Smith; Li Weiming; 髙橋さん")
        self.assertEqual(out, "[PERSON_7K2Q] (2020); [PERSON_7K2Q]; [PERSON_3M4N]; [PERSON_5P6R]; [人物_2A3B]")


class ResidualCheckTest(unittest.TestCase):
    def test_pieces_left_in_the_output_are_found_and_masked(self):
        entries = entry_rows()
        cases = [  # written text, warnings
            ("Dear [PERSON_7K2Q] Zhang, thanks", ["[PERSON_7K2Q]（[PERSON_7K2Q] Z****）"]),
            ("Dear [PERSON_7K2Q-3] Zhang", ["[PERSON_7K2Q]（[PERSON_7K2Q-3] Z****）"]),
            ("Wei J. Zhang said", ["[PERSON_7K2Q]（W** J. Z****）"]),
            ("W_Zhang_letter.md", ["[PERSON_7K2Q]（Z****）"]),
            ("Smith, J. A. (2020)", ["[PERSON_3M4N]（S****, J. A.）"]),
            ("Weiming Li", ["[PERSON_5P6R]（W****** L*）"]),
            ("Prof. Smith", ["[PERSON_3M4N]（P***. S****）"]),
            ("髙橋一郎と", ["[人物_2A3B]（髙**）"]),
            ("張 偉说", ["[人物_4C5D]（張 *）"]),
            ("张老师", ["[人物_4C5D]（张**）"]),
            # A word of a name on its own is a piece too, in any case: what a search of the
            # entries' words finds, the check finds.
            ("Li said; the Wei river", ["[PERSON_5P6R]（L*）", "[PERSON_7K2Q]（W**）"]),
            ("Zhang is here. Wei went home.", ["[PERSON_7K2Q]（Z****）", "[PERSON_7K2Q]（W**）"]),
            ("a smith study", ["[PERSON_3M4N]（s****）"]),
            # Nothing of a name: tokens, a word inside a token, words that hold a name's word,
            # a family name of one character before other characters.
            ("[PERSON_7K2Q] met [人物_4C5D]", []),
            ("[PERSON_3M4N]", []),
            ("Smithson, Weiss, Zhangjiakou, Lima, 张家口, 张某", []),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                got = redact_residual.warnings(entries, [text])
                self.assertEqual(got, ["疑似未脱敏的姓名片段: " + w for w in want])

    def test_the_check_beside_the_export_answers_as_the_check_in_process(self):
        from unittest import mock
        entries, texts = entry_rows(), ["Wei J. Zhang said", "张老师"]
        want = redact_residual.warnings(entries, texts)
        self.assertEqual(len(want), 2)
        self.assertEqual(redact_residual.start(entries, lambda: texts).result(), want)
        # A child that fails, or none to be had: the check runs in this process.
        parent = os.getpid()

        def fails_in_child():
            if os.getpid() != parent:
                raise RuntimeError("no reading here")
            return texts

        self.assertEqual(redact_residual.start(entries, fails_in_child).result(), want)
        with mock.patch("os.fork", side_effect=OSError("no fork")):
            self.assertEqual(redact_residual.start(entries, lambda: texts).result(), want)

    def test_the_check_read_in_runs_by_several_children_finds_what_one_reading_finds(self):
        from unittest import mock
        entries = entry_rows()
        # Findings on both sides of every cut, one right before a heading line and right after
        # it, the same pieces again further on, and a text too short to be cut.
        pages = [f"#### Page {n}\n\n" + ("plain words and 平常的文字。\n\n" * 40) +
                 ("Dr. Zhang met J. A. Smith's team" if n % 3 == 0 else "高橋さん and 张老师\n") +
                 ("\nZhao, W." if n % 4 == 1 else "") for n in range(60)]
        texts = ["export.md", "\n".join(pages), "Wei-Ming Li"]
        want = redact_residual.warnings(entries, texts)
        self.assertGreater(len(want), 5)
        for readers in (2, 3, 4):
            with self.subTest(readers=readers), mock.patch.object(redact_residual, "_CUT_FROM", 256), \
                    mock.patch.object(redact_residual, "readers", return_value=readers):
                groups = redact_residual._runs(texts, readers)
                self.assertEqual(len(groups), readers)
                self.assertEqual("".join(t for g in groups for t in g), "".join(texts))
                self.assertTrue(all(t.startswith("#") for g in groups[1:] for t in g[:1]))
                self.assertEqual(redact_residual.start(entries, lambda: texts).result(), want)

    def test_disabled_entries_are_not_looked_for_and_other_categories_are_as_texts(self):
        rows = [redaction.Entry(("r1", "person", "Zhang Wei", "[]", "[PERSON_2222]", 0, "manual", 0)),
                redaction.Entry(("r2", "org", "Peking University", "[]", "[ORG_3333]", 1, "manual", 0))]
        self.assertEqual(redact_residual.warnings(rows, ["Zhang Wei at Peking University"]),
                         ["疑似未脱敏的敏感词: [ORG_3333]"])
        # An organisation's words alone are no finding: only a person's name is read word by word.
        self.assertEqual(redact_residual.warnings(rows, ["Zhang Wei at Peking; a University"]), [])


class FindingsTableTest(unittest.TestCase):
    def test_the_checks_write_the_findings_the_interface_words(self):
        from core import redact_export
        with open(os.path.join(fx.RUNTIME, "..", "tests", "data", "redaction_warnings.json"), encoding="utf-8") as f:
            table = [c["warning"] for c in json.load(f)["cases"]]
        entries = entry_rows() + [
            redaction.Entry(("red_iv", "person", "Иванов Иван Иванович", "[]", "[PERSON_9U8V]", 1, "manual", 0)),
            redaction.Entry(("red_hm", "person", "Hans Müller", "[]", "[PERSON_7W6X]", 1, "manual", 0))]
        written = ["Dear [PERSON_7K2Q-1] Zhang; 髙橋一郎; 身份证 110105199001011234，电话 13812345678，"
                   "学号：2019001234，邮箱 zw@example.edu.cn; Иванов И. И. встретил; notes by mueller"]
        got = redact_export.residual_warnings(written, redaction.Redactor(entries)) + \
            redact_residual.warnings(entries, written)
        got.append(redact_export.NO_RULES)
        for warning in got:
            self.assertIn(warning, table)
        self.assertEqual(len(set(got)), len(table) - 1)  # every kind but the unknown one


class ExportedNamesTest(redaction_project.ExportedProject, unittest.TestCase):
    """A project whose pages, titles and chronology write the names in all their forms."""

    CASE = CASE

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.vault = cls.tmp.name
        cls.db = fx.new_db(cls.vault, CASE)
        texts = [t for _, ts in FORMS for t in ts]
        conn = sqlite3.connect(cls.db)
        conn.executemany("INSERT INTO documents (id, case_id, doc_title, entity_scope_status) VALUES (?, ?, ?, 'approved')",
                         [("d1", CASE, "W_Zhang_letter"), ("d2", CASE, "Smith, J. A. 访谈"), ("d3", CASE, "参考文献")])
        conn.executemany("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES (?, ?, ?, ?)",
                         [("p1", CASE, "d1", 1), ("p2", CASE, "d2", 1), ("p3", CASE, "d3", 1)])
        blocks = [("b0", "d1", "p1", "Dear Dr. Zhang, Wei Zhang asked Mr. Smith; Smithson and Weiss replied.")]
        for n, text in enumerate(texts):
            doc, page = [("d1", "p1"), ("d2", "p2"), ("d3", "p3")][n % 3]
            blocks.append((f"b{n + 1}", doc, page, f"{n}. {text} (2020) 见第 {n} 页。"))
        conn.executemany("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text)"
                         " VALUES (?, ?, ?, ?, ?, ?)", [(b, CASE, d, p, i, t) for i, (b, d, p, t) in enumerate(blocks)])
        conn.execute("INSERT INTO entities_events (id, case_id, event_date_raw, event_title, block_id) VALUES"
                     " ('e1', ?, '2020', 'Li Weiming 与 髙橋さん 会面', 'b1')", (CASE,))
        conn.executemany(
            "INSERT INTO case_redaction_entries (id, case_id, category, original_text, aliases_json, token, enabled,"
            " source) VALUES (?, ?, 'person', ?, ?, ?, 0, 'manual')",
            [(i, CASE, t, json.dumps(a), tok) for i, t, a, tok in ENTRIES])
        conn.commit()
        conn.close()
        cls.out = os.path.join(cls.vault, "exports")
        os.makedirs(cls.out)
        cls.export_clear_and_redacted()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def outputs(self, mode):
        """{name: text} of everything an export wrote: its file name, every file and .docx part."""
        path = self.redacted[mode]["output_path"]
        out = {os.path.basename(path): os.path.basename(path)}
        if mode == "single_md":
            with open(path, encoding="utf-8") as f:
                out[path] = f.read()
        elif mode == "single_docx":
            with zipfile.ZipFile(path) as z:
                for name in z.namelist():
                    out[name] = re.sub(r"<[^>]+>", "", z.read(name).decode("utf-8"))
        else:
            for name in os.listdir(path):
                out[name] = name
                with open(os.path.join(path, name), encoding="utf-8") as f:
                    out[name + "/text"] = f.read()
        return out

    def test_every_form_is_gone_from_every_mode(self):
        for mode in self.redacted:
            for where, text in self.outputs(mode).items():
                left = redaction.fold(redaction.mask_tokens(text))
                for entry_id, _ in FORMS:
                    for word in name_words(entry_id):
                        with self.subTest(mode=mode, where=where, word=word):
                            self.assertNotRegex(left, r"(?<![a-z])" + re.escape(word) + r"(?![a-z])")
            with self.subTest(mode=mode):
                text = "\n".join(self.outputs(mode).values())
                self.assertIn("Smithson and Weiss replied", text)
                self.assertIn("Dear [PERSON_7K2Q", text)

    def test_hit_counts_are_what_the_export_replaced(self):
        for mode, reply in self.redacted.items():
            with self.subTest(mode=mode):
                self.assertGreaterEqual(reply["total_replacements"], sum(len(ts) for _, ts in FORMS))
                self.assertEqual(reply["unique_tokens_used"], len(ENTRIES))
        hits = dict(fx.query(self.db, "SELECT id, hit_count FROM case_redaction_entries"))
        self.assertEqual(sum(hits.values()), self.redacted["folder_md"]["total_replacements"])
        for entry_id, texts in FORMS:
            self.assertGreaterEqual(hits[entry_id], len(texts), entry_id)

    def test_no_piece_of_a_name_is_reported_where_none_is_left(self):
        for mode, reply in self.redacted.items():
            with self.subTest(mode=mode):
                self.assertEqual([w for w in reply["residual_warnings"] if "姓名" in w or "敏感词" in w], [])

    def test_restoring_each_mode_gives_the_clear_export_byte_for_byte(self):
        self.assert_restored_byte_for_byte()


class PlantedLeftoverTest(unittest.TestCase):
    """A piece of a name the replacing leaves (a given name alone: "best wishes to Wei") is
    reported by every mode."""

    def test_every_mode_reports_the_piece(self):
        with tempfile.TemporaryDirectory() as vault:
            db = redaction_project.one_letter(vault, CASE, "Dear Zhang, Wei Zhang, thank you. Best wishes to Wei.")
            conn = sqlite3.connect(db)
            conn.executescript(f"""
            INSERT INTO case_redaction_entries (id, case_id, category, original_text, token, enabled, source)
              VALUES ('red_zw', '{CASE}', 'person', 'Zhang Wei', '[PERSON_7K2Q]', 1, 'manual');
            """)
            conn.commit()
            conn.close()
            for mode, ext in (("single_md", ".md"), ("single_docx", ".docx"), ("folder_md", "")):
                with self.subTest(mode=mode):
                    code, out, err = fx.run_cli(db, vault, "redact-export", "--case-id", CASE, "--mode", mode,
                                                "--output", os.path.join(vault, "bundle" + ext))
                    self.assertEqual(code, 0, err)
                    warnings = json.loads(out)["residual_warnings"]
                    self.assertEqual([w for w in warnings if "姓名片段" in w],
                                     ["疑似未脱敏的姓名片段: [PERSON_7K2Q]（W**）"], warnings)


class ScanKnowsFormsTest(unittest.TestCase):
    def test_a_person_found_in_a_form_of_an_entry_is_no_new_entry(self):
        with tempfile.TemporaryDirectory() as vault:
            db = fx.new_db(vault, CASE)
            conn = sqlite3.connect(db)
            conn.executescript(f"""
            INSERT INTO case_redaction_entries (id, case_id, category, original_text, token, enabled, source)
              VALUES ('red_zw', '{CASE}', 'person', 'Zhang, Wei', '[PERSON_7K2Q]', 1, 'manual');
            INSERT INTO entities_persons (id, case_id, name, person_role) VALUES
              ('pe1', '{CASE}', 'Wei Zhang', 'other'), ('pe2', '{CASE}', 'Li Na', 'other');
            """)
            conn.commit()
            conn.close()
            code, out, err = fx.run_cli(db, vault, "redact-scan", "--case-id", CASE)
            self.assertEqual(code, 0, err)
            self.assertEqual(json.loads(out)["added"], 1)
            texts = sorted(t for (t,) in fx.query(db, "SELECT original_text FROM case_redaction_entries"))
            self.assertEqual(texts, ["Li Na", "Zhang, Wei"])


class RestoreLeftoverTest(unittest.TestCase):
    TEXT = ("甲 [PERSON_7K2Q] 乙 [PERSON_ZZZZZZ] 丙 [PERSON_7K2QX] 丁 [人物_7K2] 戊 [PERSON_ZZZZ] "
            "己 PERSON_ABCDE 庚 ID_2024 辛 [PERSON_7K2O] 壬 [ person _ 7k2q ]")
    WANT = ["[PERSON_ZZZZZZ]", "[PERSON_7K2QX]", "[人物_7K2]", "[PERSON_ZZZZ]", "PERSON_ABCDE", "[PERSON_7K2O]"]

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.vault = self.tmp.name
        self.db = fx.new_db(self.vault, CASE)
        conn = sqlite3.connect(self.db)
        conn.execute("INSERT INTO case_redaction_entries (id, case_id, category, original_text, token, enabled, source)"
                     " VALUES ('red_zw', ?, 'person', 'Zhang Wei', '[PERSON_7K2Q]', 1, 'manual')", (CASE,))
        conn.commit()
        conn.close()

    def tearDown(self):
        self.tmp.cleanup()

    def test_text_restore_reports_every_token_like_leftover_and_keeps_it(self):
        code, out, err = fx.run_cli(self.db, self.vault, "redact-restore-text", "--case-id", CASE,
                                    stdin={"text": self.TEXT})
        self.assertEqual(code, 0, err)
        reply = json.loads(out)
        self.assertEqual(sorted(reply["unresolved_tokens"]), sorted(self.WANT))
        self.assertEqual(reply["exact_replacements"] + reply["fuzzy_replacements"], 2)
        restored = reply["restored_text"]
        self.assertEqual(restored.count("Zhang Wei"), 2)
        for leftover in self.WANT:
            self.assertIn(leftover, restored)
        self.assertNotIn("Zhang WeiX", restored)  # a lengthened code is no token

    def test_docx_restore_reports_a_token_split_over_runs(self):
        src, dst = os.path.join(self.vault, "in.docx"), os.path.join(self.vault, "out.docx")
        fx.make_docx(src, fx.para("见 [PERSON_7K2Q] 与") +
                     '<w:p><w:r><w:t>[PERSON_</w:t></w:r><w:r><w:t>ZZZZZZ]</w:t></w:r></w:p>')
        code, out, err = fx.run_cli(self.db, self.vault, "redact-restore-file", "--case-id", CASE, "--input", src,
                                    "--output", dst)
        self.assertEqual(code, 0, err)
        reply = json.loads(out)
        self.assertEqual(reply["unresolved_tokens"], ["[PERSON_ZZZZZZ]"])
        self.assertEqual(reply["exact_replacements"], 1)


if __name__ == "__main__":
    unittest.main()
