"""What local rules can measure of a learner's retelling of a page, with no model to judge it:
which of the page's terms it covers, and which of the page's relations (two terms in one
sentence, a number, a negation, a "more"/"less") it keeps, in the page's order; words of the
retelling the page does not use. Each clause of the retelling is matched to the sentence of the
page it retells before anything is judged, so a relation is judged only by what retells it. A
retelling in another language than the page (told by its words, not its script) is not
compared at all. The rules give no score: they cannot tell understanding from words."""

import difflib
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
# A closing bracket or quotation mark after the mark goes with the sentence it ends.
_SENTENCE_END = re.compile(r"(?<=[。！？；])|(?<=[.!?;])\s+|(?<=[.!?;][\])\"”’」』])\s+|\n+")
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


_CLAUSE_MARK = re.compile(r"[，,；;：:、（）()\[\]【】]\s*")
_ALIGNED = 0.5      # share of a retelling clause's words on a page clause for it to retell that clause


def _clauses(sentence):
    """(start, end) of the clauses of a sentence: its stretches between commas, semicolons and
    colons, each holding a letter."""
    out, at = [], 0
    for m in _CLAUSE_MARK.finditer(sentence):
        if re.search(r"[^\W\d_]", sentence[at:m.start()]):
            out.append((at, m.start()))
        at = m.end()
    if re.search(r"[^\W\d_]", sentence[at:]):
        out.append((at, len(sentence)))
    return out


def _clause_words(folded):
    """What a clause says, as alignment compares it: two-character grams of its CJK stretches (none
    holding a joining character) and the first four letters of its words."""
    out = set()
    for run in _CJK.findall(folded):
        out |= {run[i:i + 2] for i in range(len(run) - 1) if not any(c in _JOINERS for c in run[i:i + 2])}
    for w in _WORD.findall(_CJK_ANY.sub(" ", folded)) + re.findall(r"(?<![^\W\d_])[^\W\d_]{3}(?![^\W\d_])", folded):
        if w not in _STOP:
            out.add(w[:4])
    return out


class _Sentence:
    """A sentence of the page or of the retelling, folded, with its clauses."""

    def __init__(self, text, index):
        self.text, self.index = text, index
        self.folded = redaction.fold(text)
        self.clauses = [(a, b, _clause_words(self.folded[a:b])) for a, b in _clauses(text)]
        self.words = set().union(*(w for _, _, w in self.clauses)) if self.clauses else set()


def _best_sentence(words, page):
    """The page sentence holding most of `words` (at least half of them, and two), or None."""
    best, score = None, 0.0
    for p in page:
        shared = len(words & p.words)
        share = shared / len(words) if words else 0.0
        if shared >= 2 and share >= _ALIGNED and share > score:
            best, score = p, share
    return best


def _align(page, said):
    """Each clause of the retelling matched to the sentence of the page it retells: the sentence
    its whole sentence retells, else (a sentence that joins several of the page's) the one
    holding most of the clause's own words; there, the clauses it says most of (two words and
    half of theirs at least), else the one it shares most with. Answers {page sentence: [(page clauses,
    retelling sentence, retelling clause), …]} and the retelling clauses matched to nothing."""
    aligned, loose = {}, set()
    for s in said:
        whole = _best_sentence(s.words, page)
        for ci, (_, _, words) in enumerate(s.clauses):
            own = _best_sentence(words, page)
            best = own
            if whole is not None and len(words & whole.words) >= min(2, len(words)) and \
                    (own is None or len(words & whole.words) >= len(words & own.words)):
                best = whole
            if best is None or not words:
                loose.add((s.index, ci))
                continue
            # The page's clauses it retells: those it says most of, else the one it shares most with.
            overlaps = [(len(words & w), len(words & w) / len(w) if w else 0.0) for _, _, w in best.clauses]
            clauses = tuple(i for i, (n, cover) in enumerate(overlaps) if n >= 2 and cover >= _ALIGNED) or \
                (max(range(len(overlaps)), key=lambda i: overlaps[i]),)
            aligned.setdefault(best.index, []).append((clauses, s.index, ci))
    return aligned, loose


def _facts(page, terms, lang):
    """The page's relations in page order: each sentence's consecutive pairs of terms, or one
    term with the sentence's numbers, negation or "more"/"less" when it holds only one."""
    out = []
    for sentence in page:
        folded = sentence.folded
        placed = sorted((at, t) for t in terms for at in [_term_at(t, folded)] if at >= 0)
        names = []
        for _, t in placed:
            if t not in names:
                names.append(t)
        numbers = _NUMBER.findall(sentence.text)
        if len(names) >= 2:
            pairs = [[a, b] for a, b in zip(names, names[1:])]
        elif names and (numbers or _negations(lang, folded) or _poles(folded)):
            pairs = [names]
        else:
            continue
        for pair in pairs:
            out.append({"terms": pair, "sentence": sentence, "numbers": numbers})
            if len(out) >= _RELATIONS:
                return out
    return out


def _changed(page_clause, said_clause, lang):
    """What differs between a page clause and the retelling's clause that retells it: "reversed"
    (a word of opposite sense), "negation_changed", or None."""
    poles = _poles(page_clause)
    here = {word for word, _ in _poles(said_clause)}
    if any(other in here and word not in here for word, other in poles):
        return "reversed"
    if _negations(lang, said_clause) % 2 != _negations(lang, page_clause) % 2:
        return "negation_changed"
    return None


_ORDER = ("reversed", "negation_changed", "number_changed", "order_changed")


def _worst(verdicts):
    found = [v for v in verdicts if v]
    return min(found, key=_ORDER.index) if found else None


class _Retold:
    """What the retelling says of one page sentence: its clauses aligned to the sentence's clauses
    (`pairs`: page clauses, retelling sentence, retelling clause), joined in the retelling's order,
    and the worst of what changed between each aligned pair."""

    def __init__(self, sentence, pairs, said, lang, page_numbers):
        self.sentence = sentence
        spans = sorted({(si, ci) for _, si, ci in pairs})
        self.text = "，".join(said[si].text[said[si].clauses[ci][0]:said[si].clauses[ci][1]].strip()
                             for si, ci in spans)
        self.folded = redaction.fold(self.text)
        self.changes = []
        for page_clauses, si, ci in pairs:
            spans = [sentence.clauses[i][:2] for i in page_clauses]
            sa, sb, _ = said[si].clauses[ci]
            verdict = _changed("，".join(sentence.folded[a:b] for a, b in spans), said[si].folded[sa:sb], lang)
            if verdict:
                self.changes.append((verdict, "，".join(sentence.text[a:b] for a, b in spans), said[si].text[sa:sb]))
        # A number the page has nowhere, said where the page's sentence has its own that the
        # retelling leaves out: the number was changed.
        said_numbers = set(_NUMBER.findall(self.text))
        numbers = set(_NUMBER.findall(sentence.text))
        if numbers and said_numbers - page_numbers and numbers - said_numbers:
            self.changes.append(("number_changed", sentence.text, self.text))
        self.verdict = _worst(v for v, _, _ in self.changes)

    def places(self, terms):
        """Where the retold text names each term, or None when it does not name them all."""
        at = [_term_at(t, self.folded) for t in terms]
        return at if all(a >= 0 for a in at) else None


def _shared_words(page_clause, said_clause):
    """The longest stretches a page clause and the retelling's clause have in common (two at
    most, in the page's order; words of an alphabet whole, without little words at their
    ends): what a changed sentence is about."""
    a, b = redaction.fold(page_clause), redaction.fold(said_clause)
    pieces = []
    for m in difflib.SequenceMatcher(None, a, b, autojunk=False).get_matching_blocks():
        start, end = m.a, m.a + m.size
        # A word of an alphabet cut by the match is left out, not shown in part.
        while start < end and start > 0 and a[start - 1].isalpha() and not _CJK_ANY.match(a[start - 1]) \
                and a[start].isalpha():
            start += 1
        while end > start and end < len(a) and a[end].isalpha() and not _CJK_ANY.match(a[end]) and a[end - 1].isalpha():
            end -= 1
        words = page_clause[start:end].split()
        while words and words[0].lower() in _STOP:
            words.pop(0)
        while words and words[-1].lower() in _STOP:
            words.pop()
        piece = " ".join(words).strip("，,。.；;：:、（）() ")
        if len(piece) >= 2 and re.search(r"[^\W\d_]", piece):
            pieces.append((start, piece))
    pieces = sorted(sorted(pieces, key=lambda p: -len(p[1]))[:2])
    return [p for _, p in pieces]


def _shown(text):
    text = " ".join(text.split())
    return text if len(text) <= _SHOWN else text[:_SHOWN] + "…"


def _page_order(terms, page_text):
    folded = redaction.fold(page_text)
    place = {t: _term_at(t, folded) for t in terms}
    return sorted(terms, key=lambda t: (place[t] if place[t] >= 0 else len(folded), terms.index(t)))


_EXTRA = 6  # sentences retold that none of the page's relations shows, at most


def _relations(page_text, explanation, terms, lang):
    """The page's relations as the retelling holds them. Each clause of the retelling is first
    matched to the clause of the page it retells; a relation is judged (opposites, negations,
    numbers, then the order of its terms) only by what retells its own sentence, so that a
    clause retelling another sentence never counts against it. A clause that retells no clause
    of the page but names a relation's terms says only their order. A sentence retold that no
    relation of it shows is named by the words it shares with the retelling."""
    page = [_Sentence(t, i) for i, t in enumerate(_sentences(page_text))]
    said = [_Sentence(t, i) for i, t in enumerate(_sentences(explanation))]
    aligned, loose = _align(page, said)
    page_numbers = set(_NUMBER.findall(page_text))
    retold = {pi: _Retold(page[pi], sorted(ps), said, lang, page_numbers) for pi, ps in aligned.items()}
    out, shown = [], set()
    for fact in _facts(page, terms, lang):
        sentence = fact["sentence"]
        r = retold.get(sentence.index)
        at = r.places(fact["terms"]) if r is not None else None
        if at is not None:
            status = r.verdict or ("order_changed" if len(at) == 2 and at[1] < at[0] else "kept")
            clause = r.text
            shown.add(sentence.index)
        else:
            status, clause, best = "missing", "", -1
            page_grams = _grams(sentence.text)
            for si, ci in sorted(loose):
                a, b, _ = said[si].clauses[ci]
                text = said[si].text[a:b].strip()
                places = [_term_at(t, said[si].folded[a:b]) for t in fact["terms"]]
                if any(p < 0 for p in places):
                    continue
                share = sum(g in page_grams for g in _grams(text))
                if share > best:
                    best, clause = share, text
                    status = "order_changed" if len(places) == 2 and places[1] < places[0] else "kept"
        out.append((sentence.index, {"terms": fact["terms"], "page_text": _shown(sentence.text),
                                     "said_text": _shown(clause), "status": status, "page_numbers": fact["numbers"],
                                     "said_numbers": _NUMBER.findall(clause)}))
    # Sentences retold that no relation above shows: a change first, then what was kept.
    rest = sorted((pi for pi in retold if pi not in shown), key=lambda pi: (retold[pi].verdict is None, pi))
    for pi in rest[:_EXTRA]:
        r = retold[pi]
        if r.verdict is not None:
            status, page_clause, said_clause = next(c for c in r.changes if c[0] == r.verdict)
        else:
            status, page_clause, said_clause = "kept", r.sentence.text, r.text
        terms = [t if len(t) <= _CLAUSE_SHOWN else t[:_CLAUSE_SHOWN] + "…" for t in _shared_words(page_clause, said_clause)]
        out.append((pi, {"terms": terms or [_shown(page_clause)], "page_text": _shown(r.sentence.text),
                         "said_text": _shown(r.text), "status": status,
                         "page_numbers": _NUMBER.findall(r.sentence.text), "said_numbers": _NUMBER.findall(r.text)}))
    out.sort(key=lambda x: x[0])
    return [rel for _, rel in out]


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
    lang = page_lang or said_lang or "en"
    out["relations"] = _relations(page_text, explanation, terms, lang)
    page_numbers = set(_NUMBER.findall(page_text))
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
