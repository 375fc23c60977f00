"""The model probe's answers without a reachable server, and its use of the core's scopes."""

import http.server
import json
import os
import subprocess
import sys
import threading
import unittest
from unittest import mock

from core import model_probe
from tests import fixtures as fx
from tests.model_server import ModelServer
from tests.reply_types import reply_faults

SCRIPT = os.path.join(fx.RUNTIME, "core", "model_probe.py")


TABLE = os.path.join(os.path.dirname(fx.RUNTIME), "tests", "data", "error_kinds.json")


class FailureKindsTest(unittest.TestCase):
    def test_each_kind_of_the_probe_is_in_the_shared_table_with_its_text(self):
        with open(TABLE, encoding="utf-8") as f:
            table = {k["kind"]: k for k in json.load(f)["kinds"] if k["kind"].startswith("probe.")}
        self.assertEqual(sorted(table), sorted(model_probe.WORDS))
        for kind, sample in table.items():
            fields = dict(sample["fields"])
            detail = fields.pop("detail", "")
            failure = model_probe._failure(kind, detail, **fields)
            self.assertEqual((failure["text"], failure["fields"]), (sample["zh"], sample["fields"]), kind)

    def test_a_missing_model_and_a_bad_address_are_kinds(self):
        answer = model_probe.test({"base_url": "x", "network_scope": "invalid"})
        self.assertEqual(answer["text_error_kind"], "probe.bad_endpoint")
        answer = model_probe.test({"base_url": "http://127.0.0.1:9/v1", "network_scope": "loopback",
                                   "vlm_model": "", "test_vision": True})
        self.assertEqual((answer["text_error_kind"], answer["vision_error_kind"]),
                         ("probe.no_model", "probe.no_vision_model"))
        self.assertEqual(answer["summary"], "连接失败：未填写模型名称")


class NoHostRuleTest(unittest.TestCase):
    def test_the_probe_keeps_no_host_rule(self):
        self.assertFalse(hasattr(model_probe, "host_scope"))
        self.assertFalse(hasattr(model_probe, "LEVELS"))


class ProbeScriptTest(unittest.TestCase):
    def run_probe(self, config, env=None):
        proc = subprocess.run([sys.executable, SCRIPT], input=json.dumps(config).encode(), capture_output=True,
                              timeout=60, env=dict(os.environ, **(env or {})))
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode()

    def test_the_probe_never_goes_through_a_proxy_of_the_environment(self):
        with ModelServer() as server, ModelServer(status=502) as proxy:
            url = proxy.base_url[:-len("/v1")]
            env = {n: url for n in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")}
            env.update(no_proxy="", NO_PROXY="")
            for scope in ("loopback", "public"):  # whatever the core says, the probe asks directly
                with self.subTest(scope=scope):
                    code, out, err = self.run_probe(
                        {"action": "test", "base_url": server.base_url, "api_key": "k", "llm_model": "m",
                         "vlm_model": "", "test_vision": False, "network_scope": scope,
                         "allowed_security_levels": ["byok"]}, env=env)
                    self.assertEqual(code, 0, err)
                    self.assertTrue(json.loads(out)["text_ok"], out)
                    self.assertEqual(reply_faults(json.loads(out), "test_model_profile"), [])
            self.assertEqual(len(server.requests), 2)
            self.assertEqual(proxy.requests, [])

    def test_invalid_url_answers_without_connecting(self):
        code, out, _ = self.run_probe({"action": "test", "base_url": "notaurl", "api_key": "secret-k",
                                       "llm_model": "", "vlm_model": "v", "test_vision": True})
        self.assertEqual(code, 0)
        answer = json.loads(out)
        self.assertFalse(answer["ok"])
        self.assertEqual(answer["allowed_security_levels"], [])
        self.assertNotIn("secret-k", out)

    def test_closed_port_is_a_failed_test_not_an_error(self):
        code, out, _ = self.run_probe({"action": "test", "base_url": "http://127.0.0.1:9/v1", "api_key": "secret-k",
                                       "llm_model": "m", "vlm_model": "v", "test_vision": False,
                                       "network_scope": "loopback",
                                       "allowed_security_levels": ["local_only", "on_premise", "saas", "byok"]})
        self.assertEqual(code, 0)
        answer = json.loads(out)
        self.assertEqual((answer["ok"], answer["text_ok"], answer["vision_ok"]), (False, False, None))
        self.assertEqual(answer["allowed_security_levels"], ["local_only", "on_premise", "saas", "byok"])
        self.assertNotIn("secret-k", out)
        # A refused connection is a kind; the system's own text is the detail line's alone.
        self.assertEqual(answer["text_error_kind"], "probe.unreachable")
        detail = answer["text_error_fields"]["detail"]
        self.assertIn("refused", detail.lower())
        self.assertEqual(answer["text_error"], "无法连接端点\n详情：" + detail)
        self.assertEqual(answer["summary"], "连接失败：无法连接端点")
        self.assertEqual(reply_faults(answer, "test_model_profile"), [])

    def test_a_url_without_the_cores_scope_is_not_contacted(self):
        with ModelServer() as server:
            for extra in ({}, {"network_scope": "invalid"}, {"network_scope": "elsewhere"}):
                with self.subTest(extra=extra):
                    config = {"action": "test", "base_url": server.base_url, "api_key": "k", "llm_model": "m",
                              "vlm_model": "", "test_vision": False, "allowed_security_levels": ["byok"]}
                    config.update(extra)
                    code, out, _ = self.run_probe(config)
                    self.assertEqual(code, 0)
                    answer = json.loads(out)
                    self.assertFalse(answer["ok"])
                    self.assertEqual(answer["allowed_security_levels"], [])
            code, out, _ = self.run_probe({"action": "discover", "custom_base_url": server.base_url,
                                           "custom_api_key": ""})
            self.assertEqual(code, 0)
            self.assertFalse(json.loads(out)["endpoints"][0]["reachable"])
            self.assertEqual(reply_faults(json.loads(out), "discover_local_models"), [])
            self.assertEqual(server.requests, [])

    def test_bad_configuration(self):
        code, out, err = self.run_probe({"action": "dance"})
        self.assertEqual((code, out), (2, ""))
        self.assertIn("未知的探测动作", err)


class _ModelList(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/api/tags":
            doc = {"models": [{"name": "qwen2.5-vl:7b", "size": 5 * 1024 * 1024}, {"name": "llama3"}]}
        elif self.path == "/v1/models":
            doc = {"data": [{"id": "m-text"}, {"id": "m-vision"}]}
        else:
            self.send_response(404)
            self.end_headers()
            return
        body = json.dumps(doc).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class DiscoveryTest(unittest.TestCase):
    def test_a_discovery_of_servers_with_models_is_the_reply_the_table_names(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _ModelList)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            url = f"http://127.0.0.1:{server.server_address[1]}/v1"
            with mock.patch.object(model_probe, "LOCAL_SERVERS", [("Ollama", "ollama", url)]):
                answer = model_probe.discover({"custom_base_url": url, "custom_api_key": "",
                                               "custom_network_scope": "loopback"})
        finally:
            server.shutdown()
            server.server_close()
        custom, ollama = answer["endpoints"]
        self.assertEqual([m["id"] for m in custom["models"]], ["m-text", "m-vision"])
        self.assertEqual(ollama["models"][0], {"id": "qwen2.5-vl:7b", "is_vision_hint": True, "size_mb": 5.0})
        self.assertEqual(reply_faults(answer, "discover_local_models"), [])


if __name__ == "__main__":
    unittest.main()
