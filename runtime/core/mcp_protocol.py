"""JSON-RPC handling of the MCP server, shared by the stdio and HTTP transports."""

import json

from core import mcp_tools

SERVER_NAME = "vantrel-academic"
SERVER_VERSION = "0.1.2"
SUPPORTED_VERSIONS = ("2025-11-25", "2025-06-18", "2025-03-26")
LATEST_VERSION = SUPPORTED_VERSIONS[0]

PARSE_ERROR = -32700
INVALID_REQUEST = -32600
METHOD_NOT_FOUND = -32601
INVALID_PARAMS = -32602
RESOURCE_NOT_FOUND = -32002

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

    def handle(self, msg):
        """The answer to one message, or None for notifications and responses. The second value
        notes the tool and project of a tool call, for the audit."""
        if not isinstance(msg, dict) or msg.get("jsonrpc") != "2.0":
            return _error(msg.get("id") if isinstance(msg, dict) else None, INVALID_REQUEST,
                          "Invalid Request"), {}
        if "method" not in msg:
            return None, {}  # a response of the client: nothing to answer
        method = msg.get("method")
        if not isinstance(method, str):
            return _error(msg.get("id"), INVALID_REQUEST, "Invalid Request"), {}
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


def parse_error():
    return _error(None, PARSE_ERROR, "Parse error")


def decode(raw):
    """A message (or batch) from raw bytes, or None when it is not JSON."""
    try:
        return json.loads(raw.decode("utf-8") if isinstance(raw, (bytes, bytearray)) else raw)
    except (ValueError, UnicodeDecodeError):
        return None


def encode(msg):
    return json.dumps(msg, ensure_ascii=False, separators=(",", ":"))
