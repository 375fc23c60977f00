"""The labels an import writes into a page's stored text are the ones tests/data/stored_labels.json
lists, which the reader words in the interface's language: a PDF note's kind and author, a form's
value, a sheet's comment, the lines of an empty sheet or file."""

import json
import os
import unittest

from core import office_readers, parsers, text_reader

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "data", "stored_labels.json")


def table():
    with open(TABLE, encoding="utf-8") as f:
        return json.load(f)


class StoredLabels(unittest.TestCase):
    def test_every_label_the_import_writes_is_in_the_table(self):
        labels = set(table()["labels"])
        self.assertEqual(set(parsers.NOTE_WORDS.values()) | {"批注", "表单填写"}, labels)

    def test_the_notes_and_values_of_a_pdf_page_are_stored_as_the_table_says(self):
        stored = {c["stored"] for c in table()["cases"]}
        blocks = parsers.note_blocks([("Highlight", "Alice", "check folio nine"), ("Text", "", "见第二章")],
                                     [("姓名", "林研")])
        self.assertEqual({b["content_markdown"] for b in blocks} - stored, set())

    def test_a_sheets_comment_and_an_empty_sheet_are_stored_as_the_table_says(self):
        stored = {c["stored"] for c in table()["cases"]}
        pages = parsers.sheets_to_pages(
            [{"name": "S", "rows": [], "notes": [{"ref": "B2", "author": "Wang", "text": "double-check"}]}], "> 工作簿没有工作表。")
        marks = {b["content_markdown"] for p in pages for b in p["blocks"]}
        self.assertIn("> **批注 B2**（Wang）：double-check", stored & marks)
        self.assertIn("> 工作表为空。", marks & set(table()["lines"]))

    def test_every_fixed_line_is_one_the_import_writes(self):
        source = ""
        for module in (text_reader, office_readers):  # the readers of text files and of office files
            with open(module.__file__, encoding="utf-8") as f:
                source += f.read()
        for line in table()["lines"]:
            with self.subTest(line=line):
                self.assertIn(f'"{line}"', source)


if __name__ == "__main__":
    unittest.main()
