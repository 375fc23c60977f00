"""The per-project one-shot verbs: `case-profile`, `correct-term` and `case-graph`.

case-profile  the project at a glance: counts, the span of its timeline, its persons by role
              and its documents.
correct-term  replaces a wrongly transcribed text by the right one in every block of the
              project (text and Markdown), in one transaction; standard input holds
              {"wrong_text", "correct_text"}.
case-graph    the project's knowledge graph: documents and persons as nodes, "appears in" edges
              from the database, and the relations the configured model names between them.
              The graph is kept in graphs/<project id>.json beside the database and answered from
              there until --force asks for a new one.
"""

import datetime
import json
import os

from core import llm, store

SAMPLE_CHARS = 6000

GRAPH_SYSTEM = (
    "你是学术与法律文献的关系梳理助手。用户给出本课题的节点（文献与人物/机构，每个有 id）和文献摘录。"
    "请找出节点之间有依据的关系。只输出一个 JSON 对象，格式为："
    '{"edges": [{"source": "节点 id", "target": "节点 id", "relation": "不超过 12 字的关系"}]}'
    "。不要编造节点，不要输出任何解释。"
)


def case_profile(db_path, case_id):
    conn = store.connect(db_path)
    try:
        row = conn.execute("SELECT id, name, security_level, research_question FROM cases WHERE id = ?",
                           (case_id,)).fetchone()
        if row is None:
            raise store.UserError(f"研究课题不存在: {case_id}")

        def count(sql):
            return conn.execute(sql, (case_id,)).fetchone()[0]

        first, last = conn.execute(
            "SELECT MIN(event_date_sort), MAX(event_date_sort) FROM entities_events WHERE case_id = ?",
            (case_id,)).fetchone()
        persons = {}
        for name, role in conn.execute(
                "SELECT name, COALESCE(person_role, 'other') FROM entities_persons WHERE case_id = ?"
                " AND COALESCE(person_role, 'other') != 'excluded' ORDER BY person_role, name", (case_id,)):
            persons.setdefault(role, []).append(name)
        documents = [{"doc_id": d, "doc_title": t, "page_count": n} for d, t, n in conn.execute(
            "SELECT d.id, d.doc_title, (SELECT COUNT(*) FROM pages p WHERE p.doc_id = d.id) FROM documents d"
            " WHERE d.case_id = ? ORDER BY d.doc_title, d.id", (case_id,))]
        return {
            "case_id": row[0], "name": row[1], "security_level": row[2], "research_question": row[3],
            "doc_count": len(documents),
            "page_count": count("SELECT COUNT(*) FROM pages WHERE case_id = ?"),
            "block_count": count("SELECT COUNT(*) FROM blocks WHERE case_id = ?"),
            "event_count": count("SELECT COUNT(*) FROM entities_events WHERE case_id = ?"),
            "pending_count": count("SELECT COUNT(*) FROM pending_verifications WHERE case_id = ? AND status = 'pending'"),
            "timeline_span": {"first": first, "last": last},
            "persons_by_role": persons,
            "documents": documents,
        }
    finally:
        conn.close()


def correct_term(db_path, case_id, doc):
    wrong, right = doc.get("wrong_text"), doc.get("correct_text")
    if not isinstance(wrong, str) or not isinstance(right, str):
        raise store.UserError("纠错请求需要文本 wrong_text 与 correct_text")
    if not wrong.strip():
        raise store.UserError("待替换的错误文本不能为空")
    if wrong == right:
        raise store.UserError("错误文本与正确文本相同，无需替换")
    conn = store.connect(db_path)
    try:
        store.require_case(conn, case_id)
        rows = conn.execute(
            "SELECT id, content_text, content_markdown FROM blocks WHERE case_id = ?"
            " AND (instr(content_text, ?) > 0 OR instr(COALESCE(content_markdown, ''), ?) > 0)",
            (case_id, wrong, wrong)).fetchall()
        replacements = 0
        conn.execute("BEGIN IMMEDIATE")
        try:
            store.give_search_text(conn, [(block_id, (text or "").replace(wrong, right))
                                          for block_id, text, _ in rows])
            for block_id, text, markdown in rows:
                replacements += (text or "").count(wrong)
                conn.execute("UPDATE blocks SET content_text = ?, content_markdown = ? WHERE id = ?",
                             ((text or "").replace(wrong, right),
                              markdown.replace(wrong, right) if isinstance(markdown, str) else markdown, block_id))
            store.fold_pending(conn)
            conn.execute("COMMIT")
        except BaseException:
            conn.execute("ROLLBACK")
            raise
        return {"case_id": case_id, "wrong_text": wrong, "correct_text": right,
                "updated_blocks": len(rows), "replacements": replacements}
    finally:
        conn.close()


def _graph_path(db_path, case_id):
    if not store.is_safe_case_id(case_id):
        raise store.UserError(f"课题编号不合法: {case_id}")
    return os.path.join(os.path.dirname(os.path.abspath(db_path)), "graphs", case_id + ".json")


def case_graph(db_path, case_id, config, force=False):
    path = _graph_path(db_path, case_id)
    if not force and os.path.isfile(path):
        with open(path, encoding="utf-8") as f:
            graph = json.load(f)
        graph["cached"] = True
        return graph
    vlm = config.get("vlm") if isinstance(config.get("vlm"), dict) else {}
    options = config.get("options") if isinstance(config.get("options"), dict) else {}
    conn = store.connect(db_path)
    try:
        row = conn.execute("SELECT security_level FROM cases WHERE id = ?", (case_id,)).fetchone()
        if row is None:
            raise store.UserError(f"研究课题不存在: {case_id}")
        llm.check_level(vlm, row[0])
        nodes, edges = [], []
        for doc_id, title in conn.execute("SELECT id, doc_title FROM documents WHERE case_id = ? ORDER BY doc_title, id",
                                          (case_id,)):
            nodes.append({"id": doc_id, "label": title or doc_id, "kind": "document"})
        doc_ids = {n["id"] for n in nodes}
        for pid, name, role, doc_id in conn.execute(
                "SELECT id, name, COALESCE(person_role, 'other'), first_seen_doc_id FROM entities_persons"
                " WHERE case_id = ? AND COALESCE(person_role, 'other') != 'excluded' ORDER BY name", (case_id,)):
            nodes.append({"id": pid, "label": name, "kind": "person", "role": role})
            if doc_id in doc_ids:
                edges.append({"source": pid, "target": doc_id, "relation": "出现于", "origin": "database"})
        sample = "\n".join((r[0] or "").strip() for r in conn.execute(
            "SELECT content_text FROM blocks WHERE case_id = ? ORDER BY doc_id, page_id, block_index",
            (case_id,)))[:SAMPLE_CHARS]
    finally:
        conn.close()
    tokens = 0
    if nodes:
        user = json.dumps({"nodes": [{"id": n["id"], "label": n["label"], "kind": n["kind"]} for n in nodes],
                           "excerpt": sample}, ensure_ascii=False)
        try:
            content, tokens = llm.complete(vlm, GRAPH_SYSTEM, user, options.get("thinking", "disabled"))
        except llm.ModelError as e:
            raise store.UserError(str(e)) from None
        reply = llm.json_object(content)
        if reply is None:
            raise store.UserError("未能从模型输出中解析出关系图，请重试。")
        ids = {n["id"] for n in nodes}
        for e in reply.get("edges") or []:
            if (isinstance(e, dict) and e.get("source") in ids and e.get("target") in ids
                    and e.get("source") != e.get("target") and str(e.get("relation") or "").strip()):
                edges.append({"source": e["source"], "target": e["target"],
                              "relation": str(e["relation"]).strip()[:24], "origin": "model"})
    graph = {"case_id": case_id, "nodes": nodes, "edges": edges, "model": vlm.get("model", ""),
             "total_tokens": tokens or 0,
             "generated_at": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")}
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(graph, f, ensure_ascii=False)
    os.replace(tmp, path)
    graph["cached"] = False
    return graph
