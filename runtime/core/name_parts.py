"""How scholarly text writes a person's name: the parts of a name in whatever form it was typed
("Zhang Wei", "Zhang, Wei", "Wei J. Zhang", "Zhang, W. J.", "W.-M. Li", "John A. Smith", 张伟,
高橋一郎), and the other forms that reference lists, bylines, letters and file names give the same
person. Spacing, case, line breaks and the joining "_" are the matcher's (redaction.Matcher);
this module only says which strings are forms of a name, and what its family names are.

A Latin-script name typed without a comma does not say which word is the family name, so both
ends are tried ("Zhang Wei" gives both "Wei Zhang" and "Zhang, Wei"), unless initials show the
order: the family name is the full word at the other end from the initials ("Zhang W. J.", "W.
Zhang"), or the last word when a middle initial stands between two words ("John A. Smith"). A
comma puts the family name before it. The same holds for every script that writes words apart
(Cyrillic, Greek, Arabic, Hebrew...): "Иванов И. И." and "И. И. Иванов" for Иванов Иван Иванович,
whose patronymic shows the order; an Arabic word with the article ("الأحمد") is the family name.
"""

import json
import os
import re
import unicodedata

LATIN_TITLES = ("Dr.", "Dr", "Prof.", "Prof", "Professor", "Mr.", "Mr", "Mrs.", "Mrs", "Ms.", "Ms", "Miss", "Mx.",
                "Herr", "Frau", "Hr.", "Fr.", "Mme", "Mme.", "Mlle", "Mlle.", "Sr.", "Sra.", "Dott.", "Dott.ssa",
                "Prof.ssa", "Sig.", "Sig.ra", "Dhr.", "Mevr.")
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "name_tables.json"), encoding="utf-8") as _f:
    _TABLES = json.load(_f)
ZH_TITLES = tuple(_TABLES["chinese_titles"])
JA_TITLES = tuple(_TABLES["japanese_titles"])
# Chinese family names of two characters, in simplified characters (names are compared folded).
COMPOUND_SURNAMES = frozenset(_TABLES["compound_chinese_family_names"])

# Letters of the scripts that write words apart: Latin, Greek, Cyrillic, Armenian, Hebrew, Arabic
# (its vowel marks inside a word), Georgian.
WORD_LETTERS = ("A-Za-z\u00c0-\u00d6\u00d8-\u00f6\u00f8-\u024f\u1e00-\u1eff\u0386\u0388-\u03ff\u1f00-\u1fff"
                "\u0400-\u0481\u048a-\u052f\u0531-\u0556\u0561-\u0587\u05d0-\u05ea\u0620-\u065f\u0670-\u06d3"
                "\u06d5\u06fa-\u06fc\u10a0-\u10ff")
_LETTER = "[" + WORD_LETTERS + "]"
_WORD_RE = re.compile(_LETTER + r"+(?:['\u2019\-]" + _LETTER + r"+)*")
_INITIALS_RE = re.compile(r"(?:" + _LETTER + r"\.?-?)+")
_HYPHEN = re.compile(r"[\-\u2010\u2011]")
_COMMA = re.compile(r"[,\uff0c\u060c]")
MAX_PARTS = 5
# An East Slavic patronymic (Иванович, Сергеевна, Ильич, Кузьминична; Ukrainian Іванівна): it
# follows the given name, so it tells which end of the name is the family name.
_PATRONYMIC = re.compile(r"(?:ович|евич|ьич|ич|овна|евна|ична|инична|івна|ївна|йович)", re.IGNORECASE)
# A Slavic family name's endings (Иванов, Петрова, Пушкин, Достоевский, Шевченко).
_SLAVIC_FAMILY = re.compile(r"(?:ов|ев|ёв|ин|ын|ова|ева|ёва|ина|ына|ский|ская|цкий|цкая|енко|ук|юк)", re.IGNORECASE)
# Family names that Chinese, Korean and Vietnamese names written in Latin letters put first
# ("Zhang Wei", "Kim Minsu", "Nguyen Van An"), lower case: the first word of a name typed without
# a comma is one of its family names when it is one of these.
EAST_ASIAN_FAMILIES = frozenset("""
zhang wang li liu chen yang huang zhao wu zhou xu sun ma zhu hu guo he gao lin luo zheng liang xie song tang han
feng deng cao peng zeng xiao tian dong yuan pan yu jiang cai du ye cheng su wei lu ding ren shen yao jin fan fu
qian qin shi tan xia zou xiong meng qiu hou bai kong mao hao gu long wan duan lei kang jia yan dai mo lai gong
ou ouyang situ shangguan zhuge cui chang chan cheung chow chu chung fong ho hui kwan kwok lam lau leung lo lui
mak ng tse tsang wong yeung yip
kim lee park choi jung jeong kang cho yoon jang lim shin han oh seo kwon hwang ahn song yoo hong jeon ko moon
yang son bae baek heo nam noh ha
nguyen tran le pham hoang huynh phan vu vo dang bui do ngo duong ly
""".split())


class Part:
    """One given name or family name: a word ("Wei", "Wei-Ming", "O'Brien") or initials ("J.",
    "W.-M.")."""

    __slots__ = ("text", "words", "initials", "is_word")

    def __init__(self, text, words, initials, is_word):
        self.text, self.words, self.initials, self.is_word = text, words, initials, is_word

    def full(self):
        """The ways the part is written in full: "Wei-Ming" also as "Weiming"; initials dotted
        and bare ("J." and "J")."""
        if not self.is_word:
            return [self.dotted(), "".join(self.initials)]
        return list(dict.fromkeys([self.text, "".join(self.words)]))

    def dotted(self):
        return "-".join(i + "." for i in self.initials) if len(self.initials) > 1 and self.hyphenated() \
            else " ".join(i + "." for i in self.initials)

    def hyphenated(self):
        return bool(_HYPHEN.search(self.text))


def _part(piece):
    """The piece as a Part, or None when it is no part of a Latin-script name."""
    piece = piece.strip()
    if not piece:
        return None
    if _INITIALS_RE.fullmatch(piece):
        runs = [r for r in re.split(r"[.\-\u2010\u2011]+", piece) if r]
        if runs and all(len(r) == 1 for r in runs) and ("." in piece or len(piece) == 1):
            return Part(piece, [], [r.upper() for r in runs], False)
    if _WORD_RE.fullmatch(piece):
        words = [w for w in _HYPHEN.split(piece) if w]
        if len(words) == 1 and len(piece) < 2:
            return None
        return Part(piece, words, [w[0].upper() for w in words], True)
    return None


def _is_patronymic(part):
    return part.is_word and len(part.words) == 1 and _PATRONYMIC.search(part.text) is not None and \
        _PATRONYMIC.search(part.text).end() == len(part.text) and len(part.text) >= 5


def latin_structures(text):
    """[(family name, [given parts])] that the typed name may mean, or [] when it is no name of
    two to five parts in a script that writes words apart."""
    text = " ".join((text or "").split())
    commas = _COMMA.findall(text)
    if len(commas) == 1:
        family_text, given_text = _COMMA.split(text)
        family = [_part(p) for p in family_text.split()]
        given = [_part(p) for p in given_text.split()]
        if not (1 <= len(family) <= 2 and 1 <= len(given) <= MAX_PARTS - 1) or None in family + given:
            return []
        if not all(p.is_word for p in family):
            return []
        return [(" ".join(p.text for p in family), given)]
    if commas:
        return []
    parts = [_part(p) for p in text.split()]
    if not 2 <= len(parts) <= MAX_PARTS or None in parts:
        return []
    first, last = parts[0], parts[-1]
    if len(parts) == 3 and all(p.is_word for p in parts):
        # A patronymic stands after the given name: Иванов Иван Иванович, Иван Иванович Иванов.
        if _is_patronymic(parts[2]) and not _is_patronymic(parts[1]):
            return [(first.text, parts[1:])]
        if _is_patronymic(parts[1]) and not _is_patronymic(parts[2]):
            return [(last.text, parts[:-1])]
    if first.is_word and last.is_word and len(parts) == 2:
        # An Arabic word with the article is the family name: محمد الأحمد.
        articled = [p for p in (first, last) if p.text.startswith("ال") and len(p.text) > 3]
        if len(articled) == 1:
            family = articled[0]
            return [(family.text, [p for p in parts if p is not family])]
    if first.is_word and not last.is_word:
        return [(first.text, parts[1:])]
    if last.is_word and not first.is_word:
        return [(last.text, parts[:-1])]
    if not (first.is_word and last.is_word):
        return []
    if any(not p.is_word for p in parts[1:-1]):
        return [(last.text, parts[:-1])]
    return [(first.text, parts[1:]), (last.text, parts[:-1])]


def given_forms(given):
    """(ways the given names are written: in full, the first alone, as initials; those of them
    that are one word, for the joined forms "Wei-Zhang" and "Zhang.Wei"). An initial joined to
    the family name needs no form of its own: "W.Zhang" reads as "W. Zhang", "W_Zhang" as "W
    Zhang"."""
    out, single = [], []
    full = [[]]
    for p in given:
        full = [f + [w] for f in full for w in p.full()]
    out += [" ".join(f) for f in full]
    if len(given) == 1 and given[0].is_word:
        single += given[0].full()
    if len(given) > 1 and given[0].is_word:
        out += given[0].full()
        single += given[0].full()
    initials = [i for p in given for i in p.initials]
    dotted = " ".join(p.dotted() for p in given)
    out += [dotted, dotted.replace("-", " "), "".join(initials)]
    if any(p.hyphenated() for p in given):
        out.append("-".join(initials))
    if len(initials) > 1:
        out += [initials[0] + ".", initials[0]]
    return list(dict.fromkeys(out)), list(dict.fromkeys(single))


def _latin_forms(text):
    forms = []
    for family, given in latin_structures(text):
        names, single = given_forms(given)
        for g in names:
            forms += [f"{g} {family}", f"{family} {g}", f"{family}, {g}"]
        for g in single:
            forms += [f"{g}-{family}", f"{family}-{g}", f"{g}.{family}", f"{family}.{g}"]
        if len(given) == 2 and _is_patronymic(given[1]) and given[0].is_word:
            # The given name and the patronymic alone are how the person is addressed: Иван Иванович.
            forms.append(f"{given[0].text} {given[1].text}")
    return forms


def family_names(text):
    """The family names of a name that are worth replacing where they stand alone ("as Zhang
    argued", "Müller's", "Smith et al."): the one its comma, initials, patronymic or article
    names; typed without any of them, its last word, and its first when that is a family name
    that Chinese, Korean or Vietnamese names put first ("Zhang Wei") or has a Slavic family
    name's ending ("Иванов Иван"). A given name alone is left to the check after an export."""
    structures = latin_structures(text)
    if len(structures) == 1:
        return [structures[0][0]]
    if not structures:
        return []
    words = " ".join((text or "").split()).split(" ")
    first, last = words[0], words[-1]

    def put_first(word):
        slavic = _SLAVIC_FAMILY.search(word)
        return word.lower() in EAST_ASIAN_FAMILIES or (slavic is not None and slavic.end() == len(word))

    # The last word, unless only the first looks like a family name put first ("Kim Minsu",
    # "Петров Иван"); both where both do ("Zhang Wei").
    if put_first(first):
        return [first, last] if put_first(last) else [first]
    return [last]


# ------------------------------------------------------------------ Chinese and Japanese names

def _ideograph(ch):
    cp = ord(ch)
    return 0x3400 <= cp <= 0x4DBF or 0x4E00 <= cp <= 0x9FFF or 0xF900 <= cp <= 0xFAFF or 0x20000 <= cp <= 0x3FFFF


def cjk_family_names(text, fold=lambda t: t):
    """(family names in Chinese order, family names in Japanese order) that a name of two to
    four ideographs may have: a Chinese name's first character, or its first two when they are
    a compound family name (a name of four characters has a Chinese family name only then); a
    Japanese name's first character (of two) or first two (of four). A name of three characters
    is taken as Chinese: its Japanese split is not known (田中誠, 高橋進), and trying both would
    make a form of every name's first two characters. `fold` reads characters as the matcher
    reads them."""
    name = "".join(text.split())
    if not 2 <= len(name) <= 4 or not all(_ideograph(c) for c in name):
        return [], []
    head = fold(name[:2])
    if head in COMPOUND_SURNAMES and len(name) > 2:
        chinese = [name[:2]]
    else:
        chinese = [name[:1]] if len(name) < 4 else []
    japanese = {2: [name[:1]], 3: [], 4: [name[:2]]}[len(name)]
    return chinese, japanese


def _cjk_forms(text, fold):
    """A family name of two characters before a title (欧阳老师, 高橋さん). One of a single
    character (张老师) is no form: it would stand for every entry of that family name and be
    tried at each of the commonest characters of a text; the check after an export reports it
    (redact_residual)."""
    chinese, japanese = cjk_family_names(text, fold)
    return [f + t for f in chinese if len(f) > 1 for t in ZH_TITLES] + \
        [f + t for f in japanese if len(f) > 1 for t in JA_TITLES]


def name_forms(text, fold=lambda t: t):
    """The other forms of a person's name, the typed text itself left out."""
    text = (text or "").strip()
    forms = _latin_forms(text) or _cjk_forms(text, fold)
    return [f for f in dict.fromkeys(forms) if f != text]


# ------------------------------------------------------------------ a middle initial the entry lacks, a title

# Capitals and letters of the scripts whose initials the shapes read: Latin, Greek, Cyrillic.
_CAPITAL = "A-Z\u00c0-\u00d6\u00d8-\u00de\u0386\u0388-\u038f\u0391-\u03ab\u0400-\u042f"
_SMALL = "a-z\u00df-\u00f6\u00f8-\u024f\u03ac-\u03ce\u0430-\u045f"
_X = "[" + _CAPITAL + "]"
_SEP = r"[ \t\u00a0_]*(?:\r?\n[ \t\u00a0_]*)?"
# An apostrophe or hyphen inside a word (O'Brien, Wei-Ming), not the possessive "'s" after it.
_INNER = "(?:[" + _CAPITAL + _SMALL + "]|['\u2019](?!s(?![" + _SMALL + "]))(?=[" + _CAPITAL + _SMALL + "])|-)"
_NAME_WORD = "[" + _CAPITAL + "]" + _INNER + "*"
_FAMILY_WORD = "[" + _CAPITAL + "]" + _INNER + "+"
_DOTTED = _X + r"\.(?:" + _SEP + r"-?" + _SEP + _X + r"\.)*"
# Any capitalised word or initials, an initial or two, a capitalised word: "Wei J. Zhang",
# "W. J.-M. Zhang"; and a word, a comma, a word or initials, an initial or two after them:
# "Zhang, W. J.", "Zhang WJ," (an initial without a dot only before a stop or punctuation).
_NOT_AFTER = "(?<![" + _CAPITAL + _SMALL + "])"
_NOT_BEFORE = "(?![" + _CAPITAL + _SMALL + "])"
_INSERTED = (_NOT_AFTER + r"(?P<g1>" + _NAME_WORD + r"|" + _DOTTED + r")" + _SEP + r"(?:" + _X + r"\.?" + _SEP +
             r"-?" + _SEP + r"){1,2}(?P<f1>" + _FAMILY_WORD + r")" + _NOT_BEFORE)
_AFTER = (_NOT_AFTER + r"(?P<f2>" + _FAMILY_WORD + r")[ \t]*[,\uff0c]?" + _SEP + r"(?P<g2>" + _DOTTED + r"|" + _NAME_WORD +
          r"\.?)(?:" + _SEP + r"-?" + _SEP + _X + r"(?:\.|(?=\s*(?:[,;:)\]]|$))" + _NOT_BEFORE + r")){1,2}")
# A title before a family name: "Dr. Zhang", "Prof Smith".
_TITLED = (_NOT_AFTER + r"(?:" + "|".join(sorted({re.escape(t.rstrip(".")) for t in LATIN_TITLES}, key=len, reverse=True)) +
           r")\.?" + _SEP + r"(?P<f3>" + _FAMILY_WORD + r")" + _NOT_BEFORE)
_SHAPES_RE = re.compile(_INSERTED + "|" + _AFTER + "|" + _TITLED)
# Each shape on its own, tried in turn where the one pattern found any: two may begin at one
# place ("Zhang W J" as given-initial-family would hide "Zhang WJ," as family-initials).
_EACH_SHAPE = [re.compile(p) for p in (_INSERTED, _AFTER, _TITLED)]


class NameShapes:
    """Finds the forms of a name that no list of forms holds: one with initials its entry does
    not hold ("Wei J. Zhang" and "W. J. Zhang" for Zhang Wei, an initial between given and
    family name; "Zhang, W. J." and "Zhang WJ,", initials after the given name's), and a family
    name after a title ("Dr. Zhang", "Prof Smith"). One pattern of these shapes for all names,
    as a pattern of every name would cost more to build than an export to run; a match counts
    when its parts are one entry's."""

    def __init__(self, names):
        """`names`: (typed text, value)."""
        self.pairs, self.families = {}, {}
        for text, value in names:
            for family, given in latin_structures(text):
                forms, _ = given_forms(given)
                for g in forms:
                    self.pairs.setdefault((_key(g), _key(family)), value)
                self.families.setdefault(_key(family), value)
        self.pattern = _SHAPES_RE if self.pairs else None

    def finditer(self, text):
        """[(start, end, value)] of such names in the text."""
        out = []
        if self.pattern is None:
            return out
        pos = 0
        while True:
            found = self.pattern.search(text, pos)
            if found is None:
                return out
            pos = found.start() + 1
            for shape in _EACH_SHAPE:
                m = shape.match(text, found.start())
                if m is None:
                    continue
                groups = m.groupdict()
                if groups.get("f3") is not None:
                    value = self.families.get(_key(groups["f3"]))
                else:
                    g, f = (groups["g1"], groups["f1"]) if "g1" in groups else (groups["g2"], groups["f2"])
                    value = self.pairs.get((_key(g), _key(f)))
                if value is not None:
                    out.append((m.start(), m.end(), value))
                    pos = m.end()
                    break


def _key(text):
    return re.sub(r"[\s_]+", "", text).lower()


def address_letters(text):
    """The letters of a name as an address writes them: without their marks ("Ciobîcă" as
    "ciobica"), small, ASCII alone."""
    plain = "".join(c for c in unicodedata.normalize("NFD", text) if not unicodedata.combining(c))
    return re.sub(r"[^a-z]+", "", plain.lower())


def address_stems(text):
    """(stems the local part of an address may contain, stems it may be) for a Latin-script
    name: "zhangwei" and "weizhang" anywhere in "dr.zhang.wei2020"; the initial forms "wzhang"
    and "zhangw" only as the whole of its letters, being short."""
    inside, whole = [], []
    for family, given in latin_structures(text):
        fam = address_letters(family)
        words = "".join(address_letters(p.text) for p in given if p.is_word)
        if words and all(p.is_word for p in given):
            inside += [fam + words, words + fam]
        if len(fam) >= 4:
            initials = "".join(i.lower() for p in given for i in p.initials)
            whole += [initials + fam, fam + initials]
    return list(dict.fromkeys(inside)), list(dict.fromkeys(whole))
