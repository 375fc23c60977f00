"""Redaction of a project's MCP answers: enabled entries' texts and aliases become their tokens.

A project whose answers are redacted but which has no enabled entry is blocked: its content is
refused, since nothing is known to hide.
"""

import json
import re


class Redactor:
    """Replaces a project's sensitive texts by tokens, and tokens in a query by their texts."""

    def __init__(self, entries):
        pairs = []
        self._token_text = {}
        self.rule_count = 0
        for original, aliases_json, token in entries:
            original = (original or "").strip()
            if not original or not token:
                continue
            self._token_text[token] = original
            self.rule_count += 1
            pairs.append((original, token))
            try:
                aliases = json.loads(aliases_json or "[]")
            except ValueError:
                aliases = []
            for alias in aliases if isinstance(aliases, list) else []:
                if isinstance(alias, str) and alias.strip():
                    pairs.append((alias.strip(), token))
        # Longest first, so a name is replaced whole before any shorter text inside it.
        pairs.sort(key=lambda p: len(p[0]), reverse=True)
        self._map = {}
        for text, token in pairs:
            self._map.setdefault(text, token)
        self._pattern = (re.compile("|".join(re.escape(t) for t in self._map))
                         if self._map else None)
        self._token_pattern = (re.compile("|".join(re.escape(t) for t in sorted(
            self._token_text, key=len, reverse=True))) if self._token_text else None)

    @property
    def empty(self):
        return self._pattern is None

    def redact(self, text):
        if not isinstance(text, str) or self._pattern is None:
            return text
        return self._pattern.sub(lambda m: self._map[m.group(0)], text)

    def restore_query(self, query):
        if self._token_pattern is None:
            return query
        return self._token_pattern.sub(lambda m: self._token_text[m.group(0)], query)


def load_redactor(conn, case_id):
    rows = conn.execute(
        "SELECT original_text, aliases_json, token FROM case_redaction_entries "
        "WHERE case_id = ? AND enabled = 1", (case_id,)).fetchall()
    return Redactor(rows)
