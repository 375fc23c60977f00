"""The one matching rule of the redaction dictionary (Matcher): dictionary texts found in a text
as a reader sees it, the emphasis around a match, the patterns the texts are searched with (one
trie of them, in two kinds: the texts set apart, looked for where their anchors stand, and the
others). Exports, the leak check, the scan's hit counts and the MCP answers all use it.
"""

import collections
import functools
import re
import unicodedata

import _sre

from core import name_parts
from core.redact_tokens import mask_tokens
from core.redact_reading import (
    _atom, _class_of, _DIGIT_GAP, fold, _GAP, _GAP_CHARS, _gap_run_chars, _glued, _kept_parts,
    reading_key, _scan_atom, _scan_atom_chars, _scan_copy, _scan_parts, _shape_copy, _SURFACE_CACHE, unmixed,
    _traditional, _word_letter)
from core.redact_names import (
    address_stems, EMAIL_RE, _Family, _FAMILY_AFTER, _FAMILY_ALONE, _LETTERS_ONLY, name_forms, _NAMED_AFTER,
    other_spellings, _PLURAL_FROM, _SLUG, _TITLE_BEFORE, _WORD_AFTER, _WORD_BEFORE)

# ------------------------------------------------------------------ emphasis around a name

_MARKERS = "*_~"
_MARKER_RUN = re.compile(r"[*_~]+")


def _balanced(text, start, end, lo, hi):
    """(start, end) of a match widened over the emphasis markers that pair with markers inside
    it, so that replacing it leaves none unbalanced: "*Zhang* _Wei_" is taken whole, where
    "Zhang* _Wei" would leave "*" before the token and "_" after it. Runs between two letters
    or between two blanks are left as they are; the match never grows past lo or hi."""
    openers, need_before = [], []
    for m in _MARKER_RUN.finditer(text, start, end):
        a, b = m.span()
        left_blank = a == 0 or text[a - 1].isspace()
        right_blank = b >= len(text) or text[b].isspace()
        if left_blank == right_blank:
            continue
        if right_blank:  # closes
            if openers and openers[-1] == m.group():
                openers.pop()
            else:
                need_before.append(m.group())
        else:
            openers.append(m.group())
    if need_before:
        before = "".join(reversed(need_before))
        if start - len(before) >= lo and text.startswith(before, start - len(before)):
            start -= len(before)
    if openers:
        after = "".join(reversed(openers))
        if end + len(after) <= hi and text.startswith(after, end):
            end += len(after)
    return start, end


class Matcher:
    """Finds dictionary texts in a text as a reader sees it: across any run of what a reader
    does not see (see _GAP_CHARS), with Latin letters (full-width ones too) in any case and
    Chinese characters in their traditional, simplified or Japanese variant forms. At each
    place the longest text wins; a text that begins or ends with a Latin letter must not run on
    into a longer word. A person's name is also found in the forms of name_forms, in the shapes
    of name_parts.NameShapes and inside an e-mail address, which is then taken whole; a match
    takes the emphasis markers that pair with its own along (_balanced). This is the one matching rule of the dictionary: exports, the leak
    check, the scan's hit counts and the MCP answers all use it."""

    def __init__(self, pairs, names=()):
        """`pairs`: (text, value); the first value given for a key is kept. `names`: (text,
        value) of persons' names, whose other forms are found too (after every text of
        `pairs`, so no form takes the place of a dictionary text)."""
        self.values = {}
        pairs = list(pairs)
        for text, value in pairs:
            key = reading_key(text).replace("\ufffc", "")  # the mark of a token set aside, never a text
            if key:
                self.values.setdefault(key, value)
        for text, value in pairs:
            for other in other_spellings(text):
                key = reading_key(other).replace("\ufffc", "")
                if key:
                    self.values.setdefault(key, value)
        self._inside, self._whole, self._persons = {}, {}, set()
        names = list(names)
        for text, value in names:
            self._persons.add(value)
            text = (text or "").strip()
            for form in name_forms(text):
                for written in [form, *other_spellings(form, prefixed=False)]:
                    key = reading_key(written)
                    if key:
                        self.values.setdefault(key, value)
        for text, value in names:
            family = _Family(value)
            for name in name_parts.family_names((text or "").strip()):
                for written in [name, *other_spellings(name)]:
                    key = reading_key(written)
                    if key:
                        self.values.setdefault(key, family)
            inside, whole = address_stems(text)
            for stem in inside:
                self._inside.setdefault(stem, value)
            for stem in whole:
                self._whole.setdefault(stem, value)
        self._stem_lengths = sorted({len(k) for k in self._inside}, reverse=True)
        shapes = name_parts.NameShapes(names)
        self._shapes = shapes if shapes.pattern is not None else None
        self._lengths = sorted({len(k) for k in self.values}, reverse=True)
        self._surfaces = {}
        self._kinds()

    def __bool__(self):
        return bool(self.values)

    def _kinds(self):
        """Sorts the texts into the two kinds that are searched apart (see _Anchors): a text is of
        the kind set apart where any text that begins with a character read as its first is."""
        by_first = {}
        for key in self.values:
            by_first.setdefault(_key_rep(key[0]), []).append(key)
        apart, fast = [], []
        for keys in by_first.values():
            (apart if any(map(_sets_apart, keys)) else fast).extend(keys)
        taken = {_key_rep(c) for key in fast for c in key}
        self._anchors = _Anchors(apart, self._shapes.families if self._shapes is not None else (), taken)
        self._fast = _Reading(fast)
        unanchored = self._anchors.unanchored
        self._unanchored = re.compile("(" + _trie_pattern(unanchored) + ")", re.IGNORECASE) if unanchored else None
        self._last_apart = (None, (None, False))
        self._all_apart = None  # patterns made when first needed (_group)
        self._unanchored_only = False

    @functools.cached_property
    def _reference(self):
        """The one trie of all the texts (see _Anchors), which the two kinds stand in for."""
        return _Reading(list(self.values))

    @property
    def pattern(self):
        """The dictionary's pattern (_trie_pattern), searched in the scan copy of a text; None
        without texts. One group around the whole: split() then gives the texts between matches
        and the matches. Matching reads the texts in two kinds (_Anchors), which find what it
        finds."""
        return self._reference.pattern if self.values else None

    @property
    def _gapless(self):
        """The dictionary's pattern without gaps, or None where a text holds a gap character."""
        return self._reference.gapless if self.values else None

    def _apart(self, scan):
        """(the pattern of the texts set apart whose anchor stands in the scan copy, or None;
        whether a shape of a name may stand in it), for the last scan copy asked about again."""
        last, found = self._last_apart
        if last is not None and (last is scan or last == scan):
            return found
        anchors, shaped = self._anchors.hits(scan)
        found = (self._group(anchors), self._shapes is not None and (shaped or self._anchors.shapes_unanchored))
        self._last_apart = (scan, found)
        return found

    def _group(self, anchors):
        """The pattern to look for texts set apart with where `anchors` (found in a text) stand:
        that of every text set apart, made once, which finds them as the one trie does where no
        text of the other kind stands; where none stands, that of the texts with no anchor, or
        None. (A pattern made for the few texts an anchor tells of would be quicker to search, but
        texts mention many names, and making a pattern costs more than searching with a larger one.)"""
        if anchors:
            if self._all_apart is None:
                self._all_apart = self._compiled(self._anchors.keys)
            return self._all_apart
        if self._unanchored_only is False:
            texts = self._anchors.unanchored
            self._unanchored_only = self._compiled(texts) if texts else None
        return self._unanchored_only

    @staticmethod
    def _compiled(texts):
        return re.compile("(" + _trie_pattern(texts) + ")", re.IGNORECASE)

    def _hidden(self, scan, text):
        """Whether a text of the kind set apart, or a shape of a name, stands in the scan copy of
        `text`; else the fast pattern alone finds what the one trie finds. Where no anchor stands
        (_Anchors.may_hold, one search), none does; where one does, the texts it tells of are
        looked for."""
        if self._anchors.may_hold(scan) or self._unanchored is not None:
            apart, shaped = self._apart(scan)
            if apart is not None and apart.search(scan) is not None:
                return True
            if shaped and self._shapes.finditer(_shape_copy(text)):
                return True
        elif self._shapes is not None and self._anchors.shapes_unanchored:
            return bool(self._shapes.finditer(_shape_copy(text)))
        return False

    @functools.cached_property
    def _pairs(self):
        """The pairs of characters that stand next to each other in a text (reading keys)."""
        return frozenset((k[i], k[i + 1]) for k in self.values for i in range(len(k) - 1))

    @functools.cached_property
    def join_chars(self):
        """(the characters that may end a text that a name runs on from, those that may begin the
        text it runs on into): every form of the characters of _pairs, in any case and width."""
        def forms(chars):
            out = set()
            for c in chars:
                for v in [c, *_traditional().get(c, [])]:
                    out.update([v, v.upper(), v.lower()])
                    if "!" <= v <= "~":
                        out.add(chr(ord(v) + 0xFEE0))
            return frozenset(out)

        return forms({a for a, _ in self._pairs}), forms({b for _, b in self._pairs})

    def may_join(self, before, after):
        """Whether a text may run on from the end of `before` into the start of `after`: the
        last character of the one and the first of the other stand together in a text."""
        b = before.rstrip()
        a = after.lstrip(" \t\r\n*_~")
        return bool(a) and bool(b) and (fold(b[-1]), fold(a[0])) in self._pairs

    def pattern_for(self, scan):
        """The dictionary's pattern to search the scan copy `scan` with: the gapless one where it
        finds what the pattern finds (_Reading.pattern_for)."""
        return self._reference.pattern_for(scan)

    def _stands_alone(self, text, start, end):
        # Only a match that begins or ends with a letter of a script that writes words apart can
        # run on into a word.
        return not ((start > 0 and _word_letter(text[start]) and _glued(text[start - 1], text[start]))
                    or (end < len(text) and _word_letter(text[end - 1]) and _glued(text[end - 1], text[end])))

    def _accept(self, text, start, end, value, lo=0):
        """(end, value) of a match of `value` at start:end that reads as its text, or None: it
        must not run on into a longer word, but a person's name may take a plural or genitive
        "s" ("the Zhangs", "Müllers Buch"); a family name alone must read as a name (a capital
        and four letters, a file name's word, or a possessive or "et al." after it). `lo`: where
        the match before it ended; what lies before is no neighbour of it."""
        if start > 0 and _word_letter(text[start]) and _glued(text[start - 1], text[start]):
            return None
        family = type(value) is _Family
        if family:
            value = value.value
        plural = False
        if end < len(text) and _word_letter(text[end - 1]) and _glued(text[end - 1], text[end]):
            if not (value in self._persons and text[end] in "sS" and end - start >= _PLURAL_FROM and
                    not (end + 1 < len(text) and _word_letter(text[end + 1]) and _glued(text[end], text[end + 1]))):
                return None
            end, plural = end + 1, True
        if family and not self._reads_as_family(text, start, end, plural, lo):
            return None
        return end, value

    @staticmethod
    def _reads_as_family(text, start, end, plural, lo=0):
        if _FAMILY_AFTER.match(text, end) is not None:
            return True
        letters = sum(1 for c in text[start:end - plural] if c.isalpha())
        if plural:
            return letters >= _PLURAL_FROM and not text[start].islower()
        if letters < _FAMILY_ALONE:
            return False
        if text[start].islower():
            return (start > 0 and text[start - 1] in _SLUG) or (end < len(text) and text[end] in _SLUG)
        return not (text[start].isupper() and Matcher._beside_a_name(text, start, end, lo))

    @staticmethod
    def _beside_a_name(text, start, end, lo=0):
        """Whether a capitalised word stands right before or after the family name at
        start:end, making it another person's (see _WORD_BEFORE)."""
        after = _WORD_AFTER.match(text, end)
        if after is not None and after.group(1)[0].isupper() and len(after.group(1)) > 1 and \
                after.group(1).lower() not in _NAMED_AFTER:
            return True
        line_start = max(text.rfind("\n", 0, start) + 1, start - 40, lo)
        before = text[line_start:start]
        m = _WORD_BEFORE.search(before)
        if m is None or not m.group(1)[0].isupper() or len(m.group(1)) < 2 or m.group(1).lower() in _TITLE_BEFORE:
            return False
        head = before[:m.start()].rstrip()
        return not (head == "" or head[-1] in ".!?:;([\"“«„")

    def _value(self, surface):
        """The value of the dictionary text that `surface` reads as, or None; the same few
        surfaces make most matches of a long export, so each is read once."""
        try:
            return self._surfaces[surface]
        except KeyError:
            value = self.values.get(reading_key(surface))
            if len(self._surfaces) < _SURFACE_CACHE:
                self._surfaces[surface] = value
            return value

    def _shorter(self, text, start, end, lo=0):
        """The longest shorter dictionary text at `start` that reads as its text (_accept), as
        (end, value)."""
        if start > 0 and _word_letter(text[start]) and _glued(text[start - 1], text[start]):
            return None  # a word runs on into its start: no shorter text at it stands alone
        span = text[start:end]
        for length in self._lengths:
            m = re.match(_key_pattern(reading_key(span)[:length]), span, re.IGNORECASE)
            if m is None or m.end() == len(span):
                continue
            key = reading_key(span[:m.end()])
            if key in self.values:
                accepted = self._accept(text, start, start + m.end(), self.values[key], lo)
                if accepted is not None:
                    return accepted
        return None

    def left_in(self, written, stand_in=None, probe=None):
        """The matches in a written text with its tokens set aside (mask_tokens). Setting them
        aside only takes matches away, so a text where the pattern finds nothing, and no address
        can hold a name, is done without it. `stand_in`: the written text with tokens written
        by Redactor.many replaced by U+FFFF (Redacted); each match left in the text is a match
        in it, so it is searched in the text's place, and the text only when it holds one.
        `probe`: the stand-in made of the texts' probes (Redacted.probes), which leave out only
        what the pattern finds nothing in; the pattern searches it in the stand-in's place."""
        stand_in = written if stand_in is None else stand_in
        if not self.values:
            return []
        scan = _scan_copy(stand_in if probe is None else probe)
        if (self._fast.pattern_for(scan).search(scan) is None and not (self._persons and "@" in stand_in)
                and not self._hidden(scan, stand_in)):
            return []
        return self.finditer(mask_tokens(written))

    def finditer(self, text):
        """[(start, end, value)] of the matches in `text`, left to right, none overlapping."""
        if not text or not self.values:
            return []
        scan = _scan_copy(text)
        found = self._texts(text, scan)
        if self._apart(scan)[1]:  # a family name of a shape may stand in it
            found = self._with_shapes(text, scan, found)
        if self._persons and "@" in text:
            found = self._addresses(text, found)
        if found and any(c in text for c in _MARKERS):
            found = self._balance(text, found)
        return found

    def _with_shapes(self, text, scan, found):
        """The matches with the names of a shape (name_parts.NameShapes: "Wei J. Zhang", "Dr.
        Zhang") taken as the matching takes any text: the leftmost wins, and the longer where
        two begin together. One that a match begun before it runs into is left to that match;
        matches it runs into are dropped, and the text after it is read again."""
        extra = [m for m in self._shapes.finditer(_shape_copy(text)) if self._stands_alone(text, m[0], m[1])]
        if not extra:
            return found
        out, i, e = [], 0, 0
        while e < len(extra):
            start, end, value = extra[e]
            e += 1
            while i < len(found) and found[i][1] <= start:
                out.append(found[i])
                i += 1
            if i < len(found) and (found[i][0] < start or (found[i][0] == start and found[i][1] >= end)):
                continue  # a match begun before it, or as long from the same place, wins
            out.append((start, end, value))
            if i < len(found) and found[i][0] < end and found[i][1] > end:
                # It cuts a match short: what follows is read again from its end.
                found = [f for f in self._texts(text, scan, end) if f[0] >= end]
                i = 0
            else:
                while i < len(found) and found[i][0] < end:
                    i += 1
            while e < len(extra) and extra[e][0] < end:
                e += 1
        out += found[i:]
        return out

    def _address_value(self, address, found):
        """The value an e-mail address stands for: the person whose name its local part holds,
        or whose name (or a form of it) the matcher found in it; None when it holds no name."""
        letters = _LETTERS_ONLY.sub("", address.split("@", 1)[0].lower())
        if letters in self._whole:
            return self._whole[letters]
        for n in self._stem_lengths:
            for i in range(len(letters) - n + 1):
                value = self._inside.get(letters[i:i + n])
                if value is not None:
                    return value
        for _, _, value in found:
            if value in self._persons:
                return value
        return None

    def _addresses(self, text, found):
        """The matches with every e-mail address that holds a name taken whole, read with its
        words of two scripts as one ("oetіker@ee.ethz.ch" with a Cyrillic і)."""
        out, i = [], 0
        for m in EMAIL_RE.finditer(unmixed(text)):
            a, b = m.span()
            while i < len(found) and found[i][1] <= a:
                out.append(found[i])
                i += 1
            inside = []
            while i < len(found) and found[i][0] < b:
                inside.append(found[i])
                i += 1
            whole = len(inside) == 1 and inside[0][:2] == (a, b)  # the address is a dictionary text
            value = None if whole else self._address_value(m.group(), inside)
            if value is None:
                out += inside
            else:
                out.append((min([a] + [f[0] for f in inside]), max([b] + [f[1] for f in inside]), value))
        return out + found[i:]

    def _balance(self, text, found):
        out = []
        for n, (start, end, value) in enumerate(found):
            lo = out[-1][1] if out else 0
            hi = found[n + 1][0] if n + 1 < len(found) else len(text)
            start, end = _balanced(text, start, end, lo, hi)
            out.append((start, end, value))
        return out

    def _texts(self, text, scan=None, pos=0):
        """The dictionary texts (and name forms) in `text`, from `pos` on: the texts of both kinds
        (see _Anchors), as the one trie of them all finds them. `scan`: the text's scan copy.
        What lies before `pos` (a match read before: "Herr Hans" of "Herr Hans Müller") is no
        neighbour of the first match."""
        floor = pos
        scan = _scan_copy(text) if scan is None else scan
        out = []
        fast = self._fast.pattern_for(scan)
        apart = self._apart(scan)[0]
        if apart is None:
            while True:
                for m in fast.finditer(scan, pos):
                    pos = self._take(text, m, out, floor)
                    if pos is not None:
                        break
                else:
                    return out
        # Both kinds, the next match of each kept while it lies ahead: at a place only one can
        # match, as no text of the one kind begins with a character read as a first of the other.
        # (Kept by place, not in a dict keyed by the patterns: a pattern's hash reads its whole code.)
        patterns, ahead = (fast, apart), [False, False]

        def after(i, at):
            m = ahead[i]
            if m is False or (m is not None and m.start() < at):
                m = ahead[i] = patterns[i].search(scan, at)
            return m

        while True:
            a, b = after(0, pos), after(1, pos)
            m = a if b is None or (a is not None and a.start() < b.start()) else b
            if m is None:
                return out
            taken = self._take(text, m, out, floor)
            pos = m.end() if taken is None else taken

    def _take(self, text, m, out, floor=0):
        """Reads the match `m` of the pattern as a text of the dictionary, onto `out`: None where
        it is taken whole, so the search goes on after it; else where to search again from (after
        a plural "s" taken along, a shorter text taken, or the next place)."""
        start, end = m.span()
        surface = text[start:end]
        # The engine's case folding knows a few more pairs than reading_key ("ſ" for "s"): such a
        # match is no dictionary text.
        surfaces = self._surfaces
        value = surfaces[surface] if surface in surfaces else self._value(surface)
        lo = out[-1][1] if out else floor
        accepted = None if value is None else self._accept(text, start, end, value, lo)
        if accepted is not None and accepted[0] == end:
            out.append((start, end, accepted[1]))
            return None
        if accepted is not None:  # a plural "s" taken along: read on after it
            out.append((start, accepted[0], accepted[1]))
            return accepted[0]
        shorter = self._shorter(text, start, end, lo)
        if shorter is None:
            return start + 1
        out.append((start, shorter[0], shorter[1]))
        return shorter[0]


def _is_digit(ch):
    return "0" <= ch <= "9"


def _key_pattern(key):
    out = []
    for i, ch in enumerate(key):
        if i:
            out.append(_DIGIT_GAP if _is_digit(key[i - 1]) and _is_digit(ch) else _GAP)
        out.append(_atom(ch))
    return "".join(out)


# ------------------------------------------------------------------ replacing texts by tokens

def _trie_pattern(words, gaps=True):
    """One regular expression for the folded words, shaped as a trie so that the engine branches
    on each character instead of trying every word at every position; between two characters
    it lets pass what a reader does not see (`gaps` False: nothing). Longer words win where one
    is a prefix of another. It is searched in the scan copy of a text (_scan_copy)."""
    trie = {}
    for w in words:
        node = trie
        for ch in w:
            node = node.setdefault(ch, {})
        node[""] = True
    letter_gap, digit_gap = _scan_parts()[1:] if gaps else ("", "")

    def build(node, prev):
        end = "" in node
        kids = [(ch, child) for ch, child in sorted(node.items()) if ch != ""]
        if not kids:
            return ""
        between = ["" if prev is None else (digit_gap if _is_digit(prev) and _is_digit(ch) else letter_gap)
                   for ch, _ in kids]
        if between[0] and all(g == between[0] for g in between) and \
                not any(_gap_may_take(ch, between[0] == digit_gap) for ch, _ in kids):
            # No character that may follow can be taken by the gap: a match can only go on where
            # the gap ends, so the gap is written once, before the branches, and never gives back.
            branches = [_scan_atom(ch) + build(child, ch) for ch, child in kids]
            body = between[0] + "+" + (branches[0] if len(branches) == 1 else "(?:" + "|".join(branches) + ")")
        else:
            branches = [gap + _scan_atom(ch) + build(child, ch) for gap, (ch, child) in zip(between, kids)]
            body = branches[0] if len(branches) == 1 else "(?:" + "|".join(branches) + ")"
        if end:
            return "(?:" + body + ")?"
        return body

    return build(trie, None)


@functools.lru_cache(maxsize=None)
def _gap_takes():
    """(the characters of the scan copy that a gap between letters may take, in any case; those
    a gap between digits may take): its class, the characters of a line-break tag and any
    white space."""
    low = [chr(c) for c in range(0x100) if re.fullmatch("[" + _GAP_CHARS + "]", chr(c))]
    taken = set(low) | set("<>/bBrR") | {chr(c) for c in range(0x10000) if chr(c).isspace()}
    taken |= {v for c in list(taken) for v in (c.lower(), c.upper(), c.casefold()) if len(v) == 1}
    return frozenset(taken), frozenset(taken | {"-"})


def _gap_may_take(ch, between_digits):
    """Whether a character of the scan copy that the pattern of `ch` matches (in any case) may be
    taken by the gap before it."""
    table = _scan_parts()[0][0]
    members = [ch.translate(table)]
    if "!" <= ch <= "~":
        members.append(chr(ord(ch) + 0xFEE0).translate(table))
    taken = _gap_takes()[1 if between_digits else 0]
    return any(v in taken for m in members for v in (m, m.lower(), m.upper(), m.casefold(), m.swapcase()))


# ------------------------------------------------------------------ where a text of the dictionary may stand

# The dictionary's pattern is one trie of all its texts, searched in the scan copy of a text, in
# any case (Matcher.pattern). The engine skips at once to the places where a text may begin only
# when each branch of the trie's first level begins with a character that case does not matter
# for; a single Latin, Cyrillic or Greek first character makes it try the whole pattern at every
# place of a long text, and a dictionary with names in those scripts has thousands of them (every
# form and spelling of each name), whose trie also takes seconds to build. So the texts are read
# in two kinds. Those that begin with a character case does not matter for (Chinese, Japanese,
# digits...) are searched by their own trie (_Reading). The others (Latin, Cyrillic, Greek,
# Arabic..., and every text with a hyphen, which the gapless reading cannot take) are looked for
# only where one of them may stand, which a few characters of each tell (_Anchors), and there by
# a trie of those alone. No text of the one kind begins with a character read as the first of a
# text of the other (the kinds are told by the first character's reading), so at a place at most
# one kind matches, and together they find exactly what the one trie finds.

@functools.lru_cache(maxsize=None)
def _case_groups():
    """{small letter: the small letters that the engine's case-insensitive matching reads as the
    same letter (i and ı, s and ſ, σ and ς...), itself included}: the engine's own table."""
    try:
        from re import _casefix
        extra = _casefix._EXTRA_CASES
    except ImportError:  # before Python 3.11
        import sre_compile
        extra = sre_compile._ignorecase_fixes
    parent = {}

    def root(c):
        while parent.get(c, c) != c:
            c = parent[c]
        return c

    for a, others in extra.items():
        for b in others:
            ra, rb = root(chr(a)), root(chr(b))
            if ra != rb:
                parent[rb] = ra
    groups = {}
    for c in set(parent) | set(parent.values()):
        groups.setdefault(root(c), set()).add(c)
    return {c: frozenset(g) for g in groups.values() for c in g}


@functools.lru_cache(maxsize=1 << 16)
def _coarse(ch):
    """The letter a character reads as in any case and width: its small form (the engine's own),
    full-width ASCII as ASCII, and of a group of small letters the engine reads alike the first.
    A character that a pattern of the dictionary takes for one of a text, in any case, reads as
    that one does (_coarse_members)."""
    if "\uff01" <= ch <= "\uff5e":
        ch = chr(ord(ch) - 0xFEE0)
    low = chr(_sre.unicode_tolower(ord(ch)))
    group = _case_groups().get(low)
    return min(group) if group else low


@functools.lru_cache(maxsize=None)
def _inverse_lower():
    """{small letter: the characters of the Basic Multilingual Plane whose small form it is}. No
    character above the plane has its small form in it, nor one in it above (a test holds this)."""
    out = {}
    for cp, low in enumerate(map(_sre.unicode_tolower, range(0x10000))):
        if low != cp:
            out.setdefault(chr(low), []).append(chr(cp))
    return out


@functools.lru_cache(maxsize=None)
def _coarse_members(rep):
    """Every character of the Basic Multilingual Plane that reads as `rep` (_coarse)."""
    out = set()
    for g in _case_groups().get(rep, (rep,)):
        for v in (g, chr(ord(g) + 0xFEE0)) if "!" <= g <= "~" else (g,):
            out.add(v)
            out.update(_inverse_lower().get(v, ()))
    return frozenset(out)


def _coarse_atom(rep):
    """A pattern of the characters that read as `rep`."""
    if rep > "\uffff":
        return "(?i:" + re.escape(rep) + ")"
    return _class_of(_coarse_members(rep))


@functools.lru_cache(maxsize=1 << 16)
def _key_rep(ch):
    """What a character of a reading key reads as in the scan copy, in any case and width."""
    return _coarse(ch.translate(_scan_parts()[0][0]))


def _sets_apart(key):
    """Whether a text is of the kind looked for where its anchor stands (see above): it begins
    with a character case matters for, or with a letter of a script that writes words apart, or
    it holds a hyphen (which the gapless reading of the texts cannot take, _Reading)."""
    scanned = key.translate(_scan_parts()[0][0])
    return bool(_sre.unicode_iscased(ord(scanned[0]))) or _word_letter(key[0]) or "-" in scanned


# How often letters stand in running text, in hundredths (English, Russian; digits and the
# commonest marks of punctuation): a text is anchored where few places of a text read alike.
_FREQUENCY = {**dict(zip("etaoinshrdlcumwfgypbvkjxqz", (12.7, 9.1, 8.2, 7.5, 7.0, 6.7, 6.3, 6.1, 6.0, 4.3, 4.0, 2.8,
                                                         2.8, 2.4, 2.4, 2.2, 2.0, 2.0, 1.9, 1.5, 1.0, 0.8, 0.15, 0.15,
                                                         0.1, 0.07))),
              **dict(zip("оеаинтсрвлкмдпуяыьгзбчйхжшюцщэфъё",
                         (11.0, 8.5, 8.0, 7.4, 6.7, 6.3, 5.5, 4.7, 4.5, 4.4, 3.5, 3.2, 3.0, 2.8, 2.6, 2.0, 1.9, 1.7,
                          1.7, 1.6, 1.6, 1.4, 1.2, 1.0, 0.9, 0.7, 0.6, 0.5, 0.4, 0.3, 0.3, 0.04, 0.04))),
              **{d: 0.5 for d in "0123456789"}}
_OTHER_FREQUENCY = 1.0  # letters of other scripts and with marks
_ANCHOR_LENGTH = 4
_ANCHOR_SLACK = 20  # an anchor other texts share may be this many times as likely as the least
# Characters no anchor holds: a hyphen may stand between two digits as a gap, and the others may
# be part of a line-break tag, which the scan copy reads as a gap; the anchor mark of a token.
_UNANCHORED = frozenset("-<>/\ufffc")


def _frequency(rep):
    return _FREQUENCY.get(rep, _OTHER_FREQUENCY)


class _Windows:
    """The runs of a text's readings (_key_rep) that may be its anchor: the longest it has, up to
    _ANCHOR_LENGTH, of letters and digits (a mark of punctuation differs between the forms of a
    name), beginning with a reading no text of the other kind holds (`taken`), each with how
    likely it is to stand in a text. Runs of the same readings are read once."""

    def __init__(self, taken):
        self.taken = taken
        self._table = {}  # character: its reading, or U+0000 where no anchor may hold it
        self._runs = {}  # (run of readings, length): [(how likely, window)]

    def of(self, text):
        table = self._table
        for ch in set(text):
            if ord(ch) not in table:
                rep = _key_rep(ch)
                table[ord(ch)] = rep if rep.isalnum() and ch not in _UNANCHORED and not unicodedata.combining(ch) \
                    else "\x00"
        runs = text.translate(table).split("\x00")
        length = min(_ANCHOR_LENGTH, max(map(len, runs)))
        out = []
        for run in runs:
            if len(run) >= length:
                found = self._runs.get((run, length))
                if found is None:
                    found = self._runs[(run, length)] = self._windows(run, length)
                out += found
        return out

    def _windows(self, run, length):
        out = []
        for i in range(len(run) - length + 1):
            window = run[i:i + length]
            if window[0] in self.taken or window[0] > "\uffff":
                continue
            likely = 1.0
            for r in window:
                likely *= _frequency(r) / 100
            out.append((likely, window))
        return out


def _choose_anchors(windows):
    """{text: its anchor} of texts given with their windows (_Windows). The search stops at each
    place of an anchor's first reading, so the anchors begin with few of them: each text's rarest
    first reading is one. Then each text takes the least likely of its windows that begin with
    one, and of those at most _ANCHOR_SLACK times as likely, the one most texts took, so that the
    forms and spellings of a name share the few anchors its words give."""
    firsts = {min(runs, key=lambda w: (_frequency(w[1][0]), w[0]))[1][0] for runs in windows.values() if runs}
    usable = {text: [w for w in runs if w[1][0] in firsts] for text, runs in windows.items() if runs}
    least = {text: min(runs) for text, runs in usable.items()}
    taken = collections.Counter(run for _, run in least.values())
    return {text: max((taken[run], -likely, run) for likely, run in usable[text]
                      if likely <= least[text][0] * _ANCHOR_SLACK)[2] for text in usable}


# Between two characters of an anchor: what a reader does not see and a hyphen (a gap between
# digits), more than any text's own gaps take; a line-break tag is taken out of a text before
# its anchors are looked for, where it holds one.
_ANCHOR_GAP = _class_of([chr(c) for c in range(0x100) if re.fullmatch("[" + _GAP_CHARS + "]", chr(c))] + ["-"]) + "*+"
_ANCHOR_GAP_RE = re.compile(_ANCHOR_GAP[:-2] + "+")
_TAG_RE = re.compile("<br\\s*/?>", re.IGNORECASE)


class _Anchors:
    """The places of a text where a text of the kind set apart (_sets_apart) may stand: each such
    text holds an anchor (_choose_anchors), and so does each family name by which a shape of a
    name is found (name_parts.NameShapes: "Dr. Zhang", "Zhang, W. J."); a text where no anchor
    stands, read in any case and width and across what a reader does not see, holds none of them
    and no such shape. A text with no character an anchor may begin with is kept apart
    (`unanchored`), and looked for wherever the anchors are."""

    def __init__(self, keys, families, taken):
        """`keys`: reading keys of the texts set apart; `families`: the family names of the
        shapes, as NameShapes compares them; `taken`: the readings of the characters of the other
        texts, which no anchor may begin with."""
        self.keys = list(keys)
        windows = _Windows(taken)
        of = {key: windows.of(key) for key in keys}
        families = {unicodedata.normalize("NFC", f) for f in families if f}
        for family in families:
            if family not in of:
                of[family] = windows.of(family)
        anchors = _choose_anchors(of)
        found = {}  # anchor: [texts, whether a family name of a shape holds it]
        self.unanchored = {key for key in keys if key not in anchors}
        for key in keys:
            if key in anchors:
                found.setdefault(anchors[key], [set(), False])[0].add(key)
        self.shapes_unanchored = any(f not in anchors for f in families)
        for family in families:
            if family in anchors:
                found.setdefault(anchors[family], [set(), False])[1] = True
        # No anchor begins another: the texts of the longer one hold the shorter one too.
        for anchor in sorted(found, key=len):
            for n in range(1, len(anchor)):
                shorter = found.get(anchor[:n])
                if shorter is not None:
                    texts, shaped = found.pop(anchor)
                    shorter[0] |= texts
                    shorter[1] = shorter[1] or shaped
                    break
        self.texts = {a: frozenset(t) for a, (t, _) in found.items()}
        self.shaped = frozenset(a for a, (_, s) in found.items() if s)
        by_first = {}
        for anchor in found:
            by_first.setdefault(anchor[0], []).append(anchor[1:])
        # Each character read as an anchor's first begins a branch of its own, so that the engine
        # skips to them at once, the commonest first; the rest of the anchors follow as a trie.
        alternatives, lowered = [], []
        for first in sorted(by_first, key=lambda r: (-_frequency(r), r)):
            rest = _anchor_trie(by_first[first])
            members = sorted(_coarse_members(first), key=lambda c: (c != first, c != first.upper(), c))
            alternatives += [re.escape(ch) + rest for ch in members]
            rest = _anchor_trie(by_first[first], _lowered_atom)
            lowered += [re.escape(ch) + rest for ch in sorted(_lowered_members(first), key=lambda c: (c != first, c))]
        self._source = "|".join(alternatives)
        # The same searched in the text's small letters (str.lower), where that is as long as the
        # text: a letter then stands for itself alone, so fewer branches are tried at each place.
        self._lowered = re.compile("|".join(lowered)) if lowered else None

    @functools.cached_property
    def pattern(self):
        """The anchors' pattern, searched in the text as it is: made where first needed (where an
        anchor may stand, or the text's small letters are longer), as it takes long to make."""
        return re.compile(self._source) if self._source else None

    def may_hold(self, scan):
        """Whether an anchor may stand in the scan copy of a text."""
        if not self._source:
            return False
        low = scan.lower()
        if len(low) == len(scan):  # each character's small form is one character
            pattern, scan = self._lowered, low
        else:
            pattern = self.pattern
        return pattern.search(scan) is not None or \
            ("<" in scan and pattern.search(_TAG_RE.sub("", scan)) is not None)

    def hits(self, scan):
        """(the anchors of texts that stand in the scan copy of a text, whether one of a shape's
        family names does): each place of the anchors' pattern read, one after another."""
        found, shaped = set(), False
        if not self._source:
            return found, shaped
        if "<" in scan:
            scan = _TAG_RE.sub("", scan)
        pos = 0
        while True:
            m = self.pattern.search(scan, pos)
            if m is None:
                return found, shaped
            read = "".join(map(_coarse, _ANCHOR_GAP_RE.sub("", m.group())))
            if self.texts[read]:
                found.add(read)
            shaped = shaped or read in self.shaped
            pos = m.start() + 1


def _lowered_members(rep):
    """The small forms (str.lower) of the characters that read as `rep`, where each is one
    character: what they are in a text's small letters."""
    return frozenset(low for low in map(str.lower, _coarse_members(rep)) if len(low) == 1)


def _lowered_atom(rep):
    """A pattern of the characters that read as `rep`, in a text's small letters."""
    if rep > "\uffff":
        return "(?i:" + re.escape(rep) + ")"
    return _class_of(_lowered_members(rep))


def _anchor_trie(tails, atom=_coarse_atom):
    """A pattern of the rests of anchors (readings), as a trie, across what a reader does not see;
    each reading written by `atom`."""
    trie = {}
    for tail in tails:
        node = trie
        for rep in tail:
            node = node.setdefault(rep, {})

    def build(node):
        branches = [atom(rep) + build(child) for rep, child in sorted(node.items())]
        if not branches:
            return ""
        return _ANCHOR_GAP + (branches[0] if len(branches) == 1 else "(?:" + "|".join(branches) + ")")

    return build(trie)


class _Reading:
    """The pattern of some of the dictionary's texts (reading keys), searched in the scan copy of
    a text (_trie_pattern), and the same without gaps, with what tells where it reads a text as
    the pattern does (see pattern_for)."""

    def __init__(self, keys):
        self.keys = keys
        self.gapless = self.border = self.clean = None
        self._gapless_parts()

    @functools.cached_property
    def pattern(self):
        """The pattern with gaps; one group around the whole: split() then gives the texts between
        matches and the matches."""
        return re.compile("(" + (_trie_pattern(self.keys) if self.keys else "(?!)") + ")", re.IGNORECASE)

    def _gapless_parts(self):
        """The pattern without gaps between characters, and what tells where it finds what the
        pattern finds. The pattern can only take a gap between a character that a longer text
        goes on from (firsts) and one that follows another in a text (seconds); a scan copy
        where no run of gap characters stands between two such, and no "<" begins a line-break
        tag, is read alike by both. None of this is made when a gap character may itself be
        part of a text (a text with a hyphen): every text is then read with the pattern."""
        firsts, seconds, every = set(), set(), set()
        for key in self.keys:
            for i, ch in enumerate(key):
                chars = _scan_atom_chars(ch)
                every.update(chars)
                if i + 1 < len(key):
                    firsts.update(chars)
                if i:
                    seconds.update(chars)
        run = _gap_run_chars()
        if every and re.search("(?i:" + _class_of(every) + ")", "".join(run)):
            return
        self.gapless = re.compile("(" + (_trie_pattern(self.keys, gaps=False) if self.keys else "(?!)") + ")",
                                  re.IGNORECASE)
        kept = _kept_parts()[0].pattern[1:-1]
        gap = _class_of(run)
        if not firsts:  # texts of one character: no gap is ever taken
            self.clean = re.compile("[" + kept + "]")
            return
        # A run of gap characters (its first, the one before it a first; then the rest of the
        # run, a second after it). Written to begin with a class, so that the engine skips to
        # such a character at once.
        tail = "(?<=(?i:" + _class_of(firsts) + ")" + gap + ")" + gap + "*+(?=(?i:" + _class_of(seconds) + "))"
        self.border = re.compile(gap + tail)
        # Either that run, or a character that cleaning, the scan copy or the shape copy changes
        # (_as_scanned): a text where this finds nothing is read with the gapless pattern as it is.
        self.clean = re.compile("[" + kept + gap[1:-1] + "](?:" + tail + "|(?<=[" + kept + "]))")

    def pattern_for(self, scan):
        """The pattern to search the scan copy `scan` with: the gapless one where it finds
        what the pattern finds (_gapless_parts)."""
        if self.gapless is not None and "<" not in scan and (self.border is None or
                                                              self.border.search(scan) is None):
            return self.gapless
        return self.pattern
