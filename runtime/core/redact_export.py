"""The verbs `redact-export` and `redact-backup`.

redact-export writes the whole project (every document and page) with every enabled dictionary
text and alias replaced by its token, titles, summary and file names included, as one Markdown
file ("single_md"), one Word document ("single_docx") or a folder of Markdown files
("folder_md"); then it reads back what it wrote and warns about identifiers still in the
clear. redact-backup writes the token map, owner-only, for the user to keep.
"""

import datetime
import json
import os
import re

from core import docx_writer, redact_child, redact_replace, redact_residual, redaction, safe_files, store, ui_words
from core.store import UserError

MODES = ("single_md", "single_docx", "folder_md")
NO_RULES = "本课题没有启用的脱敏规则：导出内容未做任何替换，姓名与编号均为明文"

# The export's own words, in the interface's languages ({name} the project's redacted name, {seq}
# a page number, {start}–{end} a document's pages, {summary} an event's, {currency}, {amount} and
# {n} a currency's total and its count of payments). None of them is redacted: they are the
# same in the clear export and the redacted one, which restoring turns into the other.
WORDS = {
    "title": {"zh": "脱敏导出：{name}", "en": "Redacted export: {name}", "ja": "匿名化エクスポート：{name}"},
    "project": {"zh": "研究课题", "en": "Research project", "ja": "研究課題"},
    "notice": {"zh": "本文件中的敏感信息已替换为脱敏代号，对照表不随文件提供。",
               "en": "Sensitive information in this file has been replaced by redaction tokens; the token map "
                     "does not go with the file.",
               "ja": "このファイルの機微な情報は匿名化トークンに置き換えてあります。対照表はファイルに添付されません。"},
    "bibliography": {"zh": "文献目录", "en": "Bibliography", "ja": "文献一覧"},
    "chronology": {"zh": "年表", "en": "Chronology", "ja": "年表"},
    "figures": {"zh": "关键数据", "en": "Key figures", "ja": "主要データ"},
    "body": {"zh": "文献正文", "en": "Text of the documents", "ja": "文献本文"},
    "files": {"zh": "文献文件", "en": "Document files", "ja": "文献ファイル"},
    "page": {"zh": "第 {seq} 页", "en": "Page {seq}", "ja": "{seq} ページ"},
    "page_unnumbered": {"zh": "页面", "en": "Page", "ja": "ページ"},
    "other": {"zh": "其他内容", "en": "Other content", "ja": "その他の内容"},
    "untitled": {"zh": "未命名文献", "en": "Untitled document", "ja": "無題の文献"},
    "span": {"zh": "（第 {start}–{end} 页）", "en": " (pages {start}–{end})", "ja": "（{start}–{end} ページ）"},
    "no_documents": {"zh": "（无文献）", "en": "(No documents)", "ja": "（文献なし）"},
    "no_events": {"zh": "（无时间线事件）", "en": "(No timeline events)", "ja": "（年表の出来事なし）"},
    "undated": {"zh": "日期不详", "en": "Date unknown", "ja": "日付不明"},
    "event_summary": {"zh": "：{summary}", "en": ": {summary}", "ja": "：{summary}"},
    "count_documents": {"zh": "- 文献：{n}", "en": "- Documents: {n}", "ja": "- 文献：{n}"},
    "count_pages": {"zh": "- 页：{n}", "en": "- Pages: {n}", "ja": "- ページ：{n}"},
    "count_events": {"zh": "- 时间线事件：{n}", "en": "- Timeline events: {n}", "ja": "- 年表の出来事：{n}"},
    "count_persons": {"zh": "- 人物与机构：{n}", "en": "- People and organisations: {n}", "ja": "- 人物と機関：{n}"},
    "amount": {"zh": "- 金额合计 {currency}：{amount}（{n} 笔）", "en": "- Total amount {currency}: {amount} ({n} payments)",
               "ja": "- 金額合計 {currency}：{amount}（{n} 件）"},
    # The token map's own line.
    "map_notice": {"zh": "本文件是脱敏代号与敏感原文的对照表，请仅保存在本机，切勿随脱敏材料外发。",
                   "en": "This file maps the redaction tokens to the sensitive texts they stand for: keep it on "
                         "this computer only, and never send it with the redacted material.",
                   "ja": "このファイルは匿名化トークンと機微な原文の対照表です。このコンピュータにのみ保存し、"
                         "匿名化した資料と一緒に送らないでください。"},
}


# ------------------------------------------------------------------ reading the project

def _project(conn, case_id):
    name, docs = _documents(conn, case_id)
    return (name, docs, *_texts(conn, case_id, [d[0] for d in docs]))


def _documents(conn, case_id):
    """(the project's name, its documents in the export's order)."""
    row = conn.execute("SELECT name FROM cases WHERE id = ?", (case_id,)).fetchone()
    if row is None:
        raise UserError(f"研究课题不存在: {case_id}")
    docs = conn.execute(
        "SELECT id, doc_title, page_start, page_end FROM documents WHERE case_id = ?"
        " ORDER BY COALESCE(semantic_order, 0), doc_title, id", (case_id,)).fetchall()
    return row[0] or "", docs


def _texts(conn, case_id, doc_ids):
    """({document: [(page, its number)]}, {document: {page: [block texts]}}) of the documents
    named, read through the documents' index."""
    wanted = json.dumps(list(doc_ids))
    pages = {}
    for pid, doc_id, seq in conn.execute(
            "SELECT id, doc_id, seq_page_num FROM pages WHERE +case_id = ? AND doc_id IN"
            " (SELECT value FROM json_each(?)) ORDER BY doc_id, seq_page_num, id", (case_id, wanted)):
        pages.setdefault(doc_id, []).append((pid, seq))
    blocks = {}
    for doc_id, page_id, text in conn.execute(
            "SELECT doc_id, page_id, COALESCE(NULLIF(TRIM(content_markdown), ''), content_text, '')"
            " FROM blocks WHERE +case_id = ? AND doc_id IN (SELECT value FROM json_each(?))"
            " ORDER BY doc_id, page_id, block_index, id", (case_id, wanted)):
        blocks.setdefault(doc_id, {}).setdefault(page_id, []).append(text)
    return pages, blocks


def _document_body(doc_id, pages, blocks, words):
    """[(heading or None, [block texts])] of a document, page by page; blocks outside its
    pages come last."""
    parts = []
    known = set()
    by_page = blocks.get(doc_id, {})
    for pid, seq in pages.get(doc_id, []):
        known.add(pid)
        parts.append((words["page"].format(seq=seq) if seq is not None else words["page_unnumbered"],
                      by_page.get(pid, [])))
    rest = [t for p, texts in by_page.items() if p not in known for t in texts]
    if rest:
        parts.append((words["other"], rest))
    return parts


def _summary(conn, case_id, docs, titles, redact, words):
    """[(heading, [lines])]: the bibliography (of the redacted titles), the chronology and the
    key figures."""
    biblio = []
    for n, ((_, _, start, end), shown) in enumerate(zip(docs, titles), 1):
        span = words["span"].format(start=start, end=end) if start is not None and end is not None else ""
        biblio.append(f"{n}. {shown}{span}")
    chrono = []
    # Read whole before redacting: a new form of a name is numbered in a write of its own.
    for raw, sort, title, summary in conn.execute(
            "SELECT event_date_raw, event_date_sort, event_title, event_summary FROM entities_events"
            " WHERE case_id = ? ORDER BY (event_date_sort IS NULL), event_date_sort, event_time LIMIT 500",
            (case_id,)).fetchall():
        when = raw or sort or words["undated"]
        text = redact(title or "")
        if summary:
            text += words["event_summary"].format(summary=redact(summary))
        chrono.append(f"- {redact(when)} {text}")
    counts = {
        "count_documents": len(docs),
        "count_pages": conn.execute("SELECT COUNT(*) FROM pages WHERE case_id = ?", (case_id,)).fetchone()[0],
        "count_events": conn.execute("SELECT COUNT(*) FROM entities_events WHERE case_id = ?",
                                     (case_id,)).fetchone()[0],
        "count_persons": conn.execute(
            "SELECT COUNT(*) FROM entities_persons WHERE case_id = ? AND COALESCE(person_role, '') != 'excluded'",
            (case_id,)).fetchone()[0],
    }
    figures = [words[k].format(n=v) for k, v in counts.items()]
    for currency, cents, n in conn.execute(
            "SELECT COALESCE(currency, ''), SUM(amount_cents), COUNT(*) FROM entities_finance WHERE case_id = ?"
            " GROUP BY COALESCE(currency, '') ORDER BY 1", (case_id,)).fetchall():
        figures.append(words["amount"].format(currency=redact(currency) or "CNY", amount=f"{(cents or 0) / 100:.2f}",
                                              n=n))
    return [(words["bibliography"], biblio or [words["no_documents"]]),
            (words["chronology"], chrono or [words["no_events"]]), (words["figures"], figures)]


# ------------------------------------------------------------------ leak check

_STAFF_WORDS = ("学号", "工号", "学籍号", "职工号", "教工号")
_STAFF_WORDS_EN = ("student", "staff")
_STAFF_NUMBER = re.compile(r"(?:学号|工号|学籍号|职工号|教工号|Student\s*(?:ID|No\.?)|Staff\s*(?:ID|No\.?))"
                           r"\s*[:：]?\s*([A-Za-z]?\d{6,12})(?!\d)", re.IGNORECASE)


def _mask(number, keep_head, keep_tail):
    middle = len(number) - keep_head - keep_tail
    if middle <= 0:
        return "*" * len(number)
    return number[:keep_head] + "*" * middle + number[len(number) - keep_tail:]


def _staff_numbers(text):
    """The numbers after the student- and staff-number words. The words are found with
    str.find, far quicker over a long text than a regular expression."""
    starts = set()
    lowered = text.lower()
    haystacks = [(text, w) for w in _STAFF_WORDS]
    if len(lowered) == len(text):  # offsets agree
        haystacks += [(lowered, w) for w in _STAFF_WORDS_EN]
    for hay, word in haystacks:
        i = hay.find(word)
        while i >= 0:
            starts.add(i)
            i = hay.find(word, i + 1)
    for i in sorted(starts):
        m = _STAFF_NUMBER.match(text, i)
        if m:
            yield m.group(1)


def residual_warnings(texts, redactor=None, stand_ins=None, probes=None):
    """One warning per finding still in the clear in what was written: an enabled dictionary
    text or a form of a name, found as the export's own matching finds it (tokens set aside),
    named by its token; mainland identity and mobile numbers in their common spellings and
    student or staff numbers, their middle digits masked; e-mail addresses, all but the first
    character of the local part masked. `stand_ins`: for each text, its stand-in
    (redaction.Redacted), read in its place; `probes`: for each, its probe (Matcher.left_in).
    Where this process reads the dictionary's matching in them and may run on more than one
    core, the numbers and addresses are found by a child of its own meanwhile."""
    read = stand_ins or texts
    numbers = None
    if redactor is not None and redactor.enabled and redact_residual.readers() > 1:
        numbers = redact_child.start_value(lambda: [_number_findings(t) for t in read])
    entries = [[] for _ in texts]
    if redactor is not None:
        for n, (written, text, probe) in enumerate(zip(texts, read, probes or [None] * len(texts))):
            entries[n] = [("entry", entry.token, f"疑似未脱敏的敏感词: {entry.token}")
                          for _, _, entry in redactor.matcher.left_in(written, text, probe)]
    found = numbers.value() if numbers is not None else None
    if found is None or len(found) != len(texts):
        found = [_number_findings(t) for t in read]
    warnings, seen = [], set()
    for mine in [f for pair in zip(entries, found) for f in pair]:  # each text's, in turn
        for kind, value, text in mine:
            if (kind, value) not in seen:
                seen.add((kind, value))
                warnings.append(text)
    return warnings


def _checked_ahead(texts, redactor, made):
    """A child (redact_child.start_value) giving residual_warnings(texts, redactor, stand-ins,
    probes), `made(1)` and `made(2)` writing the stand-ins and probes where the redactor
    replaced texts in one pass; None where this process runs on one core or has no enabled
    entry (they are then made at their turn) or no child can be made. It has a child of its
    own (the numbers'): a child not read is waited for (Child.discard), not ended, so that
    none of its own is left running."""
    if not redactor.enabled or redact_residual.readers() < 2:
        return None

    def check():
        stand_ins, probes = (made(1), made(2)) if redactor.one_pass else (None, None)
        return residual_warnings(texts, redactor, stand_ins, probes)

    return redact_child.start_value(check)


def _read_back(path, data, text):
    """The text of the file at `path`, read as the export reads a written file (UTF-8,
    newlines as one "\n"): `text` itself where the file holds `data`, its encoding, and
    `text` has no carriage return; else the file's text as read."""
    with open(path, "rb") as f:
        if f.read() == data and "\r" not in text:
            return text
    with open(path, encoding="utf-8") as f:
        return f.read()


def _number_findings(text):
    """[(kind, value, warning)] of the identity, mobile, student or staff numbers and e-mail
    addresses in a text, in the order residual_warnings reports them."""
    out = []
    for kind, _, _, digits in redaction.find_numbers(text):
        if kind == "id_number":
            out.append(("id", digits, f"疑似未脱敏的身份证号: {_mask(digits, 6, 4)}"))
        else:
            out.append(("mobile", digits, f"疑似未脱敏的手机号: {_mask(digits, 3, 4)}"))
    for value in _staff_numbers(text):
        out.append(("staff", value, f"疑似未脱敏的学号/工号: {_mask(value, 2, 2)}"))
    if "@" in text:
        for m in redaction.EMAIL_RE.finditer(text):
            local, domain = m.group().split("@", 1)
            out.append(("email", m.group().lower(), f"疑似未脱敏的电子邮箱: {_mask(local, 1, 0)}@{domain}"))
    return out


# ------------------------------------------------------------------ writing

_UNSAFE_NAME = re.compile(r'[\\/:*?"<>|\x00-\x1f]+')


def _file_name(n, title, redactor, fallback="document"):
    """The document's file name: its title made safe, then redacted, so that no cleaning can
    join what the redacting saw apart; cut at 80 characters, never inside a token."""
    name = redactor(_UNSAFE_NAME.sub("_", title).strip(" ."), count=False) or fallback
    if len(name) > 80:
        cut = 80
        for m in redaction.TOKEN_RE.finditer(name):
            if m.start() < 80 < m.end():
                cut = m.start()
        name = name[:cut] or fallback
    if redactor.leaks(name):
        name = fallback
    return f"{n:03d}_{name}.md"


def _single_md(title, notice, summary, documents, body_heading, kind=0):
    """The single Markdown file; `kind` 1 or 2 writes the stand-ins or the probes of the blocks
    in their place, for the leak check (redaction.markdown_lines)."""
    out = [f"# {title}", "", f"> {notice}", ""]
    for heading, lines in summary:
        out += [f"## {heading}", "", *lines, ""]
    out += [f"## {body_heading}", ""]
    for n, _, shown, body in documents:
        out += [f"### {n}. {shown}", ""]
        for heading, texts in body:
            out += [f"#### {heading}", ""]
            out += redaction.markdown_lines(texts, kind)
    return "\n".join(out)


def _document_md(shown, body, kind=0):
    """One document's file of a folder export (see _single_md for `kind`)."""
    lines = [f"# {shown}", ""]
    for heading, texts in body:
        lines += [f"## {heading}", ""]
        lines += redaction.markdown_lines(texts, kind)
    return "\n".join(lines)


def export(db_path, case_id, mode, output, include_summary=True, ui_lang="zh"):
    if mode not in MODES:
        raise UserError(f"不支持的脱敏导出格式: {mode}（可选 single_md、single_docx、folder_md）")
    if not output:
        raise UserError("未指定导出路径")
    conn = store.connect(db_path)
    try:
        return _export(conn, case_id, mode, output, include_summary, ui_words.pick(WORDS, ui_lang), db_path)
    finally:
        conn.close()


def _content(conn, case_id, redactor, include_summary, words=None, project=None):
    """What every mode writes, redacted, each text of the project once, with its own words
    (`words`, WORDS in one language; Chinese when none): (title, summary,
    [(n, source title, redacted title, [(page heading, [redacted blocks])])], page count).
    The scan counts the dictionary's hits with it, so the workbench shows what an export
    replaces. `project`: _project's answer, where it was read already."""
    words = words or ui_words.pick(WORDS, "zh")
    name, docs, pages, blocks = project or _project(conn, case_id)
    titles = redactor.many([doc_title or words["untitled"] for _, doc_title, _, _ in docs])
    summary = _summary(conn, case_id, docs, titles, redactor, words) if include_summary else []
    title = words["title"].format(name=redactor(name) or words["project"])
    bodies = redactor.documents([_document_body(doc_id, pages, blocks, words) for doc_id, _, _, _ in docs])
    documents = [(n, doc_title or words["untitled"], shown, body)
                 for n, ((_, doc_title, _, _), shown, body) in enumerate(zip(docs, titles, bodies), 1)]
    page_count = sum(len(pages.get(d[0], [])) for d in docs)
    return title, summary, documents, page_count


def count_hits(conn, case_id, entries):
    """{entry id: replacements} of an export with the summary: the enabled entries as the export
    replaces them, and the disabled ones as they would be replaced if they alone were on."""
    counts = {}
    on = redaction.Redactor(entries)
    if on.enabled:
        _content(conn, case_id, on, True)
        counts.update(on.hits)
    off = [e for e in entries if not e.enabled]
    if off:
        alone = redaction.Redactor([_enabled_copy(e) for e in off])
        _content(conn, case_id, alone, True)
        counts.update(alone.hits)
    return counts


def _enabled_copy(entry):
    copy = redaction.Entry((entry.id, entry.category, entry.original_text, "[]", entry.token, 1, entry.source,
                            entry.hit_count), entry.former)
    copy.aliases = entry.aliases
    return copy


def save_hits(conn, case_id, entries, counts):
    """Writes the counts that differ from the stored ones; answers how many changed."""
    changed = [(counts.get(e.id, 0), e.id, case_id) for e in entries if counts.get(e.id, 0) != e.hit_count]
    if changed:
        conn.execute("BEGIN IMMEDIATE")
        try:
            conn.executemany("UPDATE case_redaction_entries SET hit_count = ?, updated_at = CURRENT_TIMESTAMP"
                             " WHERE id = ? AND case_id = ?", changed)
            conn.execute("COMMIT")
        except BaseException:
            conn.execute("ROLLBACK")
            raise
    return len(changed)


class _ReadApart:
    """The project's documents, pages and blocks (_project): the pages and blocks read by children
    of this process (one per core, each its run of the documents, about as many pages each) with
    connections of their own, while this one makes the dictionary's matcher; what no child gave
    (none could be had, or one failed) `result()` reads here."""

    def __init__(self, db_path, conn, case_id):
        self.conn, self.case_id = conn, case_id
        self.name, self.docs = _documents(conn, case_id)
        self.children = []
        if db_path is None or not self.docs:
            return
        count = min(redact_residual.readers(), len(self.docs))
        pages = dict(conn.execute("SELECT doc_id, COUNT(*) FROM pages WHERE case_id = ? GROUP BY doc_id",
                                  (case_id,)).fetchall())
        bounds = redact_replace.share_bounds([pages.get(d[0], 0) + 1 for d in self.docs], count)
        for lo, hi in zip(bounds, bounds[1:]):
            ids = [d[0] for d in self.docs[lo:hi]]
            child = redact_child.start_value(lambda ids=ids: _texts(store.connect(db_path), case_id, ids))
            if child is None:
                break
            self.children.append((ids, child))

    def result(self):
        pages, blocks, done = {}, {}, set()
        children, self.children = self.children, []
        for ids, child in children:
            part = child.value()
            if part is not None:
                pages.update(part[0])
                blocks.update(part[1])
                done.update(ids)
        rest = [d[0] for d in self.docs if d[0] not in done]
        if rest:
            more_pages, more_blocks = _texts(self.conn, self.case_id, rest)
            pages.update(more_pages)
            blocks.update(more_blocks)
        return self.name, self.docs, pages, blocks


def _export(conn, case_id, mode, output, include_summary, words, db_path=None):
    store.require_case(conn, case_id)
    entries = redaction.load_entries(conn, case_id)
    reading = _ReadApart(db_path if any(e.enabled for e in entries) else None, conn, case_id)
    # The connection stays open while writing: a form of an entry met for the first time gets
    # its number in the database before any output holds its token.
    redactor = redaction.Redactor(entries, redaction.FormBook(conn, case_id))
    title, summary, documents, page_count = _content(conn, case_id, redactor, include_summary, words,
                                                     reading.result())
    notice = words["notice"]

    stand_ins = probes = names = checked = None
    if mode == "single_md":
        text = _single_md(title, notice, summary, documents, words["body"])
        # The check apart from the replacing starts on the text to be written at once: it runs
        # while this process writes the file, reads it back, makes the stand-ins below and runs
        # its own check. Where what is read back is not that text, it starts again on what was.
        named = [os.path.basename(output), text]
        names = redact_residual.start(redactor.enabled, lambda: named)
        # The dictionary's own check and the numbers' of that text are made meanwhile too, by a
        # child of their own that writes the stand-ins and probes itself.
        ahead = _checked_ahead(named, redactor, lambda kind: [named[0], _single_md(
            title, notice, summary, documents, words["body"], kind)])
        data = text.encode("utf-8")
        try:
            size = safe_files.write_file_atomic(output, data)
            written = [named[0], _read_back(output, data, text)]
        except BaseException:
            names.discard()
            if ahead is not None:
                ahead.discard()
            raise
        if written[1] is not text:
            names.discard()
            names = redact_residual.start(redactor.enabled, lambda: written)
        if ahead is not None:
            if written[1] is text:
                checked = ahead.value()
            else:
                ahead.discard()
        if checked is None and redactor.one_pass and written[1] is text:  # what is read back is what the stand-in stands for
            stand_ins = [written[0], _single_md(title, notice, summary, documents, words["body"], 1)]
            probes = [written[0], _single_md(title, notice, summary, documents, words["body"], 2)]
    elif mode == "single_docx":
        doc = docx_writer.Document()
        doc.heading(title, 0)
        doc.paragraph(notice)
        for heading, lines in summary:
            doc.heading(heading, 1)
            for line in lines:
                doc.paragraph(line)
        doc.heading(words["body"], 1)
        for n, _, shown, body in documents:
            doc.heading(f"{n}. {shown}", 2)
            for heading, texts in body:
                doc.heading(heading, 3)
                for t in texts:
                    doc.paragraph(t)
        size = safe_files.write_file_atomic(output, doc.to_bytes(title))
        written = [os.path.basename(output)] + redact_residual.docx_texts(output)
    else:
        folder = safe_files.NewFolder(output)
        try:
            index = [f"# {title}", "", f"> {notice}", ""]
            for heading, lines in summary:
                index += [f"## {heading}", "", *lines, ""]
            index += [f"## {words['files']}", ""]
            texts_written, stand_ins = [], []
            for n, source_title, shown, body in documents:
                fname = _file_name(n, source_title, redactor)
                text = _document_md(shown, body)
                folder.write(fname, text.encode("utf-8"))
                texts_written += [fname, text]
                stand_ins += [fname, _document_md(shown, body, 1) if redactor.one_pass else text]
                index.append(f"{n}. [{shown}](<{fname}>)")
            index_text = "\n".join(index) + "\n"
            folder.write("index.md", index_text.encode("utf-8"))
            texts_written.append(index_text)
            stand_ins.append(index_text)
            size = folder.size()
            folder.commit()
        finally:
            folder.discard()
        written = [os.path.basename(os.path.normpath(output))] + texts_written
        stand_ins.insert(0, written[0])
    # The check apart from the replacing reads what is on disk: the files as read back above,
    # a folder read again; it runs beside the check of the dictionary's own matching.
    if names is None:
        names = redact_residual.start(
            redactor.enabled, (lambda: redact_residual.folder_texts(output)) if mode == "folder_md" else (lambda: written))
    warnings = checked if checked is not None else residual_warnings(written, redactor, stand_ins, probes)
    warnings += names.result()
    if not redactor.enabled:
        warnings.insert(0, NO_RULES)
    if include_summary:
        # What this export replaced is what the workbench shows as each entry's hits.
        save_hits(conn, case_id, redactor.enabled, redactor.hits)
    return {
        "case_id": case_id,
        "export_mode": mode,
        "output_path": output,
        "size_bytes": size,
        "docs_exported": len(documents),
        "pages_exported": page_count,
        "total_replacements": redactor.replacements,
        "unique_tokens_used": len(redactor.tokens_used),
        "enabled_rules": len(redactor.enabled),
        "residual_warnings": warnings,
    }


def backup(db_path, case_id, output, ui_lang="zh"):
    if not output:
        raise UserError("未指定备份文件路径")
    conn = store.connect(db_path)
    try:
        store.require_case(conn, case_id)
        entries = redaction.load_entries(conn, case_id)
        forms = redaction.load_forms(conn, case_id)
    finally:
        conn.close()
    document = {
        "format": "vantrel-redaction-map",
        "version": 1,
        "case_id": case_id,
        "created_at": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "notice": ui_words.pick(WORDS, ui_lang)["map_notice"],
        "entries": [{"token": e.token, "original_text": e.original_text, "aliases": e.aliases,
                     "category": e.category, "enabled": e.enabled,
                     "former_tokens": [{"token": t, "category": c} for t, c in e.former],
                     "forms": [{"form_no": no, "text": text, "token": redaction.form_token(e.token, no)}
                               for no, text in sorted(forms.get(e.id, {}).items())]} for e in entries],
    }
    data = (json.dumps(document, ensure_ascii=False, indent=2) + "\n").encode("utf-8")
    size = safe_files.write_file_atomic(output, data, private=True)
    return {"case_id": case_id, "output_path": output, "entry_count": len(entries), "size_bytes": size}
