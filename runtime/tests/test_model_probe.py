"""The model probe's host scopes and its answers without a reachable server."""

import json
import os
import subprocess
import sys
import unittest

from core import model_probe
from tests import fixtures as fx

SCRIPT = os.path.join(fx.RUNTIME, "core", "model_probe.py")


class HostScopeTest(unittest.TestCase):
    def test_scopes_and_levels(self):
        cases = [("http://127.0.0.1:11434/v1", "loopback"), ("http://localhost:1234", "loopback"),
                 ("http://[::1]:8000/v1", "loopback"), ("http://127.8.9.1/v1", "loopback"),
                 ("http://10.1.2.3/v1", "private"), ("http://172.20.0.1/v1", "private"),
                 ("http://192.168.1.5:8000", "private"), ("http://gpu.lab.local/v1", "private"),
                 ("http://[fd00::1]/v1", "private"), ("https://api.example.com/v1", "public"),
                 ("http://8.8.8.8/v1", "public"), ("ftp://127.0.0.1/", "invalid"), ("", "invalid"),
                 ("not a url", "invalid")]
        for url, scope in cases:
            with self.subTest(url):
                self.assertEqual(model_probe.host_scope(url), scope)
        self.assertEqual(model_probe.LEVELS["public"], ["saas", "byok"])
        self.assertNotIn("local_only", model_probe.LEVELS["private"])


class ProbeScriptTest(unittest.TestCase):
    def run_probe(self, config):
        proc = subprocess.run([sys.executable, SCRIPT], input=json.dumps(config).encode(), capture_output=True,
                              timeout=60)
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode()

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
                                       "llm_model": "m", "vlm_model": "v", "test_vision": False})
        self.assertEqual(code, 0)
        answer = json.loads(out)
        self.assertEqual((answer["ok"], answer["text_ok"], answer["vision_ok"]), (False, False, None))
        self.assertEqual(answer["allowed_security_levels"], ["local_only", "on_premise", "saas", "byok"])
        self.assertNotIn("secret-k", out)

    def test_bad_configuration(self):
        code, out, err = self.run_probe({"action": "dance"})
        self.assertEqual((code, out), (2, ""))
        self.assertIn("未知的探测动作", err)


if __name__ == "__main__":
    unittest.main()
