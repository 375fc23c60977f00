"""The MCP server's tools and resources: read-only views of the projects opened to outside AI
clients.

Every call reads the database read-only (on a connection kept from an earlier call when the
file is still the same) and checks afresh which projects are open (`mcp_enabled`, never a
project kept on this computer only), so closing a project takes effect at once. Projects whose answers are redacted have every text they give out (names and titles
included) passed through their redaction entries.
"""

import json
import os
import sqlite3
import threading
import urllib.parse

from core.mcp_redaction import Redactor, load_redactor

# The sidecar's shared search: ranked as the core's own evidence search.
from core.matchtext import search_fold, search_fold_mapped
from core.search import QueryRefused, SearchError, check_query, search as shared_search

HIDDEN = "研究课题不存在或未对外部 AI 开放: {}"
# Confidentiality levels whose projects outside AI clients never see, whatever their switch says;
# a project without a level counts as local_only.
CLOSED_LEVELS = ("local_only",)
LISTED_WHERE = ("c.mcp_enabled = 1 AND COALESCE(c.security_level, 'local_only') NOT IN (%s)"
                % ", ".join("?" * len(CLOSED_LEVELS)))
BLOCKED = "该课题已开启 MCP 脱敏转发，但尚无启用的脱敏规则，内容已被拦截。请先在 Vantrel 中添加或扫描脱敏规则。"
DEFAULT_LIMIT = 10
MAX_LIMIT = 50
SNIPPET_CHARS = 160
RESOURCE_PREFIX = "vantrel://cases/"


class ToolError(Exception):
    """A failure answered to the client as a tool result with isError set."""


def _text_arg(args, key, required=True, max_len=None):
    value = args.get(key)
    if value is None and not required:
        return None
    if not isinstance(value, str) or not value.strip():
        raise ToolError(f"参数 {key} 必须是非空文本")
    value = value.strip()
    if max_len and len(value) > max_len:
        raise ToolError(f"参数 {key} 过长（最多 {max_len} 个字符）")
    return value


def _int_arg(args, key, default=None, low=1, high=None):
    value = args.get(key, default)
    if value is None:
        raise ToolError(f"缺少参数 {key}")
    if isinstance(value, bool) or not isinstance(value, int):
        if isinstance(value, float) and value.is_integer():
            value = int(value)
        else:
            raise ToolError(f"参数 {key} 必须是整数")
    # SQLite holds 64-bit integers: anything larger names nothing and must not reach it.
    top = high if high is not None else 2 ** 63 - 1
    if value < low or value > top:
        raise ToolError(f"参数 {key} 超出范围（{low}–{high if high is not None else '…'}）")
    return value


class Project:
    def __init__(self, row, redactor):
        self.id, self.name, self.mcp_redact, self.doc_count, self.page_count = row
        self.mcp_redact = bool(self.mcp_redact)
        self.redactor = redactor if self.mcp_redact else Redactor([])
        self.rules = redactor.rule_count

    @property
    def status(self):
        if not self.mcp_redact:
            return "off"
        return "blocked" if self.redactor.empty else "active"

    def out(self, text, before=None, after=None):
        """The text as the client may see it: as stored, or where the project's answers are
        redacted, in NFC with its names replaced, one that runs on from `before` or into `after`
        (the neighbouring text) included."""
        if not self.mcp_redact:
            return text
        return self.redactor.redact(text, before, after)

    def require_content(self):
        if self.status == "blocked":
            raise ToolError(BLOCKED)


# Read-only connections kept between calls, with the identity of the file each was opened on
# (least recently used first): a call takes one of the file now at the path, so a kept
# connection never outlives the file it reads, and each statement still sees the latest commit.
_KEPT_CONNECTIONS = 4
_idle = []
_idle_lock = threading.Lock()


def _file_identity(path):
    st = os.stat(path)
    return st.st_dev, st.st_ino


class Library:
    """One read-only view of the database, for one call."""

    def __init__(self, db_path):
        self.db_path = os.path.abspath(db_path) if db_path else ""
        self._identity = None

    def _connect(self):
        if not self.db_path:
            return None
        try:
            self._identity = _file_identity(self.db_path)
        except OSError:
            return None
        key = (self.db_path, self._identity)
        found, stale = None, []
        with _idle_lock:
            for i in range(len(_idle) - 1, -1, -1):
                if _idle[i][1] == key and found is None:
                    found = _idle.pop(i)[0]
                elif _idle[i][1][0] == self.db_path and _idle[i][1] != key:
                    stale.append(_idle.pop(i)[0])  # a file no longer at the path: not kept open
        for conn in stale:
            conn.close()
        if found is not None:
            return found
        uri = "file:" + urllib.parse.quote(self.db_path) + "?mode=ro"
        # Kept for later calls, which the HTTP server serves on threads of their own.
        conn = sqlite3.connect(uri, uri=True, timeout=10, check_same_thread=False)
        conn.execute("PRAGMA query_only = ON")
        return conn

    def __enter__(self):
        self.conn = self._connect()
        return self

    def __exit__(self, *exc):
        if self.conn is None:
            return
        try:
            clean = not self.conn.in_transaction
        except sqlite3.Error:
            clean = False
        if not clean:
            self.conn.close()
            return
        with _idle_lock:
            _idle.append((self.conn, (self.db_path, self._identity)))
            dropped = _idle[:-_KEPT_CONNECTIONS] if len(_idle) > _KEPT_CONNECTIONS else []
            del _idle[:len(dropped)]
        for other, _ in dropped:
            other.close()

    def _table_exists(self, name):
        return self.conn.execute(
            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", (name,)).fetchone() is not None

    def projects(self, case_id=None, counts=True):
        """The open projects (only the one of `case_id` when given); without `counts` their
        document and page counts are not read (None)."""
        if self.conn is None:
            return []
        redact_col = "c.mcp_redact" if self._has_column("cases", "mcp_redact") else "0"
        count_cols = ("(SELECT COUNT(*) FROM documents d WHERE d.case_id = c.id), "
                      "(SELECT COUNT(*) FROM pages p WHERE p.case_id = c.id)" if counts else "NULL, NULL")
        one = " AND c.id = ?" if case_id is not None else ""
        rows = self.conn.execute(
            f"SELECT c.id, c.name, {redact_col}, {count_cols} "
            f"FROM cases c WHERE {LISTED_WHERE}{one} "
            "ORDER BY c.created_at DESC, c.id ASC", CLOSED_LEVELS + ((case_id,) if one else ())).fetchall()
        has_entries = self._table_exists("case_redaction_entries")
        out = []
        for row in rows:
            redactor = load_redactor(self.conn, row[0]) if has_entries else Redactor([])
            out.append(Project(row, redactor))
        return out

    def _has_column(self, table, column):
        return any(r[1] == column for r in self.conn.execute(f"PRAGMA table_info({table})"))

    def project(self, case_id, counts=True):
        for p in self.projects(case_id, counts):
            if p.id == case_id:
                return p
        raise ToolError(HIDDEN.format(case_id))


def case_summary(p):
    return {"id": p.id, "name": p.out(p.name), "doc_count": p.doc_count, "page_count": p.page_count,
            "mcp_redact": p.mcp_redact, "redaction_rules_count": p.rules if p.mcp_redact else 0,
            "redaction_status": p.status}


def list_cases(lib, args):
    return {"cases": [case_summary(p) for p in lib.projects()]}


def _documents(lib, project):
    rows = lib.conn.execute(
        "SELECT d.id, d.doc_title, d.doc_type, d.page_start, d.page_end, "
        "(SELECT COUNT(*) FROM pages p WHERE p.doc_id = d.id) "
        "FROM documents d WHERE d.case_id = ? ORDER BY d.doc_title, d.id", (project.id,)).fetchall()
    return [{"doc_id": r[0], "title": project.out(r[1] or ""), "doc_type": r[2] or "other",
             "page_start": r[3], "page_end": r[4], "page_count": r[5]} for r in rows]


def list_documents(lib, args):
    project = lib.project(_text_arg(args, "case_id"))
    project.require_content()
    return {"case_id": project.id, "case_name": project.out(project.name),
            "documents": _documents(lib, project)}


def _snippet(text, needle):
    text = " ".join((text or "").split())
    # The needle is looked for in the search form of the text and placed in the text as shown.
    folded, source = search_fold_mapped(text)
    at = folded.find(search_fold(needle)) if needle and search_fold(needle) else -1
    pos = source[at] if 0 <= at < len(source) else 0
    start = max(0, pos - SNIPPET_CHARS // 3)
    piece = text[start:start + SNIPPET_CHARS]
    return ("…" if start > 0 else "") + piece + ("…" if start + SNIPPET_CHARS < len(text) else "")


def _search(db_path, case_id, query, limit):
    try:
        # Outside clients never write: texts not yet folded are found as written.
        hits = shared_search(db_path, case_id, query, mode="hybrid", limit=limit, fold_pending=False)
    except SearchError as e:
        raise ToolError(f"检索失败: {e}") from None
    return [{"block_id": h["block_id"], "doc_id": h["doc_id"], "page_no": h.get("seq_page_num"),
             "snippet": h.get("snippet") or ""} for h in hits]


def _block_text(lib, block_id):
    row = lib.conn.execute("SELECT content_text FROM blocks WHERE id = ?", (block_id,)).fetchone()
    return row[0] if row else None


# The blocks before and after one in reading order (its page's, else the neighbouring page's), so
# that a name a page or paragraph break split is redacted in both halves; each statement is read
# through an index (blocks by page and place, pages by document and number).
_SIDES = {
    "before": ("SELECT content_text FROM blocks WHERE page_id = ? AND block_index < ? "
               "ORDER BY block_index DESC, id DESC LIMIT 1",
               "SELECT id FROM pages WHERE doc_id = ? AND seq_page_num < ? ORDER BY seq_page_num DESC LIMIT 1",
               "SELECT content_text FROM blocks WHERE page_id = ? ORDER BY block_index DESC, id DESC LIMIT 1"),
    "after": ("SELECT content_text FROM blocks WHERE page_id = ? AND block_index > ? ORDER BY block_index, id LIMIT 1",
              "SELECT id FROM pages WHERE doc_id = ? AND seq_page_num > ? ORDER BY seq_page_num LIMIT 1",
              "SELECT content_text FROM blocks WHERE page_id = ? ORDER BY block_index, id LIMIT 1"),
}


def _neighbours(lib, block_id):
    """(text of the block before, of the block after) the block, or Nones."""
    row = lib.conn.execute("SELECT b.page_id, b.block_index, p.doc_id, p.seq_page_num FROM blocks b JOIN pages p"
                           " ON p.id = b.page_id WHERE b.id = ?", (block_id,)).fetchone()
    if row is None or row[3] is None:
        return None, None
    page_id, index, doc_id, seq = row
    out = []
    for on_page, next_page, end_of in _SIDES.values():
        found = lib.conn.execute(on_page, (page_id, index)).fetchone() if index is not None else None
        if found is None:
            page = lib.conn.execute(next_page, (doc_id, seq)).fetchone()
            found = lib.conn.execute(end_of, (page[0],)).fetchone() if page is not None else None
        out.append(found[0] if found else None)
    return out[0], out[1]


def _query_terms(query):
    return [f for f in (search_fold(t) for t in query.split()) if f]


def _shows_terms(redacted_text, terms):
    # Compared in the search form, as the search matched the real text.
    shown = search_fold(redacted_text)
    return all(t in shown for t in terms)


def search_evidence(lib, args):
    query = _text_arg(args, "query")
    try:
        check_query(query)  # the bounds of every evidence search, before any project is read
    except QueryRefused as e:
        raise ToolError(str(e)) from None
    case_id = _text_arg(args, "case_id", required=False)
    limit = _int_arg(args, "limit", default=DEFAULT_LIMIT, high=MAX_LIMIT)
    # A search shows no counts: they are not read.
    projects = [lib.project(case_id, counts=False)] if case_id else lib.projects(counts=False)
    if case_id:
        projects[0].require_content()
    else:
        projects = [p for p in projects if p.status != "blocked"]
    hits = []
    for p in projects:
        if len(hits) >= limit:
            break
        titles = {r[0]: r[1] for r in lib.conn.execute(
            "SELECT id, doc_title FROM documents WHERE case_id = ?", (p.id,))}
        real_query = p.redactor.restore_query(query)
        # With redaction on, the query is matched against the redacted text: each of its terms,
        # as given, must be in the block as shown, so a real name from the dictionary finds
        # nothing and no hit count confirms that it is in the sources.
        terms = _query_terms(query) if p.mcp_redact else None
        # What every hit of the project shows alike, redacted once.
        case_name = p.out(p.name)
        shown_query = None
        for h in _search(lib.db_path, p.id, real_query, limit - len(hits)):
            text = _block_text(lib, h["block_id"]) if p.mcp_redact else None
            shown = p.out(text, *_neighbours(lib, h["block_id"])) if isinstance(text, str) else None
            if terms is not None and not _shows_terms(shown or "", terms):
                continue
            if shown is not None:
                if shown_query is None:
                    shown_query = p.out(real_query)
                # Cut the snippet from the redacted text, so no name is split at its edge.
                snippet = _snippet(shown, shown_query)
            else:
                snippet = p.out(h.get("snippet") or "")
            hits.append({"case_id": p.id, "case_name": case_name, "doc_id": h.get("doc_id"),
                         "doc_title": p.out(titles.get(h.get("doc_id"), "") or ""),
                         "page_no": h.get("page_no"), "snippet": snippet})
    return {"query": query, "hits": hits}


def read_page(lib, args):
    project = lib.project(_text_arg(args, "case_id"))
    doc_id = _text_arg(args, "doc_id")
    page_no = _int_arg(args, "page_no")
    project.require_content()
    doc = lib.conn.execute("SELECT doc_title FROM documents WHERE id = ? AND case_id = ?",
                           (doc_id, project.id)).fetchone()
    if doc is None:
        raise ToolError(f"文档不存在: {doc_id}")
    page = lib.conn.execute(
        "SELECT id, printed_page_label FROM pages WHERE doc_id = ? AND seq_page_num = ? ORDER BY id LIMIT 1",
        (doc_id, page_no)).fetchone()
    if page is None:
        raise ToolError(f"页面不存在: 文档 {doc_id} 第 {page_no} 页")
    blocks = lib.conn.execute(
        "SELECT id, content_text FROM blocks WHERE page_id = ? ORDER BY block_index, id", (page[0],)).fetchall()
    text = "\n\n".join(b[1] for b in blocks if b[1])
    # The last block of the page before and the first of the page after: a name a page break split.
    before = _neighbours(lib, blocks[0][0])[0] if blocks and project.mcp_redact else None
    after = _neighbours(lib, blocks[-1][0])[1] if blocks and project.mcp_redact else None
    return {"case_id": project.id, "case_name": project.out(project.name), "doc_id": doc_id,
            "doc_title": project.out(doc[0] or ""), "page_no": page_no,
            "printed_page_label": project.out(page[1]), "text": project.out(text, before, after)}


TOOLS = [
    {"name": "list_cases", "title": "列出已授权课题",
     "description": "List the research projects the user has opened to outside AI clients, with their "
                    "document and page counts. Call this first to learn the case_id values.",
     "inputSchema": {"type": "object", "properties": {}, "additionalProperties": False},
     "run": list_cases},
    {"name": "list_documents", "title": "列出课题文献",
     "description": "List the documents (sources) of one authorised project.",
     "inputSchema": {"type": "object", "properties": {
         "case_id": {"type": "string", "description": "Project id from list_cases"}},
         "required": ["case_id"], "additionalProperties": False},
     "run": list_documents},
    {"name": "search_evidence", "title": "检索课题原文",
     "description": "Search the imported text of the authorised projects (one project when case_id is "
                    "given). Each hit names the project, the document and the page, with a snippet.",
     "inputSchema": {"type": "object", "properties": {
         "query": {"type": "string", "description": "Words or phrase to find"},
         "case_id": {"type": "string", "description": "Limit the search to this project"},
         "limit": {"type": "integer", "minimum": 1, "maximum": MAX_LIMIT, "default": DEFAULT_LIMIT}},
         "required": ["query"], "additionalProperties": False},
     "run": search_evidence},
    {"name": "read_page", "title": "阅读原文页",
     "description": "Read the full text of one page of a document of an authorised project.",
     "inputSchema": {"type": "object", "properties": {
         "case_id": {"type": "string"}, "doc_id": {"type": "string"},
         "page_no": {"type": "integer", "minimum": 1}},
         "required": ["case_id", "doc_id", "page_no"], "additionalProperties": False},
     "run": read_page},
]
TOOLS_BY_NAME = {t["name"]: t for t in TOOLS}


def tool_list():
    return [{"name": t["name"], "title": t["title"], "description": t["description"],
             "inputSchema": t["inputSchema"],
             "annotations": {"title": t["title"], "readOnlyHint": True, "destructiveHint": False,
                             "idempotentHint": True, "openWorldHint": False}} for t in TOOLS]


def call_tool(db_path, name, args):
    """The tool's answer as (text, is_error)."""
    tool = TOOLS_BY_NAME[name]
    if args is None:
        args = {}
    if not isinstance(args, dict):
        return "参数必须是 JSON 对象", True
    try:
        with Library(db_path) as lib:
            if lib.conn is None and name != "list_cases":
                raise ToolError(HIDDEN.format(args.get("case_id", "")))
            result = tool["run"](lib, args)
    except ToolError as e:
        return str(e), True
    except sqlite3.Error as e:
        return f"读取课题数据库失败: {e}", True
    except Exception as e:  # noqa: BLE001 - one bad call must never end the server
        return f"工具 {name} 执行失败: {type(e).__name__}: {e}", True
    if name == "list_cases":
        return json.dumps(result, ensure_ascii=False, separators=(",", ":")), False
    return json.dumps(result, ensure_ascii=False, indent=2), False


def resource_list(db_path):
    try:
        with Library(db_path) as lib:
            projects = lib.projects()
    except sqlite3.Error:
        return []
    return [{"uri": RESOURCE_PREFIX + urllib.parse.quote(p.id, safe=""), "name": p.out(p.name),
             "title": p.out(p.name),
             "description": f"研究课题（{p.doc_count} 篇文献 · {p.page_count} 页）",
             "mimeType": "application/json"} for p in projects]


def read_resource(db_path, uri):
    """The resource's contents, or None when it is not (or no longer) open."""
    if not isinstance(uri, str) or not uri.startswith(RESOURCE_PREFIX):
        return None
    case_id = urllib.parse.unquote(uri[len(RESOURCE_PREFIX):])
    try:
        with Library(db_path) as lib:
            project = lib.project(case_id)
            body = case_summary(project)
            if project.status != "blocked":
                body["documents"] = _documents(lib, project)
    except (ToolError, sqlite3.Error):
        return None
    return [{"uri": uri, "mimeType": "application/json",
             "text": json.dumps(body, ensure_ascii=False, indent=2)}]
