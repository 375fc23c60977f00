"""The `analyze` verb: the project's anomaly records (case_anomalies).

Rules mode (no model, no network) records:
  - evidence_gap: a document with pages but no readable text;
  - procedural_risk: transcription points still waiting for a check;
  - date_conflict: an event title dated differently in two places.
Model mode sends an excerpt of every document to the configured endpoint and records the
contradictions, gaps and risks it names.

Each run replaces the open records its mode made before (ids "anr_" or "anl_"); records the
reviewer confirmed or dismissed stay as they are. Progress goes to standard output as JSON
lines {message, done, total[, total_tokens]} with --event-stream.

The rules' findings and the progress lines are worded in the interface's language (--ui-lang;
Chinese when none is named); a finding's id is that of its Chinese title in every language, so a
run in another language replaces the open record and keeps the reviewer's verdict on the others.
"""

import hashlib
import json
import sys

from core import llm, store, ui_words

TYPES = ("amount_mismatch", "date_conflict", "party_or_stamp_mismatch", "evidence_gap",
         "factual_contradiction", "procedural_risk")
SEVERITIES = ("high", "medium", "low")
EXCERPT_CHARS = 1500

SYSTEM = (
    "你是学术与法律文献的审读助手。用户给出本课题各文献的摘录。请找出文献之间的事实矛盾、数额或日期不一致、"
    "证据缺口与程序风险。只输出一个 JSON 对象，格式为："
    '{"anomalies": [{"type": "' + "|".join(TYPES) + '", "severity": "high|medium|low", '
    '"title": "不超过 40 字", "description": "不超过 300 字", "doc_id": "相关文献 id"}]}'
    "。没有发现时给出空数组，不要输出任何解释。"
)

# What the model is asked to write its titles and descriptions in, on an English or Japanese
# screen (the prompt above is as it was for Chinese); the JSON keys and values of type and
# severity stay as they are.
ANSWER_IN = {"en": "Write each title (at most 40 characters) and description in English.",
             "ja": "title（40 文字以内）と description は日本語で書いてください。"}

# The rules' findings and the progress lines, in the interface's languages.
WORDS = {
    "gap_title": {"zh": "《{title}》没有可读文本", "en": "“{title}” has no readable text",
                  "ja": "『{title}』に読み取れる文字がありません"},
    "gap_description": {
        "zh": "该文献已有页面但没有识别出任何文字，检索、问答与时间线都不会用到它。请检查原件或重新识别。",
        "en": "This document has pages but no text was recognised in them, so search, questions and the timeline"
              " will not use it. Check the original or recognise it again.",
        "ja": "この文献にはページがありますが文字が認識されていないため、検索・質問・タイムラインでは使われません。"
              "原本を確認するか、もう一度認識してください。"},
    "pending_title": {"zh": "仍有 {count} 个转写待核对点", "en": "{count} transcription checks still pending",
                      "ja": "文字起こしの確認待ちが {count} 件残っています"},
    "pending_description": {
        "zh": "核验队列中仍有未处理的转写存疑点，引用相关页面前请先在核验队列中确认或忽略。",
        "en": "The review queue still holds doubtful transcriptions; confirm or ignore them there before citing"
              " those pages.",
        "ja": "確認キューに未処理の疑わしい文字起こしが残っています。該当ページを引用する前に、確認キューで確認するか無視してください。"},
    "date_title": {"zh": "「{title}」的日期不一致", "en": "Dates of “{title}” disagree",
                   "ja": "「{title}」の日付が一致しません"},
    "date_description": {"zh": "同一事件在不同位置记为：{dates}。",
                         "en": "The same event is dated differently in different places: {dates}.",
                         "ja": "同じ出来事が場所によって異なる日付で記されています：{dates}。"},
    "date_separator": {"zh": "、", "en": ", ", "ja": "、"},
    "rules_start": {"zh": "正在按规则体检本课题…", "en": "Checking the project by rules…",
                    "ja": "ルールでプロジェクトを点検しています…"},
    "rules_done": {"zh": "规则体检完成：{count} 条发现", "en": "Rule check finished, findings: {count}",
                   "ja": "ルール点検が完了しました：{count} 件の所見"},
    "model_start": {"zh": "正在请求大模型审读 {count} 篇文献…", "en": "Asking the model to review documents: {count}…",
                    "ja": "{count} 件の文献のレビューをモデルに依頼しています…"},
    "model_done": {"zh": "大模型审读完成：{count} 条发现", "en": "Model review finished, findings: {count}",
                   "ja": "モデルによるレビューが完了しました：{count} 件の所見"},
}


def _digest(*parts):
    return hashlib.sha256("|".join(parts).encode("utf-8")).hexdigest()


def _progress(stream, message, done, total, tokens=None):
    if stream:
        line = {"message": message, "done": done, "total": total}
        if tokens is not None:
            line["total_tokens"] = tokens
        sys.stdout.write(json.dumps(line, ensure_ascii=False) + "\n")
        sys.stdout.flush()


def rules_findings(conn, case_id, ui_lang=None):
    """[(kind, severity, title, description, refs, key)]: `key` is the Chinese title."""
    w, zh = ui_words.pick(WORDS, ui_lang), ui_words.pick(WORDS, "zh")
    found = []
    for doc_id, title in conn.execute(
            "SELECT d.id, d.doc_title FROM documents d WHERE d.case_id = ?"
            " AND EXISTS (SELECT 1 FROM pages p WHERE p.doc_id = d.id)"
            " AND NOT EXISTS (SELECT 1 FROM blocks b WHERE b.doc_id = d.id AND TRIM(b.content_text) != '')"
            " ORDER BY d.doc_title, d.id", (case_id,)):
        found.append(("evidence_gap", "medium", w["gap_title"].format(title=title), w["gap_description"],
                      [{"doc_id": doc_id}], zh["gap_title"].format(title=title)))
    pending = conn.execute("SELECT COUNT(*) FROM pending_verifications WHERE case_id = ? AND status = 'pending'",
                           (case_id,)).fetchone()[0]
    if pending:
        found.append(("procedural_risk", "low", w["pending_title"].format(count=pending), w["pending_description"],
                      [], zh["pending_title"].format(count=pending)))
    dated = {}
    for title, sort, doc_id in conn.execute(
            "SELECT event_title, event_date_sort, doc_id FROM entities_events WHERE case_id = ?"
            " AND TRIM(event_title) != '' AND event_date_sort IS NOT NULL ORDER BY event_date_sort", (case_id,)):
        dated.setdefault(title.strip(), []).append((sort, doc_id))
    for title, seen in sorted(dated.items()):
        dates = sorted({s for s, _ in seen})
        if len(dates) > 1:
            found.append(("date_conflict", "medium", w["date_title"].format(title=title[:30]),
                          w["date_description"].format(dates=w["date_separator"].join(dates)),
                          [{"doc_id": d} for d in sorted({d for _, d in seen if d})],
                          zh["date_title"].format(title=title[:30])))
    return found


def model_findings(conn, case_id, config, stream, ui_lang=None):
    """[(kind, severity, title, description, refs, key)]: `key` is the model's title."""
    w = ui_words.pick(WORDS, ui_lang)
    vlm = config.get("vlm") if isinstance(config.get("vlm"), dict) else {}
    options = config.get("options") if isinstance(config.get("options"), dict) else {}
    llm.check_level(vlm, config.get("security_level"))
    docs = []
    for doc_id, title in conn.execute("SELECT id, doc_title FROM documents WHERE case_id = ? ORDER BY doc_title, id",
                                      (case_id,)):
        text = "\n".join((r[0] or "").strip() for r in conn.execute(
            "SELECT content_text FROM blocks WHERE doc_id = ? AND case_id = ? ORDER BY page_id, block_index",
            (doc_id, case_id)))[:EXCERPT_CHARS]
        if text.strip():
            docs.append({"doc_id": doc_id, "doc_title": title, "excerpt": text})
    _progress(stream, w["model_start"].format(count=len(docs)), 0, 1, 0)
    if not docs:
        return [], 0
    lang = ui_words.lang_of(ui_lang)
    system = SYSTEM + ANSWER_IN[lang] if lang in ANSWER_IN else SYSTEM
    content, tokens = llm.complete(vlm, system, json.dumps({"documents": docs}, ensure_ascii=False),
                                   options.get("thinking", "disabled"))
    reply = llm.json_object(content)
    if reply is None:
        raise store.UserError("大模型审读失败: 未能从模型输出中解析出结构化结果，请重试。")
    known = {d["doc_id"] for d in docs}
    found = []
    for a in reply.get("anomalies") or []:
        if not isinstance(a, dict) or not str(a.get("title") or "").strip():
            continue
        kind = a.get("type") if a.get("type") in TYPES else "factual_contradiction"
        severity = a.get("severity") if a.get("severity") in SEVERITIES else "medium"
        refs = [{"doc_id": a["doc_id"]}] if a.get("doc_id") in known else []
        title = str(a["title"]).strip()[:40]
        found.append((kind, severity, title, str(a.get("description") or "")[:300], refs, title))
    _progress(stream, w["model_done"].format(count=len(found)), 1, 1, tokens or 0)
    return found, tokens or 0


def analyze(db_path, case_id, mode, config=None, stream=False, ui_lang=None):
    w = ui_words.pick(WORDS, ui_lang)
    if mode not in ("rules", "llm"):
        raise store.UserError(f"本机边车不支持的分析模式: {mode}")
    if mode == "llm" and config is None:
        raise store.UserError("大模型审读需要 --config-stdin 配置")
    conn = store.connect(db_path)
    try:
        store.require_case(conn, case_id)
        if mode == "rules":
            _progress(stream, w["rules_start"], 0, 1)
            found, tokens = rules_findings(conn, case_id, ui_lang), None
        else:
            found, tokens = model_findings(conn, case_id, config, stream, ui_lang)
        prefix = "anr_" if mode == "rules" else "anl_"
        rows = [(prefix + _digest(case_id, kind, key)[:16], case_id, kind, severity, title, description,
                 json.dumps(refs, ensure_ascii=False), mode) for kind, severity, title, description, refs, key in found]
        conn.execute("BEGIN IMMEDIATE")
        try:
            conn.execute("DELETE FROM case_anomalies WHERE case_id = ? AND status = 'open' AND id LIKE ? ESCAPE '\\'",
                         (case_id, prefix.replace("_", "\\_") + "%"))
            conn.executemany(
                "INSERT OR IGNORE INTO case_anomalies (id, case_id, anomaly_type, severity, title, description,"
                " evidence_refs_json, detection_mode) VALUES (?, ?, ?, ?, ?, ?, ?, ?)", rows)
            conn.execute("COMMIT")
        except BaseException:
            conn.execute("ROLLBACK")
            raise
        if mode == "rules":
            _progress(stream, w["rules_done"].format(count=len(rows)), 1, 1)
        result = {"case_id": case_id, "mode": mode, "anomalies": len(rows)}
        if tokens is not None:
            result["total_tokens"] = tokens
        return result
    finally:
        conn.close()
