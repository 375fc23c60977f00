#!/usr/bin/env python3
"""A small OpenAI-compatible chat-completions server for tests. Standard library only; listens
on 127.0.0.1 and nowhere else.

Start:  model_server.py [--port N]
It prints one JSON line {"port": N} on standard output when it is ready.

Model calls: POST <any prefix>/chat/completions, with or without "stream": true (server-sent
events: one "data: {chunk}" per piece, a usage chunk, then "data: [DONE]"). Without a cue the
answer depends on the task the system prompt names:
  - page translation (asks for "translations"): every block of the user message comes back as
    "[<target_language>] <markdown>";
  - extraction (asks for "events"), anomaly analysis ("anomalies"), relation graph ("edges"):
    an empty JSON object of that shape;
  - a teach-back (asks for "mastery_score"): a score of 60 with one mastered point;
  - anything else (the research chat): a short answer that cites the first
    "[[cite:...]]" marker found in the messages, or none.

Control (tests):
  POST /_control/reset                 forget the requests and cues
  POST /_control/cue {...}             the next `times` (default 1) model calls answer this:
       status      HTTP status (default 200)
       body        a JSON value sent as the body (any status)
       raw         text sent as the body as it is (malformed JSON, say)
       content     the reply content (chat message or streamed pieces in one)
       pieces      the streamed content pieces, in order
       reasoning   streamed reasoning pieces before the content
       usage       the usage object (default {"prompt_tokens": 10, "completion_tokens": 5,
                   "total_tokens": 15})
       delay       seconds between streamed pieces
       stall       seconds to wait before answering at all (time-out tests)
       hold        seconds to keep a stream open after its pieces, before [DONE]
       keepalive   seconds to send a ": keep-alive" comment line every 0.2 s after the pieces
       cut         true: the stream closes after its pieces, with no finish reason and no [DONE]
  GET  /_control/requests              every model call seen: method, path, authorization,
                                       user_agent, body (parsed JSON, else the raw text)
  GET  /_control/count                 {"count": number of model calls}
  POST .../embeddings                  recorded like a model call; one 3-dimensional vector per
                                       input text
"""
import argparse
import json
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
STATE = {"requests": [], "cues": []}
DEFAULT_USAGE = {"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 15,
                 "prompt_tokens_details": {"cached_tokens": 0}}
CITE = re.compile(r"\[\[cite:[^\]|]+\|\d+\|[^\]]+\]\]")


def take_cue():
    with LOCK:
        if not STATE["cues"]:
            return None
        cue = STATE["cues"][0]
        cue["times"] = cue.get("times", 1) - 1
        if cue["times"] <= 0:
            STATE["cues"].pop(0)
        return dict(cue)


def default_content(body):
    messages = body.get("messages") if isinstance(body, dict) else None
    messages = messages if isinstance(messages, list) else []
    system = " ".join(m.get("content", "") for m in messages
                      if isinstance(m, dict) and m.get("role") == "system" and isinstance(m.get("content"), str))
    if '"translations"' in system:
        user = next((m.get("content") for m in messages if isinstance(m, dict) and m.get("role") == "user"), "{}")
        try:
            doc = json.loads(user)
        except ValueError:
            doc = {}
        lang = doc.get("target_language", "?")
        out = [{"id": b.get("id"), "markdown": f"[{lang}] {b.get('markdown', '')}"}
               for b in doc.get("blocks", []) if isinstance(b, dict)]
        return json.dumps({"translations": out}, ensure_ascii=False)
    if "mastery_score" in system:  # a teach-back, answered in the form it asks for
        return json.dumps({"mastery_score": 60, "mastered_points": ["测试模型的评语"], "logical_leaps": [],
                           "concept_drifts": [], "socratic_questions": []}, ensure_ascii=False)
    for key in ("events", "anomalies", "edges"):
        if f'"{key}"' in system:
            shape = {"events": {"events": [], "persons": []}, "anomalies": {"anomalies": []},
                     "edges": {"nodes": [], "edges": []}}[key]
            return json.dumps(shape)
    text = " ".join(m.get("content", "") for m in messages if isinstance(m, dict) and isinstance(m.get("content"), str))
    found = CITE.search(text)
    cite = found.group(0) if found else ""
    return f"根据检索到的材料{cite}，答案如下：这是测试模型的回答。"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def _send(self, status, payload, content_type="application/json"):
        data = payload if isinstance(payload, bytes) else payload.encode("utf-8")
        try:
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except OSError:
            pass

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n > 0 else b""

    def do_GET(self):
        if self.path == "/_control/requests":
            with LOCK:
                self._send(200, json.dumps({"requests": STATE["requests"]}, ensure_ascii=False))
        elif self.path == "/_control/count":
            with LOCK:
                self._send(200, json.dumps({"count": len(STATE["requests"])}))
        else:
            self._send(404, json.dumps({"error": "not found"}))

    def do_POST(self):
        raw = self._body()
        if self.path == "/_control/reset":
            with LOCK:
                STATE["requests"].clear()
                STATE["cues"].clear()
            return self._send(200, "{}")
        if self.path == "/_control/cue":
            with LOCK:
                STATE["cues"].append(json.loads(raw or b"{}"))
            return self._send(200, "{}")
        if self.path.startswith("/_control/"):
            return self.do_GET()
        embeddings = self.path.split("?")[0].endswith("/embeddings")
        if not embeddings and not self.path.split("?")[0].endswith("/chat/completions"):
            return self._send(404, json.dumps({"error": {"message": "no such route"}}))
        text = raw.decode("utf-8", "replace")
        try:
            body = json.loads(text)
        except ValueError:
            body = None
        with LOCK:
            STATE["requests"].append({
                "method": "POST", "path": self.path,
                "authorization": self.headers.get("Authorization"),
                "user_agent": self.headers.get("User-Agent"),
                "body": body if body is not None else text})
        if embeddings:  # one small vector per input text
            texts = body.get("input") if isinstance(body, dict) else None
            texts = texts if isinstance(texts, list) else [texts]
            return self._send(200, json.dumps({"object": "list", "data": [
                {"object": "embedding", "index": i, "embedding": [1.0, float(i), 0.5]}
                for i in range(len(texts))]}))
        cue = take_cue() or {}
        if cue.get("stall"):
            time.sleep(float(cue["stall"]))
        status = int(cue.get("status", 200))
        if "raw" in cue:
            return self._send(status, cue["raw"])
        if "body" in cue:
            return self._send(status, json.dumps(cue["body"], ensure_ascii=False))
        if status != 200:
            return self._send(status, json.dumps({"error": {"message": f"cued status {status}"}}))
        content = cue.get("content")
        if content is None and not cue.get("pieces"):
            content = default_content(body)
        usage = cue.get("usage", DEFAULT_USAGE)
        if isinstance(body, dict) and body.get("stream"):
            pieces = cue.get("pieces") or [content[i:i + 8] for i in range(0, len(content), 8)]
            return self._stream(cue.get("reasoning") or [], pieces, usage, float(cue.get("delay", 0)),
                                float(cue.get("hold", 0)), float(cue.get("keepalive", 0)), bool(cue.get("cut")))
        reply = {"id": "cmpl-test", "object": "chat.completion", "model": (body or {}).get("model"),
                 "choices": [{"index": 0, "message": {"role": "assistant", "content": content},
                              "finish_reason": "stop"}],
                 "usage": usage}
        return self._send(200, json.dumps(reply, ensure_ascii=False))

    def _stream(self, reasoning, pieces, usage, delay, hold, keepalive=0.0, cut=False):
        try:
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.end_headers()

            def chunk(delta, finish=None, with_usage=None):
                c = {"id": "cmpl-test", "object": "chat.completion.chunk",
                     "choices": [{"index": 0, "delta": delta, "finish_reason": finish}] if delta is not None else []}
                if with_usage is not None:
                    c["usage"] = with_usage
                self.wfile.write(b"data: " + json.dumps(c, ensure_ascii=False).encode("utf-8") + b"\n\n")
                self.wfile.flush()

            for r in reasoning:
                chunk({"reasoning_content": r})
                if delay:
                    time.sleep(delay)
            for p in pieces:
                chunk({"content": p})
                if delay:
                    time.sleep(delay)
            if cut:
                self.close_connection = True
                return
            until = time.monotonic() + keepalive
            while time.monotonic() < until:
                self.wfile.write(b": keep-alive\n\n")
                self.wfile.flush()
                time.sleep(0.2)
            chunk({}, "stop")
            if hold:
                time.sleep(hold)
            chunk(None, with_usage=usage)
            self.wfile.write(b"data: [DONE]\n\n")
            self.wfile.flush()
        except OSError:
            pass  # the client went away


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    sys.stdout.write(json.dumps({"port": server.server_address[1]}) + "\n")
    sys.stdout.flush()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
