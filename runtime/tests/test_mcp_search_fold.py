"""The MCP search finds text as it is typed: the shared table of the search form, through the
server's search_evidence tool."""

import json
import os
import sqlite3
import tempfile
import unittest

from core import store
from tests import mcp_fixture as fx

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "data",
                     "text_fold.json")


def call(name, args, msg_id):
    return {"jsonrpc": "2.0", "id": msg_id, "method": "tools/call",
            "params": {"name": name, "arguments": args}}


class McpSearchFold(unittest.TestCase):
    def test_every_match_of_the_shared_table(self):
        with open(TABLE, encoding="utf-8") as f:
            cases = json.load(f)["matches"]
        with tempfile.TemporaryDirectory() as d:
            db = os.path.join(d, "vantrel.db")
            fx.make_db(db)
            conn = sqlite3.connect(db, isolation_level=None)
            conn.execute("BEGIN IMMEDIATE")
            for i, c in enumerate(cases):
                conn.execute("INSERT INTO documents (id, case_id, doc_title) VALUES (?, 'case_open', ?)",
                             (f"doc_f{i}", c["name"]))
                conn.execute("INSERT INTO blocks (id, case_id, doc_id, block_index, content_text) "
                             "VALUES (?, 'case_open', ?, 0, ?)", (f"blk_f{i}", f"doc_f{i}", c["stored"]))
            store.fold_pending(conn)
            conn.execute("COMMIT")
            conn.close()
            lines, rc, err = fx.stdio(db, [call("search_evidence", {"query": c["query"], "case_id": "case_open"}, i)
                                           for i, c in enumerate(cases)], timeout=60)
            self.assertEqual(rc, 0, err)
            answers = {line["id"]: line for line in lines}
            for i, c in enumerate(cases):
                with self.subTest(c["name"]):
                    result = answers[i]["result"]
                    self.assertFalse(result["isError"], result)
                    hits = json.loads(result["content"][0]["text"])["hits"]
                    self.assertEqual(f"doc_f{i}" in [h["doc_id"] for h in hits], c["found"])
                    if c["found"]:
                        snippet = next(h["snippet"] for h in hits if h["doc_id"] == f"doc_f{i}")
                        self.assertEqual(snippet, " ".join(c["stored"].split()))


if __name__ == "__main__":
    unittest.main()
