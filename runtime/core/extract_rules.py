"""The `extract` verb in rules mode, with no model and no network:

- dated mentions of the project's blocks become timeline events (ids "evr_");
- persons named after a party label ("原告：张三", "Defendant: Acme Ltd") become persons of the
  project (ids "perr_"), unless their document is excluded from party extraction or a person
  of that name is already there; roles set by hand are never touched;
- transcription marks that ask for a human check ("[无法辨认]", "[illegible]", "（存疑）", seal
  and note marks, "续表") become pending verification items (ids "pvr_"), with the kind of their
  prompt and its excerpt for the interface to word ("review.transcription_doubtful",
  "review.mark_overlap", "review.page_continuation" {excerpt}) beside the Chinese prompt.

Re-running replaces the events it made before and leaves every other event alone; persons are
only added; verification items keep the reviewer's verdicts, and pending ones whose mark has
gone are dropped. The party refresh (`--parties-only`) extracts the persons alone and records
that the project's party rules are current.

A run without --event-stream (the import's, after every item) reads only what changed since the
last run: the blocks of the documents the schema's triggers listed in `rules_pending_docs`, the
rule results tied to them and the project's person names, and stores exactly what a run over the
whole project would. It reads the whole project when the project has no `rules_state` row of these
rules (never extracted, a change the triggers could not tie to a document, other rules), and so
does every run with --event-stream, which reports its progress over every block, in the
interface's language (--ui-lang; Chinese when none is named)."""

import hashlib
import json
import os
import re
import sys

from core import store, ui_words

PARTY_RULES_VERSION = 8

_DATE_PATTERNS = [
    (re.compile(r"(\d{4})\s*年\s*(\d{1,2})\s*月\s*(\d{1,2})\s*日"), "day"),
    (re.compile(r"(?<!\d)(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})(?!\d)"), "day"),
    (re.compile(r"(\d{4})\s*年\s*(\d{1,2})\s*月(?!\s*\d)"), "month"),
]
_SENTENCE_END = "。！？!?；;\n"


# Every date pattern starts with a year of four digits; a text without one is not searched.
_YEAR = re.compile(r"\d{4}")


def find_dates(text):
    """[(start, end, raw, sort, precision)] of the dates in text, without overlaps."""
    if not _YEAR.search(text):
        return []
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


_ROLE_WORDS = [
    ("plaintiff", "原告|申请人|上诉人|起诉人|Plaintiff|Claimant|Appellant"),
    ("defendant", "被告|被申请人|被上诉人|Defendant|Respondent|Appellee"),
    ("third_party", "第三人|Third Party"),
    ("agent", "委托诉讼代理人|委托代理人|诉讼代理人|代理人|Counsel|Attorney"),
    ("witness", "证人|Witness"),
    ("legal_rep", "法定代表人|Legal Representative"),
    ("guarantor", "保证人|担保人|Guarantor"),
]
_LABELS = "|".join(w for _, w in _ROLE_WORDS)
_PARTY = re.compile(
    r"(?P<label>" + _LABELS + r")\s*[：:]\s*(?P<name>"
    r"[A-Z][\w.&'-]*(?: (?!(?:" + _LABELS + r")\b)[A-Z][\w.&'-]*){0,5}"  # Latin: capitalised words
    r"|[^\s，。,;；：:、（）()\[\]A-Za-z0-9]{2,40})")  # CJK: up to the next separator
_ROLE_OF = {}
for _role, _words in _ROLE_WORDS:
    for _w in _words.split("|"):
        _ROLE_OF[_w.lower()] = _role

# (category, mark, Chinese prompt, the prompt's kind)
_CHECKS = [
    ("low_confidence", re.compile(r"\[无法辨认\]|\[illegible\]|\[判読不能\]|（存疑）|\(\?\)", re.I),
     "转写存疑，请对照原件核对：{excerpt}", "review.transcription_doubtful"),
    ("stamp_overlap", re.compile(r"\[(?:印章|盖章|批注|seal|stamp|note)\]|（印）", re.I),
     "印章或批注压字，请核对被覆盖的文字：{excerpt}", "review.mark_overlap"),
    ("logic_conflict", re.compile(r"续表|接上页|\(continued\)", re.I),
     "跨页图表或页码需要校准，请核对与相邻页的衔接：{excerpt}", "review.page_continuation"),
]

# The progress lines, in the interface's languages.
WORDS = {
    "start": {"zh": "正在按规则提取时间线…", "en": "Extracting the timeline by rules…",
              "ja": "ルールでタイムラインを抽出しています…"},
    "scanned": {"zh": "已扫描 {done} / {total} 个文本块", "en": "Scanned {done} / {total} text blocks",
                "ja": "{done} / {total} 個のテキストブロックを走査しました"},
    "done": {"zh": "规则提取完成：{events} 条时间线事件，新增 {persons} 位主体，{checks} 个待核对点",
             "en": "Rule extraction finished: timeline events {events}, new persons {persons},"
                   " points to check {checks}",
             "ja": "ルール抽出が完了しました：タイムラインの出来事 {events} 件、新しい人物 {persons} 名、"
                   "確認箇所 {checks} 件"},
}


def _digest(*parts):
    return hashlib.sha256("|".join(parts).encode("utf-8")).hexdigest()


def find_parties(text):
    """[(name, role)] of the persons named after a party label, in order of appearance."""
    out = []
    if not text or ("：" not in text and ":" not in text):
        return out  # a label is always followed by a colon
    for m in _PARTY.finditer(text):
        name = m.group("name").strip(" .")
        role = _ROLE_OF.get(m.group("label").lower(), "other")
        if len(name) >= 2 and (name, role) not in out:
            out.append((name, role))
    return out


# A character every mark of _CHECKS holds.
_CHECK_CHARS = ("[", "（", "(", "续", "接")


def find_checks(text):
    """[(category, prompt, kind, excerpt)] of the marks in a block's text that ask for a human
    check (`prompt` in Chinese)."""
    out = []
    if not text or not any(c in text for c in _CHECK_CHARS):
        return out
    for category, pattern, prompt, kind in _CHECKS:
        m = pattern.search(text or "")
        if m:
            a = max(0, m.start() - 20)
            excerpt = " ".join(text[a:m.end() + 20].split())
            out.append((category, prompt.format(excerpt=excerpt), kind, excerpt))
    return out


# The documents a run over what changed reads (rules_pending_docs), as an SQL set.
_CHANGED_DOCS = "(SELECT doc_id FROM rules_pending_docs WHERE case_id = ?)"
# Blocks in the order the rules read them (the first document to name a person is its first).
_BLOCK_ORDER = " ORDER BY b.doc_id, b.page_id, b.block_index, b.rowid"


def extract_parties(conn, case_id, changed=False):
    """Adds the persons the rules find (with `changed`, in the changed documents only: every name
    of the others is known already); answers how many were added."""
    only = f" AND b.doc_id IN {_CHANGED_DOCS}" if changed else ""
    rows = conn.execute(
        "SELECT b.doc_id, b.content_text FROM blocks b LEFT JOIN documents d ON d.id = b.doc_id"
        " WHERE b.case_id = ? AND COALESCE(d.entity_scope_status, 'auto') != 'excluded'" + only + _BLOCK_ORDER,
        (case_id, case_id) if changed else (case_id,)).fetchall()
    known = {r[0] for r in conn.execute("SELECT name FROM entities_persons WHERE case_id = ?", (case_id,))}
    added = []
    for doc_id, text in rows:
        for name, role in find_parties(text):
            if name in known:
                continue
            known.add(name)
            added.append(("perr_" + _digest(case_id, name)[:12], case_id, name, role, doc_id))
    conn.executemany(
        "INSERT OR IGNORE INTO entities_persons (id, case_id, name, person_role, first_seen_doc_id)"
        " VALUES (?, ?, ?, ?, ?)", added)
    return len(added)


# The stored rule results a run over what changed looks at again. A rule event is written with
# the document of its block and rewritten when its block moves, and a change of its block lists
# that document: the events of the changed documents. A verification item keeps the document it
# was made in, which its block may have left: those of the changed documents, and those whose
# block is gone or is in a changed document.
_EVENT_CHANGED = f" AND e.doc_id IN {_CHANGED_DOCS}"
_CHECK_CHANGED = (f" AND (e.doc_id IN {_CHANGED_DOCS} OR NOT EXISTS (SELECT 1 FROM blocks b"
                  f" WHERE b.id = e.block_id AND b.doc_id NOT IN {_CHANGED_DOCS}))")


def extract_checks(conn, case_id, rows, changed=False):
    """Writes the pending verification items of the blocks (with `changed`: the blocks of the
    changed documents); answers how many marks were found."""
    found = []
    for block_id, doc_id, page_id, text in rows:
        for category, prompt, kind, excerpt in find_checks(text):
            found.append(("pvr_" + _digest(block_id, category)[:16], case_id, doc_id, page_id, block_id,
                          category, prompt, kind, json.dumps({"excerpt": excerpt}, ensure_ascii=False)))
    keep = {f[0] for f in found}
    stale = [r[0] for r in conn.execute(
        "SELECT e.id FROM pending_verifications e WHERE e.case_id = ? AND e.status = 'pending'"
        " AND e.id LIKE 'pvr\\_%' ESCAPE '\\'" + (_CHECK_CHANGED if changed else ""),
        (case_id, case_id, case_id) if changed else (case_id,)) if r[0] not in keep]
    conn.executemany("DELETE FROM pending_verifications WHERE id = ?", [(i,) for i in stale])
    # An item stored before its prompt had a kind gets one; nothing else of a stored item changes.
    conn.executemany(
        "INSERT INTO pending_verifications (id, case_id, doc_id, page_id, block_id, item_category,"
        " prompt_message, status, prompt_kind, prompt_fields_json) VALUES (?, ?, ?, ?, ?, ?, ?, 'pending', ?, ?)"
        " ON CONFLICT(id) DO UPDATE SET prompt_kind = excluded.prompt_kind,"
        " prompt_fields_json = excluded.prompt_fields_json WHERE pending_verifications.prompt_kind = ''", found)
    return len(found)


_EVENT_COLUMNS = ("id, case_id, event_date_raw, event_date_sort, date_precision, event_time, event_location,"
                  " involved_persons, event_title, event_summary, event_type, doc_id, page_id, block_id")


def write_events(conn, case_id, events, changed=False):
    """Makes the rules' events of the project exactly `events`: those already stored as they
    would be written stay, the others go or come. Rewriting them all would make every import
    into a large project pay for all of its events again. With `changed`, `events` are those of
    the changed documents, and only the stored events a change may touch are looked at."""
    wanted = {}
    for e in events:
        ev_id, case, raw, sort, precision, title, summary, doc_id, page_id, block_id = e
        wanted[ev_id] = (ev_id, case, raw, sort, precision, None, None, "[]", title, summary, "other",
                         doc_id, page_id, block_id)
    stale = []
    cols = ", ".join("e." + c.strip() for c in _EVENT_COLUMNS.split(","))
    for row in conn.execute(f"SELECT {cols} FROM entities_events e WHERE e.case_id = ?"
                            " AND e.id LIKE 'evr\\_%' ESCAPE '\\'" + (_EVENT_CHANGED if changed else ""),
                            (case_id, case_id) if changed else (case_id,)):
        if wanted.get(row[0]) == tuple(row):
            del wanted[row[0]]
        else:
            stale.append((row[0],))
    conn.executemany("DELETE FROM entities_events WHERE id = ?", stale)
    conn.executemany(f"INSERT OR REPLACE INTO entities_events ({_EVENT_COLUMNS})"
                     " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", list(wanted.values()))


_SCHEMA_PART = re.compile(r"CREATE TABLE IF NOT EXISTS (rules_\w+) \([^;]*;|"
                          r"CREATE TRIGGER IF NOT EXISTS (rules_\w+)\b.*?\bEND;", re.S)
_DIGEST_OF_RULES = None
_TRACKING_PARTS = None


def rules_digest():
    """The SHA-256 of the rules' code: results stored by other rules are read again whole."""
    global _DIGEST_OF_RULES
    if _DIGEST_OF_RULES is None:
        with open(os.path.abspath(__file__), "rb") as f:
            _DIGEST_OF_RULES = hashlib.sha256(f.read()).hexdigest()
    return _DIGEST_OF_RULES


def _tracked(conn):
    """Whether the database keeps the list of changes (rules_state, rules_pending_docs and their
    triggers); a database made before them gets them here (inside the caller's transaction), and
    is not tracked yet."""
    global _TRACKING_PARTS
    if _TRACKING_PARTS is None:
        with open(store.SCHEMA_PATH, encoding="utf-8") as f:
            _TRACKING_PARTS = [(m.group(1) or m.group(2), m.group(0)) for m in _SCHEMA_PART.finditer(f.read())]
    parts = _TRACKING_PARTS
    have = {r[0] for r in conn.execute("SELECT name FROM sqlite_master WHERE name LIKE 'rules\\_%' ESCAPE '\\'")}
    missing = [sql for name, sql in parts if name not in have]
    for sql in missing:
        conn.execute(sql)
    return not missing


def _changed_only(conn, case_id):
    """Whether this run may read only the changed documents: the stored results are those of
    these rules for every other block."""
    if not _tracked(conn):
        return False
    row = conn.execute("SELECT rules_digest FROM rules_state WHERE case_id = ?", (case_id,)).fetchone()
    return row is not None and row[0] == rules_digest()


def _mark_current(conn, case_id):
    """The project's results are now those of these rules for every block."""
    conn.execute("INSERT INTO rules_state (case_id, rules_digest) VALUES (?, ?)"
                 " ON CONFLICT(case_id) DO UPDATE SET rules_digest = excluded.rules_digest",
                 (case_id, rules_digest()))
    conn.execute("DELETE FROM rules_pending_docs WHERE case_id = ?", (case_id,))


def extract_rules(db_path, case_id, parties_only=False, stream=False, whole=False, ui_lang=None):
    """Runs the rules over the project (`whole`, or with `stream`: every block; else what
    changed, when that is known)."""
    w = ui_words.pick(WORDS, ui_lang)
    conn = store.connect(db_path)
    try:
        store.require_case(conn, case_id)
        if parties_only:
            store.begin_write(conn)
            try:
                persons = extract_parties(conn, case_id)
                conn.execute("UPDATE cases SET party_rules_version = MAX(party_rules_version, ?) WHERE id = ?",
                             (PARTY_RULES_VERSION, case_id))
                conn.execute("COMMIT")
            except BaseException:
                conn.execute("ROLLBACK")
                raise
            return {"case_id": case_id, "events": 0, "persons": persons, "parties_refreshed": True}
        # Read and written in one transaction: a block written between the two would otherwise
        # be missed, and the list of changes would say it was read.
        store.begin_write(conn)
        try:
            changed = _changed_only(conn, case_id) and not (whole or stream)
            only = " AND b.doc_id IN " + _CHANGED_DOCS if changed else ""
            rows = conn.execute(
                "SELECT b.id, b.doc_id, b.page_id, b.content_text FROM blocks b WHERE b.case_id = ?" + only
                + _BLOCK_ORDER, (case_id, case_id) if changed else (case_id,)).fetchall()
            total = len(rows)
            progress(stream, w["start"], 0, total)
            events = []
            for n, (block_id, doc_id, page_id, text) in enumerate(rows, 1):
                for start, end, raw, sort, precision in find_dates(text or ""):
                    sentence = sentence_around(text, start, end)
                    key = f"{block_id}|{start}|{raw}".encode("utf-8")
                    events.append(("evr_" + hashlib.sha256(key).hexdigest()[:16], case_id, raw, sort, precision,
                                   sentence[:40], sentence[:200], doc_id, page_id, block_id))
                if stream and (n % 500 == 0 or n == total):
                    progress(stream, w["scanned"].format(done=n, total=total), n, total)
            write_events(conn, case_id, events, changed)
            persons = extract_parties(conn, case_id, changed)
            checks = extract_checks(conn, case_id, rows, changed)
            conn.execute("UPDATE cases SET party_rules_version = MAX(party_rules_version, ?) WHERE id = ?",
                         (PARTY_RULES_VERSION, case_id))
            stored_events = len(events) if not changed else conn.execute(
                "SELECT COUNT(*) FROM entities_events WHERE case_id = ? AND id LIKE 'evr\\_%' ESCAPE '\\'",
                (case_id,)).fetchone()[0]
            _mark_current(conn, case_id)
            conn.execute("COMMIT")
        except BaseException:
            conn.execute("ROLLBACK")
            raise
        progress(stream, w["done"].format(events=len(events), persons=persons, checks=checks), total, total)
        result = {"case_id": case_id, "events": stored_events, "persons": persons, "verifications": checks}
        if changed:
            result["blocks_read"] = total  # the verification marks are those of these blocks
        return result
    finally:
        conn.close()
