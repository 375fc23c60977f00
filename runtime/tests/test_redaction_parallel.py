"""Documents redacted by several processes at once give byte for byte what one process gives:
the texts, the tokens and form numbers in the order forms are met, the counts; in a project's
export of every mode, the first one (which numbers the forms) and a later one."""

import json
import os
import shutil
import sqlite3
import tempfile
import time
import unittest
import zipfile
from unittest import mock

from core import redact_export, redact_replace, redact_residual, redaction, safe_files, store
from tests import fixtures as fx
from tests.test_redaction_golden import GOLDEN, MemoryForms

CASE = "case_par"
# Names in other scripts and the forms the texts give them, beside the fixed set's entries.
OTHER = [("red_o01", "person", "Hans Müller", [], "[PERSON_H2MX]", 1),
         ("red_o02", "person", "Иванов Иван Иванович", [], "[PERSON_R3VX]", 1),
         ("red_o03", "person", "محمد الحسن", [], "[PERSON_A4KX]", 1),
         ("red_o04", "person", "Søren Kowalski", [], "[PERSON_S5KX]", 1)]
OTHER_TEXTS = ["Hans Mueller wrote to H. Müller's office", "MULLER, Hans and Dr. Müller", "Иванов И. И. встретил",
               "И.И. Иванов", "قال والحسن ثم محمد الحسن", "Soren Kowalski and S. Kowalski", "Wei-Ming", "Li said",
               "Hans", "Müller signed"]


def golden():
    with open(GOLDEN, encoding="utf-8") as f:
        doc = json.load(f)
    rows = doc["entries"] + OTHER
    entries = [redaction.Entry((i, c, t, json.dumps(a, ensure_ascii=False), tok, on, "manual", 0))
               for i, c, t, a, tok, on in rows]
    return rows, entries, doc["texts"] + OTHER_TEXTS


def bodies(texts, docs=23, pages=4):
    """Documents of pages of the texts in turn, so that every document holds some of each kind
    and names run on from one text and one page into the next."""
    out, n = [], 0
    for d in range(docs):
        parts = []
        for p in range(pages):
            page = []
            for _ in range(5 + (d + p) % 4):
                page.append(texts[n % len(texts)])
                n += 1
            parts.append((f"Page {p + 1}", page))
        out.append(parts)
    return out


def read(path):
    with open(path, "rb") as f:
        return f.read()


def shown(documents):
    return [[(heading, list(texts), redaction.markdown_lines(texts)) for heading, texts in parts]
            for parts in documents]


class DocumentsInParallelTest(unittest.TestCase):
    def test_documents_read_at_once_are_read_as_one_after_another(self):
        _, entries, texts = golden()
        docs = bodies(texts)
        serial_forms = MemoryForms()
        serial = redaction.Redactor(entries, serial_forms)
        want = shown([serial.document(parts) for parts in docs])
        self.assertGreater(serial.replacements, 500)
        # No form known yet (every child stops at once), some known, all known; no form book.
        known_some = {entry_id: dict(list(forms.items())[: len(forms) // 2])
                      for entry_id, forms in serial_forms.numbers.items()}
        for count in (2, 3, 4):
            for name, numbers in (("none", {}), ("some", known_some), ("all", serial_forms.numbers)):
                with self.subTest(count=count, known=name):
                    forms = MemoryForms()
                    forms.numbers = json.loads(json.dumps(numbers))
                    r = redaction.Redactor(entries, forms)
                    taken = []
                    real = redact_replace.Redactor._take
                    with mock.patch.object(redact_replace.Redactor, "_take",
                                           lambda self, child: taken.append(real(self, child)) or taken[-1]):
                        self.assertEqual(shown(r.documents(docs, count)), want)
                    self.assertEqual(len(taken), count - 1)
                    if name == "all":  # the children read their whole runs
                        self.assertEqual(sum(map(len, taken)), len(docs) - redact_replace._shares(docs, count)[1])
                    self.assertEqual(forms.numbers, serial_forms.numbers)
                    self.assertEqual((r.replacements, r.hits, r.tokens_used),
                                     (serial.replacements, serial.hits, serial.tokens_used))
                    if name == "all":
                        self.assertEqual(r.one_pass, serial.one_pass)
        plain = redaction.Redactor(entries)
        want = shown([plain.document(parts) for parts in docs])
        self.assertEqual(shown(redaction.Redactor(entries).documents(docs, 3)), want)

    def test_a_child_that_stops_leaves_nothing_of_the_document_it_stopped_at(self):
        # The child meets a form the book knows, then one it does not: this process reads the
        # document again and counts the first entry's token as used.
        _, entries, _ = golden()
        docs = [[("Page 1", ["plain words " * 50])], [("Page 1", ["Hans Mueller wrote", "and Soren Kowalski"])]]
        serial_forms = MemoryForms()
        serial = redaction.Redactor(entries, serial_forms)
        want = shown([serial.document(parts) for parts in docs])
        self.assertEqual(len(serial.tokens_used), 2)
        forms = MemoryForms()
        forms.numbers = {"red_o01": dict(serial_forms.numbers["red_o01"])}
        r = redaction.Redactor(entries, forms)
        self.assertEqual(shown(r.documents(docs, 2)), want)
        self.assertEqual((r.tokens_used, r.hits, forms.numbers), (serial.tokens_used, serial.hits, serial_forms.numbers))

    def test_a_child_that_fails_leaves_its_run_to_this_process(self):
        _, entries, texts = golden()
        docs = bodies(texts, docs=6)
        serial = redaction.Redactor(entries, MemoryForms())
        want = shown([serial.document(parts) for parts in docs])
        parent = os.getpid()
        real = redact_replace.Redactor._read_run

        def fails_in_child(self, run):
            if os.getpid() != parent:
                raise RuntimeError("no reading here")
            return real(self, run)

        with mock.patch.object(redact_replace.Redactor, "_read_run", fails_in_child):
            self.assertEqual(shown(redaction.Redactor(entries, MemoryForms()).documents(docs, 3)), want)
        with mock.patch("os.fork", side_effect=OSError("no fork")):
            self.assertEqual(shown(redaction.Redactor(entries, MemoryForms()).documents(docs, 3)), want)

    def test_runs_are_of_about_equal_length(self):
        self.assertEqual(redact_replace._shares([[("p", ["x" * 10])]] * 9, 3), [0, 3, 6, 9])
        self.assertEqual(redact_replace._shares([[("p", ["x" * 100])], [("p", ["x"])], [("p", ["x"])]], 3),
                         [0, 1, 2, 3])
        self.assertEqual(redact_replace._shares([[("p", ["x"])], [("p", ["x" * 100])]], 2), [0, 1, 2])


class ExportInParallelTest(unittest.TestCase):
    """The project's exports made by one process and by several, each on its own copy of the
    project, compared byte for byte: output, reply and the form numbers kept."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        rows, _, texts = golden()
        vault = os.path.join(cls.tmp, "vault")
        db = fx.new_db(vault, CASE)
        conn = sqlite3.connect(db)
        conn.executemany("INSERT INTO case_redaction_entries (id, case_id, category, original_text, aliases_json,"
                         " token, enabled, source) VALUES (?, ?, ?, ?, ?, ?, ?, 'manual')",
                         [(i, CASE, c, t, json.dumps(a, ensure_ascii=False), tok, on) for i, c, t, a, tok, on in rows])
        for d, parts in enumerate(bodies(texts, docs=9)):
            doc_id = f"d{d}"
            conn.execute("INSERT INTO documents (id, case_id, doc_title) VALUES (?, ?, ?)",
                         (doc_id, CASE, texts[d * 7 % len(texts)][:30] or "doc"))
            for p, (_, page) in enumerate(parts):
                page_id = f"{doc_id}p{p}"
                conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES (?, ?, ?, ?)",
                             (page_id, CASE, doc_id, p + 1))
                conn.executemany("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text)"
                                 " VALUES (?, ?, ?, ?, ?, ?)",
                                 [(f"{page_id}b{b}", CASE, doc_id, page_id, b, t) for b, t in enumerate(page)])
        conn.commit()
        conn.close()
        cls.dbs = {}
        for count in (1, 3):
            cls.dbs[count] = os.path.join(cls.tmp, f"p{count}.db")
            shutil.copyfile(db, cls.dbs[count])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def export(self, count, mode, n):
        out = os.path.join(self.tmp, f"out{count}-{n}-{mode}" + {"single_md": ".md", "single_docx": ".docx"}.get(mode, ""))
        with mock.patch.object(redact_replace, "readers", return_value=count):
            reply = redact_export.export(self.dbs[count], CASE, mode, out)
        if mode == "single_docx":
            with zipfile.ZipFile(out) as z:
                written = {name: z.read(name) for name in z.namelist() if name != "docProps/core.xml"}
        elif mode == "folder_md":
            written = {name: read(os.path.join(out, name)) for name in sorted(os.listdir(out))}
        else:
            written = read(out)
        reply.pop("output_path")
        return reply, written

    def forms(self, count):
        conn = sqlite3.connect(self.dbs[count])
        try:
            return conn.execute("SELECT entry_id, form_no, form_text FROM case_redaction_forms"
                                " ORDER BY entry_id, form_no").fetchall()
        finally:
            conn.close()

    def test_the_project_read_apart_is_the_project_whatever_its_children_do(self):
        # The project's runs of documents are read by children; where none can be had, or one
        # fails, this process reads what they did not give: the same documents, pages and blocks.
        conn = store.connect(self.dbs[1])
        try:
            want = redact_export._project(conn, CASE)
            self.assertEqual(len(want[1]), 9)
            parent, real = os.getpid(), redact_export._texts

            def fails_in_child(c, case_id, ids):
                if os.getpid() != parent and ids[0] == want[1][-1][0]:
                    raise RuntimeError("no reading here")
                return real(c, case_id, ids)

            for count in (1, 2, 3, 12):
                with self.subTest(count=count), mock.patch.object(redact_residual, "readers", return_value=count):
                    self.assertEqual(redact_export._ReadApart(self.dbs[1], conn, CASE).result(), want)
                    with mock.patch.object(redact_export, "_texts", fails_in_child):
                        self.assertEqual(redact_export._ReadApart(self.dbs[1], conn, CASE).result(), want)
                    with mock.patch.object(redact_export.redact_child, "start", return_value=None):
                        self.assertEqual(redact_export._ReadApart(self.dbs[1], conn, CASE).result(), want)
        finally:
            conn.close()

    def test_the_names_check_reads_the_file_again_where_it_is_not_the_text_made(self):
        # The check apart from the replacing starts on the text before it is written; where the
        # file read back holds another (here a name the write put in), it reads the file.
        real = safe_files.write_file_atomic
        clean = os.path.join(self.tmp, "clean.md")
        piece = redact_residual.PIECE_WARNING.split("{")[0] + "[PERSON_H2MX]"
        self.assertFalse([w for w in redact_export.export(self.dbs[3], CASE, "single_md", clean)["residual_warnings"]
                          if w.startswith(piece)])
        planted = os.path.join(self.tmp, "planted.md")
        with mock.patch.object(redact_export.safe_files, "write_file_atomic",
                               lambda path, data, *a, **k: real(path, data + "\nHans Mueller\n".encode(), *a, **k)):
            warnings = redact_export.export(self.dbs[3], CASE, "single_md", planted)["residual_warnings"]
        self.assertTrue([w for w in warnings if w.startswith(piece)], warnings)
        self.assertEqual(read(planted), read(clean) + "\nHans Mueller\n".encode())

    def test_the_checks_made_while_the_file_is_written_are_those_made_after_it(self):
        # The dictionary's own check and the numbers' are made by a child from the text before
        # it is written; the warnings are those of the checks made in this process after the
        # write, also where that child fails or no child can be had.
        db = os.path.join(self.tmp, "numbers.db")
        shutil.copyfile(self.dbs[1], db)
        conn = sqlite3.connect(db)
        conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text)"
                     " VALUES ('extra', ?, 'd0', 'd0p0', 99, ?)",
                     (CASE, "联系 13812345678，邮箱 office@example.org，学号: 20231234"))
        conn.commit()
        conn.close()
        parent, real = os.getpid(), redact_export.residual_warnings

        def fails_in_child(*a, **k):
            if os.getpid() != parent:
                raise RuntimeError("no check here")
            return real(*a, **k)

        def run(name, readers, *patches):
            out = os.path.join(self.tmp, name + ".md")
            with mock.patch.object(redact_residual, "readers", return_value=readers), \
                    mock.patch.object(redact_replace, "readers", return_value=readers):
                for patch in patches:
                    patch.start()
                try:
                    reply = redact_export.export(db, CASE, "single_md", out)
                finally:
                    for patch in patches:
                        patch.stop()
            reply.pop("output_path")
            return reply, read(out)

        here = run("here", 1)
        warnings = here[0]["residual_warnings"]
        for seen in ("138****5678", "o*****@example.org", "20****34"):
            self.assertTrue([w for w in warnings if seen in w], (seen, warnings))
        self.assertEqual(run("ahead", 2), here)
        self.assertEqual(run("failed", 2, mock.patch.object(redact_export, "residual_warnings", fails_in_child)), here)
        self.assertEqual(run("none", 2, mock.patch.object(redact_export.redact_child, "start", return_value=None)), here)
        # Where the file read back is not the text made, what was read is checked.
        written = safe_files.write_file_atomic
        planted = run("planted", 2, mock.patch.object(
            redact_export.safe_files, "write_file_atomic",
            lambda path, data, *a, **k: written(path, data + "\n13900001111\n".encode(), *a, **k)))
        self.assertEqual(planted[1], here[1] + b"\n13900001111\n")
        self.assertEqual([w for w in planted[0]["residual_warnings"] if w not in warnings],
                         [w for w in run("planted-here", 1, mock.patch.object(
                             redact_export.safe_files, "write_file_atomic",
                             lambda path, data, *a, **k: written(path, data + "\n13900001111\n".encode(), *a, **k)))[0][
                             "residual_warnings"] if w not in warnings])
        self.assertTrue([w for w in planted[0]["residual_warnings"] if "139****1111" in w])

    def test_a_failed_write_leaves_no_check_running(self):
        # The checks started on the text before it is written end with the export that failed.
        out = os.path.join(self.tmp, "unwritten.md")

        def full(path, data, *a, **k):
            raise store.UserError("磁盘已满")

        # The numbers are found by a child of the check's own child, here slowly: it too has
        # ended when the export gives up.
        parent, real = os.getpid(), redact_export._number_findings
        ended = os.path.join(self.tmp, "numbers-ended")

        def slow_in_child(text):
            found = real(text)
            if os.getpid() != parent:
                time.sleep(1.0)
                with open(ended, "a") as f:
                    f.write(f"{os.getpid()}\n")
            return found

        with mock.patch.object(redact_residual, "readers", return_value=2), \
                mock.patch.object(redact_export, "_number_findings", slow_in_child), \
                mock.patch.object(redact_export.safe_files, "write_file_atomic", full):
            with self.assertRaises(store.UserError):
                redact_export.export(self.dbs[1], CASE, "single_md", out)
        self.assertFalse(os.path.exists(out))
        with self.assertRaises(ChildProcessError):  # every child of this process was waited for
            os.waitpid(-1, os.WNOHANG)
        self.assertTrue(os.path.exists(ended))  # and its child before it

    def test_every_mode_first_and_again(self):
        for n in (1, 2):  # the first export numbers the forms; the second finds them all known
            for mode in redact_export.MODES:
                with self.subTest(export=n, mode=mode):
                    one = self.export(1, mode, n)
                    many = self.export(3, mode, n)
                    self.assertGreater(one[0]["total_replacements"], 100)
                    self.assertEqual(many, one)
                    self.assertEqual(self.forms(3), self.forms(1))
        self.assertGreater(len(self.forms(1)), 20)
        # No child to be had (the project read, the documents and the check all in this process).
        with mock.patch("os.fork", side_effect=OSError("no fork")):
            self.assertEqual(self.export(3, "single_md", 3), self.export(1, "single_md", 4))


if __name__ == "__main__":
    unittest.main()
