"""The live lecture companion's verbs: match an utterance to pages of the project, explain a
page in thirty seconds, and wrap a session up.

  live-companion-match --case-id C --limit N --config-stdin          stdin {utterance_text}
  live-companion-quick-explain --case-id C --doc-id D --page-no P --config-stdin
                                                                      stdin {utterance_text, llm}
  live-companion-finalize --case-id C --config-stdin
      stdin {session_title, segments, save_to_reading_notes, auto_create_flashcards}

Matching ranks pages with the reader's lexical search (core.search): the utterance's clauses
are searched as phrases, and, when none is found, its longer words and character runs as
terms; a page scores the length of every distinct term found on it. The explanation is one chat-completions request to
the project's `llm` endpoint when the core passes one (carrying its network scope; reached
through core.llm's opener), else the page's opening sentences. The
wrap-up stores its flashcards and its reading-note digest in one transaction. No audio ever
reaches the sidecar: only recognised text.
"""

import datetime
import json
import os
import re
import sqlite3
import urllib.error
import urllib.request

from core import academic, llm, search, ui_words
from core.academic_sources import no_such_page
from core.store import UserError, is_safe_case_id, new_id

# The companion's own words in the interface's languages (the configuration's "ui_lang"; Chinese
# when it names none): the deck its cards go to, the explanation when no model is asked, the
# digest, the action items and the cards. What was said, a page's text and a model's answer stay
# as written.
WORDS = {
    "deck": {"zh": "课堂伴学疑难卡组", "en": "Lecture difficult points", "ja": "講義の難所カード"},
    "untitled": {"zh": "未命名文献", "en": "Untitled document", "ja": "無題の文献"},
    "said": {"zh": "> 老师刚讲到：{utterance}", "en": "> Just said in class: {utterance}",
             "ja": "> 講義でいま出た話：{utterance}"},
    "opening": {"zh": "这一页开头讲的是：", "en": "This page begins with:", "ja": "このページの冒頭："},
    "no_text": {"zh": "这一页没有可读的文字，请直接查看原页。",
                "en": "This page has no readable text; look at the page itself.",
                "ja": "このページには読み取れる文字がありません。原ページを直接ご覧ください。"},
    "no_model": {"zh": "_未配置可用的语言模型：以上摘自原页开头，供 30 秒速览。_",
                 "en": "_No language model is set up: the lines above are the opening of the page, for a "
                       "30-second look._",
                 "ja": "_使える言語モデルが設定されていません：上はページ冒頭の抜粋です（30 秒で目を通せる分）。_"},
    "system": {"zh": "你是一位擅长费曼学习法的助教。请用不超过 30 秒能读完的篇幅（约 150 字），"
                     "先用一句大白话说清这页在讲什么，再给一个生活类比，最后指出一个最容易误解的地方。"
                     "用 Markdown 输出，公式用 $...$。",
               "en": "You are a teaching assistant who is good at the Feynman technique. In no more than can be "
                     "read in 30 seconds (about 80 words), first say in one plain sentence what this page is about, "
                     "then give an everyday analogy, and last point out the one thing most easily misunderstood. "
                     "Answer in English, in Markdown, with formulas as $...$.",
               "ja": "あなたはファインマン学習法が得意なティーチングアシスタントです。30 秒で読める分量（約 200 字）で、"
                     "まずこのページの内容を平易な一文で述べ、次に身近なたとえを一つ挙げ、最後に最も誤解しやすい点を一つ"
                     "指摘してください。日本語で、Markdown で書き、数式は $...$ としてください。"},
    "prompt_page": {"zh": "教材页：{badge}\n\n页面原文：\n{text}", "en": "Textbook page: {badge}\n\nText of the page:\n{text}",
                    "ja": "教材ページ：{badge}\n\nページの原文：\n{text}"},
    "prompt_empty": {"zh": "（本页没有可读文字）", "en": "(the page has no readable text)",
                     "ja": "（このページには読み取れる文字がありません）"},
    "prompt_said": {"zh": "\n\n老师刚讲到：{utterance}", "en": "\n\nJust said in class: {utterance}",
                    "ja": "\n\n講義でいま出た話：{utterance}"},
    "digest_heading": {"zh": "## 课堂伴学纪要 · {title}", "en": "## Lecture companion digest · {title}",
                       "ja": "## 講義伴走の記録 · {title}"},
    "trajectory": {"zh": "**① 教材原页讲授轨迹**", "en": "**① Textbook page trajectory**",
                   "ja": "**① 教材ページの講義の軌跡**"},
    "no_pages": {"zh": "（无已定位的页码）", "en": "(No page was matched)", "ja": "（特定したページなし）"},
    "blindspots": {"zh": "**② 疑难盲点**", "en": "**② Difficult points**", "ja": "**② 難所**"},
    "none": {"zh": "（无）", "en": "(None)", "ja": "（なし）"},
    "actions": {"zh": "**③ 三大课后待办**", "en": "**③ Top 3 post-session action items**",
                "ja": "**③ 講義後の三つの ToDo**"},
    "card_front": {"zh": "课堂疑难：{text}\n\n（{badge}）", "en": "Difficult point in class: {text}\n\n({badge})",
                   "ja": "講義の難所：{text}\n\n（{badge}）"},
    "card_back": {"zh": "回到原页 {badge} 重读这段讲授，并用自己的话解释。",
                  "en": "Go back to the page {badge}, read this part of the lecture again and explain it in your own words.",
                  "ja": "原ページ {badge} に戻って講義のこの部分を読み直し、自分の言葉で説明する。"},
    # The action items (the interface words them from their codes; these are the texts the reply
    # and the digest hold).
    "rederive_flagged": {"zh": "课后 24 小时内重新推导课堂疑难点「{first}」，写出自己的解释",
                         "en": "Within 24 hours, re-derive the difficult point \"{first}\" and write your own explanation",
                         "ja": "24 時間以内に難所「{first}」を導き直し、自分の説明を書く"},
    "rederive_flagged_more": {"zh": "课后 24 小时内重新推导课堂疑难点「{first}」等 {count} 处，写出自己的解释",
                              "en": "Within 24 hours, re-derive the {count} difficult points from \"{first}\" on, and "
                                    "write your own explanation",
                              "ja": "24 時間以内に難所「{first}」など {count} 件を導き直し、自分の説明を書く"},
    "retell_core_page": {"zh": "复述本次讲授的核心页 {page}，用自己的话写三句总结",
                         "en": "Retell the key page {page} and sum it up in three sentences of your own",
                         "ja": "今回の中心ページ {page} を言い直し、自分の言葉で 3 文にまとめる"},
    "tidy_notes": {"zh": "整理本次课堂速记，补全老师口头提到但未匹配到教材的概念",
                   "en": "Tidy up your session notes and fill in concepts mentioned aloud that matched no textbook page",
                   "ja": "今回のメモを整理し、教材に結び付かなかった口頭の概念を補う"},
    "read_pages": {"zh": "精读教材原页 {pages}，在精读笔记中补充批注",
                   "en": "Close-read the textbook pages {pages} and annotate them in your reading notes",
                   "ja": "教材ページ {pages} を精読し、精読ノートに注釈を加える"},
    "pages_joiner": {"zh": "、", "en": ", ", "ja": "、"},
    "find_chapter": {"zh": "为本次内容找到对应的教材章节并导入课题，便于下次自动定位页码",
                     "en": "Find the textbook chapter for this session and import it, so pages can be matched next time",
                     "ja": "今回の内容に対応する教材の章を見つけて取り込み、次回ページを自動で特定できるようにする"},
    "review_cards": {"zh": "用「{deck}」复习新建的 {count} 张闪卡（15 分钟后首轮自测）",
                     "en": "Review the {count} new flashcard(s) in \"{deck}\" (first self-test in 15 minutes)",
                     "ja": "「{deck}」で新しいフラッシュカード {count} 枚を復習する（15 分後に最初の自己テスト）"},
    "do_todo": {"zh": "落实课堂提到的待办：{todo}", "en": "Follow up on the to-do mentioned in class: {todo}",
                "ja": "講義で出た ToDo に取り組む：{todo}"},
    "teach_back": {"zh": "把最难的一页讲给同学听一遍（费曼复述）", "en": "Explain the hardest page to a classmate (Feynman teach-back)",
                   "ja": "いちばん難しいページを友人に説明する（ファインマン式）"},
}
MAX_PHRASES = 3
MAX_WORDS = 4
HITS_PER_TERM = 40
EXPLAIN_TIMEOUT_S = 60
PAGE_TEXT_BUDGET = 6000
OPENING_SENTENCES = 3

_CLAUSE_SPLIT = re.compile(r"[,，。.!！?？;；:：、()（）\[\]【】\"“”‘’《》<>]+")
_LATIN_WORD = re.compile(r"[A-Za-z][A-Za-z0-9'-]*|\d+(?:\.\d+)?")
_CJK = re.compile(r"[\u3400-\u9fff\uf900-\ufaff]+")
_SENTENCE_END = re.compile(r"(?<=[。！？!?；;])|(?<=\.)\s")
_STOPWORDS = frozenset("""the and for are but not you all any can had her was one our out has him his how
man new now old see two way who its did get may say she too use that this with have from they will
would there their what about which when make like time just know take into year your some could them
than then look only come over also back after work first well even want because these give most very
going thing things here were been being does done such much many more other""".split())


# ---------------------------------------------------------------- project and pages

def _read_only(db_path):
    if not db_path or not os.path.exists(db_path):
        raise UserError("课题数据库不存在")
    uri = "file:" + urllib.request.pathname2url(os.path.abspath(db_path)) + "?mode=ro"
    conn = sqlite3.connect(uri, uri=True, timeout=30)
    conn.row_factory = sqlite3.Row
    return conn


def _require_case(conn, case_id):
    row = conn.execute("SELECT id, name FROM cases WHERE id = ?", (case_id,)).fetchone()
    if row is None:
        raise UserError(f"研究课题不存在: {case_id}")
    return row


def page_badge(doc_title, seq_page_num, printed_page_label, ui_lang="zh"):
    label = str(printed_page_label or "").strip() or str(seq_page_num)
    return f"《{doc_title or WORDS['untitled'][ui_words.lang_of(ui_lang)]}》 p.{label}"


def _page_text(conn, case_id, doc_id, page_no):
    rows = conn.execute(
        "SELECT b.content_text FROM blocks b JOIN pages p ON p.id = b.page_id "
        "WHERE b.case_id = ? AND b.doc_id = ? AND p.seq_page_num = ? ORDER BY b.block_index",
        (case_id, doc_id, page_no)).fetchall()
    return "\n".join(r[0] for r in rows if isinstance(r[0], str) and r[0].strip())


def _page_row(conn, case_id, doc_id, page_no):
    """The document's title, the page's printed label and id (None when the document has no such
    page) and the document's page count; None when the document is not the project's."""
    return conn.execute(
        "SELECT d.doc_title, p.printed_page_label, p.id AS page_id, "
        "(SELECT COUNT(*) FROM pages c WHERE c.doc_id = d.id) AS page_count "
        "FROM documents d LEFT JOIN pages p "
        "ON p.doc_id = d.id AND p.seq_page_num = ? WHERE d.id = ? AND d.case_id = ?",
        (page_no, doc_id, case_id)).fetchone()


# ---------------------------------------------------------------- match

def utterance_terms(text):
    """Search terms of an utterance: (phrases, words). Phrases are its clauses, longest first;
    words are its longer words and runs of Chinese characters (longer runs cut into pieces of
    four). Every term has at least three characters: shorter ones would need a scan of every
    block."""
    phrases, words = [], []
    for piece in _CLAUSE_SPLIT.split(text or ""):
        piece = " ".join(piece.replace('"', " ").split())
        if len(piece) >= 3 and piece.lower() not in _STOPWORDS:
            phrases.append(piece)
    for w in _LATIN_WORD.findall(text or ""):
        lw = w.lower()
        if len(lw) >= 4 and lw not in _STOPWORDS:
            words.append(lw)
    for run in _CJK.findall(text or ""):
        if len(run) <= 6:
            words.append(run)
            continue
        starts = list(range(0, len(run) - 3, 4))
        if starts[-1] + 4 < len(run):
            starts.append(len(run) - 4)
        words += [run[i:i + 4] for i in starts]

    def distinct(terms, cap):
        seen, out = set(), []
        for t in sorted(terms, key=len, reverse=True):
            if len(t) >= 3 and t.lower() not in seen:
                seen.add(t.lower())
                out.append(t)
        return out[:cap]

    phrases = distinct(phrases, MAX_PHRASES)
    return phrases, [w for w in distinct(words, MAX_WORDS + len(phrases)) if w.lower() not in
                     {p.lower() for p in phrases}][:MAX_WORDS]


def _score_terms(db_path, case_id, terms, weight, pages, order):
    for term in terms:
        try:
            hits = search.search(db_path, case_id, '"' + term + '"', mode="exact", limit=HITS_PER_TERM)
        except search.SearchError as e:
            raise UserError(f"检索教材页码失败: {e}") from None
        for hit in hits:
            if hit["doc_id"] is None or hit["seq_page_num"] is None:
                continue
            key = (hit["doc_id"], hit["seq_page_num"])
            page = pages.get(key)
            if page is None:
                page = pages[key] = {"blocks": {}, "terms": set(), "score": 0}
                order.append(key)
            block = page["blocks"].setdefault(hit["block_id"], {"hit": hit, "terms": set()})
            block["terms"].add(term)
            if term not in page["terms"]:
                page["terms"].add(term)
                page["score"] += weight * len(term)


def _passage(page):
    """The block of a page that holds most of the utterance's words (then the most of their
    characters; the first found when they tie): the passage the match shows."""
    best = None
    for block in page["blocks"].values():
        rank = (len(block["terms"]), sum(len(t) for t in block["terms"]))
        if best is None or rank > best[0]:
            best = (rank, block)
    return best[1]


def _block_text(conn, block_id):
    row = conn.execute("SELECT content_text FROM blocks WHERE id = ?", (block_id,)).fetchone()
    return row[0] if row and isinstance(row[0], str) else ""


def match(db_path, case_id, utterance_text, limit, ui_lang="zh"):
    """Pages for an utterance, best first. A clause found word for word on a page settles the
    match; otherwise the utterance's words are looked up one by one. A page ranks by the passage
    (block) of it that holds most of the words, then by the length of every word found on it;
    each match shows that passage, its words marked as the search marks them."""
    conn = _read_only(db_path)
    try:
        _require_case(conn, case_id)
        limit = limit if isinstance(limit, int) and limit > 0 else 0
        phrases, words = utterance_terms(utterance_text)
        pages, order = {}, []
        _score_terms(db_path, case_id, phrases, 2, pages, order)
        if not pages:
            _score_terms(db_path, case_id, words, 1, pages, order)
        passages = {key: _passage(pages[key]) for key in order}

        def rank(key):
            terms = passages[key]["terms"]
            return (-len(terms), -sum(len(t) for t in terms), -pages[key]["score"])

        ranked = sorted(order, key=rank)  # stable: search order breaks ties
        matches = []
        for key in ranked[:limit]:
            block = passages[key]
            hit, terms = block["hit"], sorted(block["terms"])
            text = _block_text(conn, hit["block_id"])
            snippet, snippet_ranges = search.marked_snippet(text, terms)
            _, texts = search.matched(text, terms)
            matches.append({
                "doc_id": hit["doc_id"], "doc_title": hit["doc_title"] or "",
                "seq_page_num": hit["seq_page_num"], "printed_page_label": hit["printed_page_label"] or "",
                "display_badge": page_badge(hit["doc_title"], hit["seq_page_num"], hit["printed_page_label"], ui_lang),
                "score": pages[key]["score"], "matched_terms": sorted(pages[key]["terms"]),
                "block_id": hit["block_id"], "bbox": hit["bbox"],
                "snippet": snippet, "snippet_ranges": [{"start": a, "end": b} for a, b in snippet_ranges],
                "match_texts": texts,
            })
    finally:
        conn.close()
    return {"primary_anchor": matches[0] if matches else None, "matches": matches}


# ---------------------------------------------------------------- quick explanation

def _sentences(text, n):
    flat = " ".join(text.split())
    parts = [p.strip() for p in _SENTENCE_END.split(flat) if p and p.strip()]
    return parts[:n]


def _llm_endpoint(block):
    """The `llm` block the core resolved for the project's level, as (base_url, model, key);
    UserError for a block that does not carry the core's network scope."""
    base = str(block.get("base_url") or "").strip().rstrip("/")
    model = str(block.get("llm_model") or block.get("model") or "").strip()
    if not base or not model:
        raise UserError("语言模型端点缺少 base_url 或 model")
    if not base.startswith(("http://", "https://")):
        raise UserError("语言模型端点地址必须以 http:// 或 https:// 开头")
    try:
        llm.given_scope(block)
    except llm.ModelError as e:
        raise UserError(str(e)) from None
    return base, model, str(block.get("api_key") or "")


def _ask_llm(block, system, user):
    base, model, key = _llm_endpoint(block)
    body = {"model": model, "temperature": 0.3,
            "messages": [{"role": "system", "content": system}, {"role": "user", "content": user}]}
    req = urllib.request.Request(base + "/chat/completions", method="POST",
                                 data=json.dumps(body, ensure_ascii=False).encode("utf-8"),
                                 headers={"Content-Type": "application/json"})
    if key:
        req.add_header("Authorization", "Bearer " + key)
    opener = llm.opener(block)
    try:
        with opener.open(req, timeout=EXPLAIN_TIMEOUT_S) as resp:
            raw = resp.read(4 * 1024 * 1024)
    except urllib.error.HTTPError as e:
        raise UserError(f"语言模型服务返回错误 HTTP {e.code}") from None
    except (urllib.error.URLError, OSError) as e:
        raise UserError(f"无法连接语言模型服务：{getattr(e, 'reason', e)}") from None
    try:
        content = json.loads(raw.decode("utf-8", errors="replace"))["choices"][0]["message"]["content"]
    except (ValueError, KeyError, IndexError, TypeError):
        raise UserError("语言模型服务的应答格式无法识别") from None
    if not isinstance(content, str) or not content.strip():
        raise UserError("语言模型服务的应答为空")
    return content.strip()


def quick_explain(db_path, case_id, doc_id, page_no, config):
    utterance = str(config.get("utterance_text") or "").strip()
    endpoint = config.get("llm")
    conn = _read_only(db_path)
    try:
        _require_case(conn, case_id)
        row = _page_row(conn, case_id, doc_id, page_no)
        if row is None:
            raise UserError(f"文献不属于本课题: {doc_id}")
        # Checked before anything is asked of a model: a page the document does not hold.
        if row["page_id"] is None:
            raise no_such_page(row["doc_title"], page_no, row["page_count"])
        text = _page_text(conn, case_id, doc_id, page_no)
    finally:
        conn.close()
    ui_lang = config.get("ui_lang")
    words = ui_words.pick(WORDS, ui_lang)
    badge = page_badge(row["doc_title"], page_no, row["printed_page_label"], ui_lang)
    if isinstance(endpoint, dict):
        user = words["prompt_page"].format(badge=badge, text=text[:PAGE_TEXT_BUDGET] or words["prompt_empty"])
        if utterance:
            user += words["prompt_said"].format(utterance=utterance)
        explanation, source = _ask_llm(endpoint, words["system"], user), "llm"
    else:
        opening = _sentences(text, OPENING_SENTENCES)
        lines = [f"**{badge}**", ""]
        if utterance:
            lines += [words["said"].format(utterance=utterance), ""]
        if opening:
            lines += [words["opening"], ""] + [f"- {s}" for s in opening]
        else:
            lines.append(words["no_text"])
        lines += ["", words["no_model"]]
        explanation, source = "\n".join(lines), "page"
    return {"quick_explain": explanation, "doc_id": doc_id, "seq_page_num": page_no,
            "display_badge": badge, "source": source}


# ---------------------------------------------------------------- wrap-up

def _segment_anchor(seg, ui_lang="zh"):
    """(doc_id, seq_page_num, doc_title, printed label, badge) of an anchored segment, or None."""
    anchor = seg.get("anchor") if isinstance(seg.get("anchor"), dict) else {}
    doc_id = seg.get("doc_id") or anchor.get("doc_id")
    page = seg.get("seq_page_num")
    if page is None:
        page = anchor.get("seq_page_num")
    if not isinstance(doc_id, str) or not doc_id or isinstance(page, bool) or not isinstance(page, int):
        return None
    title = seg.get("doc_title") or anchor.get("doc_title") or ""
    printed = seg.get("printed_page_label") or anchor.get("printed_page_label") or ""
    badge = seg.get("display_badge") or anchor.get("display_badge") or page_badge(title, page, printed, ui_lang)
    return doc_id, page, str(title), str(printed), str(badge)


def _text(seg, key):
    v = seg.get(key)
    return v.strip() if isinstance(v, str) else ""


def _action_items(segments, trajectory, flagged, card_count, words):
    """The three action items, each as its text in the interface's language (`words`) and as a
    code with its values, from which the interface words it in its own language."""
    items = []
    if flagged:
        first = _text(flagged[0][0], "text")[:40]
        n = len(flagged)
        text = words["rederive_flagged_more" if n > 1 else "rederive_flagged"].format(first=first, count=n)
        items.append((text, {"code": "rederive_flagged", "first": first, "count": n}))
    elif trajectory:
        badge = trajectory[0]["page_badge"]
        items.append((words["retell_core_page"].format(page=badge), {"code": "retell_core_page", "page": badge}))
    else:
        items.append((words["tidy_notes"], {"code": "tidy_notes"}))
    if trajectory:
        pages = [t["page_badge"] for t in trajectory[:3]]
        items.append((words["read_pages"].format(pages=words["pages_joiner"].join(pages)),
                      {"code": "read_pages", "pages": pages}))
    else:
        items.append((words["find_chapter"], {"code": "find_chapter"}))
    if card_count:
        items.append((words["review_cards"].format(deck=words["deck"], count=card_count),
                      {"code": "review_cards", "deck": words["deck"], "count": card_count}))
    else:
        todo = next((_text(s, "text") for s in segments
                     if re.search(r"作业|截止|提交|下周|deadline|homework|due", _text(s, "text"), re.I)), "")
        if todo:
            items.append((words["do_todo"].format(todo=todo[:60]), {"code": "do_todo", "todo": todo[:60]}))
        else:
            items.append((words["teach_back"], {"code": "teach_back"}))
    return [text for text, _ in items], [code for _, code in items]


def _digest_markdown(title, trajectory, flagged, items, stamp, words):
    lines = [words["digest_heading"].format(title=title or stamp), ""]
    lines += [words["trajectory"], ""]
    lines += [f"{i}. {t['page_badge']}" for i, t in enumerate(trajectory, 1)] or [words["no_pages"]]
    lines += ["", words["blindspots"], ""]
    lines += ([f"- [{_text(s, 'ts_label') or '--:--:--'}] {_text(s, 'text')} — {a[4]}" for s, a in flagged]
              or [words["none"]])
    lines += ["", words["actions"], ""] + [f"- [ ] {item}" for item in items]
    lines += ["", f"<!-- live-companion · {stamp} UTC -->", "", "---", ""]
    return "\n".join(lines) + "\n"


def finalize(db_path, vault_root, case_id, config):
    segments = config.get("segments")
    segments = [s for s in segments if isinstance(s, dict)] if isinstance(segments, list) else []
    title = str(config.get("session_title") or "").strip()
    save_notes = config.get("save_to_reading_notes") is not False
    make_cards = config.get("auto_create_flashcards") is not False
    ui_lang = config.get("ui_lang")
    words = ui_words.pick(WORDS, ui_lang)
    deck = words["deck"]

    trajectory, seen, flagged = [], set(), []
    for seg in segments:
        anchor = _segment_anchor(seg, ui_lang)
        if anchor is None:
            continue
        if (anchor[0], anchor[1]) not in seen:
            seen.add((anchor[0], anchor[1]))
            trajectory.append({"doc_id": anchor[0], "doc_title": anchor[2], "seq_page_num": anchor[1],
                               "page_badge": anchor[4]})
        if seg.get("flagged_blindspot") is True and _text(seg, "text"):
            flagged.append((seg, anchor))

    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")
    if not segments:
        return {"page_trajectory": [], "created_flashcard_count": 0, "action_items": [],
                "action_item_codes": [], "digest_markdown": "", "saved_to_reading_notes": False,
                "deck_name": deck}

    items, codes = _action_items(segments, trajectory, flagged, len(flagged) if make_cards else 0, words)
    digest = _digest_markdown(title, trajectory, flagged, items, stamp, words)

    conn = sqlite3.connect(db_path, timeout=30, isolation_level=None)
    try:
        conn.execute("PRAGMA foreign_keys = ON")
        conn.execute("BEGIN IMMEDIATE")
        try:
            case = conn.execute("SELECT name FROM cases WHERE id = ?", (case_id,)).fetchone()
            if case is None:
                raise UserError(f"研究课题不存在: {case_id}")
            owned = {r[0] for r in conn.execute("SELECT id FROM documents WHERE case_id = ?", (case_id,))}
            created = 0
            if make_cards:
                for seg, (doc_id, page, _doc_title, printed, badge) in flagged:
                    explanation = _text(seg, "quick_explain")
                    back = explanation or words["card_back"].format(badge=badge)
                    conn.execute(
                        "INSERT INTO academic_flashcards (id, case_id, doc_id, seq_page_num, printed_page_label, "
                        "deck_name, card_type, front_md, back_md, feynman_analogy, mastery_level, next_review_at) "
                        "VALUES (?, ?, ?, ?, ?, ?, 'qa', ?, ?, '', 0, NULL)",
                        (new_id("card_", 16), case_id, doc_id if doc_id in owned else None, page,
                         printed, deck, words["card_front"].format(text=_text(seg, "text"), badge=badge), back))
                    created += 1
            restore = None
            if save_notes:
                _, restore = academic.append_to_notes(vault_root, case_id, case[0], digest, ui_lang)
            try:
                conn.execute("COMMIT")
            except BaseException:
                if restore is not None:
                    restore()  # the cards are not stored: neither is their digest
                raise
        except BaseException:
            if conn.in_transaction:
                conn.execute("ROLLBACK")
            raise
    finally:
        conn.close()
    return {"page_trajectory": trajectory, "created_flashcard_count": created, "action_items": items,
            "action_item_codes": codes, "digest_markdown": digest, "saved_to_reading_notes": save_notes,
            "deck_name": deck}


