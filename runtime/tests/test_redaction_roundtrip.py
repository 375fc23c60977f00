"""Redaction of a project imported from real files: a text file, a Word file and a PDF printed by
Chromium in a narrow column, with names written as readers write them (split by line breaks,
wide or double spaces, another case, Markdown emphasis, a table cell's paragraphs, a file name).
Every export mode must leave no enabled text in any output, file name or .docx part, and
restoring each output must give back the clear export byte for byte."""

import json
import os
import re
import shutil
import sqlite3
import subprocess
import tempfile
import unicodedata
import unittest
import zipfile

from tests import fixtures as fx

CASE = "case_t1"

TEXT_FILE = (
    "访谈记录：受访者张\n伟（老张）与 Zhang  Wei 交谈。\n"
    "ZHANG WEI 与 **Zhang** Wei 都在北京\n大学医学部；英文名 Peking\nUniversity。\n"
    "又写作张　伟、张 伟、张\u200b伟与Ｚｈａｎｇ Ｗｅｉ；Wei Zhang 致谢。\n"
    "电话 139 1234 5679，或 +86 139-1234-5679。访谈地点不公开。\n"
    "参考文献写作 Zhang, Wei (2020)、Zhang-Wei、W. Zhang 与 Zhang W.；繁体写作張偉；"
    "邮箱 zhang.wei@pku.edu.cn；*Zhang* _Wei_ 说明了情况。\n"
)
# The forms a reference list, a traditional-character text and an address give the names.
FORMS = ["Zhang, Wei", "Zhang-Wei", "W. Zhang", "Zhang W.", "張偉", "zhang.wei@pku.edu.cn"]

DOCX_BODY = (
    fx.para("Zhang Wei 访谈补记", style="Heading1")
    + '<w:p><w:r><w:t xml:space="preserve">会见张</w:t><w:br/><w:t>伟，地点北京大学医学部。</w:t></w:r></w:p>'
    + "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>张</w:t></w:r></w:p><w:p><w:r><w:t>伟</w:t></w:r></w:p></w:tc>"
    + "<w:tc><w:p><w:r><w:t>Peking University</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
)

# A column a few characters wide: every name breaks over lines when printed.
COLUMN_HTML = (
    '<!doctype html><html><head><meta charset="utf-8"><style>'
    'body{font-family:"Noto Sans CJK SC",sans-serif;font-size:14px}.col{width:5.2em}</style></head>'
    '<body><div class="col"><p>受访者北京大学医学部的张伟说明情况。</p>'
    "<p>Interview at Peking University with Zhang Wei today.</p></div></body></html>"
)

ENTRIES = [  # id, category, text, aliases, token, enabled
    ("red_p1", "person", "张伟", ["老张"], "[人物_2345]", 1),
    ("red_p2", "person", "Zhang Wei", ["Wei Zhang"], "[PERSON_7K2Q]", 1),
    ("red_o1", "org", "北京大学医学部", [], "[机构_ABCD]", 1),
    ("red_o2", "org", "Peking University", [], "[ORG_WXYZ]", 1),
    ("red_t1", "phone", "13912345679", [], "[电话_9KMN]", 1),
    ("red_c1", "custom", "访谈地点", [], "[敏感词_HJKL]", 0),
]
ENABLED_TEXTS = [t for _, _, text, aliases, _, on in ENTRIES if on for t in [text, *aliases]]
TOKEN = re.compile(r"\[[^\[\]]+_[2-9A-HJ-NP-Z]{4}(?:-[0-9]+)?\]")
# An independent reading of text: what a reader does not see between letters is dropped, widths
# and case are folded.
UNSEEN = re.compile(r"<br\s*/?>|[\s\u200b-\u200f\u2060\ufeff\x00-\x1f*_~]|(?<=\d)-(?=\d)", re.IGNORECASE)


def loose(text):
    return UNSEEN.sub("", unicodedata.normalize("NFKC", text).casefold())


def print_pdf(html_path, pdf_path, profile):
    chromium = shutil.which("chromium") or "/usr/bin/chromium"
    subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    f"--user-data-dir={profile}", "--no-pdf-header-footer", f"--print-to-pdf={pdf_path}",
                    "file://" + html_path], check=True, capture_output=True, timeout=120,
                   env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS="disabled:"))


def docx_parts(path):
    with zipfile.ZipFile(path) as z:
        return {name: z.read(name) for name in z.namelist()}


@unittest.skipUnless(shutil.which("chromium") or os.path.exists("/usr/bin/chromium"), "needs Chromium")
class ImportedProjectRoundTrip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        root = cls.tmp.name
        cls.vault = os.path.join(root, "vault")
        cls.db = fx.new_db(cls.vault, CASE)
        sources = os.path.join(root, "sources")
        txt = fx.write(os.path.join(sources, "Zhang_Wei_interview.txt"), TEXT_FILE)
        docx = os.path.join(sources, "field_notes.docx")
        os.makedirs(sources, exist_ok=True)
        fx.make_docx(docx, DOCX_BODY)
        html = fx.write(os.path.join(root, "column.html"), COLUMN_HTML)
        pdf = os.path.join(sources, "column.pdf")
        print_pdf(html, pdf, os.path.join(root, "chromium-profile"))
        for src, engine in ((txt, "office"), (docx, "office"), (pdf, "vlm")):
            fx.import_source(cls.db, cls.vault, CASE, src, engine)
        conn = sqlite3.connect(cls.db)
        conn.execute("UPDATE cases SET name = '张伟访谈研究' WHERE id = ?", (CASE,))
        conn.executemany(
            "INSERT INTO case_redaction_entries (id, case_id, category, original_text, aliases_json, token, enabled,"
            " source) VALUES (?, ?, ?, ?, ?, ?, ?, 'manual')",
            [(i, CASE, c, t, json.dumps(a, ensure_ascii=False), tok, on) for i, c, t, a, tok, on in ENTRIES])
        conn.commit()
        conn.close()
        cls.out = os.path.join(root, "out")
        os.makedirs(cls.out)
        # The clear export first (every entry off), then the redacted one.
        cls.set_enabled({i: 0 for i, *_ in ENTRIES})
        cls.clear = {mode: cls.export(mode, "clear") for mode in ("single_md", "single_docx", "folder_md")}
        cls.set_enabled({i: on for i, *_, on in ENTRIES})
        cls.redacted = {mode: cls.export(mode, "redacted") for mode in ("single_md", "single_docx", "folder_md")}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def set_enabled(cls, flags):
        conn = sqlite3.connect(cls.db)
        conn.executemany("UPDATE case_redaction_entries SET enabled = ? WHERE id = ?",
                         [(on, i) for i, on in flags.items()])
        conn.commit()
        conn.close()

    @classmethod
    def export(cls, mode, kind):
        ext = {"single_md": ".md", "single_docx": ".docx", "folder_md": ""}[mode]
        path = os.path.join(cls.out, f"{kind}_{mode}{ext}")
        code, out, err = fx.run_cli(cls.db, cls.vault, "redact-export", "--case-id", CASE, "--mode", mode,
                                    "--output", path)
        assert code == 0, err
        return json.loads(out)

    def cli(self, *args, stdin=None):
        code, out, err = fx.run_cli(self.db, self.vault, *args, stdin=stdin)
        self.assertEqual(code, 0, err)
        return json.loads(out)

    def assert_no_enabled_text(self, where, text):
        seen = loose(TOKEN.sub("\ufffc", text))
        for secret in ENABLED_TEXTS + FORMS:
            self.assertNotIn(loose(secret), seen, f"{secret!r} left in {where}")

    def test_the_import_kept_the_spellings_that_matter(self):
        blocks = "\n".join(r[0] or "" for r in fx.query(self.db, "SELECT content_text FROM blocks"))
        # The PDF column broke the names over lines: exact matching would miss them.
        self.assertRegex(blocks, r"北京\s+大学医学部|北京大学\s+医学部|北京大\s+学医学部")
        self.assertRegex(blocks, r"Peking\s*\n\s*University")
        self.assertIn("Zhang  Wei", blocks)

    def test_no_enabled_text_in_any_output_file_name_or_docx_part(self):
        for mode, reply in self.redacted.items():
            with self.subTest(mode=mode):
                self.assertEqual(reply["enabled_rules"], 5)
                self.assertEqual(reply["residual_warnings"], [])
                self.assertGreater(reply["total_replacements"], 20)
                path = reply["output_path"]
                self.assert_no_enabled_text("its name", os.path.basename(path))
                if mode == "single_md":
                    with open(path, encoding="utf-8") as f:
                        self.assert_no_enabled_text(path, f.read())
                elif mode == "single_docx":
                    for name, data in docx_parts(path).items():
                        self.assert_no_enabled_text(name, name)
                        self.assert_no_enabled_text(name, re.sub(r"<[^>]+>", "", data.decode("utf-8")))
                else:
                    names = sorted(os.listdir(path))
                    self.assertIn("index.md", names)
                    self.assertEqual(len(names), 4)
                    for name in names:
                        self.assert_no_enabled_text(name, name)
                        with open(os.path.join(path, name), encoding="utf-8") as f:
                            self.assert_no_enabled_text(name, f.read())
        # The clear export holds them all, and says that it is clear.
        with open(self.clear["single_md"]["output_path"], encoding="utf-8") as f:
            clear = loose(f.read())
        for secret in ENABLED_TEXTS:
            self.assertIn(loose(secret), clear)
        self.assertIn("没有启用的脱敏规则", self.clear["single_md"]["residual_warnings"][0])
        self.assertIn("疑似未脱敏的手机号: 139****5679", self.clear["single_md"]["residual_warnings"])
        for form in FORMS:
            self.assertIn(loose(form), clear)
        # The disabled entry stays in the clear; emphasis around a replaced name stays balanced.
        with open(self.redacted["single_md"]["output_path"], encoding="utf-8") as f:
            text = f.read()
        self.assertIn("访谈地点", text)
        self.assertRegex(text, r"；\[PERSON_7K2Q-\d+\] 说明了情况")
        self.assertNotRegex(text, r"(?:^|\s)[*_~]+\[PERSON|PERSON_7K2Q(?:-\d+)?\][*_~]+(?:\s|$)")

    def restore_file(self, src, dst):
        reply = self.cli("redact-restore-file", "--case-id", CASE, "--input", src, "--output", dst)
        with open(src, "rb") as f:
            data = f.read()
        if src.endswith(".docx"):
            data = b"".join(docx_parts(src).values())
        tokens = len(TOKEN.findall(data.decode("utf-8")))
        self.assertEqual(reply["exact_replacements"] + reply["fuzzy_replacements"], tokens)
        self.assertEqual(reply["unresolved_tokens"], [])
        return reply

    def test_restoring_each_output_gives_the_clear_export_byte_for_byte(self):
        restored = os.path.join(self.out, "restored")
        os.makedirs(restored, exist_ok=True)
        src = self.redacted["single_md"]["output_path"]
        self.restore_file(src, os.path.join(restored, "single.md"))
        with open(os.path.join(restored, "single.md"), "rb") as a, \
                open(self.clear["single_md"]["output_path"], "rb") as b:
            self.assertEqual(a.read(), b.read())

        src = self.redacted["single_docx"]["output_path"]
        self.restore_file(src, os.path.join(restored, "single.docx"))
        self.assertEqual(docx_parts(os.path.join(restored, "single.docx")),
                         docx_parts(self.clear["single_docx"]["output_path"]))

        folder = self.redacted["folder_md"]["output_path"]
        names = sorted(os.listdir(folder))
        back = self.cli("redact-restore-text", "--case-id", CASE, stdin={"text": "\n".join(names)})
        got = {}
        for name, clear_name in zip(names, back["restored_text"].split("\n"), strict=True):
            dst = os.path.join(restored, "folder-" + name)
            self.restore_file(os.path.join(folder, name), dst)
            with open(dst, "rb") as f:
                got[clear_name] = f.read()
        clear_folder = self.clear["folder_md"]["output_path"]
        want = {}
        for name in os.listdir(clear_folder):
            with open(os.path.join(clear_folder, name), "rb") as f:
                want[name] = f.read()
        self.assertEqual(sorted(got), sorted(want))
        self.assertIn("001_Zhang_Wei_interview.md", want)
        for name in want:
            self.assertEqual(got[name], want[name], name)


if __name__ == "__main__":
    unittest.main()
