"""The rules extraction after an import reads only what changed: over a real project of several
imported documents, each run stores exactly what a run over the whole project stores (the same
rows, the same row ids), after imports, corrections, verdicts, removals and moves alike, and
reads the whole project only when a change cannot be tied to a document."""

import json
import os
import shutil
import sqlite3
import tempfile
import unittest

from core import extract_rules
from tests import fixtures as fx

CASE = "case_t1"

DOCS = {
    "minutes.md": "# 会议纪要\n\n原告：张三 与 被告：李四 于 2019年5月4日 会面。\n\n"
                  "续表：付款记录 [无法辨认] 一处。\n\n2020-01-15 双方签署补充协议。",
    "letter.md": "# Letter\n\nPlaintiff: Acme Holdings wrote on 2021-07-09 to Defendant: Beta Trading.\n\n"
                 "被告：李四 再次确认。证人：王五 在场（存疑）。",
    "ledger.md": "# 台账\n\n2018年3月 起算。\n\n[印章] 覆盖金额。\n\n担保人：赵六 签字 2018-03-20。",
    "notes.md": "# 笔记\n\n代理人：孙七 于 2022年10月1日 提交材料 (continued)。\n\n原告：张三 补充。",
}

RULE_TABLES = ("entities_events", "entities_persons", "pending_verifications", "rules_state", "rules_pending_docs")


def rule_rows(db):
    conn = sqlite3.connect(db)
    try:
        out = {}
        for table in RULE_TABLES:
            key = "rowid, *" if table not in ("rules_pending_docs",) else "*"
            out[table] = conn.execute(f"SELECT {key} FROM {table} ORDER BY 1, 2").fetchall()
        out["cases"] = conn.execute("SELECT id, party_rules_version FROM cases ORDER BY id").fetchall()
        return out
    finally:
        conn.close()


class ChangedOnlyTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.vault = os.path.join(self.tmp.name, "vault")
        self.db = fx.new_db(self.vault, CASE)
        self.runs = os.path.join(self.tmp.name, "runs")
        self.steps = []

    def tearDown(self):
        self.tmp.cleanup()

    def sql(self, text, params=()):
        conn = sqlite3.connect(self.db)
        conn.execute("PRAGMA foreign_keys = ON")
        conn.execute(text, params)
        conn.commit()
        conn.close()

    def ingest(self, name, text, *flags):
        src = fx.write(os.path.join(self.tmp.name, "in", name), text.encode())
        run_dir = os.path.join(self.runs, os.path.splitext(name)[0])
        code, _, _, err = fx.run_engine("office", src, run_dir)
        self.assertEqual(code, 0, err)
        code, _, err = fx.run_cli(self.db, self.vault, "ingest", "--case-id", CASE, "--output-dir", run_dir,
                                  "--source-file", src, *flags)
        self.assertEqual(code, 0, err)

    def doc_of(self, name):
        stem = os.path.splitext(name)[0]
        return fx.query(self.db, "SELECT d.id FROM documents d JOIN raw_files r ON r.id = d.raw_file_id"
                                 " WHERE r.file_name LIKE ? ORDER BY d.rowid DESC", (stem + "%",))[0][0]

    def extract_and_compare(self, what, changed):
        """The import's extraction (a real sidecar process) on the project, and a whole run on a
        copy of the project as it was before it: the same rows."""
        whole_db = os.path.join(self.tmp.name, f"whole-{len(self.steps)}.db")
        src, dst = sqlite3.connect(self.db), sqlite3.connect(whole_db)
        src.backup(dst)
        src.close()
        dst.close()
        blocks = fx.query(self.db, "SELECT COUNT(*) FROM blocks WHERE case_id = ?", (CASE,))[0][0]
        code, out, err = fx.run_cli(self.db, self.vault, "extract", "--case-id", CASE, "--mode", "rules",
                                    with_vault=False)
        self.assertEqual(code, 0, err)
        result = json.loads(out)
        whole = extract_rules.extract_rules(whole_db, CASE, whole=True)
        got, want = rule_rows(self.db), rule_rows(whole_db)
        for table in want:
            self.assertEqual(got[table], want[table], f"{what}: {table}")
        self.assertEqual((result["events"], result["persons"]), (whole["events"], whole["persons"]), what)
        if changed is None:
            self.assertNotIn("blocks_read", result, f"{what}: the whole project should have been read")
        else:
            self.assertIn("blocks_read", result, f"{what}: only what changed should have been read")
            self.assertEqual(result["blocks_read"], changed(), what)
            self.assertLess(result["blocks_read"], blocks, what)
        self.steps.append(what)
        return result

    def blocks_of(self, *names):
        def count():
            docs = [self.doc_of(n) for n in names]
            return sum(fx.query(self.db, "SELECT COUNT(*) FROM blocks WHERE doc_id = ?", (d,))[0][0] for d in docs)
        return count

    def test_each_run_stores_what_a_whole_run_stores(self):
        names = list(DOCS)
        self.ingest(names[0], DOCS[names[0]], "--replace")
        self.extract_and_compare("first import", None)  # nothing was extracted before
        for name in names[1:3]:
            self.ingest(name, DOCS[name], "--replace")
            self.extract_and_compare(f"import of {name}", self.blocks_of(name))
        persons = fx.query(self.db, "SELECT name, first_seen_doc_id FROM entities_persons ORDER BY name")
        self.assertIn(("李四", self.doc_of("minutes.md")), persons)  # first seen in the first document
        self.assertIn(("王五", self.doc_of("letter.md")), persons)

        # A correction of a block's text (a date added, a mark and a label gone).
        block = fx.query(self.db, "SELECT id FROM blocks WHERE content_text LIKE '%无法辨认%'")[0][0]
        self.sql("UPDATE blocks SET content_text = '付款记录已核对 2019年6月1日 到账。' WHERE id = ?", (block,))
        self.extract_and_compare("a corrected block", self.blocks_of("minutes.md"))

        # A document left out of the party rules, a new import meanwhile, then taken back in.
        self.sql("UPDATE documents SET entity_scope_status = 'excluded' WHERE id = ?", (self.doc_of("ledger.md"),))
        self.ingest(names[3], DOCS[names[3]], "--replace")
        self.extract_and_compare("an excluded document and an import", self.blocks_of("ledger.md", "notes.md"))
        self.sql("DELETE FROM entities_persons WHERE name = '赵六'")  # a person the user removed
        self.extract_and_compare("a removed person", None)
        self.sql("UPDATE documents SET entity_scope_status = 'auto' WHERE id = ?", (self.doc_of("ledger.md"),))
        self.extract_and_compare("a document taken back in", self.blocks_of("ledger.md"))

        # A verdict on a verification item, then the same file imported again in its place.
        self.sql("UPDATE pending_verifications SET status = 'confirmed' WHERE id IN"
                 " (SELECT id FROM pending_verifications WHERE id LIKE 'pvr%' LIMIT 1)")
        self.extract_and_compare("a verdict", None)
        self.ingest(names[1], DOCS[names[1]], "--replace")
        self.extract_and_compare("a file imported again", self.blocks_of("letter.md"))
        self.ingest(names[1], DOCS[names[1]].replace("2021-07-09", "2021-08-10") + "\n\n证人：钱八 到庭。", "--replace")
        self.extract_and_compare("a new version of a file", self.blocks_of("letter.md"))

        # A block moved to another document, and a document removed as the core removes one
        # (its rule results left for the rules to clear).
        block = fx.query(self.db, "SELECT id FROM blocks WHERE doc_id = ? AND content_text LIKE '%印章%'",
                         (self.doc_of("ledger.md"),))[0][0]
        self.sql("UPDATE blocks SET doc_id = ? WHERE id = ?", (self.doc_of("notes.md"), block))
        self.extract_and_compare("a moved block", self.blocks_of("ledger.md", "notes.md"))
        # Its verification item still names the document it was made in: the block removed.
        self.sql("DELETE FROM blocks WHERE id = ?", (block,))
        self.extract_and_compare("a moved block removed", self.blocks_of("notes.md"))
        # Corrections in two documents naming one new person: first seen in the first of them.
        for name in ("ledger.md", "notes.md"):
            first = fx.query(self.db, "SELECT id FROM blocks WHERE doc_id = ? ORDER BY rowid DESC", (self.doc_of(name),))
            self.sql("UPDATE blocks SET content_text = '证人：周九 于 2023年2月3日 到场。' WHERE id = ?", (first[0][0],))
        self.extract_and_compare("corrections in two documents", self.blocks_of("ledger.md", "notes.md"))
        gone = self.doc_of("minutes.md")
        for table in ("blocks", "pages"):
            self.sql(f"DELETE FROM {table} WHERE doc_id = ?", (gone,))
        self.sql("DELETE FROM documents WHERE id = ?", (gone,))
        self.extract_and_compare("a removed document", lambda: 0)

        # A rule event edited by hand is mended by a whole run.
        self.sql("UPDATE entities_events SET event_title = 'edited' WHERE id IN"
                 " (SELECT id FROM entities_events WHERE id LIKE 'evr%' LIMIT 1)")
        self.extract_and_compare("an edited event", None)
        self.assertEqual(fx.query(self.db, "SELECT COUNT(*) FROM entities_events WHERE event_title = 'edited'"),
                         [(0,)])
        # Nothing changed: nothing is read.
        self.extract_and_compare("no change", lambda: 0)
        self.assertGreater(fx.query(self.db, "SELECT COUNT(*) FROM entities_events WHERE id LIKE 'evr%'")[0][0], 3)

    def test_a_database_made_before_the_list_of_changes_gets_it_and_is_read_whole(self):
        self.ingest("minutes.md", DOCS["minutes.md"], "--replace")
        conn = sqlite3.connect(self.db)
        for name, kind in conn.execute("SELECT name, type FROM sqlite_master WHERE name LIKE 'rules\\_%' ESCAPE '\\'"
                                       " ORDER BY type = 'table'").fetchall():
            conn.execute(f"DROP {kind.upper()} {name}")
        conn.commit()
        conn.close()
        self.extract_and_compare("an earlier database", None)
        self.assertEqual(fx.query(self.db, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'rules\\_%' ESCAPE '\\'"),
                         [(16,)])
        self.ingest("letter.md", DOCS["letter.md"], "--replace")
        self.extract_and_compare("the next import", self.blocks_of("letter.md"))

    def test_a_run_with_progress_reads_the_whole_project(self):
        for name in ("minutes.md", "letter.md"):
            self.ingest(name, DOCS[name], "--replace")
            code, _, err = fx.run_cli(self.db, self.vault, "extract", "--case-id", CASE, "--mode", "rules",
                                      with_vault=False)
            self.assertEqual(code, 0, err)
        code, out, err = fx.run_cli(self.db, self.vault, "extract", "--case-id", CASE, "--mode", "rules",
                                    "--event-stream", with_vault=False)
        self.assertEqual(code, 0, err)
        total = fx.query(self.db, "SELECT COUNT(*) FROM blocks WHERE case_id = ?", (CASE,))[0][0]
        scanned = [json.loads(l) for l in out.splitlines() if l.startswith("{") and '"done"' in l]
        self.assertEqual(scanned[-1]["total"], total)


if __name__ == "__main__":
    unittest.main()
