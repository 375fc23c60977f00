#!/usr/bin/env python3
"""A stand-in for the maker's online service, for tests: sign-in with e-mailed codes, account
sync and renewal, diagnostics upload, release check, package mirror and an OpenAI-compatible
chat endpoint under /v1/llm. Standard library only; listens on 127.0.0.1.

Start:  maker_stand_in.py [--port N] [--https --cert PEM --key PEM]
It prints one JSON line {"port": N} on standard output when it is ready.

Control (tests):
  POST /_control/reset                    forget everything
  POST /_control/cue {path, status, body | raw, content_type, stall, drop, times}
                                          the next `times` requests to `path` get this answer
  POST /_control/set {country, token_ttl, release, require_auth_for_llm}
  POST /_control/file {name, path, truncate_at, content_length, stall_after, stall_seconds, pad_to}
    (stall_after: bytes sent before the transfer stops moving for stall_seconds; pad_to: the
    total sent, zero bytes after the file)
                                          serve a local file under /files/<name>
  POST /_control/expire_tokens            every issued access token is refused from now on
  GET  /_control/mail?email=...           the last code "e-mailed" to the address
  GET  /_control/requests                 every request seen (method, path, authorization, body)
"""
import argparse
import base64
import json
import os
import random
import secrets
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

LOCK = threading.Lock()


def fresh_state():
    return {
        "codes": {},
        "access": {},  # token -> email
        "refresh": {},  # token -> email
        "cues": {},
        "requests": [],
        "country": "US",
        "token_ttl": 3600,
        "release": None,
        "files": {},
        "require_auth_for_llm": True,
    }


STATE = fresh_state()


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def make_jwt(email, exp):
    head = b64url(json.dumps({"alg": "none", "typ": "JWT"}).encode())
    body = b64url(json.dumps({"sub": email, "exp": exp, "n": secrets.token_hex(4)}).encode())
    return f"{head}.{body}.{b64url(secrets.token_bytes(8))}"


def new_session(email):
    exp = int(time.time()) + int(STATE["token_ttl"])
    access = make_jwt(email, exp)
    refresh = "vtrft_" + secrets.token_hex(16)
    STATE["access"][access] = (email, exp)
    STATE["refresh"][refresh] = email
    return {"access_token": access, "refresh_token": refresh}


def account_of(email):
    return {"email": email, "plan": "scholar", "quota_left": 1000}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "StandIn/1.0"

    def log_message(self, *args):
        pass

    # ---- plumbing -------------------------------------------------------------------------

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def send_json(self, status, obj, extra_headers=None):
        data = json.dumps(obj, ensure_ascii=False).encode()
        self.send_raw(status, data, "application/json", extra_headers)

    def send_raw(self, status, data, content_type, extra_headers=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for k, v in (extra_headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def bearer(self):
        auth = self.headers.get("Authorization") or ""
        return auth[7:] if auth.startswith("Bearer ") else None

    def take_cue(self, path):
        with LOCK:
            queue = STATE["cues"].get(path) or []
            if not queue:
                return None
            cue = queue[0]
            cue["times"] = cue.get("times", 1) - 1
            if cue["times"] <= 0:
                queue.pop(0)
            return dict(cue)

    def play_cue(self, cue):
        if cue.get("stall"):
            time.sleep(float(cue["stall"]))
        if cue.get("drop"):
            self.close_connection = True
            try:
                self.connection.shutdown(2)
            except OSError:
                pass
            return
        status = int(cue.get("status", 200))
        if "raw" in cue:
            self.send_raw(status, cue["raw"].encode(), cue.get("content_type", "text/html"))
        else:
            self.send_json(status, cue.get("body", {}))

    def record(self, body):
        with LOCK:
            STATE["requests"].append({
                "method": self.command,
                "path": urlparse(self.path).path,
                "query": urlparse(self.path).query,
                "authorization": self.headers.get("Authorization"),
                "user_agent": self.headers.get("User-Agent"),
                "body": body.decode("utf-8", "replace"),
            })

    # ---- entry points ---------------------------------------------------------------------

    def do_GET(self):
        self.handle_any(b"")

    def do_POST(self):
        self.handle_any(self.read_body())

    def handle_any(self, body):
        url = urlparse(self.path)
        path = url.path
        if path.startswith("/_control/"):
            return self.control(path, url, body)
        self.record(body)
        cue = self.take_cue(path)
        if cue is not None:
            return self.play_cue(cue)
        try:
            payload = json.loads(body) if body else {}
        except ValueError:
            payload = {}
        routes = {
            "/cdn-cgi/trace": self.trace,
            "/v1/health": lambda p: self.send_json(200, {"ok": True}),
            "/v1/auth/send-otp": self.send_otp,
            "/v1/auth/verify-otp": self.verify_otp,
            "/v1/account/sync": self.sync,
            "/v1/auth/refresh": self.refresh,
            "/v1/telemetry/batch": lambda p: self.send_json(200, {"ok": True, "accepted": len(p.get("events", []))}),
            "/v1/releases/latest": self.release,
            "/v1/llm/chat/completions": self.chat,
            "/v1/llm/models": lambda p: self.send_json(200, {"data": [{"id": "vantrel-academic"}]}),
        }
        if path in routes:
            return routes[path](payload)
        if path.startswith("/files/"):
            return self.serve_file(path[len("/files/"):])
        self.send_json(404, {"ok": False, "message": "not found"})

    def trace(self, _):
        self.send_raw(200, f"fl=1\nip=127.0.0.1\nloc={STATE['country']}\n".encode(), "text/plain")

    def send_otp(self, p):
        email = p.get("email", "")
        if "@" not in email:
            return self.send_json(400, {"ok": False, "message": "邮箱格式不正确"})
        code = f"{random.randint(0, 999999):06d}"
        with LOCK:
            STATE["codes"][email] = code
        self.send_json(200, {"ok": True})

    def verify_otp(self, p):
        email, code = p.get("email", ""), p.get("token", "")
        with LOCK:
            good = STATE["codes"].get(email) == code and code != ""
            if good:
                STATE["codes"].pop(email, None)
                session = new_session(email)
        if not good:
            return self.send_json(400, {"ok": False, "message": "验证码错误或已过期"})
        self.send_json(200, {"ok": True, "session": session, "account": account_of(email)})

    def session_email(self):
        entry = STATE["access"].get(self.bearer() or "")
        if entry is None or entry[1] < time.time():
            return None, None
        return entry

    def sync(self, p):
        with LOCK:
            email, exp = self.session_email()
            # A session close to its end is renewed with the sync.
            session = new_session(email) if email and exp - time.time() <= 120 else None
        if email is None:
            return self.send_json(401, {"ok": False, "message": "登录会话已过期"})
        reply = {"ok": True, "account": account_of(email)}
        if session:
            reply["session"] = session
        self.send_json(200, reply)

    def refresh(self, p):
        with LOCK:
            email = STATE["refresh"].pop(p.get("refresh_token", ""), None)
            session = new_session(email) if email else None
        if session is None:
            return self.send_json(401, {"ok": False, "message": "刷新令牌无效"})
        self.send_json(200, {"ok": True, "session": session, "account": account_of(email)})

    def release(self, _):
        rel = STATE["release"]
        if rel is None:
            return self.send_json(404, {"ok": False})
        self.send_json(200, rel)

    def chat(self, p):
        with LOCK:
            email, _ = self.session_email()
        if STATE["require_auth_for_llm"] and email is None:
            return self.send_json(401, {"error": {"message": "invalid token"}})
        last = (p.get("messages") or [{}])[-1].get("content", "")
        self.send_json(200, {
            "id": "chatcmpl-standin",
            "object": "chat.completion",
            "model": p.get("model", "vantrel-academic"),
            "choices": [{"index": 0, "finish_reason": "stop",
                         "message": {"role": "assistant", "content": f"echo: {last}"}}],
            "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2},
        })

    def serve_file(self, name):
        spec = STATE["files"].get(name)
        if spec is None:
            return self.send_json(404, {"ok": False})
        size = os.path.getsize(spec["path"])
        send = min(size, spec.get("truncate_at", size))
        length = spec.get("content_length", size)
        self.send_response(200)
        self.send_header("Content-Type", "application/gzip")
        if length is not None and length >= 0:
            self.send_header("Content-Length", str(length))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        stall_after = spec.get("stall_after")
        sent = 0
        with open(spec["path"], "rb") as f:
            left = send
            while left > 0:
                step = min(1 << 20, left)
                if stall_after is not None and sent < stall_after:
                    step = min(step, stall_after - sent)
                chunk = f.read(step)
                if not chunk:
                    break
                self.wfile.write(chunk)
                left -= len(chunk)
                sent += len(chunk)
                if stall_after is not None and sent == stall_after:
                    self.wfile.flush()
                    time.sleep(float(spec.get("stall_seconds", 30)))
                    self.close_connection = True
                    return
        pad = spec.get("pad_to", 0) - sent
        while pad > 0:
            chunk = b"\0" * min(1 << 16, pad)
            try:
                self.wfile.write(chunk)
            except OSError:
                return
            pad -= len(chunk)
        if send < (length if length is not None and length >= 0 else send):
            self.close_connection = True

    # ---- control --------------------------------------------------------------------------

    def control(self, path, url, body):
        p = json.loads(body) if body else {}
        with LOCK:
            if path == "/_control/reset":
                STATE.clear()
                STATE.update(fresh_state())
            elif path == "/_control/cue":
                STATE["cues"].setdefault(p["path"], []).append(p)
            elif path == "/_control/set":
                for k in ("country", "token_ttl", "release", "require_auth_for_llm"):
                    if k in p:
                        STATE[k] = p[k]
            elif path == "/_control/file":
                STATE["files"][p["name"]] = p
            elif path == "/_control/expire_tokens":
                STATE["access"].clear()
            elif path == "/_control/mail":
                email = parse_qs(url.query).get("email", [""])[0]
                return self.send_json(200, {"code": STATE["codes"].get(email)})
            elif path == "/_control/requests":
                return self.send_json(200, {"requests": STATE["requests"]})
            else:
                return self.send_json(404, {"ok": False})
        self.send_json(200, {"ok": True})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--https", action="store_true")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    args = ap.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    if args.https:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    # Ends with its parent: standard input closing is the signal.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
