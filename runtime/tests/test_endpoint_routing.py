"""The sidecar sends a project's text only to the endpoint the core gave it: never to a URL it
was not given, never through a proxy of the environment for a loopback endpoint, and never on
to where a redirect points."""

import http.server
import json
import os
import socket
import tempfile
import threading
import unittest
import urllib.error
import urllib.request
from unittest import mock

from core import embed as embed_mod
from core import llm, model_client
from core.store import UserError
from tests import fixtures as fx

CASE = "case_route"
PUBLIC_NAME = "models.example.test"  # resolved to 127.0.0.1 inside this process only


class Recorder:
    """A loopback HTTP server that notes every request. As an endpoint it answers embeddings and
    chat completions; as a proxy (or with `status`) it answers that status; with `redirect_to`
    it answers 307 towards that URL."""

    def __init__(self, status=200, redirect_to=None):
        self.requests = []
        rec = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length) if length else b""
                rec.requests.append({"method": self.command, "path": self.path,
                                     "host": self.headers.get("Host"), "body": raw.decode("utf-8", "replace")})
                if redirect_to:
                    self.send_response(307)
                    self.send_header("Location", redirect_to)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if status != 200:
                    payload = b'{"error": "recorded"}'
                elif self.path.endswith("/embeddings"):
                    texts = json.loads(raw or b"{}").get("input") or []
                    payload = json.dumps({"data": [{"index": i, "embedding": [1.0, float(i), 0.5]}
                                                   for i in range(len(texts))]}).encode()
                else:
                    payload = json.dumps({"choices": [{"message": {"content": '{"ok": true}'}}],
                                          "usage": {"total_tokens": 3}}).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

            do_GET = do_POST = _answer

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}/v1"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


_real_getaddrinfo = socket.getaddrinfo


def _test_resolver(host, *args, **kwargs):
    if host == PUBLIC_NAME:
        host = "127.0.0.1"
    return _real_getaddrinfo(host, *args, **kwargs)


class Routing(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.vault = os.path.join(self.tmp.name, "vault")
        self.db = fx.new_db(self.vault, CASE)
        conn = __import__("sqlite3").connect(self.db)
        conn.execute("INSERT INTO documents (id, case_id, doc_title) VALUES ('doc_r', ?, 'R')", (CASE,))
        conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num) VALUES ('pg_r', ?, 'doc_r', 1)", (CASE,))
        conn.executemany("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text) "
                         "VALUES (?, ?, 'doc_r', 'pg_r', ?, ?)",
                         [("blk_r1", CASE, 1, "受访者的机密陈述"), ("blk_r2", CASE, 2, "第二段机密文本")])
        conn.commit()
        conn.close()
        self.server = Recorder()
        self.proxy = Recorder(status=502)
        self.addCleanup(self.server.close)
        self.addCleanup(self.proxy.close)
        self.addCleanup(self.tmp.cleanup)

    def proxy_env(self):
        url = f"http://127.0.0.1:{self.proxy.port}"
        return {"http_proxy": url, "HTTP_PROXY": url, "https_proxy": url, "HTTPS_PROXY": url,
                "all_proxy": url, "ALL_PROXY": url, "no_proxy": "", "NO_PROXY": ""}

    def embed_cli(self, base_url, stdin=None, env=None):
        args = ["embed", "--case-id", CASE, "--provider", "openai_compatible", "--model", "emb-1",
                "--base-url", base_url]
        if stdin is not None:
            args.append("--config-stdin")
        return fx.run_cli(self.db, self.vault, *args, stdin=stdin, env=env)

    def test_embed_refuses_an_endpoint_the_core_did_not_give(self):
        public = f"http://{PUBLIC_NAME}:{self.server.port}/v1"
        cases = [
            ("no configuration", self.server.url, None),
            ("a key only", self.server.url, {"api_key": "k"}),
            ("no scope", self.server.url, {"api_key": "k", "base_url": self.server.url, "model": "emb-1"}),
            ("a scope the core never answers", self.server.url,
             {"base_url": self.server.url, "model": "emb-1", "network_scope": "lan"}),
            ("another URL than the one given", public,
             {"base_url": self.server.url, "model": "emb-1", "network_scope": "loopback"}),
            ("another model than the one given", self.server.url,
             {"base_url": self.server.url, "model": "emb-2", "network_scope": "loopback"}),
        ]
        for title, url, stdin in cases:
            with self.subTest(title):
                code, out, err = self.embed_cli(url, stdin)
                self.assertEqual(code, 1, out)
                self.assertIn("未经核心", err)
        self.assertEqual(self.server.requests, [])
        self.assertEqual(fx.query(self.db, "SELECT COUNT(*) FROM block_vectors"), [(0,)])

    def test_embed_to_the_given_loopback_endpoint_uses_no_proxy(self):
        given = {"api_key": "sk-e", "base_url": self.server.url, "model": "emb-1", "network_scope": "loopback"}
        code, out, err = self.embed_cli(self.server.url, given, env=self.proxy_env())
        self.assertEqual(code, 0, err)
        self.assertEqual(json.loads(out)["indexed_blocks"], 2)
        self.assertEqual(len(self.server.requests), 1)
        self.assertEqual(self.proxy.requests, [])

    def test_model_clients_use_no_proxy_for_loopback_and_the_proxy_for_public(self):
        calls = {
            "model_client": lambda block: model_client.chat(model_client.endpoint_from(block), "s", "u"),
            "llm.complete": lambda block: llm.complete(block, "s", "u"),
            "llm.ask_json": lambda block: llm.ask_json(llm.endpoint_of({"vlm": block}), "s", "u"),
            "embed": lambda block: embed_mod._endpoint_vectors({**block, "model": "emb-1"}, ["x"]),
        }
        with mock.patch.dict(os.environ, self.proxy_env()), mock.patch("socket.getaddrinfo", _test_resolver):
            for name, run in calls.items():
                with self.subTest(name):
                    before = len(self.server.requests)
                    run({"base_url": self.server.url, "model": "m", "api_key": "k", "network_scope": "loopback"})
                    self.assertEqual(len(self.server.requests), before + 1)
                    self.assertEqual(self.proxy.requests, [])
            # The proxy in the environment is live: a public endpoint goes through it.
            public = {"base_url": f"http://{PUBLIC_NAME}:{self.server.port}/v1", "model": "m", "api_key": "k",
                      "network_scope": "public"}
            with self.assertRaises((UserError, llm.ModelError)):
                calls["llm.complete"](public)
            self.assertEqual(len(self.proxy.requests), 1)
            self.assertIn(PUBLIC_NAME, self.proxy.requests[0]["path"])

    def test_a_public_looking_name_not_given_by_the_core_gets_nothing(self):
        block = {"base_url": f"http://{PUBLIC_NAME}:{self.server.port}/v1", "model": "m", "api_key": "k"}
        with mock.patch("socket.getaddrinfo", _test_resolver):
            for name, run in {
                "drafts and teach-back": lambda: model_client.endpoint_from(block),
                "organizer": lambda: llm.endpoint_of({"vlm": block}),
                "analysis": lambda: llm.complete(block, "s", "u"),
                "embed": lambda: embed_mod._given_endpoint(block, block["base_url"], "m"),
            }.items():
                with self.subTest(name):
                    with self.assertRaises((UserError, llm.ModelError)) as ctx:
                        run()
                    self.assertIn("未经核心", str(ctx.exception))
        self.assertEqual(self.server.requests, [])

    def test_no_redirect_is_followed(self):
        target = Recorder()
        self.addCleanup(target.close)
        bouncer = Recorder(redirect_to=target.url + "/chat/completions")
        self.addCleanup(bouncer.close)
        block = {"base_url": bouncer.url, "model": "m", "api_key": "k", "network_scope": "loopback"}
        for name, run in {
            "model_client": lambda: model_client.chat(model_client.endpoint_from(block), "s", "u"),
            "llm.complete": lambda: llm.complete(block, "s", "u"),
            "embed": lambda: embed_mod._endpoint_vectors(block, ["x"]),
        }.items():
            with self.subTest(name):
                with self.assertRaises((UserError, llm.ModelError)):
                    run()
        self.assertEqual(len(bouncer.requests), 3)
        self.assertEqual(target.requests, [])

    def test_the_opener_reaches_only_the_endpoint_it_was_given(self):
        other = Recorder()
        self.addCleanup(other.close)
        block = {"base_url": self.server.url + "/", "network_scope": "loopback"}
        urls = [other.url + "/chat/completions",                                  # another port
                f"http://localhost:{self.server.port}/v1/chat/completions",       # another host name
                f"http://{PUBLIC_NAME}:{self.server.port}/v1/chat/completions",   # a public-looking one
                f"https://127.0.0.1:{self.server.port}/v1/chat/completions"]      # another scheme
        with mock.patch("socket.getaddrinfo", _test_resolver):
            for url in urls:
                with self.subTest(url):
                    req = urllib.request.Request(url, data=b"{}", method="POST")
                    with self.assertRaises(urllib.error.URLError) as ctx:
                        llm.opener(block).open(req, timeout=5)
                    self.assertIn("未经核心", str(ctx.exception.reason))
            for broken in ({"network_scope": "loopback"}, {"base_url": "not a url", "network_scope": "loopback"}):
                with self.subTest(broken=broken):
                    req = urllib.request.Request(self.server.url + "/chat/completions", data=b"{}", method="POST")
                    with self.assertRaises(urllib.error.URLError):
                        llm.opener(broken).open(req, timeout=5)
        self.assertEqual(self.server.requests, [])
        self.assertEqual(other.requests, [])
        # The URL given is reached, its path and query as the caller builds them.
        with llm.opener(block).open(urllib.request.Request(self.server.url + "/embeddings?x=1", data=b'{"input": []}',
                                                           method="POST"), timeout=5) as resp:
            self.assertEqual(resp.status, 200)
        self.assertEqual(len(self.server.requests), 1)

    def test_no_host_rule_is_left_in_the_sidecar(self):
        self.assertFalse(hasattr(llm, "host_scope"))
        for module in ("llm.py", "model_client.py", "embed.py", "model_probe.py", "chat_agent.py", "asr.py",
                       "live_companion.py"):
            with open(os.path.join(fx.RUNTIME, "core", module), encoding="utf-8") as f:
                source = f.read()
            with self.subTest(module):
                self.assertNotIn("ipaddress", source)
                self.assertNotIn("def host_scope", source)


if __name__ == "__main__":
    unittest.main()
