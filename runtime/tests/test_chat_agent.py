"""The chat agent against the loopback model server: retrieval traces, the streamed answer with
its citations and usage, the reader's open page, and every failure the endpoint can give."""

import json
import os
import socket
import sqlite3
import tempfile
import time
import unittest

from tests import fixtures as fx

CASE = "case_t1"


class ChatAgentTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = fx.ModelServer()
        cls.tmp = tempfile.TemporaryDirectory()
        cls.db = fx.new_db(os.path.join(cls.tmp.name, "vault"), CASE)
        conn = sqlite3.connect(cls.db)
        conn.executescript("""
            INSERT INTO documents (id, case_id, doc_title) VALUES ('doc_a', 'case_t1', '借款合同');
            INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES
              ('pg_a1', 'case_t1', 'doc_a', 1), ('pg_a2', 'case_t1', 'doc_a', 2);
            INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) VALUES
              ('blk_1', 'case_t1', 'doc_a', 'pg_a1', 0, '借款合同约定年利率为百分之十二，借款人应按期还款。'),
              ('blk_2', 'case_t1', 'doc_a', 'pg_a2', 0, '第二页：担保人承担连带责任。');
        """)
        conn.commit()
        conn.close()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.tmp.cleanup()

    def setUp(self):
        self.server.reset()

    def config(self, question="借款合同约定的利率是多少？", **extra):
        config = {
            "case_id": CASE, "current_doc_id": None, "current_page_no": None, "db_path": self.db,
            "deliverable_kind": None, "lawyer_profile": {}, "security_level": "local_only",
            "messages": [{"content": "你好", "role": "user"}, {"content": "您好", "role": "assistant"},
                         {"content": question, "role": "user"}],
            "thinking": "disabled", "ui_lang": "zh",
            "vlm": {"api_key": "sk-secret-key", "base_url": self.server.base_url + "/", "model": "test-model",
                    "provider": "openai_compat", "network_scope": "loopback"},
        }
        config.update(extra)
        return config

    def run_agent(self, config, env=None):
        code, out, err = fx.run_module("core.chat_agent", ["--config-stdin"], json.dumps(config), env=env)
        return code, fx.json_lines(out), err

    def test_streams_an_answer_with_traces_citations_and_usage(self):
        code, events, err = self.run_agent(self.config())
        self.assertEqual(code, 0, err)
        kinds = [e["event"] for e in events]
        self.assertEqual(kinds[:2], ["tool_call", "tool_result"])
        self.assertEqual(events[0]["tool"], "search_evidence")
        self.assertEqual(events[0]["round"], 1)
        self.assertIsInstance(events[0]["args"], str)
        self.assertIn("命中", events[1]["summary"])
        self.assertIn("delta", kinds)
        self.assertEqual(kinds[-1], "done")
        done = events[-1]
        deltas = "".join(e["content"] for e in events if e["event"] == "delta")
        self.assertEqual(done["content"], deltas)
        self.assertEqual(done["citations"], [{"doc_id": "doc_a", "doc_title": "借款合同", "page_no": 1,
                                              "label": "借款合同 P1"}])
        self.assertEqual(done["tool_traces"][0]["tool"], "search_evidence")
        self.assertEqual(done["usage"], {"total_tokens": 15, "cached_tokens": 0})
        self.assertIsInstance(done["elapsed_ms"], int)

        [req] = self.server.requests()
        self.assertEqual(req["path"], "/v1/chat/completions")
        self.assertEqual(req["authorization"], "Bearer sk-secret-key")
        body = req["body"]
        self.assertTrue(body["stream"])
        self.assertEqual(body["model"], "test-model")
        self.assertEqual([m["role"] for m in body["messages"]], ["system", "user", "assistant", "user"])
        self.assertIn("[[cite:doc_a|1|借款合同 P1]]", body["messages"][0]["content"])
        self.assertIn("百分之十二", body["messages"][0]["content"])

    def test_reasoning_open_page_and_skill(self):
        self.server.cue(reasoning=["先想", "一想"], pieces=["答案", "[[cite:doc_a|2|借款合同 P2]]", "[[cite:nope|9|x]]"])
        code, events, err = self.run_agent(self.config(
            question="担保人", current_doc_id="doc_a", current_page_no=2, deliverable_kind="reading_notes",
            thinking="enabled", vlm={"api_key": "  ", "base_url": self.server.base_url, "model": "deepseek-chat",
                                     "provider": "deepseek", "network_scope": "loopback"}))
        self.assertEqual(code, 0, err)
        self.assertEqual(events[0], {"event": "skill_activated", "deliverable_kind": "reading_notes",
                                     "skill_title": "结构化文献精读笔记"})
        tools = [e["tool"] for e in events if e["event"] == "tool_call"]
        self.assertEqual(tools, ["search_evidence", "get_document_page"])
        self.assertEqual("".join(e["content"] for e in events if e["event"] == "reasoning_delta"), "先想一想")
        done = events[-1]
        self.assertEqual(done["reasoning"], "先想一想")
        # The marker that no evidence backs is not a citation.
        self.assertEqual([(c["doc_id"], c["page_no"]) for c in done["citations"]], [("doc_a", 2)])
        self.assertEqual(len(done["tool_traces"]), 2)
        [req] = self.server.requests()
        self.assertIsNone(req["authorization"])  # a blank key sends no header
        self.assertEqual(req["body"]["thinking"], {"type": "enabled"})

    def test_the_step_summaries_and_the_skill_title_follow_the_interface_language(self):
        want = {"zh": ("命中 2 个相关段落", "读取第 2 页，1 个文本块", "结构化文献精读笔记"),
                "en": ("Relevant passages found: 2", "Read page 2; text blocks: 1", "Structured Reading Notes"),
                "ja": ("関連する段落が 2 件見つかりました", "2 ページを読み取りました（テキストブロック 1 個）",
                       "構造化文献精読ノート")}
        for lang in ("zh", "en", " EN ", "ja", None):
            with self.subTest(lang=lang):
                self.server.reset()
                code, events, err = self.run_agent(self.config(
                    question="借款合同 担保人", current_doc_id="doc_a", current_page_no=2,
                    deliverable_kind="reading_notes", ui_lang=lang))
                self.assertEqual(code, 0, err)
                summaries = [e["summary"] for e in events if e["event"] == "tool_result"]
                skill = events[0]["skill_title"]
                self.assertEqual((*summaries, skill), want[(lang or "zh").strip().lower()])
                self.assertEqual([t["summary"] for t in events[-1]["tool_traces"]], summaries)
                # The prompt names the skill as it did; the answer's language is the interface's.
                system = self.server.requests()[0]["body"]["messages"][0]["content"]
                self.assertIn("《结构化文献精读笔记》", system)
                self.assertIn({"zh": "请使用简体中文回答。", "en": "Answer in English.",
                               "ja": "日本語で回答してください。"}[(lang or "zh").strip().lower()], system)

    def test_endpoint_failures_are_error_events(self):
        cases = [
            ({"status": 401, "body": {"error": {"message": "bad key"}}}, "对话模型接口返回错误 HTTP 401: "),
            ({"status": 429, "raw": "slow down " * 60}, "对话模型接口返回错误 HTTP 429: "),
            ({"status": 500}, "对话模型接口返回错误 HTTP 500: "),
            ({"status": 200, "raw": "{not json"}, "解析对话模型响应失败: "),
            ({"status": 200, "content": "   "}, "对话模型返回了空内容，请重试或检查模型配置。"),
        ]
        for cue, want in cases:
            with self.subTest(cue=cue):
                self.server.cue(**cue)
                code, events, _ = self.run_agent(self.config())
                self.assertEqual(code, 1)
                self.assertEqual(events[-1]["event"], "error")
                self.assertTrue(events[-1]["message"].startswith(want), events[-1]["message"])
                self.assertNotIn("sk-secret-key", events[-1]["message"])
                self.assertLessEqual(len(events[-1]["message"]), len(want) + 300)

    def test_a_stalled_endpoint_times_out(self):
        self.server.cue(stall=4)
        code, events, _ = self.run_agent(self.config(), env={"VANTREL_CHAT_TIMEOUT_S": "1"})
        self.assertEqual(code, 1)
        self.assertEqual(events[-1]["event"], "error")
        self.assertIn("请求对话模型失败（test-model）", events[-1]["message"])

    def test_a_stream_without_its_end_marker_is_cut_off_and_keeps_its_text(self):
        for lang, want in (("zh", "回答被截断"), ("en", "The answer was cut off"), ("ja", "回答が途中で切れました")):
            with self.subTest(lang=lang):
                self.server.cue(pieces=["前半部分", "的回答"], cut=True)
                code, events, _ = self.run_agent(self.config(ui_lang=lang))
                self.assertEqual(code, 1)
                self.assertEqual("".join(e["content"] for e in events if e["event"] == "delta"), "前半部分的回答")
                self.assertNotIn("done", [e["event"] for e in events])
                self.assertEqual(events[-1]["event"], "error")
                self.assertIn(want, events[-1]["message"])

    def test_keep_alives_do_not_outlast_the_overall_limit(self):
        self.server.cue(pieces=["开头"], keepalive=20)
        started = time.monotonic()
        code, events, _ = self.run_agent(self.config(ui_lang="en"), env={
            "VANTREL_CHAT_TIMEOUT_S": "1", "VANTREL_CHAT_TOTAL_TIMEOUT_S": "2"})
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(code, 1)
        self.assertEqual(events[-1]["event"], "error")
        self.assertIn("overall limit of 2 seconds", events[-1]["message"])
        self.assertIn("开头", "".join(e["content"] for e in events if e["event"] == "delta"))

    def test_a_local_plan_that_is_not_running_is_named_in_plain_words(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        base = f"http://127.0.0.1:{port}/v1"
        vlm = {"api_key": "", "base_url": base, "model": "qwen-local", "provider": "ollama",
               "network_scope": "loopback", "name": "My Ollama"}
        wants = {"zh": "本地方案「My Ollama」（" + base + "）没有在运行",
                 "en": "The local profile \"My Ollama\" (" + base + ") is not running",
                 "ja": "ローカルプロファイル「My Ollama」（" + base + "）は起動していません"}
        for lang, want in wants.items():
            with self.subTest(lang=lang):
                code, events, _ = self.run_agent(self.config(ui_lang=lang, vlm=vlm))
                self.assertEqual(code, 1)
                first, _, detail = events[-1]["message"].partition("\n")
                self.assertIn(want, first)
                self.assertNotIn("Errno", first)
                self.assertIn("Connection refused", detail)

    def test_local_only_refuses_a_public_endpoint_and_sends_nothing(self):
        config = self.config(vlm={"api_key": "k", "base_url": "https://api.example.com/v1", "model": "m",
                                  "provider": "openai"})
        code, events, _ = self.run_agent(config)
        self.assertEqual(code, 1)
        self.assertEqual([e["event"] for e in events], ["error"])
        self.assertIn("未经核心", events[0]["message"])  # the core gave no such endpoint
        self.assertEqual(self.server.count(), 0)

    def test_bad_configuration(self):
        code, out, _ = fx.run_module("core.chat_agent", ["--config-stdin"], "[1]")
        self.assertEqual(fx.json_lines(out), [{"event": "error", "message": "标准输入的配置不是 JSON 对象"}])
        code, events, _ = self.run_agent(self.config(messages=[]))
        self.assertEqual(events, [{"event": "error", "message": "对话消息不能为空"}])


if __name__ == "__main__":
    unittest.main()
