"""The people and bodies named as a document's authors in its own metadata, as the bibliography
writes them: each person once, as "Family, Given"; an organisation as one unsplit name; never an
address, a markup fragment, a role ("Revised by …"), a producer's default ("Administrator") or
text whose UTF-8 was read as Latin-1 and cannot be put right."""

import re
import unicodedata

# A UTF-8 lead byte read as Latin-1 or Windows-1252, followed by a continuation byte read the same
# way: "Ã©" for "é". Text of a real language almost never holds such a pair.
_MOJIBAKE = re.compile("[\u00c2-\u00f4][\u0080-\u00bf\u0152\u0153\u0160\u0161\u0178\u017d\u017e\u0192"
                       "\u02c6\u02dc\u2013\u2014\u2018-\u201e\u2020-\u2022\u2026\u2030\u2039\u203a\u20ac\u2122]")


def unmangle(text):
    """`text` with UTF-8 that was read as Latin-1 (or Windows-1252) put right; None when such
    text is there but does not decode (the text cannot be trusted)."""
    text = text or ""
    if not _MOJIBAKE.search(text):
        return text
    for codec in ("cp1252", "latin-1"):
        try:
            fixed = text.encode(codec).decode("utf-8")
        except (UnicodeEncodeError, UnicodeDecodeError):
            continue
        if not _MOJIBAKE.search(fixed):
            return fixed
    return None


_ADDRESS = re.compile(r"[<(\[]?\s*(?:mailto:)?[\w.+-]+@[\w-]+(?:\.[\w-]+)+\s*[>)\]]?|[<(]?\s*https?://\S+\s*[>)]?",
                      re.IGNORECASE)
# Markup that a template left in the field: "[5pt]", "\\and", "\\thanks{…}", braces, "^{1}".
_MARKUP = re.compile(r"\[\s*-?\d+(?:\.\d+)?\s*(?:pt|em|ex|mm|cm|bp)\s*\]|\\(?:thanks|footnote|textsuperscript)\{[^{}]*\}"
                     r"|\\\\|\\[A-Za-z@]+\*?|\^\{[^{}]*\}|[{}]")
# A handle in parentheses after a name: "朝倉卓人 (wtsnjp)".
_HANDLE = re.compile(r"\(\s*(?!(?:eds?|editors?|trans|transl)\.?\s*\))@?[a-z0-9_.-]{2,32}\s*\)")
_ET_AL = re.compile(r"(?:,\s*)?\bet\s+al\b\.?|(?:,\s*)?\band\s+others\b", re.IGNORECASE)
_SEPARATORS = re.compile(r"\s*(?:;|；|、|，|،|&|\\and\b|\b(?:and|und|и)\b|\s和\s)\s*")
_ROLE = re.compile(
    r"^(?:(?:revised|edited|translated|maintained|compiled|illustrated|updated|adapted|converted|typeset|prepared|"
    r"extended|modified|reworked)\s+(?:and\s+\w+\s+)?by|with\s+(?:contributions|help|additions)\s+(?:from|by)|"
    r"based\s+on\s+(?:work|code)\s+by|contributions\s+(?:from|by)|maintainer|editor|translator|"
    r"修订|翻译|译者|编者|校对|整理|改訂|翻訳|編集)\b[:：]?\s*", re.IGNORECASE)
_ROLE_AFTER = re.compile(r"\s*[（(]\s*(?:eds?|editors?|trans|transl|译|编|主编|校|修订|訳|編)\.?\s*[)）]$"
                         r"|(?<=[\u4e00-\u9fff])\s*(?:译|主编|编著|校订|修订)$", re.IGNORECASE)
_OTHERS = re.compile(r"^(?:et\s+al\.?|and\s+others|others|ほか|他|等|等人|ら)$", re.IGNORECASE)
_PLACEHOLDER = re.compile(
    r"^(?:administrator|admin|user|owner|unknown|author|authors|anonymous|name|your\s+name|author\s+name|"
    r"insert\s+author\s+name\s+here|first\s+last|firstname\s+lastname|microsoft\s+office\s+user|"
    r"windows\s+user|office\s+user|default|test|root|pc|dell|hp|lenovo|acer|asus|"
    r"(?:user|admin|pc|wps)[_ -]?\d+|作者|用户|管理员|佚名|未知|ユーザー|作成者)$", re.IGNORECASE)
_ORG_WORDS = re.compile(
    r"\b(?:society|community|team|project|group|association|institute|institution|university|college|committee|"
    r"consortium|foundation|inc|ltd|llc|corporation|corp|company|co|gmbh|ag|laboratory|laboratories|lab|labs|"
    r"department|dept|center|centre|council|organi[sz]ation|agency|press|publishing|publishers|network|alliance|"
    r"federation|union|ministry|office|bureau|board|academy|school|developers|contributors|maintainers|authors|"
    r"staff|editorial|taskforce|task\s+force)\b\.?", re.IGNORECASE)
_ORG_CJK = re.compile(r"委员会|協会|协会|学会|研究所|研究院|研究会|大学|学院|公司|小组|团队|社区|中心|出版社|编辑部|"
                      r"课题组|实验室|プロジェクト|コミュニティ|チーム|委員会|株式会社|開発|开发|グループ|编委会|工作组")
_DOMAIN = re.compile(r"^[\w-]+(?:\.[\w-]+)*\.(?:org|com|net|edu|gov|cn|jp|de|uk|io)$", re.IGNORECASE)
_ACRONYM = re.compile(r"^[A-Z][A-Z0-9&]{1,7}$")
_PARTICLES = {"van", "von", "der", "den", "de", "del", "della", "di", "da", "du", "dos", "das", "le", "la", "ten",
              "ter", "bin", "al", "el", "zu"}
_SUFFIXES = {"jr", "jr.", "sr", "sr.", "ii", "iii", "iv"}
_CJK = re.compile(r"[\u3040-\u30ff\u3400-\u9fff\uf900-\ufaff\uac00-\ud7af]")
_CJK_NAME = re.compile(r"^[\u3400-\u9fff\uf900-\ufaff·•]{2,4}$")
_INITIALS = re.compile(r"^(?:[A-Z]\.?[ -]?){1,4}$")
_LETTER = re.compile(r"[^\W\d_]")


def has_cjk(text):
    return bool(_CJK.search(text or ""))


def is_organisation(name):
    """Whether a name is a body rather than a person: a word such bodies use ("Society",
    "Community", "プロジェクト", "委员会"), "The …", a domain name, or an acronym alone."""
    name = (name or "").strip()
    if not name:
        return False
    if _ORG_CJK.search(name) or _DOMAIN.match(name) or _ACRONYM.match(name):
        return True
    if has_cjk(name):
        return False
    return bool(_ORG_WORDS.search(name)) or name.lower().startswith("the ")


def is_placeholder(name):
    """A producer's or template's default instead of a name ("Administrator", "Insert Author
    Name Here"), or a "name" with no letter at all ("1")."""
    name = " ".join((name or "").split())
    return not _LETTER.search(name) or bool(_PLACEHOLDER.match(name))


def _clean(text):
    text = _ADDRESS.sub(" ", text)
    text = _MARKUP.sub(" ", text)
    text = _HANDLE.sub(" ", text)
    return _ET_AL.sub(" ", text)


def _parts(text):
    """The field cut into one piece per named person or body."""
    # Two or more spaces between Latin names part two people ("Khaled Hosny  Elie Roux").
    pieces = []
    for chunk in re.split(r"[ \t\u3000]{2,}|\n", text):
        chunk = " ".join(chunk.split())
        if chunk:
            pieces += [p for p in _SEPARATORS.split(chunk) if p and p.strip()]
    out = []
    for p in pieces:
        p = p.strip(" ,:;·")
        if not p:
            continue
        if has_cjk(p):
            names = [x for x in re.split(r"[,\s]+", p) if x]
            if len(names) > 1 and all(_CJK_NAME.match(x) for x in names):
                out += names  # several Chinese names parted by spaces or commas
                continue
            if "," in p:
                out += [x.strip() for x in p.split(",") if x.strip()]
                continue
            out.append(p)
            continue
        if "," in p:
            names = [x.strip() for x in p.split(",") if x.strip()]
            if len(names) == 2 and len(names[0].split()) == 1 and names[1].lower().rstrip(".") not in _SUFFIXES \
                    and not is_organisation(p):
                out.append(f"{names[0]}, {names[1]}")  # "Doe, Jane"
                continue
            if len(names) > 2 and len(names) % 2 == 0 and all(len(n.split()) == 1 for n in names[::2]) and \
                    all(_INITIALS.match(g) or len(g.split()) == 1 for g in names[1::2]):
                out += [f"{a}, {b}" for a, b in zip(names[::2], names[1::2])]  # "Doe, J., Roe, K."
                continue
            out += names  # "Ada Lovelace, Alan Turing"
            continue
        out.append(p)
    return out


def _person(text):
    """{"family", "given", "literal": None} of a person's name written either way round."""
    if "," in text:
        family, given = [x.strip() for x in text.split(",", 1)]
        return {"family": family, "given": given, "literal": None}
    words = text.split()
    if len(words) == 1:
        return {"family": words[0], "given": "", "literal": None}
    end = len(words) - 1
    if words[end].lower() in _SUFFIXES and end > 1:
        end -= 1
    start = end
    while start > 1 and words[start - 1].lower() in _PARTICLES:
        start -= 1
    family = " ".join(words[start:])
    return {"family": family, "given": " ".join(words[:start]), "literal": None}


def parse_authors(text):
    """The authors of a metadata field, in order, at most 20: [] when the field holds only what
    is no author, or text whose encoding cannot be put right."""
    text = unmangle(unicodedata.normalize("NFC", text or ""))
    if text is None:
        return []
    out, seen = [], set()
    for part in _parts(_clean(text)):
        if _ROLE.match(part) or _ROLE_AFTER.search(part):
            continue  # a reviser, editor or translator is not an author
        if not part or _OTHERS.match(part) or is_placeholder(part):
            continue
        if has_cjk(part) or is_organisation(part):
            item = {"family": part, "given": "", "literal": part}
        else:
            item = _person(part)
        ident = (item["family"].lower(), item["given"].lower())
        if ident not in seen:
            seen.add(ident)
            out.append(item)
        if len(out) == 20:
            break
    return out


def author_ok(author):
    """Whether a stored author passes the rules above (for records made by older rules)."""
    if not isinstance(author, dict):
        return False
    shown = author.get("literal") or " ".join(x for x in (author.get("given"), author.get("family")) if x)
    if not shown or unmangle(shown) != shown or is_placeholder(shown):
        return False
    if _ADDRESS.search(shown) or _ROLE.match(shown):
        return False
    if not author.get("literal") and is_organisation(shown):
        return False  # "Community, Japanese TeX Development"
    if not author.get("literal") and re.search(r"[ \t]{2,}", shown):
        return False
    return True


# What a line of names on a title page may start with ("by", "Author:", "英文作者："), and what
# says its names are of no authors ("Karl Berry, editor", "NOMURA Masataka 訳", "中文翻译：…").
_LINE_LABEL = re.compile(r"^(?:by\s+|(?:(?:原|英文|中文)?(?:作者|著者)|authors?)\s*[:：]\s*)", re.IGNORECASE)
_NO_AUTHORS = re.compile(r"(?:,\s*|\s+)(?:editors?|eds?\.|translators?|訳|译|編|编|主编|監修|监修)\.?$"
                         r"|^(?:(?:中文|日本語)?(?:翻译|翻訳|译者|訳者)|translat(?:ed|ion)\b)", re.IGNORECASE)
# Words of titles and subtitles that are no part of a name ("BibTool Manual", "User Guide").
_TITLE_WORDS = {"manual", "guide", "handbook", "documentation", "reference", "package", "version", "edition",
                "introduction", "tutorial", "notes", "report", "library", "system", "software", "fonts", "font",
                "family", "style", "class", "sources", "collection", "language", "user", "users", "contents",
                "abstract", "preface", "draft", "revision", "release", "chapter", "part", "volume", "series"}
_INITIAL = re.compile(r"^(?:[^\W\d_]\.)+(?:-[^\W\d_]\.)?$")


def _name_word(word):
    """Whether a word can stand in a person's name as a title page prints it: an initial, a
    particle, or a word that does not start in lower case (scripts without case pass)."""
    w = word.strip(",")
    if not w or not _LETTER.search(w):
        return False
    if _INITIAL.match(w) or w.lower() in _PARTICLES:
        return True
    return not w[0].islower() and w.lower() not in _TITLE_WORDS and not re.search(r"[^\w.'’-]", w)


def name_line(text):
    """The authors a line of a title page names ("Oren Patashnik", "by Tobias Oetiker",
    "Khaled Hosny, Élie Roux, and Manuel Pégourié-Gonnard", "张林波", "А. Б. Шипунов"): a list of
    authors when the line is names and nothing else; [] when it names people who are no authors
    (an editor, a translator, a reviser); None when it is no line of names (a subtitle, a date,
    an address, running text)."""
    t = " ".join(unicodedata.normalize("NFC", text or "").split()).lstrip("•·▪-–— ")
    t = re.sub(r"<[^<>]*>", " ", t)  # an address in angle brackets, however it is spelled
    t = re.sub("[\ue000-\uf8ff]", "", t)  # a glyph the text layer could not map, inside a name
    t = _LINE_LABEL.sub("", t).strip()
    if not t:
        return None
    if _NO_AUTHORS.search(t) or _ROLE.match(t):
        return []
    t = " ".join(_clean(t).split())
    if not t or re.search(r"\d", t) or t.endswith((":", "：")) or unmangle(t) != t:
        return None
    parts = _parts(t)
    if not parts or len(parts) > 12:
        return None
    for part in parts:
        if has_cjk(part):
            if not (_CJK_NAME.match(part) or (_ORG_CJK.search(part) and len(part) <= 20)):
                return None
        elif _ORG_WORDS.search(part) or _DOMAIN.match(part):
            continue
        else:
            words = part.replace(",", " ").split()
            if not 2 <= len(words) <= 5 or not all(_name_word(w) for w in words) or \
                    all(_INITIAL.match(w) for w in words):
                return None
    return parse_authors("; ".join(parts))


def key_name(author):
    """The part of an author a cite key starts with: the family name; of an organisation the
    initials of its words ("American Mathematical Society" -> "AMS")."""
    name = author.get("family") or author.get("literal") or ""
    if author.get("literal") and _DOMAIN.match(name):
        return name.split(".")[0]  # "CTEX.ORG" -> "CTEX"
    if author.get("literal") and is_organisation(name) and not has_cjk(name):
        words = [w for w in re.findall(r"[A-Za-z][\w-]*", name) if w.lower() not in ("the", "of", "and", "for")]
        if len(words) > 1:
            return "".join(w[0] for w in words)
        return words[0] if words else name
    return name


# Family names of two characters; any other Chinese name's family name is its first character.
_COMPOUND_SURNAMES = set("欧阳 司马 上官 诸葛 东方 皇甫 尉迟 公孙 慕容 长孙 宇文 司徒 令狐 夏侯 轩辕 端木 独孤 南宫 西门 百里 "
                         "呼延 万俟 单于 闻人 申屠 赫连 澹台 公冶 太叔 濮阳 淳于 仲孙 钟离 宗政 东郭 拓跋 歐陽 司馬 諸葛 "
                         "長孫 夏侯 鍾離".split())
_CYRILLIC = dict(zip("абвгдеёжзийклмнопрстуфхцчшщъыьэюяіїєґў",
                     ["a", "b", "v", "g", "d", "e", "e", "zh", "z", "i", "i", "k", "l", "m", "n", "o", "p", "r",
                      "s", "t", "u", "f", "kh", "ts", "ch", "sh", "shch", "", "y", "", "e", "yu", "ya", "i", "i",
                      "ie", "g", "u"]))
_PINYIN = None


def _pinyin():
    global _PINYIN
    if _PINYIN is None:
        import os
        _PINYIN = {}
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "hanzi_pinyin.txt"), encoding="utf-8") as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    _PINYIN[line[0]] = line[1:].strip()
    return _PINYIN


def romanised(name, lang=""):
    """A name in plain Latin letters for a cite key: a Chinese name's family name in pinyin
    (张林波 -> "zhang", 欧阳修 -> "ouyang"; not in a Japanese document, where its characters
    are read otherwise), Cyrillic letter by letter (Шипунов -> "shipunov"), a Latin name without
    its diacritics; "" when the name's script has no such reading here."""
    name = (name or "").strip()
    if _CJK_NAME.match(name) or re.fullmatch(r"[\u3400-\u9fff]+", name):
        if lang == "ja":
            return ""
        family = name[:2] if name[:2] in _COMPOUND_SURNAMES else name[:1]
        table = _pinyin()
        return "".join(table.get(c, "") for c in family)
    out = "".join(_CYRILLIC.get(c, c) if c in _CYRILLIC else c for c in name.lower())
    folded = unicodedata.normalize("NFKD", out).encode("ascii", "ignore").decode("ascii")
    return re.sub(r"[^a-z0-9]", "", folded)
