"""Verbs of citation work: quote citations, reading notes, the project's BibTeX file, the
citation gate, and academic deliverables (generation from the sources, gated export)."""

import fcntl
import os
import re

from core import academic_records
from core import academic_sources as src
from core import bibtex, citations, ui_words, writers
from core.store import UserError, is_safe_case_id

KIND_TITLES = {
    "annotated_bibliography": {"zh": "规范参考文献与原页摘录表", "en": "Annotated bibliography with page excerpts",
                               "ja": "参考文献と原ページ抜粋一覧"},
    "reading_notes": {"zh": "结构化文献精读笔记", "en": "Structured reading notes", "ja": "構造化された精読ノート"},
    "literature_review": {"zh": "学术文献综述", "en": "Literature review", "ja": "文献レビュー"},
    "research_proposal": {"zh": "开题报告与研究设计框架", "en": "Research proposal and design",
                          "ja": "研究計画書と研究デザイン"},
    "feynman_handout": {"zh": "章节费曼第一性原理通俗讲义", "en": "Plain-language first-principles handout",
                        "ja": "第一原理から説くやさしい講義ノート"},
    "peer_review_critique": {"zh": "同行评审与方法论批判意见", "en": "Peer review and methodological critique",
                             "ja": "査読コメントと方法論の批評"},
}
# The skeleton of a generated deliverable, in the interface's languages: its headings and the
# program's own sentences ({title} a source's title, {quote} a quoted passage with its marker,
# {term} a key term, {question} the project's research question).
SKELETON = {
    "question": {"zh": "> 研究问题：{question}", "en": "> Research question: {question}", "ja": "> 研究課題：{question}"},
    "source_heading": {"zh": "## 《{title}》", "en": "## *{title}*", "ja": "## 『{title}』"},
    "excerpts": {"zh": "### 原文摘录", "en": "### Excerpts", "ja": "### 原文の抜粋"},
    "key_points": {"zh": "### 精读要点", "en": "### Key points", "ja": "### 精読のポイント"},
    "key_term": {"zh": "- 「{term}」", "en": "- “{term}”", "ja": "- 「{term}」"},
    "notes": {"zh": "## 划词精读笔记", "en": "## Highlighted reading notes", "ja": "## マーカーした精読ノート"},
    "review_lineage": {"zh": "## 一、研究脉络", "en": "## 1. How the research developed", "ja": "## 1. 研究の流れ"},
    "review_says": {"zh": "《{title}》指出：{quote}", "en": "*{title}* states: {quote}", "ja": "『{title}』によれば：{quote}"},
    "review_issues": {"zh": "## 二、核心议题", "en": "## 2. Core issues", "ja": "## 2. 中心となる論点"},
    "review_gap": {"zh": "## 三、研究空白", "en": "## 3. Research gaps", "ja": "## 3. 研究の空白"},
    "review_gap_text": {"zh": "现有文献对上述议题的论证仍需补充比较与实证检验。",
                        "en": "The existing literature still needs comparison and empirical testing of its "
                              "arguments on these issues.",
                        "ja": "上記の論点について、既存の文献の論証にはなお比較と実証による検証が必要です。"},
    "proposal_background": {"zh": "## 一、选题背景与意义", "en": "## 1. Background and significance",
                            "ja": "## 1. 研究の背景と意義"},
    "proposal_question": {"zh": "## 二、研究问题", "en": "## 2. Research question", "ja": "## 2. 研究課題"},
    "proposal_no_question": {"zh": "（请在课题设置中填写研究问题）",
                             "en": "(Enter the research question in the project's settings)",
                             "ja": "（プロジェクトの設定で研究課題を記入してください）"},
    "proposal_design": {"zh": "## 三、研究设计与方法", "en": "## 3. Research design and methods",
                        "ja": "## 3. 研究デザインと方法"},
    "proposal_design_sources": {"zh": "- 文献研究：以本课题已入库文献为基础，逐页核验引注。",
                                "en": "- Literature study: built on the sources imported into this project, "
                                      "citations checked page by page.",
                                "ja": "- 文献研究：このプロジェクトに取り込んだ文献をもとに、引用をページごとに"
                                      "確かめます。"},
    "proposal_design_compare": {"zh": "- 比较分析：梳理各文献观点的共识与分歧。",
                                "en": "- Comparative analysis: where the sources agree and where they differ.",
                                "ja": "- 比較分析：各文献の見解の一致点と相違点を整理します。"},
    "proposal_outcome": {"zh": "## 四、预期成果", "en": "## 4. Expected results", "ja": "## 4. 期待される成果"},
    "proposal_outcome_text": {"zh": "- 学术论文一篇及配套文献库。",
                              "en": "- One research paper and its library of sources.",
                              "ja": "- 学術論文 1 本とそれに対応する文献ライブラリ。"},
    "handout_source": {"zh": "**原文**：{quote}", "en": "**The text**: {quote}", "ja": "**原文**：{quote}"},
    "handout_plain": {"zh": "**用大白话说**：这段话的核心，是把上面的结论还原成最基本的前提与推理步骤。",
                      "en": "**In plain words**: the heart of this passage is to take the conclusion above back "
                            "to its most basic premises and steps of reasoning.",
                      "ja": "**やさしく言えば**：この一節の核心は、上の結論をもっとも基本的な前提と推論の手順に"
                            "戻すことです。"},
    "critique_overall": {"zh": "## 总体评价", "en": "## Overall assessment", "ja": "## 総合評価"},
    "critique_overall_text": {"zh": "以下意见逐条对应原文页码。",
                              "en": "Each comment below points to a page of the source.",
                              "ja": "以下のコメントは、それぞれ原文のページに対応しています。"},
    "critique_method": {"zh": "## 方法论意见", "en": "## Comments on method", "ja": "## 方法論についてのコメント"},
    "critique_point": {"zh": "1. 关于 {quote}：论证所依赖的样本、假设与适用边界需进一步说明。",
                       "en": "1. On {quote}: the sample, assumptions and limits the argument rests on need more "
                             "explanation.",
                       "ja": "1. {quote} について：論証が依拠するサンプル、仮定、適用範囲をさらに説明する必要が"
                             "あります。"},
    "critique_revise": {"zh": "## 修改建议", "en": "## Suggested revisions", "ja": "## 修正の提案"},
    "critique_revise_text": {"zh": "- 补充对立观点的回应与稳健性检验。",
                             "en": "- Answer the opposing views and add robustness checks.",
                             "ja": "- 対立する見解への応答と頑健性の検証を補ってください。"},
}
FORMATS = ("docx", "md", "tex")
# The heading of the list of works an export adds below the cited text (the BibTeX block's stays
# "References", the name LaTeX users know it by).
REFERENCES_HEADING = {"zh": "参考文献", "en": "References", "ja": "参考文献"}
# The reading notes' own words: the file's first line, and the label of the user's comment.
NOTES_WORDS = {
    "heading": {"zh": "# 《{name}》结构化精读笔记\n\n", "en": "# {name} · Structured reading notes\n\n",
                "ja": "# 『{name}』構造化精読ノート\n\n"},
    "comment": {"zh": "**批注**：{comment}\n\n", "en": "**Comment**: {comment}\n\n",
                "ja": "**コメント**：{comment}\n\n"},
}


# The quote citation's warning when the page shows no printed number ({page} the file's own page,
# {file} what the file is called by: "PDF", "TXT").
FALLBACK_WARNING = {
    "zh": "本页未识别到原书印制页码，已回退为文件的第 {page} 页（{file}）；正式引用前请对照原书核对页码",
    "en": "No printed page number was found on this page, so the citation uses page {page} of the file "
          "({file}); check the page against the printed work before citing it",
    "ja": "このページに原書の印刷ページ番号が見つからないため、ファイルの {page} ページ（{file}）で引用しています。"
          "正式に引用する前に原書でページを確かめてください",
}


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
        warning = FALLBACK_WARNING[ui_words.lang_of(config.get("ui_lang"))].format(
            page=page.seq, file=citations.file_label(source))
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


def append_to_notes(vault_root, case_id, case_name, entry, ui_lang="zh"):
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
        heading = ui_words.pick(NOTES_WORDS, ui_lang)["heading"]
        text = current if current is not None else heading.format(name=case_name)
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
    ui_lang = config.get("ui_lang")
    said = ui_words.pick(NOTES_WORDS, ui_lang)["comment"].format(comment=comment) if comment else ""
    entry = (f"## {source.title}{f' · {label}' if label else ''}\n\n{quoted}\n\n{inline}\n\n"
             + said
             + f"<!-- cite:{doc_id}|{page.seq} · {src.utc_now_text()} UTC -->\n\n---\n\n")
    path, _ = append_to_notes(vault_root, case_id, case_name, entry, ui_lang)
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
        heading = REFERENCES_HEADING[ui_words.lang_of(config.get("ui_lang"))]
        body = body.rstrip() + f"\n\n## {heading}\n\n" + "\n\n".join(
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


def generate(db_path, vault_root, case_id, kind, style_arg, ui_lang="zh"):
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
    w = ui_words.pick(SKELETON, ui_lang)
    question = (case["research_question"] if "research_question" in case.keys() else "") or ""
    title = f"{case['name']} · {KIND_TITLES[kind][ui_words.lang_of(ui_lang)]}"
    lines = [f"# {title}", ""]
    if question.strip():
        lines += [w["question"].format(question=question.strip()), ""]
    if kind == "annotated_bibliography":
        for s in sources:
            lines.append(f"## {s.index}. {citations.full_reference(s, style)}")
            for p in _best_pages(s, 2):
                lines.append(f"- {_quote(s, p)}")
            lines.append("")
    elif kind == "reading_notes":
        notes = read_notes(vault_root, case_id)
        for s in sources:
            lines += [w["source_heading"].format(title=s.title), "", w["excerpts"], ""]
            for p in _best_pages(s, 3):
                lines.append(f"> {_quote(s, p)}")
                lines.append("")
            lines += [w["key_points"], ""]
            for t in src.key_terms(s.text(20000), 6):
                lines.append(w["key_term"].format(term=t))
            lines.append("")
        if notes.strip():
            lines += [w["notes"], "", re.sub(r"^# .*\n", "", notes).strip(), ""]
    elif kind == "literature_review":
        lines += [w["review_lineage"], ""]
        for s in sources:
            first = _best_pages(s, 1)
            if first:
                lines.append(w["review_says"].format(title=s.title, quote=_quote(s, first[0])))
                lines.append("")
        terms = src.key_terms("\n".join(s.text(20000) for s in sources), 8)
        lines += [w["review_issues"], ""] + [f"- {t}" for t in terms] + [""]
        lines += [w["review_gap"], "", w["review_gap_text"], ""]
    elif kind == "research_proposal":
        lines += [w["proposal_background"], ""]
        for s in sources[:5]:
            first = _best_pages(s, 1)
            if first:
                lines.append(f"- {_quote(s, first[0])}")
        lines += ["", w["proposal_question"], "", question.strip() or w["proposal_no_question"], "",
                  w["proposal_design"], "", w["proposal_design_sources"],
                  w["proposal_design_compare"], "", w["proposal_outcome"], "", w["proposal_outcome_text"], ""]
    elif kind == "feynman_handout":
        for s in sources[:3]:
            lines += [w["source_heading"].format(title=s.title), ""]
            for p in _best_pages(s, 2):
                lines += [w["handout_source"].format(quote=_quote(s, p)), "", w["handout_plain"], ""]
    else:  # peer_review_critique
        lines += [w["critique_overall"], "", w["critique_overall_text"], "", w["critique_method"], ""]
        for s in sources:
            for p in _best_pages(s, 1):
                lines.append(w["critique_point"].format(quote=_quote(s, p)))
        lines += ["", w["critique_revise"], "", w["critique_revise_text"], ""]
    return {"title": title, "doc_kind": kind, "citation_style": style, "source_count": len(sources),
            "content_markdown": "\n".join(lines).rstrip() + "\n"}
