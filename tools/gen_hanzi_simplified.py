#!/usr/bin/env python3
"""Generates the sidecar's table of Chinese characters and the one form each is read as
(runtime/core/hanzi_simplified.txt) from the Unihan files that Debian's unicode-data package
installs: a traditional character reads as its simplified form, and a Japanese old or variant
form as its standard form (髙橋 as 高橋, 邊 and 邉 as 辺, 﨑 as 崎), so that a name is found in
whichever of its forms a text writes it.

A character is folded to its simplified form when Unihan gives it a kSimplifiedVariant that
differs from it, and only when the character is not itself among its simplified variants (乾
stays 乾: it is also a simplified character). The first variant listed is taken, and chains
are followed to their end.

Characters that are one character in another form are then joined in one class: the old forms
beside the standard ones of the Jōyō and Jinmeiyō lists (kJoyoKanji, kJinmeiyoKanji), the same
character drawn apart (kZVariant), the compatibility ideographs (kCompatibilityVariant) and
the variants that family names are written with that Unihan does not pair (NAME_VARIANTS).
A pair that would join two simplified characters (or two of GB 2312) is left out: 艺 and 芸
are two words in Chinese. Each class reads as one of its members: its simplified form when it
holds one, else its GB 2312 character, else the standard Japanese form, else its lowest code
point; so simplified Chinese text reads as it is written. Folding twice changes nothing.

  gen_hanzi_simplified.py [UNIHAN_DIRECTORY] > runtime/core/hanzi_simplified.txt
"""

import bz2
import os
import sys

DEFAULT_DIR = "/usr/share/unicode"
DEFAULT = os.path.join(DEFAULT_DIR, "Unihan_Variants.txt.bz2")

# Variant forms of family-name characters in everyday Japanese use, each with its standard form,
# that Unihan lists under no field taken above (its semantic variants join far more than one
# character in another form, 于 and 於 among them).
NAME_VARIANTS = {"髙": "高", "﨑": "崎", "嵜": "崎", "邉": "辺", "邊": "辺", "濵": "浜", "濱": "浜", "齋": "斎",
                 "齊": "斉", "澤": "沢", "𠮷": "吉", "槇": "槙", "嶌": "島", "德": "徳", "斋": "斎"}


def _records(path, fields):
    """[(character, field, value)] of the given fields in one Unihan file."""
    opener = bz2.open if path.endswith(".bz2") else open
    out = []
    with opener(path, "rt", encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or "\t" not in line:
                continue
            cp, field, value = line.rstrip("\n").split("\t")
            if field in fields:
                out.append((chr(int(cp[2:], 16)), field, value))
    return out


def _code_points(value):
    return [chr(int(v.split("<")[0].split(":")[-1][2:], 16)) for v in value.split() if "U+" in v]


def simplified_pairs(path=DEFAULT):
    """[(traditional, simplified)] in code point order."""
    fold = {}
    for ch, _, value in _records(path, {"kSimplifiedVariant"}):
        variants = _code_points(value)
        if ch in variants:
            continue
        fold[ch] = variants[0]
    for ch in list(fold):
        seen, target = {ch}, fold[ch]
        while target in fold and target not in seen:
            seen.add(target)
            target = fold[target]
        fold[ch] = target
    return sorted(fold.items())


def variant_pairs(directory=DEFAULT_DIR):
    """[(variant, standard form)] of Japanese old and variant forms, glyph variants and
    compatibility ideographs, and the set of standard Japanese forms."""
    pairs, standard = [], set()
    for ch, _, value in _records(os.path.join(directory, "Unihan_OtherMappings.txt.bz2"),
                                 {"kJoyoKanji", "kJinmeiyoKanji"}):
        for other in _code_points(value):
            pairs.append((ch, other))
            standard.add(other)
    for ch, _, value in _records(os.path.join(directory, "Unihan_Variants.txt.bz2"), {"kZVariant"}):
        pairs += [(ch, other) for other in _code_points(value)]
    for ch, _, value in _records(os.path.join(directory, "Unihan_IRGSources.txt.bz2"), {"kCompatibilityVariant"}):
        pairs += [(ch, other) for other in _code_points(value)]
    pairs += sorted(NAME_VARIANTS.items())
    standard |= set(NAME_VARIANTS.values())
    return pairs, standard


def gb2312(directory=DEFAULT_DIR):
    """The characters of GB 2312, the set simplified Chinese text is written in."""
    return {ch for ch, _, _ in _records(os.path.join(directory, "Unihan_OtherMappings.txt.bz2"), {"kGB0"})}


def standard_pairs(directory=DEFAULT_DIR):
    """[(character, the form it reads as)] in code point order: the table."""
    fold = dict(simplified_pairs(os.path.join(directory, "Unihan_Variants.txt.bz2")))
    variants, standard = variant_pairs(directory)
    chinese = gb2312(directory)
    parent, simple_of = {}, {}  # root: the Chinese character its class reads as, if any

    def root(ch):
        while parent.get(ch, ch) != ch:
            ch = parent[ch]
        return ch

    for a, b in fold.items():
        ra, rb = root(a), root(b)
        if ra != rb:
            parent[ra] = rb
        simple_of[rb] = b
    for ch in chinese:
        simple_of.setdefault(root(ch), ch)
    for a, b in variants:
        ra, rb = root(a), root(b)
        if ra == rb:
            continue
        sa, sb = simple_of.get(ra), simple_of.get(rb)
        if sa is not None and sb is not None:
            continue  # two Chinese characters (艺 and 芸, 增 and 増 is one) stay two
        parent[ra] = rb
        if sa is not None:
            simple_of[rb] = sa
    classes = {}
    for ch in parent.keys() | {v for pair in variants for v in pair} | fold.keys() | set(fold.values()):
        classes.setdefault(root(ch), set()).add(ch)
    simplified = set(fold.values())
    out = {}
    for members in classes.values():
        kept = [c for c in members if c not in fold] or sorted(members)
        rep = min(kept, key=lambda c: (c not in simplified, c not in chinese, c not in standard, ord(c)))
        for c in members:
            if c != rep:
                out[c] = rep
    return sorted(out.items())


def render(pairs, source=DEFAULT_DIR):
    head = ["# Chinese characters and the one form each is read as (traditional as simplified,",
            "# Japanese old and variant forms as standard ones), one pair a line.",
            f"# Generated by tools/gen_hanzi_simplified.py from the Unihan files in {source}"
            " (Debian's unicode-data). Do not edit."]
    return "\n".join(head + [t + s for t, s in pairs]) + "\n"


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_DIR
    sys.stdout.write(render(standard_pairs(directory), directory))


if __name__ == "__main__":
    main()
