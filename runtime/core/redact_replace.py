"""Replacing the dictionary's texts by their tokens (Redactor): the numbered forms of each entry
kept in the project's database (FormBook), the stand-ins and probes of the replaced texts that
the leak check reads in their place, Markdown lines, and a name split between two texts (a
line, page or cell break) found and replaced whole.
"""

import collections
import os
import re
import unicodedata

from core import redact_child
from core.redact_residual import readers
from core.redact_tokens import form_token
from core.redact_reading import (_above_bmp, _as_scanned, clean_controls, _scan_copy, _word_letter)
from core.redact_match import _MARKERS, Matcher

class FormBook:
    """The forms in which an entry's text was met (an alias, other spacing, case or line breaks),
    numbered per entry and kept in the project's database, so that restoring gives back exactly
    what a token replaced. Form numbers never change once given."""

    def __init__(self, conn, case_id):
        self.conn = conn
        self.numbers = {entry_id: {text: no for no, text in forms.items()}
                        for entry_id, forms in load_forms(conn, case_id).items()}

    def number(self, entry, form):
        known = self.numbers.setdefault(entry.id, {})
        if form in known:
            return known[form]
        # One short write per new form: a concurrent export numbering the same entry waits.
        self.conn.execute("BEGIN IMMEDIATE")
        try:
            row = self.conn.execute("SELECT form_no FROM case_redaction_forms WHERE entry_id = ? AND form_text = ?",
                                    (entry.id, form)).fetchone()
            if row is None:
                no = self.conn.execute("SELECT COALESCE(MAX(form_no), 0) + 1 FROM case_redaction_forms"
                                       " WHERE entry_id = ?", (entry.id,)).fetchone()[0]
                self.conn.execute("INSERT INTO case_redaction_forms (entry_id, form_no, form_text) VALUES (?, ?, ?)",
                                  (entry.id, no, form))
            else:
                no = row[0]
            self.conn.execute("COMMIT")
        except BaseException:
            self.conn.execute("ROLLBACK")
            raise
        known[form] = no
        return no


def load_forms(conn, case_id):
    """{entry id: {form number: form text}} of the project; empty when no export made any."""
    out = {}
    for entry_id, no, text in conn.execute(
            "SELECT f.entry_id, f.form_no, f.form_text FROM case_redaction_forms f"
            " JOIN case_redaction_entries e ON e.id = f.entry_id WHERE e.case_id = ?", (case_id,)):
        out.setdefault(entry_id, {})[no] = text
    return out


_JOIN = "\ufffc"
# What stands for a written token in a stand-in (Redacted): a character that no cleaned text
# holds (clean_controls takes it out), that no gap is, and at which a number, an address or a
# staff number ends as at a token's bracket.
_MASK = "\uffff"


class _Joined:
    """The stand-ins and probes of texts replaced in one pass, from `joined`: the texts and their
    stand-ins as the pass gave them, joined by U+FFFC (see Redacted)."""

    @property
    def stand_ins(self):
        if self._stand_ins is None:
            self._stand_ins = self.joined[1].split(_JOIN) if self.joined is not None else list(self)
        return self._stand_ins

    @property
    def probes(self):
        if self._probes is None:
            self._probes = self.joined_text(2).split(_JOIN) if self.joined is not None else self.stand_ins
        return self._probes

    def joined_text(self, kind):
        """The texts (kind 0), their stand-ins (1) or their probes (2), joined by U+FFFC."""
        if kind == 2 and len(self.joined) == 2:
            self.joined = (*self.joined, _INNER_RE.sub(_MASK, self.joined[1]))
        return self.joined[kind]


class Redacted(_Joined, list):
    """Texts as Redactor.many gives them back, with `stand_ins`: for each, the text with every
    token that the pattern's one pass wrote replaced by U+FFFF, or the text itself. A stand-in
    holds every number, address and staff number that its text holds (none can take in part of
    a token, and U+FFFF borders them as a bracket does), and the pattern finds a match in it
    wherever one is left in the text with the tokens set aside, as no match takes in part of a
    token then. The leak check reads stand-ins in place of what was written, which is shorter
    by the tokens (see Matcher.left_in). `joined`: the texts and their stand-ins as the one pass
    gave them, joined by U+FFFC; the lists of stand-ins and probes are made from them when asked
    for, and joined_text gives them whole."""

    def __init__(self, texts, stand_ins=None, probes=None, joined=None):
        super().__init__(texts)
        self._stand_ins, self._probes, self.joined = stand_ins, probes, joined


class OnePass(_Joined):
    """Texts replaced in one pass (Redactor.page), kept joined: a sequence whose list of texts
    is made when first asked for, as a Markdown export never needs it."""

    def __init__(self, joined):
        self.joined, self._stand_ins, self._probes, self._texts = joined, None, None, None

    @property
    def texts(self):
        if self._texts is None:
            self._texts = self.joined[0].split(_JOIN)
        return self._texts

    def __iter__(self):
        return iter(self.texts)

    def __len__(self):
        return len(self.texts)

    def __getitem__(self, i):
        return self.texts[i]

    def __eq__(self, other):
        return self.texts == (other.texts if isinstance(other, OnePass) else other)

    __hash__ = None


# From the first to the last U+FFFF of a text of a stand-in joined by many: what lies between two
# tokens that the pattern's one pass wrote holds no match (the pass found none beginning there,
# and the pattern looks neither behind nor ahead), so its probe keeps one U+FFFF in its place.
_INNER_RE = re.compile(_MASK + "[^" + _JOIN + "]*" + _MASK)


def stand_ins(texts):
    """The stand-ins of texts (Redacted), or the texts themselves."""
    return getattr(texts, "stand_ins", texts)


def probes(texts):
    """The probes of texts (Redacted): each stand-in with what lies between its first and its
    last U+FFFF left out, which the pattern searches in its place (Matcher.left_in); or the
    texts themselves."""
    return getattr(texts, "probes", texts)


def markdown_lines(texts, kind=0):
    """The lines that write texts one after another in Markdown, each followed by a blank line:
    the texts (kind 0), their stand-ins (1) or their probes (2). Texts replaced in one pass are
    written as one line, their joins as the blank lines between them."""
    if getattr(texts, "joined", None) is not None:
        return [texts.joined_text(kind).replace(_JOIN, "\n\n"), ""]
    out = []
    for t in (list, stand_ins, probes)[kind](texts):
        out += [t, ""]
    return out


class Redactor:
    """Replaces every enabled text and alias by its entry's token in one left-to-right pass
    (Matcher): at each place the longest text wins, and what was written is never looked at
    again. Control characters are cleaned first, so that nothing after the replacing can join
    the parts of a name. With a FormBook, a form other than the entry's own text gets the token
    of its form number; without one (the MCP answers), every form gets the entry's token."""

    def __init__(self, entries, forms=None):
        self.enabled = [e for e in entries if e.enabled]
        ordered = sorted(self.enabled, key=lambda e: e.id)
        self.matcher = Matcher([(t, e) for e in ordered for t in e.texts()],
                               [(t, e) for e in ordered if e.category == "person" for t in e.texts()])
        self.forms = forms
        self.replacements = 0
        self.one_pass = 0  # texts replaced in one pass with others (many), which have stand-ins
        self.tokens_used = set()
        # Replacements counted by the token written: a token names one entry (the project's
        # tokens are unique), and counting the same few objects is quicker than counting as many
        # new strings; a page's are counted while they are at hand.
        self._counted = collections.Counter()
        self._entry_of = {}  # token written: its entry
        self._token_of = {}  # form as met: the token written for it
        # Forms that the matcher takes wherever the pattern finds them: no Latin letter at
        # either end (so no neighbour can glue them into a word), no emphasis marker inside.
        self._anywhere = {}

    @property
    def hits(self):
        """{entry id: replacements counted}."""
        out = {}
        for token, n in self._counted.items():
            entry_id = self._entry_of[token].id
            out[entry_id] = out.get(entry_id, 0) + n
        return out

    def _token(self, form, entry):
        no = 0 if self.forms is None or form == entry.original_text else self.forms.number(entry, form)
        token = self._token_of[form] = form_token(entry.token, no)
        self._entry_of[token] = entry
        if not _word_letter(form[0]) and not _word_letter(form[-1]) and \
                not any(c in form for c in _MARKERS):
            self._anywhere[form] = token
        self.tokens_used.add(entry.token)
        return token

    def _at_once(self, text, count, scanned=False, pattern=None):
        """(the text replaced by the pattern's own split, its stand-in: the same with every token
        written by the split as U+FFFF), or None where a match needs a look at its neighbours (a
        form not yet met, a Latin-letter edge, emphasis, an e-mail address, a character the scan
        copy changes, a place where a text of the kind set apart or a shape of a name may stand):
        most texts of a long export take this way, which does the per-match work in the engine
        instead of in Python. `scanned`: the text is known to be its scan copy and its shape copy
        (_as_scanned); `pattern`: the one to split it with, known to read it as the fast pattern
        does (_Reading.pattern_for)."""
        matcher = self.matcher
        if matcher._persons and "@" in text:
            return None
        if not scanned and _scan_copy(text) is not text:
            return None
        if matcher._hidden(text, text):
            return None
        pieces = (pattern or matcher._fast.pattern_for(text)).split(text)
        forms = pieces[1::2]
        try:
            tokens = list(map(self._anywhere.__getitem__, forms))
        except KeyError:
            return None
        if count:
            self._counted.update(tokens)
            self.replacements += len(forms)
        rest = pieces[0::2]
        pieces[1::2] = tokens
        return "".join(pieces), _MASK.join(rest)

    def many(self, texts, count=True):
        """[self(t) for t in texts] as a Redacted list, with one pass of the pattern over them
        all where every match can be taken at once (see _at_once): the blocks of a page. They
        are joined by U+FFFC, which no match can cross, as no dictionary text holds it and no
        gap is it."""
        out = self.page(texts, count)
        return Redacted(out.texts, joined=out.joined) if isinstance(out, OnePass) else out

    def page(self, texts, count=True):
        """many(texts), as a OnePass where the pass took them all."""
        matcher = self.matcher
        if len(texts) > 1 and matcher:
            try:
                joined = _JOIN.join(texts)
            except TypeError:  # a text that is None
                joined = _JOIN.join(t or "" for t in texts)
            # No text holds the joining character, and all are composed (else each is composed
            # on its own, below).
            if joined.count(_JOIN) == len(texts) - 1 and (joined.isascii() or unicodedata.is_normalized("NFC", joined)):
                fast = matcher._fast
                if fast.gapless is not None and "<" not in joined and not _above_bmp(joined) and \
                        fast.clean.search(joined) is None:
                    # One search tells that the texts are as scanned and read alike without gaps.
                    quick = self._at_once(joined, count, scanned=True, pattern=fast.gapless)
                elif _as_scanned(joined):
                    quick = self._at_once(joined, count, scanned=True)
                else:
                    quick = self._at_once(clean_controls(joined), count)
                if quick is not None:
                    self.one_pass += len(texts)
                    return OnePass(quick)
        out = [self(t, count) for t in texts]
        return Redacted(out, out)

    def __call__(self, text, count=True):
        """The text with its matches replaced; `count` False leaves them out of the counts (a
        file name made from a title already counted)."""
        text = clean_controls(text)
        if not self.matcher:
            return text
        quick = self._at_once(text, count)
        if quick is not None:
            return quick[0]
        found = self.matcher.finditer(text)
        if not found:
            return text
        out, pos = [], 0
        token_of, counted = self._token_of, self._counted
        for start, end, entry in found:
            form = text[start:end]
            out.append(text[pos:start])
            # A form always reads as the same entry, so its token is made once.
            token = token_of[form] if form in token_of else self._token(form, entry)
            out.append(token)
            pos = end
            if count:
                counted[token] += 1
        if count:
            self.replacements += len(found)
        out.append(text[pos:])
        return "".join(out)

    def leaks(self, text):
        """Whether an enabled text or alias still stands in `text`, tokens set aside."""
        return bool(self.matcher.left_in(text))

    def _piece(self, piece, entry, count):
        token = self._token_of[piece] if piece in self._token_of else self._token(piece, entry)
        if count:
            self._counted[token] += 1
            self.replacements += 1
        return token

    def joined(self, text, before=None, after=None, count=True):
        """The text replaced as self(text), and where a name runs on from the end of the text
        `before` into its start, or from its end into the start of `after` (a page or paragraph
        break inside "Wei-Ming ‖ Zhang"), its half replaced by the entry's token as well."""
        text = clean_controls(text)
        head = junction(self.matcher, clean_controls(before), text) if before else None
        tail = junction(self.matcher, text, clean_controls(after)) if after else None
        if head is None and tail is None:
            return self(text, count)
        return rejoin_halves(text, head, tail, lambda t: self(t, count), lambda p, e: self._piece(p, e, count))

    def document(self, parts):
        """[(heading, replaced texts)] of a document's [(heading, texts)] (its pages): each page
        as page() replaces it, and a name split between two texts that follow each other, on a
        page or across a page break, replaced in both (joined)."""
        if not self.matcher:
            return [(heading, self.page(texts)) for heading, texts in parts]
        ends, starts = self.matcher.join_chars
        # Most documents hold no text that ends with a character a name may run on from.
        last = {t[-1] for _, texts in parts for t in texts if t}
        if last.isdisjoint(ends) and not any(c.isspace() for c in last):
            return [(heading, self.page(texts)) for heading, texts in parts]
        flat = [(i, j) for i, (_, texts) in enumerate(parts) for j, t in enumerate(texts) if t]
        text_at = [parts[i][1][j] for i, j in flat]
        split = set()  # n: a name runs on from the n-th text into the next
        if len(flat) > 1:
            for n in range(len(flat) - 1):
                # Most texts end with a character no text has before another (a stop): one look.
                last = text_at[n][-1]
                if last not in ends and not (last.isspace() and text_at[n].rstrip()[-1:] in ends):
                    continue
                after = text_at[n + 1]
                if (after[0] in starts or after.lstrip(" \t\r\n*_~")[:1] in starts) and \
                        junction(self.matcher, clean_controls(text_at[n]), clean_controls(after)):
                    split.add(n)
        if not split:
            return [(heading, self.page(texts)) for heading, texts in parts]
        place = {at: n for n, at in enumerate(flat)}
        touched = {flat[n][0] for n in split} | {flat[n + 1][0] for n in split}
        out = []
        for i, (heading, texts) in enumerate(parts):
            if i not in touched:
                out.append((heading, self.page(texts)))
                continue
            replaced = []
            for j, t in enumerate(texts):
                n = place.get((i, j))
                before = text_at[n - 1] if n is not None and n - 1 in split else None
                after = text_at[n + 1] if n is not None and n in split else None
                replaced.append(self.joined(t, before, after) if before or after else self(t))
            out.append((heading, Redacted(replaced, replaced)))
        return out


    def documents(self, bodies, count=None):
        """[self.document(parts) for parts in bodies], the documents read in runs by `count`
        processes at once (readers(): one per core), this one reading the first run and a child
        of its own each other one; the same texts, tokens, form numbers and counts. A child
        numbers no form: at the first document that holds a form the project's form book does
        not know yet, it stops, and this process reads the rest of its run after its own, so
        that new forms are numbered in the order the documents give them."""
        count = min(count or readers(), len(bodies))
        if count < 2 or not self.matcher or not hasattr(os, "fork") or \
                (self.forms is not None and not isinstance(getattr(self.forms, "numbers", None), dict)):
            return [self.document(parts) for parts in bodies]
        bounds = _shares(bodies, count)
        children = []
        try:
            for lo, hi in zip(bounds[1:-1], bounds[2:]):
                children.append((lo, hi, self._fork(bodies, lo, hi) if hi > lo else None))
            out = [self.document(parts) for parts in bodies[:bounds[1]]]
            for n, (lo, hi, child) in enumerate(children):
                done = self._take(child)
                children[n] = (lo, hi, None)
                out += done
                out += [self.document(parts) for parts in bodies[lo + len(done):hi]]
            return out
        finally:
            for _, _, child in children:
                if child is not None:
                    child.discard()

    def _fork(self, bodies, lo, hi):
        """A child (redact_child) that reads bodies[lo:hi] (documents), or None."""
        return redact_child.start_value(lambda: self._read_run(bodies[lo:hi]))

    def _read_run(self, bodies):
        """In a child: (the documents read before the first that holds a form not yet numbered,
        what they added to the counts and to what is known of the forms met)."""
        if self.forms is not None:
            self.forms = _KnownForms(self.forms.numbers)
        self.replacements = self.one_pass = 0
        self._counted, self.tokens_used = collections.Counter(), set()
        done = []
        for parts in bodies:
            kept = (self.replacements, self.one_pass, collections.Counter(self._counted), set(self.tokens_used),
                    dict(self._entry_of), dict(self._token_of), dict(self._anywhere))
            try:
                done.append(self.document(parts))
            except _NewForm:
                # As before the document: this process reads it again, from what it knew then.
                (self.replacements, self.one_pass, self._counted, self.tokens_used, self._entry_of, self._token_of,
                 self._anywhere) = kept
                break
        return (done, self.replacements, self.one_pass, dict(self._counted), self.tokens_used,
                {token: entry.id for token, entry in self._entry_of.items()}, self._token_of, self._anywhere)

    def _take(self, child):
        """The documents a child read, its counts and forms added to this redactor's; none where
        it failed (this process then reads its run)."""
        answer = child.value() if child is not None else None
        if answer is None:
            return []
        done, replacements, one_pass, counted, tokens_used, entry_of, token_of, anywhere = answer
        by_id = {e.id: e for e in self.enabled}
        self.replacements += replacements
        self.one_pass += one_pass
        self._counted.update(counted)
        self.tokens_used |= tokens_used
        for token, entry_id in entry_of.items():
            self._entry_of.setdefault(token, by_id[entry_id])
        self._token_of.update(token_of)
        self._anywhere.update(anywhere)
        return done


class _NewForm(Exception):
    """A form the form book has no number for yet, met in a child (Redactor.documents)."""


class _KnownForms:
    """A child's form book: the numbers known when it was made; a form without one stops it."""

    def __init__(self, numbers):
        self.numbers = numbers

    def number(self, entry, form):
        no = self.numbers.get(entry.id, {}).get(form)
        if no is None:
            raise _NewForm()
        return no


def _shares(bodies, count):
    """[0, the first document of each later run..., len(bodies)]: `count` runs of documents of
    about equal length, each of one document at least."""
    return share_bounds([sum(len(t or "") for _, texts in parts for t in texts) + 1 for parts in bodies], count)


def share_bounds(sizes, count):
    """[0, the first item of each later run..., len(sizes)]: `count` runs of items of about equal
    size in all (`sizes`, each above 0), each of one item at least."""
    total, bounds, size = sum(sizes), [0], 0
    for i, s in enumerate(sizes):
        if len(bounds) < count and size >= total * len(bounds) / count and i > bounds[-1]:
            bounds.append(i)
        size += s
    while len(bounds) < count:  # too few items of some size: the rest one each
        bounds.append(min(bounds[-1] + 1, len(sizes)))
    return bounds + [len(sizes)]


# ------------------------------------------------------------------ a name split between two texts

_JUNCTION_WINDOW = 64


def _may_run_on(before, after):
    """Whether a name may run on from the end of one text into the start of the next: a letter
    (or an initial's dot, a hyphen) ends the one, a letter begins the other. Most texts end
    with a stop, so few pairs are read further."""
    b = before.rstrip() if before else ""
    a = after.lstrip(" \t\r\n*_~") if after else ""
    return bool(b) and bool(a) and (b[-1].isalpha() or b[-1] in "-\u2010.") and a[0].isalpha()


def junction(matcher, before, after):
    """((start of the half in `before`, end of that half), (start of the half in `after`, its
    end), value) of a name that the matcher finds only across the break between the two texts
    ("Wei-Ming" ending a page, "Zhang" beginning the next), or None. A match of either text on
    its own that the name would cut in two wins."""
    if not matcher or not _may_run_on(before, after) or not matcher.may_join(before, after):
        return None
    b_end = len(before.rstrip())
    a_start = len(after) - len(after.lstrip())
    tail = before[max(0, b_end - _JUNCTION_WINDOW):b_end]
    head = after[a_start:a_start + _JUNCTION_WINDOW]
    joined = tail + "\n" + head
    for start, end, value in matcher.finditer(joined):
        if start < len(tail) < end - 1:
            cut = end - len(tail) - 1
            if any(s < start < e for s, e, _ in matcher.finditer(tail)) or \
                    any(s < cut < e for s, e, _ in matcher.finditer(head)):
                return None
            offset = b_end - len(tail)
            return (offset + start, b_end), (a_start, a_start + end - len(tail) - 1), value
    return None


def rejoin_halves(text, head, tail, replace, piece):
    """The text with the half of a name at its start (head, see junction: its span in `after`)
    and at its end (tail: its span in `before`) replaced by piece(half, value), the rest by
    replace(rest)."""
    start, end = 0, len(text)
    out_head = out_tail = ""
    if head is not None:
        (_, (a, b), value) = head
        out_head = text[:a] + piece(text[a:b], value)
        start = b
    if tail is not None:
        ((a, b), _, value) = tail
        if a >= start:
            out_tail = piece(text[a:b], value) + text[b:]
            end = a
    return out_head + replace(text[start:end]) + out_tail
