"""The check after a redacted export for pieces of a person's name left in what was written,
made apart from the replacing (redaction.Matcher): it knows no forms, only the parts of each
enabled person entry, and reads the output files back as an outside reader would.

A piece is a family name beside a given name or an initial of the same entry, in any order and
with any spacing, comma, dot, hyphen or "_" between them ("Zhang, W.", "Wei J. Zhang",
"W_Zhang_letter"), a part of a name beside a title ("Dr. Zhang") or beside its own entry's token
("[PERSON_7K2Q] Zhang"), and for a Chinese or Japanese name its family name before the first
character of its given name or before a title (张伟, 張偉, 髙橋一, 张老师). Which word of a Latin
name is the family name is not asked: every word is tried.
"""

import json
import os
import re
import zipfile

from core import name_parts, redaction

WARNING = "疑似未脱敏的姓名片段: {token}（{piece}）"


def compare_form(text):
    """The text as the check compares it: one character for one, so offsets agree."""
    return redaction.fold(text)


_LATIN = r"a-z\u00df-\u00f6\u00f8-\u00ff\u0100-\u024f\u1e00-\u1eff"
_LETTERS = re.compile("[" + _LATIN + "]+")
_HYPHENATED = re.compile("[" + _LATIN + "]+(?:-[" + _LATIN + "]+)+")
_MASKED_LETTER = re.compile(r"(?<=[^\W\d_])[^\W\d_]")
# What may stand between the parts of a name: spacing, a comma, a dot, a hyphen, "_", emphasis.
_BETWEEN = re.compile(r"[\s,，.\-\u2010\u2011_*~'’]{0,6}")
_CJK_GAP_CHAR = re.compile(r"[\s\u00ad\u200b-\u200f\u2060\ufeff]")
_RARE_GAP_CHARS = "\u00ad\u200b\u200c\u200d\u200e\u200f\u2060\ufeff"
_RARE_GAP = re.compile("[" + _RARE_GAP_CHARS + "]")  # gaps other than spacing
_SPACING = re.compile(r"\s+")
_TITLES = frozenset(t.rstrip(".").lower() for t in name_parts.LATIN_TITLES)
_TOKEN_MARK = "\ufffc"
_WINDOW = 48


def _trie(words, atom=re.escape):
    """A pattern of the words shaped as a trie, each character written by `atom`."""
    root = {}
    for w in words:
        node = root
        for ch in w:
            node = node.setdefault(ch, {})
        node[""] = {}

    def build(node):
        end = "" in node
        kids = [(ch, child) for ch, child in sorted(node.items()) if ch]
        if not kids:
            return ""
        branches = [atom(ch) + build(child) for ch, child in kids]
        body = branches[0] if len(branches) == 1 else "(?:" + "|".join(branches) + ")"
        return "(?:" + body + ")?" if end else body

    return build(root)


def _class(chars, bmp=False):
    """A class of the characters; `bmp`: of those of the Basic Multilingual Plane alone, for a
    text that holds no other (a class of such characters alone is searched several times
    quicker), a pattern that matches nothing when none is left."""
    chars = sorted(c for c in chars if not bmp or c <= "\uffff")
    return "[" + "".join(map(re.escape, chars)) + "]" if chars else "(?!)"


def _latin_atom(ch, bmp=False):
    """A folded letter in any case and width, and in the other forms that read as it (circled,
    mathematical: compare_form)."""
    if "a" <= ch <= "z":
        return _class([ch, chr(ord(ch) + 0xFEE0), *redaction._traditional().get(ch, [])], bmp)
    return re.escape(ch)


def _variants(ch):
    """The characters that read as `ch` (compare_form), itself first."""
    return [ch, *redaction._traditional().get(ch, [])]


class _Person:
    __slots__ = ("token", "words", "initials")

    def __init__(self, token):
        self.token, self.words, self.initials = token, set(), set()


class ResidualCheck:
    def __init__(self, entries):
        self.by_word = {}  # folded word: [person]
        cjk_pieces = {}  # folded piece: person
        cjk_titled = {}  # folded family name: person, a piece before a title
        for e in entries:
            if not e.enabled or e.category != "person":
                continue
            person = _Person(e.token)
            for text in e.texts():
                folded = compare_form(text)
                words = _LETTERS.findall(folded)
                if len(words) >= 2:
                    person.words.update(w for w in words if len(w) >= 2)
                    # A hyphenated given name is also written as one word ("Weiming").
                    person.words.update(m.group().replace("-", "") for m in _HYPHENATED.finditer(folded))
                    person.initials.update(w[0] for w in words)
                self._cjk(text, person, cjk_pieces, cjk_titled)
            if person.words:
                for w in person.words:
                    self.by_word.setdefault(w, []).append(person)
        # Searched in the text as written, so that only the places found are folded.
        # Each pattern that looks for a place to read comes in two: for a text that holds a character
        # above the Basic Multilingual Plane, and for one that holds none.
        self.words = {bmp: re.compile("(?<![" + _LATIN + "])" + _trie(self.by_word, lambda ch: _latin_atom(ch, bmp)) +
                                      "(?![" + _LATIN + "])", re.IGNORECASE)
                      for bmp in (False, True)} if self.by_word else None
        self.cjk, self.cjk_titled = cjk_pieces, cjk_titled
        titles = [compare_form(t) for t in name_parts.ZH_TITLES + name_parts.JA_TITLES]
        self._title_set = set(titles)
        self.cjk_longest = max([len(p) for p in cjk_pieces] + [len(f) + max(map(len, titles)) for f in cjk_titled],
                               default=0)
        # A first character where a second may follow: most characters that begin a piece
        # (年 of 年利率) stand far more often before others.
        firsts = {v for piece in [*cjk_pieces, *cjk_titled] for v in _variants(piece[0])}
        seconds = {v for piece in cjk_pieces for v in _variants(piece[1])} | \
            {v for f in cjk_titled if len(f) > 1 for v in _variants(f[1])} | {v for t in titles for v in _variants(t[0])}
        self.cjk_pattern = {bmp: re.compile(_class(firsts, bmp) + "(?=" + _CJK_GAP_CHAR.pattern + "*" +
                                            _class(seconds, bmp) + ")")
                            for bmp in (False, True)} if firsts else None
        # Read on from such a place: a piece, or a family name and a title, in their variant
        # characters and across spacing.
        self._titles = titles
        self._cjk_re = None  # the pattern of every piece, made when first needed (_pieces_at)
        # The pattern of the pieces and titled family names of one first character, made when a
        # place begins with a character that reads as it: each is far shorter to try.
        self._by_first = {}  # folded first character: (pieces, family names)
        for piece in cjk_pieces:
            self._by_first.setdefault(piece[0], ([], []))[0].append(piece)
        for f in cjk_titled:
            self._by_first.setdefault(f[0], ([], []))[1].append(f)
        self._first_of = {}  # character: the folded first characters it reads as
        for f in self._by_first:
            for v in _variants(f):
                self._first_of.setdefault(v, []).append(f)
        self._pieces_of = {}  # character: its pattern

    @staticmethod
    def _pieces_pattern(pieces, titled, titles):
        """A piece, or a family name and a title, in their variant characters and across spacing."""
        def trie(words):
            return _trie(words, lambda ch: _class(_variants(ch)) + r"\s*") if words else "(?!)"

        return re.compile("(?P<piece>" + trie(pieces) + ")|(?P<family>" + trie(titled) + ")(?:" + trie(titles) + ")")

    def _pieces_at(self, ch):
        """The pattern to read a piece with at a character `ch`: the one of its first character
        (a character reads as one folded character, whose branch alone of the whole pattern
        can begin with it), or the whole pattern where it reads as more than one."""
        pattern = self._pieces_of.get(ch)
        if pattern is None:
            firsts = self._first_of.get(ch, ())
            if len(firsts) == 1:
                pieces, titled = self._by_first[firsts[0]]
                pattern = self._pieces_pattern(pieces, titled, self._titles)
            else:
                if self._cjk_re is None:
                    self._cjk_re = self._pieces_pattern(list(self.cjk), list(self.cjk_titled), self._titles)
                pattern = self._cjk_re
            self._pieces_of[ch] = pattern
        return pattern

    @staticmethod
    def _cjk(text, person, pieces, titled):
        name = "".join(compare_form(text).split())
        chinese, japanese = name_parts.cjk_family_names(name)
        if not chinese and not japanese:
            return
        family = (chinese or japanese)[-1]
        pieces.setdefault(name[:len(family) + 1], person)
        for f in chinese + japanese:
            titled.setdefault(f, person)

    def _titled(self, read):
        for f in (read[:1], read[:2]):
            person = self.cjk_titled.get(f)
            if person is not None and read[len(f):] in self._title_set:
                return person
        return None

    def __bool__(self):
        return self.words is not None or self.cjk_pattern is not None

    def findings(self, texts, stand_ins=None):
        """[(token, piece as written)] in the texts, each once, in the order met. `stand_ins`:
        for each text, the same with some of the tokens written as U+FFFF (redaction.Redacted),
        shorter to read. The pieces of a Chinese or Japanese name are read there: no token
        holds or ends such a piece, and with no rare gap in it (the one place where the reading
        looks some characters ahead) it gives the pieces the text gives."""
        out, seen = [], set()
        for text, stand_in in zip(texts, stand_ins or texts):
            if not text:
                continue
            bmp = not redaction._above_bmp(text)
            if stand_in is not text and any(c in stand_in for c in _RARE_GAP_CHARS):
                stand_in = text
            cjk = self._cjk_pieces(stand_in, bmp, stand_in is not text)
            for source, found in ((text, self._latin(text, bmp)), (stand_in, cjk)):
                for token, start, end in found:
                    piece = " ".join(source[start:end].split())
                    if (token, piece) not in seen:
                        seen.add((token, piece))
                        out.append((token, piece))
        return out

    def _latin(self, text, bmp=False):
        if self.words is None:
            return []
        found = []
        for m in self.words[bmp].finditer(text):
            lo, hi = max(0, m.start() - _WINDOW), min(len(text), m.end() + _WINDOW)
            window, tokens = _masked(text[lo:hi], _folded(text[lo:hi]))
            start, end = m.start() - lo, m.end() - lo
            word = window[start:end]
            for person in self.by_word.get(word, ()):  # none: inside a token
                span = _beside(text[lo:hi], window, start, end, word, person, tokens)
                if span is not None:
                    found.append((person.token, lo + span[0], lo + span[1]))
                    break
        return found

    def _cjk_pieces(self, text, bmp=False, no_rare_gap=False):
        """`no_rare_gap`: the text is known to hold none."""
        if self.cjk_pattern is None:
            return []
        found, after = [], 0
        for m in self.cjk_pattern[bmp].finditer(text):
            start = m.start()
            if start < after:
                continue
            whole = self._pieces_at(text[start]).match(text, start)
            if whole is not None and whole.end() > start + 1:
                end = start + len(whole.group().rstrip())
                if whole.group("piece"):
                    person = self.cjk.get(compare_form(_SPACING.sub("", whole.group("piece"))))
                else:
                    person = self.cjk_titled.get(compare_form(_SPACING.sub("", whole.group("family"))))
                if person is not None:
                    if not _in_token(text, start, end):
                        found.append((person.token, start, end))
                        after = end
                    continue
            if no_rare_gap or not _RARE_GAP.search(text, start, start + 4 * self.cjk_longest):
                continue
            # The piece read on from here, past what a reader does not see between characters.
            read, ends, i = "", [], start
            while i < len(text) and len(read) < self.cjk_longest and i - start < 4 * self.cjk_longest:
                ch = text[i]
                if read and _CJK_GAP_CHAR.match(ch):
                    i += 1
                    continue
                read += compare_form(ch)
                i += 1
                ends.append(i)
            for n in range(len(read), 1, -1):
                person = self.cjk.get(read[:n]) or self._titled(read[:n])
                if person is not None:
                    end = ends[n - 1]
                    if not _in_token(text, start, end):
                        found.append((person.token, start, end))
                        after = end
                    break
        return found


def _in_token(text, start, end):
    lo = max(0, start - 16)
    window, _ = _masked(text[lo:end + 16], text[lo:end + 16])
    return _TOKEN_MARK in window[start - lo:end - lo]


def _folded(text):
    folded = compare_form(text)
    return folded if len(folded) == len(text) else "".join(c.lower() if len(c.lower()) == 1 else c for c in text)


def _masked(original, folded):
    """(the folded window with every token as U+FFFC, one mark per character, {offset: token})."""
    tokens = {}
    chars = list(folded)
    for t in redaction.find_tokens(original):
        base = "[" + t.group("label") + "_" + t.group("code").upper() + "]"
        for i in range(t.start(), t.end()):
            chars[i] = _TOKEN_MARK
        tokens[t.start()] = tokens[t.end() - 1] = base
    return "".join(chars), tokens


def _units_after(window, pos, n):
    """Up to n (start, end) of the letter runs or tokens after pos, each after what may stand
    between the parts of a name."""
    out = []
    while len(out) < n:
        gap = _BETWEEN.match(window, pos)
        pos = gap.end()
        if pos >= len(window):
            break
        if window[pos] == _TOKEN_MARK:
            end = pos
            while end < len(window) and window[end] == _TOKEN_MARK:
                end += 1
        else:
            m = _LETTERS.match(window, pos)
            if m is None:
                break
            end = m.end()
        out.append((pos, end))
        pos = end
    return out


def _units_before(window, pos, n):
    out = []
    while len(out) < n:
        i = pos
        while i > 0 and pos - i < 6 and _BETWEEN.fullmatch(window[i - 1]):
            i -= 1
        if i == 0:
            break
        if window[i - 1] == _TOKEN_MARK:
            start = i
            while start > 0 and window[start - 1] == _TOKEN_MARK:
                start -= 1
        else:
            start = i
            while start > 0 and _LETTERS.fullmatch(window[start - 1]):
                start -= 1
            if start == i:
                break
        out.append((start, i))
        pos = start
    return out


def _beside(original, window, start, end, word, person, tokens):
    """The span of the piece that the word at start:end forms with a neighbour of the same
    person, or None."""
    for before, units in ((True, _units_before(window, start, 2)), (False, _units_after(window, end, 2))):
        for a, b in units:
            unit = window[a:b]
            written = original[a:b]
            if unit[0] == _TOKEN_MARK:
                token = tokens.get(a) or tokens.get(b - 1)
                if token == person.token:
                    return (a, end) if before else (start, b)
                break  # another entry's token ends the name
            if unit != word and unit in person.words:
                hit = True
            elif len(unit) == 1 and written.isupper() and unit in person.initials:
                hit = True
            elif 2 <= len(unit) <= 3 and written.isupper() and set(unit) <= person.initials:
                hit = True
            else:
                hit = before and unit.rstrip(".") in _TITLES and (a, b) == units[0]
            if hit:
                return (a, end) if before else (start, b)
    return None


def _mask_piece(piece):
    """The piece with all but the first letter of each word, or the first character of a
    Chinese or Japanese name, as "*"; tokens stay as written."""
    if not _LETTERS.search(piece.lower()):
        first = next((i for i, c in enumerate(piece) if not _CJK_GAP_CHAR.match(c)), 0)
        return piece[:first + 1] + "".join(c if _CJK_GAP_CHAR.match(c) else "*" for c in piece[first + 1:])
    out, pos = [], 0
    for t in redaction.find_tokens(piece):
        out += [_MASKED_LETTER.sub("*", piece[pos:t.start()]), t.group()]
        pos = t.end()
    out.append(_MASKED_LETTER.sub("*", piece[pos:]))
    return "".join(out)


def warnings(entries, texts, stand_ins=None):
    """One warning per piece of a name found in the texts, named by its entry's token (see
    ResidualCheck.findings for `stand_ins`)."""
    check = ResidualCheck(entries)
    if not check:
        return []
    return [WARNING.format(token=token, piece=_mask_piece(piece))
            for token, piece in check.findings(texts, stand_ins)]


class Running:
    """The check of `start`, running in a child process; `result()` waits for its warnings."""

    def __init__(self, entries, texts, stand_ins=None, pid=None, fd=None):
        self.entries, self.texts, self.stand_ins, self.pid, self.fd = entries, texts, stand_ins, pid, fd

    def result(self):
        if self.pid is None:
            return warnings(self.entries, self.texts(), self.stand_ins)
        chunks = []
        with os.fdopen(self.fd, "rb") as f:
            while True:
                chunk = f.read(1 << 16)
                if not chunk:
                    break
                chunks.append(chunk)
        _, status = os.waitpid(self.pid, 0)
        try:
            if os.waitstatus_to_exitcode(status) == 0:
                found = json.loads(b"".join(chunks).decode("utf-8"))
                if isinstance(found, list) and all(isinstance(w, str) for w in found):
                    return found
        except ValueError:
            pass
        # The child failed: the check runs here, so no export goes out unchecked.
        return warnings(self.entries, self.texts(), self.stand_ins)


def start(entries, texts, stand_ins=None):
    """Starts the check of the texts that `texts()` gives in a child process of its own, so that
    it reads the output while this process runs its other checks (a long export's two reads
    take one's time on two cores); where no child can be made it runs at `result()`.
    `stand_ins`: see ResidualCheck.findings."""
    entries = [e for e in entries if e.enabled and e.category == "person"]
    if not entries or not hasattr(os, "fork"):
        return Running(entries, texts, stand_ins)
    try:
        read_fd, write_fd = os.pipe()
    except OSError:
        return Running(entries, texts, stand_ins)
    try:
        pid = os.fork()
    except OSError:
        os.close(read_fd)
        os.close(write_fd)
        return Running(entries, texts, stand_ins)
    if pid == 0:  # the child: only reads the texts and writes its answer
        code = 1
        try:
            os.close(read_fd)
            data = json.dumps(warnings(entries, texts(), stand_ins), ensure_ascii=False).encode("utf-8")
            view = memoryview(data)
            while view:
                view = view[os.write(write_fd, view):]
            code = 0
        finally:
            os._exit(code)
    os.close(write_fd)
    return Running(entries, texts, stand_ins, pid, read_fd)


# ------------------------------------------------------------------ reading the output back

_XML_TAG = re.compile(r"<(/?)([A-Za-z_][\w.:-]*)[^>]*?(/?)>")
_ENTITY = re.compile(r"&(#x[0-9A-Fa-f]+|#[0-9]+|amp|lt|gt|quot|apos);")
_NAMED = {"amp": "&", "lt": "<", "gt": ">", "quot": '"', "apos": "'"}


def xml_text(xml):
    """The text of an XML part as a reader sees it: a paragraph end, a line break or the end of
    any element outside WordprocessingML runs starts a new line, run boundaries join."""
    def tag(m):
        closing, name = m.group(1), m.group(2)
        if name in ("w:br", "w:cr") or (closing and name == "w:p"):
            return "\n"
        if name == "w:tab":
            return "\t"
        if closing and not name.startswith("w:"):
            return "\n"
        return ""

    def entity(m):
        ref = m.group(1)
        if ref.startswith("#x"):
            return chr(int(ref[2:], 16))
        if ref.startswith("#"):
            return chr(int(ref[1:]))
        return _NAMED[ref]

    return _ENTITY.sub(entity, _XML_TAG.sub(tag, xml))


def docx_texts(path):
    """The text of every part of a .docx file (the body, its metadata and any other XML part),
    as an independent reader sees it, each part's name first."""
    out = []
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            out.append(name)
            if name.endswith(".xml") or name.endswith(".rels"):
                out.append(xml_text(z.read(name).decode("utf-8", "replace")))
    return out


def folder_texts(path):
    """The folder's name, and every file's name and text under it."""
    out = [os.path.basename(os.path.normpath(path))]
    for folder, dirs, files in os.walk(path):
        dirs.sort()
        for name in sorted(files):
            out.append(name)
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                out.append(f.read())
    return out
