"""Database access shared by the sidecar's verbs."""

import os
import re
import sqlite3
import time

SCHEMA_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "schema.sql")
_SAFE_CASE_ID = re.compile(r"^case_[A-Za-z0-9_-]{1,64}$")


class UserError(Exception):
    """A failure whose text is shown to the user as it is (Chinese, one line)."""


def new_id(prefix, digits=12):
    if digits <= 12:
        # The digits a version 4 UUID starts with are as random, without making the rest.
        return prefix + os.urandom(6).hex()[:digits]
    import uuid  # only here: it loads the platform module, which no other id needs
    return prefix + uuid.uuid4().hex[:digits]


def given_path(text):
    """A path the user named, exactly as given (a name may end in a space), or "" when it is
    absent or blank: the core takes paths by the same rule."""
    return text if text and text.strip() else ""


def is_safe_case_id(case_id):
    """Case ids become folder names; only the form the core makes is accepted."""
    return bool(_SAFE_CASE_ID.match(case_id or ""))


def connect(db_path):
    """Opens the project database, creating the base schema when the file is new."""
    if not db_path:
        raise UserError("未指定课题数据库路径")
    folder = os.path.dirname(os.path.abspath(db_path))
    os.makedirs(folder, exist_ok=True)
    conn = sqlite3.connect(db_path, timeout=30, isolation_level=None)
    conn.execute("PRAGMA foreign_keys = ON")
    # As the core writes: with a write-ahead log a commit waits for no disk flush of its own; a
    # crash of the machine may lose the last commits, never the file's consistency.
    if conn.execute("PRAGMA journal_mode").fetchone()[0] == "wal":
        conn.execute("PRAGMA synchronous = NORMAL")
    has_cases = conn.execute(
        "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'cases'").fetchone()
    if not has_cases:
        with open(SCHEMA_PATH, encoding="utf-8") as f:
            schema = f.read()
        # One transaction for the whole schema: one commit, not one (and its disk flush) a statement.
        try:
            conn.executescript("BEGIN IMMEDIATE;\n" + schema + "\nCOMMIT;")
        except BaseException:
            conn.close()
            raise
    return conn


# How long a writer waits for another's write lock, and how often it looks whether it is free.
WRITE_WAIT = 30.0
WRITE_LOOK = 0.001


def begin_write(conn):
    """BEGIN IMMEDIATE, waiting up to WRITE_WAIT for another writer to end by looking every
    WRITE_LOOK: SQLite's own wait sleeps longer and longer between looks (up to 100 ms), long
    after another import's store, which writes for some tens of milliseconds, has ended; stores
    side by side would wait more than they write."""
    (timeout,) = conn.execute("PRAGMA busy_timeout").fetchone()
    conn.execute("PRAGMA busy_timeout = 0")
    try:
        until = time.monotonic() + WRITE_WAIT
        while True:
            try:
                conn.execute("BEGIN IMMEDIATE")
                return
            except sqlite3.OperationalError as e:
                if conn.in_transaction or "locked" not in str(e) or time.monotonic() >= until:
                    raise
            time.sleep(WRITE_LOOK)
    finally:
        conn.execute(f"PRAGMA busy_timeout = {int(timeout)}")


_ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def search_grams(search_text):
    """The character terms the view blocks_grams_text gives for a search form, or None for none:
    for every position, the character there and the two that start there (one at the last), in
    the engine's hexadecimal of their UTF-8, ASCII letters lower-cased as the engine's lower()
    does; the engine reads a text only up to its first NUL."""
    t = search_text.split("\x00", 1)[0].translate(_ASCII_LOWER)
    if not t:
        return None
    # The hexadecimal of two characters is the hexadecimal of each, one after the other.
    hexes = [_HEX_OF.get(c) or _hex_of(c) for c in t]
    return " ".join([f"{a} {a}{b}" for a, b in zip(hexes, hexes[1:] + [""])])


# The engine's hexadecimal of a character's UTF-8, for the characters met so far (at most a
# script's worth of them are kept).
_HEX_OF = {}
_HEX_KEPT = 1 << 16


def _hex_of(c):
    h = c.encode("utf-8").hex().upper()
    if len(_HEX_OF) < _HEX_KEPT:
        _HEX_OF[c] = h
    return h


def give_search_text(conn, blocks):
    """Gives the search form (matchtext.search_fold) of each (block id, text) that the caller is
    about to write in its transaction, and its character terms, so that each block is indexed
    once, already folded. A database without the table of given forms folds the blocks
    afterwards (fold_pending)."""
    write_search_forms(conn, search_forms(blocks))


def search_forms(blocks):
    """The rows give_search_text() writes for each (block id, text): (block id, text, its search
    form, its character terms). Made from the texts alone, before the writing transaction."""
    from core.matchtext import search_fold
    rows = []
    for block_id, text in blocks:
        folded = search_fold(text)
        rows.append((block_id, text, folded, search_grams(folded)))
    return rows


def write_search_forms(conn, rows):
    """Writes the rows of search_forms() (nothing in a database without the table of given
    forms)."""
    if not rows or not conn.execute(
            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'blocks_search_given'").fetchone():
        return
    conn.executemany(
        "INSERT OR REPLACE INTO blocks_search_given (block_id, content_text, search_text, grams)"
        " VALUES (?, ?, ?, ?)", rows)


def fold_pending(conn, at_most=None):
    """Puts the search form (matchtext.search_fold) in place of every block text written since it
    was last folded (of at most `at_most` of them), inside the caller's transaction, and takes away
    given forms no write used; answers how many were folded."""
    from core.matchtext import search_fold
    if not conn.execute("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'blocks_search'").fetchone():
        return 0
    if conn.execute(
            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'blocks_search_given'").fetchone():
        conn.execute("DELETE FROM blocks_search_given")
    pending = "SELECT block_rowid, search_text FROM blocks_search WHERE folded = 0"
    rows = conn.execute(pending + " LIMIT ?", (at_most,)).fetchall() if at_most is not None else \
        conn.execute(pending).fetchall()
    conn.executemany("UPDATE blocks_search SET search_text = ?, folded = 1 WHERE block_rowid = ?",
                     [(search_fold(text if isinstance(text, str) else ""), rowid) for rowid, text in rows])
    return len(rows)


# The columns of a document row the stand-in writes; the others keep the schema's defaults.
_DOCUMENT_COLUMNS = ("id", "case_id", "raw_file_id", "doc_title", "doc_type", "page_start", "page_end",
                     "markdown_rel_path", "submitting_party", "party_reason", "material_role", "evidence_no",
                     "bundle_parent", "pinned_folder_key")


def insert_document(conn, **values):
    """Writes a document row of `values` by column; a column not given keeps the schema's default."""
    unknown = sorted(set(values) - set(_DOCUMENT_COLUMNS))
    if unknown:
        raise ValueError(f"not a column of a written document: {', '.join(unknown)}")
    columns = [c for c in _DOCUMENT_COLUMNS if c in values]
    conn.execute(f"INSERT INTO documents ({', '.join(columns)}) VALUES ({', '.join('?' * len(columns))})",
                 [values[c] for c in columns])


def require_case(conn, case_id):
    row = conn.execute("SELECT id FROM cases WHERE id = ?", (case_id,)).fetchone()
    if row is None:
        raise UserError(f"研究课题不存在: {case_id}")


def rel_to_vault(path, vault_root):
    """The path relative to the vault root with "/" separators, or None when it lies outside."""
    if not vault_root:
        return None
    root = os.path.realpath(vault_root)
    real = os.path.realpath(path)
    if real == root or os.path.commonpath([root, real]) != root:
        return None
    return os.path.relpath(real, root).replace(os.sep, "/")
