"""An in-process cache of a project's built-in block vectors, for repeated evidence searches.

`scan(db_path, case_id, query, limit)` answers what `core.search.vector_scan` answers for the
project without filters, pair for pair and score for score, but reads the vectors from the
database only when they changed: each call asks a kept read-only connection for the project's
count in `block_vector_generations` (kept by triggers on the vectors and their blocks; while any
of them is missing, `PRAGMA data_version`, which any write moves), checks the file is still the
same file, and reloads on a change.

A query touches only its non-zero dimensions. For each such dimension the cache keeps the
column of values quantized into 32-bit fields of one big integer, so a whole column is
weighted and summed by a few big-integer operations; the approximate scores (with a proven
error bound) pick the few rows that can reach the answer, and only those are scored exactly
in the same order of operations as the plain scan. Rows holding a component outside [-1, 1]
are always scored exactly; damaged rows (NaN or infinity) are left out as in the plain scan.

A project's floats are written to an unlinked temporary file and mapped from it, so that they
are pages the system keeps or drops, not this process's memory; the cache counts the ids and the
quantized columns. The cache holds at most budget_bytes(): BUDGET_BYTES when set, else a share of the machine's
memory as the core's cache takes it (an eighth of the physical memory or a quarter of the memory
available, whichever is less, but at least 64 MiB); the least recently used projects are dropped
first.
"""

import heapq
import math
import mmap
import os
import sqlite3
import struct
import sys
import tempfile
import threading
from array import array
from collections import OrderedDict
from itertools import repeat
from operator import add, mul

from core import matchtext
from core.embedding import BLOB_BYTES, DIMENSIONS, MODEL_ID, embed_text, vector_digest

BUDGET_BYTES = None       # tests set a number; None follows the machine's memory
VECTOR_MIN_SCORE = 0.16

_SCALE = 1 << 15          # value quantum: round(v * _SCALE), |v| <= 1
_FIELD_BITS = 32
_GUARD = 1 << (_FIELD_BITS - 1)  # sums stay below the top bit of a field, left for comparisons
_SAMPLE_STEP = 16         # every 16th row bounds the limit-th best approximation from below
_ROUND_MARGIN = 0.0002    # covers the four-decimal rounding of the kept score (1e-4) and more
_ID_BYTES = 80            # rough size of one kept block id

_lock = threading.Lock()
_entries = OrderedDict()  # (path, case_id) -> _Entry, least recently used first
_conns = {}               # path -> (connection, file identity)


class _Entry:
    def __init__(self, version, identity, ids, values):
        self.version = version
        self.identity = identity
        self.ids = ids            # block ids in rowid order (damaged and malformed rows left out)
        self.values = values      # row-major float32 values, DIMENSIONS per row (file-backed)
        self.columns = {}         # dimension -> (big integer of quantized fields, rows outside [-1, 1])
        self.ones = None          # big integer with 1 in every field

    def size(self):
        """The memory the entry holds (its floats are in a mapped temporary file)."""
        n = len(self.ids)
        return n * _ID_BYTES + len(self.columns) * n * 4


def budget_bytes():
    """The bytes the cache may hold."""
    if BUDGET_BYTES is not None:
        return BUDGET_BYTES
    try:
        physical = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (ValueError, OSError):
        physical = 0
    available = physical
    try:
        with open("/proc/meminfo", encoding="ascii") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    available = int(line.split()[1]) * 1024
                    break
    except (OSError, ValueError):
        pass
    return max(min(physical // 8, available // 4), 64 << 20)


def clear():
    """Forget every cached project and close the kept connections."""
    with _lock:
        _entries.clear()
        for conn, _ in _conns.values():
            conn.close()
        _conns.clear()


def cached_projects():
    """(path, case_id) of the cached projects, least recently used first."""
    with _lock:
        return list(_entries)


def _identity(path):
    st = os.stat(path)
    return st.st_dev, st.st_ino


def _connection(path, identity):
    kept = _conns.get(path)
    if kept is not None and kept[1] == identity:
        return kept[0]
    if kept is not None:
        kept[0].close()
    from urllib.parse import quote
    conn = sqlite3.connect("file:" + quote(path, safe="/") + "?mode=ro", uri=True, timeout=60,
                           check_same_thread=False)
    _conns[path] = (conn, identity)
    return conn


def _load(conn, case_id, version, identity):
    if not conn.execute("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' "
                        "AND name = 'block_vectors'").fetchall()[0][0]:
        return _Entry(version, identity, [], _as_floats(b""))
    ids = []
    store = tempfile.TemporaryFile()  # written row by row: the rows are never all held in memory
    unpack_all = struct.Struct("<%df" % DIMENSIONS).unpack
    try:
        for block_id, blob, digest, text in conn.execute(
                "SELECT bv.block_id, bv.vector_blob, bv.content_hash, b.content_text FROM block_vectors bv "
                "JOIN blocks b ON b.id = bv.block_id "
                "WHERE bv.case_id = ? AND bv.model_id = ? ORDER BY bv.rowid", (case_id, MODEL_ID)):
            # A vector of text that has changed since (a verbatim edit) no longer describes its block.
            if not (isinstance(block_id, str) and isinstance(blob, bytes) and len(blob) == BLOB_BYTES
                    and digest == vector_digest(MODEL_ID, text if isinstance(text, str) else "")
                    and matchtext.has_word(text)):
                continue  # a lone page number or mark is no candidate of a meaning search
            high = blob[3::4]  # sign and top exponent bits of every value
            if (b"\x7f" in high or b"\xff" in high) and not all(map(math.isfinite, unpack_all(blob))):
                continue  # a damaged vector (a NaN or an infinity)
            ids.append(block_id)
            store.write(blob)
        return _Entry(version, identity, ids, _mapped_floats(store, len(ids) * BLOB_BYTES))
    finally:
        store.close()


def _mapped_floats(store, size):
    """The rows' floats from the temporary file they were written to, mapped: their pages are the
    system's to keep or drop under memory pressure, not this process's own memory."""
    if size == 0 or sys.byteorder != "little":
        store.seek(0)
        return _as_floats(store.read())
    store.flush()
    return memoryview(mmap.mmap(store.fileno(), size, access=mmap.ACCESS_READ)).cast("f")


def _as_floats(joined):
    if sys.byteorder == "little":
        return memoryview(joined).cast("f")
    values = array("f", joined)
    values.byteswap()
    return values


def _column(entry, dim):
    """The quantized column of one dimension, built on first use."""
    column = entry.columns.get(dim)
    if column is not None:
        return column
    n = len(entry.ids)
    quanta = list(map(round, map(mul, entry.values[dim::DIMENSIONS], repeat(float(_SCALE)))))
    outside = []
    if quanta and (min(quanta) < -_SCALE or max(quanta) > _SCALE):
        for r, q in enumerate(quanta):
            if q < -_SCALE or q > _SCALE:
                outside.append(r)
                quanta[r] = 0
    fields = array("I", map(add, quanta, repeat(_SCALE)))
    if sys.byteorder != "little":
        fields.byteswap()
    column = (int.from_bytes(fields.tobytes(), "little"), outside)
    entry.columns[dim] = column
    if entry.ones is None:
        entry.ones = int.from_bytes(b"\x01\x00\x00\x00" * n, "little")
    return column


# The counter of changes to each project's vectors and the triggers that keep it (schema.sql).
_TRIGGERS = ("block_vectors_generation_insert", "block_vectors_generation_update",
             "block_vectors_generation_delete", "blocks_vector_generation_insert",
             "blocks_vector_generation_update", "blocks_vector_generation_delete")
_HAS_GENERATIONS = ("SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND name = "
                    "'block_vector_generations') OR (type = 'trigger' AND name IN (%s))"
                    % ", ".join("'%s'" % t for t in _TRIGGERS))
_GENERATION = ("SELECT CASE WHEN (SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN (%s)) = %d "
               "THEN COALESCE((SELECT generation FROM block_vector_generations WHERE case_id = ?1), 0) END"
               % (", ".join("'%s'" % t for t in _TRIGGERS), len(_TRIGGERS)))


def _version(conn, case_id):
    """What tells a copy of the project's vectors is current: the project's count of vector changes
    while the counter and all its triggers are there, else the database's data version (any
    change to the database then reloads). Each statement is read to its end: no read left open."""
    if conn.execute(_HAS_GENERATIONS).fetchall()[0][0] == len(_TRIGGERS) + 1:
        generation = conn.execute(_GENERATION, (case_id,)).fetchall()[0][0]
        if generation is not None:
            return "generation", generation
    return "data_version", conn.execute("PRAGMA data_version").fetchall()[0][0]


def _entry(db_path, case_id):
    """The current entry of the project, loading it when the database changed."""
    path = os.path.abspath(db_path)
    identity = _identity(path)
    conn = _connection(path, identity)
    version = _version(conn, case_id)
    key = (path, case_id)
    entry = _entries.get(key)
    if entry is not None and entry.version == version and entry.identity == identity:
        _entries.move_to_end(key)
        return key, entry
    _entries.pop(key, None)
    entry = _load(conn, case_id, version, identity)  # the version is read first: a later change reloads
    _entries[key] = entry
    return key, entry


def _fit(key, entry):
    """Drop the least recently used projects until the cache is within its budget."""
    total = sum(e.size() for e in _entries.values())
    budget = budget_bytes()
    for other in list(_entries):
        if total <= budget:
            break
        if other != key:
            total -= _entries.pop(other).size()
    if total > budget:
        _entries.pop(key, None)  # too big to keep: answered, then forgotten
    live = {path for path, _ in _entries}
    for path in [p for p in _conns if p not in live and p != key[0]]:
        _conns.pop(path)[0].close()


def scan(db_path, case_id, query, limit=None):
    """(block_id, score) pairs of the built-in vectors scoring at least 0.16, best first.

    May raise sqlite3.Error or OSError; the caller then scans the database itself."""
    q = embed_text(query)
    dims = [i for i, v in enumerate(q) if v != 0.0]
    if not dims:
        return []
    weights = [q[i] for i in dims]
    with _lock:
        key, entry = _entry(db_path, case_id)
        try:
            rows = _candidates(entry, dims, weights, limit)
            kept = []
            values, ids = entry.values, entry.ids
            for r in rows:
                base = r * DIMENSIONS
                s = 0.0
                for d, w in zip(dims, weights):
                    s += values[base + d] * w
                if s >= VECTOR_MIN_SCORE:
                    kept.append((ids[r], s))
        finally:
            _fit(key, entry)
    from core.search import kept_score
    kept = [(block_id, kept_score(s)) for block_id, s in kept]
    kept.sort(key=lambda pair: -pair[1])  # stable: equal scores keep the read order
    return kept if limit is None else kept[:limit]


def _candidates(entry, dims, weights, limit):
    """Rows (ascending) that include every row of the answer: all rows that can score at least
    0.16 and, with a limit, rank within it by the four-decimal score."""
    n = len(entry.ids)
    if n == 0:
        return []
    columns = [_column(entry, d) for d in dims]
    t = _GUARD // (2 * _SCALE * (sum(map(abs, weights)) + len(weights) + 1))
    while True:
        scaled = [round(w * t) for w in weights]
        if sum(map(abs, scaled)) * 2 * _SCALE < _GUARD:
            break
        t //= 2
    if t < 1:
        return range(n)
    # |approx - exact| <= error for every row whose components lie in [-1, 1]
    v_max = 1.0 + 1.0 / _SCALE
    error = sum(abs(k / t - w) * v_max + abs(k) / t * (0.5 / _SCALE) for k, w in zip(scaled, weights))
    error = error * 1.01 + 1e-9
    positive, negative, n_max = 0, 0, 0
    for k, (big, _) in zip(scaled, columns):
        if k > 0:
            positive += big * k
        elif k < 0:
            negative += big * -k
            n_max += -k * 2 * _SCALE
    ones = entry.ones
    z = positive + ones * n_max - negative  # every field: sum of k * quantum + n_max, no borrow
    outside = set()
    for _, rows in columns:
        outside.update(rows)
    unit = _SCALE * t
    offset = n_max + _SCALE * sum(scaled)  # approx score = (field - offset) / unit
    floor_score = VECTOR_MIN_SCORE - error
    if limit is not None and limit < n:
        fields = array("I")
        fields.frombytes(z.to_bytes(n * 4, "little"))
        if sys.byteorder != "little":
            fields.byteswap()
        for r in outside:
            fields[r] = 0  # its approximation means nothing: always scored exactly
        step = max(1, min(_SAMPLE_STEP, n // (4 * limit)))
        sample = fields[::step]
        if len(sample) >= limit:
            # the limit-th best of a subset is at most the limit-th best of all rows
            lth = heapq.nlargest(limit, sample)[-1]
            floor_score = max(floor_score, (lth - offset) / unit - 2 * error - _ROUND_MARGIN)
    lowest = min(max(math.floor(floor_score * unit + offset) - 1, 0), _GUARD)
    # the top bit of each field of z + (GUARD - lowest) tells whether the field reaches lowest
    marks = (((z + ones * (_GUARD - lowest)) >> (_FIELD_BITS - 1)) & ones).to_bytes(n * 4, "little")
    rows = set(outside)
    at = marks.find(1)
    while at >= 0:
        rows.add(at // 4)
        at = marks.find(1, at + 1)
    return sorted(rows)
