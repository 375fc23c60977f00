"""The read-only MCP server of the research workbench, for outside AI clients.

  python3 core/mcp_server.py --db <database>                       (stdio)
  python3 core/mcp_server.py --db <database> --transport http \\
      [--host H] [--port P] [--config-file F] [--token-stdin] [--audit-log L] [--allow-lan]

Over stdio it reads one JSON-RPC message per line and writes one per line on standard output
(nothing else goes there), ending with status 0 at the end of its input. Over HTTP it serves
Streamable HTTP at /mcp and the older SSE transport at /sse. Without --port or --token-stdin it
takes port, LAN switch and token from the configuration file; with --token-stdin it reads
{"allow_lan": …, "token": …} from standard input. A port that is taken ends it with status 2.
"""

import argparse
import errno
import json
import os
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
# Run as a script from any folder: import the runtime's package, not siblings by bare name.
if sys.path and os.path.abspath(sys.path[0] or os.getcwd()) == _HERE:
    sys.path.pop(0)
sys.path.insert(0, os.path.dirname(_HERE))

DEFAULT_PORT = 8766


def _parser():
    p = argparse.ArgumentParser(prog="mcp_server.py")
    p.add_argument("--db", required=True)
    p.add_argument("--transport", choices=("stdio", "http"), default="stdio")
    p.add_argument("--host")
    p.add_argument("--port", type=int)
    p.add_argument("--config-file")
    p.add_argument("--token-stdin", action="store_true")
    p.add_argument("--audit-log")
    p.add_argument("--allow-lan", action="store_true")
    return p


def read_config(path):
    """Port, LAN switch and token of the configuration file (defaults where missing)."""
    config = {"port": DEFAULT_PORT, "allow_lan": False, "token": ""}
    if not path:
        return config
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError):
        return config
    if isinstance(data, dict):
        port = data.get("port")
        if isinstance(port, int) and not isinstance(port, bool) and 1024 <= port <= 65535:
            config["port"] = port
        if isinstance(data.get("allow_lan"), bool):
            config["allow_lan"] = data["allow_lan"]
        if isinstance(data.get("token"), str):
            config["token"] = data["token"]
    return config


def _lines(stream, limit):
    """The lines of `stream` (bytes, newline kept), none longer than `limit` bytes before its
    newline; a longer one is given as None once it has been read away in pieces, never held."""
    while True:
        raw = stream.readline(limit + 1)
        if not raw:
            return
        if len(raw) > limit and not raw.endswith(b"\n"):
            while True:
                piece = stream.readline(1 << 16)
                if not piece or piece.endswith(b"\n"):
                    break
            yield None
            continue
        yield raw


def run_stdio(db_path):
    from core import mcp_protocol
    session = mcp_protocol.Session(db_path)
    out = sys.stdout
    for raw in _lines(sys.stdin.buffer, mcp_protocol.MAX_MESSAGE_BYTES):
        if raw is None:
            answer = mcp_protocol.too_large()
        elif not raw.strip():
            continue
        else:
            try:
                answer = mcp_protocol.answer_raw(session, raw.strip())[0]
            except Exception as e:  # noqa: BLE001 - a message that breaks the reader is still answered
                answer = mcp_protocol.parse_error(type(e).__name__)
        if answer is not None:
            try:
                out.write(mcp_protocol.encode(answer) + "\n")
                out.flush()
            except BrokenPipeError:
                return 0  # the client is gone
    return 0


def run_http(args):
    from core import mcp_http
    config = read_config(args.config_file)
    token = config["token"]
    allow_lan = config["allow_lan"] or args.allow_lan
    if args.token_stdin:
        try:
            secret = json.loads(sys.stdin.read() or "{}")
        except ValueError:
            secret = {}
        if not isinstance(secret, dict):
            secret = {}
        token = secret.get("token") if isinstance(secret.get("token"), str) else ""
        allow_lan = bool(secret.get("allow_lan")) or args.allow_lan
    port = args.port if args.port is not None else config["port"]
    host = args.host or ("0.0.0.0" if allow_lan else "127.0.0.1")
    if not token.strip():
        sys.stderr.write("MCP HTTP 服务缺少访问令牌，已拒绝启动\n")
        return 1
    if not 1 <= port <= 65535:
        sys.stderr.write(f"端口无效: {port}\n")
        return 1
    try:
        mcp_http.serve(host, port, token, allow_lan, args.db, args.audit_log)
    except OSError as e:
        if e.errno == errno.EADDRINUSE:
            sys.stderr.write(f"端口 {port} 已被占用\n")
            return 2
        sys.stderr.write(f"MCP HTTP 服务无法监听 {host}:{port}: {e.strerror or e}\n")
        return 1
    return 0


def main(argv=None):
    args = _parser().parse_args(argv)
    if args.transport == "http":
        return run_http(args)
    return run_stdio(args.db)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(0)
