"""Semantic organisation plans: a canonical "YYYY_Author_Topic" title, a target folder (a
standard folder or a topic folder named in the user's instruction), bibliographic metadata and
preprint/final pairs by text similarity. The plan is kept in `case_semantic_plans`."""

import json
import os
import re

from core import academic_records, bib_names, filing, llm, safe_write, ui_words
from core import academic_sources as src
from core.organize_docs import connect_case, load_documents, page_heading, read_config, source_path, transcript
from core.store import UserError

_SEPARATORS = re.compile(r"\s*[、，,;；/|]\s*|\s+and\s+|\s+和\s+")
_LEAD = re.compile(r"(?i)^(请按照|请按|请|按照|按|分成|分为|归入|grouped\s+into|group\s+into|sort\s+into|folders?\s*[:：]|by)\s*")
_TAIL = re.compile(r"(分类|归类|整理|建立文件夹|几个文件夹|等主题|主题|三类|folders?)\s*[。.!！]?$", re.I)

TEXTS = {
    "other": {"zh": "其他", "en": "Other", "ja": "その他"},
    "summary": {"zh": "共 {n} 篇文献，归入 {k} 个文件夹；发现 {m} 对预印本与修订稿。",
                "en": "{n} papers in {k} folders; {m} preprint/final pair(s) found.",
                "ja": "{n} 件の文献を {k} フォルダに整理、プレプリントと改訂版の組 {m} 件。"},
    "pair": {"zh": "文本相似度 {p}%，「{a}」为修订/终稿", "en": "{p}% text similarity; \"{a}\" is the revised/final version",
             "ja": "本文類似度 {p}%、「{a}」が改訂・最終版"},
    "final": {"zh": "终稿", "en": "Final", "ja": "最終版"},
    "draft": {"zh": "预印本/草稿", "en": "Preprint/Draft", "ja": "プレプリント・草稿"},
    "notes_file": {"zh": "整理说明", "en": "Organisation notes", "ja": "整理メモ"},
    "untitled": {"zh": "文献", "en": "Document", "ja": "文献"},
}
PURPOSE = {
    "article": {"zh": "核心论证与文献综述依据", "en": "Core argument and literature review", "ja": "中核的論証・先行研究"},
    "conference": {"zh": "前沿进展参考", "en": "Recent advances", "ja": "最新動向の参照"},
    "book": {"zh": "理论框架与背景", "en": "Theoretical framework and background", "ja": "理論枠組み・背景"},
    "thesis": {"zh": "研究方法与先行研究", "en": "Methods and prior work", "ja": "研究方法・先行研究"},
    "report": {"zh": "数据与事实依据", "en": "Data and factual basis", "ja": "データ・事実の根拠"},
    "dataset": {"zh": "实证数据", "en": "Empirical data", "ja": "実証データ"},
}


def _t(key, lang, **kw):
    return TEXTS[key][filing.lang_of(lang)].format(**kw)


def custom_folders_from(instruction):
    """Topic folders named in an instruction ("按 理论、方法、应用 分类", "group into theory,
    methods and applications"): 2 to 12 short names."""
    text = (instruction or "").strip()
    if not text:
        return []
    best = []
    for clause in re.split(r"[。.!！?？\n]", text):
        clause = clause.strip()
        while _LEAD.match(clause) and _LEAD.match(clause).end() > 0:
            clause = clause[_LEAD.match(clause).end():]
        clause = _TAIL.sub("", clause).strip()
        parts = [p.strip(" \"'“”「」") for p in _SEPARATORS.split(clause) if p.strip()]
        parts = [p for p in parts if 0 < len(p) <= 20]
        if len(parts) > len(best):
            best = parts
    if len(best) < 2:
        return []
    seen, out = set(), []
    for p in best[:12]:
        if p.lower() not in seen:
            seen.add(p.lower())
            out.append({"key": f"c{len(out) + 1:02d}", "display": p})
    return out


def _tokens(text):
    return set(re.findall(r"[a-z]{3,}|[\u4e00-\u9fff\u3040-\u30ff]", (text or "").lower()))


def _best_folder(doc, folders):
    title = doc["doc_title"].lower()
    body = " ".join(p["text"] for p in doc["pages"][:3]).lower()
    best, score = None, 0
    for f in folders:
        name = f["display"].lower()
        s = 0
        if name and name in title:
            s += 10
        if name and name in body:
            s += 3
        s += len(_tokens(name) & _tokens(title)) * 2
        if s > score:
            best, score = f, s
    return best


# Characters of markup, never of a name: a plan never proposes a title or an author built of them
# (a manual's BibTeX example gives "author = {Taro and Jiro}}").
_MARKUP = re.compile(r"[{}\\=<>\[\]$^|~#%]")


def clean_name(text):
    """Whether a proposed title or name is free of markup."""
    return bool((text or "").strip()) and not _MARKUP.search(text)


def _year_ok(year):
    return bool(re.fullmatch(r"1[6-9]\d\d|20\d\d", str(year or "")))


def _authors_ok(authors):
    return isinstance(authors, list) and all(
        isinstance(a, dict) and bib_names.author_ok(a) and
        clean_name(a.get("literal") or " ".join(str(x) for x in (a.get("given"), a.get("family")) if x)) for a in authors)


def checked_meta(meta):
    """The parts of a plan's bibliographic metadata that pass the rules of the citation records
    (a year of four digits, authors that are people or bodies without markup, a DOI that is
    one); what does not pass is left out."""
    meta = meta if isinstance(meta, dict) else {}
    out = {}
    if _year_ok(meta.get("year")):
        out["year"] = str(meta["year"])
    if meta.get("authors") and _authors_ok(meta.get("authors")):
        out["authors"] = [{"family": str(a.get("family") or ""), "given": str(a.get("given") or ""),
                           "literal": a.get("literal") if isinstance(a.get("literal"), str) else None}
                          for a in meta["authors"]]
    doi = str(meta.get("doi") or "")
    if re.fullmatch(r"10\.\d{4,9}/[^\s\"<>{}]+", doi):
        out["doi"] = doi
    return out


def bib_meta(rec):
    """What the plan shows of a document's citation record (made by the record's own rules: from
    the document's metadata and title page, never its running text)."""
    rec = rec or {}
    return {"year": rec.get("year") or "",
            "authors": [{"family": a.get("family") or "", "given": a.get("given") or "", "literal": a.get("literal")}
                        for a in rec.get("authors") or []],
            "container_title": rec.get("container_title") or "", "publisher": rec.get("publisher") or "",
            "doi": rec.get("doi") or "",
            "chapter_tree": [{"level": c.get("level", 1), "label": c.get("label") or c.get("title") or "",
                              "printed_page": c.get("printed_page") or "", "seq_page": c.get("seq_page") or 0}
                             for c in rec.get("chapter_tree") or []]}


def _first_author(meta):
    authors = meta.get("authors") or []
    if not authors:
        return ""
    a = authors[0]
    if a.get("literal") and not bib_names.has_cjk(a["literal"]):
        return bib_names.key_name(a)  # "American Mathematical Society" -> "AMS"
    return a.get("literal") or a.get("family") or ""


def _topic(title, year, author):
    t = filing.strip_versions(title)
    if author:
        t = t.replace(author, "")
    if year:
        t = re.sub(rf"(?<!\d){year}(?!\d)", "", t)
    t = re.sub(r"(?i)\bet\s+al\.?", "", t)
    t = _MARKUP.sub(" ", t)
    t = re.sub(r"[\s_\-–—:：,，/\\.;；()（）\"'“”]+", " ", t).strip()
    return "_".join(t.split())[:60]


def canonical_title(doc, meta, rec=None):
    """"YYYY_FirstAuthor_Topic" from the citation record: its year, first author and title (the
    document's own title when the record has none); the present title when one of the three is
    unknown or would carry markup."""
    author = re.sub(r"[\s_]+", "-", _first_author(meta)).strip("-")
    topic = _topic((rec or {}).get("title") or doc["doc_title"], meta["year"], author)
    if meta["year"] and author and topic and clean_name(author) and clean_name(topic):
        return f"{meta['year']}_{author}_{topic}"
    return re.sub(r"\s+", " ", doc["doc_title"]).strip()


def recommends(item):
    """Whether the local rules recommend an item's rename: a new title free of markup, made from
    a record whose year and authors pass the rules."""
    meta = item.get("bib_meta") if isinstance(item.get("bib_meta"), dict) else {}
    canon = item.get("canonical_title") if isinstance(item.get("canonical_title"), str) else ""
    return canon.strip() != str(item.get("original_title") or "").strip() and clean_name(canon) and \
        _year_ok(meta.get("year")) and bool(meta.get("authors")) and _authors_ok(meta.get("authors"))


def still_recommended(item):
    """Whether a kept plan's recommendation stands: never for a title or an author of markup."""
    meta = item.get("bib_meta") if isinstance(item.get("bib_meta"), dict) else {}
    authors = meta.get("authors") if isinstance(meta.get("authors"), list) else []
    canon = item.get("canonical_title") if isinstance(item.get("canonical_title"), str) else ""
    return clean_name(canon) and (not authors or _authors_ok(authors))


def _grams(text):
    t = re.sub(r"\s+", "", (text or "").lower())[:6000]
    return {t[i:i + 3] for i in range(max(0, len(t) - 2))}


def cross_pairs(docs, lang):
    grams = {d["doc_id"]: _grams(" ".join(p["text"] for p in d["pages"])) for d in docs}
    out = []
    for i, a in enumerate(docs):
        for b in docs[i + 1:]:
            ga, gb = grams[a["doc_id"]], grams[b["doc_id"]]
            if len(ga) < 20 or len(gb) < 20:
                continue
            sim = len(ga & gb) / len(ga | gb)
            if sim < 0.5 or sim > 0.999:
                continue
            signed, draft = (b, a) if filing._version_rank(b) > filing._version_rank(a) else (a, b)
            out.append({"signed_doc_id": signed["doc_id"], "signed_title": signed["doc_title"],
                        "draft_doc_id": draft["doc_id"], "draft_title": draft["doc_title"],
                        "similarity": round(sim, 3),
                        "diff_note": _t("pair", lang, p=round(sim * 100), a=signed["doc_title"])})
    return out


def _summary(doc):
    return re.sub(r"\s+", " ", " ".join(p["text"] for p in doc["pages"][:2])).strip()[:160]


def rules_plan(docs, instruction, lang, minimal, records=None, ui_lang=None):
    """The rules' plan: folders named in `lang` (the folders' language), its summary, badges,
    notes and purposes in `ui_lang` (the interface's; `lang` when none is named)."""
    ui_lang = ui_lang if ui_lang in ui_words.LANGS else lang
    std_folders, std_items, _ = filing.plan_for(docs, lang, minimal)
    std_of = {i["doc_id"]: i for i in std_items}
    custom = custom_folders_from(instruction)
    use_custom = bool(custom)
    if use_custom:
        custom = custom + [{"key": "c99", "display": _t("other", lang)}]
    folders = custom if use_custom else std_folders
    display = {f["key"]: f["display"] for f in folders}
    items = []
    records = records or {}
    for d in docs:
        rec = records.get(d["doc_id"])
        meta = bib_meta(rec)
        canon = canonical_title(d, meta, rec)
        if use_custom:
            f = _best_folder(d, custom[:-1]) or custom[-1]
            key = f["key"]
        else:
            key = std_of[d["doc_id"]]["target_key"]
        items.append({"doc_id": d["doc_id"], "recommend_rename": False,
                      "original_title": d["doc_title"], "canonical_title": canon, "target_folder_key": key,
                      "target_folder_display": display[key], "semantic_group": display[key] if use_custom else "",
                      "parent_doc_title": d["bundle_parent"], "semantic_rel_badge": "", "semantic_diff_note": "",
                      "bib_meta": meta, "semantic_summary": _summary(d),
                      "proof_purpose": PURPOSE.get(d["doc_type"], PURPOSE["report"])[filing.lang_of(ui_lang)]})
    for it in items:
        it["recommend_rename"] = recommends(it)
    pairs = cross_pairs(docs, ui_lang)
    by_id = {i["doc_id"]: i for i in items}
    for p in pairs:
        by_id[p["signed_doc_id"]]["semantic_rel_badge"] = _t("final", ui_lang)
        by_id[p["draft_doc_id"]]["semantic_rel_badge"] = _t("draft", ui_lang)
        by_id[p["draft_doc_id"]]["semantic_diff_note"] = p["diff_note"]
    used = len({i["target_folder_key"] for i in items})
    return {"items": items, "folders": folders, "custom_folders": custom, "use_custom_folders": use_custom,
            "plan_summary": _t("summary", ui_lang, n=len(items), k=used, m=len(pairs)),
            "instruction": instruction, "mode_used": "rules", "cross_format_pairs": pairs}


def _llm_plan(docs, config, endpoint, base):
    brief = [{"doc_id": d["doc_id"], "title": d["doc_title"], "type": d["doc_type"],
              "excerpt": _summary(d)[:300]} for d in docs]
    answer = llm.ask_json(
        endpoint,
        "You organise a scholar's sources into folders. Answer only JSON: {\"custom_folders\": "
        "[{\"key\": str, \"display\": str}] (empty when the standard folders fit), \"items\": [{\"doc_id\": str, "
        "\"canonical_title\": \"YYYY_Author_Topic\", \"target_folder_key\": str, \"semantic_summary\": str, "
        "\"proof_purpose\": str}], \"plan_summary\": str}",
        json.dumps({"instruction": config.get("instruction") or "", "standard_folders": base["folders"],
                    "documents": brief}, ensure_ascii=False), config.get("options"))
    items = answer.get("items")
    if not isinstance(items, list):
        raise UserError("模型返回的语义整理方案缺少 items 列表")
    custom = answer.get("custom_folders")
    custom = [f for f in custom if isinstance(f, dict) and f.get("key") and f.get("display")] if isinstance(custom, list) else []
    folders = [{"key": str(f["key"]), "display": str(f["display"])} for f in custom] or base["folders"]
    display = {f["key"]: f["display"] for f in folders}
    plan = dict(base)
    by_id = {i["doc_id"]: dict(i) for i in base["items"]}
    for it in items:
        if not isinstance(it, dict) or it.get("doc_id") not in by_id:
            raise UserError(f"模型返回了不属于本课题的文献：{it.get('doc_id') if isinstance(it, dict) else it}")
        target = by_id[it["doc_id"]]
        title = str(it.get("canonical_title") or "").strip()
        if title and clean_name(title):  # a title of markup stays the rules' own
            target["canonical_title"] = title[:160]
            target["recommend_rename"] = title != target["original_title"]
        key = str(it.get("target_folder_key") or "")
        if key in display:
            target["target_folder_key"] = key
        for k in ("semantic_summary", "proof_purpose"):
            if isinstance(it.get(k), str) and it[k].strip():
                target[k] = it[k].strip()[:400]
    for t in by_id.values():
        if t["target_folder_key"] not in display:
            t["target_folder_key"] = folders[-1]["key"]
        t["target_folder_display"] = display[t["target_folder_key"]]
        if custom:
            t["semantic_group"] = t["target_folder_display"]
    plan.update({"items": list(by_id.values()), "folders": folders, "custom_folders": folders if custom else [],
                 "use_custom_folders": bool(custom), "mode_used": "llm"})
    if isinstance(answer.get("plan_summary"), str) and answer["plan_summary"].strip():
        plan["plan_summary"] = answer["plan_summary"].strip()[:400]
    return plan


def _records(db_path, vault_root, case_id):
    """The project's citation records by document id, made now for documents without one."""
    conn = src.open_project(db_path, case_id)
    try:
        rows = conn.execute("SELECT id, doc_title, doc_type, raw_file_id FROM documents WHERE case_id = ? "
                            "ORDER BY rowid", (case_id,)).fetchall()
        return academic_records.ensure_records(conn, case_id, vault_root, rows)
    finally:
        conn.close()


def propose(db_path, case_id, vault_root=None):
    config = read_config()
    lang = config.get("lang") if isinstance(config.get("lang"), str) else "zh"
    instruction = config.get("instruction") if isinstance(config.get("instruction"), str) else ""
    records = _records(db_path, vault_root, case_id)
    conn, _ = connect_case(db_path, case_id)
    try:
        docs = load_documents(conn, case_id)
        plan = rules_plan(docs, instruction, lang, bool(config.get("minimal")), records, config.get("ui_lang"))
        endpoint = llm.endpoint_of(config) if config.get("mode") != "rules" else None
        if endpoint is not None:
            try:
                plan = _llm_plan(docs, config, endpoint, plan)
            except UserError as e:
                # Only a demanded model is an error; otherwise the rules plan stands, and says why.
                if config.get("mode") == "llm":
                    raise
                plan["model_fallback"] = str(e)
        conn.execute(
            "INSERT INTO case_semantic_plans (case_id, instruction, mode, custom_folders_json, plan_json, updated_at)"
            " VALUES (?, ?, ?, ?, ?, CURRENT_TIMESTAMP) ON CONFLICT(case_id) DO UPDATE SET"
            " instruction = excluded.instruction, mode = excluded.mode, custom_folders_json = excluded.custom_folders_json,"
            " plan_json = excluded.plan_json, updated_at = CURRENT_TIMESTAMP",
            (case_id, instruction, plan["mode_used"], json.dumps(plan["custom_folders"], ensure_ascii=False),
             json.dumps(plan, ensure_ascii=False)))
        return plan
    finally:
        conn.close()


# The texts of a plan's item and of a pair of formats, as a plan made today has them.
_ITEM_TEXTS = ("original_title", "canonical_title", "target_folder_key", "target_folder_display", "semantic_group",
               "parent_doc_title", "semantic_rel_badge", "semantic_diff_note", "semantic_summary", "proof_purpose")
_PAIR_TEXTS = ("signed_doc_id", "signed_title", "draft_doc_id", "draft_title", "diff_note")


def _text(v, blank=""):
    return v if isinstance(v, str) else blank


def _dicts(v):
    return [x for x in v if isinstance(x, dict)] if isinstance(v, list) else []


def _kept_item(it):
    item = {"doc_id": it["doc_id"], "recommend_rename": it.get("recommend_rename") is True}
    item.update({k: _text(it.get(k)) for k in _ITEM_TEXTS})
    meta = it.get("bib_meta") if isinstance(it.get("bib_meta"), dict) else {}
    item["bib_meta"] = bib_meta(dict(meta, authors=_dicts(meta.get("authors")),
                                     chapter_tree=_dicts(meta.get("chapter_tree"))))
    # A plan kept by an older version may recommend what the rules now refuse.
    if item["recommend_rename"] and not still_recommended(item):
        item["recommend_rename"] = False
    return item


def _kept_plan(plan, instruction, mode):
    """A kept plan in the shape of a plan made today: what a plan an older version kept lacks (or
    keeps of another kind) reads as a plan without it; the instruction and mode are the row's then."""
    pairs = []
    for p in _dicts(plan.get("cross_format_pairs")):
        pair = {k: _text(p.get(k)) for k in _PAIR_TEXTS}
        sim = p.get("similarity")
        pair["similarity"] = sim if isinstance(sim, (int, float)) and not isinstance(sim, bool) else 0
        if pair["signed_doc_id"] and pair["draft_doc_id"]:
            pairs.append(pair)
    kept_mode = plan.get("mode_used")
    out = {"items": [_kept_item(i) for i in _dicts(plan.get("items")) if isinstance(i.get("doc_id"), str)],
           "folders": [{"key": _text(f.get("key")), "display": _text(f.get("display"))}
                       for f in _dicts(plan.get("folders"))],
           "custom_folders": [{"key": _text(f.get("key")), "display": _text(f.get("display"))}
                              for f in _dicts(plan.get("custom_folders"))],
           "use_custom_folders": plan.get("use_custom_folders") is True,
           "plan_summary": _text(plan.get("plan_summary")),
           "instruction": _text(plan.get("instruction"), _text(instruction)),
           "mode_used": kept_mode if kept_mode in ("rules", "llm") else ("llm" if mode == "llm" else "rules"),
           "cross_format_pairs": pairs}
    if isinstance(plan.get("model_fallback"), str):
        out["model_fallback"] = plan["model_fallback"]
    return out


def saved(db_path, case_id):
    conn, _ = connect_case(db_path, case_id)
    try:
        row = conn.execute("SELECT plan_json, instruction, mode FROM case_semantic_plans WHERE case_id = ?",
                           (case_id,)).fetchone()
    finally:
        conn.close()
    if row is None:
        return {"plan": None}
    try:
        plan = json.loads(row[0])
    except (TypeError, ValueError):
        return {"plan": None}
    if not isinstance(plan, dict) or not plan:
        return {"plan": None}
    return {"plan": _kept_plan(plan, row[1], row[2])}


def _str(v):
    return v.strip() if isinstance(v, str) else ""


def apply(db_path, case_id):
    """Writes the plan's semantic profile of each item, files each document in the standard
    folder chosen for it (a plan of custom topic folders files by its topics), and renames the
    documents whose rename the user ticked (`apply_rename` true; never by default). A rename
    the user chose also writes what of the plan's metadata passes the rules of the citation
    records (year, authors, DOI) into the document's record, keeping its key and bibliographic
    title; nothing else changes a record. A plan of standard folders files into those alone,
    `lock_standard_folders` or not. What was chosen and not done is said: a folder that is not
    a standard one, a document the filing plan does not file where it was chosen, read back
    from the plan itself (`not_filed`), and a name of markup (`refused_renames`)."""
    config = read_config()
    items = config.get("items")
    if not isinstance(items, list):
        raise UserError("语义整理方案缺少 items 列表")
    renames = config.get("apply_renames", True) is not False
    use_custom = config.get("use_custom_folders") is True
    standard = {k for k, _ in filing.FOLDERS}
    conn, _ = connect_case(db_path, case_id)
    try:
        ids = [i.get("doc_id") for i in items if isinstance(i, dict)]
        if len(ids) != len(items):
            raise UserError("语义整理方案的条目格式不正确")
        known = {r[0] for r in conn.execute("SELECT id FROM documents WHERE case_id = ?", (case_id,))}
        for d in ids:
            if d not in known:
                raise UserError(f"文献不属于本课题：{d}")
        updated = renamed = 0
        refused, not_filed, chosen = [], [], {}
        conn.execute("BEGIN IMMEDIATE")
        try:
            for it in items:
                doc_id = it["doc_id"]
                canon = _str(it.get("canonical_title"))
                display = _str(it.get("target_folder_display"))
                key = _str(it.get("target_folder_key"))
                conn.execute(
                    "UPDATE documents SET semantic_group = ?, semantic_summary = ?, proof_purpose = ?,"
                    " semantic_diff_note = ?, semantic_updated_at = datetime('now') WHERE id = ? AND case_id = ?",
                    (display if use_custom else _str(it.get("semantic_group")), _str(it.get("semantic_summary")),
                     _str(it.get("proof_purpose")), _str(it.get("semantic_diff_note")), doc_id, case_id))
                if not use_custom and key:
                    if key in standard:
                        conn.execute("UPDATE documents SET pinned_folder_key = ? WHERE id = ?", (key, doc_id))
                        chosen[doc_id] = key
                    else:
                        not_filed.append({"doc_id": doc_id, "folder_key": key, "reason": "not_standard_folder"})
                updated += 1
                if not (renames and it.get("apply_rename") is True and canon):
                    continue
                if not clean_name(canon):
                    refused.append(doc_id)  # a name of markup is never written
                    continue
                conn.execute("UPDATE documents SET canonical_title = ? WHERE id = ?", (canon, doc_id))
                renamed += conn.execute("UPDATE documents SET doc_title = ? WHERE id = ? AND doc_title <> ?",
                                        (canon, doc_id, canon)).rowcount
                _update_record(conn, doc_id, checked_meta(it.get("bib_meta")))
            # Where the filing plan now files each document, as it will show it.
            _, filed_items, _ = filing.plan_for(load_documents(conn, case_id, text=False), "zh", False)
            filed_at = {i["doc_id"]: i["target_key"] for i in filed_items}
            filed = 0
            for doc_id, key in chosen.items():
                if filed_at.get(doc_id) == key:
                    filed += 1
                else:
                    not_filed.append({"doc_id": doc_id, "folder_key": key, "reason": "filed_elsewhere",
                                      "filed_key": filed_at.get(doc_id) or ""})
            conn.execute("COMMIT")
        except BaseException:
            conn.execute("ROLLBACK")
            raise
        out = {"updated_docs": updated, "renamed_docs": renamed}
        if not use_custom:
            out["filed_docs"] = filed
        if not_filed:
            out["not_filed"] = not_filed
        if refused:
            out["refused_renames"] = refused
        return out
    finally:
        conn.close()


def _update_record(conn, doc_id, meta):
    """The fields of `meta` (checked already) written into the document's citation record, when it
    has one and they differ from it."""
    columns = [(c, v) for c, v in (("year", meta.get("year")), ("doi", meta.get("doi"))) if v is not None]
    if "authors" in meta:
        columns.append(("authors_json", json.dumps(meta["authors"], ensure_ascii=False)))
    if not columns:
        return
    assignments = ", ".join(f"{c} = ?" for c, _ in columns)
    differs = " OR ".join(f"{c} IS NOT ?" for c, _ in columns)
    values = [v for _, v in columns]
    conn.execute(f"UPDATE academic_citations SET {assignments}, updated_at = CURRENT_TIMESTAMP"
                 f" WHERE doc_id = ? AND ({differs})", (*values, doc_id, *values))


def export(db_path, vault_root, case_id, target_dir):
    config = read_config()
    items = config.get("items")
    if not isinstance(items, list):
        raise UserError("语义整理方案缺少 items 列表")
    include_source = config.get("include_source", True) is not False
    ui_lang = config.get("ui_lang")  # the notes file and the names given where the plan names none
    folders = config.get("custom_folders")
    display = {}
    if isinstance(folders, list):
        for f in folders:
            if isinstance(f, dict) and f.get("key") is not None:
                display[str(f["key"])] = str(f.get("display") or f["key"])
    conn, _ = connect_case(db_path, case_id)
    try:
        docs = {d["doc_id"]: d for d in load_documents(conn, case_id)}
    finally:
        conn.close()
    for it in items:
        if not isinstance(it, dict) or it.get("doc_id") not in docs:
            raise UserError(f"文献不属于本课题：{it.get('doc_id') if isinstance(it, dict) else it}")
    with safe_write.SafeTree(target_dir) as tree:
        names = {safe_write.component(v) for v in display.values()}
        for name in tree.listdir(()):
            if re.match(r"^\d{2}[ _.\-]", name) and name not in names and tree.folder((name,), create=False) is not None:
                return {"status": "conflicts", "created_dirs": 0, "exported_docs": 0, "target_dir": tree.root}
        manifest = filing._read_manifest(tree)
        manifest.update({"case_id": case_id})
        exported = 0
        for it in items:
            d = docs[it["doc_id"]]
            key = str(it.get("target_folder_key") or "")
            folder_name = display.get(key) or _str(it.get("target_folder_display")) or _t("other", ui_lang)
            folder = (safe_write.component(folder_name),)
            title = _str(it.get("canonical_title")) if it.get("apply_rename") is True else ""
            stem = safe_write.component(title or d["doc_title"], _t("untitled", ui_lang))
            wrote = False
            src = source_path(d, vault_root) if include_source else None
            if src is not None:
                name = safe_write.with_extension(stem, os.path.splitext(src)[1].lstrip("."))
                if tree.copy_new(folder, name, src) or tree.exists(folder, name):
                    wrote = True
                    manifest["files"].append({"folder": folder[0], "name": name, "doc_id": d["doc_id"],
                                              "kind": "original", "sha256": d["file_hash"]})
            md = safe_write.with_extension(stem, "md")
            if tree.write_new(folder, md, [transcript(d)]) or tree.exists(folder, md):
                wrote = True
                manifest["files"].append({"folder": folder[0], "name": md, "doc_id": d["doc_id"], "kind": "transcript"})
            exported += 1 if wrote else 0
        notes = "\n".join([f"# {_t('notes_file', ui_lang)}", "", _str(config.get("plan_summary")), "",
                           _str(config.get("instruction"))]).encode("utf-8")
        notes_name = safe_write.free_name(tree, (), safe_write.component(_t("notes_file", ui_lang)), "md")
        if notes_name:
            tree.write_new((), notes_name, [notes])
            manifest["files"].append({"folder": "", "name": notes_name, "kind": "notes"})
        manifest["files"] = filing._dedupe(manifest["files"])
        filing._write_manifest(tree, manifest)
        return {"status": "ok", "created_dirs": tree.created_dirs, "exported_docs": exported, "target_dir": tree.root}
