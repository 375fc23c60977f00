"""The redaction dictionary as the sidecar reads it: its entries (Entry, load_entries), the
tokens no new entry may draw, and putting back what a token replaced (Restorer).

The rest of the redaction lives beside it and is reached through this module as well: the
token format and finding tokens again (redact_tokens), reading text as a reader sees it
(redact_reading), the forms and spellings of a name (redact_names), the matching
(redact_match), the replacing (redact_replace), and mobile and identity numbers
(redact_numbers). Texts from the dictionary are confidential: no function of these modules puts
one into an exception or a log line.
"""

import json

# What callers reach through this module.
from core.redact_tokens import (  # noqa: F401
    ALL_LABELS, CATEGORIES, CODE_ALPHABET, LABELS, TOKEN_ATTEMPTS, TOKEN_RE, _FORM_SUFFIX, _LABEL_BY_FOLD, _SPACES,
    _TOKEN_LIKE_RE, _WORD, find_tokens, form_token, mask_tokens, new_token, text_language, token_code, token_label)
from core.redact_reading import clean_controls, fold, gap_characters, reading_key  # noqa: F401
from core.redact_names import EMAIL_RE, name_forms, other_spellings  # noqa: F401
from core.redact_match import Matcher  # noqa: F401
from core.redact_replace import (  # noqa: F401
    FormBook, OnePass, Redacted, Redactor, junction, load_forms, markdown_lines, probes, rejoin_halves, stand_ins)
from core.redact_numbers import find_numbers  # noqa: F401


class Entry:
    __slots__ = ("id", "category", "original_text", "aliases", "token", "enabled", "source", "hit_count", "former")

    def __init__(self, row, former=()):
        """`former`: (token, category) the entry had before a change of its category."""
        self.id, self.category, self.original_text, aliases_json, self.token, enabled, self.source, \
            self.hit_count = row
        self.enabled = enabled == 1
        self.aliases = parse_aliases(aliases_json)
        self.former = list(former)

    def categories(self):
        """Every category the entry has had, its own first."""
        return list(dict.fromkeys([self.category, *(c for _, c in self.former)]))

    def texts(self):
        """The entry's text and aliases, each once, blanks left out."""
        seen, out = set(), []
        for t in [self.original_text, *self.aliases]:
            t = (t or "").strip()
            if t and t not in seen:
                seen.add(t)
                out.append(t)
        return out


def parse_aliases(text):
    try:
        value = json.loads(text or "[]")
    except ValueError:
        return []
    if not isinstance(value, list) or not all(isinstance(a, str) for a in value):
        return []
    return value


def load_entries(conn, case_id):
    rows = conn.execute(
        "SELECT id, category, original_text, aliases_json, token, enabled, source, hit_count"
        " FROM case_redaction_entries WHERE case_id = ? ORDER BY created_at, id", (case_id,)).fetchall()
    former = load_former_tokens(conn, case_id)
    return [Entry(r, former.get(r[0], ())) for r in rows]


def load_former_tokens(conn, case_id):
    """{entry id: [(token, category)]} of the tokens the project's entries had before a change of
    category; empty in a database made before the table was."""
    if conn.execute("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'case_redaction_former_tokens'"
                    ).fetchone() is None:
        return {}
    out = {}
    for entry_id, token, category in conn.execute(
            "SELECT entry_id, token, category FROM case_redaction_former_tokens WHERE case_id = ?"
            " ORDER BY replaced_at, token", (case_id,)):
        out.setdefault(entry_id, []).append((token, category))
    return out


def taken_tokens(entries):
    """The tokens no new entry of the project may draw: those its entries have and had."""
    return {e.token for e in entries} | {t for e in entries for t, _ in e.former}






class Restorer:
    """Puts back in place of each token what it replaced: the form that its number names, else
    the entry's text. Every entry of the project resolves, enabled or not."""

    def __init__(self, entries, forms=None):
        # A token the entry had before its category changed still names it.
        self.by_token = {t: e for e in entries for t, _ in e.former}
        self.by_token.update({e.token: e for e in entries})
        self.forms = forms or {}
        self.exact = 0
        self.fuzzy = 0
        self.restored = set()
        self.unresolved = []
        self._unresolved_seen = set()

    def find(self, text):
        """[(start, end, replacement or None, canonical token, exact)] of the tokens in text."""
        found = []
        for m in find_tokens(text):
            opened, closed = m.group("open"), m.group("close")
            start, end = m.start(), m.end()
            if not opened and not closed:
                # A bare token must stand on its own, not inside a longer word.
                if start > 0 and _WORD.match(text[start - 1]):
                    continue
                if end < len(text) and _WORD.match(text[end]):
                    continue
            if not closed and end < len(text) and _WORD.match(text[end]) and text[end] != "_":
                # The code runs on ("[PERSON_7K2QX]"): a token another tool lengthened, which no
                # entry can be taken for; the check for leftovers reports it.
                continue
            base = f"[{_LABEL_BY_FOLD.get(m.group('label').upper(), m.group('label'))}_{m.group('code').upper()}]"
            form_no = int(m.group("form")) if m.group("form") else 0
            canonical = form_token(base, form_no)
            entry = self.by_token.get(base)
            replacement = None
            exact = m.group(0) == canonical
            if entry is not None:
                replacement = self.forms.get(entry.id, {}).get(form_no) if form_no else entry.original_text
                if replacement is None:
                    # A form this project never numbered: the entry's own text is the best answer.
                    replacement, exact = entry.original_text, False
            elif opened and not closed:
                # "[PROJ_NO" read as far as it goes: leave it, it is no whole token.
                continue
            found.append((start, end, replacement, canonical, exact))
        return found

    def leftovers(self, restored):
        """Notes as unresolved every token-like text left in a restored text: a token with a
        code too long, too short or of other characters ("[PERSON_ZZZZZZ]", "[人物_7K2]"), a
        form number no export gave, a label of the token table with no code it knows."""
        for m in _TOKEN_LIKE_RE.finditer(restored):
            if m.group("bare") is not None and (m.group("bare") == "ID" or not m.group("bcode").isupper()):
                continue  # "ID_2024" in prose is no token
            shown = _SPACES.sub("", m.group())
            key = shown.upper()
            if key not in self._unresolved_seen:
                self._unresolved_seen.add(key)
                self.unresolved.append(shown)

    def note(self, replacement, canonical, exact, bracketed=True):
        if replacement is None:
            if bracketed and canonical not in self._unresolved_seen:
                self._unresolved_seen.add(canonical)
                self.unresolved.append(canonical)
            return
        if exact:
            self.exact += 1
        else:
            self.fuzzy += 1
        self.restored.add(_FORM_SUFFIX.sub("]", canonical))

    def restore(self, text):
        restored = self._restore(text)
        self.leftovers(restored)
        return restored

    def _restore(self, text):
        out, pos = [], 0
        for start, end, replacement, canonical, exact in self.find(text):
            bracketed = any(c in text[start:end] for c in "[]［］【】〔〕")
            self.note(replacement, canonical, exact, bracketed)
            if replacement is None:
                continue
            out.append(text[pos:start])
            out.append(replacement)
            pos = end
        out.append(text[pos:])
        return "".join(out)
