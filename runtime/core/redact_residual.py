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
_CJK_GAP = r"[\s\u200b-\u200f\u2060\ufeff*_~]*"
_TITLES = frozenset(t.rstrip(".").lower() for t in name_parts.LATIN_TITLES)
_TOKEN_MARK = "\ufffc"
_WINDOW = 48


def _trie(words, gap=""):
    """A pattern of the words shaped as a trie, with `gap` allowed between two characters."""
    root = {}
    for w in words:
        node = root
        for ch in w:
            node = node.setdefault(ch, {})
        node[""] = {}

    def build(node, first):
        end = "" in node
        kids = [(ch, child) for ch, child in sorted(node.items()) if ch]
        if not kids:
            return ""
        branches = [("" if first else gap) + re.escape(ch) + build(child, False) for ch, child in kids]
        body = branches[0] if len(branches) == 1 else "(?:" + "|".join(branches) + ")"
        return "(?:" + body + ")?" if end else body

    return build(root, True)


class _Person:
    __slots__ = ("token", "words", "initials")

    def __init__(self, token):
        self.token, self.words, self.initials = token, set(), set()


class ResidualCheck:
    def __init__(self, entries):
        self.by_word = {}  # folded word: [person]
        self.by_token = {}
        cjk_pieces = {}  # folded piece: person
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
                self._cjk(text, person, cjk_pieces)
            if person.words:
                self.by_token[e.token] = person
                for w in person.words:
                    self.by_word.setdefault(w, []).append(person)
        self.words = (re.compile("(?<![" + _LATIN + "])" + _trie(self.by_word) + "(?![" + _LATIN + "])")
                      if self.by_word else None)
        self.cjk = cjk_pieces
        self.cjk_pattern = re.compile(_trie(cjk_pieces, _CJK_GAP)) if cjk_pieces else None

    @staticmethod
    def _cjk(text, person, pieces):
        name = "".join(compare_form(text).split())
        chinese, japanese = name_parts.cjk_family_names(name)
        if not chinese and not japanese:
            return
        family = (chinese or japanese)[-1]
        pieces.setdefault(name[:len(family) + 1], person)
        for f in chinese:
            for t in name_parts.ZH_TITLES:
                pieces.setdefault(compare_form(f + t), person)
        for f in japanese:
            for t in name_parts.JA_TITLES:
                pieces.setdefault(compare_form(f + t), person)

    def __bool__(self):
        return self.words is not None or self.cjk_pattern is not None

    def findings(self, texts):
        """[(token, piece as written)] in the texts, each once, in the order met."""
        out, seen = [], set()
        for text in texts:
            if not text:
                continue
            folded = compare_form(text)
            if len(folded) != len(text):
                folded = "".join(c.lower() if len(c.lower()) == 1 else c for c in text)
            for token, start, end in self._latin(text, folded) + self._cjk_pieces(text, folded):
                piece = " ".join(text[start:end].split())
                if (token, piece) not in seen:
                    seen.add((token, piece))
                    out.append((token, piece))
        return out

    def _latin(self, text, folded):
        if self.words is None:
            return []
        found = []
        for m in self.words.finditer(folded):
            word = m.group()
            lo, hi = max(0, m.start() - _WINDOW), min(len(text), m.end() + _WINDOW)
            window, tokens = _masked(text[lo:hi], folded[lo:hi])
            start, end = m.start() - lo, m.end() - lo
            if window[start:end] != word:  # inside a token
                continue
            for person in self.by_word[word]:
                span = _beside(text[lo:hi], window, start, end, word, person, tokens)
                if span is not None:
                    found.append((person.token, lo + span[0], lo + span[1]))
                    break
        return found

    def _cjk_pieces(self, text, folded):
        if self.cjk_pattern is None:
            return []
        found = []
        for m in self.cjk_pattern.finditer(folded):
            person = self.cjk.get(re.sub(_CJK_GAP, "", m.group()))
            if person is None:
                continue
            lo, hi = max(0, m.start() - 16), min(len(text), m.end() + 16)
            window, _ = _masked(text[lo:hi], folded[lo:hi])
            if _TOKEN_MARK in window[m.start() - lo:m.end() - lo]:
                continue
            found.append((person.token, m.start(), m.end()))
        return found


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
    """The piece with all but the first letter of each word as "*"; tokens stay as written."""
    out, pos = [], 0
    for t in redaction.find_tokens(piece):
        out += [_MASKED_LETTER.sub("*", piece[pos:t.start()]), t.group()]
        pos = t.end()
    out.append(_MASKED_LETTER.sub("*", piece[pos:]))
    return "".join(out)


def warnings(entries, texts):
    """One warning per piece of a name found in the texts, named by its entry's token."""
    check = ResidualCheck(entries)
    if not check:
        return []
    return [WARNING.format(token=token, piece=_mask_piece(piece)) for token, piece in check.findings(texts)]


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
