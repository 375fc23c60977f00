"""The research chat agent.

    python3 -m core.chat_agent --config-stdin

Reads one JSON configuration on standard input: case_id, messages ([{content, role}], the
question last), db_path, security_level, thinking ("disabled" or "enabled"), ui_lang,
current_doc_id / current_page_no (the page open in the reader, or null), deliverable_kind,
lawyer_profile, and vlm ({provider, model, base_url, api_key}: an OpenAI-compatible endpoint).

It retrieves the most relevant blocks of the project with the read-only evidence search
(core.search) and, when a page is open, reads that page; then it asks the endpoint's
chat-completions with streaming and relays the answer. Standard output carries one JSON
object per line:

  {"event": "skill_activated", "deliverable_kind", "skill_title"}
  {"event": "tool_call", "round", "tool", "args"}     a read-only retrieval step
  {"event": "tool_result", "round", "tool", "summary"}
  {"event": "reasoning_delta", "content"}             the model's reasoning, piece by piece
  {"event": "delta", "content"}                       the answer, piece by piece
  {"event": "done", "content", "reasoning", "citations", "tool_traces", "usage", "elapsed_ms"}
  {"event": "error", "message"}

Citations are the evidence markers "[[cite:{doc_id}|{page}|{label}]]" the answer uses, each
as {doc_id, doc_title, page_no, label}: those whose pages the citation gate found, with nothing
found wanting there. Which of them were verified is the gate's to say. The API key travels only in the Authorization header;
loopback and private-network endpoints are reached without any proxy; redirects are refused.
Killing the process at any point leaves nothing behind: nothing is written anywhere.
"""

import contextlib
import json
import os
import re
import signal
import socket
import sqlite3
import sys
import time
import urllib.error
import urllib.request
from urllib.parse import quote

from core import academic_sources, citations, llm
from core import plain_errors, ui_words

SEARCH_LIMIT = 8
EVIDENCE_CHARS = 700
PAGE_CHARS = 2400
CITE = re.compile(r"\[\[cite:([^|:\]\\]+)(?:\\?\||:)(\d+)(?:\\?\||:)([^\]]*)\]\]")

# The academic writing skills by kind, in the interface's languages: the "skill_activated" event
# tells the interface the title in its language (the default name of an exported answer); the
# prompt names the skill in Chinese, as it asks everything else.
SKILL_WORDS = {
    "literature_review": {"zh": "学术文献综述", "en": "Literature Review", "ja": "先行研究レビュー"},
    "reading_notes": {"zh": "结构化文献精读笔记", "en": "Structured Reading Notes", "ja": "構造化文献精読ノート"},
    "research_proposal": {"zh": "开题报告与研究设计框架", "en": "Research Proposal & Design",
                          "ja": "研究計画書・リサーチデザイン"},
    "feynman_handout": {"zh": "章节费曼第一性原理通俗讲义", "en": "Feynman First-Principles Handout",
                        "ja": "ファインマン直観講義ノート"},
    "peer_review_critique": {"zh": "同行评审与方法论批判意见", "en": "Peer-Review Critique",
                             "ja": "査読・方法論批判コメント"},
    "annotated_bibliography": {"zh": "规范参考文献与原页摘录表", "en": "Annotated Bibliography",
                               "ja": "規範参考文献・原頁抜粋表"},
}
SKILL_TITLES = {kind: words["zh"] for kind, words in SKILL_WORDS.items()}
# The summaries of the retrieval steps the chat shows under an answer ({hits} passages found,
# {page_no} the page read, {blocks} its text blocks).
WORDS = {
    "search_hits": {"zh": "命中 {hits} 个相关段落", "en": "Relevant passages found: {hits}",
                    "ja": "関連する段落が {hits} 件見つかりました"},
    "page_read": {"zh": "读取第 {page_no} 页，{blocks} 个文本块", "en": "Read page {page_no}; text blocks: {blocks}",
                  "ja": "{page_no} ページを読み取りました（テキストブロック {blocks} 個）"},
}

ANSWER_LANGUAGE = {
    "zh": "请使用简体中文回答。",
    "en": "Answer in English.",
    "ja": "日本語で回答してください。",
}


class AgentError(Exception):
    """A failure reported to the user as the "error" event's message."""


class _OverallLimit(Exception):
    """The answer took longer than the overall time limit."""


def emit(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


# --- the endpoint ----------------------------------------------------------------------------

def timeout_seconds():
    """The limit on each read (and on connecting)."""
    try:
        return max(1.0, float(os.environ.get("VANTREL_CHAT_TIMEOUT_S", "120")))
    except ValueError:
        return 120.0


def total_seconds():
    """The limit on the whole answer, keep-alives or not."""
    try:
        return max(1.0, float(os.environ.get("VANTREL_CHAT_TOTAL_TIMEOUT_S", "900")))
    except ValueError:
        return 900.0


@contextlib.contextmanager
def overall_limit(seconds):
    """Interrupts whatever blocks (a read included) once `seconds` have passed."""
    def expire(*_):
        raise _OverallLimit()
    previous = signal.signal(signal.SIGALRM, expire)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def open_stream(vlm, body, lang="zh"):
    url = llm.chat_url(vlm.get("base_url", ""))
    try:
        llm.given_scope(vlm)
    except llm.ModelError as e:
        raise AgentError(str(e)) from None
    if not llm.http_url(url):
        raise AgentError(plain_errors.say("bad_url", lang, url=url))
    req = urllib.request.Request(url, data=json.dumps(body, ensure_ascii=False).encode("utf-8"), method="POST")
    req.add_header("Content-Type", "application/json")
    req.add_header("User-Agent", llm.USER_AGENT)
    key = str(vlm.get("api_key") or "").strip()
    if key:
        req.add_header("Authorization", "Bearer " + key)
    try:
        return llm.opener(vlm).open(req, timeout=timeout_seconds())
    except urllib.error.HTTPError as e:
        try:
            text = e.read().decode("utf-8", "replace")
        except OSError:
            text = ""
        raise AgentError(plain_errors.say("http", lang, status=e.code, detail=text[:300])) from None
    except (urllib.error.URLError, socket.timeout, OSError) as e:
        raise AgentError(plain_errors.explain(e, lang, vlm, seconds=int(timeout_seconds()))) from None


def read_answer(resp, on_content, on_reasoning, lang="zh"):
    """Relays the reply (a stream of server-sent events, or one JSON reply from an endpoint
    that does not stream) and answers (content, reasoning, usage). A stream must end with its
    end marker ("data: [DONE]") or a finish reason; one that just stops was cut off, which is
    an error (the pieces already relayed stay with the user)."""
    content, reasoning, usage = [], [], None
    finished = False
    kind = (resp.headers.get("Content-Type") or "").lower()
    try:
        if "text/event-stream" not in kind:
            raw = resp.read().decode("utf-8", "replace")
            try:
                reply = json.loads(raw)
            except ValueError as e:
                raise AgentError(plain_errors.say("bad_reply", lang, detail=e)) from None
            choices = reply.get("choices") if isinstance(reply, dict) else None
            first = choices[0] if isinstance(choices, list) and choices and isinstance(choices[0], dict) else {}
            message = first.get("message") if isinstance(first.get("message"), dict) else {}
            text = message.get("content") if isinstance(message.get("content"), str) else ""
            think = message.get("reasoning_content") if isinstance(message.get("reasoning_content"), str) else ""
            if think:
                on_reasoning(think)
            if text:
                on_content(text)
            return text, think, reply.get("usage") if isinstance(reply, dict) else None
        for raw_line in resp:
            line = raw_line.decode("utf-8", "replace").strip()
            if not line.startswith("data:"):
                continue
            data = line[5:].strip()
            if data == "[DONE]":
                finished = True
                break
            try:
                chunk = json.loads(data)
            except ValueError as e:
                raise AgentError(plain_errors.say("bad_stream", lang, detail=e)) from None
            if not isinstance(chunk, dict):
                continue
            if isinstance(chunk.get("usage"), dict):
                usage = chunk["usage"]
            for choice in chunk.get("choices") or []:
                if isinstance(choice, dict) and choice.get("finish_reason"):
                    finished = True
                delta = (choice or {}).get("delta") or {}
                piece = delta.get("reasoning_content")
                if isinstance(piece, str) and piece:
                    reasoning.append(piece)
                    on_reasoning(piece)
                piece = delta.get("content")
                if isinstance(piece, str) and piece:
                    content.append(piece)
                    on_content(piece)
    except (socket.timeout, TimeoutError):
        raise AgentError(plain_errors.say("read_timeout", lang, seconds=int(timeout_seconds()))) from None
    except OSError as e:
        raise AgentError(plain_errors.with_detail(plain_errors.say("read_failed", lang), e, lang)) from None
    if not finished:
        raise AgentError(plain_errors.say("cut_off", lang))
    return "".join(content), "".join(reasoning), usage


# --- retrieval -------------------------------------------------------------------------------

def _connect_ro(db_path):
    conn = sqlite3.connect("file:" + quote(str(db_path), safe="/") + "?mode=ro", uri=True, timeout=30)
    conn.row_factory = sqlite3.Row
    return contextlib.closing(conn)


_SPLIT = re.compile(
    r"[\s。，、；：？！,.;:?!()（）\[\]【】《》“”\"'‘’]+|的|了|是|吗|呢|吧|和|与|及|或|在|有|多少|什么|哪些|哪个|如何|怎么|"
    r"为什么|请问|请|关于|\b(?:the|a|an|of|is|are|was|were|what|how|why|which|who|in|on|to|and|or|for|does|do)\b",
    re.IGNORECASE)


def keywords(question):
    """The question's content words: split at punctuation, white space and common function
    words; pieces of one character are dropped."""
    out = []
    for piece in _SPLIT.split(question):
        piece = piece.strip()
        if len(piece) >= 2 and piece not in out:
            out.append(piece)
    return out[:8]


def label_of(title, page):
    return f"{title} P{page}"


def retrieve(config, question):
    """The evidence list and the traces of the retrieval steps."""
    from core.search import SearchError, search

    db_path, case_id = config.get("db_path"), config.get("case_id")
    words = ui_words.pick(WORDS, plain_errors.lang_of(config.get("ui_lang")))
    evidence, traces, seen = [], [], set()

    def add(doc_id, title, page, text):
        if not doc_id or page is None:
            return
        title = title or doc_id
        key = (doc_id, int(page), text[:80])
        if key in seen:
            return
        seen.add(key)
        evidence.append({"doc_id": doc_id, "doc_title": title, "page_no": int(page),
                         "label": label_of(title, int(page)), "text": text})

    round_no = 1
    terms = keywords(question)
    args = json.dumps({"query": question, "keywords": terms, "mode": "hybrid", "limit": SEARCH_LIMIT},
                      ensure_ascii=False)
    emit({"event": "tool_call", "round": round_no, "tool": "search_evidence", "args": args})
    try:
        # The whole question (which the vectors understand best), then each keyword on its own:
        # a block ranks by how many of them find it.
        score, hit_of, order = {}, {}, []
        for weight, query in [(2, question)] + [(1, t) for t in terms if t != question]:
            for h in search(db_path, case_id, query, mode="hybrid", limit=SEARCH_LIMIT):
                if h["block_id"] not in score:
                    order.append(h["block_id"])
                    score[h["block_id"]] = 0
                    hit_of[h["block_id"]] = h
                score[h["block_id"]] += weight
        ranked = sorted(order, key=lambda b: -score[b])[:SEARCH_LIMIT]
        hits = [hit_of[b] for b in ranked]
        texts = {}
        if hits:
            with _connect_ro(db_path) as conn:
                marks = ",".join("?" * len(ranked))
                for row in conn.execute(f"SELECT id, content_text FROM blocks WHERE id IN ({marks})", ranked):
                    texts[row["id"]] = row["content_text"] or ""
        for h in hits:
            add(h["doc_id"], h["doc_title"], h["seq_page_num"],
                (texts.get(h["block_id"]) or h.get("snippet") or "")[:EVIDENCE_CHARS])
        summary = words["search_hits"].format(hits=len(hits))
    except (SearchError, sqlite3.Error) as e:
        summary = f"检索失败: {e}"
    emit({"event": "tool_result", "round": round_no, "tool": "search_evidence", "summary": summary})
    traces.append({"round": round_no, "tool": "search_evidence", "args": args, "summary": summary})

    doc_id, page_no = config.get("current_doc_id"), config.get("current_page_no")
    if isinstance(doc_id, str) and doc_id and isinstance(page_no, int):
        round_no += 1
        args = json.dumps({"doc_id": doc_id, "page_no": page_no}, ensure_ascii=False)
        emit({"event": "tool_call", "round": round_no, "tool": "get_document_page", "args": args})
        try:
            with _connect_ro(db_path) as conn:
                rows = conn.execute(
                    "SELECT d.doc_title, b.content_text FROM blocks b JOIN pages p ON p.id = b.page_id"
                    " LEFT JOIN documents d ON d.id = b.doc_id"
                    " WHERE b.case_id = ? AND b.doc_id = ? AND p.seq_page_num = ? ORDER BY b.block_index",
                    (config.get("case_id"), doc_id, page_no)).fetchall()
            text = "\n".join((r["content_text"] or "").strip() for r in rows).strip()[:PAGE_CHARS]
            if text:
                add(doc_id, rows[0]["doc_title"], page_no, text)
            summary = words["page_read"].format(page_no=page_no, blocks=len(rows))
        except sqlite3.Error as e:
            summary = f"读取失败: {e}"
        emit({"event": "tool_result", "round": round_no, "tool": "get_document_page", "summary": summary})
        traces.append({"round": round_no, "tool": "get_document_page", "args": args, "summary": summary})
    return evidence, traces


def system_prompt(config, evidence):
    lang = plain_errors.lang_of(config.get("ui_lang"))
    lines = [
        "你是本地学术研究工作台的研究助理，只依据下列从本课题文献库检索到的原文片段回答问题。",
        "引用某一片段时，在句末原样写出该片段后给出的引注标记（形如 [[cite:文献ID|页码|标签]]）；"
        "不得编造标记、页码或文献。材料不足以回答时请如实说明。",
        ANSWER_LANGUAGE[lang],
    ]
    kind = config.get("deliverable_kind")
    if isinstance(kind, str) and kind in SKILL_TITLES:
        lines.append(f"请按《{SKILL_TITLES[kind]}》的体例组织答案，使用 Markdown。")
    lines.append("")
    if evidence:
        lines.append("检索到的原文片段：")
        for n, e in enumerate(evidence, 1):
            marker = f"[[cite:{e['doc_id']}|{e['page_no']}|{e['label']}]]"
            lines.append(f"[{n}] 《{e['doc_title']}》第 {e['page_no']} 页 {marker}\n{e['text']}")
    else:
        lines.append("（本课题文献库中没有检索到相关片段。）")
    return "\n".join(lines)


def _sources_of(config, doc_ids):
    """The project's documents among `doc_ids` with their pages, as the citation gate reads
    them; None when the database cannot be read."""
    db_path = config.get("db_path")
    if not doc_ids:
        return []
    if not isinstance(db_path, str) or not db_path:
        return None
    try:
        with _connect_ro(db_path) as conn:
            return academic_sources.load_sources(conn, config.get("case_id"), only_doc=doc_ids)
    except sqlite3.Error:
        return None


def citations_in(answer, evidence, config=None):
    """The answer's citations whose pages hold up under the citation gate's own check: a marker
    whose document belongs to the project and whose pages lie within that document, where
    nothing the answer says there was found wanting (a quoted passage its page does not hold, a
    claim another page clearly says). These are the pages an answer may be read against; which
    of them were verified (a quoted passage found there) and which only found (a claim that was
    not checked) is the gate's to say (academic-validate-citations), and the interface shows it."""
    titles = {(e["doc_id"], e["page_no"]): e["doc_title"] for e in evidence}
    found = [(m.group(1).strip(), int(m.group(2)), m.group(3).strip()) for m in CITE.finditer(answer)]
    sources = _sources_of(config or {}, sorted({d for d, _, _ in found}))
    if sources is None:  # the database cannot be read: only what the evidence shows holds
        held = {(d, p) for d, p, _ in found if (d, p) in titles}
        title_of = {}
    else:
        checked = citations.verify_claims(answer, citations.find_citations(answer, sources))
        held = {(f.source.doc_id, f.page.seq) for f in checked
                if not f.issue and f.source is not None and f.page is not None and f.form == "marker"}
        # A page also cited elsewhere for something it was found not to hold is not listed.
        held -= {(f.source.doc_id, f.page.seq) for f in checked
                 if f.issue and f.source is not None and f.page is not None}
        title_of = {s.doc_id: s.title for s in sources}
    out, seen = [], set()
    for doc_id, page, label in found:
        if (doc_id, page) in seen or (doc_id, page) not in held:
            continue
        seen.add((doc_id, page))
        title = titles.get((doc_id, page)) or title_of.get(doc_id, "")
        out.append({"doc_id": doc_id, "doc_title": title, "page_no": page,
                    "label": label or label_of(title, page)})
    return out


def usage_of(usage):
    if not isinstance(usage, dict):
        return None
    out = {}
    if isinstance(usage.get("total_tokens"), int):
        out["total_tokens"] = usage["total_tokens"]
    details = usage.get("prompt_tokens_details")
    cached = details.get("cached_tokens") if isinstance(details, dict) else usage.get("prompt_cache_hit_tokens")
    if isinstance(cached, int):
        out["cached_tokens"] = cached
    return out


# --- the job ---------------------------------------------------------------------------------

def answer(config):
    started = time.monotonic()
    messages = config.get("messages")
    if not isinstance(messages, list) or not messages:
        raise AgentError("对话消息不能为空")
    vlm = config.get("vlm") if isinstance(config.get("vlm"), dict) else {}
    try:
        llm.check_level(vlm, config.get("security_level"))
    except llm.ModelError as e:
        raise AgentError(str(e)) from None
    question = next((m.get("content") for m in reversed(messages)
                     if isinstance(m, dict) and m.get("role") == "user" and isinstance(m.get("content"), str)), "")
    kind = config.get("deliverable_kind")
    if isinstance(kind, str) and kind in SKILL_TITLES:
        emit({"event": "skill_activated", "deliverable_kind": kind,
              "skill_title": SKILL_WORDS[kind][plain_errors.lang_of(config.get("ui_lang"))]})

    evidence, traces = retrieve(config, question.strip()) if question.strip() else ([], [])
    history = [{"role": m["role"], "content": m["content"]} for m in messages
               if isinstance(m, dict) and m.get("role") in ("user", "assistant") and isinstance(m.get("content"), str)]
    body = {"model": vlm.get("model", ""), "stream": True, "stream_options": {"include_usage": True},
            "temperature": 0.3,
            "messages": [{"role": "system", "content": system_prompt(config, evidence)}] + history}
    llm.thinking_switch(body, vlm, config.get("thinking"))

    lang = plain_errors.lang_of(config.get("ui_lang"))
    limit = total_seconds()
    try:
        with overall_limit(limit), open_stream(vlm, body, lang) as resp:
            content, reasoning, usage = read_answer(
                resp, lambda piece: emit({"event": "delta", "content": piece}),
                lambda piece: emit({"event": "reasoning_delta", "content": piece}), lang)
    except _OverallLimit:
        raise AgentError(plain_errors.say("total_timeout", lang, seconds=int(limit))) from None
    if not content.strip():
        raise AgentError(plain_errors.say("empty", lang))
    done = {"event": "done", "content": content, "reasoning": reasoning or None,
            "citations": citations_in(content, evidence, config), "tool_traces": traces,
            "elapsed_ms": int((time.monotonic() - started) * 1000)}
    usage = usage_of(usage)
    if usage:
        done["usage"] = usage
    emit(done)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    # Stopped from outside: end at once, without a traceback on the way out.
    signal.signal(signal.SIGTERM, lambda *_: os._exit(143))
    signal.signal(signal.SIGINT, lambda *_: os._exit(130))
    try:
        if "--config-stdin" not in argv:
            raise AgentError("对话引擎需要 --config-stdin")
        try:
            config = json.loads(sys.stdin.read() or "{}")
        except ValueError:
            raise AgentError("标准输入的配置不是 JSON") from None
        if not isinstance(config, dict):
            raise AgentError("标准输入的配置不是 JSON 对象")
        answer(config)
        return 0
    except AgentError as e:
        emit({"event": "error", "message": str(e)})
        return 1
    except BrokenPipeError:
        os._exit(0)  # the reader has gone: nothing more to say
    except Exception as e:  # one readable line instead of a traceback in the chat
        emit({"event": "error", "message": f"对话引擎异常: {type(e).__name__}: {e}"})
        return 1


if __name__ == "__main__":
    sys.exit(main())
