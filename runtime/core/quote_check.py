"""Whether a quoted passage stands on the pages a citation names, and which page of a source
clearly says what an unquoted claim says.

A source is read as flows of words (matchtext): its running text from the first page to the
last, its notes, and each line of furniture on its own (page_body). A passage is found where its
words stand in a flow one after another, at word boundaries. "…" (or "..." or "[…]") leaves out
words, but never a negation or a number: "should … allow" is not "should not allow". A passage
may start on the page before the cited one or run on to the page after it, past the running
head, the page number and the notes between.

Word overlap never verifies an unquoted claim; it only tells whether another page holds the
claim so clearly that the citation names the wrong page (`clear_page`)."""

import bisect
import re
import threading
from collections import OrderedDict

from core import matchtext, page_body

QUOTE_LIMIT = 4000   # characters of a quoted passage that are compared
MIN_WORDS = 2        # a shorter passage (one word in quotation marks) is no quotation to check
PIECE_HITS = 64      # places of one piece of a passage that are tried
KEPT_READINGS = 8    # readings of the last sources checked, kept for the next check of the same pages
_ELLIPSIS = re.compile(r"\[\s*(?:…+|\.{3,}|(?:\.\s){2,}\.)\s*\]|…+|\.{3,}|(?:\.\s){2,}\.")

_NEGATIONS = frozenset(
    "not no never none nobody nothing nowhere neither nor cannot cant without dont doesnt didnt isnt arent "
    "wasnt werent wont wouldnt couldnt shouldnt hasnt havent hadnt mustnt neednt aint nicht kein keine keiner "
    "nie niemals ne pas non jamais aucun aucune rien ni sin nunca".split())
_NUMBER_WORDS = frozenset(
    "zero two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen "
    "seventeen eighteen nineteen twenty thirty forty fifty sixty seventy eighty ninety hundred thousand million "
    "billion trillion percent twice thrice half quarter first second third".split())
_CJK_NEGATION = re.compile(r"[不没沒無无未非否莫勿毋别別]|ない|なかっ|ません")
_CJK_NUMBER = re.compile(r"[〇零一二三四五六七八九十百千万萬亿億两兩]{2,}|[十百千万萬亿億]|百分之")

# Claims: words of three letters or more that say something, numbers, and CJK character pairs.
_CLAIM_STOP = frozenset(
    "the and for are was were but not with that this these those from into onto also its their has have had "
    "been which who whom what when where how than then there here such says said shows show notes note argues "
    "argue writes according about can may might will would should page source sources cited cite see".split())
CLAIM_TERMS = 40       # terms of a claim that are looked up
CLAIM_MIN_TERMS = 5    # a claim with fewer words than this is never moved to another page
CLEAR_SHARE = 0.8      # share of a claim's terms one stretch of another page must hold
CITED_AT_MOST = 0.3    # ... while no stretch of the cited pages holds more than this share
SECOND_AT_MOST = 0.6   # ... and no third page comes near
SHARES_WORDS = 0.34    # share of the terms the cited pages hold for a claim to share its words
_SENTENCE_END = re.compile(r"[。！？!?；;]|\.(?=\s|$)")


def pieces(quote):
    """The word lists of a passage's pieces between its ellipses."""
    out = []
    for part in _ELLIPSIS.split((quote or "")[:QUOTE_LIMIT]):
        units = matchtext.words(matchtext.fold(part))
        if units:
            out.append(units)
    return out


def checkable(parts):
    """Whether a passage says enough to be checked: two words, or four CJK characters."""
    latin = sum(1 for p in parts for u in p if not matchtext.is_cjk(u))
    cjk = sum(1 for p in parts for u in p if matchtext.is_cjk(u))
    return latin + cjk / 2 >= MIN_WORDS


class Flow:
    """Words in reading order, each with the page it stands on."""

    def __init__(self):
        self.units, self.pages = [], []

    def add(self, units, seq):
        self.units += units
        self.pages += [seq] * len(units)

    def seal(self):
        self.text = " " + " ".join(self.units) + " "
        self.starts, at = [], 1
        for u in self.units:
            self.starts.append(at)
            at += len(u) + 1
        return self

    def find_all(self, units, after=0, limit=PIECE_HITS):
        """Word positions where `units` stand, from word `after` on."""
        needle = " " + " ".join(units) + " "
        pos = self.starts[after] - 1 if after < len(self.starts) else len(self.text)
        out = []
        while len(out) < limit:
            i = self.text.find(needle, pos)
            if i < 0:
                break
            out.append(bisect.bisect_left(self.starts, i + 1))
            pos = i + 1
        return out


def _page_units(lines):
    return matchtext.words(matchtext.fold("\n".join(lines)))


def _ends_hyphenated(lines):
    last = lines[-1].rstrip() if lines else ""
    return len(last) > 1 and last[-1] in "-\u2010" and last[-2].isalpha()


class Reading:
    """A source read for quotations and claims (built once per check)."""

    def __init__(self, source, sheets=False):
        self.source = source
        self.parts = page_body.split_pages(source.pages, sheets)
        self.body, self.plain, self.notes = Flow(), Flow(), Flow()
        self.lines = []  # furniture, one flow a line
        previous = None
        for page, parts in zip(source.pages, self.parts):
            body_units = _page_units(parts.body)
            plain_units = body_units[:] if parts.plain is parts.body else _page_units(parts.plain)
            for flow, lines, units in ((self.body, parts.body, body_units), (self.plain, parts.plain, plain_units)):
                # A word hyphenated across the page break is one word, on the page it starts on.
                if previous and units and flow.units and _ends_hyphenated(previous) and units[0][:1].islower():
                    flow.units[-1] += units.pop(0)
                flow.add(units, page.seq)
            previous = parts.body or previous
            self.notes.add(_page_units(parts.notes), page.seq)
            for line in parts.furniture:
                self.lines.append(_line_flow(line, page.seq))
        self.body.seal()
        self.plain.seal()
        self.notes.seal()
        self._sentences = None

    def flows(self):
        return [self.plain, self.body, self.notes] + self.lines

    # ---- quotations

    def find(self, parts, seqs=None):
        """(first page, last page) of a place where the passage stands and that overlaps the
        pages `seqs` (a passage may start on the page before them or run on to the page after);
        anywhere when `seqs` is None. Else ("dropped", word) when the passage stands there only by
        leaving out a negation or a number, or None."""
        dropped = None
        for flow in self.flows():
            for start, end, skipped in _places(flow, parts):
                first, last = flow.pages[start], flow.pages[end - 1]
                if seqs is not None and not _overlaps(first, last, seqs):
                    continue
                word = _changes_sense(skipped)
                if word is None:
                    return first, last
                dropped = dropped or word
        return ("dropped", dropped) if dropped else None

    # ---- claims

    def _stretches(self):
        """Per page, the word sets of each sentence and each two sentences together (running
        text and notes), for finding which page says a claim."""
        if self._sentences is None:
            self._sentences = {}
            for page, parts in zip(self.source.pages, self.parts):
                text = "\n".join(parts.body + parts.notes)
                sentences = [s for s in _SENTENCE_END.split(matchtext.fold(text)) if s.strip()]
                sets = [_unit_set(s) for s in sentences]
                self._sentences[page.seq] = sets + [a | b for a, b in zip(sets, sets[1:])]
        return self._sentences

    def share(self, terms, seqs):
        """The largest share of a claim's terms one stretch of these pages holds."""
        stretches = self._stretches()
        return max((_share(terms, s) for q in seqs for s in stretches.get(q, [])), default=0.0)

    def page_share(self, terms, seqs):
        """The share of a claim's terms these pages hold anywhere in their running text."""
        stretches = self._stretches()
        whole = set()
        for q in seqs:
            for s in stretches.get(q, []):
                whole |= s
        return _share(terms, whole) if terms else 0.0

    def clear_page(self, terms, seqs):
        """The page (seq) outside `seqs` that clearly says the claim while the cited pages do
        not, or None."""
        if sum(1 for t in terms if not t.isdigit()) < CLAIM_MIN_TERMS:
            return None
        if self.share(terms, seqs) > CITED_AT_MOST:
            return None
        shares = sorted(((self.share(terms, [p.seq]), p.seq) for p in self.source.pages if p.seq not in seqs),
                        reverse=True)
        if not shares or shares[0][0] < CLEAR_SHARE:
            return None
        if len(shares) > 1 and shares[1][0] > SECOND_AT_MOST:
            return None
        return shares[0][1]


_kept, _kept_lock = OrderedDict(), threading.Lock()


def reading(source, sheets=False):
    """The Reading of a source, the same as a new one: a reading is made from the pages' numbers
    and texts alone, so one made for the same pages is kept for the next check (a process that
    checks many texts against one library reads each source once)."""
    key = (bool(sheets), tuple((p.seq, p.text) for p in source.pages))
    with _kept_lock:
        kept = _kept.get(key)
        if kept is not None:
            _kept.move_to_end(key)
            return kept
    made = Reading(source, sheets)
    with _kept_lock:
        _kept[key] = made
        while len(_kept) > KEPT_READINGS:
            _kept.popitem(last=False)
    return made


def _line_flow(line, seq):
    flow = Flow()
    flow.add(_page_units([line]), seq)
    return flow.seal()


def _overlaps(first, last, seqs):
    lo, hi = min(seqs), max(seqs)
    if last < lo or first > hi:
        return False
    # Only the pages next to the cited ones may hold the rest of the passage.
    return first >= lo - 1 and last <= hi + 1


def _places(flow, parts):
    """(start, end, skipped word lists) of every place the pieces stand in order."""
    if not flow.units:
        return
    for start in flow.find_all(parts[0]):
        yield from _rest(flow, parts, 1, start, start + len(parts[0]), [])


def _rest(flow, parts, n, start, at, skipped):
    if n == len(parts):
        yield start, at, skipped
        return
    for i in flow.find_all(parts[n], after=at, limit=8):
        yield from _rest(flow, parts, n + 1, start, i + len(parts[n]), skipped + [flow.units[at:i]])


def _changes_sense(skipped):
    """The first negation or number among the words an ellipsis leaves out, or None."""
    for units in skipped:
        cjk = "".join(u for u in units if matchtext.is_cjk(u))
        m = _CJK_NEGATION.search(cjk) or _CJK_NUMBER.search(cjk)
        if m:
            return m.group(0)
        for u in units:
            if u in _NEGATIONS or u in _NUMBER_WORDS or any(c.isdigit() for c in u):
                return u
    return None


def claim_terms(claim):
    """The words a claim is recognised by: Latin words of three letters or more (their stems, so
    that "weighs" finds "weighted"), numbers, and each two characters of CJK."""
    terms = []
    text = matchtext.fold(claim)
    runs = re.findall(rf"[{matchtext.CJK_RANGES}]+|[^\W\d_{matchtext.CJK_RANGES}]+|\d{{2,}}", text)
    for w in runs:
        if matchtext.is_cjk(w[0]):
            grams = [w[i:i + 2] for i in range(len(w) - 1)]
        elif w.isdigit():
            grams = [w]
        elif len(w) >= 3 and w not in _CLAIM_STOP:
            grams = [w[:-2] if len(w) > 6 else w[:-1] if len(w) > 4 and w.endswith("s") else w]
        else:
            grams = []
        terms += [g for g in grams if g not in terms]
        if len(terms) >= CLAIM_TERMS:
            return terms[:CLAIM_TERMS]
    return terms


def _unit_set(text):
    """What a stretch of folded text holds: its words and its CJK character pairs."""
    units = matchtext.words(text)
    out = set(u for u in units if not matchtext.is_cjk(u))
    cjk = re.findall(rf"[{matchtext.CJK_RANGES}]+", text.replace(" ", ""))
    for run in cjk:
        out.update(run[i:i + 2] for i in range(len(run) - 1))
    return frozenset(out)


def _holds(term, units):
    if matchtext.is_cjk(term[0]) or term.isdigit():
        return term in units
    return term in units or any(u.startswith(term) for u in units)


def _share(terms, units):
    return sum(1 for t in terms if _holds(t, units)) / len(terms) if terms else 0.0
