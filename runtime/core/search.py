"""Read-only evidence search over a project database, ranked as the core's `search_evidence`.

    from core.search import search
    hits = search(db_path, case_id, "借款 利息", mode="hybrid", limit=20)

Modes: "hybrid" (the default: lexical and vector lists fused by reciprocal rank), "semantic"
(the built-in vectors alone) and anything else, e.g. "exact", for the lexical search alone.
The lexical search matches query tokens of three or more characters as phrases in the FTS5
trigram index and shorter tokens (two-character Chinese words) as substrings, among the blocks
the character-gram index offers when the query has only short tokens; the vector scan
compares the built-in embedding of the query with the stored block vectors.

Each hit is a dict with the keys of the core's SearchHit: block_id, doc_id, doc_title, doc_type,
seq_page_num (the page number within the document), printed_page_label, overprint_num,
image_rel_path, section_key, block_type, bm25_score (lower is better; None without a lexical
match), semantic_score (None without a vector match), match_source ("lexical", "semantic" or
"both"), bbox ({"x1", "y1", "x2", "y2"} on the page image, or None), snippet, and what the
query matched: match_ranges (stretches {"start", "end"} of the block's stored text, in characters),
match_texts (the stored text of each, each once) and snippet_ranges (the stretches of the snippet).

`search_response` answers the whole reply: case_id, query, effective_mode ("fts5_trigram",
"fts5_trigram+like", "exact_substring_short_cjk", "hybrid_rrf", "semantic_vector" or
"semantic_unindexed"), total_hits and hits, and for a window (an `offset`) total_matches and
offset. It takes the command's named fields: after the case and the query, every field by its
name only. Standard library only. Query words are looked up in their search form
(matchtext.search_fold), as the text is indexed (blocks_search); the database is read on a
read-only connection, and a separate writing one only folds blocks that were written without
their search form (never with fold_pending=False).

A query with a NUL, of more than MAX_QUERY_CHARS characters or of more than MAX_QUERY_TERMS
tokens is refused with QueryRefused before any work, as the core refuses it: the bounds and the
refusals' words are the table search_bounds.json beside this file, which the core compiles in.
"""

import json
import math
import os
import sqlite3
import struct
import threading

from core import matchtext, store, vector_cache
from core.embedding import BLOB_BYTES, MODEL_ID, WHITE_SPACE, vector_digest
from core.vector_cache import VECTOR_MIN_SCORE, kept_score

# How hits are ranked: the table search_ranking.json beside this file, which the core compiles in.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "search_ranking.json"),
          encoding="utf-8") as _f:
    _RANKING = json.load(_f)
SNIPPET_BUDGET = _RANKING["snippet_budget"]
LEXICAL_WEIGHT = _RANKING["lexical_weight"]
RRF_K = _RANKING["rrf_k"]
HYBRID_VECTOR_CAP = _RANKING["hybrid_vector_cap"]
HYBRID_VECTOR_UNLIMITED = _RANKING["hybrid_vector_unlimited"]
I64_MAX = 2 ** 63 - 1
_ID_CHUNK = 500

_COLUMNS = ("b.id AS block_id, b.doc_id, d.doc_title, d.doc_type, p.seq_page_num, "
            "p.printed_page_label, p.overprint_num, p.image_rel_path, b.section_key, b.block_type, "
            "b.content_text, b.bbox_x1, b.bbox_y1, b.bbox_x2, b.bbox_y2")
_JOINS = "LEFT JOIN pages p ON p.id = b.page_id LEFT JOIN documents d ON d.id = b.doc_id"


class SearchError(Exception):
    """The database could not answer (the engine's message)."""


class QueryRefused(SearchError):
    """The query is outside the bounds every caller of the evidence search meets."""


def _read_bounds():
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "search_bounds.json"),
              encoding="utf-8") as f:
        return json.load(f)


_BOUNDS = _read_bounds()
MAX_QUERY_CHARS = _BOUNDS["max_query_chars"]
MAX_QUERY_TERMS = _BOUNDS["max_query_terms"]


def _refusal(key, lang, limit=0, count=0):
    text = _BOUNDS["texts"][key][lang if lang in ("en", "ja") else "zh"]
    return QueryRefused(text.replace("{limit}", str(limit)).replace("{count}", str(count)))


def check_query(query, lang="zh"):
    """The query's tokens; raises QueryRefused for a NUL, too many characters or too many words."""
    if "\0" in query:
        raise _refusal("nul", lang)
    if len(query) > MAX_QUERY_CHARS:
        raise _refusal("too_long", lang, MAX_QUERY_CHARS, len(query))
    tokens = tokenize(query)
    if len(tokens) > MAX_QUERY_TERMS:
        raise _refusal("too_many_terms", lang, MAX_QUERY_TERMS, len(tokens))
    return tokens


def _strip(text):
    start, end = 0, len(text)
    while start < end and ord(text[start]) in WHITE_SPACE:
        start += 1
    while end > start and ord(text[end - 1]) in WHITE_SPACE:
        end -= 1
    return text[start:end]


def tokenize(query):
    """Tokens at white space; a double- or single-quoted group is one token."""
    tokens, cur, quote = [], [], None

    def end():
        t = _strip("".join(cur))
        if t:
            tokens.append(t)
        cur.clear()

    for ch in _strip(query):
        if quote is not None:
            if ch == quote:
                end()
                quote = None
            else:
                cur.append(ch)
        elif ord(ch) in WHITE_SPACE:
            end()
        elif ch in "\"'":
            end()
            quote = ch
        else:
            cur.append(ch)
    end()
    return tokens


def escape_like(text):
    return text.replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_")


def marked_snippet(text, tokens, budget=SNIPPET_BUDGET):
    """The snippet and the stretches [start, end) of it that the tokens matched, counted in the
    snippet's own characters (its "…" included); a match the window cuts is marked as far as it
    shows. The core's search::make_marked_snippet."""
    collapsed = " ".join(p for p in _split_ws(text) if p)
    # The matches are found in the search form of the collapsed text and placed in it.
    found = matchtext.match_ranges(collapsed, [matchtext.search_fold(t) for t in tokens])
    n = len(collapsed)
    if n <= budget:
        return collapsed, found
    p = min(found[0][0], n) if found else 0
    third = budget // 3
    start = min(max(p - third, 0), n)
    end = min(start + budget, n)
    lead = 1 if p > third else 0
    text_out = ("…" if lead else "") + collapsed[start:end] + ("…" if end < n else "")
    ranges = []
    for a, b in found:
        a, b = max(a, start), min(b, end)
        if a < b:
            ranges.append([a - start + lead, b - start + lead])
    return text_out, ranges


def make_snippet(text, tokens, budget=SNIPPET_BUDGET):
    return marked_snippet(text, tokens, budget)[0]


def _ranges(pairs):
    return [{"start": a, "end": b} for a, b in pairs]


def matched(text, tokens):
    """The stretches of the stored text the tokens matched and the stored text of each (each once,
    in order): what a hit marks."""
    ranges = matchtext.match_ranges(text, [matchtext.search_fold(t) for t in tokens])
    texts = []
    for a, b in ranges:
        if text[a:b] not in texts:
            texts.append(text[a:b])
    return ranges, texts


def _split_ws(text):
    piece = []
    for ch in text:
        if ord(ch) in WHITE_SPACE:
            yield "".join(piece)
            piece = []
        else:
            piece.append(ch)
    yield "".join(piece)


def _bbox(row, lenient):
    x1 = row["bbox_x1"]
    if x1 is None:
        return None

    def num(key):
        v = row[key]
        if v is None:
            return 0.0
        if isinstance(v, (int, float)):
            return float(v)
        if lenient:
            return 0.0
        raise SearchError(f"Invalid column type {type(v).__name__} at column {key}")

    if not isinstance(x1, (int, float)):
        raise SearchError(f"Invalid column type {type(x1).__name__} at column bbox_x1")
    return {"x1": float(x1), "y1": num("bbox_y1"), "x2": num("bbox_x2"), "y2": num("bbox_y2")}


def _hit(row, tokens, bm25, source, lenient=False):
    text, block_type = row["content_text"], row["block_type"]
    if not isinstance(text, str) or not isinstance(block_type, str):
        raise SearchError("Invalid column type Null at column content_text or block_type")
    snippet, snippet_ranges = marked_snippet(text, tokens)
    ranges, texts = matched(text, tokens)
    return {
        "block_id": row["block_id"], "doc_id": row["doc_id"], "doc_title": row["doc_title"],
        "doc_type": row["doc_type"], "seq_page_num": row["seq_page_num"],
        "printed_page_label": row["printed_page_label"], "overprint_num": row["overprint_num"],
        "image_rel_path": row["image_rel_path"], "section_key": row["section_key"],
        "block_type": block_type, "bm25_score": bm25, "semantic_score": None,
        "match_source": source, "bbox": _bbox(row, lenient),
        "snippet": snippet, "match_ranges": _ranges(ranges), "match_texts": texts,
        "snippet_ranges": _ranges(snippet_ranges),
    }


def _gram_indexable(word):
    """Whether the character-gram index finds every block that LIKE matches: LIKE stops at a NUL
    and reads U+FFFE and U+FFFF as U+FFFD, while the index holds the text's own characters."""
    return not any(ch == "\0" or "\ufffd" <= ch <= "\uffff" for ch in word)


def _gram_clause(conn, shorts, params):
    """The clause that limits a search of short words to the candidates of the character-gram
    index (blocks_grams), or "" when the database has no such index or no word can use it. Each
    word's term is computed by the engine with the functions that make the index's terms
    (blocks_grams_text in schema.sql); the words are joined with AND."""
    if not conn.execute("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' "
                        "AND name = 'blocks_grams'").fetchone()[0]:
        return ""
    words = [t for t in shorts if _gram_indexable(t)]
    if not words:
        return ""
    params.extend(words)
    terms = " || ' AND ' || ".join("hex(lower(?))" for _ in words)
    return f"b.rowid IN (SELECT rowid FROM blocks_grams WHERE blocks_grams MATCH {terms})"


def _has_table(conn, name):
    try:
        return bool(conn.execute("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                                 (name,)).fetchone()[0])
    except sqlite3.Error as e:
        raise SearchError(str(e)) from None


def _lexical(conn, case_id, tokens, doc_id, section_key, sql_limit, starting=None):
    longs = [t for t in tokens if len(t) >= 3]
    shorts = [t for t in tokens if len(t) < 3]
    where, params = [], []
    by_grams = False
    if longs:
        where.append("blocks_fts MATCH ?")
        params.append(" AND ".join('"' + t.replace('"', '""') + '"' for t in longs))
    elif not doc_id:
        # Only short words, over the whole project: the character-gram index gives the candidates
        # that LIKE checks below, in rowid order like the plain scan, so the hits and their order
        # are the scan's. (Within one document the scan is short already.)
        try:
            clause = _gram_clause(conn, shorts, params)
        except sqlite3.Error as e:
            raise SearchError(str(e)) from None
        if clause:
            where.append(clause)
            by_grams = True
    # The unary plus keeps the engine from probing the project index for every candidate.
    where.append("+b.case_id = ?" if by_grams else "b.case_id = ?")
    params.append(case_id)
    if doc_id:
        where.append("b.doc_id = ?")
        params.append(doc_id)
    if section_key:
        where.append("b.section_key = ?")
        params.append(section_key)
    # Short words are looked for in the search form of the text, as the indexes hold it; a
    # database without one (not brought up to the schema) has the text alone.
    like = ("(SELECT s.search_text FROM blocks_search s WHERE s.block_rowid = b.rowid)"
            if _has_table(conn, "blocks_search") else "b.content_text")
    for t in shorts:
        where.append(like + " LIKE ? ESCAPE '\\'")
        params.append("%" + escape_like(t) + "%")
    if starting is not None:
        starting()  # the engine's work starts here: the interpreter's lock is free from now on
    if longs and sql_limit is not None:
        try:
            ranked = _ranked(conn, params[0], " AND ".join(where[1:]), params[1:], sql_limit)
        except sqlite3.Error as e:
            raise SearchError(str(e)) from None
        if ranked is not None:
            return ranked, "fts5_trigram+like" if shorts else "fts5_trigram"
    if longs:
        sql = (f"SELECT {_COLUMNS}, ROUND(bm25(blocks_fts), 4) AS bm25_score FROM blocks_fts "
               f"JOIN blocks b ON b.rowid = blocks_fts.rowid {_JOINS} WHERE {' AND '.join(where)} "
               "ORDER BY bm25(blocks_fts) ASC, d.doc_title ASC, p.seq_page_num ASC, b.block_index ASC")
        mode = "fts5_trigram+like" if shorts else "fts5_trigram"
    else:
        sql = (f"SELECT {_COLUMNS}, NULL AS bm25_score FROM blocks b {_JOINS} WHERE {' AND '.join(where)} "
               "ORDER BY d.doc_title ASC, p.seq_page_num ASC, b.block_index ASC")
        mode = "exact_substring_short_cjk"
    if sql_limit is not None:
        sql += " LIMIT ?"
        params.append(sql_limit)
    try:
        rows = conn.execute(sql, params).fetchall()
    except sqlite3.Error as e:
        raise SearchError(str(e)) from None
    return [_hit(r, tokens, r["bm25_score"], "lexical") for r in rows], mode


# Rows of the limit-th best rank and better read at most; past this many (ties at the cut) the
# single statement answers.
_MAX_RANKED_ROWS = 4000


class _Unread:
    """A match of a limited phrase search known by its block id alone: its row is read only when
    it is answered (read_unread), with its rank as the bm25 score."""

    __slots__ = ("block_id", "rowid", "rank")

    def __init__(self, block_id, rowid, rank):
        self.block_id, self.rowid, self.rank = block_id, rowid, rank

    def __getitem__(self, key):
        if key != "block_id":
            raise KeyError(key)
        return self.block_id


# How many of the best ranks the one-statement form reads first (beyond twice the limit).
_AT_ONCE_EXTRA = 32


def _ranked_at_once(conn, match, filters, filter_params, limit):
    """The rows _ranked's steps give (before its ordering of equal ranks), read in one statement
    that answers one row: the best ranks of the index with each match's block tested against the
    filters and its document's title and page's number beside it. Equal ranks are told by the
    engine (a dense rank), and each kept rank is the one the statement's four-decimal score is
    made from. None when the steps would read past the ranks read here (the steps answer)."""
    wanted = 2 * limit + _AT_ONCE_EXTRA
    if wanted > _MAX_RANKED_ROWS:
        return None
    sql = ("SELECT json_group_array(json_array(r.rowid, r.grp, ROUND(r.rv, 4), b.id, b.block_index, "
           f"CASE WHEN b.rowid IS NOT NULL AND ({filters}) THEN 1 ELSE 0 END, d.doc_title, p.seq_page_num)) "
           "FROM (SELECT rv, rowid, dense_rank() OVER (ORDER BY rv) AS grp FROM (SELECT bm25(blocks_fts) AS rv, "
           "rowid FROM blocks_fts WHERE blocks_fts MATCH ? ORDER BY 1, 2 LIMIT ?)) r "
           f"LEFT JOIN blocks b ON b.rowid = r.rowid {_JOINS}")
    (found,), = conn.execute(sql, (*filter_params, match, wanted)).fetchall()
    ranks = json.loads(found)
    ranks.sort(key=lambda r: (r[1], r[0]))
    rows, cut = [], None
    for rowid, grp, rank, block_id, block_index, passes, title, page in ranks:
        if cut is not None and grp > cut:
            return rows
        if not passes:
            continue
        if len(rows) == _MAX_RANKED_ROWS or not isinstance(block_id, str) or not isinstance(block_index, int):
            return False
        rows.append([grp, rowid, block_id, block_index, title, page, rank])
        if cut is None and len(rows) == limit:
            cut = grp
    return rows if len(ranks) < wanted else None


def _ranked(conn, match, filters, filter_params, limit):
    """The lexical statement of a phrase query with a limit, in steps that give the same rows in
    the same order: the rowid and rank of every match of the index; then, best rank first, each
    match's block tested against the filters (on the block row `b`) until the limit is reached
    (the rows of the limit-th best rank are all tested, for the order among equals is the
    statement's); those rows ordered as the statement orders them: rank, the document's title,
    the page's number (empty ones first), the block's place on its page, then the index's order.
    The hits are _Unread. None when too many rows tie at the cut or a row's keys are not of the
    kinds a hit holds (the single statement answers).

    The steps are first taken in one statement of the best ranks (_ranked_at_once), which keeps
    the interpreter's lock free while the engine works; only when they reach past those ranks are
    they taken one match at a time."""
    try:
        rows = _ranked_at_once(conn, match, filters, filter_params, limit)
    except (sqlite3.Error, ValueError):
        rows = None  # a value the one statement cannot carry: the steps read it as it is
    if rows is False:
        return None
    placed = rows is not None  # the title and page number of each row are read already
    if not placed:
        rows = _ranked_in_steps(conn, match, filters, filter_params, limit)
        if rows is None:
            return None
    ties = "SELECT d.doc_title, p.seq_page_num FROM blocks b " + _JOINS + " WHERE b.rowid = ?"
    for i, row in enumerate(rows):
        tied = (i > 0 and rows[i - 1][0] == row[0]) or (i + 1 < len(rows) and rows[i + 1][0] == row[0])
        if not tied:
            row[4], row[5] = None, None
            continue
        if not placed:
            found = conn.execute(ties, (row[1],)).fetchall()
            if not found:
                return None
            row[4], row[5] = found[0]
        title, page = row[4], row[5]
        if not (title is None or isinstance(title, str)) or not (page is None or isinstance(page, int)):
            return None
    rows.sort(key=lambda r: (r[0], r[4] is not None, r[4] or "", r[5] is not None, r[5] or 0, r[3], r[1]))
    return [_Unread(r[2], r[1], r[-1]) for r in rows[:limit]]


def _ranked_in_steps(conn, match, filters, filter_params, limit):
    """_ranked's rows taken one match at a time: [rank, rowid, block id, block index, None, None,
    rank], or None (as _ranked)."""
    # Best rank first, the index's order among equals; the engine sorts, only the rows up to the
    # cut are stepped through.
    ranks = conn.execute("SELECT bm25(blocks_fts), rowid FROM blocks_fts WHERE blocks_fts MATCH ? "
                         "ORDER BY 1, 2", (match,))
    try:
        probe = f"SELECT b.id, b.block_index FROM blocks b WHERE b.rowid = ? AND {filters}"
        rows, cut = [], None
        for rank, rowid in ranks:
            if cut is not None and rank > cut:
                break
            found = conn.execute(probe, (rowid, *filter_params)).fetchall()
            if not found:
                continue
            if len(rows) == _MAX_RANKED_ROWS:
                return None
            block_id, block_index = found[0]
            if not isinstance(block_id, str) or not isinstance(block_index, int):
                return None
            rows.append([rank, rowid, block_id, block_index, None, None, rank])
            if cut is None and len(rows) == limit:
                cut = rank
    finally:
        ranks.close()
    return rows


def read_unread(conn, hits, tokens):
    """The hits with the rows of the _Unread among them read; a row gone meanwhile drops its hit."""
    sql = f"SELECT {_COLUMNS}, ROUND(?, 4) AS bm25_score FROM blocks b {_JOINS} WHERE b.rowid = ?"
    out = []
    for hit in hits:
        if isinstance(hit, _Unread):
            try:
                found = conn.execute(sql, (hit.rank, hit.rowid)).fetchall()
            except sqlite3.Error as e:
                raise SearchError(str(e)) from None
            if not found:
                continue
            hit = _hit(found[0], tokens, found[0]["bm25_score"], "lexical")
        out.append(hit)
    return out


def _all_finite(values):
    return all(map(math.isfinite, values))


def vector_scan(conn, case_id, query, doc_id=None, section_key=None, limit=None):
    """(block_id, score) pairs of the built-in vectors scoring at least 0.16, best first.

    Never fails: a missing table or an unreadable row only means fewer pairs."""
    try:
        if not conn.execute("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' "
                            "AND name = 'block_vectors'").fetchone()[0]:
            return []
        where, params = ["bv.case_id = ?", "bv.model_id = ?"], [case_id, MODEL_ID]
        if doc_id:
            where.append("b.doc_id = ?")
            params.append(doc_id)
        if section_key:
            where.append("b.section_key = ?")
            params.append(section_key)
        rows = conn.execute("SELECT bv.block_id, bv.vector_blob, bv.content_hash, b.content_text FROM block_vectors bv "
                            f"JOIN blocks b ON b.id = bv.block_id WHERE {' AND '.join(where)} ORDER BY bv.rowid", params)
        q = vector_cache.query_vector(query)
        # Zero query components add nothing to a finite row's sum, in any position: only the
        # query's own dimensions are read, in dimension order.
        dims = [i for i, v in enumerate(q) if v != 0.0]
        if not dims:
            return []
        weights = [q[i] for i in dims]
        read_dims = vector_cache.dims_reader(dims)
        unpack_all = struct.Struct("<256f").unpack
        kept = []
        for block_id, blob, digest, text in rows:
            if not isinstance(block_id, str) or not isinstance(blob, bytes) or len(blob) != BLOB_BYTES:
                continue
            if digest != vector_digest(MODEL_ID, text if isinstance(text, str) else ""):
                continue  # made from text that has changed since
            if not matchtext.has_word(text):
                continue  # a lone page number or mark is no candidate of a meaning search
            high = blob[3::4]  # sign and top exponent bits of every value
            if (b"\x7f" in high or b"\xff" in high) and not _all_finite(unpack_all(blob)):
                continue  # a damaged vector
            s = 0.0
            for v, w in zip(read_dims(blob), weights):
                s += v * w
            if s >= VECTOR_MIN_SCORE:
                kept.append((block_id, s))
    except sqlite3.Error:
        return []
    kept = [(block_id, kept_score(s)) for block_id, s in kept]
    kept.sort(key=lambda pair: -pair[1])  # stable: equal scores keep the read order
    return kept if limit is None else kept[:limit]


def fetch_blocks(conn, block_ids, tokens):
    """Hits of the given blocks keyed by id (any project), both scores None."""
    out = {}
    ids = list(block_ids)
    for start in range(0, len(ids), _ID_CHUNK):
        chunk = ids[start:start + _ID_CHUNK]
        sql = f"SELECT {_COLUMNS} FROM blocks b {_JOINS} WHERE b.id IN ({','.join('?' * len(chunk))})"
        try:
            rows = conn.execute(sql, chunk).fetchall()
        except sqlite3.Error as e:
            raise SearchError(str(e)) from None
        for r in rows:
            out[r["block_id"]] = _hit(r, tokens, None, "semantic", lenient=True)
    return out


def _connect(db_path):
    uri = "file:" + _quote_path(db_path) + "?mode=ro"
    # A kept connection serves one search at a time, from whichever thread asks.
    conn = sqlite3.connect(uri, uri=True, timeout=60, check_same_thread=False)
    conn.row_factory = sqlite3.Row
    return conn


# Idle search connections kept between searches (their prepared statements with them), over all
# database files, least recently used first: (connection, path, file identity).
_KEPT_CONNECTIONS = 4
_SEARCH_MAP_BYTES = 1 << 32  # how much of the database file a search maps (the engine caps it)
_idle = []
_idle_lock = threading.Lock()


def _file_identity(path):
    st = os.stat(path)
    return st.st_dev, st.st_ino


def _take_connection(db_path):
    """A read-only connection to the file now at db_path: a kept one when it is still the same
    file, else a new one."""
    path = os.path.abspath(db_path)
    try:
        identity = _file_identity(path)
    except FileNotFoundError:
        identity = None  # opening answers with the engine's own message
    with _idle_lock:
        for i in range(len(_idle) - 1, -1, -1):
            if _idle[i][1] == path and identity is not None and _idle[i][2] == identity:
                return _idle.pop(i)
    conn = _connect(path)
    # The search only reads: pages are read in place from the mapped file, not copied in.
    conn.execute(f"PRAGMA mmap_size = {_SEARCH_MAP_BYTES}").fetchall()
    return conn, path, identity if identity is not None else _file_identity(path)


def _give_back(kept, clean):
    """Keeps the connection for the next search when it holds no open transaction."""
    conn = kept[0]
    if not clean:
        try:
            if conn.in_transaction:
                conn.rollback()
            clean = not conn.in_transaction
        except sqlite3.Error:
            clean = False
    if not clean:
        conn.close()
        return
    with _idle_lock:
        _idle.append(kept)
        dropped = _idle[:-_KEPT_CONNECTIONS] if len(_idle) > _KEPT_CONNECTIONS else []
        del _idle[:len(dropped)]
    for other in dropped:
        other[0].close()


def close_kept_connections():
    """Closes the connections kept between searches."""
    with _idle_lock:
        dropped = list(_idle)
        _idle.clear()
    for kept in dropped:
        kept[0].close()


def _quote_path(path):
    from urllib.parse import quote
    return quote(str(path), safe="/")


def search_response(db_path, case_id, query, *, mode="hybrid", doc_id=None, section_key=None, limit=None,
                    offset=None, lang="zh", fold_pending=True):
    """The whole reply, as the core's search_evidence answers it, from the same named fields
    (keyword-only, so that no value can take another's place); refusals in `lang`. With an
    offset the reply is a window of the whole result: `limit` hits (the rest when none) from the
    offset, with the whole count as `total_matches`. Without `fold_pending` nothing is written:
    blocks not yet folded are found as their text is written."""
    # The words are looked up in their search form, as the text is indexed.
    tokens = [f for f in map(matchtext.search_fold, check_query(query, lang)) if f]
    mode = _strip(mode if mode is not None else "hybrid").lower()
    limit = limit if isinstance(limit, int) and limit > 0 else None
    windowed = offset is not None
    start = max(int(offset), 0) if windowed else 0
    reply = {"case_id": case_id, "query": query, "effective_mode": "fts5_trigram", "total_hits": 0, "hits": []}
    if windowed:
        reply.update(total_matches=0, offset=start)
    if not tokens:
        return reply
    try:
        kept = _take_connection(db_path)
    except (sqlite3.Error, OSError) as e:
        raise SearchError(str(e)) from None
    conn = kept[0]
    if fold_pending:
        _fold_pending(conn, db_path)
    done = False
    try:
        conn.execute("BEGIN")  # one snapshot for every statement of the search
        hits, effective = _search(conn, case_id, query, mode, None if windowed else limit, doc_id, section_key,
                                  tokens, db_path)
        conn.execute("COMMIT")
        done = True
    except sqlite3.Error as e:
        raise SearchError(str(e)) from None
    finally:
        _give_back(kept, done)
    if windowed:
        reply["total_matches"] = len(hits)
        hits = hits[start:start + limit] if limit is not None else hits[start:]
    reply.update(effective_mode=effective, total_hits=len(hits), hits=hits)
    return reply


# The most pending texts a search folds before it runs, as the core's search folds them.
FOLD_BATCH = 256


def _fold_pending(conn, db_path):
    """Blocks written since their text was last folded (by another process, or straight into the
    engine) get their search form first, at most FOLD_BATCH of them per search, on a writing
    connection of its own, when no other writer holds the database; until then they are found as
    their text is written."""
    try:
        if not conn.execute("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'blocks_search'").fetchone():
            return
        if not conn.execute("SELECT 1 FROM blocks_search WHERE folded = 0 LIMIT 1").fetchone():
            return
        writer = sqlite3.connect(db_path, timeout=0, isolation_level=None)
    except sqlite3.Error:
        return
    try:
        writer.execute("BEGIN IMMEDIATE")
        store.fold_pending(writer, FOLD_BATCH)
        writer.execute("COMMIT")
    except sqlite3.Error:
        pass  # another writer has the lock: folded next time
    finally:
        writer.close()


def _vectors(conn, db_path, case_id, query, doc_id, section_key, limit, cached=None):
    """vector_scan's pairs; without filters from the in-process cache of the project's vectors
    (`cached`: that scan, started already)."""
    if cached is not None or (db_path is not None and not doc_id and not section_key):
        try:
            return cached.result() if cached is not None else vector_cache.scan(db_path, case_id, query, limit)
        except (sqlite3.Error, OSError):
            pass  # the plain scan answers as it always did
    return vector_scan(conn, case_id, query, doc_id, section_key, limit)


_scanner = None
_scanner_lock = threading.Lock()


def _scan_beside(db_path, case_id, query, limit):
    """The cached vector scan, run on a kept worker thread while this one waits on the engine
    for the lexical statements (which run without holding the interpreter's lock)."""
    global _scanner
    with _scanner_lock:
        # A forked child has none of its parent's worker threads: it starts its own.
        if _scanner is None or _scanner[1] != os.getpid():
            from concurrent.futures import ThreadPoolExecutor
            _scanner = (ThreadPoolExecutor(max_workers=2, thread_name_prefix="vector-scan"), os.getpid())
    return _scanner[0].submit(vector_cache.scan, db_path, case_id, query, limit)


def _search(conn, case_id, query, mode, limit, doc_id, section_key, tokens, db_path=None):
    if mode == "semantic":
        pairs = _vectors(conn, db_path, case_id, query, doc_id, section_key, limit)
        loaded = fetch_blocks(conn, [b for b, _ in pairs], tokens)
        hits = []
        for block_id, score in pairs:
            if block_id in loaded:
                hit = loaded[block_id]
                hit["semantic_score"] = score
                hits.append(hit)
        return hits, "semantic_vector" if hits else "semantic_unindexed"

    sql_limit = None
    if limit is not None:
        sql_limit = min(limit * 2, I64_MAX) if mode == "hybrid" else limit
    vec_limit = min(limit * 2, HYBRID_VECTOR_CAP) if limit is not None else HYBRID_VECTOR_UNLIMITED
    # The cached scan runs beside the lexical statements, started as they are (not before the
    # steps that prepare them, which would wait for the interpreter's lock the scan holds).
    beside = []
    starting = None
    if mode == "hybrid" and db_path is not None and not doc_id and not section_key:
        def starting():
            if not beside:
                beside.append(_scan_beside(db_path, case_id, query, vec_limit))
    lexical, lexical_mode = _lexical(conn, case_id, tokens, doc_id, section_key, sql_limit, starting)
    if starting is not None:
        starting()
    cached = beside[0] if beside else None
    if mode != "hybrid":
        return read_unread(conn, lexical[:limit] if limit is not None else lexical, tokens), lexical_mode

    pairs = _vectors(conn, db_path, case_id, query, doc_id, section_key, vec_limit, cached)
    if not pairs:
        return read_unread(conn, lexical[:limit] if limit is not None else lexical, tokens), lexical_mode
    fused, order = {}, []
    for k, hit in enumerate(lexical, start=1):
        if hit["block_id"] not in fused:
            order.append(hit["block_id"])
            fused[hit["block_id"]] = 0.0
        fused[hit["block_id"]] += LEXICAL_WEIGHT / (RRF_K + k)
    vector_score = {}
    for k, (block_id, score) in enumerate(pairs, start=1):
        if block_id not in fused:
            order.append(block_id)
            fused[block_id] = 0.0
        fused[block_id] += 1.0 / (RRF_K + k)
        vector_score.setdefault(block_id, score)
    lexical_by_id = {}
    for hit in lexical:
        lexical_by_id.setdefault(hit["block_id"], hit)
    loaded = fetch_blocks(conn, [b for b in vector_score if b not in lexical_by_id], tokens)
    ranked = sorted(order, key=lambda b: -fused[b])  # stable: ties keep lexical, then vector order
    if limit is not None:
        ranked = ranked[:limit]
    hits = []
    for block_id in ranked:
        if block_id in lexical_by_id:
            hit = lexical_by_id[block_id]
            if isinstance(hit, _Unread):
                read = read_unread(conn, [hit], tokens)
                if not read:
                    continue
                hit = read[0]
            else:
                hit = dict(hit)
            if block_id in vector_score:
                hit["semantic_score"] = vector_score[block_id]
                hit["match_source"] = "both"
        elif block_id in loaded:
            hit = loaded[block_id]
            hit["semantic_score"] = vector_score[block_id]
        else:
            continue
        hits.append(hit)
    return hits, "hybrid_rrf"


def search(db_path, case_id, query, *, mode="hybrid", doc_id=None, section_key=None, limit=40, offset=None,
           lang="zh", fold_pending=True):
    """The hits of `search_response`; limit None or 0 means no limit."""
    return search_response(db_path, case_id, query, mode=mode, doc_id=doc_id, section_key=section_key, limit=limit,
                           offset=offset, lang=lang, fold_pending=fold_pending)["hits"]
