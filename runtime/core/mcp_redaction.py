"""Redaction of a project's MCP answers: enabled entries' texts and aliases become their tokens.

A project whose answers are redacted but which has no enabled entry is blocked: its content is
refused, since nothing is known to hide.
"""

import json
import re
import sqlite3
import threading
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
        """`entries`: (text, aliases JSON, token, category) of the enabled entries."""
        pairs, names = [], []
        self._token_text = {}
        self.rule_count = 0
        for original, aliases_json, token, category in entries:
            original = (original or "").strip()
            if not original or not token:
                continue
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

    def redact(self, text):
        if not isinstance(text, str) or not self._matcher:
            return text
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


_ENTRIES = ("SELECT original_text, aliases_json, token, category FROM case_redaction_entries "
            "WHERE case_id = ? AND enabled = 1")


def _entry_key(conn, case_id):
    """The project's enabled entries as the key of their redactor: the rows as one JSON text, read
    in one step of the engine; or the rows themselves, where a value is one that JSON cannot carry
    (bytes)."""
    try:
        (text,), = conn.execute(f"SELECT json_group_array(json_array(original_text, aliases_json, token, category)) "
                                f"FROM ({_ENTRIES})", (case_id,)).fetchall()
        return text
    except (sqlite3.Error, ValueError):
        return tuple(conn.execute(_ENTRIES, (case_id,)).fetchall())


def _rows_of(conn, case_id, key):
    """The rows the key was read from (parsed only where a redactor is made of them)."""
    if not isinstance(key, str):
        return key
    try:
        return json.loads(key)
    except ValueError:
        return tuple(conn.execute(_ENTRIES, (case_id,)).fetchall())


def load_redactor(conn, case_id):
    key = _entry_key(conn, case_id)
    if key in ("[]", ()):
        return Redactor(())
    with _kept_lock:
        made = _kept.get(key)
        if made is not None:
            _kept.move_to_end(key)
            return made
    # Built outside the lock: calls for other projects go on meanwhile.
    made = Redactor(_rows_of(conn, case_id, key))
    with _kept_lock:
        _kept[key] = made
        while len(_kept) > _KEPT_REDACTORS:
            _kept.popitem(last=False)
    return made
