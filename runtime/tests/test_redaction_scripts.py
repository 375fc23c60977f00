"""No name left in any script or spelling: a project imported from files made at test time (a
text file, a text file named in decomposed form as macOS and zip tools write names, a file whose
name holds a transliterated family name, a Word file made by pandoc with a footnote, a PDF printed
by Chromium whose page break splits a name), with names in Cyrillic, German, Chinese, Arabic and
English in the forms and spellings people and tools give them.

Every export mode leaves none of them in any byte it wrote (file names, the index, every .docx
part) and reports nothing; restoring gives the clear export back byte for byte; with the
replacing switched off, the check after the export reports a leftover of each kind. The MCP
server, with redaction on, gives out none of them over standard input/output and HTTP."""

import json
import os
import re
import shutil
import sqlite3
import subprocess
import tempfile
import unicodedata
import unittest
import urllib.request
from unittest import mock

from core import redact_export, redact_residual, redaction
from tests import fixtures as fx
from tests import mcp_fixture, redaction_project
from tests.redaction_project import docx_parts
from tests.test_redaction_roundtrip import print_pdf

CASE = "case_s1"
ENTRIES = [  # id, category, text, aliases, token
    ("red_iv", "person", "Иванов Иван Иванович", [], "[人物_9U8V]"),
    ("red_hm", "person", "Hans Müller", [], "[PERSON_7W6X]"),
    ("red_zw", "person", "Zhang Wei", [], "[PERSON_7K2Q]"),
    ("red_wm", "person", "Wei-Ming Zhang", [], "[PERSON_5P6R]"),
    ("red_js", "person", "John A. Smith", [], "[PERSON_3M4N]"),
    ("red_ar", "person", "محمد الأحمد", [], "[人物_2A3B]"),
    ("red_cw", "person", "王伟", [], "[人物_4C5D]"),
    ("red_gp", "person", "Γιώργος Παπαδόπουλος", [], "[PERSON_8G9H]"),
    ("red_pe", "person", "Pál Erdős", [], "[PERSON_6J7K]"),
    ("red_sl", "person", "Ștefan Lupașcu", [], "[PERSON_4L5M]"),
    ("red_sp", "person", "שמעון פרס", [], "[人物_3N4P]"),
    ("red_to", "person", "Tobias Oetiker", [], "[PERSON_2R3S]"),
]
# Words nobody may read in a redacted bundle (each word of every name, and the spellings of it
# that the sources use), and words that hold one of them but are none (kept as they are).
SECRETS = ["иванов", "иван", "иванович", "hans", "müller", "mueller", "muller", "zhang", "wei-ming", "smith",
           "الأحمد", "الاحمد", "王伟", "王偉", "γιωργοσ", "παπαδοπουλοσ", "παπαδόπουλοσ", "erdős", "erdös", "erdoes",
           "ştefan", "lupaşcu", "lupașcu", "שמעון", "פרס", "tobias", "oetiker"]
TRAPS = ["Wangen im Allgäu", "王国维", "Müllerian duct", "Smithsonian", "Zhangjiakou", "Иваново", "الأحمدية",
         "Παπαδοπουλάκης", "Erdősi"]

with open("/usr/share/common-licenses/Apache-2.0", encoding="utf-8") as _f:
    FILLER = " ".join(_f.read().split()[40:120])

INTERVIEW = (
    f"{FILLER}\n"
    "Протокол: Иванов И. И., И. И. Иванов и Иван Иванович Иванов; ИВАНОВ И.И. подписал.\n"
    "Hans Mueller, Hans Muller and Müller's notes; Herr Müller antwortete. Müllers Buch lag dort.\n"
    "Dr. Zhang's lab, the Zhangs, Smith's reply and Zhang et al. (2020) agree.\n"
    "قال محمد الأحمد إن والأحمد وبالأحمد حضروا.\n"
    "受访者王伟与王偉是同一人。\n"
    "Ο ΓΙΩΡΓΟΣ ΠΑΠΑΔΟΠΟΥΛΟΣ (Παπαδοπουλος, Γ.) και ο Παπαδόπουλος μίλησαν.\n"
    "Erdös and Erdoes wrote; ERDŐS P. replied.\n"
    "Ştefan Lupaşcu a scris; LUPAŞCU Ş. a semnat; Lupașcu a răspuns.\n"
    "אמר שִׁמְעוֹן פֶּרֶס.\n"
    # Letters of another script that look alike, as a translation's converter and the other
    # keyboard write them: a Cyrillic і in Latin names, a Latin a in a Cyrillic one, a Cyrillic М.
    "Переклад: Tobіas Oetіker; ТOBIAS OETIKER; набрано: Ивaнов И. И.; Hans Мüller.\n"
    f"Traps: {', '.join(TRAPS)}.\n"
)
FOOTNOTED = "Протокол беседы.[^1]\n\n[^1]: Иванов И. И., цит. по: И. И. Иванов.\n"
PAGES_HTML = (
    '<!doctype html><html><head><meta charset="utf-8"><style>body{font-family:"DejaVu Sans",sans-serif;'
    'font-size:14px}</style></head><body><p>The archive was opened in 2019. We interviewed Wei-Ming</p>'
    '<p style="break-before:page">Zhang about the records of the archive.</p></body></html>')
NFD_NAME = unicodedata.normalize("NFD", "Hans Müller interview.txt")
TOKEN = re.compile(r"\[[^\[\]]+_[2-9A-HJ-NP-Z]{4}(?:-[0-9]+)?\]")
WORD = "[^\\W\\d_]"


# An outside reader's letters that look alike, read as one wherever they stand (case folded):
# Cyrillic and Greek letters as the Latin letters they look like.
LOOKALIKE = str.maketrans("аеорсухіјѕһԁԛԝмкнтвοαικνρτυχβεημζ", "aeopcyxijshdqwmkhtboaikvptyxbehmz")


def readable(text):
    """An outside reader's search form: composed, case folded, Hebrew points left out, letters that
    look alike as one, tokens set aside."""
    return re.sub("[\u0591-\u05c7]", "", unicodedata.normalize(
        "NFKC", TOKEN.sub("\ufffc", text)).casefold()).translate(LOOKALIKE)


def left(text):
    """The secrets a word-bounded search finds in the text."""
    read = readable(text)
    return [s for s in SECRETS if (s in read if unicodedata.east_asian_width(s[0]) == "W" else
                                   re.search("(?<!" + WORD + ")" + re.escape(s.translate(LOOKALIKE)) + "(?!" + WORD + ")",
                                             read))]


def everything(mode, path):
    """{where: text} of every byte an export wrote: its name, each file's name and text, every
    .docx part's name and text."""
    out = {"name": os.path.basename(os.path.normpath(path))}
    if mode == "single_md":
        with open(path, encoding="utf-8") as f:
            out[path] = f.read()
    elif mode == "single_docx":
        for name, data in docx_parts(path).items():
            out["part name " + name] = name
            out[name] = re.sub(r"<[^>]+>", "", data.decode("utf-8"))
    else:
        for name in os.listdir(path):
            out["file name " + name] = name
            with open(os.path.join(path, name), encoding="utf-8") as f:
                out[name] = f.read()
    return out


@unittest.skipUnless(shutil.which("chromium") and shutil.which("pandoc"), "needs Chromium and pandoc")
class NamesInEveryScriptTest(redaction_project.ExportedProject, unittest.TestCase):
    CASE = CASE

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        root = cls.tmp.name
        cls.vault = os.path.join(root, "vault")
        cls.db = fx.new_db(cls.vault, CASE)
        sources = os.path.join(root, "sources")
        os.makedirs(sources)
        files = [(fx.write(os.path.join(sources, "interview.txt"), INTERVIEW), "office"),
                 (fx.write(os.path.join(sources, NFD_NAME), "Notes taken in Bonn, 2021.\n"), "office"),
                 (fx.write(os.path.join(sources, "mueller-notes.txt"), "Short notes on the visit.\n"), "office")]
        md = fx.write(os.path.join(root, "footnoted.md"), FOOTNOTED)
        docx = os.path.join(sources, "footnoted.docx")
        subprocess.run(["pandoc", md, "-o", docx], check=True, capture_output=True, timeout=120)
        files.append((docx, "office"))
        pdf = os.path.join(sources, "pages.pdf")
        print_pdf(fx.write(os.path.join(root, "pages.html"), PAGES_HTML), pdf, os.path.join(root, "chromium"))
        files.append((pdf, "vlm"))
        for src, engine in files:
            fx.import_source(cls.db, cls.vault, CASE, src, engine)
        conn = sqlite3.connect(cls.db)
        conn.execute("UPDATE cases SET name = '访谈研究', mcp_enabled = 1, mcp_redact = 1, security_level = 'saas'"
                     " WHERE id = ?", (CASE,))
        conn.executemany(
            "INSERT INTO case_redaction_entries (id, case_id, category, original_text, aliases_json, token, enabled,"
            " source) VALUES (?, ?, ?, ?, ?, ?, 1, 'manual')",
            [(i, CASE, c, t, json.dumps(a, ensure_ascii=False), tok) for i, c, t, a, tok in ENTRIES])
        conn.commit()
        conn.close()
        cls.out = os.path.join(root, "out")
        os.makedirs(cls.out)
        cls.export_clear_and_redacted()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_sources_hold_every_form_as_written(self):
        blocks = "\n".join(t for (t,) in fx.query(self.db, "SELECT content_text FROM blocks"))
        titles = [t for (t,) in fx.query(self.db, "SELECT doc_title FROM documents")]
        for form in ["ИВАНОВ И.И.", "Hans Mueller", "Müller's", "the Zhangs", "والأحمد", "王偉", "Tobіas Oetіker",
                     "Ивaнов И. И."]:
            self.assertIn(form, blocks)
        self.assertIn("цит. по: И. И. Иванов", blocks)  # the Word file's footnote
        self.assertRegex(blocks, re.compile(r"Wei-Ming\s*$", re.M), "the PDF's first page ends with the given name")
        self.assertTrue(any(t.endswith("Wei-Ming") for (t,) in fx.query(
            self.db, "SELECT b.content_text FROM blocks b JOIN pages p ON p.id = b.page_id WHERE p.seq_page_num = 1")))
        self.assertTrue(any(unicodedata.is_normalized("NFD", t) and not unicodedata.is_normalized("NFC", t)
                            for t in titles), titles)
        self.assertIn("mueller-notes", titles)
        # The clear export holds them all and the traps.
        with open(self.clear["single_md"]["output_path"], encoding="utf-8") as f:
            clear = f.read()
        self.assertEqual(sorted(left(clear)), sorted(set(SECRETS) - {"الاحمد"}))

    def test_no_name_is_left_in_any_byte_of_any_mode_and_none_is_reported(self):
        for mode, reply in self.redacted.items():
            with self.subTest(mode=mode):
                self.assertEqual([w for w in reply["residual_warnings"] if "姓名" in w or "敏感词" in w], [],
                                 reply["residual_warnings"])
                written = everything(mode, reply["output_path"])
                for where, text in written.items():
                    self.assertEqual(left(text), [], f"{where}: {text[:2000]}")
                joined = "\n".join(written.values())
                for trap in TRAPS:
                    self.assertIn(trap, unicodedata.normalize("NFC", joined), trap)
                if mode == "folder_md":
                    names = sorted(os.listdir(reply["output_path"]))
                    self.assertIn("index.md", names)
                    self.assertEqual(len(names), 6, names)
                    for name in names:
                        self.assertTrue(unicodedata.is_normalized("NFC", name), name)

    def test_restoring_each_mode_gives_the_clear_export_byte_for_byte(self):
        self.assert_restored_byte_for_byte()

    def test_each_kind_of_leftover_is_reported_where_the_replacing_leaves_it(self):
        # The replacing switched off: every form stays in what is written, and the check after
        # the export, apart from the replacing, must report each of them.
        want = [  # (token, piece as reported)
            ("[人物_9U8V]", "И***** И. И."), ("[人物_9U8V]", "И. И. И*****"), ("[人物_9U8V]", "И*** И******* И*****"),
            ("[人物_9U8V]", "И***** И.И."),  # Cyrillic initials in both orders, a patronymic, capitals
            ("[PERSON_7W6X]", "H*** M******"), ("[PERSON_7W6X]", "H*** M*****"),  # Mueller; Muller, Herr Müller
            ("[PERSON_7W6X]", "M*****'s"), ("[PERSON_7W6X]", "m******"),  # a possessive; the file's title
            (ZHANG, "D*. Z****'s"), (ZHANG, "Z*****"), ("[PERSON_3M4N]", "S****'s"),
            (ZHANG, "Z****"),  # possessive, plural, "et al."
            ("[PERSON_5P6R]", "W**-M***"),  # the half of a name before a page break
            ("[人物_2A3B]", "و******"), ("[人物_4C5D]", "王*"),
            # Greek capitals and a word typed without its tonos, a double acute as an umlaut and
            # written out, a cedilla for a comma below, Hebrew points
            ("[PERSON_8G9H]", "Γ****** Π***********"), ("[PERSON_8G9H]", "Π***********, Γ."),
            ("[PERSON_6J7K]", "E****"), ("[PERSON_6J7K]", "E*****"), ("[PERSON_6J7K]", "E**** P."), ("[PERSON_4L5M]", "Ş***** L******"),
            ("[PERSON_4L5M]", "L****** Ş."), ("[PERSON_4L5M]", "L******"),
            ("[人物_3N4P]", "ש**** פ**"),
            # letters of another script that look alike
            ("[PERSON_2R3S]", "T***** O******"), ("[PERSON_2R3S]", "Т***** O******"), ("[PERSON_7W6X]", "H*** М*****"),
        ]
        for mode in ("single_md", "single_docx", "folder_md"):
            with self.subTest(mode=mode):
                path = os.path.join(self.out, "unreplaced-" + mode + (".md" if mode == "single_md" else
                                                                      ".docx" if mode == "single_docx" else ""))
                with mock.patch.object(redaction.Redactor, "__init__", _replacing_nothing):
                    reply = redact_export.export(self.db, CASE, mode, path)
                warnings = reply["residual_warnings"]
                self.assertEqual(reply["total_replacements"], 0)
                for token, piece in want:
                    tokens = token if isinstance(token, tuple) else (token,)
                    self.assertTrue(any(w.startswith(tuple(f"疑似未脱敏的姓名片段: {t}（" for t in tokens)) and piece in w
                                        for w in warnings), (token, piece, warnings))
                # None of the traps is reported.
                for trap in ("W*****", "M********", "S**********", "Z**********", "И******", "Π*************"):
                    self.assertFalse(any(f"（{trap}）" in w for w in warnings), (trap, warnings))

    def test_mcp_answers_hold_no_name_over_stdio_and_http(self):
        doc_rows = fx.query(self.db, "SELECT id, doc_title FROM documents ORDER BY id")
        pdf = next(d for d, t in doc_rows if t == "pages")
        nfd = next(d for d, t in doc_rows if not unicodedata.is_normalized("NFC", t))
        messages = [
            {"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": "2025-03-26"}},
            _call(2, "list_documents", {"case_id": CASE}),
            _call(3, "search_evidence", {"query": "archive", "case_id": CASE}),
            _call(4, "search_evidence", {"query": "Bonn", "case_id": CASE}),
            _call(5, "read_page", {"case_id": CASE, "doc_id": pdf, "page_no": 1}),
            _call(6, "read_page", {"case_id": CASE, "doc_id": pdf, "page_no": 2}),
            _call(7, "read_page", {"case_id": CASE, "doc_id": nfd, "page_no": 1}),
            {"jsonrpc": "2.0", "id": 8, "method": "resources/read", "params": {"uri": f"vantrel://cases/{CASE}"}},
        ] + [_call(10 + n, "read_page", {"case_id": CASE, "doc_id": d, "page_no": 1}) for n, (d, _) in enumerate(doc_rows)]
        lines, rc, err = mcp_fixture.stdio(self.db, messages, timeout=60)
        self.assertEqual(rc, 0, err)
        self.check_answers(lines, "stdio")
        token = "pm_mcp_" + "a" * 28
        proc, port = mcp_fixture.start_http(self.db, token, os.path.join(self.out, "audit.jsonl"))
        try:
            answers = []
            for m in messages:
                req = urllib.request.Request(f"http://127.0.0.1:{port}/mcp", data=json.dumps(m).encode(), headers={
                    "Authorization": "Bearer " + token, "Content-Type": "application/json",
                    "Accept": "application/json"})
                with urllib.request.urlopen(req, timeout=30) as r:
                    answers.append(json.loads(r.read().decode("utf-8")))
        finally:
            proc.terminate()
            proc.wait(timeout=20)
        self.check_answers(answers, "http")

    def check_answers(self, answers, transport):
        by_id = {a["id"]: a for a in answers}
        texts = {}
        for msg_id, a in by_id.items():
            result = a["result"]
            if "content" in result:
                self.assertFalse(result.get("isError"), (transport, msg_id, result))
                texts[msg_id] = result["content"][0]["text"]
            elif "contents" in result:
                texts[msg_id] = result["contents"][0]["text"]
        for msg_id, text in texts.items():
            with self.subTest(transport=transport, answer=msg_id):
                self.assertEqual(left(text), [], text[:3000])
        docs = json.loads(texts[2])["documents"]
        self.assertEqual(len(docs), 5)
        self.assertTrue(any(d["title"].startswith("[PERSON_7W6X]") and d["title"].endswith("interview") for d in docs),
                        docs)
        self.assertTrue(any(d["title"] == "[PERSON_7W6X]-notes" for d in docs), docs)
        hits = json.loads(texts[4])["hits"]
        self.assertTrue(hits and all(h["doc_title"].startswith("[PERSON_7W6X]") for h in hits), hits)
        first, second = json.loads(texts[5])["text"], json.loads(texts[6])["text"]
        self.assertRegex(first, r"interviewed \[PERSON_5P6R\]\s*$")
        self.assertRegex(second, r"^\[PERSON_5P6R\] about the records")
        self.assertIn("[PERSON_7W6X]", json.loads(texts[7])["doc_title"])
        resource = json.loads(texts[8])
        self.assertEqual(len(resource["documents"]), 5)


class NamesInEveryScriptInEnglishTest(NamesInEveryScriptTest):
    """The same project exported on an English screen: the bundle's own words are English, and
    still no name is left, none is reported and restoring gives the clear export of that language."""
    LANG = "en"
    # What does not depend on the bundle's words runs once, above.
    test_the_sources_hold_every_form_as_written = None
    test_each_kind_of_leftover_is_reported_where_the_replacing_leaves_it = None
    test_mcp_answers_hold_no_name_over_stdio_and_http = None

    def test_the_bundle_is_worded_in_the_language(self):
        with open(self.redacted["single_md"]["output_path"], encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.startswith("# Redacted export: " if self.LANG == "en" else "# 匿名化エクスポート："), text[:80])
        self.assertNotIn("文献目录", text)


class NamesInEveryScriptInJapaneseTest(NamesInEveryScriptInEnglishTest):
    LANG = "ja"


def _call(msg_id, name, args):
    return {"jsonrpc": "2.0", "id": msg_id, "method": "tools/call", "params": {"name": name, "arguments": args}}


_real_init = redaction.Redactor.__init__
# Zhang Wei and Wei-Ming Zhang share the family name: a piece of it names either.
ZHANG = ("[PERSON_7K2Q]", "[PERSON_5P6R]")


def _replacing_nothing(self, entries, forms=None):
    """A redactor that knows the project's enabled entries and replaces none of them."""
    _real_init(self, entries, forms)
    self.matcher = redaction.Matcher([])


class ChangedCategoryTest(unittest.TestCase):
    """An entry that was a person before its category changed: its new token replaces its text,
    the leftovers of its name are reported by its new token, and its old token restores."""

    def test_a_former_person_is_checked_as_a_person_and_its_old_token_restores(self):
        with tempfile.TemporaryDirectory() as vault:
            db = redaction_project.one_letter(vault, CASE, "Zhang Wei wrote; Wei Zhang and Zhang, W. signed.")
            conn = sqlite3.connect(db)
            conn.executescript(f"""
            INSERT INTO case_redaction_entries (id, case_id, category, original_text, token, enabled, source)
              VALUES ('red_zw', '{CASE}', 'org', 'Zhang Wei', '[ORG_8H9J]', 1, 'manual');
            INSERT INTO case_redaction_former_tokens (case_id, token, entry_id, category)
              VALUES ('{CASE}', '[PERSON_7K2Q]', 'red_zw', 'person');
            """)
            conn.commit()
            conn.close()
            out = os.path.join(vault, "bundle.md")
            code, reply, err = fx.run_cli(db, vault, "redact-export", "--case-id", CASE, "--mode", "single_md",
                                          "--output", out)
            self.assertEqual(code, 0, err)
            reply = json.loads(reply)
            with open(out, encoding="utf-8") as f:
                self.assertIn("[ORG_8H9J] wrote", f.read())
            pieces = [w for w in reply["residual_warnings"] if "姓名片段" in w]
            self.assertIn("疑似未脱敏的姓名片段: [ORG_8H9J]（W** Z****）", pieces)
            self.assertTrue(any("Z****, W" in w for w in pieces), pieces)
            # A bundle exported while it was a person still restores, its forms included.
            code, back, err = fx.run_cli(db, vault, "redact-restore-text", "--case-id", CASE,
                                         stdin={"text": "Dear [PERSON_7K2Q], [ORG_8H9J]"})
            self.assertEqual(code, 0, err)
            back = json.loads(back)
            self.assertEqual(back["restored_text"], "Dear Zhang Wei, Zhang Wei")
            self.assertEqual(back["unresolved_tokens"], [])
            # The scan never draws the former token for a new entry: a draw of its code is drawn again.
            conn = sqlite3.connect(db)
            taken = redaction.taken_tokens(redaction.load_entries(conn, CASE))
            conn.close()
            self.assertIn("[PERSON_7K2Q]", taken)
            draws = iter([bytes([5, 17, 0, 22]) + bytes(12), bytes(16)])
            self.assertEqual(redaction.new_token("person", "Li Na", taken, lambda: next(draws)), "[PERSON_2222]")


class EachKindTest(unittest.TestCase):
    """Each kind of leftover alone is reported by the check, and replaced by the replacing."""

    def test_each_kind_alone(self):
        entries = [redaction.Entry((i, c, t, json.dumps(a), tok, 1, "manual", 0)) for i, c, t, a, tok in ENTRIES]
        r = redaction.Redactor(entries)
        cases = [  # text, token, piece as reported
            ("Иванов И. И.", "[人物_9U8V]", "И***** И. И."), ("И. И. Иванов", "[人物_9U8V]", "И. И. И*****"),
            ("Иван Иванович Иванов", "[人物_9U8V]", "И*** И******* И*****"),
            ("ИВАНОВ И.И.", "[人物_9U8V]", "И***** И.И."), ("Иван Иванович сказал", "[人物_9U8V]", "И*** И*******"),
            ("Hans Mueller", "[PERSON_7W6X]", "H*** M******"), ("Hans Muller", "[PERSON_7W6X]", "H*** M*****"),
            ("Müller's notes", "[PERSON_7W6X]", "M*****'s"), ("Herr Müller sagt", "[PERSON_7W6X]", "H*** M*****"),
            ("003_mueller-notes.md", "[PERSON_7W6X]", "m******"),
            (unicodedata.normalize("NFD", "Hans Müller interview.txt"), "[PERSON_7W6X]", "H*** M*****"),
            ("Dr. Zhang's lab", "[PERSON_7K2Q]", "D*. Z****'s"), ("the Zhangs", "[PERSON_7K2Q]", "Z*****"),
            ("Smith's reply", "[PERSON_3M4N]", "S****'s"), ("Zhang et al. (2020)", "[PERSON_7K2Q]", "Z****"),
            ("we interviewed Wei-Ming", "[PERSON_5P6R]", "W**-M***"),
            ("قال والأحمد", "[人物_2A3B]", "و******"), ("王偉说", "[人物_4C5D]", "王*"),
            ("Ο ΠΑΠΑΔΟΠΟΥΛΟΣ είπε", "[PERSON_8G9H]", "Π***********"),
            ("ο Γιωργος Παπαδοπουλος", "[PERSON_8G9H]", "Γ****** Π***********"),
            ("Erdös wrote", "[PERSON_6J7K]", "E****"), ("as Erdoes wrote", "[PERSON_6J7K]", "E*****"),
            ("Ştefan Lupaşcu a scris", "[PERSON_4L5M]", "Ş***** L******"),
            ("אמר שִׁמְעוֹן פֶּרֶס", "[人物_3N4P]", "ש**** פ**"),
            ("Переклад: Tobіas Oetіker", "[PERSON_2R3S]", "T***** O******"),
            ("ІRENE: ТOBIAS OETIKER", "[PERSON_2R3S]", "Т***** O******"),
            ("набрано: Ивaнов И. И.", "[人物_9U8V]", "И***** И. И."), ("Hans Мüller", "[PERSON_7W6X]", "H*** М*****"),
        ]
        for text, token, piece in cases:
            with self.subTest(text=text):
                self.assertEqual(redact_residual.warnings(entries, [text]),
                                 [f"疑似未脱敏的姓名片段: {token}（{piece}）"])
                if "Wei-Ming" not in text:  # half a name alone is replaced only beside its other half
                    self.assertEqual(left(r(text)), [], r(text))


class ApostrophesAndMarksTest(unittest.TestCase):
    """A name typed with another apostrophe is the same name, and so is a Turkish name with its
    dotted capital I written as I and a name whose words are spelt apart; a word whose letters carry marks (Devanagari vowel signs) is one
    word to the check, and its reported piece shows none of them."""

    ENTRIES = [("red_ob", "person", "Seán O'Brien", [], "[PERSON_8Q9R]"),
               ("red_rg", "person", "राहुल गांधी", [], "[人物_6S7T]"),
               ("red_ib", "person", "İlker Başbuğ", [], "[PERSON_5U6V]"),
               ("red_jm", "person", "José Müller", [], "[PERSON_3W4X]")]

    def test_each_apostrophe_and_each_marked_word(self):
        entries = [redaction.Entry((i, c, t, json.dumps(a), tok, 1, "manual", 0)) for i, c, t, a, tok in self.ENTRIES]
        r = redaction.Redactor(entries)
        for text in ("Sean O\u2019Brien wrote", "as O\u2019Brien said", "O\u02bcBrien's reply", "Seán O'Brien"):
            with self.subTest(text=text):
                out = r(text)
                self.assertIn("[PERSON_8Q9R]", out)
                self.assertNotRegex(readable(out).replace("\u2019", "'").replace("\u02bc", "'"), "brien")
        for text in ("İlker Başbuğ said", "ILKER BAŞBUĞ said", "Ilker Başbuğ said", "İLKER BAŞBUĞ said"):
            with self.subTest(text=text):
                self.assertEqual(r(text), "[PERSON_5U6V] said")
        # A name's words spelt one with its marks and one without.
        for text in ("as Jose Müller said", "as José Muller said", "as Muller, José said"):
            with self.subTest(text=text):
                self.assertEqual(r(text), "as [PERSON_3W4X] said")
        cases = [  # text left in the clear, piece as reported
            ("as O\u2019Brien said", "[PERSON_8Q9R]", "O\u2019B****"),
            ("उन्होंने गांधी से कहा", "[人物_6S7T]", "ग****"),
            ("राहुल गांधी ने कहा", "[人物_6S7T]", "र**** ग****"),
            ("ILKER BAŞBUĞ said", "[PERSON_5U6V]", "I**** B*****"), ("Ilker Basbug", "[PERSON_5U6V]", "I**** B*****"),
        ]
        for text, token, piece in cases:
            with self.subTest(text=text):
                self.assertEqual(redact_residual.warnings(entries, [text]), [f"疑似未脱敏的姓名片段: {token}（{piece}）"])


class TrapsTest(unittest.TestCase):
    def test_words_that_hold_a_name_are_neither_replaced_nor_reported(self):
        entries = [redaction.Entry((i, c, t, json.dumps(a), tok, 1, "manual", 0)) for i, c, t, a, tok in ENTRIES]
        entries.append(redaction.Entry(("red_wg", "person", "Wang Li", "[]", "[PERSON_6E7F]", 1, "manual", 0)))
        r = redaction.Redactor(entries)
        text = ", ".join(TRAPS) + ", 王国, Wangen, Müllerian, Ивановский, والأحمدي"
        self.assertEqual(r(text), text)
        self.assertEqual(redact_residual.warnings(entries, [text]), [])


if __name__ == "__main__":
    unittest.main()
