"""The redaction dictionary as the sidecar reads it: entries, the token format, replacing
enabled texts by their tokens and finding tokens again.

A token is "[" label "_" code "]": the label follows the entry's category and the language of
its text, the code is four characters of CODE_ALPHABET taken from a fresh UUID4 (the same form
the core makes for entries added by hand). Texts from the dictionary are confidential: no
function here puts one into an exception or a log line.
"""

import json
import re
import uuid

from core.store import UserError

CATEGORIES = ("person", "org", "authority", "id_number", "phone", "bank_account", "case_number",
              "address", "account_id", "custom")
CODE_ALPHABET = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ"
TOKEN_ATTEMPTS = 200

LABELS = {  # category: (en, zh, ja)
    "person": ("PERSON", "人物", "人物"),
    "org": ("ORG", "机构", "機関"),
    "authority": ("AUTHORITY", "机关", "機関"),
    "id_number": ("ID", "证件号", "番号"),
    "phone": ("PHONE", "电话", "電話"),
    "bank_account": ("ACCOUNT", "经费账号", "口座"),
    "case_number": ("PROJ_NO", "项目编号", "課題番号"),
    "address": ("ADDRESS", "地址", "住所"),
    "account_id": ("HANDLE", "账号", "ID"),
    "custom": ("REDACTED", "敏感词", "機密"),
}
ALL_LABELS = sorted({l for row in LABELS.values() for l in row}, key=lambda l: (-len(l), l))


def text_language(text):
    kana = ideograph = latin = False
    for ch in text:
        cp = ord(ch)
        if 0x3040 <= cp <= 0x30FF:
            kana = True
        elif 0x3400 <= cp <= 0x4DBF or 0x4E00 <= cp <= 0x9FFF:
            ideograph = True
        elif ch.isascii() and ch.isalpha():
            latin = True
    if kana:
        return "ja"
    if latin and not ideograph:
        return "en"
    return "zh"


def token_label(category, text):
    en, zh, ja = LABELS.get(category, LABELS["custom"])
    return {"en": en, "ja": ja}.get(text_language(text), zh)


def token_code(uuid_bytes):
    return "".join(CODE_ALPHABET[b & 0x1F] for b in uuid_bytes[:4])


def new_token(category, text, taken, uuid_source=None):
    """A token not in `taken` (a set of the project's tokens), or UserError after 200 draws."""
    label = token_label(category, text)
    for _ in range(TOKEN_ATTEMPTS):
        raw = (uuid_source or (lambda: uuid.uuid4().bytes))()
        token = f"[{label}_{token_code(raw)}]"
        if token not in taken:
            return token
    raise UserError("无法生成唯一脱敏代号")


class Entry:
    __slots__ = ("id", "category", "original_text", "aliases", "token", "enabled", "source", "hit_count")

    def __init__(self, row):
        self.id, self.category, self.original_text, aliases_json, self.token, enabled, self.source, \
            self.hit_count = row
        self.enabled = enabled == 1
        self.aliases = parse_aliases(aliases_json)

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
    return [Entry(r) for r in rows]


# ------------------------------------------------------------------ replacing texts by tokens

def _trie_pattern(words):
    """One regular expression for the words, shaped as a trie so that the engine branches on
    each character instead of trying every word at every position. Longer words win where
    one is a prefix of another."""
    trie = {}
    for w in words:
        node = trie
        for ch in w:
            node = node.setdefault(ch, {})
        node[""] = True

    def build(node):
        end = "" in node
        branches = [re.escape(ch) + build(child) for ch, child in sorted(node.items()) if ch != ""]
        if not branches:
            return ""
        body = branches[0] if len(branches) == 1 else "(?:" + "|".join(branches) + ")"
        if end:
            return "(?:" + body + ")?"
        return body

    return build(trie)


class Redactor:
    """Replaces every enabled text and alias by its entry's token in one left-to-right pass:
    at each place the longest text wins, and what was written is never looked at again."""

    def __init__(self, entries):
        self.enabled = [e for e in entries if e.enabled]
        self.by_text = {}
        for e in sorted(self.enabled, key=lambda e: e.id):
            for t in e.texts():
                self.by_text.setdefault(t, e.token)
        # One capturing group: split() then hands back text and matches alternately, and the
        # matches are mapped in one list comprehension (quicker than a callback per match).
        self.pattern = re.compile("(" + _trie_pattern(self.by_text) + ")") if self.by_text else None
        self.replacements = 0
        self.tokens_used = set()

    def __call__(self, text):
        if not text or self.pattern is None:
            return text or ""
        parts = self.pattern.split(text)
        if len(parts) == 1:
            return text
        tokens = [self.by_text[m] for m in parts[1::2]]
        parts[1::2] = tokens
        self.replacements += len(tokens)
        self.tokens_used.update(tokens)
        return "".join(parts)

    def leaks(self, text):
        """Whether an enabled text or alias still stands in `text`."""
        return bool(self.pattern and self.pattern.search(text or ""))


# ------------------------------------------------------------------ finding tokens again

_CODE = r"[23456789ABCDEFGHJKLMNPQRSTUVWXYZ]{4}"
_LABEL = "|".join(re.escape(l) for l in ALL_LABELS)
_SP = r"[ \t\u3000]*"
# A token as written ("[PERSON_7K2Q]") and the forms it takes after other tools had it: without
# brackets, with full-width brackets, with blanks inside, Markdown-escaped ("\[PERSON\_7K2Q\]").
TOKEN_RE = re.compile(
    r"(?:(?P<open>\\?\[|［|【|〔)" + _SP + r")?(?P<label>" + _LABEL + r")" + _SP + r"(?:\\?_|＿)" + _SP +
    r"(?P<code>" + _CODE + r")(?:" + _SP + r"(?P<close>\\?\]|］|】|〕))?")
_WORD = re.compile(r"[A-Za-z0-9_]")


class Restorer:
    """Puts each entry's text back in place of its token. Every entry of the project resolves,
    enabled or not."""

    def __init__(self, entries):
        self.by_token = {e.token: e.original_text for e in entries}
        self.exact = 0
        self.fuzzy = 0
        self.restored = set()
        self.unresolved = []
        self._unresolved_seen = set()

    def find(self, text):
        """[(start, end, replacement or None, canonical token, exact)] of the tokens in text."""
        found = []
        for m in TOKEN_RE.finditer(text):
            opened, closed = m.group("open"), m.group("close")
            start, end = m.start(), m.end()
            if not opened and not closed:
                # A bare token must stand on its own, not inside a longer word.
                if start > 0 and _WORD.match(text[start - 1]):
                    continue
                if end < len(text) and _WORD.match(text[end]):
                    continue
            canonical = f"[{m.group('label')}_{m.group('code')}]"
            replacement = self.by_token.get(canonical)
            if replacement is None and opened and not closed:
                # "[PROJ_NO" read as far as it goes: leave it, it is no whole token.
                continue
            found.append((start, end, replacement, canonical, m.group(0) == canonical))
        return found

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
        self.restored.add(canonical)

    def restore(self, text):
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
