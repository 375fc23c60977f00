"""The live companion's verbs on a real project database, through the command line."""

import http.server
import json
import os
import shutil
import sqlite3
import tempfile
import threading
import unittest
from unittest import mock

from core import live_companion
from tests import fixtures as fx
from tests.reply_types import reply_faults

CASE = "case_live1"
DECK = "课堂伴学疑难卡组"


class LiveCompanionFixture(unittest.TestCase):
    """One project with a textbook of three pages and a second document."""

    PAGES = [
        ("pg1", "doc_book", 1, "", ["第一章 导论。本书讨论线性代数的基本对象。", "向量空间是一组可以相加和数乘的对象。"]),
        ("pg2", "doc_book", 2, "12", ["特征值分解把矩阵写成特征向量与特征值的乘积。", "Eigenvalues describe how a linear map stretches space."]),
        ("pg3", "doc_book", 3, "", ["奇异值分解适用于任意矩阵。", "The singular value decomposition works for every matrix."]),
        ("pg4", "doc_notes", 1, "", ["课堂练习：证明对称矩阵的特征值都是实数。"]),
    ]

    @classmethod
    def setUpClass(cls):
        cls.template_dir = tempfile.TemporaryDirectory()
        cls.template = fx.new_db(os.path.join(cls.template_dir.name, "vault"), CASE)
        conn = sqlite3.connect(cls.template)
        conn.execute("PRAGMA journal_mode = WAL")
        conn.execute("INSERT INTO cases (id, name) VALUES ('case_other', '别的课题')")
        conn.executemany("INSERT INTO documents (id, case_id, doc_title) VALUES (?, ?, ?)", [
            ("doc_book", CASE, "线性代数"), ("doc_notes", CASE, "习题"), ("doc_x", "case_other", "X")])
        n = 0
        for page_id, doc, seq, printed, texts in cls.PAGES:
            conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num, printed_page_label) VALUES (?, ?, ?, ?, ?)",
                         (page_id, CASE, doc, seq, printed or None))
            for i, text in enumerate(texts):
                n += 1
                conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) "
                             "VALUES (?, ?, ?, ?, ?, ?)", (f"blk{n}", CASE, doc, page_id, i, text))
        conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('pgx', 'case_other', 'doc_x', 1)")
        conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, content_text) VALUES "
                     "('blkx', 'case_other', 'doc_x', 'pgx', '特征值分解把矩阵写成特征向量与特征值的乘积。')")
        conn.commit()
        conn.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        conn.close()

    @classmethod
    def tearDownClass(cls):
        cls.template_dir.cleanup()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.vault = os.path.join(self.tmp.name, "vault")
        self.db = os.path.join(self.vault, "out", "vault", "vantrel.db")
        os.makedirs(os.path.dirname(self.db))
        shutil.copyfile(self.template, self.db)

    def tearDown(self):
        self.tmp.cleanup()

    def cli(self, *args, stdin=None):
        code, out, err = fx.run_cli(self.db, self.vault, *args, stdin=stdin)
        return code, (json.loads(out) if code == 0 else None), err

    def ok(self, *args, stdin=None):
        code, reply, err = self.cli(*args, stdin=stdin)
        self.assertEqual(code, 0, err)
        return reply


class MatchTest(LiveCompanionFixture):
    def match(self, text, limit="3", case=CASE):
        return self.ok("live-companion-match", "--case-id", case, "--limit", limit, "--config-stdin",
                       stdin={"utterance_text": text})

    def test_a_spoken_sentence_anchors_its_page(self):
        cases = [
            ("特征值分解把矩阵写成特征向量与特征值的乘积", ("doc_book", 2, "《线性代数》 p.12")),
            ("老师说：奇异值分解适用于任意矩阵，对吧？", ("doc_book", 3, "《线性代数》 p.3")),
            ("so the singular value decomposition works for every matrix", ("doc_book", 3, "《线性代数》 p.3")),
            ("Eigenvalues describe how a linear map stretches space", ("doc_book", 2, "《线性代数》 p.12")),
            ("向量空间", ("doc_book", 1, "《线性代数》 p.1")),
        ]
        for text, (doc, page, badge) in cases:
            with self.subTest(text=text):
                reply = self.match(text)
                a = reply["primary_anchor"]
                self.assertEqual((a["doc_id"], a["seq_page_num"], a["display_badge"]), (doc, page, badge))
                self.assertEqual(reply["matches"][0], a)
                self.assertEqual(reply_faults(reply, "match_live_companion_utterance"), [])
                for key in ("doc_title", "printed_page_label"):
                    self.assertIn(key, a)

    def test_matches_are_pages_up_to_the_limit_and_only_of_the_project(self):
        reply = self.match("特征值 矩阵 奇异值分解 特征向量 对称矩阵的特征值", limit="2")
        self.assertLessEqual(len(reply["matches"]), 2)
        pages = [(m["doc_id"], m["seq_page_num"]) for m in reply["matches"]]
        self.assertEqual(len(pages), len(set(pages)))
        self.assertNotIn("doc_x", [p[0] for p in pages])
        self.assertEqual(len(self.match("特征值 奇异值分解", limit="10")["matches"]), 3)

    def test_a_match_shows_the_passage_that_holds_most_of_the_words(self):
        # On one page a footnote holds one of the utterance's four words and is found first; a
        # passage beside it holds three. The match shows the passage, its words marked.
        conn = sqlite3.connect(self.db)
        conn.execute("INSERT INTO documents (id, case_id, doc_title) VALUES ('doc_lect', ?, '讲义')", (CASE,))
        conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('pl1', ?, 'doc_lect', 1)", (CASE,))
        conn.executemany("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) VALUES (?, ?, 'doc_lect', 'pl1', ?, ?)", [
            ("fn1", CASE, 0, "Footnote: orthogonal bases."),
            ("ps1", CASE, 1, "An orthonormal projection onto the subspace keeps the residual small."),
        ])
        conn.commit()
        conn.close()
        reply = self.match("orthogonal projection subspace residual")
        a = reply["primary_anchor"]
        self.assertEqual((a["doc_id"], a["seq_page_num"], a["block_id"]), ("doc_lect", 1, "ps1"))
        self.assertEqual(a["snippet"], "An orthonormal projection onto the subspace keeps the residual small.")
        marked = [a["snippet"][r["start"]:r["end"]] for r in a["snippet_ranges"]]
        self.assertEqual(marked, ["projection", "subspace", "residual"])
        self.assertEqual(a["match_texts"], marked)
        self.assertEqual(a["matched_terms"], ["orthogonal", "projection", "residual", "subspace"])
        self.assertEqual(reply_faults(reply, "match_live_companion_utterance"), [])

    def test_no_hit_gives_null_and_an_empty_list(self):
        for text in ("量子色动力学的渐近自由", "", "   ", "a b"):
            with self.subTest(text=text):
                reply = self.match(text)
                self.assertEqual(reply, {"primary_anchor": None, "matches": []})
                self.assertEqual(reply_faults(reply, "match_live_companion_utterance"), [])

    def test_unknown_project_fails_with_its_message(self):
        code, _, err = self.cli("live-companion-match", "--case-id", "case_nope", "--limit", "3", "--config-stdin",
                                stdin={"utterance_text": "矩阵"})
        self.assertEqual(code, 1)
        self.assertEqual(err.strip().splitlines()[-1], "研究课题不存在: case_nope")

    def test_terms_keep_to_three_characters_and_more(self):
        phrases, words = live_companion.utterance_terms("我们 go to the 特征值分解 today, eigenvalues 很重要")
        self.assertEqual(phrases, ["我们 go to the 特征值分解 today", "eigenvalues 很重要"])
        self.assertIn("特征值分解", words)
        self.assertIn("eigenvalues", words)
        self.assertTrue(all(len(t) >= 3 for t in phrases + words))
        self.assertNotIn("the", words)
        phrases, words = live_companion.utterance_terms("，".join(["甲乙丙丁戊己庚辛壬癸" * 2] * 9))
        self.assertEqual(len(phrases), 1)
        self.assertLessEqual(len(words), live_companion.MAX_WORDS)


class ChatServer(http.server.ThreadingHTTPServer):
    daemon_threads = True


def start_chat_server(answer="**一句话**：特征值是拉伸倍数。", status=200):
    seen = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
            seen.append({"path": self.path, "auth": self.headers.get("Authorization"), "body": json.loads(body)})
            reply = json.dumps({"choices": [{"message": {"content": answer}}]}).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *args):
            pass

    server = ChatServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, seen


class QuickExplainTest(LiveCompanionFixture):
    def explain(self, config, page="2", doc="doc_book"):
        return self.cli("live-companion-quick-explain", "--case-id", CASE, "--doc-id", doc, "--page-no", page,
                        "--config-stdin", stdin=config)

    def test_without_a_model_the_page_opening_explains(self):
        code, reply, err = self.explain({"utterance_text": "", "llm": None})
        self.assertEqual(code, 0, err)
        self.assertEqual((reply["doc_id"], reply["seq_page_num"]), ("doc_book", 2))
        self.assertIn("特征值分解把矩阵写成特征向量与特征值的乘积。", reply["quick_explain"])
        self.assertIn("《线性代数》 p.12", reply["quick_explain"])
        self.assertEqual(reply_faults(reply, "generate_live_feynman_quick_explain"), [])

    def test_one_chat_request_with_page_and_utterance(self):
        server, seen = start_chat_server()
        self.addCleanup(server.shutdown)
        llm = {"provider": "openai", "model": "m1", "llm_model": "m1", "api_key": "sk-live-secret",
               "base_url": f"http://127.0.0.1:{server.server_address[1]}/v1", "network_scope": "loopback"}
        code, reply, err = self.explain({"utterance_text": "为什么要分解", "llm": llm})
        self.assertEqual(code, 0, err)
        self.assertEqual(reply["quick_explain"], "**一句话**：特征值是拉伸倍数。")
        self.assertEqual(reply_faults(reply, "generate_live_feynman_quick_explain"), [])
        self.assertEqual(len(seen), 1)
        req = seen[0]
        self.assertEqual(req["path"], "/v1/chat/completions")
        self.assertEqual(req["auth"], "Bearer sk-live-secret")
        self.assertEqual(req["body"]["model"], "m1")
        user = req["body"]["messages"][-1]["content"]
        self.assertIn("特征值分解把矩阵写成特征向量与特征值的乘积。", user)
        self.assertIn("为什么要分解", user)

    def test_a_failing_model_is_an_error_without_the_key(self):
        server, _ = start_chat_server(status=500)
        self.addCleanup(server.shutdown)
        llm = {"model": "m1", "api_key": "sk-live-secret", "base_url": f"http://127.0.0.1:{server.server_address[1]}",
               "network_scope": "loopback"}
        code, _, err = self.explain({"utterance_text": "", "llm": llm})
        self.assertEqual(code, 1)
        self.assertIn("HTTP 500", err)
        self.assertNotIn("sk-live-secret", err)

    def test_an_endpoint_the_core_did_not_admit_gets_nothing(self):
        server, seen = start_chat_server()
        self.addCleanup(server.shutdown)
        base = f"http://127.0.0.1:{server.server_address[1]}/v1"
        for scope in (None, "invalid", "lan"):
            with self.subTest(scope=scope):
                llm = {"model": "m1", "api_key": "k", "base_url": base}
                if scope is not None:
                    llm["network_scope"] = scope
                code, _, err = self.explain({"utterance_text": "", "llm": llm})
                self.assertEqual(code, 1)
                self.assertIn("未经核心", err)
        self.assertEqual(seen, [])

    def test_a_loopback_endpoint_is_reached_without_the_proxy_of_the_environment(self):
        server, seen = start_chat_server()
        self.addCleanup(server.shutdown)
        proxy, proxied = start_chat_server(status=502)
        self.addCleanup(proxy.shutdown)
        url = f"http://127.0.0.1:{proxy.server_address[1]}"
        env = {n: url for n in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")}
        env.update(no_proxy="", NO_PROXY="")
        llm = {"model": "m1", "api_key": "k", "base_url": f"http://127.0.0.1:{server.server_address[1]}/v1",
               "network_scope": "loopback"}
        with mock.patch.dict(os.environ, env):
            code, reply, err = self.explain({"utterance_text": "", "llm": llm})
        self.assertEqual(code, 0, err)
        self.assertEqual(reply["source"], "llm")
        self.assertEqual(len(seen), 1)
        self.assertEqual(proxied, [])

    def test_a_page_the_document_does_not_hold_never_reaches_the_model(self):
        server, seen = start_chat_server()
        self.addCleanup(server.shutdown)
        llm = {"model": "m1", "api_key": "k", "base_url": f"http://127.0.0.1:{server.server_address[1]}/v1",
               "network_scope": "loopback"}
        for page in ("99999", "4", "0"):
            with self.subTest(page=page):
                code, _, err = self.explain({"utterance_text": "这一页", "llm": llm}, page=page)
                self.assertEqual(code, 1)
                self.assertIn(f"《线性代数》没有第 {page} 页（共 3 页）", err)
        self.assertEqual(seen, [], "the model was asked about a page that is not there")

    def test_a_document_of_another_project_is_refused(self):
        code, _, err = self.explain({"llm": None}, doc="doc_x", page="1")
        self.assertEqual(code, 1)
        self.assertIn("doc_x", err)


def segment(text, doc=None, page=None, flagged=False, explain=None, badge=None):
    anchor = None if doc is None else {"doc_id": doc, "doc_title": "线性代数", "seq_page_num": page,
                                       "printed_page_label": "", "display_badge": badge or f"《线性代数》 p.{page}"}
    seg = {"id": "lseg_1", "ts_label": "10:00:00", "text": text, "doc_id": doc, "doc_title": anchor and anchor["doc_title"],
           "seq_page_num": page, "printed_page_label": anchor and "", "display_badge": anchor and anchor["display_badge"],
           "anchor": anchor, "flagged_blindspot": flagged}
    if explain:
        seg.update(explaining=False, quickExplainCard={"quick_explain": explain}, quick_explain=explain)
    return seg


class FinalizeTest(LiveCompanionFixture):
    def finalize(self, segments, notes=True, cards=True):
        return self.cli("live-companion-finalize", "--case-id", CASE, "--config-stdin",
                        stdin={"session_title": "", "segments": segments, "save_to_reading_notes": notes,
                               "auto_create_flashcards": cards})

    def notes(self):
        path = os.path.join(self.vault, "out", "academic_notes", CASE, "reading_notes.md")
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8") as f:
            return f.read()

    def cards(self):
        return fx.query(self.db, "SELECT deck_name, front_md, back_md, doc_id, seq_page_num FROM academic_flashcards "
                        "WHERE case_id = ? ORDER BY created_at, rowid", (CASE,))

    def test_wrap_up_stores_trajectory_cards_digest_and_three_items(self):
        segs = [segment("特征值分解", "doc_book", 2), segment("随口一提"),
                segment("奇异值分解为什么对任意矩阵成立", "doc_book", 3, flagged=True, explain="因为 $A^TA$ 半正定"),
                segment("又回到特征值", "doc_book", 2, flagged=True),
                segment("没锚定的疑难", flagged=True)]
        code, reply, err = self.finalize(segs)
        self.assertEqual(code, 0, err)
        self.assertEqual([(t["doc_id"], t["seq_page_num"], t["page_badge"]) for t in reply["page_trajectory"]],
                         [("doc_book", 2, "《线性代数》 p.2"), ("doc_book", 3, "《线性代数》 p.3")])
        self.assertEqual(reply["created_flashcard_count"], 2)
        self.assertEqual(reply_faults(reply, "finalize_live_companion_session"), [])
        self.assertEqual(len(reply["action_items"]), 3)
        cards = self.cards()
        self.assertEqual([c[0] for c in cards], [DECK, DECK])
        self.assertEqual(cards[0][2], "因为 $A^TA$ 半正定")
        self.assertEqual((cards[0][3], cards[0][4]), ("doc_book", 3))
        self.assertIn("奇异值分解为什么对任意矩阵成立", cards[0][1])
        notes = self.notes()
        self.assertTrue(notes.startswith("# 《测试课题》结构化精读笔记"))
        self.assertIn("《线性代数》 p.3", notes)
        for item in reply["action_items"]:
            self.assertIn(item, notes)
        # The same three items as codes with their values, for the interface's own language.
        self.assertEqual(reply["action_item_codes"], [
            {"code": "rederive_flagged", "first": "奇异值分解为什么对任意矩阵成立", "count": 2},
            {"code": "read_pages", "pages": ["《线性代数》 p.2", "《线性代数》 p.3"]},
            {"code": "review_cards", "deck": DECK, "count": 2}])
        # A second wrap-up appends below the first.
        self.assertEqual(self.finalize([segment("再来一次", "doc_book", 1)])[0], 0)
        self.assertTrue(self.notes().startswith(notes))

    def test_switches_leave_cards_or_notes_alone(self):
        segs = [segment("疑难", "doc_book", 2, flagged=True)]
        code, reply, err = self.finalize(segs, notes=False, cards=False)
        self.assertEqual(code, 0, err)
        self.assertEqual((reply["created_flashcard_count"], self.cards(), self.notes()), (0, [], None))
        self.assertEqual(len(reply["action_items"]), 3)
        self.assertEqual([c["code"] for c in reply["action_item_codes"]],
                         ["rederive_flagged", "read_pages", "teach_back"])
        self.assertEqual(reply_faults(reply, "finalize_live_companion_session"), [])

    def test_segments_that_are_not_a_list_give_an_empty_digest(self):
        for value in ({"a": 1}, "text", None, 3, []):
            with self.subTest(value=value):
                code, reply, err = self.finalize(value)
                self.assertEqual(code, 0, err)
                self.assertEqual((reply["page_trajectory"], reply["created_flashcard_count"], reply["action_items"]),
                                 ([], 0, []))
                self.assertEqual(reply_faults(reply, "finalize_live_companion_session"), [])
        self.assertIsNone(self.notes())
        self.assertEqual(self.cards(), [])

    def test_unknown_project_stores_nothing(self):
        code, _, err = self.cli("live-companion-finalize", "--case-id", "case_nope", "--config-stdin",
                                stdin={"segments": [segment("x", "doc_book", 2, flagged=True)]})
        self.assertEqual(code, 1)
        self.assertEqual(err.strip().splitlines()[-1], "研究课题不存在: case_nope")
        self.assertEqual(fx.query(self.db, "SELECT COUNT(*) FROM academic_flashcards")[0][0], 0)

    def test_a_failed_notes_write_keeps_the_cards_out(self):
        # The notes folder is a file: the digest cannot be written, so no card may stay either.
        os.makedirs(os.path.join(self.vault, "out", "academic_notes"))
        with open(os.path.join(self.vault, "out", "academic_notes", CASE), "w") as f:
            f.write("not a folder")
        code, _, err = self.finalize([segment("疑难", "doc_book", 2, flagged=True)])
        self.assertEqual(code, 1, err)
        self.assertEqual(self.cards(), [])


if __name__ == "__main__":
    unittest.main()
