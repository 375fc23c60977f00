"""The verb `export`: six case reports as tables, written as a .docx file (landscape A4),
Markdown (GitHub tables) or CSV (UTF-8 with a byte-order mark)."""

import csv
import io
import os

from core import docx_writer, safe_files, store, ui_words
from core.store import UserError

KINDS = ("dossier", "evidence_catalog", "timeline", "finance", "pending", "persons_stamps")
FORMATS = ("docx", "md", "csv")
# The program's own words of the reports, in the interface's languages: the report's title, each
# section's heading and columns, and the few words of its cells and of the CSV's grouping.
TITLES = {
    "dossier": {"zh": "综合卷宗", "en": "Project dossier", "ja": "総合ファイル"},
    "evidence_catalog": {"zh": "文献目录", "en": "Source catalogue", "ja": "文献一覧"},
    "timeline": {"zh": "时间线", "en": "Timeline", "ja": "タイムライン"},
    "finance": {"zh": "数据与金额", "en": "Figures and amounts", "ja": "データと金額"},
    "pending": {"zh": "待核验与复核记录", "en": "Items to verify and review notes", "ja": "要確認項目とレビュー記録"},
    "persons_stamps": {"zh": "人物、机构与印章", "en": "People, organisations and seals", "ja": "人物・機関・印章"},
}
SECTIONS = {
    "catalog": {
        "zh": ("文献目录", ["序号", "标题", "类型", "页码范围", "页数", "摘要"]),
        "en": ("Source catalogue", ["No.", "Title", "Type", "Page range", "Pages", "Summary"]),
        "ja": ("文献一覧", ["番号", "タイトル", "種類", "ページ範囲", "ページ数", "あらまし"]),
    },
    "timeline": {
        "zh": ("时间线", ["日期", "时间", "事件", "摘要", "相关人物", "来源文献", "页码"]),
        "en": ("Timeline", ["Date", "Time", "Event", "Summary", "People involved", "Source", "Page"]),
        "ja": ("タイムライン", ["日付", "時刻", "出来事", "あらまし", "関係する人物", "出典", "ページ"]),
    },
    "finance": {
        "zh": ("数据与金额", ["日期", "方向", "付款方", "收款方", "金额", "币种", "摘要", "来源文献"]),
        "en": ("Figures and amounts", ["Date", "Direction", "Payer", "Payee", "Amount", "Currency", "Summary", "Source"]),
        "ja": ("データと金額", ["日付", "方向", "支払者", "受取者", "金額", "通貨", "あらまし", "出典"]),
    },
    "pending": {
        "zh": ("待核验与复核记录", ["类别", "提示", "状态", "复核备注", "核验时间", "来源文献", "页码"]),
        "en": ("Items to verify and review notes", ["Category", "Prompt", "Status", "Review note", "Verified at", "Source",
                                                    "Page"]),
        "ja": ("要確認項目とレビュー記録", ["区分", "メッセージ", "状態", "レビューのメモ", "確認日時", "出典", "ページ"]),
    },
    "persons": {
        "zh": ("人物与机构", ["名称", "角色", "证件号/机构代码", "联系方式", "首次出现", "核心关注"]),
        "en": ("People and organisations", ["Name", "Role", "ID / organisation code", "Contact", "First seen in",
                                            "Key party"]),
        "ja": ("人物と機関", ["名前", "役割", "身分証番号／機関コード", "連絡先", "初出", "重点"]),
    },
    "stamps": {
        "zh": ("印章", ["名称", "类型", "颜色", "骑缝", "来源文献"]),
        "en": ("Seals", ["Name", "Type", "Colour", "Across pages", "Source"]),
        "ja": ("印章", ["名前", "種類", "色", "割印", "出典"]),
    },
}
WORDS = {
    "yes": {"zh": "是", "en": "Yes", "ja": "はい"},
    "names_joined": {"zh": "、", "en": ", ", "ja": "、"},
    "count": {"zh": "（{n} 条）", "en": " ({n})", "ja": "（{n} 件）"},
    "csv_group": {"zh": "分组", "en": "Section", "ja": "区分"},
    "csv_field": {"zh": "字段{n}", "en": "Field {n}", "ja": "フィールド{n}"},
}


def _page_range(start, end):
    if start is None and end is None:
        return ""
    if start == end or end is None:
        return str(start)
    return f"{start}–{end}"


def _catalog(conn, case_id, w):
    rows = conn.execute(
        "SELECT d.doc_title, d.doc_type, d.page_start, d.page_end,"
        " (SELECT COUNT(*) FROM pages p WHERE p.doc_id = d.id), COALESCE(d.semantic_summary, '')"
        " FROM documents d WHERE d.case_id = ? ORDER BY COALESCE(d.semantic_order, 0), d.doc_title, d.id",
        (case_id,)).fetchall()
    return (*w["catalog"],
            [[n, t or "", ty or "", _page_range(s, e), pc, summ] for n, (t, ty, s, e, pc, summ) in enumerate(rows, 1)])


def _timeline(conn, case_id, w):
    rows = conn.execute(
        "SELECT e.event_date_raw, e.event_date_sort, e.event_time, e.event_title, e.event_summary,"
        " e.involved_persons, d.doc_title, p.seq_page_num FROM entities_events e"
        " LEFT JOIN documents d ON d.id = e.doc_id LEFT JOIN pages p ON p.id = e.page_id"
        " WHERE e.case_id = ? ORDER BY (e.event_date_sort IS NULL), e.event_date_sort, e.event_time", (case_id,))
    out = []
    import json
    for raw, sort, time, title, summary, persons, doc, page in rows:
        try:
            names = json.loads(persons or "[]")
            names = w["names_joined"].join(n for n in names if isinstance(n, str)) if isinstance(names, list) else ""
        except ValueError:
            names = ""
        out.append([raw or sort or "", time or "", title or "", summary or "", names, doc or "",
                    "" if page is None else page])
    return (*w["timeline"], out)


def _finance(conn, case_id, w):
    rows = conn.execute(
        "SELECT f.trans_date, f.direction, f.payer_name, f.payee_name, f.amount_cents, f.currency, f.summary,"
        " d.doc_title FROM entities_finance f LEFT JOIN documents d ON d.id = f.doc_id"
        " WHERE f.case_id = ? ORDER BY f.trans_date, f.id", (case_id,))
    return (*w["finance"],
            [[dt or "", dr or "", pa or "", pe or "", f"{(c or 0) / 100:.2f}", cur or "", s or "", doc or ""]
             for dt, dr, pa, pe, c, cur, s, doc in rows])


def _pending(conn, case_id, w):
    rows = conn.execute(
        "SELECT v.item_category, v.prompt_message, v.status, v.lawyer_note, v.verified_at, d.doc_title,"
        " p.seq_page_num FROM pending_verifications v LEFT JOIN documents d ON d.id = v.doc_id"
        " LEFT JOIN pages p ON p.id = v.page_id WHERE v.case_id = ?"
        " ORDER BY CASE v.status WHEN 'pending' THEN 0 ELSE 1 END, d.doc_title, p.seq_page_num, v.id", (case_id,))
    return (*w["pending"],
            [[c or "", m or "", s or "", n or "", t or "", doc or "", "" if pg is None else pg]
             for c, m, s, n, t, doc, pg in rows])


def _persons(conn, case_id, w):
    rows = conn.execute(
        "SELECT p.name, p.person_role, p.id_card_or_code, p.contact_info, d.doc_title,"
        " COALESCE(p.is_our_client, 0) FROM entities_persons p LEFT JOIN documents d ON d.id = p.first_seen_doc_id"
        " WHERE p.case_id = ? AND COALESCE(p.person_role, 'other') != 'excluded' ORDER BY p.person_role, p.name",
        (case_id,))
    return (*w["persons"],
            [[n, r or "", c or "", ct or "", doc or "", w["yes"] if our == 1 else ""] for n, r, c, ct, doc, our in rows])


def _stamps(conn, case_id, w):
    rows = conn.execute(
        "SELECT s.entity_name, s.stamp_type, s.color, s.is_cross_page, d.doc_title FROM entities_stamps s"
        " LEFT JOIN documents d ON d.id = s.doc_id WHERE s.case_id = ? ORDER BY s.entity_name, s.id", (case_id,))
    return (*w["stamps"],
            [[n, t or "", c or "", w["yes"] if x else "", doc or ""] for n, t, c, x, doc in rows])


def _sections(conn, case_id, kind, w):
    if kind == "evidence_catalog":
        return [_catalog(conn, case_id, w)]
    if kind == "timeline":
        return [_timeline(conn, case_id, w)]
    if kind == "finance":
        return [_finance(conn, case_id, w)]
    if kind == "pending":
        return [_pending(conn, case_id, w)]
    if kind == "persons_stamps":
        return [_persons(conn, case_id, w), _stamps(conn, case_id, w)]
    return [_catalog(conn, case_id, w), _persons(conn, case_id, w), _timeline(conn, case_id, w),
            _pending(conn, case_id, w)]


def _cell_md(v):
    text = "" if v is None else str(v)
    return text.replace("\\", "\\\\").replace("|", "\\|").replace("\r\n", "<br>").replace("\n", "<br>")


_FORMULA_START = ("=", "+", "-", "@", "\t", "\r")


def _csv_cell(value):
    """A cell a spreadsheet shows as text: a text that a spreadsheet would read as a formula
    (a leading =, +, -, @, tab or carriage return) gets a leading apostrophe."""
    if isinstance(value, str) and value.startswith(_FORMULA_START):
        return "'" + value
    return value


def _csv_rows(sections, w):
    """One CSV table: a section column is added when the report has more than one section."""
    if len(sections) == 1:
        _, headers, rows = sections[0]
        return [headers] + rows
    # Several sections of different columns: the section, then each section's own columns.
    width = max(len(h) for _, h, _ in sections)
    out = [[w["csv_group"]] + [w["csv_field"].format(n=i + 1) for i in range(width)]]
    for title, headers, rows in sections:
        out.append([title] + headers + [""] * (width - len(headers)))
        for r in rows:
            out.append([title] + list(r) + [""] * (width - len(r)))
    return out


def _words(lang):
    """The words of the reports in `lang`: each section's (heading, columns) by name, and WORDS."""
    return {**ui_words.pick(SECTIONS, lang), **ui_words.pick(WORDS, lang)}


def export(db_path, case_id, kind, fmt, output, ui_lang="zh"):
    if kind not in KINDS:
        raise UserError(f"不支持的报告类型: {kind}")
    if fmt not in FORMATS:
        raise UserError(f"不支持的报告格式: {fmt}（可选 docx、md、csv）")
    if kind == "dossier" and fmt == "csv":
        raise UserError("综合卷宗报告不支持 CSV 格式，请选择 Word 或 Markdown")
    if not output:
        raise UserError("未指定导出路径")
    conn = store.connect(db_path)
    try:
        row = conn.execute("SELECT name FROM cases WHERE id = ?", (case_id,)).fetchone()
        if row is None:
            raise UserError(f"研究课题不存在: {case_id}")
        w = _words(ui_lang)
        sections = _sections(conn, case_id, kind, w)
    finally:
        conn.close()
    title = f"{row[0]} · {TITLES[kind][ui_words.lang_of(ui_lang)]}"
    if fmt == "docx":
        doc = docx_writer.Document(landscape=True)
        doc.heading(title, 0)
        for heading, headers, rows in sections:
            doc.heading(heading + w["count"].format(n=len(rows)), 1)
            doc.table(headers, rows)
        data = doc.to_bytes(title)
    elif fmt == "md":
        lines = [f"# {_cell_md(title)}", ""]
        for heading, headers, rows in sections:
            lines += [f"## {heading}" + w["count"].format(n=len(rows)), "",
                      "| " + " | ".join(_cell_md(h) for h in headers) + " |",
                      "|" + "|".join(" --- " for _ in headers) + "|"]
            lines += ["| " + " | ".join(_cell_md(v) for v in r) + " |" for r in rows]
            lines.append("")
        data = "\n".join(lines).encode("utf-8")
    else:
        buf = io.StringIO()
        csv.writer(buf, lineterminator="\r\n").writerows([_csv_cell(v) for v in row] for row in _csv_rows(sections, w))
        data = ("\ufeff" + buf.getvalue()).encode("utf-8")
    size = safe_files.write_file_atomic(output, data)
    return {"case_id": case_id, "report": kind, "format": fmt, "output_path": output, "size_bytes": size,
            "section_count": len(sections), "row_count": sum(len(r) for _, _, r in sections)}
