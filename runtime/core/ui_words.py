"""The interface's languages and the program's own words in them: a text's table holds one
entry per language ({"zh": …, "en": …, "ja": …}); the core passes its `ui_lang`, and anything
else (a stored file, an older caller) reads as Chinese."""

LANGS = ("zh", "en", "ja")


def lang_of(value):
    """The interface language a configuration value names (" EN-us " is English); Chinese when
    it names none of the three."""
    text = str(value or "").strip().lower()
    return next((lang for lang in LANGS if text.startswith(lang)), "zh")


def pick(table, lang):
    """{name: the entry in `lang`} of a table {name: {zh, en, ja}}."""
    lang = lang_of(lang)
    return {name: entry[lang] for name, entry in table.items()}
