"""A project's redacted exports in every mode, made through the sidecar's command line, and the
check that restoring each gives its clear export back byte for byte: shared by the redaction
tests whose classes set `db`, `vault`, `out` and `CASE`."""

import json
import os
import sqlite3
import zipfile

from tests import fixtures as fx

MODES = ("single_md", "single_docx", "folder_md")
SUFFIX = {"single_md": ".md", "single_docx": ".docx", "folder_md": ""}


def docx_parts(path):
    with zipfile.ZipFile(path) as z:
        return {name: z.read(name) for name in z.namelist()}


def one_letter(vault, case_id, text):
    """A project whose one document ("来信") holds one page of one block: the database's path."""
    db = fx.new_db(vault, case_id)
    conn = sqlite3.connect(db)
    conn.execute("INSERT INTO documents (id, case_id, doc_title) VALUES ('d1', ?, '来信')", (case_id,))
    conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('p1', ?, 'd1', 1)", (case_id,))
    conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text)"
                 " VALUES ('b1', ?, 'd1', 'p1', 0, ?)", (case_id, text))
    conn.commit()
    conn.close()
    return db


class ExportedProject:
    LANG = None  # the interface's language the exports are made in (None: the verb's own, Chinese)

    @classmethod
    def set_enabled(cls, on):
        conn = sqlite3.connect(cls.db)
        conn.execute("UPDATE case_redaction_entries SET enabled = ?", (on,))
        conn.commit()
        conn.close()

    @classmethod
    def export(cls, mode, kind):
        path = os.path.join(cls.out, kind + SUFFIX[mode])
        code, out, err = fx.run_cli(cls.db, cls.vault, "redact-export", "--case-id", cls.CASE, "--mode", mode,
                                    "--output", path, *([f"--ui-lang={cls.LANG}"] if cls.LANG else []))
        assert code == 0, err
        return json.loads(out)

    @classmethod
    def export_clear_and_redacted(cls):
        """The exports of every mode with every entry off (`clear`), then on (`redacted`)."""
        cls.set_enabled(0)
        cls.clear = {m: cls.export(m, "clear") for m in MODES}
        cls.set_enabled(1)
        cls.redacted = {m: cls.export(m, "redacted") for m in MODES}

    def cli(self, *args, stdin=None):
        code, out, err = fx.run_cli(self.db, self.vault, *args, stdin=stdin)
        self.assertEqual(code, 0, err)
        return json.loads(out)

    def assert_restored_byte_for_byte(self):
        """Restoring each mode's output gives the clear export: the file, the Word document's
        every part, and the folder's files under their clear names."""
        restored = os.path.join(self.out, "restored")
        os.makedirs(restored, exist_ok=True)
        for mode in ("single_md", "single_docx"):
            src = self.redacted[mode]["output_path"]
            dst = os.path.join(restored, os.path.basename(src))
            reply = self.cli("redact-restore-file", "--case-id", self.CASE, "--input", src, "--output", dst)
            self.assertEqual(reply["unresolved_tokens"], [])
            if mode == "single_md":
                with open(dst, "rb") as a, open(self.clear[mode]["output_path"], "rb") as b:
                    self.assertEqual(a.read(), b.read())
            else:
                self.assertEqual(docx_parts(dst), docx_parts(self.clear[mode]["output_path"]))
        folder, clear = self.redacted["folder_md"]["output_path"], self.clear["folder_md"]["output_path"]
        names = sorted(os.listdir(folder))
        back = self.cli("redact-restore-text", "--case-id", self.CASE, stdin={"text": "\n".join(names)})
        self.assertEqual(sorted(back["restored_text"].split("\n")), sorted(os.listdir(clear)))
        for name, clear_name in zip(names, back["restored_text"].split("\n"), strict=True):
            dst = os.path.join(restored, "f-" + name)
            self.cli("redact-restore-file", "--case-id", self.CASE, "--input", os.path.join(folder, name),
                     "--output", dst)
            with open(dst, "rb") as a, open(os.path.join(clear, clear_name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
