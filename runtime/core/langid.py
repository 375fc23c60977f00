"""The language a text is written in, from the text alone: its script first (Han with or without
kana, Hangul, Cyrillic, Greek, Arabic, Hebrew, Thai, Devanagari), then, for Latin script, the
little words every sentence of a language uses. TeX commands, addresses and numbers say nothing
of the language and are left out. One rule for the bibliography's `language` field and for
whether the study rules can compare two texts."""

import re
from collections import Counter

_COMMAND = re.compile(r"\\[A-Za-z@]+|\\.|https?://\S+|\S+@\S+|\{[A-Za-z@\-]+\}")
_SCRIPTS = (  # (code, pattern of one letter); Han and kana are counted apart, see language()
    ("han", r"[\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\U00020000-\U0002fa1f]"),
    ("kana", r"[\u3040-\u30ff\u31f0-\u31ff\uff66-\uff9f]"),
    ("ko", r"[\uac00-\ud7af\u1100-\u11ff\u3130-\u318f]"),
    ("cyrl", r"[\u0400-\u04ff]"),
    ("el", r"[\u0370-\u03ff\u1f00-\u1fff]"),
    ("arab", r"[\u0600-\u06ff\u0750-\u077f\ufb50-\ufdff\ufe70-\ufeff]"),
    ("he", r"[\u0590-\u05ff]"),
    ("th", r"[\u0e00-\u0e7f]"),
    ("hi", r"[\u0900-\u097f]"),
    ("latn", r"[A-Za-z\u00c0-\u024f\u1e00-\u1eff]"),
)
_LETTER = {code: re.compile(p) for code, p in _SCRIPTS}
_ALPHABETIC_WORD = {code: re.compile(f"(?:{p})+") for code, p in _SCRIPTS if code not in ("han", "kana")}

# The commonest short words of each language written in Latin letters (none shared by two lists
# where that would make them tie on ordinary prose).
_STOPWORDS = {
    "en": "the of and to in is that for it with as was on are be by this which from or have not an were "
          "its their they these those has can when than then there into also been would could should does",
    "de": "der die und das ist nicht mit den von zu sich auf für ein eine dem des auch werden wird bei oder "
          "einer einem einen eines sind dass wenn dann wie aber noch nur durch nach über unter zwischen vom zum "
          "zur kann können muss hat haben diese dieser dieses jedes jeder jede mehr sehr damit heißt gibt wir",
    "fr": "le la les et des est une un du dans que pour qui pas sur au avec sont ce ou par "
          "aux ces cette leur leurs plus mais elle il ils nous vous être fait peut entre sans selon",
    "es": "el los las del que por una para con se es como más pero sus al lo entre "
          "y está son este esta estos también cuando sobre sin hay muy desde",
    "it": "il di che della per una sono non gli con del le nel alla anche delle è",
    "pt": "os da do das dos não uma com para se por mais como ao pela são também",
    "nl": "de het een van en is dat op te zijn met voor niet aan ook worden wordt bij",
    "pl": "na się nie do że jest jak od po przez dla są oraz jego być",
    "cs": "se na je že do jako pro by jsou ve které jsem také jeho nebo",
    "sv": "och att det som en på är av för med till den har inte om ett",
    "lv": "un ir ar no par kas uz arī tā lai ka vai bet kā nav",
}
# Letters that only some languages write: each word holding one counts as one of the language's
# little words (a retelling in German uses few of them, but its ä, ö, ü and ß are there).
_OWN_LETTERS = {
    "de": r"[äöüß]",
    "fr": r"[çœèêëîïôûùâ]",
    "es": r"[ñ¿¡]",
    "pt": r"[ãõ]",
    "sv": r"[å]",
    "pl": r"[ąęłńśźż]",
    "cs": r"[ěřůťď]",
    "lv": r"[āēīūķļņģ]",
}
_STOP_SETS = {lang: set(words.split()) for lang, words in _STOPWORDS.items()}
_OWN_LETTER_PATTERNS = {lang: re.compile(letters) for lang, letters in _OWN_LETTERS.items()}
_LATIN_WORD = re.compile(r"[A-Za-z\u00c0-\u024f]+")
# A Chinese word runs to about two characters; a word in an alphabet is one run of letters.
_HAN_PER_WORD = 2
_MIN_WORDS = 3  # fewer words than this say nothing of a language


def _clean(text):
    return _COMMAND.sub(" ", text or "")


def script_words(text):
    """{script: how many words of it the text holds}, TeX commands and addresses left out."""
    text = _clean(text)[:40000]
    out = {}
    for code in ("han", "kana"):
        n = len(_LETTER[code].findall(text))
        if n:
            out[code] = n / _HAN_PER_WORD
    for code, word in _ALPHABETIC_WORD.items():
        n = len(word.findall(text))
        if n:
            out[code] = n
    return out


def _stop_hits(text):
    # Each distinct word is looked at once and counts as often as the text has it.
    words = Counter(w.lower() for w in _LATIN_WORD.findall(text))
    hits = {lang: sum(words[w] for w in stop if w in words) for lang, stop in _STOP_SETS.items()}
    # The letters of a language's own are none of ASCII's.
    accented = [(w, n) for w, n in words.items() if not w.isascii()]
    for lang, pattern in _OWN_LETTER_PATTERNS.items():
        stop = _STOP_SETS[lang]
        hits[lang] += sum(n for w, n in accented if w not in stop and pattern.search(w))
    return hits


def _latin_language(text, default=""):
    """The language of Latin-script prose by its words: the one whose little words (and letters
    of its own) it uses most, when clearly (two at least, and a fifth more than the runner-up's).
    English is no fallback: prose with none of its little words is not English, and prose whose
    words say nothing clearly is of no language told (`default`)."""
    scores = _stop_hits(text)
    ranked = sorted(scores, key=lambda lang: (-scores[lang], lang != "en"))
    best, second = ranked[0], ranked[1]
    if best == "en" and scores["en"] >= 1 and scores["en"] >= scores[second]:
        return "en"
    if best != "en" and scores[best] >= 2 and scores[best] >= 1.2 * max(scores[second], scores["en"]) \
            and scores[best] > scores["en"]:
        return best
    return default


def _cyrillic_language(text):
    if re.search(r"[іїєґ]", text, re.IGNORECASE):
        return "uk"
    if re.search(r"[ђћџљњј]", text, re.IGNORECASE):
        return "sr"
    return "ru"


def language(text, default=""):
    """The ISO 639-1 code of the language the text is written in ("zh", "ja", "ko", "en", "de",
    "ru", "fa", …), or `default` when the text holds too few words to tell."""
    words = script_words(text)
    cjk = words.get("han", 0) + words.get("kana", 0)
    totals = dict(words)
    totals.pop("han", None)
    totals.pop("kana", None)
    if cjk:
        totals["cjk"] = cjk
    if sum(totals.values()) < _MIN_WORDS:
        return default
    cleaned = _clean(text)[:40000]
    if totals.get("latn") and len(totals) > 1:
        # Latin letters in a text of another script are often code, names or formulas; only
        # its running prose (about three words to each of the little words) weighs.
        hits = max(_stop_hits(cleaned).values())
        totals["latn"] = min(totals["latn"], 3 * hits)
    script = max(totals, key=totals.get)
    if script == "cjk":
        kana = len(_LETTER["kana"].findall(cleaned))
        han = len(_LETTER["han"].findall(cleaned))
        return "ja" if kana * 10 >= kana + han else "zh"
    if script == "latn":
        return _latin_language(cleaned, default)
    if script == "cyrl":
        return _cyrillic_language(cleaned)
    if script == "arab":
        return "fa" if re.search(r"[پچژگکی]", cleaned) else "ar"
    return script


def same_language(a, b):
    """Whether two codes name one language; an unknown one ("") may be either."""
    return not a or not b or a == b
