"""A loopback OpenAI-compatible chat endpoint for tests: records each request and answers with
the scripted replies in turn (the last one repeats)."""

import http.server
import json
import threading
import time


class ModelServer:
    def __init__(self, replies=None, status=200, delay_s=0.0):
        self.replies = list(replies or ["{}"])
        self.status = status
        self.delay_s = delay_s
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = json.loads(self.rfile.read(length) or b"{}")
                server.requests.append({"path": self.path, "auth": self.headers.get("Authorization"),
                                        "body": body})
                if server.delay_s:
                    time.sleep(server.delay_s)
                index = min(len(server.requests) - 1, len(server.replies) - 1)
                content = server.replies[index]
                data = json.dumps({"id": "x", "object": "chat.completion", "model": body.get("model"),
                                   "choices": [{"index": 0, "message": {"role": "assistant", "content": content},
                                                "finish_reason": "stop"}],
                                   "usage": {"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 15}})
                raw = data.encode("utf-8") if server.status == 200 else b'{"error": "boom"}'
                try:
                    self.send_response(server.status)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(raw)))
                    self.end_headers()
                    self.wfile.write(raw)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.httpd.server_address[1]}/v1"

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()

    def block(self, key="sk-test-secret-123", model="m-test"):
        return {"provider": "openai_compatible", "model": model, "llm_model": model, "base_url": self.base_url,
                "api_key": key, "network_scope": "loopback"}
