"""Verbs of citation work: quote citations, reading notes, the project's BibTeX file, the
citation gate, and academic deliverables (generation from the sources, gated export)."""

import fcntl
import os
import re

from core import academic_records
from core import academic_sources as src
from core import bibtex, citations, writers
from core.store import UserError, is_safe_case_id

KIND_TITLES = {
    "annotated_bibliography": "规范参考文献与原页摘录表",
    "reading_notes": "结构化文献精读笔记",
    "literature_review": "学术文献综述",
    "research_proposal": "开题报告与研究设计框架",
    "feynman_handout": "章节费曼第一性原理通俗讲义",
    "peer_review_critique": "同行评审与方法论批判意见",
}
FORMATS = ("docx", "md", "tex")


def _style_for(conn, case_id, style):
    row = src.case_row(conn, case_id)
    fallback = row["citation_style"] if row is not None and "citation_style" in row.keys() else "gbt7714"
    return citations.normalise_style(style, fallback)


def _quote_page(source, page_no):
    return source.require_page(1 if page_no is None else page_no)


def cite_page(db_path, vault_root, doc_id, page_no, style_arg, config):
    conn = src.connect(db_path)
    conn.row_factory = src.sqlite3.Row
    try:
        case_id, source = academic_records.load_source(conn, doc_id, vault_root)
        style = _style_for(conn, case_id, style_arg if style_arg is not None else config.get("style"))
    finally:
        conn.close()
    page = _quote_page(source, page_no)
    inline = citations.inline_citation(source, page, style)
    quote = " ".join(str(config.get("quote_text") or "").split())
    indirect = bool(config.get("indirect"))
    with_citation = ""
    if quote:
        if indirect:
            with_citation = f"{quote}{inline}" if src.has_cjk(quote) else f"{quote} {inline}"
        elif src.has_cjk(quote):
            with_citation = f"“{quote}”{inline}"
        else:
            with_citation = f"\u201c{quote}\u201d {inline}"
    warning = None
    if not page.verified and citations.page_part(page, style, source) and \
            getattr(source, "file_kind", "") not in citations.SHEETS:
        warning = (f"本页未识别到原书印制页码，已回退为文件的第 {page.seq} 页（{citations.file_label(source)}）；"
                   "正式引用前请对照原书核对页码")
    return {"doc_id": doc_id, "style": style, "seq_page_num": page.seq,
            "cite_key": (source.record or {}).get("cite_key", ""),
            "quote_with_citation": with_citation, "inline_citation": inline,
            "full_reference": citations.full_reference(source, style),
            "page_verified": page.verified, "printed_page_label": page.printed if page.verified else "",
            "fallback_warning": warning}


# ---------------------------------------------------------------- reading notes

def notes_path(vault_root, case_id):
    if not is_safe_case_id(case_id):
        raise UserError(f"研究课题编号无效: {case_id}")
    return os.path.join(vault_root, "out", "academic_notes", case_id, "reading_notes.md")


def append_to_notes(vault_root, case_id, case_name, entry):
    """Appends one entry; the file is replaced whole (a reader sees the old or the new notes, never
    half of them) and writers take turns (lock file). Answers the notes' path and a function that
    puts the notes back as they were (removes them when this call created them)."""
    path = notes_path(vault_root, case_id)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            with open(path, encoding="utf-8") as f:
                current = f.read()
        except FileNotFoundError:
            current = None
        text = current if current is not None else f"# 《{case_name}》结构化精读笔记\n\n"
        if text and not text.endswith("\n"):
            text += "\n"
        writers.write_text(path, text + entry)

    def restore():
        with open(path + ".lock", "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if current is None:
                try:
                    os.unlink(path)
                except FileNotFoundError:
                    pass
            else:
                writers.write_text(path, current)
    return path, restore


def append_note(db_path, vault_root, case_id, doc_id, page_no, config):
    quote = str(config.get("quote_text") or "").strip()
    if not quote:
        raise UserError("摘录内容为空，未写入精读笔记")
    conn = src.open_project(db_path, case_id)
    try:
        case_name = src.case_row(conn, case_id)["name"]
        owner, source = academic_records.load_source(conn, doc_id, vault_root)
        if owner != case_id:
            raise UserError(f"文献不属于本课题: {doc_id}")
        style = _style_for(conn, case_id, config.get("style"))
    finally:
        conn.close()
    page = _quote_page(source, page_no)
    inline = citations.inline_citation(source, page, style)
    label = citations.page_part(page, "apa7", source)
    comment = str(config.get("note_comment") or "").strip()
    quoted = "\n".join("> " + line for line in quote.splitlines())
    entry = (f"## {source.title}{f' · {label}' if label else ''}\n\n{quoted}\n\n{inline}\n\n"
             + (f"**批注**：{comment}\n\n" if comment else "")
             + f"<!-- cite:{doc_id}|{page.seq} · {src.utc_now_text()} UTC -->\n\n---\n\n")
    path, _ = append_to_notes(vault_root, case_id, case_name, entry)
    return {"notes_path": path, "inline_citation": inline, "entry_markdown": entry, "doc_id": doc_id,
            "seq_page_num": page.seq}


def read_notes(vault_root, case_id):
    try:
        with open(notes_path(vault_root, case_id), encoding="utf-8") as f:
            return f.read()
    except (FileNotFoundError, UserError):
        return ""


# ---------------------------------------------------------------- BibTeX and the gate

def export_bibtex(db_path, vault_root, case_id, output):
    conn = src.open_project(db_path, case_id)
    try:
        sources = academic_records.load_sources(conn, case_id, vault_root=vault_root)
    finally:
        conn.close()
    if not output:
        if not is_safe_case_id(case_id):
            raise UserError(f"研究课题编号无效: {case_id}")
        folder = os.path.join(vault_root, "out", "exports", "bibtex")
        os.makedirs(folder, exist_ok=True)
        output = os.path.join(folder, f"{case_id}.bib")
    text, count = bibtex.document(sources)
    path = writers.write_text(output, text)
    written = bibtex.read_back(path)
    if written != count:
        raise UserError(f"BibTeX 文件核对失败：应写入 {count} 条，文件中读到 {written} 条")
    merged = bibtex.merges(sources)
    return {"output_path": path, "entry_count": written, "source_count": len(sources), "merged": merged,
            "merged_note": bibtex.merge_note(merged)}


def validate(db_path, vault_root, case_id, config):
    conn = src.open_project(db_path, case_id)
    try:
        sources = academic_records.load_sources(conn, case_id, vault_root=vault_root)
    finally:
        conn.close()
    result, _ = citations.check(str(config.get("content_markdown") or ""), sources)
    return result


def blocked_message(result):
    """Why the gate stopped an export, in words: how many citations failed and what the first one
    says (its message names the passage and the page; no code and no citation marker)."""
    first = result["issues"][0]
    return (f"引注防伪拦截：检出 {result['error_count']} 处问题引注（未入库文献、越界页码或与原页不符的引文），已停止导出。"
            f"首处：{first['message']}")


def export_deliverable(db_path, vault_root, case_id, output, fmt, config):
    if fmt not in FORMATS:
        raise UserError(f"不支持的导出格式: {fmt}（可选 docx、md、tex）")
    target = writers.check_target(output)
    markdown = str(config.get("content_markdown") or "")
    title = str(config.get("title") or "").strip()
    block = config.get("block_on_hallucination", True) is not False
    conn = src.open_project(db_path, case_id)
    try:
        sources = academic_records.load_sources(conn, case_id, vault_root=vault_root)
        style = _style_for(conn, case_id, config.get("citation_style"))
    finally:
        conn.close()
    validation, _ = citations.check(markdown, sources)
    if block and validation["issues"]:
        raise UserError(blocked_message(validation))
    if fmt == "tex" and style != "bibtex":
        style = "bibtex"  # LaTeX cites through its .bib
    body, cited = citations.render(markdown, sources, style)
    reply = {"format": fmt, "title": title, "citation_style": style, "validation": validation}
    if fmt == "tex":
        base = os.path.splitext(target)[0]
        bib_path = base + ".bib"
        bib_text, count = bibtex.document(cited, sources)
        tex = writers.render_latex(body, title or None, os.path.basename(base), extra_text=bib_text)
        writers.write_pair(target, tex, bib_path, bib_text.encode("utf-8"))
        written = bibtex.read_back(bib_path)
        if written != count:
            raise UserError(f"BibTeX 文件核对失败：应写入 {count} 条，文件中读到 {written} 条")
        kept = {c.doc_id for c in cited}
        merged = [g for g in bibtex.merges(sources) if g["doc_id"] in kept]
        reply.update(output_path=target, bib_path=bib_path, bib_entry_count=written, merged=merged,
                     merged_note=bibtex.merge_note(merged))
        return reply
    if cited and style != "bibtex":
        # IEEE numbers and the list follow the order of first citation (render's order).
        body = body.rstrip() + "\n\n## 参考文献\n\n" + "\n\n".join(
            citations.markdown_text(citations.full_reference(s, style, number=n))
            for n, s in enumerate(cited, 1)) + "\n"
    elif cited:
        body = body.rstrip() + "\n\n## References\n\n```bibtex\n" + bibtex.document(cited, sources)[0] + "```\n"
    if fmt == "md":
        text = (f"# {title}\n\n" if title and not body.lstrip().startswith("# ") else "") + body
        writers.write_text(target, text)
    else:
        writers.write_docx(target, body, title or None)
    reply["output_path"] = target
    return reply


# ---------------------------------------------------------------- deliverable generation

def _excerpt(page, limit=160):
    # The page's blocks are its paragraphs, one a line: a sentence never runs from one to the next.
    for part in page.text.split("\n"):
        for s in src.sentences(part):
            if len(s) >= 12:
                return s[:limit]
    text = " ".join(page.text.split())
    return text[:limit]


def _marker(source, page):
    label = source.title[:24] + f" P{page.seq}"
    return f"[[cite:{source.doc_id}|{page.seq}|{label}]]"


def _quote(source, page):
    text = _excerpt(page)
    return f"“{text}”{_marker(source, page)}" if text else _marker(source, page)


def _best_pages(source, n=3):
    pages = [p for p in source.pages if p.text.strip()]
    return pages[:n]


def generate(db_path, vault_root, case_id, kind, style_arg):
    if kind not in KIND_TITLES:
        raise UserError(f"不支持的学术交付物类型: {kind}")
    conn = src.open_project(db_path, case_id)
    try:
        case = src.case_row(conn, case_id)
        sources = academic_records.load_sources(conn, case_id, vault_root=vault_root)
        style = _style_for(conn, case_id, style_arg)
    finally:
        conn.close()
    if not sources:
        raise UserError("本课题尚未导入文献，无法生成学术交付物")
    question = (case["research_question"] if "research_question" in case.keys() else "") or ""
    title = f"{case['name']} · {KIND_TITLES[kind]}"
    lines = [f"# {title}", ""]
    if question.strip():
        lines += [f"> 研究问题：{question.strip()}", ""]
    if kind == "annotated_bibliography":
        for s in sources:
            lines.append(f"## {s.index}. {citations.full_reference(s, style)}")
            for p in _best_pages(s, 2):
                lines.append(f"- {_quote(s, p)}")
            lines.append("")
    elif kind == "reading_notes":
        notes = read_notes(vault_root, case_id)
        for s in sources:
            lines += [f"## 《{s.title}》", "", "### 原文摘录", ""]
            for p in _best_pages(s, 3):
                lines.append(f"> {_quote(s, p)}")
                lines.append("")
            lines += ["### 精读要点", ""]
            for t in src.key_terms(s.text(20000), 6):
                lines.append(f"- 「{t}」")
            lines.append("")
        if notes.strip():
            lines += ["## 划词精读笔记", "", re.sub(r"^# .*\n", "", notes).strip(), ""]
    elif kind == "literature_review":
        lines += ["## 一、研究脉络", ""]
        for s in sources:
            first = _best_pages(s, 1)
            if first:
                lines.append(f"《{s.title}》指出：{_quote(s, first[0])}")
                lines.append("")
        terms = src.key_terms("\n".join(s.text(20000) for s in sources), 8)
        lines += ["## 二、核心议题", ""] + [f"- {t}" for t in terms] + [""]
        lines += ["## 三、研究空白", "", "现有文献对上述议题的论证仍需补充比较与实证检验。", ""]
    elif kind == "research_proposal":
        lines += ["## 一、选题背景与意义", ""]
        for s in sources[:5]:
            first = _best_pages(s, 1)
            if first:
                lines.append(f"- {_quote(s, first[0])}")
        lines += ["", "## 二、研究问题", "", question.strip() or "（请在课题设置中填写研究问题）", "",
                  "## 三、研究设计与方法", "", "- 文献研究：以本课题已入库文献为基础，逐页核验引注。",
                  "- 比较分析：梳理各文献观点的共识与分歧。", "", "## 四、预期成果", "", "- 学术论文一篇及配套文献库。", ""]
    elif kind == "feynman_handout":
        for s in sources[:3]:
            lines += [f"## 《{s.title}》", ""]
            for p in _best_pages(s, 2):
                lines += [f"**原文**：{_quote(s, p)}", "",
                          "**用大白话说**：这段话的核心，是把上面的结论还原成最基本的前提与推理步骤。", ""]
    else:  # peer_review_critique
        lines += ["## 总体评价", "", "以下意见逐条对应原文页码。", "", "## 方法论意见", ""]
        for s in sources:
            for p in _best_pages(s, 1):
                lines.append(f"1. 关于 {_quote(s, p)}：论证所依赖的样本、假设与适用边界需进一步说明。")
        lines += ["", "## 修改建议", "", "- 补充对立观点的回应与稳健性检验。", ""]
    return {"title": title, "doc_kind": kind, "citation_style": style, "source_count": len(sources),
            "content_markdown": "\n".join(lines).rstrip() + "\n"}
