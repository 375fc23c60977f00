"""The Feynman exercises on a page: the intuition handout and the teach-back evaluation. With an
`llm` endpoint the model writes them (an answer that is not the JSON asked for counts as
text); without one, or when the model cannot be reached, rules over the page text do."""

import re

from core import academic_sources as src
from core import citations, embedding, flashcards, model_client, redaction
from core.store import UserError

INTUITION_SYSTEM = (
    "你是费曼学习法导师。只依据给出的原文页面讲解，不要编造原文没有的结论。"
    "用 JSON 回答，键为 intuition_analogy（生活类比与一句话本质，Markdown，可含 TeX 数学）、"
    "derivation_steps（逐步推导，字符串数组，Markdown/TeX）、misconceptions（常见误解与反例，字符串数组）、"
    "socratic_check（一个检验问题）。")
TEACHBACK_SYSTEM = (
    "你是严格的费曼学习法考官。对照原文页面批改学习者合上书后的自述。"
    "用 JSON 回答，键为 mastery_score（0-100 的数）、mastered_points、logical_leaps、concept_drifts、"
    "socratic_questions（均为字符串数组）。")


def _load(db_path, vault_root, case_id, doc_id, first, last):
    conn = src.open_project(db_path, case_id)
    try:
        owner, source = src.load_source(conn, doc_id, vault_root)
        if owner != case_id:
            raise UserError(f"文献不属于本课题: {doc_id}")
        style = citations.normalise_style(None, src.case_row(conn, case_id)["citation_style"])
    finally:
        conn.close()
    last = first if last is None else last
    if last < first:
        first, last = last, first
    # Both ends are pages of the document: a range reaching past it is refused, not cut short.
    for end in (first, last):
        source.require_page(end)
    pages = [p for p in source.pages if first <= p.seq <= last]
    return source, pages, style


def _strings(v, limit=12):
    if isinstance(v, str):
        v = [v]
    if not isinstance(v, list):
        return []
    return [str(x).strip() for x in v if isinstance(x, (str, int, float)) and str(x).strip()][:limit]


def _ask(llm, system, user):
    """(parsed JSON or None, raw text, error text or None)."""
    endpoint = model_client.endpoint_from(llm)
    if endpoint is None:
        return None, "", None
    try:
        text, _ = model_client.chat(endpoint, system, user)
    except UserError as e:
        return None, "", str(e)
    return model_client.json_answer(text), text, None


def intuition_rules(text):
    sents = src.sentences(text)
    essence = sents[0] if sents else " ".join(text.split())[:120]
    defs = [s for s in sents if src.definition_term(s)]
    formulas = [s for s in sents if src.is_formula(s)]
    terms = src.key_terms(text, 3)
    topic = "、".join(terms) if terms else "本页内容"
    analogy = (f"**一句话本质**：{essence}\n\n"
               f"**生活类比**：把「{topic}」想成搭积木——先认清每块积木（基本概念），"
               "再看它们按什么规则拼在一起（推理步骤），最后检查拼出的形状是否稳固（结论与适用条件）。")
    steps = (defs[:2] + formulas[:3]) or sents[1:4] or [essence]
    steps = [f"第 {i + 1} 步：{s}" for i, s in enumerate(steps)]
    misconceptions = [f"误把「{t}」当作无条件成立的结论，忽略了原文给出的前提。" for t in terms[:2]]
    misconceptions.append("只记结论不看推导，换一个情境就无法判断结论是否仍然适用。")
    check = f"如果去掉本页关于「{terms[0]}」的前提条件，结论还成立吗？为什么？" if terms else ""
    return analogy, steps, misconceptions, check


def intuition(db_path, vault_root, case_id, doc_id, page_start, page_end, config):
    source, pages, style = _load(db_path, vault_root, case_id, doc_id, page_start, page_end)
    text = "\n\n".join(p.text for p in pages)
    inline = citations.inline_citation(source, pages[0], style)
    analogy, steps, misconceptions, check = intuition_rules(text)
    answer, raw, error = _ask(config.get("llm"), INTUITION_SYSTEM,
                              f"文献：《{source.title}》第 {pages[0].seq}-{pages[-1].seq} 页\n\n原文：\n{text[:12000]}")
    used = False
    if answer is not None:
        used = True
        analogy = str(answer.get("intuition_analogy") or analogy)
        steps = _strings(answer.get("derivation_steps")) or steps
        misconceptions = _strings(answer.get("misconceptions")) or misconceptions
        check = str(answer.get("socratic_check") or "").strip()
    elif raw.strip():
        used = True
        analogy = raw.strip()
    return {"doc_id": doc_id, "doc_title": source.title, "page_start": pages[0].seq, "page_end": pages[-1].seq,
            "inline_citation": inline, "intuition_analogy": analogy, "derivation_steps": steps,
            "misconceptions": misconceptions, "socratic_check": check, "model_used": used,
            "model_error": error}


# Characters that join words in Chinese rather than belong to them; a run of Chinese text is cut
# at them (and at punctuation) into candidate words.
_JOINERS = set("的了是在和与及或对把被将从而并就也都等这那其之于所该此由使让给很更最又还再已它他她我你")
_CJK = re.compile(r"[\u4e00-\u9fff]+")
_LATIN = re.compile(r"[A-Za-z][A-Za-z\-]{3,}")
_LATIN_STOP = set("the a an of and or to in on for with by as is are was were be this that these those it its "
                  "from at which we our can not".split())


_LEADING = set("有会能可要")       # 有超导腔 -> 超导腔
_TRAILING = set("中上下里内时后前第")  # 横向场中 -> 横向场; 开封档案第（3 卷）-> 开封档案


# Everyday words that say how, when or how much, never what: a stretch loses them at its ends.
_FUNCTION_WORDS = ("以后", "以前", "之后", "之前", "然后", "出现", "因为", "所以", "因此", "但是", "已经", "可以",
                   "一个", "很多", "非常", "这个", "那个", "我们", "他们", "就是", "还有", "通过", "进行")


def _trim(piece):
    if len(piece) > 2 and piece[0] in _LEADING:
        piece = piece[1:]
    if len(piece) > 2 and piece[-1] in _TRAILING:
        piece = piece[:-1]
    changed = True
    while changed and piece:
        changed = False
        for w in _FUNCTION_WORDS:
            if piece.startswith(w):
                piece, changed = piece[len(w):], True
            if piece.endswith(w):
                piece, changed = piece[:-len(w)], True
    return piece


def _segments(text):
    """Chinese stretches cut at joining characters, each of two or more characters."""
    out = []
    for run in _CJK.findall(text or ""):
        piece = ""
        for ch in run + "的":
            if ch in _JOINERS:
                piece = _trim(piece)
                if len(piece) >= 2:
                    out.append(piece)
                piece = ""
            else:
                piece += ch
    return out


def page_terms(text, limit=10):
    """The page's own words: Latin words, and Chinese words - short stretches between joining
    characters, and in longer ones the longest strings the page repeats (so a part of a repeated
    word, such as 子退 of 电子退相干, never stands for it). Most frequent and longest first."""
    counts = {}
    for w in _LATIN.findall(text or ""):
        w = w.lower()
        if w not in _LATIN_STOP:
            counts[w] = counts.get(w, 0) + 1
    segments = _segments(text)
    grams = {}
    for seg in segments:
        if len(seg) <= 4:
            counts[seg] = counts.get(seg, 0) + 1
            continue
        for n in range(2, 7):
            for i in range(len(seg) - n + 1):
                g = seg[i:i + n]
                grams[g] = grams.get(g, 0) + 1
    joined = "\n".join(segments)
    for g, n in grams.items():
        if n < 2:
            continue
        # Kept only when no longer repeated string around it occurs as often.
        if any(grams.get(longer, 0) >= n for longer in _extensions(g, joined)):
            continue
        counts[g] = counts.get(g, 0) + joined.count(g)
    ranked = sorted(counts.items(), key=lambda kv: (-kv[1], -len(kv[0]), kv[0]))
    return [w for w, _ in ranked][:limit]


def _extensions(g, text):
    """The strings one character longer than g around its places in text."""
    out = set()
    start = text.find(g)
    while start >= 0:
        if start > 0 and text[start - 1] != "\n":
            out.add(text[start - 1:start + len(g)])
        end = start + len(g)
        if end < len(text) and text[end] != "\n":
            out.add(text[start:end + 1])
        start = text.find(g, start + 1)
    return out


_WINDOW = 12
# The rules read this much of an explanation (as much as a model is shown).
EXPLANATION_LIMIT = 6000


def _off_page(word, page_text):
    """The parts of a learner's word that are not on the page. A Latin word is on it by its stem
    (weighs ~ weigh); of a Chinese word, what strings of two or more characters of the page do
    not cover, each stretch that is left taken whole."""
    if word in page_text:
        return []
    if word.isascii():
        return [] if word[:max(4, len(word) - 2)] in page_text else [word]
    hit = [False] * len(word)
    for i in range(len(word)):
        # Windows of at most _WINDOW characters cover what longer on-page strings would: every
        # window inside an on-page string is on the page too. A long stretch stays linear.
        for j in range(min(len(word), i + _WINDOW), i + 1, -1):
            if word[i:j] in page_text:
                for k in range(i, j):
                    hit[k] = True
                break
    out, piece = [], ""
    for ch, covered in zip(word + " ", hit + [True]):
        if covered:
            piece = _trim(piece)
            if len(piece) >= 2:
                out.append(piece)
            piece = ""
        else:
            piece += ch
    return out


def _latin_stem(word):
    return word[:max(4, len(word) - 2)]


def _grams(text):
    """{word or phrase: count} of a text as the search cuts it (two- and three-character grams of
    CJK runs, ASCII words), read as redaction reads it (case, width, traditional characters):
    grams that hold a joining character and Latin stop words left out, Latin words by stem."""
    grams, words = embedding.words_and_grams(redaction.fold(text or ""))
    out = {}
    for g, n in grams.items():
        if len(g) >= 2 and not any(c in _JOINERS for c in g):
            out[g] = out.get(g, 0) + n
    for w, n in words.items():
        if len(w) >= 3 and not w.isdigit() and w not in _LATIN_STOP:
            stem = _latin_stem(w)
            out[stem] = out.get(stem, 0) + n
    return out


_KEY_GRAMS = 40


def _covered(term, said):
    """Whether the explanation's grams hold the page's term: a Latin word by its stem, a Chinese
    word when two thirds of its two-character grams are there (电子的退相干 says 电子退相干)."""
    folded = redaction.fold(term)
    if folded.isascii():
        return _latin_stem(folded) in said
    pairs = [folded[i:i + 2] for i in range(len(folded) - 1)]
    return bool(pairs) and 3 * sum(p in said for p in pairs) >= 2 * len(pairs)


_CLAUSE = re.compile(r"[^，。；：！？、,.;:!?\n]+")
_CLAUSE_GRAMS = 4      # a clause of fewer grams is judged by its words
_CLAUSE_ON_PAGE = 0.35  # below this share of its grams on the page, a clause says what the page does not
_CLAUSE_SHOWN = 24


def _drifts(page_text, explanation):
    """What the explanation says that the page does not: a clause of it whose grams are mostly
    not on the page, named whole (a claim, not a fragment of one); within the other clauses,
    a learner's word the page lacks. A short Chinese stretch is more likely an everyday word
    than a concept: it counts when the learner repeats it."""
    page = _grams(page_text)
    page_folded = redaction.fold(page_text or "")
    said_folded = redaction.fold(explanation)
    out = []
    for m in _CLAUSE.finditer(explanation):
        clause = m.group().strip()
        # Two-character grams only: a retelling in one's own words changes the longer ones.
        grams = [g for g in _grams(clause) if len(g) == 2 or g.isascii()]
        if len(grams) >= _CLAUSE_GRAMS and sum(g in page for g in grams) < _CLAUSE_ON_PAGE * len(grams):
            shown = clause if len(clause) <= _CLAUSE_SHOWN else clause[:_CLAUSE_SHOWN] + "…"
            if shown not in out:
                out.append(shown)
            continue
        own = [w.lower() for w in _LATIN.findall(clause) if w.lower() not in _LATIN_STOP] + _segments(clause)
        for word in own:
            for t in _off_page(redaction.fold(word), page_folded):
                if t not in out and (t.isascii() or len(t) >= 3 or said_folded.count(t) >= 2):
                    out.append(t)
    return out


def teachback_score(page_text, explanation):
    """0-100: how much of the page's main content (its most frequent words and phrases, by
    weight) the explanation carries, and how much of the explanation stays on the page."""
    page, said = _grams(page_text), _grams(explanation)
    if not page:
        return 100 if explanation.strip() else 0
    if not said:
        return 0
    key = sorted(page.items(), key=lambda kv: (-kv[1], kv[0]))[:_KEY_GRAMS]
    total = sum(n for _, n in key)
    recall = sum(n for g, n in key if g in said) / total
    precision = sum(1 for g in said if g in page) / len(said)
    # A retelling in one's own words carries about half of the page's main grams.
    return round(100 * (0.7 * min(1.0, recall / 0.5) + 0.3 * min(1.0, precision / 0.7)))


def teachback_rules(page_text, explanation):
    explanation = explanation[:EXPLANATION_LIMIT]
    terms = page_terms(page_text, 10)
    said = _grams(explanation)
    hit = [t for t in terms if _covered(t, said)]
    missed = [t for t in terms if t not in hit]
    sents = src.sentences(page_text)
    mastered = [f"正确讲到了「{t}」" for t in hit[:6]]
    leaps = []
    for s in sents:
        if any(t in s.lower() for t in missed[:5]) and (src.is_formula(s) or src.definition_term(s) or len(leaps) < 2):
            leaps.append(s)
        if len(leaps) >= 4:
            break
    drifts = [f"「{t}」在原文本页中没有出现，注意是否偷换了概念" for t in _drifts(page_text, explanation)[:3]]
    questions = [f"如果没有「{t}」这一条件，你的解释还成立吗？" for t in missed[:3]]
    return teachback_score(page_text, explanation), mastered, leaps, drifts, questions


def teachback(db_path, vault_root, case_id, doc_id, page_no, config):
    source, pages, style = _load(db_path, vault_root, case_id, doc_id, page_no, page_no)
    page = pages[0]
    explanation = str(config.get("learner_explanation") or "")
    if not explanation.strip():
        raise UserError("自述内容为空")
    inline = citations.inline_citation(source, page, style)
    score, mastered, leaps, drifts, questions = teachback_rules(page.text, explanation)
    answer, raw, error = _ask(config.get("llm"), TEACHBACK_SYSTEM,
                              f"原文（《{source.title}》第 {page.seq} 页）：\n{page.text[:8000]}\n\n学习者自述：\n{explanation[:EXPLANATION_LIMIT]}")
    used = False
    if answer is not None:
        used = True
        try:
            score = max(0, min(100, float(answer.get("mastery_score"))))
        except (TypeError, ValueError):
            pass
        mastered = _strings(answer.get("mastered_points")) or mastered
        leaps = _strings(answer.get("logical_leaps")) or leaps
        drifts = _strings(answer.get("concept_drifts"))
        questions = _strings(answer.get("socratic_questions")) or questions
    elif raw.strip():
        used = True
        leaps = [raw.strip()] + leaps
    card_id = None
    if config.get("auto_create_flashcard", True) is not False and (leaps or drifts):
        conn = src.open_project(db_path, case_id)
        try:
            front = f"费曼自述盲区（{source.title[:20]} · {page.seq}）：这些步骤与条件你漏掉了什么？"
            back = "\n".join(f"- {x}" for x in (leaps + drifts)[:6]) + f"\n\n{inline}"
            card_id = flashcards.insert_card(conn, case_id, doc_id, page, flashcards.DEFAULT_DECK,
                                             "misconception", front, back)
        finally:
            conn.close()
    return {"doc_id": doc_id, "page_no": page.seq, "inline_citation": inline, "mastery_score": score,
            "mastered_points": mastered, "logical_leaps": leaps, "concept_drifts": drifts,
            "socratic_questions": questions, "created_flashcard_id": card_id, "model_used": used,
            "model_error": error}

