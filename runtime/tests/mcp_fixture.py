"""A project database for the MCP server tests, and a server run as a child process."""

import json
import os
import socket
import sqlite3
import subprocess
import sys
import time
import urllib.request

RUNTIME = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = os.path.join(RUNTIME, "core", "mcp_server.py")
SCHEMA = os.path.join(RUNTIME, "core", "schema.sql")


def make_db(path):
    """Five projects: open, closed, kept local (its stored flag says open), redacted, and
    redacted without any enabled entry."""
    conn = sqlite3.connect(path)
    with open(SCHEMA, encoding="utf-8") as f:
        conn.executescript(f.read())
    cases = [
        ("case_open", "城市更新研究", "saas", 1, 0, "2024-01-05"),
        ("case_closed", "未开放课题", "saas", 0, 0, "2024-01-04"),
        ("case_local", "本机课题", "local_only", 1, 0, "2024-01-03"),
        ("case_red", "张三访谈课题", "byok", 1, 1, "2024-01-02"),
        ("case_block", "待脱敏课题", "saas", 1, 1, "2024-01-01"),
    ]
    for cid, name, level, enabled, redact, created in cases:
        conn.execute("INSERT INTO cases (id, name, security_level, mcp_enabled, mcp_redact, created_at)"
                     " VALUES (?, ?, ?, ?, ?, ?)", (cid, name, level, enabled, redact, created))
        doc = "doc_" + cid[5:]
        conn.execute("INSERT INTO documents (id, case_id, doc_title, page_start, page_end)"
                     " VALUES (?, ?, ?, 1, 2)", (doc, cid, "访谈记录 张三" if cid == "case_red" else "政策文本"))
        for page in (1, 2):
            pid = f"pg_{cid[5:]}_{page}"
            conn.execute("INSERT INTO pages (id, case_id, doc_id, seq_page_num, printed_page_label)"
                         " VALUES (?, ?, ?, ?, ?)", (pid, cid, doc, page, str(page)))
            text = {1: "受访者张三（小张）说：城市更新改变了社区生活。", 2: f"第二页 {cid} 旧城改造 附录"}[page]
            conn.execute("INSERT INTO blocks (id, case_id, doc_id, page_id, block_index, content_text)"
                         " VALUES (?, ?, ?, ?, 1, ?)", (f"blk_{cid[5:]}_{page}", cid, doc, pid, text))
    conn.execute("INSERT INTO case_redaction_entries (id, case_id, category, original_text, aliases_json,"
                 " token, enabled, source) VALUES ('red_1', 'case_red', 'person', '张三', '[\"小张\"]',"
                 " '[人物_AB23]', 1, 'manual')")
    conn.execute("INSERT INTO case_redaction_entries (id, case_id, category, original_text, aliases_json,"
                 " token, enabled, source) VALUES ('red_2', 'case_block', 'person', '张三', '[]',"
                 " '[人物_CD45]', 0, 'manual')")
    conn.commit()
    conn.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stdio(db, messages, timeout=30):
    """The server's answers to the messages, one per output line, and its exit status."""
    text = "".join((m if isinstance(m, str) else json.dumps(m, ensure_ascii=False)) + "\n"
                   for m in messages)
    proc = subprocess.run([sys.executable, SERVER, "--db", db], input=text.encode(), capture_output=True,
                          timeout=timeout, cwd="/")
    lines = [json.loads(l) for l in proc.stdout.decode().splitlines() if l.strip()]
    return lines, proc.returncode, proc.stderr.decode()


def start_http(db, token, audit, extra=(), stdin_secret=True, wrapper=()):
    """The HTTP server as a child; `wrapper` goes before the interpreter (an exec wrapper that
    sets the child's limits)."""
    port = free_port()
    args = [*wrapper, sys.executable, SERVER, "--db", db, "--transport", "http", "--host", "127.0.0.1",
            "--port", str(port), "--audit-log", audit, *extra]
    if stdin_secret:
        args.append("--token-stdin")
    proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, cwd="/")
    if stdin_secret:
        proc.stdin.write(json.dumps({"allow_lan": False, "token": token}).encode())
    proc.stdin.close()
    wait_ready(port, token, proc)
    return proc, port


def wait_ready(port, token, proc, limit=20):
    deadline = time.monotonic() + limit
    body = b'{"jsonrpc":"2.0","id":1,"method":"ping"}'
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("server ended: " + proc.stderr.read().decode())
        try:
            req = urllib.request.Request(f"http://127.0.0.1:{port}/mcp", data=body, headers={
                "Authorization": "Bearer " + token, "Content-Type": "application/json",
                "Accept": "application/json"})
            with urllib.request.urlopen(req, timeout=2) as r:
                if r.status == 200:
                    return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("server did not answer")
