"""The case analysis verbs on real database files: rules extraction of dates, persons and
verification points; model extraction, anomaly analysis and the knowledge graph against the
loopback model server; the profile and the term correction."""

import json
import os
import sqlite3
import tempfile
import unittest

from tests import fixtures as fx
from tests.reply_types import reply_faults

CASE = "case_t1"


class AnalysisTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = fx.ModelServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def setUp(self):
        self.server.reset()
        self.tmp = tempfile.TemporaryDirectory()
        self.vault = os.path.join(self.tmp.name, "vault")
        self.db = fx.new_db(self.vault, CASE)
        conn = sqlite3.connect(self.db)
        conn.executescript("""
            INSERT INTO documents (id, case_id, doc_title) VALUES ('doc_a', 'case_t1', '起诉状'),
              ('doc_b', 'case_t1', '空白扫描'), ('doc_x', 'case_t1', '参考文献');
            UPDATE documents SET entity_scope_status = 'excluded' WHERE id = 'doc_x';
            INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('pg_a1', 'case_t1', 'doc_a', 1),
              ('pg_b1', 'case_t1', 'doc_b', 1), ('pg_x1', 'case_t1', 'doc_x', 1);
            INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text, content_markdown) VALUES
              ('blk_1', 'case_t1', 'doc_a', 'pg_a1', 0, '原告：张三，被告：北京某某科技有限公司。2020年3月1日 签订借款合同。', NULL),
              ('blk_2', 'case_t1', 'doc_a', 'pg_a1', 1, '约定利率为[无法辨认]%，落款处有[印章]。', '约定利率为[无法辨认]%'),
              ('blk_3', 'case_t1', 'doc_b', 'pg_b1', 0, '   ', NULL),
              ('blk_4', 'case_t1', 'doc_x', 'pg_x1', 0, '证人：王五', NULL);
        """)
        conn.commit()
        conn.close()

    def tearDown(self):
        self.tmp.cleanup()

    def cli(self, *args, stdin=None):
        if stdin is None:
            return fx.run_cli(self.db, self.vault, *args)
        base = ["--db", self.db, "--vault-root", self.vault]
        return fx.run_module("core.cli", base + list(args), json.dumps(stdin, ensure_ascii=False))

    def config(self, **vlm):
        endpoint = {"provider": "openai_compat", "model": "test-model", "base_url": self.server.base_url,
                    "api_key": "sk-secret", "network_scope": "loopback"}
        endpoint.update(vlm)
        return {"case_id": CASE, "security_level": "local_only", "vlm": endpoint,
                "options": {"thinking": "disabled", "workers": 5}}

    def test_rules_extract_persons_and_verification_points(self):
        code, out, err = self.cli("extract", "--case-id", CASE, "--mode", "rules")
        self.assertEqual(code, 0, err)
        result = json.loads(out)
        self.assertEqual(result["persons"], 2)
        persons = fx.query(self.db, "SELECT name, person_role, first_seen_doc_id FROM entities_persons ORDER BY name")
        self.assertEqual(persons, [("北京某某科技有限公司", "defendant", "doc_a"), ("张三", "plaintiff", "doc_a")])
        items = fx.query(self.db, "SELECT item_category, block_id, page_id, status FROM pending_verifications"
                                  " ORDER BY item_category")
        self.assertEqual(items, [("low_confidence", "blk_2", "pg_a1", "pending"),
                                 ("stamp_overlap", "blk_2", "pg_a1", "pending")])
        # A verdict survives a new run; a mark that is gone drops its pending item.
        conn = sqlite3.connect(self.db)
        conn.execute("UPDATE pending_verifications SET status = 'confirmed' WHERE item_category = 'low_confidence'")
        conn.execute("UPDATE blocks SET content_text = '约定利率为[无法辨认]%。' WHERE id = 'blk_2'")
        conn.execute("UPDATE entities_persons SET person_role = 'witness', role_locked = 1 WHERE name = '张三'")
        conn.commit()
        conn.close()
        code, _, err = self.cli("extract", "--case-id", CASE, "--mode", "rules")
        self.assertEqual(code, 0, err)
        self.assertEqual(fx.query(self.db, "SELECT item_category, status FROM pending_verifications"),
                         [("low_confidence", "confirmed")])
        self.assertEqual(fx.query(self.db, "SELECT person_role FROM entities_persons WHERE name = '张三'"), [("witness",)])

    def test_model_extract_streams_progress_and_writes_events(self):
        self.server.cue(content=json.dumps({
            "events": [{"date": "2020-03-01", "title": "签订借款合同", "summary": "双方签订借款合同", "block_id": "blk_1",
                        "persons": ["张三"]},
                       {"date": "不详", "title": "无日期"}],
            "persons": [{"name": "张三", "role": "plaintiff"}, {"name": "李四", "role": "boss"}]}, ensure_ascii=False),
            times=2)  # both documents with text get this answer
        code, out, err = self.cli("extract", "--case-id", CASE, "--mode", "llm", "--event-stream", "--config-stdin",
                                  stdin=self.config())
        self.assertEqual(code, 0, err)
        lines = fx.json_lines(out)
        self.assertEqual(lines[-1]["done"], lines[-1]["total"])
        self.assertEqual(lines[-1]["total_tokens"], 15 * len(self.server.requests()))
        events = fx.query(self.db, "SELECT event_date_sort, date_precision, event_title, page_id FROM entities_events"
                                   " WHERE id LIKE 'evl_%'")
        self.assertIn(("2020-03-01", "day", "签订借款合同", "pg_a1"), events)
        self.assertEqual(len(self.server.requests()), 2)  # the blank document is not sent
        self.assertEqual(fx.query(self.db, "SELECT person_role FROM entities_persons WHERE name = '李四'"), [("other",)])
        sent = " ".join(json.dumps(r["body"], ensure_ascii=False) for r in self.server.requests())
        self.assertIn("签订借款合同", sent)
        self.assertEqual(self.server.requests()[0]["authorization"], "Bearer sk-secret")

    def test_model_failures_and_the_local_only_gate(self):
        for cue, want in [({"status": 401, "raw": "bad key"}, "模型接口返回错误 HTTP 401: bad key"),
                          ({"status": 429}, "模型接口返回错误 HTTP 429"),
                          ({"raw": "{not json"}, "解析模型响应失败")]:
            with self.subTest(cue=cue):
                self.server.cue(**cue)
                code, _, err = self.cli("extract", "--case-id", CASE, "--mode", "llm", "--config-stdin",
                                        stdin=self.config())
                self.assertEqual(code, 1)
                self.assertIn(want, err.strip().splitlines()[-1])
                self.assertNotIn("sk-secret", err)
        self.server.reset()
        code, _, err = self.cli("analyze", "--case-id", CASE, "--mode", "llm", "--config-stdin",
                                stdin=self.config(base_url="https://api.example.com/v1", network_scope=None))
        self.assertEqual(code, 1)
        self.assertIn("未经核心", err)  # an endpoint the core did not resolve
        self.assertEqual(self.server.count(), 0)

    def test_rules_analysis_records_gaps_and_keeps_verdicts(self):
        self.cli("extract", "--case-id", CASE, "--mode", "rules")
        code, out, err = self.cli("analyze", "--case-id", CASE, "--mode", "rules", "--event-stream")
        self.assertEqual(code, 0, err)
        self.assertTrue(all({"message", "done", "total"} <= set(l) for l in fx.json_lines(out)))
        kinds = fx.query(self.db, "SELECT anomaly_type, detection_mode FROM case_anomalies ORDER BY anomaly_type")
        self.assertEqual(kinds, [("evidence_gap", "rules"), ("procedural_risk", "rules")])
        conn = sqlite3.connect(self.db)
        conn.execute("UPDATE case_anomalies SET status = 'dismissed' WHERE anomaly_type = 'evidence_gap'")
        conn.commit()
        conn.close()
        self.cli("analyze", "--case-id", CASE, "--mode", "rules")
        self.assertEqual(fx.query(self.db, "SELECT status FROM case_anomalies WHERE anomaly_type = 'evidence_gap'"),
                         [("dismissed",)])

    def test_model_analysis(self):
        self.server.cue(content='```json\n{"anomalies": [{"type": "amount_mismatch", "severity": "high", '
                                '"title": "利率前后不一", "description": "两处利率不同", "doc_id": "doc_a"}, '
                                '{"type": "odd", "title": "其他"}]}\n```')
        code, out, err = self.cli("analyze", "--case-id", CASE, "--mode", "llm", "--config-stdin", stdin=self.config())
        self.assertEqual(code, 0, err)
        self.assertEqual(json.loads(out)["anomalies"], 2)
        rows = fx.query(self.db, "SELECT anomaly_type, severity, detection_mode, evidence_refs_json FROM case_anomalies"
                                 " ORDER BY anomaly_type")
        self.assertEqual(rows, [("amount_mismatch", "high", "llm", '[{"doc_id": "doc_a"}]'),
                                ("factual_contradiction", "medium", "llm", "[]")])

    def test_profile_and_term_correction(self):
        self.cli("extract", "--case-id", CASE, "--mode", "rules")
        code, out, err = self.cli("case-profile", "--case-id", CASE)
        self.assertEqual(code, 0, err)
        profile = json.loads(out)
        self.assertEqual(profile["doc_count"], 3)
        self.assertEqual(profile["persons_by_role"]["plaintiff"], ["张三"])
        self.assertEqual(profile["timeline_span"], {"first": "2020-03-01", "last": "2020-03-01"})
        self.assertEqual(reply_faults(profile, "get_case_profile"), [])

        code, out, err = self.cli("correct-term", "--case-id", CASE, stdin={"wrong_text": "[无法辨认]", "correct_text": "12"})
        self.assertEqual(code, 0, err)
        corrected = json.loads(out)
        self.assertEqual(corrected["updated_blocks"], 1)
        self.assertEqual(reply_faults(corrected, "correct_case_term"), [])
        self.assertEqual(fx.query(self.db, "SELECT content_text, content_markdown FROM blocks WHERE id = 'blk_2'"),
                         [("约定利率为12%，落款处有[印章]。", "约定利率为12%")])
        # The substring index follows the correction.
        self.assertEqual(fx.query(self.db, "SELECT COUNT(*) FROM blocks_fts WHERE blocks_fts MATCH '\"利率为12\"'"),
                         [(1,)])
        code, _, err = self.cli("correct-term", "--case-id", CASE, stdin={"wrong_text": "  ", "correct_text": "x"})
        self.assertEqual((code, err.strip()), (1, "待替换的错误文本不能为空"))
        code, _, err = self.cli("case-profile", "--case-id", "case_none")
        self.assertEqual((code, err.strip()), (1, "研究课题不存在: case_none"))

    def test_knowledge_graph_is_kept_until_forced(self):
        self.cli("extract", "--case-id", CASE, "--mode", "rules")
        person = fx.query(self.db, "SELECT id FROM entities_persons WHERE name = '张三'")[0][0]
        self.server.cue(content=json.dumps({"edges": [{"source": person, "target": "doc_a", "relation": "起诉"},
                                                      {"source": person, "target": "ghost", "relation": "x"}]}))
        code, out, err = self.cli("case-graph", "--case-id", CASE, "--config-stdin", stdin=self.config())
        self.assertEqual(code, 0, err)
        graph = json.loads(out)
        self.assertFalse(graph["cached"])
        self.assertEqual({n["kind"] for n in graph["nodes"]}, {"document", "person"})
        self.assertIn({"source": person, "target": "doc_a", "relation": "起诉", "origin": "model"}, graph["edges"])
        self.assertFalse(any(e["target"] == "ghost" for e in graph["edges"]))
        self.assertEqual(reply_faults(graph, "generate_case_graph"), [])
        code, out, _ = self.cli("case-graph", "--case-id", CASE, "--config-stdin", stdin=self.config())
        self.assertTrue(json.loads(out)["cached"])
        self.assertEqual(reply_faults(json.loads(out), "generate_case_graph"), [])
        self.assertEqual(self.server.count(), 1)
        code, out, _ = self.cli("case-graph", "--case-id", CASE, "--config-stdin", "--force", stdin=self.config())
        self.assertFalse(json.loads(out)["cached"])
        self.assertEqual(self.server.count(), 2)


if __name__ == "__main__":
    unittest.main()
