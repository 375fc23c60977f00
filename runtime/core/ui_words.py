"""The interface's languages and the program's own words in them: a text's table holds one
entry per language ({"zh": …, "en": …, "ja": …}); the core passes its `ui_lang`, and anything
else (a stored file, an older caller) reads as Chinese."""

LANGS = ("zh", "en", "ja")


def lang_of(value):
    return value if value in LANGS else "zh"


def pick(table, lang):
    """{name: the entry in `lang`} of a table {name: {zh, en, ja}}."""
    lang = lang_of(lang)
    return {name: entry[lang] for name, entry in table.items()}
