"""The Feynman exercises on a page: the intuition handout and the teach-back evaluation. With an
`llm` endpoint the model writes them; without one, or when the model cannot be reached, rules
over the page text do. An intuition answer that is not the JSON asked for is shown as the
model's text and said to be so; a teach-back answer that is not is not used at all."""

import re

from core import academic_records
from core import academic_sources as src
from core import citations, flashcards, model_client, teachback as rules, ui_words
from core.teachback import EXPLANATION_LIMIT, page_terms  # noqa: F401 (the rules' own words, for callers)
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

# What the model is asked to write its answer in, on an English or Japanese screen (the prompts
# above are as they were for Chinese). The JSON keys stay as they are.
ANSWER_IN = {"en": "Write the texts of the answer in English.",
             "ja": "回答の文章は日本語で書いてください。"}


def _system(prompt, ui_lang):
    lang = ui_words.lang_of(ui_lang)
    return prompt + ANSWER_IN[lang] if lang in ANSWER_IN else prompt


def _load(db_path, vault_root, case_id, doc_id, first, last):
    conn = src.open_project(db_path, case_id)
    try:
        owner, source = academic_records.load_source(conn, doc_id, vault_root)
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
    """(parsed JSON or None, raw text, error text or None, absent address or None). A plan on this
    computer whose server refuses the connection is no model at all: nothing runs there, so the
    reply says no model was used (with the address) rather than that a request failed."""
    endpoint = model_client.endpoint_from(llm)
    if endpoint is None:
        return None, "", None, None
    try:
        text, _ = model_client.chat(endpoint, system, user)
    except UserError as e:
        base, _model, _key, scope = endpoint
        if getattr(e, "kind", None) == "refused" and scope == "loopback":
            return None, "", None, base
        return None, "", str(e), None
    return model_client.json_answer(text), text, None, None


def intuition_parts(text):
    """What the local rules take of a page: its one-sentence essence, up to three key terms and the
    sentences its steps are (definitions and formulas first). The interface words the lines built
    from them in its own language (tests/data/feynman_rules.json ties both)."""
    sents = src.sentences(text)
    essence = sents[0] if sents else " ".join(text.split())[:120]
    defs = [s for s in sents if src.definition_term(s)]
    formulas = [s for s in sents if src.is_formula(s)]
    terms = src.key_terms(text, 3)
    steps = (defs[:2] + formulas[:3]) or sents[1:4] or [essence]
    return {"essence": essence, "terms": terms, "steps": steps}


# The rules' own words in the interface's languages (the configuration's "ui_lang"; Chinese when
# it names none), as the interface words the same parts (frontend feynmanRules.ts). The page's
# sentences and terms stay as written.
WORDS = {
    "this_page": {"zh": "本页内容", "en": "this page", "ja": "この頁の内容"},
    "terms_joint": {"zh": "、", "en": ", ", "ja": "、"},
    "analogy": {
        "zh": "**一句话本质**：{essence}\n\n**生活类比**：把「{topic}」想成搭积木——先认清每块积木（基本概念），"
              "再看它们按什么规则拼在一起（推理步骤），最后检查拼出的形状是否稳固（结论与适用条件）。",
        "en": "**The essence in one sentence**: {essence}\n\n**An everyday analogy**: think of “{topic}” as building "
              "blocks — first know each block (the basic concepts), then see by which rules they fit together (the "
              "steps of reasoning), and last check that the shape they make holds (the conclusion and when it applies).",
        "ja": "**一文でいう本質**：{essence}\n\n**身近なたとえ**：「{topic}」を積み木と考えてみましょう——まず一つひとつの積み木"
              "（基本概念）を見分け、次にそれがどんな規則で組み合わさるか（推論の手順）を見て、最後にできた形が安定しているか"
              "（結論と適用条件）を確かめます。"},
    "step": {"zh": "第 {n} 步：{step}", "en": "Step {n}: {step}", "ja": "ステップ {n}：{step}"},
    "misread_term": {
        "zh": "误把「{term}」当作无条件成立的结论，忽略了原文给出的前提。",
        "en": "Taking “{term}” as a conclusion that holds without conditions, overlooking the premises the text gives.",
        "ja": "「{term}」を無条件に成り立つ結論と取り違え、原文が示す前提を見落とす。"},
    "only_conclusion": {
        "zh": "只记结论不看推导，换一个情境就无法判断结论是否仍然适用。",
        "en": "Remembering only the conclusion without the derivation, so that in another situation you cannot tell "
              "whether it still applies.",
        "ja": "結論だけを覚えて導出を見ないため、状況が変わると結論がまだ当てはまるか判断できない。"},
    "check": {"zh": "如果去掉本页关于「{term}」的前提条件，结论还成立吗？为什么？",
              "en": "If the premises this page sets for “{term}” were removed, would the conclusion still hold? Why?",
              "ja": "この頁が「{term}」について置いている前提を外しても、結論は成り立ちますか？なぜですか？"},
    "blind_front": {"zh": "费曼自述盲区（{title} · {page}）：这些步骤与条件你漏掉了什么？",
                    "en": "Blind spots of your Feynman retelling ({title} · {page}): which of these steps and "
                          "conditions did you leave out?",
                    "ja": "ファインマン式説明の盲点（{title} · {page}）：これらの手順と条件のうち何を抜かしましたか？"},
}


def intuition_words(parts, ui_lang=None):
    """The lines of the local rules in the interface's language: (analogy, steps, misconceptions, check)."""
    w = ui_words.pick(WORDS, ui_lang)
    essence, terms = parts["essence"], parts["terms"]
    topic = w["terms_joint"].join(terms) if terms else w["this_page"]
    analogy = w["analogy"].format(essence=essence, topic=topic)
    steps = [w["step"].format(n=i + 1, step=s) for i, s in enumerate(parts["steps"])]
    misconceptions = [w["misread_term"].format(term=t) for t in terms[:2]]
    misconceptions.append(w["only_conclusion"])
    check = w["check"].format(term=terms[0]) if terms else ""
    return analogy, steps, misconceptions, check


def intuition_rules(text):
    return intuition_words(intuition_parts(text))


def intuition(db_path, vault_root, case_id, doc_id, page_start, page_end, config):
    source, pages, style = _load(db_path, vault_root, case_id, doc_id, page_start, page_end)
    text = "\n\n".join(p.text for p in pages)
    inline = citations.inline_citation(source, pages[0], style)
    parts = intuition_parts(text)
    analogy, steps, misconceptions, check = intuition_words(parts, config.get("ui_lang"))
    answer, raw, error, absent = _ask(config.get("llm"), _system(INTUITION_SYSTEM, config.get("ui_lang")),
                              f"文献：《{source.title}》第 {pages[0].seq}-{pages[-1].seq} 页\n\n原文：\n{text[:12000]}")
    used, form = False, None
    if answer is not None:
        used, form = True, "json"
        analogy = str(answer.get("intuition_analogy") or analogy)
        steps = _strings(answer.get("derivation_steps")) or steps
        misconceptions = _strings(answer.get("misconceptions")) or misconceptions
        check = str(answer.get("socratic_check") or "").strip()
    elif raw.strip():
        # Free text in place of the JSON asked for: shown as the model wrote it, and said to be
        # so (`model_reply_form` "text"); the steps and misconceptions stay the rules'.
        used, form = True, "text"
        analogy = raw.strip()
    return {"doc_id": doc_id, "doc_title": source.title, "page_start": pages[0].seq, "page_end": pages[-1].seq,
            "inline_citation": inline, "intuition_analogy": analogy, "derivation_steps": steps,
            "misconceptions": misconceptions, "socratic_check": check, "model_used": used,
            "model_reply_form": form, "model_error": error, "model_absent": absent,
            # What the rules' lines were made of, for the interface to word them in its language.
            "rules_parts": None if used else parts}


def teachback_rules(page_text, explanation):
    """What the local rules measure of a retelling (core.teachback): terms, relations, words off
    the page; no score."""
    return rules.measure(page_text, explanation)


# What a reply of the model that is not the JSON asked for is called: the reply's
# `model_error_kind`, and why no flashcard was made (`flashcard_refusal`).
NOT_IN_FORM = "model_reply_not_in_form"


def _teachback_form(answer):
    """Whether a parsed reply is the teach-back asked for: an object with a mastery score."""
    score = answer.get("mastery_score") if isinstance(answer, dict) else None
    return isinstance(score, (int, float)) and not isinstance(score, bool)


def teachback(db_path, vault_root, case_id, doc_id, page_no, config):
    """The teach-back of one page. A model judges the retelling and scores it; without one (or
    when its request fails, or its reply is not the JSON asked for) the reply carries only what
    the local rules measured (`measured`) and `mastery_score` null: no rule can judge
    understanding, and the interface words what was measured. A reply not in the asked form
    makes no flashcard: its text may have nothing to do with the page, and `flashcard_refusal`
    says why none was made."""
    source, pages, style = _load(db_path, vault_root, case_id, doc_id, page_no, page_no)
    page = pages[0]
    explanation = str(config.get("learner_explanation") or "")
    if not explanation.strip():
        raise UserError("自述内容为空")
    inline = citations.inline_citation(source, page, style)
    measured = rules.measure(page.text, explanation)
    score, mastered, leaps, drifts, questions = None, [], [], [], []
    answer, raw, error, absent = _ask(config.get("llm"), _system(TEACHBACK_SYSTEM, config.get("ui_lang")),
                              f"原文（《{source.title}》第 {page.seq} 页）：\n{page.text[:8000]}\n\n学习者自述：\n{explanation[:EXPLANATION_LIMIT]}")
    used, error_kind = False, None
    if _teachback_form(answer):
        used = True
        score = max(0, min(100, float(answer["mastery_score"])))
        mastered = _strings(answer.get("mastered_points"))
        leaps = _strings(answer.get("logical_leaps"))
        drifts = _strings(answer.get("concept_drifts"))
        questions = _strings(answer.get("socratic_questions"))
    elif answer is not None or raw.strip():
        error_kind = NOT_IN_FORM
        error = "模型的回复不是所要求的 JSON 批改结果（缺少掌握度评分），未采用该回复"
    wanted = config.get("auto_create_flashcard", True) is not False
    blind = (leaps + drifts) if used else rules.blind_spots(measured)
    card_id, refusal = None, None
    if wanted and error_kind == NOT_IN_FORM:
        refusal = NOT_IN_FORM
    elif wanted and blind:
        conn = src.open_project(db_path, case_id)
        try:
            front = ui_words.pick(WORDS, config.get("ui_lang"))["blind_front"].format(
                title=source.title[:20], page=page.seq)
            back = "\n".join(f"- {x}" for x in blind[:6]) + f"\n\n{inline}"
            # No deck named: the project's default deck (flashcards.deck_for).
            card_id = flashcards.insert_card(conn, case_id, doc_id, page, None, "misconception", front, back,
                                             ui_lang=config.get("ui_lang"))
        finally:
            conn.close()
    return {"doc_id": doc_id, "page_no": page.seq, "inline_citation": inline, "mastery_score": score,
            "mastered_points": mastered, "logical_leaps": leaps, "concept_drifts": drifts,
            "socratic_questions": questions, "created_flashcard_id": card_id, "flashcard_refusal": refusal,
            "model_used": used, "model_error": error, "model_error_kind": error_kind, "model_absent": absent,
            "measured": measured}
