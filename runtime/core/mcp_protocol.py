"""JSON-RPC handling of the MCP server, shared by the stdio and HTTP transports."""

import json

from core import jsonlimit, mcp_tools, release

SERVER_NAME = "vantrel-academic"
SERVER_VERSION = release.VERSION
SUPPORTED_VERSIONS = ("2025-11-25", "2025-06-18", "2025-03-26")
LATEST_VERSION = SUPPORTED_VERSIONS[0]

PARSE_ERROR = -32700
INVALID_REQUEST = -32600
METHOD_NOT_FOUND = -32601
INVALID_PARAMS = -32602
INTERNAL_ERROR = -32603
RESOURCE_NOT_FOUND = -32002

# The largest message any transport reads (an HTTP body, a line on standard input): a larger one
# is refused without being read into memory.
MAX_MESSAGE_BYTES = 1024 * 1024

INSTRUCTIONS = (
    "Read-only access to the research projects the user opened to outside AI clients. "
    "Call list_cases first; when several projects are open, pick the one the user names. "
    "search_evidence finds passages with their document and page; read_page gives a whole page.")


def _error(msg_id, code, message):
    return {"jsonrpc": "2.0", "id": msg_id, "error": {"code": code, "message": message}}


def _result(msg_id, result):
    return {"jsonrpc": "2.0", "id": msg_id, "result": result}


def is_request(msg):
    return isinstance(msg, dict) and "method" in msg and "id" in msg


class Session:
    """What the server knows of one client: the database and what the last call concerned."""

    def __init__(self, db_path):
        self.db_path = db_path

    def handle_payload(self, msg):
        """The answer to a message or a batch as read by `parse`: one answer, a list of answers,
        or None when nothing is to be answered; and the audit note."""
        if isinstance(msg, list):
            if not msg:
                return _error(None, INVALID_REQUEST, "Invalid Request: empty batch"), {
                    "method": "batch", "ok": False, "note": "empty batch"}
            answers = [a for a in (self.handle(m)[0] for m in msg) if a is not None]
            return (answers or None), {"method": "batch"}
        return self.handle(msg)

    def handle(self, msg):
        """The answer to one message, or None for notifications and responses. The second value
        notes the tool and project of a tool call, for the audit. Whatever goes wrong inside is
        answered as an error of this message; nothing escapes."""
        try:
            return self._handle(msg)
        except Exception as e:  # noqa: BLE001 - the server answers every request it can read
            msg_id = _id_of(msg)
            if isinstance(msg, dict) and "method" in msg and "id" not in msg:
                return None, {"method": "invalid", "ok": False}
            return _error(msg_id, INTERNAL_ERROR, f"Internal error: {type(e).__name__}"), {
                "method": "invalid", "ok": False}

    def _handle(self, msg):
        # An answer carries the request's id only when it is one (a text or an integer); any
        # other id is never echoed back.
        if not isinstance(msg, dict) or msg.get("jsonrpc") != "2.0":
            return _error(_id_of(msg), INVALID_REQUEST, "Invalid Request"), {}
        if "method" not in msg:
            if "id" in msg and "result" not in msg and "error" not in msg:
                # Neither a request nor a response: a request without its method.
                return _error(_id_of(msg), INVALID_REQUEST, "Invalid Request: no method"), {}
            return None, {}  # a response of the client: nothing to answer
        method = msg.get("method")
        if not isinstance(method, str):
            return _error(_id_of(msg), INVALID_REQUEST, "Invalid Request"), {}
        if "id" not in msg:
            return None, {"method": method}  # notification
        msg_id = msg["id"]
        if not (isinstance(msg_id, (str, int)) and not isinstance(msg_id, bool)):
            return _error(None, INVALID_REQUEST, "Invalid Request: id must be a string or integer"), {}
        params = msg.get("params")
        if params is None:
            params = {}
        if not isinstance(params, dict):
            return _error(msg_id, INVALID_PARAMS, "params must be an object"), {"method": method}
        return self._dispatch(msg_id, method, params)

    def _dispatch(self, msg_id, method, params):
        note = {"method": method}
        if method == "initialize":
            requested = params.get("protocolVersion")
            version = requested if requested in SUPPORTED_VERSIONS else LATEST_VERSION
            return _result(msg_id, {
                "protocolVersion": version,
                "capabilities": {"tools": {"listChanged": False},
                                 "resources": {"subscribe": False, "listChanged": False}},
                "serverInfo": {"name": SERVER_NAME, "title": "Vantrel", "version": SERVER_VERSION},
                "instructions": INSTRUCTIONS}), note
        if method == "ping":
            return _result(msg_id, {}), note
        if method == "tools/list":
            return _result(msg_id, {"tools": mcp_tools.tool_list()}), note
        if method == "tools/call":
            name = params.get("name")
            note["tool_name"] = name if isinstance(name, str) else None
            args = params.get("arguments")
            if isinstance(args, dict) and isinstance(args.get("case_id"), str):
                note["case_id"] = args["case_id"]
            if not isinstance(name, str) or name not in mcp_tools.TOOLS_BY_NAME:
                return _error(msg_id, INVALID_PARAMS, f"Unknown tool: {name}"), note
            text, is_error = mcp_tools.call_tool(self.db_path, name, args)
            note["ok"] = not is_error
            return _result(msg_id, {"content": [{"type": "text", "text": text}],
                                    "isError": is_error}), note
        if method == "resources/list":
            return _result(msg_id, {"resources": mcp_tools.resource_list(self.db_path)}), note
        if method == "resources/templates/list":
            return _result(msg_id, {"resourceTemplates": []}), note
        if method == "resources/read":
            contents = mcp_tools.read_resource(self.db_path, params.get("uri"))
            if contents is None:
                return _error(msg_id, RESOURCE_NOT_FOUND, "Resource not found"), note
            return _result(msg_id, {"contents": contents}), note
        return _error(msg_id, METHOD_NOT_FOUND, f"Method not found: {method}"), note


def too_large():
    """The answer to a message over MAX_MESSAGE_BYTES; its id is unknown, as it was never read."""
    return _error(None, INVALID_REQUEST, "Invalid Request: message over 1 MiB")


def parse_error(detail=None, msg_id=None):
    return _error(msg_id, PARSE_ERROR, "Parse error" + (f": {detail}" if detail else ""))


def _has_lone_surrogate(value):
    """Whether any text in the message holds half of a UTF-16 pair, which no UTF-8 text can."""
    stack = [value]
    while stack:
        v = stack.pop()
        if isinstance(v, str):
            if any("\ud800" <= ch <= "\udfff" for ch in v):
                return True
        elif isinstance(v, dict):
            stack.extend(v.keys())
            stack.extend(v.values())
        elif isinstance(v, list):
            stack.extend(v)
    return False


def _id_of(msg):
    msg_id = msg.get("id") if isinstance(msg, dict) else None
    if isinstance(msg_id, (str, int)) and not isinstance(msg_id, bool) and not _has_lone_surrogate(msg_id):
        return msg_id
    return None


def _readable_id(text):
    """The request's id read from the top level alone (see jsonlimit.top_level_scalar), for the
    answer to a message that cannot be parsed whole; None when the top level does not read."""
    return _id_of({"id": jsonlimit.top_level_scalar(text, "id")})


def parse(raw):
    """(message or batch, None) for readable input, else (None, the error answer): text that is
    not UTF-8 or not JSON, nesting beyond jsonlimit.MAX_DEPTH, or text that is not valid Unicode.
    An answer to input that cannot be parsed carries the request's id when its top level reads,
    so that the client learns which of its requests was refused."""
    try:
        text = raw.decode("utf-8") if isinstance(raw, (bytes, bytearray)) else raw
    except UnicodeDecodeError:
        return None, parse_error("the message is not UTF-8 text", _readable_id(raw))
    # A byte order mark before the message (some editors and Windows tools write one) is no part
    # of it.
    if text.startswith("\ufeff"):
        text = text[1:]
    too_deep = f"nesting deeper than {jsonlimit.MAX_DEPTH} levels"
    if jsonlimit.nesting_fault(text):
        return None, parse_error(too_deep, _readable_id(text))
    try:
        msg = json.loads(text)
    except RecursionError:
        return None, parse_error(too_deep, _readable_id(text))
    except ValueError:
        return None, parse_error(None, _readable_id(text))
    if isinstance(msg, list):
        if any(_has_lone_surrogate(m) for m in msg):
            bad = [_error(_id_of(m), INVALID_REQUEST, "Invalid Request: text holds a lone surrogate")
                   for m in msg if _has_lone_surrogate(m)]
            good = [m for m in msg if not _has_lone_surrogate(m)]
            return good, bad
    elif _has_lone_surrogate(msg):
        return None, _error(_id_of(msg), INVALID_REQUEST,
                            "Invalid Request: text holds a lone surrogate")
    return msg, None


def answer_raw(session, raw):
    """What to send back for raw input: (answer or None, audit note)."""
    msg, error = parse(raw)
    if isinstance(error, list):  # a batch with some unreadable members
        answer, note = session.handle_payload(msg) if msg else (None, {"method": "batch"})
        answers = error + (answer if isinstance(answer, list) else [answer] if answer else [])
        return answers, {"method": "batch", "ok": False}
    if error is not None:
        return error, {"method": "invalid", "ok": False, "note": error["error"]["message"]}
    return session.handle_payload(msg)


def decode(raw):
    """A message (or batch) from raw bytes, or None when it cannot be read (see `parse`)."""
    msg, error = parse(raw)
    return None if error is not None else msg


def encode(msg):
    text = json.dumps(msg, ensure_ascii=False, separators=(",", ":"))
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        # Text that is not valid Unicode goes out escaped, still as readable JSON.
        text = json.dumps(msg, ensure_ascii=True, separators=(",", ":"))
    return text
