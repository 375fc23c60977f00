"""HTTP transports of the MCP server: Streamable HTTP at /mcp and the older SSE transport at
/sse (events) with /messages (posts).

Every request is checked in this order: the peer (loopback only, or private-network peers in
LAN mode), the Host and Origin headers (the loopback names, in LAN mode also this machine's
addresses: a page on another site that rebinds its name to this machine is refused), the
bearer token (the Authorization header, or the "token" URL parameter of entries that cannot
send headers), then the size of the body. Each request leaves one audit line, refused ones too;
the line never holds a token, a header, a URL query or a tool argument.

A connection that has not yet shown the token costs a thread and a descriptor and proves
nothing: there are at most MAX_UNTRUSTED of them in all and MAX_UNTRUSTED_PER_PEER from one
peer, each is closed when it has shown no token within UNTRUSTED_SECONDS, and a new connection
over a bound closes the oldest silent one of the peer that holds the most, so that a flood of
silent connections never keeps a real client's next call from being answered.
"""

import collections

import datetime
import hmac
import ipaddress
import json
import os
import queue
import socket
import threading
import time
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from core import mcp_protocol

MAX_BODY = mcp_protocol.MAX_MESSAGE_BYTES
# What of a refused body is read away before the connection closes, and for how long at most.
DISCARD_SECONDS = 3.0
DISCARD_BYTES = 64 << 20
MAX_UNTRUSTED = 64
MAX_UNTRUSTED_PER_PEER = 32
UNTRUSTED_SECONDS = 10.0
SSE_KEEPALIVE_SECONDS = 15
LOOPBACK_NAMES = {"127.0.0.1", "localhost", "::1"}


def _now_ts():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds").replace(
        "+00:00", "Z")


class Audit:
    """Appends one JSON line per request with a single write on an O_APPEND descriptor."""

    def __init__(self, path):
        self.fd = None
        if path:
            try:
                os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
                self.fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o600)
            except OSError:
                self.fd = None

    def write(self, client_ip, method, status, started, ok, tool_name=None, case_id=None, note=None):
        if self.fd is None:
            return
        line = json.dumps({
            "ts": _now_ts(), "client_ip": client_ip, "method": method, "tool_name": tool_name,
            "case_id": case_id, "ok": bool(ok), "status_code": int(status),
            "elapsed_ms": max(0, int((time.monotonic() - started) * 1000)), "note": note,
        }, ensure_ascii=False) + "\n"
        try:
            os.write(self.fd, line.encode("utf-8"))
        except OSError:
            pass


def machine_addresses():
    """Names and addresses this machine answers to on the local network."""
    names = set()
    try:
        host = socket.gethostname()
        names.update({host.lower(), host.lower() + ".local"})
        for info in socket.getaddrinfo(host, None):
            names.add(info[4][0].lower())
    except OSError:
        pass
    for dest in ("192.0.2.1", "10.255.255.254", "8.8.8.8"):
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.connect((dest, 80))
                names.add(s.getsockname()[0])
        except OSError:
            continue
    return names


def _host_name(value):
    """The host part of a Host header value ("[::1]:8766" -> "::1"), lower-cased."""
    value = (value or "").strip().lower()
    if not value:
        return ""
    if value.startswith("["):
        end = value.find("]")
        return value[1:end] if end > 0 else ""
    if value.count(":") == 1:
        return value.split(":", 1)[0]
    return value


def _peer_allowed(ip_text, allow_lan):
    try:
        ip = ipaddress.ip_address(ip_text)
    except ValueError:
        return False
    if getattr(ip, "ipv4_mapped", None):
        ip = ip.ipv4_mapped
    if ip.is_loopback:
        return True
    return allow_lan and (ip.is_private or ip.is_link_local) and not ip.is_unspecified


class SseSessions:
    def __init__(self):
        self.lock = threading.Lock()
        self.queues = {}

    def open(self):
        sid = uuid.uuid4().hex
        q = queue.Queue()
        with self.lock:
            self.queues[sid] = q
        return sid, q

    def get(self, sid):
        with self.lock:
            return self.queues.get(sid)

    def close(self, sid):
        with self.lock:
            self.queues.pop(sid, None)


def _close_now(sock):
    """Ends a connection from another thread: the handler reading it sees its end at once."""
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


class UntrustedConnections:
    """The connections that have not yet shown the token, oldest first, with their peers and
    deadlines. `close` ends a connection (a test may count the calls)."""

    def __init__(self, limit=MAX_UNTRUSTED, per_peer=MAX_UNTRUSTED_PER_PEER,
                 seconds=UNTRUSTED_SECONDS, close=_close_now, clock=time.monotonic):
        self.limit, self.per_peer, self.seconds = limit, per_peer, seconds
        self._close, self._clock = close, clock
        self._lock = threading.Lock()
        self._conns = collections.OrderedDict()  # connection -> (peer, deadline)
        self._peers = collections.Counter()

    def _drop(self, conn):
        peer, _ = self._conns.pop(conn)
        self._peers[peer] -= 1
        if not self._peers[peer]:
            del self._peers[peer]

    def _oldest_of(self, peer):
        return next(c for c, (p, _) in self._conns.items() if p == peer)

    def admit(self, conn, peer):
        """Counts a new connection, first making room by closing the oldest silent ones."""
        victims = []
        with self._lock:
            while self._peers[peer] >= self.per_peer:
                victims.append(self._oldest_of(peer))
                self._drop(victims[-1])
            while len(self._conns) >= self.limit:
                busiest = self._peers.most_common(1)[0][0]
                victims.append(self._oldest_of(busiest))
                self._drop(victims[-1])
            self._conns[conn] = (peer, self._clock() + self.seconds)
            self._peers[peer] += 1
        for v in victims:
            self._close(v)

    def trusted(self, conn):
        """The connection showed the token: it no longer counts."""
        with self._lock:
            if conn in self._conns:
                self._drop(conn)

    gone = trusted

    def expire(self):
        """Closes the connections past their deadline; answers how many."""
        now = self._clock()
        with self._lock:
            late = [c for c, (_, deadline) in self._conns.items() if deadline <= now]
            for c in late:
                self._drop(c)
        for c in late:
            self._close(c)
        return len(late)

    def __len__(self):
        with self._lock:
            return len(self._conns)


class McpHttpServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # The kernel's queue of connections not yet accepted: a short one turns a burst into
    # connection attempts retried a second later.
    request_queue_size = 512

    def __init__(self, host, port, token, allow_lan, db_path, audit_path):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.address_family = family
        self.token = token.strip()
        self.allow_lan = allow_lan
        self.session = mcp_protocol.Session(db_path)
        self.audit = Audit(audit_path)
        self.sse = SseSessions()
        self.allowed_hosts = set(LOOPBACK_NAMES)
        if allow_lan:
            self.allowed_hosts |= machine_addresses()
        self.untrusted = UntrustedConnections()
        super().__init__((host, port), Handler)
        threading.Thread(target=self._expire_untrusted, name="mcp-untrusted", daemon=True).start()

    def _expire_untrusted(self):
        while True:
            time.sleep(0.5)
            try:
                self.untrusted.expire()
            except Exception:  # noqa: BLE001 - the watch must outlive any one failure
                pass

    def process_request(self, request, client_address):
        self.untrusted.admit(request, client_address[0])
        super().process_request(request, client_address)

    def shutdown_request(self, request):
        self.untrusted.gone(request)
        super().shutdown_request(request)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # An answer is written as its head and then its body: without this the body of every answer
    # on a kept-alive connection waits for the client's delayed acknowledgement of the head.
    disable_nagle_algorithm = True
    server_version = "vantrel-mcp"
    sys_version = ""
    timeout = 60

    def log_message(self, fmt, *args):  # the audit log is the record
        pass

    # --- answering -------------------------------------------------------------------------

    def _send(self, status, body=b"", content_type="application/json", headers=None):
        self.send_response(status)
        if body or status not in (202, 204):
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def _refuse(self, status, message, note, headers=None):
        body = json.dumps({"error": message}).encode()
        self.close_connection = True
        self._send(status, body, headers=headers)
        self._audit(status, False, note=note)

    def _discard_unread(self):
        # The client may still be sending the body it announced: reading it away (for a moment,
        # up to a bound) before closing lets the answer reach it instead of a reset connection.
        # However large the body, it is read away until the client closes, within a time and
        # byte bound (the bridge's): stopping at a few MiB reset 10 MB bodies before the answer.
        try:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_WR)
            deadline = time.monotonic() + DISCARD_SECONDS
            left = DISCARD_BYTES
            while left > 0:
                wait = deadline - time.monotonic()
                if wait <= 0:
                    break
                self.connection.settimeout(wait)
                chunk = self.connection.recv(1 << 16)
                if not chunk:
                    break
                left -= len(chunk)
        except OSError:
            pass

    def _audit(self, status, ok, method=None, tool_name=None, case_id=None, note=None):
        self.server.audit.write(self.client_address[0], method or f"HTTP {self.command} {self._path}",
                                status, self._started, ok, tool_name, case_id, note)

    # --- checks ----------------------------------------------------------------------------

    def _origin_allowed(self):
        origin = self.headers.get("Origin")
        if origin is None:
            return True
        parts = urllib.parse.urlsplit(origin.strip())
        if parts.scheme not in ("http", "https") or not parts.hostname:
            return False
        return parts.hostname.lower() in self.server.allowed_hosts

    def _given_token(self, query):
        auth = self.headers.get("Authorization") or ""
        if auth[:7].lower() == "bearer ":
            return auth[7:].strip(), "header"
        values = query.get("token")
        if values:
            return values[0].strip(), "query"
        return "", None

    def _checked(self):
        """The request's query and token source, or None once it has been refused."""
        split = urllib.parse.urlsplit(self.path)
        self._path = split.path
        if not _peer_allowed(self.client_address[0], self.server.allow_lan):
            self._refuse(403, "Forbidden", "peer outside the allowed network")
            return None
        if _host_name(self.headers.get("Host")) not in self.server.allowed_hosts:
            self._refuse(403, "Forbidden", "host not allowed")
            return None
        if not self._origin_allowed():
            self._refuse(403, "Forbidden", "origin not allowed")
            return None
        query = urllib.parse.parse_qs(split.query)
        given, source = self._given_token(query)
        if not given or not hmac.compare_digest(given.encode(), self.server.token.encode()):
            self._refuse(401, "Unauthorized", "missing or wrong token",
                         headers={"WWW-Authenticate": 'Bearer realm="vantrel-mcp"'})
            return None
        self.server.untrusted.trusted(self.connection)
        return query, source

    def _read_body(self):
        """The body bytes, or None once the request has been refused."""
        length = self.headers.get("Content-Length")
        if self.headers.get("Transfer-Encoding") or length is None:
            self._refuse(411, "Length Required", "no content length")
            return None
        try:
            n = int(length)
        except ValueError:
            self._refuse(400, "Bad Request", "bad content length")
            return None
        if n < 0:
            self._refuse(400, "Bad Request", "bad content length")
            return None
        if n > MAX_BODY:
            self._refuse(413, "Payload Too Large", "body over 1 MiB")
            self._discard_unread()
            return None
        return self.rfile.read(n)

    # --- routes ----------------------------------------------------------------------------

    def _serve(self):
        self._started = time.monotonic()
        self._path = urllib.parse.urlsplit(self.path).path
        checked = self._checked()
        if checked is None:
            return
        query, source = checked
        if self._path == "/mcp":
            if self.command == "POST":
                return self._post_mcp()
            return self._refuse(405, "Method Not Allowed", "method not allowed", headers={"Allow": "POST"})
        if self._path == "/sse":
            if self.command == "GET":
                return self._open_sse(query if source == "query" else None)
            return self._refuse(405, "Method Not Allowed", "method not allowed", headers={"Allow": "GET"})
        if self._path == "/messages":
            if self.command == "POST":
                return self._post_sse_message(query)
            return self._refuse(405, "Method Not Allowed", "method not allowed", headers={"Allow": "POST"})
        self._refuse(404, "Not Found", "unknown path")

    do_GET = do_POST = do_DELETE = do_PUT = do_PATCH = do_OPTIONS = do_HEAD = _serve

    def _process(self, raw):
        """(answer or None, audit fields) for a body of one message or a batch."""
        try:
            return mcp_protocol.answer_raw(self.server.session, raw)
        except Exception as e:  # noqa: BLE001 - every readable request gets an answer
            return mcp_protocol.parse_error(type(e).__name__), {"method": "invalid", "ok": False}

    def _post_mcp(self):
        accept = (self.headers.get("Accept") or "").lower()
        if accept and not any(t in accept for t in ("application/json", "text/event-stream", "*/*",
                                                   "application/*")):
            return self._refuse(406, "Not Acceptable", "accept names no usable type")
        version = self.headers.get("MCP-Protocol-Version")
        if version and version not in mcp_protocol.SUPPORTED_VERSIONS + ("2024-11-05",):
            return self._refuse(400, "Unsupported MCP-Protocol-Version", "unsupported protocol version")
        raw = self._read_body()
        if raw is None:
            return
        answer, note = self._process(raw)
        method = note.get("method") if isinstance(note.get("method"), str) else "invalid"
        if answer is None:
            self._send(202)
            self._audit(202, True, method=method)
            return
        ok = note.get("ok", not (isinstance(answer, dict) and "error" in answer))
        status = 400 if method == "invalid" else 200
        self._send(status, mcp_protocol.encode(answer).encode("utf-8"))
        self._audit(status, ok, method=method, tool_name=note.get("tool_name"),
                    case_id=note.get("case_id"), note=note.get("note"))

    def _open_sse(self, token_query):
        sid, q = self.server.sse.open()
        endpoint = "/messages?sessionId=" + sid
        if token_query is not None:
            # A client that could only put the token in the URL sends its posts the same way.
            endpoint += "&token=" + urllib.parse.quote(token_query["token"][0].strip(), safe="")
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        self._audit(200, True, method="sse/open", note="event stream opened")
        try:
            self._event("endpoint", endpoint)
            while True:
                try:
                    msg = q.get(timeout=SSE_KEEPALIVE_SECONDS)
                except queue.Empty:
                    self.wfile.write(b": keep-alive\n\n")
                    self.wfile.flush()
                    continue
                if msg is None:
                    break
                self._event("message", mcp_protocol.encode(msg))
        except OSError:
            pass
        finally:
            self.server.sse.close(sid)

    def _event(self, name, data):
        self.wfile.write(f"event: {name}\ndata: {data}\n\n".encode("utf-8"))
        self.wfile.flush()

    def _post_sse_message(self, query):
        sid = (query.get("sessionId") or [""])[0]
        q = self.server.sse.get(sid)
        if q is None:
            return self._refuse(404, "Session Not Found", "unknown sse session")
        raw = self._read_body()
        if raw is None:
            return
        answer, note = self._process(raw)
        method = note.get("method") if isinstance(note.get("method"), str) else "invalid"
        if answer is not None:
            for a in (answer if isinstance(answer, list) else [answer]):
                q.put(a)
        self._send(202, b"Accepted", content_type="text/plain")
        ok = note.get("ok", not (isinstance(answer, dict) and "error" in answer))
        self._audit(202, ok, method=method, tool_name=note.get("tool_name"),
                    case_id=note.get("case_id"), note=note.get("note"))


def serve(host, port, token, allow_lan, db_path, audit_path):
    """Runs until the process ends. Raises OSError when the address cannot be bound."""
    server = McpHttpServer(host, port, token, allow_lan, db_path, audit_path)
    try:
        server.serve_forever(poll_interval=0.5)
    finally:
        server.server_close()
