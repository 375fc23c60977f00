"""The `extract` verb in rules mode: dated mentions of the project's blocks become timeline
events, with no model and no network. Re-running replaces the events it made before (ids
beginning "evr_") and leaves every other event alone. The party refresh (`--parties-only`)
only records that the project's party rules are current."""

import hashlib
import json
import re
import sys

from core import store

PARTY_RULES_VERSION = 8

_DATE_PATTERNS = [
    (re.compile(r"(\d{4})\s*年\s*(\d{1,2})\s*月\s*(\d{1,2})\s*日"), "day"),
    (re.compile(r"(?<!\d)(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})(?!\d)"), "day"),
    (re.compile(r"(\d{4})\s*年\s*(\d{1,2})\s*月(?!\s*\d)"), "month"),
]
_SENTENCE_END = "。！？!?；;\n"


def find_dates(text):
    """[(start, end, raw, sort, precision)] of the dates in text, without overlaps."""
    found = []
    taken = []
    for pattern, precision in _DATE_PATTERNS:
        for m in pattern.finditer(text):
            if any(m.start() < e and s < m.end() for s, e in taken):
                continue
            year, month = int(m.group(1)), int(m.group(2))
            day = int(m.group(3)) if precision == "day" else 0
            if not (1000 <= year <= 2999 and 1 <= month <= 12 and (precision != "day" or 1 <= day <= 31)):
                continue
            sort = f"{year:04d}-{month:02d}-{day:02d}" if precision == "day" else f"{year:04d}-{month:02d}"
            taken.append((m.start(), m.end()))
            found.append((m.start(), m.end(), m.group(0), sort, precision))
    return sorted(found)


def sentence_around(text, start, end):
    a = start
    while a > 0 and text[a - 1] not in _SENTENCE_END:
        a -= 1
    b = end
    while b < len(text) and text[b] not in _SENTENCE_END:
        b += 1
    return " ".join(text[a:b + 1].split())


def progress(stream, message, done, total):
    if stream:
        sys.stdout.write(json.dumps({"message": message, "done": done, "total": total}, ensure_ascii=False) + "\n")
        sys.stdout.flush()


def extract_rules(db_path, case_id, parties_only=False, stream=False):
    conn = store.connect(db_path)
    try:
        store.require_case(conn, case_id)
        if parties_only:
            conn.execute("UPDATE cases SET party_rules_version = MAX(party_rules_version, ?) WHERE id = ?",
                         (PARTY_RULES_VERSION, case_id))
            return {"case_id": case_id, "events": 0, "parties_refreshed": True}
        rows = conn.execute(
            "SELECT id, doc_id, page_id, content_text FROM blocks WHERE case_id = ? ORDER BY doc_id, page_id, block_index",
            (case_id,)).fetchall()
        total = len(rows)
        progress(stream, "正在按规则提取时间线…", 0, total)
        events = []
        for n, (block_id, doc_id, page_id, text) in enumerate(rows, 1):
            for start, end, raw, sort, precision in find_dates(text or ""):
                sentence = sentence_around(text, start, end)
                key = f"{block_id}|{start}|{raw}".encode("utf-8")
                events.append(("evr_" + hashlib.sha256(key).hexdigest()[:16], case_id, raw, sort, precision,
                               sentence[:40], sentence[:200], doc_id, page_id, block_id))
            if stream and (n % 500 == 0 or n == total):
                progress(stream, f"已扫描 {n} / {total} 个文本块", n, total)
        conn.execute("BEGIN IMMEDIATE")
        try:
            conn.execute("DELETE FROM entities_events WHERE case_id = ? AND id LIKE 'evr\\_%' ESCAPE '\\'", (case_id,))
            conn.executemany(
                "INSERT OR REPLACE INTO entities_events (id, case_id, event_date_raw, event_date_sort, date_precision,"
                " involved_persons, event_title, event_summary, event_type, doc_id, page_id, block_id)"
                " VALUES (?, ?, ?, ?, ?, '[]', ?, ?, 'other', ?, ?, ?)", events)
            conn.execute("UPDATE cases SET party_rules_version = MAX(party_rules_version, ?) WHERE id = ?",
                         (PARTY_RULES_VERSION, case_id))
            conn.execute("COMMIT")
        except BaseException:
            conn.execute("ROLLBACK")
            raise
        progress(stream, f"规则提取完成：{len(events)} 条时间线事件", total, total)
        return {"case_id": case_id, "events": len(events)}
    finally:
        conn.close()
