"""Redaction of a project's MCP answers: enabled entries' texts and aliases become their tokens.

A project whose answers are redacted but which has no enabled entry is blocked: its content is
refused, since nothing is known to hide.
"""

import json
import re
import sqlite3
import threading
import unicodedata
from collections import OrderedDict

from core import redaction

# Redactors made for the entries last read, by the rows they were made from: a project's
# dictionary is read on every call (a change shows in the next answer), but its pattern, which
# takes tens of milliseconds to build for a thousand entries, is built once per dictionary.
_KEPT_REDACTORS = 16
_kept = OrderedDict()
_kept_lock = threading.Lock()


class Redactor:
    """Replaces a project's sensitive texts by tokens, and tokens in a query by their texts."""

    def __init__(self, entries):
        """`entries`: (text, aliases JSON, token, category[, JSON list of the tokens it had before
        a change of its category]) of the enabled entries."""
        pairs, names = [], []
        self._token_text = {}
        self.rule_count = 0
        for original, aliases_json, token, category, *former in entries:
            original = (original or "").strip()
            if not original or not token:
                continue
            for old in _json_list(former[0] if former else None):
                if isinstance(old, str) and old:
                    self._token_text.setdefault(old, original)
            self._token_text[token] = original
            self.rule_count += 1
            texts = [original]
            try:
                aliases = json.loads(aliases_json or "[]")
            except ValueError:
                aliases = []
            for alias in aliases if isinstance(aliases, list) else []:
                if isinstance(alias, str) and alias.strip():
                    texts.append(alias.strip())
            pairs += [(t, token) for t in texts]
            if category == "person":
                names += [(t, token) for t in texts]
        # The dictionary's own matching: a name across line breaks, spacing, case or script, in
        # the forms of a reference list or inside an address, and the longest text at each place.
        self._matcher = redaction.Matcher(pairs, names)
        self._token_pattern = (re.compile("|".join(re.escape(t) for t in sorted(
            self._token_text, key=len, reverse=True))) if self._token_text else None)

    @property
    def empty(self):
        return not self._matcher

    def redact(self, text, before=None, after=None):
        """The text in NFC with the project's texts replaced by their tokens; with `before` and
        `after` (the texts next to it: a page's neighbours), also the half of a name that a page
        or paragraph break split (redaction.junction)."""
        if not isinstance(text, str):
            return text
        if not text.isascii() and not unicodedata.is_normalized("NFC", text):
            text = unicodedata.normalize("NFC", text)
        if not self._matcher:
            return text
        if before or after:
            head = redaction.junction(self._matcher, _nfc(before), text) if before else None
            tail = redaction.junction(self._matcher, text, _nfc(after)) if after else None
            if head is not None or tail is not None:
                return redaction.rejoin_halves(text, head, tail, self.redact, lambda piece, token: token)
        out, pos = [], 0
        for start, end, token in self._matcher.finditer(text):
            out += [text[pos:start], token]
            pos = end
        out.append(text[pos:])
        return "".join(out)

    def restore_query(self, query):
        if self._token_pattern is None:
            return query
        return self._token_pattern.sub(lambda m: self._token_text[m.group(0)], query)


def _nfc(text):
    return unicodedata.normalize("NFC", text) if isinstance(text, str) and not text.isascii() else text


def _json_list(text):
    try:
        value = json.loads(text or "[]")
    except (TypeError, ValueError):
        return []
    return value if isinstance(value, list) else []


_FORMER = "(SELECT json_group_array(f.token) FROM case_redaction_former_tokens f WHERE f.entry_id = e.id)"
_ENTRIES = ("SELECT original_text, aliases_json, token, category, {former} AS former FROM case_redaction_entries e "
            "WHERE case_id = ? AND enabled = 1")


def _entries_query(conn):
    """The statement of the enabled entries, with their former tokens where the database holds
    them (a database made before that table has none)."""
    has = conn.execute("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'case_redaction_former_tokens'"
                       ).fetchone() is not None
    return _ENTRIES.format(former=_FORMER if has else "'[]'")


def _entry_key(conn, case_id, query):
    """The project's enabled entries as the key of their redactor: the rows as one JSON text, read
    in one step of the engine; or the rows themselves, where a value is one that JSON cannot carry
    (bytes)."""
    try:
        (text,), = conn.execute(f"SELECT json_group_array(json_array(original_text, aliases_json, token, category, "
                                f"former || '')) FROM ({query})", (case_id,)).fetchall()
        return text
    except (sqlite3.Error, ValueError):
        return tuple(conn.execute(query, (case_id,)).fetchall())


def _rows_of(conn, case_id, key, query):
    """The rows the key was read from (parsed only where a redactor is made of them)."""
    if not isinstance(key, str):
        return key
    try:
        return json.loads(key)
    except ValueError:
        return tuple(conn.execute(query, (case_id,)).fetchall())


def load_redactor(conn, case_id):
    query = _entries_query(conn)
    key = _entry_key(conn, case_id, query)
    if key in ("[]", ()):
        return Redactor(())
    with _kept_lock:
        made = _kept.get(key)
        if made is not None:
            _kept.move_to_end(key)
            return made
    # Built outside the lock: calls for other projects go on meanwhile.
    made = Redactor(_rows_of(conn, case_id, key, query))
    with _kept_lock:
        _kept[key] = made
        while len(_kept) > _KEPT_REDACTORS:
            _kept.popitem(last=False)
    return made
