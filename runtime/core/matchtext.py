"""Text as a quotation is compared with a page: the evidence search's white-space set and full
lower-case mapping, compatibility forms as their plain letters (full-width forms, ligatures such
as "ﬁ"), and without what a copied passage may gain or lose without saying anything else:
quotation marks and apostrophes of every form, hyphens and dashes, soft hyphens, zero-width
characters, white space and line breaks. So a passage broken across lines in a PDF (a word
hyphenated at the break included), or Chinese text broken between two characters, reads as one."""

import unicodedata

from core.embedding import WHITE_SPACE

# Left out: quotation marks and apostrophes of every form, hyphens and dashes, the soft hyphen,
# zero-width characters and the search's white space.
_LEFT_OUT = str.maketrans(dict.fromkeys(
    [*map(ord, "'\"`\u2018\u2019\u201a\u201b\u2032\u201c\u201d\u201e\u201f\u2033\u300c\u300d\u300e\u300f"),
     0x2d, *range(0x2010, 0x2016), 0x2212, 0xad, 0x200b, 0x200c, 0x200d, 0x2060, 0xfeff, *WHITE_SPACE]))


def fold(text):
    """The text as matching compares it (see the module's note)."""
    return unicodedata.normalize("NFKC", text or "").lower().translate(_LEFT_OUT)
