"""An in-process cache of a project's built-in block vectors, for repeated evidence searches.

`scan(db_path, case_id, query, limit)` answers what `core.search.vector_scan` answers for the
project without filters, pair for pair and score for score, but without reading every vector
for each search. The cache keeps the compact copy of the project's vectors the core keeps (its
file format below, shared with the core's src/search/vector_copy_file.h): each row's values as
8-bit codes times one scale of the row (its largest value over 127), in chunks of 1,024 rows
stored by pairs of dimensions. A query's approximate scores, with a proven error bound, pick the
few rows that can reach the answer; only those are read from the database and scored exactly in
the same order of operations as the plain scan.

What tells the copy is current: the project's count in `block_vector_generations` (kept by
triggers on the vectors and their blocks; while any of them is missing, `PRAGMA data_version`,
which any write moves). When the count moved, the rows listed in `block_vector_changes` since the
copy's count are read again one by one; when the list cannot say (its floor is above the copy's
count, it is too long), the project is read again whole. A project of at least MIN_FILE_ROWS
vectors keeps its copy on disk beside the database, where the next process (the core's or this
one) maps it instead of reading the project; a copy found damaged, of another database or older
than the list of changes reaches is made again, never used.

File (little-endian; tests/data/vector_copy_format.json describes it for both readers):
  <database's folder>/<database's file name>.vectors/<case id in lower-case hex>.vcopy
  header, 4,096 bytes: magic, version, dimensions, chunk rows, header bytes, rows, generation,
  database device and inode, file bytes, name counts and bytes, body CRC-32, the case id; the
  header's own CRC-32 in its last four bytes. Body: codes, scales, rowids, document and section
  numbers, names. Written whole to a temporary file of the same folder (its name carries the
  writer's process id), flushed and renamed over the old one.

The cache holds at most budget_bytes(): BUDGET_BYTES when set, else a share of the machine's
memory as the core's cache takes it (an eighth of the physical memory or a quarter of the memory
available, whichever is less, but at least 64 MiB); the least recently used projects are dropped
first.
"""

import heapq
import json
import math
import mmap
import os
import random
import sqlite3
import struct
import sys
import threading
import zlib
from array import array
from collections import OrderedDict
from itertools import repeat
from operator import add, mul

from core import matchtext
from core.embedding import BLOB_BYTES, DIMENSIONS, MODEL_ID, embed_text, vector_digest

BUDGET_BYTES = None       # tests set a number; None follows the machine's memory
MIN_FILE_ROWS = 32769     # projects of at least this many vectors keep their copy on disk
# The floor of a meaning hit's score, from the search's ranking table (search_ranking.json).
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "search_ranking.json"),
          encoding="utf-8") as _f:
    VECTOR_MIN_SCORE = json.load(_f)["vector_min_score"]


def kept_score(score):
    """The score rounded to four decimals (halves away from zero), or None below 0.16 or NaN."""
    if not score >= VECTOR_MIN_SCORE:
        return None
    y = score * 10000.0
    f = math.floor(y)
    return (f + 1.0 if y - f >= 0.5 else f) / 10000.0


CHUNK_ROWS = 1024
CHUNK_BYTES = DIMENSIONS * CHUNK_ROWS
HEADER_BYTES = 4096
VERSION = 1
MAGIC = b"VTVCOPY\n"
_HEADER = struct.Struct("<8sIIIIQqQQQIIQII")  # up to the case id, which follows at 88
_CASE_AT = 88
_FOLLOW_ROWS = 4096       # more changed rows than this (or an eighth of the project): read whole
_SLACK = 1e-9
_FIELD_BITS = 32
_GUARD = 1 << (_FIELD_BITS - 1)

_lock = threading.Lock()
_entries = OrderedDict()  # (path, case_id) -> _Entry, least recently used first
_conns = {}               # path -> (connection, file identity)
counters = {"loads": 0, "follows": 0, "followed_rows": 0, "mapped": 0, "rejected": 0}


class _Entry:
    def __init__(self):
        self.version = None
        self.identity = None
        self.generation = None      # the project's count the copy holds (None: not counted)
        self.rows = 0
        self.codes = bytearray()    # or a private mapping of the copy on disk
        self.scales = array("f")
        self.rowid = array("q")
        self.doc = array("I")
        self.section = array("I")
        self.doc_names = [""]
        self.section_names = [""]
        self.columns = {}           # dimension -> big integer of 32-bit fields (code + 128)
        self.top_scale = None       # the largest of the scales, once asked (None: not known)

    def size(self):
        """The memory the entry holds (a mapped copy's codes are the system's pages)."""
        codes = len(self.codes) if isinstance(self.codes, bytearray) else 0
        return codes + self.rows * 20 + len(self.columns) * self.rows * 4

    def intern(self, names, value):
        if not isinstance(value, str):
            return 0
        index = self.__dict__.setdefault("_index_%d" % id(names), {n: i for i, n in enumerate(names) if i})
        if value not in index:
            index[value] = len(names)
            names.append(value)
        return index[value]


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


# ---- the copy's codes ---------------------------------------------------------------------

def _f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def quantize_row(values):
    """A row's 256 codes (signed bytes) and its scale, as the core makes them."""
    largest = max(map(abs, values))
    scale = _f32(largest / 127.0)
    if scale == 0.0 and largest > 0.0:
        scale = struct.unpack("<f", b"\x01\x00\x00\x00")[0]  # the smallest subnormal
    codes = [0] * DIMENSIONS
    if scale > 0.0:
        per_unit = 1.0 / scale
        for d, v in enumerate(values):
            if v != 0.0:
                x = v * per_unit
                c = int(x + 0.5) if x >= 0 else int(x - 0.5)
                codes[d] = max(-127, min(127, c))
    return codes, scale


def chunk_offset(row, dim):
    """Where the code of (row within its chunk, dimension) lies in a chunk."""
    return (dim >> 1) * (2 * CHUNK_ROWS) + 2 * row + (dim & 1)


def _write_codes(entry, row, codes):
    base = (row // CHUNK_ROWS) * CHUNK_BYTES
    r = row % CHUNK_ROWS
    buf = entry.codes
    for p in range(DIMENSIONS // 2):
        at = base + p * 2 * CHUNK_ROWS + 2 * r
        buf[at:at + 2] = struct.pack("<bb", codes[2 * p], codes[2 * p + 1])


def _set_row(entry, row, values, doc, section):
    """Rewrites a row; values None: a row that never scores."""
    if values is None:
        codes, scale = [0] * DIMENSIONS, 0.0
    else:
        codes, scale = quantize_row(values)
    if entry.columns:
        old = _read_codes(entry, row)
        _mend_columns(entry, row, old, entry.scales[row], codes, scale)
    _write_codes(entry, row, codes)
    entry.scales[row] = scale
    entry.top_scale = None
    entry.doc[row] = entry.intern(entry.doc_names, doc) if values is not None else 0
    entry.section[row] = entry.intern(entry.section_names, section) if values is not None else 0


def _read_codes(entry, row):
    base = (row // CHUNK_ROWS) * CHUNK_BYTES + 2 * (row % CHUNK_ROWS)
    out = []
    for p in range(DIMENSIONS // 2):
        out.extend(struct.unpack_from("<bb", entry.codes, base + p * 2 * CHUNK_ROWS))
    return out


def _append_row(entry, rowid, values, doc, section):
    entry.columns = {}  # one field more: made again on first use
    if entry.rows % CHUNK_ROWS == 0:
        if not isinstance(entry.codes, bytearray):
            entry.codes = bytearray(entry.codes)  # a mapped copy cannot grow
        entry.codes.extend(bytes(CHUNK_BYTES))
    entry.rows += 1
    entry.scales.append(0.0)
    entry.rowid.append(rowid)
    entry.doc.append(0)
    entry.section.append(0)
    _set_row(entry, entry.rows - 1, values, doc, section)


def _quantize_all(entry, floats, usable):
    """The codes and scales of every row at once, a dimension at a time (`floats`: the rows'
    values, row after row; rows not usable hold zeros)."""
    n = entry.rows
    scales = array("f")
    per_unit = []
    for r in range(n):
        if not usable[r]:
            scales.append(0.0)
            per_unit.append(0.0)
            continue
        largest = max(map(abs, floats[r * DIMENSIONS:(r + 1) * DIMENSIONS]))
        s = _f32(largest / 127.0)
        if s == 0.0 and largest > 0.0:
            s = struct.unpack("<f", b"\x01\x00\x00\x00")[0]
        scales.append(s)
        per_unit.append(1.0 / s if s > 0.0 else 0.0)
    codes = bytearray(((n + CHUNK_ROWS - 1) // CHUNK_ROWS) * CHUNK_BYTES)
    for d in range(DIMENSIONS):
        x = list(map(mul, floats[d::DIMENSIONS], per_unit))
        # Half away from zero, as the core rounds.
        rounded = list(map(int, map(add, x, map(math.copysign, repeat(0.5), x))))
        try:
            column = array("b", rounded).tobytes()
        except OverflowError:  # a row of subnormal values only: its codes are clamped
            column = array("b", [max(-127, min(127, c)) for c in rounded]).tobytes()
        for c in range(0, n, CHUNK_ROWS):
            part = column[c:c + CHUNK_ROWS]
            at = (c // CHUNK_ROWS) * CHUNK_BYTES + (d >> 1) * 2 * CHUNK_ROWS + (d & 1)
            codes[at:at + 2 * len(part):2] = part
    entry.codes = codes
    entry.scales = scales
    entry.top_scale = None


# ---- the copy on disk ---------------------------------------------------------------------

def copy_folder(db_path):
    return os.path.join(os.path.dirname(db_path), os.path.basename(db_path) + ".vectors")


def copy_path(db_path, case_id):
    return os.path.join(copy_folder(db_path), case_id.encode("utf-8").hex() + ".vcopy")


def _pad8(n):
    return (n + 7) // 8 * 8


def _sections(rows, name_bytes):
    codes = HEADER_BYTES
    scales = codes + ((rows + CHUNK_ROWS - 1) // CHUNK_ROWS) * CHUNK_BYTES
    rowid = scales + _pad8(rows * 4)
    doc = rowid + rows * 8
    section = doc + rows * 4
    names = _pad8(section + rows * 4)
    return codes, scales, rowid, doc, section, names, names + name_bytes


def _names_blob(names):
    return b"".join(struct.pack("<I", len(n.encode("utf-8"))) + n.encode("utf-8") for n in names[1:])


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def sweep_temporaries(folder):
    """Removes temporary files left by writers that are gone; a live process's are left alone."""
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        at = name.find(".tmp-")
        if at < 0:
            continue
        pid, _, rest = name[at + 5:].partition("-")
        if not pid.isdigit() or not rest or int(pid) == os.getpid() or _alive(int(pid)):
            continue
        try:
            os.unlink(os.path.join(folder, name))
        except OSError:
            pass


def write_copy(path, case_id, generation, identity, entry):
    """Writes the entry's copy to a temporary file beside `path`, flushes it and renames it over
    `path`. Raises OSError on failure (the temporary file is removed)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    sweep_temporaries(os.path.dirname(path))
    names = _names_blob(entry.doc_names) + _names_blob(entry.section_names)
    rows = entry.rows
    codes_at, scales_at, rowid_at, doc_at, section_at, names_at, end = _sections(rows, len(names))
    chunks = (rows + CHUNK_ROWS - 1) // CHUNK_ROWS
    body = [bytes(entry.codes[:chunks * CHUNK_BYTES]),
            entry.scales.tobytes().ljust(rowid_at - scales_at, b"\0"),
            entry.rowid.tobytes(), entry.doc.tobytes(),
            entry.section.tobytes().ljust(names_at - section_at, b"\0"), names]
    if sys.byteorder != "little":
        raise OSError("the copy is little-endian")
    crc = 0
    for part in body:
        crc = zlib.crc32(part, crc)
    case = case_id.encode("utf-8")
    if len(case) > HEADER_BYTES - 4 - _CASE_AT:
        raise OSError("case id too long for the copy")
    header = bytearray(HEADER_BYTES)
    _HEADER.pack_into(header, 0, MAGIC, VERSION, DIMENSIONS, CHUNK_ROWS, HEADER_BYTES, rows, generation,
                      identity[0], identity[1], end, len(entry.doc_names) - 1,
                      len(entry.section_names) - 1, len(names), crc, len(case))
    header[_CASE_AT:_CASE_AT + len(case)] = case
    struct.pack_into("<I", header, HEADER_BYTES - 4, zlib.crc32(bytes(header[:HEADER_BYTES - 4])))
    temp = "%s.tmp-%d-%d" % (path, os.getpid(), random.getrandbits(32))
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(header)
            for part in body:
                f.write(part)
            f.flush()
            os.fsync(f.fileno())
        os.rename(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise
    try:
        dfd = os.open(os.path.dirname(path), os.O_RDONLY)
        try:
            os.fsync(dfd)
        finally:
            os.close(dfd)
    except OSError:
        pass


class CopyError(Exception):
    """Why a copy on disk is not used."""


def read_copy(path, case_id, identity):
    """The entry of the copy at `path` when it is whole and made from this database for this
    project; raises CopyError with the reason otherwise ("missing", "corrupt: ...", ...)."""
    try:
        f = open(path, "rb")
    except FileNotFoundError:
        raise CopyError("missing") from None
    with f:
        size = os.fstat(f.fileno()).st_size
        if size < HEADER_BYTES:
            raise CopyError("corrupt: shorter than its header")
        data = mmap.mmap(f.fileno(), size, access=mmap.ACCESS_COPY)
    head = data[:HEADER_BYTES]
    (magic, version, dims, chunk_rows, header_bytes, rows, generation, device, inode, file_bytes,
     docs, sections, name_bytes, body_crc, case_bytes) = _HEADER.unpack_from(head, 0)
    if magic != MAGIC:
        raise CopyError("corrupt: not a vector copy")
    if struct.unpack_from("<I", head, HEADER_BYTES - 4)[0] != zlib.crc32(head[:HEADER_BYTES - 4]):
        raise CopyError("corrupt: header checksum")
    if version != VERSION:
        raise CopyError("another version")
    if (dims, chunk_rows, header_bytes) != (DIMENSIONS, CHUNK_ROWS, HEADER_BYTES):
        raise CopyError("another layout")
    if case_bytes > HEADER_BYTES - 4 - _CASE_AT or head[_CASE_AT:_CASE_AT + case_bytes] != case_id.encode("utf-8"):
        raise CopyError("another project")
    if (device, inode) != tuple(identity):
        raise CopyError("another database")
    if rows > 1 << 40 or name_bytes > size:
        raise CopyError("corrupt: sizes")
    codes_at, scales_at, rowid_at, doc_at, section_at, names_at, end = _sections(rows, name_bytes)
    if file_bytes != size or end != size:
        raise CopyError("corrupt: size")
    if zlib.crc32(memoryview(data)[HEADER_BYTES:]) != body_crc:
        raise CopyError("corrupt: body checksum")
    e = _Entry()
    e.rows = rows
    e.generation = generation
    e.codes = memoryview(data)[codes_at:scales_at]
    e.scales = array("f", data[scales_at:scales_at + rows * 4])
    e.rowid = array("q", data[rowid_at:rowid_at + rows * 8])
    e.doc = array("I", data[doc_at:doc_at + rows * 4])
    e.section = array("I", data[section_at:section_at + rows * 4])
    at = names_at
    for i in range(docs + sections):
        if at + 4 > size:
            raise CopyError("corrupt: names")
        (n,) = struct.unpack_from("<I", data, at)
        if at + 4 + n > size:
            raise CopyError("corrupt: names")
        (e.doc_names if i < docs else e.section_names).append(data[at + 4:at + 4 + n].decode("utf-8", "replace"))
        at += 4 + n
    if at != size:
        raise CopyError("corrupt: names")
    if any(v > docs for v in e.doc) or any(v > sections for v in e.section):
        raise CopyError("corrupt: numbers")
    if any(b <= a for a, b in zip(e.rowid, e.rowid[1:])):
        raise CopyError("corrupt: row order")
    return e


# ---- reading the database -----------------------------------------------------------------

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
                           check_same_thread=False, isolation_level=None)
    _conns[path] = (conn, identity)
    return conn


def _usable(blob, digest, text, block_exists):
    if not (block_exists and isinstance(blob, bytes) and len(blob) == BLOB_BYTES
            and digest == vector_digest(MODEL_ID, text if isinstance(text, str) else "")
            and matchtext.has_word(text)):
        return None  # unusable, or a lone page number or mark: no candidate of a meaning search
    values = struct.unpack("<%df" % DIMENSIONS, blob)
    high = blob[3::4]
    if (b"\x7f" in high or b"\xff" in high) and not all(map(math.isfinite, values)):
        return None  # a damaged vector (a NaN or an infinity)
    return values


_ROW_SQL = ("SELECT bv.rowid, bv.vector_blob, b.doc_id, b.section_key, bv.content_hash, b.content_text, "
            "b.id IS NOT NULL FROM block_vectors bv LEFT JOIN blocks b ON b.id = bv.block_id ")


def _load(conn, case_id):
    """Every vector row of the project (usable or not, each keeps its place), in rowid order."""
    e = _Entry()
    if not conn.execute("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' "
                        "AND name = 'block_vectors'").fetchall()[0][0]:
        return e
    floats = array("f")
    usable = []
    for rowid, blob, doc, section, digest, text, exists in conn.execute(
            _ROW_SQL + "WHERE bv.case_id = ? AND bv.model_id = ? ORDER BY bv.rowid", (case_id, MODEL_ID)):
        values = _usable(blob, digest, text, exists)
        e.rowid.append(rowid)
        if values is None:
            floats.frombytes(bytes(BLOB_BYTES))
            usable.append(False)
            e.doc.append(0)
            e.section.append(0)
        else:
            floats.frombytes(blob)
            usable.append(True)
            e.doc.append(e.intern(e.doc_names, doc))
            e.section.append(e.intern(e.section_names, section))
    if sys.byteorder != "little":
        floats.byteswap()
    e.rows = len(e.rowid)
    _quantize_all(e, floats, usable)
    return e


def _follow(conn, case_id, entry, generation):
    """Brings the entry from its count to `generation` from the list of changed rows; False when
    the list cannot say (the entry is then to be read again whole)."""
    if entry.generation is None:
        return False
    floor = conn.execute("SELECT COALESCE((SELECT generation FROM block_vector_change_floors "
                         "WHERE case_id = ?), 0)", (case_id,)).fetchall()[0][0]
    if floor > entry.generation:
        return False
    changed = sorted(r for (r,) in conn.execute(
        "SELECT DISTINCT vector_rowid FROM block_vector_changes WHERE case_id = ? AND generation >= ?",
        (case_id, entry.generation)))
    if len(changed) > max(_FOLLOW_ROWS, entry.rows // 8):
        return False
    import bisect
    for rowid in changed:
        row = conn.execute("SELECT bv.case_id = ? AND bv.model_id = ?, bv.vector_blob, b.doc_id, b.section_key, "
                           "bv.content_hash, b.content_text, b.id IS NOT NULL FROM block_vectors bv "
                           "LEFT JOIN blocks b ON b.id = bv.block_id WHERE bv.rowid = ?",
                           (case_id, MODEL_ID, rowid)).fetchall()
        values, doc, section = None, None, None
        if row and row[0][0]:
            _, blob, doc, section, digest, text, exists = row[0]
            values = _usable(blob, digest, text, exists)
        at = bisect.bisect_left(entry.rowid, rowid)
        if at < entry.rows and entry.rowid[at] == rowid:
            _set_row(entry, at, values, doc, section)
        elif at == entry.rows:
            if row:
                _append_row(entry, rowid, values, doc, section)
        elif values is not None:
            return False  # a usable row between the copy's rows
        counters["followed_rows"] += 1
    entry.generation = generation
    return True


# The counter of changes to each project's vectors, its list of changed rows and the triggers that
# keep them (schema.sql).
_TRIGGERS = ("block_vectors_generation_insert", "block_vectors_generation_update",
             "block_vectors_generation_delete", "blocks_vector_generation_insert",
             "blocks_vector_generation_update", "blocks_vector_generation_delete",
             "block_vectors_change_insert", "block_vectors_change_update", "block_vectors_change_delete",
             "blocks_vector_change_insert", "blocks_vector_change_update", "blocks_vector_change_delete")
_TABLES = ("block_vector_generations", "block_vector_changes", "block_vector_change_floors")
_HAS_GENERATIONS = ("SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND name IN (%s)) OR "
                    "(type = 'trigger' AND name IN (%s))"
                    % (", ".join("'%s'" % t for t in _TABLES), ", ".join("'%s'" % t for t in _TRIGGERS)))
_GENERATION = "SELECT COALESCE((SELECT generation FROM block_vector_generations WHERE case_id = ?1), 0)"


def _generation(conn, case_id):
    """The project's count of vector changes while the counter, its list and all their triggers
    are there; None otherwise."""
    if conn.execute(_HAS_GENERATIONS).fetchall()[0][0] != len(_TRIGGERS) + len(_TABLES):
        return None
    return conn.execute(_GENERATION, (case_id,)).fetchall()[0][0]


def _entry(db_path, case_id):
    """The current entry of the project: kept, brought forward, mapped from disk or read whole."""
    path = os.path.abspath(db_path)
    identity = _identity(path)
    conn = _connection(path, identity)
    key = (path, case_id)
    conn.execute("BEGIN")
    try:
        generation = _generation(conn, case_id)
        version = ("generation", generation) if generation is not None else \
            ("data_version", conn.execute("PRAGMA data_version").fetchall()[0][0])
        entry = _entries.get(key)
        if entry is not None and entry.version == version and entry.identity == identity:
            _entries.move_to_end(key)
            return key, entry
        _entries.pop(key, None)
        if entry is not None and entry.identity == identity and generation is not None \
                and _follow(conn, case_id, entry, generation):
            counters["follows"] += 1
        else:
            entry = None
            if generation is not None:
                entry = _mapped(conn, path, case_id, identity, generation)
            if entry is None:
                counters["loads"] += 1
                entry = _load(conn, case_id)
                entry.generation = generation
                if generation is not None and entry.rows >= MIN_FILE_ROWS:
                    try:
                        write_copy(copy_path(path, case_id), case_id, generation, identity, entry)
                    except OSError:
                        pass  # answered all the same; the next process reads the project
        entry.version = version
        entry.identity = identity
        _entries[key] = entry
        return key, entry
    finally:
        conn.execute("COMMIT")


def _mapped(conn, path, case_id, identity, generation):
    try:
        entry = read_copy(copy_path(path, case_id), case_id, identity)
    except CopyError as e:
        if str(e) != "missing":
            counters["rejected"] += 1
        return None
    except (OSError, ValueError):
        counters["rejected"] += 1
        return None
    if entry.rows < MIN_FILE_ROWS:
        return None
    if entry.generation != generation:
        if entry.generation > generation or not _follow(conn, case_id, entry, generation):
            counters["rejected"] += 1
            return None
        counters["follows"] += 1
    counters["mapped"] += 1
    return entry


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


# ---- the scan -----------------------------------------------------------------------------

_SCALE = 1 << 15          # value quantum of a column: round(code * scale * _SCALE), |value| <= 1
_SAMPLE_STEP = 16         # every 16th row bounds the limit-th best approximation from below
_ROUND_MARGIN = 0.0002    # covers the four-decimal rounding of the kept score (1e-4) and more


def _quanta(codes, scales):
    """A column's values (code * scale) in quanta, and the rows outside [-1, 1] (set to 0)."""
    quanta = list(map(round, map(mul, map(mul, codes, scales), repeat(float(_SCALE)))))
    outside = []
    if quanta and (min(quanta) < -_SCALE or max(quanta) > _SCALE):
        for r, q in enumerate(quanta):
            if q < -_SCALE or q > _SCALE:
                outside.append(r)
                quanta[r] = 0
    return quanta, outside


# Rows per big integer of a column: a span's integers stay in the processor's cache while the
# scan works on them.
_SPAN_ROWS = 16384


def _column(entry, dim):
    """One dimension's values as 32-bit fields (quantum + _SCALE) of big integers of _SPAN_ROWS
    rows each, and the rows outside [-1, 1]; made on first use, mended in place when a row
    changes."""
    column = entry.columns.get(dim)
    if column is not None:
        return column
    n = entry.rows
    half = (dim >> 1) * 2 * CHUNK_ROWS + (dim & 1)
    parts = []
    for c in range(0, n, CHUNK_ROWS):
        at = (c // CHUNK_ROWS) * CHUNK_BYTES + half
        parts.append(bytes(entry.codes[at:at + 2 * min(CHUNK_ROWS, n - c):2]))
    quanta, outside = _quanta(array("b", b"".join(parts)), entry.scales)
    fields = array("I", map(add, quanta, repeat(_SCALE)))
    if sys.byteorder != "little":
        fields.byteswap()
    raw = fields.tobytes()
    span = 4 * _SPAN_ROWS
    column = [[int.from_bytes(raw[at:at + span], "little") for at in range(0, len(raw), span)], set(outside)]
    entry.columns[dim] = column
    return column


def _mend_columns(entry, row, old_codes, old_scale, codes, scale):
    """Brings the kept columns up to date for one rewritten row."""
    for dim, column in entry.columns.items():
        (was,), _ = _quanta([old_codes[dim]], [old_scale])
        (now,), out = _quanta([codes[dim]], [scale])
        if row in column[1]:
            was = 0
            column[1].discard(row)
        if out:
            column[1].add(row)
            now = 0
        if now != was:
            column[0][row // _SPAN_ROWS] += (now - was) << (_FIELD_BITS * (row % _SPAN_ROWS))


def _ones(entry):
    """For each span of rows, a big integer with 1 in each of its fields."""
    if getattr(entry, "_ones_rows", None) != entry.rows:
        whole = int.from_bytes(b"\x01\x00\x00\x00" * _SPAN_ROWS, "little")
        spans, last = divmod(entry.rows, _SPAN_ROWS)
        entry._ones = [whole] * spans + ([int.from_bytes(b"\x01\x00\x00\x00" * last, "little")] if last else [])
        entry._ones_rows = entry.rows
    return entry._ones


def _candidates(entry, dims, weights, limit):
    """Rows (ascending) that include every row of the answer: all rows that can score at least
    0.16 and, with a limit, rank within it by the four-decimal score."""
    n = entry.rows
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
    # |approx - exact| <= error for every row whose values (code * scale) lie in [-1, 1]: the
    # codes' own error (half a row's scale at most) beside the columns' quanta and the weights'.
    if entry.top_scale is None:
        entry.top_scale = max(entry.scales)
    top = entry.top_scale
    v_max = 1.0 + 1.0 / _SCALE
    error = sum(abs(k / t - w) * v_max + abs(k) / t * (0.5 / _SCALE) + abs(w) * top / 2
                for k, w in zip(scaled, weights))
    error = error * 1.01 + 1e-9
    # The columns of one weight are added first and multiplied once (the built-in vectors' weights
    # come in a few magnitudes), a span of rows at a time; the sums are the same integers in any
    # order.
    by_weight = {}
    for k, (spans, _) in zip(scaled, columns):
        if k:
            by_weight.setdefault(k, []).append(spans)
    n_max = sum(-k * 2 * _SCALE for k in scaled if k < 0)
    ones = _ones(entry)
    widths = [min(_SPAN_ROWS, n - at) for at in range(0, n, _SPAN_ROWS)]
    z = []  # for each span: every field the sum of k * quantum + n_max, no borrow
    for j, one in enumerate(ones):
        positive, negative = 0, 0
        for k, members in by_weight.items():
            big = members[0][j]
            for other in members[1:]:
                big += other[j]
            if k > 0:
                positive += big * k
            else:
                negative += big * -k
        z.append(positive + one * n_max - negative)
    outside = set()
    for _, rows in columns:
        outside.update(rows)
    unit = _SCALE * t
    offset = n_max + _SCALE * sum(scaled)  # approx score = (field - offset) / unit
    floor_score = VECTOR_MIN_SCORE - error
    spans = [zj.to_bytes(width * 4, "little") for zj, width in zip(z, widths)] if limit is not None else None
    if limit is not None and limit < n:
        step = max(1, min(_SAMPLE_STEP, n // (4 * limit)))
        sample = []  # the fields of the rows r with r % step == 0, in row order
        for j, raw in enumerate(spans):
            first = (-j * _SPAN_ROWS) % step
            if sys.byteorder == "little":
                sample += memoryview(raw).cast("I")[first::step].tolist()
            else:
                fields = array("I")
                fields.frombytes(raw)
                fields.byteswap()
                sample += fields[first::step].tolist()
        for r in outside:
            if r % step == 0:
                sample[r // step] = 0  # its approximation means nothing: always scored exactly
        if len(sample) >= limit:
            # the limit-th best of a subset is at most the limit-th best of all rows
            lth = heapq.nlargest(limit, sample)[-1]
            floor_score = max(floor_score, (lth - offset) / unit - 2 * error - _ROUND_MARGIN)
    lowest = _lowest_field(floor_score, unit, offset)
    # the top bit of each field of z + (GUARD - lowest) tells whether the field reaches lowest:
    # the top byte of each field, read as 1 from 0x80 up
    lift = _GUARD - lowest
    marks = b"".join((zj + one * lift).to_bytes(width * 4, "little")[3::4]
                     for zj, one, width in zip(z, ones, widths)).translate(_TOP_BIT)
    marked = []
    at = marks.find(1)
    while at >= 0:
        if at not in outside:
            marked.append(at)
        at = marks.find(1, at + 1)
    if limit is not None and len(marked) > limit:
        # The limit-th best approximation of the rows marked bounds the answer as the sample's
        # did, closer: the rows below it by twice the error and the margin cannot rank within
        # the limit.
        fields = [int.from_bytes(spans[r // _SPAN_ROWS][4 * (r % _SPAN_ROWS):4 * (r % _SPAN_ROWS) + 4], "little")
                  for r in marked]
        lth = heapq.nlargest(limit, fields)[-1]
        cut = _lowest_field(max(floor_score, (lth - offset) / unit - 2 * error - _ROUND_MARGIN), unit, offset)
        marked = [r for r, f in zip(marked, fields) if f >= cut]
    return sorted(outside.union(marked))


def _lowest_field(floor_score, unit, offset):
    """The least field whose approximation may reach floor_score."""
    return min(max(math.floor(floor_score * unit + offset) - 1, 0), _GUARD)


_TOP_BIT = bytes(b >> 7 for b in range(256))


def dims_reader(dims):
    """A function that reads the values of the given dimensions (ascending) from a stored vector,
    in dimension order, without reading the others."""
    fmt, at = "<", 0
    for i in dims:
        fmt += (f"{(i - at) * 4}x" if i > at else "") + "f"
        at = i + 1
    return struct.Struct(fmt).unpack_from


def query_vector(query):
    """The built-in vector of a query, made from its search form, as the lexical half looks it
    up: a full-width or otherwise compatibility-written query means what its plain form means."""
    return embed_text(matchtext.search_fold(query))


def scan(db_path, case_id, query, limit=None):
    """(block_id, score) pairs of the built-in vectors scoring at least 0.16, best first.

    May raise sqlite3.Error or OSError; the caller then scans the database itself."""
    q = query_vector(query)
    dims = [i for i, v in enumerate(q) if v != 0.0]
    if not dims:
        return []
    weights = [q[i] for i in dims]
    with _lock:
        key, entry = _entry(db_path, case_id)
        try:
            rows = _candidates(entry, dims, weights, limit)
            rowids = [entry.rowid[r] for r in rows]
            conn = _conns[key[0]][0]
        finally:
            _fit(key, entry)
        kept = []
        if rowids:
            read_dims = dims_reader(dims)
            stored = {}
            for rowid, block_id, blob in conn.execute(
                    "SELECT rowid, block_id, vector_blob FROM block_vectors WHERE rowid IN "
                    "(SELECT value FROM json_each(?))", (json.dumps(rowids),)):
                stored[rowid] = (block_id, blob)
            for rowid in rowids:  # rowid order: equal scores keep the read order
                block_id, blob = stored.get(rowid, (None, None))
                if not (isinstance(block_id, str) and isinstance(blob, bytes) and len(blob) == BLOB_BYTES):
                    continue
                s = 0.0
                for v, w in zip(read_dims(blob), weights):
                    s += v * w
                if s >= VECTOR_MIN_SCORE:
                    kept.append((block_id, s))
    kept = [(block_id, kept_score(s)) for block_id, s in kept]
    kept.sort(key=lambda pair: -pair[1])  # stable: equal scores keep the read order
    return kept if limit is None else kept[:limit]
