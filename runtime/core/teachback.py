"""What local rules can measure of a learner's retelling of a page, with no model to judge it:
which of the page's terms it covers, and which of the page's relations (two terms in one
sentence, a number, a negation, a "more"/"less") it keeps, in the page's order; words of the
retelling the page does not use. A retelling in another language than the page is not
compared at all. The rules give no score: they cannot tell understanding from words."""

import re

from core import embedding, langid, redaction

# Characters that join words in Chinese rather than belong to them; a run of Chinese text is cut
# at them (and at punctuation) into candidate words.
_JOINERS = set("的了是在和与及或对把被将从而并就也都等这那其之于所该此由使让给很更最又还再已它他她我你")
_CJK = re.compile(r"[\u4e00-\u9fff]+")
_CJK_ANY = re.compile(r"[\u3040-\u30ff\u3400-\u9fff\uf900-\ufaff\uac00-\ud7af]")
# A word of any alphabet (Latin, Cyrillic, Greek, …) of four letters or more.
_WORD = re.compile(r"[^\W\d_](?:[^\W\d_]|-){3,}")
_STOP = set("the a an of and or to in on for with by as is are was were be this that these those it its "
            "from at which we our can not have has had will would there their they them then than also into only "
            "does done when where what while every each such other some many much make makes made very just "
            "about after before over under through between both same well must should could being been like "
            "your you here how why who whom whose upon within without onto used uses using "
            "это этот эта эти что как для или при без его её они она оно был была было были может также "
            "который которая которые чтобы если когда только можно нужно "
            "der die das und ist nicht mit den von dem des eine einer auch sich wird werden "
            "les des une pour dans avec sont cette elle nous vous leur".split())
_LATIN_STOP = _STOP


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


def _cut(chars, ends):
    """The stretches of `chars` between the characters for which `ends` is true, trimmed, each
    of two or more characters."""
    out, piece = [], ""
    for ch, end in zip(chars, ends):
        if end:
            piece = _trim(piece)
            if len(piece) >= 2:
                out.append(piece)
            piece = ""
        else:
            piece += ch
    return out


def _segments(text):
    """Chinese stretches cut at joining characters, each of two or more characters."""
    out = []
    for run in _CJK.findall(text or ""):
        chars = run + "的"
        out += _cut(chars, [ch in _JOINERS for ch in chars])
    return out


def _words(text):
    """The words of a text in any alphabet, lower case (CJK runs are cut apart elsewhere)."""
    return [w.lower() for w in _WORD.findall(_CJK_ANY.sub(" ", text or ""))]


def page_terms(text, limit=10):
    """The page's own words: Latin words, and Chinese words - short stretches between joining
    characters, and in longer ones the longest strings the page repeats (so a part of a repeated
    word, such as 子退 of 电子退相干, never stands for it). Most frequent and longest first."""
    counts = {}
    for w in _words(text):
        if w not in _STOP:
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
    if not _CJK_ANY.search(word):
        return [] if _latin_stem(word) in page_text else [word]
    hit = [False] * len(word)
    for i in range(len(word)):
        # Windows of at most _WINDOW characters cover what longer on-page strings would: every
        # window inside an on-page string is on the page too. A long stretch stays linear.
        for j in range(min(len(word), i + _WINDOW), i + 1, -1):
            if word[i:j] in page_text:
                for k in range(i, j):
                    hit[k] = True
                break
    return _cut(word + " ", hit + [True])


def _latin_stem(word):
    return word[:max(4, len(word) - 2)]


def _grams(text):
    """{word or phrase: count} of a text as the search cuts it (two- and three-character grams of
    CJK runs, ASCII words), read as redaction reads it (case, width, traditional characters):
    grams that hold a joining character and Latin stop words left out, Latin words by stem."""
    folded = redaction.fold(text or "")
    grams, _ = embedding.words_and_grams(folded)
    out = {}
    for g, n in grams.items():
        if len(g) >= 2 and not any(c in _JOINERS for c in g):
            out[g] = out.get(g, 0) + n
    for w in _WORD.findall(_CJK_ANY.sub(" ", folded)) + re.findall(r"\b[a-z]{3}\b", folded):
        if w not in _STOP:
            stem = _latin_stem(w)
            out[stem] = out.get(stem, 0) + 1
    return out


_KEY_GRAMS = 40


def _covered(term, said):
    """Whether the explanation's grams hold the page's term: a Latin word by its stem, a Chinese
    word when two thirds of its two-character grams are there (电子的退相干 says 电子退相干)."""
    folded = redaction.fold(term)
    if not _CJK_ANY.search(folded):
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
        grams = [g for g in _grams(clause) if len(g) == 2 or not _CJK_ANY.search(g)]
        if len(grams) >= _CLAUSE_GRAMS and sum(g in page for g in grams) < _CLAUSE_ON_PAGE * len(grams):
            shown = clause if len(clause) <= _CLAUSE_SHOWN else clause[:_CLAUSE_SHOWN] + "…"
            if shown not in out:
                out.append(shown)
            continue
        own = [w for w in _words(clause) if w not in _STOP] + _segments(clause)
        for word in own:
            for t in _off_page(redaction.fold(word), page_folded):
                if t not in out and (not _CJK_ANY.search(t) or len(t) >= 3 or said_folded.count(t) >= 2):
                    out.append(t)
    return out




# ---------------------------------------------------------------- relations

# A sentence ends at a full stop of CJK text, at "." "!" "?" ";" before a space, or at a line end.
_SENTENCE_END = re.compile(r"(?<=[。！？；])|(?<=[.!?;])\s+|\n+")
_NUMBER = re.compile(r"(?<![\w.])\d+(?:[.,]\d+)?%?")
_NEGATION = {
    # Not the characters inside words that say no "not": 淹没 (flooded), 不断 (on and on), 无数 (countless)…
    "zh": r"不(?!仅|但|断|过|久|少|同|管|论|如|得不|一定)|(?<![淹沉埋覆湮出隐])没(?:有)?|未(?!来|免)|"
          r"(?<![虚])无(?!论|数|线|机|人|疑|限)|(?<![是])非(?!常|洲)|别(?!人|的|处|墅)|勿|毋|(?<![是与能])否",
    "ja": r"ない|なかっ|ません|ず(?![っつ])|ぬ|無|非|不",
    "ko": r"않|없|못|아니",
    "ru": r"(?<!\w)(?:не|нет|ни|без|никогда)(?!\w)",
    "uk": r"(?<!\w)(?:не|немає|ні|без|ніколи)(?!\w)",
    "de": r"\b(?:nicht|kein\w*|nie|niemals|ohne)\b",
    "fr": r"\b(?:ne|n'|pas|jamais|sans|aucun\w*)\b",
    "es": r"\b(?:no|nunca|sin|ningún|ninguna)\b",
    "en": r"\b(?:not|no|never|none|neither|nor|cannot|without)\b|n't\b",
}
# Pairs of words of opposite sense: a retelling that says one where the page says the other turns
# the page's claim round ("the stronger …, the faster …" against "the weaker …, the slower …").
_POLES = [
    ("increase", "decrease"), ("increases", "decreases"), ("rise", "fall"), ("rises", "falls"), ("more", "less"),
    ("higher", "lower"), ("larger", "smaller"), ("greater", "smaller"), ("faster", "slower"), ("stronger", "weaker"),
    ("before", "after"), ("above", "below"), ("maximum", "minimum"), ("gain", "loss"), ("positive", "negative"),
    ("success", "failure"), ("accept", "reject"), ("early", "late"), ("most", "least"), ("better", "worse"),
    ("longer", "shorter"), ("heavier", "lighter"), ("always", "never"),
    ("增加", "减少"), ("增大", "减小"), ("上升", "下降"), ("提高", "降低"), ("升高", "降低"), ("扩大", "缩小"),
    ("增强", "减弱"), ("加快", "减慢"), ("加速", "减速"), ("扩张", "收缩"), ("有利", "不利"), ("支持", "反对"),
    ("成功", "失败"), ("最大", "最小"), ("最高", "最低"), ("之前", "之后"), ("以前", "以后"), ("肯定", "否定"),
    ("越强", "越弱"), ("越快", "越慢"), ("越大", "越小"), ("越多", "越少"), ("越高", "越低"), ("更强", "更弱"),
    ("更快", "更慢"), ("更大", "更小"), ("更多", "更少"), ("更高", "更低"),
    ("増加", "減少"), ("上昇", "下降"), ("高い", "低い"), ("大きい", "小さい"), ("多い", "少ない"), ("速い", "遅い"),
    ("強い", "弱い"), ("増える", "減る"),
    ("больше", "меньше"), ("выше", "ниже"), ("быстрее", "медленнее"), ("сильнее", "слабее"), ("рост", "падение"),
    ("увеличивается", "уменьшается"), ("повышение", "снижение"),
]
_RELATIONS = 12     # the page's relations measured, at most
_SHOWN = 160        # characters of a sentence shown


def _unwrap(text):
    """Lines of one paragraph joined: a line break ends a sentence only after a sentence mark or
    a short line (a heading); a wrapped line of running text goes on."""
    lines = (text or "").split("\n")
    out = lines[0] if lines else ""
    for prev, line in zip(lines, lines[1:]):
        prev = prev.rstrip()
        if not prev or not line.strip() or len(prev) < 40 or prev[-1] in "。！？.!?；;：:":
            out += "\n" + line
        else:
            out += ("" if _CJK_ANY.search(prev[-1]) else " ") + line.lstrip()
    return out


def _sentences(text):
    return [p.strip() for p in _SENTENCE_END.split(_unwrap(text)) if p and p.strip()]


def _term_at(term, folded_sentence):
    """Where a page term stands in a folded sentence (-1 when it does not): a word of an
    alphabet by its stem, a Chinese word by its first two characters."""
    t = redaction.fold(term)
    if not _CJK_ANY.search(t):
        m = re.search(r"(?<!\w)" + re.escape(_latin_stem(t)), folded_sentence)
        return m.start() if m else -1
    if t in folded_sentence:
        return folded_sentence.index(t)
    pairs = [t[i:i + 2] for i in range(len(t) - 1)]
    found = [folded_sentence.find(p) for p in pairs if p in folded_sentence]
    return min(found) if found and 3 * len(found) >= 2 * len(pairs) else -1


def _negations(lang, folded):
    pattern = _NEGATION.get(lang, _NEGATION["en"])
    return len(re.findall(pattern, folded))


def _poles(folded):
    found = set()
    for a, b in _POLES:
        for word, other in ((a, b), (b, a)):
            w = redaction.fold(word)
            if _CJK_ANY.search(w) and w in folded or re.search(rf"(?<!\w){re.escape(w)}(?!\w)", folded):
                found.add((word, other))
    return found


def _facts(text, terms, lang):
    """The page's relations in page order: each sentence's consecutive pairs of terms, or one
    term with the sentence's numbers, negation or "more"/"less" when it holds only one."""
    out = []
    for sentence in _sentences(text):
        folded = redaction.fold(sentence)
        placed = sorted((at, t) for t in terms for at in [_term_at(t, folded)] if at >= 0)
        names = []
        for _, t in placed:
            if t not in names:
                names.append(t)
        numbers = _NUMBER.findall(sentence)
        negated = _negations(lang, folded)
        poles = _poles(folded)
        if len(names) >= 2:
            pairs = [[a, b] for a, b in zip(names, names[1:])]
        elif names and (numbers or negated or poles):
            pairs = [names]
        else:
            continue
        for pair in pairs:
            out.append({"terms": pair, "sentence": sentence, "numbers": numbers, "negations": negated % 2,
                        "poles": poles})
            if len(out) >= _RELATIONS:
                return out
    return out


def _judge(fact, clause, lang, page_numbers):
    """How a clause of the retelling holds a page relation: kept, or what differs."""
    folded = redaction.fold(clause)
    at = [_term_at(t, folded) for t in fact["terms"]]
    if any(a < 0 for a in at):
        return None
    here = {word for word, _ in _poles(folded)}
    if any(other in here and word not in here for word, other in fact["poles"]):
        return "reversed"
    if _negations(lang, folded) % 2 != fact["negations"]:
        return "negation_changed"
    # A number the page has nowhere, said where the page's sentence has its own that the clause
    # leaves out: the number was changed (a clause may join numbers of several sentences).
    said = set(_NUMBER.findall(clause))
    if fact["numbers"] and said - page_numbers and set(fact["numbers"]) - said:
        return "number_changed"
    if len(at) == 2 and at[1] < at[0]:
        return "order_changed"
    return "kept"


def _shown(text):
    text = " ".join(text.split())
    return text if len(text) <= _SHOWN else text[:_SHOWN] + "…"


def _page_order(terms, page_text):
    folded = redaction.fold(page_text)
    place = {t: _term_at(t, folded) for t in terms}
    return sorted(terms, key=lambda t: (place[t] if place[t] >= 0 else len(folded), terms.index(t)))


def measure(page_text, explanation):
    """What the rules measured of a retelling against its page (see the module's docstring)."""
    explanation = (explanation or "")[:EXPLANATION_LIMIT]
    page_lang, said_lang = langid.language(page_text), langid.language(explanation)
    out = {"comparable": langid.same_language(page_lang, said_lang), "page_lang": page_lang,
           "explanation_lang": said_lang, "terms": [], "relations": [], "numbers_not_on_page": [],
           "off_page_words": [], "terms_covered": 0, "terms_total": 0, "relations_kept": 0, "relations_total": 0}
    if not out["comparable"]:
        return out
    terms = _page_order(page_terms(page_text, 10), page_text)
    said = _grams(explanation)
    out["terms"] = [{"term": t, "covered": _covered(t, said)} for t in terms]
    clauses = _sentences(explanation)
    lang = page_lang or said_lang or "en"
    page_numbers = set(_NUMBER.findall(page_text))
    for fact in _facts(page_text, terms, lang):
        verdicts = [(v, c) for c in clauses for v in [_judge(fact, c, lang, page_numbers)] if v is not None]
        if verdicts:
            # Of the clauses that name the relation's terms, the one that retells its sentence
            # (most of its words); of two alike, one that keeps it.
            page = _grams(fact["sentence"])
            status, clause = max(verdicts, key=lambda vc: (sum(g in page for g in _grams(vc[1])), vc[0] == "kept"))
        else:
            status, clause = "missing", ""
        out["relations"].append({"terms": fact["terms"], "page_text": _shown(fact["sentence"]),
                                 "said_text": _shown(clause), "status": status,
                                 "page_numbers": fact["numbers"], "said_numbers": _NUMBER.findall(clause)})
    out["numbers_not_on_page"] = [n for n in dict.fromkeys(_NUMBER.findall(explanation)) if n not in page_numbers]
    out["off_page_words"] = _drifts(page_text, explanation)[:6]
    out["terms_covered"] = sum(t["covered"] for t in out["terms"])
    out["terms_total"] = len(out["terms"])
    out["relations_kept"] = sum(r["status"] == "kept" for r in out["relations"])
    out["relations_total"] = len(out["relations"])
    return out


def blind_spots(measured):
    """The page's sentences a retelling left out or changed, and the terms it did not cover: what
    a flashcard of blind spots asks for."""
    out = [r["page_text"] for r in measured["relations"] if r["status"] != "kept"]
    out += [f"「{t['term']}」" for t in measured["terms"] if not t["covered"]]
    return list(dict.fromkeys(out))
