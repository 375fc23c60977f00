"""The token format of the redaction dictionary and finding tokens again in a text.

A token is "[" label "_" code "]": the label follows the entry's category and the language of
its text, the code is four characters of CODE_ALPHABET taken from a fresh UUID4 (the same form
the core makes for entries added by hand). A form of an entry met in a text has its number
after the code ("[PERSON_7K2Q-2]"); tokens are found again as people and tools leave them
(other brackets and case, spaces inside, escaped brackets).
"""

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


def form_token(token, form_no):
    """The token of the entry's form number `form_no`: "[PERSON_7K2Q-2]"; form 0, the entry's
    own text, is the token itself."""
    return token if not form_no else f"{token[:-1]}-{form_no}]"


# ------------------------------------------------------------------ finding tokens again

_CODE = r"[23456789ABCDEFGHJKLMNPQRSTUVWXYZ]{4}"
_LABEL = "|".join(re.escape(l) for l in ALL_LABELS)
_LABEL_BY_FOLD = {l.upper(): l for l in ALL_LABELS}
_SP = r"[ \t\u3000]*"
# A token as written ("[PERSON_7K2Q]", or "[PERSON_7K2Q-2]" for the entry's second other form)
# and the forms it takes after other tools had it: in any case, without brackets, with
# full-width brackets, with blanks inside, Markdown-escaped ("\[PERSON\_7K2Q\]").
TOKEN_RE = re.compile(
    r"(?:(?P<open>\\?\[|［|【|〔)" + _SP + r")?(?P<label>" + _LABEL + r")" + _SP + r"(?:\\?_|＿)" + _SP +
    r"(?P<code>" + _CODE + r")(?:-(?P<form>[1-9][0-9]{0,5}))?(?:" + _SP + r"(?P<close>\\?\]|］|】|〕))?",
    re.IGNORECASE)
_WORD = re.compile(r"[A-Za-z0-9_]")
_FORM_SUFFIX = re.compile(r"-[0-9]+\]$")


# Every token holds an underscore and four code characters: a pattern that begins with a
# character class lets the engine skip ahead quickly; the whole token is then read around it.
_TOKEN_HINT = re.compile(r"[_＿][ \t\u3000]*[23456789A-HJ-NP-Za-hj-np-z]{4}")


_LABELS_FOLDED = [(l.upper(), len(l)) for l in ALL_LABELS]  # longest first
_OPENERS = ("\\[", "[", "［", "【", "〔")


def _token_start(text, lo, underscore):
    """Where a token whose underscore (or escaped underscore) is at `underscore` begins: its
    label, blanks, and a bracket when there is one; None when no label ends there."""
    end = underscore
    while end > lo and text[end - 1] in " \t\u3000\\":
        end -= 1
    upper = text[max(lo, end - 12):end].upper()
    for label, n in _LABELS_FOLDED:
        if upper.endswith(label):
            start = end - n
            break
    else:
        return None
    before = start
    while before > lo and text[before - 1] in " \t\u3000":
        before -= 1
    for opener in _OPENERS:
        if text.startswith(opener, before - len(opener)) and before - len(opener) >= lo:
            return before - len(opener)
    return start


def find_tokens(text):
    """The tokens in the text as TOKEN_RE reads them, left to right, not overlapping."""
    text = text or ""
    out, last = [], 0
    for hint in _TOKEN_HINT.finditer(text):
        if hint.start() < last:
            continue
        lo = max(last, hint.start() - 24)
        # Most tokens stand as written: try the nearest bracket before the label first.
        bracket = text.rfind("[", lo, hint.start())
        if bracket > lo and text[bracket - 1] == "\\":
            bracket -= 1
        m = TOKEN_RE.match(text, bracket) if bracket >= 0 else None
        if m is None or m.end() < hint.end():
            start = _token_start(text, lo, hint.start())
            if start is None:
                continue
            m = TOKEN_RE.match(text, start)
        if m is not None and m.end() >= hint.end():
            out.append(m)
            last = m.end()
    return out


# A token as the export writes it, not after a backslash (find_tokens takes "\\[" with it).
_WRITTEN_TOKEN_RE = re.compile(r"(?<!\\)\[(?:" + _LABEL + r")_" + _CODE + r"(?:-[1-9][0-9]{0,5})?\]")


def mask_tokens(text):
    """The text with every token (as TOKEN_RE finds them) replaced by U+FFFC, which no
    dictionary text holds, so a label such as "人物" inside a token is not taken for a name.
    Tokens as written are masked first in one pass: an export holds thousands."""
    text = _WRITTEN_TOKEN_RE.sub("\ufffc", text or "")
    out, pos = [], 0
    for m in find_tokens(text):
        out += [text[pos:m.start()], "\ufffc"]
        pos = m.end()
    out.append(text[pos:])
    return "".join(out)


# Anything that looks like a token: a label of the token table and a code of letters and digits,
# in brackets (any length, any case), or bare with a capital code of three to eight characters.
_TOKEN_LIKE_RE = re.compile(
    r"(?:\\?[\[［【〔]" + _SP + r"(?:" + _LABEL + r")" + _SP + r"(?:\\?_|＿|-)" + _SP +
    r"[0-9A-Za-z]{1,16}(?:-[0-9]{1,6})?" + _SP + r"\\?[\]］】〕])"
    r"|(?<![0-9A-Za-z_])(?P<bare>" + _LABEL + r")(?:_|＿)(?P<bcode>[0-9A-Za-z]{3,8})(?![0-9A-Za-z_])",
    re.IGNORECASE)
_SPACES = re.compile(r"[ \t\u3000]+")
