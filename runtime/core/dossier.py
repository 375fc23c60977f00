"""Dossier organisation: catalog pages, proposals that keep, split or merge documents, and the
regrouping written into the project database in one transaction."""

import json
import re
import time

from core import llm, store, ui_words
from core.organize_docs import (ACADEMIC_TYPES, connect_case, excerpt, load_documents, page_heading,
                                read_config)
from core.store import UserError

_CATALOG_HEAD = re.compile(r"^\s*(#+\s*)?(目\s*录|目次|contents|table of contents|参考文献|references|bibliography"
                           r"|引用文献|文献目录)\s*$", re.I)
_ENTRY = re.compile(r"^\s*(?:[-*]\s*)?(.{2,80}?)[\s.·…_—-]{2,}(\d{1,4})\s*$")


def _catalog_entries(page):
    entries = []
    for line in (page["text"] or page["markdown"]).splitlines():
        m = _ENTRY.match(line)
        if m:
            entries.append({"title": m.group(1).strip(" .·…"), "page": int(m.group(2))})
    return entries


def _catalog_kind(page):
    for line in (page["markdown"] or page["text"]).splitlines()[:4]:
        m = _CATALOG_HEAD.match(line.strip())
        if m:
            word = m.group(2).lower()
            return "bibliography" if word in ("参考文献", "references", "bibliography", "引用文献", "文献目录") else "toc"
    return None


def find_catalogs(docs):
    out = []
    for d in docs:
        for p in d["pages"]:
            kind = _catalog_kind(p)
            entries = _catalog_entries(p)
            if kind is None and len(entries) < 3:
                continue
            out.append({"catalog_id": "cat_" + p["page_id"], "doc_id": d["doc_id"], "doc_title": d["doc_title"],
                        "page_id": p["page_id"], "seq_page_num": p["seq_page_num"], "kind": kind or "toc",
                        "entries": entries})
    return out


def catalogs(db_path, case_id):
    config = read_config()
    conn, _ = connect_case(db_path, case_id)
    try:
        docs = load_documents(conn, case_id, config.get("doc_ids"))
    finally:
        conn.close()
    return {"catalogs": find_catalogs(docs)}


# The rules' rationale of a proposal and why a cut or a join may be wrong, in the interface's
# languages ({seq} a page number, {heading} its heading, {n} a count of documents).
# The title of a document the plan gave none.
UNTITLED = {"zh": "未命名整理文献", "en": "Untitled document", "ja": "無題の文献"}

RATIONALES = {
    "keep": {"zh": "未发现章节边界，保持原文献不变",
             "en": "No section boundary found: the document stays as it is",
             "ja": "章節の境目が見つからないため、文献はそのままにします"},
    "split": {"zh": "第 {seq} 页起为新的章节/篇目",
              "en": "A new section or work starts on page {seq}",
              "ja": "{seq} ページから新しい章・篇が始まります"},
    "merge_selected": {"zh": "将所选 {n} 份文献合并为 1 篇",
                       "en": "The {n} selected documents are joined into one",
                       "ja": "選んだ {n} 件の文献を 1 件にまとめます"},
    "merge_loose": {"zh": "{n} 份同名散页合并为 1 篇文献",
                    "en": "{n} loose pages of the same name are joined into one document",
                    "ja": "同じ名前のばらページ {n} 件を 1 件の文献にまとめます"},
    "numbered_heading": {"zh": "第 {seq} 页以编号标题「{heading}」开头，更像同一文献的一节：拆分前请核对原页",
                         "en": "Page {seq} opens with the numbered heading “{heading}”, more likely a section of "
                               "the same work: check the page before splitting",
                         "ja": "{seq} ページは番号付きの見出し「{heading}」で始まり、同じ文献の一節である可能性が"
                               "高いため、分割する前に原ページを確かめてください"},
    "section_heading": {"zh": "第 {seq} 页以章节名「{heading}」开头，更像同一文献的一节：拆分前请核对原页",
                        "en": "Page {seq} opens with the section name “{heading}”, more likely a section of the "
                              "same work: check the page before splitting",
                        "ja": "{seq} ページは章節名「{heading}」で始まり、同じ文献の一節である可能性が高いため、"
                              "分割する前に原ページを確かめてください"},
    "no_title_page": {"zh": "第 {seq} 页不像一篇文献的首页（没有标题页）：拆分前请核对原页",
                      "en": "Page {seq} does not look like the first page of a work (no title page): check the "
                            "page before splitting",
                      "ja": "{seq} ページは文献の最初のページ（タイトルページ）に見えないため、分割する前に原ページを"
                            "確かめてください"},
    "name_only": {"zh": "仅凭文件名相近而合并，未核对内容：合并前请核对原页",
                  "en": "Joined only because the file names are alike, the contents unchecked: check the pages "
                        "before joining",
                  "ja": "ファイル名が似ているだけでまとめており、内容は照合していないため、まとめる前に原ページを"
                        "確かめてください"},
    "model_unchecked": {"zh": "模型建议在第 {seq} 页处切分或合并，第 {seq} 页不是标题页：应用前请核对原页",
                        "en": "The model cuts or joins at page {seq}, which is no title page: check the page before "
                              "applying",
                        "ja": "モデルは {seq} ページで分割・統合を提案していますが、そのページはタイトルページでは"
                              "ないため、適用する前に原ページを確かめてください"},
}


def _page_record(doc, page):
    return {"page_id": page["page_id"], "source_doc_id": doc["doc_id"], "source_doc_title": doc["doc_title"],
            "seq_page_num": page["seq_page_num"], "excerpt": excerpt(page)}


def _proposal(action, title, doc_type, pages, rationale, party, confidence=0.8, bundle_parent="", uncertain=False):
    return {"group_id": store.new_id("grp_"), "action": action, "suggested_title": title,
            "suggested_doc_type": doc_type if doc_type in ACADEMIC_TYPES else "other", "confidence": confidence,
            "rationale": rationale, "submitting_party": party, "party_reason": "", "material_role": "",
            "evidence_no": "", "bundle_parent": bundle_parent, "uncertain": uncertain, "pages": pages}


def split_points(doc, catalog_list):
    """Page positions (0-based) where a part starts: pages opening with a heading, or the pages
    the document's catalog entries point at."""
    starts = {}
    for i, p in enumerate(doc["pages"]):
        h = page_heading(p)
        if h:
            starts[i] = h
    by_seq = {p["seq_page_num"]: i for i, p in enumerate(doc["pages"])}
    for c in catalog_list:
        if c["doc_id"] != doc["doc_id"]:
            continue
        for e in c["entries"]:
            if e["page"] in by_seq:
                starts.setdefault(by_seq[e["page"]], e["title"])
    return dict(sorted(starts.items()))


# A heading that numbers a part of a work ("2 Changes", "3.1", "IV.", "第二章", "Chapter 3") opens a
# section of the same document far more often than a new one.
_NUMBERED = re.compile(r"^\s*(?:\d+(?:[.．]\d+)*[.．)）]?(?:\s|$)|(?:[IVXLC]{2,}|[IVXLC]+[.)])\s|[A-Z][.)]\s|§"
                       r"|第\s*[0-9０-９一二三四五六七八九十百千零〇两]+\s*[章节篇部编卷课讲回]"
                       r"|(?i:chapter|section|part|appendix|lecture|lesson|kapitel|chapitre)\s+[\dIVXLCivxlc]+\b)")
# Headings of a section that every paper has: never the title of a new one.
_SECTION_WORDS = {
    "abstract", "introduction", "overview", "background", "conclusion", "conclusions", "summary", "references",
    "bibliography", "appendix", "acknowledgements", "acknowledgments", "methods", "method", "results",
    "discussion", "contents", "index", "preface", "foreword", "notes", "glossary", "related work",
    "摘要", "引言", "导言", "绪论", "前言", "序言", "结论", "结语", "小结", "总结", "参考文献", "附录", "致谢", "目录",
    "索引", "后记", "概述", "要旨", "概要", "序論", "はじめに", "結論", "おわりに", "まとめ", "付録", "謝辞", "目次"}
# What a title page holds below its title: an abstract or keywords, or a date.
_TITLE_PAGE_MARK = re.compile(r"^\s*(?:#+\s*)?(?:abstract|summary|keywords?|key words|摘\s*要|关键词|關鍵詞|要旨|概要|キーワード)\b",
                              re.I | re.M)
_DATE_LINE = re.compile(r"^\s*(?:\w+\s+)?(?:january|february|march|april|may|june|july|august|september|october"
                        r"|november|december)\b.{0,20}\b(?:1[6-9]|20)\d\d\s*$|^\s*(?:1[6-9]|20)\d\d\s*年.{0,12}$",
                        re.I | re.M)
_SHORT_TITLE_PAGE = 400  # characters below the title: a page this short is a title page


def cut_doubt(page):
    """Why a part starting on this page may not be a document of its own, or None when the page
    is clearly the start of one: a title page (an unnumbered title that is not a section name,
    with an abstract, keywords, a date or little else below it). "numbered_heading",
    "section_heading" or "no_title_page"."""
    heading = page_heading(page) or ""
    if _NUMBERED.match(heading):
        return "numbered_heading"
    if heading.strip(" .:：").lower() in _SECTION_WORDS:
        return "section_heading"
    text = page["markdown"] or page["text"] or ""
    below = text.split(heading, 1)[-1] if heading else text
    if heading and (_TITLE_PAGE_MARK.search(below[:1500]) or _DATE_LINE.search(below[:600])
                    or len(below.strip()) <= _SHORT_TITLE_PAGE):
        return None
    return "no_title_page"


def _doubts(doc, cuts):
    """{cut position: why it is doubtful} for the cuts inside the document (not its first page)."""
    out = {}
    for begin in cuts:
        if begin > 0:
            why = cut_doubt(doc["pages"][begin])
            if why is not None:
                out[begin] = why
    return out


def _rules_for_doc(doc, catalog_list, party, words):
    pages = doc["pages"]
    starts = split_points(doc, catalog_list)
    if 0 not in starts:
        starts = {0: doc["doc_title"], **starts}
    if len(pages) < 2 or len(starts) < 2:
        return [_proposal("keep", doc["doc_title"], doc["doc_type"], [_page_record(doc, p) for p in pages],
                          words["keep"], party, 0.9)]
    cuts = sorted(starts)
    doubts = _doubts(doc, cuts)
    out = []
    for n, begin in enumerate(cuts):
        end = cuts[n + 1] if n + 1 < len(cuts) else len(pages)
        part = pages[begin:end]
        title = (starts[begin] or doc["doc_title"])[:80]
        # A part is as doubtful as either of the cuts that make it.
        doubt_at = begin if begin in doubts else end if end in doubts else None
        prop = _proposal("split", title, doc["doc_type"], [_page_record(doc, p) for p in part],
                         words["split"].format(seq=part[0]["seq_page_num"]), party, 0.5 if doubt_at is not None else 0.7,
                         bundle_parent=doc["doc_title"], uncertain=doubt_at is not None)
        if doubt_at is not None:
            at = pages[doubt_at]
            prop.update(_doubt_fields(doubts[doubt_at], at["seq_page_num"], page_heading(at) or "", words))
        out.append(prop)
    return out


def _doubt_fields(why, seq, heading, words):
    """What the interface words of a doubtful proposal: why (`uncertain_reason`), at which page
    and under which heading; and the same in the interface's language as its rationale."""
    return {"uncertain_reason": why, "uncertain_page": seq, "uncertain_heading": heading,
            "rationale": words[why].format(seq=seq, heading=heading)}


_PAGE_MARK = re.compile(r"(?:第\s*\d+\s*页|\bp(?:age|g)?\.?\s*\d+|页\s*\d+)[）)]?\s*$", re.I)


def _stem(title):
    return re.sub(r"[\s_\-—（(]*(第?\s*\d+\s*页|\d+)[）)]?\s*$", "", title or "").strip().lower()


def _rules(docs, config, catalog_list, party, words):
    doc_ids = config.get("doc_ids")
    if isinstance(doc_ids, list) and len(docs) >= 2:
        pages = [_page_record(d, p) for d in docs for p in d["pages"]]
        return [_proposal("merge", _stem(docs[0]["doc_title"]) or docs[0]["doc_title"], docs[0]["doc_type"], pages,
                          words["merge_selected"].format(n=len(docs)), party, 1.0)]
    out = []
    singles = {}
    for d in docs:
        if d["page_count"] == 1 and doc_ids is None and _stem(d["doc_title"]) != d["doc_title"].lower():
            singles.setdefault(_stem(d["doc_title"]), []).append(d)
            continue
        out.extend(_rules_for_doc(d, catalog_list, party, words))
    for stem, group in singles.items():
        if len(group) == 1:
            out.extend(_rules_for_doc(group[0], catalog_list, party, words))
            continue
        pages = [_page_record(d, p) for d in group for p in d["pages"]]
        # Names that number pages ("…_第3页", "… p. 3") say the scans are pages of one work; a bare
        # number ("Lecture 1", "Lecture 2") may as well count works.
        paged = all(_PAGE_MARK.search(d["doc_title"]) for d in group)
        prop = _proposal("merge", stem or group[0]["doc_title"], group[0]["doc_type"], pages,
                         words["merge_loose"].format(n=len(group)), party, 0.75 if paged else 0.5, uncertain=not paged)
        if not paged:
            prop.update(_doubt_fields("name_only", pages[0]["seq_page_num"], "", words))
        out.append(prop)
    return out


def _llm(docs, config, endpoint, party, words):
    outline = []
    known = {}
    for d in docs:
        for p in d["pages"]:
            known[p["page_id"]] = (d, p)
        outline.append({"doc_id": d["doc_id"], "title": d["doc_title"], "type": d["doc_type"],
                        "pages": [{"page_id": p["page_id"], "seq": p["seq_page_num"], "start": excerpt(p, 80)}
                                  for p in d["pages"]]})
    answer = llm.ask_json(
        endpoint,
        "You regroup the pages of scanned academic sources into standalone documents. Answer only JSON: "
        '{"proposals": [{"action": "keep|split|merge", "title": str, "doc_type": one of '
        + ", ".join(ACADEMIC_TYPES) + ', "page_ids": [str], "rationale": str}]}',
        json.dumps({"documents": outline}, ensure_ascii=False), config.get("options"))
    items = answer.get("proposals")
    if not isinstance(items, list):
        raise UserError("模型返回的整理方案缺少 proposals 列表")
    out, seen = [], set()
    for item in items:
        if not isinstance(item, dict) or not isinstance(item.get("page_ids"), list):
            raise UserError("模型返回的整理方案格式不正确")
        pages = []
        for pid in item["page_ids"]:
            if pid not in known or pid in seen:
                raise UserError(f"模型返回了不属于本课题或重复的页面：{pid}")
            seen.add(pid)
            d, p = known[pid]
            pages.append(_page_record(d, p))
        if not pages:
            continue
        action = item.get("action") if item.get("action") in ("keep", "split", "merge") else "keep"
        prop = _proposal(action, str(item.get("title") or pages[0]["source_doc_title"])[:120],
                         str(item.get("doc_type") or "other"), pages, str(item.get("rationale") or ""),
                         party, 0.8)
        doubt = _model_doubt(pages, known)
        if doubt is not None:
            prop.update(uncertain=True, confidence=0.5, **_doubt_fields("model_unchecked", *doubt, words))
        out.append(prop)
    return out


def _model_doubt(pages, known):
    """Where a model's proposal cuts or joins documents on its word alone: (page number, heading)
    of the first such page, or None. Joining pages of several documents always rests on the
    model's word; a cut inside a document is clear only where the part starts on a title page."""
    docs = {rec["source_doc_id"] for rec in pages}
    if len(docs) > 1:
        joined = next(rec for rec in pages if rec["source_doc_id"] != pages[0]["source_doc_id"])
        return joined["seq_page_num"], page_heading(known[joined["page_id"]][1]) or ""
    doc = known[pages[0]["page_id"]][0]
    order = [doc["pages"].index(known[rec["page_id"]][1]) for rec in pages]
    cuts = [order[0]] if order[0] > 0 else []
    if order[-1] + 1 < len(doc["pages"]):
        cuts.append(order[-1] + 1)
    for at in cuts:
        page = doc["pages"][at]
        if cut_doubt(page) is not None:
            return page["seq_page_num"], page_heading(page) or ""
    return None


def propose(db_path, case_id, mode, ui_lang="zh"):
    config = read_config()
    conn, _ = connect_case(db_path, case_id)
    try:
        docs = load_documents(conn, case_id, config.get("doc_ids"))
        all_docs = docs if config.get("doc_ids") is None else load_documents(conn, case_id)
    finally:
        conn.close()
    party = str(config.get("explicit_party") or "")
    words = ui_words.pick(RATIONALES, ui_lang)
    catalog_list = []
    if config.get("use_catalog"):
        wanted = config.get("catalog_ids")
        catalog_list = [c for c in find_catalogs(all_docs)
                        if not isinstance(wanted, list) or c["catalog_id"] in wanted]
    if mode == "llm":
        endpoint = llm.endpoint_of(config)
        if endpoint is None:
            raise UserError("模型模式缺少模型端点配置")
        return {"proposals": _llm(docs, config, endpoint, party, words), "mode_used": "llm"}
    return {"proposals": _rules(docs, config, catalog_list, party, words), "mode_used": "rules"}


def _text(v):
    return v.strip() if isinstance(v, str) else ""


def apply(db_path, case_id, ui_lang="zh"):
    """Regroups the listed pages, one document per group, in one transaction. Pages of another
    project, unknown pages or a page listed twice refuse the whole request."""
    config = read_config()
    groups = config.get("groups")
    if not isinstance(groups, list):
        raise UserError("整理方案缺少 groups 列表")
    conn, _ = connect_case(db_path, case_id)
    try:
        seen = set()
        plan = []
        for g in groups:
            if not isinstance(g, dict) or not isinstance(g.get("page_ids"), list):
                raise UserError("整理方案的分组格式不正确")
            ids = []
            for pid in g["page_ids"]:
                if not isinstance(pid, str) or pid in seen:
                    raise UserError(f"页面在整理方案中重复出现：{pid}")
                seen.add(pid)
                ids.append(pid)
            plan.append((g, ids))
        info = {}
        if seen:
            marks = ",".join("?" * len(seen))
            for r in conn.execute(f"SELECT id, case_id, doc_id, raw_file_id FROM pages WHERE id IN ({marks})",
                                  tuple(seen)):
                info[r[0]] = r
        for pid in seen:
            if pid not in info or info[pid][1] != case_id:
                raise UserError(f"页面不属于本课题：{pid}")
        conn.execute("BEGIN IMMEDIATE")
        try:
            touched_docs = {info[pid][2] for pid in seen}
            for g, ids in plan:
                if not ids:
                    continue
                old_doc = info[ids[0]][2]
                same = [r[0] for r in conn.execute(
                    "SELECT id FROM pages WHERE doc_id = ? ORDER BY seq_page_num, rowid", (old_doc,))]
                title = _text(g.get("title")) or UNTITLED[ui_words.lang_of(ui_lang)]
                doc_type = _text(g.get("doc_type")) or "other"
                fields = {"doc_title": title, "doc_type": doc_type}
                fields.update({k: _text(g.get(k)) for k in ("submitting_party", "party_reason", "material_role",
                                                             "evidence_no", "bundle_parent")})
                if same == ids:
                    conn.execute("UPDATE documents SET doc_title = ?, doc_type = ?, submitting_party = ?,"
                                 " party_reason = ?, material_role = ?, evidence_no = ?, bundle_parent = ?"
                                 " WHERE id = ?", (*fields.values(), old_doc))
                    continue
                doc_id = store.new_id("doc_")
                store.insert_document(conn, id=doc_id, case_id=case_id, raw_file_id=info[ids[0]][3], page_start=1,
                                      page_end=len(ids), **fields)
                for n, pid in enumerate(ids, 1):
                    conn.execute("UPDATE pages SET doc_id = ?, seq_page_num = ? WHERE id = ?", (doc_id, n, pid))
                    for table in ("blocks", "pending_verifications", "entities_events"):
                        conn.execute(f"UPDATE {table} SET doc_id = ? WHERE page_id = ?", (doc_id, pid))
            for d in touched_docs:
                left = conn.execute("SELECT COUNT(*) FROM pages WHERE doc_id = ?", (d,)).fetchone()[0]
                if left == 0:
                    conn.execute("DELETE FROM documents WHERE id = ? AND case_id = ?", (d, case_id))
                else:
                    for n, (pid,) in enumerate(conn.execute(
                            "SELECT id FROM pages WHERE doc_id = ? ORDER BY seq_page_num, rowid", (d,)).fetchall(), 1):
                        conn.execute("UPDATE pages SET seq_page_num = ? WHERE id = ?", (n, pid))
                    conn.execute("UPDATE documents SET page_start = 1, page_end = ? WHERE id = ?", (left, d))
            conn.execute("UPDATE cases SET updated_at = CURRENT_TIMESTAMP WHERE id = ?", (case_id,))
            conn.execute("COMMIT")
        except BaseException:
            conn.execute("ROLLBACK")
            raise
        docs_after = conn.execute("SELECT COUNT(*) FROM documents WHERE case_id = ?", (case_id,)).fetchone()[0]
        return {"docs_after": docs_after, "applied_groups": len([1 for _, ids in plan if ids]),
                "applied_at": int(time.time())}
    finally:
        conn.close()
