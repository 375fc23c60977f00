"""The `extract` verb in model mode: the project's text goes to the configured chat-completions
endpoint document by document, in pieces of at most CHUNK_CHARS characters, and the dated
events and persons it names come back as JSON.

Events replace the ones an earlier model run made (ids "evl_"); persons are only added (ids
"perl_"), never over a person of the same name, and documents excluded from party extraction
are not sent for persons. Progress goes to standard output as JSON lines {message, done, total,
total_tokens} with --event-stream.
"""

import hashlib
import json
import sys

from core import llm, store
from core.extract_rules import PARTY_RULES_VERSION

CHUNK_CHARS = 6000
ROLES = {"plaintiff", "defendant", "third_party", "agent", "witness", "legal_rep", "guarantor", "other"}

SYSTEM = (
    "你是学术与法律文献的信息抽取助手。用户给出一份文献的若干文本块（每块有 id）。"
    "请找出其中有明确日期的事件，以及出现的人物或机构。只输出一个 JSON 对象，格式为："
    '{"events": [{"date": "YYYY-MM-DD 或 YYYY-MM", "title": "不超过 40 字", "summary": "不超过 200 字", '
    '"block_id": "所在文本块 id", "persons": ["相关人物"]}], '
    '"persons": [{"name": "姓名或机构名", "role": "plaintiff|defendant|third_party|agent|witness|legal_rep|guarantor|other"}]}'
    "。没有内容时给出空数组，不要输出任何解释。"
)


def _digest(*parts):
    return hashlib.sha256("|".join(parts).encode("utf-8")).hexdigest()


def _chunks(blocks):
    """The document's blocks in pieces of at most CHUNK_CHARS characters of text."""
    piece, size = [], 0
    for block_id, text in blocks:
        text = (text or "").strip()
        if not text:
            continue
        text = text[:CHUNK_CHARS]
        if piece and size + len(text) > CHUNK_CHARS:
            yield piece
            piece, size = [], 0
        piece.append({"id": block_id, "text": text})
        size += len(text)
    if piece:
        yield piece


def _sort_key(date):
    parts = str(date or "").strip().replace("/", "-").replace(".", "-").split("-")
    try:
        nums = [int(p) for p in parts if p][:3]
    except ValueError:
        return None, ""
    if not nums or not 1000 <= nums[0] <= 2999:
        return None, ""
    if len(nums) == 1:
        return f"{nums[0]:04d}", "year"
    if len(nums) == 2:
        return f"{nums[0]:04d}-{nums[1]:02d}", "month"
    return f"{nums[0]:04d}-{nums[1]:02d}-{nums[2]:02d}", "day"


def extract_llm(db_path, case_id, config, stream=False):
    vlm = config.get("vlm") if isinstance(config.get("vlm"), dict) else {}
    options = config.get("options") if isinstance(config.get("options"), dict) else {}
    llm.check_level(vlm, config.get("security_level"))
    conn = store.connect(db_path)
    try:
        store.require_case(conn, case_id)
        docs = conn.execute(
            "SELECT id, doc_title, COALESCE(entity_scope_status, 'auto') FROM documents WHERE case_id = ?"
            " ORDER BY doc_title, id", (case_id,)).fetchall()
        work = []
        for doc_id, title, scope in docs:
            blocks = conn.execute(
                "SELECT b.id, b.content_text, b.page_id FROM blocks b WHERE b.doc_id = ? AND b.case_id = ?"
                " ORDER BY b.page_id, b.block_index", (doc_id, case_id)).fetchall()
            pages = {b[0]: b[2] for b in blocks}
            for piece in _chunks([(b[0], b[1]) for b in blocks]):
                work.append((doc_id, title, scope, pages, piece))
        total, tokens = len(work), 0
        progress_line(stream, "正在请求大模型抽取事件与主体…", 0, total, tokens)
        events, persons = [], []
        for n, (doc_id, title, scope, pages, piece) in enumerate(work, 1):
            user = json.dumps({"doc_title": title, "blocks": piece}, ensure_ascii=False)
            content, used = llm.complete(vlm, SYSTEM, user, options.get("thinking", "disabled"))
            tokens += used or 0
            reply = llm.json_object(content) or {}
            known_blocks = {b["id"] for b in piece}
            for e in reply.get("events") or []:
                if not isinstance(e, dict):
                    continue
                sort, precision = _sort_key(e.get("date"))
                block_id = e.get("block_id") if e.get("block_id") in known_blocks else piece[0]["id"]
                title_text = str(e.get("title") or "").strip()[:40]
                if sort is None or not title_text:
                    continue
                involved = [str(p) for p in e.get("persons") or [] if isinstance(p, str)]
                events.append(("evl_" + _digest(case_id, block_id, sort, title_text)[:16], case_id,
                               str(e.get("date")), sort, precision, json.dumps(involved, ensure_ascii=False),
                               title_text, str(e.get("summary") or "")[:200], doc_id, pages.get(block_id), block_id))
            if scope != "excluded":
                for p in reply.get("persons") or []:
                    if isinstance(p, dict) and isinstance(p.get("name"), str) and p["name"].strip():
                        role = p.get("role") if p.get("role") in ROLES else "other"
                        persons.append((p["name"].strip()[:80], role, doc_id))
            progress_line(stream, f"已分析 {n} / {total} 段文本", n, total, tokens)
        conn.execute("BEGIN IMMEDIATE")
        try:
            conn.execute("DELETE FROM entities_events WHERE case_id = ? AND id LIKE 'evl\\_%' ESCAPE '\\'", (case_id,))
            conn.executemany(
                "INSERT OR REPLACE INTO entities_events (id, case_id, event_date_raw, event_date_sort, date_precision,"
                " involved_persons, event_title, event_summary, event_type, doc_id, page_id, block_id)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'other', ?, ?, ?)", events)
            known = {r[0] for r in conn.execute("SELECT name FROM entities_persons WHERE case_id = ?", (case_id,))}
            added = 0
            for name, role, doc_id in persons:
                if name in known:
                    continue
                known.add(name)
                added += 1
                conn.execute("INSERT OR IGNORE INTO entities_persons (id, case_id, name, person_role, first_seen_doc_id)"
                             " VALUES (?, ?, ?, ?, ?)", ("perl_" + _digest(case_id, name)[:12], case_id, name, role, doc_id))
            conn.execute("UPDATE cases SET party_rules_version = MAX(party_rules_version, ?) WHERE id = ?",
                         (PARTY_RULES_VERSION, case_id))
            conn.execute("COMMIT")
        except BaseException:
            conn.execute("ROLLBACK")
            raise
        progress_line(stream, f"大模型抽取完成：{len(events)} 条事件，新增 {added} 位主体", total, total, tokens)
        return {"case_id": case_id, "events": len(events), "persons": added, "total_tokens": tokens}
    finally:
        conn.close()


def progress_line(stream, message, done, total, tokens):
    if stream:
        sys.stdout.write(json.dumps({"message": message, "done": done, "total": total, "total_tokens": tokens},
                                    ensure_ascii=False) + "\n")
        sys.stdout.flush()

