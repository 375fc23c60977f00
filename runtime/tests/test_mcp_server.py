import http.client
import json
import os
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

from core import mcp_http, mcp_tools
from tests import mcp_fixture as fx
from tests.fixtures import over_long_queries

TOKEN = "pm_mcp_0123456789abcdef0123456789ab"


def init(version="2025-03-26", msg_id=1):
    return {"jsonrpc": "2.0", "id": msg_id, "method": "initialize",
            "params": {"protocolVersion": version, "capabilities": {},
                       "clientInfo": {"name": "test", "version": "1"}}}


def call(name, args, msg_id=9):
    return {"jsonrpc": "2.0", "id": msg_id, "method": "tools/call",
            "params": {"name": name, "arguments": args}}


def tool_text(answer):
    result = answer["result"]
    return result["content"][0]["text"], result["isError"]


class Db(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.db = os.path.join(cls.tmp.name, "vantrel.db")
        fx.make_db(cls.db)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()



class DictionaryRowsTest(Db):
    """A project's dictionary is read in one step of the engine, or row by row where a value is
    one JSON cannot carry; both give the same redactor."""

    def test_the_rows_read_at_once_are_the_rows_read_one_by_one(self):
        from core import mcp_redaction
        db = os.path.join(self.tmp.name, "rows.db")
        fx.make_db(db)
        conn = sqlite3.connect(db)
        conn.execute("INSERT INTO case_redaction_entries (id, case_id, category, original_text, aliases_json,"
                     " token, enabled, source) VALUES ('red_n', 'case_red', 'custom', '旧城', '', '[其他_NN22]',"
                     " 1, 'manual')")
        conn.commit()
        text = "张三（小张）在旧城访谈，李四不在"
        for blob_alias in (False, True):
            with self.subTest(blob_alias=blob_alias):
                if blob_alias:
                    conn.execute("UPDATE case_redaction_entries SET aliases_json = CAST(aliases_json AS BLOB)"
                                 " WHERE id = 'red_1'")
                    conn.commit()
                query = mcp_redaction._entries_query(conn)
                key = mcp_redaction._entry_key(conn, "case_red", query)
                rows = mcp_redaction._rows_of(conn, "case_red", key, query)
                plain = conn.execute(query, ("case_red",)).fetchall()
                self.assertEqual([tuple(r) for r in rows], plain)
                self.assertIsInstance(key, tuple if blob_alias else str)
                redactor = mcp_redaction.load_redactor(conn, "case_red")
                self.assertEqual(redactor.redact(text), mcp_redaction.Redactor(plain).redact(text))
                self.assertNotIn("小张", redactor.redact(text))
        conn.close()

    def test_a_kept_redactor_is_found_without_parsing_its_rows(self):
        from core import mcp_redaction
        db = os.path.join(self.tmp.name, "kept.db")
        fx.make_db(db)
        conn = sqlite3.connect(db)
        first = mcp_redaction.load_redactor(conn, "case_red")
        with mock.patch.object(mcp_redaction.json, "loads", side_effect=AssertionError("parsed")):
            self.assertIs(mcp_redaction.load_redactor(conn, "case_red"), first)
        conn.execute("UPDATE case_redaction_entries SET enabled = 0 WHERE case_id = 'case_red'")
        self.assertTrue(mcp_redaction.load_redactor(conn, "case_red").empty)
        conn.close()


class StdioTest(Db):
    def test_self_test_conversation_passes(self):
        lines, rc, err = fx.stdio(self.db, [
            init(), {"jsonrpc": "2.0", "method": "notifications/initialized"},
            {"jsonrpc": "2.0", "id": 2, "method": "tools/list", "params": {}},
            call("list_cases", {}, 3)])
        self.assertEqual(rc, 0, err)
        self.assertEqual([l["id"] for l in lines], [1, 2, 3])  # no answer to the notification
        self.assertFalse(any("error" in l for l in lines))
        self.assertEqual(lines[0]["result"]["serverInfo"]["name"], "vantrel-academic")
        tools = lines[1]["result"]["tools"]
        self.assertEqual([t["name"] for t in tools],
                         ["list_cases", "list_documents", "search_evidence", "read_page"])
        for t in tools:
            self.assertEqual(t["inputSchema"]["type"], "object")
            self.assertTrue(t["annotations"]["readOnlyHint"])
        text, is_error = tool_text(lines[2])
        self.assertFalse(is_error)
        cases = json.loads(text)["cases"]
        # Never the closed project, never a project kept on this computer only.
        self.assertEqual([c["id"] for c in cases], ["case_open", "case_red", "case_block"])
        self.assertEqual(list(json.loads(text)), ["cases"])
        self.assertEqual(cases[0], {"id": "case_open", "name": "城市更新研究", "doc_count": 1,
                                    "page_count": 2, "mcp_redact": False, "redaction_rules_count": 0,
                                    "redaction_status": "off"})
        self.assertEqual(cases[1]["redaction_status"], "active")
        self.assertEqual(cases[1]["redaction_rules_count"], 1)
        self.assertEqual(cases[2]["redaction_status"], "blocked")

    def test_version_negotiation(self):
        cases = [("2025-11-25", "2025-11-25"), ("2025-06-18", "2025-06-18"),
                 ("2025-03-26", "2025-03-26"), ("2024-11-05", "2025-11-25"), ("nonsense", "2025-11-25")]
        lines, rc, _ = fx.stdio(self.db, [init(v, i) for i, (v, _) in enumerate(cases)])
        self.assertEqual([l["result"]["protocolVersion"] for l in lines], [w for _, w in cases])

    def test_ping_before_initialize_and_protocol_errors(self):
        lines, rc, _ = fx.stdio(self.db, [
            {"jsonrpc": "2.0", "id": "p", "method": "ping"},
            "{not json",
            {"jsonrpc": "2.0", "id": 5, "method": "no/such"},
            call("no_such_tool", {}, 6),
            {"jsonrpc": "2.0", "method": "notifications/cancelled", "params": {}},
        ])
        self.assertEqual(rc, 0)
        self.assertEqual(lines[0], {"jsonrpc": "2.0", "id": "p", "result": {}})
        self.assertEqual(lines[1]["error"]["code"], -32700)
        self.assertEqual(lines[2]["error"]["code"], -32601)
        self.assertEqual(lines[3]["error"]["code"], -32602)
        self.assertEqual(len(lines), 4)

    def test_bad_arguments_and_hidden_projects_are_tool_errors(self):
        hidden = "研究课题不存在或未对外部 AI 开放: {}"
        table = [
            (call("list_documents", {}), "参数 case_id"),
            (call("read_page", {"case_id": "case_open", "doc_id": "doc_open", "page_no": "1"}), "参数 page_no"),
            (call("read_page", {"case_id": "case_open", "doc_id": "doc_open", "page_no": 0}), "参数 page_no"),
            (call("search_evidence", {"query": "  "}), "参数 query"),
            (call("search_evidence", {"query": "x", "limit": 500}), "参数 limit"),
            (call("list_documents", {"case_id": "case_nope"}), hidden.format("case_nope")),
            (call("list_documents", {"case_id": "case_closed"}), hidden.format("case_closed")),
            (call("list_documents", {"case_id": "case_local"}), hidden.format("case_local")),
            (call("read_page", {"case_id": "case_open", "doc_id": "doc_open", "page_no": 9}), "页面不存在"),
            (call("read_page", {"case_id": "case_open", "doc_id": "doc_red", "page_no": 1}), "文档不存在"),
        ]
        messages = [dict(m, id=i) for i, (m, _) in enumerate(table)]
        lines, rc, err = fx.stdio(self.db, messages)
        self.assertEqual(rc, 0, err)
        self.assertEqual([l.get("id") for l in lines], list(range(len(table))),
                         "one answer per call, in order")
        for (msg, want), line in zip(table, lines):
            text, is_error = tool_text(line)
            self.assertTrue(is_error, msg)
            self.assertIn(want, text, msg)

    def test_over_long_queries_are_refused_as_the_core_refuses_them(self):
        table = [(q, want) for q, lang, want in over_long_queries() if lang == "zh"]
        self.assertGreaterEqual(len(table), 3)
        messages = [call("search_evidence", {"query": q, "case_id": "case_open"}, i)
                    for i, (q, _) in enumerate(table)]
        started = time.monotonic()
        lines, rc, err = fx.stdio(self.db, messages)
        self.assertEqual(rc, 0, err)
        self.assertLess(time.monotonic() - started, 20)
        for (query, want), line in zip(table, lines):
            text, is_error = tool_text(line)
            self.assertEqual(is_error, want is not None, text)
            if want is not None:
                self.assertEqual(text, want)

    def test_every_malformed_call_is_answered_and_the_server_keeps_serving(self):
        deep = '{"jsonrpc":"2.0","id":"deep","method":"tools/call","params":' + "[" * 100000 + "]" * 100000 + "}"
        lone = '{"jsonrpc":"2.0","id":"lone","method":"tools/call","params":{"name":"search_evidence",' \
               '"arguments":{"query":"\\ud800"}}}'
        ping = lambda i: {"jsonrpc": "2.0", "id": f"ping{i}", "method": "ping"}
        malformed = [
            (call("read_page", {"case_id": "case_open", "doc_id": "doc_open", "page_no": 1e30}, "big"),
             lambda l: self.assertTrue(tool_text(l)[1]) or self.assertIn("参数 page_no", tool_text(l)[0])),
            (call("read_page", {"case_id": "case_open", "doc_id": "doc_open", "page_no": 2 ** 70}, "huge"),
             lambda l: self.assertTrue(tool_text(l)[1])),
            (lone, lambda l: self.assertEqual((l["id"], l["error"]["code"]), ("lone", -32600))),
            (deep, lambda l: self.assertEqual((l["id"], l["error"]["code"]), ("deep", -32700))),
            ("[]", lambda l: self.assertEqual((l["id"], l["error"]["code"]), (None, -32600))),
            (b"\xff\xfe{}".decode("latin-1"), lambda l: self.assertEqual(l["error"]["code"], -32700)),
        ]
        messages = []
        for i, (m, _) in enumerate(malformed):
            messages += [m, ping(i)]
        lines, rc, err = fx.stdio(self.db, messages)
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(lines), 2 * len(malformed), lines)
        for i, (m, check) in enumerate(malformed):
            check(lines[2 * i])
            self.assertEqual(lines[2 * i + 1], {"jsonrpc": "2.0", "id": f"ping{i}", "result": {}}, m)
        self.assertNotIn("Traceback", err)

    def test_every_request_with_an_id_is_answered_and_only_a_scalar_id_comes_back(self):
        """A request with an id and no method went unanswered, an object id was echoed back, and a
        line that began with a byte order mark lost its id."""
        table = [
            ({"jsonrpc": "2.0", "id": "nomethod"}, ("nomethod", -32600)),
            ({"jsonrpc": "2.0", "id": 5, "params": {}}, (5, -32600)),
            ({"jsonrpc": "2.0", "id": {"a": 1}, "method": "ping"}, (None, -32600)),
            ({"jsonrpc": "2.0", "id": [1], "method": "ping"}, (None, -32600)),
            ({"jsonrpc": "1.0", "id": {"a": 1}, "method": "ping"}, (None, -32600)),
            ({"jsonrpc": "2.0", "id": {"a": 1}, "method": 7}, (None, -32600)),
            ({"jsonrpc": "2.0", "id": {"a": 1}}, (None, -32600)),
            ("\ufeff" + json.dumps({"jsonrpc": "2.0", "id": "bom", "method": "ping"}), ("bom", None)),
        ]
        # A client's own response (result or error, no method) is never answered.
        quiet = [{"jsonrpc": "2.0", "id": 9, "result": {}}, {"jsonrpc": "2.0", "id": 9, "error": {"code": 1}}]
        lines, rc, err = fx.stdio(self.db, [m for m, _ in table] + quiet + [
            {"jsonrpc": "2.0", "id": "last", "method": "ping"}])
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(lines), len(table) + 1, lines)
        for (m, (want_id, want_code)), line in zip(table, lines):
            self.assertEqual(line["id"], want_id, m)
            if want_code is None:
                self.assertEqual(line.get("result"), {}, m)
            else:
                self.assertEqual(line["error"]["code"], want_code, m)
        self.assertEqual(lines[-1]["id"], "last")

    def test_a_line_over_the_bound_is_refused_without_being_held(self):
        """A 64 MiB line once took the server's whole time and memory while every later request
        waited; the bound is the HTTP body's: refused as it streams past, the next line served."""
        from core import mcp_protocol
        limit = mcp_protocol.MAX_MESSAGE_BYTES
        head = '{"jsonrpc":"2.0","id":"%s","method":"ping","params":{"pad":"'
        tail = '"}}'

        def message(msg_id, size):
            pad = size - len(head % msg_id) - len(tail)
            return ((head % msg_id) + "x" * pad + tail).encode()

        proc = subprocess.Popen([sys.executable, fx.SERVER, "--db", self.db], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd="/")
        try:
            proc.stdin.write(message("at", limit) + b"\n")  # exactly at the bound: served
            proc.stdin.write(message("big", limit + 1) + b"\n")
            chunk = b"x" * (1 << 20)
            proc.stdin.write(b'{"jsonrpc":"2.0","id":"huge","method":"ping","params":{"pad":"')
            for _ in range(64):
                proc.stdin.write(chunk)
            proc.stdin.write(b'"}}\n' + json.dumps({"jsonrpc": "2.0", "id": "next", "method": "ping"}).encode()
                             + b"\n")
            proc.stdin.flush()
            answers = [json.loads(proc.stdout.readline()) for _ in range(4)]
            with open(f"/proc/{proc.pid}/status") as f:
                peak = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:")) * 1024
        finally:
            proc.stdin.close()
            proc.wait(timeout=30)
            proc.stdout.close()
            proc.stderr.close()
        self.assertEqual(answers[0], {"jsonrpc": "2.0", "id": "at", "result": {}})
        for refused in answers[1:3]:
            self.assertEqual(refused["id"], None)
            self.assertEqual(refused["error"]["code"], -32600)
            self.assertIn("over 1 MiB", refused["error"]["message"])
        self.assertEqual(answers[3], {"jsonrpc": "2.0", "id": "next", "result": {}})
        self.assertLess(peak, 48 << 20, "the 64 MiB line was held in memory")

    def test_a_request_that_cannot_be_parsed_is_answered_with_its_own_id(self):
        nest = "[" * 300 + "]" * 300
        table = [
            ('{"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"a":' + nest + '}}', 7),
            ('{"params":' + nest + ',"id":"after","jsonrpc":"2.0","method":"ping"}', "after"),
            ('{"id":1,"x":"[{\\"}","id":-2,"p":' + nest + '}', -2),  # the last id counts
            (' {"id" : "\\u00e9t\\u00e9" , "p":' + nest + '} ', "été"),
            ('{"id":' + nest + '}', None),  # an id that is no text or integer
            ('{"id":true,"p":' + nest + '}', None),
            ('{"id":1.5,"p":' + nest + '}', None),
            ('{"id":"x","p":' + nest + '} trailing', None),  # the top level does not read
            ('{"id":"x","p":' + nest, None),
            ('[{"id":"x","p":' + nest + '}]', None),
        ]
        unparsable = [
            ('{"jsonrpc":"2.0","id":"bad","method":"ping","params":{oops}}', "bad"),
            ('{"id":3,"method":"ping",}', None),
            ("{not json", None),
        ]
        lines, rc, err = fx.stdio(self.db, [m for m, _ in table + unparsable])
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(lines), len(table) + len(unparsable), lines)
        for (m, want), line in zip(table + unparsable, lines):
            self.assertEqual((line["id"], line["error"]["code"]), (want, -32700), m[:60])
        for (m, _), line in zip(table, lines):
            self.assertIn("nesting deeper than 256", line["error"]["message"], m[:60])
        # Bytes that are not UTF-8 inside a value: the top level still reads.
        from core import mcp_protocol
        _, answer = mcp_protocol.parse(b'{"id":"raw","method":"ping","params":{"q":"\xff"}}')
        self.assertEqual((answer["id"], answer["error"]["code"]), ("raw", -32700))
        _, answer = mcp_protocol.parse(b'{"id":"\xff","method":"ping"}')
        self.assertIsNone(answer["id"], "an id that is not UTF-8 text is no id")

    def test_search_and_read_page_name_document_and_page(self):
        lines, _, _ = fx.stdio(self.db, [
            call("search_evidence", {"query": "旧城改造", "case_id": "case_open"}, 1),
            call("read_page", {"case_id": "case_open", "doc_id": "doc_open", "page_no": 2}, 2),
            call("search_evidence", {"query": "旧城改造"}, 3),
        ])
        hits = json.loads(tool_text(lines[0])[0])["hits"]
        self.assertEqual([(h["case_id"], h["doc_id"], h["page_no"]) for h in hits],
                         [("case_open", "doc_open", 2)])
        self.assertIn("旧城改造", hits[0]["snippet"])
        page = json.loads(tool_text(lines[1])[0])
        self.assertEqual(page["text"], "第二页 case_open 旧城改造 附录")
        everywhere = json.loads(tool_text(lines[2])[0])["hits"]
        # Every open project, never the closed or local one, never the blocked one.
        self.assertEqual(sorted(h["case_id"] for h in everywhere), ["case_open", "case_red"])

    def test_redacted_project_gives_out_only_tokens(self):
        lines, _, _ = fx.stdio(self.db, [
            call("list_cases", {}, 1),
            call("list_documents", {"case_id": "case_red"}, 2),
            call("read_page", {"case_id": "case_red", "doc_id": "doc_red", "page_no": 1}, 3),
            call("search_evidence", {"query": "[人物_AB23]", "case_id": "case_red"}, 4),
            {"jsonrpc": "2.0", "id": 5, "method": "resources/list"},
        ])
        everything = json.dumps(lines, ensure_ascii=False)
        self.assertNotIn("张三", everything)
        self.assertNotIn("小张", everything)
        red = [c for c in json.loads(tool_text(lines[0])[0])["cases"] if c["id"] == "case_red"][0]
        self.assertEqual(red["name"], "[人物_AB23]访谈课题")
        self.assertIn("[人物_AB23]", tool_text(lines[2])[0])
        hits = json.loads(tool_text(lines[3])[0])["hits"]
        self.assertEqual(len(hits), 1)  # the token searched as the name it stands for
        self.assertIn("[人物_AB23]（[人物_AB23]）", hits[0]["snippet"])

    def test_a_dictionary_name_finds_nothing_in_a_redacted_project(self):
        queries = [("张三", 0), ("小张", 0), ("受访者张三", 0), ("张三 城市更新", 0), ("[人物_AB23] 城市更新", 1),
                   ("城市更新", 1), ("受访者[人物_AB23]", 1)]
        messages = [call("search_evidence", {"query": q, "case_id": "case_red"}, i)
                    for i, (q, _) in enumerate(queries, 1)]
        messages.append(call("search_evidence", {"query": "张三"}, len(queries) + 1))
        lines, _, _ = fx.stdio(self.db, messages)
        for (query, want), line in zip(queries, lines):
            with self.subTest(query=query):
                hits = json.loads(tool_text(line)[0])["hits"]
                self.assertEqual(len(hits), want)
                self.assertNotIn("张三", json.dumps(hits, ensure_ascii=False))
        everywhere = json.loads(tool_text(lines[-1])[0])["hits"]
        self.assertNotIn("case_red", [h["case_id"] for h in everywhere])

    def test_redacted_project_without_enabled_entries_is_blocked(self):
        lines, _, _ = fx.stdio(self.db, [
            call("list_documents", {"case_id": "case_block"}, 1),
            call("read_page", {"case_id": "case_block", "doc_id": "doc_block", "page_no": 1}, 2),
            call("search_evidence", {"query": "城市", "case_id": "case_block"}, 3),
            {"jsonrpc": "2.0", "id": 4, "method": "resources/read",
             "params": {"uri": "vantrel://cases/case_block"}},
        ])
        for line in lines[:3]:
            text, is_error = tool_text(line)
            self.assertTrue(is_error)
            self.assertIn("内容已被拦截", text)
        body = json.loads(lines[3]["result"]["contents"][0]["text"])
        self.assertEqual(body["redaction_status"], "blocked")
        self.assertNotIn("documents", body)

    def test_closing_a_project_hides_it_at_once(self):
        with tempfile.TemporaryDirectory() as d:
            db = os.path.join(d, "v.db")
            fx.make_db(db)
            proc = subprocess.Popen([sys.executable, fx.SERVER, "--db", db], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, cwd="/")
            try:
                def ask(msg):
                    proc.stdin.write((json.dumps(msg) + "\n").encode())
                    proc.stdin.flush()
                    return json.loads(proc.stdout.readline())
                first = json.loads(tool_text(ask(call("list_cases", {}, 1)))[0])
                self.assertIn("case_open", [c["id"] for c in first["cases"]])
                conn = sqlite3.connect(db)
                conn.execute("UPDATE cases SET mcp_enabled = 0 WHERE id = 'case_open'")
                conn.commit()
                conn.close()
                second = json.loads(tool_text(ask(call("list_cases", {}, 2)))[0])
                self.assertNotIn("case_open", [c["id"] for c in second["cases"]])
                self.assertTrue(tool_text(ask(call("read_page", {"case_id": "case_open", "doc_id": "doc_open",
                                                                   "page_no": 1}, 3)))[1])
            finally:
                proc.stdin.close()
                self.assertEqual(proc.wait(timeout=10), 0)
                proc.stdout.close()

    def test_a_changed_dictionary_or_a_replaced_file_shows_in_the_next_answer(self):
        """One server answers several calls: what it keeps between them (the connection, the
        redaction pattern) never hides a change made meanwhile."""
        with tempfile.TemporaryDirectory() as d:
            db = os.path.join(d, "v.db")
            fx.make_db(db)
            proc = subprocess.Popen([sys.executable, fx.SERVER, "--db", db], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, cwd="/")
            try:
                def ask(msg_id, case_id="case_red", query="城市更新"):
                    msg = call("search_evidence", {"query": query, "case_id": case_id}, msg_id)
                    proc.stdin.write((json.dumps(msg) + "\n").encode())
                    proc.stdin.flush()
                    return json.loads(tool_text(json.loads(proc.stdout.readline()))[0])["hits"]

                def write(sql):
                    conn = sqlite3.connect(db)
                    conn.execute(sql)
                    conn.commit()
                    conn.close()

                first = ask(1)
                self.assertIn("[人物_AB23]（[人物_AB23]）", first[0]["snippet"])
                self.assertEqual(ask(2), first)  # the same dictionary, the same answer
                # A new entry replaces its text in the very next answer.
                write("INSERT INTO case_redaction_entries (id, case_id, category, original_text, aliases_json,"
                      " token, enabled, source) VALUES ('red_3', 'case_red', 'custom', '社区', '[]',"
                      " '[其他_EF67]', 1, 'manual')")
                self.assertIn("[其他_EF67]生活", ask(3)[0]["snippet"])
                # The alias turned into an entry of its own: its text shows through the other token.
                write("UPDATE case_redaction_entries SET aliases_json = '[]' WHERE id = 'red_1'")
                write("INSERT INTO case_redaction_entries (id, case_id, category, original_text, aliases_json,"
                      " token, enabled, source) VALUES ('red_4', 'case_red', 'person', '小张', '[]',"
                      " '[人物_GH89]', 1, 'manual')")
                self.assertIn("[人物_AB23]（[人物_GH89]）", ask(4)[0]["snippet"])
                # Another database file moved to the same path is read, not the one kept open.
                other = os.path.join(d, "other.db")
                fx.make_db(other)
                c = sqlite3.connect(other)
                c.execute("UPDATE blocks SET content_text = '另一个文件的旧城改造' WHERE id = 'blk_open_2'")
                c.commit()
                c.close()
                os.replace(other, db)
                hits = ask(5, "case_open", "旧城改造")
                self.assertEqual([h["snippet"] for h in hits], ["另一个文件的旧城改造"])
                os.remove(db)
                text = json.loads(tool_text(json.loads(self._ask_raw(proc, call("list_cases", {}, 6))))[0])
                self.assertEqual(text, {"cases": []})
            finally:
                proc.stdin.close()
                self.assertEqual(proc.wait(timeout=10), 0)
                proc.stdout.close()

    @staticmethod
    def _ask_raw(proc, msg):
        proc.stdin.write((json.dumps(msg) + "\n").encode())
        proc.stdin.flush()
        return proc.stdout.readline()

    def test_search_hits_are_the_shared_search_hits_in_its_order(self):
        """Without redaction the tool gives the shared search's hits (the core's ranking), one
        for one: the same documents and pages in the same order, the same snippets."""
        from core import search
        with tempfile.TemporaryDirectory() as d:
            db = os.path.join(d, "v.db")
            fx.make_db(db)
            conn = sqlite3.connect(db)
            for n in range(30):  # enough matches that the ranking and the limit decide
                page = f"pg_open_x{n}"
                conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES (?, 'case_open',"
                             " 'doc_open', ?)", (page, 10 + n))
                conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text)"
                             " VALUES (?, 'case_open', 'doc_open', ?, 1, ?)",
                             (f"blk_x{n}", page, "旧城改造" * (1 + n % 4) + f" 第{n}段 城市更新"))
            conn.commit()
            conn.close()
            for query, limit in [("旧城改造", 10), ("城市更新 旧城改造", 25), ("城市", 5), ("没有的词语", 10)]:
                with self.subTest(query=query, limit=limit):
                    lines, _, _ = fx.stdio(db, [call("search_evidence", {"query": query, "case_id": "case_open",
                                                                         "limit": limit}, 1)])
                    got = json.loads(tool_text(lines[0])[0])["hits"]
                    want = search.search(db, "case_open", query, mode="hybrid", limit=limit)
                    self.assertEqual([(h["doc_id"], h["page_no"], h["snippet"]) for h in got],
                                     [(h["doc_id"], h["seq_page_num"], h["snippet"]) for h in want])

    def test_database_is_opened_read_only(self):
        with tempfile.TemporaryDirectory() as d:
            db = os.path.join(d, "v.db")
            fx.make_db(db)
            os.chmod(db, 0o444)
            before = os.listdir(d)
            lines, rc, err = fx.stdio(db, [call("list_cases", {}, 1)])
            self.assertEqual(rc, 0, err)
            self.assertFalse(tool_text(lines[0])[1])
            self.assertEqual(sorted(os.listdir(d)), sorted(before))

    def test_listed_projects_follow_the_shared_exposure_table(self):
        with open(os.path.join(fx.RUNTIME, "..", "tests", "data", "mcp_exposure.json"),
                  encoding="utf-8") as f:
            table = json.load(f)
        rows = [r for r in table["listed"] if r["security_level"] is not None]
        with tempfile.TemporaryDirectory() as d:
            db = os.path.join(d, "v.db")
            conn = sqlite3.connect(db)
            with open(fx.SCHEMA, encoding="utf-8") as f:
                conn.executescript(f.read())
            for i, r in enumerate(rows):
                conn.execute("INSERT INTO cases (id, name, security_level, mcp_enabled) VALUES (?, ?, ?, ?)",
                             (f"case_{i}", f"课题 {i}", r["security_level"], int(r["mcp_enabled"])))
            conn.commit()
            conn.close()
            lines, rc, err = fx.stdio(db, [call("list_cases", {}, 1)])
            self.assertEqual(rc, 0, err)
            listed = {c["id"] for c in json.loads(tool_text(lines[0])[0])["cases"]}
        for i, r in enumerate(rows):
            self.assertEqual(f"case_{i}" in listed, r["listed"], r)
        self.assertEqual(set(table["closed_levels"]), set(mcp_tools.CLOSED_LEVELS))

    def test_redaction_status_follows_the_shared_exposure_table(self):
        with open(os.path.join(fx.RUNTIME, "..", "tests", "data", "mcp_exposure.json"),
                  encoding="utf-8") as f:
            rows = json.load(f)["redaction"]
        with tempfile.TemporaryDirectory() as d:
            db = os.path.join(d, "v.db")
            conn = sqlite3.connect(db)
            with open(fx.SCHEMA, encoding="utf-8") as f:
                conn.executescript(f.read())
            for i, r in enumerate(rows):
                conn.execute("INSERT INTO cases (id, name, security_level, mcp_enabled, mcp_redact)"
                             " VALUES (?, ?, 'saas', 1, ?)", (f"case_{i}", f"课题 {i}", int(r["mcp_redact"])))
                for n in range(r["enabled_entries"] + r["disabled_entries"]):
                    conn.execute("INSERT INTO case_redaction_entries (id, case_id, category, original_text, token,"
                                 " enabled) VALUES (?, ?, 'person', ?, ?, ?)",
                                 (f"e_{i}_{n}", f"case_{i}", f"人名{i}{n}", f"[P{i}_{n}]",
                                  int(n < r["enabled_entries"])))
            conn.commit()
            conn.close()
            lines, rc, err = fx.stdio(db, [call("list_cases", {}, 1)])
            self.assertEqual(rc, 0, err)
            status = {c["id"]: c["redaction_status"] for c in json.loads(tool_text(lines[0])[0])["cases"]}
        for i, r in enumerate(rows):
            self.assertEqual(status[f"case_{i}"], r["status"], r)

    def test_missing_database_lists_no_projects(self):
        lines, rc, _ = fx.stdio("/nonexistent/v.db", [call("list_cases", {}, 1)])
        self.assertEqual(rc, 0)
        self.assertEqual(json.loads(tool_text(lines[0])[0]), {"cases": []})


class HttpTest(Db):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.audit = os.path.join(cls.tmp.name, "out", "vault", "audit.jsonl")
        cls.proc, cls.port = fx.start_http(cls.db, "  " + TOKEN + " ", cls.audit)

    @classmethod
    def tearDownClass(cls):
        cls.proc.kill()
        cls.proc.wait()
        cls.proc.stderr.close()
        super().tearDownClass()

    def request(self, method, path, body=None, headers=None, host=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            conn.putheader("Host", host or f"127.0.0.1:{self.port}")
            data = body if isinstance(body, bytes) else (json.dumps(body).encode() if body is not None else b"")
            for k, v in (headers or {}).items():
                conn.putheader(k, v)
            if method in ("POST", "PUT"):
                conn.putheader("Content-Length", str(len(data)))
            conn.endheaders()
            if data:
                conn.send(data)
            r = conn.getresponse()
            return r.status, dict(r.getheaders()), r.read()
        finally:
            conn.close()

    def test_silent_connections_without_a_token_never_keep_real_calls_from_an_answer(self):
        """More than 1,024 connections that never sent a request once made the next real calls
        close unanswered (a desktop session's 1,024 descriptors ran out): now the oldest silent
        ones are closed to make room. The server runs with that usual limit."""
        audit = os.path.join(self.tmp.name, "silent_audit.jsonl")
        proc, port = fx.start_http(self.db, TOKEN, audit, wrapper=("prlimit", "--nofile=1024:1024"))
        silent = []
        # Silent connections held a thread and a descriptor for a minute each, and the kernel's
        # queue of five turned a burst into retries: the flood and the calls after it must end
        # well within the minute a silent connection was once kept.
        deadline = time.monotonic() + 45
        try:
            for _ in range(1100):
                silent.append(socket.create_connection(("127.0.0.1", port), timeout=10))
            body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "ping"}).encode()
            for _ in range(5):
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
                try:
                    conn.request("POST", "/mcp", body, {"Authorization": "Bearer " + TOKEN,
                                                        "Content-Type": "application/json",
                                                        "Accept": "application/json"})
                    r = conn.getresponse()
                    self.assertEqual((r.status, json.loads(r.read())["result"]), (200, {}))
                finally:
                    conn.close()
            self.assertLess(time.monotonic(), deadline, "the calls waited behind the silent flood")
            # The server closed all but the newest few silent ones at once: they read their end.
            closed = 0
            for s in silent[:1000]:
                s.settimeout(5)
                try:
                    closed += s.recv(1) == b""
                except socket.timeout:
                    pass
                except OSError:
                    closed += 1  # reset by the server
            self.assertEqual(closed, 1000)
        finally:
            for s in silent:
                s.close()
            proc.kill()
            proc.wait()
            proc.stderr.close()

    def test_table_of_requests(self):
        ping = {"jsonrpc": "2.0", "id": 1, "method": "ping"}
        auth = {"Authorization": "Bearer " + TOKEN, "Content-Type": "application/json",
                "Accept": "application/json, text/event-stream"}
        table = [
            # (what, method, path, body, headers, host, status)
            ("ping", "POST", "/mcp", ping, auth, None, 200),
            ("accept json only, as the core's probe", "POST", "/mcp", ping,
             {**auth, "Accept": "application/json"}, None, 200),
            ("token in the url", "POST", "/mcp?token=" + TOKEN, ping, {"Content-Type": "application/json"}, None, 200),
            ("token with blanks", "POST", "/mcp", ping, {**auth, "Authorization": "Bearer  " + TOKEN + " "}, None, 200),
            ("localhost host", "POST", "/mcp", ping, auth, f"localhost:{self.port}", 200),
            ("loopback origin", "POST", "/mcp", ping, {**auth, "Origin": "http://127.0.0.1:3000"}, None, 200),
            ("notification", "POST", "/mcp", {"jsonrpc": "2.0", "method": "notifications/initialized"}, auth, None, 202),
            ("no token", "POST", "/mcp", ping, {"Content-Type": "application/json"}, None, 401),
            ("wrong token", "POST", "/mcp", ping, {**auth, "Authorization": "Bearer pm_mcp_wrong"}, None, 401),
            ("wrong url token", "POST", "/mcp?token=nope", ping, {}, None, 401),
            ("foreign host", "POST", "/mcp", ping, auth, "evil.example:8766", 403),
            ("foreign origin", "POST", "/mcp", ping, {**auth, "Origin": "http://evil.example"}, None, 403),
            ("null origin", "POST", "/mcp", ping, {**auth, "Origin": "null"}, None, 403),
            ("get", "GET", "/mcp", None, auth, None, 405),
            ("delete", "DELETE", "/mcp", None, auth, None, 405),
            ("unknown path", "POST", "/other", ping, auth, None, 404),
            ("body over 1 MiB", "POST", "/mcp", b"x" * (1024 * 1024 + 1), auth, None, 413),
            ("not json", "POST", "/mcp", b"{oops", auth, None, 400),
            ("unacceptable", "POST", "/mcp", ping, {**auth, "Accept": "text/html"}, None, 406),
        ]
        for what, method, path, body, headers, host, want in table:
            with self.subTest(what):
                status, hdrs, data = self.request(method, path, body, headers, host)
                self.assertEqual(status, want, data)
                if want == 200:
                    self.assertTrue(hdrs["Content-Type"].startswith("application/json"))
                    self.assertEqual(json.loads(data)["result"], {})
                if want in (401, 403):
                    self.assertNotIn(b"result", data)
                if want == 401:
                    self.assertTrue(hdrs["WWW-Authenticate"].startswith("Bearer"))

    def test_every_body_over_the_bound_gets_its_413_however_large(self):
        """Bodies of 10 MB and more were read only in part before the close, and the reset took
        the answer away from the client most of the time."""
        auth = {"Authorization": "Bearer " + TOKEN, "Content-Type": "application/json",
                "Accept": "application/json"}
        for size in [2 << 20, 10 << 20, 24 << 20] * 3:
            with self.subTest(size=size):
                try:
                    status, _, data = self.request("POST", "/mcp", b"x" * size, auth)
                except OSError as e:
                    self.fail(f"a body of {size >> 20} MiB got no answer: {e!r}")
                self.assertEqual(status, 413, data[:200])
        status, _, _ = self.request("POST", "/mcp", {"jsonrpc": "2.0", "id": 1, "method": "ping"}, auth)
        self.assertEqual(status, 200)

    def test_over_long_queries_over_http_are_refused_as_the_core_refuses_them(self):
        auth = {"Authorization": "Bearer " + TOKEN, "Content-Type": "application/json",
                "Accept": "application/json"}
        for query, lang, want in over_long_queries():
            if lang != "zh" or want is None:
                continue
            with self.subTest(query=query[:30]):
                status, _, data = self.request("POST", "/mcp", call("search_evidence", {"query": query}), auth)
                self.assertEqual(status, 200)
                self.assertEqual(tool_text(json.loads(data)), (want, True))

    def test_tool_call_over_http_and_its_audit_line(self):
        auth = {"Authorization": "Bearer " + TOKEN, "Content-Type": "application/json"}
        status, _, data = self.request("POST", "/mcp?x=secretquery", call(
            "search_evidence", {"query": "机密查询词", "case_id": "case_open"}), auth)
        self.assertEqual(status, 200)
        self.request("POST", "/mcp", {"jsonrpc": "2.0", "id": 1, "method": "ping"},
                     {"Authorization": "Bearer wrong-token-value"})
        # Each request's line is written by its own handler thread after its answer went out,
        # so the refused request's line may come first: wait for both.
        deadline = time.monotonic() + 10
        lines = []
        while time.monotonic() < deadline:
            with open(self.audit, encoding="utf-8") as f:
                lines = [json.loads(l) for l in f if l.strip()]
            if (any(l["status_code"] == 401 for l in lines)
                    and any(l.get("tool_name") == "search_evidence" for l in lines)):
                break
            time.sleep(0.05)
        with open(self.audit, encoding="utf-8") as f:
            raw = f.read()
        for secret in (TOKEN, "wrong-token-value", "secretquery", "机密查询词", "Bearer"):
            self.assertNotIn(secret, raw)
        tool = [l for l in lines if l.get("tool_name") == "search_evidence"][-1]
        self.assertEqual(tool["method"], "tools/call")
        self.assertEqual(tool["case_id"], "case_open")
        self.assertTrue(tool["ok"])
        self.assertEqual(tool["status_code"], 200)
        self.assertEqual(list(tool), ["ts", "client_ip", "method", "tool_name", "case_id", "ok",
                                      "status_code", "elapsed_ms", "note"])
        refused = [l for l in lines if l["status_code"] == 401][-1]
        self.assertFalse(refused["ok"])
        self.assertEqual(refused["client_ip"], "127.0.0.1")

    def test_sse_transport(self):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        try:
            sock.sendall(f"GET /sse HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
                         f"Authorization: Bearer {TOKEN}\r\nAccept: text/event-stream\r\n\r\n".encode())
            f = sock.makefile("rb")
            self.assertIn(b" 200 ", f.readline())
            while f.readline() not in (b"\r\n", b""):
                pass

            def event():
                name = data = None
                while True:
                    line = f.readline().decode().rstrip("\r\n")
                    if line.startswith("event: "):
                        name = line[7:]
                    elif line.startswith("data: "):
                        data = line[6:]
                    elif line == "" and name:
                        return name, data

            name, endpoint = event()
            self.assertEqual(name, "endpoint")
            self.assertTrue(endpoint.startswith("/messages?sessionId="))
            status, _, _ = self.request("POST", endpoint, init(), {"Authorization": "Bearer " + TOKEN,
                                                                 "Content-Type": "application/json"})
            self.assertEqual(status, 202)
            name, data = event()
            self.assertEqual(name, "message")
            self.assertEqual(json.loads(data)["result"]["serverInfo"]["name"], "vantrel-academic")
            status, _, _ = self.request("POST", endpoint, init(), {"Content-Type": "application/json"})
            self.assertEqual(status, 401)
            status, _, _ = self.request("POST", "/messages?sessionId=nope", init(),
                                        {"Authorization": "Bearer " + TOKEN})
            self.assertEqual(status, 404)
        finally:
            sock.close()

    def test_busy_port_exits_with_status_2(self):
        proc = subprocess.run([sys.executable, fx.SERVER, "--db", self.db, "--transport", "http",
                               "--port", str(self.port), "--token-stdin"],
                              input=json.dumps({"token": TOKEN}).encode(), capture_output=True, timeout=30)
        self.assertEqual(proc.returncode, 2, proc.stderr)


class ConfigFileTest(Db):
    def test_without_port_and_stdin_the_configuration_file_decides(self):
        port = fx.free_port()
        config = os.path.join(self.tmp.name, "cfg.json")
        with open(config, "w") as f:
            json.dump({"port": port, "allow_lan": False, "token": TOKEN}, f)
        proc = subprocess.Popen([sys.executable, fx.SERVER, "--db", self.db, "--transport", "http",
                                 "--config-file", config], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd="/")
        try:
            fx.wait_ready(port, TOKEN, proc)
        finally:
            proc.kill()
            proc.wait()
            proc.stderr.close()

    def test_no_token_refuses_to_start(self):
        proc = subprocess.run([sys.executable, fx.SERVER, "--db", self.db, "--transport", "http",
                               "--port", str(fx.free_port()), "--token-stdin"],
                              input=b'{"token": "  "}', capture_output=True, timeout=30)
        self.assertEqual(proc.returncode, 1)
        self.assertIn("令牌", proc.stderr.decode())


class UntrustedConnectionsTest(unittest.TestCase):
    def test_bounds_per_peer_and_in_all_close_the_oldest_silent_ones(self):
        closed, now = [], [0.0]
        u = mcp_http.UntrustedConnections(limit=4, per_peer=3, seconds=10, close=closed.append,
                                          clock=lambda: now[0])
        for name, peer in [("a1", "A"), ("a2", "A"), ("a3", "A")]:
            u.admit(name, peer)
        u.admit("a4", "A")  # over the peer's bound: its oldest goes
        self.assertEqual(closed, ["a1"])
        u.trusted("a2")  # showed the token: no longer counted, never closed by the bounds
        u.admit("b1", "B")
        u.admit("b2", "B")  # four in all now: a3, a4, b1, b2
        u.admit("c1", "C")  # over the whole bound: the oldest of the peer holding the most
        self.assertEqual(closed, ["a1", "a3"])
        self.assertEqual(len(u), 4)
        u.gone("b1")  # ended by itself
        now[0] = 9.9
        self.assertEqual(u.expire(), 0)
        now[0] = 10.0
        self.assertEqual(u.expire(), 3)  # a4, b2 and c1 showed no token within the time
        self.assertEqual(sorted(closed), ["a1", "a3", "a4", "b2", "c1"])
        self.assertEqual(len(u), 0)


class AccessRulesTest(unittest.TestCase):
    def test_peers(self):
        table = [("127.0.0.1", False, True), ("::1", False, True), ("192.168.1.9", False, False),
                 ("192.168.1.9", True, True), ("10.1.2.3", True, True), ("172.16.0.5", True, True),
                 ("8.8.8.8", True, False), ("::ffff:127.0.0.1", False, True), ("fe80::1", True, True),
                 ("junk", True, False)]
        for ip, lan, want in table:
            self.assertEqual(mcp_http._peer_allowed(ip, lan), want, (ip, lan))

    def test_host_names(self):
        table = [("127.0.0.1:8766", "127.0.0.1"), ("LOCALHOST", "localhost"), ("[::1]:8766", "::1"),
                 ("evil.example:80", "evil.example"), ("", "")]
        for value, want in table:
            self.assertEqual(mcp_http._host_name(value), want)


if __name__ == "__main__":
    unittest.main()
