"""The `ingest` verb: one engine run folder into the project database.

Writes one `raw_files` row (with a copy of the original under <folder of the database>/
sources/<case>/<first 12 digits of its SHA-256>/), one `documents` row, and the `pages` and
`blocks` of the run, all in one transaction, which also reads what the project already holds
of the same file. A run made of some pages of a file the project holds (its quality report's
run_config.pages) reads those pages again in the stored document and leaves the others. The text
of every block is stored in Unicode's composed form (NFC), whichever engine or producer made it
(stored_text); every page a reader should look at gets one item on the verification list
(review_prompt), among them every page whose text as stored fails the page gate (core.page_gate),
which the answer counts ("unreadable_pages").
"""

import hashlib
import json
import os
import shutil
import stat
import unicodedata

from core import page_gate, store
from core.store import UserError

IMAGE_EXTS = (".png", ".jpg", ".jpeg", ".webp")
DOC_TYPES = {"audio": "lecture_audio", "video": "lecture_video", "spreadsheet": "dataset",
             "delimited": "dataset", "text": "notes"}


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1024 * 1024), b""):
            h.update(chunk)
    return h.hexdigest()


def sanitize_file_name(name):
    out = "".join("_" if c in '"*/:<>?\\|' or ord(c) < 32 or ord(c) == 127 else c for c in name).strip()
    return "source_file" if out in ("", ".", "..") else out


def read_run_pages(run_dir):
    path = os.path.join(run_dir, "blocks.jsonl")
    if not os.path.isfile(path):
        raise UserError(f"未找到解析结果 blocks.jsonl: {run_dir}")
    pages = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for n, line in enumerate(f, 1):
            if not line.strip():
                continue
            try:
                rec = json.loads(line)
            except ValueError:
                raise UserError(f"解析结果文件格式无效（第 {n} 行不是 JSON）")
            if (not isinstance(rec, dict) or not isinstance(rec.get("page"), int)
                    or not isinstance(rec.get("blocks"), list)):
                raise UserError(f"解析结果文件格式无效（第 {n} 行缺少 page/blocks）")
            pages.append(rec)
    if not pages:
        raise UserError("解析结果为空，没有可入库的页面")
    return pages


def read_qa(run_dir):
    try:
        with open(os.path.join(run_dir, "qa_report.json"), encoding="utf-8") as f:
            qa = json.load(f)
        return qa if isinstance(qa, dict) else {}
    except (OSError, ValueError):
        return {}


def inside(child, parent):
    child, parent = os.path.realpath(child), os.path.realpath(parent)
    return child != parent and os.path.commonpath([child, parent]) == parent


def run_file_rel(run_dir, rel, vault_root, exts=None):
    """A file named by the run (relative to the run folder) as a vault-relative path; None when
    it is missing, escapes the run folder, has another type or lies outside the vault."""
    if not isinstance(rel, str) or not rel or os.path.isabs(rel):
        return None
    path = os.path.join(run_dir, rel)
    if not inside(path, run_dir) or not os.path.isfile(path):
        return None
    if exts and not path.lower().endswith(exts):
        return None
    return store.rel_to_vault(path, vault_root)


def copy_into_vault(source, db_path, case_id, digest):
    """Copies the original to its vault place; answers the copy's path and whether this call
    wrote it. The copy is written under a name of its own, so that two imports of one file at
    once never write into the same temporary."""
    if not store.is_safe_case_id(case_id):
        raise UserError(f"课题编号不合法，无法建立文献库目录: {case_id}")
    base = os.path.dirname(os.path.abspath(db_path))
    folder = os.path.join(base, "sources", case_id, digest[:12])
    os.makedirs(folder, exist_ok=True)
    dest = os.path.join(folder, sanitize_file_name(os.path.basename(source)))
    try:
        st = os.lstat(dest)
        if stat.S_ISREG(st.st_mode) and sha256_file(dest) == digest:
            return dest, False
    except FileNotFoundError:
        pass
    tmp = f"{dest}.{store.new_id('', 8)}.part"
    try:
        shutil.copyfile(source, tmp)
        os.replace(tmp, dest)
    except BaseException:
        _remove_quietly(tmp)
        raise
    return dest, True


def _remove_quietly(path):
    try:
        os.remove(path)
    except OSError:
        pass


def drop_unused_copy(conn, db_path, vault_root, copy):
    """Removes a vault copy this import wrote when no stored file names it (the import stored
    nothing after all), and its folder when that is left empty."""
    rel = store.rel_to_vault(copy, vault_root) or os.path.abspath(copy)
    if conn.execute("SELECT 1 FROM raw_files WHERE file_rel_path = ? LIMIT 1", (rel,)).fetchone():
        return
    _remove_quietly(copy)
    try:
        os.rmdir(os.path.dirname(copy))
    except OSError:
        pass


def _int(v, default=0):
    return v if isinstance(v, int) and not isinstance(v, bool) else default


def _num(v):
    return float(v) if isinstance(v, (int, float)) and not isinstance(v, bool) else None


def _text(v, default=None):
    return v if isinstance(v, str) else default


def delete_raw_file(conn, raw_id):
    docs = [r[0] for r in conn.execute("SELECT id FROM documents WHERE raw_file_id = ?", (raw_id,))]
    for doc in docs:
        for table in ("blocks", "pages", "pending_verifications", "entities_events"):
            conn.execute(f"DELETE FROM {table} WHERE doc_id = ?", (doc,))
        conn.execute("DELETE FROM documents WHERE id = ?", (doc,))
    conn.execute("DELETE FROM blocks WHERE raw_file_id = ?", (raw_id,))
    conn.execute("DELETE FROM pages WHERE raw_file_id = ?", (raw_id,))
    conn.execute("DELETE FROM raw_files WHERE id = ?", (raw_id,))
    return len(docs)


# The verification items of a page whose text a reader should check against its image or the
# original, one for each reason, each filed under what it is about: its content not extracted
# (no transcript), its text read by OCR (the queue's "low OCR confidence"), its text layer
# repaired, its page image missing, its text decoded by a doubtful choice of encoding. Each says
# why as a kind and fields, which the interface words; the Chinese text is for older readers.
OCR_REVIEW = "此页文字由本机 OCR 识别，可能有误，请对照页面图像复核。"
REPAIRED_REVIEW = "此页文字层经修复后入库（{}），请对照页面图像复核。"
UNEXTRACTED_REVIEW = "此页内容未能提取（{}），请在原文件中查看此页。"
IMAGELESS_REVIEW = "此页缺少页面图像（{}），请在原文件中核对此页。"
DOUBTFUL_REVIEW = "此页文字按 {} 编码读出，这一选择存疑，请在原文件中核对此页。"
LAYER_REREAD_REVIEW = "此页文字层无法读取（{}），已改由本机 OCR 识别，可能有误，请对照页面图像复核。"
UNREADABLE_REVIEW = "此页{}无法读取（{}），{}已按读出的原样保存，请在原文件中核对此页。"
NO_MODEL_WORDS = "此页为{}，本机未安装读取这种文字的 OCR 语言包（{}），"
NO_MODEL_REVIEW = NO_MODEL_WORDS + "识别结果不可用；请安装后重新导入此文件，或在原文件中查看此页。"
LAYER_OCR_REVIEW = "此页文字来自扫描件自带的 OCR 文字层（叠在页面图像上的不可见文字），可能有误，请对照页面图像复核。"
LAYER_OCR_REREAD_REVIEW = ("此页扫描件自带的 OCR 文字层与本机 OCR 的识别结果不符，已改用本机 OCR 识别，可能有误，"
                           "请对照页面图像复核。")
TRANSCRIPT_REVIEW = "此页文字由语音转写服务自动生成（机器转写），可能有误，请对照录音复核。"
# Why a page's text failed the page gate (core.page_gate), in the store's words.
GATE_CAUSE_WORDS = {
    page_gate.NUL_CHARACTERS: "文字中夹杂空字符，编码读错",
    page_gate.UNMAPPED_GLYPHS: "字形未映射为文字",
    page_gate.UNMAPPED_LETTERS: "字体未映射为文字，存为拉丁字母乱码",
    page_gate.MISDECODED_UTF8: "文字按错误的编码读出",
    page_gate.WRONG_SCRIPT: "识别出的字母不是此页的文字",
}
# The scripts OCR names a page's, in the store's words.
SCRIPT_WORDS = {"Cyrillic": "西里尔字母（俄文等）文字", "Greek": "希腊文", "Korean": "韩文", "Hangul": "韩文",
                "Arabic": "阿拉伯文", "Hebrew": "希伯来文", "Devanagari": "天城文（印地文等）", "Thai": "泰文"}


def gate_words(cause):
    return GATE_CAUSE_WORDS.get(cause, "文字无法识读")
OMITTED_REVIEW = "此页未存入原文件中的以下内容：{}。请在原文件中查看。"
# What each kind of omission (core/office_inventory.py) names; {n} its count, {detail} its words.
OMITTED_WORDS = {
    "body": "{n} 段正文（如“{detail}”）",
    "footnotes": "{n} 条脚注",
    "endnotes": "{n} 条尾注",
    "comments": "{n} 条批注（如“{detail}”）",
    "headers": "{n} 处页眉",
    "footers": "{n} 处页脚",
    "text_boxes": "{n} 个文本框",
    "charts": "{n} 个图表中的文字",
    "diagrams": "{n} 个 SmartArt 图形中的文字",
    "embedded": "{n} 个嵌入对象",
    "sheet": "整张工作表（无法读取：{detail}）",
    "cells": "{n} 个超出可存入范围（256 列、50,000 行）的单元格",
    "cell_comments": "{n} 条单元格批注",
    "formula_values": "{n} 个公式的计算结果（文件未保存计算结果，单元格按公式原文存入）",
}


def omitted_words(items):
    """The parts of the source a page lacks, in words: "2 条批注、1 处页眉"."""
    out = []
    for o in items:
        if not isinstance(o, dict):
            continue
        words = OMITTED_WORDS.get(_text(o.get("part"), ""), "{n} 处内容")
        n = _int(o.get("count"), 1)
        detail = _text(o.get("detail"), "").strip()
        if "{detail}" in words and not detail:
            words = words.replace("（如“{detail}”）", "")
        out.append(words.format(n=n, detail=detail))
    return "、".join(out)


# review_items() judges the page itself unless it is given the page gate's verdict.
_UNJUDGED = object()


def review_items(page, verdict=_UNJUDGED):
    """Why a page needs review: (category, kind, fields, Chinese text) for every reason it has,
    in this order: its content could not be extracted; its text layer was repaired, or replaced by
    OCR because it could not be read, or its text came from another tool's OCR layer or from our
    OCR; its text as stored fails the page gate, or was read in a script no installed model reads;
    it has no page image; its text was decoded by a doubtful choice of encoding; a speech service
    transcribed it; parts of the source it belongs to were not stored. The category says what the
    item is about, the kind and fields let the interface word it; the text is the core's."""
    items = []
    missing = page.get("unextracted")
    if isinstance(missing, dict):
        reason = _text(missing.get("reason"), "").strip() or "原因未知"
        items.append(("content_unavailable", "review.content_unavailable",
                      {"cause": _text(missing.get("cause"), ""), "reason": reason}, UNEXTRACTED_REVIEW.format(reason)))
    no_model = _text(page.get("ocr_missing_model"), "").strip()
    if page.get("text_layer") == "repaired":
        note = _text(page.get("text_layer_note"), "").strip() or "原文字层无法按版面读取"
        fields = {"note": note, "repair": _text(page.get("text_layer_repair"), ""),
                  "glyphs": str(page.get("text_layer_glyphs") or "")}
        items.append(("text_layer", "review.text_layer_repaired", fields, REPAIRED_REVIEW.format(note)))
    elif page.get("text_layer") == "unreadable" and page.get("ocr") is True:
        cause = _text(page.get("text_layer_cause"), "")
        items.append(("text_layer", "review.text_layer_reread", {"cause": cause},
                      LAYER_REREAD_REVIEW.format(gate_words(cause))))
    elif page.get("ocr_layer") == "kept":
        items.append(("low_confidence", "review.ocr_layer_kept", {}, LAYER_OCR_REVIEW))
    elif page.get("ocr_layer") == "reread":
        items.append(("low_confidence", "review.ocr_layer_reread", {}, LAYER_OCR_REREAD_REVIEW))
    elif page.get("ocr") is True and not no_model:
        items.append(("low_confidence", "review.ocr_text", {}, OCR_REVIEW))
    script_name = _text(page.get("script"), "")
    script = SCRIPT_WORDS.get(script_name, "此页所用的文字")
    package = "tesseract-ocr-" + no_model.replace("_", "-")
    # The store's own judgement of the text it writes, whatever the engine noted.
    if verdict is _UNJUDGED:
        verdict = page_gate.judge_page(page)
    if verdict is not None:
        layer = bool(page.get("text_layer_cause")) and page.get("ocr") is not True
        what = "文字层" if layer else "文字"
        because = NO_MODEL_WORDS.format(script, package) + "未能改由 OCR 识别，" if no_model else ""
        items.append(("unreadable_text", "review.text_unreadable",
                      {"cause": verdict.cause, "layer": "1" if layer else "", "script": script_name, "model": no_model},
                      UNREADABLE_REVIEW.format(what, gate_words(verdict.cause), because)))
    elif no_model:
        items.append(("unreadable_text", "review.script_without_model", {"script": script_name, "model": no_model},
                      NO_MODEL_REVIEW.format(script, package)))
    image_missing = _text(page.get("image_missing"), "").strip()
    if image_missing:
        fields = {"reason": image_missing, "why": _text(page.get("image_missing_kind"), "")}
        items.append(("page_image", "review.image_missing", fields, IMAGELESS_REVIEW.format(image_missing)))
    doubtful = _text(page.get("encoding_doubtful"), "").strip()
    if doubtful:
        items.append(("encoding", "review.encoding_doubtful", {"encoding": doubtful}, DOUBTFUL_REVIEW.format(doubtful)))
    if page.get("transcript") == "machine":
        items.append(("transcript", "review.machine_transcript", {}, TRANSCRIPT_REVIEW))
    omitted = page.get("omitted")
    if isinstance(omitted, list) and omitted:
        words = omitted_words(omitted)
        if words:
            items.append(left_out_item(
                [{"part": _text(o.get("part"), ""), "count": _int(o.get("count"), 1),
                  "detail": _text(o.get("detail"), "").strip()} for o in omitted if isinstance(o, dict)],
                OMITTED_REVIEW.format(words)))
    return items


def review_prompt(page):
    """Why a page needs review, as one Chinese text, or None."""
    return "".join(item[3] for item in review_items(page)) or None


def left_out_item(parts, text):
    """The verification item of parts of the source that were not stored ([{"part", "count",
    "detail"?}], core/office_inventory.py's kinds and a PDF's pages, notes and form values): its
    fields hold the parts as JSON, for the interface to word each in its language."""
    return ("left_out", "review.parts_left_out", {"parts": json.dumps(parts, ensure_ascii=False)}, text)


LEFT_OUT_REVIEW = "原文件中的{}未能存入文献库，请在原文件中查看。"
LEFT_OUT_WORDS = {"pages": "{} 页", "annotations": "{} 条批注", "form_values": "{} 个表单填写值"}


def left_out(qa, pages, selection):
    """The parts of the source its inventory counts (qa_report's "inventory") that the run does
    not hold: [{"part", "count"}] for pages (of a run of the whole file), notes and form values."""
    inventory = qa.get("inventory") if isinstance(qa.get("inventory"), dict) else {}
    blocks = [b for p in pages for b in p["blocks"] if isinstance(b, dict)]
    held = {"pages": len({p["page"] for p in pages}) if selection is None else None,
            "annotations": sum(1 for b in blocks if b.get("block_type") == "annotation"),
            "form_values": sum(1 for b in blocks if b.get("block_type") == "form_field")}
    out = []
    for part, have in held.items():
        want = _int(inventory.get(part), 0)
        if have is not None and want > have:
            out.append({"part": part, "count": want - have})
    return out


def omitted_parts(pages):
    """The parts of the source the pages' readers found but did not store (a Word file's
    comment, a workbook's cells past the grid; core/office_inventory.py's kinds), summed by kind
    in the order first met: [{"part", "count"}]. Each is named on its own page's review item."""
    counts = {}
    for p in pages:
        for o in p.get("omitted") or []:
            if isinstance(o, dict) and isinstance(o.get("part"), str):
                counts[o["part"]] = counts.get(o["part"], 0) + _int(o.get("count"), 1)
    return [{"part": part, "count": n} for part, n in counts.items()]


def left_out_prompt(parts):
    return LEFT_OUT_REVIEW.format("、".join(LEFT_OUT_WORDS[p["part"]].format(p["count"]) for p in parts))


def stored_text(v, default=None):
    """A text as it is stored: in Unicode's composed form (NFC), so that "für" drawn as "u" and
    a combining diaeresis, or Vietnamese in decomposed letters, is stored as it is typed;
    nothing else of it changes. A value that is no text is `default`."""
    return unicodedata.normalize("NFC", v) if isinstance(v, str) else default


def _insert_page(conn, case_id, doc_id, raw_id, run_dir, vault_root, p):
    page_id = store.new_id("pg_")
    direction = p.get("reading_direction")
    conn.execute(
        "INSERT INTO pages (id, case_id, doc_id, raw_file_id, seq_page_num, printed_page_label,"
        " overprint_num, image_rel_path, width, height, orientation, layout_overview,"
        " reading_direction) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        (page_id, case_id, doc_id, raw_id, p["page"], _text(p.get("printed_page_label"), str(p["page"])),
         _text(p.get("overprint_num")), run_file_rel(run_dir, p.get("image"), vault_root, IMAGE_EXTS) or "",
         _int(p.get("width")), _int(p.get("height")), _int(p.get("orientation")),
         stored_text(p.get("layout_overview")),
         direction if direction in ("ltr", "rtl", "vertical_rl") else "ltr"))
    return page_id


def _rewrite_page(conn, page_id, run_dir, vault_root, p):
    """A page read again in place: its row keeps its id (and so what refers to it), its blocks,
    checks and timeline entries go and the new ones come."""
    for table in ("blocks", "pending_verifications", "entities_events"):
        conn.execute(f"DELETE FROM {table} WHERE page_id = ?", (page_id,))
    direction = p.get("reading_direction")
    conn.execute(
        "UPDATE pages SET printed_page_label = ?, overprint_num = ?, image_rel_path = ?, width = ?, height = ?,"
        " orientation = ?, layout_overview = ?, reading_direction = ? WHERE id = ?",
        (_text(p.get("printed_page_label"), str(p["page"])), _text(p.get("overprint_num")),
         run_file_rel(run_dir, p.get("image"), vault_root, IMAGE_EXTS) or "",
         _int(p.get("width")), _int(p.get("height")), _int(p.get("orientation")),
         stored_text(p.get("layout_overview")),
         direction if direction in ("ltr", "rtl", "vertical_rl") else "ltr", page_id))


class StoredPage:
    """A page of the run as it is stored, made from the run alone before the write lock is taken
    (judging its text, wording its review and folding its blocks' search forms take longer than
    writing them): the page record, its review items, whether its text cannot be read, its
    blocks' rows without the ids of what they belong to, and their search forms."""

    def __init__(self, p):
        self.rec = p
        verdict = page_gate.judge_page(p)
        self.review = review_items(p, verdict)
        self.unreadable = bool(_text(p.get("ocr_missing_model"), "").strip()) or verdict is not None
        self.blocks = []
        for i, b in enumerate(x for x in p["blocks"] if isinstance(x, dict)):
            bbox = b.get("bbox") if isinstance(b.get("bbox"), list) and len(b["bbox"]) == 4 else [None] * 4
            self.blocks.append((store.new_id("blk_"), _int(b.get("block_index"), i + 1),
                                _text(b.get("section_key"), "verbatim_text"), _text(b.get("block_type"), "paragraph"),
                                stored_text(b.get("content_text"), ""), stored_text(b.get("content_markdown")),
                                *[_num(v) for v in bbox],
                                _int(b.get("timestamp_start_ms"), None), _int(b.get("timestamp_end_ms"), None),
                                json.dumps(b["note"], ensure_ascii=False) if isinstance(b.get("note"), dict) else None))
        self.search = store.search_forms([(r[0], r[4]) for r in self.blocks])


def _insert_review_item(conn, case_id, doc_id, page_id, item):
    category, kind, fields, prompt = item
    conn.execute(
        "INSERT INTO pending_verifications (id, case_id, doc_id, page_id, block_id, item_category,"
        " prompt_message, status, prompt_kind, prompt_fields_json)"
        " VALUES (?, ?, ?, ?, NULL, ?, ?, 'pending', ?, ?)",
        (store.new_id("pvi_"), case_id, doc_id, page_id, category, prompt, kind,
         json.dumps(fields, ensure_ascii=False)))


def _insert_page_content(conn, case_id, doc_id, raw_id, page_id, sp):
    """The page's blocks and, when its text needs checking, its verification items; answers
    (blocks written, whether the page was put up for review)."""
    for item in sp.review:
        _insert_review_item(conn, case_id, doc_id, page_id, item)
    store.write_search_forms(conn, sp.search)
    conn.executemany(
        "INSERT INTO blocks (id, case_id, doc_id, page_id, raw_file_id, block_index, section_key,"
        " block_type, content_text, content_markdown, bbox_x1, bbox_y1, bbox_x2, bbox_y2,"
        " timestamp_start_ms, timestamp_end_ms, note_json)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        [(r[0], case_id, doc_id, page_id, raw_id) + r[1:] for r in sp.blocks])
    return len(sp.blocks), bool(sp.review)


def page_selection(qa):
    """The page selection the run was made with (its quality report's run_config.pages), or
    None for a run of the whole file."""
    rc = qa.get("run_config") if isinstance(qa.get("run_config"), dict) else {}
    sel = rc.get("pages")
    return sel.strip() if isinstance(sel, str) and sel.strip() else None


def _replace_selected_pages(conn, case_id, raw_id, run_dir, vault_root, stored_pages):
    """A run of some pages of a file already stored: those pages are read again in the stored
    document, every other page stays as it is. A page the document lacks joins the document
    whose pages lie nearest to it. Answers (doc id, blocks written, pages up for review), or None
    when the stored file has no document to read pages into."""
    stored = conn.execute(
        "SELECT p.id, p.seq_page_num, p.doc_id FROM pages p JOIN documents d ON d.id = p.doc_id"
        " WHERE p.raw_file_id = ? ORDER BY p.seq_page_num, d.page_start, p.id", (raw_id,)).fetchall()
    by_number = {}
    for page_id, number, doc_id in stored:
        by_number.setdefault(number, (page_id, doc_id))
    docs = conn.execute("SELECT id, page_start, page_end FROM documents WHERE raw_file_id = ?"
                        " ORDER BY page_start, id", (raw_id,)).fetchall()
    if not docs:
        return None  # a stored file without a document: the run is stored whole
    blocks = review = 0
    touched = []
    for sp in stored_pages:
        p = sp.rec
        found = by_number.get(p["page"])
        if found:
            page_id, doc_id = found
            _rewrite_page(conn, page_id, run_dir, vault_root, p)
        else:
            doc_id = min(docs, key=lambda d: min(abs(p["page"] - (d[1] or 0)), abs(p["page"] - (d[2] or 0))))[0]
            page_id = _insert_page(conn, case_id, doc_id, raw_id, run_dir, vault_root, p)
            conn.execute("UPDATE documents SET page_start = MIN(COALESCE(page_start, ?1), ?1),"
                         " page_end = MAX(COALESCE(page_end, ?1), ?1) WHERE id = ?2", (p["page"], doc_id))
        n, reviewed = _insert_page_content(conn, case_id, doc_id, raw_id, page_id, sp)
        blocks += n
        review += 1 if reviewed else 0
        if doc_id not in touched:
            touched.append(doc_id)
    return touched[0], blocks, review


def remember_tool_outputs(run_dir, source_file, copy):
    """What the engine's tools answered for the source (its run folder's _tool_outputs.json),
    made the answers of the same runs on the vault copy, when the source is still the file
    the engine read: the record built after the store then runs no tool again."""
    import base64
    from core import parsers
    try:
        with open(os.path.join(run_dir, "_tool_outputs.json"), encoding="utf-8") as f:
            doc = json.load(f)
        st = os.stat(source_file)
        if not isinstance(doc, dict) or doc.get("size") != st.st_size or doc.get("mtime_ns") != st.st_mtime_ns:
            return
        if isinstance(doc.get("pdfinfo"), str):
            parsers.remember_output(parsers.pdfinfo_args(copy), base64.b64decode(doc["pdfinfo"]))
        layout = doc.get("layout") if isinstance(doc.get("layout"), dict) else {}
        for page, out in layout.items():
            if page.isdigit() and isinstance(out, str):
                parsers.remember_output(parsers.pdf_layout_args(copy, int(page)), base64.b64decode(out))
    except (OSError, ValueError, TypeError):
        pass  # the record runs the tools itself


def _record_new_documents(db_path, vault_root, case_id, doc_id, run_dir, source_file, copy):
    from core import parsers
    from core.academic_records import record_new_documents
    remember_tool_outputs(run_dir, source_file, copy)
    try:
        record_new_documents(db_path, vault_root, case_id, [doc_id])
    finally:
        parsers.forget_outputs()


def ingest(db_path, vault_root, case_id, run_dir, source_file, replace, provenance):
    run_dir = os.path.abspath(run_dir)
    pages = read_run_pages(run_dir)
    qa = read_qa(run_dir)
    if not os.path.isfile(source_file):
        raise UserError(f"原始文件不存在: {source_file}")
    digest = sha256_file(source_file)
    size = os.path.getsize(source_file)
    file_name = os.path.basename(source_file)
    kind = _text(qa.get("source_kind"), "")
    if not kind:
        from core.parsers import source_kind
        kind = source_kind(os.path.splitext(file_name)[1].lstrip(".").lower())
    selection = page_selection(qa)

    def already(raw_id):
        return {"case_id": case_id, "status": "already_ingested", "raw_file_id": raw_id,
                "doc_id": None, "pages": 0, "blocks": 0}

    conn = store.connect(db_path)
    try:
        store.require_case(conn, case_id)
        held = conn.execute("SELECT id FROM raw_files WHERE case_id = ? AND file_hash = ? LIMIT 1",
                            (case_id, digest)).fetchone()
        if held and not replace:
            return already(held[0])
        stored_pages = [StoredPage(p) for p in pages]
        unreadable_pages = sum(1 for sp in stored_pages if sp.unreadable)
        copy, wrote_copy = copy_into_vault(source_file, db_path, case_id, digest)
        file_rel = store.rel_to_vault(copy, vault_root) or os.path.abspath(copy)
        markdown_rel = run_file_rel(run_dir, qa.get("markdown"), vault_root, (".md",))
        missing = left_out(qa, pages, selection)

        numbers = [p["page"] for p in pages]
        # What is already stored is read inside the writing transaction: two imports of one
        # file at once (two windows, two cores) are one import, never two documents.
        store.begin_write(conn)
        try:
            if conn.execute("SELECT 1 FROM cases WHERE id = ?", (case_id,)).fetchone() is None:
                raise UserError(f"研究课题不存在: {case_id}")
            existing = [r[0] for r in conn.execute(
                "SELECT id FROM raw_files WHERE case_id = ? AND file_hash = ? ORDER BY created_at, rowid",
                (case_id, digest))]
            if existing and not replace:
                conn.execute("ROLLBACK")
                if wrote_copy:
                    drop_unused_copy(conn, db_path, vault_root, copy)
                return already(existing[0])
            replaced_pages = (_replace_selected_pages(conn, case_id, existing[0], run_dir, vault_root, stored_pages)
                              if existing and selection else None)
            if replaced_pages is not None:
                raw_id = existing[0]
                doc_id, block_count, review_pages = replaced_pages
                store.fold_pending(conn)
                conn.execute("COMMIT")
                _record_new_documents(db_path, vault_root, case_id, doc_id, run_dir, source_file, copy)
                return {"case_id": case_id, "status": "pages_replaced", "raw_file_id": raw_id, "doc_id": doc_id,
                        "file_rel_path": file_rel, "pages": len(pages), "blocks": block_count,
                        "review_pages": review_pages, "unreadable_pages": unreadable_pages,
                        "replaced_documents": 0, "replaced_pages": numbers}
            raw_id = store.new_id("raw_")
            doc_id = store.new_id("doc_")
            block_count = 0
            review_pages = 0
            replaced = 0
            for old in existing:
                replaced += delete_raw_file(conn, old)
            conn.execute(
                "INSERT INTO raw_files (id, case_id, file_name, file_rel_path, file_hash, file_type, file_size)"
                " VALUES (?, ?, ?, ?, ?, ?, ?)",
                (raw_id, case_id, file_name, file_rel, digest, kind, size))
            store.insert_document(
                conn, id=doc_id, case_id=case_id, raw_file_id=raw_id,
                doc_title=os.path.splitext(file_name)[0] or file_name, doc_type=DOC_TYPES.get(kind, "other"),
                page_start=min(numbers), page_end=max(numbers), markdown_rel_path=markdown_rel,
                **{k: provenance.get(k) or "" for k in ("submitting_party", "party_reason", "material_role",
                                                       "pinned_folder_key")})
            for i, sp in enumerate(stored_pages):
                page_id = _insert_page(conn, case_id, doc_id, raw_id, run_dir, vault_root, sp.rec)
                n, reviewed = _insert_page_content(conn, case_id, doc_id, raw_id, page_id, sp)
                block_count += n
                review_pages += 1 if reviewed else 0
                if i == 0 and missing:
                    # Parts of the source not stored are named on the list, never passed silently.
                    _insert_review_item(conn, case_id, doc_id, page_id, left_out_item(missing, left_out_prompt(missing)))
            store.fold_pending(conn)
            conn.execute("COMMIT")
        except BaseException:
            if conn.in_transaction:
                conn.execute("ROLLBACK")
            if wrote_copy:
                drop_unused_copy(conn, db_path, vault_root, copy)
            raise
        _record_new_documents(db_path, vault_root, case_id, doc_id, run_dir, source_file, copy)
        return {"case_id": case_id, "status": "ingested", "raw_file_id": raw_id, "doc_id": doc_id,
                "file_rel_path": file_rel, "pages": len(pages), "blocks": block_count,
                "review_pages": review_pages, "unreadable_pages": unreadable_pages,
                "left_out": missing + omitted_parts(pages), "replaced_documents": replaced}
    finally:
        conn.close()
