"""Deliverable drafts (table case_deliverables): outline, draft and revision written by the
project's model from excerpts of its sources, the format check, and the Word exports with the
scholar card at the head."""

import json
import re

from core import academic_sources as src
from core import ui_words, writers
from core.store import UserError, connect

# The model client and the sources' records (an HTTP stack and a few hundred patterns compiled at
# import) are imported by the verbs that ask the model: a Word export is one short process that
# needs neither.

EXCERPT_CHARS = 12000
PER_SOURCE_CHARS = 2400

OUTLINE_SYSTEM = ("你是学术写作助手。依据给出的课题文献摘录拟定文稿大纲。"
                  "用 JSON 回答：{\"title\": 标题, \"sections\": [{\"heading\": 标题, \"points\": [要点]}]}。")
DRAFT_SYSTEM = ("你是学术写作助手。只依据给出的课题文献摘录写作，引用时在句末写出 "
                "[[cite:文献编号|页码|简称]]，不要编造文献或页码。用 Markdown 输出全文。")
REVISE_SYSTEM = ("你是学术写作助手。按修改指令修订文稿，保留原有的 [[cite:…]] 引注标记，"
                 "不要编造文献或页码。用 Markdown 输出修订后的全文。")

# The format check's findings ({line} a line's number, {chars} its length).
LINT_WORDS = {
    "empty": {"zh": "文稿正文为空", "en": "The draft has no text", "ja": "原稿の本文が空です"},
    "empty_heading": {"zh": "第 {line} 行是空标题", "en": "Line {line} is an empty heading",
                      "ja": "{line} 行目は空の見出しです"},
    "long_paragraph": {"zh": "第 {line} 行段落过长（{chars} 字）",
                       "en": "The paragraph on line {line} is too long ({chars} characters)",
                       "ja": "{line} 行目の段落が長すぎます（{chars} 文字）"},
    "unbalanced_math": {"zh": "$$ 数学公式定界符不成对", "en": "The $$ math delimiters do not pair up",
                        "ja": "数式の区切り記号 $$ が対になっていません"},
    "broken_marker": {"zh": "存在未闭合的引注标记", "en": "A citation marker is not closed",
                      "ja": "閉じていない引用マーカーがあります"},
    "table_rows": {"zh": "表格行应为数组", "en": "The table rows should be a list",
                   "ja": "表の行は配列で指定してください"},
}


def _system(prompt, config):
    """The prompt with what the model is asked to write its answer in on an English or Japanese
    screen, in the words the Feynman exercises use (the outline's JSON keys stay as they are);
    Chinese as it was."""
    from core.feynman import ANSWER_IN
    lang = ui_words.lang_of(config.get("ui_lang"))
    return prompt + ANSWER_IN[lang] if lang in ANSWER_IN else prompt


def _endpoint(config):
    from core import model_client
    endpoint = model_client.endpoint_from(config.get("vlm"))
    if endpoint is None:
        raise UserError("未配置可用的模型接口（缺少接口地址或模型名称）")
    return endpoint


def excerpts(sources):
    parts, total = [], 0
    for s in sources:
        for p in s.pages:
            text = " ".join(p.text.split())[:PER_SOURCE_CHARS]
            if not text:
                continue
            piece = f"[文献编号 {s.doc_id} ·《{s.title}》第 {p.seq} 页]\n{text}"
            if total + len(piece) > EXCERPT_CHARS:
                return "\n\n".join(parts)
            parts.append(piece)
            total += len(piece)
            break
    return "\n\n".join(parts)


def _record(conn, case_id, deliverable_id):
    row = conn.execute("SELECT * FROM case_deliverables WHERE id = ? AND case_id = ?",
                       (deliverable_id, case_id)).fetchone()
    if row is None:
        raise UserError(f"未找到学术交付文稿: {deliverable_id}")
    return row


def _record_json(row):
    out = dict(row)
    for col, key, empty in (("outline_json", "outline", None), ("table_rows_json", "table_rows", None),
                            ("lint_json", "lint", [])):
        text = out.pop(col, None)
        try:
            out[key] = json.loads(text) if text is not None else empty
        except ValueError:
            out[key] = empty
    return out


def _strip_fence(text):
    m = re.match(r"^\s*```(?:markdown|md)?\s*\n(.*)\n```\s*$", text or "", re.S)
    return m.group(1) if m else (text or "").strip()


def _params_text(params):
    if params is None:
        return ""
    return json.dumps(params, ensure_ascii=False)[:2000]


def outline(db_path, vault_root, case_id, config):
    from core import academic_records, model_client
    endpoint = _endpoint(config)
    conn = src.open_project(db_path, case_id)
    try:
        case = src.case_row(conn, case_id)
        sources = academic_records.load_sources(conn, case_id, vault_root=vault_root)
    finally:
        conn.close()
    prompt = (f"课题：{case['name']}\n研究问题：{case['research_question'] or '（未填写）'}\n"
              f"参数：{_params_text(config.get('params'))}\n\n文献摘录：\n{excerpts(sources)}")
    text, tokens = model_client.chat(endpoint, _system(OUTLINE_SYSTEM, config), prompt)
    parsed = model_client.json_answer(text)
    if parsed is None:
        parsed = {"title": case["name"], "sections": [{"heading": line.strip("#- ").strip(), "points": []}
                                                      for line in text.splitlines() if line.strip()]}
    md = [f"# {parsed.get('title') or case['name']}", ""]
    for sec in parsed.get("sections") or []:
        if isinstance(sec, dict):
            md.append(f"## {sec.get('heading', '')}")
            md += [f"- {p}" for p in sec.get("points") or [] if isinstance(p, str)]
            md.append("")
    return {"outline": parsed, "content_markdown": "\n".join(md).rstrip() + "\n", "model_id": endpoint[1],
            "total_tokens": tokens}


def _store_text(db_path, case_id, deliverable_id, content, model, tokens):
    conn = connect(db_path)
    conn.row_factory = src.sqlite3.Row
    try:
        changed = conn.execute(
            "UPDATE case_deliverables SET content_markdown = ?, status = 'draft', model_id = ?, "
            "total_tokens = COALESCE(total_tokens, 0) + ?, updated_at = CURRENT_TIMESTAMP "
            "WHERE id = ? AND case_id = ?", (content, model, tokens, deliverable_id, case_id)).rowcount
        if not changed:
            raise UserError(f"未找到学术交付文稿: {deliverable_id}")
        return _record_json(_record(conn, case_id, deliverable_id))
    finally:
        conn.close()


def draft(db_path, vault_root, case_id, deliverable_id, config):
    from core import academic_records, model_client
    endpoint = _endpoint(config)
    conn = src.open_project(db_path, case_id)
    try:
        rec = _record(conn, case_id, deliverable_id)
        sources = academic_records.load_sources(conn, case_id, vault_root=vault_root)
    finally:
        conn.close()
    prompt = (f"文稿标题：{rec['title']}\n大纲：{rec['outline_json'] or '（无）'}\n"
              f"写作说明：{rec['strategy_note'] or '（无）'}\n参数：{_params_text(config.get('params'))}\n\n"
              f"文献摘录：\n{excerpts(sources)}")
    text, tokens = model_client.chat(endpoint, _system(DRAFT_SYSTEM, config), prompt, max_tokens=4096)
    content = _strip_fence(text)
    if not content:
        raise UserError("模型没有返回正文")
    return _store_text(db_path, case_id, deliverable_id, content, endpoint[1], tokens)


def revise(db_path, vault_root, case_id, deliverable_id, config):
    from core import academic_records, model_client
    endpoint = _endpoint(config)
    params = config.get("params") if isinstance(config.get("params"), dict) else {}
    instruction = str(params.get("instruction") or "").strip()
    if not instruction:
        raise UserError("修订指令为空")
    conn = src.open_project(db_path, case_id)
    try:
        rec = _record(conn, case_id, deliverable_id)
        sources = academic_records.load_sources(conn, case_id, vault_root=vault_root)
    finally:
        conn.close()
    prompt = (f"修改指令：{instruction}\n\n当前文稿：\n{rec['content_markdown']}\n\n文献摘录：\n{excerpts(sources)}")
    text, tokens = model_client.chat(endpoint, _system(REVISE_SYSTEM, config), prompt, max_tokens=4096)
    content = _strip_fence(text)
    if not content:
        raise UserError("模型没有返回修订稿")
    return _store_text(db_path, case_id, deliverable_id, content, endpoint[1], tokens)


def lint(db_path, vault_root, case_id, config):
    """The format check of a draft, and the citation gate's reading of its citations against the
    project's sources (the check an export makes). It says what it checked (`checked`) and how
    each part came out; `passed` is true only when the format holds and every citation stands
    for a quotation found on its page: a draft whose claims were not checked (unquoted claims,
    or no citation at all) has not passed."""
    text = str(config.get("content_markdown") or "")
    issues = []

    words = ui_words.pick(LINT_WORDS, config.get("ui_lang"))

    def add(code, snippet="", **values):
        issues.append({"code": code, "message": words[code].format(**values), "snippet": snippet[:120]})

    if not text.strip():
        add("empty")
    for i, line in enumerate(text.splitlines(), 1):
        if re.match(r"^#{1,6}\s*$", line):
            add("empty_heading", line, line=i)
        if len(line) > 2000:
            add("long_paragraph", line, line=i, chars=len(line))
    if text.count("$$") % 2:
        add("unbalanced_math")
    if re.search(r"\[\[cite[^\]]*$", text, re.M):
        add("broken_marker")
    rows = config.get("table_rows")
    if rows is not None and not isinstance(rows, list):
        add("table_rows")
    from core import academic
    gate = academic.validate(db_path, vault_root, case_id, {"content_markdown": text})
    citations = {k: gate[k] for k in ("status", "citation_count", "verified_citation_count", "unchecked_count",
                                      "error_count")}
    status = "format_issues" if issues else gate["status"]
    return {"checked": ["format", "citations"], "passed": not issues and gate["status"] == "passed",
            "status": status, "format_passed": not issues, "citations": citations,
            "issue_count": len(issues) + len(gate["issues"]), "issues": issues + gate["issues"],
            "unchecked": gate["unchecked"]}


def _export_word(target, markdown, title, card, ui_lang=None):
    head = writers.scholar_card_markdown(card, ui_lang)
    return writers.write_docx(target, head + (markdown or ""), title or None)


def export_markdown(db_path, case_id, output, config):
    conn = src.open_project(db_path, case_id)
    conn.close()
    title = str(config.get("title") or "").strip()
    path = _export_word(output, str(config.get("content_markdown") or ""), title, config.get("lawyer_profile"),
                        config.get("ui_lang"))
    return {"output_path": path, "title": title, "doc_kind": config.get("doc_kind")}


def export_record(db_path, deliverable_id, output, config):
    conn = connect(db_path)
    conn.row_factory = src.sqlite3.Row
    try:
        row = conn.execute("SELECT * FROM case_deliverables WHERE id = ?", (deliverable_id,)).fetchone()
    finally:
        conn.close()
    if row is None:
        raise UserError(f"未找到学术交付文稿: {deliverable_id}")
    path = _export_word(output, row["content_markdown"], row["title"], config.get("lawyer_profile"),
                        config.get("ui_lang"))
    return {"output_path": path, "deliverable_id": deliverable_id, "title": row["title"]}
