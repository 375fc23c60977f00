"""Semantic organisation plans: a canonical "YYYY_Author_Topic" title, a target folder (a
standard folder or a topic folder named in the user's instruction), bibliographic metadata and
preprint/final pairs by text similarity. The plan is kept in `case_semantic_plans`."""

import json
import os
import re

from core import filing, llm, safe_write
from core.organize_docs import connect_case, load_documents, page_heading, read_config, source_path, transcript
from core.store import UserError

_YEAR = re.compile(r"(?<!\d)(19[5-9]\d|20[0-4]\d)(?!\d)")
_AUTHOR = re.compile(r"(?im)^\s*(?:authors?|作者|著者|by)\s*[:：]?\s*([^\n,;，；]{2,40})")
_ET_AL = re.compile(r"(?i)([A-Z][A-Za-z'\-]+)\s+et\s+al")
_DOI = re.compile(r"(?i)\b(10\.\d{4,9}/[^\s\"<>]+)")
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


def _author(doc):
    first = "\n".join(p["text"] for p in doc["pages"][:1])
    m = _AUTHOR.search(first)
    name = m.group(1).strip() if m else ""
    if not name:
        m = _ET_AL.search(doc["doc_title"]) or _ET_AL.search(first[:500])
        name = m.group(1) if m else ""
    if re.search(r"[A-Za-z]", name):
        name = name.split()[-1] if name.split() else name
    return name


def _topic(title, year, author):
    t = filing.strip_versions(title)
    if author:
        t = t.replace(author, "")
    t = re.sub(r"(?i)\bet\s+al\.?", "", t)
    t = re.sub(r"[\s_\-–—:：,，]+", " ", t).strip()
    return "_".join(t.split())[:60]


def bib_meta(doc):
    first = "\n".join(p["text"] for p in doc["pages"][:2])
    year_m = _YEAR.search(doc["doc_title"]) or _YEAR.search(first)
    author = _author(doc)
    doi = _DOI.search(first)
    chapters = []
    for p in doc["pages"]:
        for line in (p["markdown"] or "").splitlines():
            m = re.match(r"^\s{0,3}(#{1,6})\s+(.+?)\s*#*\s*$", line)
            if m:
                chapters.append({"level": len(m.group(1)), "label": m.group(2).strip(),
                                 "printed_page": p["printed_page_label"], "seq_page": p["seq_page_num"]})
    return {"year": year_m.group(1) if year_m else "", "authors": [{"literal": author}] if author else [],
            "container_title": "", "publisher": "", "doi": doi.group(1).rstrip(".,;") if doi else "",
            "chapter_tree": chapters}


def canonical_title(doc, meta):
    author = meta["authors"][0]["literal"] if meta["authors"] else ""
    topic = _topic(doc["doc_title"], meta["year"], author)
    if meta["year"] and author and topic:
        return f"{meta['year']}_{author}_{topic}"
    return re.sub(r"\s+", " ", doc["doc_title"]).strip()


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


def rules_plan(docs, instruction, lang, minimal):
    std_folders, std_items, _ = filing.plan_for(docs, lang, minimal)
    std_of = {i["doc_id"]: i for i in std_items}
    custom = custom_folders_from(instruction)
    use_custom = bool(custom)
    if use_custom:
        custom = custom + [{"key": "c99", "display": _t("other", lang)}]
    folders = custom if use_custom else std_folders
    display = {f["key"]: f["display"] for f in folders}
    items = []
    for d in docs:
        meta = bib_meta(d)
        canon = canonical_title(d, meta)
        if use_custom:
            f = _best_folder(d, custom[:-1]) or custom[-1]
            key = f["key"]
        else:
            key = std_of[d["doc_id"]]["target_key"]
        items.append({"doc_id": d["doc_id"], "recommend_rename": canon != d["doc_title"],
                      "original_title": d["doc_title"], "canonical_title": canon, "target_folder_key": key,
                      "target_folder_display": display[key], "semantic_group": display[key] if use_custom else "",
                      "parent_doc_title": d["bundle_parent"], "semantic_rel_badge": "", "semantic_diff_note": "",
                      "bib_meta": meta, "semantic_summary": _summary(d),
                      "proof_purpose": PURPOSE.get(d["doc_type"], PURPOSE["report"])[filing.lang_of(lang)]})
    pairs = cross_pairs(docs, lang)
    by_id = {i["doc_id"]: i for i in items}
    for p in pairs:
        by_id[p["signed_doc_id"]]["semantic_rel_badge"] = _t("final", lang)
        by_id[p["draft_doc_id"]]["semantic_rel_badge"] = _t("draft", lang)
        by_id[p["draft_doc_id"]]["semantic_diff_note"] = p["diff_note"]
    used = len({i["target_folder_key"] for i in items})
    return {"items": items, "folders": folders, "custom_folders": custom, "use_custom_folders": use_custom,
            "plan_summary": _t("summary", lang, n=len(items), k=used, m=len(pairs)),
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
        if title:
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


def propose(db_path, case_id):
    config = read_config()
    lang = config.get("lang") if isinstance(config.get("lang"), str) else "zh"
    instruction = config.get("instruction") if isinstance(config.get("instruction"), str) else ""
    conn, _ = connect_case(db_path, case_id)
    try:
        docs = load_documents(conn, case_id)
        plan = rules_plan(docs, instruction, lang, bool(config.get("minimal")))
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


def saved(db_path, case_id):
    conn, _ = connect_case(db_path, case_id)
    try:
        row = conn.execute("SELECT plan_json FROM case_semantic_plans WHERE case_id = ?", (case_id,)).fetchone()
    finally:
        conn.close()
    if row is None:
        return {"plan": None}
    try:
        plan = json.loads(row[0])
    except ValueError:
        return {"plan": None}
    return {"plan": plan if isinstance(plan, dict) and plan else None}


def _str(v):
    return v.strip() if isinstance(v, str) else ""


def apply(db_path, case_id):
    config = read_config()
    items = config.get("items")
    if not isinstance(items, list):
        raise UserError("语义整理方案缺少 items 列表")
    renames = config.get("apply_renames", True) is not False
    lock = config.get("lock_standard_folders", True) is not False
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
        conn.execute("BEGIN IMMEDIATE")
        try:
            for it in items:
                doc_id = it["doc_id"]
                canon = _str(it.get("canonical_title"))
                display = _str(it.get("target_folder_display"))
                key = _str(it.get("target_folder_key"))
                conn.execute(
                    "UPDATE documents SET canonical_title = ?, semantic_group = ?, semantic_summary = ?, proof_purpose = ?,"
                    " semantic_diff_note = ?, semantic_updated_at = datetime('now') WHERE id = ? AND case_id = ?",
                    (canon, display if use_custom else _str(it.get("semantic_group")), _str(it.get("semantic_summary")),
                     _str(it.get("proof_purpose")), _str(it.get("semantic_diff_note")), doc_id, case_id))
                if not lock and key in standard:
                    conn.execute("UPDATE documents SET pinned_folder_key = ? WHERE id = ?", (key, doc_id))
                wants = it.get("apply_rename", it.get("recommend_rename"))
                if renames and wants is True and canon:
                    cur = conn.execute("UPDATE documents SET doc_title = ? WHERE id = ? AND doc_title <> ?",
                                       (canon, doc_id, canon))
                    renamed += cur.rowcount
                meta = it.get("bib_meta") if isinstance(it.get("bib_meta"), dict) else {}
                authors = meta.get("authors") if isinstance(meta.get("authors"), list) else []
                year = str(meta.get("year") or "")
                first = authors[0].get("literal") or authors[0].get("family") if authors and isinstance(authors[0], dict) else ""
                cite_key = re.sub(r"\W+", "", f"{first or 'doc'}{year}") or doc_id
                conn.execute(
                    "INSERT INTO academic_citations (doc_id, case_id, cite_key, title, authors_json, year, doi,"
                    " chapter_tree_json, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)"
                    " ON CONFLICT(doc_id) DO UPDATE SET cite_key = excluded.cite_key, title = excluded.title,"
                    " authors_json = excluded.authors_json, year = excluded.year, doi = excluded.doi,"
                    " chapter_tree_json = excluded.chapter_tree_json, updated_at = CURRENT_TIMESTAMP",
                    (doc_id, case_id, cite_key, canon or _str(it.get("original_title")) or doc_id,
                     json.dumps(authors, ensure_ascii=False), year, str(meta.get("doi") or ""),
                     json.dumps(meta.get("chapter_tree") or [], ensure_ascii=False)))
                updated += 1
            conn.execute("COMMIT")
        except BaseException:
            conn.execute("ROLLBACK")
            raise
        return {"updated_docs": updated, "renamed_docs": renamed}
    finally:
        conn.close()


def export(db_path, vault_root, case_id, target_dir):
    config = read_config()
    items = config.get("items")
    if not isinstance(items, list):
        raise UserError("语义整理方案缺少 items 列表")
    include_source = config.get("include_source", True) is not False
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
            folder_name = display.get(key) or _str(it.get("target_folder_display")) or _t("other", "zh")
            folder = (safe_write.component(folder_name),)
            title = _str(it.get("canonical_title")) if it.get("apply_rename") is True else ""
            stem = safe_write.component(title or d["doc_title"], "文献")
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
        notes = "\n".join([f"# {_t('notes_file', 'zh')}", "", _str(config.get("plan_summary")), "",
                           _str(config.get("instruction"))]).encode("utf-8")
        notes_name = safe_write.free_name(tree, (), safe_write.component(_t("notes_file", "zh")), "md")
        if notes_name:
            tree.write_new((), notes_name, [notes])
            manifest["files"].append({"folder": "", "name": notes_name, "kind": "notes"})
        manifest["files"] = filing._dedupe(manifest["files"])
        filing._write_manifest(tree, manifest)
        return {"status": "ok", "created_dirs": tree.created_dirs, "exported_docs": exported, "target_dir": tree.root}
